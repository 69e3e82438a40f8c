#include "model/Records.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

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

bool ReadFileIntoBuffer(int fd, void* buffer, std::size_t bufferBytes, std::size_t bytes) noexcept {
    if (bytes > bufferBytes || (bytes > 0 && !buffer)) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) < bytes) return false;
    if (bufferBytes >= kLargeBlock && bytes > 0 && S_ISREG(st.st_mode)) {
        // The file's pages mapped privately over the block's own pages: no
        // copy and no zeroing; a page is copied only when it is first written.
        // Mapped read-only first, so that filling the page tables shares the
        // page cache's pages instead of copying each one.
        const std::size_t pages = (bytes + kPage - 1) / kPage * kPage;
        void* m = ::mmap(buffer, pages, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, fd, 0);
        if (m == buffer && ::mprotect(buffer, pages, PROT_READ | PROT_WRITE) == 0) {
            // Bytes of the last page beyond the end of the file read as zeros
            // there; the voxels end before.
            return true;
        }
        // The block's own memory again, then an ordinary read.
        if (::mmap(buffer, pages, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != buffer)
            return false;
    }
    char* p = static_cast<char*>(buffer);
    std::size_t got = 0;
    while (got < bytes) {
        const ssize_t n = ::pread(fd, p + got, bytes - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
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
