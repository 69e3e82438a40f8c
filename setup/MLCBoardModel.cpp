/*
 * Edits the leaves of one field on a private copy and converts between board pixels and
 * centimetres of opening. A press or a list row sets the bank and leaf range; drags and typed
 * values then move that range and pass it through Constrain, which pushes it back within its
 * limits. LeafRect and JawRect draw from the same copy, and HitTest asks LeafRect, so picking
 * follows the drawing. The widths have to be recomputed whenever the copy's MLC changes, because
 * row centres and rectangles index them by leaf.
 */
#include "setup/MLCBoardModel.h"

#include "model/Field.h"
#include "model/Format.h"
#include "model/LinacCatalogue.h"
#include "model/Machine.h"
#include "setup/FieldDlgModel.h"

#include <algorithm>
#include <cmath>

namespace voren {

TMLCBoardModel::TMLCBoardModel(TMachine& linac, int32_t fn, int32_t boardW, int32_t boardH)
    : linac_(linac), fn_(linac.FieldAt(fn) ? fn : 0), w_(boardW), h_(boardH) {
    for (const TMLCItem& it : linac_.mlcList.Items()) items_.push_back(it.Name);
    // Read before Assign below, so that Cancel returns to the selection the machine had when the
    // board opened.
    sSel = linac_.mlcList.GetSelection();
    index_ = sSel;
    aField = std::make_unique<TField>(&linac_);
    if (const TField* f = linac_.FieldAt(fn_)) aField->Assign(*f);
    // Assign may move the machine's selection to the field's MLC; the list shows it.
    index_ = linac_.mlcList.GetSelection();
    ComputeWidths();
}

TMLCBoardModel::~TMLCBoardModel() = default;

bool TMLCBoardModel::LeavesVisible() const {
    return aField->MLC.NLeaves > 0;
}

int32_t TMLCBoardModel::LeafCount() const {
    return aField->MLC.NLeaves;
}

// Folds every nonzero orientation into 1, so the geometry code has two cases to tell apart.
int32_t TMLCBoardModel::Orientation() const {
    return aField->MLC.Orientation == 0 ? 0 : 1;
}

void TMLCBoardModel::ComputeWidths() {
    const int32_t n = aField->MLC.NLeaves;
    widths_.assign(static_cast<size_t>(std::max(n, 0)), 0.0);
    const int32_t entry = TMachine::gMLCID(aField->MLC.Code);
    for (int32_t i = 0; i < n; ++i) {
        // The table call counts leaves from 1, the loop from 0. The test below is written as "not
        // greater than zero" so that a NaN width takes the fallback too; 80 leaves would then get
        // 40 / 80 = 0.5 cm each.
        double w = TMachine::gLWidth(entry, i + 1);
        // A model missing from the width table spreads its leaves over the board.
        if (!(w > 0.0)) w = BoardSpanCm / n;
        widths_[static_cast<size_t>(i)] = w;
    }
}

// The first entry with this name wins and an unknown name changes nothing. items_ was filled in
// mlcList order, so one index serves both.
void TMLCBoardModel::ChooseMLC(std::string_view name) {
    for (int32_t i = 0; i < static_cast<int32_t>(items_.size()); ++i) {
        if (items_[static_cast<size_t>(i)] != name) continue;
        aField->ChangeMLC(linac_.mlcList[i].Code);
        index_ = i;
        // The old range may reach past the new leaf count, so it is dropped before anything
        // indexes with it.
        ClearSelection();
        if (aField->MLC.NLeaves > 0) aField->MLC.Park();
        ComputeWidths();
        return;
    }
}

bool TMLCBoardModel::CloseEnabled() const {
    const TMLC& m = aField->MLC;
    for (int32_t i = 0; i < m.NLeaves; ++i)
        if (m.bA[static_cast<size_t>(i)] != 0.0 || m.bB[static_cast<size_t>(i)] != 0.0) return true;
    return false;
}

bool TMLCBoardModel::ParkEnabled() const {
    const TMLC& m = aField->MLC;
    for (int32_t i = 0; i < m.NLeaves; ++i)
        if (m.bA[static_cast<size_t>(i)] != TMLC::ParkPosition || m.bB[static_cast<size_t>(i)] != TMLC::ParkPosition)
            return true;
    return false;
}

void TMLCBoardModel::Close() {
    aField->MLC.Close();
}

void TMLCBoardModel::Park() {
    aField->MLC.Park();
}

// Four leaves of 1 cm give a total of 4 and a top of 2, so leaf 0 is centred at 1.5 and leaf 3 at
// -1.5; orientation 1 flips the signs. The leaf index is not checked and must be below the size of
// widths_.
double TMLCBoardModel::RowCentreCm(int32_t leaf) const {
    double total = 0.0;
    for (double w : widths_) total += w;
    double top = total / 2.0; // leaf 0 starts at the Y2 (or X1) end
    for (int32_t i = 0; i < leaf; ++i) top -= widths_[static_cast<size_t>(i)];
    const double c = top - widths_[static_cast<size_t>(leaf)] / 2.0;
    return Orientation() == 0 ? c : -c;
}

void TMLCBoardModel::Field() {
    TMLC& m = aField->MLC;
    const TJaws& j = aField->Jaws;
    for (int32_t i = 0; i < m.NLeaves; ++i) {
        const double c = RowCentreCm(i);
        const size_t k = static_cast<size_t>(i);
        // The row centre decides for the whole leaf: with y2 at 3 cm, a row centred at 2.5 opens
        // and one at 3.5 closes. A centre exactly on a jaw edge counts as outside.
        const bool inside = Orientation() == 0 ? (c > -j.y1 && c < j.y2) : (c > -j.x1 && c < j.x2);
        if (!inside) {
            m.bA[k] = 0.0;
            m.bB[k] = 0.0;
        } else if (Orientation() == 0) {
            m.bA[k] = j.x1;
            m.bB[k] = j.x2;
        } else {
            m.bA[k] = j.y2;
            m.bB[k] = j.y1;
        }
    }
}

// Corrects the current selection in two steps. A negative dMin first closes the range by that
// amount, then a positive overlap opens it again. Move gets the whole range with one delta each
// time, and the pass limit ends the loop even if an overlap remains.
void TMLCBoardModel::Constrain() {
    TMLC& m = aField->MLC;
    int32_t lMin = -1;
    double dMin = 0.0;
    m.GetMostOpened(Bank, Leaf1, Leaf2, lMin, dMin);
    if (lMin >= 0 && dMin < 0.0) m.Move(Bank, Leaf1, Leaf2, dMin);
    // Each pass clears at least one overlapping pair of the selection.
    for (int32_t pass = 0; pass <= m.NLeaves; ++pass) {
        int32_t leaf = -1;
        double ov = 0.0;
        m.GetOverlap(Leaf1, Leaf2, leaf, ov);
        if (!(ov > 0.0)) break;
        m.Move(Bank, Leaf1, Leaf2, ov);
    }
}

void TMLCBoardModel::MoveSelectedTo(double pos) {
    if (!MoveEnabled()) return;
    TMLC& m = aField->MLC;
    m.PosLeaves(Bank, Leaf1, Leaf2, pos);
    int32_t lMin = -1;
    double dMin = 0.0;
    m.GetMostOpened(Bank, Leaf1, Leaf2, lMin, dMin);
    // Constrain would shift the range by dMin; here a negative dMin sends the whole range to
    // ParkPosition instead.
    if (lMin >= 0 && dMin < 0.0) m.PosLeaves(Bank, Leaf1, Leaf2, TMLC::ParkPosition);
    Constrain();
    // Read back from the leaves, since the corrections above may have changed pos.
    edLeaf_ = PositionText(Bank, Leaf1);
}

bool TMLCBoardModel::MoveTo(std::string_view text) {
    double v = 0.0;
    // An infinite or NaN number is refused like unreadable text, before it can reach the leaves.
    if (!ParseDouble(text, v) || !std::isfinite(v)) return false;
    MoveSelectedTo(v);
    return true;
}

void TMLCBoardModel::ClearSelection() {
    Bank = -1;
    Leaf1 = -1;
    Leaf2 = -1;
    RangeSel = false;
    MoveActive = false;
}

bool TMLCBoardModel::IsSelected(int32_t bnk, int32_t leaf) const {
    return Bank != -1 && bnk == Bank && leaf >= Leaf1 && leaf <= Leaf2;
}

void TMLCBoardModel::SelectRow(int32_t bnk, int32_t leaf) {
    if ((bnk != 1 && bnk != 2) || leaf < 0 || leaf >= LeafCount()) return;
    Bank = bnk;
    Leaf1 = Leaf2 = leaf;
    RangeSel = false;
    edLeaf_ = PositionText(Bank, Leaf1);
}

void TMLCBoardModel::HitTest(double x, double y, int32_t& bnk, int32_t& leaf) const {
    bnk = -1;
    leaf = -1;
    for (int32_t b = 1; b <= 2; ++b)
        for (int32_t i = 0; i < LeafCount(); ++i)
            if (LeafRect(b, i).Contains(x, y)) {
                bnk = b;
                leaf = i;
                return;
            }
}

void TMLCBoardModel::Press(double x, double y, bool shift) {
    int32_t b = -1, l = -1;
    HitTest(x, y, b, l);
    if (b == -1) {
        ClearSelection();
        return;
    }
    xLast = x;
    yLast = y;
    // Pressing inside the selection keeps the range and starts a drag, so several leaves can be
    // moved together.
    if (IsSelected(b, l) && !shift) {
        MoveActive = true;
        return;
    }
    // The range grows from its lower end: with Leaf1 at 5, a shift press on 2 selects 2 to 5, and
    // a further one on 8 selects 2 to 8.
    if (shift && b == Bank && Leaf1 >= 0) {
        const int32_t from = Leaf1;
        Leaf1 = std::min(from, l);
        Leaf2 = std::max(from, l);
        RangeSel = Leaf1 != Leaf2;
        MoveActive = false;
    } else {
        Bank = b;
        Leaf1 = Leaf2 = l;
        RangeSel = false;
        MoveActive = !shift;
    }
    edLeaf_ = PositionText(Bank, Leaf1);
}

void TMLCBoardModel::Drag(double x, double y) {
    if (!MoveActive || !MoveEnabled()) return;
    // Ten pixels to the right are 1 cm of travel, closing bank 1 and opening bank 2. This rate is
    // fixed and does not follow PixelsPerCm.
    const double travel = Orientation() == 0 ? x - xLast : y - yLast;
    xLast = x;
    yLast = y;
    // Bank A lies on the X1 (or Y2) side: travel towards the centre closes it.
    const double delta = (Bank == 1 ? -travel : travel) * CmPerPixel;
    aField->MLC.Move(Bank, Leaf1, Leaf2, delta);
    Constrain();
    edLeaf_ = PositionText(Bank, Leaf1);
}

double TMLCBoardModel::Position(int32_t bnk, int32_t leaf) const {
    if (leaf < 0 || leaf >= LeafCount()) return 0.0;
    return bnk == 1 ? aField->MLC.bA[static_cast<size_t>(leaf)] : aField->MLC.bB[static_cast<size_t>(leaf)];
}

std::string TMLCBoardModel::PositionText(int32_t bnk, int32_t leaf) const {
    return Format("%6.2f", {Position(bnk, leaf)});
}

void TMLCBoardModel::SetBoardSize(int32_t w, int32_t h) {
    w_ = std::max(w, 1);
    h_ = std::max(h, 1);
}

// On a 400 x 400 board the scale is (400 - 80) / 40 = 8 pixels per cm, so a leaf is 160 pixels
// long. Opened to 5 cm, its tip stands 40 pixels from the centre: bank 1 starts at x = 0, bank 2
// at x = 240.
BoardRect TMLCBoardModel::LeafRect(int32_t bnk, int32_t leaf) const {
    if ((bnk != 1 && bnk != 2) || leaf < 0 || leaf >= LeafCount()) return {};
    // Orientation 0 on a board of w_ x h_; orientation 1 transposes the result.
    const bool tr = Orientation() != 0;
    const double W = tr ? h_ : w_;
    const double H = tr ? w_ : h_;
    const double s = PixelsPerCm();
    double total = 0.0;
    for (double v : widths_) total += v;
    double top = H / 2.0 - total * s / 2.0;
    for (int32_t i = 0; i < leaf; ++i) top += widths_[static_cast<size_t>(i)] * s;
    const double hgt = widths_[static_cast<size_t>(leaf)] * s;
    const double len = OpenRange * s; // a leaf is 20 cm long
    const double tip = Position(bnk, leaf) * s;
    BoardRect r;
    r.y = top;
    r.h = hgt;
    r.w = len;
    r.x = bnk == 1 ? W / 2.0 - tip - len : W / 2.0 + tip;
    if (tr) r = BoardRect{r.y, r.x, r.h, r.w};
    return r;
}

BoardRect TMLCBoardModel::JawRect(int32_t which) const {
    const TJaws& j = aField->Jaws;
    const double s = PixelsPerCm();
    const double cx = w_ / 2.0, cy = h_ / 2.0;
    // The field's 40 x 40 cm on the board.
    const double half = OpenRange * s;
    const double left = cx - half, right = cx + half, top = cy - half, bottom = cy + half;
    switch (which) {
    // With 8 pixels per cm and the centre at 200, a jaw at 5 cm covers 40 to 160. The clamp keeps
    // the width from going negative when the jaw is open beyond 20 cm.
    case 0: return {left, top, std::max(0.0, cx - j.x1 * s - left), 2 * half};
    case 1: {
        const double x = cx + j.x2 * s;
        return {x, top, std::max(0.0, right - x), 2 * half};
    }
    case 2: return {left, top, 2 * half, std::max(0.0, cy - j.y2 * s - top)};
    default: {
        const double y = cy + j.y1 * s;
        return {left, y, 2 * half, std::max(0.0, bottom - y)};
    }
    }
}

bool TMLCBoardModel::Load(const std::filesystem::path& file) {
    return TFieldDlgModel::LoadLeafPositionsInto(*aField, file) == TFieldDlgModel::LeafLoad::Loaded;
}

void TMLCBoardModel::Ok() {
    if (TField* f = linac_.FieldAt(fn_)) f->Assign(*aField);
}

void TMLCBoardModel::Cancel() {
    linac_.mlcList.Select(sSel);
}

} // namespace voren
