/*
 * Pins down how a project is written to disk and read back: the text layout against a stored
 * golden file, round trips, refusal of damaged input, and what a folder holds after a save that
 * failed or was killed midway. The usual path is to make a project with NewProject, point its Path
 * at a temporary folder, save it, alter the written text, and load that into a second project of
 * another model, so that leftovers of the old state would show. Tests of refused input compare the
 * open project's text before and after the load, because a failed read must leave it alone. The
 * later tests record the file calls of a save and reopen the folder as it stood before each
 * recorded call. Path decides where SaveToFile writes, so it is set first, and the fixture names
 * the program folder before a test body runs, since default material tables come from there.
 */
#include "project_testing.h"

#include "model/LinacCatalogue.h"
#include "model/FolderEntries.h"
#include "model/Format.h"
#include "model/Linacs.h"
#include "model/PlanDigest.h"
#include "model/ProjectLock.h"
#include "model/StagedFile.h"
#include "model/StagedMove.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"

#include "support/killpoints.h"
#include "support/projectholder.h"
#include "support/write_failure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawnp in OtherProcessLock, so that the spawned command runs with this process's
// environment. The declaration has to stay at global scope: inside the unnamed namespace it would
// name another variable, one that nothing defines.
extern char** environ;

using namespace voren;
namespace fs = std::filesystem;

namespace {

fs::path GoldenFile() {
    return vtest::fixturesDir() / "project" / "golden.vpj";
}

// The folder the golden file was written in (its PROJECTpath line).
const std::string GoldenFolder = "/projects/golden";

// Gives the lines a save would write, without touching the disk. Tests take this before and after
// a refused load and compare the two, which covers whatever Textify writes but nothing else; flags
// such as Changed and sChFlg are not compared this way and need their own checks.
std::vector<std::string> TextOf(const TProject& p) {
    TStreamedList l;
    p.Textify(l);
    return l.Strings;
}

// Undoes SplitTextLines for a project file: CR LF follows the last line as well, so {"a", "b"}
// gives "a\r\nb\r\n". Leaving out the final line end would make the comparisons with the golden
// bytes fail.
std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\r\n";
    return s;
}

// Replaces the one line starting with `prefix`.
void ReplaceLine(std::vector<std::string>& lines, const std::string& prefix, const std::string& line) {
    // The search stops at the first line with the prefix, so callers pass the key with its "=".
    // With "F(2)MLC" alone a bank line such as "F(2)MLCabank(0)" would match too, and which line
    // got replaced would hang on the order in the file.
    auto it = std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
    // ASSERT_NE leaves this helper but not the test that called it. The dereference below is
    // thereby protected, while a caller that must not go on has to ask HasFatalFailure, as
    // OldAndBrokenFiles does after each edit.
    ASSERT_NE(it, lines.end()) << prefix;
    *it = line;
}

// Removes every line with the prefix, so a short prefix takes a whole group: "F(3)JAW" drops the
// four jaw lines of the third field. Removing nothing is a fatal failure, because a misspelt
// prefix would otherwise leave the golden text whole and the case would test nothing.
void EraseLines(std::vector<std::string>& lines, const std::string& prefix) {
    const auto n = std::erase_if(lines, [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
    ASSERT_GT(n, 0u) << prefix;
}

// The defaults are a Varian Clinac 2300 (model 7) in photon mode (mode 2), the same machine as in
// the golden file. Tests that load a file usually pass another model or mode, so that a value left
// over from the constructor cannot pass for one that was read.
std::unique_ptr<TProject> NewProject(const std::string& id, int32_t model = 7, int32_t mode = 2) {
    return std::make_unique<TProject>(id, "Project " + id, id + ".vpj", model, mode);
}

// Allows half a unit of the last decimal written, plus a sliver for binary rounding. With 2
// decimals the limit is 0.005 + 1e-12: a value of 1.234 is written as 1.23 and differs by 0.004,
// which passes, while a difference of 0.006 does not.
void ExpectNear(double a, double b, int decimals, const std::string& what) {
    EXPECT_NEAR(a, b, 0.5 * std::pow(10.0, -decimals) + 1e-12) << what;
}

// Every persistent value of two projects agrees to the decimals of the file.
void ExpectSameContent(const TProject& a, const TProject& b) {
    // The decimals passed below are part of the check: they follow the precision the file keeps
    // for that value, such as 8 for weights and leaf positions, 3 for beam values and 2 for jaws
    // and angles. Asking for more than the file holds would fail on correct round trips.
    EXPECT_EQ(a.Id, b.Id);
    EXPECT_EQ(a.Name, b.Name);
    EXPECT_EQ(a.Notes, b.Notes);
    EXPECT_EQ(a.SimProcs, b.SimProcs);
    EXPECT_EQ(a.ProcPerField, b.ProcPerField);
    EXPECT_EQ(a.InvalidDose, b.InvalidDose);
    const TMachine& m = a.Linac();
    const TMachine& n = b.Linac();
    // typeid of a reference to a polymorphic object gives its dynamic type, so this tells apart
    // machine classes, not just the stored model codes. A reader that made the wrong class but
    // copied the code over would be caught here.
    EXPECT_EQ(typeid(m), typeid(n));
    EXPECT_EQ(m.Name, n.Name);
    EXPECT_EQ(m.Id, n.Id);
    EXPECT_EQ(m.OpMode, n.OpMode);
    EXPECT_EQ(m.EnergyList.GetSelection(), n.EnergyList.GetSelection());
    ExpectNear(m.ScorePlane[2], n.ScorePlane[2], 2, "score plane");
    EXPECT_EQ(m.VRIFOnTarget, n.VRIFOnTarget);
    ExpectNear(m.exSID, n.exSID, 2, "SID");
    ExpectNear(m.CommonIso.X, n.CommonIso.X, 2, "CISOx");
    ExpectNear(m.CommonIso.Y, n.CommonIso.Y, 2, "CISOy");
    ExpectNear(m.CommonIso.Z, n.CommonIso.Z, 2, "CISOz");
    EXPECT_EQ(m.Beam.Particle, n.Beam.Particle);
    // Pointers to members let one loop compare values that share a precision. A new beam value has
    // to be added to this table by hand, or a loss of it in the file goes unnoticed here.
    const double TBeam::*beamValues[] = {&TBeam::Einitial, &TBeam::eFWHM, &TBeam::Radius, &TBeam::rFWHM,
                                         &TBeam::x0,       &TBeam::y0,    &TBeam::z0,     &TBeam::u0,
                                         &TBeam::v0,       &TBeam::w0};
    for (auto v : beamValues) ExpectNear(m.Beam.*v, n.Beam.*v, 3, "beam");
    EXPECT_EQ(m.Beam.PSFname, n.Beam.PSFname);
    EXPECT_EQ(m.actF, n.actF);
    // Fatal on purpose: the loop below indexes both machines with the count of the first, so
    // unequal counts would read past the fields of the second. The leaf counts are guarded the
    // same way before the banks are walked.
    ASSERT_EQ(m.nFields(), n.nFields());
    for (int32_t i = 0; i < m.nFields(); ++i) {
        const TField& f = m.Field(i);
        const TField& g = n.Field(i);
        const std::string at = "field " + std::to_string(i);
        EXPECT_EQ(f.beamg, g.beamg) << at;
        EXPECT_EQ(f.simStatus, g.simStatus) << at;
        ExpectNear(f.weight, g.weight, 8, at);
        ExpectNear(f.bdose, g.bdose, 2, at);
        ExpectNear(f.Jaws.x1, g.Jaws.x1, 2, at);
        ExpectNear(f.Jaws.x2, g.Jaws.x2, 2, at);
        ExpectNear(f.Jaws.y1, g.Jaws.y1, 2, at);
        ExpectNear(f.Jaws.y2, g.Jaws.y2, 2, at);
        EXPECT_EQ(f.MLC.Code, g.MLC.Code) << at;
        EXPECT_EQ(f.MLC.Name, g.MLC.Name) << at;
        ASSERT_EQ(f.MLC.NLeaves, g.MLC.NLeaves) << at;
        for (int32_t l = 0; l < f.MLC.NLeaves; ++l) {
            ExpectNear(f.MLC.bA[static_cast<size_t>(l)], g.MLC.bA[static_cast<size_t>(l)], 8, at);
            ExpectNear(f.MLC.bB[static_cast<size_t>(l)], g.MLC.bB[static_cast<size_t>(l)], 8, at);
        }
        EXPECT_EQ(f.RSCone.Code, g.RSCone.Code) << at;
        EXPECT_EQ(f.RSCone.Name, g.RSCone.Name) << at;
        ExpectNear(f.RSCone.Top, g.RSCone.Top, 2, at);
        ExpectNear(f.RSCone.Len, g.RSCone.Len, 2, at);
        ExpectNear(f.RSCone.NomAp, g.RSCone.NomAp, 3, at);
        EXPECT_EQ(f.eAppl.Code, g.eAppl.Code) << at;
        ExpectNear(f.IsoPos.X, g.IsoPos.X, 2, at);
        ExpectNear(f.IsoPos.Y, g.IsoPos.Y, 2, at);
        ExpectNear(f.IsoPos.Z, g.IsoPos.Z, 2, at);
        ExpectNear(f.Direction.C, g.Direction.C, 2, at);
        ExpectNear(f.Direction.G, g.Direction.G, 2, at);
        ExpectNear(f.Direction.T, g.Direction.T, 2, at);
    }
    EXPECT_EQ(m.ocuAppl, n.ocuAppl);
    EXPECT_EQ(m.PlanUID, n.PlanUID);
    EXPECT_EQ(m.PlanName, n.PlanName);
    EXPECT_EQ(m.PlanFractions, n.PlanFractions);
    EXPECT_EQ(m.nBeams, n.nBeams);

    EXPECT_EQ(a.Patient.Model, b.Patient.Model);
    ExpectNear(a.Patient.Sigma, b.Patient.Sigma, 2, "sigma");
    const TPhantom& p = a.Patient.Phantom;
    const TPhantom& q = b.Patient.Phantom;
    ExpectNear(p.SSD, q.SSD, 2, "SSD");
    const double TPhantom::*ph[] = {&TPhantom::refX, &TPhantom::refY, &TPhantom::refZ,
                                    &TPhantom::Xmin, &TPhantom::Xmax, &TPhantom::Ymin,
                                    &TPhantom::Ymax, &TPhantom::Zmin, &TPhantom::Zmax};
    for (auto v : ph) ExpectNear(p.*v, q.*v, 3, "phantom");
    EXPECT_EQ(p.Nx, q.Nx);
    EXPECT_EQ(p.Ny, q.Ny);
    EXPECT_EQ(p.Nz, q.Nz);
    EXPECT_EQ(p.zShift, q.zShift);
    for (Segments s : AllSegments) {
        const TSimSetup& x = a.SimData.Setup(s);
        const TSimSetup& y = b.SimData.Setup(s);
        // The file counts segments from 1 while SegIndex counts from 0, so the label uses the
        // number seen in the file. Segments::s2 is SEGMENT(2), s2e is SEGMENT(3) and s3 is
        // SEGMENT(4), which helps when a failure here has to be found in the text.
        const std::string at = "segment " + std::to_string(SegIndex(s) + 1);
        EXPECT_EQ(x.Active, y.Active) << at;
        EXPECT_EQ(x.Simulated, y.Simulated) << at;
        EXPECT_EQ(x.Calculated, y.Calculated) << at;
        EXPECT_EQ(x.Seed1, y.Seed1) << at;
        EXPECT_EQ(x.Seed2, y.Seed2) << at;
        EXPECT_EQ(x.StopMode, y.StopMode) << at;
        ExpectNear(x.nHistories, y.nHistories, 0, at);
        ExpectNear(x.tTime, y.tTime, 0, at);
        EXPECT_EQ(x.tRefresh, y.tRefresh) << at;
        EXPECT_EQ(x.Splitting, y.Splitting) << at;
        EXPECT_EQ(x.SimEngine, y.SimEngine) << at;
        EXPECT_EQ(x.Coarse, y.Coarse) << at;
        for (int e = 0; e < 3; ++e)
            ExpectNear(x.Eabs[static_cast<size_t>(e)], y.Eabs[static_cast<size_t>(e)], 3, at);
    }
}

// Gives each test its own temporary folder and a user interface without windows, whose Messages
// list collects what a failed save reports. The order of the members matters: scope refers to ui,
// so ui is built before it and destroyed after it.
class ProjectFile : public ::testing::Test {
protected:
    // Runs after the members are built and before the test body, so projects made in a test find
    // the program folder with the default material tables.
    void SetUp() override { vproj::UseProgramFolder(); }
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    vtest::TempDir dir;
};

} // namespace

// ---------------------------------------------------------------- golden file

TEST_F(ProjectFile, WritesTheGoldenFileByteForByte) {
    // The id gives the file its name, golden.vpj, and also appears inside as PROJECTid, so another
    // id here would break the byte comparison in two places.
    auto p = NewProject("golden");
    vproj::BuildGoldenProject(*p);
    p->Path = dir.path().string();
    ASSERT_TRUE(p->SaveToFile());
    EXPECT_EQ(p->Filename, (dir.path() / "golden.vpj").string());
    std::string written = vtest::readFile(dir.path() / "golden.vpj");

    // With VOREN_UPDATE_GOLDEN set to a non-empty value the run rewrites the fixture from what was
    // just written. The temporary folder in the PROJECTpath line is first exchanged for
    // GoldenFolder, otherwise the fixture would differ from run to run. The comparison below then
    // reads the new fixture, so in this mode it checks the exchange rather than the layout.
    if (const char* update = std::getenv("VOREN_UPDATE_GOLDEN"); update && *update) {
        std::string fixture = written;
        const std::string from = "PROJECTpath=" + p->Path + "\r\n";
        fixture.replace(fixture.find(from), from.size(), "PROJECTpath=" + GoldenFolder + "\r\n");
        fs::create_directories(GoldenFile().parent_path());
        vtest::writeFile(GoldenFile(), fixture);
    }
    std::string golden = vtest::readFile(GoldenFile());
    const std::string from = "PROJECTpath=" + GoldenFolder + "\r\n";
    ASSERT_NE(golden.find(from), std::string::npos);
    // The temporary folder is put into the golden text instead of the other way round, which
    // leaves the written bytes exactly as SaveToFile made them. PROJECTpath is the one line that
    // depends on where the test runs.
    golden.replace(golden.find(from), from.size(), "PROJECTpath=" + p->Path + "\r\n");
    EXPECT_EQ(written, golden);
    // CR LF after every line, the end line included.
    EXPECT_TRUE(written.ends_with("\r\nVORENPRJend\r\n"));
    // The first LF in the file has to be the second byte of the first CR LF, so the file does not
    // begin with a bare LF line. Further line ends are covered by the byte comparison above.
    EXPECT_EQ(written.find('\n'), written.find("\r\n") + 1);
}

TEST_F(ProjectFile, GoldenFileLinesFollowTheLayout) {
    const std::vector<std::string> l = SplitTextLines(vtest::readFile(GoldenFile()));
    ASSERT_GT(l.size(), 100u);
    const std::vector<std::string> head = {"VORENPRJstart",
                                           "PROJECTid=golden",
                                           "PROJECTname=Project golden",
                                           "PROJECTpath=" + GoldenFolder,
                                           "PROJECTnotes(0)=Arc and cone test plan",
                                           "PROJECTnotes(1)=Prescription: dose=2 Gy",
                                           "PROJECTnotes(2)=",
                                           "PROCS=8",
                                           "PPF=4",
                                           "INVD=1",
                                           "LINACname=Varian Clinac 2300",
                                           "LINACid=7",
                                           "LINACmode=2",
                                           "LINACenominal=1"};
    // Compares the opening lines as a block, which pins their order as well as their text. The
    // notes show two rules: a note may contain "=" itself, so the key ends at the first one, and
    // an empty note still gets its own line.
    EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + static_cast<long>(head.size())), head);
    auto at = [&](const std::string& line) { return std::find(l.begin(), l.end(), line) != l.end(); };
    EXPECT_TRUE(at("LINACVRIF=Yes"));
    EXPECT_TRUE(at("CISOy=-1.25"));
    EXPECT_TRUE(at("BEAMeinitial=6.125"));
    EXPECT_TRUE(at("BEAMPSF=external-source"));
    EXPECT_TRUE(at("AFIELD=2"));
    EXPECT_TRUE(at("NFIELDS=3"));
    EXPECT_TRUE(at("F(1)WGHT=0.50000000"));
    EXPECT_TRUE(at("F(3)BDOS=75.25"));
    EXPECT_TRUE(at("F(3)JAWx1=2.50"));
    EXPECT_TRUE(at("F(2)MLC=300"));
    // The blank after the number belongs to the leaf lines and is part of the layout. Code that
    // trims line ends before writing would fail here although the number is the same.
    EXPECT_TRUE(at("F(1)MLCbbank(0)=1.23456789 "));
    EXPECT_TRUE(at("F(3)RSCONEname=Cone-12.5mm"));
    EXPECT_TRUE(at("F(3)RSCONEnap=1.250"));
    EXPECT_TRUE(at("F(3)EAPPLICATOR=0"));
    EXPECT_TRUE(at("F(2)ANGg=220.00"));
    EXPECT_TRUE(at("OCUAPPL=1"));
    EXPECT_TRUE(at("PLANFRACT=30"));
    EXPECT_TRUE(at("PATIENTsigma=1.50"));
    EXPECT_TRUE(at("PATIENTmodel=Phantom"));
    EXPECT_TRUE(at("PHANTOMxmin=-15.125"));
    EXPECT_TRUE(at("PHANTOMzsh=True"));
    EXPECT_TRUE(at("SEGMENT(1)histories=250000000"));
    // A history count of 10^12 does not fit 32 bits, and it is written as plain digits without an
    // exponent. Narrowing the value or printing it in a general floating format would change this
    // line.
    EXPECT_TRUE(at("SEGMENT(2)histories=1000000000000"));
    EXPECT_TRUE(at("SEGMENT(2)seed1=2147483562"));
    EXPECT_TRUE(at("SEGMENT(1)splitting=1"));
    EXPECT_TRUE(at("SEGMENT(4)SENGINE=1"));
    EXPECT_TRUE(at("SEGMENT(4)COARSED=1"));
    EXPECT_TRUE(at("SEGMENT(2)EABS1=10000.000"));
    // Each field has 4 scalar, 4 jaw, 1 + 2 x 60 MLC, 5 cone, 1 applicator, 6 position lines.
    const auto fieldLines =
        std::count_if(l.begin(), l.end(), [](const std::string& s) { return s.rfind("F(", 0) == 0; });
    // One field gives 4 + 4 + 1 + 120 + 5 + 1 + 6 = 141 lines, so the three fields give 423. A new
    // line per field changes this sum as well as the golden file.
    EXPECT_EQ(fieldLines, 3 * (4 + 4 + 1 + 120 + 5 + 1 + 6));
    const auto segLines =
        std::count_if(l.begin(), l.end(), [](const std::string& s) { return s.rfind("SEGMENT(", 0) == 0; });
    // The 72 lines are shared by four segments, 18 for each. Together with the field count this
    // catches a line that was added or lost without being named above.
    EXPECT_EQ(segLines, 72);
    EXPECT_EQ(l.back(), "VORENPRJend");
}

TEST_F(ProjectFile, ReadsTheGoldenFileAndWritesItBackUnchanged) {
    auto written = NewProject("golden");
    vproj::BuildGoldenProject(*written);
    written->Path = GoldenFolder;

    // Model 1 in mode 1 differs from the golden machine in both class and mode, so the comparison
    // below passes only if the load replaces the whole machine.
    auto p = NewProject("other", 1, 1);
    ASSERT_TRUE(p->LoadFromFile(GoldenFile()));
    ExpectSameContent(*written, *p);
    // The file was opened from the fixtures folder, not from the one it names.
    EXPECT_EQ(fs::path(p->Path), fs::absolute(GoldenFile()).lexically_normal().parent_path());
    EXPECT_EQ(dynamic_cast<TCl2300Linac*>(&p->Linac()) != nullptr, true);
    // Loading set Path to the folder the file was opened from. It is put back to the folder named
    // in the fixture so that the texts, which contain the PROJECTpath line, can be compared byte
    // for byte.
    p->Path = GoldenFolder;
    EXPECT_EQ(TextOf(*p), TextOf(*written));
    EXPECT_EQ(Joined(TextOf(*p)), vtest::readFile(GoldenFile()));
}

// ---------------------------------------------------------------- round trips

TEST_F(ProjectFile, RoundTripKeepsEveryValue) {
    auto p = NewProject("trip");
    vproj::BuildGoldenProject(*p);
    p->Path = dir.path().string();
    ASSERT_TRUE(p->SaveToFile());
    EXPECT_FALSE(p->Changed);

    // The project that receives the file starts with flags and a file name that a load must treat
    // differently. Changed and sChFlg are cleared because the content now equals the file;
    // Filename and ForcedToSave stay as the caller set them.
    auto q = NewProject("q", 2, 1);
    q->Filename = "kept.vpj";
    q->ForcedToSave = true;
    q->Changed = true;
    q->sChFlg = {true, true, true, true};
    ASSERT_TRUE(q->LoadFromFile(p->Filename));
    ExpectSameContent(*p, *q);
    EXPECT_EQ(q->Path, p->Path);
    EXPECT_EQ(q->Filename, "kept.vpj");
    EXPECT_TRUE(q->ForcedToSave);
    EXPECT_FALSE(q->Changed);
    EXPECT_EQ(q->sChFlg, (std::array<bool, 4>{false, false, false, false}));
    EXPECT_EQ(TextOf(*q), TextOf(*p));
    EXPECT_DOUBLE_EQ(q->Linac().OutputPlane, p->Linac().OutputPlane);
    // The loaded linac reports edits to its new project.
    q->Changed = false;
    // The edit goes through the machine and must arrive at the project that now owns it. If the
    // loaded machine were still tied to the project it was read into, Changed would stay false
    // here and the user's edits would not count as unsaved.
    q->Linac().ChangeENominal(0);
    EXPECT_TRUE(q->Changed);
    // The material table was read from the project's own ".spt".
    EXPECT_EQ(q->MatSimTable.dList, p->MatSimTable.dList);
    EXPECT_TRUE(q->MatSimTable.Usable());
}

// A plan whose text is several MiB: the file is written in parts while the
// text is made, and reads back from one buffer.
TEST_F(ProjectFile, ALargePlanIsWrittenWhileItIsMadeAndReadsBack) {
    // Adding 600 fields of leaves takes the text past 2 MiB, which is 2097152 bytes. The size is
    // asserted before the save, because with a smaller text the test would no longer reach the
    // writing in parts that it is meant to cover.
    auto p = NewProject("large");
    vproj::BuildGoldenProject(*p);
    p->Path = dir.path().string();
    vproj::AddLeafFields(*p, 600);
    const std::vector<std::string> want = TextOf(*p);
    ASSERT_GT(Joined(want).size(), std::size_t{2} << 20);
    ASSERT_TRUE(p->SaveToFile());
    EXPECT_EQ(vtest::readFile(p->Filename), Joined(want));

    auto q = NewProject("q", 2, 1);
    ASSERT_TRUE(q->LoadFromFile(p->Filename));
    EXPECT_EQ(TextOf(*q), want);
    ExpectSameContent(*p, *q);
}

TEST_F(ProjectFile, FreshProjectsOfEveryModelAndModeReadBack) {
    // Runs all 18 pairs of model and mode. The id carries both numbers, as in "m72", so each pair
    // has its own project file and material table in the shared folder and none reads another's.
    for (int32_t model = 1; model <= 9; ++model) {
        for (int32_t mode : {1, 2}) {
            SCOPED_TRACE("model " + std::to_string(model) + " mode " + std::to_string(mode));
            auto p = NewProject("m" + std::to_string(model) + std::to_string(mode), model, mode);
            p->Path = dir.path().string();
            ASSERT_TRUE(p->SaveToFile());
            auto q = NewProject("x", 1, 2);
            ASSERT_TRUE(q->LoadFromFile(p->Filename));
            EXPECT_EQ(vproj::LinacType(*q), vproj::LinacType(*p));
            ExpectSameContent(*p, *q);
            EXPECT_EQ(TextOf(*q), TextOf(*p));
        }
    }
}

TEST_F(ProjectFile, ElectronProjectOutputPlaneFollowsTheApplicator) {
    auto p = NewProject("el", 7, 1);
    // The test needs a second applicator in the list, since it picks entry 1 rather than the one a
    // new project starts with. Its height must also be above zero, or the output plane would equal
    // the screen plane and the last check would prove little.
    ASSERT_GT(p->Linac().eAppList.Count(), 1);
    p->Linac().Field(0).ChangeApplicator(p->Linac().eAppList[1].Code);
    const double height = p->Linac().Field(0).eAppl.Height;
    ASSERT_GT(height, 0.0);
    p->Path = dir.path().string();
    ASSERT_TRUE(p->SaveToFile());
    auto q = NewProject("x");
    ASSERT_TRUE(q->LoadFromFile(p->Filename));
    EXPECT_DOUBLE_EQ(q->Linac().OutputPlane, q->Linac().ScreenPlane + height);
    EXPECT_EQ(q->Linac().Field(0).eAppl.Code, p->Linac().eAppList[1].Code);
}

TEST_F(ProjectFile, ElektaElectronOutputPlaneIsPinnedNewAndAfterReload) {
    // As the models give it: a new Elekta electron project has its output
    // plane at 53.0; read back, the first field's applicator moves it to 80.1.
    for (int32_t model : {1, 2}) {
        SCOPED_TRACE(model);
        auto p = NewProject("ek" + std::to_string(model), model, 1);
        EXPECT_NEAR(p->Linac().OutputPlane, 53.0, 1e-9);
        p->Path = dir.path().string();
        ASSERT_TRUE(p->SaveToFile());
        auto q = NewProject("x");
        ASSERT_TRUE(q->LoadFromFile(p->Filename));
        EXPECT_NEAR(q->Linac().OutputPlane, 80.1, 1e-9);
    }
}

// These machines have no electron mode, so a file that claims LINACmode=1 is accepted and read as
// mode 2 rather than refused. The output plane then has to equal the screen plane, as it does
// without an applicator, and writing the project again gives the text it had before the edit.
TEST_F(ProjectFile, AClinac600FileInElectronModeReadsAsPhotons) {
    for (int32_t model : {3, 4, 5}) {
        SCOPED_TRACE(model);
        auto p = NewProject("c6" + std::to_string(model), model, 2);
        p->Path = dir.path().string();
        ASSERT_TRUE(p->SaveToFile());
        std::vector<std::string> lines = SplitTextLines(vtest::readFile(p->Filename));
        ReplaceLine(lines, "LINACmode=", "LINACmode=1");
        vtest::writeFile(p->Filename, Joined(lines));
        auto q = NewProject("x");
        ASSERT_TRUE(q->LoadFromFile(p->Filename));
        EXPECT_TRUE(dynamic_cast<TCl600Linac*>(&q->Linac()));
        EXPECT_EQ(q->Linac().OpMode, OpModePhoton);
        EXPECT_DOUBLE_EQ(q->Linac().OutputPlane, q->Linac().ScreenPlane);
        EXPECT_EQ(TextOf(*q), TextOf(*p));
    }
}

TEST_F(ProjectFile, SavingKeepsTheSpellingOfTheOpenedFile) {
    auto p = NewProject("Case1");
    p->Path = dir.path().string();
    ASSERT_TRUE(p->SaveToFile());
    // Both files are renamed, as they might be after a copy from a system that changes case. The
    // save must then write to those two names; building them afresh from the id "Case1" would
    // leave four files in the folder instead of the two expected below.
    fs::rename(dir / "Case1.vpj", dir / "CASE1.VPJ");
    fs::rename(dir / "Case1.spt", dir / "CASE1.SPT");
    auto q = NewProject("x");
    ASSERT_TRUE(q->LoadFromFile(dir / "CASE1.VPJ"));
    q->Notes = {"saved again"};
    ASSERT_TRUE(q->SaveToFile());
    EXPECT_EQ(q->Filename, (dir / "CASE1.VPJ").string());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    // directory_iterator gives entries in no fixed order, so the names are sorted before the
    // comparison. The exact list also shows that neither a lock file nor a temporary file is left
    // after the save.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"CASE1.SPT", "CASE1.VPJ"}));
    EXPECT_NE(vtest::readFile(dir / "CASE1.VPJ").find("PROJECTnotes(0)=saved again"), std::string::npos);
}

TEST_F(ProjectFile, NotesWithLineEndsBecomeSeveralNoteLines) {
    auto p = NewProject("notes");
    // CR LF, LF and CR each end a note line, and CR LF counts once: "one\r\ntwo" gives two lines
    // and not three. A line end written inside a note would break the file into lines without a
    // key, which the reader refuses.
    p->Notes = {"one\r\ntwo", "three\nfour\rfive", "a=b"};
    TStreamedList l;
    p->Textify(l);
    auto q = NewProject("x");
    ASSERT_TRUE(q->BuildFromText(l));
    EXPECT_EQ(q->Notes, (std::vector<std::string>{"one", "two", "three", "four", "five", "a=b"}));
}

TEST_F(ProjectFile, ProjectWithoutNotesWritesNone) {
    auto p = NewProject("plain");
    const auto l = TextOf(*p);
    EXPECT_EQ(
        std::count_if(l.begin(), l.end(), [](const std::string& s) { return s.starts_with("PROJECTnotes"); }),
        0);
    // With no notes the start line, id, name and path take indexes 0 to 3, so PROCS follows
    // directly at index 4.
    EXPECT_EQ(l[4], "PROCS=1");
}

// ---------------------------------------------------------------- old and broken files

namespace {

// One row of the table: edit changes a copy of the golden lines, ok tells whether the load must
// succeed, and check looks at the project after a successful load. A null check is allowed and
// means that loading is all that is asked.
struct FileCase {
    const char* name;
    std::function<void(std::vector<std::string>&)> edit;
    bool ok;
    std::function<void(const TProject&)> check; // on success
};

void Check(bool cond, const char* what) {
    EXPECT_TRUE(cond) << what;
}

// Builds the table for OldAndBrokenFiles. An optional key that is missing, or a whole optional
// group, gives a default; a mandatory key that is missing, out of order or not convertible refuses
// the file. The helper lambdas capture their strings by value, because the returned functions
// outlive this call.
std::vector<FileCase> FileCases() {
    auto drop = [](std::string prefix) {
        return [prefix](std::vector<std::string>& l) { EraseLines(l, prefix); };
    };
    auto set = [](std::string prefix, std::string line) {
        return [prefix, line](std::vector<std::string>& l) { ReplaceLine(l, prefix, line); };
    };
    // Drops the named line and everything after it, like a file cut at a line boundary. Cuts
    // inside a line are made by ACutFileIsRefusedAsIncomplete.
    auto cutBefore = [](std::string prefix) {
        return [prefix](std::vector<std::string>& l) {
            auto it = std::find_if(l.begin(), l.end(),
                                   [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
            ASSERT_NE(it, l.end()) << prefix;
            l.erase(it, l.end());
        };
    };
    const auto& seg = [](const TProject& p, Segments s) -> const TSimSetup& { return p.SimData.Setup(s); };
    return {
        // optional keys, each missing
        {"no notes", drop("PROJECTnotes"), true, [](const TProject& p) { Check(p.Notes.empty(), "notes"); }},
        {"no PROCS", drop("PROCS="), true,
         [](const TProject& p) { Check(p.SimProcs == 1 && p.ProcPerField == 1, "PROCS 1, PPF above it"); }},
        {"no PPF", drop("PPF="), true, [](const TProject& p) { Check(p.ProcPerField == 8, "PPF = PROCS"); }},
        {"no INVD", drop("INVD="), true, [](const TProject& p) { Check(p.InvalidDose == 0, "INVD"); }},
        {"no LINACSID", drop("LINACSID="), true,
         [](const TProject& p) { Check(p.Linac().exSID == 100.0, "SID"); }},
        {"no CISO group", drop("CISO"), true,
         [](const TProject& p) {
             // The three coordinates are left out together here. A group is optional as a whole:
             // dropping all jaw lines is accepted further on, while dropping JAWx2 alone is
             // refused.
             Check(p.Linac().CommonIso.X == 0 && p.Linac().CommonIso.Y == 0 && p.Linac().CommonIso.Z == 0,
                   "CISO");
         }},
        {"no BEAMPSF", drop("BEAMPSF="), true,
         [](const TProject& p) { Check(p.Linac().Beam.PSFname.empty(), "PSF"); }},
        {"no AFIELD", drop("AFIELD="), true, [](const TProject& p) { Check(p.Linac().actF == 0, "AFIELD"); }},
        {"no field BEAM keys", drop("F(3)BEAM="), true,
         [](const TProject& p) { Check(p.Linac().Field(2).beamg == 2 && p.Linac().nBeams == 2, "beamg"); }},
        {"no beam grouping at all",
         [](std::vector<std::string>& l) {
             // Without a BEAM line a field takes its own index as its group: the third field alone
             // gets group 2, and with none of the lines the fields get 0, 1 and 2, which makes
             // three beams.
             for (const char* k : {"F(1)BEAM=", "F(2)BEAM=", "F(3)BEAM="}) EraseLines(l, k);
         },
         true, [](const TProject& p) { Check(p.Linac().nBeams == 3, "every field its own beam"); }},
        {"no STAT", drop("F(2)STAT="), true,
         [](const TProject& p) { Check(p.Linac().Field(1).simStatus == 0, "STAT"); }},
        {"no WGHT", drop("F(1)WGHT="), true,
         [](const TProject& p) { Check(p.Linac().Field(0).weight == 1.0, "WGHT"); }},
        {"no BDOS", drop("F(3)BDOS="), true,
         [](const TProject& p) { Check(p.Linac().Field(2).bdose == 1.0, "BDOS"); }},
        {"no JAW group", drop("F(3)JAW"), true,
         [](const TProject& p) {
             Check(p.Linac().Field(2).Jaws.x1 == 5.0 && p.Linac().Field(2).Jaws.y2 == 5.0, "jaws");
         }},
        {"no cone lines", drop("F(3)RSCONE"), true,
         [](const TProject& p) { Check(p.Linac().Field(2).RSCone.Code == 0, "cone code 0"); }},
        {"no ISO group", drop("F(1)ISO"), true,
         [](const TProject& p) {
             Check(p.Linac().Field(0).IsoPos.X == 0 && p.Linac().Field(0).IsoPos.Y == 0, "iso");
         }},
        {"no ANG group", drop("F(2)ANG"), true,
         [](const TProject& p) { Check(p.Linac().Field(1).Direction.G == 0.0, "angles"); }},
        {"no OCUAPPL", drop("OCUAPPL="), true,
         [](const TProject& p) { Check(!p.Linac().ocuAppl, "OCUAPPL"); }},
        {"no PLANUID", drop("PLANUID="), true,
         [](const TProject& p) { Check(p.Linac().PlanUID.empty(), "UID"); }},
        {"no PLANNAME", drop("PLANNAME="), true,
         [](const TProject& p) { Check(p.Linac().PlanName == "Plan1", "name"); }},
        {"no PLANFRACT", drop("PLANFRACT="), true,
         [](const TProject& p) { Check(p.Linac().PlanFractions == 1, "fractions"); }},
        {"no SENGINE", drop("SEGMENT(4)SENGINE="), true,
         [seg](const TProject& p) { Check(seg(p, Segments::s3).SimEngine == 0, "engine"); }},
        {"no COARSED", drop("SEGMENT(4)COARSED="), true,
         [seg](const TProject& p) { Check(!seg(p, Segments::s3).Coarse, "coarse"); }},
        {"no EABS group", drop("SEGMENT(2)EABS"), true,
         [seg](const TProject& p) { Check(seg(p, Segments::s2).Eabs == std::array<double, 3>{}, "eabs"); }},
        {"a line after the end line", [](std::vector<std::string>& l) { l.push_back("left by an editor"); }, true,
         nullptr},
        {"other first line", set("VORENPRJstart", "something else"), true, nullptr},
        // values of the optional project keys
        {"PROCS=300", set("PROCS=", "PROCS=300"), true,
         [](const TProject& p) { Check(p.SimProcs == 1 && p.ProcPerField == 1, "PROCS 1"); }},
        {"PROCS=0", set("PROCS=", "PROCS=0"), true,
         [](const TProject& p) { Check(p.SimProcs == 1, "PROCS 1"); }},
        {"PROCS=12 PPF=20",
         [](std::vector<std::string>& l) {
             // The golden file has PROCS=8 and PPF=4. PPF may not exceed PROCS, so 20 against 12
             // is cut to 12, and a missing PPF becomes 8. A PROCS of 300 or 0 falls back to 1 and
             // takes PPF down with it, since 4 would be above 1.
             ReplaceLine(l, "PROCS=", "PROCS=12");
             ReplaceLine(l, "PPF=", "PPF=20");
         },
         true, [](const TProject& p) { Check(p.SimProcs == 12 && p.ProcPerField == 12, "PPF 12"); }},
        {"PPF=0", set("PPF=", "PPF=0"), true,
         [](const TProject& p) { Check(p.ProcPerField == 8, "PPF = PROCS"); }},
        {"INVD=-4", set("INVD=", "INVD=-4"), true,
         [](const TProject& p) { Check(p.InvalidDose == 0, "INVD 0"); }},
        {"AFIELD=99", set("AFIELD=", "AFIELD=99"), true,
         [](const TProject& p) { Check(p.Linac().actF == 2, "clamped"); }},
        {"AFIELD=-5", set("AFIELD=", "AFIELD=-5"), true,
         [](const TProject& p) { Check(p.Linac().actF == 0, "clamped"); }},
        {"name decides the model code", set("LINACname=", "LINACname=Varian Clinac 2100"), true,
         [](const TProject& p) { Check(p.Linac().Id == 6, "IdFromName"); }},
        // broken files
        {"name of an Elekta model", set("LINACname=", "LINACname=Elekta SL"), false, nullptr},
        {"name of a Clinac 600 model", set("LINACname=", "LINACname=Varian Clinac 600C"), false, nullptr},
        {"no fields",
         [](std::vector<std::string>& l) {
             // Field lines are removed along with the count, so the refusal comes from a project
             // without fields and not from stray F( lines that would follow NFIELDS=0.
             ReplaceLine(l, "NFIELDS=", "NFIELDS=0");
             EraseLines(l, "F(");
         },
         false, nullptr},
        {"PROCS=x", set("PROCS=", "PROCS=x"), false, nullptr},
        {"PPF=x", set("PPF=", "PPF=x"), false, nullptr},
        {"INVD=x", set("INVD=", "INVD=x"), false, nullptr},
        {"model code 12", set("LINACid=", "LINACid=12"), false, nullptr},
        {"model code 0", set("LINACid=", "LINACid=0"), false, nullptr},
        {"model code x", set("LINACid=", "LINACid=x"), false, nullptr},
        {"LINACmode=3", set("LINACmode=", "LINACmode=3"), false, nullptr},
        {"LINACmode=0", set("LINACmode=", "LINACmode=0"), false, nullptr},
        {"beam value", set("BEAMx0=", "BEAMx0=1,5"), false, nullptr},
        {"beam particle", set("BEAMparticle=", "BEAMparticle=e"), false, nullptr},
        {"missing MLC line", drop("F(2)MLC="), false, nullptr},
        {"missing bank A line", drop("F(1)MLCabank(17)="), false, nullptr},
        {"missing last bank B line", drop("F(3)MLCbbank(59)="), false, nullptr},
        {"missing applicator", drop("F(3)EAPPLICATOR="), false, nullptr},
        {"NFIELDS=3001", set("NFIELDS=", "NFIELDS=3001"), false, nullptr},
        {"NFIELDS=-1", set("NFIELDS=", "NFIELDS=-1"), false, nullptr},
        {"NFIELDS=4", set("NFIELDS=", "NFIELDS=4"), false, nullptr},
        {"NFIELDS=2", set("NFIELDS=", "NFIELDS=2"), false, nullptr},
        {"patient word", set("PATIENTmodel=", "PATIENTmodel=Voxels"), false, nullptr},
        {"zero bins", set("PHANTOMny=", "PHANTOMny=0"), false, nullptr},
        {"negative bins", set("PHANTOMnz=", "PHANTOMnz=-3"), false, nullptr},
        {"Id with a folder", set("PROJECTid=", "PROJECTid=../elsewhere"), false, nullptr},
        {"empty Id", set("PROJECTid=", "PROJECTid="), false, nullptr},
        {"empty file", [](std::vector<std::string>& l) { l.clear(); }, false, nullptr},
        {"start line only", cutBefore("PROJECTid="), false, nullptr},
        {"truncated in the project lines", cutBefore("PROJECTpath="), false, nullptr},
        {"truncated before the machine", cutBefore("LINACname="), false, nullptr},
        {"truncated after the model code", cutBefore("LINACmode="), false, nullptr},
        {"truncated in the beam", cutBefore("BEAMv0="), false, nullptr},
        {"truncated in a bank", cutBefore("F(2)MLCbbank(30)="), false, nullptr},
        {"truncated before the plan identity", cutBefore("OCUAPPL="), false, nullptr},
        {"truncated in the phantom", cutBefore("PHANTOMnx="), false, nullptr},
        {"truncated before the simulation data", cutBefore("SEGMENT(1)active="), false, nullptr},
        {"truncated in segment 3", cutBefore("SEGMENT(3)ttime="), false, nullptr},
        {"truncated before the last splitting line", cutBefore("SEGMENT(4)splittingtimes="), false, nullptr},
        // cut at the end, changed keys and values
        {"no end line", drop("VORENPRJend"), false, nullptr},
        {"truncated before the optional lines of segment 4", cutBefore("SEGMENT(4)SENGINE="), false, nullptr},
        {"truncated in the absorption energies", cutBefore("SEGMENT(4)EABS2="), false, nullptr},
        {"a key of the simulation data changed", set("SEGMENT(1)EABS0=", "SEGMENT(1)EABD0=0.000"), false, nullptr},
        {"an optional key changed", set("SEGMENT(4)SENGINE=", "SEGMENT(4)SENGINF=1"), false, nullptr},
        {"a line between the simulation data and the end line",
         [](std::vector<std::string>& l) { l.insert(l.end() - 1, "SEGMENT(4)EABS2=0.000"); }, false, nullptr},
        {"a value that does not convert", set("SEGMENT(2)seed2=", "SEGMENT(2)seed2=4x"), false, nullptr},
        {"a flag that is neither 1 nor 0", set("SEGMENT(1)active=", "SEGMENT(1)active=2"), false, nullptr},
        {"a refresh beyond 32 bits", set("SEGMENT(3)refresh=", "SEGMENT(3)refresh=4294967296"), false, nullptr},
        {"a phantom flag of another word", set("PHANTOMzsh=", "PHANTOMzsh=true"), false, nullptr},
        {"a linac flag of another word", set("LINACVRIF=", "LINACVRIF=1"), false, nullptr},
        {"a leaf that does not convert", set("F(2)MLCabank(7)=", "F(2)MLCabank(7)=1.5x "), false, nullptr},
        {"a jaw line out of its group", drop("F(1)JAWx2="), false, nullptr},
        {"a key found inside the wanted one", set("PROCS=", "S=4"), false, nullptr},
        {"a refresh written unsigned", set("SEGMENT(3)refresh=", "SEGMENT(3)refresh=4000000000"), true,
         [seg](const TProject& p) { Check(seg(p, Segments::s2e).tRefresh == 4000000000u, "refresh"); }},
    };
}

} // namespace

// Loads each edited copy of the golden file into an open project with unsaved changes. On success
// the project becomes the one in the file and is no longer changed; on failure its text, machine
// object, flags and folder must all be what they were.
TEST_F(ProjectFile, OldAndBrokenFiles) {
    const std::vector<std::string> golden = SplitTextLines(vtest::readFile(GoldenFile()));
    for (const FileCase& c : FileCases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = golden;
        c.edit(lines);
        // The edit helpers fail with ASSERT, which only returns from the helper. Without this
        // check a case whose edit did not apply would go on and load an unedited golden file.
        if (::testing::Test::HasFatalFailure()) return;
        const fs::path file = dir.path() / "case.vpj";
        vtest::writeFile(file, Joined(lines));

        // The current project: an open project with unsaved changes.
        auto cur = NewProject("current", 2, 1);
        cur->Path = "/somewhere";
        cur->Notes = {"keep me"};
        cur->SimProcs = 3;
        cur->ProcPerField = 2;
        cur->Linac().actF = 0;
        cur->ChangeStatus(Segments::s2, StatusActive, true);
        cur->ForcedToSave = true;
        const auto before = TextOf(*cur);
        const auto flags = cur->sChFlg;
        // Keeps the address of the machine. A refused load must not even swap in an equal copy,
        // because code that holds a reference to the machine would then point to a destroyed
        // object.
        TMachine* linac = &cur->Linac();

        const bool ok = cur->LoadFromFile(file);
        EXPECT_EQ(ok, c.ok);
        if (ok) {
            EXPECT_FALSE(cur->Changed);
            EXPECT_EQ(cur->Id, "golden");
            if (c.check) c.check(*cur);
        } else {
            EXPECT_EQ(TextOf(*cur), before);
            EXPECT_EQ(&cur->Linac(), linac);
            EXPECT_TRUE(dynamic_cast<TElektaLinac*>(&cur->Linac()));
            EXPECT_TRUE(cur->Changed);
            EXPECT_EQ(cur->sChFlg, flags);
            EXPECT_EQ(cur->Path, "/somewhere");
            EXPECT_EQ(cur->ProcPerField, 2);
        }
    }
}

TEST_F(ProjectFile, OldFormatWithoutAnyOptionalLineReadsWithDefaults) {
    std::vector<std::string> lines = SplitTextLines(vtest::readFile(GoldenFile()));
    // NFIELDS goes as well, so the reader has to do without a count and take the single field that
    // is left. In the list above, NFIELDS=4 with three fields is refused, which shows that a
    // missing count is not treated like a wrong one.
    for (const char* k : {"PROJECTnotes", "PROCS=", "PPF=", "INVD=", "LINACSID=", "CISO", "BEAMPSF=",
                          "AFIELD=", "NFIELDS=", "OCUAPPL=", "PLANUID=", "PLANNAME=", "PLANFRACT="})
        EraseLines(lines, k);
    // One field without its optional lines.
    std::erase_if(lines, [](const std::string& s) {
        // Lines that belong to no field are kept, fields 2 and 3 are dropped entirely, and field 1
        // loses its optional lines. What stays of field 1 are its MLC lines and its applicator
        // line, which are mandatory.
        if (!s.starts_with("F(")) return false;
        if (!s.starts_with("F(1)")) return true;
        for (const char* k : {"F(1)BEAM=", "F(1)STAT=", "F(1)WGHT=", "F(1)BDOS=", "F(1)JAW", "F(1)RSCONE",
                              "F(1)ISO", "F(1)ANG"})
            if (s.starts_with(k)) return true;
        return false;
    });
    std::erase_if(lines, [](const std::string& s) {
        // The leading ")" in the search keeps it to the part after the segment number, so the same
        // test serves all segments. Without the optional lines the engine is 0, the coarse flag is
        // off and the absorption energies are zero.
        return s.starts_with("SEGMENT(") &&
               (s.find(")SENGINE=") != std::string::npos || s.find(")COARSED=") != std::string::npos ||
                s.find(")EABS") != std::string::npos);
    });
    const fs::path file = dir.path() / "old.vpj";
    vtest::writeFile(file, Joined(lines));
    auto p = NewProject("x", 1, 1);
    ASSERT_TRUE(p->LoadFromFile(file));
    EXPECT_TRUE(p->Notes.empty());
    EXPECT_EQ(p->SimProcs, 1);
    EXPECT_EQ(p->ProcPerField, 1);
    EXPECT_EQ(p->InvalidDose, 0);
    const TMachine& m = p->Linac();
    EXPECT_EQ(m.nFields(), 1);
    EXPECT_EQ(m.nBeams, 1);
    EXPECT_EQ(m.actF, 0);
    EXPECT_EQ(m.exSID, 100.0);
    EXPECT_EQ(m.Beam.PSFname, "");
    EXPECT_EQ(m.Field(0).beamg, 0);
    EXPECT_EQ(m.Field(0).weight, 1.0);
    EXPECT_EQ(m.Field(0).bdose, 1.0);
    EXPECT_EQ(m.Field(0).Jaws.x1, 5.0);
    EXPECT_EQ(m.Field(0).MLC.NLeaves, 60);
    EXPECT_EQ(m.Field(0).RSCone.Code, 0);
    EXPECT_EQ(m.Field(0).Direction.G, 0.0);
    EXPECT_EQ(m.PlanName, "Plan1");
    EXPECT_EQ(m.PlanFractions, 1);
    EXPECT_EQ(m.PlanUID, "");
    for (Segments s : AllSegments) {
        EXPECT_EQ(p->SimData.Setup(s).SimEngine, 0);
        EXPECT_FALSE(p->SimData.Setup(s).Coarse);
        EXPECT_EQ(p->SimData.Setup(s).Eabs, (std::array<double, 3>{0, 0, 0}));
    }
    // Mandatory values are still read.
    EXPECT_EQ(p->SimData.Setup(Segments::s2).Seed1, 2147483562);
    EXPECT_EQ(p->Patient.Phantom.Nx, 121);
}

TEST_F(ProjectFile, MissingFileChangesNothing) {
    auto p = NewProject("cur");
    p->Changed = false;
    // A mixed pattern of flags shows that a failed load neither clears nor sets them; all true or
    // all false could hide one of the two.
    p->sChFlg = {false, true, false, true};
    const auto before = TextOf(*p);
    EXPECT_FALSE(p->LoadFromFile(dir.path() / "absent.vpj"));
    EXPECT_FALSE(p->Changed);
    EXPECT_EQ(p->sChFlg, (std::array<bool, 4>{false, true, false, true}));
    EXPECT_EQ(TextOf(*p), before);
}

TEST_F(ProjectFile, StoredFolderIsKeptOnlyWhenItIsTheFolderOpenedFrom) {
    auto p = NewProject("same");
    p->Path = dir.path().string();
    ASSERT_TRUE(p->SaveToFile());
    auto q = NewProject("x");
    ASSERT_TRUE(q->LoadFromFile(p->Filename));
    EXPECT_EQ(q->Path, dir.path().string());

    // A copy in another folder saves into that folder, never into the original.
    const fs::path copyDir = dir.path() / "copy";
    // The copied file still names the old folder in its PROJECTpath line, and that folder still
    // exists. The load has to prefer the folder the file was opened from, or the save below would
    // overwrite the original project.
    fs::create_directories(copyDir);
    fs::copy_file(p->Filename, copyDir / "same.vpj");
    auto c = NewProject("y");
    ASSERT_TRUE(c->LoadFromFile(copyDir / "same.vpj"));
    EXPECT_TRUE(fs::equivalent(c->Path, copyDir));
    // The bytes of the original are taken before the copy is changed and saved, then compared
    // afterwards. They also serve as the source of the file with the Windows path below.
    const std::string original = vtest::readFile(p->Filename);
    c->Notes = {"changed in the copy"};
    ASSERT_TRUE(c->SaveToFile());
    EXPECT_TRUE(fs::equivalent(fs::path(c->Filename).parent_path(), copyDir));
    EXPECT_EQ(vtest::readFile(p->Filename), original);
    EXPECT_TRUE(fs::exists(copyDir / "same.spt"));

    // A Windows folder from another installation.
    std::vector<std::string> lines = SplitTextLines(original);
    // A path with a drive letter and backslashes names no folder here. The load still succeeds,
    // since the folder opened from decides and the stored one is not needed.
    ReplaceLine(lines, "PROJECTpath=", "PROJECTpath=D:\\VOREN\\Projects\\same");
    vtest::writeFile(copyDir / "win.vpj", Joined(lines));
    ASSERT_TRUE(c->LoadFromFile(copyDir / "win.vpj"));
    EXPECT_TRUE(fs::equivalent(c->Path, copyDir));
}

TEST_F(ProjectFile, MaterialTableComesFromTheProjectOrTheProgramFolder) {
    auto p = NewProject("mat", 4, 2);
    p->Path = dir.path().string();
    ASSERT_TRUE(p->SaveToFile());
    ASSERT_TRUE(fs::exists(dir.path() / "mat.spt"));
    // An edited table of the project is read back from its own file.
    std::vector<std::string> rows = p->MatSimTable.dList;
    // The added comment line makes the project's own table differ from the default one, so the
    // comparison after the load shows which of the two was read. Comment lines are kept in dList
    // and are not stripped by the reader.
    rows.insert(rows.begin(), "# edited by hand");
    ASSERT_TRUE(SaveTextLines(dir.path() / "mat.spt", rows, LineEnd::CRLF));
    auto q = NewProject("x");
    ASSERT_TRUE(q->LoadFromFile(p->Filename));
    EXPECT_EQ(q->MatSimTable.dList, rows);
    // Without it, the linac's default table from the program folder.
    fs::remove(dir.path() / "mat.spt");
    auto r = NewProject("y");
    ASSERT_TRUE(r->LoadFromFile(p->Filename));
    EXPECT_TRUE(r->MatSimTable.Usable());
    EXPECT_EQ(r->MatSimTable.dList, p->MatSimTable.dList);
}

// ---------------------------------------------------------------- saving

TEST_F(ProjectFile, FailedSaveKeepsTheOldFileAndTheFlags) {
    // Goes through three causes of failure in turn and then saves for real. After each failure the
    // old files stay, the change flags stay set and one more message is shown; only the last save
    // clears the flags.
    auto p = NewProject("keep");
    vproj::BuildGoldenProject(*p);
    p->Path = dir.path().string();
    ASSERT_TRUE(p->SaveToFile());
    const std::string good = vtest::readFile(p->Filename);
    const std::string goodSpt = vtest::readFile(dir.path() / "keep.spt");

    // The project file cannot be replaced: a folder stands in its place... for the material table.
    fs::remove(dir.path() / "keep.spt");
    // A folder with the table's name blocks its replacement even for a user who may write
    // everywhere, which a removed write permission would not do. The project file could be
    // written, but must not be, since the two files belong together.
    fs::create_directory(dir.path() / "keep.spt");
    p->Notes.push_back("unsaved");
    p->ChangeStatus(Segments::s3, StatusActive, true);
    ASSERT_TRUE(p->Changed);
    EXPECT_FALSE(p->SaveToFile());
    EXPECT_EQ(vtest::readFile(p->Filename), good);
    EXPECT_TRUE(p->Changed);
    EXPECT_TRUE(p->segHasChanged(Segments::s3));
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_EQ(ui.Messages[0].Kind, MessageKind::Error);
    // The message says which file could not be written, and why.
    EXPECT_EQ(ui.Messages[0].Text.rfind("Error: Cannot save the project: " + p->Filename + " (", 0), 0u)
        << ui.Messages[0].Text;
    EXPECT_NE(ui.Messages[0].Text.find("keep.spt"), std::string::npos) << ui.Messages[0].Text;

    // The project file itself cannot be written: the material table, which
    // could be, stays as it was too.
    fs::remove(dir.path() / "keep.spt");
    vtest::writeFile(dir.path() / "keep.spt", goodSpt);
    fs::remove(p->Filename);
    // Now the roles are exchanged: the project file is blocked and the table is free. The extra
    // row in the table makes a wrong write visible, because an unchanged table would give the same
    // bytes whether it was written or not.
    fs::create_directory(p->Filename);
    const auto table = p->MatSimTable.dList;
    p->MatSimTable.dList.push_back("an edited row");
    EXPECT_FALSE(p->SaveToFile());
    EXPECT_TRUE(p->Changed);
    EXPECT_EQ(vtest::readFile(dir.path() / "keep.spt"), goodSpt);
    EXPECT_EQ(ui.Messages.size(), 2u);
    // The table gets its old rows back before the last save, so that the file can be compared with
    // goodSpt at the end.
    p->MatSimTable.dList = table;
    fs::remove(p->Filename);

    // A missing folder is a failure too, not an error that escapes.
    p->Path = (dir.path() / "no" / "such").string();
    EXPECT_FALSE(p->SaveToFile());
    EXPECT_EQ(ui.Messages.size(), 3u);
    EXPECT_TRUE(p->Changed);

    p->Path = dir.path().string();
    ASSERT_TRUE(p->SaveToFile());
    EXPECT_FALSE(p->Changed);
    EXPECT_EQ(p->sChFlg, (std::array<bool, 4>{}));
    EXPECT_FALSE(p->segHasChanged(Segments::s3));
    EXPECT_EQ(vtest::readFile(dir.path() / "keep.spt"), goodSpt);
    // No temporary files are left behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    // The two entries are keep.vpj and keep.spt. Anything more would be a temporary file, a
    // staging folder or a lock file that the failed or the final save left behind.
    EXPECT_EQ(entries, 2);
}

TEST_F(ProjectFile, IdThatIsNotAFileStemIsNotSaved) {
    // The id is set after construction, so the check has to sit in SaveToFile itself. Separators
    // of both kinds, the empty string, ".." and a control character are refused, while blanks and
    // dots inside a name are fine, as "plan 2.v3" shows below.
    for (const char* id : {"../up", "a/b", "a\\b", "", "..", "tab\there"}) {
        auto p = NewProject("ok");
        p->Path = dir.path().string();
        p->Id = id;
        EXPECT_FALSE(p->SaveToFile()) << id;
    }
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "up.vpj"));
    EXPECT_TRUE(IsValidProjectId("case1"));
    EXPECT_TRUE(IsValidProjectId("plan 2.v3"));
}

TEST_F(ProjectFile, BuildFromTextIsAllOrNothing) {
    auto p = NewProject("src");
    vproj::BuildGoldenProject(*p);
    TStreamedList l;
    p->Textify(l);
    // Half of the lines end somewhere in the middle of the file, after many values have already
    // been read. An implementation that filled the open project line by line would have changed it
    // by then.
    l.Strings.resize(l.Strings.size() / 2);
    auto q = NewProject("q", 2, 1);
    q->Changed = false;
    const auto before = TextOf(*q);
    EXPECT_FALSE(q->BuildFromText(l));
    EXPECT_EQ(TextOf(*q), before);
    EXPECT_FALSE(q->Changed);
}

// ---------------------------------------------------------------- cut and changed files

namespace {

// An open project with unsaved changes, and what it holds.
struct CurrentState {
    // The initializer makes the project before the constructor body runs, so the body can already
    // change it. Holding it by unique_ptr lets a whole state be replaced by assignment, as the cut
    // test does after a load that succeeded.
    std::unique_ptr<TProject> p = NewProject("current", 2, 1);
    std::vector<std::string> text;
    CurrentState() {
        p->Notes = {"keep me"};
        p->ChangeStatus(Segments::s2, StatusActive, true);
        text = TextOf(*p);
    }
    void ExpectUnchanged() const {
        EXPECT_EQ(TextOf(*p), text);
        EXPECT_TRUE(p->Changed);
        EXPECT_EQ(p->Id, "current");
    }
};

} // namespace

// A project file cut anywhere is refused as incomplete, with its name; the
// file stays as it was and the open project is untouched. Cutting only the
// last line end keeps the file whole.
TEST_F(ProjectFile, ACutFileIsRefusedAsIncomplete) {
    const std::string golden = vtest::readFile(GoldenFile());
    ASSERT_TRUE(golden.ends_with("\r\nVORENPRJend\r\n"));
    std::vector<size_t> cuts;
    // The last 131 positions are tried one by one, because there a cut goes through the end line
    // and the lines just before it. The rest of the file is sampled every 61 bytes, beginning with
    // the empty file, to keep the run short.
    for (size_t n = golden.size() - 130; n <= golden.size(); ++n) cuts.push_back(n);
    for (size_t n = 0; n < golden.size() - 130; n += 61) cuts.push_back(n);
    const fs::path file = dir.path() / "cut.vpj";
    CurrentState cur;
    for (size_t n : cuts) {
        SCOPED_TRACE("cut after " + std::to_string(n) + " of " + std::to_string(golden.size()) + " bytes");
        const std::string text = golden.substr(0, n);
        vtest::writeFile(file, text);
        std::string why;
        // The last two bytes are the final CR LF. Cuts at size, size - 1 and size - 2 leave the
        // end line's text intact and the file loads; at size - 3 the line reads "VORENPRJen" and
        // the file counts as cut.
        const bool whole = n >= golden.size() - 2; // "VORENPRJend" itself still there
        EXPECT_EQ(cur.p->LoadFromFile(file, &why), whole) << why;
        if (whole) {
            EXPECT_EQ(cur.p->Id, "golden");
            // The successful load replaced the open project, so a new one is made before the next
            // cut is tried. Otherwise ExpectUnchanged would compare the golden project with the
            // text of the old one.
            cur = CurrentState();
            continue;
        }
        EXPECT_EQ(why.rfind("Error: The project file is incomplete: " + file.string() + ": it ends at line ", 0), 0u)
            << why;
        EXPECT_NE(why.find("without the line \"VORENPRJend\""), std::string::npos) << why;
        cur.ExpectUnchanged();
        EXPECT_EQ(vtest::readFile(file), text);
    }
}

// One changed byte in any key, or a value that no longer converts, fails the
// read at that very line: nothing read after it can shift.
TEST_F(ProjectFile, AChangedKeyOrValueFailsTheReadAtItsLine) {
    const std::vector<std::string> golden = SplitTextLines(vtest::readFile(GoldenFile()));
    ASSERT_EQ(golden.back(), "VORENPRJend");
    auto expectFailAt = [&](const std::vector<std::string>& lines, size_t line, const std::string& what) {
        TStreamedList l(lines);
        auto q = NewProject("q", 2, 1);
        const auto before = TextOf(*q);
        ASSERT_FALSE(q->BuildFromText(l)) << what;
        EXPECT_EQ(TextOf(*q), before) << what;
        // Line is the index of the changed line, counted from 0. The last line is a special case:
        // once its text is changed there is no end line at all, so the file is reported as
        // incomplete and not as damaged at a line.
        if (line + 1 == lines.size()) {
            // The end line changed: the file has none.
            EXPECT_TRUE(l.Failure.Incomplete) << what;
        } else {
            EXPECT_EQ(l.Failure.Line, static_cast<int32_t>(line)) << what << ": " << l.Failure.Text;
        }
    };
    int keys = 0, values = 0;
    // Starts at 1, because the reader does not look at the content of the first line; the case
    // "other first line" in FileCases loads without complaint.
    for (size_t i = 1; i < golden.size(); ++i) {
        const std::string& line = golden[i];
        const size_t eq = line.find('=');
        // Every byte of the key and the "=" (the whole end line).
        for (size_t j = 0; j <= std::min(eq, line.size() - 1); ++j) {
            std::vector<std::string> lines = golden;
            // An X takes the place of the byte, or a Y where it was an X already, so the line
            // really differs each time.
            lines[i][j] = line[j] == 'X' ? 'Y' : 'X';
            expectFailAt(lines, i, "line " + std::to_string(i + 1) + ": " + lines[i]);
            ++keys;
        }
        // The end line has no "=", so eq is npos, the loop above covered the whole of the line,
        // and there is no value left to change.
        if (eq == std::string::npos) continue;
        // The first character of every number and of every word that means a value.
        const std::string value = line.substr(eq + 1);
        double number = 0;
        const bool word = value == "Yes" || value == "No" || value == "True" || value == "False" ||
                          value == "Phantom" || value == "CTVolume";
        // Free text such as a name or a note may hold anything, so changing it is no error and
        // such lines are skipped. A text that happens to read as a number would be treated as a
        // number here.
        if (!word && !ParseDouble(value, number)) continue;
        std::vector<std::string> lines = golden;
        // Blanks before the value are stepped over, so that the "x" lands on the number or word
        // itself; in "=  1.5" it would replace the 1.
        lines[i][lines[i].find_first_not_of(' ', eq + 1)] = 'x';
        expectFailAt(lines, i, "line " + std::to_string(i + 1) + ": " + lines[i]);
        ++values;
    }
    // The lower bounds guard against the loop quietly doing nothing, for example with a fixture
    // that was emptied or a split that went wrong.
    EXPECT_GT(keys, 4000);
    EXPECT_GT(values, 400);

    // The message names the file and the line.
    std::vector<std::string> lines = golden;
    ReplaceLine(lines, "SEGMENT(1)EABS0=", "SEGMENT(1)EABD0=0.000");
    const size_t at = std::find(lines.begin(), lines.end(), "SEGMENT(1)EABD0=0.000") - lines.begin();
    const fs::path file = dir.path() / "changed.vpj";
    vtest::writeFile(file, Joined(lines));
    CurrentState cur;
    std::string why;
    EXPECT_FALSE(cur.p->LoadFromFile(file, &why));
    // The EABS lines are an optional group, so a key that does not match EABS0 means that the
    // group is absent. The reader goes on to the next mandatory key, which is why
    // "SEGMENT(2)active" is named as expected. The message counts lines from 1, hence at + 1.
    EXPECT_EQ(why, "Error: The project file is damaged: " + file.string() + ", line " + std::to_string(at + 1) +
                       ": \"SEGMENT(2)active\" expected, found \"SEGMENT(1)EABD0\"");
    cur.ExpectUnchanged();
    ReplaceLine(lines, "SEGMENT(1)EABD0=", "SEGMENT(1)EABS0=0.000");
    ReplaceLine(lines, "SEGMENT(2)seed2=", "SEGMENT(2)seed2=21474x3398");
    vtest::writeFile(file, Joined(lines));
    EXPECT_FALSE(cur.p->LoadFromFile(file, &why));
    EXPECT_NE(why.find(", line 500: the value of \"SEGMENT(2)seed2\" is not an integer: \"21474x3398\""),
              std::string::npos)
        << why;
}

// Every project file among the fixtures opens.
TEST_F(ProjectFile, EveryProjectFixtureOpens) {
    int count = 0;
    for (const auto& e : fs::recursive_directory_iterator(vtest::fixturesDir())) {
        if (e.path().extension() != ".vpj") continue;
        SCOPED_TRACE(e.path().string());
        // Opened where it lies would take its folder's table; a copy takes the default one.
        const fs::path copy = dir.path() / e.path().filename();
        fs::copy_file(e.path(), copy, fs::copy_options::overwrite_existing);
        auto p = NewProject("x");
        std::string why;
        EXPECT_TRUE(p->LoadFromFile(copy, &why)) << why;
        EXPECT_TRUE(p->MatSimTable.Usable());
        ++count;
    }
    EXPECT_GE(count, 2);
}

// A cut or damaged material table of the project refuses the project: it is
// never replaced by the default table, which a save would write over it.
TEST_F(ProjectFile, ACutOrDamagedMaterialTableRefusesTheProject) {
    auto saved = NewProject("tab", 6, 2);
    saved->Path = dir.path().string();
    ASSERT_TRUE(saved->SaveToFile());
    const fs::path vpj = saved->Filename, spt = dir.path() / "tab.spt";
    const std::string project = vtest::readFile(vpj), table = vtest::readFile(spt);
    ASSERT_TRUE(table.ends_with("# end of table\r\n"));
    const size_t half = table.size() / 2;
    // The first absorption energy of the third material row does not convert.
    std::vector<std::string> rows = SplitTextLines(table);
    size_t row = 0;
    // The loop steps row once more after it has found the third material row, which the decrement
    // below takes back. If that row has index 9, the loop ends with row at 10. Rows count as
    // material rows when they are no comments and have more than ten words.
    for (int seen = 0; seen < 3; ++row)
        if (!IsCommentLine(rows[row]) && SplitWords(rows[row]).size() > 10) ++seen;
    --row;
    const std::string energy = SplitWords(rows[row])[2];
    // Searching for the number with blanks on both sides keeps it from matching inside a longer
    // number. The + 1 skips the leading blank, so the first digit becomes an "x" and the rest of
    // the row keeps its width.
    rows[row].replace(rows[row].find(" " + energy + " ") + 1, 1, "x");
    const std::string changedRow = Joined(rows);
    const std::string changedLine = std::to_string(row + 1);
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    } cases[] = {
        {"cut in half", table.substr(0, half), "Error: The material table is incomplete: " + spt.string()},
        {"cut in its end line", table.substr(0, table.size() - 4),
         "Error: The material table is incomplete: " + spt.string()},
        {"empty", "", "Error: The material table is incomplete: " + spt.string()},
        {"a row that does not parse", changedRow,
         "Error: The material table is damaged: " + spt.string() + ", line " + changedLine + ": "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::writeFile(spt, c.text);
        // A fresh open project is made for every case, and both files on disk are read again after
        // the refusal. The table must keep its damaged bytes, since it may be the sole copy of the
        // user's edits.
        CurrentState cur;
        std::string why;
        EXPECT_FALSE(cur.p->LoadFromFile(vpj, &why));
        EXPECT_EQ(why.rfind(c.message, 0), 0u) << why;
        cur.ExpectUnchanged();
        EXPECT_EQ(vtest::readFile(spt), c.text);
        EXPECT_EQ(vtest::readFile(vpj), project);
    }
    // A table cut after its end line's text is whole.
    vtest::writeFile(spt, table.substr(0, table.size() - 2));
    auto q = NewProject("x");
    EXPECT_TRUE(q->LoadFromFile(vpj));
    EXPECT_EQ(q->MatSimTable.nMat, saved->MatSimTable.nMat);
}

namespace {

// Another process holding the lock of a folder (flock(1), until its input
// ends), as a live VOREN holds its staging folder.
class OtherProcessLock {
public:
    // Starts "flock -n folder cat" with a pipe as its input, so the lock lasts as long as cat
    // waits for the end of that input. The command needs a moment to take the lock; callers poll
    // Held before they rely on it. If the pipe or the start fails, nothing is held and Held stays
    // false.
    explicit OtherProcessLock(const fs::path& folder) : folder_(folder) {
        int fds[2];
        // O_CLOEXEC keeps the writing end out of the child. Were it inherited, cat would hold its
        // own input open and would not end when this process closes its end. The dup2 action gives
        // the child a descriptor 0 without that flag.
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
        const std::string dir = folder.string();
        char* argv[] = {const_cast<char*>("flock"), const_cast<char*>("-n"), const_cast<char*>(dir.c_str()),
                        const_cast<char*>("cat"), nullptr};
        if (posix_spawnp(&pid_, "flock", &fa, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[0]);
        input_ = fds[1];
    }
    ~OtherProcessLock() {
        // Closing the pipe has to come first: it ends cat and so releases the lock. Waiting before
        // that would block forever. The wait then reaps the child, so no zombie process is left.
        if (input_ >= 0) ::close(input_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    // The other process holds the lock now.
    bool Held() const {
        const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        // A second opening of the folder has its own lock state, so the attempt conflicts with the
        // holder even if that is the same program. EWOULDBLOCK means that the lock is taken;
        // another error does not count as held. If the attempt succeeds, closing the descriptor
        // gives the lock back.
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        return held;
    }

private:
    fs::path folder_;
    pid_t pid_ = -1;
    int input_ = -1;
};

} // namespace

// A killed command leaves its staging folder, a killed save its temporary
// files; the next open or save of the project removes them: staging folders
// of every kind, and the temporary files of the project's files, of the
// data-exchange file, of the console copies and of the lock file, all known
// by the program's mark in their names. Staging folders in use (by another
// VOREN, or by this one), temporary files a live save holds, links, the
// user's hidden files and folders whatever their names look like, and other
// entries stay.
TEST_F(ProjectFile, WhatKilledCommandsAndSavesLeftGoesAtTheNextOpenAndSave) {
    auto p = NewProject("Case1");
    p->Path = dir.path().string();
    ASSERT_TRUE(p->SaveToFile());
    fs::create_directory(dir / ".slabs.voren-tmp-Live01");
    OtherProcessLock other(dir / ".slabs.voren-tmp-Live01");
    // The folder must be locked before the load below looks at it; otherwise it would be an unused
    // staging folder and would rightly be removed.
    ASSERT_TRUE(vtest::PollUntil([&] { return other.Held(); }));
    // This staging folder and the staged file below stay alive to the end of the test, which is
    // what keeps them in use. The sweep therefore meets leftovers that are locked by another
    // process and ones that are locked by its own.
    StagingFolder mine(dir.path(), StagingKind::Water);
    ASSERT_FALSE(mine.Path().empty());
    StagedFile saving(dir / "Case1.ctvh");
    ASSERT_TRUE(saving.Open());
    fs::create_directories(dir / "outside");
    vtest::writeFile(dir / "outside" / "keep", "mine");
    // The user's hidden files, whatever their names look like, and what an
    // earlier version left in forms that nothing tells from the user's
    // names (a staging folder without a journal, a temporary file) stay.
    const std::vector<std::string> usersFiles = {
        ".notes.txt.backup", ".Case1.vpj.backup", ".Case1-notes.before",   ".Case1.report.pdf.backup",
        ".Case1.vpj.Kq2W9z", ".DEX.xml.u7Yt6r",   ".Case1.vpj.voren-tmp-", ".ctimport.voren-tmp-file12"};
    // These names come close to the program's own without matching. Two lack the mark
    // ".voren-tmp-", and the third has seven characters after it where the names in the list of
    // leftovers have six. Among the files, ".ctimport.voren-tmp-file12" has a fitting name but is
    // a file where a folder is expected.
    const std::vector<std::string> usersFolders = {".slabs-Ab12Cd", ".results-Aa1Bb2",
                                                   ".slabs.voren-tmp-Ab12Cd9"};
    std::vector<std::string> kept = {".slabs.voren-tmp-Live01",
                                     mine.Path().filename().string(),
                                     "Proc1",
                                     saving.TempPath().filename().string(),
                                     ".Case1.vpj.voren-tmp-Link01",
                                     ".results.voren-tmp-Link02"};
    fs::create_directory(dir / "Proc1");
    for (const std::string& n : usersFiles) {
        vtest::writeFile(dir / n, "a user's file");
        kept.push_back(n);
    }
    for (const std::string& n : usersFolders) {
        fs::create_directory(dir / n);
        vtest::writeFile(dir / n / "notes.txt", "a user's file");
        kept.push_back(n + "/notes.txt");
    }
    // The links carry names that fit, and their targets lie in a folder of the user's. Following
    // them would remove the content of "outside", so the links stay and the target is checked by
    // content.
    fs::create_symlink(dir / "outside" / "keep", dir / ".Case1.vpj.voren-tmp-Link01");
    fs::create_directory_symlink(dir / "outside", dir / ".results.voren-tmp-Link02");
    const std::vector<std::string> left = {
        ".slabs.voren-tmp-Ab12Cd",
        ".ctimport.voren-tmp-Qw3rT9",
        ".strimport.voren-tmp-Zz9Yy8",
        ".water.voren-tmp-x1Y2z3",
        ".results.voren-tmp-Aa1Bb2",
        ".Case1.vpj.voren-tmp-Kq2W9z",
        ".Case1.spt.voren-tmp-Kq2W9z",
        ".DEX.xml.voren-tmp-u7Yt6r",
        ".run-output-Mar07-2024@142305.rtf.voren-tmp-P0o9I8",
        ".Case1.vpj.lock.voren-tmp-Lk4Rp2"}; // a replacement of a stale lock file cut short
    auto leave = [&] {
        for (const std::string& n : left) {
            // The first three name forms are temporary files; the others are staging folders,
            // which get a nested folder and a large file so that the removal has to work on a
            // whole tree.
            if (n.rfind(".Case1", 0) == 0 || n.rfind(".DEX", 0) == 0 || n.rfind(".run", 0) == 0) {
                vtest::writeFile(dir / n, "half a save");
                continue;
            }
            fs::create_directories(dir / n / "inner");
            vtest::writeFile(dir / n / "inner" / "p.ctvb", std::string(4096, 'v'));
            vtest::writeFile(dir / n / "p.ctvh", "new");
        }
    };
    auto check = [&](const char* when) {
        // Run after the open and again after the save, with the leftovers put back in between,
        // because both are expected to sweep. Kept entries are looked up with symlink_status,
        // which sees the link itself, while exists on the path would ask about its target.
        for (const std::string& n : left) EXPECT_FALSE(fs::exists(dir / n)) << n << " " << when;
        for (const std::string& n : kept)
            EXPECT_TRUE(fs::exists(fs::symlink_status(dir / n))) << n << " " << when;
        for (const std::string& n : usersFiles) EXPECT_EQ(vtest::readFile(dir / n), "a user's file") << n;
        for (const std::string& n : usersFolders)
            EXPECT_EQ(vtest::readFile(dir / n / "notes.txt"), "a user's file") << n;
        EXPECT_EQ(vtest::readFile(dir / "outside" / "keep"), "mine");
    };
    leave();
    auto q = NewProject("x");
    ASSERT_TRUE(q->LoadFromFile(dir / "Case1.vpj"));
    check("after the open");
    leave();
    ASSERT_TRUE(q->SaveToFile());
    check("after the save");
    EXPECT_TRUE(other.Held());
}

// A save settles what a killed command left before it writes the project
// file: a change cut short is put back while the project file still tells
// that it was not committed (written after it, the project file would make
// it look committed). One that cannot be settled refuses the save, which
// then writes nothing and names the staging folder.
TEST_F(ProjectFile, ASaveSettlesAChangeCutShortBeforeItWritesAndRefusesOneThatCannotBe) {
    auto p = NewProject("Case1");
    p->Path = dir.path().string();
    ASSERT_TRUE(p->SaveToFile());
    vtest::writeFile(dir / "Case1.ctvh", "old header");
    // A CT import of a program killed once its new header took the old one's place.
    vtest::TempDir kills;
    vtest::KillPoints points(dir.path(), kills.path());
    // The import moves its new header in but the project file is not written afterwards, so the
    // change is left uncommitted at each recorded point.
    points.Run([&] {
        StagingFolder staging(dir.path(), StagingKind::CTImport);
        vtest::writeFile(staging.Path() / "Case1.ctvh", "new header");
        StagedMove move(staging, dir / "Case1.vpj");
        std::string error;
        EXPECT_TRUE(move.MoveIn(error)) << error;
    });
    fs::path killed;
    // Copy(i) holds the folder as it was before call i, so Copy(i + 1) shows it right after that
    // call. The call looked for is the first that ends in the path of Case1.ctvh, and the check
    // below makes sure that the new header had arrived by then.
    for (std::size_t i = 0; i < points.Calls().size() && killed.empty(); ++i)
        if (points.Calls()[i].ends_with(" " + (dir / "Case1.ctvh").string())) killed = points.Copy(i + 1);
    ASSERT_FALSE(killed.empty());
    ASSERT_EQ(vtest::readFile(killed / "Case1.ctvh"), "new header");
    const fs::path cannot = kills / "cannot";
    // A second copy is needed because the save below settles the first one and removes its staging
    // folder.
    fs::copy(killed, cannot, fs::copy_options::recursive);

    auto q = NewProject("Case1");
    q->Path = killed.string();
    q->Notes = {"saved after the kill"};
    ASSERT_TRUE(q->SaveToFile());
    // The old header is back although the save succeeded. Had the project file been written first,
    // its changed state would have made the import look committed, and the new header would have
    // stayed.
    EXPECT_EQ(vtest::readFile(killed / "Case1.ctvh"), "old header");
    EXPECT_NE(vtest::readFile(killed / "Case1.vpj").find("saved after the kill"), std::string::npos);
    for (const auto& e : fs::directory_iterator(killed))
        EXPECT_NE(e.path().filename().string().front(), '.') << "left: " << e.path().filename();

    fs::path staging;
    for (const auto& e : fs::directory_iterator(cannot))
        if (e.is_directory()) staging = e.path();
    ASSERT_FALSE(staging.empty());
    // The journal is overwritten with one that stops after the project name, without a state and
    // without its end line. From this the program cannot tell whether the change was committed, so
    // it may neither finish nor undo it.
    vtest::writeFile(staging / StagedMoveJournal, "VOREN staged move\nproject=Case1.vpj\n");
    const std::string project = vtest::readFile(cannot / "Case1.vpj");
    auto r = NewProject("Case1");
    r->Path = cannot.string();
    r->Notes = {"not to be saved"};
    const std::size_t messages = ui.Messages.size();
    EXPECT_FALSE(r->SaveToFile());
    EXPECT_EQ(vtest::readFile(cannot / "Case1.vpj"), project);
    // The half-done change is left exactly as found, with the new header in place. The refusal
    // shows one message that names the staging folder, so the user can look into it.
    EXPECT_EQ(vtest::readFile(cannot / "Case1.ctvh"), "new header");
    ASSERT_EQ(ui.Messages.size(), messages + 1);
    EXPECT_NE(ui.Messages.back().Text.find("The staging folder " + staging.string() +
                                           " cannot be settled: its journal"),
              std::string::npos)
        << ui.Messages.back().Text;
}

namespace {

// Whether a staging folder of `folder` holds a journal: a change a kill cut
// short, which the next open settles.
bool HoldsJournal(const fs::path& folder) {
    // is_directory follows links, so a link to a folder has to be excluded on its own. The search
    // does not go deeper, since staging folders lie directly in the project folder.
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_directory() && !e.is_symlink() && fs::exists(e.path() / StagedMoveJournal)) return true;
    return false;
}

// Every entry below `dir`, files with their content, but the lock file of
// the program that opened the project.
std::map<std::string, std::string> Everything(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == "p.vpj.lock") continue;
        // The link test comes first because is_directory would report a link to a folder as a
        // folder. Folders and links get fixed marks as content, so an entry that changes from one
        // kind to another shows up as a difference.
        out[fs::relative(it->path(), dir).string()] = it->is_symlink()     ? "<link>"
                                                      : it->is_directory() ? "<folder>"
                                                                           : vtest::readFile(it->path());
    }
    return out;
}

// What a journal says of the project file `file` as it is: its size and the
// FNV-1a hash of its content, so that a change looks not yet committed.
std::string StateOf(const fs::path& file) {
    const std::string text = vtest::readFile(file);
    uint64_t hash = 14695981039346656037ull;
    // The byte is taken as unsigned char, since a plain char above 127 may be negative and would
    // spread its sign over the upper bits of the hash. In FNV-1a the XOR comes before the
    // multiplication; the other order gives a different hash.
    for (const unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex(16, '0');
    // Fills the 16 digits from the right, four bits at a time, and keeps leading zeros. A hash
    // ending in the bits a5 puts "5" at index 15 and "a" at index 14. An empty file gives "0
    // cbf29ce484222325".
    for (int i = 15; i >= 0; --i, hash >>= 4) hex[size_t(i)] = kDigits[hash & 15];
    return std::to_string(text.size()) + " " + hex;
}

std::string IdentityOfFile(const fs::path& file) {
    // lstat describes the entry itself, so a link would get its own identity and not that of the
    // file it points to.
    struct stat st {};
    EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
    return entries::IdentityText(entries::IdentityOf(st));
}

} // namespace

// The save of a project whose linac changed (a new material table and a new
// project file), killed before any of its file calls: the next open finds
// the old project file with the old table or the new with the new, never
// one with the other's table, and the table it reads is its linac's. The
// open tells what it settled, once.
TEST_F(ProjectFile, ASaveKilledAnywhereLeavesTheTableOfItsProjectFile) {
    auto old = NewProject("Lin", 7, 2);
    old->Path = dir.path().string();
    ASSERT_TRUE(old->SaveToFile());
    const fs::path project = dir / "Lin.vpj", table = dir / "Lin.spt";
    const std::string oldProject = vtest::readFile(project), oldTable = vtest::readFile(table);
    auto changed = NewProject("Lin", 8, 2);
    changed->Path = dir.path().string();
    // The tables of models 7 and 8 must differ, or a project file beside the wrong table could not
    // be told from the right pair.
    ASSERT_NE(changed->MatSimTable.dList.size(), old->MatSimTable.dList.size());

    vtest::TempDir kills;
    vtest::KillPoints points(dir.path(), kills.path());
    // The save runs once, to the end, while the state before each file call is kept. Each of those
    // states is then opened as if the program had been killed there, so the loop needs no real
    // kills.
    points.Run([&] { EXPECT_TRUE(changed->SaveToFile()); });
    const std::string newProject = vtest::readFile(project), newTable = vtest::readFile(table);
    ASSERT_NE(newTable, oldTable);
    ASSERT_TRUE(points.CommittedBefore(points.Calls().size(), project));
    std::size_t rolledBack = 0, completed = 0;
    for (std::size_t i = 0; i < points.Calls().size(); ++i) {
        SCOPED_TRACE("killed before " + points.Calls()[i]);
        const fs::path copy = points.Copy(i);
        const bool committed = points.CommittedBefore(i, project);
        // Looked at before the load, which settles the change and removes the journal. The project
        // file's own rename is the commit: a journal found before it is rolled back, one found
        // after it is completed. Both kinds are counted, to show at the end that they occurred.
        if (HoldsJournal(copy)) ++(committed ? completed : rolledBack);
        const bool cutShort = HoldsJournal(copy);
        auto opened = NewProject("x");
        std::vector<SettledChange> settled;
        ASSERT_TRUE(opened->LoadFromFile(copy / "Lin.vpj", nullptr, &settled));
        // A report is expected exactly when a journal was there. Points before the journal is
        // written, or after its folder is gone, leave nothing to tell the user, even if temporary
        // files still had to be swept.
        ASSERT_EQ(settled.size(), cutShort ? 1u : 0u);
        if (cutShort) {
            EXPECT_EQ(settled[0].Kind, StagingKind::Save);
            EXPECT_EQ(settled[0].RolledBack, !committed);
        }
        EXPECT_EQ(vtest::readFile(copy / "Lin.vpj"), committed ? newProject : oldProject);
        EXPECT_EQ(vtest::readFile(copy / "Lin.spt"), committed ? newTable : oldTable);
        EXPECT_EQ(opened->Linac().Id, committed ? 8 : 7);
        // Compares with the table of a new project of the same model, which shows that the table
        // belongs to the machine just read and not merely that the file has the right bytes.
        EXPECT_EQ(opened->MatSimTable.dList, NewProject("d", opened->Linac().Id, 2)->MatSimTable.dList);
        for (const auto& e : fs::directory_iterator(copy))
            EXPECT_NE(e.path().filename().string().front(), '.') << "left: " << e.path().filename();
        settled.clear();
        // Opens the folder a second time: the first open has finished the work, so there must be
        // nothing left to settle or to report.
        ASSERT_TRUE(NewProject("y")->LoadFromFile(copy / "Lin.vpj", nullptr, &settled));
        EXPECT_TRUE(settled.empty());
    }
    // Kills cut the change before its commit and after it.
    EXPECT_GT(rolledBack, 0u);
    EXPECT_GT(completed, 0u);
}

// A project saved without a table (none could be read when it was made)
// takes its old table away with the save: the next open reads the default
// table of its own linac, not the table of the linac the folder had.
TEST_F(ProjectFile, ASaveWithoutATableTakesTheOldTableAway) {
    auto old = NewProject("Bare", 7, 2);
    old->Path = dir.path().string();
    ASSERT_TRUE(old->SaveToFile());
    ASSERT_TRUE(fs::exists(dir / "Bare.spt"));
    auto changed = NewProject("Bare", 8, 2);
    changed->Path = dir.path().string();
    // An empty dList means that the project has no table to write. The old Bare.spt belongs to
    // model 7; if the save left it there, the next open would read it for model 8.
    changed->MatSimTable.dList.clear();
    ASSERT_TRUE(changed->SaveToFile());
    EXPECT_FALSE(fs::exists(dir / "Bare.spt"));
    auto opened = NewProject("x");
    ASSERT_TRUE(opened->LoadFromFile(dir / "Bare.vpj"));
    EXPECT_EQ(opened->Linac().Id, 8);
    EXPECT_EQ(opened->MatSimTable.dList, NewProject("d", 8, 2)->MatSimTable.dList);
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_NE(e.path().filename().string().front(), '.') << "left: " << e.path().filename();
}

// A file that waits with the project for its next save (the DICOM reference
// data of an imported plan) is staged with the table and committed by the
// rename of the project file, keeping the permissions of the one it
// replaces: a save killed before any of its file calls leaves the old
// project file with the old file or the new with the new.
TEST_F(ProjectFile, APendingFileGoesWithTheSaveThatCommitsIt) {
    auto old = NewProject("Pen", 7, 2);
    old->Path = dir.path().string();
    ASSERT_TRUE(old->SaveToFile());
    const fs::path project = dir / "Pen.vpj", data = dir / "Pen-ixdicom.dta";
    vtest::writeFile(data, "old data\r\n");
    const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(data, mode);
    const std::string oldProject = vtest::readFile(project);
    auto changed = NewProject("Pen", 7, 2);
    changed->Path = dir.path().string();
    changed->Notes = {"saved with the new data"};
    // The key is the ending that follows the project id in the file name, so with the id "Pen"
    // this becomes Pen-ixdicom.dta. The entry waits in memory until a save has gone through and is
    // then removed.
    changed->PendingFiles["-ixdicom.dta"] = "new data\r\n";

    vtest::TempDir kills;
    vtest::KillPoints points(dir.path(), kills.path());
    points.Run([&] { EXPECT_TRUE(changed->SaveToFile()); });
    EXPECT_TRUE(changed->PendingFiles.empty());
    const std::string newProject = vtest::readFile(project);
    ASSERT_NE(newProject, oldProject);
    EXPECT_EQ(vtest::readFile(data), "new data\r\n");
    // The mode was set to owner read and write plus group read before the save. A new file renamed
    // over the old one would bring its own mode, so it has to be given the old one's.
    EXPECT_EQ(fs::status(data).permissions(), mode);
    std::size_t rolledBack = 0, completed = 0;
    for (std::size_t i = 0; i < points.Calls().size(); ++i) {
        SCOPED_TRACE("killed before " + points.Calls()[i]);
        const fs::path copy = points.Copy(i);
        const bool committed = points.CommittedBefore(i, project);
        if (HoldsJournal(copy)) ++(committed ? completed : rolledBack);
        auto opened = NewProject("x");
        ASSERT_TRUE(opened->LoadFromFile(copy / "Pen.vpj"));
        EXPECT_EQ(opened->Notes, committed ? changed->Notes : old->Notes);
        EXPECT_EQ(vtest::readFile(copy / "Pen.vpj"), committed ? newProject : oldProject);
        // The pending file must follow the project file at every point: new beside new, old beside
        // old. Reading the bytes after the load tests the settled folder, not the state the kill
        // left.
        EXPECT_EQ(vtest::readFile(copy / "Pen-ixdicom.dta"), committed ? "new data\r\n" : "old data\r\n");
        for (const auto& e : fs::directory_iterator(copy))
            EXPECT_NE(e.path().filename().string().front(), '.') << "left: " << e.path().filename();
    }
    EXPECT_GT(rolledBack, 0u);
    EXPECT_GT(completed, 0u);
}

// A save that fails writes none of its files: the project file, the table
// and the pending file stay as they were, and the pending file waits for
// the save that goes through once the cause is gone. A copy of the project
// takes it along; a read of the project file drops it.
TEST_F(ProjectFile, ASaveThatFailsLeavesThePendingFileWaiting) {
    struct Case {
        const char* name;
        // Puts an obstacle into the folder and returns the function that takes it away again, so
        // that the same project can be saved afterwards without being made anew.
        std::function<std::function<void()>(const fs::path& folder)> obstruct; // gives the clearing
    };
    const Case cases[] = {
        {"held by another VOREN",
         [](const fs::path& folder) {
             // The holder is shared with the returned function, which keeps it alive after this
             // lambda ends. As a local object it could give up its hold before the save was tried.
             // A shared pointer is needed because std::function has to be copyable.
             auto other = std::make_shared<vtest::ProjectHolder>(folder / "Pen.vpj");
             EXPECT_TRUE(other->Held());
             return std::function<void()>([other] { other->Release(); });
         }},
        {"a folder where the table goes",
         [](const fs::path& folder) {
             fs::remove(folder / "Pen.spt");
             fs::create_directory(folder / "Pen.spt");
             return std::function<void()>([folder] { fs::remove(folder / "Pen.spt"); });
         }},
        {"a folder where the pending file goes",
         [](const fs::path& folder) {
             fs::remove(folder / "Pen-ixdicom.dta");
             fs::create_directory(folder / "Pen-ixdicom.dta");
             return std::function<void()>([folder] { fs::remove(folder / "Pen-ixdicom.dta"); });
         }},
        {"a folder where the project file goes",
         [](const fs::path& folder) {
             fs::remove(folder / "Pen.vpj");
             fs::create_directory(folder / "Pen.vpj");
             return std::function<void()>([folder] { fs::remove(folder / "Pen.vpj"); });
         }},
    };
    auto snapshot = [](const fs::path& folder) {
        auto files = vtest::Snapshot(folder);
        // Lock files are left out, since taking the lock for a save may create or remove them. The
        // comparison is about the files of the project.
        std::erase_if(files, [](const auto& f) { return f.first.ends_with(".lock"); });
        return files;
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / ("case" + std::to_string(n++));
        fs::create_directories(folder);
        auto old = NewProject("Pen", 7, 2);
        old->Path = folder.string();
        ASSERT_TRUE(old->SaveToFile());
        vtest::writeFile(folder / "Pen-ixdicom.dta", "old data\r\n");
        auto changed = NewProject("Pen", 8, 2);
        changed->Path = folder.string();
        changed->PendingFiles["-ixdicom.dta"] = "new data\r\n";
        const std::function<void()> clear = c.obstruct(folder);
        // Taken after the obstacle is in place, so a failed save must leave the obstacle as it is
        // too, not just the files beside it.
        const auto before = snapshot(folder);
        const std::size_t messages = ui.Messages.size();
        EXPECT_FALSE(changed->SaveToFile());
        EXPECT_TRUE(snapshot(folder) == before);
        ASSERT_EQ(ui.Messages.size(), messages + 1);
        EXPECT_EQ(ui.Messages.back().Text.rfind("Error: Cannot save the project: ", 0), 0u)
            << ui.Messages.back().Text;
        EXPECT_TRUE(changed->Changed);
        const std::map<std::string, std::string> pending{{"-ixdicom.dta", "new data\r\n"}};
        EXPECT_EQ(changed->PendingFiles, pending);
        auto copy = NewProject("y");
        // The copy receives the waiting file with Assign. It is used again at the end, where
        // reading the project file must drop it: the data belonged to the state that the read has
        // replaced.
        copy->Assign(*changed);
        EXPECT_EQ(copy->PendingFiles, pending);

        clear();
        ASSERT_TRUE(changed->SaveToFile());
        EXPECT_EQ(vtest::readFile(folder / "Pen-ixdicom.dta"), "new data\r\n");
        EXPECT_TRUE(changed->PendingFiles.empty());
        auto read = NewProject("z");
        ASSERT_TRUE(read->LoadFromFile(folder / "Pen.vpj"));
        EXPECT_EQ(read->Linac().Id, 8);
        EXPECT_EQ(read->MatSimTable.dList, changed->MatSimTable.dList);
        copy->Path = folder.string();
        ASSERT_TRUE(copy->LoadFromFile(folder / "Pen.vpj"));
        EXPECT_TRUE(copy->PendingFiles.empty());
    }
}

// A save refused at its commit, once its table and pending file have moved
// in (another program saved the project meanwhile): they go back, the other
// program's project file stays, and the pending file waits.
TEST_F(ProjectFile, ASaveRefusedAtItsCommitPutsThePendingFileBack) {
    auto old = NewProject("Pen", 7, 2);
    old->Path = dir.path().string();
    ASSERT_TRUE(old->SaveToFile());
    vtest::writeFile(dir / "Pen-ixdicom.dta", "old data\r\n");
    const std::string table = vtest::readFile(dir / "Pen.spt");
    auto changed = NewProject("Pen", 8, 2);
    changed->Path = dir.path().string();
    changed->PendingFiles["-ixdicom.dta"] = "new data\r\n";
    const std::string other = "the project file another program saved meanwhile";
    // State shared with the hook below, which is a plain function pointer and cannot capture; it
    // gets the address of this object as ctx. The object therefore has to outlive the hook, and
    // the hook is taken off right after the save.
    struct Hook {
        fs::path folder;
        std::string other;
        bool movedIn = false, saved = false;
    } hook{dir.path(), other};
    // Called for the file calls of the save in this folder. The rename of the pending file only
    // sets movedIn, at the end of the body; the interference comes with the next call. So the
    // other program's save falls after the pending file's move and before the commit of the
    // project file.
    vtest_fileops_hook(dir.path().c_str(), [](void* ctx, const char* call, const char*, const char* b) {
        auto* h = static_cast<Hook*>(ctx);
        if (h->movedIn && !h->saved) {
            // The lock file replaced and the project file changed under this save.
            h->saved = true;
            fs::remove(h->folder / "Pen.vpj.lock");
            vtest::writeFile(h->folder / "Pen.vpj", h->other);
        }
        if (std::string_view(call).starts_with("rename") && std::string_view(b).ends_with("/Pen-ixdicom.dta"))
            h->movedIn = true;
    }, &hook);
    const bool saved = changed->SaveToFile();
    vtest_fileops_hook(nullptr, nullptr, nullptr);
    // Shows that the interference really happened. If the order of the file calls changed and no
    // call followed the rename, the save would succeed and the checks below would fail for a
    // reason that is hard to see.
    ASSERT_TRUE(hook.saved);
    EXPECT_FALSE(saved);
    EXPECT_EQ(vtest::readFile(dir / "Pen.vpj"), other);
    EXPECT_EQ(vtest::readFile(dir / "Pen-ixdicom.dta"), "old data\r\n");
    EXPECT_EQ(vtest::readFile(dir / "Pen.spt"), table);
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_NE(e.path().filename().string().front(), '.') << "left: " << e.path().filename();
    EXPECT_EQ(changed->PendingFiles.size(), 1u);
}

// A save keeps the results it does not delete: those outdated by the set-up
// saved stay outdated (the next save still asks about them), and the file
// marks the dose so, whichever edit outdated it; once they are gone, the
// saved set-up outdates nothing.
TEST_F(ProjectFile, ASaveLeavesTheResultsItKeepsAsOutdatedAsTheyWere) {
    auto p = NewProject("mark");
    p->Path = dir.path().string();
    // Results are claimed for two segments by flags alone. Without results there would be nothing
    // to be outdated, and the edit below would not mark anything.
    for (Segments s : {Segments::s2, Segments::s3}) {
        p->SimData.Setup(s).Simulated = true;
        p->SimData.Setup(s).Calculated = true;
    }
    ASSERT_TRUE(p->SaveToFile());
    auto read = NewProject("");
    ASSERT_TRUE(read->LoadFromFile(p->Filename));
    EXPECT_EQ(read->ChangedSegments(), (std::array<bool, 4>{}));

    // The jaws are moved on the field itself, so the project is not told and Changed has to be set
    // by hand. The save must still find out that the results no longer fit, by comparing the plan
    // with the one the results were made for.
    read->Linac().Field(0).Jaws.Move(1, 2, 3, 4); // an edit that tells no one
    read->Changed = true;
    EXPECT_EQ(read->InvalidDose, 0);
    ASSERT_TRUE(read->SaveToFile());
    // The entries stand for SEGMENT(1) to SEGMENT(4). Jaws do not affect the first segment, so its
    // results stay valid while those after it are outdated. The save writes INVD=1 for this, and a
    // later load brings the mark back.
    EXPECT_EQ(read->ChangedSegments(), (std::array<bool, 4>{false, true, true, true}));
    EXPECT_EQ(read->InvalidDose, 1);
    EXPECT_TRUE(read->DiscardResults());
    auto again = NewProject("");
    ASSERT_TRUE(again->LoadFromFile(p->Filename));
    EXPECT_EQ(again->InvalidDose, 1);
    EXPECT_TRUE(again->segHasChanged(Segments::s3));

    // Once the simulated results are cleared, no result is left that an earlier plan could have
    // made, so the save takes the present set-up as the valid one.
    for (Segments s : {Segments::s2, Segments::s3}) read->ChangeStatus(s, StatusClearSimulated, true);
    ASSERT_TRUE(read->SaveToFile());
    EXPECT_FALSE(read->segHasChanged(Segments::s2));
}

// The plan's digest that a save takes from the text it writes is the plan's
// own; the linked phase space and the fields' run status take no part in it.
TEST_F(ProjectFile, TheSavedPlansDigestIsThePlans) {
    auto p = NewProject("golden");
    vproj::BuildGoldenProject(*p);
    // A text of many parts, cut at other lines by the save than by the digest.
    vproj::AddLeafFields(*p, 1500);
    p->Path = dir.path().string();
    p->InvalidDose = 0;
    ASSERT_TRUE(p->SaveToFile());
    // More than 3 MiB (3145728 bytes) makes sure that the text is handled in several parts, so a
    // digest that depended on where the parts end would differ from DigestOfPlan.
    ASSERT_GT(fs::file_size(p->Filename), 3u << 20);
    ASSERT_TRUE(p->ResultsPlan && p->DosePlan);
    const TPlanDigest plan = DigestOfPlan(p->Linac());
    EXPECT_EQ(*p->ResultsPlan, plan);
    EXPECT_EQ(*p->DosePlan, plan);
    auto read = NewProject("");
    ASSERT_TRUE(read->LoadFromFile(p->Filename));
    EXPECT_EQ(*read->ResultsPlan, plan);

    TMachine& m = p->Linac();
    // The name of the phase space and the run status of a field change without a new plan, so they
    // must not outdate results. Changes that do count follow: a leaf alters Plan but not
    // UpperHead, the beam width alters UpperHead.
    m.Beam.PSFname = "another-source";
    m.Field(1).simStatus = 3;
    EXPECT_EQ(DigestOfPlan(m), plan);
    m.Field(2).MLC.bB[59] += 0.01;
    EXPECT_NE(DigestOfPlan(m).Plan, plan.Plan);
    EXPECT_EQ(DigestOfPlan(m).UpperHead, plan.UpperHead);
    // Adding and taking away 0.01 can leave a tiny rounding error in the double. The digest is
    // made from the plan's text, where leaf positions have 8 decimals, so such a remainder does
    // not show.
    m.Field(2).MLC.bB[59] -= 0.01;
    EXPECT_EQ(DigestOfPlan(m), plan);
    m.Beam.eFWHM += 0.125;
    EXPECT_NE(DigestOfPlan(m).UpperHead, plan.UpperHead);
}

// Staging folders that VOREN did not make, or whose journal names files it
// did not stage (the user's, the project file, another user's, names
// repeated, a million names): neither the open nor the sweep moves or
// removes anything, and each is named with its reason. A folder of an
// earlier version's form without a journal is the user's as far as anything
// tells: it stays, unnamed. A change of an earlier version that was
// committed, or that moved nothing yet, only leaves its own staging folder
// to remove, which goes.
TEST_F(ProjectFile, AStagingFolderTheProgramDidNotMakeMovesAndRemovesNothing) {
    const fs::path model = dir / "model";
    fs::create_directories(model);
    auto p = NewProject("p");
    p->Path = model.string();
    ASSERT_TRUE(p->SaveToFile());
    for (const char* f : {"other.vpj", "notes.txt", "p.ctvb", "shared.dat"})
        vtest::writeFile(model / f, std::string("mine: ") + f);
    // The state is taken from the model folder and still fits its copies, because it depends on
    // size and content alone. With a matching state the journal describes a change that was not
    // committed, which makes the program consider undoing it.
    const std::string notCommitted = "before=" + StateOf(model / "p.vpj");
    // Builds a complete journal with its header, project name, state and end line, so a refusal in
    // the cases below comes from the listed lines and not from a cut journal.
    auto journal = [](const std::string& state, const std::vector<std::string>& lines) {
        std::string t = "VOREN staged move\nproject=p.vpj\n" + state + "\n";
        for (const std::string& l : lines) t += l + "\n";
        return t + "end\n";
    };
    // An identity no file here has.
    const std::string fake = "1:2:3:4:5";
    const std::string earlier = ".ctimport-Evil01", now = ".ctimport.voren-tmp-Evil01";
    // Named means that the folder stays and is reported, Left that it stays without a report, and
    // Settled that the staging folder is removed while the user's files stay.
    enum Outcome { Named, Left, Settled };
    struct Case {
        const char* name;
        std::string folder;
        std::function<void(const fs::path& folder, const fs::path& staging)> make;
        Outcome outcome;
        const char* why;
    };
    // Makes a staging folder with an empty ".replaced" and a journal of the given lines. An empty
    // state stands for the uncommitted one. Lines and state are captured by value, since the
    // returned function runs long after the arguments are gone.
    auto plain = [&](const std::vector<std::string>& lines, const std::string& state = {}) {
        return [&, lines, state](const fs::path&, const fs::path& s) {
            fs::create_directories(s / ".replaced");
            vtest::writeFile(s / StagedMoveJournal, journal(state.empty() ? notCommitted : state, lines));
        };
    };
    const std::vector<std::string> usersFiles = {"in=other.vpj", "in=notes.txt", "in=p.ctvb"};
    std::vector<std::string> million;
    for (int i = 0; i < 1000000; ++i) {
        // Pads the numbers to seven digits, so the names run from n0000000 to n0999999 and are all
        // different. The line added after the loop repeats the first name; finding it requires a
        // check over the whole list that stays fast with a million entries.
        const std::string digits = std::to_string(i);
        million.push_back("in=n" + std::string(7 - digits.size(), '0') + digits);
    }
    million.push_back("in=n0000000");
    const Case cases[] = {
        {"the user's files named by a journal of an earlier version", earlier, plain(usersFiles), Named,
         "which is none of the files VOREN writes for the project \"p.vpj\""},
        {"the same in a folder of the form made now", now, plain(usersFiles), Named,
         "which is none of the files VOREN writes for the project \"p.vpj\""},
        {"the user's files under identities they do not have", now,
         plain({"moved=" + fake + " - other.vpj", "moved=" + fake + " " + fake + " notes.txt",
                "taken=" + fake + " p.ctvb"}),
         Named, "the project folder's \"other.vpj\" is not the file VOREN moved in"},
        {"a replaced file of an earlier version's journal, to come back over nothing", ".results-Evil02",
         [&](const fs::path& f, const fs::path& s) {
             plain({"away=secret"})(f, s);
             vtest::writeFile(s / ".replaced" / "secret", "not the user's");
         },
         Named, "which is none of the files VOREN writes for the project \"p.vpj\""},
        {"a replaced file nothing moved aside, to come back over nothing", now,
         [&](const fs::path& f, const fs::path& s) {
             plain({"taken=" + fake + " secret"})(f, s);
             vtest::writeFile(s / ".replaced" / "secret", "not the user's");
         },
         Named, "its replaced \"secret\" is not the file VOREN moved aside"},
        {"a replaced file beside a new one that replaced nothing", now,
         [&](const fs::path& f, const fs::path& s) {
             fs::create_directories(s / ".replaced");
             vtest::writeFile(s / "new.dat", "new");
             vtest::writeFile(s / ".replaced" / "new.dat", "not the user's");
             // The identity is read after the file was written, as it belongs to that very file.
             // In a "moved=" line the second identity is that of the replaced file, and "-" says
             // that there was none, so the file found in ".replaced" contradicts the journal.
             vtest::writeFile(
                 s / StagedMoveJournal,
                 journal(notCommitted, {"moved=" + IdentityOfFile(s / "new.dat") + " - new.dat"}));
             (void)f;
         },
         Named, "its replaced \"new.dat\" is not a file VOREN moved aside"},
        {"the project file", now, plain({"in=p.vpj"}), Named,
         "its journal is damaged: it holds the line \"in=p.vpj\""},
        {"a file of another user", now,
         [&](const fs::path& f, const fs::path& s) {
             // The owner is changed before the identity is taken, so that the journal describes
             // the file correctly and ownership is the one thing left to object to.
             ASSERT_EQ(::chown((f / "shared.dat").c_str(), ::geteuid() + 1, ::getegid()), 0);
             plain({"moved=" + IdentityOfFile(f / "shared.dat") + " - shared.dat"})(f, s);
         },
         Named, "the project folder's \"shared.dat\" is not a file VOREN made"},
        {"a name twice", now, plain({"moved=" + fake + " - notes.txt", "taken=" + fake + " notes.txt"}),
         Named, "its journal is damaged: it holds the line \"taken="},
        {"a million names, the last one repeated", earlier, plain(million), Named,
         "its journal is damaged: it holds the line \"in=n0000000\""},
        {"a folder of an earlier version's form without a journal", ".slabs-abcdef",
         [](const fs::path&, const fs::path& s) {
             fs::create_directories(s / ".replaced");
             vtest::writeFile(s / "notes.txt", "mine too");
             vtest::writeFile(s / ".replaced" / "p.ctvb", "mine too");
         },
         Left, ""},
        {"a change of an earlier version that moved nothing", earlier,
         [&](const fs::path& f, const fs::path& s) {
             // The new file still lies in the staging folder and ".replaced" is empty, so neither
             // line was carried out. Nothing has to be moved back and the folder can go.
             plain({"in=notes.txt", "away=p.ctvb"})(f, s);
             vtest::writeFile(s / "notes.txt", "the staged notes");
         },
         Settled, ""},
        {"a committed change of an earlier version", earlier,
         [&](const fs::path& f, const fs::path& s) {
             plain({"in=p.ctvb"}, "before=3 0123456789abcdef")(f, s);
             // The marker for a finished change is present and the recorded state, a size of 3
             // bytes, does not fit the project file. The old volume in ".replaced" is therefore no
             // longer needed and goes with the folder, while the user's p.ctvb stays.
             vtest::writeFile(s / StagedMoveDone, "");
             vtest::writeFile(s / ".replaced" / "p.ctvb", "the old volume");
         },
         Settled, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Giving a file to another user needs root, so this case is left out for other users
        // instead of failing in its set-up.
        if (std::string(c.name) == "a file of another user" && ::geteuid() != 0) continue;
        const fs::path folder = dir / ("case-" + std::to_string(++n));
        // Each case works on its own copy. The copied files have new identities, which is why the
        // cases that need a true one read it inside make, from the copy.
        fs::copy(model, folder, fs::copy_options::recursive);
        const fs::path staging = folder / c.folder;
        c.make(folder, staging);
        // The listing is taken after the staging folder was made, so it contains the planted files
        // too. For a settled case the staging folder and what lies in it are removed from the
        // expectation; everything else has to match by name and content.
        auto expected = Everything(folder);
        if (c.outcome == Settled)
            std::erase_if(expected, [&](const auto& e) { return e.first.rfind(c.folder, 0) == 0; });

        const auto unsettled = SettleProjectFolder(folder, "p");
        if (c.outcome == Named) {
            ASSERT_EQ(unsettled.size(), 1u);
            EXPECT_EQ(unsettled[0].Folder, staging);
            EXPECT_NE(unsettled[0].Why.find(c.why), std::string::npos) << unsettled[0].Why;
        } else {
            EXPECT_TRUE(unsettled.empty()) << UnsettledText(unsettled.front());
        }
        EXPECT_TRUE(Everything(folder) == expected);

        TProject opened("", "", "", 1, 1);
        std::string why;
        // The sweep above has already run, so a named folder is met a second time here. The open
        // has to refuse it again with the reason, and must not take it for settled because it was
        // reported before.
        EXPECT_EQ(opened.LoadFromFile(folder / "p.vpj", &why), c.outcome != Named) << why;
        if (c.outcome == Named) {
            EXPECT_NE(why.find("The staging folder " + staging.string() + " cannot be settled: "),
                      std::string::npos)
                << why;
        }
        EXPECT_TRUE(Everything(folder) == expected);
        for (const char* f : {"other.vpj", "notes.txt", "p.ctvb", "shared.dat"})
            EXPECT_EQ(vtest::readFile(folder / f), std::string("mine: ") + f);
    }
}

// A plan is digested once per change and once per open, whatever asks about
// it and however often; a save takes the digest from the text it writes, and
// hashes the project file once (the one it replaces): the lock's stamp of the
// new file is taken as its text is written.
TEST_F(ProjectFile, APlanIsDigestedOncePerChangeAndASaveHashesTheFileOnce) {
    auto p = NewProject("once");
    p->Path = dir.path().string();
    vproj::AddLeafFields(*p, 200);
    p->SimData.Setup(Segments::s3).Simulated = true;
    p->SimData.Setup(Segments::s3).Calculated = true;
    ASSERT_TRUE(p->SaveToFile());
    // The shell's hold of the project it has open.
    const ProjectClaim hold = ProjectClaim::Take(p->Filename);
    ASSERT_TRUE(hold.MayWrite());
    // Asks each question three times over and once more at the end, so that an answer computed
    // afresh each time would raise the digest counter well above the one that is allowed.
    const auto questions = [](const TProject& q) {
        for (int i = 0; i < 3; ++i) {
            (void)q.ChangedSegments();
            (void)q.DoseIsOutdated();
            (void)q.DiscardResults();
            (void)q.segHasChanged(Segments::s2);
            (void)q.Linac().nFields();
        }
        return q.DoseIsOutdated();
    };
    auto read = NewProject("");
    // The counters run for the whole process, so each check takes the value first and looks at the
    // difference. Saves and loads made earlier do not disturb it.
    uint64_t digests = PlanTextsDigested();
    ASSERT_TRUE(read->LoadFromFile(p->Filename));
    EXPECT_EQ(PlanTextsDigested() - digests, 1u) << "the open";
    digests = PlanTextsDigested();
    EXPECT_FALSE(questions(*read));
    TProject copy("c", "c", "c.vpj", 1, 2);
    // Made as another machine and then overwritten by Assign. The digest must come along with the
    // plan, otherwise the first question to the copy would have to compute it again.
    copy.Assign(*read);
    EXPECT_FALSE(questions(copy));
    EXPECT_EQ(PlanTextsDigested() - digests, 0u) << "the questions about the plan as read, and a copy of it";

    read->Linac().Field(0).Jaws.Move(1, 2, 3, 4); // an edit that tells no one
    digests = PlanTextsDigested();
    // The edit told no one, so the questions themselves must notice that the plan is different.
    // The first of them digests the new plan, and the ones after it find that result still valid.
    EXPECT_TRUE(questions(*read));
    EXPECT_EQ(PlanTextsDigested() - digests, 1u) << "the questions after a change";

    digests = PlanTextsDigested();
    const uint64_t reads = entries::ContentHashReads();
    read->Changed = true;
    ASSERT_TRUE(read->SaveToFile());
    EXPECT_EQ(entries::ContentHashReads() - reads, 1u) << "the save";
    // The results stay outdated after the save, because it kept them while the plan they were made
    // for is gone. Answering takes no new digest, as the save has already made one from the text
    // it wrote.
    EXPECT_TRUE(questions(*read));
    EXPECT_EQ(PlanTextsDigested() - digests, 0u) << "the save, and the questions after it";
    EXPECT_EQ(read->InvalidDose, 1);
    // The stamp is the file's: the lock, taken again after its file was
    // removed, finds the project file as this program wrote it.
    ASSERT_TRUE(fs::remove(ProjectLockFile(p->Filename)));
    // With its file gone the lock has to be taken anew, which includes comparing the project file
    // with the remembered stamp. A stamp that did not fit would look like a save by another
    // program, and writing would be refused.
    EXPECT_TRUE(hold.MayWrite()) << hold.Refusal();
    auto again = NewProject("");
    ASSERT_TRUE(again->LoadFromFile(p->Filename));
    EXPECT_TRUE(again->DoseIsOutdated());
}
