/*
 * Computes with dose grids held as one double per voxel: sigma-weighted differences, rescaling,
 * uncertainty statistics and the replacement of voxels that are too uncertain. An uncertainty is a
 * second volume of the same type, paired with its dose by voxel index, so the methods taking both
 * compare voxel counts first. The cached extremes and their positions are shared state: ranges are
 * taken per plane or run, merged in voxel order, and only then is the voxel looked up. After
 * voxels change these must be renewed, because GetMaxMinSigma reads the cached maximum as it
 * stands. Large grids are split over threads in a way that keeps the results independent of the
 * thread count.
 */
#include "dose/DosVolume.h"

#include "dose/CTVolume.h"
#include "dose/Slice.h"
#include "dose/StrucVolume.h"
#include "model/FileUtils.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"

#include <algorithm>
#include <atomic>
#include <array>
#include <cmath>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace voren {

TDosVolume::TDosVolume(std::string Path0, std::string Filename0, const Bounds& b, int32_t Nx0, int32_t Ny0,
                       int32_t Nz0, KindOfData kod0)
    : TVolume(std::move(Path0), std::move(Filename0), b, Nx0, Ny0, Nz0, lbDose), kod(kod0) {}

TDosVolume::TDosVolume(std::string Path0, std::string Filename0, const Bounds& b, double xRes, double yRes,
                       double zRes, KindOfData kod0)
    : TVolume(std::move(Path0), std::move(Filename0), b, xRes, yRes, zRes, lbDose), kod(kod0) {}

// The new volume takes its path, name, bounds and counts from DosVol1. On a mismatch it returns
// with Error 100 before any voxel is written, so callers must test Error before using the result.
TDosVolume::TDosVolume(const TDosVolume& DosVol1, const TDosVolume& DosVol2, const TDosVolume* uVol1,
                       const TDosVolume* uVol2, const TStrucVolume* sVol, int32_t sreg, double dosethr,
                       double uncthr)
    : TVolume(DosVol1.Path, DosVol1.FileName, DosVol1.GetBounds(), DosVol1.SizeX, DosVol1.SizeY,
              DosVol1.SizeZ, lbDose) {
    if (Error != 0) return;
    const int64_t n = VoxelCount();
    // Every volume read here must lie on this grid.
    auto sameGrid = [&](const TVolume* v) {
        // A null pointer passes, since both uncertainties are optional. Only the counts and the
        // presence of a buffer are tested, not the bounds, so the caller answers for the volumes
        // covering the same space.
        return v == nullptr ||
               (v->SizeX == SizeX && v->SizeY == SizeY && v->SizeZ == SizeZ && v->HasBuffer());
    };
    if (!DosVol1.dose() || !DosVol2.dose() || !sameGrid(&DosVol2) || !sameGrid(&DosVol1) ||
        !sameGrid(uVol1) || !sameGrid(uVol2) || (uVol1 && !uVol1->dose()) || (uVol2 && !uVol2->dose())) {
        Error = 100;
        return;
    }
    // An sreg out of range, or masks of another size, switches the region test off: the difference
    // then covers the whole grid instead of failing.
    const bool region =
        sVol != nullptr && sreg >= 0 && sreg < sVol->StrCount && sVol->masks() && sVol->VoxelCount() == n;
    // A lone uncertainty is taken as the first one.
    const double* u1 = uVol1 ? uVol1->dose() : (uVol2 ? uVol2->dose() : nullptr);
    const double* u2 = (uVol1 && uVol2) ? uVol2->dose() : nullptr;
    const int U = u2 ? 2 : (u1 ? 1 : 0);
    const double* d1 = DosVol1.dose();
    const double* d2 = DosVol2.dose();
    const uint64_t* m = region ? sVol->masks() : nullptr;
    // Each voxel's mask word holds one bit per structure; structure 3 is tested with the value 8.
    const uint64_t bit = region ? (uint64_t{1} << sreg) : 0;
    double* out = dose();
    DifData = TDifData{};
    // Planes in parallel, each with its own sums; the sums are added plane by
    // plane, so they do not depend on the number of threads.
    const int64_t plane = std::max<int64_t>(1, int64_t(SizeX) * SizeY);
    // Rounded up, so that a last, incomplete plane would still be visited; the end of each plane
    // is clamped to n below.
    const int64_t planes = (n + plane - 1) / plane;
    struct Sums {
        double dif = 0, sig2 = 0;
        int64_t count = 0;
    };
    std::vector<Sums> perPlane(static_cast<size_t>(planes));
#pragma omp parallel for schedule(dynamic) if (n >= 65536)
    for (int64_t k = 0; k < planes; ++k) {
        Sums t;
        const int64_t end = std::min(n, (k + 1) * plane);
        for (int64_t i = k * plane; i < end; ++i) {
            out[i] = 0;
            const double D1 = d1[i];
            if (D1 < dosethr) continue;
            if (m && (m[i] & bit) == 0) continue;
            // Stays 1 without uncertainties, which makes the quotient below the plain difference.
            double sigma = 1;
            if (U == 1) {
                // The volumes hold two standard deviations, hence the half. With D1 = 50, d2 = 40,
                // u1 = 4 and uncthr = 0.05, sigma is 2, within the limit of 2.5, and the voxel
                // becomes 10 / 2 = 5.
                sigma = u1[i] / 2;
                if (sigma > uncthr * D1) continue;
            } else if (U == 2) {
                const double a = u1[i] / 2, b = u2[i] / 2;
                sigma = std::sqrt((a * a + b * b) / 2);
                if (sigma > uncthr * D1) continue;
            }
            const double diff = D1 - d2[i];
            // A sigma of 0 cannot divide, so such a voxel keeps the plain difference, in dose
            // units rather than in sigmas.
            out[i] = sigma != 0 ? diff / sigma : diff;
            // The mean is taken over plain differences, not over the quotients stored in the
            // voxels.
            t.dif += diff;
            t.sig2 += sigma * sigma;
            ++t.count;
        }
        // Summed in a local and stored once, so threads do not keep writing to neighbouring
        // elements of the vector.
        perPlane[static_cast<size_t>(k)] = t;
    }
    double sumDif = 0, sumSig2 = 0;
    int64_t count = 0;
    for (const Sums& t : perPlane) {
        sumDif += t.dif;
        sumSig2 += t.sig2;
        count += t.count;
    }
    // Only the reported count is capped at the 32-bit limit; the means below divide by the full
    // 64-bit count.
    DifData.VoxCount = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
    if (count > 0) {
        DifData.avedif = sumDif / static_cast<double>(count);
        DifData.avesig = U > 0 ? std::sqrt(sumSig2 / static_cast<double>(count)) : 0;
    }
    // The zeros of the excluded voxels take part in these extremes.
    SetMaxMin();
    dNorm = 1;
    fConv = 1;
}

void TDosVolume::Assign(const TVolume& AnObj) {
    TVolume::Assign(AnObj);
    // A source that is not a dose volume leaves the dose fields here as they were.
    if (const auto* d = dynamic_cast<const TDosVolume*>(&AnObj)) AssignDoseFields(*d);
}

void TDosVolume::AssignTaking(TDosVolume& d) {
    TVolume::AssignTaking(d);
    AssignDoseFields(d);
}

void TDosVolume::AssignDoseFields(const TDosVolume& d) {
    fMin = d.fMin;
    fMax = d.fMax;
    kod = d.kod;
    iMax = d.iMax;
    jmax = d.jmax;
    kmax = d.kmax;
    dNorm = d.dNorm;
    fConv = d.fConv;
}

void TDosVolume::LoadBuffer() {
    const auto file = std::filesystem::path(Path) / (FileName + "-dose.bin");
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // The order of the tests matters: the read is reached only with a buffer, a positive size and
    // an open file. The extremes are not renewed here.
    if (!dose() || SizeInBytes <= 0 || fd < 0 ||
        !data.ReadFrom(fd, static_cast<std::size_t>(VoxelCount()) * sizeof(double)))
        Error = 104;
    if (fd >= 0) ::close(fd);
}

void TDosVolume::CreateSlice(std::unique_ptr<TSlice>& vSlice, Axes axis0, int32_t vIndx0, LengthInBytes,
                             bool dataCopy) {
    TVolume::CreateSlice(vSlice, axis0, vIndx0, lbDose, dataCopy);
    if (Error == 0 && vSlice) {
        vSlice->sMin = fMin;
        vSlice->sMax = fMax;
    }
}

namespace {

// Smallest and largest value of a plane, each multiplied by `scale` first
// when Scale is set. Eight lanes of strict comparisons (a NaN never replaces
// a value, as in one pass); the index of the first voxel holding an extreme
// is looked up later, only in the plane that holds it.
using PlaneRange = TDosVolume::PlaneRange;

// With Scale unset nothing is written through q, which RangeOfValues relies on when it casts const
// away. An empty run, or one of NaN only, returns the start values 1e30 and -1e30, which never win
// in SetExtremes.
template <bool Scale> PlaneRange RangeOf(double* q, int64_t n, double scale) {
    constexpr int L = 8;
    double lo[L], hi[L];
    for (int l = 0; l < L; ++l) lo[l] = 1e30, hi[l] = -1e30;
    int64_t i = 0;
    for (; i + L <= n; i += L)
        for (int l = 0; l < L; ++l) {
            double x = q[i + l];
            if constexpr (Scale) q[i + l] = x = x * scale;
            lo[l] = x < lo[l] ? x : lo[l];
            hi[l] = x > hi[l] ? x : hi[l];
        }
    PlaneRange r;
    // The values left after the full blocks of eight: of 19 values, 16 go through the lanes and 3
    // through here.
    for (; i < n; ++i) {
        double x = q[i];
        if constexpr (Scale) q[i] = x = x * scale;
        r.lo = x < r.lo ? x : r.lo;
        r.hi = x > r.hi ? x : r.hi;
    }
    for (int l = 0; l < L; ++l) {
        r.lo = lo[l] < r.lo ? lo[l] : r.lo;
        r.hi = hi[l] > r.hi ? hi[l] : r.hi;
    }
    return r;
}

std::vector<PlaneRange> ScanPlanes(double* p, int64_t plane, int32_t planes, double scale) {
    // One element per plane, sized beforehand, so each thread writes its own element and no lock
    // is needed.
    std::vector<PlaneRange> e(static_cast<size_t>(std::max(planes, 0)));
#pragma omp parallel for schedule(dynamic) if (int64_t(planes) * plane >= 65536)
    for (int32_t k = 0; k < planes; ++k) {
        double* q = p + int64_t(k) * plane;
        // A scale of 1 takes the variant that does not write, sparing the store of every voxel.
        e[static_cast<size_t>(k)] = scale != 1 ? RangeOf<true>(q, plane, scale) : RangeOf<false>(q, plane, 1);
    }
    return e;
}

// The first voxel of a plane equal to `value` (a value the plane holds).
int64_t FirstEqual(const double* q, int64_t n, double value) {
    for (int64_t i = 0; i < n; ++i)
        if (q[i] == value) return i;
    return -1;
}

} // namespace

void TDosVolume::SetMaxMin() {
    ScaleAndSetMaxMin(1);
}

void TDosVolume::ScaleAndSetMaxMin(double s) {
    double* p = dose();
    const int64_t plane = int64_t(SizeX) * SizeY;
    // Without a buffer or an extent in x or y the list is empty, and SetExtremes then leaves fMin
    // at 1e30 and fMax at -1e30.
    SetExtremes(p && SizeX > 0 && SizeY > 0 ? ScanPlanes(p, plane, SizeZ, s) : std::vector<PlaneRange>{});
}

void TDosVolume::SetExtremes(const std::vector<PlaneRange>& planes) {
    SetExtremes(planes, int64_t(SizeX) * SizeY);
}

void TDosVolume::SetExtremes(const std::vector<PlaneRange>& runs, int64_t run) {
    // If no run improves on these start values, they remain and the position fields keep what they
    // held before.
    fMin = 1e30;
    fMax = -1e30;
    const double* p = dose();
    const int64_t n = VoxelCount();
    // Runs in order, strict comparisons: the first voxel of the extreme value
    // wins, as in one pass over the volume (its own value is kept: of 0 and -0
    // the first one met).
    int64_t kLo = -1, kHi = -1;
    for (int64_t k = 0; k < static_cast<int64_t>(runs.size()); ++k) {
        const PlaneRange& x = runs[static_cast<size_t>(k)];
        if (x.lo < fMin) fMin = x.lo, kLo = k;
        if (x.hi > fMax) fMax = x.hi, kHi = k;
    }
    const int64_t plane = int64_t(SizeX) * SizeY;
    auto place = [&](int64_t k, double& value, int32_t& i, int32_t& j, int32_t& kk) {
        const int64_t first = k * run;
        // The last run may be shorter, so its length is limited to the voxels left; otherwise the
        // search could read past the buffer. The search finds a voxel because the value came from
        // this same run.
        const int64_t at = first + FirstEqual(p + first, std::min(run, n - first), value);
        value = p[at];
        // Inverts at = kk * plane + j * SizeX + i. With SizeX 4 and SizeY 3 a plane has 12 voxels,
        // and voxel 30 gives i = 2, j = 6 / 4 = 1 and kk = 2.
        i = static_cast<int32_t>(at % SizeX);
        j = static_cast<int32_t>(at % plane / SizeX);
        kk = static_cast<int32_t>(at / plane);
    };
    if (kLo >= 0) place(kLo, fMin, iMin, jMin, kMin);
    if (kHi >= 0) place(kHi, fMax, iMax, jmax, kmax);
    // Has to follow the lookup, which searches for the exact value and writes it back. The voxel
    // itself keeps its tiny value; only fMin becomes 0.
    if (fMin > 0 && fMin < 1e-10) fMin = 0;
}

TDosVolume::PlaneRange TDosVolume::RangeOfValues(const double* p, int64_t n) {
    return RangeOf<false>(const_cast<double*>(p), n, 1);
}

void TDosVolume::Textify(std::vector<std::string>& sLines) {
    std::vector<std::string> lines;
    // On failure sLines keeps its earlier content; it is cleared only once the file has been read.
    if (!ReadTextLines(GetFullFileName(), lines)) {
        Error = 10;
        return;
    }
    sLines.clear();
    static constexpr std::array<std::string_view, 11> kSkipped = {
        "[SECTION",  "plotting",  "aaa",       "xBinIndex", "yBinIndex", "zBinIndex",
        "xVoxIndex", "yVoxIndex", "zVoxIndex", "nice",      ">>>"};
    std::size_t pos = 0;
    while (pos < lines.size()) {
        // The next line holding "#", or the last line of the file.
        while (pos + 1 < lines.size() && !IsCommentLine(lines[pos])) ++pos;
        const std::string& s = lines[pos++];
        bool skip = false;
        for (std::string_view marker : kSkipped)
            if (s.find(marker) != std::string::npos) skip = true;
        if (!skip) sLines.push_back(s);
    }
    Error = 0;
}

void TDosVolume::Scale(double& factor, double f) {
    // A zero or non-finite factor would make s useless or wipe the voxels beyond recovery, so the
    // call changes nothing, extremes included.
    if (!std::isfinite(f) || f == 0 || !std::isfinite(factor) || factor == 0) return;
    // The voxels already carry the old factor, so only the ratio is applied: going from 2 to 5
    // multiplies by 2.5. The extremes are retaken from the voxels, so a negative ratio, which
    // swaps smallest and largest, also comes out right.
    const double s = f / factor;
    factor = f;
    // One pass: each voxel scaled, then the extremes taken.
    ScaleAndSetMaxMin(s);
}

void TDosVolume::Normalize(double f) {
    Scale(dNorm, f);
}

void TDosVolume::ConvertUnits(double f) {
    Scale(fConv, f);
}

double TDosVolume::ComputeSigma(TDosVolume& vD0) const {
    // Renews the extremes of the dose volume, which is why vD0 is not const.
    vD0.SetMaxMin();
    const double M = vD0.fMax;
    // Also catches a dose volume without voxels, whose maximum is left at -1e30.
    if (M / 2 <= 0) return -1;
    const double* u = dose();
    const double* d = vD0.dose();
    if (!u || !d || vD0.VoxelCount() != VoxelCount()) return -1;
    const int64_t n = VoxelCount();
    double sum = 0;
    int64_t count = 0;
    // The terms of the voxels above half the maximum are found on all
    // threads, block by block, and then summed in voxel order, as one pass
    // over the voxels sums them.
    constexpr int64_t kBlock = int64_t(1) << 16;
    const int64_t blocks = (n + kBlock - 1) / kBlock;
    std::vector<std::vector<double>> terms;
    // Below 131072 voxels, two blocks, the plain loop does the work.
    bool parallel = n >= 2 * kBlock;
    if (parallel) {
        try {
            terms.resize(static_cast<size_t>(blocks));
        } catch (const std::bad_alloc&) {
            // Running out of memory is not an error here: the serial loop needs no list of terms
            // and gives the same sum.
            parallel = false;
        }
    }
    if (parallel) {
        std::atomic<bool> ok{true};
#pragma omp parallel for schedule(dynamic, 4)
        for (int64_t b = 0; b < blocks; ++b) {
            std::vector<double>& t = terms[static_cast<size_t>(b)];
            try {
                for (int64_t i = b * kBlock; i < std::min(n, (b + 1) * kBlock); ++i)
                    if (d[i] >= M / 2 && u[i] / 2 > 0) {
                        const double r = (u[i] / 2) / d[i];
                        t.push_back(r * r);
                    }
            } catch (...) {
                // An exception must not leave an OpenMP loop body, so a failed push_back is only
                // noted. The partial lists are then ignored, and the serial loop starts from a sum
                // and count still at 0.
                ok = false;
            }
        }
        parallel = ok.load();
    }
    if (parallel) {
        for (const std::vector<double>& t : terms)
            for (const double x : t) sum += x;
        for (const std::vector<double>& t : terms) count += static_cast<int64_t>(t.size());
    } else {
        for (int64_t i = 0; i < n; ++i) {
            if (d[i] >= M / 2 && u[i] / 2 > 0) {
                const double r = (u[i] / 2) / d[i];
                sum += r * r;
                ++count;
            }
        }
    }
    if (count == 0) return -1;
    // The terms were formed with one sigma, so 200 is 2 for the two-sigma convention times 100 for
    // percent. A single voxel of dose 50 and uncertainty 2 gives r = 0.02 and a result of 4.
    return 200 * std::sqrt(sum / static_cast<double>(count));
}

void TDosVolume::GetMaxMinSigma(const TDosVolume& volSTU, double& sigMin, double& sigMax,
                                double& sigAve) const {
    // When no voxel has a positive dose, these start values are returned multiplied by 100, so the
    // caller should look at sigAve before using them.
    sigMin = 1e30;
    sigMax = -1e30;
    double sum = 0, r = 0;
    int64_t count = 0;
    const double* d = dose();
    const double* u = volSTU.dose();
    if (d && u && volSTU.VoxelCount() == VoxelCount()) {
        const int64_t n = VoxelCount();
        for (int64_t i = 0; i < n; ++i) {
            if (d[i] > 0) {
                r = u[i] / d[i];
                sigMin = std::min(sigMin, r);
                sigMax = std::max(sigMax, r);
            }
            // Strictly above half of the cached fMax, where ComputeSigma also takes voxels exactly
            // at half. Voxels with an uncertainty of 0 are counted here.
            if (d[i] > fMax / 2) {
                ++count;
                sum += r * r;
            }
        }
    }
    sigMin *= 100;
    sigMax *= 100;
    // The ratio already uses the two-sigma value, so the factor is 100 and not 200.
    sigAve = count > 0 ? 100 * std::sqrt(sum / static_cast<double>(count)) : -1;
}

namespace {
// The uncertainty cut of one voxel: a dose whose relative uncertainty is above
// `stdErr`, or a negative one, outside CT values above `ctThr`, becomes `newDose`.
inline void CutVoxel(double* d, double* u, const int16_t* c, int64_t i, int32_t ctThr, double stdErr,
                     double newDose) {
    // Without CT data the number 0 is used, which meets the condition whenever ctThr is 0 or more.
    // With StdErr = 0.1, a dose of 50 with uncertainty 10 has the ratio 0.2 and is replaced. A
    // negative dose has a ratio of 0 or below, so it needs its own test.
    if (TDosVolume::CutsVoxel(d[i], u[i], c ? c[i] : 0, ctThr, stdErr)) {
        d[i] = newDose;
        u[i] = 0;
    }
}
} // namespace

// Changes both volumes in place and leaves the cached extremes of both as they were; call
// SetMaxMin afterwards or use NullHighSTUsAndSetMaxMin.
void TDosVolume::NullHighSTUs(const TCTVolume* VolCT, TDosVolume& volSTU, int32_t ctThr, double StdErr,
                              double NewDose) {
    double* d = dose();
    double* u = volSTU.dose();
    if (!d || !u || volSTU.VoxelCount() != VoxelCount()) return;
    // A CT on another grid cannot be matched voxel by voxel: every voxel qualifies then.
    const int16_t* c = (VolCT && VolCT->VoxelCount() == VoxelCount()) ? VolCT->ct() : nullptr;
    const int64_t n = VoxelCount();
#pragma omp parallel for schedule(static) if (n >= 65536)
    // Each step touches only its own voxel in both buffers, so the threads need no coordination.
    for (int64_t i = 0; i < n; ++i) {
        CutVoxel(d, u, c, i, ctThr, StdErr, NewDose);
    }
}

void TDosVolume::NullHighSTUsAndSetMaxMin(const TCTVolume* VolCT, TDosVolume& volSTU, int32_t ctThr, double StdErr,
                                          double NewDose) {
    double* d = dose();
    double* u = volSTU.dose();
    const int64_t plane = int64_t(SizeX) * SizeY;
    // Cases the plane loop cannot handle go through the two separate steps. If the volumes do not
    // match, nothing is cut, but the extremes are still renewed.
    if (!d || !u || volSTU.VoxelCount() != VoxelCount() || SizeX <= 0 || SizeY <= 0) {
        NullHighSTUs(VolCT, volSTU, ctThr, StdErr, NewDose);
        SetMaxMin();
        return;
    }
    const int16_t* c = (VolCT && VolCT->VoxelCount() == VoxelCount()) ? VolCT->ct() : nullptr;
    // Plane by plane: the cut of NullHighSTUs, then the plane's extremes
    // while it is still in the cache.
    std::vector<PlaneRange> planes(static_cast<size_t>(std::max(SizeZ, 0)));
#pragma omp parallel for schedule(dynamic) if (int64_t(SizeZ) * plane >= 65536)
    for (int32_t k = 0; k < SizeZ; ++k) {
        const int64_t first = int64_t(k) * plane;
        for (int64_t i = first; i < first + plane; ++i) {
            CutVoxel(d, u, c, i, ctThr, StdErr, NewDose);
        }
        // Taken after the whole plane is cut, so that NewDose counts and the replaced doses do
        // not.
        planes[static_cast<size_t>(k)] = RangeOf<false>(d + first, plane, 1);
    }
    // Only the extremes of this dose are renewed; those of volSTU still describe it before the
    // cut.
    SetExtremes(planes);
}

} // namespace voren
