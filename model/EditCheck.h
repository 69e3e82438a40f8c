#pragma once
// The answer of a dialog model's setter: whether the edited value is
// acceptable and, when it is not, a short hint shown next to the control
// (and written by the macro command). Every window model returns this type.
#include <string>
#include <utility>

namespace voren {

struct EditCheck {
    bool Ok = true;
    std::string Hint;

    static EditCheck Accept() { return {}; }
    static EditCheck Reject(std::string hint) { return {false, std::move(hint)}; }
    explicit operator bool() const { return Ok; }
};

} // namespace voren
