#pragma once
// The phase-space window without its widgets: the analysis it holds, the maps
// and their uncertainty maps, the six panel slots (three maps, three curves)
// with their places, maximise and focus, the current ring and map kind, the
// graph modes' captions, the shared zoom, and the panel messages' arithmetic.
#include "dose/Slice.h"
#include "phasespace/AnalysisLayout.h"
#include "phasespace/CurveModel.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace voren::phasespace {

struct TPanelRect {
    int32_t Left = 0, Top = 0, Width = 0, Height = 0;
    bool operator==(const TPanelRect&) const = default;
};

struct TMargins {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

inline constexpr int32_t kSlots = 6;
inline constexpr double kMinZoom = 0.2, kMaxZoom = 5.0;

// The grid cells of n visible panels in three columns over a client area.
std::array<TPanelRect, kSlots> LayoutCells(int32_t clientW, int32_t clientH, const TMargins& m);
// The working area (a maximised panel's place).
TPanelRect WorkingArea(int32_t clientW, int32_t clientH, const TMargins& m);
// The zoom after a drag of dy pixels (down positive), 0.01 per pixel, within 0.2..5.
double DraggedZoom(double zf, double dy);
// "%d [%3.3f-%3.3f]" of ring cRing.
std::string RingLabel(int32_t cRing, double R1, double RBin);
// A map fitted to a panel: left, top, width, height of the centred map keeping its aspect.
struct TFit {
    double L = 0, T = 0, W = 0, H = 0;
};
TFit FitMap(int32_t W0, int32_t H0, int32_t pw, int32_t ph);
// The caption suffix of a graph mode.
const char* ModeSuffix(TChartModes m);

// The pages of the distribution text dialog: for each type the version line,
// "# ", the analysis header and the distribution's table; without an
// analysis the error line.
std::array<std::vector<std::string>, 3> DistributionPages(const TAnalysis* a,
                                                          const std::array<const TProbDistrib*, 3>& P1D,
                                                          const std::string& projectId, const std::string& projectName,
                                                          const std::string& version);
// Writes a page with CR LF line ends through a temporary file; false and the
// reason when it cannot be written.
bool SaveDistrib(const std::string& fileName, const std::vector<std::string>& lines, std::string* error);

class TPSFWindowModel {
public:
    static constexpr const char* kMapCaptions[3] = {" ELECTRONS", " PHOTONS", " POSITRONS"};
    static constexpr const char* kCurveCaption = " DISTRIBUTIONS AND PROFILES";

    std::shared_ptr<TAnalysis> AnEngine;
    std::string psfName;
    int32_t rdn = 0;
    int32_t cRing = 1;
    TFluenceTypes FluenceType = ftParticle;
    bool IsOn = false;
    // [kind][type]: kind 0 particle fluence, 1 energy fluence.
    std::array<std::array<std::unique_ptr<TSlice>, 3>, 2> maps, mapsig;
    std::array<TPanelRect, kSlots> Saved{};
    std::array<bool, kSlots> Normal{true, true, true, true, true, true};
    std::array<bool, kSlots> Focus{};
    std::array<std::string, kSlots> Captions{kMapCaptions[0], kMapCaptions[1], kMapCaptions[2],
                                             kCurveCaption, kCurveCaption, kCurveCaption};

    int32_t Rings() const { return AnEngine ? RingCount(AnEngine->iSetup) : 0; }
    std::string RingText() const;
    // Copies the analysis' maps into maps and mapsig (false without maps).
    bool BuildMaps();
    // Ring navigation; false (nothing changes) out of 1..Rings().
    bool SetRing(int32_t ring);
    void SetGraphMode(TChartModes m);
    // Focus: the first focused slot, 0 when none.
    int32_t FocusedPanel() const;
    // False when n is already focused and not forced.
    bool SetFocusPanel(int32_t n, bool force);
    // The cells of the grid; a maximised slot keeps the working area.
    std::array<TPanelRect, kSlots> Layout(int32_t clientW, int32_t clientH, const TMargins& m);
    // The place of slot i when maximised.
    TPanelRect Maximize(int32_t i, const TPanelRect& current, int32_t clientW, int32_t clientH, const TMargins& m);
    TPanelRect Restore(int32_t i);
    const TProbDistrib* Entry(int32_t e, int32_t t) const;
};

} // namespace voren::phasespace
