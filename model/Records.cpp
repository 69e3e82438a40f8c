#include "model/Records.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace voren {

namespace {
constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kLargeBlock = std::size_t(4) << 20;
} // namespace

void* AllocateBufferBytes(std::size_t bytes) noexcept {
    if (bytes < kLargeBlock) return std::malloc(bytes ? bytes : 1);
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (p) ::madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

void FreeBufferBytes(void* p) noexcept {
    std::free(p);
}

namespace {
template <class T>
void Fill(std::variant<std::monostate, BufferVector<int16_t>, BufferVector<double>, BufferVector<int64_t>,
                       BufferVector<float>>& data,
          std::size_t count, bool zero) {
    BufferVector<T> v(count);
    if (zero && count) std::memset(v.data(), 0, count * sizeof(T));
    data = std::move(v);
}
} // namespace

bool PolyPointer::Allocate(Kind kind, std::size_t count, bool zero) noexcept {
    data_ = std::monostate{};
    try {
        switch (kind) {
        case Kind::None:
            break;
        case Kind::Int16:
            Fill<int16_t>(data_, count, zero);
            break;
        case Kind::Float64:
            Fill<double>(data_, count, zero);
            break;
        case Kind::Int64:
            Fill<int64_t>(data_, count, zero);
            break;
        case Kind::Float32:
            Fill<float>(data_, count, zero);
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
