#pragma once
// The hash that tells one file content from another: what the staging
// journal records of the project file and of staged files, and what the
// project lock compares the project file by. It is XXH64 (seed 0), read 8
// bytes at a time over four lanes; the same bytes give the same hash whether
// they come from memory, from a file or in pieces of any size, so a writer
// can take it as it writes.
//
// Earlier versions hashed with FNV-1a (64 bits, a byte at a time); what they
// recorded is checked with that hash (Fnv1a*).
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace voren {

class ContentHasher {
public:
    ContentHasher();
    void Add(const void* data, std::size_t size);
    void Add(std::string_view bytes) { Add(bytes.data(), bytes.size()); }
    // The hash of everything added so far (more may be added after).
    uint64_t Value() const;
    uint64_t Size() const { return total_; }

private:
    uint64_t lanes_[4];
    unsigned char pending_[32];
    std::size_t held_ = 0;
    uint64_t total_ = 0;
};

// The hash of `bytes`.
uint64_t ContentHashOf(std::string_view bytes);
// The size and hash of what the open file `fd` holds from where it stands to
// its end. False when a read fails.
bool ContentHashOf(int fd, uint64_t& size, uint64_t& hash);

// The hash earlier versions recorded, of bytes and of a file as above.
uint64_t Fnv1aOf(std::string_view bytes);
bool Fnv1aOf(int fd, uint64_t& size, uint64_t& hash);

} // namespace voren
