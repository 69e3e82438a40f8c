// The Simulation Manager with 240 stand-in processes at real time, offscreen:
// Run to all running (per process), the GUI thread's CPU time while they run
// (/proc/self/task/<tid>/stat), and one refresh of the window's 240 rows.
// Uses the test installation build/programfolder.
#include "dose/CTVolume.h"
#include "model/PathsConfig.h"
#include "model/Project.h"
#include "model/UiServices.h"
#include "model/ui/Look.h"
#include "run/ui/SimuManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <QTest>

#include <cstdio>
#include <fstream>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace voren;

namespace {

void WriteText(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// CPU milliseconds of this thread.
double ThreadCpuMs() {
    std::ifstream f("/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    std::istringstream rest(text.substr(close + 1));
    std::string w;
    long long ut = 0, st = 0;
    for (int i = 3; i <= 15 && rest >> w; ++i) {
        if (i == 14) ut = std::stoll(w);
        if (i == 15) st = std::stoll(w);
    }
    return (ut + st) * 1000.0 / ::sysconf(_SC_CLK_TCK);
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("STANDIN_TIME_SCALE", "1", 1);
    QApplication app(argc, argv);
    model::ApplyVorenLook(app);
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    const fs::path programs = bin.parent_path() / "programfolder";
    ProgramPaths paths;
    std::string message;
    if (!LoadPathsConfig(programs.string()) || !ReadPathsConfig(programs.string(), paths, message)) {
        std::fprintf(stderr, "no test installation: %s\n", message.c_str());
        return 1;
    }
    const fs::path dir = bin.parent_path() / ("bench-simmanager-" + std::to_string(::getpid()));
    fs::create_directories(dir / "project");
    TProject project("proj", "Bench", "", 6, 2);
    project.Path = (dir / "project").string();
    project.Patient.Model = pmCT;
    for (Segments s : AllSegments) {
        TSimSetup& seg = project.SimData.Setup(s);
        seg.Active = s != Segments::s2e;
        seg.StopMode = smHistories;
        seg.nHistories = 240 * 1e9;
        seg.tRefresh = 60;
    }
    project.Linac().Field(0).IsoPos = {0, 0, 1.5};
    TCTVolume ct(project.Path, "proj", TVolume::Bounds{-2, 2, -2, 2, 0, 3}, 4, 4, 3, lbCT, 1000,
                 TCTVolume::Margin::None);
    ct.SaveToFile();
    WriteText(dir / "project" / "proj.dspt", "MAT# heading\n"
                                             " 1   Muscle.mat  1e5 5e4 1e5 0.1 0.1 1e5 4e4 0.5 MUSCLE\n"
                                             " 2   Bone.mat    1e5 5e4 1e5 0.1 0.1 1e5 4e4 0.5 BONE\n"
                                             " 0   (SET MAT=0 TO END LIST)\n");
    std::string vox = "# VOREN\r\n# v\r\n# ZelVox file\r\n#\r\n[SECTION VOXELS HEADER v.2008-04-13]\r\n"
                      "4 4 3\r\n1.00000 1.00000 1.00000\r\n1\r\n2\r\n0\r\n[END OF VXH SECTION]\r\n";
    for (int i = 0; i < 48; ++i) vox += "25 1.0000E+000\r\n";
    WriteText(dir / "project" / "proj.vox", vox);

    RunControlSettings s;
    s.paths = paths;
    TSimRunControl rc(s);
    run::TFSimuManager win(rc);
    win.resize(900, 420);
    win.show();
    const int n = limits::MaxProcesses;
    QElapsedTimer t;
    t.start();
    if (!win.StartRun(project, n)) return 1;
    const bool running = QTest::qWaitFor([&] { return rc.Phase() == RunPhase::Waiting; }, 600000);
    const double startMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
    if (!running) {
        std::fprintf(stderr, "the processes did not all start: %s\n", rc.RunStatus().c_str());
        return 1;
    }
    std::printf("Run to all %d running: %.0f ms, %.1f ms per process (target < 100)\n", n, startMs, startMs / n);

    const double cpu0 = ThreadCpuMs();
    QElapsedTimer w;
    w.start();
    QTest::qWait(30000);
    const double cpuMs = ThreadCpuMs() - cpu0;
    const double wallMs = static_cast<double>(w.nsecsElapsed()) / 1e6;
    std::printf("GUI thread while %d engines run: %.0f ms CPU in %.0f ms, %.2f %% of one core (target < 2)\n", n,
                cpuMs, wallMs, 100.0 * cpuMs / wallMs);

    // One refresh of every row that changed, painted.
    double worst = 0, sum = 0;
    for (int i = 0; i < 20; ++i) {
        for (int k = 0; k < n; ++k) rc.Core(k).subProcInfo.lastHist += 1; // every row changes
        QElapsedTimer r;
        r.start();
        win.RefreshAll(false);
        win.sgCPUs->viewport()->repaint();
        const double ms = static_cast<double>(r.nsecsElapsed()) / 1e6;
        worst = std::max(worst, ms);
        sum += ms;
    }
    std::printf("Refresh of %d changed rows: %.2f ms mean, %.2f ms worst (target < 10)\n", n, sum / 20, worst);

    ui.Answers.push_back(Answer::Yes);
    rc.MasterReset();
    (void)QTest::qWaitFor([&] { return !rc.InProgress(); }, 60000);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
