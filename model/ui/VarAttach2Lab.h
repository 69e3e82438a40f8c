#pragma once
// A counter shown in a label as "(n)".
#include <QLabel>
#include <QPointer>

#include <cstdint>

namespace voren::model {

struct VarAttach2Lab {
    int32_t Value = 0;
    QPointer<QLabel> Lab; // not owned; cleared when the label goes away

    void Attach(QLabel* lab0) { Lab = lab0; }
    // Value := NewVal, and the label shows it in parentheses.
    void Change(int32_t NewVal);
    void Increment();
    void Decrement();
};

} // namespace voren::model
