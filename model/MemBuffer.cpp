#include "model/MemBuffer.h"

#include <bit>
#include <cstddef>
#include <new>

namespace voren {

MemBuffer::MemBuffer(int64_t size0) {
    if (size0 <= 0 || size0 > MaxSize) return;
    bpter_ = new (std::nothrow) uint8_t[static_cast<size_t>(size0)]();
    if (bpter_) bsize_ = static_cast<int32_t>(size0);
}

MemBuffer::~MemBuffer() {
    delete[] bpter_;
}

uint32_t MemBuffer::get32(bool isLE) {
    const uint8_t* b = bpter_ + bcter_;
    bcter_ += 4;
    if (isLE) return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    return uint32_t{b[3]} | uint32_t{b[2]} << 8 | uint32_t{b[1]} << 16 | uint32_t{b[0]} << 24;
}

float MemBuffer::get32AsSingle(bool isLE) {
    return std::bit_cast<float>(get32(isLE));
}

} // namespace voren
