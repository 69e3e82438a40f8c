#include "model/FileDescriptor.h"

#include <cerrno>
#include <limits>

#include <unistd.h>

namespace voren {

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

bool UniqueFd::Close() noexcept {
    if (fd_ < 0) return true;
    // The descriptor is gone whatever close says (even after EINTR on Linux).
    return ::close(std::exchange(fd_, -1)) == 0;
}

std::size_t ReadFileAt(int fd, void* dst, std::size_t n, std::uint64_t offset, int* error) noexcept {
    char* p = static_cast<char*>(dst);
    std::size_t got = 0;
    int failed = 0;
    constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    while (got < n) {
        if (offset > kMaxOffset - got) {
            failed = EOVERFLOW;
            break;
        }
        const ssize_t r = ::pread(fd, p + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            failed = errno;
            break;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    if (error) *error = failed;
    return got;
}

} // namespace voren
