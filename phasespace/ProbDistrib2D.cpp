/*
 * Sums particles on a grid of square cells and normalises the sums per history and area. Setup
 * allocates the result arrays, InitProcessing adds one accumulator per cell, and hits enter
 * through ProcessParticle or through Locate and ApplyHits. EndProcessing folds the accumulators
 * into S_ and Q_, normalises and frees them. cells_ is 0 when the arrays could not be had, and the
 * map then behaves as empty. InitProcessing zeroes nShower, so the caller sets it before
 * EndProcessing.
 */
#include "phasespace/ProbDistrib2D.h"

#include "model/FileUtils.h"
#include "model/Format.h"

#include <algorithm>
#include <cmath>

namespace voren::phasespace {

namespace {

// Rounds by the same rule as the one-dimensional distribution, so a profile taken from the map has
// as many bins as the map has cells along that axis.
int32_t cellsAlong(double span, double width) {
    int32_t n = 0;
    if (!TruncToInt32((std::fabs(span) + width / 2) / width, n) || n < 0) return 0;
    return n;
}

const char* const kRule = "#-----------------------------------------------------------------";

} // namespace

T2DProbDistrib::T2DProbDistrib(const TSetUp& Setup0) { Setup(Setup0); }

void T2DProbDistrib::Setup(const TSetUp& d0) {
    const TSetUp keep = dSetup;
    dSetup = d0;
    dSetup.Partial = keep.Partial;
    dSetup.RBin = keep.RBin;
    dSetup.R12 = keep.R12;
    dSetup.R22 = keep.R22;
    dSetup.iBin = keep.iBin;
    dSetup.iaBin = keep.iaBin;
    dSetup.ieBin = keep.ieBin;
    dSetup.MaxPart = keep.MaxPart;
    pD_.reset();
    pSTU_.reset();
    S_.reset();
    Q_.reset();
    cells_ = 0;
    if (!(dSetup.Bin > 0)) dSetup.Bin = 0.1;
    MaxCountX = cellsAlong(dSetup.x2 - dSetup.x1, dSetup.Bin);
    MaxCountY = cellsAlong(dSetup.y2 - dSetup.y1, dSetup.Bin);
    // Multiplied as 64-bit numbers, since 50000 by 50000 cells already exceeds int32_t.
    const int64_t n = int64_t{MaxCountX} * int64_t{MaxCountY};
    // Four arrays live with the set-up, four more during a run.
    if (n > 0 && static_cast<uint64_t>(n) <= MemoryBudgetBytes() / (8 * sizeof(double))) {
        pD_ = SafeAllocMem<double>(n);
        pSTU_ = SafeAllocMem<double>(n);
        S_ = SafeAllocMem<double>(n);
        Q_ = SafeAllocMem<double>(n);
        // Either all four arrays exist or none does; the loops elsewhere rely on cells_ for this.
        if (pD_ && pSTU_ && S_ && Q_) cells_ = n;
        else pD_.reset(), pSTU_.reset(), S_.reset(), Q_.reset();
    }
    if (cells_ == 0) MaxCountX = MaxCountY = 0;
    Clear();
}

int64_t T2DProbDistrib::index(int64_t x, int64_t y) const {
    if (x < 0 || y < 0 || x >= MaxCountX || y >= MaxCountY) return -1;
    // Rows of x follow one another: with MaxCountX = 100, cell (3, 2) is 203.
    return x + y * int64_t{MaxCountX};
}

double T2DProbDistrib::GetValueAt(int64_t x, int64_t y) const {
    const int64_t c = index(x, y);
    return c < 0 ? 0.0 : pD_[c];
}

double T2DProbDistrib::GetSTUValueAt(int64_t x, int64_t y) const {
    const int64_t c = index(x, y);
    return c < 0 ? 0.0 : pSTU_[c];
}

void T2DProbDistrib::Clear() {
    if (cells_ > 0) {
        std::fill_n(pD_.get(), cells_, 0.0);
        std::fill_n(pSTU_.get(), cells_, 0.0);
        std::fill_n(S_.get(), cells_, 0.0);
        std::fill_n(Q_.get(), cells_, 0.0);
        if (acc_) std::fill_n(acc_.get(), cells_, Cell{-1, 0.0, 0.0, 0.0});
    }
    nShower = nPart = nWPart = 0;
    fNorm = 1;
}

bool T2DProbDistrib::InitProcessing() {
    dSetup.Prepare();
    ProcIsOn = false;
    acc_.reset();
    // Allocated before Clear, which gives each accumulator its starting state of history -1 and
    // zero sums. If the allocation fails ProcIsOn stays false and particles are ignored.
    if (cells_ > 0) acc_ = SafeAllocMem<Cell>(cells_);
    Clear();
    ProcIsOn = acc_ != nullptr;
    return ProcIsOn;
}

// Cell index along one axis from the distance to the lower edge, or -1.
int64_t T2DProbDistrib::indexOf(double d) const {
    const double x = d * dSetup.iBin;
    // Rejects negative distances, NaN and values beyond int32_t before the cast. The map's upper
    // edge is not tested here; index does that when the cell is read.
    if (!(x >= 0) || !(x < 2147483647.0)) return -1;
    return static_cast<int64_t>(x);
}

bool T2DProbDistrib::Locate(const TParticle& P, int64_t& c, double& v) const {
    const double fx = std::fabs(dSetup.x1 - static_cast<double>(P.X)) * dSetup.iBin;
    const double fy = std::fabs(dSetup.y1 - static_cast<double>(P.Y)) * dSetup.iBin;
    // Also false for NaN.
    if (!(fx < static_cast<double>(MaxCountX)) || !(fy < static_cast<double>(MaxCountY))) return false;
    // With x1 = y1 = -10, iBin = 2 and MaxCountX = 40, a particle at (-8.9, -9.2) gives fx = 2.2
    // and fy = 1.6, so the cell is 2 + 1 * 40 = 42.
    c = static_cast<int64_t>(fx) + static_cast<int64_t>(fy) * int64_t{MaxCountX};
    v = dSetup.mType == mtParticle ? double{P.Wt} : double{P.Wt} * double{P.E};
    return true;
}

void T2DProbDistrib::ProcessParticle(const TParticle& P, int64_t hist) {
    if (!ProcIsOn) return;
    THit h;
    if (!Locate(P, h.cell, h.v)) return;
    h.hist = hist;
    h.Wt = P.Wt;
    nPart += 1;
    nWPart += h.Wt;
    Apply(h);
}

// Closes the cell's batch when another history arrives, so that Q gets the square of a whole
// history's sum. A history's hits must therefore come together, and the cell must come from
// Locate, since it is not checked here.
void T2DProbDistrib::Apply(const THit& h) {
    Cell& k = acc_[h.cell];
    if (k.hist == h.hist) {
        k.batch += h.v;
    } else {
        k.S += k.batch;
        k.Q += k.batch * k.batch;
        k.batch = h.v;
        k.hist = h.hist;
    }
}

void T2DProbDistrib::ApplyHits(const std::vector<THit>& hits) {
    if (!ProcIsOn) return;
    // The cells lie anywhere in the map: they are fetched a few hits ahead.
    // The counts are kept aside meanwhile: other threads read this object.
    constexpr size_t kAhead = 8;
    const size_t n = hits.size();
    double count = nPart, weight = nWPart;
    for (size_t i = 0; i < n; ++i) {
        if (i + kAhead < n) __builtin_prefetch(&acc_[hits[i + kAhead].cell]);
        count += 1;
        weight += hits[i].Wt;
        Apply(hits[i]);
    }
    nPart = count;
    nWPart = weight;
}

void T2DProbDistrib::EndProcessing() {
    if (ProcIsOn) {
        for (int64_t c = 0; c < cells_; ++c) {
            const Cell& k = acc_[c];
            // Adds the batch still open in each cell; without it the last history to reach a cell
            // would be lost.
            S_[c] = k.S + k.batch;
            Q_[c] = k.Q + k.batch * k.batch;
        }
        Normalize();
        GetMaxMin(dMin, dMax);
    }
    acc_.reset();
    ProcIsOn = false;
}

void T2DProbDistrib::Normalize() {
    const double a = nShower > 0 ? 1.0 / nShower : 1.0;
    const double b = dSetup.Bin > 0 ? 1.0 / (dSetup.Bin * dSetup.Bin) : 1.0;
    for (int64_t c = 0; c < cells_; ++c) {
        // With 1000 histories and Bin = 0.5 a sum of 50 becomes 50 * 0.001 * 4 = 0.2 per square
        // centimetre.
        pD_[c] = S_[c] * a * b;
        pSTU_[c] = 2 * a * b * std::sqrt(std::fabs(Q_[c] - a * S_[c] * S_[c]));
    }
    fNorm = a * b;
}

void T2DProbDistrib::ReNormalize(normTypes nType0) {
    dSetup.normType = nType0;
    Normalize();
}

void T2DProbDistrib::GetMaxMin(double& aMin, double& aMax) const {
    aMax = -1e30;
    aMin = 1e30;
    for (int64_t c = 0; c < cells_; ++c) {
        if (pD_[c] > aMax) aMax = pD_[c];
        if (pD_[c] < aMin) aMin = pD_[c];
    }
}

std::unique_ptr<TProbDistrib> T2DProbDistrib::GetProfileAlongX(double Y) const {
    TSetUp s = dSetup;
    s.bType = btSpatial;
    s.SubRegion = srXProfile;
    s.Title = "Profile from: " + dSetup.Title;
    auto p = std::make_unique<TProbDistrib>(s);
    // Set after construction, because the constructor ends in Clear, which zeroes it.
    p->nShower = nShower;
    const double d = Y - dSetup.y1; // a Y below y1 is outside, not mirrored
    const int64_t iy = d >= 0 ? indexOf(d) : -1;
    // A row of -1 or beyond the map reads as 0, so the profile is then all zeros. With y1 = -10
    // and iBin = 2, Y = -8.8 picks row 2.
    for (int32_t i = 0; i < p->MaxCount; ++i) p->SetBin(i, GetValueAt(i, iy), GetSTUValueAt(i, iy));
    return p;
}

std::unique_ptr<TProbDistrib> T2DProbDistrib::GetProfileAlongY(double X) const {
    TSetUp s = dSetup;
    s.bType = btSpatial;
    s.SubRegion = srYProfile;
    s.Title = "Profile from: " + dSetup.Title;
    auto p = std::make_unique<TProbDistrib>(s);
    p->nShower = nShower;
    const double d = X - dSetup.x1;
    // Here the column is fixed and i runs over the rows.
    const int64_t ix = d >= 0 ? indexOf(d) : -1;
    for (int32_t i = 0; i < p->MaxCount; ++i) p->SetBin(i, GetValueAt(ix, i), GetSTUValueAt(ix, i));
    return p;
}

RgbaImage T2DProbDistrib::Image(double WMin, double WMax, const TColorLUT* lut) const {
    if (cells_ <= 0) return RgbaImage();
    // The window is narrowed to dMin and dMax, which EndProcessing sets. If nothing is left of it,
    // r becomes 1 to avoid a division by zero, and the clamp below brings each value to a, which
    // is index 0.
    const double a = std::max(WMin, dMin), b = std::min(WMax, dMax);
    double r = b - a;
    if (!(r > 0)) r = 1;
    // Fixed point with ten fractional bits, removed by the shift below: in a window from 0 to 2 a
    // value of 1 gives 130560, and 130560 >> 10 is 127.
    const double s = 1024 / r * 255;
    RgbaImage img(MaxCountX, MaxCountY);
    for (int32_t y = 0; y < MaxCountY; ++y)
        for (int32_t x = 0; x < MaxCountX; ++x) {
            double v = pD_[index(x, y)];
            // std::clamp requires an upper bound not below the lower one, hence the inner max.
            v = std::clamp(v, a, std::max(a, b));
            double kd = (v - a) * s;
            int64_t k = kd > 0 && kd < 1e12 ? static_cast<int64_t>(kd) >> 10 : 0;
            k = std::clamp<int64_t>(k, 0, 255);
            if (lut) {
                const cRGB& e = lut->LUT[static_cast<size_t>(k)];
                img.setPixel(x, y, static_cast<uint8_t>(e.Red), static_cast<uint8_t>(e.Green),
                             static_cast<uint8_t>(e.Blue));
            } else {
                const auto g = static_cast<uint8_t>(k);
                img.setPixel(x, y, g, g, g);
            }
        }
    return img;
}

void T2DProbDistrib::Textify(std::vector<std::string>& L) const {
    const TSetUp& s = dSetup;
    L.push_back("#");
    L.push_back("# " + s.Title);
    L.push_back(kRule);
    L.push_back("#");
    L.push_back("# Dimensions of the phase space plane (in cm): ");
    L.push_back(Format("# X: (%2.2f , %2.2f)", {s.x1, s.x2}));
    L.push_back(Format("# Y: (%2.2f , %2.2f)", {s.y1, s.y2}));
    L.push_back(Format("# Bin size (cm): %2.2f", {s.Bin}));
    static const char* const kNames[3] = {"Electron", "Photon", "Positron"};
    L.push_back(std::string("# Kind of particle considered in the analysis : ") +
                (s.kPar >= 0 && s.kPar < 3 ? kNames[s.kPar] : ""));
    HistoriesAndMaterialsText(L, nShower, s.MatCode);
    L.push_back("#");
    L.push_back("#                                       Probability");
    L.push_back("#   X                 Y                Density                STU");
    L.push_back(s.mType == mtParticle ? "# [cm]            [cm]            [1/cm2]"
                                      : "# [cm]            [cm]            [MeV/cm2]");
    L.push_back(kRule);
    // One block per row of y, each closed by a line holding a single blank; the coordinates are
    // the lower edges of the cells.
    for (int32_t y = 0; y < MaxCountY; ++y) {
        for (int32_t x = 0; x < MaxCountX; ++x)
            L.push_back(Format("%8.2f       %8.2f        %12.4e       %12.4e",
                               {s.x1 + x * s.Bin, s.y1 + y * s.Bin, GetValueAt(x, y), GetSTUValueAt(x, y)}));
        L.push_back(" ");
    }
}

} // namespace voren::phasespace
