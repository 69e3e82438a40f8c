#include "model/StagedFile.h"
#include "model/StagedMove.h"
#include "model/TextFile.h"

#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <functional>
#include <mutex>
#include <thread>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace voren;
namespace fs = std::filesystem;

namespace {

// Files of a folder other than `keep`.
std::vector<std::string> Others(const fs::path& dir, const std::string& keep) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename() != keep) out.push_back(e.path().filename().string());
    return out;
}

// Runs `body` in a forked child whose files may not grow beyond `limit`
// bytes (SIGXFSZ ignored: writes fail with EFBIG); the child's exit code.
int WithFileSizeLimit(rlim_t limit, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit rl{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(90);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

} // namespace

TEST(StagedFile, CommitReplacesTheTargetAndKeepsItsPermissions) {
    vtest::TempDir dir;
    const fs::path target = dir / "plan.dat";
    vtest::writeFile(target, "old");
    ::chmod(target.c_str(), 0600);
    StagedFile f(target, 16);
    ASSERT_TRUE(f.Open());
    EXPECT_EQ(f.TempPath().parent_path(), dir.path());
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(f.Write("0123456789"));
    EXPECT_EQ(vtest::readFile(target), "old"); // nothing replaced before the commit
    ASSERT_TRUE(f.Commit());
    EXPECT_TRUE(f.Committed());
    EXPECT_EQ(f.Written(), 100u);
    EXPECT_EQ(vtest::readFile(target).size(), 100u);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(Others(dir.path(), "plan.dat").empty());
}

TEST(StagedFile, AnUncommittedFileLeavesTheTargetAndNoTemporaryFile) {
    vtest::TempDir dir;
    const fs::path target = dir / "plan.dat";
    vtest::writeFile(target, "old");
    {
        StagedFile f(target);
        ASSERT_TRUE(f.Open());
        f.Write("new contents");
        EXPECT_TRUE(fs::exists(f.TempPath()));
    }
    EXPECT_EQ(vtest::readFile(target), "old");
    EXPECT_TRUE(Others(dir.path(), "plan.dat").empty());
}

// A folder that cannot be written: its "parent" is a regular file.
TEST(StagedFile, AnUnwritableFolderFailsAtCreationAndKeepsTheOldFile) {
    vtest::TempDir dir;
    vtest::writeFile(dir / "file", "old");
    StagedFile f(dir / "file" / "plan.dat");
    EXPECT_FALSE(f.Open());
    EXPECT_EQ(f.FailedStep(), StagedFile::Step::Create);
    EXPECT_EQ(f.ErrorNumber(), ENOTDIR);
    EXPECT_FALSE(f.Write("x"));
    EXPECT_FALSE(f.Commit());
    EXPECT_EQ(f.ErrorText().rfind("Cannot create file " + (dir / "file" / "plan.dat").string(), 0), 0u);
    std::string error;
    EXPECT_FALSE(SaveFileAtomic(dir / "file" / "plan.dat", "abc", &error));
    EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
    EXPECT_EQ(vtest::readFile(dir / "file"), "old");
}

// A full disk: the file may not grow beyond 4 KiB.
TEST(StagedFile, AFullDiskFailsTheWriteAndKeepsTheOldFile) {
    vtest::TempDir dir;
    const fs::path target = dir / "dose.bin";
    vtest::writeFile(target, "old dose");
    const std::string big(64 * 1024, 'd');
    const int streamed = WithFileSizeLimit(4096, [&] {
        StagedFile f(target, 4096);
        if (!f.Open()) return 1;
        for (int i = 0; i < 16; ++i) f.Write(big.data(), 4096);
        if (f.Commit()) return 2;
        if (f.FailedStep() != StagedFile::Step::Write || f.ErrorNumber() != EFBIG) return 3;
        return 0;
    });
    EXPECT_EQ(streamed, 0);
    const int whole = WithFileSizeLimit(4096, [&] {
        std::string error;
        if (SaveFileAtomic(target, big, &error)) return 1;
        return error.rfind("Cannot write file", 0) == 0 ? 0 : 2;
    });
    EXPECT_EQ(whole, 0);
    EXPECT_EQ(vtest::readFile(target), "old dose");
    EXPECT_TRUE(Others(dir.path(), "dose.bin").empty());
}

TEST(StagedFile, CommitAllCommitsNothingWhenOneFileFailed) {
    vtest::TempDir dir;
    vtest::writeFile(dir / "a.vxh", "old a");
    vtest::writeFile(dir / "blocker", "");
    StagedFile a(dir / "a.vxh"), b(dir / "blocker" / "b.vox");
    ASSERT_TRUE(a.Open());
    a.Write("new a");
    EXPECT_FALSE(b.Open());
    EXPECT_FALSE(CommitAll({&a, &b}));
    a.Discard();
    EXPECT_EQ(vtest::readFile(dir / "a.vxh"), "old a");
    StagedFile c(dir / "a.vxh"), d(dir / "d.vox");
    ASSERT_TRUE(c.Open() && d.Open());
    c.Write("new a");
    d.Write("voxels");
    EXPECT_TRUE(CommitAll({&c, &d}));
    EXPECT_EQ(vtest::readFile(dir / "a.vxh"), "new a");
    EXPECT_EQ(vtest::readFile(dir / "d.vox"), "voxels");
}

// Large writes go out in pieces with their write-back started early; a
// reservation keeps the file's size at what was written.
TEST(StagedFile, LargeWritesInPiecesKeepEveryByte) {
    vtest::TempDir dir;
    std::string big(std::size_t{9} << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 7);
    big += "tail!!";
    for (uint64_t reserve : {uint64_t{0}, uint64_t{big.size()}, uint64_t{big.size()} * 2}) {
        const fs::path target = dir / ("v" + std::to_string(reserve) + ".bin");
        StagedFile f(target);
        ASSERT_TRUE(f.Open());
        f.Reserve(reserve);
        ASSERT_TRUE(f.Write("head"));
        ASSERT_TRUE(f.Write(big.data(), big.size()));
        ASSERT_TRUE(f.Commit()) << f.ErrorText();
        EXPECT_EQ(fs::file_size(target), big.size() + 4);
        EXPECT_EQ(vtest::readFile(target), "head" + big);
    }
    // Replacing a large file (its blocks are freed on another thread) and a
    // link to one (the link itself is replaced, the file it names is kept).
    const fs::path first = dir / ("v" + std::to_string(big.size()) + ".bin");
    fs::create_symlink(first, dir / "link.bin");
    for (const fs::path& target : {first, dir / "link.bin"}) {
        StagedFile f(target);
        ASSERT_TRUE(f.Open());
        ASSERT_TRUE(f.Write(big.data(), big.size() / 2));
        ASSERT_TRUE(f.Commit()) << f.ErrorText();
        EXPECT_EQ(vtest::readFile(target), big.substr(0, big.size() / 2));
    }
    EXPECT_FALSE(fs::is_symlink(dir / "link.bin"));
    EXPECT_EQ(vtest::readFile(dir / "v0.bin"), "head" + big);
    // A reservation beyond what the disk takes is only a hint: the write fails.
    const int limited = WithFileSizeLimit(4096, [&] {
        StagedFile f(dir / "limited.bin");
        if (!f.Open()) return 1;
        f.Reserve(big.size());
        if (f.Write(big.data(), big.size()) || f.Commit()) return 2;
        return f.FailedStep() == StagedFile::Step::Write && f.ErrorNumber() == EFBIG ? 0 : 3;
    });
    EXPECT_EQ(limited, 0);
    EXPECT_FALSE(fs::exists(dir / "limited.bin"));
}

// Unsynced files (made again from others) keep every other guarantee.
TEST(StagedFile, WithoutSyncTheFileIsStillReplacedWholeOrNotAtAll) {
    for (const bool sync : {true, false}) {
        SCOPED_TRACE(sync ? "synced" : "not synced");
        vtest::TempDir dir;
        const fs::path target = dir / "part.IAEAheader";
        vtest::writeFile(target, "old");
        {
            StagedFile f(target, 8);
            f.SetSync(sync);
            ASSERT_TRUE(f.Open());
            EXPECT_TRUE(f.Write("new header\r\n"));
            EXPECT_EQ(vtest::readFile(target), "old");
            ASSERT_TRUE(f.Commit());
        }
        EXPECT_EQ(vtest::readFile(target), "new header\r\n");
        EXPECT_TRUE(Others(dir.path(), "part.IAEAheader").empty());
        const int full = WithFileSizeLimit(4096, [&] {
            StagedFile f(target, 4096);
            f.SetSync(sync);
            const std::string big(8192, 'h');
            if (!f.Open()) return 1;
            f.Write(big);
            if (f.Commit()) return 2;
            return f.FailedStep() == StagedFile::Step::Write ? 0 : 3;
        });
        EXPECT_EQ(full, 0);
        EXPECT_EQ(vtest::readFile(target), "new header\r\n");
        EXPECT_TRUE(Others(dir.path(), "part.IAEAheader").empty());
    }
}

TEST(StagedFile, LeftoversOfAKilledSaveOfTheSameFileGoWhenItIsSavedAgain) {
    vtest::TempDir dir;
    const fs::path target = dir / "coronal-dose-plane-(500).dat";
    vtest::writeFile(target, "old");
    // Left by a save killed before its rename: the program's mark, for this file.
    const std::vector<std::string> leftovers = {".coronal-dose-plane-(500).dat.voren-tmp-aB3dE9",
                                                ".coronal-dose-plane-(500).dat.voren-tmp-XXXXXX"};
    for (const auto& n : leftovers) vtest::writeFile(dir / n, "half");
    // The user's (hidden copies of the file named as users name them, and a
    // temporary of an earlier version, a dot and six letters, that nothing
    // tells from them), or another file's: they stay.
    const std::vector<std::string> kept = {
        ".coronal-dose-plane-(500).dat.backup",           ".coronal-dose-plane-(500).dat.aB3dE9",
        ".coronal-dose-plane-(500).dat.voren-tmp-aB3dE",  ".coronal-dose-plane-(500).dat.voren-tmp-aB3dE9x",
        "coronal-dose-plane-(500).dat.voren-tmp-aB3dE9",  ".coronal-dose-plane-(500).dat.voren-tmp-aB3d_9",
        ".coronal-dose-plane-(600).dat.voren-tmp-aB3dE9", ".coronal-dose-plane-(500).datvoren-tmp-aB3dE9",
        ".coronal-dose-plane-(500).dat.voren-tmpaB3dE9",  ".Coronal-dose-plane-(500).dat.voren-tmp-aB3dE9"};
    for (const auto& n : kept) vtest::writeFile(dir / n, "mine");
    fs::create_directory(dir / ".coronal-dose-plane-(500).dat.voren-tmp-folder");
    fs::create_symlink(dir / kept[0], dir / ".coronal-dose-plane-(500).dat.voren-tmp-link01");
    // A save of the same file in progress (here, or in another process) holds its lock.
    StagedFile live(target);
    ASSERT_TRUE(live.Open());
    ASSERT_TRUE(live.Write("live"));

    StagedFile f(target);
    ASSERT_TRUE(f.Open());
    for (const auto& n : leftovers) EXPECT_FALSE(fs::exists(dir / n)) << n;
    for (const auto& n : kept) EXPECT_EQ(vtest::readFile(dir / n), "mine") << n;
    EXPECT_TRUE(fs::is_directory(dir / ".coronal-dose-plane-(500).dat.voren-tmp-folder"));
    EXPECT_TRUE(fs::is_symlink(dir / ".coronal-dose-plane-(500).dat.voren-tmp-link01"));
    EXPECT_TRUE(fs::exists(live.TempPath()));
    ASSERT_TRUE(f.Write("new") && f.Commit());
    EXPECT_EQ(vtest::readFile(target), "new");
    // The live save's file was left alone while it was written: it still commits.
    ASSERT_TRUE(live.Commit());
    EXPECT_EQ(vtest::readFile(target), "live");
    // And a save killed in a child, after the limit stopped it, leaves a file
    // that the next save takes away.
    EXPECT_EQ(WithFileSizeLimit(1 << 20,
                                [&] {
                                    StagedFile k(target);
                                    if (!k.Open() || !k.Write("killed")) return 1;
                                    ::_exit(0); // no commit, no clean-up
                                }),
              0);
    std::vector<std::string> temps;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        std::string_view of;
        if (IsTemporaryName(e.path().filename().string(), &of) && of == target.filename().string() &&
            e.is_regular_file() && !e.is_symlink())
            temps.push_back(e.path().filename().string());
    }
    ASSERT_EQ(temps.size(), 1u);
    ASSERT_TRUE(StageAndCommit(f, "again"));
    EXPECT_FALSE(fs::exists(dir / temps[0]));
}

TEST(StagingFolder, FoldersLeftByAKilledProcessGoWhenTheNextIsMade) {
    vtest::TempDir dir;
    fs::create_directories(dir / ".slabs.voren-tmp-Qw3rT9" / "inner");
    vtest::writeFile(dir / ".slabs.voren-tmp-Qw3rT9" / "inner" / "p.ctvb", "half");
    // Another staging folder in use stays; so do names of other shapes and plain files.
    StagingFolder busy(dir.path(), StagingKind::Slabs);
    ASSERT_FALSE(busy.Path().empty());
    const fs::path busyPath = busy.Path();
    EXPECT_FALSE(fs::exists(dir / ".slabs.voren-tmp-Qw3rT9"));
    vtest::writeFile(dir / ".slabs.voren-tmp-Qw3rT8", "a file");
    fs::create_directory(dir / ".slabs.voren-tmp-Qw3rT");
    fs::create_directory(dir / ".ctimport.voren-tmp-Qw3rT9");
    fs::create_directory(dir / "outside");
    vtest::writeFile(dir / "outside" / "keep", "mine");
    fs::create_directory_symlink(dir / "outside", dir / ".slabs.voren-tmp-Link01");
    fs::create_directory(dir / ".slabs.voren-tmp-Abc123");
    // A folder of the form of an earlier version that holds no journal is
    // nothing the program can tell from the user's: it stays, with its files.
    fs::create_directory(dir / ".slabs-abcdef");
    vtest::writeFile(dir / ".slabs-abcdef" / "notes.txt", "mine");
    {
        StagingFolder next(dir.path(), StagingKind::Slabs);
        ASSERT_FALSE(next.Path().empty());
        EXPECT_TRUE(fs::is_directory(next.Path()));
        EXPECT_TRUE(fs::is_directory(busyPath));
        EXPECT_FALSE(fs::exists(dir / ".slabs.voren-tmp-Abc123"));
        for (const char* n : {".slabs.voren-tmp-Qw3rT8", ".slabs.voren-tmp-Qw3rT",
                              ".ctimport.voren-tmp-Qw3rT9", ".slabs.voren-tmp-Link01"})
            EXPECT_TRUE(fs::exists(fs::symlink_status(dir / n))) << n;
        EXPECT_EQ(vtest::readFile(dir / "outside" / "keep"), "mine");
        EXPECT_EQ(vtest::readFile(dir / ".slabs-abcdef" / "notes.txt"), "mine");
    }
    // Gone with its owner.
    EXPECT_TRUE(fs::is_directory(busyPath));
    EXPECT_EQ(std::count_if(fs::directory_iterator(dir.path()), fs::directory_iterator(),
                            [](const auto& e) {
                                return IsStagingFolderName(e.path().filename().string(),
                                                           StagingKind::Slabs) &&
                                       e.is_directory() && !e.is_symlink();
                            }),
              1);
}

namespace {

// The umask as /proc tells it (reading it through umask() would change it); -1 when unknown.
int UmaskNow() {
    std::string status;
    try {
        status = vtest::readFile("/proc/self/status");
    } catch (...) {
        return -1;
    }
    const auto at = status.find("Umask:");
    if (at == std::string::npos) return -1;
    int v = 0;
    for (size_t i = status.find_first_of("01234567", at); i < status.size() && status[i] >= '0' && status[i] <= '7'; ++i)
        v = v * 8 + (status[i] - '0');
    return v;
}

// Sets a hook for the time of a test, and the named form when asked.
struct HookScope {
    explicit HookScope(std::function<void(const fs::path&)> hook, bool named = false) {
        StagingTesting::UseNamedFiles(named);
        StagingTesting::SetNamedHook(std::move(hook));
    }
    ~HookScope() {
        StagingTesting::SetNamedHook(nullptr);
        StagingTesting::UseNamedFiles(false);
    }
};

} // namespace

// Saves on several threads at once: the umask is only read by the system,
// never changed, and every new file gets 0666 less it.
TEST(StagedFile, SavesOnSeveralThreadsLeaveTheUmaskAsItWas) {
    ASSERT_NE(UmaskNow(), -1) << "no Umask line in /proc/self/status";
    vtest::TempDir dir;
    const mode_t before = ::umask(027);
    std::atomic<bool> done{false};
    std::atomic<int> changed{-1};
    std::thread watch([&] {
        while (!done)
            if (const int m = UmaskNow(); m != 027) changed = m;
    });
    std::vector<std::thread> savers;
    std::atomic<int> failed{0};
    for (int t = 0; t < 4; ++t)
        savers.emplace_back([&, t] {
            for (int i = 0; i < 150; ++i) {
                StagedFile f(dir / ("f" + std::to_string(t) + "-" + std::to_string(i) + ".dat"));
                if (!StageAndCommit(f, "data")) ++failed;
            }
        });
    for (auto& s : savers) s.join();
    done = true;
    watch.join();
    const mode_t after = ::umask(before);
    EXPECT_EQ(after, 027u);
    EXPECT_EQ(changed.load(), -1) << "the umask was changed while files were saved";
    EXPECT_EQ(failed.load(), 0);
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        struct stat st {};
        ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << e.path();
        ++files;
    }
    EXPECT_EQ(files, 600);
}

// A save that sweeps the left-overs of a file while another save of the same
// file has just made its temporary file: the sweep never takes it. The sweep
// runs at the worst moment (the new file has its name, and the named form has
// not locked it yet), with anonymous files and without.
TEST(StagedFile, ASweepAtTheMomentATemporaryIsMadeNeverTakesIt) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named form" : "anonymous file");
        vtest::TempDir dir;
        const fs::path target = dir / "p.spt";
        vtest::writeFile(target, "old");
        std::vector<fs::path> seen;
        bool inSweep = false;
        HookScope scope(
            [&](const fs::path& made) {
                if (inSweep) return;
                seen.push_back(made);
                if (seen.size() > 1) return;
                // Another VOREN saving the same file: its Open sweeps first.
                inSweep = true;
                StagedFile other(target);
                EXPECT_TRUE(other.Open());
                other.Discard();
                inSweep = false;
            },
            named);
        StagedFile f(target);
        ASSERT_TRUE(f.Open()) << f.ErrorText();
        ASSERT_FALSE(seen.empty());
        if (!named) {
            EXPECT_EQ(f.TempPath(), seen.front()); // locked before it had its name
        }
        EXPECT_TRUE(fs::exists(f.TempPath()));
        ASSERT_TRUE(f.Write("new")) << f.ErrorText();
        ASSERT_TRUE(f.Commit()) << f.ErrorText();
        EXPECT_EQ(vtest::readFile(target), "new");
        EXPECT_TRUE(Others(dir.path(), "p.spt").empty());
    }
}

// Two savers of one file, as two batches saving one project: every save commits.
TEST(StagedFile, TwoSaversOfOneFileBothAlwaysCommit) {
    vtest::TempDir dir;
    const fs::path target = dir / "p.spt";
    std::atomic<int> failed{0};
    std::string firstError;
    std::mutex m;
    auto saver = [&](char c) {
        for (int i = 0; i < 400; ++i) {
            StagedFile f(target, 4096);
            if (!StageAndCommit(f, std::string(64, c))) {
                std::lock_guard<std::mutex> lock(m);
                if (firstError.empty()) firstError = f.ErrorText();
                ++failed;
            }
        }
    };
    std::thread a(saver, 'a'), b(saver, 'b');
    a.join();
    b.join();
    EXPECT_EQ(failed.load(), 0) << firstError;
    const std::string text = vtest::readFile(target);
    EXPECT_TRUE(text == std::string(64, 'a') || text == std::string(64, 'b'));
    EXPECT_TRUE(Others(dir.path(), "p.spt").empty());
}

// A staging folder made while another command sweeps: the sweep may take the
// new folder before its lock, then another is made; never after.
TEST(StagingFolder, ASweepAtTheMomentAFolderIsMadeTakesItOnlyBeforeItsLock) {
    vtest::TempDir dir;
    std::vector<fs::path> seen;
    bool inSweep = false;
    HookScope scope([&](const fs::path& made) {
        if (inSweep) return;
        seen.push_back(made);
        if (seen.size() > 1) return;
        inSweep = true;
        SettleProjectFolder(dir.path());
        inSweep = false;
    });
    StagingFolder f(dir.path(), StagingKind::Slabs);
    ASSERT_FALSE(f.Path().empty());
    ASSERT_GE(seen.size(), 2u); // the first was taken by the sweep
    EXPECT_FALSE(fs::exists(seen.front()));
    EXPECT_TRUE(fs::is_directory(f.Path()));
    SettleProjectFolder(dir.path());
    EXPECT_TRUE(fs::is_directory(f.Path()));
}
