#include "geometry/DicomHelpers.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <regex>

using namespace voren::dicom;
using voren::RgbaImage;

namespace {

DICOMInternalData sampleData() {
    DICOMInternalData d;
    d.ixPatientFName = "John";
    d.ixPatientLName = "Doe";
    d.ixPatientSex = "M";
    d.ixPatientBirth = "19700101";
    d.ixPatientID = "VOREN-001";
    d.ixStudyID = "4711";
    d.ixStudyDate = "20240305";
    d.ixStudyTime = "101530.123";
    d.ixSeriesDate = "20240306";
    d.ixSeriesTime = "101612";
    d.ixStudyUID = "1.2.3.1";
    d.ixSeriesUID = "1.2.3.2";
    d.ixPlanSOP = "1.2.840.10008.5.1.4.1.1.481.5";
    d.ixPlanIns = "1.2.3.6";
    d.ixPosition = "-158.1358030\\-179.0357970\\-75.7000000";
    d.ixOrientation = "1\\0\\0\\0\\1\\0";
    d.ixFrameUID = "1.2.3.4=5";
    return d;
}

std::vector<std::string> fields(const DICOMInternalData& d) {
    return {d.ixPatientFName, d.ixPatientLName, d.ixPatientSex, d.ixPatientBirth, d.ixPatientID,
            d.ixStudyID,      d.ixStudyDate,    d.ixStudyTime,  d.ixSeriesDate,   d.ixSeriesTime,
            d.ixStudyUID,     d.ixSeriesUID,    d.ixPlanSOP,    d.ixPlanIns,      d.ixPosition,
            d.ixOrientation,  d.ixFrameUID};
}

std::filesystem::path fixture(const std::string& name) {
    return vtest::fixturesDir() / "dicom" / name;
}

} // namespace

TEST(DicomInternalData, SaveAndLoadRoundTrip) {
    vtest::TempDir dir;
    const auto prefix = dir / "proj";
    ASSERT_TRUE(SaveDICOMInternalData(prefix, sampleData()));
    EXPECT_EQ(DICOMInternalDataFile(prefix), dir / "proj-ixdicom.dta");
    const std::string text = vtest::readFile(dir / "proj-ixdicom.dta");
    EXPECT_EQ(text.substr(0, 16), "FIRSTNAME=John\r\n");
    EXPECT_NE(text.find("\r\nFRAMEUID=1.2.3.4=5\r\n"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 17);
    DICOMInternalData back;
    ASSERT_TRUE(LoadDICOMInternalData(prefix, back));
    EXPECT_EQ(fields(back), fields(sampleData()));
}

TEST(DicomInternalData, ReorderedLinesMissingKeysAndCase) {
    vtest::TempDir dir;
    vtest::writeFile(dir / "p-ixdicom.dta",
                     "lastname=Doe\nFirstName=John\r\nuidseries=1.2\nID=first\nID=second\n"
                     "junk line\nSEX\n=orphan\n");
    DICOMInternalData d = sampleData();
    ASSERT_TRUE(LoadDICOMInternalData(dir / "p", d));
    EXPECT_EQ(d.ixPatientLName, "Doe");
    EXPECT_EQ(d.ixPatientFName, "John");
    EXPECT_EQ(d.ixSeriesUID, "1.2");
    EXPECT_EQ(d.ixPatientID, "first");
    EXPECT_EQ(d.ixPatientSex, "") << "a missing key gives an empty field";
    EXPECT_EQ(d.ixFrameUID, "");
}

TEST(DicomInternalData, FailuresLeaveThingsAsTheyWere) {
    vtest::TempDir dir;
    DICOMInternalData d = sampleData();
    EXPECT_FALSE(LoadDICOMInternalData(dir / "missing", d));
    EXPECT_EQ(fields(d), fields(sampleData()));
    EXPECT_FALSE(SaveDICOMInternalData(dir / "no" / "folder" / "p", d));
    // A line break inside a value cannot add or shift entries.
    d.ixPatientLName = "Doe\r\nSEX=F";
    ASSERT_TRUE(SaveDICOMInternalData(dir / "p", d));
    DICOMInternalData back;
    ASSERT_TRUE(LoadDICOMInternalData(dir / "p", back));
    EXPECT_EQ(back.ixPatientSex, "M");
    EXPECT_EQ(back.ixPatientLName, "Doe  SEX=F");
}

// The default data only where there are none: an existing file keeps its
// patient, and a folder standing at its name is left alone.
TEST(DicomInternalData, EnsuredDataKeepWhatIsThere) {
    vtest::TempDir dir;
    ASSERT_TRUE(EnsureDICOMInternalData(dir / "new"));
    DICOMInternalData d;
    ASSERT_TRUE(LoadDICOMInternalData(dir / "new", d));
    EXPECT_EQ(d.ixPatientLName, "Anonymous");
    ASSERT_TRUE(SaveDICOMInternalData(dir / "kept", sampleData()));
    ASSERT_TRUE(EnsureDICOMInternalData(dir / "kept"));
    ASSERT_TRUE(LoadDICOMInternalData(dir / "kept", d));
    EXPECT_EQ(fields(d), fields(sampleData()));
    std::filesystem::create_directory(dir / "odd-ixdicom.dta");
    EXPECT_FALSE(EnsureDICOMInternalData(dir / "odd"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "odd-ixdicom.dta"));
}

TEST(DicomInternalData, DefaultDataOfANewProject) {
    vtest::TempDir dir;
    ASSERT_TRUE(WriteDefaultDICOMInternalData(dir / "new"));
    DICOMInternalData d;
    ASSERT_TRUE(LoadDICOMInternalData(dir / "new", d));
    EXPECT_EQ(d.ixPatientFName, "Anonymous");
    EXPECT_EQ(d.ixPatientLName, "Anonymous");
    EXPECT_EQ(d.ixPatientSex, "Unknown");
    EXPECT_EQ(d.ixPatientBirth, "20000101");
    EXPECT_EQ(d.ixFrameUID, "");
    EXPECT_EQ(d.ixPosition, "0.0\\0.0\\0.0");
    EXPECT_EQ(d.ixOrientation, "1\\0\\0\\0\\1\\0");
    EXPECT_TRUE(std::regex_match(d.ixPatientID, std::regex("[0-9]{1,6}")));
    EXPECT_TRUE(std::regex_match(d.ixStudyID, std::regex("[0-9]{1,6}")));
    EXPECT_TRUE(std::regex_match(d.ixStudyDate, std::regex("20[0-9]{2}(0[1-9]|1[0-2])[0-3][0-9]")));
    EXPECT_TRUE(std::regex_match(d.ixStudyTime, std::regex("[0-2][0-9][0-5][0-9][0-6][0-9]\\.000[0-9]{3}")));
    EXPECT_EQ(d.ixSeriesDate, d.ixStudyDate);
    EXPECT_EQ(d.ixSeriesTime, d.ixStudyTime);
    const std::string root(DicomUidRoot());
    const std::regex four("\\.[0-9]\\.[0-9]{1,3}\\.[0-9]{1,4}\\.[0-9]{1,4}");
    for (const std::string& uid : {d.ixStudyUID, d.ixSeriesUID, d.ixPlanSOP, d.ixPlanIns}) {
        ASSERT_EQ(uid.rfind(root, 0), 0u) << uid;
        EXPECT_TRUE(std::regex_match(uid.substr(root.size()), four)) << uid;
        EXPECT_LE(uid.size(), 64u);
    }
}

TEST(DicomUids, TextHelpers) {
    UID u;
    u.Parsed = {"1", "2", "840"};
    EXPECT_EQ(UIDToDotted(u), "1.2.840");
    EXPECT_EQ(UIDToString(u), "12840");
    EXPECT_EQ(UIDToDotted(UID()), "");
    EXPECT_EQ(UIDWithoutDots("1.2.3"), "123");
    EXPECT_EQ(UIDWithoutDots(""), "");
    EXPECT_EQ(ParseUIDString("", u), 0);
    EXPECT_EQ(u.nItems(), 3);
    EXPECT_EQ(ParseUIDString("1.2.840.10008", u), 4);
    EXPECT_EQ(u.Parsed[3], "10008");
    std::string many;
    for (int i = 0; i < 70; ++i) many += std::to_string(i) + ".";
    EXPECT_EQ(ParseUIDString(many, u), kMaxUidComponents);
    EXPECT_EQ(u.Parsed.back(), "62");
    auto v = ParseDSValues("-120.5\\30.2\\10.7");
    ASSERT_EQ(v.size(), 3u);
    EXPECT_DOUBLE_EQ(v[0], -120.5);
    EXPECT_DOUBLE_EQ(v[2], 10.7);
}

TEST(DicomScan, FindsTheFilesOfTheFirstSeriesMet) {
    vtest::TempDir dir;
    namespace fs = std::filesystem;
    fs::create_directories(dir / "a" / "b");
    fs::create_directories(dir / "c");
    // Every CT fixture carries a nested Referenced Series Sequence with one
    // shared UID: grouping must use the top-level Series Instance UID.
    fs::copy_file(fixture("ct_explicit.dcm"), dir / "a" / "slice1.dcm");
    fs::copy_file(fixture("ct_series1_b.dcm"), dir / "a" / "b" / "slice2.dcm");
    fs::copy_file(fixture("ct_series2.dcm"), dir / "c" / "other.dcm");
    fs::copy_file(fixture("ct_implicit.dcm"), dir / "c" / "scan.DCM");
    fs::copy_file(fixture("dose_explicit.dcm"), dir / "dose.dcm");
    // Candidates end in ".dcm" in any letter case or have no extension; the
    // scan reads headers only, so a file cut in its pixel data still belongs
    // to the series.
    fs::copy_file(fixture("ct_explicit_truncated.dcm"), dir / "cut");
    fs::copy_file(fixture("ct_explicit.dcm"), dir / "slice.dcm.bak");
    vtest::writeFile(dir / "notes.dcm.txt", "not DICOM");
    vtest::writeFile(dir / "readme", "not DICOM");
    fs::create_directory_symlink(dir.path(), dir / "a" / "loop");

    std::vector<std::string> list = {"stale"};
    int pumps = 0;
    DicomFolderSurvey survey;
    FindDICOMFiles(dir.path(), list, "CT", [&] { ++pumps; }, &survey);
    EXPECT_EQ(list, (std::vector<std::string>{(dir / "a" / "b" / "slice2.dcm").string(),
                                              (dir / "a" / "slice1.dcm").string(),
                                              (dir / "c" / "scan.DCM").string(), (dir / "cut").string()}));
    EXPECT_GE(pumps, 1);
    // What the scan met: the two CT series, the dose, and the text file without an extension.
    const std::string s = "2.25.19613527918927422185108137206027481238.99.2.";
    EXPECT_EQ(survey.Candidates, 7);
    EXPECT_EQ(survey.NotDicom, 1);
    ASSERT_EQ(survey.Series.size(), 3u);
    EXPECT_EQ(survey.Series[0].Files, 4);
    EXPECT_EQ(survey.Describe(), "4 CT files (series " + s + "1), 1 CT file (series " + s + "2), 1 RTDOSE file (series " +
                                     s + "50" + "), 1 file not DICOM");
    EXPECT_EQ(survey.Describe("CT", s + "1"), "1 CT file (series " + s + "2), 1 RTDOSE file (series " +
                                                  s + "50" + "), 1 file not DICOM");
    EXPECT_EQ(DicomFolderSurvey{}.Describe(), "no DICOM files");

    FindDICOMFiles(dir.path(), list, "RTDOSE");
    EXPECT_EQ(list, (std::vector<std::string>{(dir / "dose.dcm").string()}));
    FindDICOMFiles(dir.path(), list, "CT ");
    EXPECT_TRUE(list.empty()) << "the modality is compared exactly";
    FindDICOMFiles(dir / "missing", list, "CT");
    EXPECT_TRUE(list.empty());

    // The series met first decides.
    fs::copy_file(fixture("ct_series2.dcm"), dir / "a" / "0first.dcm");
    FindDICOMFiles(dir.path(), list, "CT");
    EXPECT_EQ(list, (std::vector<std::string>{(dir / "a" / "0first.dcm").string(),
                                              (dir / "c" / "other.dcm").string()}));
}

TEST(DicomScan, FilesWithoutSeriesUIDDoNotJoinARealSeries) {
    DicomScanState scan;
    vtest::TempDir dir;
    std::string noSeries = std::string(128, '\0') + "DICM";
    // (0002,0010) explicit LE, then Modality only.
    auto ex = [](uint16_t g, uint16_t e, const char* vr, const std::string& v) {
        std::string s;
        s += static_cast<char>(g & 0xFF);
        s += static_cast<char>(g >> 8);
        s += static_cast<char>(e & 0xFF);
        s += static_cast<char>(e >> 8);
        s += vr;
        s += static_cast<char>(v.size() & 0xFF);
        s += static_cast<char>(v.size() >> 8);
        return s + v;
    };
    noSeries += ex(0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2.1", 19) + '\0') +
                ex(0x0008, 0x0060, "CS", "CT");
    vtest::writeFile(dir / "a.dcm", noSeries);
    EXPECT_TRUE(IsDICOMOfModality(scan, dir / "a.dcm", "CT"));
    EXPECT_FALSE(IsDICOMOfModality(scan, fixture("ct_explicit.dcm"), "CT"));
    EXPECT_TRUE(IsDICOMOfModality(scan, dir / "a.dcm", "CT"));
}

TEST(DicomPreview, PixelRange) {
    ByteBuffer px = {0x18, 0xFC, 0xD0, 0x07}; // -1000, 2000
    int16_t lo = 0, hi = 0;
    GetPixelRange(px, 1.0, -1024.0, lo, hi, true);
    EXPECT_EQ(lo, -2024);
    EXPECT_EQ(hi, 976);
    GetPixelRange(ByteBuffer{}, 1.0, 0.0, lo, hi, true);
    EXPECT_EQ(lo, 32767);
    EXPECT_EQ(hi, -32767);
    GetPixelRange(ByteBuffer{0, 10, 255}, 2.0, -0.5, lo, hi, false);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 509);
    GetPixelRange(ByteBuffer{0x18, 0xFC, 0x07}, 1.0, 0.0, lo, hi, true);
    EXPECT_EQ(lo, -1000) << "a trailing odd byte is not a value";
    EXPECT_EQ(hi, -1000);
}

TEST(DicomPreview, GreyLevels) {
    CTAttributes a;
    a.nRows = 2;
    a.nCols = 3;
    a.bytesPerPix = 2;
    auto le = [](int16_t v) {
        return std::vector<uint8_t>{static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF)};
    };
    ByteBuffer px;
    for (int16_t v : {50, -5, 0, 100, 200, 99}) {
        auto b = le(v);
        px.insert(px.end(), b.begin(), b.end());
    }
    RgbaImage img = DrawCTSlice(px, a, 0, 100);
    ASSERT_EQ(img.width, 3);
    ASSERT_EQ(img.height, 2);
    const int want[] = {127, 0, 0, 255, 255, 252};
    for (int k = 0; k < 6; ++k) {
        const uint8_t* p = img.pixel(k % 3, k / 3);
        EXPECT_EQ(p[0], want[k]) << k;
        EXPECT_EQ(p[1], want[k]);
        EXPECT_EQ(p[2], want[k]);
        EXPECT_EQ(p[3], 255);
    }
    // An empty window counts as width 1.
    img = DrawCTSlice(px, a, 50, 50);
    EXPECT_EQ(img.pixel(0, 0)[0], 0);
    EXPECT_EQ(img.pixel(0, 1)[0], 255);
    // One byte per pixel.
    a.bytesPerPix = 1;
    img = DrawCTSlice(ByteBuffer{10, 20, 30, 40, 50, 60}, a, 0, 60);
    EXPECT_EQ(img.pixel(2, 1)[0], 255);
    EXPECT_EQ(img.pixel(1, 0)[0], 85);
}

TEST(DicomPreview, ShortBufferIsNeverReadPast) {
    CTAttributes a;
    a.nRows = 4;
    a.nCols = 4;
    a.bytesPerPix = 2;
    ByteBuffer px(9, 0x7F); // four and a half pixels of 32639
    RgbaImage img = DrawCTSlice(px, a, 0, 100);
    ASSERT_EQ(img.width, 4);
    EXPECT_EQ(img.pixel(3, 0)[0], 255);
    EXPECT_EQ(img.pixel(0, 1)[0], 0) << "the half pixel is not drawn";
    EXPECT_EQ(img.pixel(3, 3)[0], 0);
    EXPECT_TRUE(DrawCTSlice(ByteBuffer{}, a, 0, 100).empty());
    a.nRows = 65535;
    a.nCols = 65535;
    EXPECT_TRUE(DrawCTSlice(px, a, 0, 100).empty()) << "no picture of 4 billion pixels";
}

TEST(DicomPreview, FixtureSliceThroughItsOwnRange) {
    CTImageDecoder d(fixture("ct_explicit.dcm"));
    d.decEngine();
    ASSERT_EQ(d.Status, 0);
    int16_t lo = 0, hi = 0;
    GetPixelRange(d.Attrib.imgPtr, 1.0, 0.0, lo, hi, true);
    EXPECT_EQ(lo, -1000);
    EXPECT_EQ(hi, 3000);
    RgbaImage img = DrawCTSlice(d.Attrib.imgPtr, d.Attrib, lo, hi);
    ASSERT_EQ(img.width, 64);
    ASSERT_EQ(img.height, 48);
    EXPECT_EQ(img.pixel(0, 0)[0], 0);
    EXPECT_EQ(img.pixel(1, 0)[0], 255);
}

// A preview keeps the ratio of the lengths it shows, not of its pixel counts.
TEST(DicomPreview, FitKeepsThePhysicalAspect) {
    struct Case {
        int cols, rows;
        double dx, dy;
        int boxW, boxH;
        int w, h;
    };
    const Case cases[] = {
        {24, 20, 12.5, 10, 100, 100, 100, 67},  // 300 x 200 mm from 24 x 20 pixels
        {20, 20, 15, 10, 100, 100, 100, 67},    // square pixel counts, 300 x 200 mm
        {20, 20, 10, 15, 100, 100, 67, 100},    // 200 x 300 mm: as high as the box
        {64, 48, 1, 1, 100, 100, 100, 75},      // square pixels: the pixel counts' ratio
        {30, 10, 1, 1, 100, 50, 100, 33},       // a wide box: the width binds
        {10, 30, 1, 1, 100, 50, 17, 50},        // a wide box: the height binds
        {20, 20, 0, -3, 100, 100, 100, 100},    // no spacing: 1 x 1
        {2000, 1, 1, 1, 100, 100, 100, 1},      // never thinner than a pixel
        {0, 20, 1, 1, 100, 100, 0, 0},          // an empty picture
        {20, 20, 1, 1, 0, 100, 0, 0},           // an empty box
    };
    for (const Case& c : cases) {
        const PreviewSize s = FitPreview(c.cols, c.rows, c.dx, c.dy, c.boxW, c.boxH);
        EXPECT_EQ(s.Width, c.w) << c.cols << "x" << c.rows << " of " << c.dx << "x" << c.dy;
        EXPECT_EQ(s.Height, c.h) << c.cols << "x" << c.rows << " of " << c.dx << "x" << c.dy;
    }
}
