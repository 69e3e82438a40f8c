#pragma once
// Windowed binary file access of the DICOM reader (its "filecache"): reads a
// file through a sliding window, delivers 16/32-bit integers and singles in
// either byte order, fixed-length blocks and 8-bit text, and writes the same
// kinds of values to a new file. Errors are reported only through the
// ioError()/eofTag() flags (plus errorText() after a failed open).
//
// This is not the project model's FileCache: it lives in voren::dicom.
// Positions are 64-bit internally; files larger than INT32_MAX bytes are
// refused at open instead of wrapping.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace voren::dicom {

// An allocator whose resize leaves new bytes as they are: a value buffer is
// read over in full at once (or cleared on failure), so zeroing its half
// megabyte of pixels first would only cost time.
template <class T> struct UninitAllocator : std::allocator<T> {
    template <class U> struct rebind {
        using other = UninitAllocator<U>;
    };
    UninitAllocator() = default;
    template <class U> UninitAllocator(const UninitAllocator<U>&) noexcept {}
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... A> void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};

// Owned bytes of a value or a pixel buffer. A count alone (resize(n) or
// ByteBuffer(n)) leaves the bytes unset: only where every byte is written
// next. With a value or a list it fills as usual.
using ByteBuffer = std::vector<uint8_t, UninitAllocator<uint8_t>>;

// Where the reader takes its bytes from: a file or a span of memory.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual int64_t size() const = 0;
    // Reads exactly n bytes at offset (n <= size - offset); false on an error.
    virtual bool readAt(int64_t offset, uint8_t* dst, int64_t n) = 0;
};

enum class CacheOpenMode { comRead = 0, comWrite = 1 };

class ByteReader {
public:
    static constexpr int64_t kDefaultWindow = 32768;
    static constexpr int64_t kMaxFileSize = INT32_MAX;

    explicit ByteReader(int64_t windowSize = kDefaultWindow);
    ~ByteReader();
    ByteReader(const ByteReader&) = delete;
    ByteReader& operator=(const ByteReader&) = delete;

    // comRead: opens an existing regular file read-only with a shared advisory
    // lock and loads the window at 0. comWrite: creates (truncates) the file.
    // Returns !ioError().
    bool Create(const std::filesystem::path& file, CacheOpenMode mode);
    // Reads from memory that the caller keeps alive while the reader is used.
    bool OpenMemory(const uint8_t* data, size_t n);
    bool OpenMemory(std::string_view bytes) {
        return OpenMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    void Close();

    bool ioError() const { return ioerror_; }
    bool eofTag() const { return eofTag_; }
    // Why the last Create failed (empty otherwise).
    const std::string& errorText() const { return errorText_; }
    const std::filesystem::path& fileName() const { return cfilename_; }

    int64_t fileSize() const { return fsize_; }
    int64_t getFilePos() const { return cstart_ + cpos_; }
    int64_t bytesLeft() const { return fsize_ - getFilePos(); }
    // The current window (for tests and diagnostics).
    int64_t windowStart() const { return cstart_; }
    int64_t windowLength() const { return wlen_; }

    // Absolute move; nothing while ioError() is set. A position inside the
    // window only moves the cursor; any other loads a window there.
    void cSeek(int64_t pos);
    void cJump(int64_t delta) { cSeek(getFilePos() + delta); }

    // Copies n bytes from the current position into dst. Never copies past the
    // end of the file: missing bytes are zero-filled and ioError()/eofTag() are
    // set. Returns the number of bytes copied from the file.
    int64_t cBlockRead(uint8_t* dst, int64_t n);

    uint16_t read16(bool isLittEnd);
    uint32_t read32(bool isLittEnd);
    float readSingle(bool isLE);
    // Fills n bytes; false (dst untouched, both flags set) when fewer remain.
    bool readNBytes(uint8_t* dst, int64_t n);
    bool readNBytes(ByteBuffer& buf) { return readNBytes(buf.data(), static_cast<int64_t>(buf.size())); }
    // Reads n bytes as 8-bit text up to the first zero byte. Clears ioError()
    // afterwards, so a read at the end of the file leaves the reader usable.
    void readNChars(int32_t n, std::string& out);

    // Writers (comWrite); nothing while ioError() is set.
    void blockWrite(const uint8_t* data, size_t n);
    void write16(uint16_t v, bool isLE);
    void write32(uint32_t v, bool isLE);
    void writeNChars(std::string_view text, size_t count);
    void writeNBytes(const ByteBuffer& buf) { blockWrite(buf.data(), buf.size()); }

private:
    void loadWindow(int64_t pos);
    void resetState();

    std::unique_ptr<ByteSource> src_;
    int wfd_ = -1;
    int64_t windowSize_;
    std::vector<uint8_t> cache_;
    int64_t wlen_ = 0;
    int64_t fsize_ = 0;
    int64_t cstart_ = 0;
    int64_t cpos_ = 0;
    bool eofTag_ = false;
    bool ioerror_ = true;
    std::filesystem::path cfilename_;
    std::string errorText_;
};

} // namespace voren::dicom
