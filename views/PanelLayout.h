#pragma once
// Geometry of the "Plan and Dose" panel area without widgets: tiling of the
// visible panels (at most three per row), magnified panels over the whole
// area, the dose scale's place, the collapse sizes of the side and bottom bars.
#include "model/Records.h"

#include <cstdint>
#include <vector>

namespace voren::views {

inline constexpr int32_t BarOpen = 240, BarCollapsed = 12;
inline constexpr int32_t MinViewSize = 400; // the window refuses sizes of this or less

struct TileRect {
    int32_t X = 0, Y = 0, W = 0, H = 0;
    bool operator==(const TileRect&) const = default;
};

// Margins of the panel area inside the client area.
struct PanelMargins {
    int32_t Left = 0, Top = 0, Right = BarOpen, Bottom = BarOpen;
    bool operator==(const PanelMargins&) const = default;
};

// The whole panel area (client size less the margins; never negative).
TileRect PanelArea(int32_t clientW, int32_t clientH, const PanelMargins& m);

// One tile per panel in index order. Visible panels fill rows of at most
// three; a hidden panel is given the tile of the next visible position and
// takes no place. Empty when no panel is visible.
std::vector<TileRect> TilePanels(int32_t clientW, int32_t clientH, const PanelMargins& m,
                                 const std::vector<bool>& hidden);

// Where each panel goes and which ones show, given the tiles and the
// Restored flags: a restored panel sits in its tile at the back, a magnified
// one covers the panel area at the front and every other panel is hidden.
struct PanelPlacement {
    TileRect Bounds;
    bool Visible = false;
    bool Front = false;
};
std::vector<PanelPlacement> PlacePanels(const std::vector<TileRect>& tiles, const std::vector<bool>& hidden,
                                        const std::vector<bool>& restored, const TileRect& area);

// The panel that carries the dose scale: the focused panel when it is a
// slice panel (0..2) and magnified, otherwise panel 0.
int32_t DoseScalePanel(int32_t focused, const std::vector<bool>& restored);

// The dose scale's bounds at the top right of a panel (55 x 200 pixels).
TRect DoseScaleBounds(const TileRect& panel);

// A collapse button's toggle: open (240) <-> collapsed (12).
inline int32_t ToggleBar(int32_t size) { return size == BarOpen ? BarCollapsed : BarOpen; }

inline bool AcceptableViewSize(int32_t w, int32_t h) { return w > MinViewSize && h > MinViewSize; }

} // namespace voren::views
