#include "model/TextFile.h"

#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using voren::SplitTextLines;

TEST(TextFile, SplitsEveryLineEndStyle) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"mixed\r\nends\rhere\nlast", {"mixed", "ends", "here", "last"}},
        {"", {}},
        {"\n", {""}},
        {"\xEF\xBB\xBFKEY=1\r\n", {"KEY=1"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitTextLines(c.bytes), c.lines) << testing::PrintToString(c.bytes);
}

TEST(TextFile, ReadsWindows1252WhenNotUtf8) {
    // "Müller" and a euro sign in Windows-1252, and the same text in UTF-8.
    EXPECT_EQ(SplitTextLines("M\xFCller \x80\r\n"), std::vector<std::string>{"M\xC3\xBCller \xE2\x82\xAC"});
    EXPECT_EQ(SplitTextLines("M\xC3\xBCller\n"), std::vector<std::string>{"M\xC3\xBCller"});
    EXPECT_FALSE(voren::IsValidUtf8("\xC0\xAF"));     // overlong
    EXPECT_FALSE(voren::IsValidUtf8("\xED\xA0\x80")); // surrogate
    EXPECT_FALSE(voren::IsValidUtf8("\xE2\x82"));     // truncated
    EXPECT_TRUE(voren::IsValidUtf8("\xF0\x9F\x98\x80"));
}

TEST(TextFile, SavesAtomicallyAndReadsBack) {
    vtest::TempDir dir;
    auto f = dir / "project.vpj";
    std::string err;
    ASSERT_TRUE(
        voren::SaveTextLines(f, {"VORENPRJstart", "ID=p1", "VORENPRJend"}, voren::LineEnd::CRLF, &err))
        << err;
    EXPECT_EQ(vtest::readFile(f), "VORENPRJstart\r\nID=p1\r\nVORENPRJend\r\n");
    std::vector<std::string> lines;
    ASSERT_TRUE(voren::ReadTextLines(f, lines));
    EXPECT_EQ(lines.size(), 3u);
    ASSERT_TRUE(voren::SaveTextLines(f, {"x"}, voren::LineEnd::LF));
    EXPECT_EQ(vtest::readFile(f), "x\n");
    // No temporary files are left behind.
    int count = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++count;
    }
    EXPECT_EQ(count, 1);
}

TEST(TextFile, FailedSaveKeepsTheOldFile) {
    vtest::TempDir dir;
    auto f = dir / "keep.txt";
    vtest::writeFile(f, "old\n");
    // A target inside a missing folder cannot be written; nothing else changes.
    std::string err;
    EXPECT_FALSE(voren::SaveFileAtomic(dir / "missing" / "x.txt", "new", &err));
    EXPECT_NE(err.find("Cannot"), std::string::npos);
    if (::geteuid() != 0) {
        ::chmod(dir.path().c_str(), 0500);
        EXPECT_FALSE(voren::SaveFileAtomic(f, "new\n", &err));
        ::chmod(dir.path().c_str(), 0700);
    }
    // Renaming over a folder fails after the data was written: the temp file goes away.
    std::filesystem::create_directory(dir / "adir");
    EXPECT_FALSE(voren::SaveFileAtomic(dir / "adir", "data", &err));
    EXPECT_EQ(vtest::readFile(f), "old\n");
    int count = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++count;
    }
    EXPECT_EQ(count, 2);
}

TEST(TextFile, KeepsPermissionsOfReplacedFile) {
    vtest::TempDir dir;
    auto f = dir / "perm.txt";
    vtest::writeFile(f, "a");
    ::chmod(f.c_str(), 0640);
    ASSERT_TRUE(voren::SaveFileAtomic(f, "b"));
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(TextFile, MissingFileIsAnErrorNotAnException) {
    std::vector<std::string> lines{"stale"};
    std::string err;
    EXPECT_FALSE(voren::ReadTextLines("/nonexistent/voren/file.txt", lines, &err));
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(err.empty());
}

TEST(TextFile, ReadsFilesThatReportNoSize) {
    // Files of /proc report a size of 0 (or none) and are read to their end.
    std::string bytes, err;
    ASSERT_TRUE(voren::ReadFileBytes("/proc/self/stat", bytes, &err)) << err;
    EXPECT_NE(bytes.find(')'), std::string::npos);
    ASSERT_TRUE(voren::ReadFileBytes("/proc/cpuinfo", bytes, &err)) << err;
    EXPECT_NE(bytes.find("processor"), std::string::npos);
    std::vector<std::string> lines;
    ASSERT_TRUE(voren::ReadTextLines("/proc/self/status", lines, &err)) << err;
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].starts_with("Name:"));
}

TEST(TextFile, ReadsRegularFilesOfEverySize) {
    vtest::TempDir dir;
    for (size_t n : {size_t{0}, size_t{1}, size_t{4095}, size_t{65536}, size_t{300001}}) {
        SCOPED_TRACE(n);
        std::string data(n, '\0');
        for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>('a' + i % 26);
        vtest::writeFile(dir / "f.bin", data);
        std::string bytes = "stale", err;
        ASSERT_TRUE(voren::ReadFileBytes(dir / "f.bin", bytes, &err)) << err;
        EXPECT_EQ(bytes, data);
    }
    std::string bytes = "stale", err;
    EXPECT_FALSE(voren::ReadFileBytes(dir.path(), bytes, &err)); // a folder is no file
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(err.empty());
}
