/*
 * Checks an in-memory byte buffer with a read cursor, and a file cache that moves data through one
 * window of fixed size. The cache tests put repeatable pseudo-random bytes in a temporary folder,
 * pass them through in blocks, and compare the result with the source along with positions, end
 * and error flags. On reading, the window moves forward when a request reaches its end; on
 * writing, blocks gather in it and go to the file when the next one would fill it, on Flush, or
 * when the cache is destroyed. So tests that look at a written file first flush or let the writer
 * leave its scope.
 */
#include "model/FileCache.h"
#include "model/MemBuffer.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

using voren::FileCache;
using voren::MemBuffer;
namespace fs = std::filesystem;

namespace {

// The standard fixes the output of mt19937, so a seed and length give the same bytes on every run
// and a failed comparison can be repeated. Only the low 8 bits of each draw are kept, so zero and
// bytes above 127 occur too.
std::string patternBytes(size_t n, uint32_t seed = 7) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// The buffer must have exactly the length of the bytes. On a mismatch the ASSERT leaves only this
// helper, before the copy; the calling test goes on with the failure recorded.
void fill(MemBuffer& b, std::string_view bytes) {
    ASSERT_EQ(static_cast<size_t>(b.bsize()), bytes.size());
    std::memcpy(b.bpter(), bytes.data(), bytes.size());
}

} // namespace

TEST(MemBuffer, IsZeroFilledWithCursorAtStart) {
    MemBuffer b(37);
    ASSERT_EQ(b.bsize(), 37);
    ASSERT_NE(b.bpter(), nullptr);
    EXPECT_EQ(b.bcter(), 0);
    for (int i = 0; i < 37; ++i) EXPECT_EQ(b.bpter()[i], 0) << i;
}

TEST(MemBuffer, ImpossibleSizesGiveAnEmptyBuffer) {
    // The cases lie on both sides of the valid range: zero, a negative size, one byte above the
    // limit, and a size that does not fit in 32 bits. None of them throws; the buffer reports size
    // 0 and a null pointer, which a caller can test for.
    for (int64_t n : {int64_t{0}, int64_t{-5}, MemBuffer::MaxSize + 1, int64_t{1} << 40}) {
        MemBuffer b(n);
        EXPECT_EQ(b.bsize(), 0) << n;
        EXPECT_EQ(b.bpter(), nullptr) << n;
    }
}

TEST(MemBuffer, Get32InBothByteOrders) {
    MemBuffer b(8);
    const uint8_t bytes[8] = {1, 2, 3, 4, 0xFF, 0xFE, 0xFD, 0x80};
    std::memcpy(b.bpter(), bytes, 8);
    EXPECT_EQ(b.get32(true), 67305985u); // 0x04030201
    EXPECT_EQ(b.bcter(), 4);
    // With true, the first byte is the lowest: FF FE FD 80 reads as 0x80FDFEFF. The top bit is set
    // here, so the result must be unsigned.
    EXPECT_EQ(b.get32(true), 0x80FDFEFFu);
    // Both reads moved the cursor, which now stands at 8; without going back to the start the next
    // read would have no bytes left.
    b.ResetBuf();
    EXPECT_EQ(b.get32(false), 16909060u); // 0x01020304
    EXPECT_EQ(b.get32(false), 0xFFFEFD80u);
    EXPECT_EQ(b.bcter(), 8);
}

TEST(MemBuffer, GetByteAndSingles) {
    MemBuffer b(9);
    // 1.5f is 0x3FC00000; -2.25f is 0xC0100000.
    const uint8_t bytes[9] = {0xAB, 0x00, 0x00, 0xC0, 0x3F, 0xC0, 0x10, 0x00, 0x00};
    std::memcpy(b.bpter(), bytes, 9);
    EXPECT_EQ(b.getByte(), 0xAB);
    // The single byte read first leaves the cursor at 1, so both floats are read from unaligned
    // offsets, 1 and 5. The first is stored lowest byte first (00 00 C0 3F), the second highest
    // byte first (C0 10 00 00).
    EXPECT_EQ(b.get32AsSingle(true), 1.5f);
    EXPECT_EQ(b.get32AsSingle(false), -2.25f);
    EXPECT_EQ(b.bcter(), 9);
}

TEST(MemBuffer, SetnegSetsOnlyTheTopBitOfOneByte) {
    MemBuffer b(5);
    b.bpter()[4] = 0x3F;
    b.setneg(4);
    // The second call on the same byte must leave 0x80 as it is: the bit is set, not flipped. On
    // byte 4 the other bits stay, so 0x3F becomes 0xBF.
    b.setneg(1);
    b.setneg(1);
    EXPECT_EQ(b.bpter()[4], 0xBF);
    EXPECT_EQ(b.bpter()[1], 0x80);
    EXPECT_EQ(b.bpter()[0], 0);
    EXPECT_EQ(b.bpter()[2], 0);
}

TEST(FileCacheRead, WindowsMoveForwardAsRequestsReachTheirEnd) {
    vtest::TempDir dir;
    const std::string data = patternBytes(640);
    vtest::writeFile(dir / "f.bin", data);
    FileCache fc(dir / "f.bin", FileCache::ReadMode, 256);
    ASSERT_FALSE(fc.IOError());
    EXPECT_EQ(fc.fsize(), 640);
    MemBuffer rec(64);
    std::vector<int64_t> starts;
    // A request that ends exactly at the window's end already moves the window. The record at 192
    // would end at 256, so the window restarts at 192; the one at 384 would end at 448 = 192 +
    // 256, so it restarts at 384; the one at 576 would end at 640 and restarts it at 576.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(fc.cBlockRead(&rec), 64) << i;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(rec.bpter()), 64), data.substr(64 * i, 64)) << i;
        if (starts.empty() || starts.back() != fc.cStart()) starts.push_back(fc.cStart());
        EXPECT_EQ(fc.getFilePos(), 64 * (i + 1));
    }
    EXPECT_EQ(starts, (std::vector<int64_t>{0, 192, 384, 576}));
    // The last record ends exactly at byte 640, yet the end is not flagged until a further read
    // finds nothing. A reader must therefore stop on a count of 0, and reaching the end is no
    // error.
    EXPECT_FALSE(fc.eofTag());
    EXPECT_EQ(fc.cBlockRead(&rec), 0);
    EXPECT_TRUE(fc.eofTag());
    EXPECT_FALSE(fc.IOError());
    EXPECT_EQ(fc.cBlockRead(&rec), 0);
    EXPECT_EQ(rec.bcter(), 0);
}

TEST(FileCacheRead, NothingStaleIsServedAfterTheEnd) {
    vtest::TempDir dir;
    vtest::writeFile(dir / "f.bin", patternBytes(100));
    FileCache fc(dir / "f.bin", FileCache::ReadMode, 64);
    uint8_t buf[64];
    int64_t total = 0;
    // The 100 bytes arrive as 40, 40, 20 and then 0; the short third read is not yet the end of
    // the loop.
    for (int32_t got; (got = fc.cBlockRead(buf, 40)) > 0;) total += got;
    EXPECT_EQ(total, 100);
    EXPECT_TRUE(fc.eofTag());
    // A smaller request after the end must not be served from the last window.
    EXPECT_EQ(fc.cBlockRead(buf, 1), 0);
    EXPECT_EQ(fc.cBlockRead(buf, 64), 0);
}

TEST(FileCacheRead, BlockLargerThanTheWindowGetsAtMostTheWindow) {
    vtest::TempDir dir;
    const std::string data = patternBytes(1000);
    vtest::writeFile(dir / "f.bin", data);
    FileCache fc(dir / "f.bin", FileCache::ReadMode, 256);
    MemBuffer big(600);
    // The count returned is what counts, not the size of the buffer: of the 600 bytes asked for,
    // 256 come, and the next read goes on at byte 256 with nothing skipped.
    ASSERT_EQ(fc.cBlockRead(&big), 256);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(big.bpter()), 256), data.substr(0, 256));
    ASSERT_EQ(fc.cBlockRead(&big), 256);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(big.bpter()), 256), data.substr(256, 256));
}

TEST(FileCacheRead, RandomRequestSizesReadTheWholeFileInOrder) {
    vtest::TempDir dir;
    const std::string data = patternBytes(100003, 11);
    vtest::writeFile(dir / "f.bin", data);
    FileCache fc(dir / "f.bin", FileCache::ReadMode, 4096);
    std::mt19937 rng(5);
    std::string back;
    std::vector<uint8_t> buf(5000);
    for (;;) {
        // Sizes run from 1 to 5000, so some requests are larger than the 4096-byte window and are
        // cut to it. Since a short count can come anywhere in the file, only 0 ends the loop.
        const int32_t want = 1 + static_cast<int32_t>(rng() % 5000);
        const int32_t got = fc.cBlockRead(buf.data(), want);
        if (got == 0) break;
        ASSERT_LE(got, std::min(want, 4096));
        back.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(got));
    }
    EXPECT_EQ(back, data);
    EXPECT_FALSE(fc.IOError());
}

TEST(FileCacheRead, MissingEmptyAndBadRequests) {
    vtest::TempDir dir;
    MemBuffer rec(16);
    {
        FileCache fc(dir / "missing.bin", FileCache::ReadMode, 256);
        EXPECT_TRUE(fc.IOError());
        // A size of -1 keeps a file that did not open apart from an empty one, whose size is 0.
        EXPECT_EQ(fc.fsize(), -1);
        EXPECT_EQ(fc.cBlockRead(&rec), 0);
        EXPECT_TRUE(fc.IOError());
    }
    {
        FileCache fc(dir.path(), FileCache::ReadMode, 256); // a folder is no file
        EXPECT_TRUE(fc.IOError());
    }
    vtest::writeFile(dir / "empty.bin", "");
    {
        FileCache fc(dir / "empty.bin", FileCache::ReadMode, 256);
        EXPECT_FALSE(fc.IOError());
        EXPECT_EQ(fc.fsize(), 0);
        EXPECT_EQ(fc.cBlockRead(&rec), 0);
        EXPECT_TRUE(fc.eofTag());
        EXPECT_FALSE(fc.IOError());
    }
    vtest::writeFile(dir / "f.bin", "0123456789");
    {
        FileCache fc(dir / "f.bin", FileCache::ReadMode, 256);
        MemBuffer none(0);
        // A request without room for data gives 0, as the end of the file does; the error flag
        // tells the two apart.
        EXPECT_EQ(fc.cBlockRead(&none), 0);
        EXPECT_TRUE(fc.IOError());
        EXPECT_EQ(fc.cBlockRead(nullptr), 0);
        EXPECT_EQ(fc.aBlockWrite(&rec, 16), 0); // no writes in read mode
        // The bad requests before this neither moved the read position nor left the cache
        // unusable: all 10 bytes still come into the 16-byte buffer, and the good read clears the
        // error flag.
        EXPECT_EQ(fc.cBlockRead(&rec), 10);     // short read near the end
        EXPECT_FALSE(fc.IOError());
    }
    {
        // 2 is neither the read nor the write mode, so the cache reports an error although the
        // file exists.
        FileCache fc(dir / "f.bin", 2, 256);
        EXPECT_TRUE(fc.IOError());
    }
    for (int32_t bad : {0, -1}) {
        FileCache fc(dir / "f.bin", FileCache::ReadMode, bad);
        EXPECT_TRUE(fc.IOError()) << bad;
        EXPECT_EQ(fc.cBlockRead(&rec), 0);
    }
}

TEST(FileCacheWrite, WindowIsWrittenWhenTheNextBlockWouldFillIt) {
    vtest::TempDir dir;
    const fs::path f = dir / "w.bin";
    const std::string data = patternBytes(300);
    {
        FileCache fc(f, FileCache::WriteMode, 256);
        ASSERT_FALSE(fc.IOError());
        MemBuffer blk(100);
        // Two blocks fill 200 of the 256 bytes and the file stays empty. The third would bring it
        // to 300, so the 200 bytes are written first and the new block waits alone in the window.
        for (int i = 0; i < 3; ++i) {
            fill(blk, std::string_view(data).substr(100 * i, 100));
            ASSERT_EQ(fc.aBlockWrite(&blk, 100), 100);
            EXPECT_EQ(fs::file_size(f), i < 2 ? 0u : 200u) << i;
            EXPECT_FALSE(fc.Flushed());
        }
        EXPECT_EQ(fc.getFilePos(), 300);
    }
    // The last 100 bytes were still in the window when the scope ended, with no Flush called; the
    // destructor wrote them.
    EXPECT_EQ(vtest::readFile(f), data);
}

TEST(FileCacheWrite, WholeBlockIsTakenWhateverWSize) {
    vtest::TempDir dir;
    const fs::path f = dir / "w.bin";
    const std::string data = patternBytes(16);
    FileCache fc(f, FileCache::WriteMode, 256);
    MemBuffer blk(16);
    fill(blk, data);
    // The size argument is 8 but the buffer holds 16 bytes: the buffer's own size decides, and the
    // count returned is 16.
    EXPECT_EQ(fc.aBlockWrite(&blk, 8), 16);
    EXPECT_TRUE(fc.Flush());
    EXPECT_TRUE(fc.Flushed());
    EXPECT_EQ(vtest::readFile(f), data);
    EXPECT_TRUE(fc.Flush()); // nothing left to write
}

TEST(FileCacheWrite, ExistingFileIsEmptiedAndRoundTripWithRandomBlocks) {
    vtest::TempDir dir;
    const fs::path f = dir / "w.bin";
    // The old content is longer than the new, so anything left of it would show as a tail of x in
    // the comparison below.
    vtest::writeFile(f, std::string(500000, 'x'));
    const std::string data = patternBytes(123457, 3);
    {
        FileCache fc(f, FileCache::WriteMode, 1000);
        ASSERT_FALSE(fc.IOError());
        EXPECT_EQ(fs::file_size(f), 0u);
        std::mt19937 rng(9);
        size_t pos = 0;
        while (pos < data.size()) {
            // Blocks have 1 to 999 bytes, less than the window of 1000, so they gather in varying
            // numbers before a write; the last one is cut to what remains.
            const size_t n = std::min<size_t>(1 + rng() % 999, data.size() - pos);
            ASSERT_EQ(
                fc.aBlockWrite(reinterpret_cast<const uint8_t*>(data.data() + pos), static_cast<int32_t>(n)),
                static_cast<int32_t>(n));
            pos += n;
        }
        ASSERT_TRUE(fc.Flush());
        EXPECT_FALSE(fc.IOError());
    }
    EXPECT_EQ(vtest::readFile(f), data);
    // Reading back with another window size, 777, shows that the window leaves no trace in the
    // file.
    FileCache rd(f, FileCache::ReadMode, 777);
    std::string back(data.size(), '\0');
    size_t pos = 0;
    for (int32_t got; (got = rd.cBlockRead(reinterpret_cast<uint8_t*>(back.data() + pos), 500)) > 0;)
        pos += static_cast<size_t>(got);
    EXPECT_EQ(pos, data.size());
    EXPECT_EQ(back, data);
}

TEST(FileCacheWrite, FailuresAreReported) {
    vtest::TempDir dir;
    {
        FileCache fc(dir / "no" / "such" / "folder.bin", FileCache::WriteMode, 256);
        EXPECT_TRUE(fc.IOError());
        MemBuffer blk(10);
        EXPECT_EQ(fc.aBlockWrite(&blk, 10), 0);
        EXPECT_FALSE(fc.Flush());
    }
    // A link to /dev/full gives ENOSPC on every write, even as root.
    const fs::path full = dir / "full.bin";
    fs::create_symlink("/dev/full", full);
    // Capturing starts before the cache exists and ends after it is destroyed, so messages from
    // its destructor are caught here as well.
    testing::internal::CaptureStderr();
    {
        FileCache fc(full, FileCache::WriteMode, 256);
        ASSERT_FALSE(fc.IOError());
        MemBuffer blk(100);
        // Success here means only that the window took the block: 200 bytes fit in 256, so nothing
        // has reached the device yet and the full disk is not noticed.
        EXPECT_EQ(fc.aBlockWrite(&blk, 100), 100);
        EXPECT_EQ(fc.aBlockWrite(&blk, 100), 100);
        // The third block needs the window written first: that fails.
        EXPECT_EQ(fc.aBlockWrite(&blk, 100), 0);
        EXPECT_TRUE(fc.IOError());
        EXPECT_FALSE(fc.Flush());
        EXPECT_TRUE(fc.IOError());
        EXPECT_FALSE(fc.Flushed());
        // The position counts the two blocks taken and not the one refused; it does not say how
        // much reached the disk.
        EXPECT_EQ(fc.getFilePos(), 200);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("could not be written"), std::string::npos) << log;
}

TEST(FileCacheWrite, AppendFromAnotherFile) {
    vtest::TempDir dir;
    const std::string src = patternBytes(100000, 21);
    vtest::writeFile(dir / "src.bin", src);
    FileCache from(dir / "src.bin", FileCache::ReadMode, 4096);
    ASSERT_FALSE(from.IOError());
    uint8_t first[10];
    ASSERT_EQ(from.cBlockRead(first, 10), 10);
    {
        FileCache to(dir / "dst.bin", FileCache::WriteMode, 256);
        const std::string head = "collected first";
        // These 15 bytes are still in the window when the append begins. They must come before the
        // appended range in the file, which the comparison below checks.
        ASSERT_EQ(to.aBlockWrite(reinterpret_cast<const uint8_t*>(head.data()), 15), 15);
        // The range is given as start and length in the source: bytes 500 to 60499. The position
        // then is 15 + 60000 = 60015.
        EXPECT_EQ(to.AppendFrom(from, 500, 60000), 60000);
        EXPECT_EQ(to.getFilePos(), 60015);
        ASSERT_EQ(to.aBlockWrite(first, 10), 10);
        // The source ends early: what it has is appended.
        EXPECT_EQ(to.AppendFrom(from, 99990, 50), 10);
        EXPECT_FALSE(to.IOError());
        // The file is read while the writer is still open, so the window has to be written out
        // first.
        EXPECT_TRUE(to.Flush());
        EXPECT_EQ(vtest::readFile(dir / "dst.bin"),
                  head + src.substr(500, 60000) + src.substr(0, 10) + src.substr(99990));
    }
    // The source's read position is untouched.
    uint8_t next[10];
    // Ten bytes were read before the appends, so the next ten must be bytes 10 to 19, although the
    // appends read at 500 and 99990 in between.
    ASSERT_EQ(from.cBlockRead(next, 10), 10);
    EXPECT_EQ(std::memcmp(next, src.data() + 10, 10), 0);
    {
        FileCache wrong(dir / "src.bin", FileCache::ReadMode, 256);
        EXPECT_EQ(wrong.AppendFrom(from, 0, 10), 0); // not a writer
        EXPECT_TRUE(wrong.IOError());
    }
    // A destination that takes no kernel copy goes through the window, and a
    // full disk is reported.
    fs::create_symlink("/dev/full", dir / "full.bin");
    FileCache full(dir / "full.bin", FileCache::WriteMode, 256);
    EXPECT_LT(full.AppendFrom(from, 0, 1000), 1000);
    EXPECT_TRUE(full.IOError());
}

// Reserve sets disk aside beyond what is written without changing the size;
// what is written after it reads back as written. A reader, a cache whose file
// did not open and nothing to reserve take no reservation, and a file system
// that has none (a device) refuses it.
TEST(FileCacheWrite, ReserveSetsDiskAsideAndKeepsTheSize) {
    vtest::TempDir dir;
    const std::string bytes = patternBytes(300000, 5);
    {
        FileCache to(dir / "dst.bin", FileCache::WriteMode, 4096);
        ASSERT_EQ(to.aBlockWrite(reinterpret_cast<const uint8_t*>(bytes.data()), 1000), 1000);
        // Support depends on the file system holding the temporary folder, so a refusal skips the
        // rest of the test and does not fail it. The 1000 bytes written before are still in the
        // window at this point.
        if (!to.Reserve(8 << 20)) GTEST_SKIP() << "this file system sets no disk aside";
        ASSERT_TRUE(to.Flush());
        struct stat st {};
        ASSERT_EQ(::stat((dir / "dst.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 1000);
        EXPECT_GE(int64_t(st.st_blocks) * 512, int64_t{8} << 20); // the reserved blocks are the file's
        // This block is far larger than the 4096-byte window and is taken whole in one call. It
        // must land right after the first 1000 bytes, inside the reserved space, giving 300000 in
        // all.
        EXPECT_EQ(to.AppendDirect(reinterpret_cast<const uint8_t*>(bytes.data()) + 1000, 299000), 299000);
        EXPECT_FALSE(to.IOError());
        EXPECT_FALSE(to.Reserve(0));
        EXPECT_FALSE(to.Reserve(-5));
    }
    // The comparison covers the length too: the reserved space beyond byte 300000 must not show up
    // as content.
    EXPECT_EQ(vtest::readFile(dir / "dst.bin"), bytes);
    FileCache reader(dir / "dst.bin", FileCache::ReadMode, 4096);
    EXPECT_FALSE(reader.Reserve(4096));
    FileCache none(dir / "missing" / "dst.bin", FileCache::WriteMode, 4096);
    EXPECT_FALSE(none.Reserve(4096));
    FileCache device("/dev/null", FileCache::WriteMode, 4096);
    EXPECT_FALSE(device.Reserve(4096));
}

TEST(FileCacheRead, DeferredFirstWindowReadsWhatALoadedOneReads) {
    // Request sizes per step: smaller than, equal to and larger than the window,
    // and mixes that end windows mid-request.
    struct Case {
        const char* name;
        size_t fileBytes;
        std::vector<int32_t> requests; // repeated until the end
    };
    const std::vector<Case> cases = {
        {"small requests", 1000, {40}},          {"whole windows", 1000, {256}},
        {"larger than the window", 1000, {600}}, {"mixed", 1000, {1, 255, 256, 17, 600}},
        {"smaller than one window", 100, {64}},  {"empty file", 0, {64}},
    };
    // Two caches read the same file in step, one with its first window loaded at open and one
    // without, and must agree on counts, position and flags after each request. Both start with a
    // new folder per case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::TempDir dir;
        const std::string data = patternBytes(c.fileBytes);
        vtest::writeFile(dir / "f.bin", data);
        FileCache loaded(dir / "f.bin", FileCache::ReadMode, 256);
        FileCache deferred(dir / "f.bin", FileCache::ReadMode, 256, false);
        ASSERT_FALSE(deferred.IOError());
        EXPECT_EQ(deferred.fsize(), loaded.fsize());
        EXPECT_EQ(deferred.windowLength(), 0) << "nothing is read at open";
        EXPECT_EQ(deferred.getFilePos(), 0);
        EXPECT_EQ(deferred.eofTag(), loaded.eofTag());
        std::string a, b;
        for (size_t step = 0;; ++step) {
            // The list of sizes starts over when it is used up, so the mixed case asks for 1, 255,
            // 256, 17, 600, then 1 again.
            const int32_t n = c.requests[step % c.requests.size()];
            std::vector<uint8_t> x(static_cast<size_t>(n)), y(static_cast<size_t>(n));
            const int32_t gx = loaded.cBlockRead(x.data(), n);
            const int32_t gy = deferred.cBlockRead(y.data(), n);
            ASSERT_EQ(gy, gx) << step;
            EXPECT_EQ(deferred.getFilePos(), loaded.getFilePos()) << step;
            EXPECT_EQ(deferred.eofTag(), loaded.eofTag()) << step;
            EXPECT_EQ(deferred.IOError(), loaded.IOError()) << step;
            // Leaving only after the checks means that the flags are compared on the empty read at
            // the end too.
            if (gx == 0) break;
            a.append(reinterpret_cast<const char*>(x.data()), static_cast<size_t>(gx));
            b.append(reinterpret_cast<const char*>(y.data()), static_cast<size_t>(gy));
        }
        EXPECT_EQ(a, data);
        EXPECT_EQ(b, data);
    }
    // A deferred cache gives bytes in place only once a read loaded the window.
    vtest::TempDir dir;
    const std::string data = patternBytes(500);
    vtest::writeFile(dir / "f.bin", data);
    FileCache fc(dir / "f.bin", FileCache::ReadMode, 256, false);
    // Nothing is loaded yet, so there are no bytes to point at; null here does not mean the end of
    // the file, and the read that follows still starts at byte 0.
    EXPECT_EQ(fc.cBlockTake(10), nullptr);
    uint8_t first[10];
    ASSERT_EQ(fc.cBlockRead(first, 10), 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(first), 10), data.substr(0, 10));
    // The read of 10 bytes loaded the window, so the 20 bytes from 10 to 29 lie within its 256 and
    // can be given by pointer.
    const uint8_t* p = fc.cBlockTake(20);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 20), data.substr(10, 20));
    // A missing file fails the same way either way.
    FileCache missing(dir / "none.bin", FileCache::ReadMode, 256, false);
    EXPECT_TRUE(missing.IOError());
    EXPECT_EQ(missing.fsize(), -1);
}
