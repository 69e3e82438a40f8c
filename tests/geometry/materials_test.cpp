#include "geometry/GeometryFiles.h"
#include "geometry/Materials.h"
#include "geometry_testing.h"
#include "model/Format.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace voren;
using gtest_geo::ProgramFolder;
using gtest_geo::RecordingUi;

namespace {

struct DatabaseCase {
    const char* label;
    std::string text;
    bool ok;
    int count;
    std::string message;
};

} // namespace

TEST(MaterialDatabase, ReadsTheFieldsOfEachLine) {
    ProgramFolder pf;
    vtest::writeFile(pf.MatBase(), "# comment\r\n1 Water % 1.000 water.mat\r\n\r\n"
                                   "0 Soft tissue 1.06 tissue.mat extra fields\r\n"
                                   "10 Ten % 2 ten.mat\r\n01 One % 3 one.mat\r\n2 Two % 4 two.mat\r\n"
                                   "0\tTab % 5 tab.mat"); // a tab is no separator: the last line has 4 fields
    RecordingUi rec;
    MaterialList list;
    EXPECT_FALSE(LoadMaterialDatabase(list)); // the tab line is malformed
    vtest::writeFile(pf.MatBase(), "# comment\r\n1 Water % 1.000 water.mat\r\n\r\n"
                                   "0 Soft tissue 1.06 tissue.mat extra fields\r\n"
                                   "10 Ten % 2 ten.mat\r\n01 One % 3 one.mat\r\n2 Two % 4 two.mat");
    ASSERT_TRUE(LoadMaterialDatabase(list));
    ASSERT_EQ(list.Count, 5);
    const auto& e = list.Entry;
    EXPECT_TRUE(e[0].Default);
    EXPECT_EQ(e[0].Name, "Water");
    EXPECT_DOUBLE_EQ(e[0].density, 1.0);
    EXPECT_EQ(e[0].FileExt, "water.mat");
    EXPECT_FALSE(e[1].Default);
    EXPECT_EQ(e[1].Name, "Soft tissue");
    EXPECT_EQ(e[1].FileExt, "tissue.mat");
    EXPECT_TRUE(e[2].Default);   // "10" holds a 1
    EXPECT_TRUE(e[3].Default);   // "01"
    EXPECT_FALSE(e[4].Default);  // "2"
    EXPECT_EQ(e[4].Name, "Two"); // the last line without a line end is read
}

TEST(MaterialDatabase, RefusesBadFilesWholeWithTheirMessages) {
    const std::string good = "1 Air % 0.0012 Air.mat\r\n";
    std::string tooMany;
    for (int i = 0; i < 201; ++i) tooMany += "0 M" + std::to_string(i) + " % 1.0 m.mat\r\n";
    std::string exactly200;
    for (int i = 0; i < 200; ++i) exactly200 += "0 M" + std::to_string(i) + " % 1.0 m.mat\r\n";
    const DatabaseCase cases[] = {
        {"four fields", good + "1 Water % 1.0\r\n", false, 0, "The material database is empty or corrupted"},
        {"density not a number", good + "1 Water % abc water.mat\r\n", false, 0,
         "The material database is empty or corrupted"},
        {"only comments", "# one\r\n# two\r\n\r\n", false, 0, "The material database is empty or corrupted"},
        {"empty file", "", false, 0, "The material database is empty or corrupted"},
        {"201 materials", tooMany, false, 0, "The material database holds more than 200 materials"},
        {"200 materials", exactly200, true, 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ProgramFolder pf;
        vtest::writeFile(pf.MatBase(), c.text);
        RecordingUi rec;
        MaterialList list;
        list.Count = 7;
        EXPECT_EQ(LoadMaterialDatabase(list), c.ok);
        EXPECT_EQ(list.Count, c.count);
        if (c.ok)
            EXPECT_TRUE(rec.Errors().empty());
        else
            EXPECT_EQ(rec.Errors(), std::vector<std::string>{c.message});
    }
}

TEST(MaterialDatabase, MissingFileLeavesTheListAndGoesToTheConsoleInMacroMode) {
    ProgramFolder pf;
    std::filesystem::remove(pf.MatBase());
    RecordingUi rec(true);
    MaterialList list;
    list.Count = 3;
    EXPECT_FALSE(LoadMaterialDatabase(list));
    EXPECT_EQ(list.Count, 3);
    ASSERT_EQ(rec.ui.ConsoleLog.Lines.size(), 1u);
    EXPECT_EQ(rec.ui.ConsoleLog.Lines[0].Text, "Unable to find the material database");
    EXPECT_EQ(rec.ui.ConsoleLog.Lines[0].Kind, koError);
    EXPECT_TRUE(rec.ui.Messages.empty());
}

TEST(MaterialDatabase, LocationJoinsTheTwoConfiguredFolders) {
    ProgramFolder pf;
    EXPECT_EQ(MaterialDatabaseFile().lexically_normal(), pf.MatBase().lexically_normal());
    EXPECT_EQ(DefaultCalibrationFile().lexically_normal(), pf.DefCTDen().lexically_normal());
}

TEST(ShortMaterialList, ClearSelectAndCount) {
    ProgramFolder pf;
    MaterialList db;
    ASSERT_TRUE(LoadMaterialDatabase(db));
    ShortMaterialList s;
    s.Entry[3].density = 9;
    s.Entry[3].Default = true;
    s.Entry[3].Name = "x";
    ClearShortMaterialList(s);
    EXPECT_EQ(s.Count, 10);
    EXPECT_TRUE(s.Entry[3].Name.empty());
    EXPECT_DOUBLE_EQ(s.Entry[3].density, 9);   // kept
    EXPECT_EQ(s.Entry[0].mColor, 0x00FF0000u); // blue as $00BBGGRR
    EXPECT_EQ(s.Entry[1].mColor, 0x00F0CAA6u); // sky blue (166, 202, 240)
    EXPECT_EQ(s.Entry[9].mColor, 0x00A4A0A0u); // medium grey (160, 160, 164)

    ASSERT_TRUE(SelectDefaultMaterials(s, db));
    EXPECT_EQ(s.Count, 10);
    EXPECT_EQ(CountUsedMaterials(s), 4);
    const char* names[] = {"Air", "Lung", "Water", "Bone"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s.Entry[i].Name, names[i]);
    EXPECT_TRUE(s.Entry[4].Name.empty());

    MaterialList none = db;
    for (int i = 0; i < none.Count; ++i) none.Entry[i].Default = false;
    EXPECT_FALSE(SelectDefaultMaterials(s, none));
    EXPECT_EQ(CountUsedMaterials(s), 0);

    MaterialList many;
    many.Count = 12;
    for (int i = 0; i < 12; ++i) {
        many.Entry[i].Default = true;
        many.Entry[i].Name = "M" + std::to_string(i);
    }
    ASSERT_TRUE(SelectDefaultMaterials(s, many));
    EXPECT_EQ(CountUsedMaterials(s), 10);
    EXPECT_EQ(s.Entry[9].Name, "M9");
}

TEST(ShortMaterialList, LookupNamesByEngineFile) {
    ProgramFolder pf;
    ShortMaterialList s;
    ClearShortMaterialList(s);
    s.Count = 3;
    s.Entry[0].FileExt = "Lung.mat";
    s.Entry[1].FileExt = "SoftTissue.mat";
    s.Entry[2].FileExt = "bone.mat"; // letter case counts
    EXPECT_FALSE(LookupMaterialNames(s, 3));
    EXPECT_EQ(s.Entry[0].Name, "Lung");
    EXPECT_EQ(s.Entry[1].Name, "Soft Tissue");
    EXPECT_TRUE(s.Entry[2].Name.empty());
    EXPECT_TRUE(LookupMaterialNames(s, 2));
}

TEST(ShortMaterialList, MaterialIndexOfCT) {
    ShortMaterialList s;
    ClearShortMaterialList(s);
    s.Count = 2;
    s.Entry[0] = {false, "a", "a.mat", 0.001, 0, 32, 0};
    s.Entry[1] = {false, "b", "b.mat", 0.5, 32, 500, 0};
    const std::pair<double, int> cases[] = {{0, 0}, {32, 0}, {32.5, 1}, {500, 1}, {600, 1}, {-5, 1}};
    for (auto [ct, m] : cases) EXPECT_EQ(MaterialIndexOfCT(s, ct), m) << ct;
}

TEST(CTCalibration, WorkedExample) {
    TCTCalibration c = gtest_geo::TestCurve();
    struct {
        double hu, density;
    } dens[] = {{500, 0.5005}, {-5, 0.001}, {0, 0.001}, {1000, 1.0}, {1500, 1.3}, {2000, 1.6}, {3000, 1.6}};
    for (auto d : dens) EXPECT_NEAR(c.GetDensity(d.hu), d.density, 1e-12) << d.hu;
    struct {
        double density, hu;
    } hus[] = {{1.3, 1500}, {2.0, 2000}, {0.0005, 0}, {0.001, 0}, {1.0, 1000}, {0.5005, 500}};
    for (auto h : hus) EXPECT_NEAR(c.GetHU(h.density, false), h.hu, 1e-9) << h.density;
    EXPECT_EQ(c.dPoints, 3);
    EXPECT_DOUBLE_EQ(c.GetHU(2.0, true), 2100);
    ASSERT_EQ(c.dPoints, 4);
    EXPECT_DOUBLE_EQ(c.CT[3], 2100);
    EXPECT_DOUBLE_EQ(c.density[3], 2.0);
    EXPECT_TRUE(c.IsValid());
}

// A curve whose values come near the largest doubles: the interpolated
// values stay on their segment (the products overflowed before).
TEST(CTCalibration, ValuesNearTheLargestDoublesStayOnTheirSegment) {
    struct {
        double ct[2], dens[2];
    } cases[] = {{{0, 3e223}, {900, 2e222}},
                 {{-1.7e308, 1.7e308}, {0.001, 2.0}},
                 {{0, 1000}, {-1.7e308, 1.7e308}},
                 {{5, 7.7e200}, {0.5, 4.4e200}}};
    for (const auto& k : cases) {
        TCTCalibration c;
        ASSERT_TRUE(c.SetPoints(k.ct, k.dens, 2));
        const double mid = k.ct[0] / 2 + k.ct[1] / 2, d = c.GetDensity(mid);
        EXPECT_TRUE(d >= k.dens[0] && d <= k.dens[1]) << k.ct[1] << " " << d;
        EXPECT_NEAR(d / 2, (k.dens[0] / 2 + k.dens[1] / 2) / 2, std::fabs(k.dens[1]) * 1e-12);
        const double dm = k.dens[0] / 2 + k.dens[1] / 2, h = c.GetHU(dm, false);
        EXPECT_TRUE(h >= k.ct[0] && h <= k.ct[1]) << k.dens[1] << " " << h;
    }
}

TEST(CTCalibration, EmptyAndFullCurves) {
    TCTCalibration empty;
    EXPECT_EQ(empty.GetDensity(100), 0);
    EXPECT_EQ(empty.GetHU(1.0, true), 0);
    EXPECT_EQ(empty.dPoints, 0);
    EXPECT_FALSE(empty.IsValid());

    TCTCalibration full;
    std::vector<double> ct, d;
    for (int i = 0; i < 32; ++i) {
        ct.push_back(i * 100);
        d.push_back(0.1 * i);
    }
    ASSERT_TRUE(full.SetPoints(ct.data(), d.data(), 32));
    EXPECT_DOUBLE_EQ(full.GetHU(10.0, true), 3100); // no room: the last CT number
    EXPECT_EQ(full.dPoints, 32);
}

TEST(CTCalibration, SetPointsRefusesCurvesThatDoNotIncrease) {
    struct {
        const char* label;
        std::vector<double> ct, d;
        bool ok;
    } cases[] = {
        {"increasing", {0, 1000, 2000}, {0.001, 1, 1.6}, true},
        {"density plateau", {0, 1000, 2000}, {0.001, 1, 1}, true},
        {"equal CT numbers", {0, 1000, 1000}, {0.001, 1, 1.6}, false},
        {"decreasing CT numbers", {0, 1000, 900}, {0.001, 1, 1.6}, false},
        {"decreasing density", {0, 1000, 2000}, {0.001, 1, 0.9}, false},
        {"no points", {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TCTCalibration cal = gtest_geo::TestCurve();
        EXPECT_EQ(cal.SetPoints(c.ct.data(), c.d.data(), int32_t(c.ct.size())), c.ok);
        if (!c.ok) {
            EXPECT_EQ(cal.Error, TCTCalibration::ErrNotIncreasing);
            EXPECT_EQ(cal.dPoints, 3); // unchanged
            EXPECT_DOUBLE_EQ(cal.CT[2], 2000);
        }
    }
}

TEST(CTCalibration, OpenFileErrorCodes) {
    std::string points33 = "33\r\n";
    for (int i = 0; i < 33; ++i)
        points33 += std::to_string(i * 10) + " " + std::to_string(0.01 * i + 0.01) + "\r\n";
    struct {
        const char* label;
        const char* text; // null: no file
        int32_t error;
        int32_t points;
    } cases[] = {
        {"missing", nullptr, 1, 0},
        {"no data line", "# only a comment\r\n", 3, 0},
        {"count is the last line", "# c\r\n3", 3, 0},
        {"count is a word", "three\r\n0 0.001\r\n", 4, 0},
        {"announces 5, holds 4", "5\r\n0 0.001\r\n1 0.1\r\n2 0.2\r\n3 0.3\r\n", 4, 0},
        {"point value not a number", "2\r\n0 0.001\r\n1000 x\r\n", 4, 0},
        {"point line with one field", "2\r\n0 0.001\r\n1000\r\n", 4, 0},
        {"33 points", points33.c_str(), 5, 0},
        {"decreasing", "2\r\n1000 1.0\r\n0 0.001\r\n", 6, 0},
        {"sound, last line without line end", "# h\r\n2\r\n# between\r\n0 0.001 extra\r\n1000 1.0", 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        vtest::TempDir dir;
        const auto file = dir / "DefCTDen.dat";
        if (c.text) vtest::writeFile(file, c.text);
        TCTCalibration cal;
        cal.OpenFile(file);
        EXPECT_EQ(cal.Error, c.error);
        EXPECT_EQ(cal.dPoints, c.points);
        EXPECT_FALSE(TCTCalibration::ErrorText(c.error).empty() && c.error != 0);
    }
}

TEST(CTCalibration, DefaultFileSaveAndReload) {
    ProgramFolder pf;
    TCTCalibration cal(true);
    ASSERT_EQ(cal.Error, 0);
    ASSERT_EQ(cal.dPoints, 3);
    const double ct[] = {0, 999.6, 2000};
    const double d[] = {0.00123456, 1.00005, 1.6};
    ASSERT_TRUE(cal.SetPoints(ct, d, 3));
    ASSERT_TRUE(cal.SaveAsDefault());
    EXPECT_EQ(vtest::readFile(pf.DefCTDen()),
              "# VOREN " + GetFileVersionString() +
                  "\r\n# CT number to mass density conversion table\r\n# Provided by User\r\n3\r\n"
                  "  0 0.0012\r\n1000 1.0001\r\n2000 1.6000\r\n");
    TCTCalibration back(true);
    EXPECT_EQ(back.Error, 0);
    EXPECT_EQ(back.dPoints, 3);
    EXPECT_DOUBLE_EQ(back.CT[1], 1000);
    EXPECT_DOUBLE_EQ(back.density[1], 1.0001);
}

TEST(DefaultSegmentation, WorkedExampleIntervalsAndGrownCurve) {
    ProgramFolder pf;
    vtest::TempDir proj;
    const ProjectGeometry project{proj.path(), "p1", 0};
    MaterialList db;
    ASSERT_TRUE(LoadMaterialDatabase(db));
    ShortMaterialList s;
    ASSERT_TRUE(SelectDefaultMaterials(s, db));
    ASSERT_TRUE(CreateDefaultSegmentation(project, s));
    EXPECT_EQ(s.Count, 4);
    struct {
        double lo, hi;
    } expect[] = {{0, 32}, {32, 629.6296296}, {629.6296296, 1550}, {1550, 2100}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(s.Entry[i].slow, expect[i].lo, 1e-6) << i;
        EXPECT_NEAR(s.Entry[i].shi, expect[i].hi, 1e-6) << i;
    }
    // The segmentation file holds the materials and the curve grown by bone's point.
    ShortMaterialList back;
    TCTCalibration curve;
    ASSERT_TRUE(ReadSegmentationFile(project, {}, back, &curve, 0, 3000));
    EXPECT_EQ(back.Count, 4);
    EXPECT_EQ(back.Entry[3].Name, "Bone");
    EXPECT_DOUBLE_EQ(back.Entry[1].shi, 629.6296);
    ASSERT_EQ(curve.dPoints, 4);
    EXPECT_DOUBLE_EQ(curve.CT[3], 2100);
    EXPECT_DOUBLE_EQ(curve.density[3], 1.85);
}

TEST(DefaultSegmentation, FailuresWriteNothing) {
    ProgramFolder pf;
    vtest::TempDir proj;
    const ProjectGeometry project{proj.path(), "p1", 0};
    const auto seg = proj / "p1.seg";
    {
        SCOPED_TRACE("a later material of lower density");
        ShortMaterialList s;
        ClearShortMaterialList(s);
        s.Entry[0] = {true, "Water", "Water.mat", 1.0, 0, 0, 0};
        s.Entry[1] = {true, "Lung", "Lung.mat", 0.26, 0, 0, 0};
        s.Count = 10;
        RecordingUi rec;
        EXPECT_FALSE(CreateDefaultSegmentation(project, s));
        EXPECT_TRUE(rec.Errors().empty());
        EXPECT_FALSE(std::filesystem::exists(seg));
        EXPECT_EQ(s.Entry[0].shi, 0); // the list is unchanged
    }
    {
        SCOPED_TRACE("empty list");
        ShortMaterialList s;
        ClearShortMaterialList(s);
        RecordingUi rec;
        EXPECT_FALSE(CreateDefaultSegmentation(project, s));
        EXPECT_EQ(rec.Errors(),
                  std::vector<std::string>{
                      "Error: Cannot create the segmentation file. The material list is empty"});
        EXPECT_FALSE(std::filesystem::exists(seg));
    }
    {
        SCOPED_TRACE("unreadable default curve");
        vtest::writeFile(pf.DefCTDen(), "2\r\n1000 1\r\n0 0.001\r\n");
        RecordingUi rec;
        EXPECT_FALSE(MakeDefaultSegmentation(project));
        EXPECT_FALSE(std::filesystem::exists(seg));
    }
    {
        SCOPED_TRACE("no database");
        std::filesystem::remove(pf.MatBase());
        RecordingUi rec;
        EXPECT_FALSE(MakeDefaultSegmentation(project));
        EXPECT_EQ(rec.Errors(), std::vector<std::string>{"Unable to find the material database"});
    }
}

TEST(DefaultSegmentation, MakeDefaultSegmentationWritesTheGoldenFile) {
    ProgramFolder pf;
    vtest::TempDir proj;
    ASSERT_TRUE(MakeDefaultSegmentation({proj.path(), "small", 0}));
    std::string golden = vtest::readFile(gtest_geo::GeometryFixtures() / "small" / "small.seg");
    golden.replace(golden.find("@VERSION@"), 9, GetFileVersionString());
    EXPECT_EQ(vtest::readFile(proj / "small.seg"), golden);
}
