#pragma once
// Three-dimensional gamma analysis of an evaluated dose against a reference
// dose, with dose, uncertainty and structure exclusions, per-structure counts
// and a gamma map (0 not analysed, 0.5 passed, 1.5 failed).
#include "dose/DosVolume.h"
#include "dose/StrucVolume.h"
#include "model/ProcessEngine.h"
#include "model/Records.h"

#include <array>
#include <string>
#include <vector>

namespace voren {

class Gamma3DEngine : public TProcessEngine {
public:
    Gamma3DEngine();

    double dTA = 0.3;    // distance criterion, cm
    double deltaDOS = 3; // dose criterion, percent
    double UncThr = 0;   // uncertainty limit (fraction); <= 0 disables the test
    double eDosThr = 0;  // evaluated-dose threshold, fraction of the evaluated maximum; <= 0 disables it
    double DosThr = 0.1; // reference-dose threshold, fraction of the reference maximum
    int32_t wanalyzed = 0, wpassed = 0;
    int32_t woutside = 0; // reference points outside the evaluated volume (not analysed)
    int32_t wbelow = 0;   // reference points whose own evaluated dose is at or below its threshold (not analysed)
    std::array<int32_t, limits::MaxStructures> analyzed{}, passed{};
    const TDosVolume* rDosVol = nullptr;
    const TDosVolume* uDosVol = nullptr;
    const TDosVolume* eDosVol = nullptr;
    TDosVolume* gDosVol = nullptr; // the map; none is written when null
    const TDosVolume* mcDosVol = nullptr;
    // The uncertainty test worked out ahead (UncertaintyMask of this run's
    // reference, Monte Carlo dose and uncertainty, thresholds and limit): used
    // instead of mcDosVol and uDosVol when given.
    const std::vector<uint8_t>* uncMask = nullptr;
    TStrucVolume* sVol = nullptr;
    int32_t sreg = -1;
    bool gammaLocal = false;
    // Voxels of the planes handled by one parallel loop (progress and abort
    // checks follow each such block).
    int64_t VoxelsPerBlock = 4000000;

    void DoProcessExt() override;

    // Why the inputs cannot be analysed (criteria of 0, no reference dose,
    // grids that do not match); empty when they can.
    std::string CheckInputs() const;

    // The voxels of the reference grid that the uncertainty test of a run on
    // `ref` (with the Monte Carlo dose `mc`, its uncertainty `unc` on the
    // grid of `ref`, the reference-dose threshold `dosThr` and the limit
    // `uncThr` > 0) leaves out: 1 for each voxel the run tests and the test
    // excludes, 0 for every other. Worked out exactly as the run does it, so
    // that the uncertainty need not be kept for the run. Empty when the
    // volumes do not share the grid.
    static std::vector<uint8_t> UncertaintyMask(const TDosVolume& ref, const TDosVolume& mc,
                                                const TDosVolume& unc, double dosThr, double uncThr);
    // The same mask for a run whose reference and Monte Carlo dose are both
    // `dose`, its uncertainty read again from the binary dose file `dose` was
    // loaded from (TDosVolume::ReadBinaryUncertainties, with the `cut` of that
    // load): the uncertainty need not be held at all. `ok` false (and the
    // mask empty) when the file cannot be read or no longer holds that dose.
    static std::vector<uint8_t> UncertaintyMaskFromFile(const TDosVolume& dose,
                                                        const TDosVolume::UncertaintyCut* cut, double dosThr,
                                                        double uncThr, bool& ok);

private:
    // What getValueAtPoint computes along one axis for a coordinate: the
    // sample and whether the coordinate lies outside the grid.
    struct AxisAt {
        AxisSample s;
        bool out;
    };
    static AxisAt At(double coord, double lo, double res, int32_t count);
    // The voxel centres of the reference grid along x, as At gives them.
    static std::vector<AxisAt> CentresAlongX(const TDosVolume& R);
    // The reference value (voxels rd of the grid of R) at a voxel centre whose
    // samples are ax, ry, rz, as getValueAtPoint gives it.
    static double RefAt(const TDosVolume& R, const double* rd, const AxisAt& ax, const AxisAt& ry,
                        const AxisAt& rz) {
        return ax.out || ry.out || rz.out
                   ? 0.0
                   : TrilinearDose(rd, R.SizeX, int64_t(R.SizeX) * R.SizeY, ax.s, ry.s, rz.s);
    }
    // The uncertainty test of a voxel of uncertainty `unc` at its centre (x,
    // y, z): true when it leaves the voxel out (a Monte Carlo dose of 0 has no
    // relative uncertainty).
    static bool UncertaintyExcludes(const TDosVolume& mc, double unc, double x, double y, double z,
                                    double uncThr);
    // The mask of UncertaintyMask for the voxels [first, first + n) of the
    // grid of R, whose uncertainties are u[0, n); DosTh the reference threshold.
    static void MaskVoxels(const TDosVolume& R, const TDosVolume& mc, const std::vector<AxisAt>& rx, double DosTh,
                           double uncThr, int64_t first, int64_t n, const double* u, uint8_t* mask);
    // One reference point at (x, y, z), whose samples of the evaluated dose are
    // cx, cy, cz: -2 outside the evaluated volume, -3 its evaluated dose at or
    // below the evaluated threshold, 0 passed, 1 failed.
    int EvaluatePoint(double ref, double x, double y, double z, const AxisAt& cx, const AxisAt& cy,
                      const AxisAt& cz) const;

    double iDTA2_ = 0, iDose_ = 0, Maxd_ = 0, stepsize_ = 0, DosTh_ = 0, eDosTh_ = 0;
};

// Runs one gamma analysis and fills the results. False (with the reason shown
// on the macro console or in a message box) when the inputs cannot be analysed.
bool RunGamma3D(const TDosVolume& rDosVol, const TDosVolume& mcDosVol, const TDosVolume* uDosVol,
                const TDosVolume& eDosVol, TDosVolume& gDosVol, TStrucVolume* sVol, int32_t sreg, double dta,
                double deltaDos, double dosThr, double eDosThr, double uncThr, bool local,
                TGammaResults& results);

// RunGamma3D with a map that may be null (none is written) and the
// uncertainty test worked out ahead (Gamma3DEngine::UncertaintyMask; used
// instead of mcDosVol and uDosVol when not null).
bool RunGamma3D(const TDosVolume& rDosVol, const TDosVolume& mcDosVol, const TDosVolume* uDosVol,
                const std::vector<uint8_t>* uncMask, const TDosVolume& eDosVol, TDosVolume* gDosVol,
                TStrucVolume* sVol, int32_t sreg, double dta, double deltaDos, double dosThr, double eDosThr,
                double uncThr, bool local, TGammaResults& results);

// The 26 directions of a cube shell in the order the search visits them.
struct ShellDirection {
    int8_t dx, dy, dz;
};
const std::array<ShellDirection, 26>& GammaShellDirections();

} // namespace voren
