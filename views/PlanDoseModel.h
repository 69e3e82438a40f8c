#pragma once
// The "Plan and Dose" window without its widgets: the loaded volumes, the six
// panels (three slices, beam's-eye view, DVH chart, 3-D scene) driven through
// their interfaces, the plane positions and their cutting, navigation, zoom,
// pan, the colour windows, the display switches, the cine of a dynamic beam,
// the panel message dispatch and the enabling rules of the window's actions.
#include "dose/CTVolume.h"
#include "dose/DosVolume.h"
#include "dose/Iron.h"
#include "dose/Slice.h"
#include "dose/StrucSlice.h"
#include "dose/StrucVolume.h"
#include "model/Machine.h"
#include "model/Messages.h"
#include "views/BEVView.h"
#include "views/DVHPanelModel.h"
#include "views/Scene3DView.h"
#include "views/ViewDialogs.h"
#include "views/ViewPanel.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace voren {
class TProject;
}

namespace voren::views {

inline constexpr int32_t pnAxial = 0, pnSagittal = 1, pnCoronal = 2, pnBEV = 3, pnDVH = 4, pn3D = 5;
inline constexpr int32_t PlanDosePanelCount = 6;

// ---- the field grid: one row per beam, 20 columns
inline constexpr int32_t FieldGridColumns = 20;
struct FieldColumnSpec {
    const char* Header; // lines separated by "\n"
    int32_t Width;
    bool ReadOnly;      // always read-only (the weight also for a dynamic plan)
    double LimLow, LimHi;
};
const std::array<FieldColumnSpec, FieldGridColumns>& FieldColumns();
// The per-column rules of the grid in use.
struct FieldAttr {
    bool IsReadOnly = false;
    double LimLow = 0, LimHi = 0;
    bool OutOfRange = false, HasChanged = false, Enabled = true;
};
using FieldRow = std::array<std::string, FieldGridColumns>;

// ---- the structure grid: one row per structure, 11 columns
inline constexpr int32_t StructureGridColumns = 11;
struct StructureRow {
    std::array<std::string, StructureGridColumns> Cells; // column 0 empty (the swatch)
    uint8_t R = 0, G = 0, B = 0;
};

// The widths of a grid after its spare-width rule: spare = page width - sum of
// the widths - scroll bar. Field grid (fieldRule): when spare exceeds the
// column count every column widens by spare / count - 1; structure grid: when
// spare exceeds the count, columns 1.. widen by spare / count.
std::vector<int32_t> SpreadSpareWidth(std::vector<int32_t> widths, int32_t pageWidth, int32_t scrollBar,
                                      bool fieldRule);

struct PlaneView {
    IViewPanel* Panel = nullptr; // not owned
    Axes Axis = AxisY;
    int32_t FirstIndex = 0, LastIndex = 0;
    double Pos = 0, PrevPos = -1;
    std::unique_ptr<TSlice> CTSlice, DoseSlice;
    std::unique_ptr<TStrucSlice> StrSlice;
    bool Focused = false;
};

struct WinState {
    int32_t X = 0, Y = 0, W = 0, H = 0;
    bool Restored = true;
};

// The panels the window drives; none owned.
struct PlanDosePanels {
    std::array<ISlicePanel*, 3> slice{};
    IBEVPanel* bev = nullptr;
    IDVHPanel* dvh = nullptr;
    I3DPanel* p3d = nullptr;
};

// What the model asks of its host (each may stay empty).
struct PlanDoseHost {
    std::function<void(int32_t panel, int32_t x, int32_t y)> PopupMenu;
    std::function<void(const VORENMessage&)> Send;      // bus messages (1040, 1047)
    std::function<void(bool run)> CineTimer;            // start / stop the 100 ms timer
    std::function<bool()> ProjectChanged;               // unsaved changes
    std::function<void(int32_t panel, bool)> ParentHidden; // a parent panel's Hidden state
    std::function<void(int32_t panel, bool active)> ParentFocus;
    std::function<TProject*()> Project;                // the current project (null: none)
    std::function<void(int32_t row)> GridRow;          // 1038 for a field grid row
    std::function<void()> VolumesReplaced;             // a reload swapped the CT, dose and uncertainty
};

// Plane cutting: plane a of p, or planes a and a + 1 interpolated when
// L > a + 1 and p has a fractional part. Null when the volume has no such plane.
std::unique_ptr<TSlice> SliceTheVolume(TVolume& vol, Axes axis, double p, int32_t L);
std::unique_ptr<TStrucSlice> SliceTheStrVolume(TStrucVolume& vol, Axes axis, double p, int32_t L);

class PlanDoseModel {
public:
    PlanDoseModel(PlanDosePanels panels, PlanDoseHost host);
    ~PlanDoseModel();

    // ---- loading
    // Takes the volumes a load produced (CT required; structures only with at
    // least one structure) and the plan copy; visibility (bit i: structure i)
    // sets the structures' IsActive. False, with everything dropped, without a CT.
    bool Adopt(std::unique_ptr<TCTVolume> ct, std::unique_ptr<TDosVolume> dose, std::unique_ptr<TDosVolume> unc,
               std::unique_ptr<TStrucVolume> str, std::unique_ptr<TMachine> linac, uint64_t visibility);
    // Loads the project's volumes and linac copy, then Adopt (visibility from
    // the main window's record). False without a CT.
    bool LoadVolumes(const TProject& project);
    // The steps after a successful load: SetupPanels, InitControls.
    void SetupPanels();
    void InitControls();
    // The close rules: one 1047 (1, 1, 0) when loaded with unsaved changes,
    // then CleanUp. Without `askToSave` (the project was replaced: its
    // changes were asked about by the command that replaced it) no 1047.
    void Close(bool askToSave = true);
    void CleanUp();

    // ---- state
    bool IsOn() const { return IsOn_; }
    bool flgCT = false, flgDose = false, flgSTUs = false, flgSTR = false;
    double dosethr = 0.5;
    std::string DoseUnits = "eV/g"; // "eV/g" or "Gy"
    // A dose in Gy came from the project's calibration; false when "Dose in
    // Gy" used the stand-in values 1 (no calibration file).
    bool GyCalibrated = true;
    // Without one: the project's calibration file was refused (it has none
    // when false).
    bool GyCalibrationRefused = false;
    // The units every panel, grid, read-out and exported text says: DoseUnits,
    // or "Gy (not calibrated)" for a dose in Gy without a calibration.
    std::string UnitsLabel() const;
    std::array<PlaneView, 8> ViewPlanes;
    std::array<WinState, 8> WinStates;
    std::array<bool, 8> Hidden{}; // parent panels taken out of the layout
    const TCTVolume* CT() const { return CTVol_.get(); }
    TCTVolume* CT() { return CTVol_.get(); }
    const TDosVolume* Dose() const { return DOSVOL_.get(); }
    const TDosVolume* Unc() const { return dstuVol_.get(); }
    const TStrucVolume* Structures() const { return sVol_.get(); }
    const TMachine* Linac() const { return theLinac_.get(); }

    // Edits the window shows ("Sagittal", "Axial", "Coronal", "Dose", "±").
    // The "±" fields say NoUncertainty for a dose without one, and give no
    // relative uncertainty for a dose of 0.
    std::string edSagittal, edAxial, edCoronal, edDose, edUnc;
    bool ActMoveFlg = false; // "Apply" (plane positions) enabled
    int32_t EditsWritten = 0; // counts the rewrites of the position edits

    // The curve list of the DVH panel: "DVHs" only with structures, then the
    // three profiles; the first choice is the DVHs when a structure is shown,
    // else item 2.
    std::vector<std::string> CurveList() const;
    int32_t InitialCurve() const;
    CurveTypes CurveOf(int32_t item) const;

    // ---- panels
    bool FocusPanel(int32_t i, bool force);
    int32_t FocusedPanel() const;
    void MouseActionMsg(const VORENMessage& m);
    void RenderNextImage(bool Full, bool ChgScr, bool update3D, bool UpdateDVHs);
    void NavigateTo(int32_t i, double a, double b);
    // delta > 0: wheel turned away from the user. panel: the slice panel under
    // the cursor, -1 for none. True when the planes were redrawn.
    bool WheelStep(int32_t panel, int32_t delta);
    void ZoomViews(int32_t i, double dy);
    void PanViews(int32_t i, double dx, double dy);
    void ApplyCTWindow(int32_t editing, double centre, double width);
    void ApplyDoseWindow(int32_t kind, double low, double high);

    // ---- commands
    void MinDose();
    void MaxDose();
    // x from "Sagittal", y from "Axial", z from "Coronal"; false when a text is no number.
    bool ApplyPositions(const std::string& sag, const std::string& ax, const std::string& cor);
    void MoveToIsocenter();
    void ActivateZoom();
    void ActivatePan();
    void ResetImage();
    // A global colour table changed: when loaded, the slice panels rebuild
    // their colour layers and every panel is repainted.
    void ChangeColorNotify();
    void ToggleIsodose();
    bool IsoMode() const; // the colour scale's mode: panel 0 shows isodose lines
    void ShowDose(bool on);
    void ShowFields(bool on);
    void SetDRRTemplate(int32_t t);
    void InvertBEVColors();
    void SetBEVJaws(bool on);
    void SetBEVStructures(bool on);
    void SetSolidMLC(bool on);
    void ActivateIsoRepositioning();
    void Show3DDose(bool on);
    void ToggleSliceDisplay();
    bool EnableEditFlg = false;

    // ---- structures
    // Message 1052 (only while loaded with structures): Param1 -2 sets every
    // structure active when Param2 > 0, else by the bits of ddParam; another
    // Param1 sets structure trunc(dParam1) by Param2 > 0. Then the panels
    // re-render with the DVHs. True when no structure is active any more.
    bool StructureVisibility(const VORENMessage& m);

    // ---- field editor
    // The selected beam: slice panel 0's beam.
    int32_t SelectedBeam() const;
    // Every panel shows beam F (outside 0 .. beams - 1: beam 0) from its first
    // control point; the BEV computes the beam's DRR when it has none, newDRR
    // drops every cached DRR and computes it anew; refresh repaints.
    void SelectBeam(int32_t F, bool refresh, bool newDRR);
    // "Edit Field parameters": the installed field dialog edits the first
    // control point of the selected beam; on OK the project's linac takes the
    // result, the project is changed with its dose invalid, the panels follow
    // and 1040 is sent. False when there is no dialog, no plan or no OK.
    bool EditFieldParameters(TProject& project);
    bool CanEditFieldParameters() const;
    bool CanImportPlan() const;
    // "Import Plan" after the file was chosen: the installed plan import
    // dialog on the file and the window's CT (may be none). On OK the window's
    // plan copy follows the project's replaced linac and, when loaded, the
    // panels show beam 0 with a fresh DRR. False when there is no dialog or no OK.
    bool ImportPlan(TProject& project, const std::string& file);

    // ---- field grid
    std::array<FieldAttr, FieldGridColumns> FieldsAttr{};
    std::vector<FieldRow> FieldRows; // row i: beam i
    int32_t FieldGridVersion = 0;    // counts the rebuilds and refills of FieldRows
    bool IsEditing = false;
    // The column rules (read-only columns, limits, HasChanged cleared); the
    // rows filled when fill.
    void SetupFieldGrid(bool fill);
    void PopulateFieldInfo();
    bool CellEditable(int32_t col) const;
    // A committed cell text of beam row `row`: out of range or no number shows
    // the range message and refills the rows from the plan; otherwise the
    // column's rule runs and the plan follows the grid, showing the beam of
    // the grid's current row (`current`; -1: `row`). True when applied.
    bool CommitCell(int32_t row, int32_t col, const std::string& text, int32_t current = -1);
    // Reads the rows into the fields of the plan copy and the project's linac;
    // `row` is the current grid row (its beam becomes selected).
    void UpdateFieldsFromGrid(int32_t row);
    // "+ Field", "- Field" (asks first), "Reset fields" (asks first), "Set
    // isocenter position at planes intersection" (asks first with a dose).
    // True when the plan changed.
    bool AddField();
    bool DeleteField();
    bool ResetFields();
    bool IsocenterAtPlanes();
    // The end of an isocentre drag in the beam's-eye view (cm; y points down there).
    bool ShiftIsocenter(double dx, double dy, double dz);
    void FreeDose();
    bool CanAddField() const { return IsOn_ && EnableEditFlg; }
    bool CanDeleteField() const { return CanAddField() && theLinac_ && theLinac_->nFields() > 1; }
    bool CanControlPoints() const { return IsOn_ && theLinac_ && theLinac_->IsPlanDynamic(); }
    std::string ResetQuestion() const;

    // ---- dose read-outs and commands
    static constexpr const char* NoUncertainty = "N/A";
    double sigMin = 0, sigMax = 200, sigAve = 0; // percent
    int32_t DoseSmoothed = 0;                    // denoising passes of the dose shown
    bool DoseThrChanged = false, FractionsChgFlg = false;
    // "Min. dose unc.", "Max. dose unc.", "Ave. dose unc.", "Min. dose" and its
    // "±", "Max. dose" and its "±".
    std::string edMinUnc, edMaxUnc, edAveUnc, edMinDose, edMinDoseUnc, edMaxDose, edMaxDoseUnc;
    std::string edMU, edFractions; // " Calibration "
    std::string ThresholdText = "50";
    int32_t ThresholdMin = 2;
    bool NullVoxels = true; // "Null dose voxels with " ticked
    int32_t DoseVersion = 0; // counts the changes of the dose shown (scale, grids)
    void UpdateDoseInfo();
    // "MU" and "Fractions" from the plan.
    void WritePlanEdits();
    void SetThresholdText(const std::string& t);
    void SetFractionsText(const std::string& t);
    // "Apply" (threshold): reloads the volumes with the limit of the spin
    // edit. False when the text is no number or nothing could be loaded.
    bool ApplyDoseThreshold();
    // "Null dose voxels with " ticked or not: unticked reloads with "0".
    void SetNullVoxels(bool on);
    bool ReloadDose();
    // "Denoise dose": IRON through the hooks, then the uncertain voxels nulled.
    bool DenoiseDose(const IronHooks& hooks);
    // "Dose in Gy" from "MU", "Fractions" and the project's calibration;
    // without a calibration file the values 1 are used, the warning says so
    // and the dose is shown as not calibrated.
    bool DoseInGy();
    // The project's calibration was saved: a dose shown in Gy is converted
    // again with it. False when the dose is not in Gy (nothing to do).
    bool CalibrationChanged();
    bool CanApplyThreshold() const { return IsOn_ && flgDose && DoseThrChanged && NullVoxels; }
    bool CanDenoise() const { return IsOn_ && flgDose && flgSTUs; }
    bool CanDoseInGy() const { return IsOn_ && flgDose && FractionsChgFlg; }
    bool CanSaveDose() const { return IsOn_ && flgDose; }
    // The dose shown is outdated (TProject::DoseIsOutdated): the warning that
    // the slices (beside "Invalid dose!") and every export's message give;
    // empty when it is not, and without a dose.
    std::string DoseOutdatedWarning() const;
    // ---- exports
    // The focused slice panel's dose plane: its proposed file name and its
    // coordinate (cm). False for another panel or without a dose plane.
    bool DosePlaneProposal(std::string& name, double& c) const;
    // Writes the focused dose plane: filter 1 ".opg" (appended to the name
    // without its extension), another filter the text table. The written
    // name goes to `written`. False when nothing was written.
    bool SaveDosePlane(const std::string& chosen, int32_t filter, std::string& written);
    bool ExportDoseText(const std::string& file);
    std::string VolumeAxisTitle() const;
    std::vector<std::string> DVHTextLines() const;
    // The curve-saving dialog's model for the three profiles of the chart.
    SaveCurveModel ProfileSaveModel(const std::array<std::unique_ptr<TDoseCurve>, 3>& profiles) const;
    // ---- structure grid
    std::array<std::string, StructureGridColumns> StructureHeaders() const;
    std::vector<StructureRow> StructureRows() const;

    // ---- cine
    void StartCine();
    void StopCine();
    void CineTick();
    void StepCP(int32_t d);
    bool InCine() const { return cine_; }

    // ---- enabling rules
    bool CanToggleIsodose() const { return flgDose; }
    bool CanShowDoseScale(bool scaleVisible) const { return flgDose && !scaleVisible; }
    bool CanApplyPositions() const { return ActMoveFlg; }
    bool CanShowStructures() const { return flgSTR; }
    bool CanSolidMLC() const;
    bool CanIsoRepositioning() const { return EnableEditFlg; }
    bool CanShow3DDose() const { return flgDose; }
    bool CineBarEnabled() const;
    bool CanStartCine() const { return CineBarEnabled() && !cine_; }
    bool CanStopCine() const { return CineBarEnabled() && cine_; }
    bool CanStepRight() const;
    bool CanStepLeft() const;
    bool CanSetDRRTemplate() const { return !cine_; }

    int32_t RepaintCount = 0; // panels repainted through the model

private:
    ISlicePanel* SlicePanel(int32_t i) const { return i >= 0 && i < 3 ? panels_.slice[size_t(i)] : nullptr; }
    void CutPlanes(int32_t i, bool force);
    void FillImageData(IViewPanel& p, Axes axis);
    void Repaint(IViewPanel* p);
    void WritePositionEdits();
    int32_t BeamOfCP(int32_t cp) const;
    TProject* Project() const { return host_.Project ? host_.Project() : nullptr; }
    void Send(int32_t code, int32_t p1, int32_t p2, double d1);
    void AfterPlanChange(TProject& p, int32_t beam);
    void AfterDoseChange();

    PlanDosePanels panels_;
    PlanDoseHost host_;
    std::unique_ptr<TCTVolume> CTVol_;
    std::unique_ptr<TDosVolume> DOSVOL_, dstuVol_;
    std::unique_ptr<TStrucVolume> sVol_;
    std::unique_ptr<TMachine> theLinac_;
    bool IsOn_ = false;
    bool cine_ = false;
};

} // namespace voren::views
