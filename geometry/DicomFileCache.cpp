#include "geometry/DicomFileCache.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace voren::dicom {

namespace {

class FdSource : public ByteSource {
public:
    FdSource(int fd, int64_t size) : fd_(fd), size_(size) {}
    ~FdSource() override { ::close(fd_); }
    int64_t size() const override { return size_; }
    bool readAt(int64_t offset, uint8_t* dst, int64_t n) override {
        while (n > 0) {
            ssize_t r = ::pread(fd_, dst, static_cast<size_t>(n), static_cast<off_t>(offset));
            if (r < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (r == 0) return false; // the file shrank under us
            dst += r;
            offset += r;
            n -= r;
        }
        return true;
    }

private:
    int fd_;
    int64_t size_;
};

class MemSource : public ByteSource {
public:
    MemSource(const uint8_t* data, size_t n) : data_(data), size_(static_cast<int64_t>(n)) {}
    int64_t size() const override { return size_; }
    bool readAt(int64_t offset, uint8_t* dst, int64_t n) override {
        if (offset < 0 || n < 0 || offset > size_ || n > size_ - offset) return false;
        if (n > 0) std::memcpy(dst, data_ + offset, static_cast<size_t>(n));
        return true;
    }

private:
    const uint8_t* data_;
    int64_t size_;
};

std::string errnoText(const char* what, int err) {
    return std::string(what) + ": " + std::strerror(err);
}

} // namespace

ByteReader::ByteReader(int64_t windowSize) : windowSize_(std::max<int64_t>(windowSize, 16)) {}

ByteReader::~ByteReader() {
    Close();
}

void ByteReader::resetState() {
    wlen_ = 0;
    fsize_ = 0;
    cstart_ = 0;
    cpos_ = 0;
    eofTag_ = false;
    ioerror_ = true;
    errorText_.clear();
}

void ByteReader::Close() {
    src_.reset();
    if (wfd_ >= 0) {
        ::close(wfd_);
        wfd_ = -1;
    }
    cache_.clear();
    cache_.shrink_to_fit();
    resetState();
}

bool ByteReader::Create(const std::filesystem::path& file, CacheOpenMode mode) {
    Close();
    cfilename_ = file;
    if (mode == CacheOpenMode::comWrite) {
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            errorText_ = errnoText("cannot create the file", errno);
            return false;
        }
        wfd_ = fd;
        ioerror_ = false;
        return true;
    }
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        errorText_ = errnoText("cannot open the file", errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        errorText_ = "not a regular file";
        ::close(fd);
        return false;
    }
    // Others may read but should not write while we read: the closest Linux
    // offers is an advisory shared lock.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        errorText_ = "the file is locked for writing by another program";
        ::close(fd);
        return false;
    }
    if (st.st_size > kMaxFileSize) {
        errorText_ =
            "the file is too large (" + std::to_string(static_cast<long long>(st.st_size)) + " bytes)";
        ::close(fd);
        return false;
    }
    src_ = std::make_unique<FdSource>(fd, static_cast<int64_t>(st.st_size));
    fsize_ = src_->size();
    ioerror_ = false;
    loadWindow(0);
    return !ioerror_;
}

bool ByteReader::OpenMemory(const uint8_t* data, size_t n) {
    Close();
    if (n > static_cast<size_t>(kMaxFileSize) || (data == nullptr && n > 0)) {
        errorText_ = "the data are too large";
        return false;
    }
    src_ = std::make_unique<MemSource>(data, n);
    fsize_ = src_->size();
    ioerror_ = false;
    loadWindow(0);
    return !ioerror_;
}

void ByteReader::loadWindow(int64_t pos) {
    eofTag_ = false;
    cstart_ = pos < 0 ? 0 : pos;
    cpos_ = 0;
    wlen_ = 0;
    int64_t n = std::min(fsize_ - cstart_, windowSize_);
    if (n <= 0) {
        eofTag_ = true;
        return;
    }
    if (!src_) {
        ioerror_ = true;
        return;
    }
    if (static_cast<int64_t>(cache_.size()) < windowSize_) cache_.resize(static_cast<size_t>(windowSize_));
    ioerror_ = true;
    if (src_->readAt(cstart_, cache_.data(), n)) {
        wlen_ = n;
        ioerror_ = false;
    }
}

void ByteReader::cSeek(int64_t pos) {
    if (ioerror_) return;
    if (pos >= cstart_ && pos < cstart_ + wlen_) {
        cpos_ = pos - cstart_;
        return;
    }
    loadWindow(pos);
}

int64_t ByteReader::cBlockRead(uint8_t* dst, int64_t n) {
    if (dst == nullptr || n < 0) {
        ioerror_ = true;
        return 0;
    }
    int64_t done = 0;
    while (done < n) {
        int64_t avail = wlen_ - cpos_;
        if (avail <= 0) {
            int64_t pos = getFilePos();
            int64_t want = n - done;
            // A large rest goes straight from the source into the destination.
            if (src_ && want >= windowSize_ && pos >= 0 && want <= fsize_ - pos) {
                if (!src_->readAt(pos, dst + done, want)) {
                    ioerror_ = true;
                    std::memset(dst + done, 0, static_cast<size_t>(want));
                    return done;
                }
                done += want;
                cstart_ = pos + want;
                cpos_ = 0;
                wlen_ = 0;
                break;
            }
            loadWindow(pos);
            avail = wlen_;
            if (ioerror_ || avail <= 0) {
                // Past the end of the file: never copy beyond it.
                std::memset(dst + done, 0, static_cast<size_t>(n - done));
                ioerror_ = true;
                eofTag_ = true;
                return done;
            }
        }
        int64_t k = std::min(avail, n - done);
        std::memcpy(dst + done, cache_.data() + cpos_, static_cast<size_t>(k));
        cpos_ += k;
        done += k;
    }
    ioerror_ = false;
    return done;
}

uint16_t ByteReader::read16(bool isLittEnd) {
    if (ioerror_) return 0;
    eofTag_ = false;
    if (getFilePos() > fsize_ - 2) {
        ioerror_ = true;
        eofTag_ = true;
        return 0;
    }
    uint8_t b[2];
    if (cpos_ + 2 <= wlen_) {
        b[0] = cache_[static_cast<size_t>(cpos_)];
        b[1] = cache_[static_cast<size_t>(cpos_ + 1)];
        cpos_ += 2;
    } else {
        cBlockRead(b, 2);
        if (ioerror_) return 0;
    }
    ioerror_ = false;
    return isLittEnd ? static_cast<uint16_t>(b[0] | (b[1] << 8)) : static_cast<uint16_t>((b[0] << 8) | b[1]);
}

uint32_t ByteReader::read32(bool isLittEnd) {
    if (ioerror_) return 0;
    ioerror_ = true;
    eofTag_ = false;
    if (getFilePos() > fsize_ - 4) {
        eofTag_ = true;
        return 0;
    }
    uint8_t b[4];
    if (cpos_ + 4 <= wlen_) {
        std::memcpy(b, cache_.data() + cpos_, 4);
        cpos_ += 4;
        ioerror_ = false;
    } else {
        cBlockRead(b, 4);
        if (ioerror_) return 0;
    }
    if (isLittEnd)
        return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
               (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}

float ByteReader::readSingle(bool isLE) {
    uint32_t bits = read32(isLE);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

bool ByteReader::readNBytes(uint8_t* dst, int64_t n) {
    if (ioerror_) return false;
    eofTag_ = false;
    if (n < 0 || dst == nullptr || fsize_ - getFilePos() < n) {
        ioerror_ = true;
        eofTag_ = true;
        return false;
    }
    cBlockRead(dst, n);
    if (ioerror_) return false;
    return true;
}

void ByteReader::readNChars(int32_t n, std::string& out) {
    out.clear();
    if (ioerror_ || n <= 0) return;
    std::string buf(static_cast<size_t>(n), '\0');
    readNBytes(reinterpret_cast<uint8_t*>(buf.data()), n);
    size_t z = buf.find('\0');
    out.assign(buf, 0, z == std::string::npos ? buf.size() : z);
    ioerror_ = false;
}

void ByteReader::blockWrite(const uint8_t* data, size_t n) {
    if (ioerror_) return;
    ioerror_ = true;
    if (wfd_ < 0) return;
    while (n > 0) {
        ssize_t w = ::write(wfd_, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    ioerror_ = false;
}

void ByteReader::write16(uint16_t v, bool isLE) {
    uint8_t b[2];
    if (isLE) {
        b[0] = static_cast<uint8_t>(v & 0xFF);
        b[1] = static_cast<uint8_t>(v >> 8);
    } else {
        b[0] = static_cast<uint8_t>(v >> 8);
        b[1] = static_cast<uint8_t>(v & 0xFF);
    }
    blockWrite(b, 2);
}

void ByteReader::write32(uint32_t v, bool isLE) {
    uint8_t b[4];
    for (int i = 0; i < 4; ++i) {
        int shift = isLE ? 8 * i : 8 * (3 - i);
        b[i] = static_cast<uint8_t>((v >> shift) & 0xFF);
    }
    blockWrite(b, 4);
}

void ByteReader::writeNChars(std::string_view text, size_t count) {
    std::string bytes(count, '\0');
    std::memcpy(bytes.data(), text.data(), std::min(count, text.size()));
    blockWrite(reinterpret_cast<const uint8_t*>(bytes.data()), count);
}

} // namespace voren::dicom
