// The small program through which a benchmark starts a program whose peak
// memory it compares: a process's peak resident memory (getrusage, wait4)
// counts that of the image it replaced, so a program started straight from a
// large benchmark would show the benchmark's memory. This one is small when
// it starts the program, waits for it and writes its resource use.
//   bench_usage_child USAGE OUT PROGRAM ARGS...
// USAGE receives "peak-KiB user-seconds system-seconds"; the program's
// standard output and error go to OUT ("" discards them). The exit code is
// the program's (127 when it could not be started, 126 when it did not exit).
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: bench_usage_child USAGE OUT PROGRAM ARGS...\n", stderr);
        return 2;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, argv[2][0] ? argv[2] : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid;
    const int started = posix_spawnp(&pid, argv[3], &fa, nullptr, argv + 3, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (started != 0) return 127;
    int status = 0;
    rusage use{};
    while (::wait4(pid, &status, 0, &use) < 0)
        if (errno != EINTR) return 126;
    if (std::FILE* f = std::fopen(argv[1], "w")) {
        std::fprintf(f, "%ld %.6f %.6f\n", use.ru_maxrss,
                     double(use.ru_utime.tv_sec) + 1e-6 * double(use.ru_utime.tv_usec),
                     double(use.ru_stime.tv_sec) + 1e-6 * double(use.ru_stime.tv_usec));
        std::fclose(f);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 126;
}
