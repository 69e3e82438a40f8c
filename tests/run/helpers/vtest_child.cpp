// Helper program for the process tests. Runs its arguments as a small script,
// left to right:
//   echo          copy standard input to standard output until its end
//   print TEXT    write TEXT and a line end to standard output
//   err TEXT      write TEXT and a line end to standard error
//   write N       write N bytes ('a'..'z' repeated) to standard output
//   sleep MS      sleep MS milliseconds
//   exit N        end with exit code N
//   signal N      kill itself with signal N
//   fds           list its open descriptors (from /proc/self/fd), one a line
//   cwd           write its working folder
//   pid           write its process id
//   args          write every remaining argument on a line of its own, then end
//   ignoreterm    ignore SIGTERM from now on
//   fork MS       start a grandchild that sleeps MS milliseconds; write "grandchild PID"
//   pdeathsig     write the signal it gets when its parent ends (0: none)
//   nofile        write its soft and hard limits on open descriptors
//   signals       write "blocked N" (blocked signals) and, for SIGTERM, SIGINT,
//                 SIGHUP, SIGPIPE and SIGXFSZ, "SIG default|ignored|caught"
// Without "exit" it ends with code 0.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

void writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) std::_Exit(90);
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void writeLine(int fd, const std::string& s) {
    std::string t = s + "\n";
    writeAll(fd, t.data(), t.size());
}

void sleepMs(long ms) {
    struct timespec ts {
        ms / 1000, (ms % 1000) * 1000000L
    };
    while (nanosleep(&ts, &ts) != 0) {
    }
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string op = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) std::_Exit(91);
            return argv[++i];
        };
        if (op == "echo") {
            char buf[4096];
            for (;;) {
                ssize_t n = ::read(0, buf, sizeof buf);
                if (n <= 0) break;
                writeAll(1, buf, static_cast<size_t>(n));
            }
        } else if (op == "print") {
            writeLine(1, next());
        } else if (op == "err") {
            writeLine(2, next());
        } else if (op == "write") {
            long n = std::atol(next().c_str());
            std::string block;
            for (long k = 0; k < n; ++k) block.push_back(static_cast<char>('a' + k % 26));
            writeAll(1, block.data(), block.size());
        } else if (op == "sleep") {
            sleepMs(std::atol(next().c_str()));
        } else if (op == "exit") {
            return std::atoi(next().c_str());
        } else if (op == "signal") {
            int s = std::atoi(next().c_str());
            std::signal(s, SIG_DFL);
            ::kill(::getpid(), s);
            sleepMs(5000);
            return 92;
        } else if (op == "fds") {
            DIR* d = ::opendir("/proc/self/fd");
            if (!d) return 93;
            std::vector<int> fds;
            while (dirent* e = ::readdir(d)) {
                if (e->d_name[0] == '.') continue;
                int fd = std::atoi(e->d_name);
                if (fd != ::dirfd(d)) fds.push_back(fd);
            }
            ::closedir(d);
            std::sort(fds.begin(), fds.end());
            for (int fd : fds) writeLine(1, std::to_string(fd));
        } else if (op == "cwd") {
            char buf[4096];
            if (!::getcwd(buf, sizeof buf)) return 94;
            writeLine(1, buf);
        } else if (op == "pid") {
            writeLine(1, std::to_string(::getpid()));
        } else if (op == "args") {
            for (++i; i < argc; ++i) writeLine(1, argv[i]);
        } else if (op == "ignoreterm") {
            std::signal(SIGTERM, SIG_IGN);
        } else if (op == "fork") {
            long ms = std::atol(next().c_str());
            pid_t p = ::fork();
            if (p == 0) {
                sleepMs(ms);
                std::_Exit(0);
            }
            writeLine(1, "grandchild " + std::to_string(p));
        } else if (op == "pdeathsig") {
            int sig = -1;
            if (::prctl(PR_GET_PDEATHSIG, &sig) != 0) return 96;
            writeLine(1, std::to_string(sig));
        } else if (op == "nofile") {
            struct rlimit rl {};
            if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 97;
            writeLine(1, std::to_string(rl.rlim_cur) + " " + std::to_string(rl.rlim_max));
        } else if (op == "signals") {
            sigset_t blocked;
            ::sigprocmask(SIG_SETMASK, nullptr, &blocked);
            int n = 0;
            for (int s = 1; s < NSIG; ++s) n += sigismember(&blocked, s) == 1;
            writeLine(1, "blocked " + std::to_string(n));
            const std::pair<int, const char*> named[] = {
                {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}, {SIGPIPE, "SIGPIPE"}, {SIGXFSZ, "SIGXFSZ"}};
            for (const auto& [s, name] : named) {
                struct sigaction sa {};
                ::sigaction(s, nullptr, &sa);
                writeLine(1, std::string(name) + (sa.sa_handler == SIG_DFL   ? " default"
                                                  : sa.sa_handler == SIG_IGN ? " ignored"
                                                                             : " caught"));
            }
        } else {
            writeLine(2, "unknown operation " + op);
            return 95;
        }
    }
    return 0;
}
