#pragma once
// The four children of the "Dose Evaluation" window without their widgets:
// three slice views (axial, sagittal, coronal) and the curve view; their
// tiles, maximise and restore, selection, the cutting of their planes with
// interpolation, the data handed to the panels, the cursor read-outs and the
// mouse, wheel and colour-window protocol.
#include "dose/CTVolume.h"
#include "dose/DosVolume.h"
#include "dose/Slice.h"
#include "dose/StrucSlice.h"
#include "dose/StrucVolume.h"
#include "evaluation/CurvPanelModel.h"
#include "model/Messages.h"
#include "views/DVHPanelModel.h"
#include "views/ViewPanel.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace voren::evaluation {

using views::CurveTypes;
using voren::DVHModes;
using views::TDoseCompMode;

inline constexpr int32_t ChildCount = 4;
inline constexpr int32_t CrvChild = 3;
inline constexpr int32_t ChildrenPerRow = 3;
// The side bar holds its widest group (the systematic-difference analysis) beside its scroll bar.
inline constexpr int32_t SideBarWide = 350, SideBarNarrow = 12, BottomBarMin = 12;

// The curve view as the window drives it (evaluation/CurvPanelModel.h).
using ICurveView = ICurvPanel;
using CurveFields = CurvFields;

struct ChildRect {
    int32_t L = 0, T = 0, W = 0, H = 0;
    bool operator==(const ChildRect&) const = default;
    bool Contains(int32_t x, int32_t y) const { return x >= L && x <= L + W && y >= T && y <= T + H; }
};

struct WinState {
    ChildRect Bounds; // the child's tile
    bool Restored = true;
};

struct ViewPlane {
    views::IViewPanel* Panel = nullptr; // not owned
    int32_t Axis = 0;                   // 0 x, 1 y, 2 z, 3 the curve view
    int32_t MinIndex = 0, MaxIndex = 0;
    double Position = 0, LastPosition = -1;
    std::unique_ptr<TSlice> CTSlice, DoseSlice, SecondSlice;
    std::unique_ptr<TStrucSlice> StrucSlice;
    bool Selected = false;
};

// The window's volumes and display state the views read (none owned).
struct DoseViewSources {
    TCTVolume* CT = nullptr;
    TDosVolume* Dose = nullptr;
    TDosVolume* Unc = nullptr;
    TDosVolume* Ext = nullptr;
    TDosVolume* ExtUnc = nullptr; // another project's dose has its uncertainty
    TDosVolume* Sub = nullptr;
    TDosVolume* Gamma = nullptr;
    TStrucVolume* Str = nullptr;
    bool flgDose = false;
    bool flgStr = false;
    TDoseCompMode Mode = views::dcmBlend;
    bool Coarse = false;
    std::string DoseUnits = "eV/g";
    std::string ExtDoseUnits, DifDoseUnits; // empty: DoseUnits
    std::string AxisDoseUnits;              // of the curves both doses share; empty: DoseUnits
};

// What the views ask of their host (each may stay empty).
struct DoseViewsHost {
    std::function<void()> LayoutChanged;                       // bounds or visibility of the parents
    std::function<void(int32_t child, bool focused)> ParentFocus;
    std::function<void(int32_t child)> FitImage;                // AdjustChildrenViewPort of one child
    std::function<void(int32_t child)> PlaceScales;             // dose scale and difference legend
    std::function<void(int32_t child, int32_t x, int32_t y)> PopupMenu;
};

// One plane of a volume at fractional position volPos along axis: plane i =
// trunc(volPos) alone when i + 1 >= VolSize, volPos is whole, coarse is set
// or interp is off; else planes i and i + 1 interpolated linearly into a
// plane at i. Null when the volume has no such plane.
std::unique_ptr<TSlice> SliceTheVolume(TVolume& vol, double volPos, int32_t VolSize, Axes axis, bool interp,
                                       bool coarse);
std::unique_ptr<TStrucSlice> SliceTheStrVolume(TStrucVolume& vol, double volPos, int32_t VolSize, Axes axis,
                                               bool interp, bool coarse);

// The read-out of a volume (or of vol - vol2 with diff) at cursor index
// (ci, cj, ck): "N/A" without the volume(s); the voxel at the integer part in
// coarse mode, else the trilinear value at the point lower bound +
// (index + 1/2) x voxel size; "%3.3f", a difference "%6.4f".
std::string ValueText(const TDosVolume* vol, const TDosVolume* vol2, bool coarse, bool diff, double ci,
                      double cj, double ck);

class DoseViewsModel {
public:
    // panels: the three slice panels (axial, sagittal, coronal) and the curve view.
    DoseViewsModel(std::array<views::ISlicePanel*, 3> slices, ICurveView* curves, DoseViewsHost host);
    ~DoseViewsModel();

    DoseViewSources Src;
    std::array<ViewPlane, 8> ViewPlanes;
    std::array<WinState, 8> WinStates;
    std::array<bool, 8> Hidden{};  // parents taken out of the layout (the minimised curve view)
    std::array<bool, 8> Visible{}; // parents shown now
    std::array<ChildRect, 8> Current{}; // parents' bounds now
    int32_t ClientW = 0, ClientH = 0;
    int32_t SIZESIDEBAR = SideBarWide, SIZEBOTBAR = 0;
    bool IsON = false;
    bool CurveShown = false; // the curve view's panel is shown (a dose exists)

    // Cursor read-outs (empty without a dose).
    std::string edSag, edAx, edCor, edDose, edDoseSig, edeDose, edDosDif;

    ChildRect Area() const; // the client area inside the margins

    // ---- reset and layout
    void ReInitiate();
    void Clear();
    // The views let go of the external dose and of what is made from it (its
    // uncertainty, the difference, the gamma), before any of them is freed: a
    // message shown meanwhile may repaint them.
    void DropExternal();
    void ReLocateChildren();
    void RePosChild(int32_t n, const ChildRect& r);
    void MaximizeChild(int32_t n);
    void RestoreChild(int32_t n);
    void RestoreAnyChild();
    void MinimizeCurves();
    void RestoreCurves();
    void ToggleSideBar();
    bool CanMagnify() const { return WinStates[size_t(GetSelected())].Restored; }
    bool CanRestore() const { return !WinStates[size_t(GetSelected())].Restored; }

    // ---- selection and rendering
    bool SelectChild(int32_t n, bool force);
    int32_t GetSelected() const;
    void RenderNextImage(bool Full, bool ChgScr, bool update3D, bool UpdateDVHs);
    void SliceChild(int32_t n, bool force);
    void FeedPanels();
    void UpdateReadouts();
    // Every read-out empty: no cursor position, no value of any dose.
    void ClearReadouts();

    // ---- mouse, wheel, windows
    void MouseActionMsg(const VORENMessage& m);
    void NavigatePlanes(int32_t child, double p1, double p2);
    void Zooming(int32_t child, double dx, double dy);
    void Paning(int32_t child, double dx, double dy);
    void Windowing(double wc, double ww);
    void ApplyDoseWindow(int32_t flag, double low, double high);
    void SetPlaneAtCoordinate(int32_t axis, double x);
    void CenterPlanes();
    int32_t ChildAtPoint(int32_t x, int32_t y) const;
    // The wheel at client point (x, y); true when the planes were drawn again.
    bool StepPlaneByWheel(int32_t delta, int32_t x, int32_t y);
    void ResetImage(); // zoom 1 and no pan in every slice view
    void SetZoomTool();
    void SetPanTool();
    void RefreshAll();
    // Every slice view's position along its axis := index (i x, j y, k z).
    void GoToVoxel(int32_t i, int32_t j, int32_t k);
    // Typed point (cm): false, nothing moved, outside the CT box (bounds inclusive).
    bool SetPoint(double x, double y, double z);

    views::ISlicePanel* Slice(int32_t i) const { return i >= 0 && i < 3 ? slices_[size_t(i)] : nullptr; }
    ICurveView* Curve() const { return curves_; }
    int32_t RepaintCount = 0;

private:
    void Repaint(views::IViewPanel* p);
    void ClampPosition(ViewPlane& v) const;
    void Layout();
    std::array<views::ISlicePanel*, 3> slices_;
    ICurveView* curves_;
    DoseViewsHost host_;
};

} // namespace voren::evaluation
