// What tells a file the staging journal recorded from every other: what a
// copy keeps (size, time to the nanosecond or cut to the copy's coarser step,
// and the content where those cannot tell), never the device and inode a
// copy, a restored backup or another file system change.
#include "model/FolderEntries.h"

#include "support/killpoints.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace voren;
namespace fs = std::filesystem;

namespace {

entries::Identity Of(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
    return entries::IdentityOf(st);
}

// Sets the modification time of `file`.
void SetTime(const fs::path& file, int64_t sec, int64_t nsec) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(sec), static_cast<long>(nsec)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

bool Has(const fs::path& file, const entries::Identity& id) {
    const UniqueFd dir(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return entries::HasIdentity(dir.get(), file.filename().string(), id);
}

} // namespace

TEST(FileIdentity, AFileIsToldByWhatACopyKeeps) {
    vtest::TempDir dir;
    vtest::OtherFileSystemDir other(dir.path());
    const fs::path original = dir / "orig" / "p.ctvb";
    fs::create_directories(original.parent_path());
    vtest::writeFile(original, "the new volume");
    SetTime(original, 1700000000, 123456789);
    const entries::Identity id = Of(original);
    struct Case {
        const char* name;
        // Makes the file to judge from the original, in `to` (a folder that does not exist yet).
        std::function<bool(const fs::path& to)> make;
        bool same;
    };
    // A copy made with cp -a, its time then set to `nsec` in the same second.
    const auto copiedAt = [&](int64_t nsec) {
        return [&, nsec](const fs::path& to) {
            const bool ok = vtest::CopyWithCp(original.parent_path(), to);
            SetTime(to / "p.ctvb", 1700000000, nsec);
            return ok;
        };
    };
    // Another file of the content `bytes`, at the time of the original.
    const auto fileOf = [](std::string bytes) {
        return [bytes](const fs::path& to) {
            fs::create_directories(to);
            vtest::writeFile(to / "p.ctvb", bytes);
            SetTime(to / "p.ctvb", 1700000000, 123456789);
            return true;
        };
    };
    const Case cases[] = {
        {"the file itself, by another name",
         [&](const fs::path& to) {
             fs::create_directories(to);
             fs::create_hard_link(original, to / "p.ctvb");
             return true;
         },
         true},
        {"a copy made with cp -a",
         [&](const fs::path& to) { return vtest::CopyWithCp(original.parent_path(), to); }, true},
        {"a copy on another file system",
         [&](const fs::path& to) {
             return !other.Path().empty() &&
                    vtest::CopyWithCp(original.parent_path(), other.Path() / to.filename());
         },
         true},
        {"a copy that kept microseconds", copiedAt(123456000), true},
        {"a copy that kept whole seconds", copiedAt(0), true},
        {"a copy of another time", copiedAt(123456780 + 1), false},
        {"a copy rounded up, not cut", copiedAt(123457000), false},
        // Size and time cannot tell them: where it matters the journal holds the content's hash.
        {"another file of the same size and time", fileOf("the old volume"), true},
        {"a file of another size", fileOf("the new volume, longer"), false},
        {"a link to it",
         [&](const fs::path& to) {
             fs::create_directories(to);
             fs::create_symlink(original, to / "p.ctvb");
             return true;
         },
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path to = dir / ("case-" + std::to_string(++n));
        if (std::string(c.name) == "a copy on another file system" && other.Path().empty()) continue;
        ASSERT_TRUE(c.make(to));
        const fs::path file = std::string(c.name) == "a copy on another file system"
                                  ? other.Path() / to.filename() / "p.ctvb"
                                  : to / "p.ctvb";
        EXPECT_EQ(Has(file, id), c.same);
    }
}

// Where size and time cannot tell two files apart, the journal records the
// hash of the content: a file of other bytes is not the one recorded, a copy
// of the same bytes is, whatever its time.
TEST(FileIdentity, WithItsContentHashAFileIsToldByItsContent) {
    vtest::TempDir dir;
    const fs::path file = dir / "new", old = dir / "old", copy = dir / "copy";
    vtest::writeFile(file, "the new volume");
    vtest::writeFile(old, "the old volume");
    vtest::writeFile(copy, "the new volume");
    for (const fs::path& f : {file, old}) SetTime(f, 1700000000, 5);
    SetTime(copy, 1800000000, 7);
    entries::Identity id = Of(file);
    const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(entries::AddContentHash(folder.get(), "new", id));
    ASSERT_TRUE(id.hash);
    EXPECT_TRUE(Has(file, id));
    EXPECT_FALSE(Has(old, id));
    EXPECT_TRUE(Has(copy, id));
    // Taken only of the file the identity was taken of.
    entries::Identity stale = Of(file);
    stale.mtimeNsec += 1;
    EXPECT_FALSE(entries::AddContentHash(folder.get(), "new", stale));
}

TEST(FileIdentity, ItsTextReadsBackAndTheFormOfEarlierVersionsToo) {
    entries::Identity id;
    id.dev = 2049;
    id.ino = 1234567;
    id.size = 42;
    id.mtimeSec = 1700000000;
    id.mtimeNsec = 999999999;
    for (const bool hashed : {false, true}) {
        SCOPED_TRACE(hashed ? "with a hash" : "without");
        if (hashed) id.hash = 0x0123456789abcdefull;
        const std::string text = entries::IdentityText(id);
        EXPECT_EQ(text, hashed ? "2049:1234567:42:1700000000:999999999:0123456789abcdef"
                               : "2049:1234567:42:1700000000:999999999");
        entries::Identity back;
        ASSERT_TRUE(entries::ParseIdentity(text, back));
        EXPECT_EQ(entries::IdentityText(back), text);
        EXPECT_EQ(back.hash.has_value(), hashed);
    }
    entries::Identity bad;
    for (const char* text : {"1:2:3:4", "1:2:3:4:5:", "1:2:3:4:5:0123", "1:2:3:4:5:0123456789ABCDEF",
                             "1:2:3:4:5:0123456789abcdef:1", "1:2:-3:4:5", "1:2:3:4:1000000000"})
        EXPECT_FALSE(entries::ParseIdentity(text, bad)) << text;
}
