// The project and file commands run headless with queued answers.
#include "shell_testing.h"

#include "dose/CTVolume.h"
#include "dose/DosVolume.h"
#include "dose/ProjectVolumes.h"
#include "dose/GeometryServices.h"
#include "dose/StrucVolume.h"
#include "geometry/DicomHelpers.h"
#include "geometry/WaterGeometry.h"
#include "model/DialogFolder.h"
#include "model/FolderEntries.h"
#include "model/ResultFiles.h"
#include "model/StagedFile.h"
#include "model/StagedMove.h"
#include "model/Version.h"
#include "setup/PlanImportModel.h"
#include "shell/MacroEnvCommands.h"
#include "shell/MacroImportPlan.h"
#include "shell/MacroProjectCommands.h"
#include "shell/MacroRunner.h"
#include "shell/MacroState.h"
#include "shell/SimulationRuns.h"
#include "support/iaea_generator.h"
#include "support/fileops_shim.h"
#include "support/killpoints.h"
#include "support/projectholder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>

using namespace voren;
using namespace voren::shell;
namespace fs = std::filesystem;

namespace {

class ProjectCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        vshell::UseProgramFolder();
        env = std::make_unique<vshell::ShellEnv>();
    }
    TProject& P() { return env->model.Project(); }
    fs::path Folder(const std::string& id) { return env->dir / id; }
    std::unique_ptr<vshell::ShellEnv> env;
};

// Adds a CT with two structures to the current project (as an import does).
void AddCTAndStructures(TProject& p) {
    TCTVolume ct(p.Path, p.Id, TVolume::Bounds{-2, 2, -1.5, 1.5, 0, 2}, 4, 3, 2, lbCT);
    for (int64_t i = 0; i < ct.VoxelCount(); ++i) ct.ct()[i] = static_cast<int16_t>(900 + i);
    ct.SaveToFile();
    ASSERT_EQ(ct.Error, 0);
    TStrucVolume st(ct, p.Path, p.Id);
    st.StrCount = 2;
    st.StrList[0].Name = "Body";
    st.StrList[1].Name = "PTV";
    st.masks()[3] = 3;
    st.SaveToFile();
    ASSERT_EQ(st.Error, 0);
    p.Patient.Model = pmCT;
}

} // namespace

TEST_F(ProjectCommandsTest, NewWritesTheProjectItsCTAndItsDicomData) {
    env->CreateProject("alpha");
    TProject& p = P();
    EXPECT_EQ(p.Name, "alpha name");
    EXPECT_EQ(p.Notes, std::vector<std::string>{"first note"});
    EXPECT_EQ(p.Linac().Id, 7);
    EXPECT_EQ(fs::path(p.Path), Folder("alpha"));
    EXPECT_FALSE(p.Changed);
    // A water phantom saved becomes a CT project with its volume.
    EXPECT_EQ(p.Patient.Model, pmCT);
    const auto files = vshell::FileNames(Folder("alpha"));
    for (const char* f : {"alpha.vpj", "alpha.spt", "alpha.ctvh", "alpha.ctvb", "alpha-ixdicom.dta"})
        EXPECT_TRUE(files.count(f)) << f;
    EXPECT_EQ(env->model.CurrentFolder(), Folder("alpha").string());
    EXPECT_EQ(env->view.CaptionText, env->model.Caption());
    EXPECT_EQ(env->model.ProjectTree().Nodes()[0].Caption, "alpha");
    EXPECT_GE(env->view.WorkspacesShown, 1);
    EXPECT_EQ(env->DialogForms.back(), ProjectDialogForm::New);
    EXPECT_TRUE(env->Errors().empty());
}

TEST_F(ProjectCommandsTest, NewWithUnsavedChangesAndCancelChangesNothing) {
    env->CreateProject("alpha");
    P().Name = "edited";
    P().Changed = true;
    env->DialogAnswers.push_back(env->NewValues("beta"));
    env->ui.Answers = {Answer::Cancel};
    env->commands.FileNew();
    EXPECT_EQ(env->ui.Questions.back().Text, texts::SaveChanges);
    EXPECT_EQ(P().Id, "alpha");
    EXPECT_EQ(P().Name, "edited");
    EXPECT_TRUE(P().Changed);
    EXPECT_FALSE(fs::exists(Folder("beta")));
}

TEST_F(ProjectCommandsTest, SaveWithOutdatedResultsAsksTwiceBeforeDeleting) {
    env->CreateProject("gamma");
    TProject& p = P();
    auto& s3 = p.SimData.Setup(Segments::s3);
    s3.Active = s3.Simulated = s3.Calculated = true;
    ASSERT_TRUE(env->commands.WriteProject());
    vtest::writeFile(Folder("gamma") / "gamma-dose.bin", "dose");
    p.SetChgFlg(Segments::s3, true);
    p.Changed = true;
    struct Case {
        std::vector<Answer> answers;
        size_t questions;
        bool deleted;
    };
    for (const Case& c : {Case{{Answer::No}, 1, false}, Case{{Answer::Yes, Answer::No}, 2, false},
                          Case{{Answer::Yes, Answer::Yes}, 2, true}}) {
        env->ui.Questions.clear();
        env->ui.Answers = {c.answers.begin(), c.answers.end()};
        const auto before = vtest::readFile(Folder("gamma") / "gamma.vpj");
        const bool saved = env->commands.SaveProject(p.DiscardResults(), false);
        ASSERT_EQ(env->ui.Questions.size(), c.questions);
        EXPECT_EQ(env->ui.Questions[0].Text, texts::FirstDeletionWarning("gamma"));
        for (const auto& q : env->ui.Questions) EXPECT_EQ(q.Default, Answer::No) << q.Text;
        if (c.questions > 1) { EXPECT_EQ(env->ui.Questions[1].Text, texts::SecondDeletionWarning); }
        EXPECT_EQ(saved, c.deleted);
        EXPECT_EQ(fs::exists(Folder("gamma") / "gamma-dose.bin"), !c.deleted);
        if (!c.deleted) {
            EXPECT_EQ(vtest::readFile(Folder("gamma") / "gamma.vpj"), before);
            EXPECT_TRUE(p.Changed);
        }
    }
    EXPECT_FALSE(p.Changed);
    EXPECT_FALSE(p.QueryStatus(Segments::s3, StatusCalculated));
}

TEST_F(ProjectCommandsTest, OpenACorruptFileShowsTheErrorAndKeepsTheProject) {
    env->CreateProject("delta");
    const fs::path bad = env->dir / "bad.vpj";
    vtest::writeFile(bad, "VORENPRJstart\r\nnot a project\r\n");
    env->host.ProjectFiles = {bad.string()};
    env->commands.FileOpen();
    ASSERT_EQ(env->Errors().size(), 1u);
    // The message says what is wrong with which file.
    EXPECT_EQ(env->Errors()[0], std::string(texts::OpenError) + "\rError: The project file is incomplete: " +
                                    bad.string() + ": it ends at line 2 without the line \"VORENPRJend\"");
    EXPECT_EQ(P().Id, "delta");
    EXPECT_EQ(env->host.BusyOn, 1);
    EXPECT_EQ(env->host.BusyOff, 1);
}

TEST_F(ProjectCommandsTest, OpenReplacesTheProjectAndTheCurrentFolder) {
    env->CreateProject("one");
    env->CreateProject("two");
    env->host.ProjectFiles = {(Folder("one") / "one.vpj").string()};
    env->commands.FileOpen();
    EXPECT_EQ(P().Id, "one");
    EXPECT_FALSE(P().Changed);
    EXPECT_EQ(env->model.CurrentFolder(), Folder("one").string());
    EXPECT_EQ(env->model.ProjectTree().Nodes()[0].Caption, "one");
    EXPECT_TRUE(env->Errors().empty());
}

// The project open here is held by this program, the one it replaced is
// not; a project another VOREN holds opens for viewing only, and its saves
// are refused naming the owner, also once the owner has gone, until it is
// opened again.
TEST_F(ProjectCommandsTest, AProjectAnotherVorenHoldsOpensForViewingAndIsNotSaved) {
    env->CreateProject("one");
    EXPECT_TRUE(fs::exists(Folder("one") / "one.vpj.lock"));
    env->CreateProject("two");
    EXPECT_FALSE(fs::exists(Folder("one") / "one.vpj.lock"));
    EXPECT_TRUE(fs::exists(Folder("two") / "two.vpj.lock"));
    const fs::path file = Folder("one") / "one.vpj";
    const std::string before = vtest::readFile(file);
    vtest::ProjectHolder other(file);
    ASSERT_TRUE(other.Held());
    const std::string owner = "VOREN process " + std::to_string(other.Pid()) + " on host " + HostName();

    env->host.ProjectFiles = {file.string()};
    env->commands.FileOpen();
    EXPECT_EQ(P().Id, "one");
    EXPECT_TRUE(env->Errors().empty());
    ASSERT_FALSE(env->ui.Messages.empty());
    EXPECT_EQ(env->ui.Messages.back().Kind, MessageKind::Warning);
    EXPECT_EQ(env->ui.Messages.back().Text, "Warning: The project " + file.string() +
                                                " is open for viewing only: it is neither run nor saved here (in use by " +
                                                owner + ")");
    EXPECT_FALSE(fs::exists(Folder("two") / "two.vpj.lock"));

    P().Name = "changed here";
    P().Changed = true;
    EXPECT_FALSE(env->commands.FileSave());
    ASSERT_EQ(env->Errors().size(), 1u);
    EXPECT_EQ(env->Errors()[0], "Error: Cannot save the project: " + file.string() + " (in use by " + owner + ")");
    EXPECT_EQ(vtest::readFile(file), before);
    EXPECT_TRUE(P().Changed);

    other.Release();
    EXPECT_FALSE(env->commands.FileSave());
    EXPECT_EQ(env->Errors().back(), "Error: Cannot save the project: " + file.string() + " (opened while " + owner +
                                        " had it; open it again to save or run it)");
    EXPECT_EQ(vtest::readFile(file), before);

    // Opened again, it is this program's.
    P().Changed = false;
    const size_t shown = env->ui.Messages.size();
    env->host.ProjectFiles = {file.string()};
    env->commands.FileOpen();
    EXPECT_EQ(env->ui.Messages.size(), shown);
    P().Name = "changed here";
    P().Changed = true;
    EXPECT_TRUE(env->commands.FileSave());
    EXPECT_NE(vtest::readFile(file), before);
    EXPECT_NE(vtest::readFile(Folder("one") / "one.vpj.lock").find("pid " + std::to_string(::getpid()) + "\n"),
              std::string::npos);
}

// Where no lock can be held (a file system without record locks), the window
// says so when the project is opened, before anything is run or saved, and
// goes on: the user has been told.
TEST_F(ProjectCommandsTest, WithoutALockTheWindowSaysSoWhenTheProjectOpensAndGoesOn) {
    env->CreateProject("one");
    env->CreateProject("two");
    const fs::path file = Folder("one") / "one.vpj";
    ProjectLockTesting::FailLocksWith(ENOLCK);
    env->ui.Messages.clear();
    env->host.ProjectFiles = {file.string()};
    env->commands.FileOpen();
    ProjectLockTesting::FailLocksWith(0);
    EXPECT_EQ(P().Id, "one");
    ASSERT_EQ(env->ui.Messages.size(), 1u);
    EXPECT_EQ(env->ui.Messages[0].Kind, MessageKind::Warning);
    EXPECT_EQ(env->ui.Messages[0].Text, "Warning: No lock can be held on the project " +
                                            (fs::canonical(Folder("one")) / "one.vpj").string() +
                                            " (the file system takes no record locks): another VOREN could run or "
                                            "save it at the same time; it is run and saved here without a lock");
    EXPECT_FALSE(fs::exists(Folder("one") / "one.vpj.lock"));
    ProjectLockTesting::FailLocksWith(ENOLCK);
    P().Name = "changed here";
    P().Changed = true;
    EXPECT_TRUE(env->commands.FileSave());
    ProjectLockTesting::FailLocksWith(0);
    EXPECT_EQ(env->ui.Messages.size(), 1u);
    EXPECT_NE(vtest::readFile(file).find("changed here"), std::string::npos);
}

// Where no lock can be had at all, a change a killed command left half done
// in the project folder cannot be told from one another VOREN is still at
// work on. The window, whose user is told and whose VOREN is taken to be the
// only one, settles it when the project opens (here: puts it back, its
// project file not being committed) and says which staging folder it
// settled; the project then opens on its own files.
TEST_F(ProjectCommandsTest, WithoutLocksTheWindowSettlesAChangeLeftHalfDoneAndSaysSo) {
    env->CreateProject("one");
    env->CreateProject("two");
    const fs::path folder = Folder("one"), file = folder / "one.vpj";
    vtest::writeFile(folder / "one-notes.txt", "new notes");
    const fs::path staging = folder / ".ctimport.voren-tmp-Ab12Cd";
    fs::create_directories(staging / ".replaced");
    vtest::writeFile(staging / ".replaced" / "one-notes.txt", "old notes");
    const std::string vpj = vtest::readFile(file);
    uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : vpj) hash = (hash ^ c) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    // The journal knows each file it staged by its identity.
    auto identity = [](const fs::path& f) {
        struct stat st {};
        EXPECT_EQ(::lstat(f.c_str(), &st), 0) << f;
        return entries::IdentityText(entries::IdentityOf(st));
    };
    vtest::writeFile(staging / ".staged-move",
                     "VOREN staged move\nproject=one.vpj\nbefore=" + std::to_string(vpj.size()) + " " + hex +
                         "\nmoved=" + identity(folder / "one-notes.txt") + " " +
                         identity(staging / ".replaced" / "one-notes.txt") + " one-notes.txt\nend\n");
    vtest::writeFile(staging / ".staged-moved", "");
    vtest_nolocks(folder.c_str());
    env->ui.Messages.clear();
    env->host.ProjectFiles = {file.string()};
    env->commands.FileOpen();
    vtest_nolocks(nullptr);

    EXPECT_EQ(P().Id, "one");
    EXPECT_TRUE(env->Errors().empty());
    EXPECT_EQ(vtest::readFile(folder / "one-notes.txt"), "old notes");
    EXPECT_FALSE(fs::exists(staging));
    std::vector<std::string> warnings;
    for (const auto& m : env->ui.Messages)
        if (m.Kind == MessageKind::Warning) warnings.push_back(m.Text);
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "Warning: The staging folder " + staging.string() +
                            " was settled without a lock (the file system takes no locks): this VOREN is taken to "
                            "be the only one that uses the project"),
              warnings.end())
        << (warnings.empty() ? std::string() : warnings.front());
}

// A project open for viewing only with results a save would delete: the save
// is refused at once, no question about its results asked, nothing deleted;
// the caption and the project panel say "viewing only" until it is opened again.
TEST_F(ProjectCommandsTest, AViewingOnlyProjectIsRefusedBeforeItsResultsAreAskedAbout) {
    env->CreateProject("one");
    TProject& p = P();
    auto& s3 = p.SimData.Setup(Segments::s3);
    s3.Active = s3.Simulated = s3.Calculated = true;
    ASSERT_TRUE(env->commands.WriteProject());
    const fs::path results = Folder("one") / "one-dose.bin";
    vtest::writeFile(results, "dose");
    env->CreateProject("two");
    EXPECT_EQ(env->view.CaptionText.find("viewing only"), std::string::npos);
    const fs::path file = Folder("one") / "one.vpj";
    const std::string before = vtest::readFile(file);
    vtest::ProjectHolder other(file);
    ASSERT_TRUE(other.Held());
    env->host.ProjectFiles = {file.string()};
    env->commands.FileOpen();
    ASSERT_EQ(P().Id, "one");
    EXPECT_EQ(env->view.CaptionText, env->model.Caption());
    EXPECT_EQ(env->model.Caption(), "VOREN " + std::string(ProgramVersion()) + " (one) - [viewing only]");
    EXPECT_EQ(env->model.ProjectPanelText(), "Project: " + file.string() + " - [viewing only]");

    P().SetChgFlg(Segments::s3, true); // a change that outdates the results
    P().Changed = true;
    ASSERT_TRUE(P().DiscardResults());
    env->ui.Questions.clear();
    env->ui.Answers = {Answer::Yes, Answer::Yes};
    EXPECT_FALSE(env->commands.FileSave());
    EXPECT_TRUE(env->ui.Questions.empty()) << env->ui.Questions[0].Text;
    ASSERT_EQ(env->Errors().size(), 1u);
    EXPECT_EQ(env->Errors()[0].rfind("Error: Cannot save the project: " + file.string() + " (in use by ", 0), 0u)
        << env->Errors()[0];
    EXPECT_TRUE(fs::exists(results));
    EXPECT_EQ(vtest::readFile(file), before);
    EXPECT_TRUE(P().QueryStatus(Segments::s3, StatusCalculated));
    EXPECT_NE(env->view.CaptionText.find("viewing only"), std::string::npos) << "as long as it holds";

    // Opened again once the owner has gone: this program's, the mark gone.
    other.Release();
    P().Changed = false;
    env->host.ProjectFiles = {file.string()};
    env->commands.FileOpen();
    EXPECT_EQ(env->model.Caption(), "VOREN " + std::string(ProgramVersion()) + " (one)");
    EXPECT_EQ(env->view.CaptionText, env->model.Caption());
    EXPECT_EQ(env->model.ProjectPanelText(), "Project: " + file.string());
}

// A project open for viewing only cannot be saved here: before New or Open
// replaces it, only whether to discard its unsaved changes is asked (with
// the reason; No, the default, keeps them and the project), and nothing
// tries to save it. The status bar's hint of its panel says why too.
TEST_F(ProjectCommandsTest, AViewingOnlyProjectsChangesAreOnlyAskedToBeDiscarded) {
    env->CreateProject("one");
    env->CreateProject("two");
    const fs::path file = Folder("one") / "one.vpj";
    const std::string before = vtest::readFile(file);
    vtest::ProjectHolder other(file);
    ASSERT_TRUE(other.Held());
    struct Case {
        const char* name;
        bool open; // Open, else New
        Answer answer;
        const char* after; // the project then
    };
    const Case cases[] = {
        {"open, kept", true, Answer::No, "one"},
        {"open, discarded", true, Answer::Yes, "two"},
        {"new, kept", false, Answer::No, "one"},
        {"new, discarded", false, Answer::Yes, "three"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (P().Id != "one") {
            env->host.ProjectFiles = {file.string()};
            env->commands.FileOpen();
        }
        ASSERT_EQ(P().Id, "one");
        ASSERT_TRUE(env->model.ViewingOnly());
        const std::string why = env->model.ViewingOnlyReason();
        EXPECT_EQ(why.rfind("in use by ", 0), 0u) << why;
        EXPECT_EQ(env->model.ProjectPanelHint(), env->model.ProjectPanelText() + "\n" + env->model.ViewingOnlyText());
        EXPECT_NE(env->model.ViewingOnlyText().find(why), std::string::npos);
        P().Name = "changed here";
        P().Changed = true;
        env->ui.Messages.clear();
        env->ui.Questions.clear();
        env->ui.Answers = {c.answer};
        if (c.open) {
            env->host.ProjectFiles = {(Folder("two") / "two.vpj").string()};
            env->commands.FileOpen();
        } else {
            env->DialogAnswers.push_back(env->NewValues("three"));
            env->commands.FileNew();
        }
        ASSERT_EQ(env->ui.Questions.size(), 1u);
        EXPECT_EQ(env->ui.Questions[0].Text, texts::DiscardViewingOnly("one", why));
        EXPECT_EQ(env->ui.Questions[0].Buttons, QuestionButtons::YesNo);
        EXPECT_EQ(env->ui.Questions[0].Default, Answer::No);
        EXPECT_TRUE(env->Errors().empty()) << env->Errors()[0];
        EXPECT_EQ(P().Id, c.after);
        if (c.answer == Answer::No) {
            EXPECT_EQ(P().Name, "changed here");
            EXPECT_TRUE(P().Changed);
        }
        EXPECT_EQ(vtest::readFile(file), before);
    }
    // A project of this program's: the hint is the panel's text.
    EXPECT_FALSE(env->model.ViewingOnly());
    EXPECT_EQ(env->model.ProjectPanelHint(), env->model.ProjectPanelText());
}

TEST_F(ProjectCommandsTest, DirectNewProjectCreatesAMissingFolder) {
    const fs::path file = env->dir / "deep" / "er" / "np.vpj";
    ASSERT_TRUE(env->commands.DirectNewProject(file.string(), 6, 2));
    EXPECT_EQ(P().Id, "np");
    EXPECT_EQ(P().Linac().Id, 6);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(P().Changed);
    // With the DICOM reference data a dose export needs, as File > New writes.
    dicom::DICOMInternalData data;
    ASSERT_TRUE(dicom::LoadDICOMInternalData(file.parent_path() / "np", data));
    EXPECT_EQ(data.ixPatientLName, "Anonymous");
    EXPECT_FALSE(data.ixPlanIns.empty());
}

TEST_F(ProjectCommandsTest, DirectNewProjectNeverOverwritesAnUnreadableFile) {
    env->CreateProject("keep");
    const fs::path file = env->dir / "other" / "np.vpj";
    fs::create_directories(file.parent_path());
    vtest::writeFile(file, "garbage bytes\r\n");
    EXPECT_FALSE(env->commands.DirectNewProject(file.string(), 6, 2));
    EXPECT_EQ(vtest::readFile(file), "garbage bytes\r\n");
    EXPECT_EQ(vshell::FileNames(file.parent_path()), std::set<std::string>{"np.vpj"});
    EXPECT_EQ(P().Id, "keep");
}

TEST_F(ProjectCommandsTest, LinkAPhaseSpace) {
    env->CreateProject("link");
    TProject& p = P();
    namespace gen = vtest::iaea;
    const auto L = gen::Layout::Linac();
    gen::GenOptions go;
    go.histories = 200;
    const auto recs = gen::Generate(L, go);
    gen::HeaderOptions ho;
    ho.origHistories = 123456;
    gen::WritePair(env->dir.path(), "good", L, recs, ho);
    gen::WriteFile(env->dir / "broken.IAEAheader", "$IAEA_INDEX:\nnothing\n");
    struct Case {
        std::string file;
        bool linked;
    };
    p.SimData.Setup(Segments::s1).Active = true;
    for (const Case& c : {Case{(env->dir / "missing.IAEAheader").string(), false},
                          Case{(env->dir / "broken.IAEAheader").string(), false},
                          Case{(env->dir / "good.IAEAheader").string(), true}}) {
        env->ui.Messages.clear();
        env->commands.LinkPSFFile(c.file);
        if (c.linked) {
            EXPECT_TRUE(env->Errors().empty()) << c.file;
            for (Segments s : AllSegments) EXPECT_EQ(p.SimData.Setup(s).nHistories, 123456.0);
            EXPECT_EQ(p.Linac().Beam.PSFname, c.file);
            EXPECT_TRUE(p.QueryStatus(Segments::s1, StatusCalculated));
            EXPECT_FALSE(p.Changed);
        } else {
            ASSERT_EQ(env->Errors().size(), 1u) << c.file;
            EXPECT_EQ(env->Errors()[0].rfind("Error -", 0), 0u) << env->Errors()[0];
            EXPECT_NE(env->Errors()[0].find(": Unable to load the linked phase space file: \r"), std::string::npos);
            EXPECT_TRUE(p.Linac().Beam.PSFname.empty());
        }
    }
}

TEST_F(ProjectCommandsTest, ManualsAndGuides) {
    env->commands.UserManual();
    EXPECT_EQ(env->host.Documents.back(), (fs::path(Paths().VORENPath) / "docs" / "usermanual.pdf").string());
    EXPECT_TRUE(env->Errors().empty());
    env->commands.QuickGuide();
    env->commands.QuickGuideVersion();
    ASSERT_EQ(env->host.Documents.size(), 3u);
#ifdef VOREN_HAS_MANUALS
    // Each command opens a document of the built program folder.
    for (const std::string& d : env->host.Documents) {
        EXPECT_TRUE(fs::is_regular_file(d)) << d;
        EXPECT_TRUE(fs::equivalent(fs::path(d).parent_path(), vshell::BuiltProgramFolder() / "docs")) << d;
    }
#endif
    EXPECT_TRUE(env->Errors().empty());
    env->host.DocumentsOpen = false;
    env->commands.UserManual();
    env->commands.QuickGuide();
    env->commands.QuickGuideVersion();
    // Nothing opened them: each message says where its document is.
    const fs::path docs = fs::path(Paths().VORENPath) / "docs";
    const auto place = [&](const char* name) {
        return (fs::is_regular_file(docs / name) ? "\rThe document is " : "\rThe document should be ") +
               (docs / name).string();
    };
    EXPECT_EQ(env->Errors(), (std::vector<std::string>{texts::ManualFailed + place("usermanual.pdf"),
                                                       texts::GuideFailed + place("quickstart.pdf"),
                                                       texts::GuideVerFailed + place("quickstartver031.pdf")}));
    EXPECT_EQ(env->host.Documents.back(), (fs::path(Paths().VORENPath) / "docs" / "quickstartver031.pdf").string());
}

TEST_F(ProjectCommandsTest, PropertiesChangeOnlyNameAndNotes) {
    env->CreateProject("props");
    auto v = env->NewValues("other", 3, 1);
    v.Name = "renamed";
    v.Notes = {"n1", "n2"};
    env->DialogAnswers.push_back(v);
    env->commands.ProjectProperties();
    EXPECT_EQ(env->DialogShown.back().Id, "props");
    EXPECT_EQ(P().Id, "props");
    EXPECT_EQ(P().Name, "renamed");
    EXPECT_EQ(P().Notes, (std::vector<std::string>{"n1", "n2"}));
    EXPECT_EQ(P().Linac().Id, 7);
    EXPECT_TRUE(P().Changed);
}

// ---- Save As

namespace {

struct SaveAsCase {
    bool ct;
    bool discard;
};

class SaveAsTest : public ProjectCommandsTest, public ::testing::WithParamInterface<SaveAsCase> {};

} // namespace

TEST_P(SaveAsTest, CopiesRenamesAndLeavesTheOldFolder) {
    const SaveAsCase c = GetParam();
    env->CreateProject("old");
    TProject& p = P();
    if (!c.ct) {
        // A water project that was never saved as a CT.
        for (const char* f : {"old.ctvh", "old.ctvb"}) fs::remove(Folder("old") / f);
        p.Patient.Model = pmPhantom;
        ASSERT_TRUE(p.SaveToFile());
    } else {
        AddCTAndStructures(p);
        ASSERT_TRUE(p.SaveToFile());
    }
    // Results of s1 and s3, an unrelated file, and the files renamed with the Id.
    auto& s1 = p.SimData.Setup(Segments::s1);
    auto& s3 = p.SimData.Setup(Segments::s3);
    for (Segments s : AllSegments) p.SimData.Setup(s).Active = false;
    s1.Active = c.discard; // an active calculated s1 makes every result outdated
    s1.Simulated = s1.Calculated = true;
    s3.Simulated = s3.Calculated = true;
    for (const char* f : {"olds1.IAEAheader", "olds1.IAEAphsp", "olds1.log", "old-dose.f0", "old-dose.bin",
                          "olds3.log", "old.cal", "old-API.vxh", "old.gmat", "old.gden", "notes.txt"})
        vtest::writeFile(Folder("old") / f, std::string("content of ") + f);
    ASSERT_TRUE(p.SaveToFile());
    ASSERT_EQ(p.DiscardResults(), c.discard);
    auto oldContents = vshell::Contents(Folder("old"));
    // The old project is this program's until Save As makes the copy the current one.
    ASSERT_EQ(oldContents.erase("old.vpj.lock"), 1u);

    env->DialogAnswers.push_back(env->NewValues("neu"));
    env->commands.FileSaveAs();
    EXPECT_EQ(env->DialogForms.back(), ProjectDialogForm::SaveAs);
    EXPECT_TRUE(env->Errors().empty()) << env->Errors().front();

    // The old folder is byte for byte as it was.
    EXPECT_EQ(vshell::Contents(Folder("old")), oldContents);
    // The new folder: the renamed copies, written project and volumes, no old names.
    // Outdated results are deleted in the copy only; valid ones carry the new Id.
    std::set<std::string> expected{"Density.bin", "Material.bin", "neu-API.vxh", "neu-ixdicom.dta", "neu.cal",
                                   "neu.dspt", "neu.gden", "neu.gmat", "neu.seg", "neu.spt", "neu.vox",
                                   "neu.vpj", "neu.vxh", "notes.txt"};
    // The copy is the current project now: this program holds it.
    expected.insert("neu.vpj.lock");
    if (c.ct) expected.insert({"neu.ctvh", "neu.ctvb", "neu.sth", "neu.stb", "neu.con"});
    if (!c.discard)
        expected.insert({"neus1.IAEAheader", "neus1.IAEAphsp", "neus1.log", "neu-dose.f0", "neu-dose.bin", "neus3.log"});
    EXPECT_EQ(vshell::FileNames(Folder("neu")), expected);
    EXPECT_EQ(vtest::readFile(Folder("neu") / "neu.cal"), "content of old.cal");
    EXPECT_EQ(vtest::readFile(Folder("neu") / "neu-ixdicom.dta"), oldContents.at("old-ixdicom.dta"));
    if (c.ct) {
        TCTVolume ct(Folder("neu").string(), "neu");
        ct.LoadFromFile();
        ASSERT_EQ(ct.Error, 0);
        EXPECT_EQ(ct.ct()[5], 905);
        TStrucVolume st(Folder("neu").string(), "neu");
        st.LoadFromFile();
        ASSERT_EQ(st.Error, 0);
        EXPECT_EQ(st.StrCount, 2);
        EXPECT_EQ(st.masks()[3], 3u);
    }
    // The current project is the copy, saved.
    EXPECT_EQ(p.Id, "neu");
    EXPECT_EQ(fs::path(p.Path), Folder("neu"));
    EXPECT_FALSE(p.Changed);
    for (Segments s : AllSegments) EXPECT_FALSE(p.segHasChanged(s));
    EXPECT_EQ(p.QueryStatus(Segments::s1, StatusCalculated), !c.discard);
    if (!c.discard) { EXPECT_EQ(vtest::readFile(Folder("neu") / "neu-dose.bin"), "content of old-dose.bin"); }
    EXPECT_EQ(env->model.CurrentFolder(), Folder("neu").string());
    EXPECT_EQ(env->model.ProjectTree().Nodes()[0].Caption, "neu");
    TProject reread("", "", "", 1, 1);
    ASSERT_TRUE(reread.LoadFromFile(Folder("neu") / "neu.vpj"));
    EXPECT_EQ(reread.Id, "neu");
    EXPECT_EQ(reread.Patient.Model, c.ct ? pmCT : pmPhantom);
}

INSTANTIATE_TEST_SUITE_P(WaterAndCT, SaveAsTest,
                         ::testing::Values(SaveAsCase{false, false}, SaveAsCase{false, true}, SaveAsCase{true, false},
                                           SaveAsCase{true, true}));

// File dialogs open in the project's folder after New, Open and Save As; the
// Save As dialog proposes the folder beside the project, not inside it.
TEST_F(ProjectCommandsTest, DialogsStartInTheProjectFolderAndSaveAsBesideIt) {
    env->CreateProject("first");
    EXPECT_EQ(DialogFolder(), Folder("first").string());
    voren::shell::ProjectDialogValues copy = env->NewValues("second");
    copy.ParentFolder.clear(); // the folder the dialog proposes
    env->DialogAnswers.push_back(copy);
    env->commands.FileSaveAs();
    ASSERT_EQ(env->DialogForms.back(), ProjectDialogForm::SaveAs);
    EXPECT_EQ(fs::path(env->DialogShown.back().ParentFolder), env->dir.path());
    EXPECT_TRUE(fs::exists(Folder("second") / "second.vpj"));
    EXPECT_FALSE(fs::exists(Folder("first") / "second"));
    EXPECT_EQ(DialogFolder(), Folder("second").string());
    ASSERT_TRUE(env->commands.DirectOpen((Folder("first") / "first.vpj").string()));
    EXPECT_EQ(DialogFolder(), Folder("first").string());
}

// File > New proposes the folder the program started in while no project is
// open, and with one open the folder beside it: the new project never lands
// inside the open one's folder.
TEST_F(ProjectCommandsTest, NewProposesTheFolderBesideTheOpenProject) {
    voren::shell::ProjectDialogValues first = env->NewValues("first");
    first.ParentFolder.clear(); // the folder the dialog proposes
    env->DialogAnswers.push_back(first);
    env->commands.FileNew();
    ASSERT_EQ(env->DialogForms.back(), ProjectDialogForm::New);
    EXPECT_EQ(fs::path(env->DialogShown.back().ParentFolder), env->dir.path());
    ASSERT_EQ(P().Id, "first");
    voren::shell::ProjectDialogValues second = env->NewValues("second");
    second.ParentFolder.clear();
    env->DialogAnswers.push_back(second);
    env->commands.FileNew();
    ASSERT_EQ(env->DialogForms.back(), ProjectDialogForm::New);
    EXPECT_EQ(fs::path(env->DialogShown.back().ParentFolder), env->dir.path());
    EXPECT_EQ(P().Id, "second");
    EXPECT_TRUE(fs::exists(Folder("second") / "second.vpj"));
    EXPECT_FALSE(fs::exists(Folder("first") / "second"));
    EXPECT_EQ(DialogFolder(), Folder("second").string());
}

TEST_F(ProjectCommandsTest, SaveAsKeepsResultsThatStayValid) {
    env->CreateProject("old");
    TProject& p = P();
    auto& s3 = p.SimData.Setup(Segments::s3);
    s3.Simulated = s3.Calculated = true;
    for (Segments s : AllSegments) p.SimData.Setup(s).Active = false;
    ASSERT_TRUE(p.SaveToFile());
    for (const char* f : {"old-dose.f0", "old-dose.bin", "olds3.log"}) vtest::writeFile(Folder("old") / f, f);
    ASSERT_FALSE(p.DiscardResults());
    env->DialogAnswers.push_back(env->NewValues("neu"));
    env->commands.FileSaveAs();
    for (const char* f : {"neu-dose.f0", "neu-dose.bin", "neus3.log"}) EXPECT_TRUE(fs::exists(Folder("neu") / f)) << f;
    EXPECT_TRUE(p.QueryStatus(Segments::s3, StatusCalculated));
}

TEST_F(ProjectCommandsTest, SaveAsFailuresLeaveNoFolderAndTheProjectAsItWas) {
    env->CreateProject("old");
    TProject& p = P();
    const auto oldContents = vshell::Contents(Folder("old"));
    // A parent that is a regular file: the folder cannot be created.
    vtest::writeFile(env->dir / "afile", "x");
    auto v = env->NewValues("neu");
    v.ParentFolder = (env->dir / "afile").string();
    env->DialogAnswers.push_back(v);
    env->commands.FileSaveAs();
    EXPECT_EQ(env->Errors(), (std::vector<std::string>{texts::FolderNotCreated, texts::SaveAsFolder}));
    EXPECT_EQ(p.Id, "old");
    // An injected failure of the final save.
    env->ui.Messages.clear();
    env->commands.SaveFile = [](TProject&) { return false; };
    env->DialogAnswers.push_back(env->NewValues("neu"));
    env->commands.FileSaveAs();
    EXPECT_FALSE(fs::exists(Folder("neu")));
    EXPECT_EQ(p.Id, "old");
    EXPECT_EQ(fs::path(p.Path), Folder("old"));
    EXPECT_EQ(env->model.CurrentFolder(), Folder("old").string());
    EXPECT_EQ(vshell::Contents(Folder("old")), oldContents);
    // An existing folder is refused.
    fs::create_directories(Folder("taken"));
    env->ui.Messages.clear();
    env->DialogAnswers.push_back(env->NewValues("taken"));
    env->commands.FileSaveAs();
    EXPECT_EQ(env->Errors(), std::vector<std::string>{"The project taken already exists.\rUse a different ID."});
    EXPECT_EQ(p.Id, "old");
}

TEST_F(ProjectCommandsTest, AWaterPhantomBecomesACTWithItsSaveOrNotAtAll) {
    env->CreateProject("wat");
    TProject& p = P();
    // A water project never saved as a CT, with a file the conversion writes anew.
    for (const std::string& f : vshell::FileNames(Folder("wat")))
        if (f != "wat.vpj" && f != "wat.spt" && f != "wat-ixdicom.dta") fs::remove(Folder("wat") / f);
    vtest::writeFile(Folder("wat") / "wat.dspt", "an older table");
    p.Patient.Model = pmPhantom;
    ASSERT_TRUE(p.SaveToFile());
    const auto before = vshell::Contents(Folder("wat"));
    const T3DFPoint iso = p.Linac().CommonIso;

    env->commands.SaveFile = [](TProject&) { return false; };
    p.Changed = true;
    EXPECT_FALSE(env->commands.WriteProject());
    EXPECT_TRUE(vshell::Contents(Folder("wat")) == before);
    EXPECT_FALSE(fs::exists(Folder("wat") / "wat.ctvh"));
    EXPECT_EQ(vtest::readFile(Folder("wat") / "wat.dspt"), "an older table");
    for (const auto& e : fs::directory_iterator(Folder("wat")))
        EXPECT_TRUE(e.is_regular_file()) << "left: " << e.path().filename();
    EXPECT_EQ(p.Patient.Model, pmPhantom);
    EXPECT_EQ(p.Linac().CommonIso.X, iso.X);
    EXPECT_EQ(p.Linac().CommonIso.Z, iso.Z);
    EXPECT_TRUE(p.Changed);

    env->commands.SaveFile = [](TProject& q) { return q.SaveToFile(); };
    ASSERT_TRUE(env->commands.WriteProject());
    EXPECT_EQ(p.Patient.Model, pmCT);
    const auto files = vshell::FileNames(Folder("wat"));
    for (const char* f : {"wat.ctvh", "wat.ctvb", "wat.seg", "wat.vox"}) EXPECT_TRUE(files.count(f)) << f;
    EXPECT_NE(vtest::readFile(Folder("wat") / "wat.dspt"), "an older table");
    TCTVolume ct(Folder("wat").string(), "wat");
    ct.LoadFromFile();
    EXPECT_EQ(ct.Error, 0);
    EXPECT_NE(vtest::readFile(Folder("wat") / "wat.ctvh").find("Path=" + Folder("wat").string()), std::string::npos);
    TProject reread("", "", "", 1, 1);
    ASSERT_TRUE(reread.LoadFromFile(Folder("wat") / "wat.vpj"));
    EXPECT_EQ(reread.Patient.Model, pmCT);
    for (const auto& e : fs::directory_iterator(Folder("wat")))
        EXPECT_TRUE(e.is_regular_file()) << "left: " << e.path().filename();
}

// A program killed before any file call while its water phantom becomes a
// CT: at the next open the project file and the files agree (the water
// project with its old files, or the CT project with its new ones), and no
// staging folder or temporary file is left.
TEST_F(ProjectCommandsTest, AWaterPhantomConversionKilledBeforeAnyFileCallIsSettledAtTheNextOpen) {
    env->CreateProject("wat");
    TProject& p = P();
    for (const std::string& f : vshell::FileNames(Folder("wat")))
        if (f != "wat.vpj" && f != "wat.spt" && f != "wat-ixdicom.dta" && f != "wat.vpj.lock")
            fs::remove(Folder("wat") / f);
    vtest::writeFile(Folder("wat") / "wat.dspt", "an older table");
    p.Patient.Model = pmPhantom;
    ASSERT_TRUE(p.SaveToFile());
    auto before = vshell::Contents(Folder("wat"));
    vtest::TempDir kills;
    vtest::KillPoints points(Folder("wat"), kills.path());
    p.Changed = true;
    bool written = false;
    points.Run([&] { written = env->commands.WriteProject(); });
    ASSERT_TRUE(written);
    auto after = vshell::Contents(Folder("wat"));
    // The copies of this program's lock file are no data of the project: the
    // opening of a copy takes its lock file over and removes it.
    before.erase("wat.vpj.lock");
    after.erase("wat.vpj.lock");
    ASSERT_GT(points.Calls().size(), 10u);
    const fs::path project = Folder("wat") / "wat.vpj";
    for (std::size_t i = 0; i < points.Calls().size(); ++i) {
        SCOPED_TRACE("killed before " + points.Calls()[i]);
        const bool committed = points.CommittedBefore(i, project);
        TProject opened("", "", "", 1, 1);
        ASSERT_TRUE(opened.LoadFromFile(points.Copy(i) / "wat.vpj"));
        auto now = vshell::Contents(points.Copy(i));
        now.erase("wat.vpj.lock");
        EXPECT_TRUE(now == (committed ? after : before)) << now.size();
        EXPECT_EQ(opened.Patient.Model, committed ? pmCT : pmPhantom);
        for (const auto& e : fs::directory_iterator(points.Copy(i)))
            EXPECT_TRUE(e.is_regular_file() && e.path().filename().string().front() != '.')
                << "left: " << e.path().filename();
    }
    EXPECT_TRUE(points.CommittedBefore(points.Calls().size(), project));
}

// ---- the imports and their after-steps

TEST_F(ProjectCommandsTest, ImportsRunTheirDialogsAndAfterSteps) {
    env->CreateProject("imp");
    TProject& p = P();
    // CT: the dialog gets the chosen files; after OK the project is a CT project, saved, tree rebuilt.
    std::vector<std::string> ctFiles;
    env->entries.CTImport = [&](const std::vector<std::string>& files) {
        ctFiles = files;
        return true;
    };
    env->commands.SyncEntries();
    env->host.FileLists = {{"/d/a.dcm", "/d/b.dcm"}};
    p.Patient.Model = pmPhantom;
    const int trees = env->view.TreesChangedCount;
    env->commands.ImportCT();
    EXPECT_EQ(ctFiles, (std::vector<std::string>{"/d/a.dcm", "/d/b.dcm"}));
    EXPECT_EQ(env->host.Requests.back().Title, "DICOM CT Import");
    EXPECT_TRUE(env->host.Requests.back().Multi);
    EXPECT_EQ(p.Patient.Model, pmCT);
    EXPECT_GT(env->view.TreesChangedCount, trees);
    // Structures: the dialog sees the project's CT, loaded for it.
    AddCTAndStructures(p);
    int ctSize = -1;
    env->entries.StructImport = [&](const std::string& file, const TCTVolume* ct) {
        EXPECT_EQ(file, "/d/rs.dcm");
        ctSize = ct ? ct->SizeX : 0;
        return true;
    };
    env->host.FileLists = {{"/d/rs.dcm"}};
    env->commands.ImportStructures();
    EXPECT_EQ(ctSize, 4);
    EXPECT_EQ(env->host.Requests.back().Title, "DICOM RT STRUCT Import");
    EXPECT_EQ(env->model.StructTree().Items().size(), 2u);
    // Plan: on the Plan and Dose page that window's own import runs.
    int viewImports = 0, dialogImports = 0;
    env->entries.PlanViewImport = [&] { ++viewImports; };
    env->entries.PlanImport = [&](const std::string&, const TCTVolume* ct) {
        EXPECT_NE(ct, nullptr);
        ++dialogImports;
        return true;
    };
    std::vector<std::string> wsLog;
    vshell::RecordingWorkspace setupWs(0, wsLog), planWs(1, wsLog);
    env->model.Register(Page::Setup, &setupWs);
    env->model.Register(Page::Plan, &planWs);
    env->host.FileLists = {{"/d/rp.dcm"}};
    env->commands.ImportPlan();
    EXPECT_EQ(dialogImports, 1);
    EXPECT_EQ(env->host.Requests.back().Title, "DICOM RT PLAN Import");
    // After OK both windows showing the plan reload it.
    EXPECT_EQ(wsLog, (std::vector<std::string>{"0.RefreshProject", "1.RefreshProject"}));
    env->model.Register(Page::Setup, nullptr);
    env->model.Register(Page::Plan, nullptr);
    env->model.ActnWrkDose();
    env->model.SwitchTo(Page::Plan);
    env->commands.ImportPlan();
    EXPECT_EQ(viewImports, 1);
    EXPECT_EQ(dialogImports, 1);
    env->model.ActnWrkSim();
    // Phase-space import: the link is cleared, the status updated and the project written.
    p.Linac().Beam.PSFname = "/elsewhere/x";
    for (Segments s : AllSegments) p.SimData.Setup(s).Active = s == Segments::s1;
    p.Changed = true;
    env->entries.PSFImport = [](const std::vector<std::string>&) { return true; };
    env->host.FileLists = {{"/d/ps.IAEAheader"}};
    env->commands.ImportPSF();
    EXPECT_EQ(env->host.Requests.back().Filter, PSFFilter);
    EXPECT_TRUE(p.Linac().Beam.PSFname.empty());
    EXPECT_TRUE(p.QueryStatus(Segments::s1, StatusCalculated));
    EXPECT_FALSE(p.Changed);
    // Voxelized geometry gets the initial energy; transport edits a copy of the table.
    double energy = 0;
    env->entries.VoxelGeometry = [&](double e) { energy = e; };
    p.Linac().Beam.Einitial = 6.25;
    env->commands.VoxelGeometry();
    EXPECT_EQ(energy, 6.25);
    env->entries.Transport = [](TMatTable&) { return false; };
    const auto before = p.MatSimTable.dList;
    env->commands.Transport();
    EXPECT_EQ(p.MatSimTable.dList, before);
    // A cancelled chooser runs no dialog.
    ctFiles.clear();
    env->commands.ImportCT();
    EXPECT_TRUE(ctFiles.empty());
    EXPECT_TRUE(env->Errors().empty());
}

// A saved calibration reaches the Plan and Dose window (which converts a dose
// shown in Gy again); a cancelled one does not.
TEST_F(ProjectCommandsTest, ASavedCalibrationIsPassedToThePlanAndDoseWindow) {
    struct PlanPage : IWorkspace {
        int told = 0;
        void CalibrationChanged() override { ++told; }
    } plan;
    env->model.Register(Page::Plan, &plan);
    for (bool saved : {false, true}) {
        env->entries.Calibration = [saved] { return saved; };
        env->commands.Calibration();
        EXPECT_EQ(plan.told, saved ? 1 : 0);
    }
    env->model.Register(Page::Plan, nullptr);
}

TEST_F(ProjectCommandsTest, StopRuleCallsTheEndNoticeWhileEnabled) {
    int notices = 0;
    env->model.StopEnabledHook = [&] { ++notices; };
    env->model.Entries().set();
    env->model.Evaluate();
    EXPECT_EQ(notices, 0);
    env->model.OnSimulation = true;
    env->model.SimuWaitToClose = true;
    env->model.Evaluate();
    env->model.Evaluate();
    EXPECT_EQ(notices, 2);
}

namespace {

// A project whose s3 was calculated, with its dose in the folder, and whose
// s3 set-up has changed since: a save deletes the dose.
void WithAnOutdatedDose(vshell::ShellEnv& env, const std::string& id) {
    env.CreateProject(id);
    TProject& p = env.model.Project();
    auto& s3 = p.SimData.Setup(Segments::s3);
    s3.Active = s3.Simulated = s3.Calculated = true;
    ASSERT_TRUE(env.commands.WriteProject());
    vtest::writeFile(env.dir / id / (id + "-dose.f0"), "dose");
    vtest::writeFile(env.dir / id / (id + "s3.log"), "log");
    p.SetChgFlg(Segments::s3, true);
    p.Changed = true;
}

// The same files with the same bytes (named when not: the files are large).
void ExpectSameFiles(const std::map<std::string, std::string>& before,
                     const std::map<std::string, std::string>& after) {
    for (const auto& [name, bytes] : before) {
        const auto it = after.find(name);
        if (it == after.end())
            ADD_FAILURE() << "gone: " << name;
        else
            EXPECT_TRUE(it->second == bytes) << "changed: " << name;
    }
    for (const auto& [name, bytes] : after)
        if (!before.count(name)) ADD_FAILURE() << "new: " << name;
}

} // namespace

TEST_F(ProjectCommandsTest, ResultsGoOnlyOnceTheProjectFileIsWritten) {
    WithAnOutdatedDose(*env, "order");
    const fs::path dose = Folder("order") / "order-dose.f0";
    const std::string content = vtest::readFile(dose);
    // While the project file is written the dose is kept aside (with the
    // journal that puts it back should the program be killed), no longer
    // under its name.
    bool doseAtItsName = true, doseAside = false;
    env->commands.SaveFile = [&](TProject& p) {
        doseAtItsName = fs::exists(dose);
        for (const auto& e : fs::directory_iterator(Folder("order")))
            if (IsStagingFolderName(e.path().filename().string(), StagingKind::Results))
                doseAside = vtest::readFile(e.path() / StagedMoveAside / "order-dose.f0") == content &&
                            fs::exists(e.path() / StagedMoveJournal);
        return p.SaveToFile();
    };
    env->ui.Answers = {Answer::Yes, Answer::Yes};
    ASSERT_TRUE(env->commands.SaveProject(P().DiscardResults(), false));
    EXPECT_FALSE(doseAtItsName);
    EXPECT_TRUE(doseAside);
    for (const auto& e : fs::directory_iterator(Folder("order")))
        EXPECT_NE(e.path().filename().string().front(), '.') << "left: " << e.path().filename();
    EXPECT_FALSE(fs::exists(dose));
    EXPECT_FALSE(fs::exists(Folder("order") / "orders3.log"));
    // The file written says the dose is gone.
    TProject read("", "", "", 1, 1);
    ASSERT_TRUE(read.LoadFromFile(Folder("order") / "order.vpj"));
    EXPECT_FALSE(read.QueryStatus(Segments::s3, StatusCalculated));
}

TEST_F(ProjectCommandsTest, ASaveThatFailsDeletesNothingAndKeepsTheChanges) {
    struct Case {
        const char* name;
        bool forced; // as the macro commands' request (1047 with 1.0): no question
    };
    for (const Case& c : {Case{"asked", false}, Case{"forced", true}}) {
        SCOPED_TRACE(c.name);
        env.reset(); // its services go before the next one's are installed
        SetUp();
        WithAnOutdatedDose(*env, "fail");
        TProject& p = P();
        p.Notes = {"unsaved"};
        const fs::path folder = Folder("fail");
        // The material table cannot be replaced: a folder stands in its place.
        fs::remove(folder / "fail.spt");
        fs::create_directory(folder / "fail.spt");
        const auto before = vshell::Contents(folder);
        env->ui.Answers = {Answer::Yes, Answer::Yes};
        const size_t messages = env->ui.Messages.size();
        EXPECT_FALSE(c.forced ? env->commands.SaveProject(true, true)
                              : env->commands.SaveProject(p.DiscardResults(), false));
        EXPECT_EQ(env->ui.Questions.size(), c.forced ? 0u : 2u);
        ExpectSameFiles(before, vshell::Contents(folder));
        // The window's message box with the save's own error.
        ASSERT_EQ(env->ui.Messages.size(), messages + 1);
        EXPECT_EQ(env->ui.Messages.back().Kind, MessageKind::Error);
        EXPECT_EQ(env->ui.Messages.back().Text.rfind("Error: Cannot save the project: ", 0), 0u);
        // Everything still to be saved: the changes, and the outdated dose still to be deleted.
        EXPECT_TRUE(p.Changed);
        EXPECT_TRUE(p.segHasChanged(Segments::s3));
        EXPECT_TRUE(p.QueryStatus(Segments::s3, StatusCalculated));
        EXPECT_EQ(p.Notes, std::vector<std::string>{"unsaved"});
        // Once it can be written, the same save goes through.
        fs::remove(folder / "fail.spt");
        env->ui.Answers = {Answer::Yes, Answer::Yes};
        EXPECT_TRUE(c.forced ? env->commands.SaveProject(true, true)
                             : env->commands.SaveProject(p.DiscardResults(), false));
        EXPECT_FALSE(fs::exists(folder / "fail-dose.f0"));
        EXPECT_FALSE(p.Changed);
    }
}

TEST_F(ProjectCommandsTest, WithoutResultFilesNothingIsAskedBeforeTheFlagsAreCleared) {
    // A brand-new project whose set-up was edited, then a CT imported into it:
    // every segment changed, no result in the folder.
    env->CreateProject("fresh");
    TProject& p = P();
    for (Segments s : AllSegments) p.SetChgFlg(s, true);
    p.Changed = true;
    ASSERT_TRUE(p.DiscardResults());
    env->ui.Answers = {Answer::No, Answer::No};
    EXPECT_TRUE(env->commands.FileSave());
    EXPECT_TRUE(env->ui.Questions.empty());
    EXPECT_FALSE(p.Changed);
    EXPECT_FALSE(p.DiscardResults());

    env->entries.CTImport = [&](const std::vector<std::string>&) {
        // What the CT import does to a project: its CT files and the results go.
        return DeleteCurrentCTFiles(p, false);
    };
    env->commands.SyncEntries();
    env->host.FileLists = {{"/d/a.dcm"}};
    env->commands.ImportCT();
    // The patient changed: s3's set-up with it.
    p.SetChgFlg(Segments::s3, true);
    p.Changed = true;
    ASSERT_TRUE(p.DiscardResults());
    EXPECT_TRUE(env->commands.FileSave());
    EXPECT_TRUE(env->ui.Questions.empty());

    // With a result of a changed segment in the folder the questions come back.
    vtest::writeFile(Folder("fresh") / "fresh-dose.f0", "dose");
    p.SetChgFlg(Segments::s3, true);
    p.Changed = true;
    EXPECT_FALSE(env->commands.FileSave());
    ASSERT_EQ(env->ui.Questions.size(), 1u);
    EXPECT_EQ(env->ui.Questions[0].Text, texts::FirstDeletionWarning("fresh"));
    EXPECT_TRUE(fs::exists(Folder("fresh") / "fresh-dose.f0"));
}

// ---- one save, one commit

namespace {

// Whether a staging folder of `folder` holds a journal: a change a kill cut
// short, which the next open settles.
bool HoldsJournal(const fs::path& folder) {
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_directory() && !e.is_symlink() && fs::exists(e.path() / StagedMoveJournal)) return true;
    return false;
}

// The messages from the `from`-th on that tell of a settled change.
std::vector<std::string> SettlementNotes(const HeadlessUiServices& ui, std::size_t from) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < ui.Messages.size(); ++i)
        if (ui.Messages[i].Text.find("The interrupted ") != std::string::npos) {
            EXPECT_EQ(ui.Messages[i].Kind, MessageKind::Warning);
            out.push_back(ui.Messages[i].Text);
        }
    return out;
}

// The folder's files but the lock file of the program that held it and what
// a macro run writes beside the project (its data-exchange file, the
// console's copies).
std::map<std::string, std::string> FilesOf(const fs::path& folder, const std::string& id) {
    auto files = vshell::Contents(folder);
    files.erase(id + ".vpj.lock");
    files.erase("DEX.xml");
    std::erase_if(files, [](const auto& f) {
        return f.first.find("-output-") != std::string::npos && f.first.ends_with(".rtf");
    });
    return files;
}

// The macro engine of one test, with the project commands; the main
// window's listener (TSimulationRuns) saves the project at a command's request.
struct MacroSaves {
    explicit MacroSaves(vshell::ShellEnv& env) : runs(env.model, env.commands, env.entries) {
        InitMacroEngine();
        RegisterProjectCommands(runner);
        runner.SaveInterval = std::chrono::hours(1);
        runner.OpenMacroMode(env.model.Project().Path);
    }
    ~MacroSaves() {
        runner.CloseMacroMode();
        DoneMacroEngine();
    }
    TSimulationRuns runs;
    TMacroRunner runner;
};

} // namespace

// config.linac on a project whose dose is claimed, and the save it asks for
// (the dose aside, the new linac's water phantom becoming a CT model, its
// material table and the project file), killed before any of its file
// calls. The next open finds all old (the old table and project file, the
// dose still claimed) or all new (the new linac's table and project file, no
// dose), with the project's DICOM reference data; it says once what it
// settled; and the table it reads is its linac's.
TEST_F(ProjectCommandsTest, AChangedLinacSaveKilledAnywhereLeavesAllOldOrAllNew) {
    WithAnOutdatedDose(*env, "lin");
    ASSERT_TRUE(env->commands.WriteProject());
    const fs::path folder = Folder("lin"), project = folder / "lin.vpj";
    ASSERT_TRUE(fs::exists(folder / "lin-dose.f0"));
    ASSERT_EQ(P().Linac().Id, 7);
    const auto before = FilesOf(folder, "lin");
    vtest::TempDir kills;
    vtest::KillPoints points(folder, kills.path());
    {
        MacroSaves macro(*env);
        RunOutcome outcome = RunOutcome::None;
        points.Run([&] { outcome = macro.runner.Exec({"config.linac \\linac=8 \\mode=2"}); });
        ASSERT_EQ(outcome, RunOutcome::Finished) << macro.runner.CommandConsole().PlainText();
    }
    const auto after = FilesOf(folder, "lin");
    ASSERT_NE(after.at("lin.spt"), before.at("lin.spt"));
    ASSERT_FALSE(after.count("lin-dose.f0"));
    ASSERT_TRUE(points.CommittedBefore(points.Calls().size(), project));
    std::size_t rolledBack = 0, completed = 0;
    for (std::size_t i = 0; i < points.Calls().size(); ++i) {
        SCOPED_TRACE("killed before " + points.Calls()[i]);
        const fs::path copy = points.Copy(i);
        const bool committed = points.CommittedBefore(i, project);
        const bool cutShort = HoldsJournal(copy);
        if (cutShort) ++(committed ? completed : rolledBack);
        const std::size_t messages = env->ui.Messages.size();
        std::string why;
        ASSERT_TRUE(env->commands.DirectOpen((copy / "lin.vpj").string(), &why)) << why;
        EXPECT_TRUE(env->Errors().empty()) << env->Errors().front();
        const std::vector<std::string> notes = SettlementNotes(env->ui, messages);
        ASSERT_EQ(notes.size(), cutShort ? 1u : 0u);
        if (cutShort) {
            EXPECT_NE(notes[0].find(committed ? "was completed" : "was rolled back"), std::string::npos)
                << notes[0];
        }
        EXPECT_TRUE(FilesOf(copy, "lin") == (committed ? after : before));
        EXPECT_EQ(P().Linac().Id, committed ? 8 : 7);
        EXPECT_EQ(P().QueryStatus(Segments::s3, StatusCalculated), !committed);
        EXPECT_EQ(fs::exists(copy / "lin-dose.f0"), !committed);
        EXPECT_EQ(P().MatSimTable.dList, TProject("t", "t", "t.vpj", P().Linac().Id, 2).MatSimTable.dList);
        dicom::DICOMInternalData data;
        EXPECT_TRUE(dicom::LoadDICOMInternalData(copy / "lin", data));
        for (const auto& e : fs::directory_iterator(copy))
            EXPECT_TRUE(e.is_regular_file() && e.path().filename().string().front() != '.')
                << "left: " << e.path().filename();
        // Said once: the next open has nothing left to tell.
        const std::size_t again = env->ui.Messages.size();
        ASSERT_TRUE(env->commands.DirectOpen((copy / "lin.vpj").string()));
        EXPECT_TRUE(SettlementNotes(env->ui, again).empty());
        env->ui.Messages.clear();
    }
    EXPECT_GT(rolledBack, 0u);
    EXPECT_GT(completed, 0u);
}

// A new project's first save (its water phantom becoming a CT model),
// killed before any of its file calls: wherever the project file is there,
// the CT model and the DICOM reference data an export needs are there with
// it; before it nothing of the project is left.
TEST_F(ProjectCommandsTest, ANewProjectsSaveKilledAnywhereHasItsReferenceDataWithItsProjectFile) {
    const fs::path parent = env->dir / "repo";
    fs::create_directories(parent);
    const fs::path project = parent / "nw" / "nw.vpj";
    vtest::TempDir kills;
    vtest::KillPoints points(parent, kills.path());
    bool made = false;
    points.Run([&] { made = env->commands.DirectNewProject(project.string(), 6, 2); });
    ASSERT_TRUE(made);
    const auto after = FilesOf(project.parent_path(), "nw");
    ASSERT_TRUE(after.count("nw-ixdicom.dta"));
    std::size_t committedPoints = 0;
    for (std::size_t i = 0; i < points.Calls().size(); ++i) {
        SCOPED_TRACE("killed before " + points.Calls()[i]);
        const fs::path copy = points.Copy(i) / "nw";
        const bool committed = points.CommittedBefore(i, project);
        const bool cutShort = fs::is_directory(copy) && HoldsJournal(copy);
        TProject opened("", "", "", 1, 1);
        std::vector<SettledChange> settled;
        EXPECT_EQ(opened.LoadFromFile(copy / "nw.vpj", nullptr, &settled), committed);
        EXPECT_EQ(settled.empty(), !cutShort);
        if (fs::is_directory(copy)) {
            for (const auto& e : fs::directory_iterator(copy))
                EXPECT_TRUE(committed && e.is_regular_file() && e.path().filename().string().front() != '.')
                    << "left: " << e.path().filename();
        }
        if (!committed) continue;
        ++committedPoints;
        EXPECT_EQ(opened.Patient.Model, pmCT);
        EXPECT_TRUE(FilesOf(copy, "nw") == after);
        dicom::DICOMInternalData data;
        ASSERT_TRUE(dicom::LoadDICOMInternalData(copy / "nw", data));
        EXPECT_EQ(data.ixPatientLName, "Anonymous");
    }
    EXPECT_GT(committedPoints, 0u);
}

// A new project whose water phantom cannot become a CT model (no geometry
// can be written) is saved as a water phantom, with the warning; its DICOM
// reference data come with that save all the same, and nothing of the
// failed conversion is left.
TEST_F(ProjectCommandsTest, ANewProjectWhoseConversionFailsIsSavedWithItsReferenceData) {
    struct Restore {
        ~Restore() { InstallGeometryServices(); }
    } restore;
    SetGeometryServices(nullptr);
    TProject fresh("wet", "wet", "wet.vpj", 6, 2);
    fresh.Path = (env->dir / "wet").string();
    ASSERT_TRUE(env->commands.WriteProject(fresh));
    EXPECT_EQ(fresh.Patient.Model, pmPhantom);
    ASSERT_FALSE(env->ui.Messages.empty());
    EXPECT_EQ(env->ui.Messages.back().Text, texts::PhantomNotConverted);
    EXPECT_EQ(vshell::FileNames(env->dir / "wet"),
              (std::set<std::string>{"wet.vpj", "wet.spt", "wet-ixdicom.dta"}));
    dicom::DICOMInternalData data;
    ASSERT_TRUE(dicom::LoadDICOMInternalData(env->dir / "wet" / "wet", data));
    EXPECT_EQ(data.ixPatientLName, "Anonymous");
    for (const auto& e : fs::directory_iterator(env->dir / "wet"))
        EXPECT_TRUE(e.is_regular_file()) << "left: " << e.path().filename();
}

// ---- a plan import commits its DICOM reference data with its project file

namespace {

fs::path RTPlan(const std::string& name) {
    return vtest::fixturesDir() / "rtplan" / name;
}

// The window's plan import on the current project: the plan file and the
// project's CT given, the first MLC model it offers chosen. It asks the main
// window to save the project (1047 with 1, 1 and 0).
bool ImportInWindow(TProject& p, const fs::path& plan) {
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> dose, unc;
    bool loadCT = true, loadDose = false, loadUnc = false;
    LoadProjectVolumes(p, ct, dose, unc, loadCT, loadDose, loadUnc, 0.0, 0.0);
    PlanImportModel m(p);
    m.PlanFileName = plan.string();
    m.CTVol = ct.get();
    if (!m.DecodePlan() || !m.ImportOk) return false;
    return m.DoImport(m.CandidateCodes.empty() ? 0 : m.CandidateCodes.front());
}

// A copy of the plan file `name` in `dir` whose SOP instance UID ends in
// "77" (the fixtures share one UID): another plan.
fs::path AnotherPlan(const fs::path& dir, const std::string& name) {
    const std::string uid = "1.2.777.777.77.7.7777.7777.20030903150023";
    std::string bytes = vtest::readFile(RTPlan(name));
    const auto at = bytes.find(uid);
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(bytes.find(uid, at + 1), std::string::npos);
    if (at != std::string::npos) bytes.replace(at + uid.size() - 2, 2, "77");
    fs::create_directories(dir);
    vtest::writeFile(dir / name, bytes);
    return dir / name;
}

// The plan UID (without dots) of a plan file.
std::string PlanUIDOf(const fs::path& plan) {
    TProject scratch("s", "s", "s.vpj", 7, 2);
    PlanImportModel m(scratch, [](KindOfOutput, const std::string&) {});
    m.PlanFileName = plan.string();
    m.ResetPlanDialog();
    EXPECT_TRUE(m.Decode());
    return dicom::UIDToString(m.dp->cAttrib.IUID);
}

// The plan that the DICOM reference data in `folder` name (without dots).
std::string ReferencedPlan(const fs::path& folder, const std::string& id) {
    dicom::DICOMInternalData d;
    if (!dicom::LoadDICOMInternalData(folder / id, d)) return "<none>";
    return dicom::UIDWithoutDots(d.ixPlanIns);
}

// A project "pi" with the plan static_mlc60.dcm imported in the window and
// saved; with `dose`, a dose it claims (which the next plan outdates).
void WithAnImportedPlan(vshell::ShellEnv& env, bool dose) {
    env.CreateProject("pi");
    TSimulationRuns runs(env.model, env.commands, env.entries);
    env.ui.Answers = {Answer::Yes};
    ASSERT_TRUE(ImportInWindow(env.model.Project(), RTPlan("static_mlc60.dcm")));
    TProject& p = env.model.Project();
    ASSERT_FALSE(p.Changed);
    ASSERT_EQ(ReferencedPlan(env.dir / "pi", "pi"), p.Linac().PlanUID);
    if (!dose) return;
    auto& s3 = p.SimData.Setup(Segments::s3);
    s3.Active = s3.Simulated = s3.Calculated = true;
    ASSERT_TRUE(env.commands.WriteProject());
    vtest::writeFile(env.dir / "pi" / "pi-dose.f0", "dose");
    vtest::writeFile(env.dir / "pi" / "pis3.log", "log");
}

// A plan import and the save it asks for; whether both were done.
struct PlanImportPath {
    const char* name;
    std::function<bool(vshell::ShellEnv&, const fs::path& plan)> run;
};

const PlanImportPath kPlanImportPaths[] = {
    // The window's import; the save asked about (Yes), then the deletion of
    // the outdated dose (Yes, Yes).
    {"window",
     [](vshell::ShellEnv& env, const fs::path& plan) {
         TSimulationRuns runs(env.model, env.commands, env.entries);
         env.ui.Answers = {Answer::Yes, Answer::Yes, Answer::Yes};
         return ImportInWindow(env.model.Project(), plan) && !env.model.Project().Changed;
     }},
    // import.plan, the plan alone in the DICOM repository; the save forced.
    {"macro",
     [](vshell::ShellEnv& env, const fs::path& plan) {
         const fs::path repo = env.dir / ("repo-" + plan.stem().string());
         fs::create_directories(repo);
         fs::copy_file(plan, repo / plan.filename(), fs::copy_options::overwrite_existing);
         MacroSaves macro(env);
         RegisterEnvironmentCommands(macro.runner);
         RegisterPlanImportCommand(macro.runner);
         const RunOutcome outcome =
             macro.runner.Exec({"set.dicom.repository \\path=" + repo.string(), "import.plan \\mlc=300"});
         EXPECT_TRUE(outcome == RunOutcome::Finished || outcome == RunOutcome::Error)
             << macro.runner.CommandConsole().PlainText();
         return outcome == RunOutcome::Finished;
     }},
};

} // namespace

// A plan imported into a project whose dose it outdates, and the save it
// asks for (the dose aside, the DICOM reference data of the new plan, the
// material table and the project file), killed before any of its file
// calls, in the window and by the macro: the next open finds the old plan
// with the old reference data and the dose, or the new plan with the new
// reference data and no dose; it says once what it settled.
TEST_F(ProjectCommandsTest, APlanImportsSaveKilledAnywhereLeavesThePlanWithItsReferenceData) {
    vtest::TempDir plans;
    const fs::path plan = AnotherPlan(plans.path(), "static_fields.dcm");
    const std::string oldPlan = PlanUIDOf(RTPlan("static_mlc60.dcm")), newPlan = PlanUIDOf(plan);
    ASSERT_NE(oldPlan, newPlan);
    for (const PlanImportPath& path : kPlanImportPaths) {
        SCOPED_TRACE(path.name);
        env.reset(); // its services go before the next one's are installed
        SetUp();
        WithAnImportedPlan(*env, true);
        if (HasFatalFailure()) return;
        const fs::path folder = Folder("pi"), project = folder / "pi.vpj";
        const auto before = FilesOf(folder, "pi");
        ASSERT_EQ(ReferencedPlan(folder, "pi"), oldPlan);
        vtest::TempDir kills;
        vtest::KillPoints points(folder, kills.path());
        bool done = false;
        points.Run([&] { done = path.run(*env, plan); });
        ASSERT_TRUE(done);
        EXPECT_TRUE(env->Errors().empty()) << env->Errors().front();
        const auto after = FilesOf(folder, "pi");
        ASSERT_EQ(ReferencedPlan(folder, "pi"), newPlan);
        ASSERT_FALSE(after.count("pi-dose.f0"));
        ASSERT_TRUE(points.CommittedBefore(points.Calls().size(), project));
        std::size_t rolledBack = 0, completed = 0;
        for (std::size_t i = 0; i < points.Calls().size(); ++i) {
            SCOPED_TRACE("killed before " + points.Calls()[i]);
            const fs::path copy = points.Copy(i);
            const bool committed = points.CommittedBefore(i, project);
            const bool cutShort = HoldsJournal(copy);
            if (cutShort) ++(committed ? completed : rolledBack);
            const std::size_t messages = env->ui.Messages.size();
            std::string why;
            ASSERT_TRUE(env->commands.DirectOpen((copy / "pi.vpj").string(), &why)) << why;
            EXPECT_EQ(SettlementNotes(env->ui, messages).size(), cutShort ? 1u : 0u);
            EXPECT_TRUE(FilesOf(copy, "pi") == (committed ? after : before));
            EXPECT_EQ(P().Linac().PlanUID, committed ? newPlan : oldPlan);
            EXPECT_EQ(ReferencedPlan(copy, "pi"), committed ? newPlan : oldPlan);
            EXPECT_EQ(fs::exists(copy / "pi-dose.f0"), !committed);
            for (const auto& e : fs::directory_iterator(copy))
                EXPECT_TRUE(e.is_regular_file() && e.path().filename().string().front() != '.')
                    << "left: " << e.path().filename();
            env->ui.Messages.clear();
        }
        EXPECT_GT(rolledBack, 0u);
        EXPECT_GT(completed, 0u);
    }
}

// A plan imported in the window whose save is declined: the project is
// read again, its file and its DICOM reference data stay as they were, and
// no later save writes the reference data of the plan it dropped. A project
// open for viewing only keeps the plan unsaved, with its reference data
// waiting: Save As keeps both in a new project.
TEST_F(ProjectCommandsTest, APlanImportWhoseSaveIsDeclinedWritesNoReferenceData) {
    vtest::TempDir plans;
    const fs::path plan = AnotherPlan(plans.path(), "static_fields.dcm");
    const std::string oldPlan = PlanUIDOf(RTPlan("static_mlc60.dcm")), newPlan = PlanUIDOf(plan);
    const struct {
        const char* name;
        std::vector<Answer> answers;
        bool viewingOnly;
    } cases[] = {
        {"No", {Answer::No}, false},
        {"Cancel", {Answer::Cancel}, false},
        {"viewing only, the changes kept", {Answer::No}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.reset();
        SetUp();
        WithAnImportedPlan(*env, false);
        if (HasFatalFailure()) return;
        const fs::path folder = Folder("pi"), project = folder / "pi.vpj";
        std::optional<vtest::ProjectHolder> other;
        if (c.viewingOnly) {
            env->CreateProject("elsewhere"); // the hold of "pi" goes with it
            other.emplace(project);
            ASSERT_TRUE(other->Held());
            ASSERT_TRUE(env->commands.DirectOpen(project.string()));
            ASSERT_FALSE(env->model.ViewingOnlyReason().empty());
        }
        const auto before = FilesOf(folder, "pi");
        const std::size_t questions = env->ui.Questions.size();
        {
            TSimulationRuns runs(env->model, env->commands, env->entries);
            env->ui.Answers = {c.answers.begin(), c.answers.end()};
            ASSERT_TRUE(ImportInWindow(P(), plan));
        }
        EXPECT_EQ(env->ui.Questions.size(), questions + 1);
        EXPECT_TRUE(env->Errors().empty()) << env->Errors().front();
        ExpectSameFiles(before, FilesOf(folder, "pi"));
        EXPECT_EQ(P().Linac().PlanUID, c.viewingOnly ? newPlan : oldPlan);
        EXPECT_EQ(dicom::HasPendingDICOMInternalData(P()), c.viewingOnly);
        if (c.viewingOnly) {
            env->DialogAnswers.push_back(env->NewValues("kept"));
            env->commands.FileSaveAs();
            EXPECT_TRUE(env->Errors().empty()) << env->Errors().front();
            ExpectSameFiles(before, FilesOf(folder, "pi"));
            TProject read("", "", "", 1, 1);
            ASSERT_TRUE(read.LoadFromFile(Folder("kept") / "kept.vpj"));
            EXPECT_EQ(read.Linac().PlanUID, newPlan);
            EXPECT_EQ(ReferencedPlan(Folder("kept"), "kept"), newPlan);
            EXPECT_FALSE(dicom::HasPendingDICOMInternalData(P()));
            continue;
        }
        P().Changed = true;
        ASSERT_TRUE(env->commands.FileSave());
        EXPECT_EQ(ReferencedPlan(folder, "pi"), oldPlan);
    }
}

// A plan import whose save fails, in the window and by the macro: the
// project file and the DICOM reference data stay as they were, the plan
// stays in the project with its reference data waiting, and the save that
// goes through once the cause is gone writes both.
TEST_F(ProjectCommandsTest, APlanImportWhoseSaveFailsLeavesBothFilesAsTheyWere) {
    vtest::TempDir plans;
    const fs::path plan = AnotherPlan(plans.path(), "static_fields.dcm");
    const std::string oldPlan = PlanUIDOf(RTPlan("static_mlc60.dcm")), newPlan = PlanUIDOf(plan);
    for (const PlanImportPath& path : kPlanImportPaths) {
        SCOPED_TRACE(path.name);
        env.reset();
        SetUp();
        WithAnImportedPlan(*env, false);
        if (HasFatalFailure()) return;
        const fs::path folder = Folder("pi");
        // The material table cannot be replaced: a folder stands in its place.
        fs::remove(folder / "pi.spt");
        fs::create_directory(folder / "pi.spt");
        const auto before = FilesOf(folder, "pi");
        EXPECT_FALSE(path.run(*env, plan));
        ExpectSameFiles(before, FilesOf(folder, "pi"));
        EXPECT_TRUE(fs::is_directory(folder / "pi.spt"));
        EXPECT_EQ(ReferencedPlan(folder, "pi"), oldPlan);
        EXPECT_EQ(P().Linac().PlanUID, newPlan);
        EXPECT_TRUE(P().Changed);
        EXPECT_TRUE(dicom::HasPendingDICOMInternalData(P()));
        fs::remove(folder / "pi.spt");
        ASSERT_TRUE(env->commands.FileSave());
        EXPECT_EQ(ReferencedPlan(folder, "pi"), newPlan);
        TProject read("", "", "", 1, 1);
        ASSERT_TRUE(read.LoadFromFile(folder / "pi.vpj"));
        EXPECT_EQ(read.Linac().PlanUID, newPlan);
    }
}

// A water phantom without DICOM reference data, saved with those a plan
// import left waiting: the save brings them, not the default data of a new
// project, and a kill before any of its file calls leaves the water project
// without reference data or the CT project with the plan's.
TEST_F(ProjectCommandsTest, AWaterPhantomSavedWithWaitingReferenceDataBringsThoseAlone) {
    env->CreateProject("wat");
    TProject& p = P();
    for (const std::string& f : vshell::FileNames(Folder("wat")))
        if (f != "wat.vpj" && f != "wat.spt" && f != "wat.vpj.lock") fs::remove(Folder("wat") / f);
    p.Patient.Model = pmPhantom;
    ASSERT_TRUE(p.SaveToFile());
    dicom::DICOMInternalData planned = dicom::DefaultDICOMInternalData();
    planned.ixPatientLName = "Planned";
    planned.ixPlanIns = "1.2.3.9";
    dicom::SetPendingDICOMInternalData(p, planned);
    const fs::path project = Folder("wat") / "wat.vpj";
    vtest::TempDir kills;
    vtest::KillPoints points(Folder("wat"), kills.path());
    p.Changed = true;
    bool written = false;
    points.Run([&] { written = env->commands.WriteProject(); });
    ASSERT_TRUE(written);
    EXPECT_EQ(p.Patient.Model, pmCT);
    EXPECT_EQ(vtest::readFile(Folder("wat") / "wat-ixdicom.dta"), dicom::DICOMInternalDataText(planned));
    // One reference data file goes with the commit: none is staged for the
    // conversion, so that what a kill leaves does not hang on the order in
    // which the staging folders are settled.
    for (const std::string& call : points.Calls())
        EXPECT_FALSE(call.find("/.water.") != std::string::npos && call.find("wat-ixdicom.dta") != std::string::npos)
            << call;
    for (std::size_t i = 0; i < points.Calls().size(); ++i) {
        SCOPED_TRACE("killed before " + points.Calls()[i]);
        const bool committed = points.CommittedBefore(i, project);
        TProject opened("", "", "", 1, 1);
        ASSERT_TRUE(opened.LoadFromFile(points.Copy(i) / "wat.vpj"));
        EXPECT_EQ(opened.Patient.Model, committed ? pmCT : pmPhantom);
        const fs::path data = points.Copy(i) / "wat-ixdicom.dta";
        EXPECT_EQ(fs::exists(data), committed);
        if (committed) {
            EXPECT_EQ(vtest::readFile(data), dicom::DICOMInternalDataText(planned));
        }
        for (const auto& e : fs::directory_iterator(points.Copy(i)))
            EXPECT_TRUE(e.is_regular_file() && e.path().filename().string().front() != '.')
                << "left: " << e.path().filename();
    }
}
