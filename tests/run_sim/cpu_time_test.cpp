// The CPU time of real child processes, read from the system: a busy child's
// grows, an idle child's stays.
#include "run/SimCore.h"

#include "model/TextFile.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace voren;

namespace {

// A forked child that spins or sleeps until killed.
class Child {
public:
    // After the fork the child never leaves this constructor: both branches loop for good, so no
    // second copy of the test program runs on. The parent alone gets a built object.
    explicit Child(bool busy) {
        pid_ = ::fork();
        if (pid_ == 0) {
            if (busy) {
                // volatile keeps the compiler from dropping the loop; the unsigned product wraps,
                // which is defined.
                volatile uint64_t x = 1;
                for (;;) x = x * 6364136223846793005ULL + 1;
            }
            for (;;) ::pause();
        }
    }
    ~Child() {
        // A failed fork leaves -1 here, and kill(-1) would signal every process this user may
        // signal. The waitpid after the kill reaps the child, so no zombie stays.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

    // The state letter of /proc/<pid>/stat.
    char State() const {
        std::string text;
        if (!ReadFileBytes("/proc/" + std::to_string(pid_) + "/stat", text)) return '?';
        // The command name stands in parentheses and may hold ')' itself, so the last one counts:
        // in "12 (a) b) S 1" the letter is two places after it.
        const auto close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
    }

private:
    pid_t pid_ = -1;
};

} // namespace

TEST(ProcessCpuTime, ABusyChildsTimeGrows) {
    Child busy(true);
    ASSERT_GT(busy.pid(), 0);
    const std::optional<int64_t> first = ProcessCpuTimeMs(busy.pid());
    ASSERT_TRUE(first.has_value());
    EXPECT_GE(*first, 0);
    EXPECT_TRUE(vtest::PollUntil(
        [&] {
            const auto now = ProcessCpuTimeMs(busy.pid());
            return now && *now >= *first + 50;
        },
        std::chrono::seconds(60)));
}

TEST(ProcessCpuTime, AnIdleChildsTimeStays) {
    Child idle(false);
    ASSERT_GT(idle.pid(), 0);
    // Between fork and pause the child still uses CPU time, so the first reading waits until it
    // sleeps.
    ASSERT_TRUE(vtest::PollUntil([&] { return idle.State() == 'S'; }, std::chrono::seconds(60)));
    const std::optional<int64_t> first = ProcessCpuTimeMs(idle.pid());
    ASSERT_TRUE(first.has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(ProcessCpuTimeMs(idle.pid()), first);
}

TEST(ProcessCpuTime, NoTimeForAProcessThatIsGone) {
    pid_t pid = ::fork();
    // _exit skips the exit handlers and stdio buffers copied from the parent.
    if (pid == 0) ::_exit(0);
    ASSERT_GT(pid, 0);
    ::waitpid(pid, nullptr, 0);
    EXPECT_FALSE(ProcessCpuTimeMs(pid).has_value());
    EXPECT_FALSE(ProcessCpuTimeMs(0).has_value());
    EXPECT_FALSE(ProcessCpuTimeMs(-4).has_value());
}
