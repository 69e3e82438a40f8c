#include "dose/Iron.h"

#include "dose/DosVolume.h"
#include "model/FileUtils.h"
#include "model/UiServices.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <omp.h>
#include <string>

namespace voren {
namespace iron {

namespace {

// Sums run over fixed blocks added in order, so results do not depend on the
// number of threads.
constexpr int64_t kBlock = 4096;
// Every thread of a loop gets at least this many elements: a parallel region
// and its closing barrier cost more than a few thousand elements' work, and
// each thread of the team is one more to wait for (shorter loops run on one
// thread).
constexpr int64_t kPerThread = 8192;

int Team(int64_t n) {
    return int(std::clamp<int64_t>(n / kPerThread, 1, omp_get_max_threads()));
}

// MnBrak's first abscissae from (0, 1): 0, 1 and the golden step beyond the
// lower of the two.
constexpr double GOLD = 1.618034;
constexpr double kFirstAbscissae[4] = {0.0, 1.0, 1.0 + GOLD * (1.0 - 0.0), 0.0 + GOLD * (0.0 - 1.0)};

int64_t BlockCount(int64_t n) {
    return (n + kBlock - 1) / kBlock;
}

// K sums over 0..n-1 in one pass: term(k, acc) adds element k's terms to
// acc[0..K-1]. Each block sums on its own; the blocks are added in order.
template <int K, class F> std::array<double, K> BlockSums(int64_t n, std::vector<double>& partial, F term) {
    const int64_t nb = BlockCount(n);
    partial.assign(size_t(nb * K), 0.0);
#pragma omp parallel for schedule(static) num_threads(Team(n)) if (n >= 2 * kPerThread)
    for (int64_t b = 0; b < nb; ++b) {
        const int64_t end = std::min(n, (b + 1) * kBlock);
        double acc[K] = {};
        for (int64_t k = b * kBlock; k < end; ++k) term(k, acc);
        for (int j = 0; j < K; ++j) partial[size_t(b * K + j)] = acc[j];
    }
    std::array<double, K> total{};
    for (int64_t b = 0; b < nb; ++b)
        for (int j = 0; j < K; ++j) total[size_t(j)] += partial[size_t(b * K + j)];
    return total;
}

double Sgn(double v) {
    return v >= 0 ? 1.0 : -1.0;
}

constexpr double SIGN(double a, double b) {
    return b >= 0.0 ? std::fabs(a) : -std::fabs(a);
}

} // namespace

double IRONWeight(double a, double b) {
    const double h = (a - b) / 2;
    return std::pow(1 + h * h, -1.5);
}

void MnBrak(double& ax, double& bx, double& cx, double& fa, double& fb, double& fc,
            const std::function<double(double)>& f) {
    constexpr double GLIMIT = 100.0, TINY = 1.0e-20;
    fa = f(ax);
    fb = f(bx);
    if (fb > fa) {
        std::swap(ax, bx);
        std::swap(fb, fa);
    }
    cx = bx + GOLD * (bx - ax);
    fc = f(cx);
    while (fb > fc) {
        const double r = (bx - ax) * (fb - fc);
        const double q = (bx - cx) * (fb - fa);
        double u =
            bx - ((bx - cx) * q - (bx - ax) * r) / (2.0 * SIGN(std::max(std::fabs(q - r), TINY), q - r));
        const double ulim = bx + GLIMIT * (cx - bx);
        double fu;
        if ((bx - u) * (u - cx) > 0.0) {
            fu = f(u);
            if (fu < fc) {
                ax = bx;
                bx = u;
                fa = fb;
                fb = fu;
                return;
            } else if (fu > fb) {
                cx = u;
                fc = fu;
                return;
            }
            u = cx + GOLD * (cx - bx);
            fu = f(u);
        } else if ((cx - u) * (u - ulim) > 0.0) {
            fu = f(u);
            if (fu < fc) {
                bx = cx;
                cx = u;
                u = cx + GOLD * (cx - bx);
                fb = fc;
                fc = fu;
                fu = f(u);
            }
        } else if ((u - ulim) * (ulim - cx) >= 0.0) {
            u = ulim;
            fu = f(u);
        } else {
            u = cx + GOLD * (cx - bx);
            fu = f(u);
        }
        ax = bx;
        bx = cx;
        cx = u;
        fa = fb;
        fb = fc;
        fc = fu;
    }
}

double Brent(double ax, double bx, double cx, const std::function<double(double)>& f, double tol,
             double& xmin) {
    constexpr int ITMAX = 100;
    constexpr double CGOLD = 0.3819660, ZEPS = 1.0e-10;
    double a = std::min(ax, cx), b = std::max(ax, cx);
    double d = 0.0, e = 0.0;
    double x = bx, w = bx, v = bx;
    double fx = f(x), fw = fx, fv = fx;
    for (int iter = 1; iter <= ITMAX; ++iter) {
        const double xm = 0.5 * (a + b);
        const double tol1 = tol * std::fabs(x) + ZEPS, tol2 = 2.0 * tol1;
        if (std::fabs(x - xm) <= (tol2 - 0.5 * (b - a))) {
            xmin = x;
            return fx;
        }
        if (std::fabs(e) > tol1) {
            const double r = (x - w) * (fx - fv);
            double q = (x - v) * (fx - fw);
            double p = (x - v) * q - (x - w) * r;
            q = 2.0 * (q - r);
            if (q > 0.0) p = -p;
            q = std::fabs(q);
            const double etemp = e;
            e = d;
            if (std::fabs(p) >= std::fabs(0.5 * q * etemp) || p <= q * (a - x) || p >= q * (b - x)) {
                e = (x >= xm ? a - x : b - x);
                d = CGOLD * e;
            } else {
                d = p / q;
                const double u = x + d;
                if (u - a < tol2 || b - u < tol2) d = SIGN(tol1, xm - x);
            }
        } else {
            e = (x >= xm ? a - x : b - x);
            d = CGOLD * e;
        }
        const double u = std::fabs(d) >= tol1 ? x + d : x + SIGN(tol1, d);
        const double fu = f(u);
        if (fu <= fx) {
            if (u >= x)
                a = x;
            else
                b = x;
            v = w;
            w = x;
            x = u;
            fv = fw;
            fw = fx;
            fx = fu;
        } else {
            if (u < x)
                a = u;
            else
                b = u;
            if (fu <= fw || w == x) {
                v = w;
                w = u;
                fv = fw;
                fw = fu;
            } else if (fu <= fv || v == x || v == w) {
                v = u;
                fv = fu;
            }
        }
    }
    // Out of iterations: the best point so far.
    xmin = x;
    return fx;
}

CGStatus FrPrMn(std::vector<double>& p, double ftol, int32_t& iter, double& fret, CGObjective& f,
                const std::function<bool(int32_t)>& abort) {
    constexpr int32_t ITMAX = 200;
    constexpr double EPS = 1.0e-10, LINTOL = 2.0e-4;
    const int64_t n = int64_t(p.size());
    std::vector<double> g(p.size()), h(p.size()), xi(p.size()), partial;
    double fp = f.Value(p);
    f.Gradient(p, xi);
#pragma omp parallel for schedule(static) num_threads(Team(n)) if (n >= 2 * kPerThread)
    for (int64_t j = 0; j < n; ++j) {
        g[size_t(j)] = -xi[size_t(j)];
        h[size_t(j)] = g[size_t(j)];
        xi[size_t(j)] = h[size_t(j)];
    }
    const std::function<double(double)> f1dim = [&](double t) { return f.ValueAlong(t); };
    fret = fp;
    for (int32_t its = 1; its <= ITMAX; ++its) {
        iter = its;
        // Line minimisation along xi from p.
        double ax = 0.0, xx = 1.0, bx = 0.0, fa = 0.0, fx = 0.0, fb = 0.0, xmin = 0.0;
        f.SetLine(p, xi);
        MnBrak(ax, xx, bx, fa, fx, fb, f1dim);
        fret = Brent(ax, xx, bx, f1dim, LINTOL, xmin);
#pragma omp parallel for schedule(static) num_threads(Team(n)) if (n >= 2 * kPerThread)
        for (int64_t j = 0; j < n; ++j) {
            xi[size_t(j)] *= xmin;
            p[size_t(j)] += xi[size_t(j)];
        }
        if (2.0 * std::fabs(fret - fp) <= ftol * (std::fabs(fret) + std::fabs(fp) + EPS))
            return CGStatus::Converged;
        if (abort && abort(its)) return CGStatus::Aborted;
        fp = fret;
        f.Gradient(p, xi);
        const auto [gg, dgg] = BlockSums<2>(n, partial, [&](int64_t j, double* acc) {
            acc[0] += g[size_t(j)] * g[size_t(j)];
            acc[1] += (xi[size_t(j)] + g[size_t(j)]) * xi[size_t(j)];
        });
        if (gg == 0.0) return CGStatus::Converged;
        const double gam = dgg / gg;
#pragma omp parallel for schedule(static) num_threads(Team(n)) if (n >= 2 * kPerThread)
        for (int64_t j = 0; j < n; ++j) {
            g[size_t(j)] = -xi[size_t(j)];
            h[size_t(j)] = g[size_t(j)] + gam * h[size_t(j)];
            xi[size_t(j)] = h[size_t(j)];
        }
    }
    return CGStatus::NoConvergence;
}

bool IronProblem::Setup(std::span<const double> dose, std::span<const double> unc, int32_t nx, int32_t ny,
                        int32_t nz) {
    if (nx <= 0 || ny <= 0 || nz <= 0) return false;
    nx_ = nx;
    nxy_ = int64_t(nx) * ny;
    n_ = nxy_ * nz;
    if (int64_t(dose.size()) < n_ || int64_t(unc.size()) < n_) return false;
    // Five full-grid arrays of doubles, then up to seven per free voxel (the
    // minimiser's four included): refuse what the budget cannot hold.
    if (uint64_t(n_) > MemoryBudgetBytes() / (13 * sizeof(double))) return false;
    try {
        max_ = -1e30;
        for (int64_t i = 0; i < n_; ++i) max_ = std::max(max_, dose[size_t(i)]);
        const double M = max_;
        initial_.assign(size_t(n_), 0.0);
        index_.clear();
        x0_.clear();
        wx_.clear();
        wy_.clear();
        wz_.clear();
        lambda_.clear();
        if (M > 0 && std::isfinite(M)) {
            for (int64_t i = 0; i < n_; ++i) initial_[size_t(i)] = dose[size_t(i)] / M;
            for (int64_t k = 1; k + 1 < nz; ++k)
                for (int64_t j = 1; j + 1 < ny; ++j)
                    for (int64_t ii = 1; ii + 1 < nx; ++ii) {
                        const int64_t i = ii + j * nx_ + k * nxy_;
                        if (!(dose[size_t(i)] > 0.1 * M)) continue;
                        index_.push_back(i);
                        x0_.push_back(initial_[size_t(i)]);
                        const double* in = initial_.data();
                        wx_.push_back(IRONWeight(in[i - 1], in[i + 1]));
                        wy_.push_back(IRONWeight(in[i - nx_], in[i + nx_]));
                        wz_.push_back(IRONWeight(in[i - nxy_], in[i + nxy_]));
                        double s = unc[size_t(i)];
                        if (!(s > 0)) s = 0.02 * dose[size_t(i)];
                        lambda_.push_back((0.05 / 0.95) * M * M / (s * s));
                    }
        }
        // Voxels that are not free keep their own normalised dose.
        working_ = initial_;
        tx_.assign(size_t(n_), 0.0);
        ty_.assign(size_t(n_), 0.0);
        tz_.assign(size_t(n_), 0.0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

double IronProblem::Sum() {
    const double* w = working_.data();
    const int64_t nx = nx_, nxy = nxy_;
    return BlockSums<1>(FreeCount(), partial_, [&](int64_t k, double* acc) {
        const int64_t i = index_[size_t(k)];
        const double c = w[i];
        const double d2x = 2 * c - w[i - 1] - w[i + 1];
        const double d2y = 2 * c - w[i - nx] - w[i + nx];
        const double d2z = 2 * c - w[i - nxy] - w[i + nxy];
        const double dev = c - x0_[size_t(k)];
        acc[0] += wx_[size_t(k)] * std::fabs(d2x) + wy_[size_t(k)] * std::fabs(d2y) +
                  wz_[size_t(k)] * std::fabs(d2z) + lambda_[size_t(k)] * dev * dev;
    })[0];
}

void IronProblem::Scatter(std::span<const double> x) {
    const int64_t nf = FreeCount();
#pragma omp parallel for schedule(static) num_threads(Team(nf)) if (nf >= 2 * kPerThread)
    for (int64_t k = 0; k < nf; ++k) working_[size_t(index_[size_t(k)])] = x[size_t(k)];
}

double IronProblem::Value(std::span<const double> x) {
    Scatter(x);
    return Sum();
}

void IronProblem::SetLine(std::span<const double> p, std::span<const double> xi) {
    const int64_t nf = FreeCount();
    line_.resize(size_t(nf) * 6);
    // The point goes into the working values, the direction into tx_ (which
    // holds 0 at every voxel outside the loops below).
    double* w = working_.data();
    double* d = tx_.data();
    const int64_t* index = index_.data();
#pragma omp parallel for schedule(static) num_threads(Team(nf)) if (nf >= 2 * kPerThread)
    for (int64_t k = 0; k < nf; ++k) {
        w[index[k]] = p[size_t(k)];
        d[index[k]] = xi[size_t(k)];
    }
    // The point's second differences and the direction's (the voxels that are
    // not free do not move), and the curvature at the first abscissae of the
    // bracketing, summed as ValueAlong sums.
    const int64_t nx = nx_, nxy = nxy_;
    BlockSums<12>(nf, partial_, [&](int64_t k, double* acc) {
        const int64_t i = index[k];
        double* l = line_.data() + k * 6;
        const double c = w[i], e = d[i];
        l[0] = wx_[size_t(k)] * (2 * c - w[i - 1] - w[i + 1]);
        l[1] = wx_[size_t(k)] * (2 * e - d[i - 1] - d[i + 1]);
        l[2] = wy_[size_t(k)] * (2 * c - w[i - nx] - w[i + nx]);
        l[3] = wy_[size_t(k)] * (2 * e - d[i - nx] - d[i + nx]);
        l[4] = wz_[size_t(k)] * (2 * c - w[i - nxy] - w[i + nxy]);
        l[5] = wz_[size_t(k)] * (2 * e - d[i - nxy] - d[i + nxy]);
        for (int m = 0; m < 4; ++m) {
            const double t = kFirstAbscissae[m];
            acc[3 * m] += std::fabs(l[0] + t * l[1]);
            acc[3 * m + 1] += std::fabs(l[2] + t * l[3]);
            acc[3 * m + 2] += std::fabs(l[4] + t * l[5]);
        }
    });
    // Added as ValueAlong adds: per block the three axes, then the blocks in order.
    for (int m = 0; m < 4; ++m) known_[m] = 0;
    const int64_t nb = BlockCount(nf);
    for (int64_t b = 0; b < nb; ++b)
        for (int m = 0; m < 4; ++m) {
            const double* s = partial_.data() + b * 12 + 3 * m;
            known_[m] += s[0] + s[1] + s[2];
        }
    // tx_ cleared again, and the fidelity's three sums, in one pass.
    const auto q = BlockSums<3>(nf, partial_, [&](int64_t k, double* acc) {
        d[index[k]] = 0;
        const double c = p[size_t(k)] - x0_[size_t(k)];
        acc[0] += lambda_[size_t(k)] * c * c;
        acc[1] += lambda_[size_t(k)] * c * xi[size_t(k)];
        acc[2] += lambda_[size_t(k)] * xi[size_t(k)] * xi[size_t(k)];
    });
    qa_ = q[0];
    qb_ = q[1];
    qc_ = q[2];
}

double IronProblem::ValueAlong(double t) {
    const int64_t nf = FreeCount(), nb = BlockCount(nf);
    double curvature = 0;
    int m = 0;
    while (m < 4 && kFirstAbscissae[m] != t) ++m;
    if (m < 4) {
        curvature = known_[m];
    } else {
        partial_.assign(size_t(nb), 0.0);
        const double* l = line_.data();
#pragma omp parallel for schedule(static) num_threads(Team(nf)) if (nf >= 2 * kPerThread)
        for (int64_t b = 0; b < nb; ++b) {
            const int64_t end = std::min(nf, (b + 1) * kBlock);
            // One running sum per axis: the additions do not wait on each other.
            double sx = 0, sy = 0, sz = 0;
            for (int64_t k = b * kBlock; k < end; ++k) {
                const double* v = l + k * 6;
                sx += std::fabs(v[0] + t * v[1]);
                sy += std::fabs(v[2] + t * v[3]);
                sz += std::fabs(v[4] + t * v[5]);
            }
            partial_[size_t(b)] = sx + sy + sz;
        }
        for (double v : partial_) curvature += v;
    }
    return curvature + qa_ + t * (2 * qb_ + t * qc_);
}

void IronProblem::Gradient(std::span<const double> x, std::span<double> g) {
    const int64_t nf = FreeCount();
    Scatter(x);
    double* w = working_.data();
    const int64_t nx = nx_, nxy = nxy_;
#pragma omp parallel for schedule(static) num_threads(Team(nf)) if (nf >= 2 * kPerThread)
    for (int64_t k = 0; k < nf; ++k) {
        const int64_t i = index_[size_t(k)];
        const double c = w[i];
        tx_[size_t(i)] = wx_[size_t(k)] * Sgn(2 * c - w[i - 1] - w[i + 1]);
        ty_[size_t(i)] = wy_[size_t(k)] * Sgn(2 * c - w[i - nx] - w[i + nx]);
        tz_[size_t(i)] = wz_[size_t(k)] * Sgn(2 * c - w[i - nxy] - w[i + nxy]);
    }
    // A neighbour's term enters only when the neighbour is free: the others hold 0.
    const double* tx = tx_.data();
    const double* ty = ty_.data();
    const double* tz = tz_.data();
#pragma omp parallel for schedule(static) num_threads(Team(nf)) if (nf >= 2 * kPerThread)
    for (int64_t k = 0; k < nf; ++k) {
        const int64_t i = index_[size_t(k)];
        g[size_t(k)] = 2 * (tx[i] + ty[i] + tz[i] + lambda_[size_t(k)] * (w[i] - x0_[size_t(k)])) -
                       (tx[i - 1] + tx[i + 1] + ty[i - nx] + ty[i + nx] + tz[i - nxy] + tz[i + nxy]);
    }
}

} // namespace iron

int32_t IRONDenoise(TDosVolume& dose, const TDosVolume* UncVol, const IronHooks& hooks) {
    if (!UncVol || !UncVol->dose() || UncVol->SizeX != dose.SizeX || UncVol->SizeY != dose.SizeY ||
        UncVol->SizeZ != dose.SizeZ)
        return dose.Error = 106;
    if (!dose.dose() || dose.VoxelCount() <= 0) return dose.Error = 109;

    const auto n = size_t(dose.VoxelCount());
    iron::IronProblem problem;
    dose.SetMaxMin();
    if (!problem.Setup({dose.dose(), n}, {UncVol->dose(), n}, dose.SizeX, dose.SizeY, dose.SizeZ))
        return dose.Error = 109;

    std::vector<double> x;
    auto work = [&](const std::function<bool(int32_t)>& abort) {
        try {
            x = problem.Start();
            int32_t iter = 0;
            double fret = 0;
            return iron::FrPrMn(x, 0.001, iter, fret, problem, abort) == iron::CGStatus::Converged;
        } catch (const std::bad_alloc&) {
            return false;
        }
    };
    bool ok;
    if (MacroMode()) {
        MacroOutput(std::string(IronMessage) + "...", false, koText);
        ok = work([&](int32_t it) {
            CurrentUi().ProcessPendingEvents();
            return hooks.Abort && hooks.Abort(it);
        });
    } else if (hooks.Run) {
        ok = hooks.Run(IronMessage, [&] { return work(hooks.Abort); });
    } else {
        ok = work(hooks.Abort);
    }
    if (!ok) return dose.Error = 109;

    const double M = problem.Max();
    double* d = dose.dose();
    const auto& index = problem.Index();
    for (size_t k = 0; k < index.size(); ++k) d[index[k]] = x[k] * M;
    dose.Error = 0;
    dose.SetMaxMin();
    return 0;
}

} // namespace voren
