// The File menu: new, open, save, save as, the project's properties, the
// imports and the phase-space link, and the persistence steps they share.
#include "shell/commands/Commands.h"

#include "dose/CTVolume.h"
#include "dose/ProjectVolumes.h"
#include "dose/StrucVolume.h"
#include "geometry/DicomHelpers.h"
#include "geometry/EarlierFrame.h"
#include "model/FileUtils.h"
#include "model/Format.h"
#include "model/ProjectLock.h"
#include "model/ResultFiles.h"
#include "model/StagedFile.h"
#include "model/StagedMove.h"
#include "model/UiServices.h"
#include "phasespace/IAEAPhaseSpace.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <utility>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace voren::shell {

namespace fs = std::filesystem;

std::string texts::FirstDeletionWarning(const std::string& id) {
    return "WARNING!\rProject: " + id + "\r" + "The setup of one previously calculated segment has changed!" + "\r" +
           "The calculated data will be DELETED now ." + "\r\r" + "Are you sure? ";
}

std::string texts::DiscardViewingOnly(const std::string& id, const std::string& reason) {
    return "The project " + id + " is open for viewing only: its changes cannot be saved here (" + reason + ").\r" +
           "They are lost unless Save As keeps them in a new project.\r\r" + "Do you want to discard the changes? ";
}

namespace {

bool IsDir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Files of the old folder that Save As does not copy: the project file and
// the CT and structure volumes, which are written again under the new Id.
bool SkippedBySaveAs(const std::string& name) {
    for (const char* mask : {"*.vpj", "*.vpj.lock", "*.sth", "*.stb", "*.ctvh", "*.ctvb"})
        if (MatchesMask(name, mask)) return true;
    return false;
}

// Copies one file to a new name (never over an existing one) with the
// kernel's in-place copy, keeping the permission bits; false on any failure.
bool CopyNewFile(const fs::path& from, const fs::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        ::close(in);
        return false;
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    off_t left = st.st_size;
    while (ok && left > 0) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
        if (n > 0) {
            left -= n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
            // No in-kernel copy between these files: plain reads and writes.
            std::vector<char> buf(1u << 20);
            while (ok && left > 0) {
                const ssize_t r = ::read(in, buf.data(), buf.size());
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) {
                    ok = false;
                    break;
                }
                for (ssize_t w = 0; ok && w < r;) {
                    const ssize_t k = ::write(out, buf.data() + w, static_cast<size_t>(r - w));
                    if (k < 0 && errno == EINTR) continue;
                    if (k <= 0) ok = false;
                    else w += k;
                }
                left -= r;
            }
        } else {
            ok = false; // an error, or the file shrank under us
        }
    }
    ok = ::close(out) == 0 && ok;
    ::close(in);
    if (!ok) {
        std::error_code ec;
        fs::remove(to, ec);
    }
    return ok;
}

// Copies the files (not folders) of src into dst except those Save As skips.
bool CopyForSaveAs(const fs::path& src, const fs::path& dst) {
    std::error_code ec;
    if (!IsDir(src)) return true;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(src, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        if (it->is_symlink(sec) || !it->is_regular_file(sec)) continue;
        if (SkippedBySaveAs(it->path().filename().string())) continue;
        files.push_back(it->path());
    }
    if (ec) return false;
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
        if (!CopyNewFile(f, dst / f.filename())) return false;
    }
    return true;
}

void RenameInFolder(const fs::path& folder, const std::string& oldName, const std::string& newName) {
    if (const auto found = FindExistingFile(folder, oldName)) RenameFileTo(*found, folder / newName);
}

// The folder that holds `folder` ("/a/b/" gives "/a", as "/a/b" does).
std::string FolderBeside(const fs::path& folder) {
    const fs::path f = folder.has_filename() ? folder : folder.parent_path();
    return f.parent_path().string();
}

} // namespace

std::string ShellCommands::ProjectFolderOf(const TProject& p) const {
    return m_.Absolute(p.Path);
}

void ReportSettledChanges(const std::vector<SettledChange>& settled) {
    std::string text;
    for (const std::string& line : SettledTexts(settled))
        text += (text.empty() ? "Warning: " : "\rWarning: ") + line;
    if (!text.empty()) ReportToUser(koWarning, text);
}

// ---- questions

Answer ShellCommands::AskSaveChanges() {
    return CurrentUi().AskQuestion(texts::SaveChanges, QuestionButtons::YesNoCancel);
}

bool ShellCommands::LeaveUnsavedChanges() {
    const TProject& p = m_.Project();
    if (!p.Changed || p.Id == EmptyProjectId) return true;
    if (const std::string why = m_.ViewingOnlyReason(); !why.empty())
        return CurrentUi().AskQuestion(texts::DiscardViewingOnly(p.Id, why), QuestionButtons::YesNo, Answer::No) ==
               Answer::Yes;
    const Answer a = AskSaveChanges();
    if (a == Answer::Cancel) return false;
    // The unsaved changes are not dropped when they could not be saved.
    return a != Answer::Yes || FileSave();
}

bool ShellCommands::ConfirmResultsDeletion(bool Ask) {
    if (!Ask) return true;
    if (CurrentUi().AskQuestion(texts::FirstDeletionWarning(m_.Project().Id), QuestionButtons::YesNo, Answer::No) !=
        Answer::Yes)
        return false;
    return CurrentUi().AskQuestion(texts::SecondDeletionWarning, QuestionButtons::YesNo, Answer::No) == Answer::Yes;
}

// ---- persistence

bool ShellCommands::EnsureProjectFolder(const TProject& p) {
    const fs::path folder = ProjectFolderOf(p);
    if (!p.Path.empty() && IsDir(folder)) return true;
    std::error_code ec;
    if (p.Path.empty() || !fs::create_directories(folder, ec) || ec) {
        if (!IsDir(folder)) {
            ReportToUser(koError, texts::FolderNotCreated);
            return false;
        }
    }
    return true;
}

namespace {

// The outermost folder of `folder` that does not exist yet; empty when it exists.
fs::path FirstMissingFolder(const fs::path& folder) {
    fs::path missing;
    for (fs::path f = folder; !f.empty(); f = f.parent_path()) {
        std::error_code ec;
        // Only what is known not to exist: a path that cannot be looked at is left alone.
        if (fs::symlink_status(f, ec).type() != fs::file_type::not_found) break;
        missing = f;
        if (f == f.parent_path()) break;
    }
    return missing;
}

// What a save may change in the project before it knows whether the file was
// written: put back when it was not.
struct SaveState {
    explicit SaveState(const TProject& p)
        : Changed(p.Changed), Flags(p.sChFlg), Setups(p.SimData.SimSetups), PSFname(p.Linac().Beam.PSFname) {}
    void Restore(TProject& p) const {
        p.Changed = Changed;
        p.sChFlg = Flags;
        p.SimData.SimSetups = Setups;
        p.Linac().Beam.PSFname = PSFname;
    }
    bool Changed;
    std::array<bool, SegmentCount> Flags;
    decltype(TSimData::SimSetups) Setups;
    std::string PSFname;
};

} // namespace

bool ShellCommands::WriteProject() {
    return WriteProject(m_.Project());
}

bool ShellCommands::WriteProject(TProject& p) {
    // A folder made for this save goes again when the save fails.
    const fs::path made = p.Path.empty() ? fs::path() : FirstMissingFolder(ProjectFolderOf(p));
    const bool forced = p.ForcedToSave;
    if (!EnsureProjectFolder(p)) return false;
    p.Path = ProjectFolderOf(p);
    // A project another VOREN holds is refused before anything of the save
    // is made in its folder.
    p.IdToFilename();
    if (const std::string why = ProjectWriteRefusal(p.Filename); !why.empty()) {
        ReportToUser(koError, "Error: Cannot save the project: " + p.Filename + " (" + why + ")");
        if (!made.empty()) {
            std::error_code ec;
            fs::remove_all(made, ec);
        }
        return false;
    }
    // A water phantom becomes a CT model with this save: its files are made
    // in a staging folder and take their places with the project file. So do
    // the DICOM reference data an export needs (the default data of a new
    // project) when the project is saved for the first time or has none, and
    // has no data of its own waiting for this save (a plan import's).
    std::optional<StagingFolder> staging;
    std::optional<StagedMove> converted;
    const auto model = p.Patient.Model;
    // Read through the const linac: a read is no change of the plan.
    const T3DFPoint iso = std::as_const(p).Linac().CommonIso;
    if (p.Patient.Model == pmPhantom) {
        const fs::path projectFile = ProjectSaveFile(p.Path, p.Id);
        std::error_code ec1, ec2;
        const bool reference =
            !dicom::HasPendingDICOMInternalData(p) &&
            (!fs::exists(fs::symlink_status(projectFile, ec1)) ||
             !fs::exists(fs::symlink_status(dicom::DICOMInternalDataFile(fs::path(p.Path) / p.Id), ec2)));
        staging.emplace(p.Path, StagingKind::Water);
        std::unique_ptr<TCTVolume> vol;
        bool made = !staging->Path().empty() && CreateWaterPhantomVolume(p, vol, staging->Path());
        // What a failed conversion left goes with its folder: the reference
        // data come alone, in a new one.
        if (!made && reference) staging.emplace(p.Path, StagingKind::Water);
        const bool referenced = reference && !staging->Path().empty() &&
                                dicom::WriteDefaultDICOMInternalData(staging->Path() / p.Id);
        std::string why;
        if (made || referenced) {
            converted.emplace(*staging, projectFile);
            if (!converted->MoveIn(why)) {
                converted.reset();
                made = false;
            }
        }
        if (!made) {
            p.Patient.Model = model;
            p.Linac().CommonIso = iso;
            p.ForcedToSave = forced;
            ReportToUser(koWarning, texts::PhantomNotConverted);
        }
    }
    if (!SaveFile(p)) {
        if (converted) {
            converted->Undo();
            p.Patient.Model = model;
            p.Linac().CommonIso = iso;
        }
        p.ForcedToSave = forced;
        if (!made.empty()) {
            std::error_code ec;
            fs::remove_all(made, ec);
        }
        return false;
    }
    if (converted) converted->Keep();
    p.Changed = false;
    p.SetAllAsUnchanged();
    p.ForcedToSave = false;
    return true;
}

bool ShellCommands::SaveProject(bool Discard, bool Force) {
    TProject& p = m_.Project();
    const bool deleting = Discard || Force;
    // What the deletion would take, found first: only existing results are asked about.
    const SimResultsDeletion outdated = deleting ? FindSimResults(p) : SimResultsDeletion{};
    const bool Ask = Discard && !Force && outdated.HasFiles();
    // A project this program may not save is refused before its results are asked about.
    if (Ask && !p.Path.empty()) {
        const fs::path file = ProjectSaveFile(ProjectFolderOf(p), p.Id);
        if (const std::string why = ProjectWriteRefusal(file); !why.empty()) {
            ReportToUser(koError, "Error: Cannot save the project: " + file.string() + " (" + why + ")");
            return false;
        }
    }
    if (!ConfirmResultsDeletion(Ask)) return false;
    // The project file is written first, with the flags of the deleted
    // results cleared and the results moved aside; they go only once it is
    // in place.
    const SaveState before(p);
    if (deleting) MarkSimResultsDeleted(p, outdated);
    ResultsAside aside(p, outdated);
    if (!aside.MoveAside()) {
        before.Restore(p);
        m_.GrowTree();
        return false;
    }
    if (!WriteProject(p)) {
        before.Restore(p);
        m_.GrowTree();
        return false;
    }
    aside.Keep();
    m_.SetCurrentFolder(p.Path);
    if (deleting) {
        if (IWorkspace* w = m_.Workspace(Page::PhaseSpace))
            if (w->HoldsAnalysis()) w->CloseAnalysis();
        if (m_.ActivePage() == Page::Setup)
            if (IWorkspace* w = m_.Workspace(Page::Setup)) {
                w->InitInterface();
                w->InitLogs();
            }
    }
    m_.GrowTree();
    return true;
}

bool ShellCommands::DirectOpen(const std::string& fileName, std::string* why) {
    const std::string file = m_.Absolute(fileName);
    // Held before it is read: no other VOREN writes it between the reading
    // and the hold. The current project keeps its own until this one is open.
    ProjectClaim claim = ProjectClaim::Take(file);
    TProject tmp("", "", "", 1, 1);
    // What the open settled of a change cut short is said once, here.
    std::vector<SettledChange> settled;
    if (!tmp.LoadFromFile(file, why, &settled)) {
        ReportSettledChanges(settled);
        return false;
    }
    tmp.Filename = file;
    // The file it is saved to (its folder and Id) is the one held from now on.
    const fs::path target = ProjectSaveFile(tmp.Path, tmp.Id);
    std::error_code ec1, ec2;
    if (fs::weakly_canonical(target, ec1) != fs::weakly_canonical(file, ec2) || ec1 || ec2)
        claim = ProjectClaim::Take(target);
    // The hold of the project it replaces goes first (it may be this file's, refused).
    m_.SetClaim(std::move(claim));
    // The window says it too, with the reason, for as long as it holds.
    if (const std::string why = m_.ViewingOnlyText(); !why.empty()) ReportToUser(koWarning, "Warning: " + why);
    TProject& p = m_.Project();
    p.Assign(tmp);
    m_.RefreshAll(false);
    p.Changed = false;
    p.SetAllAsUnchanged();
    m_.View().ShowWorkspaces();
    m_.UpdateCaption();
    m_.SetCurrentFolder(p.Path);
    m_.GrowTree();
    CurrentUi().ProcessPendingEvents();
    if (IWorkspace* w = m_.Workspace(Page::Setup)) w->InitLogs();
    // DICOM data an earlier version placed on the CT: said once, here.
    for (const std::string& notice :
         EarlierFrameNotices(FindEarlierFrame(ProjectFolderOf(p), p.Id, !std::as_const(p).Linac().PlanUID.empty())))
        ReportToUser(koWarning, notice);
    ReportSettledChanges(settled);
    return true;
}

bool ShellCommands::ProjectFileExists(const std::string& fileName) const {
    std::string folder, name, ext;
    SplitFileName(m_.Absolute(fileName), folder, name, ext);
    return IsDir(folder) && FindExistingFile(folder, name + ".vpj").has_value();
}

bool ShellCommands::DirectNewProject(const std::string& fileName, int32_t linacModel, int32_t opMode) {
    std::string folder, name, ext;
    SplitFileName(m_.Absolute(fileName), folder, name, ext);
    if (!IsValidProjectId(name)) {
        ReportToUser(koError, texts::FolderNotCreated);
        return false;
    }
    // Never write over a project file that exists (it may only be unreadable).
    if (IsDir(folder) && FindExistingFile(folder, name + ".vpj")) {
        ReportToUser(koError, "Error: The project file already exists: " + (fs::path(folder) / (name + ".vpj")).string());
        return false;
    }
    TProject scratch(name, name, name + ".vpj", linacModel, opMode);
    scratch.Notes.clear();
    scratch.Path = folder;
    if (!WriteProject(scratch)) return false;
    // A new project's DICOM reference data (exports need them) came with its
    // save; made here only when that save could not bring them.
    dicom::EnsureDICOMInternalData(fs::path(scratch.Path) / name);
    return DirectOpen((fs::path(scratch.Path) / (name + ".vpj")).string());
}

// ---- commands

void ShellCommands::FileNew() {
    if (!e_.ProjectDialog) return;
    TProject& p = m_.Project();
    ProjectDialogValues v;
    // With a project open the new one goes beside it, not into its folder.
    v.ParentFolder = p.Id != EmptyProjectId ? FolderBeside(ProjectFolderOf(p)) : m_.CurrentFolder();
    if (!e_.ProjectDialog(ProjectDialogForm::New, v)) return;
    if (!LeaveUnsavedChanges()) return;
    if (!IsValidProjectId(v.Id)) {
        ReportToUser(koError, " The field ID contains no-allowed characters");
        return;
    }
    TProject fresh(v.Id, v.Name, v.Filename, v.LinacModel, v.OpMode);
    fresh.Notes = v.Notes;
    fresh.Path = (fs::path(m_.Absolute(v.ParentFolder)) / v.Id).string();
    ProjectClaim claim = ProjectClaim::Take(ProjectSaveFile(fresh.Path, fresh.Id));
    if (!claim.MayWrite()) {
        ReportToUser(koError, "Error: Cannot save the project: " + claim.File().string() + " (" + claim.Refusal() + ")");
        return;
    }
    m_.SetClaim(std::move(claim));
    p.Assign(fresh);
    p.SetAllAsUnchanged();
    m_.RefreshAll(true);
    p.Changed = true;
    m_.UpdateCaption();
    m_.GrowTree();
    m_.View().ShowWorkspaces();
    if (FileSave()) dicom::EnsureDICOMInternalData(fs::path(ProjectFolderOf(p)) / p.Id);
}

void ShellCommands::FileOpen() {
    std::string file;
    if (!host_.ChooseProjectFile(file)) return;
    if (!LeaveUnsavedChanges()) return;
    host_.SetBusy(true);
    std::string why;
    if (!DirectOpen(file, &why)) ReportToUser(koError, std::string(texts::OpenError) + (why.empty() ? "" : "\r" + why));
    host_.SetBusy(false);
}

bool ShellCommands::FileSave() {
    return SaveProject(m_.Project().DiscardResults(), false);
}

void ShellCommands::FileSaveAs() {
    if (!e_.ProjectDialog) return;
    TProject& p = m_.Project();
    ProjectDialogValues v;
    v.Notes = p.Notes;
    v.LinacModel = p.Linac().Id;
    v.OpMode = p.Linac().OpMode;
    // The copy goes beside the project, not into its folder.
    v.ParentFolder = FolderBeside(ProjectFolderOf(p));
    if (!e_.ProjectDialog(ProjectDialogForm::SaveAs, v)) return;

    // (1) The new identity stays in locals; the project is not touched yet.
    const std::string oldId = p.Id;
    const fs::path oldFolder = ProjectFolderOf(p);
    if (!IsValidProjectId(v.Id)) {
        ReportToUser(koError, texts::FolderNotCreated);
        ReportToUser(koError, texts::SaveAsFolder);
        return;
    }
    const fs::path newFolder = fs::path(m_.Absolute(v.ParentFolder)) / v.Id;

    // (2) The new folder: it must not exist yet.
    if (IsDir(newFolder)) {
        ReportToUser(koError, "The project " + v.Id + " already exists.\rUse a different ID.");
        return;
    }
    std::error_code ec;
    if (!fs::create_directories(newFolder, ec) || ec) {
        ReportToUser(koError, texts::FolderNotCreated);
        ReportToUser(koError, texts::SaveAsFolder);
        return;
    }
    auto fail = [&](const std::string& text) {
        std::error_code rec;
        fs::remove_all(newFolder, rec);
        if (!text.empty()) ReportToUser(koError, text);
    };

    // (3) Whether the results are outdated, asked before any save clears the flags.
    const bool discard = p.DiscardResults();

    // (4) The old folder's files, without the project file and the volumes.
    {
        BusyCursor busy(host_);
        if (!CopyForSaveAs(oldFolder, newFolder)) {
            fail("Error: Cannot copy the project files to " + newFolder.string());
            return;
        }
    }

    // (5) A scratch copy with the new identity renames the copied files.
    TProject scratch(v.Id, v.Name, v.Filename, 1, 1);
    scratch.Assign(p);
    scratch.Id = v.Id;
    scratch.Name = v.Name;
    scratch.Filename = v.Filename;
    scratch.Notes = v.Notes;
    scratch.Path = newFolder.string();
    RenameSimResults(scratch, oldId, v.Id);
    RenameProjectFiles(scratch, oldId, v.Id);
    for (const char* suffix : {"-ixdicom.dta", "-API.vxh", ".gmat", ".gden"})
        RenameInFolder(newFolder, oldId + suffix, v.Id + suffix);

    // (6) Outdated results go now that they carry the new Id.
    if (discard && !DeleteSimResults(scratch)) ReportToUser(koError, texts::ResultsNotDeleted);

    // (7) The CT and structure volumes are written again under the new Id.
    if (scratch.Patient.Model == pmCT) {
        TCTVolume ct(oldFolder.string(), oldId);
        if (FindExistingFile(oldFolder, oldId + ".ctvh")) {
            if (!ct.ChangePath(newFolder.string(), v.Id)) {
                ct.ShowError();
                fail("");
                return;
            }
        }
        TStrucVolume st(oldFolder.string(), oldId);
        if (FindExistingFile(oldFolder, oldId + ".sth")) {
            if (!st.ChangePath(newFolder.string(), v.Id)) {
                st.ShowError();
                fail("");
                return;
            }
        }
    }

    // (8) The project file last, held by this program from now on.
    ProjectClaim claim = ProjectClaim::Take(ProjectSaveFile(scratch.Path, scratch.Id));
    if (!claim.MayWrite()) {
        fail("Error: Cannot save the project: " + claim.File().string() + " (" + claim.Refusal() + ")");
        return;
    }
    if (!SaveFile(scratch)) {
        fail("");
        return;
    }

    // (9) The current project becomes the copy.
    const bool forced = p.ForcedToSave;
    m_.SetClaim(std::move(claim));
    p.Assign(scratch);
    p.ForcedToSave = forced;
    p.Changed = false;
    p.SetAllAsUnchanged();
    m_.SetCurrentFolder(newFolder.string());
    m_.GrowTree();
    m_.UpdateCaption();
}

void ShellCommands::ProjectProperties() {
    if (!e_.ProjectDialog) return;
    TProject& p = m_.Project();
    ProjectDialogValues v;
    v.Id = p.Id;
    v.Name = p.Name;
    v.Notes = p.Notes;
    v.LinacModel = p.Linac().Id;
    v.OpMode = p.Linac().OpMode;
    v.Filename = p.Filename;
    v.ParentFolder = FolderBeside(ProjectFolderOf(p));
    if (!e_.ProjectDialog(ProjectDialogForm::Properties, v)) return;
    p.Name = v.Name;
    p.Notes = v.Notes;
    p.Changed = true;
}

void ShellCommands::ImportCT() {
    if (!e_.CTImport) return;
    std::vector<std::string> files;
    if (!host_.ChooseFiles({"DICOM CT Import", DicomFilter, "*.DCM", true}, files) || files.empty()) return;
    if (!e_.CTImport(files)) return;
    TProject& p = m_.Project();
    p.Patient.Model = pmCT;
    SaveFile(p);
    m_.RefreshAll(true);
    m_.GrowTree();
}

void ShellCommands::ImportStructures() {
    if (!e_.StructImport) return;
    std::vector<std::string> files;
    if (!host_.ChooseFiles({"DICOM RT STRUCT Import", DicomFilter, "*.DCM", false}, files) || files.empty())
        return;
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> dose, unc;
    bool loadCT = true, loadDose = false, loadUnc = false;
    LoadProjectVolumes(m_.Project(), ct, dose, unc, loadCT, loadDose, loadUnc, 0.0, 0.0);
    const bool imported = e_.StructImport(files.front(), ct.get());
    ct.reset();
    if (imported) m_.GrowTree();
}

void ShellCommands::ImportPlan() {
    if (m_.ActivePage() == Page::Plan && e_.PlanViewImport) {
        e_.PlanViewImport();
        return;
    }
    if (!e_.PlanImport) return;
    std::vector<std::string> files;
    if (!host_.ChooseFiles({"DICOM RT PLAN Import", DicomFilter, "*.DCM", false}, files) || files.empty())
        return;
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> dose, unc;
    bool loadCT = true, loadDose = false, loadUnc = false;
    LoadProjectVolumes(m_.Project(), ct, dose, unc, loadCT, loadDose, loadUnc, 0.0, 0.0);
    const bool ok = e_.PlanImport(files.front(), ct.get());
    ct.reset();
    if (!ok) return;
    // The set-up window shows the new fields; the Plan and Dose window drops its copy of the linac.
    for (Page page : {Page::Setup, Page::Plan})
        if (IWorkspace* w = m_.Workspace(page)) w->RefreshProject();
}

void ShellCommands::ImportPSF() {
    if (!e_.PSFImport) return;
    std::vector<std::string> files;
    if (!host_.ChooseFiles({"", PSFFilter, "", true}, files) || files.empty()) return;
    if (!e_.PSFImport(files)) return;
    TProject& p = m_.Project();
    p.Linac().Beam.PSFname.clear();
    p.SetSimulationStatus();
    WriteProject();
    m_.RefreshAll(true);
    m_.GrowTree();
}

void ShellCommands::LinkPSF() {
    std::vector<std::string> files;
    if (!host_.ChooseFiles({"", PSFFilter, "", false}, files) || files.empty()) return;
    LinkPSFFile(files.front());
}

void ShellCommands::LinkPSFFile(const std::string& file) {
    TProject& p = m_.Project();
    std::string folder, name, ext;
    SplitFileName(file, folder, name, ext);
    if (folder.empty()) folder = ProjectFolderOf(p);
    const auto psf = TIAEAPhaseSpace::Create(folder, name, TIAEAPhaseSpace::FirstWindow::Defer);
    const int32_t err = psf ? psf->Error : -1;
    if (err < 0 && err != psf::ErrEmpty) {
        ReportToUser(koError, Format("Error %d: Unable to load the linked phase space file: ", {err}) + "\r" +
                         (fs::path(folder) / (name + ext)).string());
        return;
    }
    const double histories = static_cast<double>(psf->SrcParticles);
    for (Segments s : AllSegments) p.SimData.Setup(s).nHistories = histories;
    p.Linac().Beam.PSFname = file;
    p.SetSimulationStatus();
    WriteProject();
    m_.RefreshAll(true);
    m_.GrowTree();
}

void ShellCommands::NewSlabs() {
    if (!e_.SlabPhantom || !e_.SlabPhantom()) return;
    TProject& p = m_.Project();
    p.Patient.Model = pmCT;
    SaveFile(p);
    m_.RefreshAll(true);
    m_.GrowTree();
}

void ShellCommands::VoxelGeometry() {
    if (e_.VoxelGeometry) e_.VoxelGeometry(m_.Project().Linac().Beam.Einitial);
}

void ShellCommands::DynaLog() {
    if (!e_.Dynalog || !e_.Dynalog()) return;
    // The set-up window shows the rebuilt fields; the Plan and Dose window drops its copy of the linac.
    for (Page page : {Page::Setup, Page::Plan})
        if (IWorkspace* w = m_.Workspace(page)) w->RefreshProject();
}

} // namespace voren::shell
