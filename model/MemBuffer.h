#pragma once
// A zero-filled byte block with a read cursor and little- or big-endian getters.
#include <cstdint>

namespace voren {

class MemBuffer {
public:
    // Largest block a MemBuffer allocates; larger requests give an empty buffer.
    static constexpr int64_t MaxSize = int64_t{1} << 30;

    // size0 zero-filled bytes; an empty buffer (bsize() == 0, bpter() == nullptr)
    // when size0 is not positive, exceeds MaxSize or the memory cannot be had.
    explicit MemBuffer(int64_t size0);
    ~MemBuffer();
    MemBuffer(const MemBuffer&) = delete;
    MemBuffer& operator=(const MemBuffer&) = delete;

    int32_t bsize() const { return bsize_; }
    int32_t bcter() const { return bcter_; }
    uint8_t* bpter() { return bpter_; }
    const uint8_t* bpter() const { return bpter_; }

    void ResetBuf() { bcter_ = 0; }

    // The getters do not check the cursor against the size: callers read only
    // within the block.
    uint8_t getByte() { return bpter_[bcter_++]; }
    uint32_t get32(bool isLE);
    float get32AsSingle(bool isLE);
    // Sets the top bit of the byte at offset.
    void setneg(int32_t offset) { bpter_[offset] |= 0x80; }

private:
    int32_t bsize_ = 0;
    int32_t bcter_ = 0;
    uint8_t* bpter_ = nullptr;
};

} // namespace voren
