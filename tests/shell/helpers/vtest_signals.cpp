// Helper program for the termination signal tests: the program's signal
// handling with an exit clean-up to do, and nothing else.
//   vtest_signals FOLDER answer|hold   waits for signals; "answer" ends each
//                                      clean-up at once, "hold" never does
//   vtest_signals FOLDER errno         raises signals until the notification
//                                      pipe is full, then tells whether a
//                                      further one left errno alone
// The emergency clean-up removes FOLDER/Proc1 and writes FOLDER/DEX.txt; the
// emergency exit status is 7. With "answer" it ends with 0 after the second
// clean-up. Lines on standard output: "ready", "request N", "answered N".
#include "model/ExitCleanup.h"
#include "shell/TerminationSignals.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace voren;
using namespace voren::shell;

namespace {

void Say(const std::string& line) {
    const std::string t = line + "\n";
    [[maybe_unused]] const ssize_t n = ::write(1, t.data(), t.size());
}

int Pending() {
    int n = 0;
    ::ioctl(TerminationNotifyFd(), FIONREAD, &n);
    return n;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 90;
    const fs::path folder = argv[1];
    const std::string mode = argv[2];
    if (!InstallTerminationSignals()) return 91;
    SetEmergencyExitStatus(7);
    fs::create_directories(folder / "Proc1");
    {
        std::error_code ec;
        fs::create_directories(folder / "Proc1" / "sub", ec);
    }
    AddExitFolder(folder / "Proc1");
    static const int owner = 0;
    SetExitFile(&owner, folder / "DEX.txt", "stopped\n");

    if (mode == "errno") {
        // Every request answered, none read: the pipe fills up.
        int last = -1;
        for (int i = 0; i < 1 << 20 && Pending() != last; ++i) {
            last = Pending();
            for (int k = 0; k < 1024; ++k) {
                ::raise(SIGTERM);
                TerminationCleanUpEnded();
            }
        }
        errno = EDOM;
        ::raise(SIGTERM);
        const int e = errno;
        Say(e == EDOM ? "errno kept" : "errno " + std::to_string(e));
        return 0;
    }

    Say("ready");
    int requests = 0;
    for (int t = 0; t < 1200; ++t) { // two minutes at most
        pollfd p{TerminationNotifyFd(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        if (!TakeTerminationRequest()) continue;
        ++requests;
        Say("request " + std::to_string(requests));
        if (mode == "answer") {
            TerminationCleanUpEnded();
            Say("answered " + std::to_string(requests));
            if (requests == 2) return 0;
        }
    }
    return 99;
}
