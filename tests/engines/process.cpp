#include "process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace etest {

Process::~Process() {
    if (pid_ > 0 && !done_) {
        ::kill(pid_, SIGKILL);
        int st;
        ::waitpid(pid_, &st, 0);
    }
}

bool Process::start(const std::filesystem::path& exe, const std::filesystem::path& cwd,
                    const std::filesystem::path& in, const std::filesystem::path& out,
                    const std::map<std::string, std::string>& env, const std::vector<std::string>& args) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string s(*e);
        auto eq = s.find('=');
        if (eq != std::string::npos) vars[s.substr(0, eq)] = s.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
        if (v.empty())
            vars.erase(k);
        else
            vars[k] = v;
    }
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : vars) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string inPath = in.empty() ? std::string("/dev/null") : std::filesystem::absolute(in).string();
    const std::string outPath = std::filesystem::absolute(out).string();
    posix_spawn_file_actions_addopen(&fa, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // Only the three standard descriptors reach the child.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    std::string exeStr = exe.string();
    std::vector<std::string> argStrings = args;
    std::vector<char*> argv = {exeStr.data()};
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, exeStr.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        pid_ = -1;
        return false;
    }
    done_ = false;
    return true;
}

bool Process::finished() {
    if (done_) return true;
    if (pid_ <= 0) return true;
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        done_ = true;
        if (WIFEXITED(st)) exitCode_ = WEXITSTATUS(st);
        if (WIFSIGNALED(st)) signal_ = WTERMSIG(st);
    }
    return done_;
}

bool Process::wait(double seconds) {
    return waitFor([this] { return finished(); }, seconds);
}

void Process::terminate(int sig) {
    if (pid_ > 0 && !done_) ::kill(pid_, sig);
}

int runToEnd(const std::filesystem::path& exe, const std::filesystem::path& cwd,
             const std::filesystem::path& in, const std::filesystem::path& out,
             const std::map<std::string, std::string>& env, double timeout,
             const std::vector<std::string>& args) {
    Process p;
    if (!p.start(exe, cwd, in, out, env, args)) return -100;
    if (!p.wait(timeout)) {
        p.terminate(SIGKILL);
        p.wait(5);
        return -101;
    }
    return p.exitCode();
}

} // namespace etest
