// VOREN start-up: VOREN [project-file [macro-file]]
#include "shell/ui/Startup.h"

#include <csignal>
#include <cstdlib>

#include <unistd.h>

namespace {

// The OpenMP runtime reads its wait policy once, when it is loaded, before
// main. Threads that spin between parallel loops take cores from the other
// threads of the team (and from other programs) on a busy computer; measured
// over the gamma analysis, IRON and the dose merge, waiting threads that sleep
// at once cost less than they save. When the user has chosen neither setting,
// the program starts itself again once with the policy set.
void SetOpenMPWaitPolicy(char** argv) {
    if (std::getenv("OMP_WAIT_POLICY") || std::getenv("GOMP_SPINCOUNT")) return;
    if (::setenv("OMP_WAIT_POLICY", "PASSIVE", 0) != 0) return;
    ::execv("/proc/self/exe", argv);
    // Not restarted: the program goes on with the runtime's own policy.
}

// A write past the file size limit, or to a pipe whose reader has gone (a
// controlling program that stopped reading the batch's output), would end the
// program at once, leaving engines, staging files and a "running" data
// exchange file behind. Ignored, the write fails with EFBIG or EPIPE and the
// writer reports it; the restart below keeps the dispositions.
void IgnoreWriteSignals() {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGXFSZ, &sa, nullptr);
    ::sigaction(SIGPIPE, &sa, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    IgnoreWriteSignals();
    SetOpenMPWaitPolicy(argv);
    return voren::shell::VorenMain(argc, argv);
}
