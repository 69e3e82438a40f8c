#pragma once
// IRON denoising of a Monte Carlo dose: in the high-dose region the dose is
// replaced by the minimiser of weighted absolute second differences along the
// three axes plus, per voxel, a fidelity term in the inverse square of its
// uncertainty. Polak-Ribiere conjugate gradients with line minimisation by
// bracketing and Brent's method.
//
// The work is one object per call: several denoisings may run at once. The
// user interface wraps a run through IronHooks (a busy window running the
// minimisation on a worker thread).
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace voren {

class TDosVolume;

// The busy window's message and, with "..." appended, the macro console line.
inline constexpr const char* IronMessage = "Executing denoiser (IRON 64-bit algorithm)";

struct IronHooks {
    // Runs `work` (true when the minimisation succeeded) and returns its result.
    // Empty: straight through on the calling thread. Not used in macro mode,
    // where the work runs on the calling thread after the console line.
    std::function<bool(const std::string& message, const std::function<bool()>& work)> Run;
    // Called after each conjugate-gradient iteration on the thread of the
    // work; true stops the minimisation (the denoising then fails).
    std::function<bool(int32_t iteration)> Abort;
};

// Denoises `dose` with its uncertainty (two standard deviations, dose units, same grid).
// Returns and stores in dose.Error: 0 (free voxels replaced, extremes updated),
// 106 (no uncertainty with voxels on the dose's grid) or 109 (denoising
// failed: no memory, no convergence in 200 iterations, aborted; dose unchanged).
int32_t IRONDenoise(TDosVolume& dose, const TDosVolume* UncVol, const IronHooks& hooks = {});

namespace iron {

// An allocator that leaves new elements uninitialised: the parallel loop that
// first writes such a vector touches its fresh pages, on the threads that
// later use them, instead of one thread zeroing them all.
template <class T> struct Uninitialised : std::allocator<T> {
    template <class U> struct rebind { using other = Uninitialised<U>; };
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... A> void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};
template <class T> using Buffer = std::vector<T, Uninitialised<T>>;

// For tests: when set, called by members 1, 2, ... of a team before they
// join a loop (a member the system has descheduled comes late).
extern void (*gMemberPause)(int member);

// (1 + ((a - b) / 2)^2)^(-3/2): the curvature weight from the two neighbours.
double IRONWeight(double a, double b);

// A function to minimise, with its gradient and its value along a line.
class CGObjective {
public:
    virtual ~CGObjective() = default;
    virtual double Value(std::span<const double> p) = 0;
    virtual void Gradient(std::span<const double> p, std::span<double> g) = 0;
    // The line of the following ValueAlong calls: p and xi stay unchanged meanwhile.
    virtual void SetLine(std::span<const double> p, std::span<const double> xi) = 0;
    // SetLine where p is the point of the last Gradient call, unchanged since.
    virtual void SetLineAtGradientPoint(std::span<const double> p, std::span<const double> xi) {
        SetLine(p, xi);
    }
    // Value(p + t * xi) on the line set last.
    virtual double ValueAlong(double t) = 0;
};

enum class CGStatus { Converged, NoConvergence, Aborted };

// Polak-Ribiere minimisation from p (ITMAX 200, EPS 1e-10): converged when an
// iteration lowers the value by at most ftol relative, or the gradient
// vanishes. `abort` (may be empty) is asked after every iteration. p holds
// the last point, fret its value, iter the iterations done.
CGStatus FrPrMn(std::vector<double>& p, double ftol, int32_t& iter, double& fret, CGObjective& f,
                const std::function<bool(int32_t)>& abort = {});

// Bracketing of a minimum of f starting from ax, bx (GOLD 1.618034, GLIMIT 100, TINY 1e-20).
void MnBrak(double& ax, double& bx, double& cx, double& fa, double& fb, double& fc,
            const std::function<double(double)>& f);
// Brent's minimisation in the bracket (at most 100 iterations, CGOLD 0.381966,
// ZEPS 1e-10); xmin the abscissa, the result its value.
double Brent(double ax, double bx, double cx, const std::function<double(double)>& f, double tol,
             double& xmin);

// The IRON objective of one dose grid. Doses are normalised to their maximum
// M. A voxel is free when it is interior (not on a face of the grid) and its
// dose exceeds 0.1 M; the unknowns are the free voxels in volume order. The
// other voxels keep their normalised dose in the second differences.
class IronProblem : public CGObjective {
public:
    // False when the memory cannot be had. nx * ny * nz values in each span.
    bool Setup(std::span<const double> dose, std::span<const double> unc, int32_t nx, int32_t ny, int32_t nz);

    // Bytes a denoising of `voxels` voxels with `free` free ones holds at once:
    // the problem's arrays and the minimiser's four vectors of unknowns.
    static uint64_t BytesNeeded(int64_t voxels, int64_t free);
    // Bytes held now by the problem's arrays.
    uint64_t HeldBytes() const;

    int64_t FreeCount() const { return int64_t(index_.size()); }
    double Max() const { return max_; }
    // Linear voxel index of unknown k.
    const std::vector<int64_t>& Index() const { return index_; }
    // Normalised doses of the free voxels (the starting point).
    const std::vector<double>& Start() const { return x0_; }
    // Fidelity weight of unknown k: (0.05 / 0.95) M^2 / s^2, with s the
    // voxel's uncertainty or, when that is 0 or less, 2 % of its dose.
    const std::vector<double>& Lambda() const { return lambda_; }

    double Value(std::span<const double> x) override;
    void Gradient(std::span<const double> x, std::span<double> g) override;
    // Along a line the weighted second differences are a + t * b per voxel and
    // axis, and the fidelity term a quadratic in t: a value costs one pass
    // over six numbers per free voxel. The values where the bracketing starts
    // (t = 0, 1, -GOLD, 1 + GOLD) are summed while the line is set up.
    void SetLine(std::span<const double> p, std::span<const double> xi) override;
    void SetLineAtGradientPoint(std::span<const double> p, std::span<const double> xi) override;
    double ValueAlong(double t) override;

private:
    // Working values: x at the free voxels, the normalised dose elsewhere.
    void Scatter(std::span<const double> x);
    void Line(std::span<const double> p, std::span<const double> xi, bool scatterPoint);
    double Sum();
    int64_t nx_ = 0, nxy_ = 0, n_ = 0;
    double max_ = 0;
    Buffer<double> working_;
    Buffer<double> tx_, ty_, tz_; // weighted signs of the second differences at free voxels
    std::vector<int64_t> index_;
    Buffer<uint32_t> at_; // index_ in 32 bits: what the loops read
    std::vector<double> x0_, lambda_;
    Buffer<double> wx_, wy_, wz_;
    std::vector<double> partial_;
    Buffer<double> line_;                         // per free voxel: a and b of the three axes
    double known_[4] = {};                        // curvature sums at kFirstAbscissae
    double qa_ = 0, qb_ = 0, qc_ = 0;             // fidelity along the line: qa + 2 qb t + qc t^2
    std::vector<std::pair<double, double>> seen_; // further abscissae of the line and their values
    bool backwards_ = false;                      // the way the next pass over line_ runs
};

} // namespace iron
} // namespace voren
