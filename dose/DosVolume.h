#pragma once
// Dose volumes: one 64-bit float per voxel, a dose or its uncertainty (two
// standard deviations in the units of the dose).
#include "dose/Volume.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace voren {

class ScopedProgressLine;

class TCTVolume;
class TStrucVolume;

// Statistics of a difference volume.
struct TDifData {
    double avedif = 0; // mean difference
    double avesig = 0; // root mean square of the sigma used
    int32_t VoxCount = 0;
};

// What the dose loaders need of the project: its patient model and the
// weights of its linac's fields in order.
struct DoseLoadInfo {
    int32_t Model = 1; // 0 water phantom, 1 CT model
    std::vector<double> FieldWeights;
};

// The project lines of the dose text export.
struct DoseTextInfo {
    std::string ProjectId;
    std::string ProjectName;
    std::string LinacName;
    int32_t OpMode = 0;       // 1 electrons, 2 photons
    double NominalEnergy = 0; // MeV or MV
};

// Per-field combination factors.
using DoseNormFactors = std::vector<double>;

class TDosVolume : public TVolume {
public:
    // Bounds and counts; voxel kind lbDose.
    TDosVolume(std::string Path0, std::string Filename0, const Bounds& b, int32_t Nx0, int32_t Ny0,
               int32_t Nz0, KindOfData kod0);
    // Bounds and voxel sizes; voxel kind lbDose.
    TDosVolume(std::string Path0, std::string Filename0, const Bounds& b, double xRes, double yRes,
               double zRes, KindOfData kod0);
    // The difference DosVol1 - DosVol2 on the grid of DosVol1, in units of the
    // sigma of the given uncertainties (plain differences without them).
    // Voxels below dosethr, outside structure sreg of sVol, or whose sigma
    // exceeds uncthr times the dose are 0. Volumes on another grid than
    // DosVol1 give Error 100.
    TDosVolume(const TDosVolume& DosVol1, const TDosVolume& DosVol2, const TDosVolume* uVol1,
               const TDosVolume* uVol2, const TStrucVolume* sVol, int32_t sreg, double dosethr,
               double uncthr);

    double dNorm = 1;
    double fConv = 1;
    KindOfData kod = kodRaw;
    double fMin = 0, fMax = 0;
    int32_t iMin = 0, jMin = 0, kMin = 0;
    int32_t iMax = 0, jmax = 0, kmax = 0;
    TDifData DifData;

    // The volume copy, then fMin, fMax, kod, iMax, jmax, kmax, dNorm, fConv
    // when AnObj is a dose volume.
    void Assign(const TVolume& AnObj) override;
    // Assign of another dose volume with its voxel buffer moved in (d is left
    // without a buffer).
    void AssignTaking(TDosVolume& d);
    // Reads SizeInBytes bytes from the start of "<Path>/<FileName>-dose.bin"; 104 when that fails.
    void LoadBuffer() override;
    // The plane of the base class with pixel kind lbDose; it carries the
    // volume's extremes in sMin, sMax.
    void CreateSlice(std::unique_ptr<TSlice>& vSlice, Axes axis0, int32_t vIndx0, LengthInBytes BytesPerPix0,
                     bool dataCopy) override;
    // Loads the project's dose (or uncertainty, by kod) from the first result
    // file found: "-dose.f0" (CT report for a CT model, else per-field
    // reports), "-dose.bin", then the CT report (CT model) or "-dose.dat".
    void LoadFromFile() override;
    // Extremes and their first voxels (z outermost, x innermost); a smallest
    // value in (0, 1e-10) becomes 0.
    void SetMaxMin() override;
    // Reads the comment lines of the tally report "<Path>/<FileName>" into
    // sLines (markers of the report's own layout skipped); 10 when it cannot be opened.
    void Textify(std::vector<std::string>& sLines) override;

    // Scales the voxels by f / dNorm and keeps f as dNorm (a later call with
    // the earlier value restores the earlier scale). f = 0 or not finite is refused.
    void Normalize(double f);
    // The same with the unit factor fConv.
    void ConvertUnits(double f);
    // On an uncertainty volume with its dose: the root mean square relative
    // 2-sigma uncertainty in percent over the voxels at or above half the
    // maximum dose; -1 when there are none.
    double ComputeSigma(TDosVolume& vD0) const;
    // On a dose volume with its uncertainty: smallest, largest and (over the
    // voxels above half of fMax) root mean square relative uncertainty in
    // percent. sigAve is -1 when no voxel lies above half of fMax.
    void GetMaxMinSigma(const TDosVolume& volSTU, double& sigMin, double& sigMax, double& sigAve) const;
    // On a dose volume: voxels whose CT number is at most ctThr (every voxel
    // without a CT on this grid) and whose dose is negative, or non-zero with
    // an uncertainty-to-dose ratio above StdErr, get NewDose and uncertainty 0.
    void NullHighSTUs(const TCTVolume* VolCT, TDosVolume& volSTU, int32_t ctThr, double StdErr,
                      double NewDose);
    // NullHighSTUs, then SetMaxMin, in one pass over the voxels.
    void NullHighSTUsAndSetMaxMin(const TCTVolume* VolCT, TDosVolume& volSTU, int32_t ctThr, double StdErr,
                                  double NewDose);

    // The smallest and largest value of one plane (or of any run of voxels).
    struct PlaneRange {
        double lo = 1e30, hi = -1e30;
    };
    // The range of n values as SetMaxMin takes it (a NaN never taken).
    static PlaneRange RangeOfValues(const double* p, int64_t n);

    // ---- result files (names from "<Path>/<FileName>", the project folder and Id)

    DoseLoadInfo LoadInfo;
    // Called every few voxels while a result file is read (progress display).
    std::function<void(const TDosVolume&)> OnProgress;

    // "<Path>/<FileName>-dose.f<f>".
    std::filesystem::path GetDoseFileName(int32_t f) const;
    // The history count of a report from its last bytes; -1 when missing.
    static double ReadHistories(const std::filesystem::path& report);
    // norm[i] = nf * N_i * w_i / W for the reports 0..nf-1 and N = sum of N_i;
    // false when a report has no usable history count or all counts are 0.
    bool CalcDoseNormFactors(std::span<const double> weights, int32_t nf, DoseNormFactors& norm,
                             double& N) const;
    // The history- and weight-weighted mean of the per-field reports (columns
    // 10 and 11), uncertainties combined in quadrature.
    void IntegrateBins(std::span<const double> weights, int32_t nf);
    // The CT report "-dose.f0" (columns 1 and 2) on the grid of "<Id>.ctvh".
    void LoadFromVoxels();
    // "-dose.dat" (columns 10 and 11) on the current grid.
    void LoadFromPhantom();
    // "-dose.bin" on the grid of "<Id>.ctvh", or with the counts sx, sy, sz.
    void LoadFromBinaryFile(int32_t sx, int32_t sy, int32_t sz, bool SizeFromCT);
    // A binary dose file of this grid: (dose, 2-sigma) pairs, x fastest. The
    // file must hold exactly the grid; with kodRawAndSTU the uncertainty goes to UncVol.
    void ReadBinary(const std::filesystem::path& FName, TDosVolume* UncVol);
    // Writes this dose and UncVol's uncertainty (same grid) as a binary dose file.
    void SaveBinary(const std::filesystem::path& FName, const TDosVolume& UncVol);
    // The commented text export of this dose with its uncertainty; 112 without
    // uVOL, 103 (reported) when the file cannot be written.
    void SaveAsText(const std::filesystem::path& FileName, const TDosVolume* uVOL,
                    const std::string& dosUnits, const DoseTextInfo& info);

    // The cut of NullHighSTUs: its CT (may be null), CT threshold, limit and
    // replacement dose.
    struct UncertaintyCut {
        const TCTVolume* CT = nullptr;
        int32_t ctThr = 0;
        double StdErr = 0;
        double NewDose = 0;
    };
    // True when the cut of NullHighSTUs replaces a voxel of dose d, 2-sigma
    // uncertainty u and CT number ct.
    static bool CutsVoxel(double d, double u, int32_t ct, int32_t ctThr, double StdErr) {
        if (ct > ctThr || d == 0) return false;
        return u / d > StdErr || d < 0;
    }

    // The dose and (when given) its uncertainty of one project, each as its
    // LoadFromFile loads it; when both come from the binary dose file, the
    // file is read once for both. With `cut` and both from the binary dose
    // file, the uncertainty serves only the cut: the dose is read with the cut
    // of NullHighSTUs made (and its extremes those of the cut voxels), the
    // uncertainty is not kept (unc ends without voxels) and the result is
    // true. False when no cut was made (the caller's to make).
    static bool LoadDoseAndUncertainty(TDosVolume& dose, TDosVolume* unc,
                                       const UncertaintyCut* cut = nullptr);
    // True when the dose of the files `base` ("<folder>/<Id>") loads from the
    // binary dose file (there is no text report beside it).
    static bool LoadsFromBinaryFile(const std::filesystem::path& base);
    // The uncertainties of the binary dose file this dose was loaded from,
    // read again: each(first, n, u) for runs of voxels [first, first + n)
    // with their uncertainties u[0, n), on several threads at once (each run
    // once). Every record's dose is checked against this dose's voxel as the
    // load left it (with `cut`, the cut of that load): false when the file
    // cannot be read or no longer holds the dose loaded.
    bool ReadBinaryUncertainties(const UncertaintyCut* cut,
                                 const std::function<void(int64_t first, int64_t n, const double* u)>& each) const;

private:
    // LoadFromBinaryFile before the read (header, grid, buffer, progress) and after it.
    bool PrepareBinaryLoad(int32_t sx, int32_t sy, int32_t sz, bool SizeFromCT);
    // `runs` (when given): the ranges of the voxels read, in runs of kBinaryRun.
    void FinishBinaryLoad(bool macro, ScopedProgressLine& line, const std::vector<PlaneRange>* runs = nullptr);
    // LoadFromFile would read the binary dose file.
    bool LoadsFromBinaryFile() const;
    // ReadBinary into v (value `pick` of each record) and u (the uncertainty) when given.
    // The ranges of the values read, in runs of kBinaryRun voxels, go to vr and ur when given.
    // With `cut` (pick 0), the doses in v are cut by the records' uncertainties as read.
    static constexpr int64_t kBinaryRun = 16384;
    void ReadBinaryInto(const std::filesystem::path& FName, double* v, size_t pick, double* u,
                        std::vector<PlaneRange>* vr = nullptr, std::vector<PlaneRange>* ur = nullptr,
                        const UncertaintyCut* cut = nullptr);
    // The fields Assign copies from another dose volume after the voxels.
    void AssignDoseFields(const TDosVolume& d);
    void Scale(double& factor, double f);
    // Multiplies every voxel by s (when s is not 1) and sets the extremes, in one pass.
    void ScaleAndSetMaxMin(double s);
    // The extremes and their first voxels from the ranges of the planes, or
    // of runs of `run` voxels from the first one on (the last one shorter).
    void SetExtremes(const std::vector<PlaneRange>& planes);
    void SetExtremes(const std::vector<PlaneRange>& runs, int64_t run);
    // Header of "<Id>.ctvh" into this volume and a new dose buffer; false (Error set) on failure.
    bool GridFromHeader(int32_t missingError);
    // After a load: the grid from the bounds and the extremes (from `runs` of
    // kBinaryRun voxels when given, else by SetMaxMin).
    void GridFromBoundsAfterLoad(const std::vector<PlaneRange>* runs = nullptr);
    void ResetProgress(double delta);
    bool StepProgress(bool raiseAbort);
    // What StepProgress does once a voxel, for `steps` voxels at once from
    // voxel `from` on; `atStep` is told the voxel at which each step fired.
    void StepProgressBy(int64_t from, int64_t steps, bool raiseAbort, const std::function<void(int64_t)>& atStep);
};

} // namespace voren
