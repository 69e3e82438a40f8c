/*
 * Keeps the layout of a text grid and answers what each cell shows. UpdateGrid resets all sizes
 * from the counts; GrowRow and WidenColumn then enlarge single rows and columns to measured text,
 * so a later UpdateGrid discards that growth. Look takes its text through CellText, which checks
 * the bounds.
 */
#include "evaluation/DataReportModel.h"

#include <algorithm>

namespace voren::evaluation {

void DataReportModel::UpdateGrid() {
    auto& d = ReportData;
    // The limit is the number of lists.
    d.ColCount = std::clamp(d.ColCount, 0, int(d.Columns.size()));
    d.RowCount = std::max(d.RowCount, 0);
    ColWidths.assign(size_t(d.ColCount), ColWidth);
    if (d.ColCount > 0) ColWidths[0] = FirstColWidth;
    RowHeights.assign(size_t(d.RowCount), RowHeight);
    // The default 4 columns and 5 rows give 425 by 157 pixels, while the column widths sum to 405.
    GridWidth = d.ColCount * ColWidth + 45;
    GridHeight = d.RowCount * RowHeight + 37;
}

std::string DataReportModel::CellText(int col, int row) const {
    if (col < 0 || col >= int(ReportData.Columns.size()) || row < 0) return {};
    const auto& list = ReportData.Columns[size_t(col)];
    if (!list || row >= int(list->size())) return {};
    return (*list)[size_t(row)];
}

bool DataReportModel::IsFixed(int col, int row) const {
    return col < ReportData.FixCols || row < ReportData.FixRows;
}

CellLook DataReportModel::Look(int col, int row) const {
    CellLook c;
    c.Fixed = IsFixed(col, row);
    const std::string t = CellText(col, row);
    c.Blank = t.empty();
    const bool fixedCol = col < ReportData.FixCols;
    c.Align = fixedCol ? CellAlign::Right : CellAlign::Left;
    c.WordWrap = row < ReportData.FixRows;
    if (!c.Blank) c.Text = fixedCol ? t + " " : " " + t;
    return c;
}

bool DataReportModel::GrowRow(int row, int needed) {
    if (row < 0 || row >= int(RowHeights.size())) return false;
    if (RowHeights[size_t(row)] >= needed) return false;
    // Adds only the difference: growing from 24 to 40 adds 16.
    GridHeight += needed - RowHeights[size_t(row)];
    RowHeights[size_t(row)] = needed;
    return true;
}

bool DataReportModel::WidenColumn(int col, int needed) {
    if (col < 0 || col >= int(ColWidths.size())) return false;
    if (ColWidths[size_t(col)] >= needed) return false;
    GridWidth += needed - ColWidths[size_t(col)];
    ColWidths[size_t(col)] = needed;
    return true;
}

void DataReportModel::FreeData() {
    // The counts stay, so the grid keeps its shape with blank cells.
    for (auto& c : ReportData.Columns) c.reset();
}

void DataReportModel::Close() {
    FreeData();
    if (OnClose) OnClose();
}

} // namespace voren::evaluation
