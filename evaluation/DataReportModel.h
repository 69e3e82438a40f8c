#pragma once
// The data report window without Qt: the report's grid (title, counts, the
// column lists), its sizes and the cell drawing rules.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace voren::evaluation {

struct TReportData {
    std::string Title;
    int ColCount = 4;
    int RowCount = 5;
    int FixRows = 1;
    int FixCols = 1;
    // One list per grid column (entry r is the text of row r); empty optional: no list.
    std::array<std::optional<std::vector<std::string>>, 12> Columns;
};

enum class CellAlign { Left, Right };

// How one cell is drawn.
struct CellLook {
    bool Fixed = false;     // button-face background
    bool Blank = false;     // an empty cell: nothing drawn
    bool WordWrap = false;  // header row: measured word-wrapped and centred
    CellAlign Align = CellAlign::Left;
    std::string Text;       // with its blank after (fixed column) or before (others)
};

class DataReportModel {
public:
    static constexpr int FirstColWidth = 120;
    static constexpr int ColWidth = 95;
    static constexpr int RowHeight = 24;

    TReportData ReportData;
    // Set by UpdateGrid.
    std::vector<int> ColWidths;
    std::vector<int> RowHeights;
    int GridWidth = 0;
    int GridHeight = 0;
    // Told when the window closes (the curve panel clears its selection and repaints).
    std::function<void()> OnClose;

    DataReportModel() { UpdateGrid(); }

    // Copies the report's counts into the grid layout and computes the window size.
    void UpdateGrid();
    // The text of cell (col, row) as stored ("" without a list or entry).
    std::string CellText(int col, int row) const;
    bool IsFixed(int col, int row) const;
    CellLook Look(int col, int row) const;
    // A header cell whose text needs `needed` pixels grows its row, and the
    // window with it; true when it grew.
    bool GrowRow(int row, int needed);
    // A column whose longest line needs `needed` pixels widens, and the window
    // with it; true when it widened.
    bool WidenColumn(int col, int needed);
    void FreeData();
    // Closing: the lists are freed, then the close callback runs.
    void Close();
};

} // namespace voren::evaluation
