// One patient frame for everything placed from DICOM: the CT series of
// tests/fixtures/frame (tools/make_frame_fixtures.py) in HFS, FFS, HFP and FFP
// with the orientation scanners write and with the identity orientation, each
// with four single-voxel markers of distinct HU, a contour around each marker,
// a plan whose isocentre is marker 2 and a dose with a peak on each marker.
//
// The map patient -> volume is fitted from where the markers' HU ended up in
// the CT (voxel centres), independently of the program's own mapping; then
// every other object must land on the same voxels.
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
#include "views/RecordingCanvas.h"
#include "views/SliceView.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <map>

namespace fs = std::filesystem;
using namespace voren;

namespace {

using Vec = std::array<double, 3>;
using Mat = std::array<Vec, 3>;

struct Marker {
    int hu = 0;
    Vec p{};        // patient position, mm
    double gy = 0;  // dose on it
};

std::vector<Marker> Markers() {
    std::vector<Marker> out;
    std::ifstream in(vtest::fixturesDir() / "frame" / "markers.txt");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const auto w = SplitWords(line);
        EXPECT_EQ(w.size(), 6u) << line;
        if (w.size() != 6) continue;
        Marker m;
        double v[5];
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(ParseDouble(w[size_t(i + 1)], v[i])) << line;
        m.hu = int(v[0]);
        m.p = {v[1], v[2], v[3]};
        m.gy = v[4];
        out.push_back(m);
    }
    return out;
}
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

// The affine map v = A p + b through four points (p in mm, v in cm), by
// Gaussian elimination on [p 1].
bool Fit(const std::vector<Vec>& p, const std::vector<Vec>& v, Mat& A, Vec& b) {
    for (size_t out = 0; out < 3; ++out) {
        double m[4][5];
        for (size_t r = 0; r < 4; ++r) {
            for (size_t c = 0; c < 3; ++c) m[r][c] = p[r][c];
            m[r][3] = 1;
            m[r][4] = v[r][out];
        }
        for (size_t c = 0; c < 4; ++c) {
            size_t piv = c;
            for (size_t r = c + 1; r < 4; ++r)
                if (std::fabs(m[r][c]) > std::fabs(m[piv][c])) piv = r;
            if (std::fabs(m[piv][c]) < 1e-9) return false;
            for (size_t k = 0; k < 5; ++k) std::swap(m[c][k], m[piv][k]);
            for (size_t r = 0; r < 4; ++r) {
                if (r == c) continue;
                const double f = m[r][c] / m[c][c];
                for (size_t k = 0; k < 5; ++k) m[r][k] -= f * m[c][k];
            }
        }
        for (size_t c = 0; c < 3; ++c) A[out][c] = m[c][4] / m[c][c];
        b[out] = m[3][4] / m[3][3];
    }
    return true;
}

double Det(const Mat& a) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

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

// Room axes X (patient's left for HFS), Y (towards the gantry) and Z (up)
// in patient coordinates, per patient position (DICOM, C.8.8.25 figures).
Mat RoomAxes(const std::string& pos) {
    if (pos == "HFS") return {{{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}};
    if (pos == "FFS") return {{{-1, 0, 0}, {0, 0, -1}, {0, -1, 0}}};
    if (pos == "HFP") return {{{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}};
    return {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}}; // FFP
}

struct Case {
    const char* folder;
    const char* position;
};

class FrameMarkers : public ::testing::TestWithParam<Case> {
protected:
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    vtest::TempDir program, dir;
    std::string Console() const { return ui.ConsoleLog.Text(); }
    void SetUp() override {
        fs::copy(vtest::fixturesDir() / "geometry" / "programfolder", program.path(), fs::copy_options::recursive);
        ASSERT_TRUE(LoadPathsConfig(program.path().string()));
        ui.SetMacroMode(true);
    }
};

TEST_P(FrameMarkers, CTStructuresPlanAndDosesLandOnTheMarkers) {
    const Case c = GetParam();
    const fs::path data = vtest::fixturesDir() / "frame" / c.folder;
    const std::vector<Marker> markers = Markers();
    ASSERT_EQ(markers.size(), 4u);
    Project project(dir.path());

    // ---- the CT: where each marker's HU ended up
    TDicomImport ctImport(project);
    ASSERT_TRUE(ctImport.Auto_Process({false, false, false}, data / "ct")) << Console();
    TCTVolume ct(dir.path().string(), "frame");
    ct.LoadFromFile();
    ASSERT_EQ(ct.Error, 0);
    auto centre = [&](int64_t i, int64_t j, int64_t k) {
        return Vec{ct.xMin + (double(i) + 0.5) * ct.resX, ct.yMin + (double(j) + 0.5) * ct.resY,
                   ct.zMin + (double(k) + 0.5) * ct.resZ};
    };
    std::vector<Vec> P, V;
    std::vector<std::array<int64_t, 3>> voxel;
    for (const Marker& m : markers) {
        int found = 0;
        for (int64_t k = 0; k < ct.SizeZ; ++k)
            for (int64_t j = 0; j < ct.SizeY; ++j)
                for (int64_t i = 0; i < ct.SizeX; ++i)
                    if (ct.ct()[i + ct.SizeX * (j + ct.SizeY * k)] == m.hu + 1000) {
                        ++found;
                        voxel.push_back({i, j, k});
                    }
        ASSERT_EQ(found, 1) << "HU " << m.hu;
        P.push_back(m.p);
        V.push_back(centre(voxel.back()[0], voxel.back()[1], voxel.back()[2]));
    }
    Mat A;
    Vec b;
    ASSERT_TRUE(Fit(P, V, A, b));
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
    {
        TSCRIPTparams params;
        ScopedScriptParams sp(params);
        ASSERT_TRUE(ImportStructuresCommand(project, data)) << Console();
    }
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
    // comes from where the plan says (gantry and couch)
    TProject tp{"Frame", "Frame", "", 7, 2};
    auto plan = std::make_unique<PlanImportModel>(tp, [](KindOfOutput, const std::string&) {});
    plan->PlanFileName = (data / "plan.dcm").string();
    plan->CTVol = &ct;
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
    const Vec normal{row[1] * col[2] - row[2] * col[1], row[2] * col[0] - row[0] * col[2],
                     row[0] * col[1] - row[1] * col[0]};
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

    // ---- the orientation letters of the axial view: right = volume +x,
    // up = volume -z, the big letter faces the viewer (volume +y)
    views::SliceView view;
    view.State().imgD.Axis = AxisY;
    view.State().imgD.Orientation = ct.vTransform.Orientation;
    RecordingCanvas canvas(100, 100);
    view.DrawOrientationMarker(canvas);
    const std::map<std::string, Vec> letters{{"L", {1, 0, 0}},  {"R", {-1, 0, 0}}, {"P", {0, 1, 0}},
                                             {"A", {0, -1, 0}}, {"H", {0, 0, 1}},  {"F", {0, 0, -1}}};
    int drawn = 0;
    for (const CanvasCall& call : canvas.calls) {
        if (call.kind != CanvasCall::Kind::Text) continue;
        ++drawn;
        const Vec d = Turn(A, letters.at(call.text));
        SCOPED_TRACE(call.text);
        if (call.fontSize == 42) {
            EXPECT_NEAR(d[1], 1, 1e-9); // towards the viewer
            continue;
        }
        EXPECT_NEAR(d[1], 0, 1e-9);
        const double x = call.coords[0] - 36, y = call.coords[1] - 36; // 36: the centre column and row
        EXPECT_EQ(x > 0 ? 1 : x < 0 ? -1 : 0, int(std::lround(d[0])));
        EXPECT_EQ(y > 0 ? 1 : y < 0 ? -1 : 0, int(std::lround(-d[2])));
    }
    EXPECT_EQ(drawn, 5);
}

INSTANTIATE_TEST_SUITE_P(FourPositionsTwoOrientations, FrameMarkers,
                         ::testing::Values(Case{"hfs", "HFS"}, Case{"ffs", "FFS"}, Case{"ffs-identity", "FFS"},
                                           Case{"hfp", "HFP"}, Case{"hfp-identity", "HFP"}, Case{"ffp", "FFP"},
                                           Case{"ffp-identity", "FFP"}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             std::string n = i.param.folder;
                             for (char& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

} // namespace
