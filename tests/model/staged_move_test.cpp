// Staged files moved into their folder so that the move can be taken back.
#include "model/StagedMove.h"

#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <map>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace voren;
namespace fs = std::filesystem;

namespace {

// Name -> content of the regular files of a folder.
std::map<std::string, std::string> Files(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) out[e.path().filename().string()] = vtest::readFile(e.path());
    return out;
}

struct Folders {
    vtest::TempDir dir;
    fs::path staged = dir / "staged", folder = dir / "folder";
    Folders() {
        fs::create_directories(staged);
        fs::create_directories(folder);
        vtest::writeFile(staged / "a", "new a");
        vtest::writeFile(staged / "b", "new b");
        vtest::writeFile(folder / "b", "old b");
        vtest::writeFile(folder / "c", "old c");
    }
};

// A file that cannot be renamed away: immutable as root, in a read-only
// folder otherwise. Undone when the object goes away.
class Unmovable {
public:
    explicit Unmovable(fs::path file) : file_(std::move(file)) {
        if (::geteuid() != 0) {
            ok_ = ::chmod(file_.parent_path().c_str(), 0555) == 0;
            return;
        }
        ok_ = Immutable(true);
    }
    ~Unmovable() {
        if (!ok_) return;
        if (::geteuid() != 0)
            ::chmod(file_.parent_path().c_str(), 0755);
        else
            Immutable(false);
    }
    bool Ok() const { return ok_; }

private:
    bool Immutable(bool on) {
        const int fd = ::open(file_.c_str(), O_RDONLY);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }
    fs::path file_;
    bool ok_ = false;
};

} // namespace

TEST(StagedMove, KeptTheNewFilesStayAndTheReplacedOnesWaitInTheStagingFolder) {
    Folders f;
    {
        StagedMove move(f.staged, f.folder);
        std::string error;
        ASSERT_TRUE(move.MoveIn(error)) << error;
        EXPECT_EQ(Files(f.folder), (std::map<std::string, std::string>{{"a", "new a"}, {"b", "new b"}, {"c", "old c"}}));
        EXPECT_EQ(move.Placed(), (std::vector<fs::path>{f.folder / "a", f.folder / "b"}));
        move.Keep();
    }
    EXPECT_EQ(Files(f.folder), (std::map<std::string, std::string>{{"a", "new a"}, {"b", "new b"}, {"c", "old c"}}));
    EXPECT_TRUE(Files(f.staged).empty());
    EXPECT_EQ(Files(f.staged / ".replaced"), (std::map<std::string, std::string>{{"b", "old b"}}));
}

TEST(StagedMove, NotKeptEverythingGoesBack) {
    Folders f;
    const auto folder = Files(f.folder), staged = Files(f.staged);
    {
        StagedMove move(f.staged, f.folder);
        std::string error;
        ASSERT_TRUE(move.MoveIn(error)) << error;
    }
    EXPECT_EQ(Files(f.folder), folder);
    EXPECT_EQ(Files(f.staged), staged);
}

TEST(StagedMove, AMoveThatFailsPutsBackWhatHadMoved) {
    Folders f;
    const auto folder = Files(f.folder), staged = Files(f.staged);
    {
        Unmovable stuck(f.folder / "b");
        if (!stuck.Ok()) GTEST_SKIP() << "the file cannot be made unmovable here";
        StagedMove move(f.staged, f.folder);
        std::string error;
        EXPECT_FALSE(move.MoveIn(error));
        EXPECT_NE(error.find(f.folder.string()), std::string::npos) << error;
        EXPECT_TRUE(move.Placed().empty());
    }
    EXPECT_EQ(Files(f.folder), folder);
    EXPECT_EQ(Files(f.staged), staged);
}
