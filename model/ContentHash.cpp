/*
 * Computes the 64-bit content hashes, over memory or over an open file. ContentHasher feeds full
 * 32-byte stripes to four lanes and holds the remainder in pending_ until more bytes arrive. Value
 * folds the lanes, the total length and that remainder into a result without changing the object.
 * The file variants read in pieces through ReadAll and hand each piece to the same code as the
 * memory variants, so both give the same hash.
 */
#include "model/ContentHash.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace voren {

namespace {

// These constants are part of the hash: changing one would make every hash recorded earlier fail
// to match.
constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kP2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kP3 = 0x165667B19E3779F9ull;
constexpr uint64_t kP4 = 0x85EBCA77C2B2AE63ull;
constexpr uint64_t kP5 = 0x27D4EB2F165667C5ull;

// Little-endian words, whatever the machine's order.
uint64_t Read64(const unsigned char* p) {
    uint64_t v;
    // Copied rather than cast, since p may have any alignment.
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}
uint32_t Read32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

uint64_t Round(uint64_t acc, uint64_t input) {
    // The arithmetic wraps modulo 2^64, which the unsigned type guarantees and the hash relies on.
    acc += input * kP2;
    acc = std::rotl(acc, 31);
    return acc * kP1;
}

uint64_t MergeRound(uint64_t acc, uint64_t lane) {
    acc ^= Round(0, lane);
    return acc * kP1 + kP4;
}

// One stripe of 32 bytes into the four lanes.
void Stripe(uint64_t (&lanes)[4], const unsigned char* p) {
    lanes[0] = Round(lanes[0], Read64(p));
    lanes[1] = Round(lanes[1], Read64(p + 8));
    lanes[2] = Round(lanes[2], Read64(p + 16));
    lanes[3] = Round(lanes[3], Read64(p + 24));
}

// Reads `fd` to its end, giving each piece to `add`. False when a read fails.
template <typename Add> bool ReadAll(int fd, uint64_t& size, Add add) {
    constexpr std::size_t kPiece = std::size_t{1} << 18;
    const std::unique_ptr<char[]> buf(new char[kPiece]);
    size = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf.get(), kPiece);
        // A signal interrupted the read before any data came, so it is tried again. A short read
        // is normal, and only 0 means the end.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        add(buf.get(), static_cast<std::size_t>(n));
        size += static_cast<uint64_t>(n);
    }
}

constexpr uint64_t kFnvStart = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

uint64_t FnvAdd(uint64_t hash, const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        // Without the cast, a byte from 0x80 up could be sign-extended where char is signed and
        // change the upper bits of the hash.
        hash ^= static_cast<unsigned char>(p[i]);
        hash *= kFnvPrime;
    }
    return hash;
}

} // namespace

ContentHasher::ContentHasher() : lanes_{kP1 + kP2, kP2, 0, 0 - kP1}, pending_{} {}

void ContentHasher::Add(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    total_ += size;
    // Between calls held_ stays within 0..31. With 20 bytes held, adding 50 completes a stripe
    // with 12, runs one more stripe of 32 and holds the last 6.
    if (held_ + size < sizeof pending_) {
        // An empty input may come with a null pointer, which memcpy must not be given even for 0
        // bytes.
        if (size) std::memcpy(pending_ + held_, p, size);
        held_ += size;
        return;
    }
    if (held_) {
        const std::size_t fill = sizeof pending_ - held_;
        std::memcpy(pending_ + held_, p, fill);
        Stripe(lanes_, pending_);
        p += fill;
        size -= fill;
        held_ = 0;
    }
    for (; size >= 32; p += 32, size -= 32) Stripe(lanes_, p);
    if (size) std::memcpy(pending_, p, size);
    held_ = size;
}

uint64_t ContentHasher::Value() const {
    uint64_t h;
    // Below 32 bytes no stripe has reached the lanes, so they are left out.
    if (total_ >= 32) {
        h = std::rotl(lanes_[0], 1) + std::rotl(lanes_[1], 7) + std::rotl(lanes_[2], 12) +
            std::rotl(lanes_[3], 18);
        for (const uint64_t lane : lanes_) h = MergeRound(h, lane);
    } else {
        h = kP5;
    }
    h += total_;
    const unsigned char* p = pending_;
    std::size_t n = held_;
    // The held bytes are taken in eights, then at most one four, then singly: 23 bytes go as 8, 8,
    // 4 and three single ones.
    for (; n >= 8; p += 8, n -= 8) {
        h ^= Round(0, Read64(p));
        h = std::rotl(h, 27) * kP1 + kP4;
    }
    if (n >= 4) {
        h ^= uint64_t{Read32(p)} * kP1;
        h = std::rotl(h, 23) * kP2 + kP3;
        p += 4;
        n -= 4;
    }
    for (; n > 0; ++p, --n) {
        h ^= *p * kP5;
        h = std::rotl(h, 11) * kP1;
    }
    h ^= h >> 33;
    h *= kP2;
    h ^= h >> 29;
    h *= kP3;
    h ^= h >> 32;
    return h;
}

uint64_t ContentHashOf(std::string_view bytes) {
    ContentHasher h;
    h.Add(bytes);
    return h.Value();
}

bool ContentHashOf(int fd, uint64_t& size, uint64_t& hash) {
    ContentHasher h;
    const bool ok = ReadAll(fd, size, [&](const char* p, std::size_t n) { h.Add(p, n); });
    // After a failed read this is the hash of the bytes before the failure, and size is their
    // count, so the result must be checked first.
    hash = h.Value();
    return ok;
}

uint64_t Fnv1aOf(std::string_view bytes) {
    return FnvAdd(kFnvStart, bytes.data(), bytes.size());
}

bool Fnv1aOf(int fd, uint64_t& size, uint64_t& hash) {
    // The output itself carries the running hash from piece to piece; an empty file leaves it at
    // the start value.
    hash = kFnvStart;
    return ReadAll(fd, size, [&](const char* p, std::size_t n) { hash = FnvAdd(hash, p, n); });
}

} // namespace voren
