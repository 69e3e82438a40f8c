/*
 * Checks the structure set decoder and the polygon code that turns contours into grid cells.
 * Decoder tests read fixture files or byte strings put together here: ContourBytes fills
 * ContourItem, which joins RoiItem and ObsItem inside Implicit, and Decode runs the result.
 * Building the bytes by hand lets a test leave elements out or declare counts that disagree with
 * the data. The polygon tests start with single points, edges and small grids worked out by hand.
 * They end with random polygons, where the fast scanline rasteriser must mark the same cells as
 * the literal one.
 */
#include "dicom_bytes.h"
#include "geometry/RTStructDecoder.h"
#include "geometry/StrPolygon.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <random>

using namespace voren;
using namespace voren::dicom;
namespace fs = std::filesystem;

namespace {

fs::path Fixture(const std::string& name) {
    return vtest::fixturesDir() / "rtstruct" / name;
}

// DICOM values have an even length, so an odd one gets a trailing blank: the seven characters of
// 255\0\0 become eight.
std::string ds(const std::string& v) {
    return v.size() % 2 ? v + " " : v;
}

// An implicit little-endian structure set from its three sequences' items.
std::string Implicit(const std::string& rois, const std::string& contours, const std::string& observations) {
    using namespace dtest;
    std::string s = im(0x0008, 0x0060, "RTSTRUCT") + im(0x3006, 0x0002, "LABEL ");
    // A length of 0xFFFFFFFF means undefined, and the sequence runs until its delimiter, so no
    // byte counts have to be worked out. An empty argument gives a sequence without items.
    s += im(0x3006, 0x0020, "", 0xFFFFFFFF) + rois + seqEnd();
    s += im(0x3006, 0x0039, "", 0xFFFFFFFF) + contours + seqEnd();
    s += im(0x3006, 0x0080, "", 0xFFFFFFFF) + observations + seqEnd();
    return s;
}

std::string RoiItem(int number, const std::string& name) {
    using namespace dtest;
    return item() + im(0x3006, 0x0022, ds(std::to_string(number))) + im(0x3006, 0x0026, ds(name)) + itemEnd();
}

// An empty colour leaves the element out instead of writing it without a value. The ROI number
// comes after the contours because DICOM orders elements by ascending tag, so a decoder reading in
// order meets the contours before it knows which ROI they belong to.
std::string ContourItem(int refNumber, const std::string& color, const std::vector<std::string>& contours) {
    using namespace dtest;
    std::string s = item();
    if (!color.empty()) s += im(0x3006, 0x002A, ds(color));
    s += im(0x3006, 0x0040, "", 0xFFFFFFFF);
    for (const auto& c : contours) s += item() + c + itemEnd();
    s += seqEnd() + im(0x3006, 0x0084, ds(std::to_string(refNumber))) + itemEnd();
    return s;
}

// An empty type or a negative count leaves that element out. The data is written as given and need
// not agree with the count.
std::string ContourBytes(const std::string& type, int declared, const std::string& data) {
    using namespace dtest;
    std::string s;
    if (!type.empty()) s += im(0x3006, 0x0042, ds(type));
    if (declared >= 0) s += im(0x3006, 0x0046, ds(std::to_string(declared)));
    return s + im(0x3006, 0x0050, ds(data));
}

// The property sequence is written only when a property is named. The observation number is 1 in
// every item, so the items differ by their ROI number.
std::string ObsItem(int refNumber, const std::string& type, const std::string& property, const std::string& value) {
    using namespace dtest;
    std::string s = item() + im(0x3006, 0x0082, "1 ") + im(0x3006, 0x0084, ds(std::to_string(refNumber))) +
                    im(0x3006, 0x00A4, ds(type));
    if (!property.empty())
        s += im(0x3006, 0x00B0, "", 0xFFFFFFFF) + item() + im(0x3006, 0x00B2, ds(property)) +
             im(0x3006, 0x00B4, ds(value)) + itemEnd() + seqEnd();
    return s + itemEnd();
}

// The attributes are returned as a copy, so they outlive the decoder. Tests that do not ask for
// the status must judge the decode by its content.
RTStructAttributes Decode(const std::string& bytes, int32_t* status = nullptr) {
    RTStructDecoder d(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    d.decEngine();
    if (status) *status = d.Status;
    return d.Attrib;
}

} // namespace

TEST(RTStructDecoder, PydicomFile) {
    RTStructDecoder d(Fixture("pydicom_rtstruct.dcm"));
    std::vector<std::string> report;
    // Must be set before decEngine, since the lines arrive while it runs.
    d.Output = [&](std::string_view l, uint32_t) { report.emplace_back(l); };
    d.decEngine();
    ASSERT_EQ(d.Status, 0) << d.ErrorText;
    EXPECT_EQ(d.cAttrib.Modality, "RTSTRUCT");
    const auto& a = d.Attrib;
    EXPECT_EQ(a.ID, "sep30"); // without its padding
    ASSERT_EQ(a.nROIs, 3);
    EXPECT_EQ(a.At(0).ROISeq.ID, "patient"); // without the padding blank
    EXPECT_EQ(a.At(1).ROISeq.Number, 2);
    EXPECT_EQ(a.At(0).ROIObs.oType, "EXTERNAL");
    EXPECT_EQ(a.At(0).ROIObs.hounsfield, 0); // REL_ELEC_DENSITY 1.0
    EXPECT_EQ(a.At(0).ROICont.cR, 220);
    EXPECT_EQ(a.At(0).ROICont.cB, 120);
    ASSERT_EQ(a.At(0).ROICont.nContours(), 3);
    EXPECT_EQ(a.At(0).ROICont.Contours[0].nPoints, 5);
    EXPECT_DOUBLE_EQ(a.At(0).ROICont.Contours[0].Triplets[0].z, -200.0);
    EXPECT_EQ(a.At(1).ROICont.Contours[0].GeometricType, "POINT");
    EXPECT_FALSE(a.At(1).ROICont.Contours[0].IsClosedPlanar());
    EXPECT_TRUE(a.At(0).ROICont.Contours[0].IsClosedPlanar());
    EXPECT_EQ(a.FrameUID, "1.2.826.0.1.3680043.8.498.2010020400001.2");
    EXPECT_EQ(a.pointMismatches, 0);
    auto has = [&](const std::string& t) {
        return std::any_of(report.begin(), report.end(), [&](const std::string& l) { return l.find(t) != std::string::npos; });
    };
    EXPECT_TRUE(has("SQ: STRUCTURE SET ROI"));
    EXPECT_TRUE(has("> CONTOUR DATA: ("));
    EXPECT_TRUE(has("ROI 1 Type: EXTERNAL"));
    EXPECT_TRUE(has("REL_ELEC_DENSITY"));
}

// The first contour item has no colour, the second has one. Counts of 3 and 1 show that the items
// stay apart, and that an entry starts at its item, not at its colour. The missing colour reads as
// 0.
TEST(RTStructDecoder, ContourItemWithoutDisplayColourStartsItsOwnEntry) {
    RTStructDecoder d(Fixture("pydicom_nocolor.dcm"));
    d.decEngine();
    ASSERT_EQ(d.Status, 0);
    const auto& a = d.Attrib;
    ASSERT_EQ(a.dsSet.size(), 3u);
    EXPECT_EQ(a.At(0).ROICont.Number, 1);
    EXPECT_EQ(a.At(0).ROICont.nContours(), 3);
    EXPECT_EQ(a.At(0).ROICont.cR, 0);
    EXPECT_EQ(a.At(1).ROICont.Number, 2);
    EXPECT_EQ(a.At(1).ROICont.nContours(), 1);
    EXPECT_EQ(a.At(1).ROICont.cR, 255);
}

TEST(RTStructDecoder, PositionalListsAndProperties) {
    // A square of side 10 in the plane z = 0, as x, y, z triplets. The third point is (10, 10, 0),
    // which the checks on Triplets[2] use.
    const std::string sq = "0\\0\\0\\10\\0\\0\\10\\10\\0\\0\\10\\0";
    const std::string bytes =
        Implicit(RoiItem(1, "A") + RoiItem(2, "B") + RoiItem(3, "C"),
                 ContourItem(3, "255\\0\\0", {ContourBytes("CLOSED_PLANAR", 4, sq)}) +
                     ContourItem(1, "0\\255\\0", {ContourBytes("", 4, sq), ContourBytes("OPEN_PLANAR", 4, sq)}) +
                     ContourItem(2, "1\\2\\3", {}),
                 ObsItem(1, "ORGAN", "REL_ELEC_DENSITY", "1.05") + ObsItem(2, "ORGAN", "REL_MASS_DENSITY", "0.3") +
                     ObsItem(3, "PTV", "EFFECTIVE_Z", "7.5"));
    int32_t status = 0;
    const auto a = Decode(bytes, &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(a.nROIs, 3);
    EXPECT_EQ(a.ID, "LABEL");
    EXPECT_EQ(a.At(0).ROISeq.Number, 1);
    // The three sequences are joined by position, not by ROI number. The contour item for ROI 3
    // comes first in its sequence and so lands beside ROI 1 at index 0. Whoever needs the contours
    // of a given ROI has to compare the numbers.
    EXPECT_EQ(a.At(0).ROICont.Number, 3);
    EXPECT_EQ(a.At(0).ROICont.cR, 255);
    EXPECT_EQ(a.At(0).ROICont.cG, 0);
    ASSERT_EQ(a.At(0).ROICont.nContours(), 1);
    ASSERT_EQ(a.At(0).ROICont.Contours[0].nPoints, 4);
    EXPECT_DOUBLE_EQ(a.At(0).ROICont.Contours[0].Triplets[2].x, 10);
    EXPECT_DOUBLE_EQ(a.At(0).ROICont.Contours[0].Triplets[2].y, 10);
    EXPECT_EQ(a.At(1).ROICont.Contours[1].GeometricType, "OPEN_PLANAR");
    EXPECT_TRUE(a.At(1).ROICont.Contours[0].IsClosedPlanar()); // no type: closed
    EXPECT_EQ(a.At(2).ROICont.nContours(), 0);
    // A relative density d becomes (d - 1) * 1000: 1.05 gives 50 and a mass density of 0.3 gives
    // -700. EFFECTIVE_Z is not a density and leaves the value at 0.
    EXPECT_EQ(a.At(0).ROIObs.hounsfield, 50);
    EXPECT_EQ(a.At(1).ROIObs.hounsfield, -700);
    EXPECT_EQ(a.At(2).ROIObs.hounsfield, 0);
    EXPECT_EQ(a.At(2).ROIObs.oType, "PTV");
}

// The number of points is the number of values divided by three, rounded down. A declared count
// that differs adds one to pointMismatches: seven values give 2 points, which disagrees with the 3
// declared. A count that was left out cannot disagree.
TEST(RTStructDecoder, PointsComeFromTheDataNotTheDeclaredCount) {
    struct Case {
        int declared;
        std::string data;
        int points;
        int mismatches;
    } cases[] = {
        {4, "1\\2\\3\\4\\5\\6\\7\\8\\9\\10\\11\\12", 4, 0},
        {2, "1\\2\\3\\4\\5\\6\\7\\8\\9\\10\\11\\12", 4, 1},   // more data than declared
        {2000000000, "1\\2\\3", 1, 1},                        // a huge count allocates nothing
        {-1, "1\\2\\3\\4\\5\\6", 2, 0},                       // data without a count
        {3, "1\\2\\3\\4\\5\\6\\7", 2, 1},                     // an incomplete triplet is dropped
    };
    for (const auto& c : cases) {
        const auto a = Decode(Implicit(RoiItem(1, "A"), ContourItem(1, "1\\1\\1", {ContourBytes("", c.declared, c.data)}),
                                       ObsItem(1, "ORGAN", "", "")));
        ASSERT_EQ(a.At(0).ROICont.nContours(), 1) << c.data;
        EXPECT_EQ(a.At(0).ROICont.Contours[0].nPoints, c.points) << c.data;
        EXPECT_EQ(int(a.At(0).ROICont.Contours[0].Triplets.size()), c.points);
        EXPECT_EQ(a.pointMismatches, c.mismatches) << c.data;
    }
    // More than 2731 points (8193 values) are all kept.
    std::string big;
    // Point i is (i, 1, 2), so the x of the last point shows that 9000 values were read in order
    // with nothing cut off.
    for (int i = 0; i < 3000; ++i) big += (i ? "\\" : "") + std::to_string(i) + "\\1\\2";
    const auto a = Decode(Implicit(RoiItem(1, "A"), ContourItem(1, "", {ContourBytes("", 3000, big)}), ""));
    ASSERT_EQ(a.At(0).ROICont.Contours[0].nPoints, 3000);
    EXPECT_DOUBLE_EQ(a.At(0).ROICont.Contours[0].Triplets[2999].x, 2999);
}

TEST(RTStructDecoder, AtMost512Entries) {
    std::string rois;
    for (int i = 1; i <= 520; ++i) rois += RoiItem(i, "R" + std::to_string(i));
    const auto a = Decode(Implicit(rois, "", ""));
    // Of the 520 items the first 512 are kept. The rest are dropped, and ROIOverFlow tells the
    // caller so.
    EXPECT_EQ(a.nROIs, MaxStructureSetROIs);
    EXPECT_EQ(a.dsSet.size(), size_t(MaxStructureSetROIs));
    EXPECT_TRUE(a.ROIOverFlow);
    EXPECT_EQ(a.At(511).ROISeq.Number, 512);
    // An index past the end gives an entry numbered -1 instead of reading outside the set.
    EXPECT_EQ(a.At(600).ROISeq.Number, -1);
}

// ---- polygons ----

TEST(StrPolygon, HalfOpenRuleOnTheUnitSquare) {
    // A point on the edge x = 0 or y = 0 is outside, one on x = 1 or y = 1 is inside. Two squares
    // that share an edge therefore never both claim a point on it.
    const TStrPolygon sq({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    struct {
        double x, y;
        bool in;
    } cases[] = {{0.5, 0.5, true}, {0.5, 0, false}, {0.5, 1, true}, {0, 0.5, false},
                 {1, 0.5, true},   {1.5, 0.5, false}, {-0.1, 0.5, false}, {0.5, 1.01, false}};
    for (const auto& c : cases) EXPECT_EQ(sq.IsPointInPolygon(c.x, c.y), c.in) << c.x << "," << c.y;
    EXPECT_FALSE(TStrPolygon(nullptr, 0).IsPointInPolygon(0, 0));
    EXPECT_DOUBLE_EQ(sq.bleft, 0);
    EXPECT_DOUBLE_EQ(sq.bbottom, 1);
    // Pi holds, for each edge, the reciprocals of the start minus end differences in x and y. Edge
    // 0 runs from (0, 0) to (1, 0). Its y difference is zero, so 0 is stored in place of a
    // division by zero.
    EXPECT_DOUBLE_EQ(sq.Pi[0].x, -1); // 1 / (0 - 1)
    EXPECT_DOUBLE_EQ(sq.Pi[0].y, 0);  // a horizontal edge
}

TEST(StrPolygon, EdgeAgainstRectangle) {
    // Edge 0 is the diagonal from (0, 0) to (10, 10), edge 1 the vertical at x = 10 and edge 2 the
    // closing one along y = 0. DoCollide looks at the one edge asked for, so the rectangle from
    // (4, 4) to (6, 6) hits edge 0 but not edge 2. Touching counts: the rectangle that starts at
    // (10, 10) meets the end of the diagonal.
    const TStrPolygon p({{0, 0, 0}, {10, 10, 0}, {10, 0, 0}});
    struct {
        TBin2D r;
        int index;
        bool hit;
    } cases[] = {{{4, 4, 6, 6}, 0, true},   {{6, 0, 8, 2}, 0, false}, {{10, 11, 12, 12}, 0, false},
                 {{10, 10, 12, 12}, 0, true}, {{9, 4, 11, 6}, 1, true}, {{0, 4, 2, 6}, 1, false},
                 {{4, 4, 6, 6}, 2, false}};
    for (const auto& c : cases) EXPECT_EQ(p.DoCollide(c.r, c.index), c.hit) << c.index;
    EXPECT_TRUE(p.IsBinInContour({4, -1, 6, 1}));   // the closing edge along y = 0
    EXPECT_FALSE(p.IsBinInContour({20, 20, 21, 21}));
}

TEST(StrPolygon, RasterisationMarksAnyCornerTheEdgeCellsIncluded) {
    // Origin (0, 0), cells of 1 by 1, six along x and five along z. Cell (i, k) is stored at i + 6
    // * k, so a buffer needs 30 entries. The caller zeroes it first, since the checks expect 0 in
    // unmarked cells.
    const RasterGrid g{0, 0, 1, 1, 6, 5};
    // Whole plane: all SizeX x SizeZ cells, the last column and row too.
    for (const bool literal : {false, true}) {
        std::vector<uint8_t> cells(30, 0);
        const TStrPolygon all({{-1, -1, 0}, {10, -1, 0}, {10, 10, 0}, {-1, 10, 0}});
        literal ? RasterizeLiteral(all, g, cells) : RasterizeScanline(all, g, cells);
        for (int k = 0; k < 5; ++k)
            for (int i = 0; i < 6; ++i) EXPECT_EQ(cells[size_t(i + 6 * k)], 1) << i << "," << k << " " << literal;
    }
    // A square around the grid point (5, 4), the corner shared by cells (4, 3),
    // (5, 3) in the last column, (4, 4) in the last row and the corner cell (5, 4).
    std::vector<uint8_t> edge(30, 0);
    RasterizeScanline(TStrPolygon({{4.5, 3.5, 0}, {5.5, 3.5, 0}, {5.5, 4.5, 0}, {4.5, 4.5, 0}}), g, edge);
    for (int k = 0; k < 5; ++k)
        for (int i = 0; i < 6; ++i) EXPECT_EQ(edge[size_t(i + 6 * k)], (i >= 4 && k >= 3) ? 1 : 0) << i << "," << k;
    // A square from 1.5 to 2.5: corners (2, 2) inside, so cells (1..2, 1..2).
    std::vector<uint8_t> small(30, 0), lit(30, 0);
    const TStrPolygon sq({{1.5, 1.5, 0}, {2.5, 1.5, 0}, {2.5, 2.5, 0}, {1.5, 2.5, 0}});
    RasterizeScanline(sq, g, small);
    RasterizeLiteral(sq, g, lit);
    EXPECT_EQ(small, lit);
    int marked = 0;
    for (int k = 0; k < 5; ++k)
        for (int i = 0; i < 6; ++i)
            if (small[size_t(i + 6 * k)]) {
                ++marked;
                EXPECT_TRUE(i >= 1 && i <= 2 && k >= 1 && k <= 2) << i << "," << k;
            }
    // The range check alone would also pass with nothing marked. A count of 4 inside a block of
    // two by two cells means that the whole block is filled.
    EXPECT_EQ(marked, 4);
}

TEST(StrPolygon, ScanlineEqualsTheLiteralRule) {
    // A fixed seed makes each run draw the same polygons, so the case number in a failure is
    // enough to find it again.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-2, 14);
    // One or two vertices are allowed on purpose: such polygons enclose nothing, and both methods
    // must still agree on them. A snap value of 0 comes up for about one vertex in four.
    std::uniform_int_distribution<int> npts(1, 12), snap(0, 3);
    for (int t = 0; t < 3000; ++t) {
        // The periods 3, 5 and 4 give 60 different grids, each used for 50 polygons. Coordinates
        // start at -2, below the smallest xMin of -1 and the smallest zMin of 0, so polygons also
        // reach outside the grid.
        const RasterGrid g{-0.5 * (t % 3), 0.25 * (t % 5), 0.5 + 0.25 * (t % 4), 0.75, 24, 20};
        std::vector<T3DVertex> v(size_t(npts(rng)));
        for (auto& p : v) {
            p.x = u(rng);
            p.y = u(rng);
            if (snap(rng) == 0) { // vertices and edges on grid lines
                // Moves x to the nearest grid line. With xMin = -1 and resX = 1, 3.3 lies 4.3
                // cells in and becomes 3. Points exactly on a line are where the half-open rule
                // decides, and random values would hardly ever land there.
                p.x = g.xMin + std::round((p.x - g.xMin) / g.resX) * g.resX;
                p.y = g.zMin + std::round((p.y - g.zMin) / g.resZ) * g.resZ;
            }
        }
        const TStrPolygon poly(v);
        std::vector<uint8_t> a(size_t(g.SizeX * g.SizeZ), 0), b(a);
        RasterizeLiteral(poly, g, a);
        RasterizeScanline(poly, g, b);
        ASSERT_EQ(a, b) << "case " << t;
    }
}
