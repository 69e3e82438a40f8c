#include "model/FileUtils.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <fstream>

#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace voren;

namespace {

std::vector<std::string> Names(const std::vector<std::string>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(fs::path(s).filename().string());
    return out;
}

} // namespace

TEST(SplitFileName, Table) {
    struct Case {
        const char* full;
        const char* path;
        const char* name;
        const char* ext;
    } cases[] = {
        {"C:\\data\\run.IAEAphsp", "C:\\data", "run", ".IAEAphsp"},
        {"run", "", "run", ""},
        {"a.bak.bak", "", "a.bak", ".bak"},
        {"/home/u/x.dat_y.dat", "/home/u", "x.dat_y", ".dat"},
        {"dir.v2/file", "dir.v2", "file", ""}, // a dot in the folder is not an extension
        {"mixed\\sub/name.tar.gz", "mixed\\sub", "name.tar", ".gz"},
        {".bashrc", "", "", ".bashrc"},
        {"file.", "", "file", "."},
        {"folder\\", "folder", "", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        std::string p = "x", n = "x", e = "x";
        SplitFileName(c.full, p, n, e);
        EXPECT_EQ(p, c.path) << c.full;
        EXPECT_EQ(n, c.name) << c.full;
        EXPECT_EQ(e, c.ext) << c.full;
    }
}

TEST(MatchesMask, Table) {
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    } cases[] = {
        {"Readme", "*.*", true}, // no dot, still matched
        {"a.txt", "*.*", true},
        {".hidden", "*", true},
        {"Dose.F0", "*.f0", true},
        {"dose.f0", "*.F0", true},
        {"dose.f01", "*.f0", false},
        {"Proc12.rep", "proc??.REP", true},
        {"Proc1.rep", "proc??.rep", false},
        {"x.geo", "*.rep", false},
        {"ab", "a*b*", true},
        {"aXbYc", "a*b*c", true},
        {"aXbY", "a*b*c", false},
        {"[1].txt", "[1].*", true}, // brackets are ordinary characters
        {"", "*", true},
        {"a", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

TEST(WindowsFileName, DropsTrailingBlanksAndDots) {
    EXPECT_EQ(WindowsFileName("C600C.ZEL "), "C600C.ZEL");
    EXPECT_EQ(WindowsFileName("name. . "), "name");
    EXPECT_EQ(WindowsFileName(" lead"), " lead");
    EXPECT_EQ(WindowsFileName(".."), "..");
}

TEST(FindExistingFile, CaseInsensitiveLookupInAFolder) {
    vtest::TempDir dir;
    vtest::writeFile(dir / "Case1-Dose.f0", "d");
    vtest::writeFile(dir / "C600C.ZEL", "t");
    fs::create_directories(dir / "Sub" / "Deeper");
    vtest::writeFile(dir / "Sub" / "Deeper" / "File.TXT", "f");
    struct Case {
        const char* name;
        const char* found; // relative to the folder; nullptr: absent
    } cases[] = {
        {"case1-dose.F0", "Case1-Dose.f0"},
        {"Case1-Dose.f0", "Case1-Dose.f0"},
        {"C600C.ZEL ", "C600C.ZEL"}, // the catalogue's name with its trailing blank
        {"c600c.zel", "C600C.ZEL"},
        {"sub\\deeper\\file.txt", "Sub/Deeper/File.TXT"},
        {"SUB/DEEPER/FILE.TXT", "Sub/Deeper/File.TXT"},
        {"case1-dose.f1", nullptr},
        {"nosuch/file.txt", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto f = FindExistingFile(dir.path(), c.name);
        if (!c.found) {
            EXPECT_FALSE(f.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(f.has_value()) << c.name;
        EXPECT_EQ(*f, dir.path() / c.found) << c.name;
    }
    EXPECT_EQ(ResolveFileName(dir.path(), "CASE1-DOSE.F0"), dir / "Case1-Dose.f0");
    EXPECT_EQ(ResolveFileName(dir.path(), "new.spt "), dir / "new.spt");
}

TEST(FindExistingFile, PrefersTheExactSpellingAndIsDeterministic) {
    vtest::TempDir dir;
    vtest::writeFile(dir / "b.TXT", "1");
    vtest::writeFile(dir / "B.txt", "2");
    EXPECT_EQ(*FindExistingFile(dir.path(), "b.TXT"), dir / "b.TXT");
    EXPECT_EQ(*FindExistingFile(dir.path(), "B.txt"), dir / "B.txt");
    // Neither spelling exact: the first in name order.
    EXPECT_EQ(*FindExistingFile(dir.path(), "b.txt"), dir / "B.txt");
}

TEST(ListFolderFiles, SortedMaskedAndWithoutFolders) {
    vtest::TempDir dir;
    for (const char* n : {"b.rep", "A.REP", "c.geo", "Noext", "a.rep"}) vtest::writeFile(dir / n, n);
    fs::create_directory(dir / "folder.rep");
    std::vector<std::string> list = {"stale"};
    ListFolderFiles(dir.path(), "*.rep", list);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"A.REP", "a.rep", "b.rep"}));
    EXPECT_EQ(list[0], (dir / "A.REP").string());
    ListFolderFiles(dir.path(), "*.*", list);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"A.REP", "a.rep", "b.rep", "c.geo", "Noext"}));
    ListFolderFiles(dir / "missing", "*.*", list);
    EXPECT_TRUE(list.empty());
}

TEST(ListFilesRecursive, DepthFirstInNameOrderWithoutFollowingFolderLinks) {
    vtest::TempDir dir;
    fs::create_directories(dir / "b" / "inner");
    vtest::writeFile(dir / "a.dcm", "");
    vtest::writeFile(dir / "b" / "z.dcm", "");
    vtest::writeFile(dir / "b" / "inner" / "y.dcm", "");
    vtest::writeFile(dir / "C.dcm", "");
    fs::create_directory_symlink(dir.path(), dir / "b" / "loop"); // would recurse for ever
    std::vector<std::string> list = {"kept"};
    ListFilesRecursive(dir.path(), list);
    std::vector<std::string> expected = {"kept", (dir / "a.dcm").string(),
                                         (dir / "b" / "inner" / "y.dcm").string(),
                                         (dir / "b" / "z.dcm").string(), (dir / "C.dcm").string()};
    EXPECT_EQ(list, expected);
}

TEST(ListFilesRecursive, SkipsUnreadableFolders) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    vtest::TempDir dir;
    fs::create_directories(dir / "locked");
    vtest::writeFile(dir / "locked" / "x", "");
    vtest::writeFile(dir / "y", "");
    ::chmod((dir / "locked").c_str(), 0);
    std::vector<std::string> list;
    ListFilesRecursive(dir.path(), list);
    ::chmod((dir / "locked").c_str(), 0755);
    EXPECT_EQ(list, std::vector<std::string>{(dir / "y").string()});
}

TEST(CopyFolderFiles, CopiesFilesOnlyAndKeepsTheExecutableBit) {
    vtest::TempDir src;
    vtest::TempDir dst;
    vtest::writeFile(src / "engine", "binary");
    ::chmod((src / "engine").c_str(), 0755);
    vtest::writeFile(src / "Water.mat", "new");
    vtest::writeFile(dst / "Water.mat", "old, longer content");
    fs::create_directory(src / "sub");
    EXPECT_EQ(CopyFolderFiles(src.path(), dst.path()), 2);
    EXPECT_EQ(vtest::readFile(dst / "Water.mat"), "new");
    EXPECT_EQ(vtest::readFile(dst / "engine"), "binary");
    EXPECT_TRUE((fs::status(dst / "engine").permissions() & fs::perms::owner_exec) != fs::perms::none);
    EXPECT_FALSE(fs::exists(dst / "sub"));
}

TEST(CopyFolderFiles, FailuresGiveMinusOne) {
    vtest::TempDir src;
    vtest::TempDir dst;
    EXPECT_EQ(CopyFolderFiles(src.path(), dst.path()), -1); // empty folder
    fs::create_directory(src / "only-a-folder");
    EXPECT_EQ(CopyFolderFiles(src.path(), dst.path()), -1);
    EXPECT_EQ(CopyFolderFiles(src / "missing", dst.path()), -1);
    vtest::writeFile(src / "f", "x");
    EXPECT_EQ(CopyFolderFiles(src.path(), dst / "missing"), -1);
}

TEST(DeleteFolderFiles, MaskAndResults) {
    vtest::TempDir dir;
    for (const char* n : {"a.geo", "B.GEO", "c.rep"}) vtest::writeFile(dir / n, "");
    fs::create_directory(dir / "d.geo");
    EXPECT_EQ(DeleteFolderFiles(dir.path(), "*.nothing"), 1);
    EXPECT_EQ(DeleteFolderFiles(dir.path(), "*.geo"), 1);
    EXPECT_FALSE(fs::exists(dir / "a.geo"));
    EXPECT_FALSE(fs::exists(dir / "B.GEO"));
    EXPECT_TRUE(fs::exists(dir / "c.rep"));
    EXPECT_TRUE(fs::exists(dir / "d.geo"));
    // A read-only file goes too (file modes do not protect against unlink).
    vtest::writeFile(dir / "ro.rep", "");
    ::chmod((dir / "ro.rep").c_str(), 0444);
    EXPECT_EQ(DeleteFolderFiles(dir.path(), "*.rep"), 1);
    EXPECT_FALSE(fs::exists(dir / "ro.rep"));
}

TEST(DeleteFolderFiles, RemovesLinksNotTheirTargets) {
    vtest::TempDir dir;
    vtest::TempDir other;
    vtest::writeFile(other / "precious", "keep");
    fs::create_symlink(other / "precious", dir / "link");
    fs::create_directory_symlink(other.path(), dir / "dirlink");
    EXPECT_EQ(DeleteFolderFiles(dir.path(), "*.*"), 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "dirlink")));
    EXPECT_EQ(vtest::readFile(other / "precious"), "keep");
}

TEST(DeleteFolder, KeepsAFolderWithSubfolders) {
    vtest::TempDir dir;
    fs::create_directories(dir / "proc" / "sub");
    vtest::writeFile(dir / "proc" / "a.out", "");
    vtest::writeFile(dir / "proc" / "sub" / "keep.me", "");
    EXPECT_FALSE(DeleteFolder(dir / "proc"));
    EXPECT_FALSE(fs::exists(dir / "proc" / "a.out")); // files went
    EXPECT_TRUE(fs::exists(dir / "proc" / "sub" / "keep.me"));
    fs::create_directories(dir / "flat");
    vtest::writeFile(dir / "flat" / "x", "");
    EXPECT_TRUE(DeleteFolder(dir / "flat"));
    EXPECT_FALSE(fs::exists(dir / "flat"));
    EXPECT_FALSE(DeleteFolder(dir / "never-was"));
}

TEST(DeleteFolder, NeverDeletesThroughALink) {
    vtest::TempDir dir;
    vtest::TempDir target;
    vtest::writeFile(target / "data", "x");
    fs::create_directory_symlink(target.path(), dir / "link");
    EXPECT_FALSE(DeleteFolder(dir / "link"));
    EXPECT_TRUE(fs::exists(target / "data"));
}

TEST(RenameFileTo, NeverReplacesAnExistingFile) {
    vtest::TempDir dir;
    vtest::writeFile(dir / "old.vpj", "old");
    vtest::writeFile(dir / "taken.vpj", "taken");
    EXPECT_FALSE(RenameFileTo(dir / "old.vpj", dir / "taken.vpj"));
    EXPECT_EQ(vtest::readFile(dir / "taken.vpj"), "taken");
    EXPECT_EQ(vtest::readFile(dir / "old.vpj"), "old");
    EXPECT_TRUE(RenameFileTo(dir / "old.vpj", dir / "new.vpj"));
    EXPECT_EQ(vtest::readFile(dir / "new.vpj"), "old");
    EXPECT_FALSE(fs::exists(dir / "old.vpj"));
    EXPECT_FALSE(RenameFileTo(dir / "missing", dir / "other"));
}

TEST(RenameFileTo, ATargetInAnotherLetterCaseIsTaken) {
    vtest::TempDir dir;
    vtest::writeFile(dir / "a.txt", "a");
    vtest::writeFile(dir / "B.TXT", "B");
    EXPECT_FALSE(RenameFileTo(dir / "a.txt", dir / "b.txt"));
    EXPECT_EQ(vtest::readFile(dir / "a.txt"), "a");
    EXPECT_EQ(vtest::readFile(dir / "B.TXT"), "B");
    EXPECT_FALSE(fs::exists(dir / "b.txt"));
    // A change of letter case only renames the file itself.
    EXPECT_TRUE(RenameFileTo(dir / "a.txt", dir / "A.txt"));
    EXPECT_EQ(vtest::readFile(dir / "A.txt"), "a");
    EXPECT_FALSE(fs::exists(dir / "a.txt"));
}

TEST(LinkOrCopyFile, LinksOrCopiesAndReplaces) {
    vtest::TempDir dir;
    vtest::writeFile(dir / "src.bin", "data");
    fs::permissions(dir / "src.bin", fs::perms(0750));
    fs::create_symlink(dir / "src.bin", dir / "link.bin");
    fs::create_directory(dir / "to");
    std::string why;
    vtest::writeFile(dir / "to" / "a.bin", "old");
    ASSERT_TRUE(LinkOrCopyFile(dir / "link.bin", dir / "to" / "a.bin", true, why)) << why;
    EXPECT_TRUE(fs::equivalent(dir / "to" / "a.bin", dir / "src.bin"));
    ASSERT_TRUE(LinkOrCopyFile(dir / "src.bin", dir / "to" / "b.bin", false, why)) << why;
    EXPECT_FALSE(fs::equivalent(dir / "to" / "b.bin", dir / "src.bin"));
    EXPECT_EQ(vtest::readFile(dir / "to" / "b.bin"), "data");
    EXPECT_EQ(fs::status(dir / "to" / "b.bin").permissions() & fs::perms::all, fs::perms(0750));
    // A file placed on itself stays.
    ASSERT_TRUE(LinkOrCopyFile(dir / "src.bin", dir / "src.bin", false, why)) << why;
    EXPECT_EQ(vtest::readFile(dir / "src.bin"), "data");
    EXPECT_FALSE(LinkOrCopyFile(dir / "missing", dir / "to" / "c.bin", true, why));
    EXPECT_FALSE(LinkOrCopyFile(dir / "to", dir / "d.bin", true, why));
    EXPECT_EQ(why, "not a file");
}

TEST(ReadFileTail, ShortFilesLeaveTheTextAndLongOnesGiveTheTail) {
    vtest::TempDir dir;
    vtest::writeFile(dir / "short", std::string(50, 's'));
    std::string text = "unchanged";
    EXPECT_TRUE(ReadFileTail(dir / "short", text, 500));
    EXPECT_EQ(text, "unchanged");
    std::string big;
    for (int i = 0; i < 2000; ++i) big.push_back(static_cast<char>(i % 251 + 1));
    vtest::writeFile(dir / "long", big);
    EXPECT_TRUE(ReadFileTail(dir / "long", text, 500));
    EXPECT_EQ(text, big.substr(1500));
    EXPECT_TRUE(ReadFileTail(dir / "long", text, 5000)); // capped at 1024
    EXPECT_EQ(text, big.substr(2000 - 1024));
    vtest::writeFile(dir / "exact80", std::string(80, 'e'));
    EXPECT_TRUE(ReadFileTail(dir / "exact80", text, 370));
    EXPECT_EQ(text, std::string(80, 'e'));
    text = "kept";
    EXPECT_FALSE(ReadFileTail(dir / "missing", text, 500));
    EXPECT_EQ(text, "kept");
}

TEST(GetFloatAfterKey, Table) {
    std::vector<std::string> report = {
        "# Performance report",
        "#   No. of histories simulated [N]:",
        "#   1.25E+03   #",
        "#   CPU time [t] (s):",
        "#  12.5",
        "#   Speed (histories/s):",
        "#   n/a",
        "last key",
    };
    struct Case {
        const char* key;
        int offset;
        double value;
    } cases[] = {
        {"#   No. of histories simulated [N]:", 1, 1250.0},
        {"#   no. OF histories simulated [n]:", 1, 1250.0}, // letter case ignored
        {"#   CPU time [t] (s):", 1, 12.5},
        {"#   CPU time [t] (s):", -1, 1250.0},
        {"#   Speed (histories/s):", 1, -1.0}, // not a number
        {"last key", 1, -1.0},                 // no line below
        {"#   CPU time", 1, -1.0},             // keys match whole lines only
        {"missing", 1, -1.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(GetFloatAfterKey(c.key, report, c.offset), c.value) << c.key;
}

TEST(BufferFiles, WriteAndReadBack) {
    vtest::TempDir dir;
    std::vector<unsigned char> data(1000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
    ASSERT_TRUE(WriteBufferToFile(dir / "buf.bin", data.data(), data.size()));
    std::vector<unsigned char> back(1000);
    ASSERT_TRUE(ReadBufferFromFile(dir / "buf.bin", back.data(), back.size()));
    EXPECT_EQ(back, data);
    std::vector<unsigned char> tooLong(1001);
    EXPECT_FALSE(ReadBufferFromFile(dir / "buf.bin", tooLong.data(), tooLong.size()));
    EXPECT_FALSE(ReadBufferFromFile(dir / "missing", back.data(), back.size()));
    EXPECT_FALSE(WriteBufferToFile(dir / "missing" / "x.bin", data.data(), data.size()));
}

TEST(SafeAllocMem, RefusesBlocksBeyondTheBudget) {
    auto small = SafeAllocMem<double>(1000);
    ASSERT_TRUE(small);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(small[i], 0.0);
    EXPECT_FALSE(SafeAllocMem<double>(MemoryBudgetBytes() / sizeof(double) + 1));
    EXPECT_FALSE(SafeAllocMem<int64_t>(UINT64_MAX / 2)); // would overflow a byte count
    FreeMemNil(small);
    EXPECT_FALSE(small);
}

TEST(ComputerFacts, ArchitectureTexts) {
    EXPECT_EQ(ArchitectureText(ArchitectureCode("x86_64")), "AMD or Intel");
    EXPECT_EQ(ArchitectureText(ArchitectureCode("i686")), "x86");
    EXPECT_EQ(ArchitectureText(ArchitectureCode("ia64")), "Intel Itanium Family");
    EXPECT_EQ(ArchitectureText(ArchitectureCode("weird")), "Unknown");
    EXPECT_EQ(ArchitectureText(ArchitectureCode("aarch64")), "");
}

TEST(ComputerFacts, CpuSpeedFromCpuInfo) {
    EXPECT_DOUBLE_EQ(
        CpuMHzFromCpuInfo("processor\t: 0\nmodel name\t: X\ncpu MHz\t\t: 2899.998\ncpu MHz\t\t: 1.0\n"),
        2899.998);
    EXPECT_DOUBLE_EQ(CpuMHzFromCpuInfo("processor\t: 0\nBogoMIPS\t: 50.00\n"), 0.0);
}

TEST(ComputerFacts, AddCPUInfoAppendsFiveLines) {
    std::vector<std::string> list = {"header"};
    AddCPUInfo(list);
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[1], " CPU");
    EXPECT_TRUE(list[2].starts_with("  - Architecture: "));
    const std::string arch = list[2].substr(std::string("  - Architecture: ").size());
    EXPECT_EQ(arch, "AMD or Intel");                   // this machine is x86-64
    EXPECT_EQ(list[3], "  - Processor Type: " + arch); // no type code: the architecture again
    EXPECT_EQ(list[4], "  - Number of Processors: " + std::to_string(std::thread::hardware_concurrency()));
    const std::string speed = list[5].substr(std::string("  - Speed (GHz): ").size());
    ASSERT_GE(speed.size(), 4u);
    EXPECT_EQ(speed[speed.size() - 3], '.'); // two decimals
    // Where the kernel gives a clock speed, the line shows it.
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    bool hasSpeed = false;
    while (std::getline(cpuinfo, line)) hasSpeed |= line.starts_with("cpu MHz");
    if (hasSpeed) {
        EXPECT_NE(speed, "0.00");
    }
}

TEST(ComputerFacts, ComputerName) {
    char buf[256] = {};
    ASSERT_EQ(::gethostname(buf, sizeof buf - 1), 0);
    EXPECT_EQ(GetComputerNameStr(), buf);
}

TEST(DelayWithMessages, PumpsWhileWaiting) {
    std::atomic<int> calls = 0;
    const auto start = std::chrono::steady_clock::now();
    DelayWithMessages(20, [&] {
        ++calls;
        return true;
    });
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    EXPECT_GT(calls.load(), 1);
    DelayWithMessages(0, {});
}
