/*
 * Bins particles by energy, angle, position or order of arrival and turns the sums into densities.
 * Setup fixes the bins, InitProcessing opens a run, particles come in through ProcessParticle or
 * through AddToBlock and MergeBlock, and EndProcessing closes it. During a run pD_ and pSTU_ hold
 * raw sums; these are then copied to S_ and Q_, from which Normalize rewrites pD_ and pSTU_.
 * InitProcessing zeroes nShower, so the caller sets it afterwards and before EndProcessing, which
 * divides by it.
 */
#include "phasespace/ProbDistrib.h"

#include "model/Format.h"

#include <cmath>

namespace voren::phasespace {

namespace {

// Adding half a width before truncating rounds to the nearest whole number of bins: a span of 10
// with width 4 gives 12 / 4 = 3, a span of 9 gives 11 / 4, cut to 2. A failed conversion or a
// negative count becomes 0, which leaves the distribution without bins.
int32_t countOf(double span, double width) {
    int32_t n = 0;
    if (!TruncToInt32((std::fabs(span) + width / 2) / width, n) || n < 0) return 0;
    return n;
}

const char* const kRule = "#-----------------------------------------------------------------";

} // namespace

int32_t BinCount(const TSetUp& s) {
    switch (s.bType) {
    case btEnergy: return countOf(s.E2 - s.E1, s.EBin);
    case btAngle: return countOf(s.Theta2 - s.Theta1, s.ABin);
    case btWeight: {
        int32_t n = 0;
        // Locate numbers the particles from 1, so the last number needs one more bin: x2 = 10 with
        // Bin = 2 gives 5 + 1 = 6. The INT32_MAX test keeps n + 1 from overflowing.
        return TruncToInt32(s.x2 / s.Bin, n) && n >= 0 && n < INT32_MAX ? n + 1 : 0;
    }
    case btSpatial:
        if (s.SubRegion == srYProfile) return countOf(s.y2 - s.y1, s.Bin);
        if (s.SubRegion == srRing) return countOf(s.R2 - s.R1, s.Bin);
        return countOf(s.x2 - s.x1, s.Bin);
    }
    return 0;
}

TProbDistrib::TProbDistrib(const TSetUp& Setup0) { Setup(Setup0); }

// Takes over the caller's set-up except for the fields copied back from keep, then sizes the
// arrays anew, so everything summed so far is lost. batch_ and hist_ are not sized here;
// InitProcessing must run before particles are processed.
void TProbDistrib::Setup(const TSetUp& d0) {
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
    // The negated tests replace NaN as well; BinCount and Normalize divide by these widths.
    if (!(dSetup.Bin > 0)) dSetup.Bin = 0.1;
    if (!(dSetup.EBin > 0)) dSetup.EBin = 0.1;
    if (!(dSetup.ABin > 0)) dSetup.ABin = 0.1;
    MaxCount = BinCount(dSetup);
    pD_.assign(MaxCount, 0.0);
    pSTU_.assign(MaxCount, 0.0);
    fNorm_.assign(MaxCount, 1.0);
    S_.assign(MaxCount, 0.0);
    Q_.assign(MaxCount, 0.0);
    Clear();
}

double TProbDistrib::GetValueAt(int64_t i) const { return i >= 0 && i < MaxCount ? pD_[i] : 0.0; }
double TProbDistrib::GetSTUValueAt(int64_t i) const { return i >= 0 && i < MaxCount ? pSTU_[i] : 0.0; }

void TProbDistrib::Clear() {
    std::fill(pD_.begin(), pD_.end(), 0.0);
    std::fill(pSTU_.begin(), pSTU_.end(), 0.0);
    std::fill(fNorm_.begin(), fNorm_.end(), 1.0);
    std::fill(S_.begin(), S_.end(), 0.0);
    std::fill(Q_.begin(), Q_.end(), 0.0);
    std::fill(batch_.begin(), batch_.end(), 0.0);
    // A bin tagged -1 has not been reached by a history yet; its batch is 0, so closing it adds
    // nothing.
    std::fill(hist_.begin(), hist_.end(), -1);
    nShower = nPart = nWPart = 0;
}

bool TProbDistrib::InitProcessing() {
    dSetup.Prepare();
    ProcIsOn = false;
    batch_.clear();
    hist_.clear();
    if (MaxCount > 0) {
        batch_.assign(MaxCount, 0.0);
        hist_.assign(MaxCount, -1);
    }
    Clear();
    ProcIsOn = MaxCount > 0;
    return ProcIsOn;
}

void TProbDistrib::ProcessParticle(const TParticle& P, int64_t hist) {
    // Tested before the geometry is worked out, which would be wasted outside a run. The flag
    // passed to From is set for btAngle, the one kind for which Locate reads phi and theta.
    if (!ProcIsOn) return;
    ProcessParticle(P, hist, TParticleGeo::From(P, dSetup.bType == btAngle));
}

int TProbDistrib::Locate(const TParticle& P, const TParticleGeo& g, int64_t& i, double& v) const {
    const TSetUp& s = dSetup;
    double x = 0;
    switch (s.bType) {
    case btSpatial:
        if (s.SubRegion == srXProfile)
            x = std::fabs(s.x1 - static_cast<double>(P.X)) * s.iBin;
        else if (s.SubRegion == srYProfile)
            x = std::fabs(s.y1 - static_cast<double>(P.Y)) * s.iBin;
        else
            x = std::fabs(std::sqrt(g.r2) - s.R1) * s.iBin;
        break;
    case btEnergy:
        x = (static_cast<double>(P.E) - s.E1) * s.ieBin;
        if (!(x > -1.0)) return 0; // Trunc toward zero gives a negative index below -1
        break;
    case btAngle: {
        // A particle outside Phi1..Phi2 is not counted at all, while one beyond the last bin still
        // enters nPart and nWPart.
        if (g.phi < s.Phi1 || g.phi > s.Phi2) return 0;
        x = (g.theta - s.Theta1) * s.iaBin;
        if (!(x > -1.0)) return 0;
        break;
    }
    // The position is the particle's number in the run, taken before nPart is raised, so the first
    // gives 1. In AddToBlock nPart stands still, which is why this kind must be processed one
    // particle at a time.
    case btWeight: x = (nPart + 1) * s.iBin; break;
    }
    if (!(x < static_cast<double>(MaxCount))) return 1; // also NaN
    i = static_cast<int64_t>(x);
    const double wt = P.Wt;
    v = wt;
    if (s.mType == mtEnergy) v = wt * P.E;
    else if (s.mType == mtKerma) v = wt * P.E * KermaFactor;
    return 2;
}

void TProbDistrib::ProcessParticle(const TParticle& P, int64_t hist, const TParticleGeo& g) {
    if (!ProcIsOn) return;
    int64_t i = 0;
    double v = 0;
    const int where = Locate(P, g, i, v);
    if (where == 0) return;
    nPart += 1;
    nWPart += P.Wt;
    if (where == 1) return;
    // For the mean weight pD_ gathers weights and pSTU_ counts particles; histories play no part.
    // Normalize later divides one by the other.
    if (dSetup.mType == mtWeight) {
        pD_[i] += v;
        pSTU_[i] += 1;
        return;
    }
    // What one history puts into a bin must be squared as one sum, because its particles are
    // correlated. If history 7 brings 1 and 2 and history 8 then brings 4, the batch of 3 is
    // closed with S + 3 and Q + 9, and 4 becomes the open batch. A history's particles must come
    // together; one that returned after another history would count as two.
    if (hist_[i] != hist) {
        pD_[i] += batch_[i];
        pSTU_[i] += batch_[i] * batch_[i];
        batch_[i] = v;
        hist_[i] = hist;
    } else {
        batch_[i] += v;
    }
}

void TProbDistrib::AddToBlock(const TParticle& P, int64_t hist, const TParticleGeo& g, TBlockSums& b) const {
    int64_t i = 0;
    double v = 0;
    const int where = Locate(P, g, i, v);
    if (where == 0) return;
    b.nPart += 1;
    b.nWPart += P.Wt;
    if (where == 1) return;
    if (dSetup.mType == mtWeight) b.AddPlain(i, v, 1);
    else b.Add(i, hist, v);
}

void TProbDistrib::MergeBlock(const TBlockSums& b) {
    if (!ProcIsOn) return;
    nPart += b.nPart;
    nWPart += b.nWPart;
    if (dSetup.mType == mtWeight) {
        for (const TBinSums& e : b.Entries) {
            pD_[static_cast<size_t>(e.bin)] += e.S;
            pSTU_[static_cast<size_t>(e.bin)] += e.Q;
        }
        return;
    }
    // Each bin's open history and batch go along with the block's sums, because a history may
    // begin in one block and end in the next. The bin numbers are used unchecked, so the block
    // must have been sized for this distribution.
    for (const TBinSums& e : b.Entries) {
        const size_t i = static_cast<size_t>(e.bin);
        MergeBin(e, hist_[i], batch_[i], pD_[i], pSTU_[i]);
    }
}

void TProbDistrib::EndProcessing() {
    if (ProcIsOn) {
        // The last history of each bin is still open and must be added before the sums are copied.
        // For mtWeight the batches are 0 and change nothing.
        for (int32_t i = 0; i < MaxCount; ++i) {
            pD_[i] += batch_[i];
            pSTU_[i] += batch_[i] * batch_[i];
        }
        // Saved before Normalize overwrites pD_ and pSTU_, so that ReNormalize can start again
        // from the raw sums.
        S_ = pD_;
        Q_ = pSTU_;
        Normalize();
        GetMaxMin(dMin, dMax);
    }
    batch_.clear();
    batch_.shrink_to_fit();
    hist_.clear();
    hist_.shrink_to_fit();
    ProcIsOn = false;
}

namespace {

// The region size a distribution is divided by (0: none): a profile's
// length, a ring's or a plane's area; the annuli of a radial distribution
// are divided per bin instead.
double RegionArea(const TSetUp& s) {
    // A ring from R1 = 1 to R2 = 2 gives 3 pi, about 9.42. A region without extent gives 0, which
    // Normalize takes as no division.
    switch (s.SubRegion) {
    case srXProfile: return std::fabs(s.x2 - s.x1);
    case srYProfile: return std::fabs(s.y2 - s.y1);
    case srRing: return M_PI * (s.R2 * s.R2 - s.R1 * s.R1);
    case srRadial: return 0;
    default: return std::fabs(s.x2 - s.x1) * std::fabs(s.y2 - s.y1);
    }
}

} // namespace

// Computes from S_ and Q_, so repeated calls do not compound. Bins written by SetBin have no raw
// sums and would become 0 here.
void TProbDistrib::Normalize() {
    const TSetUp& s = dSetup;
    const int32_t n = MaxCount;
    if (s.mType == mtWeight) {
        for (int32_t i = 0; i < n; ++i) {
            pD_[i] = Q_[i] > 0 ? S_[i] / Q_[i] : 0.0;
            pSTU_[i] = 0;
        }
        return;
    }
    const double a = nShower > 0 ? 1.0 / nShower : 1.0;
    const double e = RegionArea(s);
    // Angular distributions are not divided by the region; for the others a plane of 10 by 20
    // gives 1 / 200 = 0.005.
    const double l = e > 0 && s.bType != btAngle ? 1.0 / e : 1.0;
    const bool cosine = s.bType == btAngle && s.normType == ntCosine;
    double h = 1;
    // Energy becomes per MeV and angle per degree; with ntCosine the solid angle below takes the
    // place of the bin width.
    if (s.bType == btEnergy) h = 1.0 / s.EBin;
    else if (s.bType == btAngle && !cosine) h = 1.0 / s.ABin;
    const bool radial = s.SubRegion == srRadial && s.bType != btAngle;
#pragma omp parallel for schedule(static) if (n > 65536)
    for (int32_t i = 0; i < n; ++i) {
        double u = 1;
        if (radial) {
            // Area of the annulus between i and i + 1 widths: for i = 1 and Bin = 0.5 it is pi *
            // (1 - 0.25) = 2.356, so u is about 0.424.
            const double r = i * s.Bin;
            u = 1.0 / (M_PI * ((r + s.Bin) * (r + s.Bin) - r * r));
        }
        if (cosine) {
            const double t0 = (s.Theta1 + i * s.ABin) / DegPerRad;
            const double t1 = (s.Theta1 + (i + 1) * s.ABin) / DegPerRad;
            // Solid angle between two cones: a band from 0 to 90 degrees gives 2 pi * (1 - 0), the
            // half sphere.
            const double band = 2 * M_PI * (std::cos(t0) - std::cos(t1));
            u = band != 0 ? 1.0 / band : 0.0;
        }
        const double f = a * l * h * u;
        pD_[i] = f * S_[i];
        // Two standard deviations, scaled like the value. With nShower = 4 and closed batches of 1
        // and 3, S = 4 and Q = 10, and the root of 10 - 16 / 4 is 2.449; for f = 1/4 the bin holds
        // 1 with an uncertainty of 1.22. fabs keeps a difference that rounding made slightly
        // negative from yielding NaN.
        pSTU_[i] = 2 * f * std::sqrt(std::fabs(Q_[i] - a * S_[i] * S_[i]));
        fNorm_[i] = f;
    }
}

void TProbDistrib::ReNormalize(normTypes nType0) {
    dSetup.normType = nType0;
    Normalize();
    GetMaxMin(dMin, dMax);
}

double TProbDistrib::Origin() const {
    switch (dSetup.bType) {
    case btEnergy: return dSetup.E1;
    case btAngle: return dSetup.Theta1;
    case btWeight: return 0;
    case btSpatial:
        if (dSetup.SubRegion == srYProfile) return dSetup.y1;
        if (dSetup.SubRegion == srRing || dSetup.SubRegion == srCircular || dSetup.SubRegion == srRadial)
            return dSetup.R1;
        return dSetup.x1;
    }
    return 0;
}

double TProbDistrib::Width() const {
    switch (dSetup.bType) {
    case btEnergy: return dSetup.EBin;
    case btAngle: return dSetup.ABin;
    default: return dSetup.Bin;
    }
}

// Of equal values the first bin wins. Without bins the extremes stay at 1e30 and -1e30 and both
// positions equal the origin.
void TProbDistrib::GetMaxMin(double& aMin, double& aMax) {
    aMax = -1e30;
    aMin = 1e30;
    int32_t kMin = 0, kMax = 0;
    for (int32_t i = 0; i < MaxCount; ++i) {
        if (pD_[i] > aMax) aMax = pD_[i], kMax = i;
        if (pD_[i] < aMin) aMin = pD_[i], kMin = i;
    }
    // The origin of every spatial kind is x1 here, as the window reads it.
    double o = Origin();
    if (dSetup.bType == btSpatial) o = dSetup.x1;
    iMin = o + Width() * kMin;
    iMax = o + Width() * kMax;
}

std::vector<TChartPoint> TProbDistrib::Graph(bool Norm) const {
    std::vector<TChartPoint> pts;
    if (MaxCount < 1) return pts;
    double m = -1e30;
    if (Norm)
        for (double v : pD_) m = std::fmax(m, v);
    const double o = Origin(), w = Width();
    pts.reserve(MaxCount);
    for (int32_t i = 0; i < MaxCount; ++i)
        pts.push_back({o + i * w, Norm && m != 0 ? pD_[i] / m : pD_[i], 0});
    return pts;
}

std::vector<TChartPoint> TProbDistrib::STUGraph(bool HalfBin) const {
    std::vector<TChartPoint> pts;
    if (MaxCount < 1) return pts;
    const double o = Origin(), w = Width();
    pts.reserve(MaxCount);
    for (int32_t i = 0; i < MaxCount; ++i) pts.push_back({o + i * w + (HalfBin ? w / 2 : 0), pD_[i], pSTU_[i]});
    return pts;
}

void TProbDistrib::Textify(std::vector<std::string>& L) const {
    const TSetUp& s = dSetup;
    L.push_back("#");
    L.push_back("# " + s.Title);
    L.push_back(kRule);
    L.push_back("#");
    if (s.SubRegion == srXProfile) {
        L.push_back("# X-Profile");
        L.push_back(Format("# Profile interval (in cm): (%2.3f , %2.3f)", {s.x1, s.x2}));
    } else if (s.SubRegion == srYProfile) {
        L.push_back("# Y-Profile");
        L.push_back(Format("# Profile interval (in cm): (%2.3f , %2.3f)", {s.y1, s.y2}));
    } else {
        L.push_back("# Dimensions of the phase space plane (in cm): ");
        L.push_back(Format("# X: (%2.3f , %2.3f)", {s.x1, s.x2}));
        L.push_back(Format("# Y: (%2.3f , %2.3f)", {s.y1, s.y2}));
        if (s.SubRegion == srRing) {
            L.push_back("#");
            L.push_back("# Analysis region is a ring:");
            L.push_back(Format("# Radius 1 (cm): %2.3f", {s.R1}));
            L.push_back(Format("# Radius 2 (cm): %2.3f", {s.R2}));
            L.push_back("#");
        }
    }
    switch (s.bType) {
    case btEnergy: L.push_back(Format("# Bin size (MeV): %8.4f", {s.EBin})); break;
    case btSpatial: L.push_back(Format("# Bin size (cm): %8.4f", {s.Bin})); break;
    case btAngle:
        L.push_back(Format("# Bin size (deg): %8.4f", {s.ABin}));
        L.push_back(Format("# Polar angle interval (deg) : ( %3.3f , %3.3f )", {s.Theta1, s.Theta2}));
        break;
    case btWeight: break;
    }
    static const char* const kNames[3] = {"Electron", "Photon", "Positron"};
    L.push_back(std::string("# Kind of particle considered in the analysis  : ") +
                (s.kPar >= 0 && s.kPar < 3 ? kNames[s.kPar] : ""));
    HistoriesAndMaterialsText(L, nShower, s.MatCode);
    L.push_back("#");
    L.push_back(kRule);
    switch (s.bType) {
    case btSpatial:
        L.push_back("#                    Probability");
        L.push_back("# Position      Density                 2STU");
        if (s.mType == mtParticle) L.push_back("# [cm]            [1/cm2]");
        else if (s.mType == mtKerma) L.push_back("# [cm]           [MeV/g]");
        else L.push_back("# [cm]           [MeV/cm2]");
        break;
    case btEnergy:
        L.push_back("#                    Probability");
        L.push_back("# Energy        Density                 2STU");
        // Per MeV, and per cm2 of the region when it has an area (Normalize).
        L.push_back(std::string("# [MeV]           [") + (s.mType == mtParticle ? "1" : "MeV") +
                    (RegionArea(s) > 0 ? s.SubRegion == srXProfile || s.SubRegion == srYProfile ? "/(MeV cm)]"
                                                                                                 : "/(MeV cm2)]"
                                       : "/MeV]"));
        break;
    case btAngle:
        L.push_back("#                    Probability");
        L.push_back("# Theta         Density                 2STU");
        L.push_back(s.normType == ntCosine ? "# [deg]           [1/sr]" : "# [deg]           [1/deg]");
        break;
    case btWeight: break;
    }
    L.push_back(kRule);
    // The weight-ordered kind ends after its header and gets no table.
    if (s.bType == btWeight) return;
    const double o = Origin(), w = Width();
    for (int32_t i = 0; i < MaxCount; ++i)
        L.push_back(Format("%8.4f       %12.4e       %12.4e", {o + i * w, pD_[i], pSTU_[i]}));
}

// The text header's lines on the histories and the materials analysed.
void HistoriesAndMaterialsText(std::vector<std::string>& L, double nShower, uint32_t MatCode) {
    L.push_back(Format("# Number of histories considered in the analysis   : %-10.0f", {nShower}));
    if (MatCode == 0xFFFFFFFFu) {
        L.push_back("# Any particle from any material was considered in the analysis");
        return;
    }
    L.push_back("# Materials considered in the analysis: ");
    std::string m = "# ";
    // Bit n stands for material n: a MatCode of 6 has bits 1 and 2 set and lists 1 and 2. Bits 0
    // and 31 are not listed.
    for (int n = 1; n <= 30; ++n)
        if ((MatCode >> n) & 1u) m += "  - " + Format("%d", {int64_t{n}}) + ",";
    L.push_back(m);
}

} // namespace voren::phasespace
