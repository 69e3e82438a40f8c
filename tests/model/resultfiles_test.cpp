// Result file names, renames and deletions in a project folder.
#include "project_testing.h"

#include "model/LinacCatalogue.h"
#include "model/ResultFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

using namespace voren;
namespace fs = std::filesystem;

namespace {

// Gives each test its own empty folder and a fresh photon project p1 of model 6 that lives in it.
// The project is built as a member before SetUp runs, so its Path is filled in there.
class ResultFiles : public ::testing::Test {
protected:
    void SetUp() override {
        vproj::UseProgramFolder();
        p.Path = dir.path().string();
    }
    // A file holding its own name, so that a test sees which file ended where.
    void Make(const std::string& name) { vtest::writeFile(dir / name, name); }
    // Returns bare names in their exact letter case, folders included. Comparing the whole set
    // catches files that should have gone as well as files that should not have appeared.
    std::set<std::string> Names() const {
        std::set<std::string> s;
        for (const auto& e : fs::directory_iterator(dir.path())) s.insert(e.path().filename().string());
        return s;
    }
    // Clears all segments before setting the listed ones, since a fresh project starts with s1
    // active.
    void Activate(std::initializer_list<Segments> segs) {
        for (Segments s : AllSegments) p.SimData.Setup(s).Active = false;
        for (Segments s : segs) p.SimData.Setup(s).Active = true;
    }

    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    vtest::TempDir dir;
    TProject p{"p1", "Test", "p1.vpj", 6, OpModePhoton};
};

// Makes unlink of one file fail: the immutable flag as root, a read-only
// folder otherwise. Undone when the object goes away.
class UndeletableFile {
public:
    // Tries one of two ways, depending on the user. If neither takes effect both flags stay false,
    // and the caller learns it from active().
    UndeletableFile(const fs::path& file) : file_(file) {
        // Root is not held back by folder permissions, so a read-only folder would not stop its
        // unlink. The immutable flag does.
        if (::geteuid() == 0) {
            const int fd = ::open(file.c_str(), O_RDONLY);
            if (fd < 0) return;
            int flags = 0;
            // The flags are read first and one bit is added, so that the file's other attributes
            // survive the write.
            if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags |= FS_IMMUTABLE_FL;
                // Set only if the kernel accepted the flag. A file system without such attributes
                // refuses the call, and the destructor then has nothing to undo.
                immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
            }
            ::close(fd);
        } else {
            // Unlinking needs write permission on the folder, not on the file, so the mode is
            // taken from the parent.
            readOnlyDir_ = ::chmod(file.parent_path().c_str(), 0555) == 0;
        }
    }
    // Runs at the end of the test body, before the fixture's temporary folder is destroyed. With
    // the block still in place that folder could not be removed.
    ~UndeletableFile() {
        if (immutable_) {
            const int fd = ::open(file_.c_str(), O_RDONLY);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                // Takes away just the bit that was added and leaves the other attributes as they
                // are.
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0) ::close(fd);
        }
        if (readOnlyDir_) ::chmod(file_.parent_path().c_str(), 0755);
    }
    bool active() const { return immutable_ || readOnlyDir_; }

private:
    // A copy, because the test passes a temporary path that is gone long before the destructor
    // needs it.
    fs::path file_;
    bool immutable_ = false;
    bool readOnlyDir_ = false;
};

} // namespace

TEST_F(ResultFiles, PhaseSpaceNamesFollowTheActiveSegments) {
    struct Case {
        std::vector<Segments> active;
        int32_t mode;
        std::string psf; // the beam's outside phase space
        int32_t f;
        // Adds the field number to a source name that lacks one: field 2 turns p1s1 into p1s1-f2.
        // A name such as p1s2-f1 already carries its number and gets no second one.
        bool mflg;
        std::string source, tally;
        // In the rows below the source is a phase space exactly when s1 is not active, and the
        // tally is one exactly when s3 is not active. That is why the row without active segments
        // expects true twice although both names are empty.
        bool sourceIsPSF, tallyIsPSF;
    };
    using S = Segments;
    // An outside phase space takes the place of p1s1 on either side: as the source when s2 runs
    // alone, as the tally when s1 does. The s2 tally keeps the project's own name.
    const Case cases[] = {
        {{S::s2, S::s3}, OpModePhoton, "", 2, false, "p1s1", "p1s2-f2", true, false},
        {{S::s2, S::s3}, OpModePhoton, "", 2, true, "p1s1-f2", "p1s2-f2", true, false},
        {{S::s2}, OpModePhoton, "linac6MV", 3, true, "linac6MV-f3", "p1s2-f3", true, true},
        {{S::s2}, OpModePhoton, "linac6MV", 3, false, "linac6MV", "p1s2-f3", true, true},
        {{S::s3}, OpModePhoton, "", 0, false, "p1s2-f0", "", true, false},
        {{S::s3}, OpModeElectron, "", 0, false, "p1s2-f0", "", true, false},
        {{S::s2e, S::s3}, OpModeElectron, "", 1, true, "p1s2-f1", "p1s2e-f1", true, false},
        {{S::s1}, OpModePhoton, "", 0, false, "", "p1s1", false, true},
        {{S::s1}, OpModePhoton, "linac6MV", 0, false, "", "linac6MV", false, true},
        {{S::s1, S::s2, S::s2e}, OpModeElectron, "", 4, false, "p1s1", "p1s2e-f4", false, true},
        {{S::s1, S::s2, S::s3}, OpModePhoton, "", 1, true, "p1s1-f1", "p1s2-f1", false, false},
        {{}, OpModePhoton, "", 0, false, "", "", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " / " + c.tally);
        ASSERT_TRUE(p.ReCreateLinac(6, c.mode));
        // Set after ReCreateLinac, since the beam belongs to the linac and the call may have put a
        // new one in place.
        p.Linac().Beam.PSFname = c.psf;
        Activate({});
        // The row holds a vector, which Activate's initializer list cannot take, so the segments
        // are set here after the empty call has cleared them.
        for (Segments s : c.active) p.SimData.Setup(s).Active = true;
        EXPECT_EQ(GetSourcePSFName(p, c.f, c.mflg), c.source);
        EXPECT_EQ(GetTallyPSFName(p, c.f), c.tally);
        EXPECT_EQ(SourceIsPSF(p), c.sourceIsPSF);
        EXPECT_EQ(TallyIsPSF(p), c.tallyIsPSF);
        EXPECT_EQ(TallyIsDose(p), !c.tallyIsPSF);
    }
}

TEST_F(ResultFiles, ExpectedPhaseSpaceNames) {
    // The s1 phase space is shared by the fields, so the 7 does not show in its name. The s2 and
    // s2e names carry the field number, and s3 has no phase space name at all.
    EXPECT_EQ(GetExpectedPSFName(p, Segments::s1, 7), "p1s1");
    EXPECT_EQ(GetExpectedPSFName(p, Segments::s2, 12), "p1s2-f12");
    EXPECT_EQ(GetExpectedPSFName(p, Segments::s2e, 0), "p1s2e-f0");
    EXPECT_EQ(GetExpectedPSFName(p, Segments::s3, 1), "");
    // The outside name replaces the s1 name alone and comes back whole, with its folder.
    p.Linac().Beam.PSFname = "/data/psf/outside";
    EXPECT_EQ(GetExpectedPSFName(p, Segments::s1, 7), "/data/psf/outside");
    EXPECT_EQ(GetExpectedPSFName(p, Segments::s2, 1), "p1s2-f1");
}

TEST_F(ResultFiles, ExpectedDoseNameDependsOnTheFirstReport) {
    EXPECT_EQ(GetExpectedDoseName(p, 3), "p1-dose.dat");
    // A report for field 3 does not switch the naming, even when field 3 is asked for. The report
    // of field 0 decides for all fields.
    Make("p1-dose.f3");
    EXPECT_EQ(GetExpectedDoseName(p, 3), "p1-dose.dat");
    // A report written on a case-insensitive file system still counts.
    Make("P1-Dose.F0");
    // The answer is spelled in the program's own letter case, not in that of the report found on
    // disk.
    EXPECT_EQ(GetExpectedDoseName(p, 3), "p1-dose.f3");
    EXPECT_EQ(GetExpectedDoseName(p, 0), "p1-dose.f0");
    // Without a folder no report can be looked up, so the common name is returned although the
    // reports still exist.
    p.Path.clear();
    EXPECT_EQ(GetExpectedDoseName(p, 3), "p1-dose.dat");
}

TEST_F(ResultFiles, RenameSimResultsOfTwoBeams) {
    // Two fields make numbers 0 and 1 part of the plan. Files numbered 2 lie outside it and must
    // keep their old names below.
    ASSERT_TRUE(p.Linac().AddField());
    ASSERT_EQ(p.Linac().nBeams, 2);
    // Mixed letter case as other installations wrote them; beam 2 is not in the plan.
    for (const char* n :
         {"olds1.IAEAheader", "OLDs1.IAEAphsp", "olds1.log", "olds2-f0.IAEAheader", "olds2-f0.IAEAphsp",
          "olds2-f1.iaeaheader", "olds2-f1.IAEAphsp", "olds2-f2.IAEAheader", "olds2.log",
          "olds2e-f0.IAEAheader", "olds2e-f1.IAEAphsp", "olds2e.LOG", "old-Dose.f0", "old-dose.f1",
          "old-dose.f2", "old-dose.bin", "olds3.log", "old.vpj", "old.vox"})
        Make(n);
    // The new Id's dose volume exists already: it is not replaced.
    Make("NEW-dose.bin");

    RenameSimResults(p, "old", "new");

    // Renaming also settles the letter case: olds2-f1.iaeaheader becomes news2-f1.IAEAheader, and
    // olds2e.LOG becomes news2e.log. The .vpj and .vox files are no simulation results and stay.
    const std::set<std::string> expected{"news1.IAEAheader",
                                         "news1.IAEAphsp",
                                         "news1.log",
                                         "news2-f0.IAEAheader",
                                         "news2-f0.IAEAphsp",
                                         "news2-f1.IAEAheader",
                                         "news2-f1.IAEAphsp",
                                         "olds2-f2.IAEAheader",
                                         "news2.log",
                                         "news2e-f0.IAEAheader",
                                         "news2e-f1.IAEAphsp",
                                         "news2e.log",
                                         "new-dose.f0",
                                         "new-dose.f1",
                                         "old-dose.f2",
                                         "old-dose.bin",
                                         "NEW-dose.bin",
                                         "news3.log",
                                         "old.vpj",
                                         "old.vox"};
    EXPECT_EQ(Names(), expected);
    // Each file moved, not copied or rewritten.
    EXPECT_EQ(vtest::readFile(dir / "new-dose.f0"), "old-Dose.f0");
    // Make wrote each file's first name into it, so the content tells which file ended up under
    // the new name.
    EXPECT_EQ(vtest::readFile(dir / "news1.IAEAphsp"), "OLDs1.IAEAphsp");
    // The names new-dose.bin and NEW-dose.bin count as the same, so the rename is skipped and both
    // files keep their content.
    EXPECT_EQ(vtest::readFile(dir / "NEW-dose.bin"), "NEW-dose.bin");
    EXPECT_EQ(vtest::readFile(dir / "old-dose.bin"), "old-dose.bin");
}

TEST_F(ResultFiles, RenameProjectFilesNeverReplacesAFile) {
    for (const char* n : {"old.spt", "OLD.VOX", "old.dspt", "old.seg", "Old.Cal", "old.con", "old.vxh",
                          "old.vpj", "old.ctvh", "NEW.SEG"})
        Make(n);
    RenameProjectFiles(p, "old", "new");
    // The .seg file stays because NEW.SEG already holds the target name in another letter case.
    // The .vpj and .ctvh files are not among those this call renames.
    const std::set<std::string> expected{"new.spt", "new.vox", "new.dspt", "old.seg",  "new.cal",
                                         "new.con", "new.vxh", "old.vpj",  "old.ctvh", "NEW.SEG"};
    EXPECT_EQ(Names(), expected);
    EXPECT_EQ(vtest::readFile(dir / "new.vox"), "OLD.VOX");
    EXPECT_EQ(vtest::readFile(dir / "NEW.SEG"), "NEW.SEG");
    EXPECT_EQ(vtest::readFile(dir / "old.seg"), "old.seg");
}

// A lookup that ignores case finds the file itself under the new name. It must not be taken for
// another file in the way, or a change of case alone would be refused.
TEST_F(ResultFiles, RenameToTheSameIdInAnotherCase) {
    Make("case1.spt");
    Make("CASE1s1.IAEAheader");
    RenameProjectFiles(p, "case1", "Case1");
    RenameSimResults(p, "case1", "Case1");
    EXPECT_EQ(Names(), (std::set<std::string>{"Case1.spt", "Case1s1.IAEAheader"}));
}

TEST_F(ResultFiles, RenamesRefuseIdsThatAreNoFileNames) {
    Make("old.spt");
    Make("olds1.log");
    // The folder exists so that "sub/new" would be a reachable target. Without it the rename could
    // fail for want of a folder and hide a missing check of the Id.
    fs::create_directory(dir / "sub");
    for (const char* bad : {"sub/new", "..", "../new", "", "a\\b"}) {
        RenameProjectFiles(p, "old", bad);
        RenameSimResults(p, "old", bad);
    }
    EXPECT_EQ(Names(), (std::set<std::string>{"old.spt", "olds1.log", "sub"}));
    EXPECT_TRUE(fs::is_empty(dir / "sub"));
}

TEST_F(ResultFiles, DeleteSimResultsTakesOnlyThisProjectsResults) {
    // The plan has fields 0 and 1, yet the list below includes tests2-f5 and test-dose.f9:
    // deletion, unlike renaming, does not stop at the plan's fields.
    ASSERT_TRUE(p.Linac().AddField());
    // Result names follow the Id at the time of the call, so changing it here is enough to make
    // this project own the "test" files.
    p.Id = "test";
    // Everything invalidated: every segment simulated and changed.
    for (Segments s : AllSegments) p.ChangeStatusF(s, false, true, true);
    p.Linac().Beam.PSFname = "outside";
    const std::vector<std::string> results{
        "tests1.IAEAheader",  "TESTs1.IAEAphsp",       "tests1.log",         "tests1-f0.IAEAheader",
        "tests1-f1.IAEAphsp", "tests2-f0.IAEAheader",  "tests2-f0.IAEAphsp", "tests2-f5.IAEAphsp",
        "tests2.log",         "tests2e-f1.IAEAheader", "Tests2e.log",        "test-dose.f0",
        "test-Dose.f1",       "test-dose.f9",          "test-dose.BIN",      "tests3.log"};
    // Another project in the same folder whose Id starts with "tests1" or "tests2",
    // this project's own files, and an outside phase space.
    const std::set<std::string> kept{"tests1.vpj",
                                     "tests1s1.IAEAheader",
                                     "tests1-dose.f0",
                                     "tests2.vpj",
                                     "tests2.spt",
                                     "tests2s2-f0.IAEAphsp",
                                     "test.vpj",
                                     "test.ctvh",
                                     "test-dose.dat",
                                     "outside.IAEAheader",
                                     "outside.IAEAphsp",
                                     "tests2-f0.IAEAheader.tmp",
                                     "tests2-f01.IAEAphsp",
                                     "tests2-f0.vpj",
                                     "tests2-f0s1.IAEAheader"};
    for (const auto& n : results) Make(n);
    // The whole name has to fit, not just its start: tests2-f01.IAEAphsp is kept for its leading
    // zero, the .tmp file for its extra ending, and tests2s2-f0.IAEAphsp because it belongs to the
    // Id "tests2".
    for (const auto& n : kept) Make(n);

    EXPECT_TRUE(DeleteSimResults(p));
    EXPECT_EQ(Names(), kept);
    // The project lets go of the outside phase space when the s1 results go, but the outside files
    // themselves are in the kept set.
    EXPECT_EQ(p.Linac().Beam.PSFname, "");
    for (Segments s : {Segments::s1, Segments::s2, Segments::s3}) {
        EXPECT_FALSE(p.QueryStatus(s, StatusSimulated));
        EXPECT_FALSE(p.QueryStatus(s, StatusCalculated));
        // Deleting results clears the run status and leaves the change marks standing.
        EXPECT_TRUE(p.segHasChanged(s));
    }
    // s2e takes no part in the conditions.
    EXPECT_TRUE(p.QueryStatus(Segments::s2e, StatusCalculated));
}

// Invalid results spread downstream: s1 takes s2 and s3 with it, s2 takes s3, and s3 goes alone. A
// segment starts this either by having changed or by being active while already calculated.
TEST_F(ResultFiles, DeleteSimResultsFollowsTheConditions) {
    struct Case {
        const char* name;
        std::vector<Segments> changed;
        std::vector<Segments> calcActive; // calculated and active
        bool s1, s2, s3;                  // whose results go
    };
    using S = Segments;
    const Case cases[] = {
        {"nothing", {}, {}, false, false, false},
        {"s3 changed", {S::s3}, {}, false, false, true},
        {"s2 changed", {S::s2}, {}, false, true, true},
        {"s1 changed", {S::s1}, {}, true, true, true},
        {"s3 calculated, s3 active", {}, {S::s3}, false, false, true},
        {"s2 calculated, s2 active", {}, {S::s2}, false, true, true},
        {"s1 calculated, s1 active", {}, {S::s1}, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
        for (const char* n : {"p1s1.IAEAheader", "p1s2-f0.IAEAphsp", "p1-dose.f0", "p1s3.log"}) Make(n);
        for (Segments s : AllSegments) {
            // A fresh setup wipes what the row before left behind. All segments then count as
            // simulated and calculated, which by itself deletes nothing, as the first row shows.
            p.SimData.Setup(s) = TSimSetup{};
            p.SimData.Setup(s).Simulated = p.SimData.Setup(s).Calculated = true;
        }
        // Change marks are kept apart from the setups, so they need their own reset before the
        // row's marks are set.
        p.SetAllAsUnchanged();
        for (Segments s : c.changed) p.SetChgFlg(s, true);
        for (Segments s : c.calcActive) p.SimData.Setup(s).Active = true;
        p.Linac().Beam.PSFname = "outside";

        // True means that no deletion failed, so it is also the answer in the first row, where
        // nothing has to go.
        EXPECT_TRUE(DeleteSimResults(p));
        const std::set<std::string> names = Names();
        // A count of 0 means the file is gone, which is compared with whether the row says that
        // segment's results go.
        EXPECT_EQ(names.count("p1s1.IAEAheader") == 0, c.s1);
        EXPECT_EQ(names.count("p1s2-f0.IAEAphsp") == 0, c.s2);
        EXPECT_EQ(names.count("p1-dose.f0") == 0, c.s3);
        EXPECT_EQ(names.count("p1s3.log") == 0, c.s3);
        // The link to the outside phase space shares the fate of the s1 results: a change in s2 or
        // s3 leaves it alone.
        EXPECT_EQ(p.Linac().Beam.PSFname.empty(), c.s1);
        EXPECT_EQ(p.QueryStatus(S::s1, StatusSimulated), !c.s1);
        EXPECT_EQ(p.QueryStatus(S::s2, StatusSimulated), !c.s2);
        EXPECT_EQ(p.QueryStatus(S::s3, StatusSimulated), !c.s3);
    }
}

TEST_F(ResultFiles, DeleteSimResultsWithoutFilesStillClearsTheFlags) {
    for (Segments s : AllSegments) p.ChangeStatusF(s, false, true, true);
    p.SetAllAsUnchanged();
    p.SetChgFlg(Segments::s2, true);
    // Cleared so that the last check shows the call itself marking the project: losing status
    // flags is a change to save even when no file was there.
    p.Changed = false;
    EXPECT_TRUE(DeleteSimResults(p));
    EXPECT_TRUE(p.QueryStatus(Segments::s1, StatusCalculated));
    EXPECT_FALSE(p.QueryStatus(Segments::s2, StatusSimulated));
    EXPECT_FALSE(p.QueryStatus(Segments::s3, StatusSimulated));
    EXPECT_TRUE(p.Changed);
}

TEST_F(ResultFiles, AFileThatCannotBeDeletedKeepsItsSegmentsFlags) {
    for (Segments s : AllSegments) p.ChangeStatusF(s, false, true, true);
    p.SetAllAsUnchanged();
    p.SetChgFlg(Segments::s2, true);
    Make("p1s2-f0.IAEAphsp");
    Make("p1-dose.f0");
    // Made after the files, since it has to open an existing one and, in the other branch, stops
    // new files from being created in the folder.
    UndeletableFile stuck(dir / "p1s2-f0.IAEAphsp");
    // Without a working block the file would simply be deleted and the checks below would fail for
    // the wrong reason.
    if (!stuck.active()) GTEST_SKIP() << "no way to make a file undeletable here";
    EXPECT_FALSE(DeleteSimResults(p));
    // The s2 phase space is still on disk, so its status must keep saying so. Clearing it would
    // leave a result the project no longer knows about.
    EXPECT_TRUE(p.QueryStatus(Segments::s2, StatusCalculated));
    EXPECT_FALSE(p.QueryStatus(Segments::s3, StatusSimulated));
}

TEST_F(ResultFiles, DeleteCurrentCTFilesAsksFirst) {
    ASSERT_TRUE(p.Linac().AddField());
    for (const char* n : {"p1.ctvb", "p1.CTVH", "p1.vox"}) Make(n);
    for (Answer a : {Answer::No, Answer::Cancel}) {
        // Queues the reply for the next question. No and Cancel must both leave files, fields and
        // change marks as they were.
        ui.Answers.push_back(a);
        EXPECT_FALSE(DeleteCurrentCTFiles(p, true));
    }
    ASSERT_EQ(ui.Questions.size(), 2u);
    EXPECT_EQ(ui.Questions[0].Text, DeleteCTFilesQuestion());
    EXPECT_EQ(ui.Questions[0].Buttons, QuestionButtons::YesNoCancel);
    // The deletion is permanent, so the preselected button is the one that keeps the data.
    EXPECT_EQ(ui.Questions[0].Default, Answer::No);
    EXPECT_EQ(Names(), (std::set<std::string>{"p1.ctvb", "p1.CTVH", "p1.vox"}));
    EXPECT_EQ(p.Linac().nFields(), 2);
    EXPECT_FALSE(p.segHasChanged(Segments::s3));

    const std::string q = DeleteCTFilesQuestion();
    // Position 0 makes this a check of how the text starts. Its lines are parted by a carriage
    // return alone.
    EXPECT_EQ(q.find(" The following current data will be DELETED permanently:     \r  - CT volume"), 0u);
    EXPECT_NE(q.find("  - Dose distribution                           \r\r Also, the fields setup will be "
                     "reset to default  \r\r Are you sure to import the new CT? "),
              std::string::npos);
}

TEST_F(ResultFiles, DeleteCurrentCTFilesDeletesTheCTAndResetsTheFields) {
    ASSERT_TRUE(p.Linac().AddField());
    // Jaws, a second field and its dose are plan data that the reset must undo. The energy
    // selection and the beam values set next must come through it.
    p.Linac().Field(0).Jaws.Move(2.0, 3.0, 4.0, 5.0);
    p.Linac().Field(1).bdose = 250.0;
    p.Linac().EnergyList.Select(2);
    // Confirms that the selection took effect, otherwise the check after the reset would say
    // nothing about it being kept.
    ASSERT_EQ(p.Linac().EnergyList.GetSelection(), 2);
    p.Linac().Beam.Einitial = 6.25;
    p.Linac().Beam.PSFname = "outside";
    p.SetAllAsUnchanged();
    p.Changed = false;
    // Both p1.ctvb and P1.ctvb can exist here because the names differ in case, and both must go.
    // The dose report goes too, since a new CT makes the s3 results invalid.
    const std::vector<std::string> ct{"p1.ctvb", "P1.CTVH", "p1.Dspt", "p1.seg",  "p1.STB",    "p1.sth",
                                      "p1.vox",  "p1.BIN",  "p1.con",  "P1.ctvb", "p1-dose.f0"};
    // The project file, material table and calibration are not CT data. p10.ctvb has another Id
    // that merely starts with p1, and the .bak name has an extra ending.
    const std::set<std::string> kept{"p1.vpj",   "p1.spt",     "p1.cal",
                                     "p10.ctvb", "p1.sth.bak", "p1s1.IAEAheader"};
    for (const auto& n : ct) Make(n);
    for (const auto& n : kept) Make(n);
    ui.Answers.push_back(Answer::Yes);

    EXPECT_TRUE(DeleteCurrentCTFiles(p, true));

    EXPECT_EQ(Names(), kept);
    // A new project of the same model and mode supplies the expected defaults, so no default value
    // is repeated here.
    TProject fresh("x", "x", "x", 6, OpModePhoton);
    EXPECT_EQ(p.Linac().nFields(), fresh.Linac().nFields());
    EXPECT_EQ(p.Linac().Field(0).Jaws.x1, fresh.Linac().Field(0).Jaws.x1);
    EXPECT_EQ(p.Linac().EnergyList.GetSelection(), 2);
    EXPECT_EQ(p.Linac().Beam.Einitial, 6.25);
    // s1 did not change: its results and the outside phase space stay.
    EXPECT_EQ(p.Linac().Beam.PSFname, "outside");
    // Removing the CT marks s3 as changed, and through that condition the dose report above is
    // deleted while the s1 header stays.
    EXPECT_TRUE(p.segHasChanged(Segments::s3));
    EXPECT_TRUE(p.Changed);

    // Without the question nothing is asked.
    Make("p1.ctvb");
    EXPECT_TRUE(DeleteCurrentCTFiles(p, false));
    // Still the one question from the first call, so passing false skips it and needs no queued
    // answer.
    EXPECT_EQ(ui.Questions.size(), 1u);
    EXPECT_EQ(Names(), kept);
}

// The names VOREN writes for a project, as an earlier version's journal may
// list them: the Id (any letter case) and a suffix of its data, geometry,
// engine input or result files, and the voxel geometry's two tables; not the
// user's files beside them, nor another project's.
TEST(ProjectFileNames, AreTheIdWithTheProgramsSuffixes) {
    // The check works on the name alone, so no folder or project is needed. Material.bin and
    // Density.bin are accepted although they carry no Id.
    for (const char* name :
         {"p.ctvh", "p.ctvb", "P.CTVB", "p.sth", "p.stb", "p.con", "p.seg", "p.dspt", "p.vox", "p.vxh", "p.bin",
          "p-API.vxh", "p.gmat", "p.gden", "p.spt", "p.cal", "p-ixdicom.dta", "p-prekxr.in", "Material.bin",
          "Density.bin", "p-dose.bin", "p-dose.f0", "p-dose.f12", "ps1.log", "ps2.log", "ps2e.log", "ps3.log",
          "ps1.IAEAphsp", "ps1-f2.IAEAheader", "ps2-f0.IAEAphsp", "ps2e-f1.IAEAheader"})
        EXPECT_TRUE(IsProjectFileName("p", name)) << name;
    // Near misses: pnotes.txt starts with the Id but has no known suffix, p-dose.fx has no number
    // after the f, and ps2.IAEAphsp lacks the field number that an s2 phase space carries, while
    // ps1.IAEAphsp is accepted without one.
    for (const char* name : {"p.vpj", "notes.txt", "other.vpj", "pnotes.txt", "p.ctvb.bak", "q.ctvb", "p",
                             "p-dose.fx", "ps2.IAEAphsp", "Material.bin.old", ".p.ctvb"})
        EXPECT_FALSE(IsProjectFileName("p", name)) << name;
}
