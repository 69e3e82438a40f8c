// VOREN start-up: VOREN [project-file [macro-file]]
//
// The executable is small: it sets the OpenMP wait policy and then loads the
// program (libvoren_program.so, beside it, by its absolute path) and runs it. The OpenMP runtime
// reads its wait policy once, when it is loaded; it is loaded with the
// program, so the policy set here reaches it without starting the process a
// second time. Threads that spin between parallel loops take cores from the
// other threads of the team (and from other programs) on a busy computer;
// measured over the gamma analysis, IRON and the dose merge, waiting threads
// that sleep at once cost less than they save. The policy is set only when the
// user has chosen neither setting; engines started later inherit it.
#include "ostrellib.h"
#include "shell/Startup.h"

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

// The executable's own load-time import of the seed library: it does not
// start without the library or without its "seed".
extern "C" {
extern void (*const voren_program_seed_import)(int32_t, int32_t, int32_t, int32_t, int32_t*);
__attribute__((used)) void (*const voren_program_seed_import)(int32_t, int32_t, int32_t, int32_t, int32_t*) = &seed;
}

namespace {

// A write past the file size limit, or to a pipe whose reader has gone (a
// controlling program that stopped reading the batch's output), would end the
// program at once, leaving engines, staging files and a "running" data
// exchange file behind. Ignored, the write fails with EFBIG or EPIPE and the
// writer reports it.
void IgnoreWriteSignals() {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGXFSZ, &sa, nullptr);
    ::sigaction(SIGPIPE, &sa, nullptr);
}

// The program library beside the executable, by its absolute path: a
// search (LD_LIBRARY_PATH comes first) could find another one.
std::string ProgramLibrary() {
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof exe) return {};
    const std::string path(exe, static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return path.substr(0, slash + 1) + "libvoren_program.so";
}

} // namespace

int main(int argc, char** argv) {
    IgnoreWriteSignals();
    if (!std::getenv("OMP_WAIT_POLICY") && !std::getenv("GOMP_SPINCOUNT")) ::setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
    const std::string library = ProgramLibrary();
    if (library.empty()) {
        std::fprintf(stderr, "VOREN error: cannot load the program: the executable's folder is unknown\n");
        return voren::shell::exitcode::CannotStart;
    }
    void* program = ::dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
    using Main = int (*)(int, char**);
    Main run = program ? reinterpret_cast<Main>(::dlsym(program, "voren_program_main")) : nullptr;
    if (!run) {
        const char* why = ::dlerror();
        std::fprintf(stderr, "VOREN error: cannot load the program: %s\n", why ? why : library.c_str());
        return voren::shell::exitcode::CannotStart;
    }
    return run(argc, argv);
}
