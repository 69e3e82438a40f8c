#include "dose/Slice.h"

#include "model/TextFile.h"
#include "model/UiServices.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace voren;

namespace {
std::vector<std::string> Lines(const std::filesystem::path& p) {
    std::vector<std::string> l;
    ReadTextLines(p, l);
    return l;
}
} // namespace

TEST(PlaneExport, DatTable) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    vtest::TempDir dir;
    TSlice s(AxisY, 2, 1, 0.5, 0.5, 0, 0, lbDose);
    s.dose()[0] = 1;
    s.dose()[1] = 2;
    std::string name = (dir / "plane").string();
    PlaneExportInfo info{"P1", "Prostate", "Linac A", 2, 6};
    s.SaveAsText(name, 3, 1.25, nullptr, "Gy", false, info);
    ASSERT_EQ(s.Error, 0);
    EXPECT_EQ(name, (dir / "plane.dat").string());
    auto l = Lines(name);
    EXPECT_EQ(l[1], "# VOREN " + std::string("1.0.0.0"));
    EXPECT_EQ(l[8], "# Nominal energy:   6 MV");
    EXPECT_EQ(l[17], "# Plane orientation: Axial");
    EXPECT_EQ(l[20], "0 0 0.0000 0.0000 1.0000");
    EXPECT_EQ(l[21], "1 0 0.5000 0.0000 2.0000");
    EXPECT_EQ(l[22], " ");
    EXPECT_EQ(l.back(), "# End-Of-File");
    EXPECT_NE(vtest::readFile(name).find("\r\n"), std::string::npos);
    std::string bad = (dir / "missing" / "plane").string();
    s.SaveAsText(bad, 3, 1.25, nullptr, "Gy", true, info);
    EXPECT_EQ(s.Error, 1);
    EXPECT_EQ(ui.Messages.back().Text, "Cannot create the dose uncertainty file");
}

TEST(PlaneExport, OmniProRowsAgreeWithTheirLabels) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    vtest::TempDir dir;
    TSlice s(AxisZ, 3, 2, 0.2, 0.5, 1, 0, lbDose);
    for (int i = 0; i < 6; ++i) s.dose()[i] = 0.5 * (i + 1); // row 0: 0.5 1 1.5, row 1: 2 2.5 3
    const auto f = (dir / "p.opg").string();
    s.SaveAsMTXX(f, 0.5, "Gy", "WS");
    ASSERT_EQ(s.Error, 0);
    auto l = Lines(f);
    EXPECT_EQ(l[3], "Separator:          \",\"");
    EXPECT_EQ(l[15], "Data Unit:          mGy");
    EXPECT_EQ(l[17], "Plane:              XY");
    EXPECT_EQ(l[28], "X[cm]      -0.20 ,   0.00 ,   0.20 ,");
    EXPECT_EQ(l[30], "    0.50     ,   2000.000 ,   2500.000 ,   3000.000 ,") << "row 1 on its own label";
    EXPECT_EQ(l[31], "    0.00     ,    500.000 ,   1000.000 ,   1500.000 ,");
    s.SaveAsMTXX(f, 0.5, "1/10%", "WS");
    l = Lines(f);
    EXPECT_EQ(l[13], "Data Type:          Rel. Dose");
    EXPECT_EQ(l[31], "    0.00     ,      0.500 ,      1.000 ,      1.500 ,");
    s.SaveAsMTXX((dir / "no" / "p.opg").string(), 0.5, "Gy", "WS");
    EXPECT_EQ(s.Error, 1);
    EXPECT_EQ(ui.Messages.back().Text, "Cannot create the dose file");
}
