// Process folders of an interrupted run: the owner file names VOREN (by id,
// start time, boot and host) and the program; a later run ends what still
// runs there when its VOREN is provably gone, never a process that only got
// the same id or that is not the run's program of this user in that folder,
// and leaves the folders of a live VOREN, of a VOREN it cannot check, of
// another user and folders without an owner alone.
#include "model/ProjectLock.h"
#include "run/ChildProcess.h"
#include "run/StaleEngines.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <iostream>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace voren;
using namespace std::chrono_literals;

namespace {

fs::path Helper() {
    return vtest::binDir() / "vtest_child";
}

// The identity of a process that has ended: a VOREN that was killed.
ProcessIdentity GoneProcess() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[1]);
        char b = 0;
        [[maybe_unused]] const ssize_t n = ::read(fds[0], &b, 1);
        ::_exit(0);
    }
    const std::optional<ProcessIdentity> id = IdentifyProcess(pid);
    ::close(fds[0]);
    ::close(fds[1]);
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(id.has_value());
    EXPECT_FALSE(id && StillRunning(*id));
    return id.value_or(ProcessIdentity{});
}

std::string Line(const char* kind, const ProcessIdentity& id) {
    return std::string(kind) + " " + std::to_string(id.pid) + " " + std::to_string(id.startTicks) + " " + id.bootId +
           "\n";
}

// An engine stand-in working in `folder` until it is killed.
std::unique_ptr<ChildProcess> Engine(const fs::path& folder) {
    ChildProcessOptions o;
    o.program = Helper();
    o.args = {"sleep", "600000"};
    o.workDir = folder;
    auto p = std::make_unique<ChildProcess>(o);
    EXPECT_TRUE(p->Started()) << p->ErrorText();
    return p;
}

bool Ended(ChildProcess& p) {
    return vtest::PollUntil([&] { return !p.IsRunning(); });
}

} // namespace

TEST(StaleEngines, TheOwnerFileNamesThisProgramAndItsChild) {
    vtest::TempDir dir;
    auto engine = Engine(dir.path());
    ASSERT_TRUE(WriteProcOwner(dir.path(), engine->Pid()));
    const std::optional<ProcessIdentity> self = IdentifyProcess(::getpid());
    const std::optional<ProcessIdentity> child = IdentifyProcess(engine->Pid());
    ASSERT_TRUE(self && child);
    EXPECT_FALSE(self->bootId.empty());
    EXPECT_EQ(vtest::readFile(dir / ProcOwnerFileName),
              Line("voren", *self) + "host " + HostName() + "\n" + Line("child", *child));
    EXPECT_TRUE(StillRunning(*child));
    ProcessIdentity reused = *child;
    ++reused.startTicks;
    EXPECT_FALSE(StillRunning(reused));
    ForgetProcOwner(dir.path());
    EXPECT_FALSE(fs::exists(dir / ProcOwnerFileName));
}

TEST(StaleEngines, ProgramsOfAGoneVorenAreEndedAndItsFoldersRemoved) {
    vtest::TempDir dir;
    const ProcessIdentity gone = GoneProcess();
    // Proc1 and Proc10: programs of the killed VOREN, still running.
    std::vector<std::unique_ptr<ChildProcess>> engines;
    for (const char* name : {"Proc1", "Proc10"}) {
        fs::create_directories(dir / name);
        engines.push_back(Engine(dir / name));
        const std::optional<ProcessIdentity> id = IdentifyProcess(engines.back()->Pid());
        ASSERT_TRUE(id);
        vtest::writeFile(dir / name / ProcOwnerFileName, Line("voren", gone) + Line("child", *id));
        vtest::writeFile(dir / name / "Linvex.in", "input\n");
    }
    // Proc2: its program has ended and its id now belongs to another process.
    fs::create_directories(dir / "Proc2");
    auto unrelated = Engine(dir.path());
    std::optional<ProcessIdentity> other = IdentifyProcess(unrelated->Pid());
    ASSERT_TRUE(other);
    ++other->startTicks;
    vtest::writeFile(dir / "Proc2" / ProcOwnerFileName, Line("voren", gone) + Line("child", *other));
    // Proc3: made by the killed VOREN before it started a program.
    fs::create_directories(dir / "Proc3");
    vtest::writeFile(dir / "Proc3" / ProcOwnerFileName, Line("voren", gone));

    const StaleSweep sweep = EndStaleProcessFolders(dir.path(), 60s);
    EXPECT_EQ(sweep.enginesEnded, 2);
    EXPECT_EQ(sweep.removed, (std::vector<std::string>{"Proc1", "Proc2", "Proc3", "Proc10"}));
    EXPECT_TRUE(sweep.notRemoved.empty());
    for (auto& e : engines) {
        ASSERT_TRUE(Ended(*e));
        EXPECT_EQ(e->Status().kind, ExitStatus::Kind::Signaled);
        EXPECT_EQ(e->Status().signal, SIGKILL);
    }
    EXPECT_TRUE(unrelated->IsRunning()); // same id, another start: never touched
    for (const char* name : {"Proc1", "Proc2", "Proc3", "Proc10"}) EXPECT_FALSE(fs::exists(dir / name)) << name;
    const std::vector<std::string> lines = sweep.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Warning: 2 program(s) left running by an interrupted run of this project were ended");
    EXPECT_EQ(lines[1], "Warning: process folders left by an interrupted run were removed: Proc1, Proc2, Proc3, Proc10");
    unrelated->Terminate(0ms);
}

TEST(StaleEngines, FoldersOfALiveVorenAndFoldersWithoutOwnerStay) {
    vtest::TempDir dir;
    const ProcessIdentity gone = GoneProcess();
    // Proc1: this program's own run; Proc4: no owner file (kept, or not made by a run);
    // Proc5x and "proc6": not names of process folders; Proc7: a link to a stale folder elsewhere.
    fs::create_directories(dir / "Proc1");
    auto engine = Engine(dir / "Proc1");
    ASSERT_TRUE(WriteProcOwner(dir / "Proc1", engine->Pid()));
    for (const char* name : {"Proc4", "Proc5x", "proc6"}) {
        fs::create_directories(dir / name);
        if (std::string(name) != "Proc4") vtest::writeFile(dir / name / ProcOwnerFileName, Line("voren", gone));
    }
    vtest::TempDir elsewhere;
    vtest::writeFile(elsewhere / ProcOwnerFileName, Line("voren", gone));
    fs::create_directory_symlink(elsewhere.path(), dir / "Proc7");

    const StaleSweep sweep = EndStaleProcessFolders(dir.path(), 60s);
    EXPECT_EQ(sweep.enginesEnded, 0);
    EXPECT_TRUE(sweep.removed.empty());
    EXPECT_TRUE(sweep.Lines().empty());
    EXPECT_TRUE(engine->IsRunning());
    for (const char* name : {"Proc1", "Proc4", "Proc5x", "proc6", "Proc7"}) EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::exists(elsewhere / ProcOwnerFileName));
    engine->Terminate(0ms);
}

// A forged owner file naming an unrelated program of the user (the right id
// and start time, but working elsewhere and running no program of the
// folder): the program survives; the folder, stale, goes.
TEST(StaleEngines, AForgedOwnerFileNamingAnUnrelatedProgramLeavesItAlone) {
    vtest::TempDir dir, elsewhere;
    const ProcessIdentity gone = GoneProcess();
    auto unrelated = Engine(elsewhere.path());
    const std::optional<ProcessIdentity> id = IdentifyProcess(unrelated->Pid());
    ASSERT_TRUE(id);
    fs::create_directories(dir / "Proc1");
    vtest::writeFile(dir / "Proc1" / ProcOwnerFileName, Line("voren", gone) + Line("child", *id));

    const StaleSweep sweep = EndStaleProcessFolders(dir.path(), 60s);
    EXPECT_EQ(sweep.enginesEnded, 0);
    EXPECT_EQ(sweep.removed, std::vector<std::string>{"Proc1"});
    EXPECT_TRUE(unrelated->IsRunning());
    EXPECT_TRUE(StillRunning(*id));
    unrelated->Terminate(0ms);
}

// Owner files of another user, and folders whose VOREN ran on another
// computer or boot, cannot be checked here: kept, their programs untouched.
TEST(StaleEngines, OwnerFilesOfAnotherUserAndOfAnotherComputerOrBootAreLeftAlone) {
    struct Case {
        const char* name;
        std::function<std::string(const ProcessIdentity& gone)> voren; // the owner file's VOREN lines
        bool chownFile;                                                  // the file belongs to another user
        std::optional<uid_t> sweptAs;                                    // the sweep's user
    };
    const std::vector<Case> cases = {
        {"another boot", [](ProcessIdentity g) { g.bootId = "00000000-0000-0000-0000-000000000000"; return Line("voren", g); },
         false, std::nullopt},
        {"another host",
         [](const ProcessIdentity& g) { return Line("voren", g) + "host " + HostName() + "-elsewhere\n"; }, false,
         std::nullopt},
        {"swept by another user", [](const ProcessIdentity& g) { return Line("voren", g); }, false, ::getuid() + 1},
        {"a file of another user", [](const ProcessIdentity& g) { return Line("voren", g); }, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.chownFile && ::geteuid() != 0) {
            std::cout << "  (" << c.name << ": needs root to give the file away)\n";
            continue;
        }
        vtest::TempDir dir;
        fs::create_directories(dir / "Proc1");
        auto engine = Engine(dir / "Proc1");
        const std::optional<ProcessIdentity> id = IdentifyProcess(engine->Pid());
        ASSERT_TRUE(id);
        const fs::path file = dir / "Proc1" / ProcOwnerFileName;
        vtest::writeFile(file, c.voren(GoneProcess()) + Line("child", *id));
        if (c.chownFile) {
            ASSERT_EQ(::chown(file.c_str(), ::getuid() + 4242, ::getgid()), 0);
        }

        StaleSweepOptions o;
        o.wait = 60s;
        o.user = c.sweptAs;
        const StaleSweep sweep = EndStaleProcessFolders(dir.path(), o);
        EXPECT_EQ(sweep.enginesEnded, 0);
        EXPECT_TRUE(sweep.removed.empty());
        EXPECT_TRUE(sweep.Lines().empty());
        EXPECT_TRUE(engine->IsRunning());
        EXPECT_TRUE(fs::exists(file));
        EXPECT_EQ(ProcessFolderOwner(dir / "Proc1", c.sweptAs).kind, FolderOwnerKind::Unknown);
        engine->Terminate(0ms);
    }
}

// Only the programs actually signalled count as ended, and only they are
// waited for: a refused signal (EPERM) neither counts nor holds the sweep
// for its whole wait.
TEST(StaleEngines, ProgramsThatCouldNotBeSignalledAreNotCountedNorWaitedFor) {
    vtest::TempDir dir;
    const ProcessIdentity gone = GoneProcess();
    std::vector<std::unique_ptr<ChildProcess>> engines;
    for (const char* name : {"Proc1", "Proc2"}) {
        fs::create_directories(dir / name);
        engines.push_back(Engine(dir / name));
        const std::optional<ProcessIdentity> id = IdentifyProcess(engines.back()->Pid());
        ASSERT_TRUE(id);
        vtest::writeFile(dir / name / ProcOwnerFileName, Line("voren", gone) + Line("child", *id));
    }
    const pid_t refused = engines[0]->Pid();
    std::vector<pid_t> asked;
    StaleSweepOptions o;
    o.wait = std::chrono::hours(1);
    o.signal = [&](pid_t pid, int sig) {
        asked.push_back(pid);
        if (pid == refused) {
            errno = EPERM;
            return -1;
        }
        return ::kill(pid, sig);
    };
    const StaleSweep sweep = EndStaleProcessFolders(dir.path(), o);
    EXPECT_EQ(sweep.enginesEnded, 1);
    std::sort(asked.begin(), asked.end());
    std::vector<pid_t> both = {engines[0]->Pid(), engines[1]->Pid()};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(asked, both);
    EXPECT_TRUE(engines[0]->IsRunning());
    ASSERT_TRUE(Ended(*engines[1]));
    EXPECT_EQ(engines[1]->Status().signal, SIGKILL);
    engines[0]->Terminate(0ms);
}

TEST(StaleEngines, TheOwnerOfAFolderIsToldApart) {
    vtest::TempDir dir;
    const ProcessIdentity gone = GoneProcess();
    auto other = Engine(dir.path()); // stands for another VOREN that still runs
    const std::optional<ProcessIdentity> live = IdentifyProcess(other->Pid());
    ASSERT_TRUE(live);
    ProcessIdentity rebooted = gone;
    rebooted.bootId = "00000000-0000-0000-0000-000000000000";
    struct Case {
        const char* name;
        std::string owner; // empty: no owner file
        FolderOwnerKind kind;
        std::string who;
    };
    const std::vector<Case> cases = {
        {"no owner file", "", FolderOwnerKind::None, ""},
        {"a live VOREN", Line("voren", *live) + "host " + HostName() + "\n", FolderOwnerKind::Live,
         "VOREN process " + std::to_string(live->pid) + " on host " + HostName()},
        {"a gone VOREN of an older version", Line("voren", gone), FolderOwnerKind::Gone,
         "VOREN process " + std::to_string(gone.pid)},
        {"another boot", Line("voren", rebooted) + "host " + HostName() + "\n", FolderOwnerKind::Unknown,
         "VOREN process " + std::to_string(gone.pid) + " on host " + HostName()},
        {"unreadable owner line", "voren 12 x y\n", FolderOwnerKind::None, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "Proc1");
        fs::create_directories(dir / "Proc1");
        if (!c.owner.empty()) vtest::writeFile(dir / "Proc1" / ProcOwnerFileName, c.owner);
        const FolderOwner o = ProcessFolderOwner(dir / "Proc1");
        EXPECT_EQ(o.kind, c.kind);
        EXPECT_EQ(o.who, c.who);
    }
    ASSERT_TRUE(WriteProcOwner(dir / "Proc1"));
    EXPECT_EQ(ProcessFolderOwner(dir / "Proc1").kind, FolderOwnerKind::This);
    other->Terminate(0ms);
}

// Folders an ended run kept (after a halt or a failed merge) go with the next
// run of the project, named in its warning; kept files of another user, a
// folder that a run owns again and a folder without any mark stay.
TEST(StaleEngines, FoldersKeptByAnEndedRunGoWithTheNextRun) {
    vtest::TempDir dir;
    for (const char* name : {"Proc2", "Proc12", "Proc5", "Proc6", "Proc7"}) {
        fs::create_directories(dir / name);
        vtest::writeFile(dir / name / "zelEasyTallyDos.dat", "results\n");
    }
    ASSERT_TRUE(WriteProcOwner(dir / "Proc2"));
    KeepProcessFolder(dir / "Proc2", "after a halt");
    EXPECT_EQ(vtest::readFile(dir / "Proc2" / ProcKeptFileName), "kept after a halt\n");
    EXPECT_FALSE(fs::exists(dir / "Proc2" / ProcOwnerFileName));
    KeepProcessFolder(dir / "Proc12", "after a failed merge");
    KeepProcessFolder(dir / "Proc7", "after a halt");
    // Proc5: kept, and then taken by this program's run again; Proc6: no mark.
    KeepProcessFolder(dir / "Proc5", "after a halt");
    ASSERT_TRUE(WriteProcOwner(dir / "Proc5"));
    // To another user's run these kept files are not its own: nothing goes.
    StaleSweepOptions other;
    other.user = ::getuid() + 1;
    EXPECT_TRUE(EndStaleProcessFolders(dir.path(), other).keptRemoved.empty());
    EXPECT_TRUE(fs::exists(dir / "Proc2"));

    const StaleSweep sweep = EndStaleProcessFolders(dir.path(), 60s);
    EXPECT_EQ(sweep.keptRemoved, (std::vector<std::string>{"Proc2", "Proc7", "Proc12"}));
    EXPECT_TRUE(sweep.removed.empty());
    for (const char* name : {"Proc2", "Proc7", "Proc12"}) EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const char* name : {"Proc5", "Proc6"}) EXPECT_TRUE(fs::exists(dir / name / "zelEasyTallyDos.dat")) << name;
    EXPECT_EQ(sweep.Lines(),
              (std::vector<std::string>{"Warning: process folders kept by an earlier run were removed: Proc2, Proc7, Proc12"}));
}
