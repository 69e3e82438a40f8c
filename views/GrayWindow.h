#pragma once
// The CT window frame without its widget: the CT histogram coloured by the
// window, the WC/WW track bars and spin edits with their change handlers, the
// five presets and the 1027 messages. The controls are modelled as the frame
// sees them: setting a value from code clamps it and, when the shown value
// changes, runs that control's change handler as a user change would.
#include "dose/CTVolume.h"
#include "dose/DoseCurve.h"
#include "model/Messages.h"
#include "views/GLTypes.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace voren::views {

enum CTWinSeg : int32_t { wsBone, wsBrain, wsAbdomen, wsLung, wsSoft };

struct CTWindowPreset {
    CTWinSeg seg;
    const char* menuText;
    const char* action;
    double wc, ww;
};
// In menu order: bone, lung, brain, abdomen, soft tissue.
extern const CTWindowPreset CTWindowPresets[5];

inline constexpr TColor BarInsideColor = 0x898912;
inline constexpr TColor BarOutsideColor = 0x9A4E45;

class GrayWindowModel {
public:
    struct IntControl {
        int Min = 0, Max = 100, Value = 0;
    };
    struct Bar {
        int index = 0;
        double height = 0;
        TColor color = 0;
    };

    TCTVolume* pVol = nullptr;          // not owned
    std::unique_ptr<TDoseCurve> ghCurve;
    double wc = 1100, ww = 600;
    double hMin = 0, hMax = 4000;
    bool IsEditing = false;
    int32_t NotifyCount = 0;
    VORENNotifyProc OnMouseAction;
    IntControl tbWC, tbWW, seWC, seWW;
    // The chart: bars 1..n-1 and the bins of the limit lines.
    std::vector<Bar> Bars;
    int LimitLow = 0, LimitHigh = 0, LimitCentre = 0;
    int BinCount() const { return ghCurve ? ghCurve->Count : 0; }
    std::function<void()> Changed; // the widget shows the new state

    void Init(TCTVolume* vol, int32_t count0);
    void Clear();
    void UpdateHistogram(int32_t count0);
    void UpdateEveryThing(double wc0, double ww0, bool notify, bool stillEditing);
    void SetCTWindow(CTWinSeg win);
    void RefreshChart();

    // Handlers.
    void FrameMouseDown();
    void FrameMouseUp();
    void SpinClick() { NotifyCount = 0; }
    void ChartClickBar(int binIndex);
    // A user change of a control (the widget's slots).
    void UserSetTbWC(int pos) { SetControl(tbWC, pos, &GrayWindowModel::TbWCChange); }
    void UserSetTbWW(int pos) { SetControl(tbWW, pos, &GrayWindowModel::TbWWChange); }
    void UserSetSeWC(int v) { SetControl(seWC, v, &GrayWindowModel::SeWCChange); }
    void UserSetSeWW(int v) { SetControl(seWW, v, &GrayWindowModel::SeWWChange); }

private:
    void SetControl(IntControl& c, int v, void (GrayWindowModel::*handler)());
    void TbWCChange();
    void TbWWChange();
    void SeWCChange();
    void SeWWChange();
    void Shown() {
        if (Changed) Changed();
    }
};

// Rounded to the nearest integer, halves to the even neighbour (guarded).
int RoundHalfEven(double v);

} // namespace voren::views
