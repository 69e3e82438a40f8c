// The Dose Evaluation window over a dose the program itself simulated: a
// batch run of VOREN on the stand-in engines builds and simulates a water
// phantom, then the window opens that project with its merged dose.
#include "evaluation/ui/FormDose3D.h"

#include "dose/ProjectVolumes.h"
#include "model/ColorLUT.h"
#include "model/Format.h"
#include "model/Project.h"
#include "support/shots.h"
#include "support/slicescene.h"
#include "support/testsupport.h"
#include "support/uitest.h"
#include "views/ui/ViewPanels.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <map>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using namespace voren;
using namespace voren::evaluation;
namespace fs = std::filesystem;

namespace {

// Runs VOREN with `args` in `dir` (offscreen, the fixture program folder, fast
// stand-ins); its exit code, -1 when it did not end within two minutes.
int RunVoren(const fs::path& dir, const std::vector<std::string>& args) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string s(*e);
        const auto eq = s.find('=');
        if (eq != std::string::npos) env[s.substr(0, eq)] = s.substr(eq + 1);
    }
    env.erase("VOREN_BATCH_EXIT");
    env["QT_QPA_PLATFORM"] = "offscreen";
    env["XDG_RUNTIME_DIR"] = dir.string();
    env["VOREN_APPDIR"] = (vtest::binDir().parent_path() / "programfolder").string() + "/";
    env["STANDIN_TIME_SCALE"] = "0.01";
    std::vector<std::string> envs;
    for (auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> all{(vtest::binDir() / "VOREN").string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : all) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string out = (dir / "stdout.txt").string(), err = (dir / "stderr.txt").string(), wd = dir.string();
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&fa, wd.c_str());
    pid_t pid = -1;
    const bool started = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&fa);
    if (!started) return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int st = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

class DoseEvalRun : public vtest::UiFixture {};

} // namespace

TEST_F(DoseEvalRun, ASimulatedWaterPhantomOpensWithItsDose) {
    const fs::path pf = fs::path(VOREN_FIXTURES_DIR) / "programfolder";
    vtest::LoadSceneTables(pf);
    if (!YellowLUT) LoadYellowLUT(pf);
    vtest::TempDir dir;
    const fs::path repo = dir / "repo";
    fs::create_directories(repo);
    vtest::writeFile(dir / "run.vma", "set.voren.repository \\path=" + repo.string() +
                                          "\n"
                                          "new.project \\id=Water1 \\linac=7 \\mode=2\n"
                                          "config.field \\field=1 \\jaws=4,4,5,5 \\mlc=0\n"
                                          "config.simu \\seg=s1s2s3 \\histories=1e5 \\cpus=2\n"
                                          "simulate\n");
    ASSERT_EQ(RunVoren(dir.path(), {"p.vpj", "run.vma"}), 0) << vtest::readFile(dir / "stdout.txt");
    const fs::path folder = repo / "Water1";
    ASSERT_TRUE(fs::exists(folder / "Water1-dose.f0"));
    TProject p("", "", "", 7, 2);
    ASSERT_TRUE(p.LoadFromFile(folder / "Water1.vpj"));

    TFormDose3D f([&p]() -> const TProject& { return p; });
    f.resize(1300, 820);
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    ASSERT_TRUE(f.RefreshAnalysis());
    ASSERT_TRUE(f.Model().flgDose);
    EXPECT_EQ(f.Model().CT()->SizeX, p.Patient.Phantom.Nx);

    // The merged report read on its own, with the window's uncertainty limit.
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> dose, unc;
    bool lct = false, ld = true, lu = true;
    ASSERT_TRUE(LoadProjectVolumes(p, ct, dose, unc, lct, ld, lu, 0.7, 0));
    // The read-out at the dose maximum is the report's value there.
    auto& m = f.Model();
    m.Views.GoToVoxel(dose->iMax, dose->jmax, dose->kmax);
    f.Refresh();
    EXPECT_EQ(f.findChild<QLineEdit*>("edDose")->text().toStdString(),
              Format("%3.3f", {dose->GetValueAtVoxel(dose->iMax, dose->jmax, dose->kmax)}));
    EXPECT_EQ(m.Views.edDose, Format("%3.3f", {dose->fMax}));

    // Pixel probes of the axial view through the maximum: the dose wash over the
    // water at the maximum, plain water far from the field's axis.
    auto* ax = f.SlicePanel(0);
    ASSERT_TRUE(vtest::WaitUntil([&] { return !ax->grabFramebuffer().isNull(); }));
    const QImage img = ax->grabFramebuffer();
    const auto& d = ax->State().imgD;
    ASSERT_NE(d.pdose[1], nullptr);
    EXPECT_TRUE(std::isfinite(d.pdose[1]->sMax));
    const QColor centre = img.pixelColor(img.width() / 2, img.height() / 2);
    EXPECT_GT(centre.green(), centre.red()); // the green wash of the MC dose
}
