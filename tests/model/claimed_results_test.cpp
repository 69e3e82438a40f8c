// Which dose and phase spaces of a project are read as its own (claimed by
// its project file, regular files of this user), and the removal of the
// results its project file does not claim at its open and its save.
#include "project_testing.h"

#include "model/ClaimedResults.h"
#include "model/LinacCatalogue.h"
#include "model/ProjectLock.h"
#include "model/UiServices.h"
#include "support/projectholder.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

using namespace voren;
namespace fs = std::filesystem;

namespace {

// Owner given to the files that have to count as another user's. Changing a file's owner to it
// needs root.
constexpr uid_t kNobody = 65534;

// Keeps a project named p in one temporary folder and the targets of links in another. The tests
// put small files beside the project, set which segments claim their results, and then look at
// what is accepted or what is left in the folder.
class ClaimedResults : public ::testing::Test {
protected:
    void SetUp() override {
        vproj::UseProgramFolder();
        p.Path = dir.path().string();
    }
    // The content is just the file's name, not a dose or particles, so the outcomes rest on the
    // name, the kind of file and the owner.
    void Make(const std::string& name) const { vtest::writeFile(dir / name, name); }
    // Another user's file of that name.
    void MakeOthers(const std::string& name) const {
        // An ASSERT in a helper ends only the helper, not the test calling it. Callers therefore
        // ask for root first, since chown fails without it.
        Make(name);
        ASSERT_EQ(::chown((dir / name).c_str(), kNobody, kNobody), 0);
    }
    // The target lies outside the project folder and has a known text, so a test can tell whether
    // a removal went through the link.
    void Link(const std::string& name) const {
        vtest::writeFile(outside / "target", "elsewhere");
        fs::create_symlink(outside / "target", dir / name);
    }
    // Withdrawing a claim clears Simulated, not merely Calculated: a segment that is still
    // Simulated keeps its results from removal.
    void Claim(Segments s, bool claimed) {
        p.ChangeStatus(s, claimed ? StatusCalculated : StatusClearSimulated, false);
    }
    // Lists links and folders by their own names as well as files. A set makes the comparison
    // independent of the order in which the directory is read.
    std::set<std::string> Names() const {
        std::set<std::string> s;
        for (const auto& e : fs::directory_iterator(dir.path())) s.insert(e.path().filename().string());
        return s;
    }

    // Declared before the scope that installs it, so that it is destroyed after that scope has
    // ended.
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    vtest::TempDir dir, outside;
    TProject p{"p", "Test", "p.vpj", 6, OpModePhoton};
};

// The dose the loaders would take, asked of the project file's claim and of
// the file itself, in the loaders' order; whoever wrote it (a colleague who
// ran the project) does not matter.
TEST_F(ClaimedResults, TheDoseIsReadOnlyWhereTheProjectFileClaimsItAsARegularFile) {
    const bool root = ::geteuid() == 0;
    const std::string d = dir.path().string() + "/";
    // One row of the table: the state of the project, the files put in its folder, and what
    // ProjectDoseOf must say of them. In these rows Readable, Missing and Refused occur where the
    // dose is claimed, NotClaimed where it is not.
    struct Case {
        const char* name;
        bool ct, calculated;
        int fields;
        std::function<void()> make;
        ResultClaim claim;
        std::string file;  // the file named, in the folder
        std::string error; // the refusal; "" none
        bool needsRoot = false;
    };
    const std::string notCalculated = "Error: The segment S3 of the project p is not calculated: ";
    const std::vector<Case> cases = {
        {"a claimed CT report", true, true, 1, [&] { Make("p-dose.f0"); }, ResultClaim::Readable, "p-dose.f0", ""},
        {"a claimed binary dose", true, true, 1, [&] { Make("p-dose.bin"); }, ResultClaim::Readable, "p-dose.bin",
         ""},
        {"the report before the binary dose", true, true, 1,
         [&] {
             // Both files are present and both could be read; the report is the one taken.
             Make("p-dose.f0");
             Make("p-dose.bin");
         },
         ResultClaim::Readable, "p-dose.f0", ""},
        {"the old report of a water phantom", false, true, 1, [&] { Make("p-dose.dat"); }, ResultClaim::Readable,
         "p-dose.dat", ""},
        {"a report put back after the dose was discarded", true, false, 1, [&] { Make("p-dose.f0"); },
         ResultClaim::NotClaimed, "p-dose.f0",
         notCalculated + "the file " + d + "p-dose.f0 is not the project's dose"},
        {"a binary dose put back", true, false, 1, [&] { Make("p-dose.bin"); }, ResultClaim::NotClaimed,
         "p-dose.bin", notCalculated + "the file " + d + "p-dose.bin is not the project's dose"},
        {"no dose claimed and none there", true, false, 1, [] {}, ResultClaim::NotClaimed, "",
         notCalculated + "the project has no dose"},
        {"a claimed dose that is not there", true, true, 1, [] {}, ResultClaim::Missing, "", ""},
        {"a claimed report that is a link", true, true, 1, [&] { Link("p-dose.f0"); }, ResultClaim::Refused,
         "p-dose.f0", "Error: The dose file " + d + "p-dose.f0 of the project p is a link: it is not read"},
        {"a dangling link before a binary dose", true, true, 1,
         [&] {
             // A check that follows links would find nothing here and go on to the binary dose.
             // The link itself has to be noticed, and it stops the search although a good file
             // comes after it.
             fs::create_symlink(outside / "none", dir / "p-dose.f0");
             Make("p-dose.bin");
         },
         ResultClaim::Refused, "p-dose.f0",
         "Error: The dose file " + d + "p-dose.f0 of the project p is a link: it is not read"},
        {"a folder of the report's name", true, true, 1, [&] { fs::create_directory(dir / "p-dose.f0"); },
         ResultClaim::Refused, "p-dose.f0",
         "Error: The dose file " + d + "p-dose.f0 of the project p is not a regular file: it is not read"},
        {"the second field's report of a water phantom a link", false, true, 2,
         [&] {
             // With two fields a water phantom has one report for each. The first is a regular
             // file, so the refusal shows that the second is looked at too.
             Make("p-dose.f0");
             Link("p-dose.f1");
         },
         ResultClaim::Refused, "p-dose.f1",
         "Error: The dose file " + d + "p-dose.f1 of the project p is a link: it is not read"},
        {"another user's claimed binary dose", true, true, 1, [&] { MakeOthers("p-dose.bin"); },
         ResultClaim::Readable, "p-dose.bin", "", true},
        {"another user's report put back after the dose was discarded", true, false, 1,
         [&] { MakeOthers("p-dose.f0"); }, ResultClaim::NotClaimed, "p-dose.f0",
         notCalculated + "the file " + d + "p-dose.f0 is not the project's dose", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows with another user's files are passed over without root, because chown would
        // fail.
        if (c.needsRoot && !root) continue;
        // Both folders are emptied, so that a file or link of the row before cannot decide this
        // one.
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        fs::remove_all(outside.path());
        fs::create_directories(outside.path());
        p.Patient.Model = c.ct ? pmCT : pmPhantom;
        p.Linac().ResetFields(c.fields);
        // The dose belongs to s3, so its status alone makes the claim.
        Claim(Segments::s3, c.calculated);
        c.make();
        const ProjectDose dose = ProjectDoseOf(p);
        EXPECT_EQ(dose.Claim, c.claim);
        EXPECT_EQ(dose.Readable(), c.claim == ResultClaim::Readable);
        // An empty name has to become an empty path explicitly: joining it to the folder would
        // give the folder's own path with a trailing separator.
        EXPECT_EQ(dose.File, c.file.empty() ? fs::path() : dir / c.file);
        EXPECT_EQ(dose.Refusal, c.error);
    }
}

TEST_F(ClaimedResults, APhaseSpaceIsTheProjectsWhereItsSegmentIsSimulated) {
    const std::string d = dir.path().string() + "/";
    // A phase space is a pair of files, a header and its particles, and the rows vary the two
    // separately. The claim comes from the segment's Simulated status.
    struct Case {
        const char* name;
        bool simulated;
        std::function<void()> make;
        ResultClaim claim;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"simulated, both files", true,
         [&] {
             Make("ps2-f0.IAEAheader");
             Make("ps2-f0.IAEAphsp");
         },
         ResultClaim::Readable, ""},
        {"simulated, the header in another letter case", true,
         [&] {
             // The header is found whatever its letter case; a lookup by exact name would miss it
             // on a file system that tells the cases apart.
             Make("PS2-F0.iaeaheader");
             Make("ps2-f0.IAEAphsp");
         },
         ResultClaim::Readable, ""},
        {"not simulated, both files put back", false,
         [&] {
             Make("ps2-f0.IAEAheader");
             Make("ps2-f0.IAEAphsp");
         },
         ResultClaim::NotClaimed,
         "Error: The segment S2 of the project p is not simulated: the file " + d +
             "ps2-f0.IAEAheader is not the project's phase space"},
        {"not simulated, none there", false, [] {}, ResultClaim::NotClaimed,
         "Error: The segment S2 of the project p is not simulated: the project has no phase space of it"},
        {"simulated, the particles a link", true,
         [&] {
             // The header is a regular file, yet the link in place of the particles refuses the
             // pair, and the message names the file at fault.
             Make("ps2-f0.IAEAheader");
             Link("ps2-f0.IAEAphsp");
         },
         ResultClaim::Refused,
         "Error: The phase space file " + d + "ps2-f0.IAEAphsp of the project p is a link: it is not read"},
        {"simulated, no header", true, [&] { Make("ps2-f0.IAEAphsp"); }, ResultClaim::Missing, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        Claim(Segments::s2, c.simulated);
        c.make();
        const ProjectPhaseSpace ps = ProjectPhaseSpaceOf(p, Segments::s2, 0);
        // The name is made from the segment and the field number, s2 and 0, and is given even
        // where the claim fails or the files are missing.
        EXPECT_EQ(ps.Name, "ps2-f0");
        EXPECT_EQ(ps.Claim, c.claim);
        EXPECT_EQ(ps.Refusal, c.error);
    }
}

// A run starting from s2's phase space takes it only where s2 is simulated;
// an outside phase space linked as s1's is the user's file, claimed by s1.
TEST_F(ClaimedResults, ARunStartsOnlyFromAClaimedPhaseSpace) {
    // With s3 alone active, the run has to start from the phase space of the segment before it,
    // s2. The files stay in place for both checks below, so only the claim makes the difference.
    for (Segments s : AllSegments) p.SimData.Setup(s).Active = s == Segments::s3;
    Make("ps2-f0.IAEAheader");
    Make("ps2-f0.IAEAphsp");
    Claim(Segments::s2, false);
    EXPECT_EQ(RunSourceOf(p).Claim, ResultClaim::NotClaimed);
    EXPECT_EQ(RunSourceOf(p).Refusal, "Error: The segment S2 of the project p is not simulated: the file " +
                                          (dir / "ps2-f0.IAEAheader").string() + " is not the project's phase space");
    Claim(Segments::s2, true);
    EXPECT_TRUE(RunSourceOf(p).Readable());

    for (Segments s : AllSegments) p.SimData.Setup(s).Active = s == Segments::s2;
    // No file is created at this path. Being Readable later therefore shows that s1's status alone
    // decides for an outside phase space.
    p.Linac().Beam.PSFname = (outside / "linac").string();
    Claim(Segments::s1, false);
    EXPECT_EQ(RunSourceOf(p).Claim, ResultClaim::NotClaimed);
    Claim(Segments::s1, true);
    EXPECT_TRUE(RunSourceOf(p).Readable()) << "an outside file is not looked at";

    // From no phase space at all.
    for (Segments s : AllSegments) p.SimData.Setup(s).Active = s == Segments::s1;
    // The first segment starts from no phase space, so there is nothing to refuse: the answer is
    // Readable with an empty refusal.
    const ProjectPhaseSpace none = RunSourceOf(p);
    EXPECT_TRUE(none.Readable());
    EXPECT_TRUE(none.Refusal.empty());
}

// The results of the project's naming that no segment claims go; what the
// rules do not name, links, folders and other users' files stay.
TEST_F(ClaimedResults, OnlyUnclaimedResultsOfTheProjectsNamingGo) {
    const bool root = ::geteuid() == 0;
    // Names that count as results. Letter case does not matter, as P-DOSE.BIN shows, and those of
    // s1 count with or without a field number.
    const std::vector<std::string> results = {"p-dose.f0",          "P-DOSE.BIN",       "p-dose.f3",
                                              "ps2-f0.IAEAheader",  "ps2-f0.IAEAphsp",  "ps2e-f1.IAEAphsp",
                                              "ps1.IAEAheader",     "ps1.IAEAphsp",     "ps1-f0.IAEAphsp"};
    // Near misses that have to stay: a field number with a leading zero (f01), an added suffix
    // (.bak), another project's name (q-dose), a missing field number (ps2-f). p-dose.dat stays
    // too, although it can be read as the dose of a water phantom.
    const std::vector<std::string> kept = {"p-dose.dat", "p-dose.f01",  "p-dose.f0.bak", "ps3.log", "ps2.log",
                                           "ps1.log",    "q-dose.f0",   "notes.txt",     "ps2-f.IAEAphsp"};
    for (const std::string& n : results) Make(n);
    for (const std::string& n : kept) Make(n);
    // The link, the folder and the other user's file all bear names that would otherwise go, so
    // what keeps them is their kind or their owner.
    Link("p-dose.f1");
    fs::create_directory(dir / "ps2-f1.IAEAphsp");
    if (root) MakeOthers("p-dose.f2");
    std::set<std::string> after(kept.begin(), kept.end());
    after.insert({"p-dose.f1", "ps2-f1.IAEAphsp"});
    if (root) after.insert("p-dose.f2");

    // Each segment's results stay while it is claimed.
    for (Segments s : AllSegments) Claim(s, true);
    // Taken with everything claimed; the two removals that follow must leave exactly this.
    const std::set<std::string> all = Names();
    RemoveUnclaimedResults(p);
    EXPECT_EQ(Names(), all);
    // Claimed as existing (Simulated), though not as complete: it stays.
    p.ChangeStatus(Segments::s3, StatusClearCalculated, false);
    RemoveUnclaimedResults(p);
    EXPECT_EQ(Names(), all);

    for (Segments s : AllSegments) Claim(s, false);
    RemoveUnclaimedResults(p);
    EXPECT_EQ(Names(), after);
    // Neither the link nor the file it points to is touched by the removal.
    EXPECT_EQ(vtest::readFile(outside / "target"), "elsewhere");
    EXPECT_TRUE(fs::is_symlink(dir / "p-dose.f1"));
}

TEST_F(ClaimedResults, AnOutsidePhaseSpaceKeepsTheS1Results) {
    Make("ps1.IAEAheader");
    Make("ps1.IAEAphsp");
    Make("p-dose.f0");
    // The phase space named here carries the project's own s1 names, which would go once s1 is not
    // claimed. Being the linked source is what keeps the pair, while the dose, equally unclaimed,
    // is removed.
    p.Linac().Beam.PSFname = (dir / "ps1").string();
    for (Segments s : AllSegments) Claim(s, false);
    RemoveUnclaimedResults(p);
    EXPECT_EQ(Names(), (std::set<std::string>{"ps1.IAEAheader", "ps1.IAEAphsp"}));
}

// The open and the save of the project leave no result it does not claim;
// while another VOREN holds the project, nothing of it goes.
TEST_F(ClaimedResults, TheOpenAndTheSaveRemoveWhatTheProjectFileDoesNotClaim) {
    // The status is written to the project file before the dose appears, so later opens read a
    // file that does not claim it.
    Claim(Segments::s3, false);
    ASSERT_TRUE(p.SaveToFile());
    const fs::path file = dir / "p.vpj";

    Make("p-dose.f0");
    {
        // Holds the project for the length of this block. The open still succeeds, but the removal
        // is left out; the block after it repeats the open with the hold released.
        vtest::ProjectHolder other(file);
        ASSERT_TRUE(other.Held());
        TProject opened("", "", "", 1, 1);
        ASSERT_TRUE(opened.LoadFromFile(file));
        EXPECT_TRUE(fs::exists(dir / "p-dose.f0")) << "another VOREN's";
    }
    {
        TProject opened("", "", "", 1, 1);
        ASSERT_TRUE(opened.LoadFromFile(file));
        EXPECT_FALSE(fs::exists(dir / "p-dose.f0"));
    }

    Make("p-dose.bin");
    Make("ps2-f0.IAEAheader");
    // The claim is made only in memory and reaches the file with this save. The removal has to go
    // by the state being saved, or the header would be lost.
    Claim(Segments::s2, true);
    ASSERT_TRUE(p.SaveToFile());
    EXPECT_FALSE(fs::exists(dir / "p-dose.bin"));
    EXPECT_TRUE(fs::exists(dir / "ps2-f0.IAEAheader")) << "claimed by the file saved";

    // A claimed dose stays through both.
    Make("p-dose.bin");
    // Saved with the claim and opened again, so the dose passes through both removals, and the
    // project read from disk still accepts it.
    Claim(Segments::s3, true);
    ASSERT_TRUE(p.SaveToFile());
    TProject opened("", "", "", 1, 1);
    ASSERT_TRUE(opened.LoadFromFile(file));
    EXPECT_TRUE(fs::exists(dir / "p-dose.bin"));
    EXPECT_TRUE(ProjectDoseOf(opened).Readable());
}

// Every removal of an unclaimed result at an open or a save is said once, as
// a warning naming the project file and each file removed; nothing is said
// where nothing goes.
TEST_F(ClaimedResults, TheOpenAndTheSaveSayOnceWhichUnclaimedResultsTheyRemoved) {
    // Hides the fixture's services of the same name and takes their place for this test, so the
    // message counts start from zero here.
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    Claim(Segments::s3, false);
    ASSERT_TRUE(p.SaveToFile());
    EXPECT_TRUE(ui.Messages.empty());
    const fs::path file = dir / "p.vpj";

    Make("p-dose.f0");
    Make("ps2-f0.IAEAphsp");
    {
        TProject opened("", "", "", 1, 1);
        ASSERT_TRUE(opened.LoadFromFile(file));
        // Two files are removed but a single message is given, naming both.
        ASSERT_EQ(ui.Messages.size(), 1u);
        EXPECT_EQ(ui.Messages[0].Kind, MessageKind::Warning);
        const std::string& said = ui.Messages[0].Text;
        // rfind from position 0 can match only at the very start, so this tests how the text
        // begins.
        EXPECT_EQ(said.rfind("Warning: Results that the project file " + file.string() + " does not claim", 0), 0u)
            << said;
        for (const char* name : {"p-dose.f0", "ps2-f0.IAEAphsp"})
            EXPECT_NE(said.find((dir / name).string()), std::string::npos) << name << ": " << said;
        ui.Messages.clear();
        // The first open has already removed the files, so the second finds nothing to report.
        ASSERT_TRUE(opened.LoadFromFile(file));
        EXPECT_TRUE(ui.Messages.empty()) << "said twice";
    }

    Make("p-dose.bin");
    ASSERT_TRUE(p.SaveToFile());
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_NE(ui.Messages[0].Text.find((dir / "p-dose.bin").string()), std::string::npos) << ui.Messages[0].Text;
    // p-dose.f0 went at the open above; a save names only what it removes itself.
    EXPECT_EQ(ui.Messages[0].Text.find("p-dose.f0"), std::string::npos) << ui.Messages[0].Text;
    ui.Messages.clear();
    ASSERT_TRUE(p.SaveToFile());
    EXPECT_TRUE(ui.Messages.empty()) << "said twice";
}

} // namespace
