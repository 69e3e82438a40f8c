/*
 * Turns a dose grid and per-voxel structure masks into dose-volume histograms, writes them as text
 * and scores how well two curves agree. ComputeDVHs lends the caller's curve slots to an engine,
 * whose DoProcess sizes the bins, counts voxels per thread, merges the counts and converts them to
 * volumes. That conversion goes through RepeatedSum, so the volumes do not depend on the number of
 * threads. Curves are packed without gaps, so a curve's slot is not its structure's index; its tag
 * holds that index, and BuildDVHText searches by it.
 */
#include "dose/DVH.h"

#include "model/FileUtils.h"
#include "model/Format.h"
#include "model/UiServices.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <ctime>
#include <vector>

#include <omp.h>

namespace voren {

// Clears the old curves and volumes first, so a run refused for memory leaves no curves and zero
// volumes. Normalizing must come before accumulation, and accumulation before trimming, since each
// works on the values the previous one left.
void DVHEngine::DoProcess() {
    const TDosVolume& D = *DOSVOL;
    TStrucVolume& S = *STVOL;
    // A positive CommMax fixes the dose range, which lets several plans share one axis; otherwise
    // the maximum of this dose grid is computed and used.
    double range = CommMax;
    if (!(range > 0)) {
        const_cast<TDosVolume&>(D).SetMaxMin();
        range = D.fMax;
    }
    // The starting width is kept only if it gives 500 to 2048 bins; otherwise the count is clamped
    // and the width follows from the range. A range of 60 with width 0.15 gives about 400 bins, so
    // it becomes 500 bins of 0.12; a range of 3 with width 0.001 gives about 3000, so it becomes
    // 2048 bins of about 0.00146.
    double b = GyFlg ? 0.15 : 0.001;
    int64_t count = range > 0 ? Trunc(range / b, 0) : 0;
    if (count > 2048) {
        count = 2048;
        b = range / 2048;
    }
    if (count < 500) {
        count = 500;
        b = range / 500;
    }
    if (!(b > 0)) b = 1.0 / 500; // no dose at all: an empty histogram on a unit range
    const double v = D.resX * D.resY * D.resZ;

    dvhcount = 0;
    NoMemory = false;
    // Maps a structure index to its curve slot. The -1 entries are not used as an index, because
    // the voxel masks are reduced to the bits in `wanted`.
    std::array<int32_t, limits::MaxStructures> curveOf{};
    curveOf.fill(-1);
    uint64_t wanted = 0;
    const int32_t nStr = std::min(S.StrCount, limits::MaxStructures);
    int32_t selected = 0;
    for (int32_t i = 0; i < nStr; ++i) {
        DVHs[static_cast<size_t>(i)].reset();
        S.StrList[static_cast<size_t>(i)].dosVolume = 0;
        if (!ActiveOnly || S.StrList[static_cast<size_t>(i)].IsActive) ++selected;
    }
    // Each thread counts into an array of its own, made before the loop: the
    // curves and those arrays must fit the memory budget.
    const size_t binCount = static_cast<size_t>(selected) * static_cast<size_t>(count);
    const size_t threads = static_cast<size_t>(std::max(1, omp_get_max_threads()));
    const size_t perThread = binCount + limits::MaxStructures;
    // Compares numbers of 8-byte elements: the curves' bins once, plus one counting array per
    // thread. Dividing the budget avoids multiplying the need into bytes, which could overflow.
    if (uint64_t(binCount) + uint64_t(threads) * perThread > MemoryBudget / sizeof(int64_t)) {
        NoMemory = true;
        StopProcess();
        return;
    }
    for (int32_t i = 0; i < nStr; ++i) {
        if (ActiveOnly && !S.StrList[static_cast<size_t>(i)].IsActive) continue;
        World3d w;
        w.xMin = 0;
        w.xMax = b * count;
        w.xbin = b;
        w.axis = AxisX;
        auto c = std::make_unique<TDoseCurve>(S.StrList[static_cast<size_t>(i)].ID, w,
                                              static_cast<int32_t>(count));
        c->tag = i;
        curveOf[static_cast<size_t>(i)] = dvhcount;
        DVHs[static_cast<size_t>(dvhcount++)] = std::move(c);
        wanted |= uint64_t(1) << i;
    }

    const uint64_t* masks = S.masks();
    const int64_t plane = int64_t(S.SizeX) * S.SizeY;
    // The voxel loop uses one index for both masks and dose, so the grids must have equal
    // dimensions. If they differ, or the dose or masks are absent, counting is skipped and the
    // curves stay empty.
    const bool sameGrid = D.SizeX == S.SizeX && D.SizeY == S.SizeY && D.SizeZ == S.SizeZ && D.dose();
    // Every voxel adds the same voxel volume v, so a bin or a structure's
    // volume is a count of voxels: counted on all threads, then summed as one
    // addition of v after the other would have summed it. Planes in blocks;
    // between blocks this thread steps the progress and checks for an abort,
    // as often as once a plane did.
    std::vector<int64_t> counts(threads * perThread, 0);
    const double* dose = D.dose();
    constexpr int32_t kBlock = 8;
    for (int32_t k0 = 0; k0 < S.SizeZ && masks && sameGrid; k0 += kBlock) {
        const int32_t k1 = std::min(S.SizeZ, k0 + kBlock);
#pragma omp parallel num_threads(int(threads)) if (int64_t(k1 - k0) * plane >= 65536)
        {
            // A thread's share holds the bins of the curves one after the other, then one in-range
            // voxel count per structure.
            int64_t* mine = counts.data() + static_cast<size_t>(omp_get_thread_num()) % threads * perThread;
            int64_t* mineIn = mine + binCount;
#pragma omp for schedule(static)
            for (int64_t n = k0 * plane; n < k1 * plane; ++n) {
                const uint64_t m = masks[n] & wanted;
                if (!m) continue;
                const double d = dose[n];
                // When the width does not divide the range exactly, the top sliver falls past the
                // last bin: range 1.2345 with width 0.001 gives 1234 bins, and a dose of 1.2345
                // gives j = 1234, which is moved to 1233.
                int64_t j = Trunc(d / b, -1);
                // The range maximum belongs to the last bin, not outside the histogram.
                if (j == count && d <= range) j = count - 1;
                // A voxel outside the range enters neither the bins nor dosVolume, so relative
                // curves refer to the in-range volume alone.
                if (j < 0 || j >= count) continue;
                // Visits the set bits from the lowest up, clearing one per pass: binary 1010
                // yields structures 1 and 3. A voxel shared by overlapping structures counts fully
                // in both.
                for (uint64_t r = m; r; r &= r - 1) {
                    const int s = std::countr_zero(r);
                    ++mineIn[s];
                    ++mine[static_cast<size_t>(curveOf[static_cast<size_t>(s)]) * static_cast<size_t>(count) +
                           static_cast<size_t>(j)];
                }
            }
        }
        // Runs after the parallel region has joined, so one thread makes these calls. One step per
        // four planes matches the step of 400 / SizeZ set in ComputeDVHs: 100 planes make 25 steps
        // of 4.
        for (int32_t k = k0; k < k1; ++k) {
            if (k % 4 == 3) StepIt();
            CheckMacroAbort(true);
        }
    }
    // The counts of all threads summed into the first's.
    int64_t* const bins = counts.data();
    int64_t* const inRange = bins + binCount;
    for (size_t t = 1; t < threads; ++t) {
        const int64_t* c = counts.data() + t * perThread;
        for (size_t i = 0; i < perThread; ++i) bins[i] += c[i];
    }
    for (int32_t i = 0; i < nStr; ++i)
        if (inRange[static_cast<size_t>(i)] > 0)
            S.StrList[static_cast<size_t>(i)].dosVolume = RepeatedSum(v, inRange[static_cast<size_t>(i)]);
    for (int32_t c = 0; c < dvhcount; ++c)
        for (int64_t j = 0; j < count; ++j)
            if (const int64_t n = bins[static_cast<size_t>(c) * static_cast<size_t>(count) + static_cast<size_t>(j)])
                DVHs[static_cast<size_t>(c)]->pDose[static_cast<size_t>(j)] += RepeatedSum(v, n);
    for (int32_t c = 0; c < dvhcount; ++c) {
        TDoseCurve& C = *DVHs[static_cast<size_t>(c)];
        const double vol = S.StrList[static_cast<size_t>(C.tag)].dosVolume;
        // Passes the volume of one percent: 250 gives 2.5.
        if (!AbsVolFlg && vol > 0) C.Normalize(vol / 100.0); // an empty structure keeps its zero curve
        // Summing from the top bin down turns each bin into the volume receiving at least that
        // bin's dose: 1, 2, 3 becomes 6, 5, 3.
        if (hmode == dmCumulative) {
            for (int32_t j = C.Count - 2; j >= 0; --j)
                C.pDose[static_cast<size_t>(j)] += C.pDose[static_cast<size_t>(j) + 1];
            // Accumulated values do not rise with dose, so all after the first zero are zero too.
            // That zero is kept as the curve's end point: 6, 5, 3, 0, 0 is cut to four bins, and
            // an empty structure to one.
            for (int32_t j = 0; j <= C.Count - 2; ++j)
                if (C.pDose[static_cast<size_t>(j)] <= 0) {
                    C.Count = j + 1;
                    C.pDose.resize(static_cast<size_t>(C.Count));
                    if (C.HasSTU()) C.pdSTU.resize(static_cast<size_t>(C.Count));
                    break;
                }
        }
        C.SetMaxMin();
    }
    StopProcess();
}

// Returns what `count` successive additions of v would give, rounding included, but leaps through
// each binade in one step. Zero, negative and non-finite v take the plain loop, as the leap needs
// a positive finite step.
double RepeatedSum(double v, int64_t count) {
    double s = 0;
    if (count <= 0) return s;
    if (!(v > 0) || !std::isfinite(v)) {
        for (int64_t i = 0; i < count; ++i) s += v;
        return s;
    }
    while (count > 0) {
        if (s == 0 || count <= 4) {
            s += v;
            --count;
            continue;
        }
        // In the binade [top / 2, top) of s every double is a multiple of u:
        // while s + v stays below top, each addition adds v rounded to a
        // multiple of u, the same amount d every time unless v falls half-way
        // (then the rounding to even depends on s: one addition at a time).
        int e = 0;
        // frexp gives the power of two just above s: for s = 5, e is 3, top is 8 and u, the
        // spacing of doubles there, is 2^-50.
        std::frexp(s, &e);
        const double top = std::ldexp(1.0, e), u = std::ldexp(1.0, e - 53);
        // Dividing by a power of two keeps q exact, so the test for a half-way remainder is
        // reliable.
        const double q = v / u, whole = std::floor(q), part = q - whole;
        if (part == 0.5 || s + v >= top) {
            s += v;
            --count;
            continue;
        }
        const double d = (part < 0.5 ? whole : whole + 1) * u;
        // Steps whose sums stay below top: s + (k - 1) d + v < top.
        int64_t k = static_cast<int64_t>(std::min((top - v - s) / d, 4e15));
        // The quotient is itself rounded, so the loop below rechecks the bound. With v = 0.5, s =
        // 4 and 12 additions left, k = (8 - 0.5 - 4) / 0.5 = 7, which takes s to 7.5; the next
        // addition reaches 8 singly and opens a new binade.
        k = std::min(k, count);
        while (k > 1 && s + double(k - 1) * d + v >= top) --k;
        if (k < 1) k = 1;
        if (k == 1) {
            s += v;
        } else {
            // Exact, since both terms are multiples of u and the sum does not pass top.
            s += double(k) * d;
        }
        count -= k;
    }
    return s;
}

// Moves the caller's curves into the engine and back, so they survive when the engine could not
// run; the result is then 0. Otherwise it is the number of curves made, which is 0 after a memory
// refusal.
int32_t ComputeDVHs(const TDosVolume& DoseVol, TStrucVolume& StrVol, DVHArray& DVHs, DVHModes hmode,
                    bool AbsVolFlg, bool GyFlg, double CommMax, bool ActiveOnly, uint64_t memoryBudget) {
    DVHEngine e;
    e.DOSVOL = &DoseVol;
    e.STVOL = &StrVol;
    e.hmode = hmode;
    e.AbsVolFlg = AbsVolFlg;
    e.GyFlg = GyFlg;
    e.CommMax = CommMax;
    e.ActiveOnly = ActiveOnly;
    e.MemoryBudget = memoryBudget;
    for (size_t i = 0; i < DVHs.size(); ++i) e.DVHs[i] = std::move(DVHs[i]);
    e.InitProcess(StrVol.SizeZ > 0 ? 400.0 / StrVol.SizeZ : 100.0);
    for (size_t i = 0; i < DVHs.size(); ++i) DVHs[i] = std::move(e.DVHs[i]);
    if (e.NoMemory) ReportToUser(koError, DVHNoMemoryText);
    return e.Result() == ProcessResult::NotRun ? 0 : e.dvhcount;
}

namespace {
std::string NowText() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d",
                  {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec});
}
} // namespace

// Appends to Lines without clearing it. Inactive structures and those without a curve are skipped.
void BuildDVHText(const TStrucVolume& StrVol, std::vector<std::string>& Lines, const DVHArray& DVHs,
                  DVHModes hmode, bool AbsVolFlg, double RefDose, const std::string& DoseUnits,
                  const std::string& VolumeTitle, const std::string& ProjectId) {
    (void)AbsVolFlg; // the curves already hold absolute or relative volumes
    const std::string dots = "# " + std::string(70, '.');
    Lines.push_back("# VOREN " + GetExeVersionString());
    Lines.push_back("# Date: " + NowText());
    Lines.push_back("# Project: " + ProjectId);
    Lines.push_back("# Dose-Volume-Histograms");
    Lines.push_back(std::string("# Type: ") + (hmode == dmCumulative ? "Cumulative" : "Differential"));
    Lines.push_back(dots);
    for (int32_t i = 0; i < std::min(StrVol.StrCount, limits::MaxStructures); ++i) {
        const StructureItem& it = StrVol.StrList[static_cast<size_t>(i)];
        if (!it.IsActive) continue;
        const TDoseCurve* C = nullptr;
        for (const auto& c : DVHs)
            if (c && c->tag == i) {
                C = c.get();
                break;
            }
        if (!C) continue;
        // Percent of the reference dose per bin: width 0.12 and RefDose 60 give 0.2, so row 250
        // reads 50 %. Without a reference dose the column is 0.
        const double f = RefDose != 0 ? C->wsetup.xbin * 100 / RefDose : 0;
        Lines.push_back("# Structure: " + C->Title);
        Lines.push_back(Format("# Volume [cm\xC2\xB3]: %3.1f", {it.Volume}));
        Lines.push_back(Format("# Min. Dose [%s]: %4.3f (%4.3f)", {DoseUnits, it.dMin, it.sMin}));
        Lines.push_back(Format("# Max. Dose [%s]: %4.3f (%4.3f)", {DoseUnits, it.dMax, it.sMax}));
        Lines.push_back(Format("# Ave. Dose [%s]: %4.3f (%4.3f)", {DoseUnits, it.dAve, it.sAve}));
        Lines.push_back("# ");
        Lines.push_back("# Rel. Dose [%]\tDose [" + DoseUnits + "]\t" + VolumeTitle);
        Lines.push_back(dots);
        for (int32_t j = 0; j < C->Count; ++j)
            Lines.push_back("\t" + Format("%3.2f ", {j * f}) + "\t\t" +
                            Format("%3.4f ", {C->wsetup.xMin + j * C->wsetup.xbin}) + "\t\t" +
                            Format("%3.2f ", {C->pDose[static_cast<size_t>(j)]}));
        Lines.push_back(dots);
        Lines.push_back("# ");
    }
    Lines.push_back("# End-Of-File");
}

// Scores 100 for equal curves and less as they part, or -1 if either is null. Both are sampled at
// A's bin positions, where A = 4, 2 and B = 2, 2 give 100 * (1 - 2 / 6), about 66.7. Non-negative
// curves of equal sum without overlap score -100, so a negative result does not by itself mean a
// null curve.
double CurveAgreement(const TDoseCurve* A, const TDoseCurve* B) {
    if (!A || !B) return -1;
    const double x0 = A->wsetup.xMin, s = A->wsetup.xbin;
    double SA = 0, SB = 0, SD = 0;
    const int32_t n = std::max({A->Count, B->Count, 1});
    for (int32_t i = 0; i < n; ++i) {
        bool ea = false, eb = false;
        double a = A->GetValueAtPos(x0 + i * s, ea), b = B->GetValueAtPos(x0 + i * s, eb);
        // A position the lookup flags as an error counts as zero volume, so curves of different
        // length can be compared.
        if (ea) a = 0;
        if (eb) b = 0;
        SA += a;
        SB += b;
        SD += std::fabs(a - b);
    }
    // The 1e-8 floor prevents 0 / 0: two all-zero curves score 100.
    return 100 * (1 - SD / std::max({SA, SB, 1e-8}));
}

} // namespace voren
