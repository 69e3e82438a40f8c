// The measured-versus-calculated profile model: the measured file, the
// project's dose and the calculated profile in percent of its maximum.
#include "phasespace/PTestModel.h"

#include "dose/DoseReport.h"
#include "model/Project.h"
#include "model/UiServices.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace voren;
using namespace voren::phasespace;

namespace {

// A water phantom project of 10 x 2 x 2 voxels of 1 cm over x in [-5, 5] with
// dose 2 (x + 10) at the voxel centres, optionally without its dose file;
// the project claims the dose (s3 calculated) unless told not to.
struct Project {
    vtest::TempDir dir;
    TProject p{"PRJ", "Profile test", "PRJ.vpj", 1, 1};
    explicit Project(bool withDose, bool claimed = true) {
        p.ChangeStatus(Segments::s3, claimed ? StatusCalculated : StatusClearSimulated, false);
        p.Path = dir.path().string();
        p.Patient.Model = pmPhantom;
        TPhantom& ph = p.Patient.Phantom;
        ph.Xmin = -5, ph.Xmax = 5, ph.Ymin = -1, ph.Ymax = 1, ph.Zmin = 0, ph.Zmax = 2;
        ph.Nx = 10, ph.Ny = 2, ph.Nz = 2;
        if (!withDose) return;
        const DoseReportGrid g{10, 2, 2, -5, -1, 0, 1, 1, 1};
        std::vector<double> dose, unc;
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 10; ++i) {
                    dose.push_back(2 * (-5 + i + 0.5 + 10));
                    unc.push_back(0.01);
                }
        EXPECT_TRUE(WriteTallyReport(dir / "PRJ-dose.f0", g, dose, unc, 100));
    }
};

} // namespace

TEST(PTestModel, CalculatedProfileInPercentOfItsMaximum) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    Project prj(true);
    // Points inside the grid between voxel centres, one outside.
    vtest::writeFile(prj.dir / "m.dat", "# measured\n-4.5 0 1 50 1\n-2 0 1 60\n0.5 0 1 80\n4.5 0 1 100\n7 0 1 90\n");
    PTestModel m;
    ASSERT_TRUE(m.Run(prj.dir / "m.dat", prj.p));
    ASSERT_TRUE(m.mprof() && m.cprof() && m.dose());
    EXPECT_EQ(m.mprof()->count(), 5);
    EXPECT_EQ(m.cprof()->name, "Calculated");
    ASSERT_EQ(m.cprof()->count(), 4); // the point outside the dose grid is dropped
    const double xs[] = {-4.5, -2, 0.5, 4.5};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(m.cprof()->Get(i).v, 100 * (xs[i] + 10) / (4.5 + 10), 1e-9) << i;
    EXPECT_NEAR(m.cprof()->vMax, 100, 1e-9);
    EXPECT_DOUBLE_EQ(m.cprof()->Get(0).u, 1); // measured uncertainties are kept
    EXPECT_EQ(m.dprof(), nullptr);
    const PTestModel::View v = m.Get();
    EXPECT_EQ(v.Measured.size(), 5u);
    EXPECT_EQ(v.Calculated.size(), 4u);
    EXPECT_TRUE(v.Difference.empty());
    EXPECT_DOUBLE_EQ(v.Measured[4].y, 90);
    EXPECT_TRUE(ui.Messages.empty());
    m.Close();
    EXPECT_EQ(m.mprof(), nullptr);
    EXPECT_EQ(m.dose(), nullptr);
}

TEST(PTestModel, FailuresEndTheRun) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    Project prj(true);
    PTestModel m;
    EXPECT_FALSE(m.Run(prj.dir / "none.dat", prj.p));
    vtest::writeFile(prj.dir / "bad.dat", "1 2 3\n");
    EXPECT_FALSE(m.Run(prj.dir / "bad.dat", prj.p));
    EXPECT_EQ(m.mprof(), nullptr);
    // No dose file in the project folder.
    Project empty(false);
    vtest::writeFile(empty.dir / "m.dat", "0 0 1 5\n");
    EXPECT_FALSE(m.Run(empty.dir / "m.dat", empty.p));
    EXPECT_EQ(m.dose(), nullptr);
    EXPECT_EQ(m.cprof(), nullptr);
    EXPECT_FALSE(ProjectHasDoseFile(empty.dir.path(), "PRJ"));
    EXPECT_TRUE(ProjectHasDoseFile(prj.dir.path(), "PRJ"));
    // A dose file the project file does not claim is not the project's.
    Project unclaimed(true, false);
    vtest::writeFile(unclaimed.dir / "m.dat", "0 0 1 5\n");
    ui.Messages.clear();
    EXPECT_FALSE(m.Run(unclaimed.dir / "m.dat", unclaimed.p));
    EXPECT_EQ(m.dose(), nullptr);
    EXPECT_EQ(m.cprof(), nullptr);
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_EQ(ui.Messages[0].Text, "Error: The segment S3 of the project PRJ is not calculated: the file " +
                                       (unclaimed.dir / "PRJ-dose.f0").string() + " is not the project's dose");
}
