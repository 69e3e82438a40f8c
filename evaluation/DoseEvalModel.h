#pragma once
// The "Dose Evaluation" window without its widgets: the project's CT, dose,
// uncertainty and structures, an external dose from another project or from
// a DICOM RT Dose, their difference, the conversion to Gy, the
// normalisations, the display modes and their controls, the inspection of
// doses and differences, the curve controls and every action's enabling rule.
// The slice and curve views are driven through DoseViewsModel.
#include "dose/CTVolume.h"
#include "dose/DosVolume.h"
#include "dose/Iron.h"
#include "dose/StrucVolume.h"
#include "evaluation/DoseExports.h"
#include "evaluation/DoseViewsModel.h"
#include "model/DoseCalib.h"
#include "model/Messages.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace voren {
class TProject;
}

namespace voren::evaluation {

enum TDoseOrigin : int32_t { doNone, doVOREN, doTPS };
enum TDoseNormMode : int32_t { nmNone, nmMaximum, nmArbitrary };

// Message texts of the window.
namespace doseeval_msg {
inline constexpr const char* NotAProject = "The selected file is not a valid VOREN project";
inline constexpr const char* NoDose = "Unable to load a dose distribution in the selected project ";
inline constexpr const char* GridMismatch = "The loaded dose distribution does not match the one in the current project";
inline constexpr const char* NoMemory = "Not enough memory to load the external dose";
inline constexpr const char* NoMemoryLost =
    "Not enough memory to load the external dose. The previously loaded external dose (if any) has been lost";
inline constexpr const char* ConvertedToGy = "The Monte Carlo dose has been converted to units Gy";
inline constexpr const char* UnitsUndetermined =
    "Warning: The external dose units are undetermined.Dose distributions might be not comparable!";
inline constexpr const char* ZeroFractions = "The number of fractions or the plan MUs is zero";
inline constexpr const char* BadCalibration = "The dose calibration factor is not valid";
inline constexpr const char* ExtBadCalibration = "The dose calibration factor of the external project is not valid";
inline constexpr const char* ZeroNormPoint = "The dose in the selected normalization point is zero";
} // namespace doseeval_msg

inline constexpr const char* ProjectFilter = "VOREN Project files (*.vpj)| *.vpj| Any file| *.*";
inline constexpr const char* ProjectTitle = "Select a valid VOREN project file";
inline constexpr const char* DicomDoseFilter = "DICOM RT DOSE file|*.dcm|Any file|*.*";
inline constexpr const char* CurvesLegendText = "_____ Monte Carlo         .........  External";
inline constexpr double GridTolerance = 1e-6; // cm

// The grid check of an external dose: sizes equal, and resX, resY, resZ,
// xMin, yMin, zMin within GridTolerance.
bool SameDoseGrid(const TDosVolume& a, const TDosVolume& b);

// A deep copy of a dose volume (grid, voxels, extremes, factors); null when
// it cannot be allocated.
std::unique_ptr<TDosVolume> CopyDose(const TDosVolume& v);
// The volume CopyDose makes, holding v's voxel buffer itself instead of a
// copy (v is left without voxels); null when it cannot be made.
std::unique_ptr<TDosVolume> TakeDose(TDosVolume& v);

// The difference legend as the window shows it.
struct LegendState {
    bool Visible = false;
    double ColMin = 0, ColMax = 0; // dose units
    double PMin = 0, PMax = 0;     // percent of the larger maximum
    std::string Units;
    const TDosVolume* Volume = nullptr;
};

// The dose colour scale as the window shows it.
struct DoseScaleState {
    bool Visible = false;
    double Min = 0, Max = 100;
    std::string Unit = "%";
    double WinLow = 0, WinHigh = 1;
    bool GrayRamp = false; // gray while an external dose is shown, else green
};

// What the model asks of its host (each may stay empty).
struct DoseEvalHost {
    std::function<void(bool on)> Busy;               // busy timer / hourglass
    std::function<void()> LegendChanged;             // show, hide, or new range
    std::function<void()> ScaleChanged;              // the dose colour scale
    std::function<void()> CloseDataReport;
    std::function<void()> StructuresChanged;         // repaint after a visibility change
};

// The pass rate of a gamma that analysed no point: there is none.
inline constexpr const char* NoPassRate = "\u2013";

class DoseEvalModel {
public:
    DoseEvalModel(std::array<views::ISlicePanel*, 3> slices, ICurveView* curves, DoseViewsHost viewsHost,
                  DoseEvalHost host);
    ~DoseEvalModel();

    DoseViewsModel Views;

    // ---- lifecycle
    // RefreshAnalysis: loads the project's volumes and resets every view and
    // control; false (everything dropped) when no CT could be had.
    bool RefreshAnalysis(const TProject& project);
    bool LoadVolumeData(const TProject& project);
    // Takes volumes a load produced (CT required; structures only with at
    // least one); each structure's IsActive from bit i of `visibility`.
    bool Adopt(std::unique_ptr<TCTVolume> ct, std::unique_ptr<TDosVolume> dose, std::unique_ptr<TDosVolume> unc,
               std::unique_ptr<TStrucVolume> str, uint64_t visibility);
    // The steps after a load: views and controls reset, the first render.
    void Begin(const TProject& project);
    void ReInitiateViews(const TProject& project);
    void CleanUp();
    bool IsON() const { return Views.IsON; }
    // Counts the changes of the doses compared: every load of the project's
    // volumes or of an external dose, and the clean-up. A figure computed
    // from the doses (gamma, difference analysis) belongs to one count.
    uint64_t DoseGeneration() const { return doseGeneration_; }

    // ---- volumes and flags
    bool flgCT = false, flgDose = false, flgSTUs = false, flgStr = false;
    bool nGyFlg = false;
    double DoseThr = 0.7;
    double sigma = 0, esigma = 0;
    const TCTVolume* CT() const { return CTVol_.get(); }
    const TDosVolume* Dose() const { return DosVol_.get(); }
    const TDosVolume* Unc() const { return dstuVol_.get(); }
    const TDosVolume* Ext() const { return eDosVol_.get(); }
    const TDosVolume* ExtUnshifted() const { return seDosVol_.get(); }
    const TDosVolume* ExtUnc() const { return estuVol_.get(); }
    const TDosVolume* Difference() const { return subDosVol_.get(); }
    const TDosVolume* Gamma() const { return gDosVol_.get(); }
    const TStrucVolume* Structures() const { return SVOL_.get(); }

    // ---- units, origin, modes
    std::string DoseUnits = "eV/g";
    TDoseOrigin DoseOrigin = doNone;
    TDoseCompMode DoseCompMode = views::dcmBlend;
    TDoseNormMode DoseNormMode = nmNone;
    double DosCalibFact = 1;
    TDoseCalib eDOSCAL;
    std::array<int32_t, 3> Shifts{}; // quarter voxels along x, y, z (dose shift page)
    std::array<int32_t, 3> Aligned{}; // the shift the last alignment applied to the external dose
    bool GSettingFlg = true, DSettingFlg = true;
    // The doses were replaced by the gamma self-test (no report, no export).
    bool TestData = false;
    // Runs the gamma analysis when the region is applied in gamma mode.
    std::function<void()> GammaRegionHook;

    // ---- what the side bar shows
    // The doses shown that are outdated (TProject::DoseIsOutdated): the
    // Monte Carlo dose of the project, the dose of the external project. The
    // side bar shows their warnings (lbOutdated, empty when none), and every
    // result of them says so: the report's page, the exports' messages.
    bool DoseOutdated = false, ExtDoseOutdated = false;
    std::string lbOutdated;
    std::vector<std::string> OutdatedWarnings() const;
    // The warning of the Monte Carlo dose, or of the external one; empty when
    // that dose is not outdated.
    std::string OutdatedWarning(bool external) const;
    std::string stExt = "(None)";
    std::string edMU, edFractions;
    int32_t cbNorm = 0; // 0 None, 1 To common maximum, 2 At planes intersection
    std::string lbProj = "Monte Carlo", lbeProj = "External";
    int32_t tbIntensity = 100;
    std::string lbIRef = "100%", lbIExt = "0%";
    bool cbCoarse = false;
    std::string edMax = "N/A", edMin = "N/A";
    // The gamma pass rate: empty until a gamma ran on the doses shown
    // (NoPassRate after one that analysed no point).
    std::string edPPassed;
    std::vector<std::string> cbGRegionItems{"None"};
    int32_t cbGRegion = 0;
    std::vector<std::string> cbCurvesItems;
    int32_t cbCurves = 2;
    bool cbRef = true, cbExt = false, cbDif = false, cbSig = false;
    bool ProfileControls = true; // check boxes and colour marks shown, the DVH legend hidden
    bool BlendPanelExpanded = false;
    LegendState Legend;
    DoseScaleState Scale;

    // ---- external doses
    // From another project's file (loaded into its own project object; the
    // current project is never touched). False with the message on failure.
    bool LoadExternalProject(const std::filesystem::path& file);
    // From the result of the DICOM dose import (dose on the CT grid and its
    // units text); takes the dose over. False when nothing was loaded.
    // A units text with "GY" converts the MC dose to Gy with `project`'s calibration.
    // `doseType` is the file's Dose Type: ERROR (an uncertainty grid) is
    // refused with the message naming it, and nothing changes. `summation`
    // is its Dose Summation Type, kept with the units for the report.
    bool LoadExternalDicom(std::unique_ptr<TDosVolume> imported, const std::string& units,
                           const std::string& fileName, const TProject& project,
                           const std::string& doseType = "PHYSICAL", const std::string& summation = "PLAN");
    // Aligns the external dose to the MC dose (copies of both scaled to their
    // own maxima decide the shift) and keeps an unshifted copy. A shift other
    // than zero is a warning naming it in mm, and the dose where its file
    // puts it is kept for the gamma beside the aligned one.
    void AlignExternalDose();
    // A DICOM external dose: its Dose Type ("" when there is none) and the
    // text the side bar shows for it.
    std::string ExtDoseType, stExtType;
    // Its Dose Units and Dose Summation Type as the file gives them.
    std::string ExtDoseUnits, ExtDoseSummation;
    // The external DICOM dose was placed on an earlier version's CT that may
    // be the patient's mirror image (the warning said when it was loaded).
    bool ExtOnUntoldCT = false;
    // The external DICOM dose as its file puts it (null without a DICOM dose).
    const TDosVolume* ExtAsInFile() const;
    // The shown external dose is not where its file puts it: the alignment or
    // applied shifts moved it (by ExtShiftMm, mm along x, y, z).
    bool ExtMoved() const;
    std::array<double, 3> ExtShiftMm() const;
    // The CT's orientation record (the default one without a CT): the
    // patient's directions a shift is named by.
    std::array<double, 6> CTOrientation() const;
    // The shift counts "Apply shifts" last applied (quarter voxels).
    std::array<int32_t, 3> AppliedShifts{};

    // ---- Gy and normalisation
    // F from edFractions, plan MU from edMU; calibration of `project`.
    // Without a calibration (every value 1) the dose is marked not calibrated
    // and, with `warnUncalibrated`, the warning says so.
    bool ConvertDoseToGy(const TProject& project, bool warnUncalibrated = true);
    // The Monte Carlo dose in Gy came from the project's calibration.
    bool GyCalibrated = true;
    // Why a calibration file was refused (its file and line); empty when
    // none was, also when one was only missing.
    std::string GyCalibrationWhy;
    // The external dose in Gy came from a calibration: its project's, or none
    // needed (a TPS dose in Gy).
    bool ExtGyCalibrated = true;
    // Each dose says its own unit: DoseUnits, "Gy (not calibrated)" for a Gy
    // without its calibration. The Monte Carlo dose (and its uncertainty):
    std::string UnitsLabel() const;
    // The external dose: a TPS dose keeps the units of its file ("Gy", or
    // "Rel." for a relative dose).
    std::string ExtUnitsLabel() const;
    // Their difference: not calibrated when either dose is not.
    std::string DifUnitsLabel() const;
    // A dose axis both doses share (curves, the report's chart): the common
    // unit, and which dose lacks its calibration when only one does; "Rel."
    // when one of them is relative.
    std::string AxisUnitsLabel() const;
    bool Normalize(int32_t mode);

    // ---- display modes
    void SetBlend();
    bool SetDifference(); // ActDiffExecute
    void SetIntensity(int32_t p);
    void Equalize() { SetIntensity(50); }
    void SetCoarse(bool on);
    // Typed point from the three edits (cm); false when not moved.
    bool InspectAt(const std::string& x, const std::string& y, const std::string& z);
    void FindMaxDifference();
    void FindMinDifference();
    void MaxGo();
    void MinGo();
    void ShowDoseScale(bool on);
    void ShowDifferenceLegend(bool on);
    void SetRegionItem(int32_t item); // cbGRegionChange
    void ApplyRegion();               // ActRegionExecute
    int32_t RegionIndex() const;

    // ---- curve controls
    void CurvesChange(int32_t item); // cbCurvesChange
    void ShowRef(bool on);
    void ShowExt(bool on);
    void ShowDif(bool on);
    void ShowSig(bool on);
    void ToggleDVHMode();
    std::string DVHCaption() const;

    // ---- structure visibility (bus 1052)
    void OnStructureVisibilityMsg(const VORENMessage& m);

    // ---- enabling rules (only meaningful while IsON)
    bool CanLoadDose() const { return flgDose; }
    bool CanLoadDICOM() const { return flgDose; }
    bool CanGy() const { return flgDose && DoseUnits != "Rel."; }
    bool CanNorm() const { return eDosVol_ != nullptr; }
    bool CanBlend() const { return true; }
    bool BlendPanelEnabled() const { return DoseCompMode == views::dcmBlend; }
    bool CanDiff() const { return eDosVol_ != nullptr; }
    bool CanShowColor() const { return flgDose && DoseCompMode == views::dcmBlend; }
    bool CanDifColor() const {
        return flgDose && DoseCompMode == views::dcmSubstract && Views.GetSelected() < 3;
    }
    bool CanCoarse() const { return true; }
    bool CanInspect() const { return flgDose; }
    bool CanMaxGo() const { return DosVol_ && eDosVol_; }
    bool CanMinGo() const { return DosVol_ && eDosVol_; }
    bool CanRegion() const {
        return (DoseCompMode == views::dcmSubstract && DSettingFlg) ||
               (DoseCompMode == views::dcmGamma && GSettingFlg && flgStr);
    }
    bool CanShowRef() const { return eDosVol_ != nullptr; }
    bool CanShowExt() const { return eDosVol_ != nullptr; }
    bool CanShowDif() const { return eDosVol_ != nullptr; }
    bool CanUnc() const { return true; }
    bool CanDVH() const;
    bool CanDenoise() const { return flgDose && DoseCompMode == views::dcmBlend && DoseUnits != "Gy"; }

    // ---- shift of the external dose and denoising
    int32_t DoseSmoothed = 0; // denoising runs since the last refresh
    // New shift count (-3..3 quarter voxels) along axis (0 x, 1 y, 2 z).
    void SetShift(int32_t axis, int32_t count);
    // The shift in cm: "%3.2f" of count x voxel size / 4 (0.00 without the unshifted copy).
    std::string ShiftText(int32_t axis) const;
    // Only the axis of the shown profile, and only with the unshifted copy.
    bool CanShiftAxis(int32_t axis) const;
    bool CanApplyShifts() const;
    // The external dose := the unshifted copy shifted by the three counts; then rendered.
    bool ApplyShifts();
    // IRON denoising of the MC dose with its uncertainty; the volume's error
    // shown on failure, else the counter counts. Returns the volume's error.
    int32_t Denoise(const IronHooks& hooks = {});

    // ---- plane and profile exports
    static const char* PlaneWord(bool external) { return external ? "external" : "MC"; }
    bool CanSavePlane(bool external) const { return flgDose && !TestData && (!external || eDosVol_); }
    bool CanSaveProfiles() const;
    // The selected slice view's plane (or voxel slice) of the MC or external dose.
    DosePlaneCut CutSelectedPlane(bool wholeSlice, bool external) const;
    // Writes a cut under `chosen` (opg: the first filter entry) and confirms it.
    bool SavePlane(DosePlaneCut& cut, bool external, const std::string& chosen, bool opg, const TProject& project);
    // The shown axis' dose profiles (or its CT-number profile) under exactly
    // `file`; false, nothing written, while the curve view shows DVHs.
    bool SaveProfiles(const std::string& file, bool hu) const;

    // Rendering with the current sources.
    void Render(bool ChgScr, bool UpdateDVHs);

private:
    friend class GammaPageModel;
    void SyncSources();
    bool RebuildDifference();
    void CommonTail(bool dicom);
    void ForgetExternal();
    void UpdateCurves(bool unzoom);
    void WriteCalibEdits(const TProject& project);
    void ShowOutdated();
    void Busy(bool on) const {
        if (host_.Busy) host_.Busy(on);
    }
    void LegendChanged() const {
        if (host_.LegendChanged) host_.LegendChanged();
    }
    void ScaleChanged() const {
        if (host_.ScaleChanged) host_.ScaleChanged();
    }

    DoseEvalHost host_;
    uint64_t doseGeneration_ = 0;
    std::unique_ptr<TCTVolume> CTVol_;
    std::unique_ptr<TDosVolume> DosVol_, dstuVol_, eDosVol_, seDosVol_, estuVol_, subDosVol_, gDosVol_;
    // The DICOM dose before the alignment moved it (null when it did not: seDosVol_ is then that dose).
    std::unique_ptr<TDosVolume> fileDosVol_;
    std::unique_ptr<TStrucVolume> SVOL_;
    std::string unitsBeforeNorm_ = "eV/g";
    bool extCalibrated_ = true; // the external project had a calibration
    std::string extCalibrationWhy_; // why its calibration file was refused
    bool extTpsGy_ = false;     // the external TPS dose is in Gy
};

} // namespace voren::evaluation
