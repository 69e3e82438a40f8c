/*
 * Computes where image panels go, with no widgets or stored state. PanelArea takes the margins off
 * the client size, TilePanels cuts that area into rows, and PlacePanels chooses for each panel
 * between its tile and the whole area. The tile list and the flag lists share one panel index.
 */
#include "views/PanelLayout.h"

#include <algorithm>

namespace voren::views {

TileRect PanelArea(int32_t clientW, int32_t clientH, const PanelMargins& m) {
    return {m.Left, m.Top, std::max(0, clientW - m.Left - m.Right), std::max(0, clientH - m.Top - m.Bottom)};
}

std::vector<TileRect> TilePanels(int32_t clientW, int32_t clientH, const PanelMargins& m,
                                 const std::vector<bool>& hidden) {
    const int32_t n = int32_t(hidden.size());
    const int32_t count = int32_t(std::count(hidden.begin(), hidden.end(), false));
    if (count == 0) return {};
    const TileRect area = PanelArea(clientW, clientH, m);
    // Rounds up, so 4 visible panels make 2 rows. In an area of 1000 x 800 the first three tiles
    // are 333 x 400 and the fourth, alone in its row, is 1000 x 400.
    const int32_t rows = (count + 2) / 3;
    const int32_t h = area.H / rows;
    std::vector<TileRect> tiles(static_cast<size_t>(n));
    int32_t placed = 0, j = 0, r = 0;
    int32_t f = std::min(3, count);
    for (int32_t i = 0; i < n; ++i) {
        // Past the last visible panel a hidden one is given a full-width tile.
        const int32_t w = area.W / std::max(f, 1);
        tiles[size_t(i)] = {area.X + w * j, area.Y + h * r, w, h};
        if (hidden[size_t(i)]) continue;
        ++placed;
        if (++j == f) {
            ++r;
            j = 0;
            f = std::min(3, count - placed);
        }
    }
    return tiles;
}

std::vector<PanelPlacement> PlacePanels(const std::vector<TileRect>& tiles, const std::vector<bool>& hidden,
                                        const std::vector<bool>& restored, const TileRect& area) {
    const size_t n = tiles.size();
    std::vector<PanelPlacement> out(n);
    int32_t magnified = -1;
    for (size_t i = 0; i < n; ++i) {
        const bool isHidden = i < hidden.size() && hidden[i];
        // A panel beyond the end of a flag list counts as restored and not hidden.
        const bool isRestored = i >= restored.size() || restored[i];
        out[i].Bounds = isRestored ? tiles[i] : area;
        out[i].Front = !isRestored;
        out[i].Visible = !isHidden;
        // The first magnified panel that is not hidden wins. A hidden one is never chosen, so it
        // cannot blank the others.
        if (!isRestored && !isHidden && magnified < 0) magnified = int32_t(i);
    }
    if (magnified >= 0)
        for (size_t i = 0; i < n; ++i)
            if (int32_t(i) != magnified) out[i].Visible = false;
    return out;
}

int32_t DoseScalePanel(int32_t focused, const std::vector<bool>& restored) {
    if (focused >= 0 && focused < 3 && size_t(focused) < restored.size() && !restored[size_t(focused)])
        return focused;
    return 0;
}

TRect DoseScaleBounds(const TileRect& p) {
    return TRect{p.X + p.W - 60, p.Y + 20, p.X + p.W - 5, p.Y + 220};
}

} // namespace voren::views
