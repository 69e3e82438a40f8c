// Staging folders and temporary files on a file system that takes no locks
// (a network file system without its lock service): whether another VOREN
// is still at work in them cannot be told. A change left half done there is
// settled only where this VOREN is taken to be the only one (and that is
// said); else it stays, named, with every file as it is. What this program
// holds itself is never taken.
#include "model/StagedFile.h"
#include "model/StagedMove.h"
#include "model/ProjectLock.h"
#include "model/UiServices.h"
#include "support/fileops_shim.h"
#include "support/killpoints.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace voren;
namespace fs = std::filesystem;

namespace {

bool Contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

// Every entry under `dir` with its content ("<folder>" for folders).
std::map<std::string, std::string> Tree(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
        out[fs::relative(it->path(), dir).string()] =
            it->is_directory() ? std::string("<folder>") : vtest::readFile(it->path());
    return out;
}

std::map<std::string, std::string> Old() {
    return {{"p.vpj", "old project"}, {"b", "old b"}, {"c", "old c"}};
}

// A change of the folder's data: "b" replaced, "c" taken away, "a" new.
void Change(const fs::path& folder) {
    StagingFolder staging(folder, StagingKind::CTImport);
    ASSERT_FALSE(staging.Path().empty());
    vtest::writeFile(staging.Path() / "a", "new a");
    vtest::writeFile(staging.Path() / "b", "new b");
    StagedMove move(staging, folder / "p.vpj");
    move.TakeAway({folder / "c"});
    std::string error;
    ASSERT_TRUE(move.MoveIn(error)) << error;
    StagedFile file(folder / "p.vpj");
    ASSERT_TRUE(StageAndCommit(file, "new project"));
    move.Keep();
}

// No locks in `dir` and the policy for unlocked writes, for a scope.
struct NoLocks {
    NoLocks(const fs::path& dir, bool allowed) {
        vtest_nolocks(dir.c_str());
        SetUnlockedWrites(allowed);
    }
    ~NoLocks() {
        vtest_nolocks(nullptr);
        SetUnlockedWrites(true);
    }
};

struct Lockless : ::testing::Test {
    void SetUp() override {
        fs::create_directories(folder);
        for (const auto& [name, text] : Old()) vtest::writeFile(folder / name, text);
        // A kill once "b" went aside and the new "b" took its place: old and
        // new files mixed, the journal in the staging folder.
        vtest::KillPoints change(folder, dir / "kill");
        change.Run([&] { Change(folder); });
        for (std::size_t i = 0; i < change.Calls().size() && killed.empty(); ++i)
            if (Contains(change.Calls()[i], folder.string() + "/c ")) killed = change.Copy(i);
        ASSERT_FALSE(killed.empty());
        for (const auto& e : fs::directory_iterator(killed))
            if (e.is_directory()) staging = e.path();
        ASSERT_TRUE(fs::exists(staging / StagedMoveJournal)) << staging;
        ASSERT_EQ(vtest::readFile(killed / "b"), "new b");
        ASSERT_EQ(vtest::readFile(killed / "c"), "old c");
        // What a save killed before its rename left.
        vtest::writeFile(killed / ".p.vpj.voren-tmp-Ab12Cd", "half a project");
    }

    vtest::TempDir dir;
    fs::path folder = dir / "proj";
    fs::path killed, staging;
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
};

} // namespace

// Without the word that this VOREN is the only one, the change stays as it
// is and the folder is named with the reason; with it, the change is put
// back (the project file was not committed) and that is said.
TEST_F(Lockless, AChangeLeftHalfDoneIsSettledOnlyWhereThisVorenIsTheOnlyOne) {
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "the only one" : "not said");
        const fs::path copy = dir / (allowed ? "allowed" : "refused");
        vtest::CopyAsLeft(killed, copy);
        const fs::path stagingCopy = copy / staging.filename();
        const auto before = Tree(copy);
        ui.Messages.clear();
        NoLocks none(copy, allowed);

        const std::vector<UnsettledFolder> left = SettleProjectFolder(copy, "p");

        if (!allowed) {
            ASSERT_EQ(left.size(), 1u);
            EXPECT_EQ(left[0].Folder, stagingCopy);
            EXPECT_EQ(UnsettledText(left[0]),
                      "The staging folder " + stagingCopy.string() +
                          " cannot be settled: no lock can be had on it (the file system takes no locks), so "
                          "whether another VOREN is still at work in it cannot be told; where no other VOREN uses "
                          "the project, VOREN_UNLOCKED=1 lets a batch settle it. It and the project's files are "
                          "left as they are.");
            EXPECT_EQ(Tree(copy), before);
        } else {
            EXPECT_TRUE(left.empty());
            EXPECT_EQ(Tree(copy), Old());
            bool said = false;
            for (const auto& m : ui.Messages)
                said |= m.Kind == MessageKind::Warning &&
                        m.Text == "Warning: The staging folder " + stagingCopy.string() +
                                      " was settled without a lock (the file system takes no locks): this VOREN is "
                                      "taken to be the only one that uses the project";
            EXPECT_TRUE(said);
        }
    }
}

// A staging folder without a journal has changed nothing of the project's:
// it is left alone, not named, and goes where this VOREN is the only one.
TEST_F(Lockless, AStagingFolderWithoutAJournalIsLeftAloneUnnamed) {
    fs::create_directory(killed / ".slabs.voren-tmp-Ab12Cd");
    fs::remove_all(staging);
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "the only one" : "not said");
        NoLocks none(killed, allowed);
        EXPECT_TRUE(SettleProjectFolder(killed, "p").empty());
        EXPECT_EQ(fs::exists(killed / ".slabs.voren-tmp-Ab12Cd"), !allowed);
    }
}

// What this program holds itself (a change in progress, a save being
// written) is never taken by its own sweep, also where the sweep may take
// what nobody holds.
TEST_F(Lockless, WhatThisProgramHoldsItselfIsNeverTaken) {
    NoLocks none(folder, true);
    StagingFolder mine(folder, StagingKind::StructImport);
    ASSERT_FALSE(mine.Path().empty());
    vtest::writeFile(mine.Path() / "b", "newer b");
    StagedMove move(mine, folder / "p.vpj");
    std::string error;
    ASSERT_TRUE(move.MoveIn(error)) << error;
    StagedFile saving(folder / "p.vpj");
    ASSERT_TRUE(saving.Open());
    ASSERT_TRUE(saving.Write("newer project"));

    EXPECT_TRUE(SettleProjectFolder(folder, "p").empty());

    EXPECT_TRUE(fs::exists(mine.Path() / StagedMoveJournal));
    EXPECT_TRUE(fs::exists(saving.TempPath()));
    EXPECT_EQ(vtest::readFile(folder / "b"), "newer b");
    ASSERT_TRUE(saving.Commit());
    move.Keep();
    EXPECT_EQ(vtest::readFile(folder / "p.vpj"), "newer project");
}

// The temporary file a killed save left goes only where this VOREN is the
// only one; else it stays (nothing reads it).
TEST_F(Lockless, ALeftTemporaryFileGoesOnlyWhereThisVorenIsTheOnlyOne) {
    fs::remove_all(staging);
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "the only one" : "not said");
        NoLocks none(killed, allowed);
        EXPECT_TRUE(SettleProjectFolder(killed, "p").empty());
        EXPECT_EQ(fs::exists(killed / ".p.vpj.voren-tmp-Ab12Cd"), !allowed);
    }
}

// A change whose project file this program may not write for another reason
// than a live owner (no record lock can be had on it and that is not
// allowed, a lock file that is a link) is not taken for another VOREN's: it
// stays as it is, named with the reason.
TEST_F(Lockless, AChangeWhoseProjectFileMayNotBeWrittenHereStaysNamed) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string why;
    };
    const Case cases[] = {
        {"records",
         [](const fs::path&) {
             ProjectLockTesting::FailLocksWith(ENOLCK);
             SetUnlockedWrites(false);
         },
         "no lock can be held on it (the file system takes no record locks); VOREN_UNLOCKED=1 lets a batch run "
         "and save it without a lock"},
        {"link",
         [](const fs::path& copy) { fs::create_symlink("elsewhere", copy / "p.vpj.lock"); },
         "the lock file " + (fs::canonical(dir.path()) / "link" / "p.vpj.lock").string() +
             " is a symbolic link; VOREN neither follows nor removes it: remove it and open the project again to "
             "save or run it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path copy = dir / c.name;
        fs::copy(killed, copy, fs::copy_options::recursive);
        c.make(copy);
        const auto before = Tree(copy);
        const std::vector<UnsettledFolder> left = SettleProjectFolder(copy, "p");
        ProjectLockTesting::FailLocksWith(0);
        SetUnlockedWrites(true);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].Folder, copy / staging.filename());
        EXPECT_EQ(left[0].Why, "its project file \"p.vpj\" may not be written here (" + c.why + ")");
        EXPECT_EQ(Tree(copy), before);
    }
}
