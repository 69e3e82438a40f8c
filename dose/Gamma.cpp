#include "dose/Gamma.h"

#include "model/Format.h"
#include "model/UiServices.h"

#include <algorithm>
#include <bit>
#include <cmath>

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
    if (!rDosVol || !eDosVol || !gDosVol || !mcDosVol)
        return "Error: Gamma analysis needs a reference and an evaluated dose";
    if (!(dTA > 0)) return "Error: The distance to agreement must be greater than 0";
    if (!(deltaDOS > 0)) return "Error: The dose difference criterion must be greater than 0";
    if (!(rDosVol->fMax > 0)) return "Error: The reference dose has no positive maximum";
    if (!rDosVol->dose() || !eDosVol->dose() || !mcDosVol->dose())
        return "Error: Gamma analysis needs a reference and an evaluated dose";
    auto sameGrid = [&](const TVolume& v) {
        return v.SizeX == rDosVol->SizeX && v.SizeY == rDosVol->SizeY && v.SizeZ == rDosVol->SizeZ &&
               v.HasBuffer();
    };
    if (!sameGrid(*gDosVol) || !gDosVol->dose() || !sameGrid(*mcDosVol) || (uDosVol && !sameGrid(*uDosVol)) ||
        (sVol && !sameGrid(*sVol)))
        return "Error: The dose, uncertainty and structure volumes of a gamma analysis must share one grid";
    return {};
}

int Gamma3DEngine::EvaluatePoint(double ref, double x, double y, double z) const {
    const double n = gammaLocal ? 100.0 / (ref * deltaDOS) : iDose_;
    bool out = false;
    const double e0 = eDosVol->getValueAtPoint(x, y, z, out);
    if (out) return -2;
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
        for (const ShellDirection& d : dirs) {
            const int m = std::abs(d.dx) + std::abs(d.dy) + std::abs(d.dz);
            const double d2 = r2 * m; // the true squared distance of the shell point
            if (d2 > 1.0) continue;
            const double e = eDosVol->getValueAtPoint(x + d.dx * r, y + d.dy * r, z + d.dz * r, out);
            if (!out && agrees(e, d2)) return 0;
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
    // Planes go in blocks of about a million voxels: one parallel loop over all
    // rows of a block (index = plane in block * SizeY + row), then one progress
    // step per plane and one abort check per block. Every row of a block has its
    // own counter slot; the slots are added up after the block.
    const int32_t block =
        std::max<int32_t>(1, static_cast<int32_t>(VoxelsPerBlock / std::max<int64_t>(1, int64_t(NX) * NY)));
    const size_t slots = static_cast<size_t>(std::min(block, std::max(R.SizeZ, 1))) * static_cast<size_t>(NY);
    std::vector<int32_t> wt_Analyzed(slots), wt_passed(slots), wt_outside(slots), wt_below(slots);
    std::vector<std::array<int32_t, limits::MaxStructures>> t_Analyzed(slots), t_passed(slots);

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
    const bool uncTest = uDosVol && UncThr > 0;
    double* map = gDosVol->dose();
    const double* unc = uDosVol ? uDosVol->dose() : nullptr;
    const uint64_t* masks = sVol ? sVol->masks() : nullptr;

    auto sumRows = [&](int32_t rows) {
        for (size_t r = 0; r < static_cast<size_t>(rows); ++r) {
            wanalyzed += wt_Analyzed[r];
            wpassed += wt_passed[r];
            woutside += wt_outside[r];
            wbelow += wt_below[r];
            for (size_t s = 0; s < limits::MaxStructures; ++s) {
                analyzed[s] += t_Analyzed[r][s];
                passed[s] += t_passed[r][s];
            }
        }
    };

    for (int32_t k0 = 0; k0 < R.SizeZ; k0 += block) {
        const int32_t k1 = std::min(R.SizeZ, k0 + block);
        const int32_t rows = (k1 - k0) * NY;
#pragma omp parallel for schedule(dynamic)
        for (int32_t row = 0; row < rows; ++row) {
            const int32_t k = k0 + row / NY, j = row % NY;
            const int64_t ofsz = int64_t(k) * NX * NY;
            // Each voxel is analysed at its centre, where its value belongs.
            const double z1 = R.zMin + (k + 0.5) * R.resZ;
            const double y = R.yMin + (j + 0.5) * R.resY;
            // Counts stay in locals and go to the row's own slot once.
            std::array<int32_t, limits::MaxStructures> tA{}, tP{};
            int32_t rowAnalyzed = 0, rowPassed = 0, rowOutside = 0, rowBelow = 0;
            for (int32_t i = 0; i < NX; ++i) {
                const int64_t v = ofsz + int64_t(j) * NX + i;
                const double x = R.xMin + (i + 0.5) * R.resX;
                bool out = false;
                const double ref = R.getValueAtPoint(x, y, z1, out);
                map[v] = 0;
                if (ref == 0 || ref < DosTh_) continue;
                // A Monte Carlo dose of 0 has no relative uncertainty: the point is excluded.
                if (uncTest) {
                    const double mc = mcDosVol->getValueAtPoint(x, y, z1, out);
                    if (mc <= 0 || unc[v] / mc > UncThr) continue;
                }
                uint64_t member = 0;
                bool inAny = WholeFlg, inRegion = WholeFlg;
                if (masks) {
                    member = masks[v] & activeMask;
                    if (member) inAny = true;
                    if (member & regionBit) inRegion = true;
                }
                if (!inAny) continue;
                const int rc = EvaluatePoint(ref, x, y, z1);
                if (rc == -2) {
                    ++rowOutside;
                    continue;
                }
                if (rc == -3) {
                    ++rowBelow;
                    continue;
                }
                ++rowAnalyzed;
                for (uint64_t m = member; m; m &= m - 1) ++tA[static_cast<size_t>(std::countr_zero(m))];
                if (rc == 0) {
                    ++rowPassed;
                    for (uint64_t m = member; m; m &= m - 1) ++tP[static_cast<size_t>(std::countr_zero(m))];
                    if (inRegion) map[v] = 0.5;
                } else if (inRegion) {
                    map[v] = 1.5;
                }
            }
            const auto slot = static_cast<size_t>(row);
            wt_Analyzed[slot] = rowAnalyzed;
            wt_passed[slot] = rowPassed;
            wt_outside[slot] = rowOutside;
            wt_below[slot] = rowBelow;
            t_Analyzed[slot] = tA;
            t_passed[slot] = tP;
        }
        sumRows(rows);
        for (int32_t k = k0; k < k1; ++k) StepIt();
        bool aborted = false;
        try {
            CheckMacroAbort(true);
        } catch (const MacroAborted&) {
            aborted = true;
        }
        if (aborted) throw MacroAborted(); // the counts of the planes done so far are kept
    }
    StopProcess();
}

bool RunGamma3D(const TDosVolume& rDosVol, const TDosVolume& mcDosVol, const TDosVolume* uDosVol,
                const TDosVolume& eDosVol, TDosVolume& gDosVol, TStrucVolume* sVol, int32_t sreg, double dta,
                double deltaDos, double dosThr, double eDosThr, double uncThr, bool local,
                TGammaResults& results) {
    Gamma3DEngine e;
    e.rDosVol = &rDosVol;
    e.mcDosVol = &mcDosVol;
    e.uDosVol = uDosVol;
    e.eDosVol = &eDosVol;
    e.gDosVol = &gDosVol;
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
