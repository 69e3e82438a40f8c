#pragma once
// The contract of every view panel: the state a panel keeps (colour windows,
// view data, field selection, tool, callback), the interface its owning
// window calls, and the slice-panel additions. Qt-free: window models hold
// these interfaces, widgets implement them.
#include "model/Messages.h"
#include "views/Canvas.h"
#include "views/GLTypes.h"
#include "views/ViewData.h"

#include <functional>
#include <string>

namespace voren {
class TDosVolume;
class TStrucVolume;
class TProject;
} // namespace voren

namespace voren::views {

enum class MouseButton { Left, Right, Middle };

// Cursor shapes a panel asks its widget for.
enum class PanelCursor { Default, Zoom };

struct PanelState {
    ColorWindow ctWnd, dosWnd;
    double wc = 1100, ww = 600;         // CT window centre and width
    std::string WndStr;                 // " WC: ..., WW: ..."
    const TColorLUT* ColorTable = nullptr; // one of the global tables, never owned
    double ldose = 2, hdose = 100;      // dose window in percent
    ImageViewData imgD;
    FieldData fldd;
    VORENNotifyProc OnMouseAction;
    bool Focus = false;
    DispStates dstate = dsIdle;
    bool ShowFieldFlg = false;
    bool ShowDoseFlg = true;
    int32_t Tag = 0;                    // view number, Param2 of the messages

    // windflag: wc0/ww0 are centre and width, else the window's low and high ends.
    void SetCTWindow(double wc0, double ww0, bool windflag, bool addflg);
    // Sends one message to OnMouseAction (Param2 = Tag); nothing without a listener.
    void Notify(int32_t code, int32_t flag, double d1 = 0, double d2 = 0, double d3 = 0) const;
};

class IViewPanel {
public:
    virtual ~IViewPanel() = default;
    virtual void Initialize() = 0;
    virtual void Clean() = 0;
    virtual void SetDoseWindow(double low, double hi, bool iso) = 0;
    virtual void SetCTWindow(double wc, double ww, bool windflag, bool addflg) = 0;
    virtual PanelState& State() = 0;
    virtual void Repaint() = 0;
};

// What a window sets on a slice panel besides the panel state.
struct SliceFields {
    Image2DTransform iTr;
    bool maprefresh = true;  // the layers are rebuilt at the next paint
    bool isoflg = false;     // dose as isodose lines
    bool dosecompflg = false;
    TDoseCompMode DoseDispMode = dcmBlend;
    bool CoarseFlg = false;
    const TDosVolume* DosVol = nullptr;
    const TDosVolume* eDosVol = nullptr;
    const TDosVolume* gDosVol = nullptr;
    // The uncertainties (2 sigma, in the units of their doses) of DosVol and
    // eDosVol; null for a dose that has none (a DICOM RT Dose).
    const TDosVolume* UncVol = nullptr;
    const TDosVolume* eUncVol = nullptr;
    const TStrucVolume* stVol = nullptr;
    bool DragPlanes = false;
    // The project whose Id and invalid-dose mark are shown; null: the current one.
    const TProject* Project = nullptr;
};

class ISlicePanel : public virtual IViewPanel {
public:
    virtual void SetImage(bool chgScr) = 0;
    virtual void SetImageViewPort(double L0, double T0, double W0, double H0) = 0;
    virtual SliceFields& Slice() = 0;

    Image2DTransform& iTr() { return Slice().iTr; }
    bool& maprefresh() { return Slice().maprefresh; }
    bool& dosecompflg() { return Slice().dosecompflg; }
    TDoseCompMode& DoseDispMode() { return Slice().DoseDispMode; }
    bool& CoarseFlg() { return Slice().CoarseFlg; }
    const TDosVolume*& DosVol() { return Slice().DosVol; }
    const TDosVolume*& eDosVol() { return Slice().eDosVol; }
    const TDosVolume*& gDosVol() { return Slice().gDosVol; }
    const TDosVolume*& UncVol() { return Slice().UncVol; }
    const TDosVolume*& eUncVol() { return Slice().eUncVol; }
};

// The Qt-free base of the panels: state, the base operations, and a repaint
// hook that the hosting widget sets.
class PanelBase : public virtual IViewPanel {
public:
    void Initialize() override;
    void Clean() override {}
    void SetDoseWindow(double low, double hi, bool iso) override;
    void SetCTWindow(double wc, double ww, bool windflag, bool addflg) override {
        state_.SetCTWindow(wc, ww, windflag, addflg);
    }
    PanelState& State() override { return state_; }
    const PanelState& State() const { return state_; }
    void Repaint() override {
        if (RepaintHook) RepaintHook();
    }

    // What the hosting widget forwards: its size, its paint and the mouse (client
    // pixels, y down; a press also gives the global point for pop-up menus).
    virtual void SetClientSize(int w, int h) {
        width_ = w > 0 ? w : 0;
        height_ = h > 0 ? h : 0;
    }
    int Width() const { return width_; }
    int Height() const { return height_; }
    virtual void Paint(ICanvas& canvas);
    virtual void MouseDown(MouseButton, int, int, int, int) {}
    virtual void MouseMove(int, int) {}
    virtual void MouseUp(MouseButton) {}

    std::function<void()> RepaintHook;
    std::function<void(PanelCursor)> CursorHook;

protected:
    void SetCursor(PanelCursor k) {
        if (CursorHook) CursorHook(k);
    }
    PanelState state_;
    int width_ = 0, height_ = 0;
};

} // namespace voren::views
