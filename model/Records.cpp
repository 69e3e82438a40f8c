#include "model/Records.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <algorithm>
#include <atomic>

#include <omp.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace voren {

namespace {
constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kLargeBlock = std::size_t(4) << 20;
constexpr std::size_t kPage = 4096;
} // namespace

namespace {
std::size_t LargeBlockBytes(std::size_t bytes) {
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}
} // namespace

void* AllocateBufferBytes(std::size_t bytes) noexcept {
    if (bytes < kLargeBlock) return std::malloc(bytes ? bytes : 1);
    // A mapping of its own, 2 MiB aligned: the surplus of a larger mapping is
    // given back on both sides.
    const std::size_t rounded = LargeBlockBytes(bytes);
    if (rounded < bytes || rounded > std::size_t(-1) - kHugePage) return nullptr;
    void* raw = ::mmap(nullptr, rounded + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) ::munmap(raw, aligned - start);
    const std::uintptr_t end = start + rounded + kHugePage;
    if (end > aligned + rounded) ::munmap(reinterpret_cast<void*>(aligned + rounded), end - aligned - rounded);
    void* p = reinterpret_cast<void*>(aligned);
    // Not advised for huge pages: where free 2 MiB blocks go back to a
    // hypervisor, each first write of a huge page waited for it (gamma on one
    // thread 0.5-7 s instead of 1.2 s, nine tenths of it zeroing pages).
    // On a freshly booted guest huge pages were faster (new volumes on 16
    // threads: gamma 0.11-0.15 s against 0.19-0.23 s, ConvertDose 1.47 s
    // against 1.9 s). Probably the stalls came from the usual defrag setting
    // ("madvise"): an advised fault compacts memory itself when no free 2 MiB
    // block is left, which a fragmented memory makes slow; plain pages never do.
    return p;
}

void FreeBufferBytes(void* p, std::size_t bytes) noexcept {
    if (!p) return;
    if (bytes < kLargeBlock)
        std::free(p);
    else
        ::munmap(p, LargeBlockBytes(bytes));
}

namespace {
// Pieces of a large read: each is read by one thread, which faults in the
// fresh pages it fills (page faults are the dearer half of filling new memory).
constexpr std::size_t kReadPiece = std::size_t(2) << 20;
constexpr int kMaxReadThreads = 8;

bool ReadRange(int fd, char* p, std::size_t from, std::size_t to) noexcept {
    return ReadFileAt(fd, p + from, to - from, from) == to - from;
}
} // namespace

std::size_t ReadFileAt(int fd, void* dst, std::size_t n, std::uint64_t offset) noexcept {
    char* p = static_cast<char*>(dst);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, p + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

void PopulateBufferPages(void* p, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
    if (bytes < kPage) return;
    const auto start = reinterpret_cast<std::uintptr_t>(p) / kPage * kPage;
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes + kPage - 1) / kPage * kPage;
    // Advice only: pages it leaves out are faulted in when first written.
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)bytes;
#endif
}

int FillThreads(std::size_t bytes) noexcept {
    const std::size_t pieces = (bytes + kReadPiece - 1) / kReadPiece;
    if (pieces < 2 || omp_in_parallel()) return 1;
    return static_cast<int>(std::min<std::size_t>({pieces, static_cast<std::size_t>(kMaxReadThreads),
                                                    static_cast<std::size_t>(std::max(1, omp_get_max_threads()))}));
}

bool ReadFileBytes(int fd, void* buffer, std::size_t bytes) noexcept {
    if (bytes == 0) return true;
    if (!buffer) return false;
    char* p = static_cast<char*>(buffer);
    const int threads = FillThreads(bytes);
    if (threads <= 1) return ReadRange(fd, p, 0, bytes);
    const int64_t pieces = static_cast<int64_t>((bytes + kReadPiece - 1) / kReadPiece);
    std::atomic<bool> ok{true};
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (int64_t k = 0; k < pieces; ++k) {
        if (!ok.load(std::memory_order_relaxed)) continue;
        const std::size_t from = static_cast<std::size_t>(k) * kReadPiece;
        const std::size_t to = std::min(bytes, from + kReadPiece);
        PopulateBufferPages(p + from, to - from);
        if (!ReadRange(fd, p, from, to)) ok.store(false, std::memory_order_relaxed);
    }
    return ok.load();
}

void CopyBufferBytes(void* dst, const void* src, std::size_t bytes) noexcept {
    char* d = static_cast<char*>(dst);
    const char* s = static_cast<const char*>(src);
    const int threads = FillThreads(bytes);
    if (threads <= 1) {
        if (bytes) std::memcpy(d, s, bytes);
        return;
    }
    const int64_t pieces = static_cast<int64_t>((bytes + kReadPiece - 1) / kReadPiece);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (int64_t k = 0; k < pieces; ++k) {
        const std::size_t from = static_cast<std::size_t>(k) * kReadPiece;
        const std::size_t n = std::min(bytes - from, kReadPiece);
        PopulateBufferPages(d + from, n);
        std::memcpy(d + from, s + from, n);
    }
}

bool ReadFileIntoBuffer(int fd, void* buffer, std::size_t bufferBytes, std::size_t bytes) noexcept {
    if (bytes > bufferBytes || (bytes > 0 && !buffer)) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) < bytes) return false;
    // The bytes are copied into the buffer: nothing another program does to
    // the file afterwards reaches the loaded data.
    return ReadFileBytes(fd, buffer, bytes);
}

namespace {
template <class T>
void Fill(std::variant<std::monostate, BufferVector<int16_t>, BufferVector<double>, BufferVector<int64_t>,
                       BufferVector<float>>& data,
          std::size_t count, bool zero) {
    BufferVector<T> v(count);
    // A large block is a fresh anonymous mapping: it reads as zeros already,
    // and its pages are zeroed by the kernel when first written, in whichever
    // thread writes them (a parallel loop filling a new volume does it in
    // parallel). Only a small block is cleared here.
    if (zero && count && count * sizeof(T) < kLargeBlock) std::memset(v.data(), 0, count * sizeof(T));
    data = std::move(v);
}
} // namespace

bool PolyPointer::ReadFrom(int fd, std::size_t bytes) noexcept {
    return ReadFileIntoBuffer(fd, p(), byteSize(), bytes);
}

bool PolyPointer::Allocate(Kind kind, std::size_t count, bool zero) noexcept {
    data_ = std::monostate{};
    try {
        switch (kind) {
        case Kind::None:
            break;
        case Kind::Int16:
            Fill<int16_t>(data_, count, zero);
            break;
        case Kind::Float64:
            Fill<double>(data_, count, zero);
            break;
        case Kind::Int64:
            Fill<int64_t>(data_, count, zero);
            break;
        case Kind::Float32:
            Fill<float>(data_, count, zero);
            break;
        }
    } catch (const std::exception&) {
        data_ = std::monostate{};
        return false;
    }
    return true;
}

std::size_t PolyPointer::count() const {
    return std::visit(
        [](const auto& v) -> std::size_t {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>)
                return 0;
            else
                return v.size();
        },
        data_);
}

std::size_t PolyPointer::byteSize() const {
    return std::visit(
        [](const auto& v) -> std::size_t {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>)
                return 0;
            else
                return v.size() * sizeof(typename std::decay_t<decltype(v)>::value_type);
        },
        data_);
}

void* PolyPointer::p() {
    return std::visit(
        [](auto& v) -> void* {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>)
                return nullptr;
            else
                return v.data();
        },
        data_);
}

const void* PolyPointer::p() const {
    return const_cast<PolyPointer*>(this)->p();
}

} // namespace voren
