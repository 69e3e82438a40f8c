#include "geometry/DicomFileCache.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

using voren::dicom::ByteReader;
using voren::dicom::CacheOpenMode;

namespace {

std::string patternBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

uint32_t le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    return v;
}

} // namespace

TEST(DicomFileCache, WindowBoundaryOf40000ByteFile) {
    vtest::TempDir dir;
    std::string bytes = patternBytes(40000, 7);
    vtest::writeFile(dir / "a.bin", bytes);
    ByteReader fc;
    ASSERT_TRUE(fc.Create(dir / "a.bin", CacheOpenMode::comRead));
    EXPECT_EQ(fc.fileSize(), 40000);
    EXPECT_EQ(fc.windowStart(), 0);
    EXPECT_EQ(fc.windowLength(), 32768);
    fc.cSeek(32766);
    EXPECT_EQ(fc.windowStart(), 0);
    EXPECT_EQ(fc.read32(true), le32(bytes, 32766));
    EXPECT_EQ(fc.windowStart(), 32768);
    EXPECT_EQ(fc.windowLength(), 40000 - 32768);
    EXPECT_EQ(fc.getFilePos(), 32770);
    EXPECT_FALSE(fc.ioError());
}

TEST(DicomFileCache, WindowsAreNeverLargerThanTheRestOfTheFile) {
    for (size_t n : {size_t{32767}, size_t{32768}, size_t{32769}, size_t{1}}) {
        std::string bytes = patternBytes(n, 5);
        ByteReader fc;
        ASSERT_TRUE(fc.OpenMemory(bytes));
        EXPECT_EQ(fc.windowLength(), static_cast<int64_t>(std::min<size_t>(n, 32768))) << n;
        fc.cSeek(static_cast<int64_t>(n) - 1);
        EXPECT_EQ(fc.windowStart(), n > 32768 ? 32768 : 0) << n;
        EXPECT_EQ(fc.windowLength(), static_cast<int64_t>(n > 32768 ? n - 32768 : n)) << n;
        // A seek to the end loads no window and reports the end.
        fc.cSeek(static_cast<int64_t>(n));
        EXPECT_TRUE(fc.eofTag()) << n;
        EXPECT_FALSE(fc.ioError()) << n;
        EXPECT_EQ(fc.getFilePos(), static_cast<int64_t>(n));
    }
}

TEST(DicomFileCache, SeekAndJumpInsideTheWindowKeepTheWindow) {
    std::string bytes = patternBytes(1000, 1);
    ByteReader fc;
    ASSERT_TRUE(fc.OpenMemory(bytes));
    fc.cSeek(100);
    EXPECT_EQ(fc.getFilePos(), 100);
    fc.cJump(-4);
    EXPECT_EQ(fc.getFilePos(), 96);
    EXPECT_EQ(fc.windowStart(), 0);
}

TEST(DicomFileCache, ByteOrderAndSingle) {
    std::string bytes("\x01\x02\x03\x04\x00\x00\x80\x3F", 8);
    ByteReader fc;
    ASSERT_TRUE(fc.OpenMemory(bytes));
    EXPECT_EQ(fc.read32(true), 0x04030201u);
    fc.cSeek(0);
    EXPECT_EQ(fc.read32(false), 0x01020304u);
    fc.cSeek(0);
    EXPECT_EQ(fc.read16(true), 0x0201u);
    EXPECT_EQ(fc.read16(false), 0x0304u);
    EXPECT_FLOAT_EQ(fc.readSingle(true), 1.0f);
}

TEST(DicomFileCache, ReadsAtTheEndSetTheFlags) {
    std::string bytes = patternBytes(10, 3);
    ByteReader fc;
    ASSERT_TRUE(fc.OpenMemory(bytes));
    fc.cSeek(9);
    EXPECT_EQ(fc.read16(true), 0);
    EXPECT_TRUE(fc.eofTag());
    EXPECT_TRUE(fc.ioError());
    // Once ioError is set, reads do nothing.
    EXPECT_EQ(fc.read32(true), 0u);
    EXPECT_TRUE(fc.ioError());
    EXPECT_EQ(fc.getFilePos(), 9);
}

TEST(DicomFileCache, Read32NearTheEndLeavesIoErrorSet) {
    std::string bytes = patternBytes(6, 3);
    ByteReader fc;
    ASSERT_TRUE(fc.OpenMemory(bytes));
    fc.cSeek(3);
    EXPECT_EQ(fc.read32(true), 0u);
    EXPECT_TRUE(fc.eofTag());
    EXPECT_TRUE(fc.ioError());
}

TEST(DicomFileCache, ReadNCharsPastTheEndLeavesTheReaderUsable) {
    std::string bytes = patternBytes(10, 4);
    ByteReader fc;
    ASSERT_TRUE(fc.OpenMemory(bytes));
    std::string s = "old";
    fc.readNChars(16, s);
    EXPECT_EQ(s, "");
    EXPECT_TRUE(fc.eofTag());
    EXPECT_FALSE(fc.ioError());
    fc.cSeek(0);
    EXPECT_EQ(fc.read16(true),
              static_cast<uint16_t>(static_cast<uint8_t>(bytes[0]) | (static_cast<uint8_t>(bytes[1]) << 8)));
}

TEST(DicomFileCache, ReadNCharsEndsAtAZeroByte) {
    std::string bytes("\x44\x49\x00\x4D", 4);
    ByteReader fc;
    ASSERT_TRUE(fc.OpenMemory(bytes));
    std::string s;
    fc.readNChars(4, s);
    EXPECT_EQ(s, "DI");
    EXPECT_EQ(fc.getFilePos(), 4);
}

TEST(DicomFileCache, MissingFileAndEmptyFile) {
    vtest::TempDir dir;
    ByteReader fc;
    EXPECT_FALSE(fc.Create(dir / "missing.bin", CacheOpenMode::comRead));
    EXPECT_TRUE(fc.ioError());
    EXPECT_FALSE(fc.errorText().empty());
    fc.cSeek(10);
    EXPECT_EQ(fc.getFilePos(), 0);
    EXPECT_EQ(fc.read32(true), 0u);

    vtest::writeFile(dir / "empty.bin", "");
    ByteReader e;
    EXPECT_TRUE(e.Create(dir / "empty.bin", CacheOpenMode::comRead));
    EXPECT_FALSE(e.ioError());
    EXPECT_EQ(e.read16(true), 0);
    EXPECT_TRUE(e.eofTag());

    ByteReader d;
    EXPECT_FALSE(d.Create(dir.path(), CacheOpenMode::comRead)) << "a folder is not a file";
}

TEST(DicomFileCache, FilesOfTwoGigabytesOrMoreAreRefused) {
    vtest::TempDir dir;
    // Sparse files: no disk space is used.
    for (int64_t size : {int64_t{1} << 31, (int64_t{1} << 32) + 10}) {
        auto p = dir / "big.bin";
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
        ByteReader fc;
        EXPECT_FALSE(fc.Create(p, CacheOpenMode::comRead)) << size;
        EXPECT_TRUE(fc.ioError());
        EXPECT_NE(fc.errorText().find("too large"), std::string::npos);
    }
}

TEST(DicomFileCache, BlockReadPastTheEndNeverCopiesBeyondTheFile) {
    std::string bytes = patternBytes(50, 9);
    ByteReader fc(16);
    ASSERT_TRUE(fc.OpenMemory(bytes));
    fc.cSeek(40);
    std::string out(30, '\x55');
    int64_t got = fc.cBlockRead(reinterpret_cast<uint8_t*>(out.data()), 30);
    EXPECT_EQ(got, 10);
    EXPECT_EQ(out.substr(0, 10), bytes.substr(40));
    EXPECT_EQ(out.substr(10), std::string(20, '\0'));
    EXPECT_TRUE(fc.ioError());
    EXPECT_TRUE(fc.eofTag());
}

// Random moves and reads, over every window size, agree with the bytes.
TEST(DicomFileCache, RandomReadsAgreeWithTheBytesForEveryWindowSize) {
    vtest::TempDir dir;
    const std::string bytes = patternBytes(5000, 11);
    vtest::writeFile(dir / "r.bin", bytes);
    for (int64_t window : {16, 17, 100, 4096, 32768}) {
        for (bool fromFile : {false, true}) {
            ByteReader fc(window);
            ASSERT_TRUE(fromFile ? fc.Create(dir / "r.bin", CacheOpenMode::comRead) : fc.OpenMemory(bytes));
            std::mt19937 rng(static_cast<uint32_t>(window));
            for (int k = 0; k < 2000; ++k) {
                size_t pos = rng() % bytes.size();
                fc.cSeek(static_cast<int64_t>(pos));
                ASSERT_EQ(fc.getFilePos(), static_cast<int64_t>(pos));
                switch (rng() % 3) {
                case 0:
                    if (pos + 4 <= bytes.size()) {
                        ASSERT_EQ(fc.read32(true), le32(bytes, pos)) << window << " " << pos;
                    }
                    break;
                case 1:
                    if (pos + 2 <= bytes.size()) {
                        ASSERT_EQ(fc.read16(false),
                                  static_cast<uint16_t>((static_cast<uint8_t>(bytes[pos]) << 8) |
                                                        static_cast<uint8_t>(bytes[pos + 1])));
                    }
                    break;
                default: {
                    size_t n = rng() % 600;
                    if (pos + n > bytes.size()) n = bytes.size() - pos;
                    std::string out(n, '\0');
                    ASSERT_TRUE(
                        fc.readNBytes(reinterpret_cast<uint8_t*>(out.data()), static_cast<int64_t>(n)));
                    ASSERT_EQ(out, bytes.substr(pos, n)) << window << " " << pos << " " << n;
                    ASSERT_EQ(fc.getFilePos(), static_cast<int64_t>(pos + n));
                }
                }
                ASSERT_FALSE(fc.ioError());
            }
        }
    }
}

TEST(DicomFileCache, WritersAndReadBack) {
    vtest::TempDir dir;
    {
        ByteReader w;
        ASSERT_TRUE(w.Create(dir / "w.bin", CacheOpenMode::comWrite));
        w.write16(0x1234, true);
        w.write16(0x1234, false);
        w.write32(0x01020304, true);
        w.write32(0x01020304, false);
        w.writeNChars("DICMX", 4);
        w.writeNChars("ab", 3);
        EXPECT_FALSE(w.ioError());
    }
    EXPECT_EQ(vtest::readFile(dir / "w.bin"), std::string("\x34\x12\x12\x34\x04\x03\x02\x01\x01\x02\x03\x04"
                                                          "DICMab\0",
                                                          19));
    ByteReader r;
    EXPECT_FALSE(r.Create(dir / "nofolder" / "w.bin", CacheOpenMode::comWrite));
    r.write16(1, true);
    EXPECT_TRUE(r.ioError());
}
