#include "model/Records.h"

#include <new>

namespace voren {

bool PolyPointer::Allocate(Kind kind, std::size_t count) noexcept {
    data_ = std::monostate{};
    try {
        switch (kind) {
        case Kind::None:
            break;
        case Kind::Int16:
            data_ = std::vector<int16_t>(count);
            break;
        case Kind::Float64:
            data_ = std::vector<double>(count);
            break;
        case Kind::Int64:
            data_ = std::vector<int64_t>(count);
            break;
        case Kind::Float32:
            data_ = std::vector<float>(count);
            break;
        }
    } catch (const std::exception&) {
        data_ = std::monostate{};
        return false;
    }
    return true;
}

std::size_t PolyPointer::count() const {
    return std::visit(
        [](const auto& v) -> std::size_t {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>)
                return 0;
            else
                return v.size();
        },
        data_);
}

std::size_t PolyPointer::byteSize() const {
    return std::visit(
        [](const auto& v) -> std::size_t {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>)
                return 0;
            else
                return v.size() * sizeof(typename std::decay_t<decltype(v)>::value_type);
        },
        data_);
}

void* PolyPointer::p() {
    return std::visit(
        [](auto& v) -> void* {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>)
                return nullptr;
            else
                return v.data();
        },
        data_);
}

const void* PolyPointer::p() const {
    return const_cast<PolyPointer*>(this)->p();
}

} // namespace voren
