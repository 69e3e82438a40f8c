#pragma once
// One-dimensional curves: profiles and depth doses sampled from volumes,
// voxel profiles of a structure, CT-number histograms, difference curves,
// DVHs and measured curves read from text files. Values with an optional
// two-sigma uncertainty per point.
#include "dose/Volume.h"

#include <filesystem>
#include <string>
#include <vector>

namespace voren {

class TCTVolume;
class TStrucVolume;

enum VectDir : int32_t { vdaxisX, vdaxisY, vdAxisZ, vdDiag, vdRadial, vdXY, vdXZ, vdYZ, vdXYZ };
enum sDirections : int32_t { sForward, sBackward };

struct World3d {
    double xMin = 0, xMax = 0, yMin = 0, yMax = 0, zMin = 0, zMax = 0;
    double lmin = 0, lmax = 0;
    double xbin = 0, ybin = 0, zbin = 0, lbin = 0;
    Axes axis = AxisX;
    VectDir direction = vdaxisX;
    bool isDiag = false;
};

// Most points a measured curve may be resampled to.
inline constexpr int32_t MaxResampledPoints = 1000000;

class TDoseCurve {
public:
    // A curve of count0 points on ws0 (Error 1 when no step is positive).
    TDoseCurve(std::string Title0, const World3d& ws0, int32_t count0);
    // The histogram of the CT numbers of VOL (the volume's own range unless forceIntflg).
    TDoseCurve(std::string Title0, TCTVolume& VOL, int32_t count0, bool forceIntflg, double iMin,
               double iMax);
    // fnorm * (Crv1 - Crv2) on the geometry of Crv1; no uncertainties.
    TDoseCurve(std::string Title0, const TDoseCurve& Crv1, const TDoseCurve& Crv2, double fnorm);

    std::string Title;
    int32_t Count = 0;
    std::vector<double> pDose;
    std::vector<double> pdSTU; // empty when the curve has no uncertainties
    World3d wsetup;
    double doseMin = 0, doseMax = 0;
    int32_t doseXmax = 0, doseXMin = 0;
    int32_t Error = 0;
    double normVal = 1;
    double shVal = 0;
    int32_t tag = -1;

    bool HasSTU() const { return !pdSTU.empty(); }
    void clear();

    void ProcessDoseVolume(const TVolume* VOL, double delta);
    void ProcessSTUVolume(const TVolume* stuVol, double delta);
    void FreeSampleVolume(const TVolume* VOL, double dx, double dy, double dz);
    void ProcessDoseRgn(const TVolume* VOL, const TStrucVolume* sVOL, int32_t Rgn, int32_t iMin, int32_t jMin,
                        int32_t kMin);
    void ProcessDoseVolumeCoarse(const TVolume* VOL, int32_t iMin, int32_t jMin, int32_t kMin);
    void SetDiagInterval();

    // Index and position.
    double IndexToAbs(int32_t Ind) const;
    int32_t AbsToIndex(double Pos) const;
    double GetPosAtIndex(int32_t Ind) const;
    double GetStepSize() const;
    double GetBin() const;
    double GetMinPos() const;
    double GetMaxPos() const;
    double GetValueAtIndex(int32_t Ind) const;
    double GetSTUValueAtIndex(int32_t Ind) const;

    double GetValueAtPos(double Pos, bool& err) const;
    bool GetTriplePos(double Pos, double& Pos1, double& Pos2, double& Pos3) const;
    double GetPosAt(double val, sDirections sdir, bool& Error) const;
    double GetDTA(double val0, double pos0, bool& err) const;
    void SetMaxMin();
    double Integrate(int32_t i1, int32_t i2) const;
    bool Clip(double p1, double p2);
    void LeastSquaresFit(int32_t i0, int32_t i1, double& alfa, double& beta, double& rxy) const;
    int32_t MaxStepAt() const;
    void Normalize(double norm);
    void Shift(double vs);
    void Textify(std::vector<std::string>& Lines, bool vHeading, bool LeftSide, const std::string& Units,
                 const std::string& QName) const;
    // Reads a measured curve; Error 0 on success, an I/O error number, 1 (bad
    // line) or 2 (no usable direction, or too many points).
    void LoadFromFile(const std::filesystem::path& eFileName, int32_t& Error);

private:
    void Allocate(int32_t n);
    double& AxisMin();
    double AxisMinValue() const;
    double AxisStep() const;
};

} // namespace voren
