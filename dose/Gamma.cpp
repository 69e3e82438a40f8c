#include "dose/Gamma.h"

#include "model/Format.h"
#include "model/UiServices.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <bit>
#include <cmath>

#include <omp.h>

namespace voren {

const std::array<ShellDirection, 26>& GammaShellDirections() {
    // x+r group, x-r group (each with the two x-z diagonals), then x = 0.
    static const std::array<ShellDirection, 26> dirs = {{
        {1, 0, 0},   {1, 1, 0},    {1, 1, 1},   {1, 1, -1},  {1, -1, 0}, {1, -1, 1},  {1, -1, -1},
        {1, 0, 1},   {1, 0, -1},   {-1, 0, 0},  {-1, 1, 0},  {-1, 1, 1}, {-1, 1, -1}, {-1, -1, 0},
        {-1, -1, 1}, {-1, -1, -1}, {-1, 0, 1},  {-1, 0, -1}, {0, 1, 0},  {0, 1, 1},   {0, 1, -1},
        {0, -1, 0},  {0, -1, 1},   {0, -1, -1}, {0, 0, 1},   {0, 0, -1},
    }};
    return dirs;
}

Gamma3DEngine::Gamma3DEngine() : TProcessEngine("Performing extended 3D gamma analysis ", true) {}

std::string Gamma3DEngine::CheckInputs() const {
    if (!rDosVol || !eDosVol || !mcDosVol)
        return "Error: Gamma analysis needs a reference and an evaluated dose";
    if (!(dTA > 0)) return "Error: The distance to agreement must be greater than 0";
    if (!(deltaDOS > 0)) return "Error: The dose difference criterion must be greater than 0";
    if (!(rDosVol->fMax > 0)) return "Error: The reference dose has no positive maximum";
    if (!rDosVol->dose() || !eDosVol->dose() || !mcDosVol->dose() || rDosVol->BytesPerVox != lbDose ||
        eDosVol->BytesPerVox != lbDose)
        return "Error: Gamma analysis needs a reference and an evaluated dose";
    auto sameGrid = [&](const TVolume& v) {
        return v.SizeX == rDosVol->SizeX && v.SizeY == rDosVol->SizeY && v.SizeZ == rDosVol->SizeZ &&
               v.HasBuffer();
    };
    if ((gDosVol && (!sameGrid(*gDosVol) || !gDosVol->dose())) || !sameGrid(*mcDosVol) ||
        (uDosVol && !sameGrid(*uDosVol)) || (sVol && !sameGrid(*sVol)) ||
        (uncMask && static_cast<int64_t>(uncMask->size()) != rDosVol->VoxelCount()))
        return "Error: The dose, uncertainty and structure volumes of a gamma analysis must share one grid";
    return {};
}

Gamma3DEngine::AxisAt Gamma3DEngine::At(double coord, double lo, double res, int32_t count) {
    const double u = (coord - lo) / res;
    return {SampleAxis(u, count), !(u >= 0 && u < count)};
}

std::vector<Gamma3DEngine::AxisAt> Gamma3DEngine::CentresAlongX(const TDosVolume& R) {
    std::vector<AxisAt> rx(static_cast<size_t>(std::max(0, R.SizeX)));
    for (int32_t i = 0; i < R.SizeX; ++i)
        rx[static_cast<size_t>(i)] = At(R.xMin + (i + 0.5) * R.resX, R.xMin, R.resX, R.SizeX);
    return rx;
}

bool Gamma3DEngine::UncertaintyExcludes(const TDosVolume& mc, double unc, double x, double y, double z,
                                        double uncThr) {
    bool out = false;
    const double m = mc.getValueAtPoint(x, y, z, out);
    return m <= 0 || unc / m > uncThr;
}

void Gamma3DEngine::MaskVoxels(const TDosVolume& R, const TDosVolume& mc, const std::vector<AxisAt>& rx,
                               double DosTh, double uncThr, int64_t first, int64_t n, const double* u,
                               uint8_t* mask) {
    const int32_t NX = R.SizeX, NY = R.SizeY, NZ = R.SizeZ;
    const double* rd = R.dose();
    // Row by row (the samples along y and z are those of the row).
    for (int64_t v = first, end = first + n; v < end;) {
        const int64_t row = v / NX, rowEnd = std::min(end, (row + 1) * NX);
        const int32_t k = static_cast<int32_t>(row / NY), j = static_cast<int32_t>(row % NY);
        const double z1 = R.zMin + (k + 0.5) * R.resZ;
        const double y = R.yMin + (j + 0.5) * R.resY;
        const AxisAt ry = At(y, R.yMin, R.resY, NY), rz = At(z1, R.zMin, R.resZ, NZ);
        for (; v < rowEnd; ++v) {
            const auto i = static_cast<int32_t>(v - row * NX);
            const double r = RefAt(R, rd, rx[static_cast<size_t>(i)], ry, rz);
            if (r == 0 || r < DosTh) continue;
            const double x = R.xMin + (i + 0.5) * R.resX;
            mask[v] = UncertaintyExcludes(mc, u[v - first], x, y, z1, uncThr) ? 1 : 0;
        }
    }
}

std::vector<uint8_t> Gamma3DEngine::UncertaintyMask(const TDosVolume& ref, const TDosVolume& mc,
                                                    const TDosVolume& unc, double dosThr, double uncThr) {
    const TDosVolume& R = ref;
    const int32_t NX = R.SizeX, NY = R.SizeY, NZ = R.SizeZ;
    auto sameGrid = [&](const TVolume& v) {
        return v.SizeX == NX && v.SizeY == NY && v.SizeZ == NZ && v.HasBuffer();
    };
    if (!R.dose() || !mc.dose() || !unc.dose() || !sameGrid(mc) || !sameGrid(unc) || NX <= 0 || NY <= 0 ||
        NZ <= 0)
        return {};
    std::vector<uint8_t> mask(static_cast<size_t>(R.VoxelCount()), 0);
    const std::vector<AxisAt> rx = CentresAlongX(R);
    const double DosTh = R.fMax * dosThr;
    const double* u = unc.dose();
    // The voxels a run tests (those DoProcessExt gets to the uncertainty test
    // with), each tested as the run tests it.
#pragma omp parallel for schedule(dynamic, 16)
    for (int64_t row = 0; row < int64_t(NZ) * NY; ++row)
        MaskVoxels(R, mc, rx, DosTh, uncThr, row * NX, NX, u + row * NX, mask.data());
    return mask;
}

std::vector<uint8_t> Gamma3DEngine::UncertaintyMaskFromFile(const TDosVolume& dose,
                                                            const TDosVolume::UncertaintyCut* cut,
                                                            double dosThr, double uncThr, bool& ok) {
    ok = false;
    if (!dose.dose() || dose.SizeX <= 0 || dose.SizeY <= 0 || dose.SizeZ <= 0) return {};
    std::vector<uint8_t> mask(static_cast<size_t>(dose.VoxelCount()), 0);
    const std::vector<AxisAt> rx = CentresAlongX(dose);
    const double DosTh = dose.fMax * dosThr;
    ok = dose.ReadBinaryUncertainties(cut, [&](int64_t first, int64_t n, const double* u) {
        MaskVoxels(dose, dose, rx, DosTh, uncThr, first, n, u, mask.data());
    });
    if (!ok) mask.clear();
    return mask;
}

int Gamma3DEngine::EvaluatePoint(double ref, double x, double y, double z, const AxisAt& cx, const AxisAt& cy,
                                 const AxisAt& cz) const {
    // The axes of a sample are independent: each shell needs the samples of
    // x - r, x + r (and the same for y and z) once; the 26 points of the shell
    // combine them. The values equal those of getValueAtPoint.
    const TDosVolume& E = *eDosVol;
    const double* ed = E.dose();
    const int64_t sx = E.SizeX, sxy = int64_t(E.SizeX) * E.SizeY;
    const double n = gammaLocal ? 100.0 / (ref * deltaDOS) : iDose_;
    if (cx.out || cy.out || cz.out) return -2;
    const double e0 = TrilinearDose(ed, sx, sxy, cx.s, cy.s, cz.s);
    // The evaluated threshold only decides whether the point is analysed; the
    // samples of the search are compared whatever their dose.
    if (eDosThr > 0 && e0 <= eDosTh_) return -3;
    // Squared gamma of one evaluated sample at squared distance d2 (in units of
    // the distance criterion).
    auto agrees = [&](double e, double d2) {
        const double dd = (ref - e) * n;
        return dd * dd + d2 <= 1.0;
    };
    if (agrees(e0, 0.0)) return 0;
    const auto& dirs = GammaShellDirections();
    for (int s = 1;; ++s) {
        const double r = s * stepsize_;
        if (r > Maxd_) break;
        const double r2 = r * r * iDTA2_;
        if (r2 > 1.0) break; // no sample this far away can agree
        // Index 0, 1, 2: the coordinate minus r, itself, plus r.
        const AxisAt ax[3] = {At(x + -1.0 * r, E.xMin, E.resX, E.SizeX), cx, At(x + r, E.xMin, E.resX, E.SizeX)};
        const AxisAt ay[3] = {At(y + -1.0 * r, E.yMin, E.resY, E.SizeY), cy, At(y + r, E.yMin, E.resY, E.SizeY)};
        const AxisAt az[3] = {At(z + -1.0 * r, E.zMin, E.resZ, E.SizeZ), cz, At(z + r, E.zMin, E.resZ, E.SizeZ)};
        for (const ShellDirection& d : dirs) {
            const int m = std::abs(d.dx) + std::abs(d.dy) + std::abs(d.dz);
            const double d2 = r2 * m; // the true squared distance of the shell point
            if (d2 > 1.0) continue;
            const AxisAt& a = ax[d.dx + 1];
            const AxisAt& b = ay[d.dy + 1];
            const AxisAt& c = az[d.dz + 1];
            if (a.out || b.out || c.out) continue;
            if (agrees(TrilinearDose(ed, sx, sxy, a.s, b.s, c.s), d2)) return 0;
        }
    }
    return 1;
}

void Gamma3DEngine::DoProcessExt() {
    const TDosVolume& R = *rDosVol;
    const bool WholeFlg = sreg < 0;
    if (!WholeFlg && sVol && sreg < limits::MaxStructures)
        sVol->StrList[static_cast<size_t>(sreg)].IsActive = true;
    analyzed.fill(0);
    passed.fill(0);
    wanalyzed = wpassed = woutside = wbelow = 0;
    const int32_t NY = R.SizeY;
    const int32_t NX = R.SizeX;

    iDTA2_ = 1.0 / (dTA * dTA);
    iDose_ = 100.0 / (deltaDOS * R.fMax);
    Maxd_ = 1.2 * dTA;
    stepsize_ = std::min({R.resX, R.resY, R.resZ, dTA}) / 5.0;
    DosTh_ = R.fMax * DosThr;
    eDosTh_ = eDosVol->fMax * eDosThr;

    // Active structures and the region bit, fixed for the run.
    uint64_t activeMask = 0;
    if (sVol)
        for (int32_t s = 0; s < sVol->StrCount && s < limits::MaxStructures; ++s)
            if (sVol->StrList[static_cast<size_t>(s)].IsActive) activeMask |= uint64_t(1) << s;
    const uint64_t regionBit = (!WholeFlg && sreg < limits::MaxStructures) ? uint64_t(1) << sreg : 0;
    const uint8_t* excluded = uncMask ? uncMask->data() : nullptr;
    const bool uncTest = !excluded && uDosVol && UncThr > 0;
    double* map = gDosVol ? gDosVol->dose() : nullptr;
    // Every voxel of the map is written: its fresh pages are faulted in first,
    // by whole regions a thread, instead of by the rows' first writes (pieces of
    // a few rows from all threads, which queue on each region's page-table lock).
    if (map) PopulateBufferRegions(map, static_cast<size_t>(R.VoxelCount()) * sizeof(double));
    const double* unc = uDosVol ? uDosVol->dose() : nullptr;
    const uint64_t* masks = sVol ? sVol->masks() : nullptr;

    // One row of voxels (index = plane * SizeY + row) into a thread's counts.
    struct alignas(64) Counts {
        int64_t analysed = 0, passed = 0, outside = 0, below = 0;
        std::array<int64_t, limits::MaxStructures> a{}, p{};
    };
    // The samples along x of the voxel centres, in the reference and in the
    // evaluated dose, are the same for every row: computed once.
    const TDosVolume& E = *eDosVol;
    const double* rd = R.dose();
    const std::vector<AxisAt> rx = CentresAlongX(R);
    std::vector<AxisAt> ex(static_cast<size_t>(NX));
    for (int32_t i = 0; i < NX; ++i)
        ex[static_cast<size_t>(i)] = At(R.xMin + (i + 0.5) * R.resX, E.xMin, E.resX, E.SizeX);
    const size_t scratchRows = map ? 0 : static_cast<size_t>(std::max(1, omp_get_max_threads()));
    std::vector<double> scratch(scratchRows * static_cast<size_t>(std::max(NX, 0)));
    auto doRow = [&](int32_t row, Counts& c) {
        const int32_t k = row / NY, j = row % NY;
        const int64_t ofs = int64_t(k) * NX * NY + int64_t(j) * NX;
        // Each voxel is analysed at its centre, where its value belongs.
        const double z1 = R.zMin + (k + 0.5) * R.resZ;
        const double y = R.yMin + (j + 0.5) * R.resY;
        const AxisAt ry = At(y, R.yMin, R.resY, NY), rz = At(z1, R.zMin, R.resZ, R.SizeZ);
        const AxisAt ey = At(y, E.yMin, E.resY, E.SizeY), ez = At(z1, E.zMin, E.resZ, E.SizeZ);
        // Without a map the writes go to a row of the engine's own.
        double* mrow =
            map ? map + ofs
                : scratch.data() + size_t(omp_get_thread_num()) % scratchRows * static_cast<size_t>(NX);
        for (int32_t i = 0; i < NX; ++i) {
            const double ref = RefAt(R, rd, rx[static_cast<size_t>(i)], ry, rz);
            mrow[i] = 0;
            if (ref == 0 || ref < DosTh_) continue;
            const int64_t v = ofs + i;
            const double x = R.xMin + (i + 0.5) * R.resX;
            if (excluded ? excluded[v] != 0
                         : uncTest && UncertaintyExcludes(*mcDosVol, unc[v], x, y, z1, UncThr))
                continue;
            uint64_t member = 0;
            bool inAny = WholeFlg, inRegion = WholeFlg;
            if (masks) {
                member = masks[v] & activeMask;
                if (member) inAny = true;
                if (member & regionBit) inRegion = true;
            }
            if (!inAny) continue;
            const int rc = EvaluatePoint(ref, x, y, z1, ex[static_cast<size_t>(i)], ey, ez);
            if (rc == -2) {
                ++c.outside;
                continue;
            }
            if (rc == -3) {
                ++c.below;
                continue;
            }
            ++c.analysed;
            for (uint64_t m = member; m; m &= m - 1) ++c.a[static_cast<size_t>(std::countr_zero(m))];
            if (rc == 0) {
                ++c.passed;
                for (uint64_t m = member; m; m &= m - 1) ++c.p[static_cast<size_t>(std::countr_zero(m))];
                if (inRegion) mrow[i] = 0.5;
            } else if (inRegion) {
                mrow[i] = 1.5;
            }
        }
    };

    // One parallel region over all rows. Pieces of a few rows (about
    // kPieceVoxels voxels) are handed out from a shared counter, up to a limit
    // that moves a block of planes (about VoxelsPerBlock voxels) at a time. The
    // calling thread moves the limit: it checks for a macro abort first, so an
    // abort stops the analysis at a block boundary and the counts of every
    // released block are whole. It also makes the progress steps (one per plane
    // done). The others never wait at a barrier: the next block is released
    // as soon as the current one is being handed out, so a whole block is in
    // reserve when the calling thread is held up (by a long piece, or by the
    // system on a loaded machine). The shared counters sit on cache lines of
    // their own.
    constexpr int64_t kPieceVoxels = 4096;
    const int32_t totalRows = R.SizeZ * NY;
    const int32_t planesPerBlock =
        std::max<int32_t>(1, static_cast<int32_t>(VoxelsPerBlock / std::max<int64_t>(1, int64_t(NX) * NY)));
    const int32_t blockRows = static_cast<int32_t>(std::min<int64_t>(totalRows, int64_t(planesPerBlock) * NY));
    const int32_t pieceRows =
        static_cast<int32_t>(std::clamp<int64_t>(kPieceVoxels / std::max(NX, 1), 1, std::max(1, blockRows / 2)));
    struct alignas(64) Shared {
        std::atomic<int32_t> value;
    };
    Shared next{0}, released{blockRows}, rowsDone{0};
    std::atomic<bool> stop{false};
    bool aborted = false;
    std::exception_ptr failure;
    int32_t stepped = 0; // planes reported to the progress
    std::vector<Counts> counts(static_cast<size_t>(std::max(1, omp_get_max_threads())));

    auto masterDuties = [&](int32_t lim, int32_t r) {
        // Progress of the planes done, then the next block after an abort check.
        try {
            const int32_t planes = rowsDone.value.load(std::memory_order_acquire) / std::max(NY, 1);
            for (; stepped < planes; ++stepped) StepIt();
            if (lim < totalRows && r >= lim - blockRows) {
                try {
                    CheckMacroAbort(true);
                } catch (const MacroAborted&) {
                    aborted = true;
                }
                if (aborted)
                    stop.store(true, std::memory_order_release);
                else
                    released.value.store(std::min(totalRows, lim + blockRows), std::memory_order_release);
            }
        } catch (...) {
            failure = std::current_exception();
            stop.store(true, std::memory_order_release);
        }
    };

#pragma omp parallel if (totalRows > 1)
    {
        Counts& c = counts[static_cast<size_t>(omp_get_thread_num()) % counts.size()];
        const bool master = omp_get_thread_num() == 0;
        for (;;) {
            const int32_t lim = released.value.load(std::memory_order_acquire);
            int32_t r = next.value.load(std::memory_order_relaxed);
            if (master) masterDuties(lim, r);
            if (r >= lim) {
                if (lim >= totalRows || stop.load(std::memory_order_acquire)) break;
                if (!master) std::this_thread::yield();
                continue;
            }
            const int32_t end = std::min(lim, r + pieceRows);
            if (!next.value.compare_exchange_weak(r, end, std::memory_order_relaxed)) continue;
            for (int32_t row = r; row < end; ++row) doRow(row, c);
            rowsDone.value.fetch_add(end - r, std::memory_order_release);
        }
    }

    // Integer sums: the same whatever the number of threads.
    int64_t an = 0, pa = 0, ou = 0, be = 0;
    std::array<int64_t, limits::MaxStructures> sa{}, sp{};
    for (const Counts& c : counts) {
        an += c.analysed;
        pa += c.passed;
        ou += c.outside;
        be += c.below;
        for (size_t s = 0; s < limits::MaxStructures; ++s) {
            sa[s] += c.a[s];
            sp[s] += c.p[s];
        }
    }
    wanalyzed = static_cast<int32_t>(an);
    wpassed = static_cast<int32_t>(pa);
    woutside = static_cast<int32_t>(ou);
    wbelow = static_cast<int32_t>(be);
    for (size_t s = 0; s < limits::MaxStructures; ++s) {
        analyzed[s] = static_cast<int32_t>(sa[s]);
        passed[s] = static_cast<int32_t>(sp[s]);
    }
    if (failure) std::rethrow_exception(failure);
    const int32_t planes = rowsDone.value.load() / std::max(NY, 1);
    for (; stepped < planes; ++stepped) StepIt();
    if (aborted) throw MacroAborted(); // the counts of the blocks released so far are kept
    StopProcess();
}

bool RunGamma3D(const TDosVolume& rDosVol, const TDosVolume& mcDosVol, const TDosVolume* uDosVol,
                const TDosVolume& eDosVol, TDosVolume& gDosVol, TStrucVolume* sVol, int32_t sreg, double dta,
                double deltaDos, double dosThr, double eDosThr, double uncThr, bool local,
                TGammaResults& results) {
    return RunGamma3D(rDosVol, mcDosVol, uDosVol, nullptr, eDosVol, &gDosVol, sVol, sreg, dta, deltaDos,
                      dosThr, eDosThr, uncThr, local, results);
}

bool RunGamma3D(const TDosVolume& rDosVol, const TDosVolume& mcDosVol, const TDosVolume* uDosVol,
                const std::vector<uint8_t>* uncMask, const TDosVolume& eDosVol, TDosVolume* gDosVol,
                TStrucVolume* sVol, int32_t sreg, double dta, double deltaDos, double dosThr, double eDosThr,
                double uncThr, bool local, TGammaResults& results) {
    Gamma3DEngine e;
    e.rDosVol = &rDosVol;
    e.mcDosVol = &mcDosVol;
    e.uDosVol = uDosVol;
    e.uncMask = uncMask;
    e.eDosVol = &eDosVol;
    e.gDosVol = gDosVol;
    e.sVol = sVol;
    e.sreg = sreg;
    e.dTA = dta;
    e.deltaDOS = deltaDos;
    e.DosThr = dosThr;
    e.eDosThr = eDosThr;
    e.UncThr = uncThr;
    e.gammaLocal = local;
    e.FlgExtended = true;
    results.analyzed.fill(0);
    results.passed.fill(0);
    results.ganalyzed = results.gpass = 0;
    results.goutside = 0;
    results.gbelow = 0;
    if (const std::string why = e.CheckInputs(); !why.empty()) {
        ReportToUser(koError, why);
        return false;
    }
    e.InitProcess(rDosVol.SizeZ > 0 ? 100.0 / rDosVol.SizeZ : 100.0);
    results.analyzed = e.analyzed;
    results.passed = e.passed;
    if (sreg >= 0 && sreg < limits::MaxStructures) {
        results.ganalyzed = e.analyzed[static_cast<size_t>(sreg)];
        results.gpass = e.passed[static_cast<size_t>(sreg)];
    } else {
        results.ganalyzed = e.wanalyzed;
        results.gpass = e.wpassed;
    }
    results.goutside = e.woutside;
    results.gbelow = e.wbelow;
    return e.Result() == ProcessResult::Completed;
}

} // namespace voren
