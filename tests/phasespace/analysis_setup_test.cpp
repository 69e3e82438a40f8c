// Analysis set-up: defaults, the four particle filters and the statistics.
#include "phasespace/AnalysisSetup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace voren;
using namespace voren::phasespace;

namespace {

// Builds a record with single-precision values, as the tests need them. The history increment
// counts only when the particle opens a history; for a follower, inc is ignored and stored as 0.
TParticle particle(int k, double e, double x = 0, double y = 0, bool first = true, int64_t inc = 1,
                   double wt = 1, double z = 100) {
    TParticle p;
    p.kPar = k;
    p.E = static_cast<float>(e);
    p.X = static_cast<float>(x);
    p.Y = static_cast<float>(y);
    p.Z = static_cast<float>(z);
    p.W = 1;
    p.Wt = static_cast<float>(wt);
    p.newShower = first;
    p.histInc = first ? inc : 0;
    p.Ei[0] = static_cast<int32_t>(p.histInc);
    return p;
}

// Takes direction cosines through a record, so the angles are derived by the same conversion as
// for particles that were read.
TParticleGeo dir(double u, double v, double w) {
    TParticle p;
    p.U = static_cast<float>(u);
    p.V = static_cast<float>(v);
    p.W = static_cast<float>(w);
    return TParticleGeo::From(p);
}

} // namespace

TEST(AnalysisSetup, Defaults) {
    TSetUp s;
    EXPECT_EQ(s.x1, -10.1);
    EXPECT_EQ(s.y2, 10.1);
    EXPECT_TRUE(s.AutoEnergy);
    EXPECT_FALSE(s.FiltAngle);
    EXPECT_EQ(s.E2, 30);
    EXPECT_EQ(s.Phi2, 360);
    EXPECT_EQ(s.Theta2, 180);
    EXPECT_EQ(s.Bin, 0.2);
    EXPECT_EQ(s.EBin, 0.05);
    EXPECT_EQ(s.RBin, 5);
    EXPECT_EQ(s.R2, 5);
    EXPECT_EQ(s.SubRegion, srRectangular);
    EXPECT_EQ(s.MatCode, 0xFFFFFFFFu);
    EXPECT_EQ(s.MaxPart, 1e7);
    s.R1 = 2;
    // Derives the squared radii and the inverse bin widths: 2 and the default 5 become 4 and 25,
    // while widths 0.2 and 0.05 become 5 and 20. The inverses are compared with a few ulps of
    // slack because those widths have no exact binary form.
    s.Prepare();
    EXPECT_EQ(s.R12, 4);
    EXPECT_EQ(s.R22, 25);
    EXPECT_DOUBLE_EQ(s.iBin, 5);
    EXPECT_DOUBLE_EQ(s.ieBin, 20);
}

// Pins which edges belong to a region. The rectangle includes its border, the circle excludes its
// radius (3, 4 lies exactly at 5), and the ring includes R1 but excludes R2.
TEST(AnalysisSetup, RegionEdges) {
    struct Case {
        Regions r;
        double x, y;
        bool pass;
    };
    const Case cases[] = {
        {srNone, 0, 0, false},          {srAll, 1e6, 1e6, true},
        {srRectangular, -10, 10, true}, {srRectangular, 10, -10, true},
        {srRectangular, 10.01, 0, false}, {srXProfile, 0, -10.01, false},
        {srYProfile, 0, 10.0, true},    {srCircular, 3, 4, false},
        {srCircular, 3, 3.9, true},     {srRadial, 0, 4.99, true},
        {srRing, 2, 0, true},           {srRing, 1.99, 0, false},
        {srRing, 0, 5, false},          {srRing, 0, 4.99, true},
    };
    for (const Case& c : cases) {
        TSetUp s;
        s.SubRegion = c.r;
        s.x1 = s.y1 = -10;
        s.x2 = s.y2 = 10;
        s.R1 = 2;
        s.R2 = 5;
        // Must come after the radii are set, since it computes their squares.
        s.Prepare();
        // Single-precision coordinates, as read from a record.
        TParticleGeo g = TParticleGeo::From(particle(1, 1, c.x, c.y));
        EXPECT_EQ(PassRegion(s, g), c.pass) << c.r << " " << c.x << " " << c.y;
    }
}

TEST(AnalysisSetup, MaterialEnergyAngle) {
    TSetUp s;
    // MatCode is a bit mask, and the material number wraps at 32: material 33 tests bit 1 and
    // passes, while material 0 tests bit 0 and fails until the mask becomes 1.
    s.MatCode = 0b10;
    TParticleGeo g;
    g.OrgMat = 33;
    EXPECT_TRUE(PassMaterial(s, g));
    g.OrgMat = 0;
    EXPECT_FALSE(PassMaterial(s, g));
    s.MatCode = 1;
    EXPECT_TRUE(PassMaterial(s, g));

    s.E1 = 1;
    s.E2 = 2;
    s.EBin = 0.05;
    // The lower limit is inclusive, and the upper one reaches one bin width past E2: 2 + 0.05
    // still passes, 2.06 doesn't.
    for (auto [e, pass] : std::vector<std::pair<double, bool>>{{0.99, false}, {1, true}, {2.04, true}, {2.05, true}, {2.06, false}}) {
        g.E = e;
        EXPECT_EQ(PassEnergy(s, g), pass) << e;
    }

    // Phi is in degrees and runs from +V towards +U, and theta is measured from +W. The filter
    // limits below use the same convention.
    EXPECT_NEAR(dir(0, 1, 0).phi, 0, 1e-12);
    EXPECT_NEAR(dir(1, 0, 0).phi, 90, 1e-12);
    EXPECT_NEAR(dir(0, -1, 0).phi, 180, 1e-12);
    EXPECT_NEAR(dir(-1, 0, 0).phi, 270, 1e-12);
    EXPECT_NEAR(dir(0, 0, 1).theta, 0, 1e-12);
    EXPECT_NEAR(dir(0, 0, -1).theta, 180, 1e-12);

    TSetUp a;
    // With FiltAngle off the limits are not applied; the same direction, at phi 270, is rejected
    // once the filter is on.
    EXPECT_TRUE(PassAngle(a, dir(-1, 0, 0)));
    a.FiltAngle = true;
    a.Phi1 = 0;
    a.Phi2 = 180;
    a.Theta1 = 0;
    a.Theta2 = 90;
    EXPECT_TRUE(PassAngle(a, dir(1, 0, 0)));
    // Phi is exactly 180 here, so the upper limit is inclusive.
    EXPECT_TRUE(PassAngle(a, dir(0, -1, 0)));
    EXPECT_FALSE(PassAngle(a, dir(-1, 0, 0)));
    // Phi is 90 and within limits, but theta is about 143 degrees, so this direction fails on
    // theta alone.
    EXPECT_FALSE(PassAngle(a, dir(0.6, 0, -0.8)));
    // A failed region test ends the evaluation.
    a.SubRegion = srNone;
    EXPECT_FALSE(PassFilters(a, dir(1, 0, 0)));
}

TEST(AnalysisStatistics, EmptyTypesKeepSentinels) {
    TStatistics st;
    st.ProcessParticle(particle(1, 2), true);
    // A particle passed with false still adds its histories, 1 + 4 = 5, but enters no other total:
    // type 0 stays empty and the mean over all types stays 2.
    st.ProcessParticle(particle(0, 3, 0, 0, true, 4), false);
    st.EndProcessing();
    const TSingleStats& p = st.Stats.Prim;
    EXPECT_EQ(p.shCount, 5);
    // For a type without particles, the weight and Z extremes keep their starting values, while
    // energies, means and uncertainty read 0.
    for (int k : {0, 2}) {
        EXPECT_EQ(p.Particles[k], 0);
        EXPECT_EQ(p.MeanWt[k], 0);
        EXPECT_EQ(p.MinEnergy[k], 0);
        EXPECT_EQ(p.MaxEnergy[k], 0);
        EXPECT_EQ(p.MinWt[k], 1e30);
        EXPECT_EQ(p.MaxWt[k], 1e-30);
        EXPECT_EQ(p.MinZ[k], 1e10);
        EXPECT_EQ(p.MaxZ[k], -1e10);
        EXPECT_EQ(p.MeanEnergy[k], 0);
        EXPECT_EQ(p.SigMeanE[k], 0);
    }
    EXPECT_EQ(p.Particles[1], 1);
    EXPECT_EQ(p.MeanEnergy[1], 2);
    EXPECT_EQ(p.MeanEnergy[3], 2);
}

// Photons all of 2 MeV, one per ten histories: the mean energy is exact.
TEST(AnalysisStatistics, ConstantEnergyHasNoUncertainty) {
    TStatistics st;
    // Every opened history has the same energy-to-weight ratio as the mean, so each residual is
    // zero and so is the uncertainty.
    for (int i = 0; i < 100; ++i) st.ProcessParticle(particle(1, 2, 0, 0, true, 10), true);
    st.EndProcessing();
    EXPECT_EQ(st.Stats.Prim.shCount, 1000);
    EXPECT_DOUBLE_EQ(st.Stats.Prim.MeanEnergy[1], 2);
    EXPECT_NEAR(st.Stats.Prim.SigMeanE[1], 0, 1e-12);
    EXPECT_NEAR(st.Stats.Prim.SigMeanE[3], 0, 1e-12);
}

// The ratio estimator against a direct computation over the histories.
TEST(AnalysisStatistics, RatioEstimatorOverHistories) {
    struct P {
        int k;
        double e, w;
        bool first;
        int64_t inc;
    };
    // Four histories are opened, but the increments add up to 1 + 3 + 1 + 2 = 7. The other three
    // produced no particle and still count in N.
    const std::vector<P> ps = {{1, 1.0, 1.0, true, 1}, {0, 3.0, 0.5, false, 0}, {1, 2.0, 2.0, false, 0},
                               {1, 4.0, 1.0, true, 3}, {0, 1.0, 1.0, true, 1},  {0, 2.0, 1.0, false, 0},
                               {2, 5.0, 1.0, true, 2}};
    TStatistics st;
    for (const P& p : ps) st.ProcessParticle(particle(p.k, p.e, 0, 0, p.first, p.inc, p.w), true);
    st.EndProcessing();
    const double N = 7;
    // Per history (index 0..3 of the opened histories) and type.
    auto expect = [&](int type) {
        std::vector<double> s(4, 0), t(4, 0);
        // The first particle in the list must open a history, or the index would still be -1 when
        // it is used.
        int h = -1;
        for (const P& p : ps) {
            if (p.first) ++h;
            if (type == 3 || p.k == type) {
                // Weighted energy and weight are summed per history before squaring, because
                // particles of one history are correlated.
                s[h] += p.w * p.e;
                t[h] += p.w;
            }
        }
        double S = 0, T = 0;
        for (int i = 0; i < 4; ++i) S += s[i], T += t[i];
        const double R = S / T;
        double q = 0;
        // Histories without particles would add zero here, so four terms are enough although N is
        // 7.
        for (int i = 0; i < 4; ++i) q += (s[i] - R * t[i]) * (s[i] - R * t[i]);
        // Two standard deviations of the ratio. For type 0, S = 4.5 and T = 2.5 give R = 1.8; the
        // residuals 0.6 and -0.6 give q = 0.72, and the result is about 0.733.
        return std::pair{R, 2 * std::sqrt(N / (T * T) * q / (N - 1))};
    };
    // Index 3 is the total over all types.
    for (int k = 0; k < 4; ++k) {
        auto [R, sig] = expect(k);
        EXPECT_NEAR(st.Stats.Prim.MeanEnergy[k], R, 1e-12) << k;
        EXPECT_NEAR(st.Stats.Prim.SigMeanE[k], sig, 1e-12) << k;
    }
    EXPECT_EQ(st.Stats.Prim.shCount, N);
    EXPECT_EQ(st.Stats.Prim.Particles[0], 3);
    // The plain mean of the weights 0.5, 1 and 1, not weighted by energy.
    EXPECT_DOUBLE_EQ(st.Stats.Prim.MeanWt[0], 2.5 / 3);
    EXPECT_EQ(st.Stats.Prim.MinWt[1], 1);
    EXPECT_EQ(st.Stats.Prim.MaxWt[1], 2);
    EXPECT_EQ(st.Stats.Prim.MinEnergy[1], 1);
    EXPECT_EQ(st.Stats.Prim.MaxEnergy[1], 4);
    // The driver's count replaces the object's own.
    TStatistics again;
    for (const P& p : ps) again.ProcessParticle(particle(p.k, p.e, 0, 0, p.first, p.inc, p.w), true);
    again.EndProcessing(14);
    EXPECT_EQ(again.Stats.Prim.shCount, 14);
    // With the same sums, the uncertainty depends on N only through N / (N - 1), which falls from
    // 7/6 to 14/13.
    EXPECT_LT(again.Stats.Prim.SigMeanE[1], st.Stats.Prim.SigMeanE[1]);
}
