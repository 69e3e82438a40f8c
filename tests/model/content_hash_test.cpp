// The content hash of the staging journal and the project lock: XXH64, the
// same over memory, a file and pieces of any size, checked against the
// algorithm's published values and against the checksums zstd writes (an
// implementation of its own); and the FNV-1a hash the records of earlier
// versions hold.
#include "model/ContentHash.h"
#include "model/FolderEntries.h"

#include "support/killpoints.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>

using namespace voren;
namespace fs = std::filesystem;

namespace {

std::string Bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xff);
    return s;
}

// The size and hash of a file, read through its descriptor.
std::pair<uint64_t, uint64_t> OfFile(const fs::path& file, bool fnv = false) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << file;
    uint64_t size = 0, hash = 0;
    EXPECT_TRUE(fnv ? Fnv1aOf(fd, size, hash) : ContentHashOf(fd, size, hash));
    ::close(fd);
    return {size, hash};
}

} // namespace

TEST(ContentHash, GivesThePublishedValues) {
    EXPECT_EQ(ContentHashOf(""), 0xEF46DB3751D8E999ull);
    EXPECT_EQ(ContentHashOf("a"), 0xD24EC4F1A98C6E5Bull);
    EXPECT_EQ(ContentHashOf("abc"), 0x44BC2CF5AD770999ull);
    // The hash of earlier versions' records.
    EXPECT_EQ(Fnv1aOf(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(Fnv1aOf("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(Fnv1aOf("foobar"), 0x85944171f73967e8ull);
}

// Text in memory, written as it goes in pieces, or read from a file: one hash.
TEST(ContentHash, PiecesOfAnySizeAndAFileGiveTheHashOfTheWhole) {
    const std::string text = Bytes(1000, 1);
    const uint64_t whole = ContentHashOf(text);
    for (std::size_t split = 0; split <= text.size(); ++split) {
        ContentHasher h;
        h.Add(std::string_view(text).substr(0, split));
        h.Add(std::string_view(text).substr(split));
        ASSERT_EQ(h.Value(), whole) << "split at " << split;
        ASSERT_EQ(h.Size(), text.size());
    }
    for (std::size_t piece = 1; piece <= 70; ++piece) {
        ContentHasher h;
        for (std::size_t at = 0; at < text.size(); at += piece) {
            h.Add(std::string_view(text).substr(at, piece));
            // The value so far is that of the bytes so far.
            if (at % 97 == 0) {
                ASSERT_EQ(h.Value(), ContentHashOf(std::string_view(text).substr(0, h.Size())));
            }
        }
        ASSERT_EQ(h.Value(), whole) << "pieces of " << piece;
    }
    // A file larger than one read.
    vtest::TempDir dir;
    const std::string big = Bytes((std::size_t{1} << 20) + 13, 2);
    vtest::writeFile(dir / "big", big);
    EXPECT_EQ(OfFile(dir / "big"), std::make_pair(uint64_t(big.size()), ContentHashOf(big)));
    EXPECT_EQ(OfFile(dir / "big", true), std::make_pair(uint64_t(big.size()), Fnv1aOf(big)));
    uint64_t size = 0, hash = 0;
    const int fd = ::open((dir / "big").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(entries::ContentHash(fd, size, hash));
    ::close(fd);
    EXPECT_EQ(hash, ContentHashOf(big));
    // One byte changed anywhere changes it.
    std::string other = text;
    for (std::size_t at :
         {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{500}, text.size() - 1}) {
        other[at] = static_cast<char>(other[at] ^ 1);
        EXPECT_NE(ContentHashOf(other), whole) << at;
        other[at] = text[at];
    }
}

// zstd ends each frame with the low 32 bits of the XXH64 of its content:
// another implementation of the same hash.
TEST(ContentHash, AgreesWithTheChecksumsOfZstd) {
    const fs::path zstd = "/usr/bin/zstd";
    if (!fs::exists(zstd)) GTEST_SKIP() << "zstd is not installed";
    vtest::TempDir dir;
    unsigned seed = 10;
    for (const std::size_t n : {0, 1, 3, 4, 7, 8, 31, 32, 33, 63, 64, 100, 1000, 262145, 1000003}) {
        SCOPED_TRACE(n);
        const std::string text = Bytes(n, ++seed);
        const fs::path in = dir / ("in" + std::to_string(n)), out = dir / ("out" + std::to_string(n));
        vtest::writeFile(in, text);
        std::vector<std::string> args{"zstd", "-q", "-f", "--check", in.string(), "-o", out.string()};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, zstd.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const std::string frame = vtest::readFile(out);
        ASSERT_GE(frame.size(), 4u);
        uint32_t check = 0;
        for (int i = 3; i >= 0; --i)
            check = (check << 8) | static_cast<unsigned char>(frame[frame.size() - 4 + i]);
        EXPECT_EQ(check, static_cast<uint32_t>(ContentHashOf(text) & 0xffffffffu));
        EXPECT_EQ(check, static_cast<uint32_t>(OfFile(in).second & 0xffffffffu));
    }
}
