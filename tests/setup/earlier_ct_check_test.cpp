// CTs of the four image orientations that the release at e667def imported as
// the patient's mirror image (FFP as scanners write it, HFS with flipped
// columns, HFDL, FFDR), as two earlier releases wrote them: e667def
// (tests/fixtures/oldproject, mirrored) and 0f42821
// (tests/fixtures/oldproject-0f42821, proper: it made every orientation a
// rotation of the patient but recorded no frame rule yet). Whether each CT is
// the mirror image is measured with numpy on its voxels (import.txt,
// tools/make_oldproject_fixtures.py), not by the program's formulas.
//
// Their files tell nothing apart but the voxels; the DICOM series does. With
// the series at hand (in the project folder, or where the DICOM objects
// placed on the CT come from) the program names the CT for sure; without it,
// it says that it cannot be told, places an RT Dose with that warning and
// refuses it only on a CT known to be mirrored. Importing the CT again is the
// check: the same CT voxel for voxel keeps the project's structures, plan and
// dose and records its rule; the mirror image is replaced with its results.
#include "dose/CTVolume.h"
#include "dose/DosVolume.h"
#include "dose/PatientAxes.h"
#include "geometry/CTImport.h"
#include "geometry/EarlierFrame.h"
#include "geometry/ProjectCTImport.h"
#include "model/MacroScript.h"
#include "model/PathsConfig.h"
#include "model/Project.h"
#include "model/TextFile.h"
#include "model/UiServices.h"
#include "support/foldersnapshot.h"
#include "support/plandoseproject.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

namespace fs = std::filesystem;
using namespace voren;

namespace {

const char* const kCases[] = {"ffp", "hfs-flipped", "hfdl", "ffdr"};
const char* const kReleases[] = {"oldproject", "oldproject-0f42821"};

std::map<std::string, std::string> Values(const fs::path& file) {
    std::vector<std::string> lines;
    EXPECT_TRUE(ReadTextLines(file, lines)) << file;
    std::map<std::string, std::string> out;
    for (const std::string& l : lines)
        if (const size_t eq = l.find('='); eq != std::string::npos)
            out.emplace(l.substr(0, eq), l.substr(eq + 1));
    return out;
}

// The text lines of a file but those starting with one of `skip`.
std::vector<std::string> LinesWithout(const fs::path& file, std::initializer_list<const char*> skip,
                                      bool firstLine = true) {
    std::vector<std::string> lines;
    EXPECT_TRUE(ReadTextLines(file, lines)) << file;
    if (!firstLine && !lines.empty()) lines.erase(lines.begin());
    std::erase_if(lines, [&](const std::string& l) {
        for (const char* s : skip)
            if (l.rfind(s, 0) == 0) return true;
        return false;
    });
    return lines;
}

std::map<fs::path, std::string> Files(const fs::path& dir) {
    std::map<fs::path, std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) out[e.path().filename()] = vtest::readFile(e.path());
    return out;
}

// Every file of the project folder; the header's lines but the folder it
// names, the rule and the translation (which the rule reads).
struct ProjectFiles {
    std::map<fs::path, std::string> files;
    std::vector<std::string> header;
};
ProjectFiles Snapshot(const fs::path& dir) {
    ProjectFiles s{Files(dir), LinesWithout(dir / "old.ctvh",
                                            {"Path=", "Frame-Rule=", "Transform-dx=", "Transform-dz="})};
    s.files.erase("old.ctvh");
    return s;
}

void CopyFolder(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

class EarlierCT : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {
protected:
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    vtest::TempDir program, dir;
    std::map<std::string, std::string> made;
    bool mirrored = false;

    void SetUp() override {
        fs::copy(vtest::fixturesDir() / "geometry" / "programfolder", program.path(),
                 fs::copy_options::recursive);
        ASSERT_TRUE(LoadPathsConfig(program.path().string()));
        fs::copy(vtest::fixturesDir() / Release() / Case(), dir.path());
        made = Values(dir / "import.txt");
        mirrored = made.at("mirrored") == "yes";
        ui.SetMacroMode(true);
    }
    const char* Release() const { return std::get<0>(GetParam()); }
    const char* Case() const { return std::get<1>(GetParam()); }
    fs::path Frame() const { return vtest::fixturesDir() / "frame" / Case(); }
    std::string Orientation() const { return made.at("orientation"); }
};

std::string ParamName(const ::testing::TestParamInfo<std::tuple<const char*, const char*>>& info) {
    return vtest::FolderTestName(std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param));
}

// The releases' files of one case are the same but for the voxels: the
// header, the structure descriptor and the reference data (a plan only the
// later release imported aside), and one CT is the other with every row
// reversed. Measured: e667def's CT is the mirror image, 0f42821's is not.
TEST(EarlierCTFiles, BothReleasesWroteTheSameFilesButTheVoxels) {
    for (const char* c : kCases) {
        SCOPED_TRACE(c);
        const fs::path a = vtest::fixturesDir() / kReleases[0] / c,
                       b = vtest::fixturesDir() / kReleases[1] / c;
        EXPECT_EQ(Values(a / "import.txt").at("mirrored"), "yes");
        EXPECT_EQ(Values(b / "import.txt").at("mirrored"), "no");
        EXPECT_EQ(LinesWithout(a / "old.ctvh", {"Path="}), LinesWithout(b / "old.ctvh", {"Path="}));
        EXPECT_EQ(LinesWithout(a / "old.sth", {}, false), LinesWithout(b / "old.sth", {}, false));
        EXPECT_EQ(LinesWithout(a / "old-ixdicom.dta", {"SOPPLAN=", "INSTANCEPLAN="}),
                  LinesWithout(b / "old-ixdicom.dta", {"SOPPLAN=", "INSTANCEPLAN="}));
        TCTVolume va(a.string(), "old"), vb(b.string(), "old");
        va.LoadFromFile();
        vb.LoadFromFile();
        ASSERT_EQ(va.Error, 0);
        ASSERT_EQ(vb.Error, 0);
        ASSERT_EQ(va.VoxelCount(), vb.VoxelCount());
        bool differ = false, reversed = true;
        for (int64_t r = 0; r < int64_t(va.SizeY) * va.SizeZ; ++r)
            for (int64_t i = 0; i < va.SizeX; ++i) {
                differ |= va.ct()[r * va.SizeX + i] != vb.ct()[r * va.SizeX + i];
                reversed &= va.ct()[r * va.SizeX + i] == vb.ct()[r * va.SizeX + va.SizeX - 1 - i];
            }
        EXPECT_TRUE(differ);
        EXPECT_TRUE(reversed);
    }
}

// Opened, and an RT Dose, structures or a plan placed on it: without its
// series, in the project folder, and in the folder of the DICOM objects.
TEST_P(EarlierCT, NamedForSureWithItsSeriesElseSaidThatItCannotBeToldAndNeverRefusedWhenProper) {
    TCTVolume ct(dir.path().string(), "old");
    ct.LoadHeaderFromFile();
    ASSERT_EQ(ct.Error, 0);
    const std::string check =
        "Importing the CT again from its DICOM series tells it and is harmless: where the new CT equals this "
        "one voxel for voxel, the project keeps its structures, plan and dose and only records how the CT "
        "was placed; where it differs, this CT was a mirror image and the import replaces it and its "
        "results.";
    const std::string before = vtest::FolderSnapshot(dir.path());

    // ---- no series at hand: cannot be told, and the check named
    {
        const EarlierFrameFindings f = FindEarlierFrame(dir.path(), "old", false);
        EXPECT_TRUE(f.EarlierCT);
        EXPECT_EQ(f.Mirrored, -1);
        const std::vector<std::string> notices = EarlierFrameNotices(f);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find(
                      "whether it is the patient's mirror image cannot be told: of the earlier versions some "
                      "imported CTs of its image orientation (" +
                      Orientation() + ") with right and left exchanged and others as they are"),
                  std::string::npos)
            << notices[0];
        EXPECT_NE(notices[0].find(check), std::string::npos) << notices[0];
        const EarlierFrameDoseCheck dose = EarlierFrameRTDose(ct, dir.path(), "old");
        EXPECT_EQ(dose.Refusal, "");
        EXPECT_EQ(
            dose.Warning,
            "Warning: The project's CT was imported by an earlier version, and whether it is the patient's "
            "mirror image (image orientation " +
                Orientation() +
                ") cannot be told from its files: the RT Dose is placed on it as on a proper CT. Import the "
                "CT again from its DICOM series to tell it (where the new CT equals this one voxel for "
                "voxel, the project keeps its structures, plan and dose; where it differs, this CT was a "
                "mirror image)");
        EXPECT_NE(
            EarlierFrameRefusal(ct, dir.path(), "old", "structures").find("cannot be told from its files"),
            std::string::npos);
    }
    EXPECT_EQ(vtest::FolderSnapshot(dir.path()), before) << "a look changes nothing";

    // ---- the series where the DICOM objects come from
    {
        EXPECT_EQ(FindEarlierFrame(dir.path(), "old", false).Mirrored, -1) << "not in the project folder";
        const EarlierCTVerdict v = EarlierCTMirrored(ct, dir.path(), "old", Frame());
        EXPECT_EQ(v.Mirrored, mirrored ? 1 : 0);
        EXPECT_TRUE(v.SeriesFound);
        const EarlierFrameDoseCheck dose = EarlierFrameRTDose(ct, dir.path(), "old", Frame());
        EXPECT_EQ(dose.Warning, "");
        const std::string refusal =
            "Error: The project's CT is the patient's mirror image (the earlier version that imported it "
            "exchanged right and left; image orientation " +
            Orientation() + ", as its DICOM series in " + Frame().string() +
            " shows): import the CT again before importing ";
        EXPECT_EQ(dose.Refusal, mirrored ? refusal + "an RT Dose onto it" : "");
        EXPECT_EQ(EarlierFrameRefusal(ct, dir.path(), "old", "a plan", Frame()),
                  mirrored ? refusal + "a plan onto it" : "");
    }
    EXPECT_EQ(vtest::FolderSnapshot(dir.path()), before);

    // ---- the series in the project folder: the open compares
    {
        CopyFolder(Frame() / "ct", dir / "series");
        const EarlierFrameFindings f = FindEarlierFrame(dir.path(), "old", false);
        EXPECT_EQ(f.Mirrored, mirrored ? 1 : 0);
        EXPECT_EQ(f.SeriesFolder, dir.path().string());
        const std::vector<std::string> notices = EarlierFrameNotices(f);
        ASSERT_EQ(notices.size(), 1u);
        if (mirrored)
            EXPECT_EQ(
                notices[0],
                "Warning: The CT of this project is the patient's mirror image: the earlier version that "
                "imported it exchanged right and left (image orientation " +
                    Orientation() + "), as its DICOM series in " + dir.path().string() +
                    " shows voxel for voxel; the structures, plan isocentres and doses placed on it are "
                    "mirrored with it. Import the CT again: it replaces this CT, and its structures, plan "
                    "and dose go with it. Until then no structures, plan or RT Dose are imported onto it.");
        else // what is left is the half voxel of structures without a rule
            EXPECT_EQ(notices[0].rfind("Warning: The structures", 0), 0u) << notices[0];
        const EarlierFrameDoseCheck dose = EarlierFrameRTDose(ct, dir.path(), "old");
        EXPECT_EQ(dose.Refusal.empty(), !mirrored);
        EXPECT_EQ(dose.Warning, "");
        EXPECT_EQ(EarlierFrameRefusal(ct, dir.path(), "old", "structures").empty(), !mirrored);
    }
}

INSTANTIATE_TEST_SUITE_P(TwoReleases, EarlierCT,
                         ::testing::Combine(::testing::ValuesIn(kReleases), ::testing::ValuesIn(kCases)),
                         ParamName);

// The project of the case given a dose: the project file claims it.
void GiveDose(TProject& p, const TCTVolume& ct) {
    TDosVolume d(p.Path, p.Id, ct.GetBounds(), ct.SizeX, ct.SizeY, ct.SizeZ, kodRaw);
    TDosVolume u(p.Path, p.Id, ct.GetBounds(), ct.SizeX, ct.SizeY, ct.SizeZ, kodSTU);
    for (int64_t i = 0; i < ct.VoxelCount(); ++i) {
        d.dose()[i] = 1e-5 * double(1 + i % 7);
        u.dose()[i] = 1e-7;
    }
    d.SaveBinary(fs::path(p.Path) / (p.Id + "-dose.bin"), u);
    ASSERT_EQ(d.Error, 0);
    vtest::ClaimDose(p);
}

class ImportingTheCTAgain : public EarlierCT {};

// By macro: a proper CT imported again keeps every file of the project but
// its header, which gains the rule; the mirror image is replaced with its
// structures and dose, by the proper CT (the one the later release made).
TEST_P(ImportingTheCTAgain, KeepsTheResultsOfAProperCTAndReplacesAMirrorImage) {
    TProject p("", "", "", 1, 2);
    ASSERT_TRUE(p.LoadFromFile(dir / "old.vpj"));
    TCTVolume old(dir.path().string(), "old");
    old.LoadFromFile();
    ASSERT_EQ(old.Error, 0);
    GiveDose(p, old);
    ASSERT_TRUE(p.SaveToFile());
    const ProjectFiles before = Snapshot(dir.path());
    ASSERT_TRUE(before.files.count("old-dose.bin"));
    ASSERT_TRUE(before.files.count("old.sth"));
    const std::string planUID = p.Linac().PlanUID;
    const int32_t fields = p.Linac().nFields();

    TSCRIPTparams params;
    ScopedScriptParams sp(params);
    params.SP_Macomm = std::string(script::OK);
    params.SP_bools[0] = params.SP_bools[1] = params.SP_bools[2] = false; // as the fixtures were made
    ProjectCTImport adapter(p);
    ui.ConsoleLog.Clear();
    ASSERT_TRUE(ImportCTCommand(adapter, Frame())) << ui.ConsoleLog.Text();
    EXPECT_EQ(params.SP_Macomm, script::OK);
    const std::string console = ui.ConsoleLog.Text();
    const bool kept =
        console.find("The CT imported again is the project's CT voxel for voxel") != std::string::npos;
    EXPECT_EQ(kept, !mirrored) << console;
    EXPECT_EQ(console.find(
                  "Warning: The project's CT was the patient's mirror image (the earlier version that "
                  "imported it exchanged right and left): it is replaced, and its structures, plan and dose "
                  "go with it.") != std::string::npos,
              mirrored)
        << console;
    EXPECT_EQ(console.find("have been DELETED") != std::string::npos, mirrored) << console;

    TCTVolume now(dir.path().string(), "old");
    now.LoadFromFile();
    ASSERT_EQ(now.Error, 0);
    EXPECT_EQ(now.vTransform.FrameRule, CurrentFrameRule);
    TProject reread("", "", "", 1, 2);
    ASSERT_TRUE(reread.LoadForReading(dir / "old.vpj"));
    const ProjectFiles after = Snapshot(dir.path());
    if (!mirrored) {
        // Every file as it was (the project file too), the header but its rule and translation.
        EXPECT_EQ(after.header, before.header);
        EXPECT_EQ(after.files, before.files);
        EXPECT_TRUE(reread.QueryStatus(Segments::s3, StatusCalculated));
        EXPECT_EQ(reread.Linac().PlanUID, planUID);
        EXPECT_EQ(reread.Linac().nFields(), fields);
    } else {
        EXPECT_FALSE(after.files.count("old-dose.bin"));
        EXPECT_FALSE(after.files.count("old.sth"));
        EXPECT_FALSE(reread.QueryStatus(Segments::s3, StatusCalculated));
        EXPECT_TRUE(reread.Linac().PlanUID.empty());
        // The CT now is the one the later release made of the series, the proper one.
        EXPECT_EQ(after.files.at("old.ctvb"),
                  vtest::readFile(vtest::fixturesDir() / kReleases[1] / Case() / "old.ctvb"));
    }
    // Nothing is said any more of the CT.
    const EarlierFrameFindings f = FindEarlierFrame(dir.path(), "old", !reread.Linac().PlanUID.empty());
    EXPECT_FALSE(f.EarlierCT);
    EXPECT_EQ(f.Mirrored, 0);
}

INSTANTIATE_TEST_SUITE_P(TwoReleases, ImportingTheCTAgain,
                         ::testing::Combine(::testing::ValuesIn(kReleases), ::testing::ValuesIn(kCases)),
                         ParamName);

// The check is the patient's CT's: a project whose patient model is another
// (a water phantom, its dose that model's) replaces the CT files and the
// results as any import does, even where the series gives the same voxels.
TEST(ImportingTheCTAgainOfAnotherModel, ReplacesAsAnyImport) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    ui.SetMacroMode(true);
    vtest::TempDir program, dir;
    fs::copy(vtest::fixturesDir() / "geometry" / "programfolder", program.path(),
             fs::copy_options::recursive);
    ASSERT_TRUE(LoadPathsConfig(program.path().string()));
    fs::copy(vtest::fixturesDir() / kReleases[1] / "ffp", dir.path());
    TProject p("", "", "", 1, 2);
    ASSERT_TRUE(p.LoadFromFile(dir / "old.vpj"));
    TCTVolume old(dir.path().string(), "old");
    old.LoadFromFile();
    p.Patient.Model = pmPhantom;
    GiveDose(p, old);
    ASSERT_TRUE(p.SaveToFile());
    TSCRIPTparams params;
    ScopedScriptParams sp(params);
    params.SP_Macomm = std::string(script::OK);
    params.SP_bools[0] = params.SP_bools[1] = params.SP_bools[2] = false;
    ProjectCTImport adapter(p);
    ASSERT_TRUE(ImportCTCommand(adapter, vtest::fixturesDir() / "frame" / "ffp")) << ui.ConsoleLog.Text();
    EXPECT_EQ(ui.ConsoleLog.Text().find("voxel for voxel"), std::string::npos) << ui.ConsoleLog.Text();
    EXPECT_FALSE(fs::exists(dir / "old-dose.bin"));
    EXPECT_FALSE(fs::exists(dir / "old.sth"));
    EXPECT_EQ(p.Patient.Model, pmCT);
}

// In the dialog: the question before the old CT is deleted is asked once the
// new one is compared, only when it differs; No keeps the mirrored project as
// it was. The options of the stored CT are preset, so the same series gives
// the same volume.
TEST(ImportingTheCTAgainInTheDialog, AsksOnlyBeforeReplacingAMirrorImage) {
    for (const char* release : kReleases) {
        SCOPED_TRACE(release);
        HeadlessUiServices ui;
        ScopedUiServices scope(ui);
        vtest::TempDir program, dir;
        fs::copy(vtest::fixturesDir() / "geometry" / "programfolder", program.path(),
                 fs::copy_options::recursive);
        ASSERT_TRUE(LoadPathsConfig(program.path().string()));
        fs::copy(vtest::fixturesDir() / release / "ffp", dir.path());
        const bool mirrored = Values(dir / "import.txt").at("mirrored") == "yes";
        TProject p("", "", "", 1, 2);
        ASSERT_TRUE(p.LoadFromFile(dir / "old.vpj"));
        TCTVolume old(dir.path().string(), "old");
        old.LoadFromFile();
        GiveDose(p, old);
        ASSERT_TRUE(p.SaveToFile());
        const std::map<fs::path, std::string> before = Files(dir.path());

        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(vtest::fixturesDir() / "frame" / "ffp" / "ct"))
            files.push_back(e.path().string());
        std::sort(files.begin(), files.end());
        for (const Answer answer : {Answer::No, Answer::Yes}) {
            ProjectCTImport adapter(p);
            TDicomImport dlg(adapter);
            dlg.Files = files;
            dlg.FormShow();
            EXPECT_FALSE(dlg.Options.Reduce) << "the stored CT was not reduced";
            EXPECT_FALSE(dlg.Options.Compact);
            dlg.StartImport();
            ASSERT_TRUE(dlg.ImportOk);
            ui.Questions.clear();
            ui.Messages.clear();
            ui.Answers = {answer};
            const bool ok = dlg.ImportBtnClick();
            EXPECT_EQ(ui.Questions.size(), mirrored ? 1u : 0u);
            if (!mirrored) {
                EXPECT_TRUE(ok);
                ASSERT_EQ(ui.Messages.size(), 1u);
                EXPECT_EQ(
                    ui.Messages[0].Text.rfind("The CT imported again is the project's CT voxel for voxel", 0),
                    0u);
                EXPECT_TRUE(fs::exists(dir / "old-dose.bin"));
                EXPECT_TRUE(fs::exists(dir / "old.sth"));
                break;
            }
            if (answer == Answer::No) {
                EXPECT_FALSE(ok);
                EXPECT_EQ(Files(dir.path()), before) << "declined: nothing changes";
            } else {
                EXPECT_TRUE(ok);
                EXPECT_FALSE(fs::exists(dir / "old-dose.bin"));
                EXPECT_FALSE(fs::exists(dir / "old.sth"));
            }
        }
    }
}

} // namespace
