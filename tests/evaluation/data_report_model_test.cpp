// Data report grid: sizes, cell looks, growing header rows, closing.
#include "evaluation/DataReportModel.h"

#include <gtest/gtest.h>

using namespace voren::evaluation;

TEST(DataReportModel, CreationIsFourByFiveWithOneFixedRowAndColumn) {
    DataReportModel m;
    EXPECT_EQ(m.ReportData.Title, "");
    EXPECT_EQ(m.ReportData.ColCount, 4);
    EXPECT_EQ(m.ReportData.RowCount, 5);
    // The first column is wider than the other three, and the widths add up to 405. GridWidth is
    // 20 more than that sum: 4 * 95 + 45 = 425.
    EXPECT_EQ(m.ColWidths, (std::vector<int>{120, 95, 95, 95}));
    EXPECT_EQ(m.RowHeights, std::vector<int>(5, 24));
    EXPECT_EQ(m.GridWidth, 4 * 95 + 45);
    EXPECT_EQ(m.GridHeight, 5 * 24 + 37);
}

TEST(DataReportModel, SizesFollowTheCounts) {
    struct Case { int cols, rows, w, h; };
    // Width is cols * 95 + 45 and height rows * 24 + 37, so 12 columns by 1 row give 1185 by 61.
    // With no rows only the constant 37 is left.
    for (const Case c : {Case{4, 5, 425, 157}, Case{2, 3, 235, 109}, Case{12, 1, 1185, 61}, Case{1, 0, 140, 37}}) {
        DataReportModel m;
        m.ReportData.ColCount = c.cols;
        m.ReportData.RowCount = c.rows;
        // The sizes are read only after this call, which derives them from the counts just set.
        m.UpdateGrid();
        EXPECT_EQ(m.GridWidth, c.w) << c.cols;
        EXPECT_EQ(m.GridHeight, c.h) << c.rows;
        EXPECT_EQ(int(m.ColWidths.size()), c.cols);
        if (c.cols > 0) {
            EXPECT_EQ(m.ColWidths[0], 120);
        }
    }
}

TEST(DataReportModel, CellLooks) {
    DataReportModel m;
    // The outer index is the column and the inner one the row, so "Dose" is the cell at column 0,
    // row 2.
    m.ReportData.Columns[0] = std::vector<std::string>{"", "Volume (%)", "Dose"};
    m.ReportData.Columns[1] = std::vector<std::string>{"Project dose", "95.0"};
    // A cell is fixed in column 0 or row 0, and only row 0 wraps, even where it is blank. Column 0
    // aligns right and gets a trailing space, the others align left and get a leading one; blank
    // cells get no padding.
    struct Case { int col, row; bool fixed, blank, wrap; CellAlign align; const char* text; };
    const Case cases[] = {
        {0, 0, true, true, true, CellAlign::Right, ""},
        {0, 1, true, false, false, CellAlign::Right, "Volume (%) "},
        {0, 2, true, false, false, CellAlign::Right, "Dose "},
        {1, 0, true, false, true, CellAlign::Left, " Project dose"},
        {1, 1, false, false, false, CellAlign::Left, " 95.0"},
        {1, 2, false, true, false, CellAlign::Left, ""},  // past the list's end
        {2, 1, false, true, false, CellAlign::Left, ""},  // no list
        {11, 3, false, true, false, CellAlign::Left, ""},
    };
    for (const Case& c : cases) {
        const CellLook l = m.Look(c.col, c.row);
        EXPECT_EQ(l.Fixed, c.fixed) << c.col << "," << c.row;
        EXPECT_EQ(l.Blank, c.blank) << c.col << "," << c.row;
        EXPECT_EQ(l.WordWrap, c.wrap) << c.col << "," << c.row;
        EXPECT_EQ(l.Align, c.align) << c.col << "," << c.row;
        EXPECT_EQ(l.Text, c.text) << c.col << "," << c.row;
    }
    EXPECT_EQ(m.CellText(-1, 0), "");
    EXPECT_EQ(m.CellText(12, 0), "");
}

TEST(DataReportModel, HeaderRowsGrowOnlyWhenTooLow) {
    DataReportModel m;
    // GrowRow returns true only when it changed the height, so a request equal to the present
    // height gives false, as does row 9 of a five-row grid.
    EXPECT_FALSE(m.GrowRow(0, 20));
    EXPECT_EQ(m.RowHeights[0], 24);
    EXPECT_TRUE(m.GrowRow(0, 40));
    EXPECT_EQ(m.RowHeights[0], 40);
    EXPECT_FALSE(m.GrowRow(0, 40));
    EXPECT_FALSE(m.GrowRow(9, 100));
    // UpdateGrid puts the heights back to 24, so rows that were grown must be grown again after
    // it.
    m.UpdateGrid();
    EXPECT_EQ(m.RowHeights[0], 24);
}

TEST(DataReportModel, ClosingFreesTheListsAndTellsTheOwner) {
    DataReportModel m;
    m.ReportData.Columns[2] = std::vector<std::string>{"a", "b"};
    bool selection = true;
    int repaints = 0;
    m.OnClose = [&] { selection = false; ++repaints; };
    m.Close();
    EXPECT_FALSE(selection);
    EXPECT_EQ(repaints, 1);
    EXPECT_FALSE(m.ReportData.Columns[2].has_value());
    EXPECT_EQ(m.CellText(2, 0), "");
    DataReportModel none; // closing without an owner
    none.Close();
}
