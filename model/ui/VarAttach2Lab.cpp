#include "model/ui/VarAttach2Lab.h"

#include "model/Format.h"

namespace voren::model {

void VarAttach2Lab::Change(int32_t NewVal) {
    Value = NewVal;
    if (Lab) Lab->setText(QString::fromStdString(Format("(%d)", {NewVal})));
}

// Counting wraps around at the ends of the 32-bit range.
void VarAttach2Lab::Increment() {
    Change(static_cast<int32_t>(static_cast<uint32_t>(Value) + 1u));
}

void VarAttach2Lab::Decrement() {
    Change(static_cast<int32_t>(static_cast<uint32_t>(Value) - 1u));
}

} // namespace voren::model
