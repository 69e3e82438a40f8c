#pragma once
// The colour-scale bar beside the dose views without its widget: tracker
// geometry, drags with their clamps, the wash and iso modes, labels and the
// 1046/128 messages to the owner.
#include "model/Messages.h"
#include "views/GLTypes.h"

#include <functional>
#include <string>

namespace voren::views {

enum trxMovement : int32_t { trxUP, trxDOWN, trxNONE, trxBOTH };
enum colorModes : int32_t { cmWash, cmIso };

// A rectangle with left and top inclusive, right and bottom exclusive.
struct PixRect {
    int L = 0, T = 0, R = 0, B = 0;
    bool Contains(int x, int y) const { return x >= L && x < R && y >= T && y < B; }
};

class ColorScaleModel {
public:
    explicit ColorScaleModel(bool canClose = true);

    // State (control pixels, y down from the top).
    int Left = 0, Top = 0, Width = 55, Height = 200;
    int uppos = 26, downpos = 185;
    trxMovement track = trxNONE;
    int trxX = 0, trxY = 0;
    bool UpdateBkg = true;
    double wMin = 0, wMax = 1;
    double sMin = 0, sMax = 100;
    colorModes colorMode = cmWash;
    bool CanClose = true;
    bool Visible = false;
    std::string sUnits;
    const TColorLUT* clut = nullptr; // wash table, not owned
    TIsoLUT* ilut = nullptr;         // iso levels, not owned
    VORENNotifyProc OnMouseAction;
    std::function<void()> RepaintHook;

    // Pixels added above the upper tracker for a unit over two lines.
    int HeaderExtra = 0;
    // The highest position of the upper tracker (26 under a one-line unit).
    int TopPos() const { return 26 + HeaderExtra; }
    // Track length (Height - 41 under a one-line unit, at least 1).
    int TrackLength() const { return Height - 41 - HeaderExtra > 0 ? Height - 41 - HeaderExtra : 1; }
    void PositionsFromWindow();
    void WindowFromPositions();

    // The column of the value labels left of the band (Width - 20 after a
    // relocation: 35 for the usual 55 pixels).
    int LabelWidth = 35;

    // Operations the owners call.
    void Relocate(const TRect& position);
    // Widens (or narrows back) the control to `width` pixels, at least the
    // width of the last relocation, keeping its right edge: the value
    // labels' column takes the change.
    void FitWidth(int width);
    // Room for a unit over `lines` lines (1 or 2); the trackers keep the window.
    void SetHeaderLines(int lines);
    void SetUserRange(double sMin0, double sMax0, const std::string& units);
    void SetColorMode(colorModes cm);
    void SetUserWindow(double low, double hi);
    void ChangeLUT(const TColorLUT* lut);

    // Mouse (from the widget).
    void LeftDown(int x, int y);
    void Move(int x, int y);
    void Up();
    // Context menu.
    void Hide();
    bool CanEditLevels() const { return colorMode == cmIso && ilut; }
    // The editor accepted new levels.
    void LevelsEdited();

    // Geometry and texts the widget draws.
    PixRect CloseBox() const { return {Width - 13, 1, Width, 14}; }
    int BandLeft() const { return LabelWidth + 2; }
    PixRect UpperTracker() const { return {BandLeft(), uppos - 12, Width - 2, uppos}; }
    PixRect LowerTracker() const { return {BandLeft(), downpos, Width - 2, downpos + 12}; }
    PixRect Band() const { return {BandLeft(), uppos + 1, Width - 2, downpos - 1}; }
    std::string ValueText(double v) const; // ShownLevel in the scale's units
    std::string LowLabel() const { return ValueText(sMin + wMin * (sMax - sMin)); }
    std::string HighLabel() const { return ValueText(sMin + wMax * (sMax - sMin)); }
    // Colour index of gradient row i of n (255 at the upper tracker).
    static int GradientIndex(int i, int n);
    // Iso mode: row height for the active levels (0 without any).
    int IsoRowHeight() const;

private:
    int placedWidth_ = 55; // the width of the last relocation
    void Repaint() {
        if (Visible && RepaintHook) RepaintHook();
    }
    void SendWindow();
};

} // namespace voren::views
