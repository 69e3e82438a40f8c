#include "dose/GammaPoints.h"

#include "model/UiServices.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace voren;
using B = TVolume::Bounds;

namespace {
std::unique_ptr<TDosVolume> Uniform(double value) {
    auto d = std::make_unique<TDosVolume>("", "d", B{0, 2.5, 0, 2.5, 0, 2.5}, 10, 10, 10, kodRaw);
    for (int64_t n = 0; n < d->VoxelCount(); ++n) d->dose()[n] = value;
    d->SetMaxMin();
    return d;
}
} // namespace

TEST(GammaPoints, ReadsFieldsInTheirOrderAndRefusesBadFiles) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    vtest::TempDir dir;
    vtest::writeFile(dir / "p.txt", "# label x z y dose\n12 10.5 20 30.2 1.85\n\n3 1 2 3 4 extra\n");
    arbdose pts;
    EXPECT_EQ(ReadGammaPointFile(dir / "p.txt", pts), 2);
    EXPECT_EQ(pts.vox[0].lab, 12);
    EXPECT_DOUBLE_EQ(pts.vox[0].vi, 10.5);
    EXPECT_DOUBLE_EQ(pts.vox[0].vk, 20);
    EXPECT_DOUBLE_EQ(pts.vox[0].vj, 30.2);
    EXPECT_DOUBLE_EQ(pts.dose[0], 1.85);
    // A short line ends the list.
    vtest::writeFile(dir / "s.txt", "1 1 1 1 1\n2 2 2\n3 3 3 3 3\n");
    EXPECT_EQ(ReadGammaPointFile(dir / "s.txt", pts), 1);
    vtest::writeFile(dir / "b.txt", "1 1 x 1 1\n2 2 2 2 2\n");
    EXPECT_EQ(ReadGammaPointFile(dir / "b.txt", pts), -1);
    EXPECT_TRUE(pts.vox.empty());
    EXPECT_EQ(ui.Messages.back().Text, "Error: The file format is not correct");
    EXPECT_EQ(ReadGammaPointFile(dir / "none.txt", pts), -1);
    EXPECT_EQ(ui.Messages.back().Text, "Error: Cannot open the file" + (dir / "none.txt").string());
}

TEST(GammaPoints, LocalGammaStatisticsAndPassRule) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    auto d = Uniform(2.0);
    arbdose pts;
    pts.vox = {{1, 5, 5, 5}, {2, 5, 5, 5}, {3, 5, 5, 5}, {4, 50, 5, 5}, {5, 5, 5, 5}};
    pts.dose = {2.0, 2.0 / (1 - 0.01049), 2.0 / (1 - 0.0106), 2.0, 0.0};
    pts.np = 5;
    multresults res;
    ComputePointGamma(*d, 0.3, 1, pts, res);
    EXPECT_DOUBLE_EQ(res.gindex[0], 0);
    EXPECT_DOUBLE_EQ(res.ave[0], 2.0);
    EXPECT_DOUBLE_EQ(res.sigma[0], 0);
    EXPECT_NEAR(res.gindex[1], 1.049, 1e-9);
    EXPECT_NEAR(res.gindex[2], 1.06, 1e-9);
    EXPECT_DOUBLE_EQ(res.gindex[3], kUnjudgedGamma) << "outside the dose";
    EXPECT_DOUBLE_EQ(res.gindex[4], kUnjudgedGamma) << "a reference dose of 0";
    EXPECT_DOUBLE_EQ(res.gpr, 40.0);
    ASSERT_FALSE(ui.Messages.empty());
    EXPECT_EQ(ui.Messages.back().Kind, MessageKind::Warning);
}

TEST(GammaPoints, ResultsFileNextToThePointFile) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    vtest::TempDir dir;
    vtest::writeFile(dir / "points.txt", "7 4 4 4 2.0\n");
    auto d = Uniform(2.0);
    arbdose pts;
    multresults res;
    GammaAtPoints(dir / "points.txt", d.get(), 0.3, 3, pts, res);
    ASSERT_EQ(pts.np, 1);
    EXPECT_EQ(pts.filename, (dir / "points.txt").string());
    ASSERT_TRUE(SaveGammaPointResults(dir / "points.txt", "dose.bin", "P1", pts, res));
    EXPECT_EQ(GammaResultsFileName(dir / "points.txt"), dir / "points-gamma.dat");
    const std::string text = vtest::readFile(dir / "points-gamma.dat");
    EXPECT_NE(text.find("# Criteria for gamma index (dose [%], DTA [cm]): (3.00,0.30)\n"), std::string::npos);
    EXPECT_NE(text.find("# Gamma pass rate 100.00% \n"), std::string::npos);
    EXPECT_NE(text.find("# Project: P1\n"), std::string::npos);
    EXPECT_NE(text.find("\n7 \t      4.0 \t   4.0 \t   4.0 \t  2.00 \t     2.00 \t    0.00 \t 0.0\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(ui.Messages.back().Text,
              "Results of gamma analysis were saved in the file: " + (dir / "points-gamma.dat").string());
}
