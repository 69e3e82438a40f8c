// The macro run loop and the batch: a 10 000-line macro of comments and
// get.env lines through the loop (console copy at most once a second, DEX
// file), and the program from start to exit on an empty and on that macro
// (offscreen platform, when the VOREN binary was built beside this one).
#include "model/Project.h"
#include "model/UiServices.h"
#include "shell/MacroEnvCommands.h"
#include "shell/MacroRunner.h"
#include "shell/MacroState.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

fs::path BenchFolder() {
    auto p = fs::temp_directory_path() / ("voren-macrorun-bench-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
}

std::vector<std::string> MacroLines(int n) {
    std::vector<std::string> lines;
    for (int i = 0; i < n; ++i) lines.push_back(i % 2 ? "get.env" : "# comment " + std::to_string(i));
    return lines;
}

void BM_RunLoop(benchmark::State& st) {
    const fs::path dir = BenchFolder();
    voren::HeadlessUiServices ui;
    voren::ScopedUiServices scope(ui);
    voren::InitMacroEngine();
    voren::TProject p("B", "B", "B.vpj", 6, 2);
    p.Path = dir.string();
    voren::ScopedCurrentProject cur(p);
    voren::TMacroRunner runner;
    voren::RegisterEnvironmentCommands(runner);
    runner.OpenMacroMode(p.Path);
    const auto lines = MacroLines(static_cast<int>(st.range(0)));
    for (auto _ : st) {
        voren::MacroEngine().MacName = "bench.vma";
        if (runner.Exec(lines) != voren::RunOutcome::Finished) st.SkipWithError("run failed");
    }
    runner.CloseMacroMode();
    voren::DoneMacroEngine();
    fs::remove_all(dir);
}
BENCHMARK(BM_RunLoop)->Arg(10000)->Unit(benchmark::kMillisecond);

// The program from start to exit; -1 when it could not be started.
int RunVoren(const fs::path& dir, const std::string& macro) {
    const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path() / "VOREN";
    if (!fs::exists(exe)) return -1;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("VOREN_APPDIR=" + (exe.parent_path().parent_path() / "programfolder").string());
    env.push_back("XDG_RUNTIME_DIR=" + dir.string());
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{exe.string(), (dir / "p.vpj").string(), macro};
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_ProgramStartToExit(benchmark::State& st) {
    const fs::path dir = BenchFolder();
    const fs::path macro = dir / "m.vma";
    {
        std::ofstream f(macro);
        for (const auto& l : MacroLines(static_cast<int>(st.range(0)))) f << l << "\n";
    }
    for (auto _ : st) {
        if (RunVoren(dir, macro.string()) != 0) {
            st.SkipWithError("VOREN not built or the batch failed");
            break;
        }
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_ProgramStartToExit)->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
