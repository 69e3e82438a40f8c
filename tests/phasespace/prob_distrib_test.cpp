// One-dimensional distributions: bins, history sums, normalisations, text.
#include "phasespace/ProbDistrib.h"

#include "model/Format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace voren;
using namespace voren::phasespace;

namespace {

TParticle part(double e, double x = 0, double y = 0, double wt = 1, double u = 0, double v = 0, double w = 1) {
    TParticle p;
    p.kPar = 1;
    p.E = static_cast<float>(e);
    p.X = static_cast<float>(x);
    p.Y = static_cast<float>(y);
    p.Wt = static_cast<float>(wt);
    p.U = static_cast<float>(u);
    p.V = static_cast<float>(v);
    p.W = static_cast<float>(w);
    return p;
}

// The region is 2 cm by 2 cm, so densities over it are divided by 4 cm², and 0.05 MeV steps up to
// 6 MeV give 120 bins, indices 0 to 119.
TSetUp energySetup() {
    TSetUp s;
    s.bType = btEnergy;
    s.E1 = 0;
    s.E2 = 6;
    s.EBin = 0.05;
    s.SubRegion = srRectangular;
    s.x1 = s.y1 = -1;
    s.x2 = s.y2 = 1;
    return s;
}

} // namespace

TEST(ProbDistrib, BinCounts) {
    struct Case {
        binTypes b;
        Regions r;
        int32_t count;
    };
    const Case cases[] = {
        {btEnergy, srRectangular, 120}, // Trunc(6.025 / 0.05)
        {btAngle, srRectangular, 180},   {btSpatial, srXProfile, 101}, {btSpatial, srYProfile, 101},
        {btSpatial, srRing, 10},         {btSpatial, srRadial, 101},   {btWeight, srAll, 51},
    };
    for (const Case& c : cases) {
        TSetUp s;
        s.E2 = 6;
        s.R1 = 5;
        s.R2 = 7;
        s.bType = c.b;
        s.SubRegion = c.r;
        EXPECT_EQ(TProbDistrib(s).MaxCount, c.count) << c.b << " " << c.r;
    }
    // A bin width of zero would be a divisor, so the constructor puts 0.1 in its dSetup. With E2 =
    // 1 the count is then (1 + 0.05) / 0.1 = 10.5, cut to 10.
    TSetUp bad;
    bad.bType = btEnergy;
    bad.EBin = 0;
    bad.E2 = 1;
    TProbDistrib d(bad);
    EXPECT_EQ(d.dSetup.EBin, 0.1);
    EXPECT_EQ(d.MaxCount, 10);
}

// Two particles of one history in one bin add before squaring.
TEST(ProbDistrib, HistoryTagAndEdges) {
    TProbDistrib d(energySetup());
    ASSERT_TRUE(d.InitProcessing());
    // The next three energies fall in bin 20, from 1.00 to 1.05 MeV. The second argument is the
    // history, so the bin gets a sum of 2 from history 1 and 1 from history 2.
    d.ProcessParticle(part(1.01), 1);
    d.ProcessParticle(part(1.02), 1);
    d.ProcessParticle(part(1.03), 2);
    d.ProcessParticle(part(6.0), 3);  // index 120 = MaxCount: counted, not binned
    d.ProcessParticle(part(-0.2), 3); // below the origin: ignored
    d.ProcessParticle(part(std::numeric_limits<float>::quiet_NaN()), 3);
    d.ProcessParticle(part(std::numeric_limits<float>::infinity()), 3);
    EXPECT_EQ(d.nPart, 5); // a NaN energy is skipped before counting
    // Four histories are declared although the tags go up to 3: a history without a score still
    // belongs in the divisor. The count is set before EndProcessing, which turns the sums into
    // densities.
    d.nShower = 4;
    d.EndProcessing();
    const int i = 20;
    const double f = 1.0 / 4 / 4 / 0.05; // per history, per cm² (2 × 2 plane), per MeV
    // f is 1.25, so the value is 3.75. The uncertainty is twice the root of Q − S²/N = 5 − 9/4 =
    // 2.75, times f, about 4.146. Squaring each particle alone would give Q = 3 and too small a
    // result, as particles of one history are correlated.
    EXPECT_NEAR(d.GetValueAt(i), f * 3, 1e-12);
    // S = 3, Q = 2² + 1²
    EXPECT_NEAR(d.GetSTUValueAt(i), 2 * f * std::sqrt(5 - 9.0 / 4), 1e-12);
    EXPECT_EQ(d.GetValueAt(19), 0);
    EXPECT_EQ(d.GetSTUValueAt(19), 0);
    EXPECT_EQ(d.GetValueAt(-1), 0);
    EXPECT_EQ(d.GetValueAt(d.MaxCount), 0);
    EXPECT_DOUBLE_EQ(d.iMax, 1.0);
    EXPECT_EQ(d.iMin, 0);
    // With true the chart is scaled to its largest bin, so 3.75 becomes 1. The x of a point in
    // STUGraph is the middle of its bin, 20.5 × 0.05 = 1.025.
    const auto g = d.Graph(true);
    ASSERT_EQ(g.size(), 120u);
    EXPECT_EQ(g[i].y, 1);
    EXPECT_NEAR(d.STUGraph(true)[i].x, 1.025, 1e-12);
}

// nShower is left unset here, and 1 takes the place of the zero divisor. The expected value is 1 /
// 2 / 0.05 = 10: for srXProfile the area factor is 2 and not the rectangle's 4, although the
// limits are the same.
TEST(ProbDistrib, NoHistoriesDividesByOne) {
    TSetUp s = energySetup();
    s.SubRegion = srXProfile;
    s.bType = btEnergy;
    TProbDistrib d(s);
    ASSERT_TRUE(d.InitProcessing());
    d.ProcessParticle(part(0.01), 1);
    d.EndProcessing();
    EXPECT_NEAR(d.GetValueAt(0), 1.0 / 2 / 0.05, 1e-12);
}

// A uniform fluence of F particles per cm² and history gives F in every radial bin.
TEST(ProbDistrib, RadialUniformFluence) {
    TSetUp s;
    s.bType = btSpatial;
    s.SubRegion = srRadial;
    s.Bin = 1;
    TProbDistrib d(s);
    ASSERT_TRUE(d.InitProcessing());
    const int n = 200; // grid points per cm
    const double step = 1.0 / n;
    const int64_t histories = 10;
    int64_t h = 0;
    for (int iy = 0; iy < 8 * n; ++iy)
        for (int ix = 0; ix < 8 * n; ++ix) {
            const double x = -4 + (ix + 0.5) * step, y = -4 + (iy + 0.5) * step;
            d.ProcessParticle(part(1, x, y), h++ % histories + 1);
        }
    d.nShower = histories;
    d.EndProcessing();
    // 200 × 200 points per cm² over 10 histories make F = 4000. The square reaches 4 cm from the
    // centre, so rings further out would be cut by its sides; the first four are complete.
    const double F = double(n) * n / histories;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(d.GetValueAt(i) / F, 1, 4e-3) << i;
}

// An isotropic source with one particle per history gives 1/(4π) per steradian.
TEST(ProbDistrib, CosineIsPerSteradian) {
    TSetUp s;
    s.bType = btAngle;
    s.ABin = 10;
    s.normType = ntCosine;
    TProbDistrib d(s);
    ASSERT_TRUE(d.InitProcessing());
    // Directions uniform in cos θ and φ (a deterministic grid).
    const int nc = 200000, nphi = 1;
    int64_t h = 0;
    for (int i = 0; i < nc; ++i) {
        // Equal steps in w give each band of angles a count proportional to its solid angle. A
        // single φ, equal to π, is enough because the bins depend on the polar angle alone.
        const double w = -1 + (i + 0.5) * 2.0 / nc;
        const double st = std::sqrt(1 - w * w);
        for (int j = 0; j < nphi; ++j) {
            const double phi = (j + 0.5) * 2 * M_PI / nphi;
            d.ProcessParticle(part(1, 0, 0, 1, st * std::sin(phi), st * std::cos(phi), w), ++h);
        }
    }
    d.nShower = static_cast<double>(h);
    d.EndProcessing();
    ASSERT_EQ(d.MaxCount, 18);
    for (int i = 0; i < 18; ++i) EXPECT_NEAR(d.GetValueAt(i) * 4 * M_PI, 1, 2e-3) << i;
    // Round trip through the density normalisation.
    const std::vector<double> v = d.Values(), u = d.Uncertainties();
    // The normalisation changes without any particle being processed again. Bin 8 spans 80° to
    // 90°, so it holds cos 80° / 2 = 0.0868 of the sphere, and a tenth of that per degree.
    d.ReNormalize(ntDensity);
    // Per degree: the band's share of the sphere over the bin width.
    EXPECT_NEAR(d.GetValueAt(8), (std::cos(80 / DegPerRad) - std::cos(90 / DegPerRad)) / 2 / 10, 2e-6);
    d.ReNormalize(ntCosine);
    for (int i = 0; i < 18; ++i) {
        EXPECT_DOUBLE_EQ(d.GetValueAt(i), v[i]);
        EXPECT_DOUBLE_EQ(d.GetSTUValueAt(i), u[i]);
    }
}

TEST(ProbDistrib, TextifyLines) {
    TSetUp s;
    s.Title = "Photon spectrum";
    s.bType = btEnergy;
    s.E1 = 0;
    s.E2 = 0.1;
    s.EBin = 0.05;
    s.kPar = 1;
    s.SubRegion = srRing;
    s.R1 = 0;
    s.R2 = 5;
    // Bits 1 and 3 are set, which the table lists as materials 1 and 3.
    s.MatCode = 0b1010;
    TProbDistrib d(s);
    ASSERT_TRUE(d.InitProcessing());
    // No particle was scored, so the two bins of 0.05 up to 0.1 MeV print as zeros rather than as
    // the result of a division by zero.
    d.EndProcessing();
    std::vector<std::string> L;
    d.Textify(L);
    const std::vector<std::string> want = {
        "#",
        "# Photon spectrum",
        "#-----------------------------------------------------------------",
        "#",
        "# Dimensions of the phase space plane (in cm): ",
        "# X: (-10.100 , 10.100)",
        "# Y: (-10.100 , 10.100)",
        "#",
        "# Analysis region is a ring:",
        "# Radius 1 (cm): 0.000",
        "# Radius 2 (cm): 5.000",
        "#",
        "# Bin size (MeV):   0.0500",
        "# Kind of particle considered in the analysis  : Photon",
        "# Number of histories considered in the analysis   : 0         ",
        "# Materials considered in the analysis: ",
        "#   - 1,  - 3,",
        "#",
        "#-----------------------------------------------------------------",
        "#                    Probability",
        "# Energy        Density                 2STU",
        "# [MeV]           [1/(MeV cm2)]", // over the ring's area
        "#-----------------------------------------------------------------",
        "  0.0000         0.000E+000         0.000E+000",
        "  0.0500         0.000E+000         0.000E+000",
    };
    EXPECT_EQ(L, want);
    // A value of one half, as the table prints it.
    EXPECT_EQ(Format("%8.4f       %12.4e       %12.4e", {0.5, 0.5, 0.5}), "  0.5000         5.000E-001         5.000E-001");
}
