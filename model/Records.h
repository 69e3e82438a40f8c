#pragma once
// Small records shared by every subsystem: points, angles, segments, bins,
// colours, gamma results, progress, typed buffers and the array types.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "model/FileDescriptor.h"
#include "model/Limits.h"

namespace voren {

// A point in space (cm).
struct T3DFPoint {
    double X = 0.0;
    double Y = 0.0;
    double Z = 0.0;
};

// A point in a plane (cm).
struct T2DFPoint {
    double X = 0.0;
    double Y = 0.0;
};

// A colour table entry; also used as a plain triple of integers.
struct cRGB {
    int32_t Red = 0;
    int32_t Green = 0;
    int32_t Blue = 0;
};

// Collimator, gantry and table angles (degrees).
struct T3DAngles {
    double C = 0.0;
    double G = 0.0;
    double T = 0.0;
};

// A line segment from (x0, y0) to (x1, y1) and the index of the level it belongs to.
struct TSegment {
    double x0 = 0.0;
    double y0 = 0.0;
    double x1 = 0.0;
    double y1 = 0.0;
    int32_t h = 0;
};

// A closed rectangle with left <= right and top <= bottom.
struct TBin2D {
    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;

    // True when the segment from (x0, y0) to (x1, y1) touches the rectangle
    // (defined with the geometry helpers, Geometry.cpp).
    bool SegmentCrossesBin(double x0, double y0, double x1, double y1) const;
};

// An integer rectangle, bounds inclusive.
struct TRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
};

// A ray: start point and direction.
struct TRay {
    double X = 0.0;
    double Y = 0.0;
    double Z = 0.0;
    double dX = 0.0;
    double dY = 0.0;
    double dZ = 0.0;
};

// A colour with alpha, one byte per channel.
struct cRGBA {
    uint8_t Red = 0;
    uint8_t Green = 0;
    uint8_t Blue = 0;
    uint8_t Alpha = 0;
};

// Results of a gamma analysis, in total and per structure.
struct TGammaResults {
    bool gaLocal = false;  // local rather than global dose difference
    int32_t gpass = 0;     // points passing
    int32_t ganalyzed = 0; // points analysed
    int32_t gTotal = 0;    // filled by the caller of the gamma engine
    int32_t goutside = 0;  // reference points outside the evaluated dose (not analysed)
    int32_t gbelow = 0;    // reference points whose evaluated dose is at or below its threshold (not analysed)
    std::array<std::string, limits::MaxStructures> sNames{};
    std::array<std::string, limits::MaxStructures> sTypes{};
    std::array<int32_t, limits::MaxStructures> analyzed{};
    std::array<int32_t, limits::MaxStructures> passed{};
};

// State of a long computation: position, abort and stop flags, step
// bookkeeping and the error text. Plain data; whoever runs the computation resets it.
struct TProgress {
    double Progress = 0.0;
    bool Aborted = false;
    bool Stoped = false;
    double counter = 0.0;
    double delta = 0.0;
    double MaxSize = 0.0;
    std::string ErrorMsg;
};

// Allocator of voxel and pixel buffers: large blocks are mappings of their
// own, 2 MiB aligned, and elements are default-initialised, so a buffer that
// is about to be filled from a file is not zeroed first.
void* AllocateBufferBytes(std::size_t bytes) noexcept;
void FreeBufferBytes(void* p, std::size_t bytes) noexcept;
// Fills the first `bytes` bytes of a buffer of `bufferBytes` bytes from the
// start of the open file fd: the bytes are copied into the buffer (see
// ReadFileBytes), so a file changed or truncated afterwards changes nothing
// loaded. False when the file is shorter or cannot be read.
bool ReadFileIntoBuffer(int fd, void* buffer, std::size_t bufferBytes, std::size_t bytes) noexcept;
// Reads `bytes` bytes from the start of the open file fd into `buffer`. A
// large read is split into pieces of 2 MiB read by up to eight threads at
// once, each of which also faults in the pages its piece fills. False when the
// file ends early or cannot be read.
bool ReadFileBytes(int fd, void* buffer, std::size_t bytes) noexcept;
// The threads ReadFileBytes and CopyBufferBytes fill `bytes` bytes with (1
// inside a parallel region): more than pay for the fresh pages' faults only
// burn CPU time in the kernel's page allocator.
int FillThreads(std::size_t bytes) noexcept;
// Copies `bytes` bytes; a large copy in pieces on several threads (each
// faults in the fresh pages of the piece it writes).
void CopyBufferBytes(void* dst, const void* src, std::size_t bytes) noexcept;
// Faults in the pages of [p, p + bytes) for writing ahead of the writes, in
// one call instead of one fault a page.
void PopulateBufferPages(void* p, std::size_t bytes) noexcept;
// PopulateBufferPages on up to `threads` threads (FillThreads when 0), each
// taking whole FillRegions.
void PopulateBufferRegions(void* p, std::size_t bytes, int threads = 0) noexcept;
// Runs `release` (the release of large buffers) on a thread of its own that
// nobody waits for, on the calling thread when no thread can be had: giving
// the pages of tens of megabytes back to the system takes milliseconds, which
// a caller done with the memory need not wait for. A process that ends
// meanwhile frees the rest with its exit.
void ReleaseInBackground(std::function<void()> release) noexcept;
// Runs body(k, slot) for every piece k in [0, pieces), each once, on up to
// `threads` threads (on the calling thread alone inside a parallel region);
// `slot` (below `threads`) is the running thread's own, for buffers of its
// own. The pieces go to the first threads of a team of the usual size: a
// team of fewer would make the OpenMP run-time end the others, and start new
// ones for the next region of all threads. `body` must not throw.
void ForEachFillPiece(int threads, int64_t pieces,
                      const std::function<void(int64_t piece, int slot)>& body) noexcept;

// The pages of one 2 MiB-aligned stretch of addresses share one page-table
// page, whose lock every first write of one of them takes: threads that fill
// fresh memory at once each take whole regions, so that none waits for the
// faults of another. [p, p + bytes) split at the 2 MiB boundaries of the
// address space: region k is [Begin(k), Begin(k + 1)) (offsets from p), the
// first and the last possibly shorter; a buffer of AllocateBufferBytes of
// 4 MiB or more starts at a boundary.
class FillRegions {
public:
    static constexpr std::size_t kBytes = std::size_t(2) << 20;
    FillRegions(const void* p, std::size_t bytes) noexcept;
    int64_t size() const noexcept { return count_; }
    std::size_t Begin(int64_t k) const noexcept;
    // The first of the elements of `elemBytes` bytes from p whose first byte
    // lies in region k (or after it): FirstElement(size(), e) is the element count.
    int64_t FirstElement(int64_t k, std::size_t elemBytes) const noexcept {
        return static_cast<int64_t>((Begin(k) + elemBytes - 1) / elemBytes);
    }

private:
    std::uintptr_t start_ = 0;
    std::size_t bytes_ = 0;
    int64_t count_ = 0;
};

template <class T> struct BufferAllocator {
    using value_type = T;
    BufferAllocator() = default;
    template <class U> BufferAllocator(const BufferAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
        void* p = AllocateBufferBytes(n * sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) noexcept { FreeBufferBytes(p, n * sizeof(T)); }
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... A> void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
    template <class U> bool operator==(const BufferAllocator<U>&) const noexcept { return true; }
};
template <class T> using BufferVector = std::vector<T, BufferAllocator<T>>;

// A buffer of 16-bit signed, 64-bit float, 64-bit signed or 32-bit float values
// (voxels and plane pixels). It owns its values; the typed views give nullptr
// unless the buffer holds that type.
class PolyPointer {
public:
    enum class Kind { None, Int16, Float64, Int64, Float32 };

    // Replaces the content by `count` zero values of `kind` (left unset when
    // `zero` is false: the caller fills every value). False (and an empty
    // buffer) when the memory cannot be had.
    bool Allocate(Kind kind, std::size_t count, bool zero = true) noexcept;
    // Frees the values.
    void Release() noexcept { data_ = std::monostate{}; }
    // Fills the first `bytes` bytes from the start of the open file fd (see
    // ReadFileIntoBuffer); false when they do not fit or cannot be read.
    bool ReadFrom(int fd, std::size_t bytes) noexcept;

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool empty() const { return kind() == Kind::None; }
    std::size_t count() const;
    std::size_t byteSize() const;

    void* p();
    const void* p() const;
    int16_t* pi() { return ptr<int16_t>(); }
    double* pf() { return ptr<double>(); }
    int64_t* pc() { return ptr<int64_t>(); }
    float* ps() { return ptr<float>(); }
    const int16_t* pi() const { return ptr<int16_t>(); }
    const double* pf() const { return ptr<double>(); }
    const int64_t* pc() const { return ptr<int64_t>(); }
    const float* ps() const { return ptr<float>(); }

private:
    template <class T> T* ptr() {
        auto* v = std::get_if<BufferVector<T>>(&data_);
        return v ? v->data() : nullptr;
    }
    template <class T> const T* ptr() const {
        auto* v = std::get_if<BufferVector<T>>(&data_);
        return v ? v->data() : nullptr;
    }
    // Alternative order matches Kind.
    std::variant<std::monostate, BufferVector<int16_t>, BufferVector<double>, BufferVector<int64_t>,
                 BufferVector<float>>
        data_;
};

// Array types.
using T1DArray = std::vector<double>;
using T2DArray = std::vector<T1DArray>; // a grid indexed [i][j]
using TSegArray = std::vector<TSegment>;
using TMatrix3 = std::array<double, 9>; // 3 x 3, row by row
using ColorLookUp = std::array<cRGB, 256>;
using T4Color = std::vector<cRGBA>;
using T2Dvertex = std::vector<T2DFPoint>;
using T3Dvertex = std::vector<T3DFPoint>;
using TByteBuffer = std::vector<uint8_t>;
using TFloatBuffer = std::vector<double>;
using TLongBuffer = std::vector<int32_t>;
using TFloatArray = std::vector<double>;
using TSingArray = std::vector<float>;
using TsIntArray = std::vector<int16_t>;
using TInt64Array = std::vector<int64_t>;

} // namespace voren
