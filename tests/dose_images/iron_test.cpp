/*
 * Tests the dose denoiser from the bottom up: the neighbour weight, the objective held by
 * IronProblem, the bracketing, line and conjugate gradient minimisers, and then IRONDenoise on
 * whole volumes. Small synthetic grids come from Grid and NoisyBlock with fixed seeds, so each run
 * sees the same doses. An IronProblem goes through Setup first, and through SetLine before
 * ValueAlong. PlainIron recomputes the objective serially and is compared bit for bit with
 * IronProblem at several thread counts. The OpenMP thread count is global to the process, so tests
 * that change it save it and put it back at the end.
 */
#include "dose/Iron.h"

#include "dose/DosVolume.h"
#include "model/Format.h"
#include "model/TextFile.h"
#include "model/UiServices.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace voren;
using iron::IronProblem;

namespace {

using B = TVolume::Bounds;

// Builds a volume with 0.5 wide voxels from f(i, j, k), x running fastest: in a 5 x 4 x 4 grid
// voxel (1, 1, 1) is at 1 + 5 + 20 = 26. The doses are written straight into the buffer, so
// SetMaxMin has to come after the loops to see them.
std::unique_ptr<TDosVolume> Grid(int nx, int ny, int nz, const std::function<double(int, int, int)>& f) {
    auto v =
        std::make_unique<TDosVolume>("", "d", B{0, nx * 0.5, 0, ny * 0.5, 0, nz * 0.5}, nx, ny, nz, kodRaw);
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) v->dose()[i + j * nx + k * nx * ny] = f(i, j, k);
    v->SetMaxMin();
    return v;
}

// The braces pick the vector's iterator range constructor, since pointers are not doubles. The
// result is a copy, so a snapshot taken before denoising keeps the old values when the volume is
// overwritten.
std::vector<double> Voxels(const TDosVolume& v) {
    return {v.dose(), v.dose() + v.VoxelCount()};
}

// A noisy plateau (dose 1 +- 5 %) inside a low-dose shell, and its uncertainty.
struct NoisyBlock {
    std::unique_ptr<TDosVolume> dose, unc;
    // The shell is two voxels thick, which leaves (n - 4)^3 plateau voxels: 1000 for n = 14, 64000
    // for n = 44. At 0.05 the shell lies below 10 % of the maximum, so just the plateau voxels
    // become unknowns of the problem. The scale multiplies dose and uncertainty alike, which makes
    // the same block in other units.
    explicit NoisyBlock(int n = 14, double scale = 1.0, unsigned seed = 7) {
        std::mt19937_64 rng(seed);
        std::normal_distribution<double> noise(0.0, 0.05);
        // The noise is drawn into a buffer first, in a fixed voxel order, so the seed alone
        // decides the dose whatever order Grid calls its function in.
        std::vector<double> d(size_t(n) * n * n);
        for (int k = 0; k < n; ++k)
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    const bool inner = i > 1 && j > 1 && k > 1 && i < n - 2 && j < n - 2 && k < n - 2;
                    d[size_t(i + j * n + k * n * n)] = (inner ? 1.0 + noise(rng) : 0.05) * scale;
                }
        dose = Grid(n, n, n, [&](int i, int j, int k) { return d[size_t(i + j * n + k * n * n)]; });
        unc = Grid(n, n, n, [&](int, int, int) { return 0.1 * scale; });
    }
};

// Standard deviation as sqrt(mean of squares - square of mean), over the voxels at least margin
// away from each face. Every side must be longer than 2 * margin, or the count stays 0 and the
// result is not a number.
double StdDevOfInner(const TDosVolume& v, int margin) {
    double s = 0, s2 = 0;
    int64_t c = 0;
    for (int k = margin; k < v.SizeZ - margin; ++k)
        for (int j = margin; j < v.SizeY - margin; ++j)
            for (int i = margin; i < v.SizeX - margin; ++i) {
                const double x = v.GetValueAtVoxel(i, j, k);
                s += x;
                s2 += x * x;
                ++c;
            }
    const double m = s / double(c);
    return std::sqrt(s2 / double(c) - m * m);
}

} // namespace

// The expected values follow (1 + ((a - b) / 2)^2)^-1.5. For 0 and 2 that is (1 + 1)^-1.5, for 0
// and 0.2 it is (1 + 0.01)^-1.5, and equal neighbours give the full weight 1. Swapping the
// arguments changes nothing.
TEST(IronWeight, Values) {
    EXPECT_DOUBLE_EQ(iron::IRONWeight(0.5, 0.5), 1.0);
    EXPECT_DOUBLE_EQ(iron::IRONWeight(0, 2), std::pow(2.0, -1.5));
    EXPECT_DOUBLE_EQ(iron::IRONWeight(2, 0), std::pow(2.0, -1.5));
    EXPECT_NEAR(iron::IRONWeight(0, 0.2), std::pow(1.01, -1.5), 1e-15);
}

TEST(IronProblem, FreeVoxelsAreInteriorAndAboveTenPercent) {
    // Dose 10 everywhere except: voxel (2, 2, 2) at exactly 1 (10 %), voxel (3, 2, 2) just above.
    auto v = Grid(5, 4, 4, [](int i, int j, int k) {
        // The pair of values pins the threshold as a strict one: exactly 10 % of the maximum stays
        // fixed, while a dose one part in ten million above it is free.
        if (i == 2 && j == 2 && k == 2) return 1.0;
        if (i == 3 && j == 2 && k == 2) return 1.0000001;
        return 10.0;
    });
    auto u = Grid(5, 4, 4, [](int, int, int) { return 0.2; });
    const size_t n = size_t(v->VoxelCount());
    IronProblem p;
    ASSERT_TRUE(p.Setup({v->dose(), n}, {u->dose(), n}, 5, 4, 4));
    std::vector<int64_t> expect;
    // The interior is 3 x 2 x 2 = 12 voxels, less the one at the threshold, so 11 are expected.
    // The comparison also fixes the order: ascending grid index, starting at 26.
    for (int k = 1; k <= 2; ++k)
        for (int j = 1; j <= 2; ++j)
            for (int i = 1; i <= 3; ++i)
                if (!(i == 2 && j == 2 && k == 2)) expect.push_back(i + j * 5 + k * 20);
    EXPECT_EQ(p.Index(), expect);
    EXPECT_DOUBLE_EQ(p.Max(), 10.0);
    ASSERT_EQ(p.Start().size(), expect.size());
    EXPECT_DOUBLE_EQ(p.Start()[0], 1.0);
    // lambda = (0.05 / 0.95) M^2 / s^2.
    EXPECT_DOUBLE_EQ(p.Lambda()[0], (0.05 / 0.95) * 100 / 0.04);
}

TEST(IronProblem, FallbackUncertaintyIsTwoPercentOfTheDose) {
    // Voxel (1, 1, 1) without uncertainty; the fallback scales with the dose units.
    for (double scale : {1.0, 1e-3, 3.7e8}) {
        // A 3 x 3 x 3 grid has a single interior voxel. Its dose is 5 and the maximum is 6, both
        // times the scale.
        auto v = Grid(3, 3, 3, [&](int i, int, int) { return (4.0 + i) * scale; });
        auto u = Grid(3, 3, 3, [](int, int, int) { return 0.0; });
        IronProblem p;
        ASSERT_TRUE(p.Setup({v->dose(), 27}, {u->dose(), 27}, 3, 3, 3));
        ASSERT_EQ(p.FreeCount(), 1);
        // The scale cancels between the squared maximum and the squared uncertainty, so one
        // expected value serves all three: 0.0526316 * 36 / 0.1^2, about 189.5. A fallback fixed
        // in absolute units would fail for two of the scales.
        const double s = 0.02 * 5.0; // in units of the maximum 6
        EXPECT_NEAR(p.Lambda()[0], (0.05 / 0.95) * 36 / (s * s), 1e-9 * p.Lambda()[0]) << scale;
    }
}

TEST(IronProblem, MemoryCheckCountsWhatTheDenoisingHolds) {
    // Everything the problem holds once a line is set, with the minimiser's
    // four vectors of unknowns, stays within what the memory check counts.
    NoisyBlock b(14);
    const size_t n = size_t(b.dose->VoxelCount());
    IronProblem p;
    ASSERT_TRUE(p.Setup({b.dose->dose(), n}, {b.unc->dose(), n}, 14, 14, 14));
    const int64_t nf = p.FreeCount();
    ASSERT_GT(nf, 500);
    std::vector<double> x = p.Start(), g(x.size()), xi(x.size(), 0.01);
    p.Gradient(x, g);
    p.SetLine(x, xi);
    // The line is set and evaluated before HeldBytes is read, so that storage filled on first use
    // is counted as well.
    p.ValueAlong(0.5);
    // For the 1000 free voxels of this block the four vectors take 4 * 1000 * 8 = 32000 bytes.
    const uint64_t minimiser = 4 * uint64_t(nf) * sizeof(double);
    // Allowance of 65536 bytes on top of BytesNeeded for the per-block sums, which the estimate
    // does not have to cover.
    const uint64_t blockSums = 64 << 10;
    EXPECT_LE(p.HeldBytes() + minimiser, IronProblem::BytesNeeded(int64_t(n), nf) + blockSums);
    // Free voxels cost far more than the rest: a mostly free grid needs more
    // than the grid alone.
    EXPECT_GT(IronProblem::BytesNeeded(int64_t(n), int64_t(n)), 4 * IronProblem::BytesNeeded(int64_t(n), 0));
}

TEST(IronProblem, GradientMatchesDifferences) {
    NoisyBlock b(9);
    const size_t n = size_t(b.dose->VoxelCount());
    IronProblem p;
    ASSERT_TRUE(p.Setup({b.dose->dose(), n}, {b.unc->dose(), n}, 9, 9, 9));
    ASSERT_GT(p.FreeCount(), 100);
    std::vector<double> x = p.Start(), g(x.size());
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-0.02, 0.02);
    // At the start the fidelity term and its derivative are zero, so an error in that part of the
    // gradient would not show. The random shift makes both parts count.
    for (double& v : x) v += u(rng);
    p.Gradient(x, g);
    // Away from the kinks the objective is quadratic per coordinate: small central differences are exact.
    int checked = 0;
    // Each difference costs two full evaluations, so one unknown in seven is checked: 18 of the
    // 125 here, which the count after the loop guards.
    for (size_t k = 0; k < x.size(); k += 7) {
        const double h = 1e-7;
        std::vector<double> xp = x, xm = x;
        xp[k] += h;
        xm[k] -= h;
        // Central difference: the quadratic part cancels exactly, and so does the absolute value
        // part as long as no second difference changes sign within h. The tolerance is left for
        // rounding, which the division by 2e-7 magnifies.
        const double fd = (p.Value(xp) - p.Value(xm)) / (2 * h);
        EXPECT_NEAR(g[k], fd, 1e-4 * (1 + std::fabs(fd))) << k;
        ++checked;
    }
    EXPECT_GT(checked, 15);
    // ValueAlong is Value at p + t * xi.
    std::vector<double> xi(x.size());
    for (double& v : xi) v = u(rng);
    std::vector<double> moved = x;
    for (size_t k = 0; k < x.size(); ++k) moved[k] += 0.3 * xi[k];
    p.SetLine(x, xi);
    const double along = p.ValueAlong(0.3), direct = p.Value(moved);
    EXPECT_NEAR(along, direct, 1e-12 * direct);
    // The line stays set while the problem is evaluated elsewhere.
    p.Gradient(moved, g);
    // Compared exactly, not within a tolerance: evaluating the gradient at another point must not
    // alter what SetLine stored.
    EXPECT_EQ(p.ValueAlong(0.3), along);
    EXPECT_NEAR(p.ValueAlong(0), p.Value(x), 1e-12 * direct);
    // The values summed while the line is set up (where the bracketing starts).
    p.SetLine(x, xi);
    // The steps a golden section bracketing tries first: 1, then 1 + 1.618034 if the value falls
    // towards 1, or -1.618034 if it rises and the search turns round.
    for (double t : {1.0, 1.0 + 1.618034, -1.618034}) {
        std::vector<double> at = x;
        for (size_t k = 0; k < x.size(); ++k) at[k] += t * xi[k];
        const double v = p.Value(at);
        EXPECT_NEAR(p.ValueAlong(t), v, 1e-12 * v) << t;
    }
}

namespace {

// The objective written out plainly in volume order: sums over blocks of 4096
// free voxels, each block summed in order, the blocks added in order.
struct PlainIron {
    int64_t nx, nxy;
    // Starts below any dose used here, so the first voxel replaces it.
    double M = -1e30;
    std::vector<double> base;
    std::vector<int64_t> index;
    std::vector<double> x0, wx, wy, wz, lambda;

    // Weights and fidelity factors are computed once from the starting dose and stay constant
    // while x varies. The free voxels are gathered with x fastest, so index is ascending and entry
    // k of each array belongs to grid voxel index[k].
    PlainIron(const std::vector<double>& dose, const std::vector<double>& unc, int sx, int sy, int sz)
        : nx(sx), nxy(int64_t(sx) * sy) {
        for (double d : dose) M = std::max(M, d);
        for (double d : dose) base.push_back(d / M);
        for (int k = 1; k + 1 < sz; ++k)
            for (int j = 1; j + 1 < sy; ++j)
                for (int i = 1; i + 1 < sx; ++i) {
                    const int64_t v = i + j * nx + k * nxy;
                    // Only voxels with all six neighbours inside the grid reach this test, so the
                    // offsets of 1, nx and nxy below stay in range.
                    if (!(dose[size_t(v)] > 0.1 * M)) continue;
                    index.push_back(v);
                    x0.push_back(base[size_t(v)]);
                    wx.push_back(iron::IRONWeight(base[size_t(v - 1)], base[size_t(v + 1)]));
                    wy.push_back(iron::IRONWeight(base[size_t(v - nx)], base[size_t(v + nx)]));
                    wz.push_back(iron::IRONWeight(base[size_t(v - nxy)], base[size_t(v + nxy)]));
                    double s = unc[size_t(v)];
                    // Written as a negated comparison so that a value that is not a number takes
                    // the fallback too, not just zero and negative ones.
                    if (!(s > 0)) s = 0.02 * dose[size_t(v)];
                    lambda.push_back((0.05 / 0.95) * M * M / (s * s));
                }
    }
    // Spreads the unknowns over a full grid so that neighbours can be read by offset. With others
    // set, the fixed voxels hold their starting dose, as a point needs; without it they hold 0, as
    // a direction needs, since fixed voxels do not move along a line.
    std::vector<double> Grid(const std::vector<double>& x, bool others) const {
        std::vector<double> w = others ? base : std::vector<double>(base.size(), 0.0);
        for (size_t k = 0; k < index.size(); ++k) w[size_t(index[k])] = x[k];
        return w;
    }
    // Sum over the free voxels of term(k, grid index) (K parts per voxel, summed apart).
    template <int K, class F> std::array<double, K> Sums(F term) const {
        // Floating point addition depends on grouping, so the block size and the order of the
        // additions are part of the expected result. Adding all voxels in one running sum could
        // differ in the last bits and fail the exact comparisons.
        std::array<double, K> total{};
        for (size_t b = 0; b < index.size(); b += 4096) {
            std::array<double, K> acc{};
            for (size_t k = b; k < std::min(index.size(), b + 4096); ++k) term(k, index[k], acc);
            for (int j = 0; j < K; ++j) total[size_t(j)] += acc[size_t(j)];
        }
        return total;
    }
    double Value(const std::vector<double>& x) const {
        const auto w = Grid(x, true);
        return Sums<1>([&](size_t k, int64_t i, std::array<double, 1>& acc) {
            const double c = w[size_t(i)], dev = c - x0[k];
            // Each axis adds its weight times the absolute second difference, so a straight ramp
            // costs nothing. Values 1, 2, 3 give 2 * 2 - 1 - 3 = 0, while 1, 3, 3 give 2.
            acc[0] += wx[k] * std::fabs(2 * c - w[size_t(i - 1)] - w[size_t(i + 1)]) +
                      wy[k] * std::fabs(2 * c - w[size_t(i - nx)] - w[size_t(i + nx)]) +
                      wz[k] * std::fabs(2 * c - w[size_t(i - nxy)] - w[size_t(i + nxy)]) + lambda[k] * dev * dev;
        })[0];
    }
    // Works in two passes. The first stores the signed weight of each free voxel's second
    // difference; the second gathers, for each unknown, twice its own entries minus those of its
    // six neighbours, because it also appears with factor -1 in their terms. Fixed voxels have no
    // term of their own, so their entries stay 0.
    std::vector<double> Gradient(const std::vector<double>& x) const {
        const auto w = Grid(x, true);
        std::vector<double> tx(w.size(), 0.0), ty(w.size(), 0.0), tz(w.size(), 0.0), g(x.size());
        // At a kink, where the second difference is exactly 0, the sign counts as +1. The exact
        // comparison with IronProblem needs the same choice there.
        auto sgn = [](double v) { return v >= 0 ? 1.0 : -1.0; };
        for (size_t k = 0; k < index.size(); ++k) {
            const auto i = size_t(index[k]);
            const double c = w[i];
            tx[i] = wx[k] * sgn(2 * c - w[i - 1] - w[i + 1]);
            ty[i] = wy[k] * sgn(2 * c - w[i - size_t(nx)] - w[i + size_t(nx)]);
            tz[i] = wz[k] * sgn(2 * c - w[i - size_t(nxy)] - w[i + size_t(nxy)]);
        }
        for (size_t k = 0; k < index.size(); ++k) {
            const auto i = size_t(index[k]), y = size_t(nx), z = size_t(nxy);
            // Along one axis with weights 1, a peak has sign +1 itself and -1 at both neighbours:
            // 2 * 1 - (-1 - 1) = 4. The factor 2 in front also serves the derivative of the
            // squared fidelity term.
            g[k] = 2 * (tx[i] + ty[i] + tz[i] + lambda[k] * (w[i] - x0[k])) -
                   (tx[i - 1] + tx[i + 1] + ty[i - y] + ty[i + y] + tz[i - z] + tz[i + z]);
        }
        return g;
    }
    // The value at p + t xi: weighted second differences a + t b per axis, one
    // running sum per axis in each block, plus the fidelity as a quadratic in t.
    double Along(const std::vector<double>& p, const std::vector<double>& xi, double t) const {
        const auto w = Grid(p, true), d = Grid(xi, false);
        double curvature = 0;
        for (size_t b = 0; b < index.size(); b += 4096) {
            double s[3] = {0, 0, 0};
            for (size_t k = b; k < std::min(index.size(), b + 4096); ++k) {
                const auto i = size_t(index[k]);
                const size_t step[3] = {1, size_t(nx), size_t(nxy)};
                const double weight[3] = {wx[k], wy[k], wz[k]};
                for (int a = 0; a < 3; ++a) {
                    const size_t h = step[a];
                    // The weight is multiplied into both parts before t is applied. Weighting the
                    // finished sum would be the same in algebra but could round differently.
                    const double va = weight[a] * (2 * w[i] - w[i - h] - w[i + h]);
                    const double vb = weight[a] * (2 * d[i] - d[i - h] - d[i + h]);
                    s[a] += std::fabs(va + t * vb);
                }
            }
            // The three axis sums of a block are added together before they join the total, which
            // is again part of the expected rounding.
            curvature += s[0] + s[1] + s[2];
        }
        const auto q = Sums<3>([&](size_t k, int64_t, std::array<double, 3>& acc) {
            const double c = p[k] - x0[k];
            acc[0] += lambda[k] * c * c;
            acc[1] += lambda[k] * c * xi[k];
            acc[2] += lambda[k] * xi[k] * xi[k];
        });
        // Expands lambda (c + t xi)^2 into three sums that do not depend on t. With lambda 1, c =
        // 1, xi = 2 and t = 3 they are 1, 2 and 4, giving 1 + 3 * (4 + 3 * 4) = 49, which is 7^2.
        return curvature + q[0] + t * (2 * q[1] + t * q[2]);
    }
};

} // namespace

TEST(IronProblem, SameSumsAsThePlainVolumeOrderOnAnyNumberOfThreads) {
    // A noisy plateau with low holes inside: about 130000 free voxels in 33
    // blocks, so that 16 threads get two or three blocks each and free voxels
    // have neighbours that are not free.
    const int n = 56;
    std::mt19937_64 rng(17);
    std::normal_distribution<double> noise(0.0, 0.05);
    std::uniform_real_distribution<double> u01(0, 1);
    std::vector<double> dose(size_t(n) * n * n), unc(dose.size());
    for (size_t v = 0; v < dose.size(); ++v) {
        const int i = int(v % n), j = int(v / n % n), k = int(v / n / n);
        const bool inner = i > 1 && j > 1 && k > 1 && i < n - 2 && j < n - 2 && k < n - 2;
        // About 3 % of the plateau becomes holes at the low dose. The noise is drawn only for
        // voxels that keep the plateau dose, so changing the condition shifts every later random
        // number.
        dose[v] = inner && u01(rng) > 0.03 ? 1.0 + noise(rng) : 0.05;
        // Roughly one voxel in ten has no uncertainty, so the fallback is part of the comparison
        // as well.
        unc[v] = u01(rng) > 0.1 ? 0.1 : 0.0;
    }
    const PlainIron plain(dose, unc, n, n, n);
    // 16 threads times two blocks of 4096 is 131072 free voxels. With fewer, the largest team
    // would not have two blocks each.
    ASSERT_GT(plain.index.size(), 16u * 8192u);
    std::vector<double> x = plain.x0, xi(x.size()), xi2(x.size());
    for (double& v : x) v += noise(rng);
    for (double& v : xi) v = noise(rng);
    for (double& v : xi2) v = noise(rng);
    const double value = plain.Value(x);
    const auto gradient = plain.Gradient(x);
    // 0.37 comes twice with other values in between, so a result kept from an earlier abscissa
    // must still be right when it is asked for again.
    const double ts[] = {0.0, 1.0, 1.0 + 1.618034, -1.618034, 0.37, -2.1, 0.37, 5.0, 0.0123, -0.5};

    const int old = omp_get_max_threads();
    for (int threads : {1, 3, 16}) {
        omp_set_num_threads(threads);
        IronProblem p;
        ASSERT_TRUE(p.Setup(dose, unc, n, n, n));
        ASSERT_EQ(p.Index(), plain.index) << threads;
        EXPECT_EQ(p.Max(), plain.M);
        EXPECT_TRUE(p.Start() == plain.x0) << threads;
        EXPECT_TRUE(p.Lambda() == plain.lambda) << threads;
        // Exact equality is meant: the sums must have the same bits on 1, 3 and 16 threads as in
        // the serial reference.
        EXPECT_EQ(p.Value(x), value) << threads;
        std::vector<double> g(x.size());
        p.Gradient(x, g);
        EXPECT_TRUE(g == gradient) << threads;
        // Several lines in turn: values along each, some abscissae twice.
        for (const auto* dir : {&xi, &xi2}) {
            p.SetLine(x, *dir);
            for (double t : ts) EXPECT_EQ(p.ValueAlong(t), plain.Along(x, *dir, t)) << threads << " t " << t;
        }
        // A gradient between the values does not disturb the line.
        p.Gradient(x, g);
        EXPECT_TRUE(g == gradient) << threads;
        // The line set last is the one along xi2, so that is the direction to compare with. 0.37
        // was evaluated before the gradient, -0.77 is new.
        EXPECT_EQ(p.ValueAlong(0.37), plain.Along(x, xi2, 0.37)) << threads;
        EXPECT_EQ(p.ValueAlong(-0.77), plain.Along(x, xi2, -0.77)) << threads;
    }
    omp_set_num_threads(old);
}

TEST(IronMinimiser, BrentAndBracketOnAParabola) {
    int calls = 0;
    const std::function<double(double)> f = [&](double t) {
        ++calls;
        return (t - 3.25) * (t - 3.25) + 1;
    };
    double ax = 0, bx = 1, cx = 0, fa = 0, fb = 0, fc = 0;
    // Starts from 0 and 1, both to the left of the minimum, so the bracket has to be extended
    // beyond 3.25. The checks use min and max of the outer points because either may be the lower
    // one.
    iron::MnBrak(ax, bx, cx, fa, fb, fc, f);
    EXPECT_LT(std::min(ax, cx), 3.25);
    EXPECT_GT(std::max(ax, cx), 3.25);
    EXPECT_LE(fb, fa);
    EXPECT_LE(fb, fc);
    double xmin = 0;
    const double fmin = iron::Brent(ax, bx, cx, f, 2e-4, xmin);
    EXPECT_NEAR(xmin, 3.25, 1e-3);
    // Near the minimum the function rises with the square of the distance, so an error of 1e-3 in
    // xmin allows 1e-6 in the value.
    EXPECT_NEAR(fmin, 1.0, 1e-6);
    EXPECT_LT(calls, 40);
}

TEST(IronMinimiser, ConjugateGradientsOnAQuadratic) {
    // f = sum a_k (x_k - c_k)^2 + (x_0 - x_1)^2
    struct Q : iron::CGObjective {
        double Value(std::span<const double> p) override {
            double s = (p[0] - p[1]) * (p[0] - p[1]);
            for (size_t k = 0; k < p.size(); ++k) s += (k + 1.0) * (p[k] - 0.5 * k) * (p[k] - 0.5 * k);
            return s;
        }
        void Gradient(std::span<const double> p, std::span<double> g) override {
            for (size_t k = 0; k < p.size(); ++k) g[k] = 2 * (k + 1.0) * (p[k] - 0.5 * k);
            g[0] += 2 * (p[0] - p[1]);
            g[1] -= 2 * (p[0] - p[1]);
        }
        std::vector<double> p0, dir;
        void SetLine(std::span<const double> p, std::span<const double> xi) override {
            // The spans only refer to the caller's memory, so point and direction are copied to
            // stay valid for the later ValueAlong calls.
            p0.assign(p.begin(), p.end());
            dir.assign(xi.begin(), xi.end());
        }
        double ValueAlong(double t) override {
            std::vector<double> q = p0;
            for (size_t k = 0; k < q.size(); ++k) q[k] += t * dir[k];
            return Value(q);
        }
    } q;
    std::vector<double> x(6, 5.0);
    int32_t iter = 0;
    double fret = 0;
    ASSERT_EQ(iron::FrPrMn(x, 1e-10, iter, fret, q), iron::CGStatus::Converged);
    // Minimum: x_k = k / 2 for k >= 2; x_0, x_1 from 2 x0 + 2 (x0 - x1) = 0 and 4 (x1 - 0.5) - 2 (x0 - x1) =
    // 0.
    EXPECT_NEAR(x[0], 0.2, 1e-4);
    // The first equation gives x1 = 2 x0. Put into the second it leaves 10 x0 = 2, so x0 = 0.2 and
    // x1 = 0.4.
    EXPECT_NEAR(x[1], 0.4, 1e-4);
    for (size_t k = 2; k < x.size(); ++k) EXPECT_NEAR(x[k], 0.5 * k, 1e-4);
    EXPECT_LE(iter, 20);
    // An abort after the first iteration.
    std::vector<double> y(6, 5.0);
    int asked = 0;
    // The comma expression counts the call and then returns the condition. Iterations are numbered
    // from 1, so the first question already aborts.
    EXPECT_EQ(iron::FrPrMn(y, 1e-10, iter, fret, q, [&](int32_t it) { return ++asked, it >= 1; }),
              iron::CGStatus::Aborted);
    EXPECT_EQ(asked, 1);
}

// Three ways to lack a usable uncertainty: none at all, a volume whose buffer was released, and a
// grid of another size. Each returns 106, and the dose must keep every value.
TEST(IRONDenoise, NeedsAnUncertaintyOnTheDoseGrid) {
    NoisyBlock b(6);
    const auto before = Voxels(*b.dose);
    EXPECT_EQ(IRONDenoise(*b.dose, nullptr), 106);
    EXPECT_EQ(b.dose->Error, 106);
    auto noBuffer = Grid(6, 6, 6, [](int, int, int) { return 0.1; });
    noBuffer->data.Release();
    EXPECT_EQ(IRONDenoise(*b.dose, noBuffer.get()), 106);
    auto other = Grid(6, 6, 5, [](int, int, int) { return 0.1; });
    EXPECT_EQ(IRONDenoise(*b.dose, other.get()), 106);
    EXPECT_EQ(Voxels(*b.dose), before);
}

TEST(IRONDenoise, ThinGridsAreUnchanged) {
    for (auto dims : {std::array<int, 3>{2, 8, 8}, {8, 2, 8}, {8, 8, 1}, {1, 1, 1}}) {
        auto v = Grid(dims[0], dims[1], dims[2],
                      [](int i, int j, int k) { return 1.0 + 0.3 * ((i + j + k) % 3); });
        auto u = Grid(dims[0], dims[1], dims[2], [](int, int, int) { return 0.1; });
        const auto before = Voxels(*v);
        // A leftover error code, to show that a run with nothing to do still resets it to 0.
        v->Error = 5;
        EXPECT_EQ(IRONDenoise(*v, u.get()), 0);
        EXPECT_EQ(v->Error, 0);
        EXPECT_EQ(Voxels(*v), before);
    }
}

// Uniform and ramp doses have zero second differences, so the starting point is already the
// minimum. At the plateau's edge they are not zero, and the pull of the smoothing must still leave
// the values in place.
TEST(IRONDenoise, NoiseFreeDosesAreFixedPoints) {
    struct Case {
        const char* name;
        std::function<double(int, int, int)> f;
    };
    const Case cases[] = {
        {"uniform", [](int, int, int) { return 2.5; }},
        {"ramp", [](int i, int j, int k) { return 1.0 + 0.1 * i + 0.05 * j - 0.03 * k; }},
        // Zero everywhere but a plateau: the plateau's edge voxels keep their value too.
        {"plateau",
         [](int i, int j, int k) { return (i > 2 && i < 9 && j > 1 && j < 8 && k > 2) ? 3.0 : 0.0; }},
    };
    for (const Case& c : cases) {
        auto v = Grid(12, 10, 9, c.f);
        auto u = Grid(12, 10, 9, [&](int i, int j, int k) { return 0.04 * c.f(i, j, k); });
        const auto before = Voxels(*v);
        ASSERT_EQ(IRONDenoise(*v, u.get()), 0) << c.name;
        const auto after = Voxels(*v);
        // The tolerance is relative, so where the dose is 0 it is 0 too and the voxel must come
        // back exactly unchanged.
        for (size_t n = 0; n < before.size(); ++n)
            ASSERT_NEAR(after[n], before[n], 1e-9 * std::fabs(before[n])) << c.name << " voxel " << n;
    }
}

TEST(IRONDenoise, SmoothsNoiseAndKeepsTheRest) {
    NoisyBlock b(14);
    const auto before = Voxels(*b.dose);
    const size_t n = before.size();
    // Set up before the dose is overwritten, so the weights and the start value belong to the
    // noisy dose and both objective values are measured by the same yardstick.
    IronProblem p;
    ASSERT_TRUE(p.Setup({b.dose->dose(), n}, {b.unc->dose(), n}, 14, 14, 14));
    const double f0 = p.Value(p.Start());
    // The plateau covers indices 2 to 11. A margin of 3 takes 3 to 10, whose neighbours all lie on
    // the plateau, so the step down to the shell does not enter the spread.
    const double sd0 = StdDevOfInner(*b.dose, 3);

    ASSERT_EQ(IRONDenoise(*b.dose, b.unc.get()), 0);
    const auto after = Voxels(*b.dose);
    std::vector<bool> isFree(n, false);
    for (int64_t i : p.Index()) isFree[size_t(i)] = true;
    int changed = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!isFree[i]) {
            ASSERT_EQ(after[i], before[i]) << i;
        } else if (after[i] != before[i]) {
            ++changed;
        }
    }
    EXPECT_GT(changed, int(p.Index().size()) / 2);
    const double sd1 = StdDevOfInner(*b.dose, 3);
    EXPECT_LT(sd1, 0.6 * sd0) << sd0 << " -> " << sd1;
    // The objective went down, and the dose extremes were updated.
    std::vector<double> x(p.Index().size());
    // The unknowns are doses divided by the maximum, so the denoised volume has to be normalised
    // before the objective can score it.
    for (size_t k = 0; k < x.size(); ++k) x[k] = after[size_t(p.Index()[k])] / p.Max();
    EXPECT_LT(p.Value(x), 0.95 * f0);
    double mx = -1e30;
    for (double d : after) mx = std::max(mx, d);
    EXPECT_EQ(b.dose->fMax, mx);
}

TEST(IRONDenoise, IndependentOfDoseUnits) {
    // The same dose in Gy and in mGy, with no uncertainty on one voxel in two
    // (the fallback), makes the same problem: the same normalised start and
    // the same fidelity weights.
    auto make = [](double scale) {
        auto b = std::make_unique<NoisyBlock>(10, scale, 11);
        for (int64_t i = 0; i < b->unc->VoxelCount(); i += 2) b->unc->dose()[i] = 0;
        return b;
    };
    auto gy = make(1.0), mgy = make(1000.0);
    const size_t n = size_t(gy->dose->VoxelCount());
    IronProblem pg, pm;
    ASSERT_TRUE(pg.Setup({gy->dose->dose(), n}, {gy->unc->dose(), n}, 10, 10, 10));
    ASSERT_TRUE(pm.Setup({mgy->dose->dose(), n}, {mgy->unc->dose(), n}, 10, 10, 10));
    ASSERT_EQ(pg.Index(), pm.Index());
    for (size_t k = 0; k < pg.Start().size(); ++k) {
        ASSERT_NEAR(pg.Start()[k], pm.Start()[k], 1e-15);
        ASSERT_NEAR(pg.Lambda()[k], pm.Lambda()[k], 1e-12 * pg.Lambda()[k]);
    }
    // Denoised, they agree to well below the noise (0.05): rounding differs
    // between the scales, and the minimiser, which stops at a 0.1 % gain, ends
    // a little apart on this non-smooth objective.
    ASSERT_EQ(IRONDenoise(*gy->dose, gy->unc.get()), 0);
    ASSERT_EQ(IRONDenoise(*mgy->dose, mgy->unc.get()), 0);
    double meanDiff = 0, changed = 0;
    // A fresh block from the same seed stands for the dose before denoising, as both originals
    // have been overwritten by now.
    const auto noisy = Voxels(*make(1.0)->dose);
    for (size_t i = 0; i < n; ++i) {
        const double a = gy->dose->dose()[i], b = mgy->dose->dose()[i] / 1000;
        ASSERT_NEAR(a, b, 0.01) << i;
        meanDiff += std::fabs(a - b) / double(n);
        changed += std::fabs(a - noisy[i]) / double(n);
    }
    // The difference between the two units is judged against what the denoiser changed: on average
    // it must be under a tenth of that.
    EXPECT_LT(meanDiff, 0.1 * changed);
}

TEST(IRONDenoise, SameResultOnAnyNumberOfThreads) {
    auto run = [](int threads) {
        const int old = omp_get_max_threads();
        omp_set_num_threads(threads);
        NoisyBlock b(44, 1.0, 5); // 64000 free voxels: a team of up to 7 threads per loop
        EXPECT_EQ(IRONDenoise(*b.dose, b.unc.get()), 0);
        omp_set_num_threads(old);
        return Voxels(*b.dose);
    };
    const auto one = run(1);
    // Compares the bits of whole volumes, so one differing last digit in a sum anywhere along the
    // minimisation would show.
    for (int threads : {3, 16}) EXPECT_TRUE(run(threads) == one) << threads;
}

TEST(IRONDenoise, LateTeamMembersLeaveTheResultUnchanged) {
    // Members the system deschedules come late to loops that the others have
    // finished (or half finished) without them: same result as on one thread.
    const int old = omp_get_max_threads();
    omp_set_num_threads(1);
    NoisyBlock one(44, 1.0, 5);
    ASSERT_EQ(IRONDenoise(*one.dose, one.unc.get()), 0);
    omp_set_num_threads(16);
    // Static, so the hook can use it without a capture, and atomic because several team members
    // count at once. It is set to 0 again below because a static keeps its value if the test is
    // repeated in one process.
    static std::atomic<int> pauses{0};
    pauses = 0;
    iron::gMemberPause = [](int member) {
        if (member % 3 != 1) return;
        // Now and then, and longer for some: a few loops missed, or a loop joined late.
        const int n = pauses.fetch_add(1);
        // Members 1, 4, 7 and so on get here, and every fourth arrival sleeps 150 microseconds
        // times its number: 600 for member 4. The uneven delays vary which loops a member misses.
        if (n % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(member * 150));
    };
    NoisyBlock b(44, 1.0, 5);
    const int32_t err = IRONDenoise(*b.dose, b.unc.get());
    // The hook is global, so it is cleared before the checks and does not slow down later tests.
    iron::gMemberPause = nullptr;
    omp_set_num_threads(old);
    EXPECT_EQ(err, 0);
    EXPECT_GT(pauses.load(), 0);
    EXPECT_TRUE(Voxels(*b.dose) == Voxels(*one.dose));
}

TEST(IRONDenoise, AbortAndErrorsStopTheWholeTeam) {
    // 64000 free voxels: the minimiser's loops run on a team of several threads.
    const int old = omp_get_max_threads();
    omp_set_num_threads(16);
    NoisyBlock b(44, 1.0, 5);
    const auto before = Voxels(*b.dose);
    IronHooks hooks;
    int asked = 0;
    // Lets the first iteration pass and aborts in the second, so the team has already worked
    // through a full iteration when it is stopped.
    hooks.Abort = [&](int32_t it) { return ++asked, it >= 2; };
    EXPECT_EQ(IRONDenoise(*b.dose, b.unc.get(), hooks), 109);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(Voxels(*b.dose), before);

    // An exception from the abort hook leaves the minimiser after the team has stopped.
    const size_t n = before.size();
    IronProblem p;
    ASSERT_TRUE(p.Setup({b.dose->dose(), n}, {b.unc->dose(), n}, 44, 44, 44));
    std::vector<double> x = p.Start();
    int32_t iter = 0;
    double fret = 0;
    EXPECT_THROW(iron::FrPrMn(x, 0.001, iter, fret, p, [](int32_t) -> bool { throw std::runtime_error("stop"); }),
                 std::runtime_error);
    // The iteration number is written to the caller's variable before the hook is asked, so it is
    // readable after the exception.
    EXPECT_EQ(iter, 1);

    // The next run goes to the end, with the same result as on one thread.
    EXPECT_EQ(IRONDenoise(*b.dose, b.unc.get()), 0);
    omp_set_num_threads(1);
    NoisyBlock one(44, 1.0, 5);
    EXPECT_EQ(IRONDenoise(*one.dose, one.unc.get()), 0);
    EXPECT_TRUE(Voxels(*b.dose) == Voxels(*one.dose));
    omp_set_num_threads(old);
}

TEST(IRONDenoise, HooksRunAndAbort) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    NoisyBlock b(10);
    const auto before = Voxels(*b.dose);
    std::vector<std::string> messages;
    IronHooks hooks;
    // Takes the place of a progress window: it must call work and pass on its result, which tells
    // the denoiser whether the work was done.
    hooks.Run = [&](const std::string& msg, const std::function<bool()>& work) {
        messages.push_back(msg);
        return work();
    };
    int iterations = 0;
    hooks.Abort = [&](int32_t) { return ++iterations >= 1; };
    EXPECT_EQ(IRONDenoise(*b.dose, b.unc.get(), hooks), 109);
    EXPECT_EQ(b.dose->Error, 109);
    EXPECT_EQ(Voxels(*b.dose), before);
    EXPECT_EQ(messages, std::vector<std::string>{"Executing denoiser (IRON 64-bit algorithm)"});
    EXPECT_EQ(iterations, 1);
    // A window that could not run the work.
    hooks.Run = [](const std::string&, const std::function<bool()>&) { return false; };
    hooks.Abort = nullptr;
    EXPECT_EQ(IRONDenoise(*b.dose, b.unc.get(), hooks), 109);
    EXPECT_EQ(Voxels(*b.dose), before);
    EXPECT_TRUE(ui.ConsoleLog.Lines.empty());
}

// In macro mode the message goes to the console, with three dots added, and the work runs without
// the Run hook even though one is given.
TEST(IRONDenoise, MacroModeWritesTheConsoleLineAndRunsDirectly) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    ui.SetMacroMode(true);
    NoisyBlock b(10);
    bool windowUsed = false;
    IronHooks hooks;
    hooks.Run = [&](const std::string&, const std::function<bool()>& work) {
        windowUsed = true;
        return work();
    };
    EXPECT_EQ(IRONDenoise(*b.dose, b.unc.get(), hooks), 0);
    EXPECT_FALSE(windowUsed);
    ASSERT_EQ(ui.ConsoleLog.Lines.size(), 1u);
    EXPECT_EQ(ui.ConsoleLog.Lines[0].Text, "Executing denoiser (IRON 64-bit algorithm)...");
    EXPECT_EQ(ui.ConsoleLog.Lines[0].Kind, koText);
}

namespace {
// Reads raw doubles in the byte order of the machine. The division rounds down, so an incomplete
// value at the end is dropped, and memcpy avoids any demand on the alignment of the text buffer.
std::vector<double> ReadDoubles(const std::filesystem::path& p) {
    const std::string bytes = vtest::readFile(p);
    std::vector<double> v(bytes.size() / sizeof(double));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(double));
    return v;
}
} // namespace

TEST(IRONDenoise, AgreesWithScipyConjugateGradients) {
    // Fixture and reference values made by tools/make_iron_reference.py, whose
    // numpy objective is written independently of ours.
    const auto dir = vtest::fixturesDir() / "iron";
    const auto d = ReadDoubles(dir / "iron12-dose.bin"), u = ReadDoubles(dir / "iron12-unc.bin");
    ASSERT_EQ(d.size(), 1728u);
    ASSERT_EQ(u.size(), 1728u);
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadTextLines(dir / "iron12-reference.txt", lines));
    std::map<std::string, double> ref;
    for (const auto& l : lines) {
        const auto sp = l.find(' ');
        if (l.empty() || l[0] == '#' || sp == std::string::npos) continue;
        // The index expression creates the entry and ParseDouble fills it in place. Each line is a
        // key, one space and a number.
        ASSERT_TRUE(ParseDouble(l.substr(sp + 1), ref[l.substr(0, sp)])) << l;
    }
    // Looking up a missing key in the map would quietly add it with the value 0, so the number of
    // entries is checked before the first lookup.
    ASSERT_EQ(ref.size(), 4u);
    const double start = ref["start"], scipy = ref["scipy_cg"], minimum = ref["minimum"];

    IronProblem p;
    ASSERT_TRUE(p.Setup(d, u, 12, 12, 12));
    EXPECT_EQ(double(p.FreeCount()), ref["free"]);
    EXPECT_NEAR(p.Value(p.Start()), start, 1e-12 * start);

    // Run to a tight tolerance, our minimiser ends where scipy's CG ends.
    std::vector<double> x = p.Start();
    int32_t iter = 0;
    double fret = 0;
    ASSERT_EQ(iron::FrPrMn(x, 1e-9, iter, fret, p), iron::CGStatus::Converged);
    EXPECT_NEAR(fret, scipy, 1e-3 * scipy);
    // The minimiser's own final value comes from sums along a line. Evaluating the point it
    // returns afresh checks that the two have not drifted apart.
    EXPECT_NEAR(p.Value(x), fret, 1e-12 * fret);
    // No result may lie below the known minimum. The factor leaves a little room for the accuracy
    // of the reference.
    EXPECT_GE(fret, minimum * (1 - 1e-7));

    // The denoiser stops when an iteration gains less than 0.1 %: on this
    // non-smooth objective that is within 1 % of scipy's end point.
    auto dose = Grid(12, 12, 12, [&](int i, int j, int k) { return d[size_t(i + 12 * j + 144 * k)]; });
    auto unc = Grid(12, 12, 12, [&](int i, int j, int k) { return u[size_t(i + 12 * j + 144 * k)]; });
    ASSERT_EQ(IRONDenoise(*dose, unc.get()), 0);
    // Reuses x for the denoised volume, normalised as in Setup, so the result above is replaced;
    // fret still holds its value for the printout.
    for (size_t k = 0; k < x.size(); ++k) x[k] = dose->dose()[p.Index()[k]] / p.Max();
    const double ours = p.Value(x);
    std::printf(
        "IRON objective: start %.6f, denoised %.6f, tight tolerance %.6f, scipy CG %.6f, minimum %.6f\n",
        start, ours, fret, scipy, minimum);
    EXPECT_NEAR(ours, scipy, 1e-2 * scipy);
    EXPECT_GE(ours, minimum * (1 - 1e-7));
}
