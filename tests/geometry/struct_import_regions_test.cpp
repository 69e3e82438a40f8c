// Several contours of one structure in one plane, and contours half way
// between slices, against tools/make_rtstruct_region_fixtures.py: a CT series
// and a structure set whose expected membership of probe points numpy
// computed (even-odd for nested contours, union for overlapping ones).
//
// The probes lie at least 7.5 mm (three voxels) from every contour edge, and
// the contours repeat on five slices around the probes' slice, so that the
// voxel holding a probe and its neighbours all lie on the probe's side: the
// checks hold whichever of two neighbouring voxels a point is counted in.
#include "geometry/CTImport.h"
#include "geometry/StructImport.h"
#include "geometry_testing.h"
#include "model/Format.h"
#include "model/MacroScript.h"
#include "support/ctimportproject.h"
#include "support/structproject.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

using namespace voren;
using gtest_geo::ProgramFolder;
using gtest_geo::RecordingUi;
namespace fs = std::filesystem;

namespace {

fs::path Fixture() { return vtest::fixturesDir() / "rtstruct-regions"; }

class CTProject : public vtest::ScratchCTProject {
public:
    explicit CTProject(fs::path folder) : ScratchCTProject(std::move(folder), "reg", 5) {}
};

// The CT and the structures of the fixture, imported by the macro commands.
struct Imported {
    ProgramFolder pf;
    vtest::TempDir dir;
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TStrucVolume> sv;
    std::vector<std::string> console;
    std::map<std::string, int32_t> index; // ROI name -> structure

    explicit Imported(const fs::path& fixture = Fixture()) {
        RecordingUi rec(true);
        CTProject cp(dir.path());
        TDicomImport imp(cp);
        EXPECT_TRUE(imp.Auto_Process({false, false, false}, fixture / "ct")) << rec.ui.ConsoleLog.Text();
        vtest::StructImportProject sp(dir.path(), "reg");
        TSCRIPTparams params;
        ScopedScriptParams scope(params);
        params.SP_bools = {false, false, false};
        EXPECT_TRUE(ImportStructuresCommand(sp, fixture / "rtss")) << rec.ui.ConsoleLog.Text();
        for (const auto& l : rec.ui.ConsoleLog.Lines) console.push_back(l.Text);
        ct = std::make_unique<TCTVolume>(dir.path().string(), "reg");
        ct->LoadFromFile();
        EXPECT_EQ(ct->Error, 0);
        sv = std::make_unique<TStrucVolume>(*ct, dir.path().string(), "reg");
        sv->LoadFromFile();
        EXPECT_EQ(sv->Error, 0);
        for (int32_t s = 0; s < sv->StrCount; ++s) index[sv->StrList[size_t(s)].ID] = s;
    }
    bool Said(const std::string& text) const {
        for (const auto& l : console)
            if (l == text) return true;
        return false;
    }
};

// The voxel whose cell holds model coordinate v (in voxels from the lower bound).
int32_t Holding(double v) { return int32_t(std::floor(v)); }

} // namespace

TEST(StructImportRegions, HolesIslandsAndOverlapsMatchNumpy) {
    Imported im;
    ASSERT_EQ(im.sv->StrCount, 5);
    const PatientFrame frame = PatientFrame::FromVolume(*im.ct);
    std::ifstream in(Fixture() / "probes.txt");
    std::string line;
    std::map<std::string, std::array<int, 2>> checked; // ROI -> (inside, outside) probes
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string roi, v[4];
        words >> roi >> v[0] >> v[1] >> v[2] >> v[3];
        double p[3];
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(ParseDouble(v[i], p[i])) << line;
        const bool want = v[3] == "1";
        ASSERT_EQ(im.index.count(roi), 1u) << roi;
        const T3DFPoint m = frame.ToModel({p[0], p[1], p[2]});
        const TStrucVolume& s = *im.sv;
        const int32_t i = Holding((m.X - s.xMin) / s.resX), j = Holding((m.Y - s.yMin) / s.resY),
                      k = Holding((m.Z - s.zMin) / s.resZ);
        ASSERT_TRUE(i >= 0 && i < s.SizeX && j >= 0 && j < s.SizeY && k >= 0 && k < s.SizeZ) << line;
        EXPECT_EQ(s.GetStrucValueAtVoxel(i, j, k, im.index[roi]), want) << line;
        ++checked[roi][want ? 0 : 1];
    }
    // Each ROI was probed inside and outside.
    for (const char* roi : {"Ring", "Islands", "IslandInHole", "Overlap"}) {
        EXPECT_GT(checked[roi][0], 20) << roi;
        EXPECT_GT(checked[roi][1], 100) << roi;
    }
    // Every contour of the five slices was stored.
    for (const char* roi : {"Ring", "Islands", "Overlap"}) EXPECT_EQ(im.sv->StrList[size_t(im.index[roi])].npolyg(), 10);
    EXPECT_EQ(im.sv->StrList[size_t(im.index["IslandInHole"])].npolyg(), 15);
}

TEST(StructImportRegions, ContoursHalfWayBetweenSlicesEachKeepAPlane) {
    Imported im;
    ASSERT_EQ(im.index.count("HalfSlices"), 1u);
    const int32_t n = im.index["HalfSlices"];
    const StructureItem& item = im.sv->StrList[size_t(n)];
    const TStrucVolume& s = *im.sv;
    // 11 contours: one half a slice beyond the last slice. Each is stored,
    // unless it lies beyond the CT's planes, which is then said.
    const bool beyond = im.Said("Warning: Some contours are out the CT range and were not imported");
    EXPECT_EQ(item.npolyg(), beyond ? 10 : 11);
    // Every stored contour has its own plane, and the planes follow each other.
    std::set<int32_t> planes;
    for (int32_t j = 0; j < s.SizeY; ++j) {
        bool any = false;
        for (int32_t k = 0; k < s.SizeZ && !any; ++k)
            for (int32_t i = 0; i < s.SizeX && !any; ++i) any = s.GetStrucValueAtVoxel(i, j, k, n);
        if (any) planes.insert(j);
    }
    EXPECT_EQ(int32_t(planes.size()), item.npolyg());
    ASSERT_FALSE(planes.empty());
    EXPECT_EQ(*planes.rbegin() - *planes.begin() + 1, int32_t(planes.size())) << "no plane left empty between";
}

// The plane rule on positions given in planes.
TEST(StructImportRegions, PlaneRule) {
    const struct {
        const char* what;
        std::vector<double> position, height;
        int32_t planes;
        std::vector<int32_t> want;
        bool outside;
    } cases[] = {
        {"ties go up", {0.5, 1.5, 2.5}, {0.5, 1.5, 2.5}, 5, {1, 2, 3}, false},
        {"ties at the end go down together", {0.5, 1.5, 2.5, 3.5, 4.5}, {0.5, 1.5, 2.5, 3.5, 4.5}, 5,
         {0, 1, 2, 3, 4}, false},
        {"in any order", {4.5, 2.5, 0.5, 3.5, 1.5}, {4.5, 2.5, 0.5, 3.5, 1.5}, 5, {4, 2, 0, 3, 1}, false},
        {"a tie yields to a contour on its plane", {2.0, 1.5}, {2.0, 1.5}, 5, {2, 1}, false},
        {"and to one nearer its plane, listed after it", {1.5, 2.1}, {1.5, 2.1}, 5, {1, 2}, false},
        {"the nearest of two heights keeps the plane", {2.3, 1.9}, {2.3, 1.9}, 5, {-1, 2}, false},
        {"contours at one height share a plane", {1.5, 1.5, 2.0}, {1.5, 1.5, 2.0}, 5, {1, 1, 2}, false},
        {"within the tie tolerance", {1.505, 2.4951}, {1.505, 2.4951}, 5, {2, 3}, false},
        {"outside the planes", {-0.7, 5.2, 4.6, -0.5}, {-0.7, 5.2, 4.6, -0.5}, 5, {-1, -1, -1, 0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool outside = false;
        EXPECT_EQ(ContourPlanes(c.position, c.height, c.planes, outside), c.want);
        EXPECT_EQ(outside, c.outside);
    }
    // Planes whose index runs against the tie direction (the head at plane 0).
    const struct {
        const char* what;
        std::vector<double> position;
        int32_t planes;
        std::vector<int32_t> want;
        bool outside;
    } down[] = {
        {"ties go down", {0.5, 1.5, 2.5}, 5, {0, 1, 2}, false},
        {"a tie yields to a contour on its plane", {1.0, 1.5}, 5, {1, 2}, false},
        {"ties at the start go up together", {1.5, -0.5, 0.5}, 3, {2, 0, 1}, false},
        {"a tie pushed the other way", {1.2, 2.8, 3.5}, 5, {1, 3, 4}, false},
        {"outside the planes", {-0.7, 5.2, 4.6, 4.5}, 5, {-1, -1, -1, 4}, true},
    };
    for (const auto& c : down) {
        SCOPED_TRACE(c.what);
        bool outside = false;
        EXPECT_EQ(ContourPlanes(c.position, c.position, c.planes, outside, false), c.want);
        EXPECT_EQ(outside, c.outside);
    }
}

// Against tools/make_rtstruct_edge_fixtures.py, in four patient positions:
// every voxel of the Body structure, the edge voxels of the CT included,
// equals numpy's four-corner mask, and contours half way between two slices
// go to the slice towards the head (or to the other one when that slice lies
// outside the CT or holds another contour).
TEST(StructImportRegions, EdgeVoxelsAndHalfWayContoursInEveryPosition) {
    for (const char* position : {"hfs", "ffs", "hfp", "ffp"}) {
        SCOPED_TRACE(position);
        const fs::path fixture = vtest::fixturesDir() / "rtstruct-edges" / position;
        Imported im(fixture);
        ASSERT_EQ(im.sv->StrCount, 5);
        const TStrucVolume& s = *im.sv;
        // The CT was not enlarged: every voxel is one of the CT's pixels.
        ASSERT_EQ(int64_t(s.SizeX) * s.SizeY * s.SizeZ, 24 * 20 * 9);
        const PatientFrame frame = PatientFrame::FromVolume(*im.ct);
        std::ifstream in(fixture / "expected.txt");
        std::string line;
        double g[15] = {};
        int32_t cols = 0, rows = 0, slices = 0;
        // The voxel holding the centre of pixel (c, r) of slice k (DICOM:
        // the first pixel's position plus c column spacings along the row
        // direction and r row spacings along the column direction).
        auto voxel = [&](int32_t c, int32_t r, int32_t k) {
            const double p[3] = {g[0] + c * g[9] * g[3] + r * g[10] * g[6],
                                 g[1] + c * g[9] * g[4] + r * g[10] * g[7],
                                 g[2] + c * g[9] * g[5] + r * g[10] * g[8] + k * g[11]};
            const T3DFPoint m = frame.ToModel({p[0], p[1], p[2]});
            return std::array<int32_t, 3>{Holding((m.X - s.xMin) / s.resX), Holding((m.Y - s.yMin) / s.resY),
                                          Holding((m.Z - s.zMin) / s.resZ)};
        };
        int64_t compared = 0, edge = 0;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string tag, roi;
            words >> tag;
            if (tag == "GRID") {
                for (double& v : g) words >> v;
                cols = int32_t(g[12]), rows = int32_t(g[13]), slices = int32_t(g[14]);
            } else if (tag == "MASK") {
                int32_t k = 0;
                words >> roi >> k;
                ASSERT_EQ(im.index.count(roi), 1u);
                for (int32_t r = 0; r < rows; ++r) {
                    ASSERT_TRUE(std::getline(in, line));
                    ASSERT_EQ(int32_t(line.size()), cols);
                    for (int32_t c = 0; c < cols; ++c) {
                        const auto v = voxel(c, r, k);
                        ASSERT_TRUE(v[0] >= 0 && v[0] < s.SizeX && v[1] >= 0 && v[1] < s.SizeY && v[2] >= 0 &&
                                    v[2] < s.SizeZ);
                        EXPECT_EQ(s.GetStrucValueAtVoxel(v[0], v[1], v[2], im.index[roi]), line[size_t(c)] == '1')
                            << roi << " slice " << k << " pixel " << c << "," << r << " voxel " << v[0] << ","
                            << v[2];
                        ++compared;
                        edge += v[0] == s.SizeX - 1 || v[2] == s.SizeZ - 1;
                    }
                }
            } else if (tag == "SLICES") {
                words >> roi;
                std::set<int32_t> want;
                for (int32_t k; words >> k;) want.insert(k);
                ASSERT_EQ(im.index.count(roi), 1u);
                std::set<int32_t> got;
                for (int32_t k = 0; k < slices; ++k)
                    for (int32_t r = 0; r < rows; ++r)
                        for (int32_t c = 0; c < cols; ++c) {
                            const auto v = voxel(c, r, k);
                            if (s.GetStrucValueAtVoxel(v[0], v[1], v[2], im.index[roi])) got.insert(k);
                        }
                EXPECT_EQ(got, want) << roi;
            }
        }
        EXPECT_EQ(compared, 24 * 20 * 9);
        EXPECT_EQ(edge, (24 + 20 - 1) * 9); // the last column and row of the structure grid were compared
    }
}
