// The profile window's model: image placement, cross-hair, dragging, series
// visibility, the bin mark and the text pages.
#include "phasespace/DistProfileModel.h"

#include "model/Format.h"
#include "model/TextFile.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace voren;
using namespace voren::phasespace;

namespace {

TParticle at(double x, double y) {
    TParticle p;
    p.kPar = 1;
    p.E = 1;
    p.X = static_cast<float>(x);
    p.Y = static_cast<float>(y);
    p.Wt = 1;
    p.W = 1;
    return p;
}

// A map over [x1, x2] x [y1, y2] with more particles towards +x and +y.
std::unique_ptr<T2DProbDistrib> Map(double x1, double x2, double y1, double y2, double bin,
                                    magTypes m = mtParticle) {
    TSetUp s;
    s.x1 = x1, s.x2 = x2, s.y1 = y1, s.y2 = y2;
    s.Bin = bin;
    s.mType = m;
    s.kPar = 1;
    s.Title = "Map";
    auto d = std::make_unique<T2DProbDistrib>(s);
    EXPECT_TRUE(d->InitProcessing());
    int64_t h = 0;
    for (double x = x1 + bin / 2; x < x2; x += bin)
        for (double y = y1 + bin / 2; y < y2; y += bin) {
            const int n = 1 + static_cast<int>(3 * (x - x1) + (y - y1));
            for (int k = 0; k < n; ++k) d->ProcessParticle(at(x, y), ++h);
        }
    d->nShower = double(h);
    d->EndProcessing();
    return d;
}

} // namespace

struct SizeCase {
    int32_t nx, ny;
    PixRect r;
};

class ImageSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ImageSize, Placement) {
    EXPECT_EQ(AdjustImageSize(GetParam().nx, GetParam().ny), GetParam().r);
}

INSTANTIATE_TEST_SUITE_P(Table, ImageSize,
                         ::testing::Values(SizeCase{50, 100, {149, 40, 161, 320}},
                                           SizeCase{100, 50, {70, 119, 320, 161}},
                                           SizeCase{10, 10, {70, 40, 320, 321}},
                                           SizeCase{1, 640, {229, 40, 1, 320}},
                                           SizeCase{3, 7, {161, 40, 138, 320}}));

TEST(DistProfile, ShowStartsAtTheCentreWithCaptionsAndLines) {
    auto map = Map(-2, 2, -1, 3, 0.2); // 20 x 20 bins
    DistProfileModel m;
    m.SetDistribution(map.get(), nullptr);
    m.Show();
    const auto& v = m.Get();
    EXPECT_EQ(v.Caption, "Profile of the spatial distribution");
    EXPECT_EQ(v.LeftAxisTitle, "p(X/Y) [1/cm2 per history]");
    EXPECT_EQ(v.BottomAxisTitle, "X or Y [cm]");
    EXPECT_EQ(v.Image, (PixRect{70, 40, 320, 321}));
    EXPECT_EQ(v.IndX, 10);
    EXPECT_EQ(v.IndY, 10);
    EXPECT_DOUBLE_EQ(v.wBin, 16);
    EXPECT_EQ(v.LineXWidth, 16);
    EXPECT_EQ(v.LineYHeight, 16); // 321 / 20 = 16.05
    EXPECT_EQ(v.CurPosX, 70 + 160);
    EXPECT_EQ(v.CurPosY, 40 + 160);
    EXPECT_EQ(v.XLabel, "x = 0.00");
    EXPECT_EQ(v.YLabel, "y = 1.00");
    EXPECT_EQ(v.Picture.width, 20);
    EXPECT_EQ(v.Picture.height, 20);
    // The profiles cross at the lines: row IndY along x, column IndX along y.
    ASSERT_TRUE(m.PXD() && m.PYD());
    ASSERT_EQ(v.Points[DistProfileModel::XSeries].size(), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_DOUBLE_EQ(v.Points[DistProfileModel::XSeries][size_t(i)].y, map->GetValueAt(i, 10));
        EXPECT_DOUBLE_EQ(v.Points[DistProfileModel::YSeries][size_t(i)].y, map->GetValueAt(10, i));
        EXPECT_DOUBLE_EQ(v.Points[DistProfileModel::YSTUSeries][size_t(i)].err, map->GetSTUValueAt(10, i));
    }
    EXPECT_GT(map->GetValueAt(19, 10), map->GetValueAt(0, 10));
    EXPECT_TRUE(v.SeriesVisible[0] && v.SeriesVisible[1]);
    EXPECT_FALSE(v.SeriesVisible[2] || v.SeriesVisible[3]);

    auto e = Map(0, 1, 0, 2, 0.1, mtEnergy);
    DistProfileModel me;
    me.SetDistribution(e.get(), nullptr);
    me.Show();
    EXPECT_EQ(me.Get().Caption, "Profile of the spatial distribution of energy");
    EXPECT_EQ(me.Get().LeftAxisTitle, "p(E) [keV/cm2 per history]");
    EXPECT_EQ(me.Get().Image, (PixRect{149, 40, 161, 320}));
    EXPECT_EQ(me.Get().IndX, 5);
    EXPECT_EQ(me.Get().IndY, 10);
}

TEST(DistProfile, CentreRoundsHalvesToEven) {
    // Half widths of 0.25 and 0.75 bins of 0.5: 0.5 -> 0 and 1.5 -> 2.
    auto map = Map(0, 0.5, 0, 1.5, 0.5);
    DistProfileModel m;
    m.SetDistribution(map.get(), nullptr);
    m.Show();
    EXPECT_EQ(m.Get().IndX, 0);
    EXPECT_EQ(m.Get().IndY, 2);
}

TEST(DistProfile, NothingWithoutADistribution) {
    DistProfileModel m;
    m.Show();
    m.LineXDown(0);
    m.LineXMove(100);
    m.LineXUp();
    EXPECT_TRUE(m.Get().Caption.empty());
    EXPECT_EQ(m.PXD(), nullptr);
}

TEST(DistProfile, DraggingMovesWholeBinsClampedAndUpdatesTheCrossingProfile) {
    auto map = Map(-2, 2, -2, 2, 0.2);
    DistProfileModel m;
    m.SetDistribution(map.get(), nullptr);
    m.Show();
    const TProbDistrib* before = m.PYD();
    const double y10 = m.Get().Points[DistProfileModel::YSeries][3].y;
    m.LineXDown(5);
    EXPECT_TRUE(m.XDragging());
    m.LineXMove(5 + 15); // less than a bin (16 px)
    EXPECT_EQ(m.Get().IndX, 10);
    m.LineXMove(5 + 33); // two bins
    EXPECT_EQ(m.Get().IndX, 12);
    EXPECT_EQ(m.Get().CurPosX, 70 + 12 * 16);
    EXPECT_EQ(m.Get().XLabel, "x = 0.40");
    // The profile follows only on release.
    EXPECT_EQ(m.Get().Points[DistProfileModel::YSeries][3].y, y10);
    m.LineXMove(5 + 16 * 50); // beyond the last bin
    EXPECT_EQ(m.Get().IndX, 19);
    m.LineXUp();
    EXPECT_FALSE(m.XDragging());
    EXPECT_NE(m.PYD(), before);
    EXPECT_DOUBLE_EQ(m.Get().Points[DistProfileModel::YSeries][3].y, map->GetValueAt(19, 3));
    // The horizontal line, up beyond the first bin.
    m.LineYDown(8);
    m.LineYMove(8 - 16 * 40);
    EXPECT_EQ(m.Get().IndY, 0);
    EXPECT_EQ(m.Get().CurPosY, 40);
    EXPECT_EQ(m.Get().YLabel, "y = -2.00");
    m.LineYUp();
    EXPECT_DOUBLE_EQ(m.Get().Points[DistProfileModel::XSeries][7].y, map->GetValueAt(7, 0));
    // Moves without a press do nothing.
    m.LineYMove(500);
    EXPECT_EQ(m.Get().IndY, 0);
}

TEST(DistProfile, LinesMoveAlsoWhenBinsAreNarrowerThanAPixel) {
    TSetUp s;
    s.x1 = s.y1 = 0;
    s.x2 = s.y2 = 64;
    s.Bin = 0.1; // 640 bins on 320 pixels
    T2DProbDistrib map(s);
    DistProfileModel m;
    m.SetDistribution(&map, nullptr);
    m.Show();
    EXPECT_EQ(m.Get().LineXWidth, 2);
    EXPECT_EQ(m.Get().IndX, 320);
    EXPECT_EQ(m.Get().CurPosX, 70 + 160);
    m.LineXDown(0);
    m.LineXMove(10); // 20 bins
    EXPECT_EQ(m.Get().IndX, 340);
    EXPECT_EQ(m.Get().CurPosX, 70 + 170);
}

TEST(DistProfile, OneProfileStaysVisible) {
    auto map = Map(-1, 1, -1, 1, 0.2);
    DistProfileModel m;
    m.SetDistribution(map.get(), nullptr);
    m.Show();
    m.cbSeriesClick(0, false);
    EXPECT_FALSE(m.Get().cbX);
    EXPECT_FALSE(m.Get().SeriesVisible[DistProfileModel::XSeries]);
    m.cbSeriesClick(1, false);
    EXPECT_TRUE(m.Get().cbY);
    EXPECT_TRUE(m.Get().SeriesVisible[DistProfileModel::YSeries]);
    EXPECT_FALSE(m.Get().cbX);
    // With the error bars on, hiding X hides its bars too.
    m.cbSeriesClick(0, true);
    m.cbSTUClick(true);
    EXPECT_TRUE(m.Get().SeriesVisible[DistProfileModel::XSTUSeries]);
    EXPECT_TRUE(m.Get().SeriesVisible[DistProfileModel::YSTUSeries]);
    m.cbSeriesClick(0, false);
    EXPECT_FALSE(m.Get().SeriesVisible[DistProfileModel::XSTUSeries]);
    EXPECT_TRUE(m.Get().SeriesVisible[DistProfileModel::YSTUSeries]);
    m.cbSeriesClick(1, false); // the last one: checked again, with its bars
    EXPECT_TRUE(m.Get().cbY);
    EXPECT_TRUE(m.Get().SeriesVisible[DistProfileModel::YSTUSeries]);
    m.cbSTUClick(false);
    EXPECT_FALSE(m.Get().SeriesVisible[DistProfileModel::YSTUSeries]);
    EXPECT_FALSE(m.Get().SeriesVisible[DistProfileModel::XSTUSeries]);
}

TEST(DistProfile, SeriesClickMarksTheBin) {
    auto map = Map(-2, 2, -2, 2, 0.2); // 16 pixels a bin
    DistProfileModel m;
    m.SetDistribution(map.get(), nullptr);
    m.Show();
    m.SetCross(4, 6);
    const auto& v = m.Get();
    // A point of STUY: a row on the vertical line, position and uncertainty.
    const auto h = m.SeriesClick(DistProfileModel::YSTUSeries, 5);
    EXPECT_EQ(h.Title, "STUY");
    const CurvePoint& p = v.Points[DistProfileModel::YSTUSeries][5];
    EXPECT_EQ(h.Text, Format("%3.2f, %8.4e (2\u03c3)", {p.x, p.err}));
    EXPECT_DOUBLE_EQ(p.err, map->GetSTUValueAt(4, 5));
    EXPECT_TRUE(v.MarkVisible);
    EXPECT_EQ(v.Mark, (PixRect{70 + 4 * 16 - 3, 40 + 5 * 16 - 3, 22, 22}));
    // A point of X: a column on the horizontal line.
    const auto hx = m.SeriesClick(DistProfileModel::XSeries, 9);
    EXPECT_EQ(hx.Title, "X");
    EXPECT_EQ(hx.Text, Format("%3.2f, %8.4e", {v.Points[0][9].x, v.Points[0][9].y}));
    EXPECT_EQ(v.Mark, (PixRect{70 + 9 * 16 - 3, 40 + 6 * 16 - 3, 22, 22}));
    m.HideMark();
    EXPECT_FALSE(v.MarkVisible);
    // A click beyond the points shows nothing.
    EXPECT_TRUE(m.SeriesClick(DistProfileModel::XSeries, 99).Title.empty());
    EXPECT_FALSE(v.MarkVisible);
}

TEST(ProfTxt, PagesAndTheSavedPage) {
    auto map = Map(-1, 1, -1, 1, 0.5);
    DistProfileModel m;
    m.SetDistribution(map.get(), nullptr);
    m.Show();
    ProfTxtModel t;
    t.Show(m.PXD(), m.PYD());
    EXPECT_EQ(t.ActivePage, ProfTxtModel::XPage);
    std::vector<std::string> x{"# V O R E N  ver 1.0.0", "# "}, y;
    m.PXD()->Textify(x);
    m.PYD()->Textify(y);
    EXPECT_EQ(t.Lines(ProfTxtModel::XPage), x);
    EXPECT_EQ(t.Lines(ProfTxtModel::YPage), y);
    vtest::TempDir dir;
    t.ActivePage = ProfTxtModel::YPage;
    ASSERT_TRUE(t.SaveProfiles(dir / "y.dat"));
    std::string want;
    for (const auto& l : y) want += l + "\n";
    EXPECT_EQ(vtest::readFile(dir / "y.dat"), want);
    EXPECT_EQ(vtest::readFile(dir / "y.dat").find("V O R E N"), std::string::npos);
    // A parent that is a file: nothing written, the old file kept.
    vtest::writeFile(dir / "f", "keep");
    EXPECT_FALSE(t.SaveProfiles(dir / "f" / "y.dat"));
    EXPECT_EQ(vtest::readFile(dir / "f"), "keep");
    // Showing again starts on the x page.
    t.Show(m.PXD(), m.PYD());
    EXPECT_EQ(t.ActivePage, ProfTxtModel::XPage);
}

TEST(ProfTxt, MissingProfile) {
    auto map = Map(-1, 1, -1, 1, 0.5);
    DistProfileModel m;
    m.SetDistribution(map.get(), nullptr);
    m.Show();
    ProfTxtModel t;
    t.Show(m.PXD(), nullptr);
    const std::vector<std::string> err{"ERROR: Unable to find the profile"};
    EXPECT_EQ(t.Lines(ProfTxtModel::XPage), err);
    EXPECT_EQ(t.Lines(ProfTxtModel::YPage), err);
}
