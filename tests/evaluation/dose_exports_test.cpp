// Plane and profile exports of the Dose Evaluation window, the shift of the
// external dose and the denoising, on small volumes with known voxels.
#include "evaluation/DoseEvalModel.h"
#include "evaluation/DoseExports.h"

#include "doseeval_fakes.h"
#include "dose/DoseCurve.h"
#include "dose/DoseReport.h"
#include "dose/DoseShift.h"
#include "model/DoseCalib.h"
#include "model/Format.h"
#include "model/Project.h"
#include "support/runtool.h"
#include "support/testsupport.h"
#include "support/uitest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

using namespace dosetest;
namespace fs = std::filesystem;

namespace {

// Builds a dose volume whose voxel (i, j, k) holds f(i, j, k). Box derives the upper bounds from
// origin, count and size, so 40 voxels of 0.25 cm from -5 end at +5.
std::unique_ptr<TDosVolume> Grid(int nx, int ny, int nz, double res, double x0, double y0, double z0,
                                 const std::function<double(int, int, int)>& f) {
    auto d = std::make_unique<TDosVolume>("", "dose", Box(nx, ny, nz, res, x0, y0, z0), nx, ny, nz, kodRaw);
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) d->SetValueAtVoxel(i, j, k, f(i, j, k));
    // The extremes are taken after the last voxel is written, so they describe the finished dose.
    d->SetMaxMin();
    return d;
}

// Runs python3 on the plane reader; its output text in `out`.
int RunReader(const fs::path& dir, const std::vector<std::string>& args, std::string& out) {
    std::vector<std::string> all{(fs::path(VOREN_SOURCE_DIR) / "tests/evaluation/opg_plane.py").string()};
    all.insert(all.end(), args.begin(), args.end());
    const vtest::ToolResult r = vtest::RunTool("/usr/bin/python3", all, dir);
    out = r.output;
    // A process that did not start gives -100, so the caller's comparison with exit code 0 fails
    // for that as it does for a reader that reports a mismatch.
    return r.started ? r.exitCode : -100;
}

// Checks for the interpreter first and then tries the import itself, because python3 can be
// present without numpy.
bool NumpyAvailable(const fs::path& dir) {
    if (!fs::exists("/usr/bin/python3")) return false;
    const vtest::ToolResult r = vtest::RunTool("/usr/bin/python3", {"-c", "import numpy"}, dir);
    return r.started && r.exitCode == 0;
}

// Dumps the voxels as bare doubles in the machine's byte order, without a header. The reader
// therefore has to be told nx, ny and nz on its command line.
void WriteRaw(const TDosVolume& v, const fs::path& file) {
    std::ofstream f(file, std::ios::binary);
    f.write(reinterpret_cast<const char*>(v.dose()), std::streamsize(v.VoxelCount() * sizeof(double)));
}

class Exports : public vtest::UiFixture {};

} // namespace

TEST_F(Exports, ProposedNamesByAxisAndSign) {
    struct Row {
        int axis;
        double position;
        const char* word;
        const char* name;
    };
    // 0.25 cm voxels from -5 cm on every axis.
    auto v = Grid(40, 40, 40, 0.25, -5, -5, -5, [](int, int, int) { return 1.0; });
    // The number in a name is the low edge of the voxel plane in hundredths of a cm, and a
    // fraction of the position is dropped. Position 10.75 falls in plane 10, and -5 + 10 * 0.25 =
    // -2.5 cm gives (-250); position 19.5 falls in plane 19, and -5 + 19 * 0.25 = -0.25 cm gives
    // (-25).
    for (const Row& r : {Row{1, 10, "MC", "axial-dose-plane-(-250)-MC"},
                         Row{1, 10.75, "MC", "axial-dose-plane-(-250)-MC"},
                         Row{0, 25, "MC", "sagittal-dose-plane-(125)-MC"},
                         Row{2, 20, "external", "coronal-dose-plane-(0)-external"},
                         Row{2, 39, "external", "coronal-dose-plane-(475)-external"},
                         Row{0, 0, "MC", "sagittal-dose-plane-(-500)-MC"},
                         Row{1, 19.5, "external", "axial-dose-plane-(-25)-external"}}) {
        // Axis 0 cuts a sagittal, 1 an axial and 2 a coronal plane. The position is counted in
        // voxels from the low end of the volume, not in cm.
        const DosePlaneCut c = CutDosePlane(*v, r.axis, r.position, false);
        ASSERT_TRUE(c.Plane) << r.name;
        EXPECT_EQ(ProposedPlaneFileName(c, r.word), r.name);
    }
    EXPECT_EQ(PlaneSaveTitle("MC"), "Save the MC dose plane as a text file");
    EXPECT_EQ(PlaneSavedMessage("external", "/a/b.opg"), "The external dose plane was saved in the file: /a/b.opg");
    // No plane outside the volume.
    EXPECT_FALSE(CutDosePlane(*v, 1, 40, false).Plane);
    // The planes are numbered 0 to 39, so 40 above is the first position past the end and -1 lies
    // before the start.
    EXPECT_FALSE(CutDosePlane(*v, 1, -1, false).Plane);
    // Axes run from 0 to 2; an unknown axis gives an empty cut.
    EXPECT_FALSE(CutDosePlane(*v, 3, 1, false).Plane);
}

TEST_F(Exports, PlaneIsInterpolatedSliceIsNot) {
    // Doses quadratic along y: an interpolated plane differs from both neighbours.
    const auto f = [](int i, int j, int k) { return 1.0 + i + 100.0 * k + 0.5 * j * j; };
    auto v = Grid(3, 45, 4, 1, 0, 0, 0, f);
    // The last argument chooses between the mean of the two neighbouring planes (false) and the
    // voxel plane as stored (true). At pixel (0, 0) planes 40 and 41 hold 801 and 841.5, so the
    // interpolated value is 821.25 and the slice keeps 801.
    const DosePlaneCut plane = CutDosePlane(*v, 1, 40.5, false);
    const DosePlaneCut slice = CutDosePlane(*v, 1, 40.5, true);
    ASSERT_TRUE(plane.Plane && slice.Plane);
    EXPECT_DOUBLE_EQ(plane.Coordinate, 40);
    EXPECT_DOUBLE_EQ(slice.Coordinate, 40);
    ASSERT_EQ(plane.Plane->Wdt, 3);
    ASSERT_EQ(plane.Plane->Hgt, 4);
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 3; ++i) {
            // An axial cut has x along its rows and z down its columns, with x running fastest.
            // The factor 3 is the plane's width, so pixel (2, 3) is offset 11, the last of 12.
            const int64_t off = i + 3 * k;
            EXPECT_DOUBLE_EQ(plane.Plane->GetValueAtOffset(off), (f(i, 40, k) + f(i, 41, k)) / 2);
            EXPECT_DOUBLE_EQ(slice.Plane->GetValueAtOffset(off), f(i, 40, k));
        }
    // The dose grows with i and k, so the maximum sits at the last pixel: 1 + 2 + 300 + 800 = 1103
    // in the slice and (1103 + 1143.5) / 2 = 1123.25 in the interpolated plane.
    EXPECT_DOUBLE_EQ(slice.Plane->sMax, f(2, 40, 3));
    EXPECT_DOUBLE_EQ(plane.Plane->sMax, (f(2, 40, 3) + f(2, 41, 3)) / 2);
}

TEST_F(Exports, OpgIsNormalisedUnlessGyAndReadsBackAsTheNumpySlice) {
    vtest::TempDir tmp;
    const int nx = 6, ny = 5, nz = 4;
    const auto f = [](int i, int j, int k) { return 0.25 + 0.5 * i + 3.0 * j + 0.125 * k * k; };
    auto v = Grid(nx, ny, nz, 0.5, -1.5, -2.5, 0, f);
    // The reference for the reader comes straight from the voxel buffer, so it shares no code with
    // the plane cut or the plane writer.
    WriteRaw(*v, tmp / "vol.raw");
    const bool numpy = NumpyAvailable(tmp.path());
    struct Row {
        int axis, index;
        const char* units;
    };
    for (const Row& r : {Row{1, 2, "eV/g"}, Row{1, 2, "Gy"}, Row{0, 3, "Rel."}, Row{2, 1, "Gy"},
                         Row{1, 2, "Gy (not calibrated)"}}) {
        SCOPED_TRACE(std::to_string(r.axis) + " " + r.units);
        DosePlaneCut c = CutDosePlane(*v, r.axis, r.index, false);
        ASSERT_TRUE(c.Plane);
        // A prefix test, so that "Gy (not calibrated)" is treated as Gy too.
        const bool gy = std::string(r.units).rfind("Gy", 0) == 0;
        // The maximum has to be read before the write, because WriteDosePlane scales the plane it
        // is given: unless the units are Gy, the plane's own maximum is 100 afterwards.
        const double max = c.Plane->sMax;
        std::string written;
        // The format flag decides the extension, not the requested name: plane.txt becomes
        // plane.opg, and the name really used comes back in `written`.
        ASSERT_TRUE(WriteDosePlane(c, (tmp / "plane.txt").string(), true, r.units, "MC", {}, &written));
        EXPECT_EQ(written, (tmp / "plane.opg").string());
        EXPECT_DOUBLE_EQ(c.Plane->sMax, gy ? max : 100.0);
        const std::string text = vtest::readFile(written);
        EXPECT_NE(text.find("Workspace Name:     MC\r\n"), std::string::npos);
        // Doses in Gy are written in mGy, whether calibrated or not; other units keep their own
        // label.
        EXPECT_NE(text.find(gy ? "Data Unit:          mGy" : std::string("Data Unit:          ") + r.units),
                  std::string::npos);
        if (!gy) { EXPECT_NE(text.find("100.000"), std::string::npos); }
        if (!numpy) continue;
        std::string out;
        // The last argument tells the reader the scale: 1000 turns the Gy of the raw volume into
        // the mGy of the file, and 0 is passed for the normalised planes.
        EXPECT_EQ(RunReader(tmp.path(),
                            {written, (tmp / "vol.raw").string(), std::to_string(nx), std::to_string(ny),
                             std::to_string(nz), std::to_string(r.axis), std::to_string(r.index), gy ? "1000" : "0"},
                            out),
                  0)
            << out;
    }
    // The skip comes after the loop, so the checks of name, header and maximum have run even where
    // numpy is missing.
    if (!numpy) GTEST_SKIP() << "python3 with numpy is not installed (tools/setup.sh)";
}

TEST_F(Exports, OtherFiltersWriteTheTextTable) {
    vtest::TempDir tmp;
    auto v = Grid(3, 3, 3, 1, 0, 0, 0, [](int i, int j, int k) { return 1.0 + i + j + k; });
    DosePlaneCut c = CutDosePlane(*v, 2, 1.5, false);
    std::string written;
    // With the format flag false the table goes to a .dat file, even when the requested name ends
    // in .opg.
    ASSERT_TRUE(WriteDosePlane(c, (tmp / "cut.opg").string(), false, "eV/g", "MC",
                               PlaneExportInfo{"P1", "Name", "Linac", 2, 6}, &written));
    EXPECT_EQ(written, (tmp / "cut.dat").string());
    EXPECT_FALSE(fs::exists(tmp / "cut.opg"));
    const std::string text = vtest::readFile(written);
    EXPECT_NE(text.find("# Slice index:   2\r\n"), std::string::npos);
    // The cut at 1.5 is labelled with the low edge of plane 1, 0 + 1 * 1 cm, although its values
    // are the means of planes 1 and 2.
    EXPECT_NE(text.find("# Plane position: 1.00\r\n"), std::string::npos);
    EXPECT_NE(text.find("# Project ID: P1"), std::string::npos);
    // Interpolated values, not normalised: (1 + 0 + 0 + 1 + 1 + 0 + 0 + 2) / 2 at the first pixel.
    EXPECT_NE(text.find("0 0 0.0000 0.0000 2.5000\r\n"), std::string::npos);
}

TEST_F(Exports, AllZeroPlaneIsWrittenWithoutScaling) {
    vtest::TempDir tmp;
    auto v = Grid(3, 3, 3, 1, 0, 0, 0, [](int, int, int) { return 0.0; });
    DosePlaneCut c = CutDosePlane(*v, 2, 1, false);
    std::string written;
    // This format normalises doses in eV/g to a maximum of 100. Here the maximum is 0, and
    // dividing by it would put nan or inf into the text.
    ASSERT_TRUE(WriteDosePlane(c, (tmp / "zero").string(), true, "eV/g", "MC", {}, &written));
    const std::string text = vtest::readFile(written);
    EXPECT_EQ(text.find("nan"), std::string::npos);
    EXPECT_EQ(text.find("inf"), std::string::npos);
    EXPECT_NE(text.find("0.000"), std::string::npos);
}

namespace {

// Makes a profile along z at x = 1, y = 2 with four bins of 1 cm and the values scale * 1 to scale
// * 4. Different scales keep the curves of one panel apart: 2 gives 2, 4, 6, 8 and -1 gives -1 to
// -4.
std::unique_ptr<TDoseCurve> Curve(const std::string& title, double scale) {
    World3d ws;
    ws.xMin = ws.xMax = 1;
    ws.yMin = ws.yMax = 2;
    ws.zMin = 0;
    ws.zMax = 4;
    ws.zbin = 1;
    ws.axis = AxisZ;
    ws.direction = vdAxisZ;
    auto c = std::make_unique<TDoseCurve>(title, ws, 4);
    for (int i = 0; i < 4; ++i) c->pDose[size_t(i)] = scale * (i + 1);
    return c;
}

} // namespace

TEST_F(Exports, ProfileTextHoldsTheThreeCurvesInOrder) {
    views::PanelState st;
    CurvPanelModel m(st);
    m.f.curvtype = ctProfileZ;
    // Index 2 is the z profile. The Monte Carlo, external, difference and HU curves sit in
    // separate arrays under the same index.
    m.Profiles[2] = Curve("Depth dose profile Z", 1);
    m.eProfiles[2] = Curve("Depth  (external) dose profile Z", 2);
    m.sProfiles[2] = Curve("Dose Difference MC-external", -1);
    m.huProfiles[2] = Curve("HU profile Z", 10);
    const auto lines = DoseProfileLines(m, 2, "Gy");
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    // The headings are searched with their leading tab and their offsets compared below, which
    // proves the order of the columns and not just their presence.
    const size_t a = all.find("\tMonte Carlo Dose [Gy]"), b = all.find("\tExternal Dose [Gy]"),
                 c = all.find("\tDose difference [Gy]");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(c, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_NE(all.find("# Bin coordinate corresponds to the low end"), std::string::npos);
    // The HU curve is set in the same panel but belongs to HUProfileLines, so it must not appear
    // among the dose curves.
    EXPECT_EQ(all.find("HU profile"), std::string::npos);
    // The other axes have no curves.
    EXPECT_TRUE(DoseProfileLines(m, 0, "Gy").empty());
    const auto hu = HUProfileLines(m, 2);
    std::string h;
    for (const auto& l : hu) h += l + "\n";
    EXPECT_NE(h.find("\tHU profile [HU]"), std::string::npos);
    EXPECT_EQ(h.find("Monte Carlo"), std::string::npos);

    vtest::TempDir tmp;
    // Unlike a plane export, the profile writer uses the file name as given, with an odd extension
    // too.
    const fs::path file = tmp / "profiles.anything";
    ASSERT_TRUE(SaveProfileText(file.string(), lines));
    std::string want;
    // The lines carry no line ends of their own; the writer adds a CR LF after each, the last
    // included.
    for (const auto& l : lines) want += l + "\r\n";
    EXPECT_EQ(vtest::readFile(file), want);
}

TEST_F(Exports, ProfileWriteFailureIsReported) {
    vtest::TempDir tmp;
    { std::ofstream(tmp / "file") << "x"; }
    // The path goes through a regular file as if it were a folder, so opening it fails whatever
    // rights the user running the test has.
    const std::string bad = (tmp / "file" / "p.dat").string();
    ExpectError(TextFileError);
    EXPECT_FALSE(SaveProfileText(bad, {"a"}));
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Text, TextFileError + bad);
}

// ---- through the window model

namespace {

// The panels are declared before the model because it is constructed with their addresses; members
// are destroyed in reverse order, so the panels also outlive it.
struct Window {
    FakeSlice ax, sg, co;
    FakeCurves cv;
    DoseEvalModel m{{&ax, &sg, &co}, &cv, DoseViewsHost{}, DoseEvalHost{}};
    std::unique_ptr<TProject> p = std::make_unique<TProject>("W1", "Window", "W1.vpj", 7, 2);
    // Dose f on nx x ny x nz voxels of `res` cm, uncertainty 2 % of it.
    void Adopt(int nx, int ny, int nz, double res, const std::function<double(int, int, int)>& f) {
        auto ct = MakeCT(nx, ny, nz, res);
        auto d = MakeDose(nx, ny, nz, f, res);
        auto u = MakeDose(nx, ny, nz, [&](int i, int j, int k) { return 0.02 * f(i, j, k); }, res);
        // The volumes are handed over first, and Begin then starts the window on them for the
        // project. The two nulls and zeros of other tests aside, no structures are passed here.
        ASSERT_TRUE(m.Adopt(std::move(ct), std::move(d), std::move(u), nullptr, 0));
        m.Begin(*p);
    }
};

} // namespace

TEST_F(Exports, ProfilesThroughTheModelNeedAProfileAndAnExternalDose) {
    Window w;
    w.Adopt(4, 4, 4, 1, [](int i, int j, int k) { return 1.0 + i + j + k; });
    w.cv.c.curvtype = ctProfileX;
    // The curve type alone is not enough: without an external dose there is nothing to save yet.
    EXPECT_FALSE(w.m.CanSaveProfiles());
    auto ext = MakeDose(4, 4, 4, [](int i, int j, int k) { return 1.0 + i + j + k; });
    ASSERT_TRUE(w.m.LoadExternalDicom(std::move(ext), "RELATIVE", "rt.dcm", *w.p));
    // RELATIVE units cannot be determined, which raises a warning; it is dropped here because it
    // is not what this test is about.
    Ui.Messages.clear();
    vtest::TempDir tmp;
    // FakeCurves only records the updates asked of it and builds no curves, so the test puts the x
    // profile into its slot itself.
    w.cv.model.Profiles[0] = Curve("Lateral dose profile X", 1);
    for (CurveTypes t : {ctProfileX, ctProfileY, ctProfileZ}) {
        w.cv.c.curvtype = t;
        EXPECT_TRUE(w.m.CanSaveProfiles());
    }
    w.cv.c.curvtype = ctProfileX;
    EXPECT_TRUE(w.m.SaveProfiles((tmp / "x.dat").string(), false));
    EXPECT_NE(vtest::readFile(tmp / "x.dat").find("Monte Carlo Dose"), std::string::npos);
    // DVHs: nothing is written.
    w.cv.c.curvtype = ctDVH;
    EXPECT_FALSE(w.m.CanSaveProfiles());
    // The flag selects the HU profile (true) or the dose curves (false); both are refused while
    // DVHs are shown.
    EXPECT_FALSE(w.m.SaveProfiles((tmp / "dvh.dat").string(), false));
    EXPECT_FALSE(w.m.SaveProfiles((tmp / "dvh-hu.dat").string(), true));
    EXPECT_FALSE(fs::exists(tmp / "dvh.dat"));
    EXPECT_FALSE(fs::exists(tmp / "dvh-hu.dat"));
}

TEST_F(Exports, SelectedViewPlaneIsSavedAndConfirmed) {
    Window w;
    w.Adopt(4, 6, 5, 0.5, [](int i, int j, int k) { return 1.0 + i + 10.0 * j + 100.0 * k; });
    vtest::TempDir tmp;
    w.p->Path = tmp.path().string();
    ASSERT_TRUE(w.m.CanSavePlane(false));
    EXPECT_FALSE(w.m.CanSavePlane(true));
    // Child 0 is the axial view (y); put it on plane 2.
    w.m.Views.SelectChild(0, true);
    ASSERT_EQ(w.m.Views.ViewPlanes[0].Axis, 1);
    // Positions count voxels: plane 2 of 0.5 cm starts at 1 cm, hence the (100) in the proposed
    // name.
    w.m.Views.ViewPlanes[0].Position = 2;
    DosePlaneCut cut = w.m.CutSelectedPlane(true, false);
    ASSERT_TRUE(cut.Plane);
    EXPECT_EQ(ProposedPlaneFileName(cut, "MC"), "axial-dose-plane-(100)-MC");
    // The name is passed without an extension, and the message must show the completed name so
    // that the user can find the file.
    ASSERT_TRUE(w.m.SavePlane(cut, false, (tmp / "axial-dose-plane-(100)-MC").string(), true, *w.p));
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Kind, MessageKind::Information);
    EXPECT_EQ(Ui.Messages[0].Text,
              "The MC dose plane was saved in the file: " + (tmp / "axial-dose-plane-(100)-MC.opg").string());
    // Saving uses up the cut; another export needs a new one.
    EXPECT_FALSE(cut.Plane);
    // The curve view has no plane.
    w.m.Views.SelectChild(3, true);
    EXPECT_FALSE(w.m.CutSelectedPlane(false, false).Plane);
}

// A dose in Gy without a calibration: the text plane says so, the OmniPro
// file (which knows mGy only) is in mGy and not normalised.
TEST_F(Exports, PlaneOfAnUncalibratedDoseInGySaysSo) {
    Window w;
    w.Adopt(4, 6, 5, 0.5, [](int i, int j, int k) { return 1.0 + i + 10.0 * j + 100.0 * k; });
    vtest::TempDir tmp;
    w.p->Path = tmp.path().string();
    w.m.edMU = "100";
    ASSERT_TRUE(w.m.ConvertDoseToGy(*w.p));
    ASSERT_EQ(w.m.UnitsLabel(), kGyNotCalibrated);
    Ui.Messages.clear();
    w.m.Views.SelectChild(0, true);
    w.m.Views.ViewPlanes[0].Position = 2;
    DosePlaneCut cut = w.m.CutSelectedPlane(true, false);
    ASSERT_TRUE(cut.Plane);
    // Kept before saving, because the plane is gone from the cut afterwards.
    const double max = cut.Plane->sMax;
    ASSERT_TRUE(w.m.SavePlane(cut, false, (tmp / "plane").string(), false, *w.p));
    const std::string text = vtest::readFile(tmp / "plane.dat");
    EXPECT_NE(text.find("# Dose units are Gy (not calibrated)\r\n"), std::string::npos);
    EXPECT_NE(text.find("dose [Gy (not calibrated)]\r\n"), std::string::npos);
    // The first save emptied the cut, so the second format is written from a fresh one.
    cut = w.m.CutSelectedPlane(true, false);
    ASSERT_TRUE(w.m.SavePlane(cut, false, (tmp / "plane").string(), true, *w.p));
    const std::string opg = vtest::readFile(tmp / "plane.opg");
    EXPECT_NE(opg.find("Data Unit:          mGy\r\n"), std::string::npos);
    // The file's largest value is the plane's maximum times 1000, from Gy to mGy. A normalised
    // plane would show 100.000 instead.
    EXPECT_NE(opg.find(Format(" %10.3f ", {1000 * max})), std::string::npos);
    Ui.Messages.clear();
}

TEST_F(Exports, ShiftTextsAndEnabledAxis) {
    Window w;
    w.Adopt(5, 5, 5, 0.2, [](int i, int j, int k) { return 1.0 + i + 2.0 * j + 3.0 * k; });
    // Without a DICOM external dose no shift is possible.
    for (int a = 0; a < 3; ++a) {
        EXPECT_FALSE(w.m.CanShiftAxis(a));
        EXPECT_EQ(w.m.ShiftText(a), "0.00");
    }
    EXPECT_FALSE(w.m.CanApplyShifts());
    // The external dose equals the Monte Carlo dose, so the alignment on loading has nothing to
    // move.
    auto ext = MakeDose(5, 5, 5, [](int i, int j, int k) { return 1.0 + i + 2.0 * j + 3.0 * k; }, 0.2);
    ASSERT_TRUE(w.m.LoadExternalDicom(std::move(ext), "RELATIVE", "rt.dcm", *w.p));
    Ui.Messages.clear();
    struct Row {
        CurveTypes t;
        std::array<bool, 3> enabled;
    };
    for (const Row& r : {Row{ctProfileX, {true, false, false}}, Row{ctProfileY, {false, true, false}},
                         Row{ctProfileZ, {false, false, true}}, Row{ctDVH, {false, false, false}},
                         Row{ctNone, {false, false, false}}}) {
        // A shift can be set only along the axis of the profile shown; a DVH or no curve enables
        // none.
        w.cv.c.curvtype = r.t;
        for (int a = 0; a < 3; ++a) EXPECT_EQ(w.m.CanShiftAxis(a), r.enabled[size_t(a)]) << int(r.t) << " " << a;
        EXPECT_EQ(w.m.CanApplyShifts(), r.enabled[0] || r.enabled[1] || r.enabled[2]);
    }
    // Shifts count quarter voxels and are shown in cm: 2 * 0.25 * 0.2 = 0.10, and -3 below gives
    // -0.15.
    w.m.SetShift(1, 2);
    EXPECT_EQ(w.m.ShiftText(1), "0.10");
    w.m.SetShift(0, -3);
    EXPECT_EQ(w.m.ShiftText(0), "-0.15");
    // A shift stays below one voxel: 7 quarters are cut to 3, which reads 3 * 0.25 * 0.2 = 0.15.
    w.m.SetShift(2, 7);
    EXPECT_EQ(w.m.Shifts[2], 3);
    EXPECT_EQ(w.m.ShiftText(2), "0.15");
    // Outside the blend mode nothing is applied.
    w.cv.c.curvtype = ctProfileY;
    // The y profile would allow a shift, so the refusal after this call comes from the difference
    // mode alone.
    ASSERT_TRUE(w.m.SetDifference());
    EXPECT_FALSE(w.m.CanApplyShifts());
}

TEST_F(Exports, ApplyShiftsTwiceEqualsOnceEqualsShiftedCopy) {
    Window w;
    const auto f = [](int i, int j, int k) { return 1.0 + i * i + 3.0 * j + std::sin(k); };
    w.Adopt(6, 7, 8, 0.25, f);
    auto ext = MakeDose(6, 7, 8, [&](int i, int j, int k) { return 0.5 * f(i, j, k) + 0.1 * j * k; }, 0.25);
    ASSERT_TRUE(w.m.LoadExternalDicom(std::move(ext), "RELATIVE", "rt.dcm", *w.p));
    Ui.Messages.clear();
    ASSERT_TRUE(w.m.ExtUnshifted());
    // The expected dose starts from the copy the model keeps and is shifted along x, y and z in
    // turn. The comparison below is exact to the last bit, so the axis order matters: rounding can
    // differ in another order.
    auto expected = CopyDose(*w.m.ExtUnshifted());
    parallel_shvox(*expected, 0, 1);
    parallel_shvox(*expected, 1, -2);
    parallel_shvox(*expected, 2, 3);
    w.m.SetShift(0, 1);
    w.m.SetShift(1, -2);
    w.m.SetShift(2, 3);
    // Counted before the shifts are applied, so that the increase shows the slice was given a new
    // image.
    const int renders = w.ax.images;
    ASSERT_TRUE(w.m.ApplyShifts());
    EXPECT_GT(w.ax.images, renders);
    // A copy of the values, since the next call computes the external dose again.
    std::vector<double> once(w.m.Ext()->dose(), w.m.Ext()->dose() + w.m.Ext()->VoxelCount());
    // Each call starts from the unshifted copy and not from the last result. Otherwise a second
    // call would add up, and x would end two quarter voxels away instead of one.
    ASSERT_TRUE(w.m.ApplyShifts());
    const int64_t n = w.m.Ext()->VoxelCount();
    for (int64_t i = 0; i < n; ++i) {
        EXPECT_EQ(w.m.Ext()->dose()[i], once[size_t(i)]) << i;
        EXPECT_EQ(w.m.Ext()->dose()[i], expected->dose()[i]) << i;
    }
    // The maximum must follow the shifted voxels, not remain that of the dose before the shift.
    EXPECT_DOUBLE_EQ(w.m.Ext()->fMax, *std::max_element(once.begin(), once.end()));
    // Back to zero gives the unshifted copy.
    for (int a = 0; a < 3; ++a) w.m.SetShift(a, 0);
    ASSERT_TRUE(w.m.ApplyShifts());
    for (int64_t i = 0; i < n; ++i) EXPECT_EQ(w.m.Ext()->dose()[i], w.m.ExtUnshifted()->dose()[i]);
}

TEST_F(Exports, DenoiseCountsRunsAndIsRefusedInGy) {
    Window w;
    // A smooth dose with a ripple; a 2 % uncertainty.
    w.Adopt(10, 10, 10, 1, [](int i, int j, int k) { return 10.0 + ((i + j + k) % 2 ? 0.5 : -0.5) + i; });
    EXPECT_TRUE(w.m.CanDenoise());
    EXPECT_EQ(w.m.DoseSmoothed, 0);
    // Offset 5 + 50 + 500 is voxel (5, 5, 5) of the 10 x 10 x 10 grid. Its index sum 15 is odd, so
    // it holds 10 + 0.5 + 5 = 15.5 before the ripple is smoothed.
    const double before = w.m.Dose()->dose()[5 + 50 + 500];
    EXPECT_EQ(w.m.Denoise(), 0);
    EXPECT_EQ(w.m.DoseSmoothed, 1);
    EXPECT_NE(w.m.Dose()->dose()[5 + 50 + 500], before);
    EXPECT_EQ(w.m.Denoise(), 0);
    EXPECT_EQ(w.m.DoseSmoothed, 2);
    // A refresh starts the count again.
    w.m.Begin(*w.p);
    EXPECT_EQ(w.m.DoseSmoothed, 0);
    w.m.DoseUnits = "Gy";
    EXPECT_FALSE(w.m.CanDenoise());
    // The units go back to eV/g first, so that the refusal below is due to the difference mode and
    // not to Gy.
    w.m.DoseUnits = "eV/g";
    w.m.DoseCompMode = views::dcmSubstract;
    EXPECT_FALSE(w.m.CanDenoise());
}

TEST_F(Exports, DenoiseWithoutUncertaintyShowsTheVolumeError) {
    Window w;
    auto ct = MakeCT(4, 4, 4);
    auto d = MakeDose(4, 4, 4, [](int i, int, int) { return 1.0 + i; });
    ASSERT_TRUE(w.m.Adopt(std::move(ct), std::move(d), nullptr, nullptr, 0));
    w.m.Begin(*w.p);
    ExpectError("");
    // A failed run returns a code other than 0 and must not be counted as a smoothing.
    EXPECT_EQ(w.m.Denoise(), 106);
    EXPECT_EQ(w.m.DoseSmoothed, 0);
    EXPECT_FALSE(Ui.Messages.empty());
}

TEST_F(Exports, AnotherExternalDoseDropsTheUnshiftedCopy) {
    // The current project on disk, so that it can also serve as the external project.
    vtest::TempDir dir;
    auto p = std::make_unique<TProject>("SH", "Shift", "SH.vpj", 7, 2);
    p->Path = dir.path().string();
    p->Id = "SH";
    p->IdToFilename();
    p->Patient.Model = pmPhantom;
    auto& ph = p->Patient.Phantom;
    // The phantom spans 0 to 4 cm in four voxels, which is the same grid as the dose report
    // written below: origin 0, voxel size 1.
    ph.Xmin = ph.Ymin = ph.Zmin = 0;
    ph.Xmax = ph.Ymax = ph.Zmax = 4;
    ph.Nx = ph.Ny = ph.Nz = 4;
    p->Linac().ResetFields(1);
    p->Linac().Field(0).weight = 1;
    std::vector<double> d, u;
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) {
                d.push_back(1.0 + i + j + k);
                u.push_back(0.02 * d.back());
            }
    ASSERT_TRUE(WriteTallyReport(dir / "SH-dose.f0", DoseReportGrid{4, 4, 4, 0, 0, 0, 1, 1, 1}, d, u, 1000));
    // A dose file counts as the project's only when segment S3 is marked calculated. This must
    // come before SaveToFile, because loading the project as the external one reads the mark from
    // disk.
    p->ChangeStatus(Segments::s3, StatusCalculated, false); // the project's dose
    ASSERT_TRUE(p->SaveToFile());
    FakeSlice ax, sg, co;
    FakeCurves cv;
    DoseEvalModel m{{&ax, &sg, &co}, &cv, DoseViewsHost{}, DoseEvalHost{}};
    ASSERT_TRUE(m.RefreshAnalysis(*p));
    // Puts the window into the state each half of the test starts from: a DICOM dose with its
    // unshifted copy and a pending shift of two quarter voxels along x.
    const auto load = [&] {
        auto ext = MakeDose(4, 4, 4, [](int i, int j, int k) { return 1.0 + i + j + k; });
        ASSERT_TRUE(m.LoadExternalDicom(std::move(ext), "RELATIVE", "rt.dcm", *p));
        cv.c.curvtype = ctProfileX;
        m.SetShift(0, 2);
        ASSERT_TRUE(m.CanShiftAxis(0));
    };
    load();
    ASSERT_TRUE(m.LoadExternalProject(dir / "SH.vpj"));
    // A profile is selected again so that the refusals below come from the missing copy, not from
    // the curve type.
    cv.c.curvtype = ctProfileX;
    EXPECT_FALSE(m.ExtUnshifted());
    EXPECT_FALSE(m.CanShiftAxis(0));
    EXPECT_FALSE(m.CanApplyShifts());
    EXPECT_EQ(m.Shifts[0], 0);
    EXPECT_FALSE(m.ApplyShifts());
    // A refused DICOM dose leaves no copy behind either.
    load();
    ExpectError(doseeval_msg::GridMismatch);
    // Three voxels along x instead of four: the grid check refuses this dose, and the copy of the
    // one loaded before must go as well.
    EXPECT_FALSE(m.LoadExternalDicom(MakeDose(3, 4, 4, [](int, int, int) { return 1.0; }), "RELATIVE", "x.dcm", *p));
    EXPECT_FALSE(m.ExtUnshifted());
    EXPECT_FALSE(m.CanApplyShifts());
}
