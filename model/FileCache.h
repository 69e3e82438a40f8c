#pragma once
// Windowed access to one large binary file: sequential block reads served from
// a window that moves forward through the file, or block writes collected in a
// window that is written out when full, on Flush and (as a last resort) on
// destruction. Offsets are 64-bit.
#include "model/FileDescriptor.h"
#include "model/MemBuffer.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace voren {

class FileCache {
public:
    enum Mode : int32_t { ReadMode = 0, WriteMode = 1 };
    // Largest window a cache allocates.
    static constexpr int32_t MaxWindow = 1 << 30;

    // Read mode opens an existing file for shared reading, takes its size and
    // loads the first window (with loadFirst false, only when the first bytes
    // are asked for: a reader that copies inside the kernel or maps the file
    // never reads it); write mode creates the file (an existing one is emptied)
    // with a window of csize0 bytes. IOError() tells whether that failed.
    FileCache(const std::filesystem::path& fileName0, int32_t openMode0, int32_t csize0,
              bool loadFirst = true);
    // Writes what the write window still holds and closes the file. Writers call
    // Flush() and check it before: a failure here can only be logged.
    ~FileCache();
    FileCache(const FileCache&) = delete;
    FileCache& operator=(const FileCache&) = delete;

    // Copies the next bytes of the file into the start of eBuff's block, at most
    // the smaller of its size and the window size; when the request would reach
    // the end of the window, the window is first reloaded at the next unread
    // byte. The number of bytes copied; 0 at the end of the file or on failure.
    // eBuff's read cursor is not changed.
    int32_t cBlockRead(MemBuffer* eBuff) {
        if (!eBuff || eBuff->bsize() <= 0) {
            ioError_ = true;
            return 0;
        }
        return cBlockRead(eBuff->bpter(), eBuff->bsize());
    }
    // The same into dst, for at most n bytes.
    int32_t cBlockRead(uint8_t* dst, int32_t n) {
        // Served from the current window: the common case of a record loop.
        if (dst && n > 0 && n < cSize_ && cPos_ + static_cast<int64_t>(n) < wLen_) {
            std::memcpy(dst, window_.get() + cPos_, static_cast<size_t>(n));
            cPos_ += n;
            ioError_ = false;
            return n;
        }
        return cBlockReadSlow(dst, n);
    }
    // Read mode: the next n bytes in place inside the current window, which then
    // count as read, or nullptr (nothing consumed) when they are not all in the
    // window; cBlockRead then serves them. Valid until the next read.
    const uint8_t* cBlockTake(int32_t n) {
        if (n <= 0 || n >= cSize_ || cPos_ + static_cast<int64_t>(n) >= wLen_) return nullptr;
        const uint8_t* p = window_.get() + cPos_;
        cPos_ += n;
        ioError_ = false;
        return p;
    }

    // Read mode: the next read starts at byte `offset` (the window is reloaded
    // there). False on a read failure.
    bool SeekRead(int64_t offset) { return openMode_ == ReadMode && LoadWindow(offset); }

    // Appends eBuff's whole block (wSize is not used) to the window, writing the
    // window out first when the block would fill it. The number of bytes taken;
    // 0 when that write fails.
    int32_t aBlockWrite(MemBuffer* eBuff, int32_t wSize);
    // The same for n bytes from src.
    int32_t aBlockWrite(const uint8_t* src, int32_t n);

    // Writes the collected bytes. True when nothing is left to write.
    bool Flush();

    // Write mode: appends n bytes of the file `from` (a read-mode cache) taken at
    // byte offset `fromOffset`, copied inside the kernel where the file systems
    // allow it. The collected bytes are written first. The number of bytes
    // appended; fewer than n on failure (IOError) or when `from` ends early.
    int64_t AppendFrom(const FileCache& from, int64_t fromOffset, int64_t n);
    // Write mode: appends n bytes from src straight to the file (the collected
    // bytes are written first), in writes of at most kDirectPiece bytes. The
    // number of bytes appended; fewer than n on failure (IOError).
    int64_t AppendDirect(const uint8_t* src, int64_t n);
    // Write mode: asks the file system to set aside disk for `bytes` more
    // beyond what is written (the size stays): later writes then find their
    // blocks allocated in one piece. A hint; false when it was not taken.
    bool Reserve(int64_t bytes);
    // The largest single write of AppendDirect (kLargestWrite).
    static constexpr int64_t kDirectPiece = static_cast<int64_t>(kLargestWrite);

    // Read mode: up to n bytes at byte `offset` copied into dst, straight from
    // the file (the window and the read position stay as they are; safe beside
    // other readers of the same cache). The number copied: short at the end of
    // the file, 0 on failure.
    int64_t ReadAt(uint8_t* dst, int64_t n, int64_t offset) const;
    // The file's size now (it may have changed since it was opened); -1 when
    // it cannot be taken.
    int64_t CurrentSize() const;

    // Read mode: the file offset of the next unread byte; write mode: the file
    // length once the collected bytes are written.
    int64_t getFilePos() const { return cStart_ + cPos_; }

    bool IOError() const { return ioError_; }
    bool eofTag() const { return eofTag_; }
    bool Flushed() const { return flushed_; }
    int64_t fsize() const { return fsize_; }
    int64_t cStart() const { return cStart_; }
    int32_t cPos() const { return cPos_; }
    int32_t cSize() const { return cSize_; }
    // Bytes of the current window (read mode).
    int32_t windowLength() const { return wLen_; }
    int32_t OpenMode() const { return openMode_; }
    const std::filesystem::path& FileName() const { return fileName_; }
    bool isOpen() const { return fHandle_.valid(); }

private:
    int32_t cBlockReadSlow(uint8_t* dst, int32_t n);
    bool LoadWindow(int64_t offset);
    bool ensureWindow(int32_t capacity);

    UniqueFd fHandle_;
    int64_t fsize_ = 0;
    int64_t cStart_ = 0;
    int32_t cPos_ = 0;
    int32_t cSize_ = 0;
    int32_t wLen_ = 0; // valid bytes in the window (read mode)
    int32_t wCap_ = 0; // allocated bytes of the window
    bool eofTag_ = false;
    std::unique_ptr<uint8_t[]> window_;
    bool flushed_ = true;
    bool ioError_ = false;
    std::filesystem::path fileName_;
    int32_t openMode_ = ReadMode;
};

} // namespace voren
