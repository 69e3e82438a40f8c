#include "dose/Iron.h"

#include "dose/DosVolume.h"
#include "model/FileUtils.h"
#include "model/UiServices.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <exception>
#include <new>
#include <omp.h>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace voren {
namespace iron {

void (*gMemberPause)(int member) = nullptr;

namespace {

// Loops over the free voxels run over fixed blocks: sums are summed per block
// and the blocks added in order, so results do not depend on the number of
// threads. Every loop hands thread `id` the same run of blocks (as a static
// schedule does), so what a thread writes in one loop is still in its core's
// cache when it reads it again.
constexpr int64_t kBlock = 4096;
// Every thread of a loop gets at least this many elements: a parallel region
// and its closing barrier cost more than a few thousand elements' work, and
// each thread of the team is one more to wait for (shorter loops run on one
// thread).
constexpr int64_t kPerThread = 8192;

int Team(int64_t n) {
    if (n < 2 * kPerThread) return 1;
    return int(std::clamp<int64_t>(n / kPerThread, 1, omp_get_max_threads()));
}

// MnBrak's first abscissae from (0, 1): 0, 1 and the golden step beyond the
// lower of the two.
constexpr double GOLD = 1.618034;
constexpr double kFirstAbscissae[4] = {0.0, 1.0, 1.0 + GOLD*(1.0 - 0.0), 0.0 + GOLD*(0.0 - 1.0)};

int64_t BlockCount(int64_t n) {
    return (n + kBlock - 1) / kBlock;
}

struct Range {
    int64_t begin, end;
};

// The blocks of thread `id` in a team of `team`: contiguous runs, the first
// nb % team threads one block more.
Range Share(int64_t nb, int team, int id) {
    const int64_t q = nb / team, r = nb % team;
    const int64_t first = id * q + std::min<int64_t>(id, r);
    return {first, first + q + (id < r ? 1 : 0)};
}

// Loops of the minimisation run on a crew: a team that stays together for a
// whole minimisation. Its first member, the calling thread, runs the
// minimiser and hands each loop to the crew; a loop is a number of phases
// over the same blocks, every block of a phase done before any block of the
// next one starts. Each member takes its own run of blocks first (Share, so
// a thread meets the data it touched in the last loop in its caches), then
// blocks of other members that they have not started. A loop ends when its
// blocks are done, not when every member has come by: a member the host has
// descheduled holds up a loop by the one block it is working on at most, and
// a member that comes late finds the loop's blocks taken (the blocks carry
// the loop's number) and waits for the next one.
// A minimisation runs about a thousand short loops: an OpenMP region each
// costs up to 0.3 ms when waiting threads sleep at once (the program's
// policy), and waiting threads that spin for long take cores from other
// work, so members spin briefly, then yield their core for a while, and then
// sleep.
using BlockFn = void (*)(void* ctx, int phase, int64_t block);

class Crew {
public:
    static constexpr int kMaxPhases = 3;

    explicit Crew(int size) : size_(size), cursors_(size_t(size) * kMaxPhases) {}
    int Size() const { return size_; }

    // Runs fn(ctx, phase, block) for the nb blocks of each phase with the
    // caller as member 0; returns when all are done.
    void Run(BlockFn fn, void* ctx, int64_t nb, int phases, bool backwards) {
        const uint64_t loop = ++loops_;
        const Loop l{fn, ctx, nb, phases, backwards, loop};
        for (int p = 0; p < phases; ++p) {
            done_[p].v.store(0, std::memory_order_relaxed);
            for (int o = 0; o < size_; ++o)
                cursors_[size_t(p * size_ + o)].v.store(Tag(loop), std::memory_order_relaxed);
        }
        // The loop's description, written while seq_ is odd.
        seq_.store(2 * loop - 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        fn_.store(fn, std::memory_order_relaxed);
        ctx_.store(ctx, std::memory_order_relaxed);
        nb_.store(nb, std::memory_order_relaxed);
        phases_.store(phases, std::memory_order_relaxed);
        backwards_.store(backwards, std::memory_order_relaxed);
        seq_.store(2 * loop, std::memory_order_release);
        Ring();
        Work(l, 0);
        Await([&] { return done_[phases - 1].v.load(std::memory_order_acquire) >= nb; });
    }

    // The loop of members 1, 2, ...: until the first member stops the crew.
    void Serve(int id) {
        uint64_t seen = 0;
        for (;;) {
            Await([&] {
                return stop_.load(std::memory_order_acquire) ||
                       seq_.load(std::memory_order_acquire) != 2 * seen;
            });
            if (stop_.load(std::memory_order_acquire)) return;
            Loop l;
            Read(l);
            if (l.number == seen) continue;
            seen = l.number;
            if (gMemberPause) gMemberPause(id);
            Work(l, id);
        }
    }

    void Stop() {
        stop_.store(true, std::memory_order_release);
        Ring();
    }

private:
    struct Loop {
        BlockFn fn = nullptr;
        void* ctx = nullptr;
        int64_t nb = 0;
        int phases = 0;
        bool backwards = false;
        uint64_t number = 0;
    };
    // A cursor holds the loop's number in its high half and the blocks
    // claimed in its low half.
    static uint64_t Tag(uint64_t loop) { return loop << 32; }

    // The loop described now (seqlock read).
    void Read(Loop& l) {
        for (;;) {
            const uint64_t s = seq_.load(std::memory_order_acquire);
            if (s & 1) {
                std::this_thread::yield();
                continue;
            }
            l = {fn_.load(std::memory_order_relaxed),        ctx_.load(std::memory_order_relaxed),
                 nb_.load(std::memory_order_relaxed),        phases_.load(std::memory_order_relaxed),
                 backwards_.load(std::memory_order_relaxed), s / 2};
            std::atomic_thread_fence(std::memory_order_acquire);
            if (seq_.load(std::memory_order_relaxed) == s) return;
        }
    }

    // Member id's part of loop l. A block claimed under the loop's number
    // keeps the loop (and its ctx) alive until it is done; a member whose
    // claim finds another number leaves.
    void Work(const Loop& l, int id) {
        const uint64_t tag = Tag(l.number);
        for (int p = 0; p < l.phases; ++p) {
            if (p > 0) {
                bool over = false;
                Await([&] {
                    if (done_[p - 1].v.load(std::memory_order_acquire) >= l.nb) return true;
                    return over = seq_.load(std::memory_order_acquire) != 2 * l.number;
                });
                if (over) return;
            }
            for (int o = 0; o < size_; ++o) {
                const int owner = (id + o) % size_;
                const Range r = Share(l.nb, size_, owner);
                const auto count = uint64_t(r.end - r.begin);
                auto& cursor = cursors_[size_t(p * size_ + owner)].v;
                uint64_t v = cursor.load(std::memory_order_relaxed);
                for (;;) {
                    if ((v & ~kClaimed) != tag) return;
                    const uint64_t c = v & kClaimed;
                    if (c >= count) break;
                    if (!cursor.compare_exchange_weak(v, v + 1, std::memory_order_acquire,
                                                      std::memory_order_relaxed))
                        continue;
                    l.fn(l.ctx, p, l.backwards ? r.end - 1 - int64_t(c) : r.begin + int64_t(c));
                    if (done_[p].v.fetch_add(1, std::memory_order_acq_rel) + 1 == l.nb) Ring();
                    v = cursor.load(std::memory_order_relaxed);
                }
            }
        }
    }

    // Waits until ready(): about 50 microseconds of spinning, then about
    // 0.5 ms of handing the core to any other thread that is ready to run,
    // then sleep until the bell rings. A thread woken from sleep starts
    // 0.1-0.3 ms later in a virtual machine.
    template <class Ready> void Await(Ready ready) {
        for (int i = 0; i < 2048; ++i) {
            if (ready()) return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        for (int i = 0; i < 1024; ++i) {
            if (ready()) return;
            std::this_thread::yield();
        }
        for (;;) {
            const uint32_t bell = bell_.load();
            sleepers_.fetch_add(1);
            if (ready()) {
                sleepers_.fetch_sub(1);
                return;
            }
            bell_.wait(bell);
            sleepers_.fetch_sub(1);
            if (ready()) return;
        }
    }
    // Wakes the sleepers after something they may wait for has happened (a
    // loop started, a phase done, the crew stopped).
    void Ring() {
        bell_.fetch_add(1);
        if (sleepers_.load() > 0) bell_.notify_all();
    }

    static constexpr uint64_t kClaimed = 0xffffffffu;
    struct alignas(128) Cursor {
        std::atomic<uint64_t> v{0};
    };
    struct alignas(128) Counter {
        std::atomic<int64_t> v{0};
    };
    const int size_;
    std::vector<Cursor> cursors_;               // [phase * size_ + owner]
    Counter done_[kMaxPhases];                  // blocks done per phase
    uint64_t loops_ = 0;                        // the first member's count of loops
    alignas(128) std::atomic<uint64_t> seq_{0}; // twice the loop's number; odd while it is described
    std::atomic<BlockFn> fn_{nullptr};
    std::atomic<void*> ctx_{nullptr};
    std::atomic<int64_t> nb_{0};
    std::atomic<int> phases_{0};
    std::atomic<bool> backwards_{false};
    std::atomic<bool> stop_{false};
    alignas(128) std::atomic<uint32_t> bell_{0};
    std::atomic<int> sleepers_{0};
};

// The crew whose first member runs on this thread, if any.
thread_local Crew* tCrew = nullptr;

// Runs work() with a crew of `team` members whose loops run through Blocks.
// work must not throw.
template <class F> void WithCrew(int team, F work) {
    if (team <= 1 || tCrew) {
        work();
        return;
    }
    std::optional<Crew> crew;
#pragma omp parallel num_threads(team)
    {
#pragma omp single
        crew.emplace(omp_get_num_threads());
        // (the single's closing barrier: every member sees the crew)
        if (omp_get_thread_num() == 0) {
            tCrew = &*crew;
            work();
            tCrew = nullptr;
            crew->Stop();
        } else {
            crew->Serve(omp_get_thread_num());
        }
    }
}

// body(phase, block) for every block of 0..n-1 in each of `phases` phases
// (every block of a phase done before the next phase starts), on the crew or
// on a team of its own. Short loops run on the calling thread.
template <class F> void Blocks(int64_t n, int phases, bool backwards, F body) {
    const int64_t nb = BlockCount(n);
    if (Team(n) == 1) {
        for (int p = 0; p < phases; ++p)
            for (int64_t b = 0; b < nb; ++b) body(p, b);
        return;
    }
    auto run = [](void* ctx, int p, int64_t b) { (*static_cast<F*>(ctx))(p, b); };
    WithCrew(Team(n), [&] { tCrew->Run(run, &body, nb, phases, backwards); });
}

// f(k) for k in 0..n-1.
template <class F> void ForEach(int64_t n, F f) {
    Blocks(n, 1, false, [&](int, int64_t b) {
        for (int64_t k = b * kBlock, end = std::min(n, k + kBlock); k < end; ++k) f(k);
    });
}

// K sums over 0..n-1 in one pass: term(k, acc) adds element k's terms to
// acc[0..K-1]. Each block sums on its own; the blocks are added in order.
template <int K, class F> std::array<double, K> BlockSums(int64_t n, std::vector<double>& partial, F term) {
    const int64_t nb = BlockCount(n);
    partial.assign(size_t(nb * K), 0.0);
    Blocks(n, 1, false, [&](int, int64_t b) {
        const int64_t end = std::min(n, (b + 1) * kBlock);
        double acc[K] = {};
        for (int64_t k = b * kBlock; k < end; ++k) term(k, acc);
        for (int j = 0; j < K; ++j) partial[size_t(b * K + j)] = acc[j];
    });
    std::array<double, K> total{};
    for (int64_t b = 0; b < nb; ++b)
        for (int j = 0; j < K; ++j) total[size_t(j)] += partial[size_t(b * K + j)];
    return total;
}

// weight * (v >= 0 ? 1 : -1) without a branch: the signs of noisy second
// differences are noise, and a branch on them is mispredicted half the time.
// (The sign bit is flipped by hand: a compiler turns a product with +-1 back
// into a branch.)
double Signed(double weight, double v) {
    return std::bit_cast<double>(std::bit_cast<uint64_t>(weight) ^ (uint64_t(!(v >= 0)) << 63));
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

namespace {

CGStatus Minimise(std::vector<double>& p, double ftol, int32_t& iter, double& fret, CGObjective& f,
                  const std::function<bool(int32_t)>& abort) {
    constexpr int32_t ITMAX = 200;
    constexpr double EPS = 1.0e-10, LINTOL = 2.0e-4;
    const int64_t n = int64_t(p.size());
    Buffer<double> g(p.size()), h(p.size()), xi(p.size());
    std::vector<double> partial;
    double fp = f.Value(p);
    f.Gradient(p, xi);
    ForEach(n, [&](int64_t j) {
        g[size_t(j)] = -xi[size_t(j)];
        h[size_t(j)] = g[size_t(j)];
        xi[size_t(j)] = h[size_t(j)];
    });
    const std::function<double(double)> f1dim = [&](double t) { return f.ValueAlong(t); };
    fret = fp;
    for (int32_t its = 1; its <= ITMAX; ++its) {
        iter = its;
        // Line minimisation along xi from p.
        double ax = 0.0, xx = 1.0, bx = 0.0, fa = 0.0, fx = 0.0, fb = 0.0, xmin = 0.0;
        f.SetLineAtGradientPoint(p, xi);
        MnBrak(ax, xx, bx, fa, fx, fb, f1dim);
        fret = Brent(ax, xx, bx, f1dim, LINTOL, xmin);
        // The step is not stored in xi: the gradient below overwrites it.
        ForEach(n, [&](int64_t j) { p[size_t(j)] += xi[size_t(j)] * xmin; });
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
        ForEach(n, [&](int64_t j) {
            g[size_t(j)] = -xi[size_t(j)];
            h[size_t(j)] = g[size_t(j)] + gam * h[size_t(j)];
            xi[size_t(j)] = h[size_t(j)];
        });
    }
    return CGStatus::NoConvergence;
}

} // namespace

CGStatus FrPrMn(std::vector<double>& p, double ftol, int32_t& iter, double& fret, CGObjective& f,
                const std::function<bool(int32_t)>& abort) {
    // The loops of the minimiser and of f run on one crew; an exception
    // (no memory, or from `abort`) leaves after the crew has stopped.
    CGStatus status = CGStatus::NoConvergence;
    std::exception_ptr error;
    WithCrew(Team(int64_t(p.size())), [&] {
        try {
            status = Minimise(p, ftol, iter, fret, f, abort);
        } catch (...) {
            error = std::current_exception();
        }
    });
    if (error) std::rethrow_exception(error);
    return status;
}

bool IronProblem::Setup(std::span<const double> dose, std::span<const double> unc, int32_t nx, int32_t ny,
                        int32_t nz) {
    if (nx <= 0 || ny <= 0 || nz <= 0) return false;
    nx_ = nx;
    nxy_ = int64_t(nx) * ny;
    n_ = nxy_ * nz;
    if (int64_t(dose.size()) < n_ || int64_t(unc.size()) < n_) return false;
    // The loops address voxels with 32-bit indices (such a grid is far beyond
    // the budget below anyway).
    if (n_ > int64_t(UINT32_MAX)) return false;
    // The full-grid arrays first; the rest once the free voxels are counted.
    if (BytesNeeded(n_, 0) > MemoryBudgetBytes()) return false;
    try {
        max_ = -1e30;
        for (int64_t i = 0; i < n_; ++i) max_ = std::max(max_, dose[size_t(i)]);
        const double M = max_;
        const bool scaled = M > 0 && std::isfinite(M);
        // The free voxels are found plane by plane on the team: counted while
        // the dose is normalised, then the planes' runs are filled in.
        const int64_t planes = nx >= 3 && ny >= 3 && nz >= 3 ? nz - 2 : 0;
        std::vector<int64_t> first(size_t(planes + 1), 0);
        working_.resize(size_t(n_));
        double* in = working_.data();
        const int team = Team(n_);
#pragma omp parallel num_threads(team)
        {
#pragma omp for schedule(static)
            for (int64_t i = 0; i < n_; ++i) in[i] = scaled ? dose[size_t(i)] / M : 0.0;
#pragma omp for schedule(dynamic)
            for (int64_t k = 1; k <= planes; ++k) {
                int64_t count = 0;
                if (scaled)
                    for (int64_t j = 1; j + 1 < ny; ++j)
                        for (int64_t ii = 1; ii + 1 < nx; ++ii)
                            if (dose[size_t(ii + j * nx_ + k * nxy_)] > 0.1 * M) ++count;
                first[size_t(k)] = count;
            }
        }
        for (int64_t k = 1; k <= planes; ++k) first[size_t(k)] += first[size_t(k - 1)];
        const auto nf = size_t(first[size_t(planes)]);
        if (BytesNeeded(n_, int64_t(nf)) > MemoryBudgetBytes()) return false;
        index_.resize(nf);
        at_.resize(nf);
        x0_.resize(nf);
        wx_.resize(nf);
        wy_.resize(nf);
        wz_.resize(nf);
        lambda_.resize(nf);
        tx_.resize(size_t(n_));
        ty_.resize(size_t(n_));
        tz_.resize(size_t(n_));
        // The working values start as the normalised dose: voxels that are
        // not free keep it. tx_, ty_, tz_ hold 0 at every voxel that is not free.
#pragma omp parallel num_threads(team)
        {
#pragma omp for schedule(static) nowait
            for (int64_t i = 0; i < n_; ++i) tx_[size_t(i)] = ty_[size_t(i)] = tz_[size_t(i)] = 0.0;
#pragma omp for schedule(dynamic)
            for (int64_t k = 1; k <= planes; ++k) {
                if (!scaled) continue;
                auto f = size_t(first[size_t(k - 1)]);
                for (int64_t j = 1; j + 1 < ny; ++j)
                    for (int64_t ii = 1; ii + 1 < nx; ++ii) {
                        const int64_t i = ii + j * nx_ + k * nxy_;
                        if (!(dose[size_t(i)] > 0.1 * M)) continue;
                        index_[f] = i;
                        at_[f] = uint32_t(i);
                        x0_[f] = in[i];
                        wx_[f] = IRONWeight(in[i - 1], in[i + 1]);
                        wy_[f] = IRONWeight(in[i - nx_], in[i + nx_]);
                        wz_[f] = IRONWeight(in[i - nxy_], in[i + nxy_]);
                        double s = unc[size_t(i)];
                        if (!(s > 0)) s = 0.02 * dose[size_t(i)];
                        lambda_[f] = (0.05 / 0.95) * M * M / (s * s);
                        ++f;
                    }
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

uint64_t IronProblem::BytesNeeded(int64_t voxels, int64_t free) {
    // working_, tx_, ty_, tz_ over the grid; per free voxel index_, at_, x0_,
    // lambda_, wx_, wy_, wz_, six line numbers and the minimiser's p, g, h, xi.
    constexpr uint64_t perVoxel = 4 * sizeof(double);
    constexpr uint64_t perFree = sizeof(int64_t) + sizeof(uint32_t) + (5 + 6 + 4) * sizeof(double);
    return uint64_t(std::max<int64_t>(voxels, 0)) * perVoxel + uint64_t(std::max<int64_t>(free, 0)) * perFree;
}

uint64_t IronProblem::HeldBytes() const {
    auto bytes = [](const auto& v) { return uint64_t(v.capacity()) * sizeof(v[0]); };
    return bytes(working_) + bytes(tx_) + bytes(ty_) + bytes(tz_) + bytes(index_) + bytes(at_) + bytes(x0_) +
           bytes(lambda_) + bytes(wx_) + bytes(wy_) + bytes(wz_) + bytes(partial_) + bytes(line_);
}

double IronProblem::Sum() {
    const double* w = working_.data();
    const uint32_t* at = at_.data();
    const int64_t nx = nx_, nxy = nxy_;
    return BlockSums<1>(FreeCount(), partial_, [&](int64_t k, double* acc) {
        const int64_t i = at[k];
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
    double* w = working_.data();
    const uint32_t* at = at_.data();
    ForEach(FreeCount(), [&](int64_t k) { w[at[k]] = x[size_t(k)]; });
}

double IronProblem::Value(std::span<const double> x) {
    Scatter(x);
    return Sum();
}

void IronProblem::SetLine(std::span<const double> p, std::span<const double> xi) {
    Line(p, xi, true);
}

void IronProblem::SetLineAtGradientPoint(std::span<const double> p, std::span<const double> xi) {
    Line(p, xi, false);
}

void IronProblem::Line(std::span<const double> p, std::span<const double> xi, bool scatterPoint) {
    const int64_t nf = FreeCount(), nb = BlockCount(nf);
    constexpr int K = 15;
    line_.resize(size_t(nf) * 6);
    partial_.assign(size_t(nb * K), 0.0);
    seen_.clear();
    // The point goes into the working values (unless the gradient left it
    // there), the direction into tx_: both hold at every voxel that is not
    // free what the loops below need there (its normalised dose; 0, written
    // nowhere).
    double* w = working_.data();
    double* d = tx_.data();
    const uint32_t* at = at_.data();
    const int64_t nx = nx_, nxy = nxy_;
    Blocks(nf, 2, false, [&](int phase, int64_t b) {
        const int64_t end = std::min(nf, (b + 1) * kBlock);
        if (phase == 0) {
            if (scatterPoint)
                for (int64_t k = b * kBlock; k < end; ++k) w[at[k]] = p[size_t(k)];
            for (int64_t k = b * kBlock; k < end; ++k) d[at[k]] = xi[size_t(k)];
            return;
        }
        // The point's second differences and the direction's (the voxels that
        // are not free do not move); the curvature at the first abscissae of
        // the bracketing, summed as ValueAlong sums; the fidelity's three sums.
        // The sums stay in registers: an array indexed in a loop lives
        // in memory, and each addition would wait for the last one's store.
        double s0x = 0, s0y = 0, s0z = 0, s1x = 0, s1y = 0, s1z = 0, s2x = 0, s2y = 0, s2z = 0;
        double s3x = 0, s3y = 0, s3z = 0, qa = 0, qb = 0, qc = 0;
        constexpr double t0 = kFirstAbscissae[0], t1 = kFirstAbscissae[1], t2 = kFirstAbscissae[2],
                         t3 = kFirstAbscissae[3];
        for (int64_t k = b * kBlock; k < end; ++k) {
            const int64_t i = at[k];
            const double c = w[i], e = d[i];
            const double ax = wx_[size_t(k)] * (2 * c - w[i - 1] - w[i + 1]);
            const double bx = wx_[size_t(k)] * (2 * e - d[i - 1] - d[i + 1]);
            const double ay = wy_[size_t(k)] * (2 * c - w[i - nx] - w[i + nx]);
            const double by = wy_[size_t(k)] * (2 * e - d[i - nx] - d[i + nx]);
            const double az = wz_[size_t(k)] * (2 * c - w[i - nxy] - w[i + nxy]);
            const double bz = wz_[size_t(k)] * (2 * e - d[i - nxy] - d[i + nxy]);
            double* l = line_.data() + k * 6;
            l[0] = ax;
            l[1] = bx;
            l[2] = ay;
            l[3] = by;
            l[4] = az;
            l[5] = bz;
            s0x += std::fabs(ax + t0 * bx);
            s0y += std::fabs(ay + t0 * by);
            s0z += std::fabs(az + t0 * bz);
            s1x += std::fabs(ax + t1 * bx);
            s1y += std::fabs(ay + t1 * by);
            s1z += std::fabs(az + t1 * bz);
            s2x += std::fabs(ax + t2 * bx);
            s2y += std::fabs(ay + t2 * by);
            s2z += std::fabs(az + t2 * bz);
            s3x += std::fabs(ax + t3 * bx);
            s3y += std::fabs(ay + t3 * by);
            s3z += std::fabs(az + t3 * bz);
            const double dev = p[size_t(k)] - x0_[size_t(k)], lam = lambda_[size_t(k)];
            qa += lam * dev * dev;
            qb += lam * dev * xi[size_t(k)];
            qc += lam * xi[size_t(k)] * xi[size_t(k)];
        }
        const double sums[K] = {s0x, s0y, s0z, s1x, s1y, s1z, s2x, s2y, s2z, s3x, s3y, s3z, qa, qb, qc};
        for (int j = 0; j < K; ++j) partial_[size_t(b * K + j)] = sums[j];
    });
    // Added as ValueAlong adds: per block the three axes, then the blocks in order.
    for (int m = 0; m < 4; ++m) known_[m] = 0;
    qa_ = qb_ = qc_ = 0;
    for (int64_t b = 0; b < nb; ++b) {
        const double* s = partial_.data() + b * K;
        for (int m = 0; m < 4; ++m) known_[m] += s[3 * m] + s[3 * m + 1] + s[3 * m + 2];
        qa_ += s[12];
        qb_ += s[13];
        qc_ += s[14];
    }
}

double IronProblem::ValueAlong(double t) {
    const int64_t nf = FreeCount(), nb = BlockCount(nf);
    double curvature = 0;
    int m = 0;
    while (m < 4 && kFirstAbscissae[m] != t) ++m;
    if (m < 4) {
        curvature = known_[m];
    } else {
        // Brent starts where the bracketing ended: a value is summed once per line.
        for (const auto& [u, v] : seen_)
            if (u == t) return v;
        partial_.assign(size_t(nb), 0.0);
        const double* l = line_.data();
        // Each thread runs over its blocks, forwards and backwards by turns:
        // the blocks it summed last, still in its caches, come first.
        const bool backwards = backwards_;
        backwards_ = !backwards_;
        Blocks(nf, 1, backwards, [&](int, int64_t b) {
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
        });
        for (double v : partial_) curvature += v;
    }
    const double value = curvature + qa_ + t * (2 * qb_ + t * qc_);
    if (m == 4) seen_.emplace_back(t, value);
    return value;
}

void IronProblem::Gradient(std::span<const double> x, std::span<double> g) {
    const int64_t nf = FreeCount();
    double* w = working_.data();
    double* tx = tx_.data();
    double* ty = ty_.data();
    double* tz = tz_.data();
    const uint32_t* at = at_.data();
    const int64_t nx = nx_, nxy = nxy_;
    Blocks(nf, 3, false, [&](int phase, int64_t b) {
        const int64_t begin = b * kBlock, end = std::min(nf, begin + kBlock);
        if (phase == 0) {
            for (int64_t k = begin; k < end; ++k) w[at[k]] = x[size_t(k)];
        } else if (phase == 1) {
            for (int64_t k = begin; k < end; ++k) {
                const int64_t i = at[k];
                const double c = w[i];
                tx[i] = Signed(wx_[size_t(k)], 2 * c - w[i - 1] - w[i + 1]);
                ty[i] = Signed(wy_[size_t(k)], 2 * c - w[i - nx] - w[i + nx]);
                tz[i] = Signed(wz_[size_t(k)], 2 * c - w[i - nxy] - w[i + nxy]);
            }
        } else {
            // A neighbour's term enters only when the neighbour is free: the others hold 0.
            for (int64_t k = begin; k < end; ++k) {
                const int64_t i = at[k];
                g[size_t(k)] = 2 * (tx[i] + ty[i] + tz[i] + lambda_[size_t(k)] * (w[i] - x0_[size_t(k)])) -
                               (tx[i - 1] + tx[i + 1] + ty[i - nx] + ty[i + nx] + tz[i - nxy] + tz[i + nxy]);
            }
        }
    });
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
