// One owner per project: the lock beside the project file, held by an open
// file description, naming its owner; shared within the program; refusing
// another program's saves; a project opened while another program held it
// stays refused until it is opened again. Lock files that are links or not
// plain files, of another user, removed while held, or on a file system
// without record locks.
#include "model/DoseCalib.h"
#include "model/Project.h"
#include "model/ProjectLock.h"
#include "model/StagedFile.h"
#include "model/UiServices.h"
#include "support/fileops_shim.h"
#include "support/projectholder.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace voren;
namespace fs = std::filesystem;

namespace {

bool Contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

std::string OwnerText(pid_t pid) {
    return "VOREN process " + std::to_string(pid) + " on host " + HostName();
}

// A saved project "p" in `dir`.
std::unique_ptr<TProject> SavedProject(const fs::path& dir) {
    auto p = std::make_unique<TProject>("p", "Project p", "p.vpj", 6, 2);
    p->Path = dir.string();
    EXPECT_TRUE(p->SaveToFile());
    return p;
}

} // namespace

TEST(ProjectLock, TheHolderIsNamedBesideTheProjectAndTheHoldIsSharedWithinTheProgram) {
    vtest::TempDir dir;
    const fs::path file = dir / "p.vpj";
    const fs::path lock = dir / "p.vpj.lock";
    {
        ProjectClaim first = ProjectClaim::Take(file);
        ASSERT_TRUE(first.MayWrite());
        EXPECT_TRUE(first.Refusal().empty());
        ASSERT_TRUE(fs::exists(lock));
        const std::string record = vtest::readFile(lock);
        EXPECT_TRUE(Contains(record, "host " + HostName() + "\n")) << record;
        EXPECT_TRUE(Contains(record, "pid " + std::to_string(::getpid()) + "\n")) << record;
        {
            // The same file by another spelling of its folder: the same hold.
            const ProjectClaim second = ProjectClaim::Take(dir / "." / "p.vpj");
            EXPECT_TRUE(second.MayWrite());
        }
        EXPECT_TRUE(fs::exists(lock));
        EXPECT_TRUE(ProjectWriteRefusal(file).empty());
    }
    // The last claim removes the file with the lock.
    EXPECT_FALSE(fs::exists(lock));
}

TEST(ProjectLock, AProjectAnotherProgramHoldsIsRefusedAndItsOwnerNamed) {
    vtest::TempDir dir;
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    auto project = SavedProject(dir.path());
    const std::string before = vtest::readFile(dir / "p.vpj");
    vtest::ProjectHolder other(dir / "p.vpj");
    ASSERT_TRUE(other.Held());
    const pid_t owner = other.Pid();

    const ProjectClaim claim = ProjectClaim::Take(dir / "p.vpj");
    EXPECT_TRUE(claim.HeldElsewhere());
    EXPECT_FALSE(claim.MayWrite());
    ASSERT_TRUE(claim.Owner());
    EXPECT_EQ(claim.Owner()->pid, owner);
    EXPECT_EQ(claim.Refusal(), "in use by " + OwnerText(owner));
    EXPECT_EQ(ProjectRunRefusal(dir / "p.vpj", claim.Refusal()),
              "Error: The project " + (dir / "p.vpj").string() + " cannot be simulated here: in use by " +
                  OwnerText(owner));

    // Reading it (another project's dose, for example) needs no hold.
    TProject reader("", "", "", 1, 1);
    EXPECT_TRUE(reader.LoadFromFile(dir / "p.vpj"));
    EXPECT_EQ(reader.Id, "p");

    // A save of this program is refused and names the owner; the file stays.
    project->Name = "changed";
    ui.Messages.clear();
    EXPECT_FALSE(project->SaveToFile());
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_EQ(ui.Messages[0].Kind, MessageKind::Error);
    EXPECT_EQ(ui.Messages[0].Text,
              "Error: Cannot save the project: " + (dir / "p.vpj").string() + " (in use by " + OwnerText(owner) + ")");
    EXPECT_EQ(vtest::readFile(dir / "p.vpj"), before);

    // Once the owner has gone, the copy opened meanwhile still may not
    // replace the file: the owner may have changed it since.
    other.Release();
    EXPECT_FALSE(claim.MayWrite());
    EXPECT_EQ(claim.Refusal(), "opened while " + OwnerText(owner) + " had it; open it again to save or run it");
    EXPECT_FALSE(project->SaveToFile());
    EXPECT_EQ(vtest::readFile(dir / "p.vpj"), before);
}

TEST(ProjectLock, OpenedAgainAfterTheOwnerHasGoneTheProjectIsThisProgramsAndALeftLockFileCountsForNothing) {
    vtest::TempDir dir;
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    auto project = SavedProject(dir.path());
    std::optional<ProjectClaim> opened;
    pid_t owner = 0;
    {
        vtest::ProjectHolder other(dir / "p.vpj");
        ASSERT_TRUE(other.Held());
        owner = other.Pid();
        opened = ProjectClaim::Take(dir / "p.vpj");
        EXPECT_FALSE(opened->MayWrite());
    }
    // Opened again: the new hold is taken first, then the old claim goes.
    ProjectClaim again = ProjectClaim::Take(dir / "p.vpj");
    opened.reset();
    EXPECT_TRUE(again.MayWrite());
    project->Name = "changed";
    EXPECT_TRUE(project->SaveToFile());
    EXPECT_TRUE(Contains(vtest::readFile(dir / "p.vpj"), "changed"));

    // A lock file a killed program left behind names it, but nobody holds it.
    vtest::writeFile(dir / "q.vpj.lock", "VOREN project owner\nhost " + HostName() + "\npid " +
                                             std::to_string(owner) + "\n");
    const ProjectClaim left = ProjectClaim::Take(dir / "q.vpj");
    EXPECT_TRUE(left.MayWrite());
    EXPECT_TRUE(Contains(vtest::readFile(dir / "q.vpj.lock"), "pid " + std::to_string(::getpid()) + "\n"));
}

namespace {

// The lock file's path as messages give it (the folder's links resolved).
fs::path Shown(const fs::path& dir, const std::string& name) {
    return fs::canonical(dir) / name;
}

std::string LinkRefusal(const fs::path& lock) {
    return "the lock file " + lock.string() +
           " is a symbolic link; VOREN neither follows nor removes it: remove it and open the project again to save "
           "or run it";
}

std::string NotPlainRefusal(const fs::path& lock) {
    return "the lock file " + lock.string() +
           " is not a plain file of its own (a folder, a device, a pipe or a second name of another file); remove it "
           "and open the project again to save or run it";
}

// Record locks failing as on a file system without them, and the policy for
// unlocked writes, for the length of a scope.
struct NoRecordLocks {
    explicit NoRecordLocks(bool allowed) {
        ProjectLockTesting::FailLocksWith(ENOLCK);
        SetUnlockedWrites(allowed);
    }
    ~NoRecordLocks() {
        ProjectLockTesting::FailLocksWith(0);
        SetUnlockedWrites(true);
    }
};

} // namespace

TEST(ProjectLock, ALockFileThatIsNotAPlainFileOfItsOwnIsRefusedAndWhatItNamesIsLeftAlone) {
    vtest::TempDir dir;
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    fs::create_directories(dir / "p");
    auto project = SavedProject(dir / "p");
    const fs::path file = dir / "p" / "p.vpj";
    const fs::path lock = dir / "p" / "p.vpj.lock";
    const std::string before = vtest::readFile(file);
    const fs::path outside = dir / "precious.txt";
    const std::string precious = "measured output factors\n";
    vtest::writeFile(outside, precious);
    const fs::path shown = Shown(dir / "p", "p.vpj.lock");

    struct Case {
        const char* name;
        std::function<void()> make;
        fs::file_type type;
        std::string refusal;
    };
    const Case cases[] = {
        {"a link to a file outside", [&] { fs::create_symlink("../precious.txt", lock); }, fs::file_type::symlink,
         LinkRefusal(shown)},
        {"a link to nothing", [&] { fs::create_symlink("../nowhere.txt", lock); }, fs::file_type::symlink,
         LinkRefusal(shown)},
        {"a second name of a file outside", [&] { fs::create_hard_link(outside, lock); }, fs::file_type::regular,
         NotPlainRefusal(shown)},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0666), 0); }, fs::file_type::fifo, NotPlainRefusal(shown)},
        {"a folder", [&] { fs::create_directory(lock); }, fs::file_type::directory, NotPlainRefusal(shown)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        {
            const ProjectClaim claim = ProjectClaim::Take(file);
            EXPECT_TRUE(claim.HeldElsewhere());
            EXPECT_FALSE(claim.MayWrite());
            EXPECT_EQ(claim.Refusal(), c.refusal);
            project->Name = "changed";
            ui.Messages.clear();
            EXPECT_FALSE(project->SaveToFile());
            ASSERT_EQ(ui.Messages.size(), 1u);
            EXPECT_EQ(ui.Messages[0].Text, "Error: Cannot save the project: " + file.string() + " (" + c.refusal + ")");
            EXPECT_FALSE(fs::exists(dir / "nowhere.txt"));
        }
        // Nothing was written, followed or removed.
        EXPECT_EQ(vtest::readFile(outside), precious);
        EXPECT_FALSE(fs::exists(dir / "nowhere.txt"));
        EXPECT_EQ(vtest::readFile(file), before);
        EXPECT_EQ(fs::symlink_status(lock).type(), c.type);
        fs::remove(lock);
    }
    // Without it the project is this program's again.
    const ProjectClaim claim = ProjectClaim::Take(file);
    EXPECT_TRUE(claim.MayWrite());
}

TEST(ProjectLock, ALockFileOfAnotherUserThatNobodyHoldsIsReplacedAndEveryLockConflicts) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    constexpr uid_t nobody = 65534;
    vtest::TempDir dir;
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    auto project = SavedProject(dir.path());
    fs::permissions(dir.path(), fs::perms::all);
    const fs::path file = dir / "p.vpj";
    const fs::path lock = dir / "p.vpj.lock";
    const auto leftovers = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind(".p.vpj.lock", 0) == 0) ++n;
        return n;
    };

    // What a VOREN of this user left when it was killed: readable, not writable, for the other user.
    vtest::writeFile(lock, "VOREN project owner\nhost " + HostName() + "\npid 1\n");
    fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    {
        vtest::ProjectHolder other(file, nobody);
        ASSERT_TRUE(other.Held());
        struct stat st {};
        ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, nobody);
        EXPECT_TRUE(Contains(vtest::readFile(lock), "pid " + std::to_string(other.Pid()) + "\n"));
        EXPECT_EQ(leftovers(), 0);
        // This user's next VOREN may not write it.
        const ProjectClaim claim = ProjectClaim::Take(file);
        EXPECT_FALSE(claim.MayWrite());
        EXPECT_EQ(claim.Refusal(), "in use by " + OwnerText(other.Pid()));
        EXPECT_FALSE(project->SaveToFile());
    }
    // The other user's VOREN removed its own file, and nothing else.
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_EQ(leftovers(), 0);

    // Held by this user, the lock file the other user may only read still refuses it.
    {
        vtest::ProjectHolder mine(file);
        ASSERT_TRUE(mine.Held());
        vtest::ProjectHolder other(file, nobody);
        EXPECT_FALSE(other.Held());
        EXPECT_TRUE(Contains(vtest::readFile(lock), "pid " + std::to_string(mine.Pid()) + "\n"));
    }
    EXPECT_FALSE(fs::exists(lock));
}

TEST(ProjectLock, WhereNoLockCanBeHadWritesAreAllowedOnlyWhenSaidAndAlwaysAnnounced) {
    vtest::TempDir dir;
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    auto project = SavedProject(dir.path());
    const fs::path file = dir / "p.vpj";
    const std::string warning = "Warning: No lock can be held on the project " + Shown(dir.path(), "p.vpj").string() +
                                " (the file system takes no record locks): another VOREN could run or save it at "
                                "the same time; it is run and saved here without a lock";
    for (const bool allowed : {true, false}) {
        SCOPED_TRACE(allowed ? "allowed" : "not allowed");
        NoRecordLocks none(allowed);
        ui.Messages.clear();
        const std::string before = vtest::readFile(file);
        const ProjectClaim claim = ProjectClaim::Take(file);
        EXPECT_EQ(claim.MayWrite(), allowed);
        project->Name = allowed ? "allowed" : "not allowed";
        EXPECT_EQ(project->SaveToFile(), allowed);
        EXPECT_FALSE(fs::exists(dir / "p.vpj.lock"));
        if (allowed) {
            // Said once, before the first write; the console of a run says it again.
            ASSERT_EQ(ui.Messages.size(), 1u);
            EXPECT_EQ(ui.Messages[0].Kind, MessageKind::Warning);
            EXPECT_EQ(ui.Messages[0].Text, warning);
            EXPECT_EQ(claim.UnlockedWarning(), warning);
            EXPECT_TRUE(claim.Refusal().empty());
            EXPECT_TRUE(Contains(vtest::readFile(file), "allowed"));
        } else {
            const std::string refusal = "no lock can be held on it (the file system takes no record locks); "
                                        "VOREN_UNLOCKED=1 lets a batch run and save it without a lock";
            EXPECT_EQ(claim.Refusal(), refusal);
            EXPECT_EQ(claim.UnlockedWarning(), "");
            ASSERT_EQ(ui.Messages.size(), 1u);
            EXPECT_EQ(ui.Messages[0].Text, "Error: Cannot save the project: " + file.string() + " (" + refusal + ")");
            EXPECT_EQ(vtest::readFile(file), before);
        }
    }
}

TEST(ProjectLock, ALockFileRemovedWhileHeldIsTakenAgainOrTheNextWriteRefused) {
    enum class Meanwhile { Nobody, Touched, AnotherHoldsIt, AnotherSavedAndLeft };
    struct Case {
        const char* name;
        Meanwhile meanwhile;
    };
    const Case cases[] = {
        {"nobody came", Meanwhile::Nobody},
        {"the project file was touched, its bytes the same", Meanwhile::Touched},
        {"another program holds it now", Meanwhile::AnotherHoldsIt},
        {"another program saved the project and left", Meanwhile::AnotherSavedAndLeft},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::TempDir dir;
        HeadlessUiServices ui;
        ScopedUiServices scope(ui);
        auto project = SavedProject(dir.path());
        const fs::path file = dir / "p.vpj";
        const fs::path lock = dir / "p.vpj.lock";
        std::optional<ProjectClaim> held = ProjectClaim::Take(file);
        ASSERT_TRUE(held->MayWrite());
        fs::remove(lock);
        std::optional<vtest::ProjectHolder> other;
        std::string saved;
        if (c.meanwhile == Meanwhile::AnotherHoldsIt || c.meanwhile == Meanwhile::AnotherSavedAndLeft) {
            other.emplace(file);
            ASSERT_TRUE(other->Held());
        }
        if (c.meanwhile == Meanwhile::AnotherSavedAndLeft) {
            saved = vtest::readFile(file) + "\r\n";
            vtest::writeFile(file, saved);
            other.reset();
            ASSERT_FALSE(fs::exists(lock));
        }
        if (c.meanwhile == Meanwhile::Touched) {
            vtest::writeFile(file, vtest::readFile(file));
            fs::last_write_time(file, fs::last_write_time(file) + std::chrono::hours(1));
        }
        const std::string before = vtest::readFile(file);
        project->Name = "changed";
        ui.Messages.clear();
        switch (c.meanwhile) {
        case Meanwhile::Nobody:
        case Meanwhile::Touched:
            // Taken again: the file is back, naming this program.
            EXPECT_TRUE(held->MayWrite());
            EXPECT_TRUE(fs::exists(lock));
            EXPECT_TRUE(Contains(vtest::readFile(lock), "pid " + std::to_string(::getpid()) + "\n"));
            EXPECT_TRUE(project->SaveToFile());
            EXPECT_TRUE(Contains(vtest::readFile(file), "changed"));
            break;
        case Meanwhile::AnotherHoldsIt: {
            const std::string refusal = "in use by " + OwnerText(other->Pid());
            EXPECT_FALSE(held->MayWrite());
            EXPECT_EQ(held->Refusal(), refusal);
            EXPECT_FALSE(project->SaveToFile());
            EXPECT_EQ(ui.Messages.empty() ? std::string() : ui.Messages[0].Text,
                      "Error: Cannot save the project: " + file.string() + " (" + refusal + ")");
            EXPECT_EQ(vtest::readFile(file), before);
            // Once it has gone without a change, the project is this program's again.
            other.reset();
            EXPECT_TRUE(held->MayWrite());
            EXPECT_TRUE(project->SaveToFile());
            break;
        }
        case Meanwhile::AnotherSavedAndLeft: {
            const std::string refusal =
                "its lock file " + Shown(dir.path(), "p.vpj.lock").string() +
                " was removed while this VOREN held the project, and the project file has changed since (another "
                "program may have saved it); open it again to save or run it";
            EXPECT_FALSE(held->MayWrite());
            EXPECT_EQ(held->Refusal(), refusal);
            EXPECT_FALSE(project->SaveToFile());
            EXPECT_EQ(vtest::readFile(file), saved);
            // Opened again, it is this program's.
            ProjectClaim again = ProjectClaim::Take(file);
            held.reset();
            EXPECT_TRUE(again.MayWrite());
            EXPECT_TRUE(project->SaveToFile());
            break;
        }
        }
        held.reset();
        EXPECT_FALSE(fs::exists(lock));
    }
}

namespace {

// Before the first file call of a temporary file of `watched` on its way to
// disk, another program removes the lock file and saves (as a second VOREN
// that found no lock would): the project with another name, by default.
struct SaveInTheWindow {
    fs::path file;
    std::string watched = file.filename().string();
    std::function<bool(TProject&)> save = [](TProject& other) {
        other.Name = "theirs";
        return other.SaveToFile();
    };
    bool done = false;
    int status = -1;
    static void Before(void* self, const char* call, const char* a, const char*) {
        auto* w = static_cast<SaveInTheWindow*>(self);
        if (w->done || std::string(call) != "fsync" || !Contains(a, "/." + w->watched + "."))
            return;
        w->done = true;
        std::error_code ec;
        fs::remove(ProjectLockFile(w->file), ec);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ProjectLockTesting::ForgetInheritedClaims();
            TProject other("", "", "", 1, 1);
            const bool ok = other.LoadFromFile(w->file) && w->save(other);
            ::_exit(ok ? 0 : 1);
        }
        if (pid > 0) ::waitpid(pid, &w->status, 0);
    }
};

} // namespace

// The lock is checked once more after the files of a save are written and
// synced, right before they are renamed into place: a save of another
// program in the meantime is never replaced, and this one is refused.
TEST(ProjectLock, ASaveOfAnotherProgramWhileTheFilesAreWrittenIsNeverReplaced) {
    vtest::TempDir dir;
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    auto project = SavedProject(dir.path());
    const fs::path file = dir / "p.vpj";
    const ProjectClaim held = ProjectClaim::Take(file);
    ASSERT_TRUE(held.MayWrite());
    project->Name = "mine";
    SaveInTheWindow other{file};
    ui.Messages.clear();
    // (Temporary files by their names, for the hook to know them.)
    StagingTesting::UseNamedFiles(true);
    vtest_fileops_hook(dir.path().c_str(), &SaveInTheWindow::Before, &other);
    const bool saved = project->SaveToFile();
    vtest_fileops_hook(nullptr, nullptr, nullptr);
    StagingTesting::UseNamedFiles(false);

    ASSERT_TRUE(other.done);
    ASSERT_TRUE(WIFEXITED(other.status) && WEXITSTATUS(other.status) == 0) << other.status;
    EXPECT_FALSE(saved);
    EXPECT_TRUE(Contains(vtest::readFile(file), "PROJECTname=theirs")) << vtest::readFile(file);
    EXPECT_FALSE(Contains(vtest::readFile(file), "PROJECTname=mine"));
    ASSERT_FALSE(ui.Messages.empty());
    EXPECT_EQ(ui.Messages.back().Text,
              "Error: Cannot save the project: " + file.string() + " (its lock file " +
                  Shown(dir.path(), "p.vpj.lock").string() +
                  " was removed while this VOREN held the project, and the project file has changed since (another "
                  "program may have saved it); open it again to save or run it)");
    // Nothing of the refused save is left.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
}

// A companion file saved on its own (the dose calibration) is checked the
// same way, right before its rename.
TEST(ProjectLock, ACalibrationSavedByAnotherProgramWhileItIsWrittenIsNeverReplaced) {
    vtest::TempDir dir;
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    auto project = SavedProject(dir.path());
    const fs::path file = dir / "p.vpj";
    const ProjectClaim held = ProjectClaim::Take(file);
    ASSERT_TRUE(held.MayWrite());
    SaveInTheWindow other{file, "p.cal", [](TProject& p) {
                              p.Name = "theirs";
                              TDoseCalib theirs;
                              theirs.D_ref_meas = 2;
                              return p.SaveToFile() && SaveDoseCalibration(p, theirs);
                          }};
    TDoseCalib mine;
    mine.D_ref_meas = 3;
    std::string error;
    StagingTesting::UseNamedFiles(true);
    vtest_fileops_hook(dir.path().c_str(), &SaveInTheWindow::Before, &other);
    const bool saved = SaveDoseCalibration(*project, mine, &error);
    vtest_fileops_hook(nullptr, nullptr, nullptr);
    StagingTesting::UseNamedFiles(false);

    ASSERT_TRUE(other.done);
    ASSERT_TRUE(WIFEXITED(other.status) && WEXITSTATUS(other.status) == 0) << other.status;
    EXPECT_FALSE(saved);
    EXPECT_TRUE(Contains(vtest::readFile(dir / "p.cal"), "D-REF-MEAS=2.0000")) << vtest::readFile(dir / "p.cal");
    EXPECT_TRUE(Contains(error, "was removed while this VOREN held the project")) << error;
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
}
