// One patient frame for everything placed from DICOM: the CT series of
// tests/fixtures/frame (tools/make_frame_fixtures.py) in HFS, FFS, HFP and FFP
// with the orientation scanners write and with the identity orientation, and
// in HFDR, HFDL, FFDR and FFDL with theirs, each with four single-voxel
// markers of distinct HU, a contour around each marker, a plan whose
// isocentre is marker 2 and a dose with a peak on each marker.
//
// The map patient -> volume is fitted from where the markers' HU ended up in
// the CT (voxel centres), independently of the program's own mapping; then
// every other object must land on the same voxels, and the views must show
// the patient as the markers say: the letters of each slice view, the
// figure of the 3D view, the beam's-eye view as IEC 61217 has it.
#include "dose/CTVolume.h"
#include "dose/DRR.h"
#include "dose/DosVolume.h"
#include "dose/StrucVolume.h"
#include "geometry/CTImport.h"
#include "geometry/DicomEncoder.h"
#include "geometry/DoseImport.h"
#include "geometry/StructImport.h"
#include "model/Format.h"
#include "model/MacroScript.h"
#include "model/PathsConfig.h"
#include "model/Project.h"
#include "model/StringUtils.h"
#include "model/UiServices.h"
#include "setup/PlanImportModel.h"
#include "support/testsupport.h"
#include "views/BEVView.h"
#include "views/PlanDoseModel.h"
#include "views/RecordingCanvas.h"
#include "views/Scene3DView.h"
#include "views/SliceNavigation.h"
#include "views/SliceView.h"

#include "marker_fit.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <map>

namespace fs = std::filesystem;
using namespace voren;

namespace {

using frametest::Det;
using frametest::Fit;
using frametest::Marker;
using frametest::Markers;
using frametest::Mat;
using frametest::Vec;

constexpr size_t kIsoMarker = 2;

class Project : public ICTImportProject, public IStructImportProject {
public:
    explicit Project(fs::path folder) : folder_(std::move(folder)) {}
    ProjectGeometry Geometry() const override { return {folder_, "frame", 5}; }
    bool HasCTModel() const override { return false; }
    bool ConfirmDeleteCurrentCT() override { return true; }
    bool DeleteCurrentCTFiles() override { return true; }
    void SetCommonIso(const T3DFPoint&) override {}
    bool SaveProject() override { return true; }
    bool SegmentationCalculated() const override { return false; }
    bool SegmentsChanged() override { return true; }

private:
    fs::path folder_;
};

// The direction of a patient vector in the volume (unit length).
Vec Turn(const Mat& A, const Vec& d) {
    Vec out{};
    double n = 0;
    for (size_t i = 0; i < 3; ++i) {
        out[i] = A[i][0] * d[0] + A[i][1] * d[1] + A[i][2] * d[2];
        n += out[i] * out[i];
    }
    for (double& x : out) x /= std::sqrt(n);
    return out;
}

Vec Cross(const Vec& a, const Vec& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double Dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec Unit(Vec v) {
    const double n = std::sqrt(Dot(v, v));
    for (double& x : v) x /= n;
    return v;
}
Vec Times(const Mat& m, const Vec& v) {
    return {Dot(m[0], v), Dot(m[1], v), Dot(m[2], v)};
}
int Sign(double v, double tolerance) { return v > tolerance ? 1 : v < -tolerance ? -1 : 0; }

// The matrix of the rotations (angle in degrees, axis) as glRotated applies
// them in turn: M = R1 R2 ... (the last one acts first).
Mat RotationsOf(const std::vector<double>& raw) {
    Mat m{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    for (size_t i = 0; i + 3 < raw.size(); i += 4) {
        const double a = raw[i] * M_PI / 180;
        const Vec n = Unit({raw[i + 1], raw[i + 2], raw[i + 3]});
        const double c = std::cos(a), s = std::sin(a), t = 1 - c;
        const Mat r{{{t * n[0] * n[0] + c, t * n[0] * n[1] - s * n[2], t * n[0] * n[2] + s * n[1]},
                     {t * n[0] * n[1] + s * n[2], t * n[1] * n[1] + c, t * n[1] * n[2] - s * n[0]},
                     {t * n[0] * n[2] - s * n[1], t * n[1] * n[2] + s * n[0], t * n[2] * n[2] + c}}};
        Mat out{};
        for (size_t a1 = 0; a1 < 3; ++a1)
            for (size_t b1 = 0; b1 < 3; ++b1)
                for (size_t k = 0; k < 3; ++k) out[a1][b1] += m[a1][k] * r[k][b1];
        m = out;
    }
    return m;
}

// Room axes X (patient's left for HFS), Y (towards the gantry) and Z (up)
// in patient coordinates, per patient position (DICOM, C.8.8.25 figures).
// Decubitus right lies on the right side: the left (+x) up; head first, the
// posterior (+y) then points to room +X (X x Y = Z).
Mat RoomAxes(const std::string& pos) {
    if (pos == "HFS") return {{{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}};
    if (pos == "FFS") return {{{-1, 0, 0}, {0, 0, -1}, {0, -1, 0}}};
    if (pos == "HFP") return {{{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}};
    if (pos == "HFDR") return {{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}};
    if (pos == "HFDL") return {{{0, -1, 0}, {0, 0, 1}, {-1, 0, 0}}};
    if (pos == "FFDR") return {{{0, -1, 0}, {0, 0, -1}, {1, 0, 0}}};
    if (pos == "FFDL") return {{{0, 1, 0}, {0, 0, -1}, {-1, 0, 0}}};
    return {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}}; // FFP
}

// Patient directions (DICOM: +x left, +y posterior, +z head).
const Vec kLeft{1, 0, 0}, kAnterior{0, -1, 0}, kHead{0, 0, 1};

struct Case {
    const char* folder;
    const char* position;
    // Where the 3D view shows the head, the left and the anterior side with
    // its angles at 0 (x right, y up, z towards the viewer), by hand from the
    // images' orientation: the view at 0 looks at the axial plane as the axial
    // slice view shows it, and the CT import lays the images out along the
    // patient axes (columns along +x, rows along +y, slices head first from
    // the head down, feet first from the feet up), turns images whose rows run
    // along y a quarter round, mirrors the rows when the row x or the column
    // y cosine is negative and mirrors the columns when that keeps a rotation.
    Vec head, left, anterior;
    // The refusal of the plan when the fields cannot represent it.
    const char* planRefusal = nullptr;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.folder; }

bool PlanRefused(const Case& c) { return c.planRefusal != nullptr; }

// The CT of a case and the map patient (mm) -> volume (cm) fitted from its markers.
struct Imported {
    std::vector<Marker> markers;
    std::vector<Vec> P, V;
    std::vector<std::array<int64_t, 3>> voxel;
    Mat A{};
    Vec b{};
};

class FrameMarkers : public ::testing::TestWithParam<Case> {
protected:
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    vtest::TempDir program, dir;
    std::string Console() const { return ui.ConsoleLog.Text(); }
    fs::path Data() const { return vtest::fixturesDir() / "frame" / GetParam().folder; }
    void SetUp() override {
        fs::copy(vtest::fixturesDir() / "geometry" / "programfolder", program.path(), fs::copy_options::recursive);
        ASSERT_TRUE(LoadPathsConfig(program.path().string()));
        ui.SetMacroMode(true);
    }
    Vec Centre(const TCTVolume& ct, int64_t i, int64_t j, int64_t k) const {
        return frametest::VoxelCentre(ct, {i, j, k});
    }
    // Imports the CT (and with `structures` the structure set) into the
    // project folder and fits the map from the markers' voxels.
    void Import(Project& project, Imported& out, bool structures) {
        out.markers = Markers(Data());
        ASSERT_EQ(out.markers.size(), 4u);
        TDicomImport ctImport(project);
        ASSERT_TRUE(ctImport.Auto_Process({false, false, false}, Data() / "ct")) << Console();
        TCTVolume ct(dir.path().string(), "frame");
        ct.LoadFromFile();
        ASSERT_EQ(ct.Error, 0);
        out.voxel = frametest::MarkerVoxels(ct, out.markers);
        ASSERT_EQ(out.voxel.size(), out.markers.size());
        for (size_t k = 0; k < out.markers.size(); ++k) {
            out.P.push_back(out.markers[k].p);
            out.V.push_back(Centre(ct, out.voxel[k][0], out.voxel[k][1], out.voxel[k][2]));
        }
        ASSERT_TRUE(Fit(out.P, out.V, out.A, out.b));
        if (structures) {
            TSCRIPTparams params;
            ScopedScriptParams sp(params);
            ASSERT_TRUE(ImportStructuresCommand(project, Data())) << Console();
        }
    }
};

TEST_P(FrameMarkers, CTStructuresPlanAndDosesLandOnTheMarkers) {
    const Case c = GetParam();
    const fs::path data = Data();
    Project project(dir.path());

    // ---- the CT: where each marker's HU ended up
    Imported im;
    Import(project, im, true);
    if (HasFatalFailure()) return;
    const std::vector<Marker>& markers = im.markers;
    const std::vector<Vec>& V = im.V;
    const Mat& A = im.A;
    TCTVolume ct(dir.path().string(), "frame");
    ct.LoadFromFile();
    ASSERT_EQ(ct.Error, 0);
    auto centre = [&](int64_t i, int64_t j, int64_t k) { return Centre(ct, i, j, k); };
    const auto& voxel = im.voxel;
    // A rotation of the patient (mm to cm), never a mirror image.
    EXPECT_NEAR(Det(A), 1e-3, 1e-9) << "the volume is the patient's mirror image";
    for (size_t i = 0; i < 3; ++i) {
        int units = 0;
        for (size_t j = 0; j < 3; ++j) {
            const double a = std::fabs(A[i][j]);
            EXPECT_TRUE(a < 1e-9 || std::fabs(a - 0.1) < 1e-9) << i << "," << j << ": " << A[i][j];
            units += a > 0.05;
        }
        EXPECT_EQ(units, 1);
    }
    auto expectAt = [&](const T3DFPoint& got, const Vec& want, const std::string& what) {
        EXPECT_NEAR(got.X, want[0], 1e-6) << what;
        EXPECT_NEAR(got.Y, want[1], 1e-6) << what;
        EXPECT_NEAR(got.Z, want[2], 1e-6) << what;
    };

    // ---- structures: each contour's voxels centre on its marker
    TStrucVolume sv(ct, dir.path().string(), "frame");
    sv.LoadFromFile();
    ASSERT_EQ(sv.Error, 0);
    ASSERT_EQ(sv.StrCount, 4);
    for (int32_t s = 0; s < 4; ++s) {
        const size_t k = size_t(sv.StrList[size_t(s)].ID[1] - '0');
        ASSERT_LT(k, markers.size());
        Vec sum{};
        int n = 0;
        bool holdsMarker = false;
        for (int64_t z = 0; z < sv.SizeZ; ++z)
            for (int64_t y = 0; y < sv.SizeY; ++y)
                for (int64_t x = 0; x < sv.SizeX; ++x)
                    if (sv.GetStrucValueAtVoxel(int32_t(x), int32_t(y), int32_t(z), s)) {
                        const Vec q = centre(x, y, z);
                        for (size_t a = 0; a < 3; ++a) sum[a] += q[a];
                        ++n;
                        holdsMarker = holdsMarker || (x == voxel[k][0] && y == voxel[k][1] && z == voxel[k][2]);
                    }
        ASSERT_GT(n, 0) << "M" << k;
        EXPECT_TRUE(holdsMarker) << "M" << k;
        expectAt({sum[0] / n, sum[1] / n, sum[2] / n}, V[k], "centroid of M" + std::to_string(k));
    }

    // ---- the plan: its isocentre is the centre of marker 2's voxel, the beam
    // comes from where the plan says (gantry and couch). A plan whose patient
    // lies turned a quarter round in the CT cannot be represented by the couch
    // and gantry turns.
    TProject tp{"Frame", "Frame", "", 7, 2};
    std::vector<std::string> planLines;
    auto plan = std::make_unique<PlanImportModel>(
        tp, [&](KindOfOutput, const std::string& line) { planLines.push_back(line); });
    plan->PlanFileName = (data / "plan.dcm").string();
    plan->CTVol = &ct;
    if (PlanRefused(c)) {
        EXPECT_FALSE(plan->DecodePlan()) << c.position << " plan taken";
        EXPECT_NE(std::find(planLines.begin(), planLines.end(), c.planRefusal), planLines.end()) << planLines.back();
    } else {
        ASSERT_TRUE(plan->DecodePlan()) << c.position << " plan refused";
        ASSERT_TRUE(plan->DoImport(0));
        const TField& f = tp.Linac().Field(0);
        expectAt(f.IsoPos, V[kIsoMarker], "isocentre");
        // The source at gantry 30, couch 20 (IEC 61217): (sin 30, 0, cos 30) in
        // the room, turned by -20 about the vertical into the couch's axes.
        const Mat room = RoomAxes(c.position);
        const double g = 30 * M_PI / 180, t = 20 * M_PI / 180;
        const Vec onCouch{std::cos(t) * std::sin(g), -std::sin(t) * std::sin(g), std::cos(g)};
        Vec towardsSource{};
        for (size_t a = 0; a < 3; ++a)
            towardsSource[a] = onCouch[0] * room[0][a] + onCouch[1] * room[1][a] + onCouch[2] * room[2][a];
        const Vec want = Turn(A, towardsSource);
        const T3DFPoint iso{f.IsoPos.X - ct.xMin, f.IsoPos.Y - ct.yMin, f.IsoPos.Z - ct.zMin};
        const DRRGeometry geo = DRRSetup(ct, iso, 100, f.Direction);
        const Vec got = Turn({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
                             {geo.Source.X - iso.X, geo.Source.Y - iso.Y, geo.Source.Z - iso.Z});
        for (size_t a = 0; a < 3; ++a) EXPECT_NEAR(got[a], want[a], 1e-6) << "beam direction, axis " << a;
    }

    // ---- the dose: its peaks on the markers' voxels
    TDoseImport doseImport;
    doseImport.CTVol = &ct;
    ASSERT_TRUE(doseImport.Auto_Process(data)) << Console();
    ASSERT_TRUE(doseImport.exDosVol);
    const TDosVolume& dose = *doseImport.exDosVol;
    ASSERT_EQ(dose.VoxelCount(), ct.VoxelCount());
    double total = 0;
    for (int64_t i = 0; i < dose.VoxelCount(); ++i) total += dose.dose()[i];
    double onMarkers = 0;
    for (size_t k = 0; k < markers.size(); ++k) {
        const double d = dose.dose()[voxel[k][0] + ct.SizeX * (voxel[k][1] + ct.SizeY * voxel[k][2])];
        EXPECT_NEAR(d, markers[k].gy, 1e-4) << "dose on marker " << k;
        onMarkers += d;
    }
    EXPECT_NEAR(total, onMarkers, 1e-4) << "dose off the markers";

    // ---- the exported RT Dose: each marker's dose at the marker's patient position
    const dicom::DoseGridOut out = dicom::DoseGridOfVolume(dose, ct, true);
    const Vec row{out.orientation[0], out.orientation[1], out.orientation[2]};
    const Vec col{out.orientation[3], out.orientation[4], out.orientation[5]};
    const Vec normal = Cross(row, col);
    for (size_t k = 0; k < markers.size(); ++k) {
        int hits = 0;
        for (size_t fr = 0; fr < out.offsets.size(); ++fr)
            for (int32_t r = 0; r < out.rows; ++r)
                for (int32_t cc = 0; cc < out.cols; ++cc) {
                    const double v = out.pixels[size_t(cc + out.cols * (r + int64_t(out.rows) * int64_t(fr)))] *
                                     out.scaling;
                    if (std::fabs(v - markers[k].gy) > 1e-3) continue;
                    ++hits;
                    for (size_t a = 0; a < 3; ++a)
                        EXPECT_NEAR(out.position[a] + cc * out.colSpacing * row[a] + r * out.rowSpacing * col[a] +
                                        out.offsets[fr] * normal[a],
                                    markers[k].p[a], 1e-4)
                            << "exported dose of marker " << k << ", axis " << a;
                }
        EXPECT_EQ(hits, 1) << "marker " << k;
    }
}

// Each slice view (axial, sagittal, coronal) through each marker: where the
// marker's pixel is shown gives the patient directions of the screen's right
// and up; the orientation letters must say the same, and the big letter must
// be the direction towards the viewer (right x up).
TEST_P(FrameMarkers, SliceViewLettersAgreeWithTheMarkers) {
    Project project(dir.path());
    Imported im;
    Import(project, im, false);
    if (HasFatalFailure()) return;
    TCTVolume ct(dir.path().string(), "frame");
    ct.LoadFromFile();
    ASSERT_EQ(ct.Error, 0);
    const std::map<std::string, Vec> letters{{"L", {1, 0, 0}},  {"R", {-1, 0, 0}}, {"P", {0, 1, 0}},
                                             {"A", {0, -1, 0}}, {"H", {0, 0, 1}},  {"F", {0, 0, -1}}};
    for (const Axes axis : {AxisY, AxisX, AxisZ}) {
        SCOPED_TRACE(axis == AxisY ? "axial" : axis == AxisX ? "sagittal" : "coronal");
        std::vector<Vec> screen;
        for (size_t k = 0; k < im.markers.size(); ++k) {
            const int64_t index = im.voxel[k][size_t(axis)];
            std::unique_ptr<TSlice> plane =
                views::SliceTheVolume(ct, axis, double(index), views::AxisSize(ct, axis) - 1);
            ASSERT_TRUE(plane);
            int found = 0;
            int32_t col = -1, row = -1;
            for (int32_t r = 0; r < plane->Hgt; ++r)
                for (int32_t c = 0; c < plane->Wdt; ++c)
                    if (plane->GetValueAtOffset(int64_t(r) * plane->Wdt + c) == im.markers[k].hu + 1000) {
                        ++found;
                        col = c;
                        row = r;
                    }
            ASSERT_EQ(found, 1) << "marker " << k;
            views::SliceView view;
            view.SetClientSize(240, 240);
            view.State().imgD.Axis = axis;
            view.State().imgD.pimage[size_t(axis)] = plane.get();
            view.SetImageViewPort(0, 0, 0, 0);
            view.FitViewport();
            const T2DFPoint s = view.ImageToScreen({col + 0.5, row + 0.5}); // x right, y down
            screen.push_back({s.X, s.Y, 0});
        }
        Mat S;
        Vec s0;
        ASSERT_TRUE(Fit(im.P, screen, S, s0));
        const Vec right = Unit(S[0]), up = Unit({-S[1][0], -S[1][1], -S[1][2]});
        EXPECT_NEAR(std::fabs(right[0]) + std::fabs(right[1]) + std::fabs(right[2]), 1, 1e-6);
        EXPECT_NEAR(std::fabs(up[0]) + std::fabs(up[1]) + std::fabs(up[2]), 1, 1e-6);
        const Vec towards = Cross(right, up);

        views::SliceView view;
        view.State().imgD.Axis = axis;
        view.State().imgD.Orientation = ct.vTransform.Orientation;
        RecordingCanvas canvas(100, 100);
        view.DrawOrientationMarker(canvas);
        int drawn = 0, big = 0;
        for (const CanvasCall& call : canvas.calls) {
            if (call.kind != CanvasCall::Kind::Text) continue;
            ++drawn;
            const Vec d = letters.at(call.text);
            SCOPED_TRACE(call.text);
            if (call.fontSize == 42) {
                ++big;
                EXPECT_NEAR(Dot(d, towards), 1, 1e-9) << "the big letter faces the viewer";
                continue;
            }
            EXPECT_NEAR(Dot(d, towards), 0, 1e-9);
            // 36: the centre column and row of the marker; letters go up with y.
            const double x = call.coords[0] - 36, y = call.coords[1] - 36;
            EXPECT_EQ(Sign(x, 0.5), int(std::lround(Dot(d, right))));
            EXPECT_EQ(Sign(y, 0.5), int(std::lround(Dot(d, up))));
        }
        EXPECT_EQ(drawn, 5);
        EXPECT_EQ(big, 1);
    }
}

// The 3D view: where it draws the markers' contours gives its map from the
// patient to the scene; the orientation figure (left hand +x, face +y, head
// -z) must point its head, left hand and face where that map puts the
// patient's, whatever the view's angles, and at the angles 0 where the case
// says by hand; the dose cloud's peaks lie on the markers' contours.
TEST_P(FrameMarkers, FigureAndDoseOfThe3DViewShowThePatientAsTheScene) {
    const Case c = GetParam();
    Project project(dir.path());
    Imported im;
    Import(project, im, true);
    if (HasFatalFailure()) return;
    TCTVolume ct(dir.path().string(), "frame");
    ct.LoadFromFile();
    ASSERT_EQ(ct.Error, 0);
    TStrucVolume sv(ct, dir.path().string(), "frame");
    sv.LoadFromFile();
    ASSERT_EQ(sv.Error, 0);
    ASSERT_EQ(sv.StrCount, 4);

    const struct {
        double polar, azth, roll;
    } angles[] = {{0, 0, 0}, {10, 0, 0}, {25, -40, 15}, {-70, 130, 200}};
    for (const auto& ang : angles) {
        SCOPED_TRACE(Format("polar %g azth %g roll %g", {ang.polar, ang.azth, ang.roll}));
        views::Scene3DView v;
        // As the Plan and Dose window fills its 3D panel (the frame of the axial plane).
        views::ImageViewData& d = v.State().imgD;
        d.Axis = AxisY;
        d.Orientation = ct.vTransform.Orientation;
        d.Size3D = views::InPanelFrame(AxisY, ct.SizeX, ct.SizeY, ct.SizeZ);
        d.Min3D = views::InPanelFrame(AxisY, ct.xMin, ct.yMin, ct.zMin);
        d.Res3D = views::InPanelFrame(AxisY, ct.resX, ct.resY, ct.resZ);
        d.pslist = sv.StrList;
        d.scount = sv.StrCount;
        for (int32_t i = 0; i < sv.StrCount; ++i) d.pslist[size_t(i)].IsActive = true; // shown
        v.SetClientSize(400, 400);
        v.polar = ang.polar;
        v.azth = ang.azth;
        v.roll = ang.roll;
        RecordingCanvas canvas(400, 400);
        v.Paint(canvas);
        // The contours: one square per marker, told apart by their colour.
        std::vector<Vec> scene(im.markers.size());
        std::vector<int> seen(im.markers.size(), 0);
        std::vector<const CanvasCall*> views3d;
        for (const CanvasCall& call : canvas.calls) {
            if (call.kind == CanvasCall::Kind::Begin3D) views3d.push_back(&call);
            if (call.kind != CanvasCall::Kind::Prim3D || call.layers != int(Prim3D::LineStrip)) continue;
            // Marker k's structure has the colour (255, 60 k, 0).
            const long kc = std::lround(call.color.g * 255 / 60);
            ASSERT_GE(kc, 0);
            const size_t k = size_t(kc);
            ASSERT_LT(k, scene.size());
            const size_t n = call.raw.size() / 3;
            ASSERT_EQ(n, 4u);
            for (size_t i = 0; i < n; ++i)
                for (size_t a = 0; a < 3; ++a) scene[k][a] += call.raw[3 * i + a] / double(n);
            ++seen[k];
        }
        for (size_t k = 0; k < seen.size(); ++k) ASSERT_EQ(seen[k], 1) << "contour of M" << k;
        ASSERT_GE(views3d.size(), 2u);
        const Mat sceneView = RotationsOf(views3d[0]->raw);
        ASSERT_EQ(views3d[1]->coords[2], 70.0f); // the figure's view port
        const Mat figureView = RotationsOf(views3d[1]->raw);
        Mat G;
        Vec g0;
        ASSERT_TRUE(Fit(im.P, scene, G, g0));
        // The dose cloud (window 30 % to 100 %: the four peaks) on the markers' contours.
        TDoseImport doseImport;
        doseImport.CTVol = &ct;
        ASSERT_TRUE(doseImport.Auto_Process(Data())) << Console();
        const TSlice axialDose(AxisZ, 2, 2, 1, 1, 0, 0, lbDose); // the cloud is built while an axial dose plane is shown
        v.Planes().dose[0] = &axialDose;
        v.dVol() = doseImport.exDosVol.get();
        v.SetDoseWindow(30, 100, false);
        v.BuildDoseCloud();
        ASSERT_EQ(v.Cloud.Count(), im.markers.size());
        for (size_t k = 0; k < im.markers.size(); ++k) {
            bool on = false;
            for (size_t i = 0; i < v.Cloud.Count(); ++i)
                on = on || (std::fabs(v.Cloud.xyz[3 * i] - scene[k][0]) < 1e-5 &&
                            std::fabs(v.Cloud.xyz[3 * i + 1] - scene[k][1]) < 1e-5 &&
                            std::fabs(v.Cloud.xyz[3 * i + 2] - scene[k][2]) < 1e-5);
            EXPECT_TRUE(on) << "the dose peak of M" << k << " is drawn off its contour";
        }
        EXPECT_GT(Det(G), 0) << "the scene shows the patient's mirror image";
        const struct {
            const char* what;
            Vec patient, figure, byHand;
        } parts[] = {{"head", kHead, {0, 0, -1}, c.head},
                     {"left", kLeft, {1, 0, 0}, c.left},
                     {"anterior", kAnterior, {0, 1, 0}, c.anterior}};
        for (const auto& p : parts) {
            SCOPED_TRACE(p.what);
            const Vec want = Unit(Times(sceneView, Times(G, p.patient)));
            const Vec got = Times(figureView, p.figure);
            for (size_t a = 0; a < 3; ++a) EXPECT_NEAR(got[a], want[a], 1e-6) << "eye axis " << a;
            if (ang.polar == 0 && ang.azth == 0 && ang.roll == 0)
                for (size_t a = 0; a < 3; ++a) {
                    EXPECT_NEAR(got[a], p.byHand[a], 1e-6) << "figure, eye axis " << a;
                    EXPECT_NEAR(want[a], p.byHand[a], 1e-6) << "scene, eye axis " << a;
                }
        }
    }
}

// The beam's-eye view of the plan's beam (gantry 30, couch 20): where it
// shows each marker's structure against where IEC 61217's beam's-eye view
// puts it, as seen from the source (the gantry's X to the right, its Y, towards
// the gantry, up), projected onto the detector 50 cm beyond the isocentre; and
// the jaw opening drawn over the picture: with the collimator turned by 20
// degrees (counter-clockwise as seen from the source) and the jaws set so that
// one corner of the opening is the marker's point at the isocentre plane, that
// corner is drawn on the marker's shadow. A y2 drawn away from the gantry, or a
// picture seen from below, puts it on the mirror image of the marker.
TEST_P(FrameMarkers, BeamsEyeViewShowsTheMarkersWhereIECPutsThem) {
    const Case c = GetParam();
    if (PlanRefused(c)) GTEST_SKIP() << "the plan is refused";
    Project project(dir.path());
    Imported im;
    Import(project, im, true);
    if (HasFatalFailure()) return;
    TCTVolume ct(dir.path().string(), "frame");
    ct.LoadFromFile();
    ASSERT_EQ(ct.Error, 0);
    TStrucVolume sv(ct, dir.path().string(), "frame");
    sv.LoadFromFile();
    ASSERT_EQ(sv.Error, 0);
    TProject tp{"Frame", "Frame", "", 7, 2};
    PlanImportModel plan(tp, [](KindOfOutput, const std::string&) {});
    plan.PlanFileName = (Data() / "plan.dcm").string();
    plan.CTVol = &ct;
    ASSERT_TRUE(plan.DecodePlan());
    ASSERT_TRUE(plan.DoImport(0));

    views::BEVView bev;
    bev.BEV().CTVol = &ct;
    bev.BEV().STVol = &sv;
    bev.State().fldd.Linac = &tp.Linac();
    bev.State().fldd.sF = 0;
    bev.State().fldd.sCP = 0;
    bev.UpdateDRR(true);
    const TStrucSlice* masks = bev.sDRR();
    const TSlice* drr = bev.DRR();
    ASSERT_TRUE(masks && drr);
    const int32_t W = masks->Wdt, H = masks->Hgt;
    // The panel: 400 x 400 pixels, the picture over all of it.
    bev.SetClientSize(400, 400);
    bev.SetImageViewPort(0, 0);
    bev.State().imgD.pslist = sv.StrList;
    bev.State().imgD.scount = sv.StrCount;
    bev.BEV().ShowStrFlg = true;
    TField& field = tp.Linac().Field(0);
    const double collimator = 20;
    field.Direction.C = collimator; // the picture does not turn with it

    // IEC: the couch axes turned by the couch angle about the vertical, the
    // gantry's about the gantry axis (Y); the source lies along +Zg.
    const Mat room = RoomAxes(c.position);
    const double g = 30 * M_PI / 180, t = 20 * M_PI / 180, cr = collimator * M_PI / 180;
    const Vec Xs{std::cos(t), std::sin(t), 0}, Ys{-std::sin(t), std::cos(t), 0}, Zs{0, 0, 1};
    const Vec Xg{std::cos(g), 0, -std::sin(g)}, Yg{0, 1, 0}, Zg{std::sin(g), 0, std::cos(g)};
    const double atIsocentre = 100.0 / (100 + DRRDetectorDepth); // detector to isocentre plane
    const Vec iso = im.markers[kIsoMarker].p;
    int left = 0, telling = 0; // markers whose mirror image lies more than 1 cm from them
    for (size_t k = 0; k < im.markers.size(); ++k) {
        if (k == kIsoMarker) continue;
        SCOPED_TRACE("M" + std::to_string(k));
        Vec dp{};
        for (size_t a = 0; a < 3; ++a) dp[a] = (im.markers[k].p[a] - iso[a]) / 10; // cm
        const Vec onCouch{Dot(dp, room[0]), Dot(dp, room[1]), Dot(dp, room[2])};
        Vec fixed{};
        for (size_t a = 0; a < 3; ++a) fixed[a] = onCouch[0] * Xs[a] + onCouch[1] * Ys[a] + onCouch[2] * Zs[a];
        const double m = (100 + DRRDetectorDepth) / (100 - Dot(fixed, Zg));
        const double wantRight = Dot(fixed, Xg) * m, wantUp = Dot(fixed, Yg) * m;
        // The picture as the view shows it: only this structure's pixels.
        StructList items = sv.StrList;
        int32_t s = -1;
        for (int32_t i = 0; i < sv.StrCount; ++i) {
            const bool mine = sv.StrList[size_t(i)].ID == "M" + std::to_string(k);
            items[size_t(i)].IsActive = mine;
            if (mine) s = i;
        }
        ASSERT_GE(s, 0);
        const std::unique_ptr<RgbaImage> pic =
            views::StructureDRRToBitmap(*masks, items, sv.StrCount, bev.ImgVP);
        ASSERT_TRUE(pic);
        ASSERT_EQ(pic->width, W); // no margins
        ASSERT_EQ(pic->height, H);
        double sx = 0, sy = 0;
        int n = 0;
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x)
                if (pic->pixels[(size_t(y) * size_t(W) + size_t(x)) * 4 + 3] != 0) {
                    sx += x;
                    sy += y;
                    ++n;
                }
        ASSERT_GT(n, 0);
        sx /= n;
        sy /= n;
        // Pixel x looks at (x - W/2) pixel widths right of the isocentre, row y
        // (from the top) at (H/2 - y) pixel heights above it.
        const double right = (sx - W / 2.0) * drr->wRes, up = (H / 2.0 - sy) * drr->hRes;
        EXPECT_NEAR(right, wantRight, 0.5) << "to the right (Xg), cm on the detector";
        EXPECT_NEAR(up, wantUp, 0.5) << "up (Yg, towards the gantry), cm on the detector";
        if (Dot(dp, kLeft) > 0) ++left;

        // The jaws: one corner of the opening on the marker, in the
        // collimator's axes (turned by +20 degrees about the beam axis).
        const double a = wantRight * atIsocentre, b = wantUp * atIsocentre;
        const double xb = a * std::cos(cr) + b * std::sin(cr), yb = -a * std::sin(cr) + b * std::cos(cr);
        if (std::fabs(wantUp) > 0.5 && std::fabs(yb) * 2 / atIsocentre > 1) ++telling;
        field.Jaws.Move(xb < 0 ? -xb : 0.4, xb > 0 ? xb : 0.4, yb < 0 ? -yb : 0.4, yb > 0 ? yb : 0.4);
        RecordingCanvas canvas(400, 400);
        bev.Paint(canvas);
        const CanvasCall* picture = nullptr;
        const CanvasCall* opening = nullptr;
        for (const CanvasCall& call : canvas.calls) {
            if (call.kind == CanvasCall::Kind::Blend) picture = &call;
            if (call.kind == CanvasCall::Kind::Strip && call.width == 2 &&
                call.color == ARGBToColorVector(0x90FF0000))
                opening = &call;
        }
        ASSERT_TRUE(picture && opening);
        ASSERT_EQ(picture->layers, 2); // the DRR and the structures
        ASSERT_EQ(opening->coords.size(), 10u);
        // The marker's shadow on the canvas (y up; the picture's row 0 at the
        // top of its rectangle), px and py canvas pixels per picture pixel.
        const double px = picture->coords[3] / W, py = picture->coords[4] / H;
        const double mx = picture->coords[0] + sx * px, my = picture->coords[1] + (H - sy) * py;
        double best = 1e300;
        for (size_t v = 0; v < 4; ++v) {
            const double dx = (opening->coords[2 * v] - mx) / px * drr->wRes;
            const double dy = (opening->coords[2 * v + 1] - my) / py * drr->hRes;
            best = std::min(best, std::hypot(dx, dy));
        }
        EXPECT_LT(best, 0.5) << "no corner of the jaw opening on the marker (cm on the detector); "
                             << (yb > 0 ? "y2 " : "y1 ") << std::fabs(yb) << " cm";
    }
    EXPECT_GT(left, 0) << "a marker on the patient's left";
    EXPECT_GT(telling, 0) << "no marker far enough from the gantry's X axis";
}

// The fields of the 3D view: where it draws the plan's beam (gantry 30,
// couch 20, the collimator turned by 20 degrees, the jaws x1 1, x2 2, y1 0.5,
// y2 3 cm) against where IEC 61217 puts the source and the corners of the jaw
// opening at the isocentre plane, in the scene's map of the patient fitted
// from the markers' contours.
TEST_P(FrameMarkers, FieldsOfThe3DViewLieWhereIECPutsThem) {
    const Case c = GetParam();
    if (PlanRefused(c)) GTEST_SKIP() << "the plan is refused";
    Project project(dir.path());
    Imported im;
    Import(project, im, true);
    if (HasFatalFailure()) return;
    TCTVolume ct(dir.path().string(), "frame");
    ct.LoadFromFile();
    ASSERT_EQ(ct.Error, 0);
    TStrucVolume sv(ct, dir.path().string(), "frame");
    sv.LoadFromFile();
    ASSERT_EQ(sv.Error, 0);
    TProject tp{"Frame", "Frame", "", 7, 2};
    PlanImportModel plan(tp, [](KindOfOutput, const std::string&) {});
    plan.PlanFileName = (Data() / "plan.dcm").string();
    plan.CTVol = &ct;
    ASSERT_TRUE(plan.DecodePlan());
    ASSERT_TRUE(plan.DoImport(0));
    const double collimator = 20, x1 = 1, x2 = 2, y1 = 0.5, y2 = 3;
    for (int32_t f = 0; f < tp.Linac().nFields(); ++f) {
        tp.Linac().Field(f).Direction.C = collimator;
        tp.Linac().Field(f).Jaws.Move(x1, x2, y1, y2);
    }

    views::Scene3DView v;
    views::ImageViewData& d = v.State().imgD;
    d.Axis = AxisY;
    d.Orientation = ct.vTransform.Orientation;
    d.Size3D = views::InPanelFrame(AxisY, ct.SizeX, ct.SizeY, ct.SizeZ);
    d.Min3D = views::InPanelFrame(AxisY, ct.xMin, ct.yMin, ct.zMin);
    d.Res3D = views::InPanelFrame(AxisY, ct.resX, ct.resY, ct.resZ);
    d.pslist = sv.StrList;
    d.scount = sv.StrCount;
    for (int32_t i = 0; i < sv.StrCount; ++i) d.pslist[size_t(i)].IsActive = true;
    v.State().fldd = {0, 0, &tp.Linac()};
    v.State().ShowFieldFlg = true;
    v.SetClientSize(400, 400);
    RecordingCanvas canvas(400, 400);
    v.Paint(canvas);
    std::vector<Vec> scene(im.markers.size());
    const CanvasCall* fan = nullptr;
    for (const CanvasCall& call : canvas.calls) {
        if (call.kind != CanvasCall::Kind::Prim3D) continue;
        if (call.layers == int(Prim3D::TriangleFan) && !fan) fan = &call;
        if (call.layers != int(Prim3D::LineStrip)) continue;
        const size_t k = size_t(std::lround(call.color.g * 255 / 60)); // marker k: (255, 60 k, 0)
        ASSERT_LT(k, scene.size());
        const size_t n = call.raw.size() / 3;
        for (size_t i = 0; i < n; ++i)
            for (size_t a = 0; a < 3; ++a) scene[k][a] += call.raw[3 * i + a] / double(n);
    }
    ASSERT_TRUE(fan);
    ASSERT_EQ(fan->raw.size(), 18u); // the source, four corners, the first again
    Mat G;
    Vec g0;
    ASSERT_TRUE(Fit(im.P, scene, G, g0));

    // IEC: the collimator's axes turned by +20 degrees about the beam axis
    // (counter-clockwise as seen from the source), the gantry's about its axis
    // (Y, towards the gantry), the couch's about the vertical; the source along +Zg.
    const Mat room = RoomAxes(c.position);
    const double g = 30 * M_PI / 180, t = 20 * M_PI / 180, cr = collimator * M_PI / 180;
    const Vec Xs{std::cos(t), std::sin(t), 0}, Ys{-std::sin(t), std::cos(t), 0}, Zs{0, 0, 1};
    const Vec Xg{std::cos(g), 0, -std::sin(g)}, Yg{0, 1, 0}, Zg{std::sin(g), 0, std::cos(g)};
    Vec Xb{}, Yb{};
    for (size_t a = 0; a < 3; ++a) {
        Xb[a] = std::cos(cr) * Xg[a] + std::sin(cr) * Yg[a];
        Yb[a] = -std::sin(cr) * Xg[a] + std::cos(cr) * Yg[a];
    }
    // A room vector (cm) -> the scene point it reaches from the isocentre.
    const auto sceneOf = [&](const Vec& fixed) {
        const Vec onCouch{Dot(fixed, Xs), Dot(fixed, Ys), Dot(fixed, Zs)};
        Vec p = im.markers[kIsoMarker].p;
        for (size_t a = 0; a < 3; ++a)
            p[a] += 10 * (onCouch[0] * room[0][a] + onCouch[1] * room[1][a] + onCouch[2] * room[2][a]);
        return Vec{Dot(G[0], p) + g0[0], Dot(G[1], p) + g0[1], Dot(G[2], p) + g0[2]};
    };
    const auto expectAt = [&](size_t vertex, const Vec& want, const char* what) {
        for (size_t a = 0; a < 3; ++a)
            EXPECT_NEAR(fan->raw[3 * vertex + a], want[a], 1e-6) << what << ", scene axis " << a;
    };
    Vec source{};
    for (size_t a = 0; a < 3; ++a) source[a] = 100 * Zg[a];
    expectAt(0, sceneOf(source), "source");
    const struct {
        double x, y;
        const char* what;
    } corners[] = {{-x1, y2, "X1 Y2 corner"}, {x2, y2, "X2 Y2 corner"}, {x2, -y1, "X2 Y1 corner"},
                   {-x1, -y1, "X1 Y1 corner"}};
    for (size_t i = 0; i < 4; ++i) {
        Vec p{};
        for (size_t a = 0; a < 3; ++a) p[a] = corners[i].x * Xb[a] + corners[i].y * Yb[a];
        expectAt(i + 1, sceneOf(p), corners[i].what);
    }
}

// The field projections of the slice views: the beam of the test above cut
// by each view's plane; where each view draws the source and the corners of
// the jaw opening against where IEC 61217 puts them, in the view's map of the
// patient fitted from where it shows the markers.
TEST_P(FrameMarkers, FieldProjectionsOfTheSliceViewsLieWhereIECPutsThem) {
    const Case c = GetParam();
    if (PlanRefused(c)) GTEST_SKIP() << "the plan is refused";
    Project project(dir.path());
    Imported im;
    Import(project, im, false);
    if (HasFatalFailure()) return;
    TCTVolume ct(dir.path().string(), "frame");
    ct.LoadFromFile();
    ASSERT_EQ(ct.Error, 0);
    TProject tp{"Frame", "Frame", "", 7, 2};
    PlanImportModel plan(tp, [](KindOfOutput, const std::string&) {});
    plan.PlanFileName = (Data() / "plan.dcm").string();
    plan.CTVol = &ct;
    ASSERT_TRUE(plan.DecodePlan());
    ASSERT_TRUE(plan.DoImport(0));
    const double collimator = 20, x1 = 1, x2 = 2, y1 = 0.5, y2 = 3;
    for (int32_t f = 0; f < tp.Linac().nFields(); ++f) {
        tp.Linac().Field(f).Direction.C = collimator;
        tp.Linac().Field(f).Jaws.Move(x1, x2, y1, y2);
    }
    const Mat room = RoomAxes(c.position);
    const double g = 30 * M_PI / 180, t = 20 * M_PI / 180, cr = collimator * M_PI / 180;
    const Vec Xs{std::cos(t), std::sin(t), 0}, Ys{-std::sin(t), std::cos(t), 0}, Zs{0, 0, 1};
    const Vec Xg{std::cos(g), 0, -std::sin(g)}, Yg{0, 1, 0}, Zg{std::sin(g), 0, std::cos(g)};
    Vec Xb{}, Yb{};
    for (size_t a = 0; a < 3; ++a) {
        Xb[a] = std::cos(cr) * Xg[a] + std::sin(cr) * Yg[a];
        Yb[a] = -std::sin(cr) * Xg[a] + std::cos(cr) * Yg[a];
    }
    // A room vector (cm) -> the patient point (mm) it reaches from the isocentre.
    const auto patientOf = [&](const Vec& fixed) {
        const Vec onCouch{Dot(fixed, Xs), Dot(fixed, Ys), Dot(fixed, Zs)};
        Vec p = im.markers[kIsoMarker].p;
        for (size_t a = 0; a < 3; ++a)
            p[a] += 10 * (onCouch[0] * room[0][a] + onCouch[1] * room[1][a] + onCouch[2] * room[2][a]);
        return p;
    };
    std::vector<Vec> want;
    Vec source{};
    for (size_t a = 0; a < 3; ++a) source[a] = 100 * Zg[a];
    want.push_back(patientOf(source));
    for (const auto& corner : {std::pair{-x1, y2}, {x2, y2}, {x2, -y1}, {-x1, -y1}}) {
        Vec p{};
        for (size_t a = 0; a < 3; ++a) p[a] = corner.first * Xb[a] + corner.second * Yb[a];
        want.push_back(patientOf(p));
    }
    const char* const names[] = {"source", "X1 Y2 corner", "X2 Y2 corner", "X2 Y1 corner", "X1 Y1 corner"};
    const TField& f = tp.Linac().Field(0);
    const double iso[3] = {(f.IsoPos.X - ct.xMin) / ct.resX, (f.IsoPos.Y - ct.yMin) / ct.resY,
                           (f.IsoPos.Z - ct.zMin) / ct.resZ};
    for (const Axes axis : {AxisY, AxisX, AxisZ}) {
        SCOPED_TRACE(axis == AxisY ? "axial" : axis == AxisX ? "sagittal" : "coronal");
        views::SliceView view;
        view.SetClientSize(240, 240);
        views::ImageViewData& d = view.State().imgD;
        d.Axis = axis;
        d.Size3D = views::InPanelFrame(axis, ct.SizeX, ct.SizeY, ct.SizeZ);
        d.Min3D = views::InPanelFrame(axis, ct.xMin, ct.yMin, ct.zMin);
        d.Res3D = views::InPanelFrame(axis, ct.resX, ct.resY, ct.resZ);
        d.iPos = views::InPanelFrame(axis, iso[0], iso[1], iso[2]);
        std::unique_ptr<TSlice> plane =
            views::SliceTheVolume(ct, axis, iso[size_t(axis)], views::AxisSize(ct, axis) - 1);
        ASSERT_TRUE(plane);
        d.pimage[size_t(axis)] = plane.get();
        view.SetImageViewPort(0, 0, 0, 0);
        view.FitViewport();
        view.State().fldd = {0, 0, &tp.Linac()};
        // The view's map of the patient: where it shows each marker on its own plane (x right, y down).
        std::vector<Vec> screen;
        for (size_t k = 0; k < im.markers.size(); ++k) {
            const double at = double(im.voxel[k][size_t(axis)]);
            std::unique_ptr<TSlice> own = views::SliceTheVolume(ct, axis, at, views::AxisSize(ct, axis) - 1);
            ASSERT_TRUE(own);
            int32_t col = -1, row = -1;
            for (int32_t r = 0; r < own->Hgt; ++r)
                for (int32_t cc = 0; cc < own->Wdt; ++cc)
                    if (own->GetValueAtOffset(int64_t(r) * own->Wdt + cc) == im.markers[k].hu + 1000) {
                        col = cc;
                        row = r;
                    }
            ASSERT_GE(col, 0) << "marker " << k;
            const T2DFPoint s = view.ImageToScreen({col + 0.5, row + 0.5});
            screen.push_back({s.X, s.Y, 0});
        }
        Mat S;
        Vec s0;
        ASSERT_TRUE(Fit(im.P, screen, S, s0));
        RecordingCanvas canvas(240, 240);
        view.DrawFieldProjections(canvas);
        const CanvasCall* fan = nullptr;
        for (const CanvasCall& k : canvas.calls)
            if (k.kind == CanvasCall::Kind::Outline3D && k.fan && k.stippleFactor == 0 && !fan) fan = &k;
        ASSERT_TRUE(fan);
        ASSERT_EQ(fan->raw.size(), 18u); // the source, four corners, the first again
        for (size_t i = 0; i < 5; ++i) {
            // The canvas's y runs up.
            EXPECT_NEAR(fan->raw[3 * i], Dot(S[0], want[i]) + s0[0], 1e-6) << names[i] << ", to the right";
            EXPECT_NEAR(240 - fan->raw[3 * i + 1], Dot(S[1], want[i]) + s0[1], 1e-6) << names[i] << ", down";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryPosition, FrameMarkers,
    ::testing::Values(Case{"hfs", "HFS", {0, 0, -1}, {1, 0, 0}, {0, 1, 0}},
                      Case{"ffs", "FFS", {0, 0, 1}, {1, 0, 0}, {0, -1, 0}},
                      Case{"ffs-identity", "FFS", {0, 0, 1}, {-1, 0, 0}, {0, 1, 0}},
                      Case{"hfp", "HFP", {0, 0, -1}, {-1, 0, 0}, {0, -1, 0}},
                      Case{"hfp-identity", "HFP", {0, 0, -1}, {1, 0, 0}, {0, 1, 0}},
                      Case{"ffp", "FFP", {0, 0, 1}, {1, 0, 0}, {0, -1, 0}},
                      Case{"ffp-identity", "FFP", {0, 0, 1}, {-1, 0, 0}, {0, 1, 0}},
                      Case{"hfdr", "HFDR", {0, 0, -1}, {0, 1, 0}, {-1, 0, 0}},
                      Case{"hfdl", "HFDL", {0, 0, -1}, {0, 1, 0}, {-1, 0, 0}},
                      Case{"ffdr", "FFDR", {0, 0, 1}, {0, 1, 0}, {1, 0, 0}},
                      Case{"ffdl", "FFDL", {0, 0, 1}, {0, 1, 0}, {1, 0, 0}},
                      Case{"hfs-flipped", "HFS", {0, 0, -1}, {-1, 0, 0}, {0, -1, 0}},
                      Case{"hfs-transposed", "HFS", {0, 0, -1}, {0, 1, 0}, {-1, 0, 0},
                           "Error: The plan cannot be represented on the project's CT: the CT's image rows run along "
                           "the patient's y axis (image orientation 0\\1\\0\\1\\0\\0), which turns a patient "
                           "lying HFS a quarter round about the couch's long axis in the CT volume. The plan will be "
                           "not imported"},
                      Case{"hfdr-rect", "HFDR", {0, 0, -1}, {0, 1, 0}, {-1, 0, 0}},
                      Case{"hfdl-rect", "HFDL", {0, 0, -1}, {0, 1, 0}, {-1, 0, 0}},
                      Case{"ffdr-rect", "FFDR", {0, 0, 1}, {0, 1, 0}, {1, 0, 0}},
                      Case{"ffdl-rect", "FFDL", {0, 0, 1}, {0, 1, 0}, {1, 0, 0}}),
    [](const ::testing::TestParamInfo<Case>& i) {
        std::string n = i.param.folder;
        for (char& ch : n)
            if (ch == '-') ch = '_';
        return n;
    });

} // namespace

// A plan whose patient lies turned a quarter round about the long axis in the
// CT volume (a decubitus plan on images whose rows run along x, a supine plan
// on images whose rows run along y) is refused with that cause; a supine plan
// on a decubitus CT written as scanners write it turns half round and is taken.
TEST(FrameMarkersPlans, QuarterTurnedPlansNameTheirCause) {
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    ui.SetMacroMode(true);
    vtest::TempDir program;
    fs::copy(vtest::fixturesDir() / "geometry" / "programfolder", program.path(), fs::copy_options::recursive);
    ASSERT_TRUE(LoadPathsConfig(program.path().string()));
    const struct {
        const char* ct;
        const char* plan;
        std::string refusal; // empty: taken
    } cases[] = {
        {"hfs", "hfdr",
         "Error: The plan cannot be represented on the project's CT: its patient position HFDR (lying on the side) "
         "turns the patient a quarter round about the couch's long axis against the CT's images (image orientation "
         "1\\0\\0\\0\\1\\0). The plan will be not imported"},
        {"hfdr-rect", "hfs",
         "Error: The plan cannot be represented on the project's CT: the CT's image rows run along the patient's y "
         "axis (image orientation 0\\1\\0\\-1\\0\\0), which turns a patient lying HFS a quarter round about the "
         "couch's long axis in the CT volume. The plan will be not imported"},
        {"hfdl", "hfdr", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.plan) + " plan on the " + c.ct + " CT");
        vtest::TempDir dir;
        Project project(dir.path());
        TDicomImport ctImport(project);
        ASSERT_TRUE(ctImport.Auto_Process({false, false, false}, vtest::fixturesDir() / "frame" / c.ct / "ct"));
        TCTVolume ct(dir.path().string(), "frame");
        ct.LoadFromFile();
        ASSERT_EQ(ct.Error, 0);
        TProject tp{"Frame", "Frame", "", 7, 2};
        std::vector<std::string> lines;
        PlanImportModel plan(tp, [&](KindOfOutput, const std::string& line) { lines.push_back(line); });
        plan.PlanFileName = (vtest::fixturesDir() / "frame" / c.plan / "plan.dcm").string();
        plan.CTVol = &ct;
        EXPECT_EQ(plan.DecodePlan(), c.refusal.empty());
        if (!c.refusal.empty()) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), c.refusal), lines.end());
        }
    }
}
