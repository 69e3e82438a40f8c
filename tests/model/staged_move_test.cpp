// Staged files moved into their folder so that the move can be taken back,
// also after a kill before any file call of the change or of its settlement;
// and staging folders that cannot be settled, or that point out of the
// project, left as they are.
#include "model/StagedMove.h"

#include "model/ContentHash.h"
#include "model/StagedFile.h"
#include "support/killpoints.h"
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
    // The new files, made in the staging folder.
    static void Stage(const StagingFolder& staging) {
        vtest::writeFile(staging.Path() / "a", "new a");
        vtest::writeFile(staging.Path() / "b", "new b");
    }
    // The whole change, as CommitCTData makes it.
    void Run() {
        StagingFolder staging(folder, StagingKind::CTImport);
        ASSERT_FALSE(staging.Path().empty());
        Replacement::Stage(staging);
        StagedMove move(staging, project);
        move.TakeAway({folder / "c"});
        std::string error;
        ASSERT_TRUE(move.MoveIn(error)) << error;
        StagedFile file(project);
        ASSERT_TRUE(StageAndCommit(file, "new project"));
        move.Keep();
    }
    // A copy of the folder as a kill left it once "b" went aside and the new
    // "b" took its place, before "c" went aside.
    fs::path KilledHalfWay() {
        vtest::KillPoints change(folder, dir / "kill");
        change.Run([&] { Run(); });
        for (std::size_t i = 0; i < change.Calls().size(); ++i)
            if (change.Calls()[i].find(folder.string() + "/c ") != std::string::npos) return change.Copy(i);
        return {};
    }
};

// The folder as a kill leaves it: every entry, the staging folders with
// their content, but for the lock file of the program that held it.
std::map<std::string, std::string> Tree(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (name == "p.vpj.lock") continue;
        out[fs::relative(it->path(), dir).string()] = it->is_symlink()     ? "<link>"
                                                      : it->is_directory() ? "<folder>"
                                                                           : vtest::readFile(it->path());
    }
    return out;
}

// No staging folder is left, nor a temporary file.
void ExpectNothingLeft(const fs::path& folder) {
    for (const auto& e : fs::directory_iterator(folder))
        EXPECT_NE(e.path().filename().string().front(), '.') << "left: " << e.path().filename();
}

fs::path OnlyStagingFolder(const fs::path& folder) {
    fs::path staging;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_directory() && !e.is_symlink()) staging = e.path();
    return staging;
}

} // namespace

TEST(StagedMove, KeptTheNewFilesStayAndTheReplacedOnesWaitInTheStagingFolder) {
    Replacement r;
    {
        StagingFolder staging(r.folder, StagingKind::CTImport);
        Replacement::Stage(staging);
        StagedMove move(staging, r.project);
        std::string error;
        ASSERT_TRUE(move.MoveIn(error)) << error;
        EXPECT_EQ(
            Files(r.folder),
            (std::map<std::string, std::string>{
                {"a", "new a"}, {"b", "new b"}, {"c", "old c"}, {"d", "old d"}, {"p.vpj", "old project"}}));
        EXPECT_EQ(move.Placed(), (std::vector<fs::path>{r.folder / "a", r.folder / "b"}));
        move.Keep();
        EXPECT_EQ(Files(staging.Path() / ".replaced"), (std::map<std::string, std::string>{{"b", "old b"}}));
    }
    // The staging folder went with its owner.
    ExpectNothingLeft(r.folder);
    EXPECT_EQ(Files(r.folder).at("b"), "new b");
}

TEST(StagedMove, NotKeptEverythingGoesBack) {
    Replacement r;
    {
        StagingFolder staging(r.folder, StagingKind::CTImport);
        Replacement::Stage(staging);
        StagedMove move(staging, r.project);
        move.TakeAway({r.folder / "c"});
        std::string error;
        ASSERT_TRUE(move.MoveIn(error)) << error;
        EXPECT_EQ(Files(r.folder).count("c"), 0u);
    }
    EXPECT_EQ(Tree(r.folder), Replacement::Old());
}

TEST(StagedMove, AMoveThatFailsPutsBackWhatHadMoved) {
    Replacement r;
    {
        StagingFolder staging(r.folder, StagingKind::CTImport);
        Replacement::Stage(staging);
        Unmovable stuck(r.folder / "b");
        if (!stuck.Ok()) GTEST_SKIP() << "the file cannot be made unmovable here";
        StagedMove move(staging, r.project);
        std::string error;
        EXPECT_FALSE(move.MoveIn(error));
        EXPECT_NE(error.find(r.folder.string()), std::string::npos) << error;
        EXPECT_TRUE(move.Placed().empty());
    }
    EXPECT_EQ(Tree(r.folder), Replacement::Old());
}

// A program killed before any file call of a replacement leaves a folder
// that the next sweep settles: before the project file is committed
// everything is put back, after it the old files go; nothing else is lost.
// So also where the user copied the folder as the kill left it (with cp -a,
// to another file system): the copies' files are other inodes, the journal
// knows them by what a copy keeps. And a sweep killed before any of its own
// file calls leaves a folder that the sweep after it settles to the same end.
TEST(StagedMove, AKillBeforeAnyFileCallIsSettledAndSoIsAKilledSettlement) {
    Replacement r;
    vtest::OtherFileSystemDir elsewhere(r.dir.path());
    vtest::KillPoints change(r.folder, r.dir / "kill");
    change.Run([&] { r.Run(); });
    ASSERT_EQ(Tree(r.folder), Replacement::New());
    // The journal, the moves, the mark, the project file and the journal's removal at least.
    ASSERT_GE(change.Calls().size(), 10u);
    enum class Copy { AsLeft, WithCp, OtherFileSystem };
    std::vector<Copy> copies{Copy::AsLeft, Copy::WithCp};
    if (!elsewhere.Path().empty()) copies.push_back(Copy::OtherFileSystem);
    std::size_t rolledBack = 0, finished = 0;
    for (std::size_t i = 0; i < change.Calls().size(); ++i) {
        const bool committed = change.CommittedBefore(i, r.project);
        const auto end = committed ? Replacement::New() : Replacement::Old();
        for (const Copy how : copies) {
            const std::string tag = how == Copy::AsLeft   ? "as left"
                                    : how == Copy::WithCp ? "cp -a"
                                                          : "elsewhere";
            SCOPED_TRACE("killed before " + change.Calls()[i] + ", the folder " + tag);
            const std::string n = std::to_string(i + 1) + "-" + std::to_string(int(how));
            // Each from the folder as the kill left it, before any settlement.
            const fs::path killed =
                (how == Copy::OtherFileSystem ? elsewhere.Path() : r.dir.path()) / ("left-" + n);
            if (how == Copy::AsLeft)
                vtest::CopyAsLeft(change.Copy(i), killed);
            else
                ASSERT_TRUE(vtest::CopyWithCp(change.Copy(i), killed));
            // The copy of the kill, to kill its settlement in turn.
            const fs::path again = killed.parent_path() / ("again-" + n);
            vtest::CopyAsLeft(killed, again);

            const auto unsettled = SettleProjectFolder(killed, "p");
            EXPECT_TRUE(unsettled.empty()) << UnsettledText(unsettled.front());
            EXPECT_EQ(Tree(killed), end);
            ExpectNothingLeft(killed);

            vtest::KillPoints settlement(again, killed.parent_path() / ("settle-" + n));
            settlement.Run([&] { EXPECT_TRUE(SettleProjectFolder(again, "p").empty()); });
            EXPECT_EQ(Tree(again), end);
            (Tree(again) == Replacement::Old() ? rolledBack : finished) += settlement.Calls().size();
            for (std::size_t j = 0; j < settlement.Calls().size(); ++j) {
                SCOPED_TRACE("its settlement killed before " + settlement.Calls()[j]);
                const fs::path cut = settlement.Copy(j);
                EXPECT_TRUE(SettleProjectFolder(cut, "p").empty());
                EXPECT_EQ(Tree(cut), end);
                ExpectNothingLeft(cut);
            }
        }
    }
    EXPECT_TRUE(change.CommittedBefore(change.Calls().size(), r.project));
    // Settlements that moved files back and that finished the change were cut.
    EXPECT_GT(rolledBack, 0u);
    EXPECT_GT(finished, 0u);
}

// A change committed by its journal (the end of a run: its results and the
// project file that claims them staged together), killed before any of its
// file calls: before the journal is in place nothing has changed and the
// staging folder goes without a word; from then on the next sweep completes
// the change, whatever it had moved, and says so once. A sweep killed
// before any of its own calls leaves a folder the next one completes alike.
TEST(StagedMove, AChangeCommittedByItsJournalIsCompletedAfterAKillAndSoIsAKilledCompletion) {
    Replacement r;
    vtest::KillPoints change(r.folder, r.dir / "kill");
    change.Run([&] {
        StagingFolder staging(r.folder, StagingKind::Run);
        ASSERT_FALSE(staging.Path().empty());
        Replacement::Stage(staging);
        vtest::writeFile(staging.Path() / "p.vpj", "new project");
        StagedMove move(staging, r.project);
        move.TakeAway({r.folder / "c"});
        std::string error;
        ASSERT_TRUE(move.Commit(error)) << error;
        EXPECT_TRUE(move.Completed()) << error;
    });
    ASSERT_EQ(Tree(r.folder), Replacement::New());
    ExpectNothingLeft(r.folder);
    const std::string journal = "/" + std::string(StagedMoveJournal);
    std::size_t before = 0, completed = 0, cut = 0;
    for (std::size_t i = 0; i < change.Calls().size(); ++i) {
        SCOPED_TRACE("killed before " + change.Calls()[i]);
        // The journal's rename into place commits the change.
        const bool committed = change.RenamedBefore(i, journal);
        const fs::path killed = change.Copy(i);
        const fs::path staging = OnlyStagingFolder(killed);
        const bool pending = !staging.empty() && fs::exists(staging / StagedMoveJournal);
        const fs::path again = r.dir / ("again-" + std::to_string(i + 1));
        vtest::CopyAsLeft(killed, again);

        std::vector<SettledChange> settled;
        EXPECT_TRUE(SettleProjectFolder(killed, "p", &settled).empty());
        const auto end = committed ? Replacement::New() : Replacement::Old();
        EXPECT_EQ(Tree(killed), end);
        ExpectNothingLeft(killed);
        ASSERT_EQ(settled.size(), pending ? 1u : 0u);
        if (pending) {
            EXPECT_EQ(settled[0].Kind, StagingKind::Run);
            EXPECT_FALSE(settled[0].RolledBack);
            ++completed;
        }
        if (!committed) ++before;
        settled.clear();
        EXPECT_TRUE(SettleProjectFolder(killed, "p", &settled).empty());
        EXPECT_TRUE(settled.empty()) << "told twice";

        vtest::KillPoints settlement(again, r.dir / ("settle-" + std::to_string(i + 1)));
        settlement.Run([&] { EXPECT_TRUE(SettleProjectFolder(again, "p").empty()); });
        EXPECT_EQ(Tree(again), end);
        for (std::size_t j = 0; j < settlement.Calls().size(); ++j) {
            SCOPED_TRACE("its settlement killed before " + settlement.Calls()[j]);
            const fs::path copy = settlement.Copy(j);
            EXPECT_TRUE(SettleProjectFolder(copy, "p").empty());
            EXPECT_EQ(Tree(copy), end);
            ExpectNothingLeft(copy);
            if (pending) ++cut;
        }
    }
    // Kills before the commit, and completions of every kind, were tried.
    EXPECT_GT(before, 0u);
    EXPECT_GT(completed, 0u);
    EXPECT_GT(cut, 0u);
}

// A change committed by its journal is completed only with the files the
// journal knows: one whose new file is neither staged nor in its place (or
// is another file) cannot be settled, and every file stays as it is.
TEST(StagedMove, ACommittedChangeWhoseNewFileIsGoneOrAnotherCannotBeSettled) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& staging, const fs::path& folder)> spoil;
        const char* why;
    };
    const Case cases[] = {
        {"the new file is gone", [](const fs::path& staging, const fs::path&) { fs::remove(staging / "a"); },
         "the new \"a\" is neither in the staging folder nor in its place"},
        {"another file in its place",
         [](const fs::path& staging, const fs::path&) {
             fs::remove(staging / "a");
             vtest::writeFile(staging / "a", "someone's a");
         },
         "is not the file VOREN staged"},
        {"the new project file is gone", [](const fs::path& staging, const fs::path&) { fs::remove(staging / "p.vpj"); },
         "the new project file \"p.vpj\" is neither in the staging folder nor in its place"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Replacement r;
        vtest::KillPoints change(r.folder, r.dir / "kill");
        change.Run([&] {
            StagingFolder staging(r.folder, StagingKind::Run);
            Replacement::Stage(staging);
            vtest::writeFile(staging.Path() / "p.vpj", "new project");
            StagedMove move(staging, r.project);
            std::string error;
            ASSERT_TRUE(move.Commit(error)) << error;
        });
        // Killed right after the journal was written and synced.
        const std::string journal = "/" + std::string(StagedMoveJournal);
        std::size_t at = change.Calls().size();
        for (std::size_t k = 0; k < change.Calls().size(); ++k)
            if (change.Calls()[k].rfind("rename", 0) == 0 && change.Calls()[k].ends_with(journal)) at = k + 1;
        ASSERT_LT(at, change.Calls().size());
        const fs::path killed = change.Copy(at);
        const fs::path staging = OnlyStagingFolder(killed);
        ASSERT_TRUE(fs::exists(staging / StagedMoveJournal));
        c.spoil(staging, killed);
        const auto before = Tree(killed);
        const auto unsettled = SettleProjectFolder(killed, "p");
        ASSERT_EQ(unsettled.size(), 1u);
        EXPECT_NE(unsettled[0].Why.find(c.why), std::string::npos) << unsettled[0].Why;
        EXPECT_EQ(Tree(killed), before);
    }
}

// A settlement tells what it settled: the kind of each change whose journal
// it found, and whether the change went back or was completed; a staging
// folder that holds no journal had moved nothing and is not told. Told once:
// the next settlement finds nothing left.
TEST(StagedMove, ASettlementTellsWhatItSettledOnce) {
    Replacement r;
    vtest::KillPoints change(r.folder, r.dir / "kill");
    change.Run([&] { r.Run(); });
    std::size_t rolledBack = 0, completed = 0, untold = 0;
    for (std::size_t i = 0; i < change.Calls().size(); ++i) {
        SCOPED_TRACE("killed before " + change.Calls()[i]);
        const fs::path killed = change.Copy(i);
        const fs::path staging = OnlyStagingFolder(killed);
        const bool journal = !staging.empty() && fs::exists(staging / StagedMoveJournal);
        const bool committed = change.CommittedBefore(i, r.project);
        std::vector<SettledChange> settled;
        EXPECT_TRUE(SettleProjectFolder(killed, "p", &settled).empty());
        ASSERT_EQ(settled.size(), journal ? 1u : 0u);
        if (journal) {
            EXPECT_EQ(settled[0].Kind, StagingKind::CTImport);
            EXPECT_EQ(settled[0].RolledBack, !committed);
            ++(committed ? completed : rolledBack);
        } else {
            ++untold;
        }
        settled.clear();
        EXPECT_TRUE(SettleProjectFolder(killed, "p", &settled).empty());
        EXPECT_TRUE(settled.empty());
    }
    EXPECT_GT(rolledBack, 0u);
    EXPECT_GT(completed, 0u);
    EXPECT_GT(untold, 0u);
}

// The open's words: one line for the changes rolled back and one for those
// completed, each naming the command they belonged to (a command's own
// change before the save that commits it).
TEST(StagedMove, SettledChangesAreToldByTheCommandTheyBelongedTo) {
    const std::string back = " was rolled back: the project is as it was before it.";
    const std::string done = " was completed: the project is as it is after it.";
    struct Case {
        std::vector<SettledChange> settled;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{}, {}},
        {{{StagingKind::Save, true}}, {"The interrupted save of the project" + back}},
        {{{StagingKind::Save, false}}, {"The interrupted save of the project" + done}},
        {{{StagingKind::Results, true}, {StagingKind::Save, true}, {StagingKind::CTImport, true}},
         {"The interrupted CT import" + back}},
        {{{StagingKind::Save, false}, {StagingKind::Water, false}},
         {"The interrupted save of the project (its water phantom becoming a CT model)" + done}},
        {{{StagingKind::Save, true}, {StagingKind::Results, true}},
         {"The interrupted save of the project (with the deletion of its outdated results)" + back}},
        {{{StagingKind::Slabs, false}, {StagingKind::StructImport, true}},
         {"The interrupted structure import" + back, "The interrupted making of the slab phantom" + done}},
    };
    for (const Case& c : cases) EXPECT_EQ(SettledTexts(c.settled), c.lines);
}

namespace {

// The whole line of `text` that holds `part`, with its line end.
std::string LineOf(const std::string& text, const std::string& part) {
    const std::size_t at = text.find(part);
    EXPECT_NE(at, std::string::npos) << part;
    if (at == std::string::npos) return part;
    const std::size_t begin = text.rfind('\n', at) + 1, end = text.find('\n', at);
    return text.substr(begin, end - begin + 1);
}

} // namespace

// What the sweep cannot judge it leaves as it is, and says which staging
// folder and why, and what the user can do: a damaged journal (cut, empty,
// garbage, names it may not hold, a line lost or changed), a project file
// gone, an entry where an old file must come back, a new file that is no
// longer a file. A project another VOREN holds is left
// to it (settled once it is given up).
TEST(StagedMove, AChangeThatCannotBeSettledStaysAsItIsAndIsNamed) {
    Replacement r;
    const fs::path killed = r.KilledHalfWay();
    ASSERT_FALSE(killed.empty());
    const fs::path staging = OnlyStagingFolder(killed);
    ASSERT_TRUE(IsStagingFolderName(staging.filename().string(), StagingKind::CTImport)) << staging;
    ASSERT_EQ(vtest::readFile(killed / "b"), "new b");
    const std::string journal = vtest::readFile(staging / StagedMoveJournal);
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        const char* why;
    };
    // A new file: the copies share the killed folder's files.
    auto rewrite = [](const fs::path& s, const std::string& text) {
        fs::remove(s / StagedMoveJournal);
        vtest::writeFile(s / StagedMoveJournal, text);
    };
    auto replaced = [&](std::string from, const std::string& to) {
        std::string t = journal;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    const Case cases[] = {
        {"a cut journal", [&](const fs::path& s) { rewrite(s, journal.substr(0, journal.size() - 4)); },
         "its journal is damaged: it is cut"},
        {"a journal cut after a line",
         [&](const fs::path& s) { rewrite(s, journal.substr(0, journal.find("moved="))); },
         "its journal is damaged: it is cut"},
        {"an empty journal", [&](const fs::path& s) { rewrite(s, ""); },
         "its journal is damaged: it is empty"},
        {"garbage",
         [&](const fs::path& s) {
             rewrite(s, std::string("\x7f"
                                    "ELF\x01\x02\n\x03\n",
                                    9));
         },
         "its journal is damaged: it does not begin with"},
        {"a journal naming a file elsewhere",
         [&](const fs::path& s) { rewrite(s, replaced(" a\n", " ../a\n")); },
         "its journal is damaged: it holds the line \"moved="},
        {"a journal naming the project file",
         [&](const fs::path& s) { rewrite(s, replaced(" a\n", " p.vpj\n")); },
         "its journal is damaged: it holds the line \"moved="},
        {"a journal naming a file twice", [&](const fs::path& s) { rewrite(s, replaced(" c\n", " b\n")); },
         "its journal is damaged: it holds the line \"taken="},
        {"a journal that is a folder",
         [&](const fs::path& s) {
             fs::remove(s / StagedMoveJournal);
             fs::create_directory(s / StagedMoveJournal);
         },
         "its journal is not a file"},
        {"the project file gone", [](const fs::path& s) { fs::remove(s.parent_path() / "p.vpj"); },
         "its project file \"p.vpj\" is missing"},
        {"an entry where the old file returns",
         [](const fs::path& s) {
             fs::rename(s.parent_path() / "b", s / "b");
             vtest::writeFile(s.parent_path() / "b", "someone's b");
         },
         "a file stands where the old \"b\" must return"},
        {"a new file that became a link",
         [](const fs::path& s) {
             fs::remove(s.parent_path() / "b");
             fs::create_symlink("/etc/hostname", s.parent_path() / "b");
         },
         "the project folder's \"b\" is not a file VOREN made"},
        // Settled as if whole, either would leave old and new files mixed
        // (the new "a" in place) or lose one (the old "c" with the folder).
        {"a journal that lost a moved= line",
         [&](const fs::path& s) { rewrite(s, replaced(LineOf(journal, " a\n"), "")); },
         "its journal is damaged: it is not whole (it names 2 of the 3 files it was written with)"},
        {"a journal that lost its taken= line",
         [&](const fs::path& s) { rewrite(s, replaced(LineOf(journal, " c\n"), "")); },
         "its journal is damaged: it is not whole (it names 2 of the 3 files it was written with)"},
        {"a journal whose line of a file was changed",
         [&](const fs::path& s) { rewrite(s, replaced(" - a\n", " - e\n")); },
         "its journal is damaged: its lines are not the ones it was written with"},
        {"a journal that lost the line that tells it whole",
         [&](const fs::path& s) { rewrite(s, replaced(LineOf(journal, "files="), "")); },
         "its journal is damaged: it does not tell that it is whole"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = r.dir / ("case-" + std::to_string(++n));
        vtest::CopyAsLeft(killed, folder);
        c.damage(folder / staging.filename());
        const auto before = Tree(folder);
        const auto unsettled = SettleProjectFolder(folder, "p");
        ASSERT_EQ(unsettled.size(), 1u);
        EXPECT_EQ(unsettled[0].Folder, folder / staging.filename());
        EXPECT_NE(unsettled[0].Why.find(c.why), std::string::npos) << unsettled[0].Why;
        EXPECT_NE(UnsettledText(unsettled[0]).find((folder / staging.filename()).string()),
                  std::string::npos);
        EXPECT_NE(UnsettledText(unsettled[0]).find(StagedMoveRemedy), std::string::npos);
        EXPECT_EQ(Tree(folder), before);
    }

    const fs::path held = r.dir / "held";
    vtest::CopyAsLeft(killed, held);
    const auto before = Tree(held);
    {
        vtest::ProjectHolder other(held / "p.vpj");
        ASSERT_TRUE(other.Held());
        EXPECT_TRUE(SettleProjectFolder(held, "p").empty());
        EXPECT_EQ(Tree(held), before);
    }
    EXPECT_TRUE(SettleProjectFolder(held, "p").empty());
    EXPECT_EQ(Tree(held), Replacement::Old());
}

// A journal names the hash it holds (the content hash of this version) and
// holds the project file's state by it. One the previous release wrote
// (identities, no name of its hash, FNV-1a, no line that tells it whole) is
// judged by the hash that release used: the change it left is put back.
TEST(StagedMove, AJournalNamesItsHashAndOneOfThePreviousReleaseIsJudgedByItsOwn) {
    Replacement r;
    const fs::path killed = r.KilledHalfWay();
    ASSERT_FALSE(killed.empty());
    const fs::path staging = OnlyStagingFolder(killed);
    const std::string journal = vtest::readFile(staging / StagedMoveJournal);
    auto hex = [](uint64_t v) {
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string out(16, '0');
        for (int i = 15; i >= 0; --i, v >>= 4) out[std::size_t(i)] = kDigits[v & 15];
        return out;
    };
    const std::string project = "old project";
    EXPECT_NE(journal.find("\nhash=xxh64\nbefore=" + std::to_string(project.size()) + " " +
                           hex(ContentHashOf(project)) + "\n"),
              std::string::npos)
        << journal;

    std::string previous = journal;
    for (const std::string& line : {LineOf(journal, "hash="), LineOf(journal, "files=")})
        previous.replace(previous.find(line), line.size(), "");
    const std::string before = LineOf(previous, "before=");
    for (const bool fnv : {true, false}) {
        SCOPED_TRACE(fnv ? "its project file's state by FNV-1a" : "by another hash");
        const fs::path folder = r.dir / (fnv ? "previous" : "previous-other");
        vtest::CopyAsLeft(killed, folder);
        std::string text = previous;
        text.replace(text.find(before), before.size(),
                     "before=" + std::to_string(project.size()) + " " +
                         hex(fnv ? Fnv1aOf(project) : ContentHashOf(project)) + "\n");
        fs::remove(folder / staging.filename() / StagedMoveJournal);
        vtest::writeFile(folder / staging.filename() / StagedMoveJournal, text);
        std::vector<SettledChange> settled;
        const auto unsettled = SettleProjectFolder(folder, "p", &settled);
        if (fnv) {
            EXPECT_TRUE(unsettled.empty()) << UnsettledText(unsettled.front());
            EXPECT_EQ(Tree(folder), Replacement::Old());
            ASSERT_EQ(settled.size(), 1u);
            EXPECT_TRUE(settled[0].RolledBack);
        } else {
            // Another content than the one recorded: taken for committed, but
            // the change was not complete then.
            ASSERT_EQ(unsettled.size(), 1u);
            EXPECT_NE(unsettled[0].Why.find("not complete"), std::string::npos) << unsettled[0].Why;
        }
    }
}

// A staging folder made to turn the settlement against the project: its
// ".replaced" a link to another folder (and a journal with the size and hash
// of the project file, so that the change looks not yet committed), or its
// replaced files links. Nothing is taken from the link's target, nothing
// there changes, nothing comes into the project; the folder is named.
TEST(StagedMove, ASettlementFollowsNoLinkOutOfTheProject) {
    Replacement r;
    const fs::path killed = r.KilledHalfWay();
    ASSERT_FALSE(killed.empty());
    const fs::path staging = OnlyStagingFolder(killed);
    ASSERT_TRUE(fs::exists(staging / ".replaced" / "b"));

    const fs::path outside = r.dir / "outside";
    fs::create_directories(outside);
    for (const char* name : {"b", "c", "secret"})
        vtest::writeFile(outside / name, std::string("their ") + name);
    const auto theirs = Tree(outside);
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> turn;
        const char* why;
    };
    const Case cases[] = {
        {"\".replaced\" a link to another folder",
         [&](const fs::path& s) {
             fs::remove_all(s / ".replaced");
             fs::create_directory_symlink(outside, s / ".replaced");
         },
         "its \".replaced\" is not a folder VOREN made"},
        {"a replaced file a link",
         [&](const fs::path& s) {
             fs::remove(s / ".replaced" / "b");
             fs::create_symlink(outside / "secret", s / ".replaced" / "b");
         },
         "its replaced \"b\" is not a file VOREN made"},
        {"the journal a link",
         [&](const fs::path& s) {
             fs::rename(s / StagedMoveJournal, outside / "journal");
             fs::create_symlink(outside / "journal", s / StagedMoveJournal);
         },
         "its journal cannot be read"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = r.dir / ("case-" + std::to_string(++n));
        vtest::CopyAsLeft(killed, folder);
        c.turn(folder / staging.filename());
        const auto before = Tree(folder);
        const auto unsettled = SettleProjectFolder(folder, "p");
        ASSERT_EQ(unsettled.size(), 1u);
        EXPECT_NE(unsettled[0].Why.find(c.why), std::string::npos) << unsettled[0].Why;
        EXPECT_EQ(Tree(folder), before);
        fs::remove(outside / "journal");
        EXPECT_EQ(Tree(outside), theirs);
    }

    // A staging name that is a link to a folder elsewhere is no staging
    // folder: nothing in it is touched.
    const fs::path folder = r.dir / "linked";
    fs::create_directories(folder);
    vtest::writeFile(folder / "p.vpj", "old project");
    fs::rename(staging, outside / "staged");
    fs::create_directory_symlink(outside / "staged", folder / staging.filename());
    const auto there = Tree(outside);
    EXPECT_TRUE(SettleProjectFolder(folder, "p").empty());
    EXPECT_EQ(Tree(outside), there);
    EXPECT_TRUE(fs::is_symlink(folder / staging.filename()));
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
            StagingFolder staging(r.folder, StagingKind::CTImport);
            ASSERT_FALSE(staging.Path().empty());
            Replacement::Stage(staging);
            StagedMove move(staging, r.project);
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
            EXPECT_TRUE(SettleProjectFolder(r.folder).empty());
        }
        EXPECT_EQ(Tree(r.folder), Replacement::Old());
    }
}

// An undo cut short leaves no mark that the change was complete: a project
// file written later (with the old data back in memory) is not taken for
// the commit of that change, whose old files are then never removed. (A
// save of the program settles such a folder before it writes.)
TEST(StagedMove, AnUndoneChangeIsNotTakenForCommittedByALaterSave) {
    Replacement r;
    {
        std::optional<Unmovable> stuck;
        StagingFolder staging(r.folder, StagingKind::CTImport);
        Replacement::Stage(staging);
        StagedMove move(staging, r.project);
        std::string error;
        ASSERT_TRUE(move.MoveIn(error)) << error;
        // The new "b" cannot leave its place now.
        stuck.emplace(r.folder / "b");
        if (!stuck->Ok()) GTEST_SKIP() << "the file cannot be made unmovable here";
        move.Undo();
    }
    // The project file is written again, the old data in memory.
    vtest::writeFile(r.project, "old project, saved again");
    const auto before = Tree(r.folder);
    const auto unsettled = SettleProjectFolder(r.folder, "p");
    ASSERT_EQ(unsettled.size(), 1u);
    EXPECT_NE(unsettled[0].Why.find("not complete"), std::string::npos) << unsettled[0].Why;
    EXPECT_EQ(Tree(r.folder), before);
}

// A file that took the place of a new one before the change was undone is
// someone's, not the staging folder's: it is neither taken back into the
// staging folder nor removed with it. The change cannot be settled then,
// and says why; everything else is back.
TEST(StagedMove, AnUndoLeavesAFileThatTookTheNewOnesPlace) {
    Replacement r;
    fs::path staged;
    {
        StagingFolder staging(r.folder, StagingKind::CTImport);
        ASSERT_FALSE(staging.Path().empty());
        staged = staging.Path();
        Replacement::Stage(staging);
        StagedMove move(staging, r.project);
        move.TakeAway({r.folder / "c"});
        std::string error;
        ASSERT_TRUE(move.MoveIn(error)) << error;
        fs::remove(r.folder / "a");
        vtest::writeFile(r.folder / "a", "someone's a");
    }
    EXPECT_EQ(
        Files(r.folder),
        (std::map<std::string, std::string>{
            {"a", "someone's a"}, {"b", "old b"}, {"c", "old c"}, {"d", "old d"}, {"p.vpj", "old project"}}));
    const auto unsettled = SettleProjectFolder(r.folder, "p");
    ASSERT_EQ(unsettled.size(), 1u);
    EXPECT_EQ(unsettled[0].Folder, staged);
    EXPECT_NE(unsettled[0].Why.find("the project folder's \"a\" is not the file VOREN moved in"),
              std::string::npos)
        << unsettled[0].Why;
    EXPECT_EQ(vtest::readFile(r.folder / "a"), "someone's a");
}

// Only regular files are replaced, whoever owns them: a folder or a link
// where a new file goes refuses the change before anything moves (aside, the
// folder would go with the staging folder, with its content), naming the
// file and why; so also where it is a colleague's.
TEST(StagedMove, WhatIsNoRegularFileIsNotReplacedWhoeverOwnsIt) {
    struct Case {
        const char* what;
        bool folder;
        const char* why;
    };
    for (const Case& c : {Case{"a folder", true, "it is a folder"}, Case{"a link", false, "it is a symbolic link"}}) {
        for (const bool colleague : {false, true}) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(colleague ? "a colleague's" : "the user's");
            if (colleague && ::geteuid() != 0) {
                continue; // no other user's entry without root
            }
            Replacement r;
            fs::remove(r.folder / "b");
            if (c.folder) {
                fs::create_directory(r.folder / "b");
                vtest::writeFile(r.folder / "b" / "notes.txt", "mine");
            } else {
                fs::create_symlink(r.folder / "d", r.folder / "b");
            }
            if (colleague) {
                ASSERT_EQ(::lchown((r.folder / "b").c_str(), 61001, 61000), 0);
            }
            const auto before = Tree(r.folder);
            {
                StagingFolder staging(r.folder, StagingKind::CTImport);
                Replacement::Stage(staging);
                StagedMove move(staging, r.project);
                std::string error;
                EXPECT_FALSE(move.MoveIn(error));
                EXPECT_EQ(error, (r.folder / "b").string() + ": not a file VOREN may replace (" + c.why + ")");
                EXPECT_TRUE(move.Placed().empty());
                move.Keep();
            }
            EXPECT_EQ(Tree(r.folder), before);
        }
    }
}

// A colleague's old files (another user's, in a folder both may write) are
// replaced and taken away like one's own: put back, with their owner, by an
// undo and by the settlement of a change a kill cut short before its commit,
// and gone with the staging folder once it is committed.
TEST(StagedMove, AColleaguesOldFilesAreReplacedAndPutBackLikeOnesOwn) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    static constexpr uid_t kColleague = 61001;
    auto give = [](const fs::path& folder) {
        for (const char* f : {"b", "c"}) ASSERT_EQ(::lchown((folder / f).c_str(), kColleague, 61000), 0);
    };
    auto colleagues = [](const fs::path& folder) {
        for (const char* f : {"b", "c"}) {
            struct stat st {};
            EXPECT_EQ(::lstat((folder / f).c_str(), &st), 0) << f;
            EXPECT_EQ(st.st_uid, kColleague) << f;
        }
    };
    {
        SCOPED_TRACE("committed");
        Replacement r;
        give(r.folder);
        r.Run();
        EXPECT_EQ(Tree(r.folder), Replacement::New());
        ExpectNothingLeft(r.folder);
    }
    {
        SCOPED_TRACE("undone");
        Replacement r;
        give(r.folder);
        {
            StagingFolder staging(r.folder, StagingKind::CTImport);
            Replacement::Stage(staging);
            StagedMove move(staging, r.project);
            move.TakeAway({r.folder / "c"});
            std::string error;
            ASSERT_TRUE(move.MoveIn(error)) << error;
            EXPECT_EQ(Files(r.folder).count("c"), 0u);
        }
        EXPECT_EQ(Tree(r.folder), Replacement::Old());
        colleagues(r.folder);
        ExpectNothingLeft(r.folder);
    }
    Replacement r;
    give(r.folder);
    vtest::KillPoints change(r.folder, r.dir / "kill");
    change.Run([&] { r.Run(); });
    ASSERT_EQ(Tree(r.folder), Replacement::New());
    ASSERT_GE(change.Calls().size(), 10u);
    for (std::size_t i = 0; i < change.Calls().size(); ++i) {
        SCOPED_TRACE("killed before " + change.Calls()[i]);
        const bool committed = change.CommittedBefore(i, r.project);
        const fs::path killed = change.Copy(i);
        const auto unsettled = SettleProjectFolder(killed, "p");
        EXPECT_TRUE(unsettled.empty()) << UnsettledText(unsettled.front());
        EXPECT_EQ(Tree(killed), committed ? Replacement::New() : Replacement::Old());
        if (!committed) colleagues(killed);
        ExpectNothingLeft(killed);
    }
}

// The program's own temporary files and staging folders, known by the mark
// in their names, go with the sweep of an open or a save, and with the next
// save of the same file; the user's files and folders beside them stay,
// whatever their names look like: hidden copies named after the project's
// files, and the forms an earlier version gave its temporaries (a dot and
// six letters, ".slabs-" and six letters), which nothing tells from them.
TEST(StagedMove, OnlyTheProgramsTemporariesGoNeverTheUsersFilesOfLikeNames) {
    struct Case {
        std::string id;
        // The user's files and folders (ending in "/"), and another project's temporary file.
        std::vector<std::string> stay;
        // The targets of the program's temporary files, and the words of staging folders (ending in "/").
        std::vector<std::string> go;
    };
    const Case cases[] = {
        {"p",
         {".p.vpj.backup", ".patient-notes.before", ".p.report.pdf.backup", ".p.vpj.Ab12Cd",
          ".DEX.xml.x9Y8z7", ".p.vpj.voren-tmp-Ab12C", "p.vpj.voren-tmp-Ab12Cd", ".slabs-abcdef/",
          ".results-Ab12Cd/", ".slabs.voren-tmp-Ab12C/"},
         {"p.vpj", "p.spt", "p.ctvb", "DEX.xml", "p.vpj.lock", "slabs/", "results/"}},
        {"P001",
         {".P001-notes.before", ".P001.vpj.backup", ".p.vpj.voren-tmp-Ab12Cd", ".ctimport-Qw3rT9/"},
         {"P001.vpj", "P001-notes.txt", "ctimport/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        vtest::TempDir dir;
        for (const std::string& n : c.stay) {
            if (n.back() == '/') {
                fs::create_directories(dir / n);
                vtest::writeFile(dir / n / "notes.txt", "mine");
            } else {
                vtest::writeFile(dir / n, "mine");
            }
        }
        const auto stay = Tree(dir.path());
        // Made twice: the sweep of the open, then the next save of each file.
        for (const bool bySave : {false, true}) {
            std::vector<fs::path> made;
            for (const std::string& t : c.go) {
                const bool folder = t.back() == '/';
                made.push_back(dir / TemporaryName(folder ? t.substr(0, t.size() - 1) : t));
                if (folder) fs::create_directories(made.back() / "inner");
                vtest::writeFile(folder ? made.back() / "inner" / "p.ctvb" : made.back(), "left by a kill");
            }
            if (!bySave) {
                EXPECT_TRUE(SettleProjectFolder(dir.path(), c.id).empty());
            } else {
                for (const std::string& t : c.go) {
                    if (t.back() == '/') {
                        StagingFolder next(dir.path(), t == "slabs/"     ? StagingKind::Slabs
                                                       : t == "results/" ? StagingKind::Results
                                                                         : StagingKind::CTImport);
                        EXPECT_FALSE(next.Path().empty());
                    } else {
                        StagedFile save(dir / t);
                        EXPECT_TRUE(StageAndCommit(save, "saved"));
                        fs::remove(dir / t);
                    }
                }
            }
            for (const fs::path& m : made) EXPECT_FALSE(fs::exists(m)) << m;
            EXPECT_EQ(Tree(dir.path()), stay);
        }
    }
}
