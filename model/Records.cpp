#include "model/Records.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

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
    // Not advised for huge pages: with the usual defrag setting ("madvise")
    // an advised fault compacts memory itself when no free 2 MiB block is
    // left, and its first write can stall for seconds; plain pages never do
    // (the figures are in the notes of bench/gamma_plastimatch.cpp).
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
// Threads of a large read or copy into fresh memory: beyond eight the page
// faults (the dearer half of filling new memory) contend in the kernel's page
// allocator and add more CPU time than speed (see bench/mainroad_bench.cpp).
constexpr int kMaxFillThreads = 8;
} // namespace

FillRegions::FillRegions(const void* p, std::size_t bytes) noexcept
    : start_(reinterpret_cast<std::uintptr_t>(p)), bytes_(bytes) {
    if (bytes == 0) return;
    const std::uintptr_t last = start_ + (bytes - 1);
    count_ = static_cast<int64_t>(last / kBytes - start_ / kBytes) + 1;
}

std::size_t FillRegions::Begin(int64_t k) const noexcept {
    if (k <= 0) return 0;
    if (k >= count_) return bytes_;
    const std::uintptr_t boundary = (start_ / kBytes + static_cast<std::uintptr_t>(k)) * kBytes;
    return static_cast<std::size_t>(boundary - start_);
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
    const std::size_t pieces = (bytes + FillRegions::kBytes - 1) / FillRegions::kBytes;
    if (pieces < 2 || omp_in_parallel()) return 1;
    return static_cast<int>(
        std::min<std::size_t>({pieces, static_cast<std::size_t>(kMaxFillThreads),
                               static_cast<std::size_t>(std::max(1, omp_get_max_threads()))}));
}

void ReleaseInBackground(std::function<void()> release) noexcept {
    try {
        auto task = std::make_shared<std::function<void()>>(std::move(release));
        try {
            std::thread([task] { (*task)(); }).detach();
        } catch (...) {
            (*task)(); // no thread: here
        }
    } catch (...) {
        // No memory for the task: `release` itself was not moved from.
        if (release) release();
    }
}

void ForEachFillPiece(int threads, int64_t pieces, const std::function<void(int64_t, int)>& body) noexcept {
    if (pieces <= 0) return;
    if (threads <= 1 || pieces == 1 || omp_in_parallel()) {
        for (int64_t k = 0; k < pieces; ++k) body(k, 0);
        return;
    }
    std::atomic<int64_t> next{0};
#pragma omp parallel
    {
        const int slot = omp_get_thread_num();
        if (slot < threads)
            for (int64_t k = next.fetch_add(1, std::memory_order_relaxed); k < pieces;
                 k = next.fetch_add(1, std::memory_order_relaxed))
                body(k, slot);
    }
}

void PopulateBufferRegions(void* p, std::size_t bytes, int threads) noexcept {
    if (!p || bytes == 0) return;
    const FillRegions regions(p, bytes);
    char* c = static_cast<char*>(p);
    ForEachFillPiece(threads > 0 ? threads : FillThreads(bytes), regions.size(), [&](int64_t k, int) {
        PopulateBufferPages(c + regions.Begin(k), regions.Begin(k + 1) - regions.Begin(k));
    });
}

bool ReadFileBytes(int fd, void* buffer, std::size_t bytes) noexcept {
    if (bytes == 0) return true;
    if (!buffer) return false;
    char* p = static_cast<char*>(buffer);
    const int threads = FillThreads(bytes);
    if (threads <= 1) return ReadFileAt(fd, p, bytes, 0) == bytes;
    // Whole regions to each thread: it faults in the fresh pages it fills and reads into them.
    const FillRegions regions(p, bytes);
    std::atomic<bool> ok{true};
    ForEachFillPiece(threads, regions.size(), [&](int64_t k, int) {
        if (!ok.load(std::memory_order_relaxed)) return;
        const std::size_t from = regions.Begin(k), n = regions.Begin(k + 1) - from;
        PopulateBufferPages(p + from, n);
        if (ReadFileAt(fd, p + from, n, from) != n) ok.store(false, std::memory_order_relaxed);
    });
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
    const FillRegions regions(d, bytes);
    ForEachFillPiece(threads, regions.size(), [&](int64_t k, int) {
        const std::size_t from = regions.Begin(k), n = regions.Begin(k + 1) - from;
        PopulateBufferPages(d + from, n);
        std::memcpy(d + from, s + from, n);
    });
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
