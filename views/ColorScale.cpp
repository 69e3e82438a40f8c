/*
 * Keeps a colour window as two fractions of the scale, wMin and wMax, in step with two tracker
 * positions in pixels. A drag runs LeftDown, Move and Up: LeftDown picks what is held, Move shifts
 * the pixels and derives the fractions, and Up sends the window to the owner. SetUserWindow goes
 * the other way, from fractions to pixels. Pixels grow downwards while values grow upwards, so the
 * upper tracker holds wMax.
 */
#include "views/ColorScale.h"

#include "model/DoseCalib.h"
#include "model/Format.h"
#include "model/ShownValues.h"

#include <algorithm>

namespace voren::views {

ColorScaleModel::ColorScaleModel(bool canClose) : CanClose(canClose) {
    clut = DoseLUT;
    ilut = IsoLUT;
    Relocate({0, 0, 55, 200});
}

void ColorScaleModel::PositionsFromWindow() {
    const int L = TrackLength();
    // At height 200 with a one-line unit the track is 159 pixels long: wMax = 0.5 puts the upper
    // tracker at 26 + 79 = 105, and wMin = 0 puts the lower one at 185.
    uppos = TopPos() + ClampTruncToInt32((1 - wMax) * L, -1000000, 1000000);
    downpos = Height - 15 - ClampTruncToInt32(wMin * L, -1000000, 1000000);
}

void ColorScaleModel::WindowFromPositions() {
    // Held as a double so that the divisions below keep their fractions.
    const double L = TrackLength();
    wMax = 1 - (uppos - TopPos()) / L;
    wMin = (Height - downpos - 15) / L;
}

void ColorScaleModel::Relocate(const TRect& p) {
    Left = p.Left;
    Top = p.Top;
    Width = std::max(0, p.Right - p.Left);
    Height = std::max(0, p.Bottom - p.Top);
    placedWidth_ = Width;
    LabelWidth = std::max(0, Width - 20);
    uppos = TopPos();
    downpos = Height - 15;
}

void ColorScaleModel::FitWidth(int width) {
    width = std::max(width, placedWidth_);
    // Moves Left by the opposite of the width change: Left 100 and Width 55 widened to 70 give
    // Left 85, with the right edge still at 155.
    Left += Width - width;
    Width = width;
    LabelWidth = std::max(0, Width - 20);
}

void ColorScaleModel::SetHeaderLines(int lines) {
    const int extra = lines > 1 ? 12 : 0;
    if (extra == HeaderExtra) return;
    HeaderExtra = extra;
    // HeaderExtra changes both the top and the length of the track, so the pixels are derived anew
    // from the unchanged window.
    PositionsFromWindow();
}

void ColorScaleModel::SetUserRange(double sMin0, double sMax0, const std::string& units) {
    sMin = sMin0;
    sMax = sMax0;
    sUnits = units;
    Repaint();
}

void ColorScaleModel::SetColorMode(colorModes cm) {
    if (cm == colorMode) return;
    colorMode = cm;
    if (RepaintHook) RepaintHook();
}

void ColorScaleModel::ChangeLUT(const TColorLUT* lut) {
    clut = lut;
    Repaint();
}

void ColorScaleModel::SendWindow() {
    if (OnMouseAction) OnMouseAction(MakeVorenMessage(msg::MouseUp, 128, 0, wMin * 100, wMax * 100));
}

void ColorScaleModel::SetUserWindow(double low, double hi) {
    const bool changed = low != wMin || hi != wMax;
    wMin = low;
    wMax = hi;
    // Setting the same window again ends here, so an owner that passes a received window back
    // starts no endless exchange.
    if (!changed) return;
    SetColorMode(cmWash);
    PositionsFromWindow();
    Repaint();
    SendWindow();
}

void ColorScaleModel::LeftDown(int x, int y) {
    if (CanClose && CloseBox().Contains(x, y)) {
        Hide();
        return;
    }
    if (colorMode == cmIso) return;
    if (Band().Contains(x, y))
        track = trxBOTH;
    else if (UpperTracker().Contains(x, y))
        track = trxUP;
    else if (LowerTracker().Contains(x, y))
        track = trxDOWN;
    else
        track = trxNONE;
    trxX = x;
    trxY = y;
    UpdateBkg = false;
}

void ColorScaleModel::Move(int x, int y) {
    if (track == trxNONE) return;
    int d = y - trxY;
    switch (track) {
    case trxUP:
        if (uppos + d <= TopPos()) {
            uppos = TopPos();
            d = 0;
        } else if (uppos + d >= downpos) {
            // The trackers may not meet or cross, so the held one stops 2 pixels short of the
            // other.
            uppos = downpos - 2;
            d = 0;
        }
        uppos += d;
        break;
    case trxDOWN:
        if (downpos + d >= Height - 15) {
            downpos = Height - 15;
            d = 0;
        } else if (downpos + d <= uppos) {
            downpos = uppos + 2;
            d = 0;
        }
        downpos += d;
        break;
    case trxBOTH:
        // A shift that would push either end off the track is dropped whole, which keeps the
        // window's width.
        if (uppos + d < TopPos() || downpos + d > Height - 15) d = 0;
        uppos += d;
        downpos += d;
        break;
    default:
        break;
    }
    WindowFromPositions();
    trxX = x;
    trxY = y;
    Repaint();
}

void ColorScaleModel::Up() {
    if (track != trxNONE) SendWindow();
    track = trxNONE;
    UpdateBkg = true;
}

void ColorScaleModel::Hide() {
    if (!CanClose) return;
    Visible = false;
}

void ColorScaleModel::LevelsEdited() {
    if (OnMouseAction) OnMouseAction(MakeVorenMessage(msg::MouseUp, 128, 1));
    Repaint();
}

std::string ColorScaleModel::ValueText(double v) const {
    return ShownLevel(v, sUnits);
}

int ColorScaleModel::GradientIndex(int i, int n) {
    if (n <= 0) return 0;
    // 261120 is 255 * 1024, so the shift by 10 leaves 0..255: row 0 of 159 gives 255 and row 158
    // gives 2. The 64-bit product cannot overflow for tall bars.
    return 255 - int((int64_t(i) * 261120 / n) >> 10);
}

int ColorScaleModel::IsoRowHeight() const {
    const int n = ilut ? ilut->GetActiveLevels() : 0;
    if (n <= 0) return 0;
    // Shares the space below the header among the levels, at most 14 pixels a row: at height 200
    // without extra header, 20 levels get 183 / 20 = 9.
    return std::min(14, (Height - 17 - HeaderExtra) / n);
}

} // namespace voren::views
