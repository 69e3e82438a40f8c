#include "model/MachineProps.h"

#include <gtest/gtest.h>

using namespace voren;

TEST(MachineProps, SelectKeepsSelectionOutsideTheList) {
    TApplicatorList empty(-1);
    empty.Select(0);
    EXPECT_EQ(empty.GetSelection(), -1);
    EXPECT_EQ(empty.Selected(), nullptr);

    TMLCList l(0);
    l.Add().Update("None", 0, 0, 0);
    l.Add().Update("MLC-52", 100, 26, 0);
    l.Add().Update("Millennium 120 MLC", 300, 60, 0);
    struct Row {
        int sel;
        int expected;
    };
    const Row rows[] = {{2, 2}, {-1, 2}, {3, 2}, {1, 1}, {0, 0}, {1000, 0}};
    for (const Row& r : rows) {
        l.Select(r.sel);
        EXPECT_EQ(l.GetSelection(), r.expected) << r.sel;
    }
    ASSERT_NE(l.Selected(), nullptr);
    EXPECT_EQ(l.Selected()->Name, "None");
}

TEST(MachineProps, GetSelectionIsUncheckedButSelectedIsSafe) {
    TEnergyList l(5); // a selection set at creation is kept as given
    EXPECT_EQ(l.GetSelection(), 5);
    EXPECT_EQ(l.Selected(), nullptr);
    l.Add().Update("6", 6, 6.0);
    EXPECT_EQ(l.Selected(), nullptr);
    l.Select(0);
    ASSERT_NE(l.Selected(), nullptr);
    EXPECT_DOUBLE_EQ(l.Selected()->Value, 6.0);
}

TEST(MachineProps, IndexOfCodeGivesTheFirstMatch) {
    TApplicatorList l(0);
    EXPECT_EQ(l.IndexOfCode(0), -1);
    l.Add().Update("None", 0, 0, 0, 27.1);
    l.Add().Update("6x6", 66, 6, 6, 27.1);
    l.Add().Update("copy", 66, 7, 7, 30.0);
    EXPECT_EQ(l.IndexOfCode(66), 1);
    EXPECT_EQ(l.IndexOfCode(0), 0);
    EXPECT_EQ(l.IndexOfCode(1010), -1);
}

TEST(MachineProps, AssignCopiesItemsAndSelection) {
    TApplicatorList src(0);
    src.Add().Update("None", 0, 0, 0, 27.1);
    src.Add().Update("10x10", 1010, 10, 10, 42.0);
    src.Select(1);
    TApplicatorList dst(0);
    dst.Add().Update("old", 5, 1, 2, 3.0);
    dst.Add().Update("old2", 6, 1, 2, 3.0);
    dst.Add().Update("old3", 7, 1, 2, 3.0);
    dst.Assign(src);
    ASSERT_EQ(dst.Count(), 2);
    EXPECT_EQ(dst.GetSelection(), 1);
    EXPECT_EQ(dst[1].Name, "10x10");
    EXPECT_EQ(dst[1].Code, 1010);
    EXPECT_EQ(dst[1].Width, 10);
    EXPECT_EQ(dst[1].Len, 10);
    EXPECT_DOUBLE_EQ(dst[1].Height, 42.0);
    dst.Assign(dst);
    EXPECT_EQ(dst.Count(), 2);

    TEnergyList e1(-1), e2(3);
    e1.Add().Update("10x6", 106, 10.0);
    e2.Assign(e1);
    EXPECT_EQ(e2.GetSelection(), -1);
    ASSERT_EQ(e2.Count(), 1);
    EXPECT_EQ(e2[0].Name, "10x6");
    EXPECT_EQ(e2[0].Code, 106);
    EXPECT_DOUBLE_EQ(e2[0].Value, 10.0);
}
