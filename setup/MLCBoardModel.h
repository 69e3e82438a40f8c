#pragma once
// "MLC Configuration" without Qt: the leaves of one field edited on a board.
// The board works on a copy of the field (aField); Ok copies it back, Cancel
// only restores the machine's MLC selection. Positions in cm, board
// coordinates in pixels.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace voren {
class TMachine;
class TField;

struct BoardRect {
    double x = 0, y = 0, w = 0, h = 0;
    bool Contains(double px, double py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

class TMLCBoardModel {
public:
    static constexpr std::string_view Caption = "MLC Configuration";
    static constexpr double Margin = 40.0;      // board margin, pixels
    static constexpr double CmPerPixel = 0.1;   // drag travel
    static constexpr double OpenRange = 20.0;   // cm per half board
    static constexpr double BoardSpanCm = 40.0; // cm over the board height

    // Works on field fn of linac (field 0 when fn is not in the plan); the
    // linac must outlive the model and have that field.
    TMLCBoardModel(TMachine& linac, int32_t fn, int32_t boardW = 400, int32_t boardH = 400);
    ~TMLCBoardModel();
    TMLCBoardModel(const TMLCBoardModel&) = delete;
    TMLCBoardModel& operator=(const TMLCBoardModel&) = delete;

    // The MLC list and its current entry (sSel).
    const std::vector<std::string>& MLCItems() const { return items_; }
    int32_t MLCIndex() const { return index_; }
    bool LeavesVisible() const;
    // Chooses the entry with that name; with leaves they are parked.
    void ChooseMLC(std::string_view name);

    bool CloseEnabled() const;
    bool ParkEnabled() const;
    bool MoveEnabled() const { return Bank != -1 && Leaf1 >= 0; }
    void Close();
    void Park();
    // Leaves whose row lies inside the jaw opening open to the jaws, the others close.
    void Field();
    // The number in text to the selected leaves; false (beep) when it does not convert.
    bool MoveTo(std::string_view text);
    const std::string& EdLeafText() const { return edLeaf_; }
    // "Load": leaf positions from a file into aField (the Field Edit reader and
    // its messages); false leaves everything as it was.
    bool Load(const std::filesystem::path& file);
    // Moves the selection to pos as MoveTo does (the positioning prompt).
    void MoveSelectedTo(double pos);

    // Mouse on the board (left button).
    void Press(double x, double y, bool shift);
    void Drag(double x, double y);
    void Release() { MoveActive = false; }
    // A row of a value list (bank 1 or 2) selects that leaf.
    void SelectRow(int32_t bnk, int32_t leaf);
    void ClearSelection();
    bool IsSelected(int32_t bnk, int32_t leaf) const;
    // Leaf under (x, y): bank 1/2 and leaf, bank -1 when none.
    void HitTest(double x, double y, int32_t& bnk, int32_t& leaf) const;

    // Value lists: one row per leaf, index and "%6.2f".
    int32_t LeafCount() const;
    double Position(int32_t bnk, int32_t leaf) const;
    std::string PositionText(int32_t bnk, int32_t leaf) const;

    // Board geometry.
    void SetBoardSize(int32_t w, int32_t h);
    int32_t BoardWidth() const { return w_; }
    int32_t BoardHeight() const { return h_; }
    int32_t Orientation() const;
    BoardRect LeafRect(int32_t bnk, int32_t leaf) const;
    // Jaw rectangles x1, x2, y2 (top), y1 (bottom) in board pixels.
    BoardRect JawRect(int32_t which) const;
    // One scale along both axes, so that a square field shows square: the
    // 40 cm of the field fill the shorter side of the board within its
    // margins and stand centred on the longer one.
    double PixelsPerCm() const { return std::max(0.0, (std::min(w_, h_) - 2.0 * Margin) / BoardSpanCm); }

    // Ok: aField into the linac's field. Cancel: the MLC selection back to sSel.
    void Ok();
    void Cancel();

    TField& WorkField() { return *aField; }
    const TField& WorkField() const { return *aField; }

    int32_t Bank = -1;
    int32_t Leaf1 = -1;
    int32_t Leaf2 = -1;
    bool RangeSel = false;
    bool MoveActive = false;
    double xLast = 0;
    double yLast = 0;
    int32_t sSel = -1;

private:
    // Leaf widths in cm from the catalogue, one per leaf.
    void ComputeWidths();
    // Most-opened limit and overlap push-back of the selection.
    void Constrain();
    // Row centre of a leaf along the leaf stack, cm from the centre (positive
    // towards Y2 for orientation 0, towards X2 for orientation 1).
    double RowCentreCm(int32_t leaf) const;

    TMachine& linac_;
    int32_t fn_ = 0;
    std::unique_ptr<TField> aField;
    std::vector<std::string> items_;
    int32_t index_ = -1;
    std::vector<double> widths_;
    int32_t w_ = 400;
    int32_t h_ = 400;
    std::string edLeaf_ = "0.00";
};

} // namespace voren
