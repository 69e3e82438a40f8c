/*
 * Checks a 32-bit counter that writes its value in parentheses into an attached QLabel when it
 * changes, and that goes on counting when there is no label or the label has been deleted.
 */
#include "model/ui/VarAttach2Lab.h"

#include <QLabel>
#include <gtest/gtest.h>

#include <climits>
#include <memory>

using voren::model::VarAttach2Lab;

namespace {

TEST(VarAttach2Lab, LabelShowsTheValueInParentheses) {
    QLabel lab;
    VarAttach2Lab v;
    v.Attach(&lab);
    struct Row {
        int32_t value;
        const char* text;
    };
    // INT32_MIN has no positive counterpart in 32 bits, so its text cannot come from negating the
    // value.
    const Row rows[] = {{3, "(3)"}, {-2, "(-2)"}, {0, "(0)"}, {INT32_MIN, "(-2147483648)"}};
    for (const Row& r : rows) {
        v.Change(r.value);
        EXPECT_EQ(v.Value, r.value);
        EXPECT_EQ(lab.text().toStdString(), r.text);
    }
}

TEST(VarAttach2Lab, IncrementAndDecrement) {
    QLabel lab;
    VarAttach2Lab v;
    v.Attach(&lab);
    v.Change(-1);
    v.Increment();
    EXPECT_EQ(lab.text().toStdString(), "(0)");
    v.Increment();
    v.Increment();
    EXPECT_EQ(v.Value, 2);
    v.Decrement();
    EXPECT_EQ(v.Value, 1);
    EXPECT_EQ(lab.text().toStdString(), "(1)");
    v.Change(INT32_MAX);
    // The step past the top wraps round: 2147483647 + 1 gives -2147483648.
    v.Increment();
    EXPECT_EQ(v.Value, INT32_MIN);
}

TEST(VarAttach2Lab, CountsWithoutOrAfterItsLabel) {
    VarAttach2Lab v;
    v.Change(5);
    EXPECT_EQ(v.Value, 5);
    auto lab = std::make_unique<QLabel>();
    v.Attach(lab.get());
    v.Increment();
    EXPECT_EQ(lab->text().toStdString(), "(6)");
    lab.reset();
    // The label is gone, yet 6 still goes to 5, and Lab then reads as null instead of dangling.
    v.Decrement();
    EXPECT_EQ(v.Value, 5);
    EXPECT_EQ(v.Lab, nullptr);
}

} // namespace
