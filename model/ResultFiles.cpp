/*
 * Builds the names of a project's result files and uses them to find, rename, set aside or delete
 * those files, keeping the segment statuses in step. A name is the project Id followed by a tail,
 * and files are recognised by comparing the whole tail without regard to letter case.
 * FindSimResults decides from statuses and change flags which segments are concerned and lists
 * their files; marking and deleting then work from that list. It has to run before any status is
 * cleared, because clearing raises the flags it reads. Without a usable project folder no file is
 * touched, though statuses can still change.
 */
#include "model/ResultFiles.h"

#include "model/FileUtils.h"
#include "model/Format.h"
#include "model/ProjectLock.h"
#include "model/UiServices.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace voren {

namespace {

constexpr std::string_view HeaderExt = ".IAEAheader";
constexpr std::string_view PhspExt = ".IAEAphsp";

bool IsActive(const TProject& p, Segments s) {
    return p.QueryStatus(s, StatusActive);
}

// Beams count from 0, so the first one gets "-f0".
std::string BeamSuffix(int32_t n) {
    return Format("-f%d", {n});
}

// A phase-space name set in the beam replaces the project's own s1 name and is returned as it
// stands. Once MarkSimResultsDeleted has cleared it, the name is Id + "s1" again.
std::string S1Name(const TProject& p) {
    const std::string& ext = p.Linac().Beam.PSFname;
    return ext.empty() ? p.Id + "s1" : ext;
}

// The project folder, or nothing when the project has none or its Id cannot
// name files: no file work then (never in the program's working folder).
std::optional<fs::path> ProjectFolder(const TProject& p) {
    if (p.Path.empty() || !IsValidProjectId(p.Id)) return std::nullopt;
    return fs::path(p.Path);
}

// ---- case-insensitive names in the project folder

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && SameNameNoCase(s.substr(0, prefix.size()), prefix);
}

// "0" or a decimal number without leading zeros: the beam numbers the rules write.
bool IsBeamNumber(std::string_view s) {
    // Accepts "0" and "12", refuses "" and "01".
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// `rest` is "-f<n>" followed by one of the phase-space extensions.
bool IsBeamPSF(std::string_view rest) {
    if (!StartsWithNoCase(rest, "-f")) return false;
    rest.remove_prefix(2);
    // The size test demands at least one character before the extension and keeps the subtraction
    // from wrapping. "-f3.IAEAphsp" leaves "3" to be checked as a beam number.
    for (std::string_view ext : {HeaderExt, PhspExt})
        if (rest.size() > ext.size() && SameNameNoCase(rest.substr(rest.size() - ext.size()), ext))
            return IsBeamNumber(rest.substr(0, rest.size() - ext.size()));
    return false;
}

bool IsPSFExt(std::string_view rest) {
    return SameNameNoCase(rest, HeaderExt) || SameNameNoCase(rest, PhspExt);
}

// The tails (what follows the Id) of each segment's results, logs with `logs`.
bool IsDoseTail(std::string_view t) {
    // The prefix "-dose.f" has seven characters, so "-dose.f12" is judged by "12".
    return SameNameNoCase(t, "-dose.bin") || (StartsWithNoCase(t, "-dose.f") && IsBeamNumber(t.substr(7)));
}
bool IsBeamSegmentTail(std::string_view t, std::string_view seg, bool logs) {
    if (!StartsWithNoCase(t, seg)) return false;
    // For the tail "s2e-f0.IAEAphsp" and seg "s2" the rest is "e-f0.IAEAphsp", which matches
    // nothing. s2 therefore never claims files of s2e, and the two can be asked for in either
    // order.
    const std::string_view rest = t.substr(seg.size());
    return (logs && SameNameNoCase(rest, ".log")) || IsBeamPSF(rest);
}
bool IsS1Tail(std::string_view t, bool logs) {
    if (!StartsWithNoCase(t, "s1")) return false;
    const std::string_view rest = t.substr(2);
    // Unlike s2 and s2e, s1 also has a phase space without a beam number, so both forms are
    // accepted.
    return (logs && SameNameNoCase(rest, ".log")) || IsPSFExt(rest) || IsBeamPSF(rest);
}

// The names of the folder's files (not folders), sorted.
std::vector<std::string> FolderFileNames(const fs::path& folder) {
    std::vector<std::string> full;
    ListFolderFiles(folder, "*", full);
    std::vector<std::string> names;
    names.reserve(full.size());
    for (const std::string& f : full) names.push_back(fs::path(f).filename().string());
    return names;
}

// Renames the file `oldName` of the folder (any letter case) to `newName`.
// Skipped when there is no such file or a file of the new name (any letter
// case) exists; a change of letter case only is made.
bool RenameInFolder(const fs::path& folder, const std::string& oldName, const std::string& newName) {
    const std::optional<fs::path> src = FindExistingFile(folder, oldName);
    if (!src) return false;
    const fs::path dst = folder / newName;
    if (const std::optional<fs::path> taken = FindExistingFile(folder, newName)) {
        // The new name may find the source itself when only the letter case differs, as from
        // "Plan.vox" to "plan.vox". That rename goes ahead, while a different file under the new
        // name is left alone.
        if (*taken != *src) return false;
        if (src->filename() == dst.filename()) return true;
    }
    return RenameFileTo(*src, dst);
}

bool IdsUsable(const std::string& OldId, const std::string& NewId) {
    return IsValidProjectId(OldId) && IsValidProjectId(NewId);
}

} // namespace

// ---------------------------------------------------------------- name rules

std::string GetExpectedPSFName(const TProject& p, Segments seg, int32_t nF) {
    switch (seg) {
    case Segments::s1:
        return S1Name(p);
    case Segments::s2:
        return p.Id + "s2" + BeamSuffix(nF);
    case Segments::s2e:
        return p.Id + "s2e" + BeamSuffix(nF);
    case Segments::s3:
        // s3 yields a dose rather than a phase space, so its name is empty.
        break;
    }
    return {};
}

std::string GetExpectedDoseName(const TProject& p, int32_t nF) {
    const std::optional<fs::path> folder = ProjectFolder(p);
    // The file of beam 0 stands for the whole set: if it exists, names per beam are used,
    // whichever beam nF asks for.
    if (folder && FindExistingFile(*folder, p.Id + "-dose.f0")) return p.Id + Format("-dose.f%d", {nF});
    return p.Id + "-dose.dat";
}

std::string GetSourcePSFName(const TProject& p, int32_t f, bool mflg) {
    if (IsActive(p, Segments::s2)) {
        std::string name = GetExpectedPSFName(p, Segments::s1, f);
        // s2 reads what s1 wrote. With mflg each beam has a source of its own: for Id "p" and beam
        // 2 the name is "ps1-f2", unless the beam names another phase space.
        if (mflg) name += BeamSuffix(f);
        return name;
    }
    if (IsActive(p, Segments::s2e) || IsActive(p, Segments::s3))
        return GetExpectedPSFName(p, Segments::s2, f);
    return {};
}

std::string GetTallyPSFName(const TProject& p, int32_t f) {
    std::string name;
    // Later segments overwrite earlier ones, so the last active one names the output: with s1 and
    // s2 active it is the s2 name. With none of the three active the name is empty.
    for (Segments s : {Segments::s1, Segments::s2, Segments::s2e})
        if (IsActive(p, s)) name = GetExpectedPSFName(p, s, f);
    return name;
}

bool SourceIsPSF(const TProject& p) {
    return !IsActive(p, Segments::s1);
}

bool TallyIsPSF(const TProject& p) {
    return !IsActive(p, Segments::s3);
}

// ---------------------------------------------------------------- renames

void RenameProjectFiles(const TProject& p, const std::string& OldId, const std::string& NewId) {
    const std::optional<fs::path> folder = ProjectFolder(p);
    if (!folder || !IdsUsable(OldId, NewId)) return;
    // Each file is renamed on its own; one that is absent, or whose new name is taken, is skipped
    // and the others still go ahead.
    for (const char* suffix : {".spt", ".vox", ".dspt", ".seg", ".cal", ".con", ".vxh"})
        RenameInFolder(*folder, OldId + suffix, NewId + suffix);
}

void RenameSimResults(const TProject& p, const std::string& OldId, const std::string& NewId) {
    const std::optional<fs::path> folder = ProjectFolder(p);
    if (!folder || !IdsUsable(OldId, NewId)) return;
    const int32_t nBeams = p.Linac().nBeams;
    // The tails are written out from the beam count instead of being searched for in the folder.
    // With two beams there are 17: three for s1, five each for s2 and s2e, three for the dose and
    // the s3 log.
    std::vector<std::string> tails;
    for (std::string_view seg : {"s1", "s2", "s2e"}) {
        const bool perBeam = seg != "s1";
        for (int32_t i = 0; i < (perBeam ? nBeams : 1); ++i) {
            const std::string stem = std::string(seg) + (perBeam ? BeamSuffix(i) : std::string());
            tails.push_back(stem + std::string(HeaderExt));
            tails.push_back(stem + std::string(PhspExt));
        }
        tails.push_back(std::string(seg) + ".log");
    }
    for (int32_t i = 0; i < nBeams; ++i) tails.push_back(Format("-dose.f%d", {i}));
    tails.push_back("-dose.bin");
    tails.push_back("s3.log");
    for (const std::string& t : tails) RenameInFolder(*folder, OldId + t, NewId + t);
}

// ---------------------------------------------------------------- deletions

bool SimResultsDeletion::HasFiles() const {
    return !S1.Files.empty() || !S2.Files.empty() || !S3.Files.empty() || !S3Log.empty();
}

// Only reads: it neither deletes files nor changes a status, so its result can be shown to the
// user or acted on later.
SimResultsDeletion FindSimResults(const TProject& p) {
    const bool calc3 = p.QueryStatus(Segments::s3, StatusCalculated);
    const bool calc2 = p.QueryStatus(Segments::s2, StatusCalculated);
    const bool calc1 = p.QueryStatus(Segments::s1, StatusCalculated);
    const bool act1 = IsActive(p, Segments::s1), act2 = IsActive(p, Segments::s2);
    const bool act3 = IsActive(p, Segments::s3);
    const std::array<bool, SegmentCount> changed = p.ChangedSegments();
    const bool chg1 = changed[SegIndex(Segments::s1)], chg2 = changed[SegIndex(Segments::s2)];
    const bool chg3 = changed[SegIndex(Segments::s3)];
    SimResultsDeletion d;
    // A change carries on to the segments after it. If only s2 changed, S3 and S2 are concerned
    // and S1 keeps its files; a changed s1 concerns all three. A calculated segment is also
    // concerned when it, or one before it, is about to run again.
    d.S3.Concerned = (calc3 && (act1 || act2 || act3)) || chg1 || chg2 || chg3;
    d.S2.Concerned = (calc2 && (act1 || act2)) || chg1 || chg2;
    d.S1.Concerned = (calc1 && act1) || chg1;

    const std::optional<fs::path> folder = ProjectFolder(p);
    // The Concerned marks are already set, so the statuses can be cleared even when there is no
    // folder to search.
    if (!folder) return d;
    const std::string id = p.Id;
    const std::vector<std::string> names = FolderFileNames(*folder);
    // Names of this project's results: the Id, then a tail the rules write.
    auto collect = [&](std::vector<fs::path>& into, auto tailMatches) {
        for (const std::string& name : names) {
            if (!StartsWithNoCase(name, id)) continue;
            // The whole tail has to match, not just the Id at the front. For Id "plan" the file
            // "plan12s1.log" has the tail "12s1.log" and stays out of the list.
            if (tailMatches(std::string_view(name).substr(id.size()))) into.push_back(*folder / name);
        }
    };
    if (d.S3.Concerned) {
        collect(d.S3.Files, IsDoseTail);
        // The log is listed apart from the dose files because a log that cannot be deleted does
        // not count as a failure.
        collect(d.S3Log, [](std::string_view t) { return SameNameNoCase(t, "s3.log"); });
    }
    if (d.S2.Concerned) {
        collect(d.S2.Files, [](std::string_view t) {
            // S2 stands for both s2 and s2e, logs included.
            return IsBeamSegmentTail(t, "s2e", true) || IsBeamSegmentTail(t, "s2", true);
        });
    }
    if (d.S1.Concerned) collect(d.S1.Files, [](std::string_view t) { return IsS1Tail(t, true); });
    return d;
}

// Logs are left out here, so "s2.log" after the Id gives no segment; IsProjectFileName lists the
// logs among its own tails.
std::optional<Segments> ResultSegmentOf(const std::string& id, std::string_view name) {
    if (id.empty() || !StartsWithNoCase(name, id)) return std::nullopt;
    const std::string_view t = name.substr(id.size());
    if (IsDoseTail(t)) return Segments::s3;
    if (IsBeamSegmentTail(t, "s2e", false)) return Segments::s2e;
    if (IsBeamSegmentTail(t, "s2", false)) return Segments::s2;
    if (IsS1Tail(t, false)) return Segments::s1;
    return std::nullopt;
}

bool IsProjectFileName(const std::string& id, std::string_view name) {
    // These two names carry no Id, so they count as project files for every Id, even an empty one.
    for (const std::string_view fixed : {"Material.bin", "Density.bin"})
        if (SameNameNoCase(name, fixed)) return true;
    if (ResultSegmentOf(id, name)) return true;
    if (id.empty() || !StartsWithNoCase(name, id)) return false;
    static constexpr std::string_view kTails[] = {
        ".spt",  ".cal",  "-ixdicom.dta", ".ctvh",  ".ctvb",  ".sth",    ".stb",
        ".con",  ".seg",  ".dspt",        ".vox",   ".vxh",   ".bin",    "-API.vxh",
        ".gmat", ".gden", "-prekxr.in",   "s1.log", "s2.log", "s2e.log", "s3.log"};
    const std::string_view tail = name.substr(id.size());
    return std::any_of(std::begin(kTails), std::end(kTails),
                       [&](std::string_view t) { return SameNameNoCase(tail, t); });
}

namespace {

// Deletes the files; false when one of them remains.
bool DeleteFiles(const std::vector<fs::path>& files) {
    bool ok = true;
    for (const fs::path& f : files) {
        std::error_code ec;
        // A failure is remembered but does not stop the loop, so the remaining files are still
        // tried. The error code form keeps a file system error from throwing.
        if (!fs::remove(f, ec) || ec) ok = false;
    }
    return ok;
}

} // namespace

// Changes statuses only and leaves the files to the caller. Clearing Simulated takes Calculated
// with it, and each concerned segment is flagged as changed.
void MarkSimResultsDeleted(TProject& p, const SimResultsDeletion& d) {
    if (d.S3.Concerned) p.ChangeStatus(Segments::s3, StatusClearSimulated, true);
    if (d.S2.Concerned) p.ChangeStatus(Segments::s2, StatusClearSimulated, true);
    if (d.S1.Concerned) {
        p.Linac().Beam.PSFname.clear();
        p.ChangeStatus(Segments::s1, StatusClearSimulated, true);
    }
}

bool DeleteFoundSimResults(const SimResultsDeletion& d) {
    bool ok = DeleteFiles(d.S3.Files);
    DeleteFiles(d.S3Log);
    // The call stands on the right of &=, which does not short-circuit, so the s2 and s1 files are
    // deleted even after an earlier failure.
    ok &= DeleteFiles(d.S2.Files);
    ok &= DeleteFiles(d.S1.Files);
    return ok;
}

ResultsAside::ResultsAside(const TProject& p, const SimResultsDeletion& d)
    : folder_(p.Path), project_(ProjectSaveFile(p.Path, p.Id)) {
    // Only collects the paths; nothing is moved before MoveAside.
    for (const std::vector<fs::path>* list : {&d.S1.Files, &d.S2.Files, &d.S3.Files, &d.S3Log})
        files_.insert(files_.end(), list->begin(), list->end());
}

ResultsAside::~ResultsAside() = default;

bool ResultsAside::MoveAside() {
    // With nothing to set aside no staging folder is made, and Keep later finds no move to
    // confirm.
    if (files_.empty()) return true;
    // An empty text means that writing is allowed; otherwise it is the reason given to the user
    // below.
    std::string why = ProjectWriteRefusal(project_);
    if (why.empty()) {
        staging_ = std::make_unique<StagingFolder>(folder_, StagingKind::Results);
        if (staging_->Path().empty()) {
            why = "Cannot write into the project folder " + folder_.string();
        } else {
            move_ = std::make_unique<StagedMove>(*staging_, project_);
            move_->TakeAway(files_);
            if (move_->MoveIn(why)) return true;
        }
    }
    // The move was built on the staging folder, so it has to go first. Keep releases them in the
    // same order.
    move_.reset();
    staging_.reset();
    ReportToUser(koError, "Error: Cannot save the project: " + project_.string() + " (" + why + ")");
    return false;
}

void ResultsAside::Keep() {
    if (move_) move_->Keep();
    move_.reset();
    staging_.reset();
}

bool SaveDiscardingResults(TProject& p, const std::function<bool()>& write, bool& allDeleted) {
    allDeleted = true;
    // Taken before the statuses are cleared: clearing sets change flags, and FindSimResults would
    // then find segments concerned that were not.
    const SimResultsDeletion d = FindSimResults(p);
    const bool changed = p.Changed;
    const std::array<bool, SegmentCount> flags = p.sChFlg;
    // Together with the flags and the phase-space name, this copy covers what
    // MarkSimResultsDeleted alters, so a failed save can put all of it back.
    const auto setups = p.SimData.SimSetups;
    const std::string psf = p.Linac().Beam.PSFname;
    auto restore = [&] {
        p.Changed = changed;
        p.sChFlg = flags;
        p.SimData.SimSetups = setups;
        p.Linac().Beam.PSFname = psf;
    };
    // The statuses are cleared before write runs, so that what it saves no longer claims the
    // discarded results.
    MarkSimResultsDeleted(p, d);
    ResultsAside aside(p, d);
    if (!aside.MoveAside()) {
        restore();
        return false;
    }
    if (!write()) {
        restore();
        return false;
    }
    // Keep is reached only after a successful write; on the failing paths the move is never
    // confirmed.
    aside.Keep();
    return true;
}

bool DeleteSimResults(TProject& p) {
    const SimResultsDeletion d = FindSimResults(p);
    bool ok = true;
    if (d.S3.Concerned) {
        ok &= DeleteFiles(d.S3.Files);
        DeleteFiles(d.S3Log);
        p.ChangeStatus(Segments::s3, StatusClearSimulated, true);
    }
    if (d.S2.Concerned) {
        // The s2 status is cleared only when the deletion succeeded, so results still on disk
        // remain marked as simulated.
        const bool done = DeleteFiles(d.S2.Files);
        if (done) p.ChangeStatus(Segments::s2, StatusClearSimulated, true);
        ok &= done;
    }
    if (d.S1.Concerned) {
        const bool done = DeleteFiles(d.S1.Files);
        p.Linac().Beam.PSFname.clear();
        if (done) p.ChangeStatus(Segments::s1, StatusClearSimulated, true);
        ok &= done;
    }
    return ok;
}

// ---------------------------------------------------------------- CT files

std::string DeleteCTFilesQuestion() {
    return " The following current data will be DELETED permanently:     \r"
           "  - CT volume                                   \r"
           "  - CT segmentation                             \r"
           "  - Structures                                  \r"
           "  - Dose distribution                           \r\r"
           " Also, the fields setup will be reset to default  \r\r"
           " Are you sure to import the new CT? ";
}

CTFilesDeletion MarkCurrentCTDeleted(TProject& p) {
    CTFilesDeletion d;
    if (const std::optional<fs::path> folder = ProjectFolder(p)) {
        static constexpr std::array<std::string_view, 9> exts{".ctvb", ".ctvh", ".dspt", ".seg", ".stb",
                                                              ".sth",  ".vox",  ".bin",  ".con"};
        const std::string id = p.Id;
        for (const std::string& name : FolderFileNames(*folder)) {
            if (!StartsWithNoCase(name, id)) continue;
            const std::string_view rest = std::string_view(name).substr(id.size());
            // The rest of the name must equal an extension, so "Plan.vox" is listed for Id "Plan"
            // but "Plan-old.vox" is not.
            for (std::string_view e : exts)
                if (SameNameNoCase(rest, e)) d.Files.push_back(*folder / name);
        }
    }

    // A new linac of the same model and mode: every field back to the model's
    // defaults, the beam and the selected energy kept.
    TBeam keptBeam(nullptr);
    // The beam, energy, model and mode are copied out first because ReCreateLinac replaces the
    // linac they are read from.
    keptBeam.Assign(p.Linac().Beam);
    const int32_t energy = p.Linac().EnergyList.GetSelection();
    const int32_t model = p.Linac().Id, mode = p.Linac().OpMode;
    // The beam and the energy are put back only if the new linac could be made.
    if (p.ReCreateLinac(model, mode)) {
        p.Linac().Beam.Assign(keptBeam);
        p.Linac().EnergyList.Select(energy);
    }

    // Raised before the search, so that the dose counts as changed and its files are listed even
    // if s3 was never calculated.
    p.SetChgFlg(Segments::s3, true);
    d.Results = FindSimResults(p);
    // Runs after the beam was put back, so a phase-space name cleared here for s1 is not restored
    // by the copy.
    MarkSimResultsDeleted(p, d.Results);
    return d;
}

bool DeleteFoundCTFiles(const CTFilesDeletion& d) {
    DeleteFiles(d.Files);
    return DeleteFoundSimResults(d.Results);
}

bool DeleteCurrentCTFiles(TProject& p, bool Query) {
    // Any answer but Yes returns before the project or a file is touched. Without Query the
    // deletion starts at once.
    if (Query &&
        CurrentUi().AskQuestion(DeleteCTFilesQuestion(), QuestionButtons::YesNoCancel, Answer::No) != Answer::Yes)
        return false;
    DeleteFoundCTFiles(MarkCurrentCTDeleted(p));
    return true;
}

} // namespace voren
