/*
 * Turns a per-voxel difference between two doses into a histogram and peels it apart into Gaussian
 * components, to show how much of the difference lies off zero and in which direction.
 * AnalyzeSysDif drives the chain: it builds the difference volume, bins it, peels the histogram
 * and formats the texts. The steps share one result object, and the text step reads the components
 * and the relative uncertainty s, so both must be filled before it runs.
 */
#include "evaluation/SysDifAnalysis.h"

#include "dose/DosVolume.h"
#include "dose/StrucVolume.h"
#include "model/Format.h"
#include "model/UiServices.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

namespace voren::evaluation {

bool SysDifHistogram::Empty() const {
    return std::none_of(Count.begin(), Count.end(), [](double c) { return c > 0; });
}

// The uncertainty volumes are read by the voxel index of V, so one with another voxel count is
// ignored. The second counts only when the first is usable. Without dose data the bins stay zero,
// which PeelHistogram treats as empty.
SysDifHistogram BuildSysDifHistogram(const TDosVolume& V, const TDosVolume* unc, const TDosVolume* extUnc,
                                     double doseMax) {
    SysDifHistogram h;
    h.Count.assign(SysDifBins, 0.0);
    h.Unc.assign(SysDifBins, 0.0);
    h.fMin = V.fMin;
    h.fMax = V.fMax;
    // Dividing by one less than the bin count leaves the last bin to the maximum alone: 5 bins
    // over -2 to 2 are 1 wide, 1.9 falls in bin 3 and 2 in bin 4.
    h.Width = (V.fMax - V.fMin) / (SysDifBins - 1);
    const double* v = V.dose();
    if (!v) return h;
    const int64_t n = V.VoxelCount();
    const double* u1 = unc && unc->VoxelCount() == n ? unc->dose() : nullptr;
    const double* u2 = u1 && extUnc && extUnc->VoxelCount() == n ? extUnc->dose() : nullptr;
    std::vector<double> sum2(SysDifBins, 0.0);
    for (int64_t i = 0; i < n; ++i) {
        // Voxels of exactly 0 are left out, so they cannot swell the bin around zero.
        if (v[i] == 0 || !std::isfinite(v[i])) continue;
        // All equal values share one bin: no width to divide by.
        int32_t b = 0;
        if (h.Width > 0) b = std::clamp(ClampTruncToInt32((v[i] - h.fMin) / h.Width, 0, SysDifBins - 1), 0,
                                        SysDifBins - 1);
        h.Count[size_t(b)] += 1;
        if (u1) {
            const double a = u1[i] / 2;
            if (u2) {
                const double c = u2[i] / 2;
                // The mean of the two squares, not their sum: uncertainties 6 and 8 give (9 + 16)
                // / 2 = 12.5.
                sum2[size_t(b)] += (a * a + c * c) / 2;
            } else {
                sum2[size_t(b)] += a * a;
            }
        }
    }
    const double largest = *std::max_element(h.Count.begin(), h.Count.end());
    for (size_t b = 0; b < size_t(SysDifBins); ++b) {
        if (h.Count[b] > 0) {
            // Needs the raw voxel count, so the scaling of this bin to the tallest one must come
            // after it.
            const double rms = std::sqrt(sum2[b] / h.Count[b]);
            h.Unc[b] = doseMax > 0 ? 100 * rms / doseMax : 0;
        }
        if (largest > 0) h.Count[b] /= largest;
    }
    return h;
}

namespace {

// Takes a Gaussian out of the residual bin by bin: where the residual would
// become negative the component takes all of it. Returns the sum taken.
double Subtract(std::vector<double>& R, const SysDifHistogram& h, SysDifComponent& c) {
    double took = 0;
    for (int32_t b = 0; b < int32_t(R.size()); ++b) {
        double g = 0;
        if (c.Sigma > 0 && std::isfinite(c.Sigma)) {
            const double z = (h.Value(b) - c.Position) / c.Sigma;
            g = c.Height * std::exp(-0.5 * z * z);
        } else if (b == c.Peak) {
            g = c.Height; // no width: the peak bin alone
        }
        double& r = R[size_t(b)];
        // Taking no more than is left keeps the residual from going negative, so all weights
        // together cannot exceed 1, apart from rounding. With 0.3 left and a Gaussian of 0.5, 0.3
        // is taken.
        if (r - g < 0) {
            took += r;
            r = 0;
        } else {
            took += g;
            r -= g;
        }
    }
    return took;
}

} // namespace

// The fixed Gaussian around zero goes first, so the components describe only what it leaves. Total
// is above zero here because an empty histogram has already returned.
SysDifPeeling PeelHistogram(const SysDifHistogram& h) {
    SysDifPeeling p;
    if (h.Empty()) return p;
    double total = 0;
    for (double c : h.Count) total += c;
    std::vector<double> R = h.Count;
    p.Normal.Position = 0;
    p.Normal.Height = 1;
    p.Normal.Sigma = 1;
    p.Normal.Weight = Subtract(R, h, p.Normal) / total;
    // The uncertainty at value 0 scales the widths; without one they stay 1.
    if (h.Width > 0 && 0 >= h.fMin && 0 <= h.fMax) {
        const int32_t b0 = std::clamp(ClampTruncToInt32((0 - h.fMin) / h.Width, 0, SysDifBins - 1), 0,
                                      SysDifBins - 1);
        if (h.Unc[size_t(b0)] > 0) p.U0 = h.Unc[size_t(b0)];
    }
    for (int32_t m = 0; m < SysDifComponents; ++m) {
        const auto it = std::max_element(R.begin(), R.end());
        SysDifComponent c;
        c.Peak = int32_t(it - R.begin());
        c.Height = *it;
        c.PeakUnc = h.Unc[size_t(c.Peak)];
        c.Position = h.Value(c.Peak);
        // A peak with twice the uncertainty found at zero gets width 2. A peak uncertainty of 0
        // gives width 0, and Subtract then clears that bin only.
        c.Sigma = p.U0 > 0 ? c.PeakUnc / p.U0 : 1;
        c.Weight = c.Height > 0 ? Subtract(R, h, c) / total : 0;
        p.Components.push_back(c);
        // Tested after the push, so the list can end with a component at or below the stop weight.
        if (c.Weight <= SysDifStopWeight) break;
    }
    return p;
}

void FillSysDifTexts(SysDifResult& r) {
    const auto& comps = r.Peeling.Components;
    for (size_t m = 0; m < size_t(SysDifComponents); ++m) {
        SysDifComponent c;
        if (m < comps.size()) c = comps[m];
        // A weak component shows deviation 0 in the grid but still enters the sums below with its
        // real deviation.
        const double dev = c.Weight < SysDifShownWeight ? 0 : c.Deviation();
        r.Grid[m] = {Format("%3.2f", {100 * c.Weight}), Format("%3.2f", {dev})};
    }
    r.Wn = r.Wp = r.Dn = r.Dp = 0;
    for (const auto& c : comps) {
        if (c.Position > 0) {
            r.Wp += c.Weight;
            r.Dp += c.Weight * c.Deviation();
        } else if (c.Position < 0) {
            r.Wn += c.Weight;
            r.Dn += c.Weight * c.Deviation();
        }
    }
    // Weighted mean deviation: weights 0.2 and 0.1 with deviations 3 and 6 give 1.2 / 0.3 = 4. A
    // component at exactly 0 belongs to neither side.
    r.Dp = r.Wp > 0 ? r.Dp / r.Wp : 0;
    r.Dn = r.Wn > 0 ? r.Dn / r.Wn : 0;
    r.edAlphan = Format("%3.2f", {100 * r.Wn});
    r.edDeltan = Format("%3.2f \xC2\xB1 %3.2f", {r.Dn, r.s * r.Dn});
    r.edAlphap = Format("%3.2f", {100 * r.Wp});
    r.edDeltap = Format("%3.2f \xC2\xB1 %3.3f", {r.Dp, r.s * r.Dp});
}

SysDifResult AnalyzeSysDif(const TDosVolume& dose, const TDosVolume& ext, const TDosVolume* unc,
                           const TDosVolume* extUnc, const TStrucVolume* str, int32_t region, int32_t doseThr,
                           int32_t uncThr) {
    SysDifResult r;
    const double M = dose.fMax;
    std::unique_ptr<TDosVolume> V;
    try {
        // Both thresholds arrive in percent: the dose one becomes an absolute dose (10 with a
        // maximum of 60 gives 6), the uncertainty one a fraction.
        V = std::make_unique<TDosVolume>(dose, ext, unc, extUnc, str, region, doseThr / 100.0 * M, uncThr / 100.0);
    } catch (const std::bad_alloc&) {
        V.reset();
    }
    if (!V || V->Error != 0 || !V->dose()) {
        CurrentUi().ShowMessage(MessageKind::Error, SysDifNoMemory);
        return r;
    }
    r.Done = true;
    r.Histogram = BuildSysDifHistogram(*V, unc, extUnc, M);
    r.Peeling = PeelHistogram(r.Histogram);
    r.stRegion = SysDifWholeRegion;
    if (str && region >= 0 && region < str->StrCount) r.stRegion = str->StrList[size_t(region)].ID;
    r.edVoxels = Format("%d", {int64_t(V->DifData.VoxCount)});
    r.edSigma = Format("%3.2f", {M > 0 ? 100 * V->DifData.avesig / M : 0.0});
    if (unc && unc->dose() && M > 0 && unc->VoxelCount() == dose.VoxelCount()) {
        // Index of the maximum-dose voxel, x running fastest: voxel (3, 2, 1) in a grid 10 wide
        // and 20 high is 3 + 20 + 200 = 223. The casts make the products 64-bit, so large grids
        // don't overflow.
        const int64_t at = int64_t(dose.iMax) + int64_t(dose.jmax) * dose.SizeX +
                           int64_t(dose.kmax) * dose.SizeX * dose.SizeY;
        if (at >= 0 && at < unc->VoxelCount()) r.s = unc->dose()[at] / M;
    }
    FillSysDifTexts(r);
    return r;
}

} // namespace voren::evaluation
