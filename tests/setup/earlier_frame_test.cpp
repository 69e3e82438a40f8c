// Projects that the release before the one-frame change wrote
// (tests/fixtures/oldproject, tools/make_oldproject_fixtures.py: the CT,
// structures and plan of each frame case imported by that release): which of
// their CTs are the patient's mirror image is measured on their voxels (the
// markers' patient positions fitted to the voxels that hold their CT numbers,
// here and, with numpy, in import.txt). Opened without their DICOM series at
// hand, the program must say that it cannot be told for those the files
// cannot tell (a later release wrote the same files of proper CTs), say that
// the structures and isocentres sit half a voxel off where they do (measured
// against the markers' voxels), and refuse structure and plan imports onto
// a mirrored CT: coming from the folder of the series, they name it for sure.
#include "dose/CTVolume.h"
#include "dose/PatientAxes.h"
#include "dose/StrucVolume.h"
#include "geometry/DicomHelpers.h"
#include "geometry/EarlierFrame.h"
#include "geometry/StructImport.h"
#include "model/MacroScript.h"
#include "model/PathsConfig.h"
#include "model/Project.h"
#include "model/TextFile.h"
#include "model/UiServices.h"
#include "setup/PlanImportModel.h"
#include "support/structproject.h"
#include "support/testsupport.h"

#include "marker_fit.h"

#include <gtest/gtest.h>

#include <map>

namespace fs = std::filesystem;
using namespace voren;
using frametest::Det;
using frametest::Fit;
using frametest::Mat;
using frametest::Vec;

namespace {

// key=value lines of a text file (the first of each key).
std::map<std::string, std::string> Values(const fs::path& file) {
    std::vector<std::string> lines;
    EXPECT_TRUE(ReadTextLines(file, lines)) << file;
    std::map<std::string, std::string> out;
    for (const std::string& l : lines)
        if (const size_t eq = l.find('='); eq != std::string::npos) out.emplace(l.substr(0, eq), l.substr(eq + 1));
    return out;
}

std::map<fs::path, std::string> Files(const fs::path& dir) {
    std::map<fs::path, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename()] = vtest::readFile(e.path());
    return out;
}

class EarlierProjects : public ::testing::TestWithParam<const char*> {
protected:
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    vtest::TempDir program, dir;
    void SetUp() override {
        fs::copy(vtest::fixturesDir() / "geometry" / "programfolder", program.path(), fs::copy_options::recursive);
        ASSERT_TRUE(LoadPathsConfig(program.path().string()));
        fs::copy(vtest::fixturesDir() / "oldproject" / GetParam(), dir.path());
        ui.SetMacroMode(true);
    }
    fs::path Frame() const { return vtest::fixturesDir() / "frame" / GetParam(); }
};

TEST_P(EarlierProjects, TheirMirroredCTsAndHalfVoxelOffsetsAreToldAndMirroredCTsTakeNoImports) {
    const auto made = Values(dir / "import.txt");
    const auto project = Values(dir / "old.vpj");
    const bool hasPlan = !project.at("PLANUID").empty();
    EXPECT_EQ(hasPlan, made.at("plan") == "imported");

    // ---- the old CT against the markers
    TCTVolume ct(dir.path().string(), "old");
    ct.LoadFromFile();
    ASSERT_EQ(ct.Error, 0);
    const std::vector<frametest::Marker> markers = frametest::Markers(Frame());
    ASSERT_EQ(markers.size(), 4u);
    const std::vector<std::array<int64_t, 3>> voxel = frametest::MarkerVoxels(ct, markers);
    ASSERT_EQ(voxel.size(), markers.size());
    std::vector<Vec> P, V;
    for (size_t k = 0; k < markers.size(); ++k) {
        P.push_back(markers[k].p);
        V.push_back(frametest::VoxelCentre(ct, voxel[k]));
    }
    Mat A{};
    Vec b{};
    ASSERT_TRUE(Fit(P, V, A, b));
    const bool mirrored = Det(A) < 0;
    EXPECT_EQ(made.at("mirrored"), mirrored ? "yes" : "no") << "the numpy measurement disagrees";

    // ---- what the program finds and says when the project is opened
    const EarlierFrameFindings f = FindEarlierFrame(dir.path(), "old", hasPlan);
    EXPECT_TRUE(f.CTFromDicom);
    EXPECT_TRUE(f.EarlierCT);
    // (Not at hand in the project folder: a mirrored CT cannot be told from a proper one.)
    EXPECT_EQ(f.Mirrored, mirrored ? -1 : 0);
    EXPECT_FALSE(f.SeriesFound);
    EXPECT_TRUE(f.EarlierStructures);
    EXPECT_EQ(f.EarlierIsocentres, hasPlan);
    const std::vector<std::string> notices = EarlierFrameNotices(f);
    ASSERT_EQ(notices.size(), 1u);
    if (mirrored) {
        EXPECT_EQ(notices[0],
                  "Warning: The CT of this project was imported by an earlier version, and whether it is the "
                  "patient's mirror image cannot be told: of the earlier versions some imported CTs of its "
                  "image orientation (" +
                      made.at("orientation") +
                      ") with right and left exchanged and others as they are, and their files are the same "
                      "either way; its DICOM series is not at hand to compare. Importing the CT again from "
                      "its DICOM series tells it and is harmless: where the new CT equals this one voxel for "
                      "voxel, the project keeps its structures, plan and dose and only records how the CT "
                      "was placed; where it differs, this CT was a mirror image and the import replaces it "
                      "and its results. Until then no structures or plan are imported onto it, and an RT "
                      "Dose compared with its dose is compared with this warning.");
    } else {
        EXPECT_EQ(notices[0], std::string("Warning: The ") +
                                  (hasPlan ? "structures and plan isocentres" : "structures") +
                                  " of this project were imported by an earlier version: they sit half a voxel off "
                                  "the CT voxels that hold them when it was one before the last (its files cannot "
                                  "tell). Import the CT again, with its structures and plan, to place them on its "
                                  "voxels.");
    }

    if (!mirrored) {
        // ---- what the notice says holds: half a voxel towards the lower
        // indices from the marker's voxel centre.
        const double half[3] = {ct.resX / 2, ct.resY / 2, ct.resZ / 2};
        if (hasPlan) {
            double iso[3];
            ASSERT_TRUE(ParseDouble(project.at("F(1)ISOx"), iso[0]));
            ASSERT_TRUE(ParseDouble(project.at("F(1)ISOy"), iso[1]));
            ASSERT_TRUE(ParseDouble(project.at("F(1)ISOz"), iso[2]));
            for (size_t a = 0; a < 3; ++a) // the project file keeps 0.01 cm
                EXPECT_NEAR(iso[a], V[2][a] - half[a], 0.0051) << "isocentre, axis " << a;
        }
        TStrucVolume sv(ct, dir.path().string(), "old");
        sv.LoadFromFile();
        ASSERT_EQ(sv.Error, 0);
        ASSERT_EQ(sv.StrCount, 4);
        for (int32_t s = 0; s < 4; ++s) {
            const size_t k = size_t(sv.StrList[size_t(s)].ID[1] - '0');
            ASSERT_EQ(sv.StrList[size_t(s)].cpolyg.size(), 1u);
            // Contour points: (x, z) of the volume in the plane of the contour.
            Vec c{};
            const auto& pts = sv.StrList[size_t(s)].cpolyg[0].pVertices;
            for (const T3DFPoint& q : pts) {
                c[0] += q.X / double(pts.size());
                c[2] += q.Y / double(pts.size());
            }
            EXPECT_NEAR(c[0], V[k][0] - half[0], 1e-6) << "contour of M" << k << ", x";
            EXPECT_NEAR(c[2], V[k][2] - half[2], 1e-6) << "contour of M" << k << ", z";
        }
    }

    // ---- imports onto the old CT
    const std::map<fs::path, std::string> before = Files(dir.path());
    const std::string refusal = EarlierFrameRefusal(ct, dir.path(), "old", "structures");
    EXPECT_EQ(refusal.empty(), !mirrored);
    {
        TSCRIPTparams params;
        ScopedScriptParams sp(params);
        vtest::StructImportProject sproject(dir.path(), "old");
        ui.ConsoleLog.Lines.clear();
        const bool ok = ImportStructuresCommand(sproject, Frame());
        EXPECT_EQ(ok, !mirrored) << ui.ConsoleLog.Text();
        if (mirrored) {
            EXPECT_EQ(refusal,
                      "Error: The project's CT was imported by an earlier version, and whether it is the "
                      "patient's mirror image (image orientation " +
                          made.at("orientation") +
                          ") cannot be told from its files: import the CT again from its DICOM series before "
                          "importing structures onto it (where the new CT equals this one voxel for voxel, "
                          "the project keeps its structures, plan and dose; where it differs, this CT was a "
                          "mirror image)");
            // The structure set comes from the folder of the CT's series: imported there, it tells.
            EXPECT_NE(ui.ConsoleLog.Text().find(
                          "Error: The project's CT is the patient's mirror image (the earlier version that "
                          "imported it exchanged right and left; image orientation " +
                          made.at("orientation") + ", as its DICOM series in " + Frame().string() +
                          " shows): import the CT again before importing structures onto it"),
                      std::string::npos)
                << ui.ConsoleLog.Text();
            EXPECT_EQ(Files(dir.path()), before);
        } else {
            // Imported now, the contours centre on their markers and say by which rule.
            TStrucVolume sv(ct, dir.path().string(), "old");
            sv.LoadFromFile();
            ASSERT_EQ(sv.Error, 0);
            EXPECT_EQ(sv.FrameRule, CurrentFrameRule);
            for (int32_t s = 0; s < sv.StrCount; ++s) {
                const size_t k = size_t(sv.StrList[size_t(s)].ID[1] - '0');
                Vec c{};
                const auto& pts = sv.StrList[size_t(s)].cpolyg[0].pVertices;
                for (const T3DFPoint& q : pts) {
                    c[0] += q.X / double(pts.size());
                    c[2] += q.Y / double(pts.size());
                }
                EXPECT_NEAR(c[0], V[k][0], 1e-6) << "M" << k;
                EXPECT_NEAR(c[2], V[k][2], 1e-6) << "M" << k;
            }
            EXPECT_FALSE(FindEarlierFrame(dir.path(), "old", false).EarlierStructures);
            EXPECT_TRUE(EarlierFrameNotices(FindEarlierFrame(dir.path(), "old", false)).empty());
        }
    }
    // The plan: refused onto a mirrored CT before anything else is looked at.
    TProject tp{"old", "old", "", 7, 2};
    tp.Path = dir.path().string();
    std::vector<std::string> lines;
    PlanImportModel plan(tp, [&](KindOfOutput, const std::string& line) { lines.push_back(line); });
    plan.PlanFileName = (Frame() / "plan.dcm").string();
    TCTVolume ctNow(dir.path().string(), "old");
    ctNow.LoadFromFile();
    ASSERT_EQ(ctNow.Error, 0);
    plan.CTVol = &ctNow;
    const std::string planRefusal = EarlierFrameRefusal(ctNow, dir.path(), "old", "a plan", Frame());
    if (mirrored) {
        EXPECT_FALSE(plan.DecodePlan());
        EXPECT_NE(std::find(lines.begin(), lines.end(), planRefusal), lines.end());
        EXPECT_NE(planRefusal.find("before importing a plan onto it"), std::string::npos);
    } else {
        EXPECT_TRUE(planRefusal.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(PreviousRelease, EarlierProjects,
                         ::testing::Values("hfs", "ffs", "ffs-identity", "hfp", "hfp-identity", "ffp", "ffp-identity",
                                           "hfs-flipped", "hfdr", "hfdl", "ffdr", "ffdl"),
                         [](const auto& info) { return vtest::FolderTestName(info.param); });

// Headers and reference data that record no orientation: whether an earlier
// version mirrored the CT cannot be told, and the notice and the refusals say so.
TEST(EarlierFrame, WithoutAnOrientationItCannotBeTold) {
    vtest::TempDir dir;
    fs::copy(vtest::fixturesDir() / "oldproject" / "hfs", dir.path());
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadTextLines(dir / "old.ctvh", lines));
    std::erase_if(lines, [](const std::string& l) { return l.rfind("Transform-or-", 0) == 0; });
    ASSERT_TRUE(SaveTextLines(dir / "old.ctvh", lines, LineEnd::CRLF));
    dicom::DICOMInternalData ref;
    ASSERT_TRUE(dicom::LoadDICOMInternalData(dir / "old", ref));
    // The reference data's image orientation tells it without the header's.
    EarlierFrameFindings f = FindEarlierFrame(dir.path(), "old", true);
    EXPECT_EQ(f.Mirrored, 0);
    EXPECT_EQ(f.Orientation, "1\\0\\0\\0\\1\\0");
    // One that some earlier versions mirrored: the files cannot tell.
    ref.ixOrientation = "1\\0\\0\\0\\-1\\0";
    ASSERT_TRUE(dicom::SaveDICOMInternalData(dir / "old", ref));
    EXPECT_EQ(FindEarlierFrame(dir.path(), "old", true).Mirrored, -1);
    ref.ixOrientation.clear();
    ASSERT_TRUE(dicom::SaveDICOMInternalData(dir / "old", ref));
    f = FindEarlierFrame(dir.path(), "old", true);
    EXPECT_EQ(f.Mirrored, -1);
    const std::vector<std::string> notices = EarlierFrameNotices(f);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(
        notices[0].find("whether it is the patient's mirror image cannot be told: its files record no image "
                        "orientation; its DICOM series is not at hand to compare. Importing the CT again"),
        std::string::npos)
        << notices[0];
    TCTVolume ct(dir.path().string(), "old");
    ct.LoadHeaderFromFile();
    EXPECT_EQ(
        EarlierFrameRefusal(ct, dir.path(), "old", "structures"),
        "Error: The project's CT was imported by an earlier version, and whether it is the patient's mirror "
        "image cannot be told from its files: import the CT again from its DICOM series before importing "
        "structures onto it (where the new CT equals this one voxel for voxel, the project keeps its "
        "structures, plan and dose; where it differs, this CT was a mirror image)");
}

// A CT, structure set and plan reference data of this version record their
// rule; a slab phantom is no DICOM CT. Nothing is said then.
TEST(EarlierFrame, DataOfThisVersionAreNotFlagged) {
    vtest::TempDir dir;
    fs::copy(vtest::fixturesDir() / "oldproject" / "hfs", dir.path());
    TCTVolume ct(dir.path().string(), "old");
    ct.LoadFromFile();
    ASSERT_EQ(ct.Error, 0);
    ct.vTransform.FrameRule = CurrentFrameRule;
    ct.SaveToFile();
    ASSERT_EQ(ct.Error, 0);
    EXPECT_NE(vtest::readFile(dir / "old.ctvh").find("Frame-Rule=2\r\n"), std::string::npos);
    TStrucVolume sv(ct, dir.path().string(), "old");
    sv.LoadFromFile();
    ASSERT_EQ(sv.Error, 0);
    sv.FrameRule = CurrentFrameRule;
    sv.SaveToFile();
    ASSERT_EQ(sv.Error, 0);
    EXPECT_NE(vtest::readFile(dir / "old.sth").find("\r\n# Frame-Rule=2\r\n"), std::string::npos);
    dicom::DICOMInternalData ref;
    ASSERT_TRUE(dicom::LoadDICOMInternalData(dir / "old", ref));
    ref.ixPlanFrame = "2";
    ASSERT_TRUE(dicom::SaveDICOMInternalData(dir / "old", ref));
    const EarlierFrameFindings f = FindEarlierFrame(dir.path(), "old", true);
    EXPECT_TRUE(f.CTFromDicom);
    EXPECT_FALSE(f.EarlierCT || f.EarlierStructures || f.EarlierIsocentres);
    EXPECT_TRUE(EarlierFrameNotices(f).empty());
    // Read back: the same records.
    TCTVolume again(dir.path().string(), "old");
    again.LoadHeaderFromFile();
    EXPECT_EQ(again.vTransform.FrameRule, CurrentFrameRule);
    TStrucVolume sagain(again, dir.path().string(), "old");
    sagain.LoadDescriptor();
    EXPECT_EQ(sagain.FrameRule, CurrentFrameRule);
    EXPECT_EQ(sagain.StrCount, 4);
    // No image identifiers: no DICOM CT.
    ct.UIDCount = 0;
    ct.vTransform.FrameRule = 0;
    ct.SaveToFile();
    EXPECT_FALSE(FindEarlierFrame(dir.path(), "old", true).CTFromDicom);
    EXPECT_TRUE(EarlierFrameNotices(FindEarlierFrame(dir.path(), "old", true)).empty());
}

} // namespace
