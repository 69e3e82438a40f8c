#include "model/FileCache.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace voren {

namespace {

// Reads up to n bytes at offset; the number read (short only at the end of the file or on failure).
int64_t PreadFull(int fd, uint8_t* dst, int64_t n, int64_t offset) {
    return static_cast<int64_t>(ReadFileAt(fd, dst, static_cast<size_t>(n), static_cast<uint64_t>(offset)));
}

// Writes n bytes at offset; the number written (short only on failure).
int64_t PwriteFull(int fd, const uint8_t* src, int64_t n, int64_t offset) {
    int64_t done = 0;
    while (done < n) {
        const ssize_t w =
            ::pwrite(fd, src + done, static_cast<size_t>(n - done), static_cast<off_t>(offset + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += w;
    }
    return done;
}

} // namespace

FileCache::FileCache(const std::filesystem::path& fileName0, int32_t openMode0, int32_t csize0,
                     bool loadFirst)
    : cSize_(csize0), fileName_(fileName0), openMode_(openMode0) {
    if (csize0 <= 0 || csize0 > MaxWindow) {
        ioError_ = true;
        return;
    }
    if (openMode0 == ReadMode) {
        fHandle_.reset(::open(fileName0.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (fHandle_.valid() && (::fstat(fHandle_.get(), &st) != 0 || S_ISDIR(st.st_mode))) fHandle_.reset();
        if (!fHandle_.valid()) {
            fsize_ = -1;
            ioError_ = true;
            return;
        }
        fsize_ = static_cast<int64_t>(st.st_size);
        if (fsize_ > 0 && loadFirst) LoadWindow(0);
    } else if (openMode0 == WriteMode) {
        fsize_ = 0;
        fHandle_.reset(::open(fileName0.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!fHandle_.valid()) {
            ioError_ = true;
            return;
        }
        ioError_ = !ensureWindow(csize0);
        cStart_ = 0;
    } else {
        ioError_ = true;
    }
}

FileCache::~FileCache() {
    if (openMode_ == WriteMode && fHandle_.valid() && !flushed_ && !Flush())
        std::fprintf(stderr, "Error: the last %d bytes of %s could not be written.\n", cPos_,
                     fileName_.c_str());
}

bool FileCache::ensureWindow(int32_t capacity) {
    if (window_ && wCap_ >= capacity) return true;
    window_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(capacity)]);
    wCap_ = window_ ? capacity : 0;
    return window_ != nullptr;
}

bool FileCache::LoadWindow(int64_t offset) {
    eofTag_ = false;
    cStart_ = std::max<int64_t>(offset, 0);
    cPos_ = 0;
    const int64_t n = std::min<int64_t>(cSize_, fsize_ - cStart_);
    if (n <= 0) {
        // Nothing is left: the window is emptied so that no stale bytes are served.
        eofTag_ = true;
        wLen_ = 0;
        return true;
    }
    // One buffer serves every window; a file smaller than the window needs less.
    if (!ensureWindow(static_cast<int32_t>(std::min<int64_t>(cSize_, fsize_)))) {
        wLen_ = 0;
        ioError_ = true;
        return false;
    }
    const int64_t got = PreadFull(fHandle_.get(), window_.get(), n, cStart_);
    wLen_ = static_cast<int32_t>(got);
    ioError_ = got == 0;
    return got > 0;
}

int32_t FileCache::cBlockReadSlow(uint8_t* dst, int32_t n) {
    if (!dst || n <= 0 || openMode_ != ReadMode) {
        ioError_ = true;
        return 0;
    }
    if (!fHandle_.valid()) return 0;
    n = std::min(n, cSize_);
    if (cPos_ + static_cast<int64_t>(n) >= wLen_) {
        if (n == cSize_) {
            // A whole window's worth goes straight to the caller: the same bytes
            // a window load would give, without the extra copy.
            const int64_t pos = getFilePos();
            const int64_t want = std::min<int64_t>(n, fsize_ - pos);
            eofTag_ = want <= 0;
            cStart_ = pos;
            cPos_ = 0;
            wLen_ = 0;
            if (eofTag_) return 0;
            const int64_t got = PreadFull(fHandle_.get(), dst, want, pos);
            cStart_ = pos + got;
            ioError_ = got == 0;
            return static_cast<int32_t>(got);
        }
        if (!LoadWindow(getFilePos()) || eofTag_) return 0;
        n = std::min(n, wLen_);
    }
    std::memcpy(dst, window_.get() + cPos_, static_cast<size_t>(n));
    cPos_ += n;
    ioError_ = false;
    return n;
}

int32_t FileCache::aBlockWrite(MemBuffer* eBuff, int32_t /*wSize*/) {
    if (!eBuff || eBuff->bsize() <= 0) {
        ioError_ = true;
        return 0;
    }
    return aBlockWrite(eBuff->bpter(), eBuff->bsize());
}

int32_t FileCache::aBlockWrite(const uint8_t* src, int32_t n) {
    if (!src || n <= 0 || openMode_ != WriteMode || !fHandle_.valid() || !window_) {
        ioError_ = true;
        return 0;
    }
    n = std::min(n, cSize_);
    if (cPos_ + static_cast<int64_t>(n) >= cSize_ && !Flush()) return 0;
    if (n == cSize_) {
        // A whole window's worth is written at once, without the extra copy.
        const int64_t done = PwriteFull(fHandle_.get(), src, n, cStart_);
        cStart_ += done;
        ioError_ = done < n;
        return ioError_ ? 0 : n;
    }
    std::memcpy(window_.get() + cPos_, src, static_cast<size_t>(n));
    cPos_ += n;
    ioError_ = false;
    flushed_ = false;
    return n;
}

bool FileCache::Flush() {
    if (openMode_ != WriteMode) return true;
    if (!fHandle_.valid()) {
        ioError_ = true;
        return false;
    }
    if (flushed_) return true;
    const int64_t done = PwriteFull(fHandle_.get(), window_.get(), cPos_, cStart_);
    // Bytes written stay in the file; what is left moves to the window's start so
    // that a later Flush writes it at the right offset.
    cStart_ += done;
    if (done < cPos_) {
        std::memmove(window_.get(), window_.get() + done, static_cast<size_t>(cPos_ - done));
        cPos_ -= static_cast<int32_t>(done);
        ioError_ = true;
        return false;
    }
    cPos_ = 0;
    flushed_ = true;
    ioError_ = false;
    return true;
}

int64_t FileCache::ReadAt(uint8_t* dst, int64_t n, int64_t offset) const {
    if (openMode_ != ReadMode || !fHandle_.valid() || !dst || n <= 0 || offset < 0) return 0;
    return PreadFull(fHandle_.get(), dst, n, offset);
}

int64_t FileCache::CurrentSize() const {
    struct stat st {};
    if (!fHandle_.valid() || ::fstat(fHandle_.get(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool FileCache::Reserve(int64_t bytes) {
    if (openMode_ != WriteMode || !fHandle_.valid() || bytes <= 0) return false;
    const int64_t from = cStart_ + cPos_;
    return ::fallocate(fHandle_.get(), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                       static_cast<off_t>(bytes)) == 0;
}

int64_t FileCache::AppendDirect(const uint8_t* src, int64_t n) {
    if (openMode_ != WriteMode || !fHandle_.valid() || !window_ || (!src && n > 0) || n < 0) {
        ioError_ = true;
        return 0;
    }
    if (!Flush()) return 0;
    int64_t done = 0;
    while (done < n) {
        const int64_t want = std::min(kDirectPiece, n - done);
        const int64_t put = PwriteFull(fHandle_.get(), src + done, want, cStart_);
        cStart_ += put;
        done += put;
        if (put < want) {
            ioError_ = true;
            return done;
        }
    }
    ioError_ = false;
    return done;
}

int64_t FileCache::AppendFrom(const FileCache& from, int64_t fromOffset, int64_t n) {
    if (openMode_ != WriteMode || !fHandle_.valid() || !window_ || from.openMode_ != ReadMode ||
        !from.fHandle_.valid() || fromOffset < 0 || n < 0) {
        ioError_ = true;
        return 0;
    }
    if (!Flush()) return 0;
    int64_t done = 0;
    bool inKernel = true;
    while (done < n) {
        if (inKernel) {
            loff_t in = fromOffset + done, out = cStart_;
            const ssize_t r = ::copy_file_range(from.fHandle_.get(), &in, fHandle_.get(), &out,
                                                static_cast<size_t>(n - done), 0);
            if (r > 0) {
                done += r;
                cStart_ += r;
                continue;
            }
            if (r == 0) break; // the source ends here
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
                errno != EBADF) {
                ioError_ = true;
                return done;
            }
            inKernel = false; // not between these files: through the window instead
        }
        const int64_t want = std::min<int64_t>(cSize_, n - done);
        const int64_t got = PreadFull(from.fHandle_.get(), window_.get(), want, fromOffset + done);
        if (got <= 0) break;
        const int64_t put = PwriteFull(fHandle_.get(), window_.get(), got, cStart_);
        cStart_ += put;
        done += put;
        if (put < got) {
            ioError_ = true;
            return done;
        }
    }
    ioError_ = false;
    return done;
}

} // namespace voren
