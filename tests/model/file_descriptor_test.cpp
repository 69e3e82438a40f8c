// The one positioned read (short reads, EINTR and errors, through a pread
// that this test binary puts in the C library's place), the descriptor that
// closes itself, and the fill regions threads take of fresh memory.
#include "model/FileDescriptor.h"
#include "model/Records.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <fcntl.h>
#include <omp.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace voren;

namespace {

// What the next pread calls of the test do; empty: the real read.
struct Step {
    enum Kind { Real, Short, Interrupt, Fail } kind = Real;
    size_t bytes = 0; // Short: at most this many bytes
    int error = 0;    // Fail: this errno
};
std::deque<Step> gScript;
std::atomic<int> gCalls{0};

} // namespace

// Every pread of this test binary comes here (the model's readers call pread
// by name); without a script it is the system's own.
extern "C" ssize_t pread(int fd, void* buf, size_t n, off_t offset) {
    Step s;
    if (!gScript.empty()) {
        s = gScript.front();
        gScript.pop_front();
        ++gCalls;
    }
    switch (s.kind) {
    case Step::Interrupt:
        errno = EINTR;
        return -1;
    case Step::Fail:
        errno = s.error;
        return -1;
    case Step::Short:
        n = std::min(n, s.bytes);
        break;
    case Step::Real:
        break;
    }
    return static_cast<ssize_t>(::syscall(SYS_pread64, fd, buf, n, offset));
}

namespace {

std::string Numbered(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
    return s;
}

} // namespace

TEST(ReadFileAt, ShortReadsInterruptionsAndErrors) {
    vtest::TempDir dir;
    const std::string content = Numbered(10000);
    vtest::writeFile(dir / "f.bin", content);
    const UniqueFd fd(::open((dir / "f.bin").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    using S = Step;
    struct Case {
        const char* what;
        std::vector<Step> script;
        size_t n;
        uint64_t offset;
        size_t wantBytes;
        int wantError;
    };
    const Case cases[] = {
        {"one read", {}, 4000, 100, 4000, 0},
        {"short reads are read on", {{S::Short, 1}, {S::Short, 999}, {S::Short, 7}}, 4000, 100, 4000, 0},
        {"EINTR is read again", {{S::Interrupt}, {S::Short, 10}, {S::Interrupt}}, 3000, 0, 3000, 0},
        {"the end of the file is no error", {{S::Short, 500}}, 4000, 9000, 1000, 0},
        {"at the end", {}, 10, 10000, 0, 0},
        {"an error at once", {{S::Fail, 0, EIO}}, 4000, 0, 0, EIO},
        {"an error after part of it", {{S::Short, 1500}, {S::Fail, 0, ENOMEM}}, 4000, 200, 1500, ENOMEM},
        {"nothing asked", {}, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gScript.assign(c.script.begin(), c.script.end());
        gCalls = 0;
        std::string buf(c.n, '?');
        int error = -1;
        const size_t got = ReadFileAt(fd.get(), buf.data(), c.n, c.offset, &error);
        EXPECT_EQ(got, c.wantBytes);
        EXPECT_EQ(error, c.wantError);
        EXPECT_EQ(buf.substr(0, got), content.substr(std::min<size_t>(c.offset, content.size()), got));
        EXPECT_EQ(gCalls.load(), static_cast<int>(c.script.size())); // every step taken
        gScript.clear();
    }
    // Errors of the system itself: a folder, a descriptor open for writing only.
    const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    char b[16];
    int error = 0;
    EXPECT_EQ(ReadFileAt(folder.get(), b, sizeof b, 0, &error), 0u);
    EXPECT_EQ(error, EISDIR);
    const UniqueFd writeOnly(::open((dir / "f.bin").c_str(), O_WRONLY | O_CLOEXEC));
    EXPECT_EQ(ReadFileAt(writeOnly.get(), b, sizeof b, 0, &error), 0u);
    EXPECT_EQ(error, EBADF);
}

TEST(UniqueFd, ClosesOnceAndHandsOver) {
    vtest::TempDir dir;
    vtest::writeFile(dir / "f", "x");
    auto isOpen = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
    int raw = -1;
    {
        UniqueFd a(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
        raw = a.get();
        ASSERT_TRUE(isOpen(raw));
        UniqueFd b(std::move(a));
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(b.get(), raw);
        UniqueFd c;
        c = std::move(b);
        EXPECT_EQ(c.get(), raw);
        EXPECT_TRUE(isOpen(raw));
    }
    EXPECT_FALSE(isOpen(raw)); // closed by the last owner
    UniqueFd d(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
    const int kept = d.release();
    EXPECT_FALSE(d.valid());
    EXPECT_TRUE(isOpen(kept));
    d.reset(kept);
    EXPECT_TRUE(d.Close());
    EXPECT_FALSE(isOpen(kept));
    EXPECT_TRUE(d.Close()); // nothing held
}

// Each element of a buffer in exactly one region, the regions in order, each
// within one 2 MiB-aligned stretch of addresses and only the first and last
// shorter than it; for odd sizes, element sizes and starts.
TEST(FillRegions, CoverEveryElementOnceAtTheAddressBoundaries) {
    constexpr uint64_t R = FillRegions::kBytes;
    const uint64_t starts[] = {0x7f0000000000, 0x7f0000000008, 0x7f00001fffff8, 0x7f0000123457};
    const size_t elems[] = {1, 2, 3, 8, 24};
    const int64_t counts[] = {0, 1, 5, 262143, 262144, 262145, 1000003};
    for (uint64_t start : starts)
        for (size_t e : elems)
            for (int64_t n : counts) {
                SCOPED_TRACE(testing::Message() << std::hex << start << std::dec << " " << e << " x " << n);
                const size_t bytes = static_cast<size_t>(n) * e;
                const FillRegions r(reinterpret_cast<const void*>(start), bytes);
                const uint64_t lastRegion = bytes ? (start + bytes - 1) / R : 0;
                EXPECT_EQ(r.size(), bytes ? static_cast<int64_t>(lastRegion - start / R + 1) : 0);
                EXPECT_EQ(r.Begin(0), 0u);
                EXPECT_EQ(r.Begin(r.size()), bytes);
                for (int64_t k = 0; k < r.size(); ++k) {
                    const uint64_t a = start + r.Begin(k), b = start + r.Begin(k + 1);
                    ASSERT_LT(a, b);
                    ASSERT_EQ(a / R, (b - 1) / R); // within one stretch
                    if (k > 0) {
                        ASSERT_EQ(a % R, 0u);
                    }
                    if (k + 1 < r.size()) {
                        ASSERT_EQ(b % R, 0u);
                    }
                }
                // Elements by their first byte: consecutive, all of them.
                int64_t next = 0;
                for (int64_t k = 0; k < r.size(); ++k) {
                    const int64_t from = r.FirstElement(k, e), to = r.FirstElement(k + 1, e);
                    ASSERT_EQ(from, next);
                    for (int64_t i = from; i < to; ++i) {
                        const uint64_t first = start + static_cast<uint64_t>(i) * e;
                        ASSERT_TRUE(first >= start + r.Begin(k) && first < start + r.Begin(k + 1));
                    }
                    next = to;
                }
                EXPECT_EQ(next, n);
            }
}

// Every piece once, on any number of threads, each slot below the threads asked for.
TEST(ForEachFillPiece, EveryPieceOnceOnAnyNumberOfThreads) {
    for (int threads : {1, 2, 3, 8, 64})
        for (int64_t pieces : {int64_t(0), int64_t(1), int64_t(7), int64_t(1000)}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << pieces << " pieces");
            std::vector<std::atomic<int>> seen(static_cast<size_t>(pieces));
            std::atomic<bool> slotsOk{true};
            ForEachFillPiece(threads, pieces, [&](int64_t k, int slot) {
                seen[static_cast<size_t>(k)].fetch_add(1);
                if (slot < 0 || slot >= std::max(1, threads)) slotsOk = false;
            });
            for (const auto& s : seen) ASSERT_EQ(s.load(), 1);
            EXPECT_TRUE(slotsOk.load());
        }
}

// Reads of a file into fresh buffers of odd sizes, in whole regions on any
// number of threads: every byte in its place.
TEST(ReadFileBytes, EveryByteOnAnyNumberOfThreads) {
    vtest::TempDir dir;
    const size_t n = (size_t(9) << 20) + 12345;
    const std::string content = Numbered(n);
    vtest::writeFile(dir / "f.bin", content);
    const UniqueFd fd(::open((dir / "f.bin").c_str(), O_RDONLY | O_CLOEXEC));
    const int was = omp_get_max_threads();
    for (int threads : {1, 3, 16}) {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        for (size_t bytes : {n, n - 1, size_t(5) << 20}) {
            void* buf = AllocateBufferBytes(bytes);
            ASSERT_NE(buf, nullptr);
            ASSERT_TRUE(ReadFileBytes(fd.get(), buf, bytes));
            EXPECT_EQ(std::string(static_cast<const char*>(buf), bytes), content.substr(0, bytes));
            FreeBufferBytes(buf, bytes);
        }
        void* more = AllocateBufferBytes(n + 1);
        EXPECT_FALSE(ReadFileBytes(fd.get(), more, n + 1)); // the file ends early
        FreeBufferBytes(more, n + 1);
    }
    omp_set_num_threads(was);
}
