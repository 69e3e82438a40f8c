// The difference analysis: peeling of Gaussian components off histograms
// and volumes built from known components, the guards of degenerate
// histograms and the texts of the results.
#include "evaluation/SysDifAnalysis.h"

#include "doseeval_fakes.h"
#include "model/Format.h"
#include "support/uitest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace dosetest;

namespace {

// Normal density of unit area, so a part's weight is its area: at s = 2 the peak is half as high
// as at s = 1.
double Phi(double x, double mu, double s) {
    const double z = (x - mu) / s;
    return std::exp(-0.5 * z * z) / (s * std::sqrt(2 * M_PI));
}

struct Part {
    double weight, mu, sigma;
};

// A histogram of the mixture on [lo, hi] with a uniform bin uncertainty.
SysDifHistogram Mixture(const std::vector<Part>& parts, double lo, double hi, double unc) {
    SysDifHistogram h;
    h.fMin = lo;
    h.fMax = hi;
    // SysDifBins points have one step fewer between them, which puts lo and hi both on a bin.
    h.Width = (hi - lo) / (SysDifBins - 1);
    h.Count.assign(SysDifBins, 0);
    h.Unc.assign(SysDifBins, unc);
    for (int b = 0; b < SysDifBins; ++b)
        for (const Part& p : parts) h.Count[size_t(b)] += p.weight * Phi(h.Value(b), p.mu, p.sigma);
    // The highest bin becomes 1 and the ratios between bins stay, so the shape still carries the
    // weights. At least one part is needed, otherwise m is 0 and the division gives NaN.
    const double m = *std::max_element(h.Count.begin(), h.Count.end());
    for (double& c : h.Count) c /= m;
    return h;
}

class SysDif : public vtest::UiFixture {};

} // namespace

TEST_F(SysDif, PeelsKnownComponentsOffAHistogram) {
    struct Case {
        std::vector<Part> parts;
        double normal;                  // expected weight of the normal component
        // Given in the order in which the peeling must find them, since the loop below compares by
        // index: 0.25 at 6 comes before 0.15 at -4.
        std::vector<Part> peaks;        // expected peeled components (weight, position)
    };
    const Case cases[] = {
        {{{0.7, 0, 1}, {0.3, 5, 1}}, 0.7, {{0.3, 5, 1}}},
        {{{0.6, 0, 1}, {0.25, 6, 1}, {0.15, -4, 1}}, 0.6, {{0.25, 6, 1}, {0.15, -4, 1}}},
        {{{1.0, 0, 1}}, 1.0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parts.size());
        const SysDifHistogram h = Mixture(c.parts, -8, 10, 1.5);
        const SysDifPeeling p = PeelHistogram(h);
        EXPECT_NEAR(p.Normal.Weight, c.normal, 0.02);
        EXPECT_DOUBLE_EQ(p.U0, 1.5);
        // One more than the peaks, for the component that ends the peeling, so even the pure
        // normal must give one. An ASSERT, because the loop and back() below read the elements
        // without a check.
        ASSERT_GE(p.Components.size(), c.peaks.size() + 1);
        ASSERT_LE(p.Components.size(), size_t(SysDifComponents));
        for (size_t i = 0; i < c.peaks.size(); ++i) {
            EXPECT_NEAR(p.Components[i].Weight, c.peaks[i].weight, 0.02) << i;
            EXPECT_NEAR(p.Components[i].Position, c.peaks[i].mu, h.Width) << i;
            // With the same uncertainty in every bin, a component is exactly as wide as the normal
            // one, whatever that uncertainty is.
            EXPECT_DOUBLE_EQ(p.Components[i].Sigma, 1.0);
            // Positions are in units of the uncertainty, deviations in that of the values:
            // position 5 becomes 5 * 1.5 = 7.5.
            EXPECT_DOUBLE_EQ(p.Components[i].Deviation(), p.Components[i].Position * 1.5);
        }
        // The last component is the one that ended the peeling.
        EXPECT_LE(p.Components.back().Weight, SysDifStopWeight);
    }
}

TEST_F(SysDif, WidthsFollowTheBinUncertainty) {
    // A component whose bins carry twice the uncertainty of value 0 is twice as wide.
    SysDifHistogram h = Mixture({{0.6, 0, 1}, {0.4, 6, 2}}, -8, 14, 1);
    // The limit 3 lies midway between the components at 0 and 6, so value 0 keeps its uncertainty
    // of 1 while the second peak gets 2.
    for (int b = 0; b < SysDifBins; ++b)
        if (h.Value(b) > 3) h.Unc[size_t(b)] = 2;
    const SysDifPeeling p = PeelHistogram(h);
    ASSERT_GE(p.Components.size(), 2u);
    EXPECT_DOUBLE_EQ(p.Components[0].Sigma, 2.0);
    EXPECT_NEAR(p.Components[0].Weight, 0.4, 0.02);
    // The position is multiplied by the uncertainty at the component, not by that at value 0: 6 *
    // 2 = 12. The factor 2 also doubles the tolerance of one bin.
    EXPECT_NEAR(p.Components[0].Deviation(), 12, 2 * h.Width);
}

TEST_F(SysDif, DegenerateHistogramsAreGuarded) {
    // Every counted value equal: no width, one bin.
    auto v = MakeDose(4, 4, 4, [](int, int, int) { return 2.5; });
    auto h = BuildSysDifHistogram(*v, nullptr, nullptr, 10);
    EXPECT_EQ(h.Width, 0);
    EXPECT_EQ(h.Count[0], 1);
    EXPECT_EQ(std::count(h.Count.begin(), h.Count.end(), 0.0), SysDifBins - 1);
    SysDifPeeling p = PeelHistogram(h);
    // Only finiteness is asked for here: with a width of 0, a division by it would give infinity
    // or NaN.
    EXPECT_TRUE(std::isfinite(p.Normal.Weight));
    for (const auto& c : p.Components) {
        EXPECT_TRUE(std::isfinite(c.Weight));
        EXPECT_TRUE(std::isfinite(c.Position));
    }
    // Value 0 outside the range, and no uncertainty at all: widths stay 1.
    auto pos = MakeDose(8, 8, 8, [](int i, int j, int k) { return 1.0 + 0.1 * ((i * 7 + j * 3 + k) % 40); });
    h = BuildSysDifHistogram(*pos, nullptr, nullptr, 10);
    // The lowest value is 1.0, so no bin holds value 0 and there is no uncertainty to read there.
    // U0 is then 0 and cannot serve as a divisor for the widths.
    EXPECT_GT(h.fMin, 0);
    p = PeelHistogram(h);
    EXPECT_EQ(p.U0, 0);
    ASSERT_FALSE(p.Components.empty());
    for (const auto& c : p.Components) EXPECT_EQ(c.Sigma, 1);
    // An empty histogram (all values 0) peels nothing.
    auto zero = MakeDose(3, 3, 3, [](int, int, int) { return 0.0; });
    h = BuildSysDifHistogram(*zero, nullptr, nullptr, 10);
    // Unlike the 64 equal values of 2.5 above, values of 0 are not counted at all.
    EXPECT_TRUE(h.Empty());
    p = PeelHistogram(h);
    EXPECT_TRUE(p.Components.empty());
    EXPECT_EQ(p.Normal.Weight, 0);
}

TEST_F(SysDif, HistogramUncertaintyMixesBothDoses) {
    // The two voxels are the two ends of the range, so the first and the last bin hold one voxel
    // each.
    auto v = MakeDose(2, 1, 1, [](int i, int, int) { return i == 0 ? -1.0 : 1.0; });
    auto u1 = MakeDose(2, 1, 1, [](int, int, int) { return 4.0; });  // sigma 2
    auto u2 = MakeDose(2, 1, 1, [](int, int, int) { return 8.0; });  // sigma 4
    auto h = BuildSysDifHistogram(*v, u1.get(), nullptr, 50);
    // The volumes hold two sigma, so 4.0 means a sigma of 2, which is 4 % of the reference dose
    // 50.
    EXPECT_DOUBLE_EQ(h.Unc[0], 100 * 2.0 / 50);
    EXPECT_DOUBLE_EQ(h.Unc[SysDifBins - 1], 100 * 2.0 / 50);
    h = BuildSysDifHistogram(*v, u1.get(), u2.get(), 50);
    // Two doses are joined by the root of their mean square, not of their sum: sqrt((4 + 16) / 2)
    // = 3.16, which is 6.32 % of 50.
    EXPECT_DOUBLE_EQ(h.Unc[0], 100 * std::sqrt((4.0 + 16.0) / 2) / 50);
}

TEST_F(SysDif, VolumesFromKnownComponents) {
    const int n = 64;
    std::mt19937_64 rng(12345);
    std::normal_distribution<double> g(0, 1);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<double> diff(size_t(n) * n * n);
    // About 30 % of the voxels are drawn around -4 and the others around 0, both with a sigma of
    // 1. The fixed seed keeps the drawn numbers the same from run to run.
    for (double& d : diff) d = u(rng) < 0.3 ? -4 + g(rng) : g(rng);
    auto dose = MakeDose(n, n, n, [](int, int, int) { return 100.0; });
    // Subtracting diff here makes dose minus ext give it back. As the dose is 100 everywhere, a
    // difference of 1 is also 1 %. The index runs fastest in i, then j, then k.
    auto ext = MakeDose(n, n, n, [&](int i, int j, int k) { return 100.0 - diff[size_t(i + n * (j + n * k))]; });
    auto unc = MakeDose(n, n, n, [](int, int, int) { return 2.0; }); // sigma 1 = 1 % of the maximum
    const SysDifResult r = AnalyzeSysDif(*dose, *ext, unc.get(), nullptr, nullptr, -1, 50, 10);
    ASSERT_TRUE(r.Done);
    EXPECT_EQ(r.stRegion, SysDifWholeRegion);
    EXPECT_EQ(r.edVoxels, std::to_string(n * n * n));
    EXPECT_EQ(r.edSigma, "1.00");
    EXPECT_NEAR(r.Peeling.Normal.Weight, 0.7, 0.05);
    ASSERT_FALSE(r.Peeling.Components.empty());
    EXPECT_NEAR(r.Peeling.Components[0].Weight, 0.3, 0.05);
    EXPECT_NEAR(r.Peeling.Components[0].Deviation(), -4, 0.25);
    EXPECT_NEAR(r.Wn, 0.3, 0.06);
    EXPECT_NEAR(r.Dn, -4, 0.3);
    EXPECT_DOUBLE_EQ(r.s, 0.02);
    // The texts.
    double shown = 0;
    ASSERT_TRUE(ParseDouble(r.Grid[0][0], shown));
    // The text is rounded to two decimals and can be off by 0.005, hence a tolerance just above
    // that.
    EXPECT_NEAR(shown, 100 * r.Peeling.Components[0].Weight, 0.006);
    EXPECT_EQ(r.Grid[0][1], Format("%3.2f", {r.Peeling.Components[0].Deviation()}));
    EXPECT_EQ(r.edAlphan, Format("%3.2f", {100 * r.Wn}));
    EXPECT_EQ(r.edDeltan, Format("%3.2f \xC2\xB1 %3.2f", {r.Dn, 0.02 * r.Dn}));
    EXPECT_EQ(r.edDeltap, Format("%3.2f \xC2\xB1 %3.3f", {r.Dp, 0.02 * r.Dp}));
    // Rows after the last component are empty components.
    EXPECT_EQ(r.Grid[SysDifComponents - 1][0], "0.00");
    EXPECT_EQ(r.Grid[SysDifComponents - 1][1], "0.00");
}

TEST_F(SysDif, ThresholdsRegionAndSmallWeights) {
    auto dose = MakeDose(4, 4, 4, [](int i, int, int) { return i < 2 ? 10.0 : 100.0; });
    // The offset 1.5 keeps the differences of the high half off 0: for j = 0 to 3 they are -0.75,
    // -0.25, 0.25 and 0.75.
    auto ext = MakeDose(4, 4, 4, [](int i, int j, int) { return i < 2 ? 10.0 : 100.0 - 0.5 * (j - 1.5); });
    auto ct = MakeCT(4, 4, 4);
    auto str = MakeStructures(*ct, 3);
    SysDifResult r = AnalyzeSysDif(*dose, *ext, nullptr, nullptr, nullptr, -1, 50, 10);
    ASSERT_TRUE(r.Done);
    EXPECT_EQ(r.edVoxels, "32"); // half the voxels lie below 50 % of the maximum
    // Index 2 selects a structure where -1 took the whole volume, and the threshold of 0 stops the
    // dose from excluding voxels, so the region alone narrows the count.
    r = AnalyzeSysDif(*dose, *ext, nullptr, nullptr, str.get(), 2, 0, 10);
    EXPECT_EQ(r.stRegion, "S2");
    EXPECT_EQ(r.edVoxels, "1");
    // A component below 0.1 % is shown at position 0.
    r.Peeling.Components = {SysDifComponent{0.0005, 3, 1, 1, 10, 2}};
    FillSysDifTexts(r);
    EXPECT_EQ(r.Grid[0][0], "0.05");
    EXPECT_EQ(r.Grid[0][1], "0.00");
    EXPECT_EQ(r.edAlphap, "0.05"); // the sums keep it
}

TEST_F(SysDif, VolumesOnAnotherGridAreRefused) {
    auto dose = MakeDose(4, 4, 4, [](int, int, int) { return 1.0; });
    auto ext = MakeDose(3, 4, 4, [](int, int, int) { return 1.0; });
    // The refusal of unequal grids uses this same text. It has to be announced, or the fixture
    // would fail the test for the message.
    ExpectError(SysDifNoMemory);
    const SysDifResult r = AnalyzeSysDif(*dose, *ext, nullptr, nullptr, nullptr, -1, 50, 10);
    EXPECT_FALSE(r.Done);
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Text, SysDifNoMemory);
}
