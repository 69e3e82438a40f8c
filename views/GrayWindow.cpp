/*
 * Holds the centre and width of the CT window and keeps the four controls, the histogram bars and
 * the listener in step with them. Presets, bar clicks and control handlers all lead to
 * UpdateEveryThing, which sets the controls and can be re-entered through their handlers.
 * IsEditing decides who may answer: the track bars while it is true, the spin edits while it is
 * false. NotifyCount holds back further messages until it is set to 0 again.
 */
#include "views/GrayWindow.h"

#include "model/Format.h"

#include <algorithm>
#include <climits>

namespace voren::views {

const CTWindowPreset CTWindowPresets[5] = {
    {wsBone, "Bone window", "AcGrayBone", 1500, 1300},     {wsLung, "Lung window", "AcLung", 600, 1300},
    {wsBrain, "Brain window", "AcBrain", 1060, 200},       {wsAbdomen, "Abdomen window", "AcAbdomen", 1100, 600},
    {wsSoft, "Soft tissue window", "AcSoft", 1000, 800},
};

int RoundHalfEven(double v) {
    return ClampRoundToInt32(v, INT_MIN / 2, INT_MAX / 2);
}

void GrayWindowModel::Init(TCTVolume* vol, int32_t count0) {
    ghCurve.reset();
    hMin = 0;
    hMax = 4000;
    pVol = vol;
    wc = 1100;
    ww = 600;
    // Without a volume the controls keep the range 0..4000.
    for (IntControl* c : {&tbWC, &tbWW, &seWC, &seWW}) {
        c->Min = 0;
        c->Max = 4000;
    }
    // The control ranges must be in place first, because SetControl clamps the window values to
    // them.
    UpdateHistogram(count0);
    UpdateEveryThing(1100, 600, true, false);
    IsEditing = false;
}

void GrayWindowModel::Clear() {
    ghCurve.reset();
    Bars.clear();
    Shown();
}

void GrayWindowModel::UpdateHistogram(int32_t count0) {
    if (!pVol) return;
    ghCurve.reset();
    pVol->SetMaxMin();
    hMin = pVol->iMin;
    hMax = pVol->iMax;
    if (hMax <= 0) hMax = 4000;
    // The range normally runs from 0 to half a window width past the maximum: iMax 3000 with ww
    // 600 gives 0 to 3300.
    if (hMax >= hMin) {
        hMin = 0;
        hMax = hMax + ww / 2;
    }
    const int lo = RoundHalfEven(hMin), hi = RoundHalfEven(hMax);
    for (IntControl* c : {&tbWC, &tbWW, &seWC, &seWW}) {
        c->Min = lo;
        c->Max = hi;
        // Written directly, so no change handler runs; the inner max keeps the clamp valid when hi
        // is below lo.
        c->Value = std::clamp(c->Value, lo, std::max(lo, hi));
    }
    ghCurve = std::make_unique<TDoseCurve>("CT histogram", *pVol, count0, true, hMin, hMax);
    NotifyCount = 0;
    IsEditing = false;
}

void GrayWindowModel::SetControl(IntControl& c, int v, void (GrayWindowModel::*handler)()) {
    v = std::clamp(v, c.Min, std::max(c.Min, c.Max));
    if (v == c.Value) return;
    // Stored before the handler runs, so a nested UpdateEveryThing finds this value unchanged and
    // the recursion ends.
    c.Value = v;
    (this->*handler)();
}

void GrayWindowModel::UpdateEveryThing(double wc0, double ww0, bool notify, bool stillEditing) {
    wc = wc0;
    ww = ww0;
    // Track bars hold the offset from hMin, spin edits the value itself.
    SetControl(tbWC, RoundHalfEven(wc - hMin), &GrayWindowModel::TbWCChange);
    SetControl(tbWW, RoundHalfEven(ww - hMin), &GrayWindowModel::TbWWChange);
    SetControl(seWC, RoundHalfEven(wc), &GrayWindowModel::SeWCChange);
    SetControl(seWW, RoundHalfEven(ww), &GrayWindowModel::SeWWChange);
    // A handler nested in the calls above may already have sent the message; the count then stops
    // a second one.
    if (notify && NotifyCount == 0) {
        if (OnMouseAction)
            OnMouseAction(MakeVorenMessage(msg::CTWindowChanged, 64, stillEditing ? 1 : 0, wc, ww));
        ++NotifyCount;
    }
    RefreshChart();
}

void GrayWindowModel::SetCTWindow(CTWinSeg win) {
    for (const CTWindowPreset& p : CTWindowPresets)
        if (p.seg == win) UpdateEveryThing(p.wc, p.ww, true, true);
}

void GrayWindowModel::RefreshChart() {
    Bars.clear();
    if (pVol && ghCurve && hMax > hMin) {
        const int n = ghCurve->Count;
        // Bins per unit of CT value. With 330 bins over 0 to 3300, a window of 1100 / 600 gives
        // the limits 80 and 140 and the centre 110. Counting from 0 fits because UpdateHistogram
        // sets hMin to 0 whenever hMax is not below it.
        const double f = n / (hMax - hMin);
        LimitLow = ClampTruncToInt32((wc - ww / 2) * f, INT_MIN / 2, INT_MAX / 2);
        LimitHigh = ClampTruncToInt32((wc + ww / 2) * f, INT_MIN / 2, INT_MAX / 2);
        LimitCentre = ClampTruncToInt32(wc * f, INT_MIN / 2, INT_MAX / 2);
        for (int i = 1; i < n; ++i)
            Bars.push_back({i, ghCurve->GetValueAtIndex(i),
                            LimitLow <= i && i <= LimitHigh ? BarInsideColor : BarOutsideColor});
    }
    Shown();
}

void GrayWindowModel::FrameMouseDown() {
    NotifyCount = 0;
    IsEditing = true;
}

void GrayWindowModel::FrameMouseUp() {
    NotifyCount = 0;
    // IsEditing is still true here, so the spin edits follow without answering; the message
    // reports that editing has ended.
    if (IsEditing) UpdateEveryThing(hMin + tbWC.Value, hMin + tbWW.Value, true, false);
    IsEditing = false;
}

void GrayWindowModel::TbWCChange() {
    if (!IsEditing) return;
    NotifyCount = 0;
    UpdateEveryThing(hMin + tbWC.Value, ww, true, true);
}

void GrayWindowModel::TbWWChange() {
    if (!IsEditing) return;
    NotifyCount = 0;
    UpdateEveryThing(wc, hMin + tbWW.Value, true, true);
}

void GrayWindowModel::SeWCChange() {
    // During a drag the spin edits are set from code and must not feed their rounded values back.
    if (IsEditing) return;
    NotifyCount = 0;
    UpdateEveryThing(seWC.Value, ww, true, false);
}

void GrayWindowModel::SeWWChange() {
    if (IsEditing) return;
    NotifyCount = 0;
    UpdateEveryThing(wc, seWW.Value, true, false);
}

void GrayWindowModel::ChartClickBar(int binIndex) {
    NotifyCount = 0;
    const int n = BinCount();
    if (n <= 0) return;
    // Takes the lower edge of the bin as the new centre: bin 110 of 330 over 0 to 3300 gives 1100.
    UpdateEveryThing(binIndex * (hMax - hMin) / n, ww, true, false);
}

} // namespace voren::views
