// The Dose Evaluation window over a dose the program itself simulated: a
// batch run of VOREN on the stand-in engines builds and simulates a water
// phantom, then the window opens that project with its merged dose.
#include "evaluation/ui/FormDose3D.h"

#include "dose/ProjectVolumes.h"
#include "model/ColorLUT.h"
#include "model/Format.h"
#include "model/Project.h"
#include "support/waituntil.h"
#include "support/slicescene.h"
#include "support/testsupport.h"
#include "support/uitest.h"
#include "support/vorenprocess.h"
#include "views/ui/ViewPanels.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <thread>


using namespace voren;
using namespace voren::evaluation;
namespace fs = std::filesystem;

namespace {

// Runs VOREN with `args` in `dir` (offscreen, the fixture program folder, fast
// stand-ins); its exit code, -1 when it did not end within two minutes.
int RunVoren(const fs::path& dir, const std::vector<std::string>& args) {
    vtest::VorenProcess p(args, {dir, dir, dir / "stdout.txt", dir / "stderr.txt",
                                 {{"VOREN_APPDIR", vtest::ProgramAppDir()}, {"STANDIN_TIME_SCALE", "0.01"}}});
    return p.Wait(std::chrono::minutes(2));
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
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f, 60000));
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
    // Three significant digits, whatever the magnitude of the dose per history.
    const double atMax = dose->GetValueAtVoxel(dose->iMax, dose->jmax, dose->kmax);
    ASSERT_GT(atMax, 0);
    double shown = 0;
    ASSERT_TRUE(ParseDouble(f.findChild<QLineEdit*>("edDose")->text().toStdString(), shown))
        << f.findChild<QLineEdit*>("edDose")->text().toStdString();
    EXPECT_NEAR(shown, atMax, 0.005 * atMax);
    EXPECT_EQ(m.Views.edDose, f.findChild<QLineEdit*>("edDose")->text().toStdString());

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
