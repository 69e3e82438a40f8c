#include "run/ChildProcess.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <pthread.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/resource.h>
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

ChildProcessOptions Opts(std::vector<std::string> args, const fs::path& dir = {}, const fs::path& in = {},
                         const fs::path& out = {}) {
    ChildProcessOptions o;
    o.program = Helper();
    o.args = std::move(args);
    o.workDir = dir;
    o.stdinFile = in;
    o.stdoutFile = out;
    return o;
}

// Polls `pred` until it holds; a generous limit only guards against a hang.
bool WaitEnd(ChildProcess& p) {
    return vtest::PollUntil([&] { return !p.IsRunning(); });
}

bool ProcExists(pid_t pid) {
    return fs::exists("/proc/" + std::to_string(pid));
}

// Fields of /proc/<pid>/stat after the command name: state, ppid, pgrp.
struct ProcStat {
    char state = '?';
    pid_t ppid = 0;
    pid_t pgrp = 0;
};
bool ReadProcStat(pid_t pid, ProcStat& st) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return false;
    auto close = text.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(text.substr(close + 2));
    rest >> st.state >> st.ppid >> st.pgrp;
    return true;
}

} // namespace

TEST(ChildProcess, ExitCodesAreKept) {
    for (int code : {0, 1, 3, 42, 255}) {
        ChildProcess p(Opts({"exit", std::to_string(code)}));
        ASSERT_EQ(p.ErrorCode(), 0);
        ASSERT_TRUE(WaitEnd(p));
        EXPECT_EQ(p.Status().kind, ExitStatus::Kind::Exited) << code;
        EXPECT_EQ(p.Status().code, code);
        EXPECT_EQ(p.Status().Success(), code == 0);
        EXPECT_FALSE(p.IsRunning()); // stays ended
    }
}

TEST(ChildProcess, DeathBySignalIsAFailure) {
    for (int sig : {SIGSEGV, SIGABRT, SIGKILL, SIGTERM}) {
        ChildProcess p(Opts({"signal", std::to_string(sig)}));
        ASSERT_TRUE(p.Started());
        ASSERT_TRUE(WaitEnd(p));
        EXPECT_EQ(p.Status().kind, ExitStatus::Kind::Signaled) << sig;
        EXPECT_EQ(p.Status().signal, sig);
        EXPECT_FALSE(p.Status().Success());
        EXPECT_NE(p.Status().Text().find("signal " + std::to_string(sig)), std::string::npos);
    }
}

TEST(ChildProcess, ProgramsThatCannotStartLeaveNoChild) {
    vtest::TempDir dir;
    vtest::writeFile(dir / "notexec", "data");
    ::chmod((dir / "notexec").c_str(), 0644);
    struct Case {
        fs::path program;
        int error;
    } cases[] = {
        {dir / "missing-program", ENOENT},
        {"vtest_child", EINVAL}, // relative: never searched on a PATH
        {dir / "notexec", EACCES},
        {"", ENOENT},
    };
    for (const auto& c : cases) {
        ChildProcessOptions o = Opts({}, {}, {}, dir / "out.txt");
        o.program = c.program;
        ChildProcess p(o);
        EXPECT_FALSE(p.Started()) << c.program;
        EXPECT_EQ(p.ErrorCode(), c.error) << c.program;
        EXPECT_FALSE(p.ErrorText().empty());
        EXPECT_FALSE(p.IsRunning());
    }
}

TEST(ChildProcess, MissingInputFileMeansNoChild) {
    vtest::TempDir dir;
    ChildProcess p(Opts({"echo"}, dir.path(), "missing.in", "out.txt"));
    EXPECT_FALSE(p.Started());
    EXPECT_EQ(p.ErrorCode(), ENOENT);
    EXPECT_FALSE(fs::exists(dir / "out.txt")); // nothing was created either
}

TEST(ChildProcess, MissingWorkingFolderMeansNoChild) {
    vtest::TempDir dir;
    ChildProcess p(Opts({"cwd"}, dir / "nowhere"));
    EXPECT_FALSE(p.Started());
    EXPECT_EQ(p.ErrorCode(), ENOENT);
}

TEST(ChildProcess, InputIsFedAndOutputAndErrorsLandInTheOutputFile) {
    vtest::TempDir dir;
    std::string input;
    for (int i = 0; i < 3000; ++i) input += "line " + std::to_string(i) + "\n"; // not a block multiple
    vtest::writeFile(dir / "job.in", input);
    ChildProcess p(Opts({"print", "start", "echo", "err", "warning"}, dir.path(), "job.in", "job.out"));
    ASSERT_TRUE(p.Started()) << p.ErrorText();
    ASSERT_TRUE(WaitEnd(p));
    EXPECT_TRUE(p.Status().Success());
    EXPECT_EQ(vtest::readFile(dir / "job.out"), "start\n" + input + "warning\n");
}

TEST(ChildProcess, RunsInItsWorkingFolderAndOwnProcessGroup) {
    vtest::TempDir dir;
    ChildProcess p(Opts({"cwd", "sleep", "20000"}, dir.path(), {}, "o.txt"));
    ASSERT_TRUE(p.Started());
    ProcStat st;
    ASSERT_TRUE(ReadProcStat(p.Pid(), st));
    EXPECT_EQ(st.pgrp, p.Pid());
    EXPECT_NE(st.pgrp, ::getpgrp());
    std::string out;
    ASSERT_TRUE(vtest::PollUntil([&] {
        p.ReadFromStdOut(out, true);
        return out.find('\n') != std::string::npos;
    }));
    EXPECT_EQ(fs::path(out.substr(0, out.size() - 1)), fs::canonical(dir.path()));
    EXPECT_TRUE(p.IsRunning());
    p.Terminate(100ms);
}

TEST(ChildProcess, ArgumentsArePassedVerbatimWithoutAShell) {
    vtest::TempDir dir;
    std::vector<std::string> args = {"a b", "\"quoted\"", "x;rm -rf y", "$(id)", "`id`",
                                     "<in", ">out",       "*",          ""};
    std::vector<std::string> all = {"args"};
    all.insert(all.end(), args.begin(), args.end());
    ChildProcess p(Opts(all, dir.path(), {}, "args.txt"));
    ASSERT_TRUE(p.Started());
    ASSERT_TRUE(WaitEnd(p));
    std::string expected;
    for (auto& a : args) expected += a + "\n";
    EXPECT_EQ(vtest::readFile(dir / "args.txt"), expected);
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(ChildProcess, NoDescriptorBeyondTheStandardOnesIsInherited) {
    vtest::TempDir dir;
    // Descriptors that a careless parent might leak: no close-on-exec flag.
    int leaky = ::open("/dev/null", O_RDONLY);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ASSERT_GE(leaky, 0);
    ChildProcess p(Opts({"fds"}, dir.path(), {}, "fds.txt"));
    ASSERT_TRUE(WaitEnd(p));
    ::close(leaky);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    EXPECT_EQ(vtest::readFile(dir / "fds.txt"), "0\n1\n2\n");
}

TEST(ChildProcess, SuccessiveDrainsReturnConsecutiveChunksAndTheFileKeepsAll) {
    vtest::TempDir dir;
    const long total = 3 * 65535 + 1234;
    ChildProcess p(Opts({"write", std::to_string(total)}, dir.path(), {}, "big.out"));
    ASSERT_TRUE(WaitEnd(p));
    std::string expected;
    for (long k = 0; k < total; ++k) expected.push_back(static_cast<char>('a' + k % 26));

    std::string first, second, rest;
    ASSERT_TRUE(p.ReadFromStdOut(first, false));
    EXPECT_EQ(first.size(), ChildProcess::OutputBlock);
    EXPECT_FALSE(p.OutputDischarged());
    ASSERT_TRUE(p.ReadFromStdOut(second, false));
    EXPECT_EQ(second, expected.substr(ChildProcess::OutputBlock, ChildProcess::OutputBlock));
    ASSERT_TRUE(p.ReadFromStdOut(rest, true));
    EXPECT_TRUE(p.OutputDischarged());
    EXPECT_EQ(first + second + rest, expected);
    EXPECT_EQ(p.OutputOffset(), static_cast<std::uint64_t>(total));
    EXPECT_EQ(vtest::readFile(dir / "big.out"), expected);

    std::string none;
    ASSERT_TRUE(p.ReadFromStdOut(none, false));
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(p.OutputDischarged());
}

TEST(ChildProcess, DrainWithoutOutputFileFails) {
    ChildProcess p(Opts({"exit", "0"}));
    ASSERT_TRUE(WaitEnd(p));
    std::string s;
    EXPECT_FALSE(p.ReadFromStdOut(s, true));
}

TEST(ChildProcess, TerminateStopsTheWholeGroupAndLeavesNoZombie) {
    // Orphaned grandchildren come to this process, so the test can see them end.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    vtest::TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::chrono::milliseconds grace;
    } cases[] = {
        {{"fork", "60000", "sleep", "60000"}, 5000ms},              // obeys SIGTERM
        {{"ignoreterm", "fork", "60000", "sleep", "60000"}, 100ms}, // needs SIGKILL
    };
    for (const auto& c : cases) {
        ChildProcess p(Opts(c.args, dir.path(), {}, "t.out"));
        ASSERT_TRUE(p.Started());
        std::string out;
        ASSERT_TRUE(vtest::PollUntil([&] {
            p.ReadFromStdOut(out, true);
            return out.find('\n') != std::string::npos;
        }));
        pid_t grandchild = std::stoi(out.substr(out.find(' ') + 1));
        pid_t pid = p.Pid();
        ASSERT_TRUE(p.IsRunning());
        p.Terminate(c.grace);
        EXPECT_EQ(p.Status().kind, ExitStatus::Kind::Terminated);
        EXPECT_FALSE(p.Status().Success());
        EXPECT_FALSE(p.IsRunning());
        // The child is reaped in the background: it disappears from /proc entirely.
        EXPECT_TRUE(vtest::PollUntil([&] { return !ProcExists(pid); })) << "child left as zombie or alive";
        // The grandchild ends too (it was in the same group); reap it here.
        int st = 0;
        EXPECT_TRUE(vtest::PollUntil([&] { return ::waitpid(grandchild, &st, WNOHANG) == grandchild; }));
        EXPECT_TRUE(WIFSIGNALED(st));
        EXPECT_FALSE(ProcExists(grandchild));
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(ChildProcess, DestroyingARunningChildStopsIt) {
    vtest::TempDir dir;
    pid_t pid = -1;
    {
        ChildProcess p(Opts({"sleep", "60000"}, dir.path()));
        ASSERT_TRUE(p.Started());
        pid = p.Pid();
    }
    EXPECT_TRUE(vtest::PollUntil([&] { return !ProcExists(pid); }));
}

TEST(ChildProcess, DestroyingAnEndedChildReapsIt) {
    pid_t pid = -1;
    {
        ChildProcess p(Opts({"exit", "0"}));
        ASSERT_TRUE(p.Started());
        pid = p.Pid();
        ProcStat st;
        ASSERT_TRUE(vtest::PollUntil([&] { return ReadProcStat(pid, st) && st.state == 'Z'; }));
    }
    EXPECT_FALSE(ProcExists(pid));
}

TEST(ChildProcess, TerminateAfterTheEndChangesNothing) {
    ChildProcess p(Opts({"exit", "7"}));
    ASSERT_TRUE(WaitEnd(p));
    p.Terminate();
    EXPECT_EQ(p.Status().kind, ExitStatus::Kind::Exited);
    EXPECT_EQ(p.Status().code, 7);
}

TEST(ChildProcess, StartsOnlyOnce) {
    ChildProcess p(Opts({"exit", "0"}));
    ASSERT_TRUE(p.Started());
    EXPECT_FALSE(p.Start(Opts({"exit", "0"})));
    EXPECT_EQ(p.ErrorCode(), EBUSY);
    ASSERT_TRUE(WaitEnd(p));
}

TEST(ChildProcess, ManyStartsLeakNoDescriptor) {
    auto countFds = [] {
        int n = 0;
        for (auto& e : fs::directory_iterator("/proc/self/fd")) (void)e, ++n;
        return n;
    };
    vtest::TempDir dir;
    vtest::writeFile(dir / "in.txt", "x\n");
    int before = countFds();
    for (int i = 0; i < 200; ++i) {
        ChildProcess p(Opts({"echo"}, dir.path(), "in.txt", "out.txt"));
        ASSERT_TRUE(p.Started());
        if (i % 2)
            p.Terminate(0ms);
        else
            ASSERT_TRUE(WaitEnd(p));
        std::string s;
        p.ReadFromStdOut(s, true);
    }
    EXPECT_EQ(countFds(), before);
}

TEST(ChildProcess, ErrorTexts) {
    EXPECT_EQ(GetLastErrorText(0), "");
    EXPECT_EQ(GetLastErrorText(ENOENT), "No such file or directory");
    EXPECT_EQ(GetLastErrorText(EACCES), "Permission denied");
}

TEST(ChildProcess, StartsWithTheParentDeathSignalAndDefaultSignals) {
    // What VOREN does to its own signals must not reach its engines.
    struct sigaction ignore {}, caught {}, savedHup {}, savedXfsz {}, savedTerm {};
    ignore.sa_handler = SIG_IGN;
    caught.sa_handler = [](int) {};
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &savedHup), 0);
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &savedXfsz), 0);
    ASSERT_EQ(::sigaction(SIGTERM, &caught, &savedTerm), 0);
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old), 0);
    vtest::TempDir dir;
    ChildProcess p(Opts({"pdeathsig", "signals"}, dir.path(), {}, "s.txt"));
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::sigaction(SIGHUP, &savedHup, nullptr);
    ::sigaction(SIGXFSZ, &savedXfsz, nullptr);
    ::sigaction(SIGTERM, &savedTerm, nullptr);
    ASSERT_TRUE(p.Started()) << p.ErrorText();
    ASSERT_TRUE(WaitEnd(p));
    EXPECT_EQ(vtest::readFile(dir / "s.txt"), std::to_string(SIGKILL) +
                                                  "\nblocked 0\nSIGTERM default\nSIGINT default\nSIGHUP default\n"
                                                  "SIGPIPE default\nSIGXFSZ default\n");
}

TEST(ChildProcess, AChildDiesWithItsParent) {
    // The orphaned child comes to this process, so the test can see how it ended.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    vtest::TempDir dir;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        // A parent of the child that is killed without a chance to clean up.
        ::close(fds[0]);
        ChildProcess p(Opts({"sleep", "60000"}, dir.path()));
        const pid_t pid = p.Started() ? p.Pid() : -1;
        if (::write(fds[1], &pid, sizeof pid) != sizeof pid) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(fds[1]);
    pid_t child = -1;
    ASSERT_EQ(::read(fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    ::close(fds[0]);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(ProcExists(child));
    ::kill(parent, SIGKILL);
    ASSERT_EQ(::waitpid(parent, nullptr, 0), parent);
    int st = 0;
    EXPECT_TRUE(vtest::PollUntil([&] { return ::waitpid(child, &st, WNOHANG) == child; })) << "the child outlived its parent";
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(ChildProcess, KillAllChildGroupsEndsEveryChildAndWhatItStarted) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    vtest::TempDir dir;
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int i = 0; i < 3; ++i)
        children.push_back(std::make_unique<ChildProcess>(
            Opts({"ignoreterm", "fork", "60000", "sleep", "60000"}, dir.path(), {}, "k" + std::to_string(i))));
    std::vector<pid_t> grandchildren;
    for (int i = 0; i < 3; ++i) {
        ChildProcess& p = *children[static_cast<size_t>(i)];
        ASSERT_TRUE(p.Started());
        std::string out;
        ASSERT_TRUE(vtest::PollUntil([&] {
            p.ReadFromStdOut(out, true);
            return out.find('\n') != std::string::npos;
        }));
        grandchildren.push_back(std::stoi(out.substr(out.find(' ') + 1)));
    }
    EXPECT_FALSE(WaitAllChildrenEnded(0ms));
    KillAllChildGroups();
    EXPECT_TRUE(WaitAllChildrenEnded(20s));
    for (auto& p : children) {
        EXPECT_FALSE(p->IsRunning());
        EXPECT_EQ(p->Status().kind, ExitStatus::Kind::Signaled);
        EXPECT_EQ(p->Status().signal, SIGKILL);
    }
    for (pid_t g : grandchildren) {
        int st = 0;
        EXPECT_TRUE(vtest::PollUntil([&] { return ::waitpid(g, &st, WNOHANG) == g; }));
        EXPECT_TRUE(WIFSIGNALED(st));
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(ChildProcess, ExecFailuresAreReportedWhenTheStartIsAFork) {
    // Where vfork behaves as fork, the child shares no memory with the parent:
    // only the error pipe can carry the errno of a failed exec.
    vtest::TempDir dir;
    vtest::writeFile(dir / "notexec", "data");
    ::chmod((dir / "notexec").c_str(), 0644);
    struct Case {
        const char* name;
        fs::path program;
        fs::path workDir;
        int error;
    } cases[] = {
        {"missing program", dir / "missing-program", {}, ENOENT},
        {"not executable", dir / "notexec", {}, EACCES},
        {"missing working folder", Helper(), dir / "nowhere", ENOENT},
    };
    for (const bool fork : {true, false}) {
        UseForkForChildren(fork);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (fork ? " (fork)" : " (vfork)"));
            ChildProcessOptions o = Opts({"exit", "0"}, c.workDir);
            o.program = c.program;
            ChildProcess p(o);
            EXPECT_FALSE(p.Started());
            EXPECT_EQ(p.ErrorCode(), c.error);
            EXPECT_FALSE(p.IsRunning());
        }
        // A child that starts is in its own group as soon as Start returns.
        ChildProcess p(Opts({"sleep", "60000"}, dir.path()));
        ASSERT_TRUE(p.Started()) << p.ErrorText();
        ProcStat st;
        ASSERT_TRUE(ReadProcStat(p.Pid(), st));
        EXPECT_EQ(st.pgrp, p.Pid());
        p.Terminate(0ms);
    }
    UseForkForChildren(false);
}

TEST(ChildProcess, WhatAChildLeavesInItsGroupEndsWithItsNormalEnd) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    vtest::TempDir dir;
    for (const bool detached : {false, true}) {
        SCOPED_TRACE(detached ? "detached" : "watched");
        // The child starts a grandchild in its group, writes its pid and ends.
        ChildProcess p(Opts({"fork", "60000", "sleep", detached ? "2000" : "0", "exit", "0"}, dir.path(), {},
                            "g.out"));
        ASSERT_TRUE(p.Started());
        std::string out;
        ASSERT_TRUE(vtest::PollUntil([&] {
            p.ReadFromStdOut(out, true);
            return out.find('\n') != std::string::npos;
        }));
        const pid_t grandchild = std::stoi(out.substr(out.find(' ') + 1));
        const pid_t pid = p.Pid();
        if (detached) {
            p.Detach();
        } else {
            ASSERT_TRUE(WaitEnd(p));
            EXPECT_TRUE(p.Status().Success()) << p.Status().Text();
        }
        EXPECT_TRUE(vtest::PollUntil([&] { return !ProcExists(pid); }));
        int st = 0;
        EXPECT_TRUE(vtest::PollUntil([&] { return ::waitpid(grandchild, &st, WNOHANG) == grandchild; }))
            << "the grandchild outlived the child";
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(ChildProcess, TheDescriptorLimitIsRaisedForTheProgramAndNotForItsChildren) {
    struct rlimit start {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &start), 0);
    if (start.rlim_max != RLIM_INFINITY && start.rlim_max <= 128) GTEST_SKIP() << "hard limit " << start.rlim_max;
    // Started with a soft limit of 128, as many systems set it.
    const struct rlimit low {128, start.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    ASSERT_TRUE(RaiseDescriptorLimit());
    struct rlimit now {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, start.rlim_max);
    EXPECT_EQ(now.rlim_max, start.rlim_max);
    vtest::TempDir dir;
    ChildProcess p(Opts({"nofile"}, dir.path(), {}, "n.txt"));
    ASSERT_TRUE(WaitEnd(p));
    EXPECT_TRUE(p.Status().Success());
    EXPECT_EQ(vtest::readFile(dir / "n.txt"), "128 " + std::to_string(start.rlim_max) + "\n");
}
