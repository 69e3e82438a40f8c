/*
 * Starts the test helper vtest_child through RunCommand and checks the returned bool, the
 * ExitStatus, the redirected files and the end of the child. Some calls wait for the child, others
 * return after starting it; a waiting call can also take a callback, which is called repeatedly
 * and stops the wait by returning false. Each test works in its own temporary folder, which is
 * also the child's working folder, so output files named relatively are read back from there.
 */
#include "run/RunCommand.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace fs = std::filesystem;
using namespace voren;
using namespace std::chrono_literals;

namespace {

CommandCall Call(std::vector<std::string> args, const fs::path& dir) {
    CommandCall c;
    c.program = vtest::binDir() / "vtest_child";
    c.args = std::move(args);
    c.workDir = dir;
    return c;
}

} // namespace

TEST(RunCommand, WaitingResultIsTheExitStatus) {
    vtest::TempDir dir;
    struct Case {
        std::vector<std::string> args;
        bool ok;
        ExitStatus::Kind kind;
    } cases[] = {
        {{"exit", "0"}, true, ExitStatus::Kind::Exited},
        {{"exit", "1"}, false, ExitStatus::Kind::Exited},
        {{"exit", "259"}, false, ExitStatus::Kind::Exited}, // the code is 259 & 255 = 3
        {{"signal", "11"}, false, ExitStatus::Kind::Signaled},
        {{"signal", "6"}, false, ExitStatus::Kind::Signaled},
    };
    for (const auto& c : cases) {
        // Declared inside the loop, so a kind left over from the previous case cannot satisfy the
        // check.
        ExitStatus st;
        EXPECT_EQ(RunCommand(Call(c.args, dir.path()), true, {}, &st), c.ok) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(st.kind, c.kind);
    }
}

TEST(RunCommand, RedirectionsAndARelativeProgramInTheWorkingFolder) {
    vtest::TempDir dir;
    // Program, input and output are all given by bare name, so the test passes only if each is
    // resolved against workDir and not against the folder of the test itself.
    fs::copy_file(vtest::binDir() / "vtest_child", dir / "preKXR");
    vtest::writeFile(dir / "preKXR.in", "materials\nWater.mat\n");
    CommandCall c;
    c.program = "preKXR"; // as the fast engine's runner names it, in its folder
    c.args = {"echo", "cwd"};
    c.stdinFile = "preKXR.in";
    c.stdoutFile = "preKXR.out";
    c.workDir = dir.path();
    ASSERT_TRUE(RunCommand(c, true));
    EXPECT_EQ(vtest::readFile(dir / "preKXR.out"),
              "materials\nWater.mat\n" + fs::canonical(dir.path()).string() + "\n");
}

TEST(RunCommand, CannotStart) {
    vtest::TempDir dir;
    CommandCall c = Call({"echo"}, dir.path());
    // The file is not created in the fresh folder, so the input cannot be opened; the status then
    // says NotEnded and not an exit code.
    c.stdinFile = "missing.in";
    ExitStatus st;
    EXPECT_FALSE(RunCommand(c, true, {}, &st));
    EXPECT_EQ(st.kind, ExitStatus::Kind::NotEnded);
    c = Call({}, dir.path());
    c.program = dir / "no-such-program";
    // Even without waiting, a program that cannot be started is reported by the result.
    EXPECT_FALSE(RunCommand(c, false));
}

TEST(RunCommand, WithoutWaitReturnsAtOnceAndTheChildIsReapedLater) {
    vtest::TempDir dir;
    CommandCall c = Call({"pid", "sleep", "300", "print", "done"}, dir.path());
    c.stdoutFile = "run.out";
    ASSERT_TRUE(RunCommand(c, false));
    std::string out;
    // The child writes its pid first. Waiting for the newline makes sure that the whole number is
    // there, as a partly written one would parse as another pid.
    ASSERT_TRUE(
        vtest::PollUntil([&] { return (out = vtest::readFile(dir / "run.out")).find('\n') != std::string::npos; }));
    const pid_t pid = std::stoi(out);
    EXPECT_TRUE(vtest::PollUntil([&] { return vtest::readFile(dir / "run.out").ends_with("done\n"); }));
    // Ended and reaped: no zombie stays behind.
    EXPECT_TRUE(vtest::PollUntil([&] { return !fs::exists("/proc/" + std::to_string(pid)); }));
}

TEST(RunCommand, WaitingPumpsWithoutSpinning) {
    vtest::TempDir dir;
    int calls = 0;
    ASSERT_TRUE(RunCommand(Call({"sleep", "300"}, dir.path()), true, [&] {
        ++calls;
        return true;
    }));
    EXPECT_GE(calls, 1);
    // A poll every 20 ms gives about 15 calls; a busy loop would give thousands.
    EXPECT_LT(calls, 100);
}

TEST(RunCommand, ATerminatingApplicationStopsTheWaitAndTheChild) {
    vtest::TempDir dir;
    CommandCall c = Call({"pid", "sleep", "60000"}, dir.path());
    c.stdoutFile = "t.out";
    int calls = 0;
    ExitStatus st;
    // The callback returns true on calls 1 to 4 and false on the 5th, long before the child's
    // sleep of 60000 would end.
    EXPECT_FALSE(RunCommand(
        c, true, [&] { return ++calls < 5; }, &st));
    EXPECT_EQ(st.kind, ExitStatus::Kind::Terminated);
    const pid_t pid = std::stoi(vtest::readFile(dir / "t.out"));
    EXPECT_TRUE(vtest::PollUntil([&] { return !fs::exists("/proc/" + std::to_string(pid)); }));
}
