// The project file: "VORENPRJstart", the project lines, the machine section,
// the patient and phantom lines, 4 x 18 simulation-data lines and
// "VORENPRJend", one key=value line each with CR LF line ends. Read back in
// the order written, every line with the key its reader expects and a value
// that converts; lines that older files do not have are optional. A file
// without its end line was cut and is refused.
#include "model/ClaimedResults.h"
#include "model/FileUtils.h"
#include "model/FolderEntries.h"
#include "model/LinacCatalogue.h"
#include "model/Linacs.h"
#include "model/Project.h"
#include "model/ProjectLock.h"
#include "model/StagedFile.h"
#include "model/StagedMove.h"
#include "model/TextFile.h"
#include "model/UiServices.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace voren {

namespace {

constexpr std::string_view StartLine = "VORENPRJstart";
constexpr std::string_view EndLine = "VORENPRJend";

// A one-line value: line ends would break the file's line structure.
std::string OneLine(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c == '\r' || c == '\n') c = ' ';
    return r;
}

// Note lines with line ends inside are written as several note lines.
std::vector<std::string> NoteLines(const std::vector<std::string>& notes) {
    std::vector<std::string> out;
    out.reserve(notes.size());
    for (const std::string& n : notes) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t e = n.find_first_of("\r\n", start);
            if (e == std::string::npos) {
                out.push_back(n.substr(start));
                break;
            }
            out.push_back(n.substr(start, e - start));
            start = e + ((n[e] == '\r' && e + 1 < n.size() && n[e + 1] == '\n') ? 2 : 1);
        }
    }
    return out;
}

std::string NoteKey(std::size_t i) {
    return "PROJECTnotes(" + std::to_string(i) + ")";
}

// The folder of a project read from `file`: the folder stored in the file
// when it names the folder the file was opened from, else that folder.
std::string FolderOpenedFrom(const std::string& stored, const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::path opened = std::filesystem::absolute(file, ec);
    if (ec) opened = file;
    opened = opened.lexically_normal().parent_path();
    if (!stored.empty() && std::filesystem::equivalent(stored, opened, ec) && !ec) return stored;
    return opened.string();
}

// Stages one file of the save: `bytes` as `target`'s name in the staging
// folder, with the permissions of the file it replaces; false, with
// `reason`, when it cannot be.
bool StageFile(const StagingFolder& staging, const std::filesystem::path& target, std::string_view bytes,
               std::string& reason) {
    std::error_code ec;
    const std::filesystem::file_status old = std::filesystem::symlink_status(target, ec);
    StagedFile file(staging.Path() / target.filename());
    if (!StageAndCommit(file, bytes)) {
        const int err = file.ErrorNumber();
        reason = "Cannot write file " + target.string() + (err ? ": " + std::string(std::strerror(err)) : "");
        return false;
    }
    if (std::filesystem::is_regular_file(old)) std::filesystem::permissions(file.Target(), old.permissions(), ec);
    return true;
}

// The files a save of `p` writes beside its project file: the material table
// (none when it has no lines: none could be read), the old table (which goes
// when no new one is written) and the pending files.
struct Companions {
    std::filesystem::path table;
    bool withTable = false, oldTable = false;
    std::vector<std::pair<std::filesystem::path, std::string_view>> pending;
    bool Any() const { return withTable || oldTable || !pending.empty(); }
};

// The companions of `p`; false, with `reason`, when one of them cannot go
// where it must (a folder stands there).
bool CompanionsOf(const TProject& p, Companions& c, std::string& reason) {
    c.table = ResolveFileName(p.Path, p.Id + ".spt");
    std::error_code ec;
    const std::filesystem::file_status old = std::filesystem::symlink_status(c.table, ec);
    c.withTable = !p.MatSimTable.dList.empty();
    // A project without a table (none could be read) writes none, and the
    // old one goes: the next load takes the default table again.
    c.oldTable = std::filesystem::exists(old);
    if (!c.Any() && p.PendingFiles.empty()) return true;
    const std::filesystem::path folder = c.table.parent_path();
    // A folder where a file must go is no file to put aside.
    for (const auto& [suffix, bytes] : p.PendingFiles) {
        const std::filesystem::path target = folder / (p.Id + suffix);
        if (suffix.empty() || suffix.find('/') != std::string::npos) {
            reason = "Cannot write file " + target.string();
            return false;
        }
        if (std::filesystem::is_directory(std::filesystem::symlink_status(target, ec))) {
            reason = "Cannot replace file " + target.string() + ": " + std::strerror(EISDIR);
            return false;
        }
        c.pending.emplace_back(target, bytes);
    }
    if (std::filesystem::is_directory(old)) {
        reason = "Cannot replace file " + c.table.string() + ": " + std::strerror(EISDIR);
        return false;
    }
    return true;
}

// Stages the companions `c` of `p` into `staging`; false, with `reason`.
bool StageCompanions(TProject& p, const Companions& c, const StagingFolder& staging, std::string& reason) {
    if (c.withTable && !StageFile(staging, c.table, p.MatSimTable.FileText(), reason)) {
        p.MatSimTable.Error = true;
        return false;
    }
    for (const auto& [target, bytes] : c.pending)
        if (!StageFile(staging, target, bytes, reason)) return false;
    return true;
}

// Stages the material table and the pending files of `p` for the save of
// its project file and moves them in (the old ones aside); false, with
// `reason`, when they cannot be. Nothing is staged for a project without a
// table, without an old one and without pending files.
bool StageCompanionFiles(TProject& p, std::optional<StagingFolder>& staging, std::optional<StagedMove>& move,
                         std::string& reason) {
    Companions c;
    if (!CompanionsOf(p, c, reason)) return false;
    if (!c.Any()) return true;
    staging.emplace(c.table.parent_path(), StagingKind::Save);
    if (staging->Path().empty()) {
        reason = "Cannot write into the project folder " + c.table.parent_path().string();
        return false;
    }
    if (!StageCompanions(p, c, *staging, reason)) return false;
    move.emplace(*staging, p.Filename);
    if (!c.withTable && c.oldTable) move->TakeAway({c.table});
    return move->MoveIn(reason);
}

// The staged project file `staged` gets the permissions of the one it replaces.
void KeepPermissions(const std::filesystem::path& file, const std::filesystem::path& staged) {
    std::error_code ec;
    const std::filesystem::file_status old = std::filesystem::symlink_status(file, ec);
    if (std::filesystem::is_regular_file(old)) std::filesystem::permissions(staged, old.permissions(), ec);
}

// Commits the project file `staged` (written into the staging folder of the
// results, not yet renamed) with the results and the companions of `p` as
// one change, by its journal; false, with `reason`, when nothing was
// committed.
bool CommitWithResults(TProject& p, const StagingFolder& results, StagedFile& staged,
                       const std::vector<std::filesystem::path>& takeAway, const ProjectClaim& claim,
                       std::string& reason, bool* complete) {
    const std::filesystem::path file(p.Filename);
    if (!staged.Commit()) {
        reason = staged.ErrorText();
        return false;
    }
    KeepPermissions(file, staged.Target());
    Companions c;
    if (!CompanionsOf(p, c, reason) || !StageCompanions(p, c, results, reason)) return false;
    StagedMove move(results, file);
    std::vector<std::filesystem::path> away = takeAway;
    if (!c.withTable && c.oldTable) away.push_back(c.table);
    move.TakeAway(away);
    // The lock is checked again right before the journal commits the change.
    if (!claim.MayWrite()) {
        reason = claim.Refusal();
        return false;
    }
    if (!move.Commit(reason)) return false;
    if (move.Completed())
        claim.Committed();
    else
        ReportToUser(koWarning, "Warning: The project " + p.Filename +
                                    " was saved with the results of its run, but not every file is in its place "
                                    "yet (" + reason + "): the next open of the project completes it.");
    if (complete) *complete = move.Completed();
    return true;
}

} // namespace

void TProject::Textify(TStreamedList& Lines) const {
    Lines.Clear();
    Lines.ResetIndex();
    // About 22 lines a field besides its leaves; a large plan holds 400,000 lines.
    std::size_t estimate = 128 + Notes.size();
    for (int32_t i = 0; i < Linac_->nFields(); ++i)
        estimate += 22 + 2 * static_cast<std::size_t>(std::max(Linac_->Field(i).MLC.NLeaves, 0));
    Lines.Reserve(estimate, 30);
    Lines.Add(std::string(StartLine));
    Lines.Add("PROJECTid=" + OneLine(Id));
    Lines.Add("PROJECTname=" + OneLine(Name));
    Lines.Add("PROJECTpath=" + OneLine(Path));
    const std::vector<std::string> notes = NoteLines(Notes);
    for (std::size_t i = 0; i < notes.size(); ++i) Lines.Add(NoteKey(i) + "=" + notes[i]);
    Lines.Add("PROCS=" + std::to_string(SimProcs));
    Lines.Add("PPF=" + std::to_string(ProcPerField));
    Lines.Add("INVD=" + std::to_string(InvalidDose));
    Linac_->Textify(Lines);
    Patient.Textify(Lines);
    SimData.Textify(Lines);
    Lines.Add(std::string(EndLine));
}

bool TProject::ParseLines(TStreamedList& Lines) {
    auto& L = Lines;
    L.Failure = {};
    // A file cut anywhere has lost its end line (the lines after the
    // simulation data, which the reader does not need, are written last).
    bool ended = false;
    for (int32_t i = L.Count() - 1; i >= 0 && !ended; --i) ended = L[static_cast<std::size_t>(i)] == EndLine;
    if (!ended)
        return L.Fail(L.Count(), "it ends at line " + std::to_string(L.Count()) + " without the line \"" +
                                     std::string(EndLine) + "\"",
                      true);

    // The start line is not tested.
    L.ResetIndex();
    L.SkipNLines(1);
    if (!L.ExpectText("PROJECTid", Id) || !L.ExpectText("PROJECTname", Name) || !L.ExpectText("PROJECTpath", Path))
        return false;
    // The Id names every file of the project.
    if (!IsValidProjectId(Id)) return L.Fail(L.StreamIndex - 3, "the project Id cannot name a file");

    Notes.clear();
    for (std::size_t i = 0; L.At(NoteKey(i)); ++i) {
        std::string note;
        L.ExpectText(NoteKey(i), note);
        Notes.push_back(std::move(note));
    }

    SimProcs = 1;
    if (L.At("PROCS")) {
        if (!L.ExpectInt("PROCS", SimProcs)) return false;
        if (SimProcs <= 0 || SimProcs > limits::MaxProcesses) SimProcs = 1;
    }
    ProcPerField = SimProcs;
    if (L.At("PPF")) {
        if (!L.ExpectInt("PPF", ProcPerField)) return false;
        if (ProcPerField <= 0 || ProcPerField > SimProcs) ProcPerField = SimProcs;
    }
    InvalidDose = 0;
    if (L.At("INVD")) {
        if (!L.ExpectInt("INVD", InvalidDose)) return false;
        if (InvalidDose < 0) InvalidDose = 0;
    }

    // The machine's model code and mode choose the linac class; the linac
    // then reads its section from the name line on.
    const int32_t machine = L.StreamIndex;
    std::string linacName;
    int32_t code = 0, mode = 0;
    if (!L.ExpectText("LINACname", linacName) || !L.ExpectInt("LINACid", code) || !L.ExpectInt("LINACmode", mode))
        return false;
    if (!IsLinacId(code)) return L.Fail(machine + 1, "the linac model code " + std::to_string(code) + " is not 1 to 9");
    if (mode != OpModeElectron && mode != OpModePhoton)
        return L.Fail(machine + 2, "the operation mode " + std::to_string(mode) + " is not 1 or 2");
    AdoptLinac(CreateLinac(this, code, mode));
    L.SkipNLines(-3);
    if (!Linac_->BuildFromText(L)) return false;
    // The linac name may name another model of the class, never another class.
    if (LinacFamilyOf(Linac_->Id) != LinacFamilyOf(code))
        return L.Fail(machine, "the linac name names a model of another kind than the model code " +
                                   std::to_string(code));
    // Every reader of a project takes its first field.
    if (Linac_->nFields() == 0) return L.Fail(L.StreamIndex, "the plan has no field");

    if (!Patient.BuildFromText(L) || !SimData.BuildFromText(L)) return false;
    return L.ExpectLine(EndLine);
}

void TProject::TakeContent(TProject& src) {
    Id = std::move(src.Id);
    Name = std::move(src.Name);
    Path = std::move(src.Path);
    Notes = std::move(src.Notes);
    SimProcs = src.SimProcs;
    ProcPerField = src.ProcPerField;
    InvalidDose = src.InvalidDose;
    Patient.Assign(src.Patient);
    SimData.Assign(src.SimData);
    MatSimTable = src.MatSimTable;
    // What waited for a save of the content read over goes with it.
    PendingFiles.clear();
    AdoptLinac(std::move(src.Linac_));
    // The results in the folder were saved with this set-up.
    NoteResultsSetup();
}

bool TProject::BuildFromText(TStreamedList& Lines) {
    TProject scratch{Scratch{}};
    if (!scratch.ParseLines(Lines) || !scratch.LoadMatTable()) return false;
    TakeContent(scratch);
    return true;
}

std::string ProjectReadError(const std::filesystem::path& file, const TStreamedList& Lines) {
    if (!Lines.Failed()) return "Error: The project file cannot be read: " + file.string();
    if (Lines.Failure.Incomplete)
        return "Error: The project file is incomplete: " + file.string() + ": " + Lines.Failure.Text;
    return DamagedFileError("project file", file, int64_t{Lines.Failure.Line} + 1, Lines.Failure.Text);
}

bool TProject::LoadFromFile(const std::filesystem::path& NewFileName, std::string* why,
                            std::vector<SettledChange>* settled) {
    // What a killed command or save left in the folder goes (a replacement
    // of its files it left half done is put back or finished) before any of
    // its files is read. A replacement that cannot be settled leaves the
    // project unopened, its files as they are.
    {
        std::error_code ec;
        std::filesystem::path opened = std::filesystem::absolute(NewFileName, ec);
        if (ec) opened = NewFileName;
        opened = opened.lexically_normal();
        const std::vector<UnsettledFolder> unsettled =
            SettleProjectFolder(opened.parent_path(), opened.stem().string(), settled);
        if (!unsettled.empty()) {
            if (why) {
                why->clear();
                for (const UnsettledFolder& u : unsettled)
                    *why += (why->empty() ? "Error: " : "\rError: ") + UnsettledText(u);
                *why += "\rThe project " + NewFileName.string() + " is not opened.";
            }
            return false;
        }
    }
    if (!LoadForReading(NewFileName, why)) return false;
    // Results its project file does not claim (left by a kill between a
    // result's rename and the save that claims it) go, and the open says so.
    ReportRemovedResults(RemoveUnclaimedResults(*this), NewFileName);
    return true;
}

bool TProject::LoadForReading(const std::filesystem::path& NewFileName, std::string* why) {
    TStreamedList lines;
    std::string error;
    if (!lines.ReadFromFile(NewFileName, &error)) {
        if (why)
            *why = "Error: The project file cannot be read: " + NewFileName.string() +
                   (error.empty() ? std::string() : " (" + error + ")");
        return false;
    }
    TProject scratch{Scratch{}};
    if (!scratch.ParseLines(lines)) {
        if (why) *why = ProjectReadError(NewFileName, lines);
        return false;
    }
    // A copied project never writes into the folder it was copied from.
    scratch.Path = FolderOpenedFrom(scratch.Path, NewFileName);
    if (!scratch.LoadMatTable(why)) return false;
    TakeContent(scratch);
    SetAllAsUnchanged();
    Changed = false;
    return true;
}

bool TProject::SaveToFile() {
    return Save(nullptr, {}, nullptr);
}

bool TProject::SaveWithResults(const StagingFolder& results, const std::vector<std::filesystem::path>& takeAway,
                               bool* complete) {
    return Save(&results, takeAway, complete);
}

bool TProject::Save(const StagingFolder* results, const std::vector<std::filesystem::path>& takeAway,
                    bool* complete) {
    if (complete) *complete = false;
    IdToFilename();
    std::string reason;
    bool ok = IsValidProjectId(Id);
    // Never over the file of a project another VOREN holds (this program's
    // own hold is shared; else one is held for the length of the save).
    const ProjectClaim claim = ok ? ProjectClaim::Take(Filename) : ProjectClaim();
    if (ok && !claim.MayWrite()) {
        ok = false;
        reason = claim.Refusal();
    }
    // What killed commands and saves left goes first: a change cut short is
    // put back or finished while the project file still tells which. One
    // that cannot be settled would be taken for committed by this save.
    if (ok) {
        const std::vector<UnsettledFolder> unsettled =
            SettleProjectFolder(std::filesystem::path(Filename).parent_path(), Id);
        if (!unsettled.empty()) {
            ok = false;
            reason = UnsettledText(unsettled.front());
        }
    }
    // The project file is written and synced under its temporary name first:
    // made in one buffer and written in parts of 1 MiB as it grows, so the
    // disk works while the rest is made; the plan's digest and the file's
    // content hash (the lock's stamp of it) are taken from the text as it
    // goes by.
    struct Sink {
        explicit Sink(StagedFile* f) : file(f) {}
        StagedFile* file;
        PlanDigester digest{PlanDigester::Text::Project};
        entries::ContentHasher content;
        void Take(std::string_view part) {
            digest.Feed(part);
            content.Add(part);
        }
    };
    auto write = [&](TPlanDigest& plan) {
        const std::filesystem::path file(Filename);
        // With results, the project file is staged beside them.
        StagedFile staged(results ? results->Path() / file.filename() : file);
        bool written = staged.Open();
        std::string text;
        Sink sink(&staged);
        TStreamedList lines;
        lines.SetTextSink(&text, std::size_t{1} << 20, [](void* to, std::string& part) {
            auto* s = static_cast<Sink*>(to);
            s->Take(part);
            s->file->Write(part);
        }, &sink);
        if (written) Textify(lines);
        sink.Take(text);
        plan = sink.digest.Value();
        written = written && staged.Write(text) && staged.Finish();
        if (!written) reason = staged.ErrorText();
        if (results)
            return written && CommitWithResults(*this, *results, staged, takeAway, claim, reason, complete);
        // The material table and the pending files go beside it as one
        // change with it: staged, moved in with a journal (the old files
        // aside) and committed by the rename of the project file. A failure
        // puts the old files back, and so does the next open after a kill
        // before that rename.
        std::optional<StagingFolder> staging;
        std::optional<StagedMove> move;
        if (written) written = StageCompanionFiles(*this, staging, move, reason);
        // The lock is checked again once the files are written, synced and
        // in place, right before the rename commits them: a save of another
        // VOREN in the meantime is never replaced.
        if (written && !claim.MayWrite()) {
            written = false;
            reason = claim.Refusal();
        }
        written = written && staged.Commit();
        if (written && move) move->Keep();
        if (!written && reason.empty()) reason = staged.ErrorText();
        if (written) claim.Committed(sink.content.Size(), sink.content.Value());
        return written;
    };
    // A dose outdated by an edit that did not say so (or valid again) is
    // written with its mark as the rule has it: one write, one commit.
    const int32_t invalidDose = InvalidDose;
    if (ok && QueryStatus(Segments::s3, StatusSimulated)) InvalidDose = DoseChanged(PlanDigestNow()) ? 1 : 0;
    TPlanDigest plan;
    if (ok) ok = write(plan);
    if (!ok) {
        InvalidDose = invalidDose;
        ReportToUser(koError, "Error: Cannot save the project: " + Filename +
                                  (reason.empty() ? "" : " (" + reason + ")"));
        return false;
    }
    // The results the file just committed does not claim go, and the save says so.
    ReportRemovedResults(RemoveUnclaimedResults(*this), Filename);
    NoteSavedSetup(plan);
    PendingFiles.clear();
    Changed = false;
    SetAllAsUnchanged();
    return true;
}

} // namespace voren
