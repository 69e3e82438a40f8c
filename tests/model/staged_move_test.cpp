// Staged files moved into their folder so that the move can be taken back,
// also after a kill at any point of the change.
#include "model/StagedMove.h"

#include "model/StagedFile.h"
#include "support/projectholder.h"

#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <map>
#include <optional>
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
        StagedMove move(f.staged, f.folder, f.folder / "p.vpj");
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
        StagedMove move(f.staged, f.folder, f.folder / "p.vpj");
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
        StagedMove move(f.staged, f.folder, f.folder / "p.vpj");
        std::string error;
        EXPECT_FALSE(move.MoveIn(error));
        EXPECT_NE(error.find(f.folder.string()), std::string::npos) << error;
        EXPECT_TRUE(move.Placed().empty());
    }
    EXPECT_EQ(Files(f.folder), folder);
    EXPECT_EQ(Files(f.staged), staged);
}

namespace {

// The points a test sees, and the moment a new project file gets its
// temporary name (the write of the project file has begun); reset on exit.
class PointScope {
public:
    explicit PointScope(const std::function<void(const std::string&)>& seen) {
        StagedMoveTesting::SetHook([seen](std::string_view point) { seen(std::string(point)); });
        StagingTesting::SetNamedHook([seen](const fs::path& made) {
            if (IsStagingName(made.filename().string(), ".p.vpj.")) seen("writing");
        });
    }
    ~PointScope() {
        StagedMoveTesting::SetHook({});
        StagingTesting::SetNamedHook({});
    }
};

// A project folder whose data are replaced: "b" by a new one, "c" taken
// away, "a" new, "d" left alone; the project file commits the change.
struct Replacement {
    vtest::TempDir dir;
    fs::path folder = dir / "proj";
    fs::path project = folder / "p.vpj";
    Replacement() {
        fs::create_directories(folder);
        for (const auto& [name, text] : Old()) vtest::writeFile(folder / name, text);
    }
    static std::map<std::string, std::string> Old() {
        return {{"p.vpj", "old project"}, {"b", "old b"}, {"c", "old c"}, {"d", "old d"}};
    }
    static std::map<std::string, std::string> New() {
        return {{"p.vpj", "new project"}, {"a", "new a"}, {"b", "new b"}, {"d", "old d"}};
    }
    // The whole change, as CommitCTData makes it; `seen` sees its points
    // ("building" before the journal).
    void Run(const std::function<void(const std::string&)>& seen) {
        StagingFolder staging(folder, CTImportStagingPrefix);
        ASSERT_FALSE(staging.Path().empty());
        vtest::writeFile(staging.Path() / "a", "new a");
        vtest::writeFile(staging.Path() / "b", "new b");
        PointScope scope(seen);
        seen("building");
        StagedMove move(staging.Path(), folder, project);
        move.TakeAway({folder / "c"});
        std::string error;
        ASSERT_TRUE(move.MoveIn(error)) << error;
        StagedFile file(project);
        ASSERT_TRUE(StageAndCommit(file, "new project"));
        StagedMovePoint("saved");
        move.Keep();
        StagedMovePoint("kept");
    }
};

// The folder as a kill leaves it: every entry, the staging folders with
// their content (the project file's temporary files aside: the next save
// removes them).
std::map<std::string, std::string> Tree(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        if (IsStagingName(it->path().filename().string(), ".p.vpj.")) continue;
        out[fs::relative(it->path(), dir).string()] =
            it->is_directory() ? "<folder>" : vtest::readFile(it->path());
    }
    return out;
}

} // namespace

// A program killed at any point of a replacement leaves a staging folder
// that the next sweep settles: before the project file is committed
// everything is put back, after it the old files go; nothing else is lost.
TEST(StagedMove, AKillAtAnyPointOfTheChangeIsSettledByTheNextSweep) {
    Replacement r;
    std::vector<std::string> points;
    r.Run([&](const std::string& point) {
        points.push_back(point);
        fs::copy(r.folder, r.dir / ("kill-" + std::to_string(points.size())), fs::copy_options::recursive);
    });
    ASSERT_EQ(Files(r.folder), Replacement::New());
    // a in; b aside, in; c aside.
    const std::vector<std::string> expected = {"building", "journal", "move-1",  "move-2", "move-3",
                                               "move-4",   "moved",   "writing", "saved",  "kept"};
    ASSERT_EQ(points, expected);
    for (std::size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(points[i]);
        const fs::path killed = r.dir / ("kill-" + std::to_string(i + 1));
        RemoveAbandonedStagingFolders(killed);
        const bool committed = points[i] == "saved" || points[i] == "kept";
        EXPECT_EQ(Tree(killed), committed ? Replacement::New() : Replacement::Old());
    }
}

// What the sweep cannot judge it leaves as it is: a damaged journal, a
// project file gone, an entry where an old file must come back, a project
// another VOREN holds (settled once it is given up).
TEST(StagedMove, AChangeThatCannotBeSettledStaysAsItIs) {
    Replacement r;
    r.Run([&](const std::string& point) {
        if (point == "move-3") fs::copy(r.folder, r.dir / "killed", fs::copy_options::recursive);
    });
    const fs::path killed = r.dir / "killed";
    fs::path staging;
    for (const auto& e : fs::directory_iterator(killed))
        if (e.is_directory()) staging = e.path();
    ASSERT_TRUE(IsStagingName(staging.filename().string(), CTImportStagingPrefix)) << staging;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
    };
    const Case cases[] = {
        {"a cut journal",
         [](const fs::path& s) {
             const std::string text = vtest::readFile(s / StagedMoveJournal);
             vtest::writeFile(s / StagedMoveJournal, text.substr(0, text.size() - 4));
         }},
        {"a journal naming a file elsewhere",
         [](const fs::path& s) {
             std::string text = vtest::readFile(s / StagedMoveJournal);
             text.replace(text.find("in=a\n"), 5, "in=../a\n");
             vtest::writeFile(s / StagedMoveJournal, text);
         }},
        {"the project file gone", [](const fs::path& s) { fs::remove(s.parent_path() / "p.vpj"); }},
        {"an entry where the old file returns",
         [](const fs::path& s) {
             fs::rename(s.parent_path() / "b", s / "b");
             vtest::writeFile(s.parent_path() / "b", "someone's b");
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = r.dir / ("case-" + std::to_string(++n));
        fs::copy(killed, folder, fs::copy_options::recursive);
        c.damage(folder / staging.filename());
        const auto before = Tree(folder);
        RemoveAbandonedStagingFolders(folder);
        EXPECT_EQ(Tree(folder), before);
    }

    const fs::path held = r.dir / "held";
    fs::copy(killed, held, fs::copy_options::recursive);
    const auto before = Tree(held);
    {
        vtest::ProjectHolder other(held / "p.vpj");
        ASSERT_TRUE(other.Held());
        RemoveAbandonedStagingFolders(held);
        auto now = Tree(held);
        now.erase("p.vpj.lock");
        EXPECT_EQ(now, before);
    }
    RemoveAbandonedStagingFolders(held);
    EXPECT_EQ(Tree(held), Replacement::Old());
}

// An undo that fails half way never puts an old file over a new one nor lets
// its staging folder go with the old files: the folder keeps its journal and
// is settled when it goes, or stays for the next sweep when that fails too.
TEST(StagedMove, AnUndoThatFailsKeepsTheOldFilesUntilTheyCanGoBack) {
    for (const bool liftedBeforeTheFolderGoes : {true, false}) {
        SCOPED_TRACE(liftedBeforeTheFolderGoes ? "lifted before the folder goes" : "lifted after");
        Replacement r;
        {
            std::optional<Unmovable> stuck;
            StagingFolder staging(r.folder, CTImportStagingPrefix);
            ASSERT_FALSE(staging.Path().empty());
            vtest::writeFile(staging.Path() / "a", "new a");
            vtest::writeFile(staging.Path() / "b", "new b");
            StagedMove move(staging.Path(), r.folder, r.project);
            move.TakeAway({r.folder / "c"});
            std::string error;
            ASSERT_TRUE(move.MoveIn(error)) << error;
            // Nothing can go back into the staging folder now.
            stuck.emplace(staging.Path());
            if (!stuck->Ok()) GTEST_SKIP() << "the staging folder cannot be made unwritable here";
            move.Undo();
            const auto left = Tree(r.folder);
            EXPECT_EQ(left.at((staging.Path().filename() / ".replaced" / "b").string()), "old b");
            EXPECT_EQ(left.at("b"), "new b");
            EXPECT_EQ(left.at("p.vpj"), "old project");
            if (liftedBeforeTheFolderGoes) stuck.reset();
        }
        if (!liftedBeforeTheFolderGoes) {
            EXPECT_NE(Tree(r.folder), Replacement::Old());
            RemoveAbandonedStagingFolders(r.folder);
        }
        EXPECT_EQ(Tree(r.folder), Replacement::Old());
    }
}
