#pragma once
// An open file descriptor that closes itself, and the positioned read that
// every reader of files in pieces uses.
#include <cstddef>
#include <cstdint>
#include <utility>

namespace voren {

// Owns one descriptor (-1: none) and closes it when it goes out of scope.
class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(std::exchange(o.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the descriptor held (if any) and holds `fd` instead.
    void reset(int fd = -1) noexcept;
    // Closes the descriptor now; false when close reports an error (for a
    // written file: data that may not have reached it). True when none is held.
    bool Close() noexcept;

private:
    int fd_ = -1;
};

// The largest single write into a large file: larger writes make the page
// cache take folios of 2 MiB and more, whose first use costs several times
// the copy on a guest whose free memory the host takes back; writes of 64 KiB
// cost more than those of 1 MiB (see the notes of bench/split_merge_bench.cpp).
inline constexpr std::size_t kLargestWrite = std::size_t{1} << 20;

// Reads up to n bytes at `offset` of the open file fd into dst, again after a
// partial read or EINTR. The bytes read: n, or fewer at the end of the file or
// on an error; `error` (when given) receives the errno of the failed read, or
// 0 when none failed (the file ended).
std::size_t ReadFileAt(int fd, void* dst, std::size_t n, std::uint64_t offset, int* error = nullptr) noexcept;

} // namespace voren
