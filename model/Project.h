#pragma once
// The project: identity and folder, notes, the linac with its beam and
// fields, the patient model, the simulation data of the four segments, the
// material table and the number of parallel processes. Saved as Id + ".vpj"
// in its folder, with the material table beside it as Id + ".spt".
#include "model/Machine.h"
#include "model/MaterialTable.h"
#include "model/PatientModel.h"
#include "model/PlanDigest.h"
#include "model/SimData.h"
#include "model/TextStream.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voren {

struct SettledChange;
class StagingFolder;

// Segment status codes of ChangeStatus and QueryStatus. The clearing codes
// are the 16-bit forms of -2, -3 and -7; callers may pass either form.
inline constexpr int32_t StatusActive = 1;
inline constexpr int32_t StatusSimulated = 2;
inline constexpr int32_t StatusCalculated = 6; // setting it also sets Simulated
inline constexpr int32_t StatusClearActive = 65534;
inline constexpr int32_t StatusClearSimulated = 65533; // clears Simulated and Calculated
inline constexpr int32_t StatusClearCalculated = 65529;

// A negative code in its 16-bit form (-2 -> 65534); other codes unchanged.
inline constexpr int32_t NormaliseStatusCode(int32_t code) {
    return code < 0 ? (code & 0xFFFF) : code;
}

// The Id of the placeholder project that stands for "no project open".
inline constexpr std::string_view EmptyProjectId = "Empty";

// A project Id becomes the stem of every file of the project: it must not be
// empty, hold a path separator, "..", or a control character.
bool IsValidProjectId(std::string_view id);

class TProject : public TTextStream {
public:
    // Id, Name and Filename as given, no folder, no notes, default simulation
    // data, one process, a linac of the model code (1..9; another code gives
    // model 1) and operation mode, a water phantom and the linac's default
    // material table from the program folder. Changed is True.
    TProject(std::string id0, std::string Name0, std::string fname0, int32_t lincode, int32_t OpMode0);
    ~TProject() override;
    TProject(const TProject&) = delete;
    TProject& operator=(const TProject&) = delete;

    bool ForcedToSave = false;               // save at the main window's next idle update
    bool Changed = true;                     // unsaved changes
    std::array<bool, SegmentCount> sChFlg{}; // per segment: set-up changed since the last save
    std::string Name;
    std::string Id;
    std::string Path;     // project folder
    std::string Filename; // full name of the project file
    std::vector<std::string> Notes;
    TPatientModel Patient;
    TSimData SimData;
    TMatTable MatSimTable;
    int32_t SimProcs = 1;     // parallel engine processes, 1..240
    int32_t ProcPerField = 1; // kept in the file, not used by any computation
    // 1 when the dose is outdated (its plan or geometry changed after it was
    // computed). PlanEdited and SaveToFile set it from the rule of
    // segHasChanged; DoseOutdated sets it whatever the plan. One half of
    // DoseIsOutdated, the question that every reader asks.
    int32_t InvalidDose = 0;
    // The plan that the dose was computed for, as last known; none when
    // unknown, or after DoseOutdated. Not kept in the file.
    std::optional<TPlanDigest> DosePlan;
    // The plan that the results of s1, s2 and s2e were computed for, as last
    // known; none when unknown. Not kept in the file.
    std::optional<TPlanDigest> ResultsPlan;
    // The plan a running simulation started with (NoteRunSetup); none
    // outside a run. Not kept in the file.
    std::optional<TPlanDigest> RunPlan;
    // Companion files that the next save writes beside the project file and
    // commits with it, as one change with the material table (the DICOM
    // reference data of an imported plan): the rest of each file's name after
    // the Id, and its content. They belong to the project's unsaved content:
    // Assign copies them, a read of the project file drops them, and a save
    // that commits them clears them.
    std::map<std::string, std::string> PendingFiles;

    // The linac; never null. Its class follows the model code. Reaching it
    // to change it counts as a change of the plan (PlanDigestNow).
    TMachine& Linac() {
        ++planEpoch_;
        return *Linac_;
    }
    const TMachine& Linac() const { return *Linac_; }

    // Replaces the linac by a new one of the model code's class (1-2 Elekta,
    // 3-5 Clinac 600, 6-9 Clinac 2300). False, and the linac kept, for a code
    // outside 1..9.
    bool ReCreateLinac(int32_t lincode, int32_t OpMode);

    // TTextStream
    // Copies identity, folder, file name, processes, invalid-dose mark and
    // the plans noted for the results, notes, simulation data, patient
    // model, material table, pending files and a deep copy of the linac (a
    // new linac of the source's class); Changed := True and the four change
    // flags copied. ProcPerField and ForcedToSave keep their values.
    void Assign(const TTextStream& NewObj) override;
    // The project file's lines, "VORENPRJstart" to "VORENPRJend". The
    // material table is written by SaveToFile.
    void Textify(TStreamedList& Lines) const override;
    // Reads a project file's lines. All or nothing: the lines are read into a
    // scratch project that replaces this one's content only when the whole
    // read succeeded and its material table could be loaded (LoadMatTable);
    // false leaves this project as it was, with the failing line in
    // Lines.Failure (ProjectReadError words it). Every line must carry the key
    // its reader expects and a value that converts; the lines that older
    // files do not have are optional; the end line must follow the
    // simulation data. The change flags are not touched.
    bool BuildFromText(TStreamedList& Lines) override;
    // Linac, patient model and simulation data to their defaults; every
    // change flag and Changed set.
    void SetDefaults() override;

    // Filename := Path / (Id + ".vpj").
    void IdToFilename();
    // The default material table file of the linac's model and mode; empty
    // for an unknown model.
    std::string GetDefSPT() const;
    // Loads Id + ".spt" from Path; without that file, the default table from
    // the program folder (the table keeps Error when that cannot be read
    // either). False, with `why` naming the file and the fault, when the
    // project's own table exists but is refused (cut, damaged, unreadable):
    // it is never replaced by the default.
    bool LoadMatTable(std::string* why = nullptr);
    // Writes Id + ".spt", the PendingFiles and Id + ".vpj" in Path as one
    // change: the table and the pending files are staged and moved in with a
    // journal, and the rename of the project file commits them, so that a
    // program killed at any point leaves all old or all new once the next
    // open has settled the folder. A table without lines (none could be
    // read) is not written, and the project's old table goes with the
    // change: the next load takes the default table again. On success
    // Changed, the change flags and the pending files are cleared. On
    // failure the old files stay, "Error: Cannot save the project: " and the
    // file name is shown, the flags and the pending files stay and the
    // result is false.
    bool SaveToFile();
    // SaveToFile with the results of a run: the files in `results` (a
    // staging folder of the project folder holding them under their names)
    // and the files of `takeAway` (in the project folder: results they
    // replace under other names) go with the project file that claims them
    // as one change, committed once its journal is written (StagedMove::Commit):
    // a program killed before that leaves everything as it was, one killed
    // after it leaves a change the next open completes. `complete`, when
    // given, tells whether every file is in its place now (else a warning
    // said why, and the staging folder's settlement completes it).
    bool SaveWithResults(const StagingFolder& results, const std::vector<std::filesystem::path>& takeAway = {},
                         bool* complete = nullptr);
    // Reads a project file. All or nothing, as BuildFromText; on success the
    // change flags and Changed are cleared. Filename is not changed. The
    // project's folder is the folder the file was opened from (the folder
    // stored in the file only when it names that same folder). False, with
    // the project unchanged and `why` set to the message (file name and
    // line), when the file cannot be read, is incomplete or damaged, or its
    // material table is refused. The changes cut short in its folder that
    // were settled before the read are added to `settled`.
    bool LoadFromFile(const std::filesystem::path& NewFileName, std::string* why = nullptr,
                      std::vector<SettledChange>* settled = nullptr);
    // The same read of another project's file (its dose, for example): no
    // lock is taken and nothing in its folder is cleaned up or changed.
    bool LoadForReading(const std::filesystem::path& NewFileName, std::string* why = nullptr);

    // ---- segment status and change tracking
    // Applies a status code to the segment's flags, then sChFlg[seg] := chgflg
    // and Changed := True (also for codes that change no flag).
    void ChangeStatus(Segments seg, int32_t stat, bool chgflg);
    // The flag a code names (1 Active, 2 Simulated, 6 Calculated); false otherwise.
    bool QueryStatus(Segments seg, int32_t stat) const;
    // ChangeStatus with chgflg True for Simulated, Active and Calculated, in that order.
    void ChangeStatusF(Segments seg, bool bAct, bool bSim, bool bCalc);
    // Whether a segment's results are outdated: the one rule that the views,
    // the project tree, the save question and the deletion of results follow.
    // A segment has changed when its change flag is set (a change no edit
    // undoes: a status change, a new geometry, a plan replaced) or when its
    // set-up differs from the one its results were computed for: s1 the
    // primary beam of ResultsPlan, s2 and s2e the plan of ResultsPlan, s3 (when
    // it has a dose) the plan of DosePlan, or without one InvalidDose. A
    // set-up edited back to that one has not changed.
    bool segHasChanged(Segments seg) const;
    // segHasChanged of every segment (one look at the plan).
    std::array<bool, SegmentCount> ChangedSegments() const;
    // The dose is outdated ("the results are outdated"): it was computed
    // before the plan or the geometry changed. InvalidDose says so (a new
    // segmentation of the CT, a plan imported, rebuilt from machine logs or
    // reset, a project file that says so), or the plan differs from the one
    // noted for the dose. False without a dose (s3 not simulated). The one
    // question that every reader of the dose asks (exports, gamma, DVH,
    // report, DICOM export, the windows), and the dose's part of
    // segHasChanged.
    bool DoseIsOutdated() const;
    // The digest of the plan as it stands. Taken once per change of the plan
    // and kept until the next: a non-const Linac() counts as a change, and so
    // do a change the linac reports, a linac replaced and PlanEdited; a read
    // and a save note the digest of the text they read or wrote.
    TPlanDigest PlanDigestNow() const;
    void SetChgFlg(Segments seg, bool state) { sChFlg[SegIndex(seg)] = state; }
    void SetAllAsUnchanged() { sChFlg.fill(false); }
    // After a run: the active chain of segments becomes simulated (the last
    // one calculated), segments after it are cleared; the results belong to
    // the set-up the run started with (NoteRunSetup; without one, the set-up
    // as it stands): its plan is noted, InvalidDose := 0 unless the plan has
    // changed since, no change flag is left and Changed := False.
    void SetSimulationStatus();
    // A run starts: its results will belong to the set-up as it stands now.
    void NoteRunSetup();
    // A plan edit: call PlanEditing before it and PlanEdited after it.
    // PlanEditing notes the plan as the one the results were computed for
    // where none is noted yet (a project made in code, never read or saved;
    // the dose only while InvalidDose is 0). PlanEdited sets InvalidDose from
    // segHasChanged's rule for the dose: adding a field and deleting it again
    // leaves the dose valid. A dose outdated without a noted plan stays so.
    void PlanEditing();
    void PlanEdited();
    // The plan was replaced (imported, rebuilt, reset) or the geometry changed
    // after the dose was computed: the dose is invalid whatever the plan
    // becomes, and the noted plan is forgotten.
    void DoseOutdated();
    // The results and the set-up agree now (the project was read, or a run
    // recorded): the plan is noted for every segment, and for the dose
    // unless InvalidDose says it is outdated.
    void NoteResultsSetup();
    // The active-segment mask: 1 s1, 2 s2, 4 s2e (electron mode only), 8 s3.
    int32_t ActiveSegmentMask() const;
    // True when saving or running now would make existing results invalid.
    bool DiscardResults() const;

    // ---- per-process simulation parameters
    // The first active segment (s1, s2, s2e, s3) as it stands; false, csP
    // untouched, when no segment is active.
    bool GetCurrSimParams(TSimParams& csP) const;
    // The parameters of process nProc (1-based) of tProc: time split by nF,
    // histories shared out, seeds jumped nProc - 1 blocks ahead, stop-mode
    // rules applied. Without an active segment the caller's values are kept.
    // False, sParam untouched, when a seed to be jumped lies outside the
    // generator's range.
    bool GetSimConfig(TSimParams& sParam, int32_t nF, int32_t nProc, int32_t tProc) const;

private:
    struct Scratch {};
    explicit TProject(Scratch);

    // The dose no longer belongs to the plan `plan`.
    bool DoseChanged(const TPlanDigest& plan) const;
    // SaveToFile, and SaveWithResults with `results`.
    bool Save(const StagingFolder* results, const std::vector<std::filesystem::path>& takeAway, bool* complete);
    // `plan` is the digest of the plan as it stands now.
    void NotePlanNow(const TPlanDigest& plan) const;
    // The project file was written with the plan `plan`: results that are
    // not outdated, or that went with the save, now belong to it; results
    // kept though outdated stay outdated.
    void NoteSavedSetup(const TPlanDigest& plan);

    void AdoptLinac(std::unique_ptr<TMachine> linac);
    // Steps 1-9 of a read into this (scratch) project: no material table.
    bool ParseLines(TStreamedList& Lines);
    // Moves the content of a scratch project in; Filename, ForcedToSave and the flags stay.
    void TakeContent(TProject& src);

    std::unique_ptr<TMachine> Linac_;
    // Counts the changes of the plan; planNow_ is its digest at planNowEpoch_.
    uint64_t planEpoch_ = 0;
    mutable std::optional<TPlanDigest> planNow_;
    mutable uint64_t planNowEpoch_ = 0;
};

// What the record of a run changes in a project (the segments' status and
// simulation data, the dose mark, the noted plans and the change flags), kept
// to be put back when that record could not be saved.
class TRunState {
public:
    explicit TRunState(const TProject& p);
    void Restore(TProject& p) const;

private:
    TSimData simData_;
    int32_t invalidDose_;
    std::optional<TPlanDigest> dosePlan_, resultsPlan_, runPlan_;
    std::array<bool, SegmentCount> flags_;
    bool changed_;
};

// The message for a project file whose lines `Lines` failed to read:
// "Error: The project file is incomplete: <file>: ..." for a cut file, else
// "Error: The project file is damaged: <file>, line <n>: ...".
std::string ProjectReadError(const std::filesystem::path& file, const TStreamedList& Lines);

// What every reader of an outdated dose (TProject::DoseIsOutdated) says where
// its result is read: the console, DEX.xml, the report's page, the windows.
inline constexpr std::string_view OutdatedDoseText =
    "The dose was calculated before the geometry/plan changed: run S3 again";
// The warning line: "Warning: " and OutdatedDoseText, or, for the dose of
// another project (`whose`: "the external project <file>"), "Warning: The
// dose of <whose> was calculated ...".
std::string OutdatedDoseWarning(std::string_view whose = {});

// The current project of the running program. Until one is installed it is a
// built-in placeholder created on first use with Id "Empty", name and file
// name "Default", linac model 1 and operation mode 1.
TProject& CurrentProject();
// Installs `p` (not owned) as the current project; null puts the built-in placeholder back.
void SetCurrentProject(TProject* p);
// True when a project is open: the current project's Id is not "Empty".
bool ProjectIsOpen();

// Installs a project as current for the lifetime of the object, then puts the previous one back.
class ScopedCurrentProject {
public:
    explicit ScopedCurrentProject(TProject& p);
    ~ScopedCurrentProject();
    ScopedCurrentProject(const ScopedCurrentProject&) = delete;
    ScopedCurrentProject& operator=(const ScopedCurrentProject&) = delete;

private:
    TProject* previous_;
};

} // namespace voren
