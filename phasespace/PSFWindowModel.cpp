/*
 * Holds the state and arithmetic behind the phase-space window, with no drawing: panel rectangles,
 * captions, text pages, the selected ring and the map slices. BuildMaps needs AnEngine with its 2D
 * distributions in place and turns them into slices for display; ring labels and curve lookups
 * read the same engine. Layout, Maximize and Restore share Normal and Saved, which record whether
 * a panel is in the grid and which rectangle it returns to. Focus is a set of flags of which
 * SetFocusPanel leaves at most one set.
 */
#include "phasespace/PSFWindowModel.h"

#include "model/Format.h"
#include "model/TextFile.h"

#include <algorithm>
#include <cmath>

namespace voren::phasespace {

// Fills rows of three, and a shorter last row shares the full width among its cells. Six slots in
// a width of 1210 with side margins of 5 give two rows of 400-wide cells; with five, the second
// row would have two cells of 600. Integer division can leave a few pixels unused at the right and
// bottom.
std::array<TPanelRect, kSlots> LayoutCells(int32_t clientW, int32_t clientH, const TMargins& m) {
    std::array<TPanelRect, kSlots> cells{};
    const int32_t n = kSlots, rows = (n + 2) / 3;
    const int32_t rowHeight = (clientH - m.Top - m.Bottom) / rows;
    int32_t remaining = n, row = 0, col = 0;
    for (int32_t i = 0; i < n && remaining > 0; ++i) {
        const int32_t k = std::min(remaining, 3);
        const int32_t colWidth = (clientW - (m.Left + m.Right)) / k;
        cells[static_cast<size_t>(i)] = {m.Left + colWidth * col, m.Top + rowHeight * row, colWidth, rowHeight};
        ++col;
        if (col >= k) {
            remaining -= k;
            ++row;
            col = 0;
        }
    }
    return cells;
}

TPanelRect WorkingArea(int32_t clientW, int32_t clientH, const TMargins& m) {
    return {m.Left, m.Top, clientW - m.Left - m.Right, clientH - m.Top - m.Bottom};
}

// 100 pixels change the zoom by 1, and a negative dy enlarges: from 1.0, dy = -50 gives 1.5 if the
// limits allow it.
double DraggedZoom(double zf, double dy) { return std::clamp(zf - dy * 0.01, kMinZoom, kMaxZoom); }

// Rings count from 1: ring 3 with R1 = 0 and RBin = 0.5 reads "3 [1.000-1.500]".
std::string RingLabel(int32_t cRing, double R1, double RBin) {
    return Format("%d [%3.3f-%3.3f]", {int64_t{cRing}, R1 + (cRing - 1) * RBin, R1 + cRing * RBin});
}

TFit FitMap(int32_t W0, int32_t H0, int32_t pw, int32_t ph) {
    if (W0 <= 0 || H0 <= 0 || pw <= 0 || ph <= 0) return {};
    // The larger ratio decides, so the whole map fits and the other direction is centred. A 200 x
    // 100 map in a 400 x 400 panel has h = 0.5 and becomes 400 x 200 at (0, 100).
    const double h = std::max(static_cast<double>(W0) / pw, static_cast<double>(H0) / ph);
    return {(pw - W0 / h) / 2, (ph - H0 / h) / 2, W0 / h, H0 / h};
}

const char* ModeSuffix(TChartModes m) {
    switch (m) {
    case cmProfile: return " - PROFILES";
    case cmRProfile: return " - RADIAL PROFILE";
    case cmEnergy: return " - ENERGY DISTRIBUTION";
    case cmAngle: return " - ANGLE DISTRIBUTION";
    case cmEmpty: break;
    }
    return "";
}

std::array<std::vector<std::string>, 3> DistributionPages(const TAnalysis* a,
                                                          const std::array<const TProbDistrib*, 3>& P1D,
                                                          const std::string& projectId, const std::string& projectName,
                                                          const std::string& version) {
    std::array<std::vector<std::string>, 3> pages;
    for (int k = 0; k < 3; ++k) {
        auto& L = pages[static_cast<size_t>(k)];
        if (!a) {
            L.push_back("ERROR: Unable to find the probability distributions");
            continue;
        }
        L.push_back("# VOREN version " + version);
        L.push_back("# ");
        a->Textify(L, projectId, projectName);
        // A missing distribution leaves its page with the common heading only.
        if (const TProbDistrib* d = P1D[static_cast<size_t>(k)]) d->Textify(L);
    }
    return pages;
}

bool SaveDistrib(const std::string& fileName, const std::vector<std::string>& lines, std::string* error) {
    return SaveTextLines(fileName, lines, LineEnd::CRLF, error);
}

std::string TPSFWindowModel::RingText() const {
    const TSetUp s = AnEngine ? AnEngine->iSetup : TSetUp{};
    return RingLabel(cRing, s.R1, s.RBin);
}

bool TPSFWindowModel::BuildMaps() {
    if (!AnEngine || AnEngine->Prob2D.size() < 6) return false;
    const TSetUp& s = AnEngine->iSetup;
    // Written as a negation so that a NaN bin is refused as well as zero and negative ones.
    if (!(s.Bin > 0)) return false;
    int32_t W0 = 0, H0 = 0;
    // The half bin turns truncation into rounding: a span of 20 with bin 0.1 gives 200.5 and so
    // 200 cells, even if the plain quotient came out just below 200.
    if (!TruncToInt32((std::fabs(s.x2 - s.x1) + s.Bin * 0.5) / s.Bin, W0) ||
        !TruncToInt32((std::fabs(s.y2 - s.y1) + s.Bin * 0.5) / s.Bin, H0) || W0 <= 0 || H0 <= 0)
        return false;
    for (int k = 0; k < 2; ++k)
        for (int t = 0; t < 3; ++t) {
            // The distributions lie in groups of three, so k = 1, t = 2 reads index 5, the reason
            // for the size check at the top.
            const T2DProbDistrib& d = *AnEngine->Prob2D[static_cast<size_t>(3 * k + t)];
            auto m = std::make_unique<TSlice>(AxisX, W0, H0, s.Bin, s.Bin, W0 / 2, H0 / 2, lbDose);
            auto u = std::make_unique<TSlice>(AxisX, W0, H0, s.Bin, s.Bin, W0 / 2, H0 / 2, lbDose);
            for (int32_t r = 0; r < H0; ++r)
                for (int32_t c = 0; c < W0; ++c) {
                    const int64_t off = int64_t{W0} * r + c;
                    m->SetValueAtOffset(off, d.GetValueAt(c, r));
                    u->SetValueAtOffset(off, d.GetSTUValueAt(c, r));
                }
            m->SetMaxMin();
            u->SetMaxMin();
            maps[static_cast<size_t>(k)][static_cast<size_t>(t)] = std::move(m);
            mapsig[static_cast<size_t>(k)][static_cast<size_t>(t)] = std::move(u);
        }
    FluenceType = ftParticle;
    return true;
}

bool TPSFWindowModel::SetRing(int32_t ring) {
    if (!IsOn || ring < 1 || ring > Rings()) return false;
    cRing = ring;
    return true;
}

void TPSFWindowModel::SetGraphMode(TChartModes m) {
    // Built anew from the base caption each time, so suffixes of earlier modes do not pile up.
    for (int s = 3; s < 6; ++s) Captions[static_cast<size_t>(s)] = " " + std::string(kMapCaptions[s - 3]) + ModeSuffix(m);
}

int32_t TPSFWindowModel::FocusedPanel() const {
    for (int32_t i = 0; i < kSlots; ++i)
        if (Focus[static_cast<size_t>(i)]) return i;
    return 0;
}

// With no flag set FocusedPanel also gives 0, so only force can really set the flag of panel 0
// then. The result tells whether the focused panel changed, not whether flags were written.
bool TPSFWindowModel::SetFocusPanel(int32_t n, bool force) {
    const int32_t old = FocusedPanel();
    if (!force && n == old) return false;
    for (int32_t i = 0; i < kSlots; ++i) Focus[static_cast<size_t>(i)] = i == n;
    return old != FocusedPanel();
}

std::array<TPanelRect, kSlots> TPSFWindowModel::Layout(int32_t clientW, int32_t clientH, const TMargins& m) {
    std::array<TPanelRect, kSlots> out = LayoutCells(clientW, clientH, m);
    for (int32_t i = 0; i < kSlots; ++i) {
        // The grid cell is saved for maximized panels too, so Restore after a resize returns a
        // rectangle that fits the new window.
        Saved[static_cast<size_t>(i)] = out[static_cast<size_t>(i)];
        if (!Normal[static_cast<size_t>(i)]) out[static_cast<size_t>(i)] = WorkingArea(clientW, clientH, m);
    }
    return out;
}

TPanelRect TPSFWindowModel::Maximize(int32_t i, const TPanelRect& current, int32_t clientW, int32_t clientH,
                                      const TMargins& m) {
    if (i < 0 || i >= kSlots) return current;
    // Saved only from the normal state; a second Maximize would otherwise overwrite the grid
    // rectangle with the maximized one.
    if (Normal[static_cast<size_t>(i)]) Saved[static_cast<size_t>(i)] = current;
    Normal[static_cast<size_t>(i)] = false;
    return WorkingArea(clientW, clientH, m);
}

TPanelRect TPSFWindowModel::Restore(int32_t i) {
    if (i < 0 || i >= kSlots) return {};
    Normal[static_cast<size_t>(i)] = true;
    return Saved[static_cast<size_t>(i)];
}

// Three curves per entry: e = 2, t = 1 is index 7. Anything out of range gives null, which callers
// must expect.
const TProbDistrib* TPSFWindowModel::Entry(int32_t e, int32_t t) const {
    if (!AnEngine || e < 0 || t < 0 || t > 2) return nullptr;
    const size_t i = static_cast<size_t>(3 * e + t);
    return i < AnEngine->Prob1D.size() ? AnEngine->Prob1D[i].get() : nullptr;
}

} // namespace voren::phasespace
