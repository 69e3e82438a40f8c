// Two-dimensional distributions: cells, history sums, normalisation, profiles, picture, text.
#include "phasespace/ProbDistrib2D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace voren;
using namespace voren::phasespace;

namespace {

// Coordinates, energy and weight narrow to float here, so the exact comparisons below rely on
// values such as 0.5, 1.5 and 3 that a float holds without rounding. kPar matches the one square()
// selects.
TParticle at(double x, double y, double wt = 1, double e = 1) {
    TParticle p;
    p.kPar = 1;
    p.E = static_cast<float>(e);
    p.X = static_cast<float>(x);
    p.Y = static_cast<float>(y);
    p.Wt = static_cast<float>(wt);
    p.W = 1;
    return p;
}

// The y range copies the x range, so one pair of limits fixes both axes. With bin 1 the cell area
// is 1 cm², and a cell value is simply its sum divided by nShower.
TSetUp square(double x1, double x2, double bin, magTypes m = mtParticle) {
    TSetUp s;
    s.x1 = x1;
    s.x2 = x2;
    s.y1 = x1;
    s.y2 = x2;
    s.Bin = bin;
    s.mType = m;
    s.kPar = 1;
    s.Title = "Map";
    return s;
}

} // namespace

TEST(ProbDistrib2D, DefaultPlaneHasACellOnTheAxis) {
    T2DProbDistrib m(TSetUp{});
    EXPECT_EQ(m.MaxCountX, 101);
    EXPECT_EQ(m.MaxCountY, 101);
    ASSERT_TRUE(m.InitProcessing());
    // Both +0.05 and -0.05 must land in index 50, the middle of 101 cells, so that cell covers
    // both sides of zero.
    m.ProcessParticle(at(0.05, -0.05), 1);
    m.nShower = 1;
    m.EndProcessing();
    EXPECT_GT(m.GetValueAt(50, 50), 0);
    // MaxCountY is one past the last index. Reads outside the grid return 0 on either side.
    EXPECT_EQ(m.GetValueAt(0, m.MaxCountY), 0);
    EXPECT_EQ(m.GetValueAt(-1, 0), 0);
}

TEST(ProbDistrib2D, UniformFluenceGivesFInEveryCell) {
    // F particles per cm² and history: a particle at the centre of every 0.5 cm cell, twice.
    const double bin = 0.5, F = 2 / (bin * bin);
    T2DProbDistrib m(square(0, 2, bin));
    ASSERT_EQ(m.CellCount(), 16);
    ASSERT_TRUE(m.InitProcessing());
    // Each history adds 2 to every cell, so S = 10 and Q = 5 · 2² = 20 after five. The value is 10
    // / 5 / 0.25 = 8 = F, and Q - S²/5 = 0 makes the uncertainty vanish.
    for (int h = 1; h <= 5; ++h)
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                for (int k = 0; k < 2; ++k) m.ProcessParticle(at((i + 0.5) * bin, (j + 0.5) * bin), h);
    m.nShower = 5;
    m.EndProcessing();
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            EXPECT_NEAR(m.GetValueAt(i, j), F, 1e-12 * F);
            EXPECT_NEAR(m.GetSTUValueAt(i, j), 0, 1e-9);
        }
    EXPECT_DOUBLE_EQ(m.dMin, F);
    EXPECT_DOUBLE_EQ(m.dMax, F);
    // 5 histories × 16 cells × 2 particles.
    EXPECT_EQ(m.nPart, 160);
}

// Hits of one history in one cell must be added before they are squared, because they are
// correlated. Two hits from history 1 give Q = (1+1)² = 4, while one hit from each of two
// histories gives Q = 1 + 1 = 2. In the third case history 1 also hits a neighbour, which must
// leave the sums of cell (0, 0) alone.
TEST(ProbDistrib2D, HistoryTagAndTwoSigma) {
    struct Case {
        const char* name;
        std::vector<std::pair<int64_t, double>> hits; // (history, x) at y = 0.5
        double S, Q;                                  // raw sums of cell (0, 0)
    };
    const Case cases[] = {
        {"one history adds before squaring", {{1, 0.5}, {1, 0.5}}, 2, 4},
        {"two histories", {{1, 0.5}, {2, 0.5}}, 2, 2},
        {"other cell is another sum", {{1, 0.5}, {1, 1.5}, {2, 0.5}}, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        T2DProbDistrib m(square(0, 2, 1));
        ASSERT_TRUE(m.InitProcessing());
        for (auto [h, x] : c.hits) m.ProcessParticle(at(x, 0.5), h);
        // nShower is set before EndProcessing, which normalises by it. Histories that never hit
        // the cell still count: here at most two of the four score.
        m.nShower = 4;
        m.EndProcessing();
        EXPECT_DOUBLE_EQ(m.GetValueAt(0, 0), c.S / 4);
        // For the first case this is 0.5 · √(4 - 1) ≈ 0.866, for the other two 0.5 · √(2 - 1) =
        // 0.5.
        EXPECT_DOUBLE_EQ(m.GetSTUValueAt(0, 0), 2.0 / 4 * std::sqrt(std::fabs(c.Q - c.S * c.S / 4)));
    }
}

TEST(ProbDistrib2D, EnergyMagnitudesAccumulateWtE) {
    // All three magnitudes score weight times energy, 0.5 · 3 = 1.5, with one history and unit
    // area.
    for (magTypes mt : {mtEnergy, mtKerma, mtWeight}) {
        T2DProbDistrib m(square(0, 1, 1, mt));
        ASSERT_TRUE(m.InitProcessing());
        m.ProcessParticle(at(0.5, 0.5, 0.5, 3), 1);
        m.nShower = 1;
        m.EndProcessing();
        EXPECT_DOUBLE_EQ(m.GetValueAt(0, 0), 1.5);
    }
}

TEST(ProbDistrib2D, OutOfRangeAndNonFinitePositionsAreIgnored) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The upper limit is exclusive, so 2.0 is already outside. NaN fails every ordered comparison,
    // and 1e30 does not fit an integer index, so the range has to be tested before any conversion
    // to one.
    const std::pair<double, double> bad[] = {{2.0, 0.5}, {0.5, 2.0}, {nan, 0.5}, {0.5, nan},
                                             {inf, 0.5}, {0.5, -inf}, {1e30, 0.5}};
    for (auto [x, y] : bad) {
        T2DProbDistrib m(square(0, 2, 1));
        ASSERT_TRUE(m.InitProcessing());
        m.ProcessParticle(at(x, y), 1);
        m.nShower = 1;
        m.EndProcessing();
        EXPECT_EQ(m.nPart, 0) << x << " " << y;
    }
}

TEST(ProbDistrib2D, GridOverTheMemoryBudgetIsNotAllocated) {
    // 10⁶ × 10⁶ cells: the product needs 64 bits and exceeds any budget.
    T2DProbDistrib m(square(0, 1e5, 0.1));
    EXPECT_EQ(m.CellCount(), 0);
    EXPECT_FALSE(m.InitProcessing());
    // After a refused InitProcessing, reads and Image must still work without cell storage, giving
    // 0 and an empty picture.
    EXPECT_EQ(m.GetValueAt(5, 5), 0);
    EXPECT_TRUE(m.Image(-1e30, 1e30, nullptr).empty());
}

TEST(ProbDistrib2D, ProfilesAlongXAndY) {
    T2DProbDistrib m(square(-1, 2, 1));
    ASSERT_TRUE(m.InitProcessing());
    m.ProcessParticle(at(0.5, -0.5), 1); // cell (1, 0)
    m.ProcessParticle(at(1.5, 0.5), 1);  // cell (2, 1)
    m.ProcessParticle(at(1.5, 0.5), 2);
    m.nShower = 2;
    m.EndProcessing();
    struct Case {
        bool alongX;
        // Coordinate on the axis that is held fixed: y for a profile along X, x for one along Y.
        double at;
        std::vector<double> want;
    };
    const Case cases[] = {
        {true, -0.5, {0, 0.5, 0}}, {true, 0.7, {0, 0, 1}},  {true, -1.5, {0, 0, 0}}, // below y1: zeros
        {true, 5.0, {0, 0, 0}},    {false, 1.2, {0, 1, 0}}, {false, 0.0, {0.5, 0, 0}},
        {false, -3.0, {0, 0, 0}},
    };
    // With two histories, cell (1, 0) holds 1/2 = 0.5 and cell (2, 1) holds 2/2 = 1. A coordinate
    // on a cell border belongs to the upper cell: x = 0.0 picks column 1 and yields {0.5, 0, 0}.
    for (const Case& c : cases) {
        auto p = c.alongX ? m.GetProfileAlongX(c.at) : m.GetProfileAlongY(c.at);
        ASSERT_EQ(p->MaxCount, 3);
        EXPECT_EQ(p->nShower, 2);
        EXPECT_EQ(p->dSetup.Title, "Profile from: Map");
        EXPECT_EQ(p->dSetup.SubRegion, c.alongX ? srXProfile : srYProfile);
        for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(p->GetValueAt(i), c.want[i]) << c.alongX << " " << c.at << " " << i;
    }
    auto p = m.GetProfileAlongX(0.5);
    EXPECT_DOUBLE_EQ(p->GetSTUValueAt(2), m.GetSTUValueAt(2, 1));
}

TEST(ProbDistrib2D, ImageSpreadsTheRangeAndUsesTheTable) {
    T2DProbDistrib m(square(0, 2, 1));
    ASSERT_TRUE(m.InitProcessing());
    m.ProcessParticle(at(1.5, 0.5), 1); // cell (1, 0): the maximum
    m.nShower = 1;
    m.EndProcessing();
    // The limits lie far outside the data, yet the picture must still span the full scale from 0
    // to 255. Scaling over ±1e30 literally would give every pixel the same shade.
    RgbaImage g = m.Image(-1e30, 1e30, nullptr);
    ASSERT_EQ(g.width, 2);
    ASSERT_EQ(g.height, 2);
    EXPECT_EQ(g.pixel(1, 0)[0], 255); // row of y1 on top
    EXPECT_EQ(g.pixel(0, 0)[0], 0);
    EXPECT_EQ(g.pixel(1, 1)[1], 0);
    TColorLUT lut;
    // Only the two end entries are set, since this map holds nothing but its minimum and its
    // maximum.
    lut.LUT[255] = {10, 20, 30};
    lut.LUT[0] = {1, 2, 3};
    RgbaImage c = m.Image(-1e30, 1e30, &lut);
    EXPECT_EQ(c.pixel(1, 0)[2], 30);
    EXPECT_EQ(c.pixel(0, 1)[1], 2);
    // A constant map is entry 0.
    T2DProbDistrib flat(square(0, 2, 1));
    ASSERT_TRUE(flat.InitProcessing());
    // No particle was scored, so minimum and maximum coincide and the scaling has a zero range to
    // cope with.
    flat.EndProcessing();
    EXPECT_EQ(flat.Image(-1e30, 1e30, &lut).pixel(1, 1)[0], 1);
}

TEST(ProbDistrib2D, TextifyGoldenLines) {
    TSetUp s = square(0, 1, 0.5, mtEnergy);
    s.Title = "Energy fluence";
    T2DProbDistrib m(s);
    ASSERT_TRUE(m.InitProcessing());
    m.ProcessParticle(at(0.25, 0.75, 1, 0.5), 1);
    m.nShower = 4;
    m.EndProcessing();
    std::vector<std::string> L;
    m.Textify(L);
    // 16 header lines, then one block per y row: two x cells and a separator line holding a single
    // space.
    ASSERT_EQ(L.size(), 16u + 2u * 3u);
    EXPECT_EQ(L[1], "# Energy fluence");
    EXPECT_EQ(L[5], "# X: (0.00 , 1.00)");
    EXPECT_EQ(L[7], "# Bin size (cm): 0.50");
    EXPECT_EQ(L[8], "# Kind of particle considered in the analysis : Photon");
    // The count is padded to a fixed width, so the trailing spaces are part of the expected text.
    EXPECT_EQ(L[9], "# Number of histories considered in the analysis   : 4         ");
    EXPECT_EQ(L[10], "# Any particle from any material was considered in the analysis");
    EXPECT_EQ(L[14], "# [cm]            [cm]            [MeV/cm2]");
    // Coordinates are the lower edges of the cell, x first, and exponents always have three
    // digits.
    EXPECT_EQ(L[16], "    0.00           0.00          0.000E+000         0.000E+000");
    EXPECT_EQ(L[18], " ");
    // 0.5 MeV / 4 histories / 0.25 cm²; 2σ = 2/(4·0.25)·√(0.25 − 0.25/4)
    EXPECT_EQ(L[19], "    0.00           0.50          5.000E-001         8.660E-001");
    EXPECT_EQ(L.back(), " ");
}
