#include "dicom_bytes.h"
#include "geometry/CTImport.h"
#include "geometry/DicomHelpers.h"
#include "geometry/GeometryFiles.h"
#include "geometry_testing.h"
#include "model/Format.h"
#include "model/MacroScript.h"
#include "model/StringUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>

using namespace voren;
using gtest_geo::ProgramFolder;
using gtest_geo::RecordingUi;
namespace fs = std::filesystem;

namespace {

fs::path Series(const std::string& name) {
    return vtest::fixturesDir() / "ctseries" / name;
}

// The project side of an import, recording what the import asked of it.
class FakeProject : public ICTImportProject {
public:
    explicit FakeProject(fs::path folder) : folder_(std::move(folder)) {}
    ProjectGeometry Geometry() const override { return {folder_, "lung", 5}; }
    bool HasCTModel() const override { return hasCT; }
    bool ConfirmDeleteCurrentCT() override {
        ++confirms;
        return confirmAnswer;
    }
    bool DeleteCurrentCTFiles() override {
        ++deletes;
        for (const char* ext : {".ctvh", ".ctvb", ".seg", ".dspt", ".vox", ".stb", ".sth", ".con"}) {
            std::error_code ec;
            fs::remove(folder_ / ("lung" + std::string(ext)), ec);
        }
        return deleteResult;
    }
    void SetCommonIso(const T3DFPoint& p) override { iso = p; }
    bool SaveProject() override {
        ++saves;
        return true;
    }

    bool hasCT = false;
    bool confirmAnswer = true;
    bool deleteResult = true;
    int confirms = 0, deletes = 0, saves = 0;
    T3DFPoint iso{-1, -1, -1};

private:
    fs::path folder_;
};

std::map<std::string, std::string> KeyValues(const fs::path& file) {
    std::map<std::string, std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

std::map<std::string, std::string> ExpectedInfo(const std::string& pos) {
    return KeyValues(Series(pos + "-expected.txt"));
}

std::vector<std::string> Words(const std::string& s) {
    return SplitWords(s);
}

double Num(const std::string& s) {
    double v = 0;
    EXPECT_TRUE(ParseDouble(s, v)) << s;
    return v;
}

// The CT files of a series folder in name order.
std::vector<std::string> SeriesFiles(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A copy of a series with ct_03.dcm replaced by a variant (or removed when empty).
fs::path VariantSeries(const vtest::TempDir& dir, const std::string& variant) {
    const fs::path folder = dir / "series";
    fs::create_directories(folder);
    for (const auto& f : SeriesFiles(Series("hfs"))) fs::copy_file(f, folder / fs::path(f).filename());
    fs::remove(folder / "ct_03.dcm");
    if (!variant.empty()) fs::copy_file(Series("variants") / variant, folder / "ct_03.dcm");
    return folder;
}

std::string Joined(const RecordingUi& rec) {
    return rec.ui.ConsoleLog.Text();
}

bool HasLine(const RecordingUi& rec, const std::string& text) {
    for (const auto& l : rec.ui.ConsoleLog.Lines)
        if (l.Text == text) return true;
    for (const auto& m : rec.ui.Messages)
        if (m.Text == text) return true;
    return false;
}

// Files of a folder, sorted, hidden ones included.
std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A minimal explicit little-endian CT image of 4 x 4 pixels.
std::string SyntheticCT(double z, const std::string& sop, double spacingAttr = 2.5, double width = 125.0,
                        const std::string& position = "HFS") {
    using namespace dtest;
    auto ds = [](const std::string& v) { return v.size() % 2 ? v + " " : v; };
    auto ui = [](const std::string& v) { return v.size() % 2 ? v + std::string(1, '\0') : v; };
    const double px = width / 4;
    std::string s(128, '\0');
    s += "DICM";
    s += ex(0x0002, 0x0010, "UI", ui("1.2.840.10008.1.2.1"));
    s += ex(0x0008, 0x0016, "UI", ui("1.2.840.10008.5.1.4.1.1.2"));
    s += ex(0x0008, 0x0018, "UI", ui(sop));
    s += ex(0x0008, 0x0060, "CS", "CT");
    s += ex(0x0018, 0x0088, "DS", ds(Format("%.4f", {spacingAttr})));
    s += ex(0x0018, 0x5100, "CS", ds(position));
    s += ex(0x0020, 0x000D, "UI", ui("2.25.100"));
    s += ex(0x0020, 0x000E, "UI", ui("2.25.101"));
    s += ex(0x0020, 0x0032, "DS", ds(Format("%.4f\\%.4f\\%.4f", {-width / 2, -width / 2, z})));
    s += ex(0x0020, 0x0037, "DS", ds("1\\0\\0\\0\\1\\0"));
    s += ex(0x0028, 0x0002, "US", u16(1));
    s += ex(0x0028, 0x0010, "US", u16(4));
    s += ex(0x0028, 0x0011, "US", u16(4));
    s += ex(0x0028, 0x0030, "DS", ds(Format("%.4f\\%.4f", {px, px})));
    s += ex(0x0028, 0x0100, "US", u16(16));
    s += ex(0x0028, 0x0101, "US", u16(16));
    s += ex(0x0028, 0x0103, "US", u16(1));
    s += ex(0x0028, 0x1052, "DS", "-1024 ");
    s += ex(0x0028, 0x1053, "DS", "1 ");
    std::string pixels;
    for (int i = 0; i < 16; ++i) put16(pixels, static_cast<uint16_t>(1000 + i));
    s += ex(0x7FE0, 0x0010, "OW", pixels);
    return s;
}

// Writes a synthetic series at the given z positions into `folder`.
std::vector<std::string> WriteSynthetic(const fs::path& folder, const std::vector<double>& z,
                                        double width = 125.0, double spacingAttr = 2.5) {
    fs::create_directories(folder);
    std::vector<std::string> files;
    for (size_t i = 0; i < z.size(); ++i) {
        const auto f = folder / Format("s%03d.dcm", {int64_t(i)});
        vtest::writeFile(f, SyntheticCT(z[i], "2.25.7." + std::to_string(i), spacingAttr, width));
        files.push_back(f.string());
    }
    return files;
}

std::vector<double> Grid(int n, double step, double start = -50.0) {
    std::vector<double> z;
    for (int i = 0; i < n; ++i) z.push_back(start + i * step);
    return z;
}

} // namespace

TEST(PatientPosition, TableLookup) {
    const std::pair<const char*, int> cases[] = {{"HFS ", 0}, {"HFS", 0},  {"HFP", 1},  {"FFS ", 2},
                                                 {"FFP", 3},  {"HFDR", 4}, {"HFDL", 5}, {"FFDR", 6},
                                                 {"FFDL", 7}, {"XYZ", 0},  {"", 0},     {"ffs", 0}};
    for (auto [text, index] : cases) EXPECT_EQ(PatientPositionIndex(text), index) << text;
}

class CTImportPositions : public ::testing::TestWithParam<const char*> {};

TEST_P(CTImportPositions, MacroImportBuildsTheExpectedVolume) {
    const std::string pos = GetParam();
    ProgramFolder pf;
    vtest::TempDir proj;
    FakeProject project(proj.path());
    RecordingUi rec(true);
    TDicomImport imp(project);
    ASSERT_TRUE(imp.Auto_Process({false, true, false}, Series(pos))) << Joined(rec);
    const auto info = ExpectedInfo(pos);

    // Voxels: the volume file holds exactly the numpy reference.
    EXPECT_EQ(vtest::readFile(proj / "lung.ctvb"), vtest::readFile(Series(pos + "-expected.raw")));

    // Geometry: sizes, voxel sizes, centred in x and y, from z = 0.
    TCTVolume vol(proj.path().string(), "lung");
    vol.LoadFromFile();
    ASSERT_EQ(vol.Error, 0);
    const auto size = Words(info.at("size"));
    EXPECT_EQ(vol.SizeX, Num(size[0]));
    EXPECT_EQ(vol.SizeY, Num(size[1]));
    EXPECT_EQ(vol.SizeZ, Num(size[2]));
    const auto res = Words(info.at("res"));
    EXPECT_NEAR(vol.resX, Num(res[0]), 1e-5);
    EXPECT_NEAR(vol.resY, Num(res[1]), 1e-5);
    EXPECT_NEAR(vol.resZ, Num(res[2]), 1e-5);
    EXPECT_NEAR(vol.xMin, -vol.SizeX * vol.resX / 2, 1e-3);
    EXPECT_NEAR(vol.xMax, vol.SizeX * vol.resX / 2, 1e-3);
    EXPECT_NEAR(vol.yMin, -vol.SizeY * vol.resY / 2, 1e-3);
    EXPECT_NEAR(vol.zMin, 0, 1e-3);
    EXPECT_NEAR(vol.zMax, vol.SizeZ * vol.resZ, 1e-3);

    // Transform record: orientation with the mirror and feet-first signs.
    const auto o = Words(info.at("orientation"));
    const bool ff = pos[0] == 'f';
    EXPECT_EQ(vol.vTransform.Orientation[0], Num(o[0]));
    EXPECT_EQ(vol.vTransform.Orientation[1], Num(o[1]));
    EXPECT_EQ(vol.vTransform.Orientation[2], 1);
    EXPECT_EQ(vol.vTransform.Orientation[3], Num(o[2]));
    EXPECT_EQ(vol.vTransform.Orientation[4], Num(o[3]));
    EXPECT_EQ(vol.vTransform.Orientation[5], ff ? -1 : 1);
    if (pos == "hfp") { // the sums of the bounds (checked in detail below)
        EXPECT_NE(vol.vTransform.ax, 0);
        EXPECT_NE(vol.vTransform.az, 0);
    } else {
        EXPECT_EQ(vol.vTransform.ax, 0);
        EXPECT_EQ(vol.vTransform.az, 0);
    }
    EXPECT_NEAR(vol.vTransform.zx, 1, 1e-9);
    EXPECT_NEAR(vol.vTransform.zz, 1, 1e-9);

    // The SOP instance UIDs in volume order.
    ASSERT_TRUE(vol.UIDList);
    EXPECT_EQ(*vol.UIDList, Words(info.at("uids")));

    // Iso-centre: half the width, half the length, 0; the project saved once.
    EXPECT_NEAR(project.iso.X, vol.SizeX * vol.resX / 2, 1e-3);
    EXPECT_NEAR(project.iso.Y, vol.SizeY * vol.resY / 2, 1e-3);
    EXPECT_NEAR(project.iso.Z, 0, 1e-9);
    EXPECT_EQ(project.saves, 1);
    EXPECT_EQ(project.deletes, 1); // the macro replaces the current CT data

    // Reference data from the first image in file order.
    dicom::DICOMInternalData ref;
    ASSERT_TRUE(dicom::LoadDICOMInternalData(proj / "lung", ref));
    const auto first = Words(info.at("first"));
    EXPECT_EQ(ref.ixPosition, Format("%3.7f\\%3.7f\\%3.7f", {Num(first[1]), Num(first[2]), Num(first[3])}));
    EXPECT_EQ(ref.ixPatientID, "VOREN-CT-01"); // without the file's padding blank
    EXPECT_EQ(ref.ixOrientation, pos == "hfp" ? "-1\\0\\0\\0\\-1\\0" : "1\\0\\0\\0\\1\\0");

    // Default geometry: every file, the voxel arrays of the volume's size.
    for (const char* f : {"lung.seg", "lung.dspt", "lung.vox", "lung.vxh", "Material.bin", "Density.bin"})
        EXPECT_TRUE(fs::exists(proj / f)) << f;
    EXPECT_EQ(fs::file_size(proj / "Material.bin"), uint64_t(vol.VoxelCount()) * 4);
    EXPECT_EQ(Listing(proj.path()),
              (std::vector<std::string>{"Density.bin", "Material.bin", "lung-ixdicom.dta", "lung.ctvb",
                                        "lung.ctvh", "lung.dspt", "lung.seg", "lung.vox", "lung.vxh"}));

    // Console.
    const std::string posName = PatientPositions[size_t(PatientPositionIndex(info.at("position")))].Name;
    EXPECT_TRUE(HasLine(rec, "Patient orientation: " + posName));
    EXPECT_TRUE(HasLine(rec, " ===> 14 files found"));
    EXPECT_TRUE(HasLine(rec, "DICOM-CT Import...OK!"));
    EXPECT_TRUE(HasLine(rec, "The new CT volume was added to the project!"));
    EXPECT_TRUE(rec.Errors().empty()) << Joined(rec);
}

INSTANTIATE_TEST_SUITE_P(FourPositions, CTImportPositions, ::testing::Values("hfs", "ffs", "hfp", "ffp"));

TEST(CTImport, HeadFirstProneSumsAreTheBoundsOfTheFlippedImage) {
    ProgramFolder pf;
    vtest::TempDir proj;
    FakeProject project(proj.path());
    RecordingUi rec(true);
    TDicomImport imp(project);
    ASSERT_TRUE(imp.Auto_Process({false, false, false}, Series("hfp")));
    TCTVolume vol(proj.path().string(), "lung");
    vol.LoadFromFile();
    ASSERT_EQ(vol.Error, 0);
    // Rows run towards -x from 18.4 cm, columns towards -y from 15.2 cm: Min.x =
    // 18.4 - 23 * 1.6, Max.x = Min.x + 24 * 1.6; the same in z with 20 rows.
    const double minX = 18.4 - 23 * 1.6, minZ = 15.2 - 19 * 1.6;
    EXPECT_NEAR(vol.vTransform.ax, 2 * minX + 24 * 1.6, 1e-4);
    EXPECT_NEAR(vol.vTransform.az, 2 * minZ + 20 * 1.6, 1e-4);
    EXPECT_NEAR(vol.vTransform.sx, -(2 * minX + 24 * 1.6) / 2, 1e-4);
    EXPECT_NEAR(vol.vTransform.sz, -minZ, 1e-4);
}

TEST(CTImport, InteractiveImportMatchesTheMacroImport) {
    ProgramFolder pf;
    vtest::TempDir proj;
    FakeProject project(proj.path());
    RecordingUi rec(false);
    TDicomImport dlg(project);
    dlg.FormShow();
    EXPECT_TRUE(dlg.Options.Reduce);
    EXPECT_TRUE(dlg.Options.Segment);
    EXPECT_FALSE(dlg.Options.Compact);
    dlg.Files = SeriesFiles(Series("ffs"));
    dlg.StartImport();
    ASSERT_TRUE(dlg.ImportOk);
    EXPECT_FALSE(dlg.OnInit);
    EXPECT_EQ(dlg.imgCount, 14);
    EXPECT_EQ(dlg.OrientationName(), "Feet First Supine");
    std::vector<std::string> memo;
    for (const auto& l : dlg.Memo) memo.push_back(l.Text);
    EXPECT_NE(std::find(memo.begin(), memo.end(), "UID analysis Ok"), memo.end());
    EXPECT_NE(std::find(memo.begin(), memo.end(), "Ok"), memo.end());
    EXPECT_EQ(memo.back(), "Ok to import!");
    EXPECT_EQ(memo[memo.size() - 15].rfind("Slice: 0, -(24,20), -(16.0000,16.0000, ", 0), 0u);
    EXPECT_FALSE(dlg.CellImage(0).empty());
    EXPECT_TRUE(dlg.CellImage(14).empty());
    EXPECT_TRUE(rec.ui.ConsoleLog.Lines.empty()); // nothing goes to the console outside macro mode

    dlg.Options.Reduce = false;
    ASSERT_TRUE(dlg.ImportBtnClick());
    EXPECT_EQ(project.confirms, 0); // no CT yet: nothing to confirm
    EXPECT_EQ(project.deletes, 0);
    EXPECT_EQ(vtest::readFile(proj / "lung.ctvb"), vtest::readFile(Series("ffs-expected.raw")));
    EXPECT_TRUE(rec.ui.Messages.empty());
}

TEST(CTImport, ReplacingACTAsksFirstAndDeclineImportsNothing) {
    ProgramFolder pf;
    vtest::TempDir proj;
    vtest::writeFile(proj / "lung.ctvh", "old");
    FakeProject project(proj.path());
    project.hasCT = true;
    project.confirmAnswer = false;
    RecordingUi rec(false);
    TDicomImport dlg(project);
    dlg.FormShow();
    dlg.Files = SeriesFiles(Series("hfs"));
    dlg.StartImport();
    ASSERT_TRUE(dlg.ImportOk);
    EXPECT_FALSE(dlg.ImportBtnClick());
    EXPECT_TRUE(HasLine(rec, "Current files were not deleted!"));
    EXPECT_EQ(vtest::readFile(proj / "lung.ctvh"), "old");
    EXPECT_EQ(project.deletes, 0);

    project.confirmAnswer = true;
    EXPECT_TRUE(dlg.ImportBtnClick());
    EXPECT_EQ(project.deletes, 1);
    EXPECT_NE(vtest::readFile(proj / "lung.ctvh"), "old");
}

TEST(CTImport, SliceHalvingAndSizeReduction) {
    ProgramFolder pf;
    struct {
        CTImportOptions opt;
        int sizeY;
        double zoom;
    } cases[] = {
        {{false, false, true}, 7, 1.0}, // halving: 14 -> 7 slices
        {{true, false, true},
         14,
         256.0 / 24}, // 24 columns cannot grow to 256: nothing packed, zoom still set
        {{true, false, false}, 14, 256.0 / 24},
    };
    for (const auto& c : cases) {
        vtest::TempDir proj;
        FakeProject project(proj.path());
        RecordingUi rec(true);
        TDicomImport imp(project);
        ASSERT_TRUE(imp.Auto_Process(c.opt, Series("hfs")));
        TCTVolume vol(proj.path().string(), "lung");
        vol.LoadFromFile();
        ASSERT_EQ(vol.Error, 0);
        EXPECT_EQ(vol.SizeX, 24);
        EXPECT_EQ(vol.SizeY, c.sizeY);
        EXPECT_NEAR(vol.resY, 2.0 * 14 / c.sizeY, 1e-6);
        EXPECT_NEAR(vol.vTransform.zx, c.zoom, 1e-5); // the header keeps five decimals
        EXPECT_EQ(vol.UIDCount, 14);                  // every image's UID, also when halved
        EXPECT_TRUE(HasLine(rec, "The simulation geometry was deleted!"));
        EXPECT_FALSE(fs::exists(proj / "lung.vox"));
    }
}

TEST(CTImport, RefusedSeriesLeaveTheProjectUntouched) {
    ProgramFolder pf;
    struct {
        const char* variant; // replaces ct_03.dcm ("" removes it)
        std::string message;
    } cases[] = {
        {"jpeg.dcm", "uses an unsupported transfer syntax (1.2.840.10008.1.2.4.70)!"},
        {"rle.dcm", "uses an unsupported transfer syntax (1.2.840.10008.1.2.5)!"},
        {"size.dcm", "has another image size than the first image (22 x 20 instead of 24 x 20)!"},
        {"spacing.dcm", "has another pixel spacing than the first image!"},
        {"orientation.dcm", "has another image orientation than the first image!"},
        {"nopixel.dcm", "holds no pixel data!"},
        {"nospacing.dcm", "has no valid pixel spacing!"},
        {"otherstudy.dcm", "Error: The images do not belong to the same study!"},
        {"", "Error: There are slices missing! The gap from z = -72.14 to -32.14 mm is 40 mm, 2 times the spacing of "
             "20 mm (1 slice missing)"},
        {"mr.dcm", "Error: There are slices missing! The gap from z = -72.14 to -32.14 mm is 40 mm, 2 times the "
                   "spacing of 20 mm (1 slice missing)"}, // not found as CT
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        vtest::TempDir dir;
        const fs::path folder = VariantSeries(dir, c.variant);
        vtest::TempDir proj;
        for (const char* f :
             {"lung.ctvh", "lung.ctvb", "lung.seg", "lung.vox", "Density.bin", "lung-ixdicom.dta"})
            vtest::writeFile(proj / f, "old");
        FakeProject project(proj.path());
        RecordingUi rec(true);
        TDicomImport imp(project);
        EXPECT_FALSE(imp.Auto_Process({true, true, false}, folder));
        const std::string console = Joined(rec);
        EXPECT_NE(console.find(c.message), std::string::npos) << console;
        EXPECT_EQ(project.deletes, 0);
        EXPECT_EQ(project.saves, 0);
        for (const auto& f : Listing(proj.path())) EXPECT_EQ(vtest::readFile(proj / f), "old") << f;
        EXPECT_EQ(Listing(proj.path()).size(), 6u);
    }
}

TEST(CTImport, InteractiveRefusals) {
    ProgramFolder pf;
    struct {
        const char* variant;
        std::string memo;
        bool messageBox;
    } cases[] = {
        {"otherseries.dcm", "Error: Images don't belong to the same series", false},
        {"otherstudy.dcm", "Error: Images don't belong to the same study", false},
        {"mr.dcm", "is not a DICOM CT file or it is corrupt!", true},
        {"jpeg.dcm", "uses an unsupported transfer syntax", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        vtest::TempDir dir;
        const fs::path folder = VariantSeries(dir, c.variant);
        vtest::TempDir proj;
        FakeProject project(proj.path());
        RecordingUi rec(false);
        TDicomImport dlg(project);
        dlg.FormShow();
        dlg.Files = SeriesFiles(folder);
        dlg.StartImport();
        EXPECT_FALSE(dlg.ImportOk);
        bool found = false;
        for (const auto& l : dlg.Memo) found |= l.Text.find(c.memo) != std::string::npos;
        EXPECT_TRUE(found);
        EXPECT_EQ(rec.ui.Messages.size(), c.messageBox ? 1u : 0u);
        EXPECT_FALSE(dlg.ImportBtnClick());
        EXPECT_TRUE(Listing(proj.path()).empty());
    }
}

TEST(CTImport, HounsfieldValuesAboveTheRangeAreClamped) {
    ProgramFolder pf;
    vtest::TempDir dir;
    const fs::path folder = VariantSeries(dir, "hugehu.dcm");
    vtest::TempDir proj;
    FakeProject project(proj.path());
    RecordingUi rec(true);
    TDicomImport imp(project);
    ASSERT_TRUE(imp.Auto_Process({false, false, false}, folder)) << Joined(rec);
    TCTVolume vol(proj.path().string(), "lung");
    vol.LoadFromFile();
    ASSERT_EQ(vol.Error, 0);
    vol.SetMaxMin();
    EXPECT_EQ(vol.iMax, 32767);
    EXPECT_GE(vol.iMin, 0);
}

// Rows and columns turned 12 degrees about the patient's z axis
// (tools/make_ct_variant_fixtures.py): no gantry tilt, and no question
// whether to ignore it: snapped to the axes the anatomy would turn.
TEST(CTImport, InPlaneRotatedSeriesIsRefusedForWhatItIs) {
    ProgramFolder pf;
    const std::string refusal = "Error: The image rows run 12.0\u00B0 off the patient's x axis, turned about the "
                                "patient's z axis (an oblique series, not a gantry tilt): such images cannot be "
                                "imported!";
    {
        SCOPED_TRACE("macro");
        vtest::TempDir proj;
        FakeProject project(proj.path());
        RecordingUi rec(true);
        TDicomImport imp(project);
        EXPECT_FALSE(imp.Auto_Process({false, false, false}, Series("rotated")));
        EXPECT_TRUE(HasLine(rec, refusal)) << Joined(rec);
        EXPECT_EQ(Joined(rec).find("gantry tilt)!"), std::string::npos);
        EXPECT_TRUE(Listing(proj.path()).empty());
    }
    {
        SCOPED_TRACE("dialog");
        vtest::TempDir proj;
        FakeProject project(proj.path());
        RecordingUi rec(false);
        TDicomImport dlg(project);
        dlg.FormShow();
        dlg.Files = SeriesFiles(Series("rotated"));
        dlg.StartImport();
        EXPECT_TRUE(rec.ui.Questions.empty());
        EXPECT_FALSE(dlg.ImportOk);
        bool found = false;
        for (const auto& l : dlg.Memo) found |= l.Text == refusal;
        EXPECT_TRUE(found);
        EXPECT_FALSE(dlg.ImportBtnClick());
        EXPECT_TRUE(Listing(proj.path()).empty());
    }
}

TEST(CTImport, TiltedSeries) {
    ProgramFolder pf;
    {
        SCOPED_TRACE("macro: refused");
        vtest::TempDir proj;
        FakeProject project(proj.path());
        RecordingUi rec(true);
        TDicomImport imp(project);
        EXPECT_FALSE(imp.Auto_Process({false, false, false}, Series("tilted")));
        EXPECT_TRUE(HasLine(rec, "Error: The images are tilted or oblique (gantry tilt)!"));
        EXPECT_TRUE(Listing(proj.path()).empty());
    }
    for (Answer a : {Answer::No, Answer::Yes}) {
        SCOPED_TRACE(a == Answer::Yes ? "accepted" : "declined");
        vtest::TempDir proj;
        FakeProject project(proj.path());
        RecordingUi rec(false);
        rec.ui.Answers.push_back(a);
        TDicomImport dlg(project);
        dlg.FormShow();
        dlg.Files = SeriesFiles(Series("tilted"));
        dlg.StartImport();
        ASSERT_EQ(rec.ui.Questions.size(), 1u);
        EXPECT_EQ(dlg.ImportOk, a == Answer::Yes);
        if (a == Answer::Yes) {
            dlg.Options.Segment = false;
            EXPECT_TRUE(dlg.ImportBtnClick());
            TCTVolume vol(proj.path().string(), "lung");
            vol.LoadFromFile();
            EXPECT_EQ(vol.Error, 0);
            EXPECT_EQ(vol.vTransform.Orientation[4], 1); // snapped to the axis
        }
    }
}

TEST(CTImport, FailedDefaultGeometryKeepsTheOldCT) {
    ProgramFolder pf;
    fs::remove(pf.MatBase());
    vtest::TempDir proj;
    for (const char* f : {"lung.ctvh", "lung.ctvb", "lung-ixdicom.dta", "lung.vox", "Material.bin"})
        vtest::writeFile(proj / f, "old");
    FakeProject project(proj.path());
    RecordingUi rec(true);
    EXPECT_FALSE(TDicomImport(project).Auto_Process({true, true, false}, Series("hfs")));
    EXPECT_TRUE(HasLine(rec, "Unable to find the material database"));
    EXPECT_TRUE(HasLine(rec, "Error: Cannot create the default segmentation"));
    EXPECT_EQ(project.deletes, 0);
    for (const auto& f : Listing(proj.path())) EXPECT_EQ(vtest::readFile(proj / f), "old") << f;
    EXPECT_EQ(Listing(proj.path()).size(), 5u); // and no staging folder left
}

TEST(CTImport, WithoutSegmentationTheOldGeometryIsDeleted) {
    ProgramFolder pf;
    vtest::TempDir proj;
    FakeProject project(proj.path());
    const ProjectGeometry g = project.Geometry();
    for (const auto& f : GeometryFileNames(g)) vtest::writeFile(f, "old");
    RecordingUi rec(true);
    ASSERT_TRUE(TDicomImport(project).Auto_Process({false, false, false}, Series("hfs")));
    for (const auto& f : GeometryFileNames(g)) EXPECT_FALSE(fs::exists(f)) << f;
    EXPECT_TRUE(fs::exists(proj / "lung.ctvb"));
}

TEST(CTImport, MacroAbortDuringReadingLeavesNothing) {
    ProgramFolder pf;
    vtest::TempDir proj;
    FakeProject project(proj.path());
    RecordingUi rec(true);
    rec.ui.SetMacroRunning(true);
    rec.ui.SetMacroAbortRequested(true);
    TDicomImport imp(project);
    EXPECT_THROW(imp.Auto_Process({false, true, false}, Series("hfs")), MacroAborted);
    EXPECT_TRUE(HasLine(rec, "Abort command received!"));
    EXPECT_TRUE(Listing(proj.path()).empty());
    EXPECT_TRUE(imp.dd.empty()); // closed
}

TEST(CTImport, NoFilesAndTheMacroCommandResult) {
    ProgramFolder pf;
    vtest::TempDir proj, empty;
    FakeProject project(proj.path());
    RecordingUi rec(true);
    TSCRIPTparams params;
    ScopedScriptParams scope(params);
    params.SP_Macomm = std::string(script::OK);
    EXPECT_FALSE(ImportCTCommand(project, empty.path()));
    EXPECT_EQ(params.SP_Macomm, script::Error);
    EXPECT_TRUE(HasLine(rec, "Error: DICOM-CT files not found! The folder holds no DICOM files"));
    EXPECT_EQ(rec.Errors().back(), "Error: DICOM-CT files not found! The folder holds no DICOM files");
    EXPECT_EQ(rec.ui.ConsoleLog.Lines.at(1).Text, Format("%-80s", {"DICOM-CT import"}));
    EXPECT_EQ(rec.ui.ConsoleLog.Lines.at(1).Kind, koUnderLined);

    // The flags of the line: "\reduce" off, "\segment" on, "\compact" on.
    params.SP_Macomm = std::string(script::OK);
    params.SP_bools[0] = false;
    params.SP_bools[1] = true;
    params.SP_bools[2] = true;
    EXPECT_TRUE(ImportCTCommand(project, Series("hfs")));
    EXPECT_EQ(params.SP_Macomm, script::OK);
    TCTVolume vol(proj.path().string(), "lung");
    vol.LoadFromFile();
    EXPECT_EQ(vol.SizeY, 7);
    EXPECT_TRUE(fs::exists(proj / "lung.vox"));
}

TEST(CTImport, TooManyImages) {
    ProgramFolder pf;
    vtest::TempDir proj;
    FakeProject project(proj.path());
    RecordingUi rec(false);
    TDicomImport dlg(project);
    dlg.FormShow();
    dlg.Files.assign(1025, SeriesFiles(Series("hfs"))[0]);
    dlg.StartImport();
    EXPECT_FALSE(dlg.ImportOk);
    EXPECT_TRUE(HasLine(rec, "Error: Too many images: at most 1024 images can be imported at once!"));
    EXPECT_TRUE(dlg.dd.empty() || dlg.dd.size() == 1024u);
}

TEST(CTImport, SliceSpacingChecks) {
    ProgramFolder pf;
    struct {
        const char* label;
        std::vector<double> z;
        double width;
        bool ok;
        std::string line;
    } cases[] = {
        {"regular within 0.0004 mm",
         {0, 2.5004, 5.0, 7.5004, 10.0, 12.5, 15.0004, 17.5, 20.0004, 22.5, 25.0, 27.5004, 30.0, 32.5},
         125,
         true,
         "Ok"},
        {"one spacing 0.05 mm off",
         {0, 2.5, 5.0, 7.55, 10.05, 12.55},
         50,
         true,
         "Warning: A variable slice thickness found: the gaps (2.5 to 2.55 mm) lie up to 0.040 mm from their mean "
         "spacing (2.5100 mm), within the tolerance of a tenth of it (0.251 mm); the slices are placed at their mean "
         "spacing"},
        {"one spacing 0.1 mm off: within a tenth of the mean",
         {0, 2.5, 5.0, 7.6, 10.1, 12.6},
         50,
         true,
         "Warning: A variable slice thickness found: the gaps (2.5 to 2.6 mm) lie up to 0.080 mm from their mean "
         "spacing (2.5200 mm), within the tolerance of a tenth of it (0.252 mm); the slices are placed at their mean "
         "spacing"},
        // The gaps differ by more than the tolerance, yet each lies within it of the mean: the rule the message quotes.
        {"gaps 0.4 mm apart, each within a tenth of the mean",
         {0, 2.3, 5.0, 7.3, 10.0, 12.3, 15.0},
         50,
         true,
         "Warning: A variable slice thickness found: the gaps (2.3 to 2.7 mm) lie up to 0.200 mm from their mean "
         "spacing (2.5000 mm), within the tolerance of a tenth of it (0.250 mm); the slices are placed at their mean "
         "spacing"},
        {"one gap 0.3 mm off the mean",
         {0, 2.5, 5.0, 7.5, 10.0, 12.8, 15.3, 17.8},
         50,
         false,
         "Error: The slice gaps (2.5 to 2.8 mm) lie up to 0.257 mm from their mean spacing (2.5429 mm), more than the "
         "tolerance of a tenth of it (0.254 mm)!"},
        {"a slice missing",
         {0, 2.5, 5.0, 10.0, 12.5, 15.0},
         50,
         false,
         "Error: There are slices missing! The gap from z = 5.00 to 10.00 mm is 5 mm, 2 times the spacing of 2.5 mm "
         "(1 slice missing)"},
        {"40 slices below 500 mm", Grid(40, 2.5), 500, true,
         "Volume dimensions: x: 625.0 mm, y: 625.0 mm, z: 100.0 mm"},
        {"20 slices below 500 mm", Grid(20, 2.5), 500, false, "Error: Not enough slices to form a volume"},
        {"all at one position", {5, 5, 5}, 50, false, "Error: Slice thickness could not be reconstructed"},
        {"one image", {5}, 50, false, "Error: Not enough slices to form a volume"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        vtest::TempDir dir, proj;
        WriteSynthetic(dir / "s", c.z, c.width);
        FakeProject project(proj.path());
        RecordingUi rec(true);
        EXPECT_EQ(TDicomImport(project).Auto_Process({false, false, false}, dir / "s"), c.ok) << Joined(rec);
        EXPECT_TRUE(HasLine(rec, c.line)) << Joined(rec);
    }
}

// Irregular slice positions (tests/fixtures/ctspacing, written with pydicom by
// tools/make_ct_spacing_fixtures.py, which also works out what must be said
// and the volume with numpy): gaps within a tenth of the mean spacing are
// placed at the mean spacing with a warning that says how they vary; an image
// repeated with the same pixels is left out with a warning; what cannot be
// placed on one grid is refused with what was found.
class CTSpacing : public ::testing::TestWithParam<const char*> {};

TEST_P(CTSpacing, SaysWhatItFoundAndPlacesOrRefusesAsTheReferenceDoes) {
    ProgramFolder pf;
    const fs::path data = vtest::fixturesDir() / "ctspacing" / GetParam();
    const auto want = KeyValues(data / "expected.txt");
    vtest::TempDir proj;
    FakeProject project(proj.path());
    RecordingUi rec(true);
    const bool ok = TDicomImport(project).Auto_Process({false, false, false}, data / "ct");
    EXPECT_EQ(ok, want.at("ok") == "yes") << Joined(rec);
    auto lineWith = [&](const std::string& part) -> const HeadlessMacroConsole::Line* {
        for (const auto& l : rec.ui.ConsoleLog.Lines)
            if (l.Text.find(part) != std::string::npos) return &l;
        return nullptr;
    };
    const HeadlessMacroConsole::Line* said = lineWith(want.at("line"));
    ASSERT_NE(said, nullptr) << want.at("line") << "\n" << Joined(rec);
    EXPECT_EQ(said->Kind, want.at("line").rfind("Error", 0) == 0     ? koError
                          : want.at("line").rfind("Warning", 0) == 0 ? koWarning
                                                                     : koText);
    if (want.count("repeated")) {
        const HeadlessMacroConsole::Line* repeated = lineWith(want.at("repeated"));
        ASSERT_NE(repeated, nullptr) << Joined(rec);
        EXPECT_EQ(repeated->Kind, koWarning);
        const std::string dropped = want.at("dropped") + " is left out";
        EXPECT_EQ(repeated->Text.substr(repeated->Text.size() - std::min(repeated->Text.size(), dropped.size())),
                  dropped);
    }
    if (!ok) {
        EXPECT_TRUE(Listing(proj.path()).empty());
        return;
    }
    EXPECT_TRUE(vtest::readFile(proj / "lung.ctvb") == vtest::readFile(data / "expected.raw")) << "the volume";
    TCTVolume vol(proj.path().string(), "lung");
    vol.LoadHeaderFromFile();
    EXPECT_NEAR(vol.resY, Num(want.at("resy")), 1e-4); // bounds keep 0.01 mm
}

INSTANTIATE_TEST_SUITE_P(CTImport, CTSpacing,
                         ::testing::Values("regular", "jitter", "ffs-jitter", "alternating", "repeated-same",
                                           "repeated-different", "two-grids", "slice-missing", "irregular",
                                           "two-close-grids", "drift"),
                         [](const auto& info) { return vtest::FolderTestName(info.param); });

TEST(CTImport, TwoImagesUseTheSliceSpacingAttribute) {
    // With two images the extent tested is twice their spacing less the
    // images' spacing attribute: 2 * 10 - 5 = 15 mm against 10 % of 125 mm.
    ProgramFolder pf;
    for (auto [attr, ok] : {std::pair{5.0, true}, std::pair{8.0, false}}) {
        vtest::TempDir dir, proj;
        WriteSynthetic(dir / "s", {0, 10}, 125, attr);
        FakeProject project(proj.path());
        RecordingUi rec(true);
        EXPECT_EQ(TDicomImport(project).Auto_Process({false, false, false}, dir / "s"), ok) << Joined(rec);
    }
}

TEST(CTImport, AnyFileOrderGivesTheSameVolumeAndHUToCTNumbers) {
    ProgramFolder pf;
    vtest::TempDir dir, proj1, proj2;
    const auto files = WriteSynthetic(dir / "s", Grid(6, 5.0), 20);
    std::vector<std::string> reversed(files.rbegin(), files.rend());
    std::string volumes[2];
    for (int pass = 0; pass < 2; ++pass) {
        const vtest::TempDir& proj = pass ? proj2 : proj1;
        FakeProject project(proj.path());
        RecordingUi rec(false);
        TDicomImport dlg(project);
        dlg.FormShow();
        dlg.Options = {false, false, false};
        dlg.Files = pass ? reversed : files;
        dlg.StartImport();
        ASSERT_TRUE(dlg.ImportOk);
        ASSERT_TRUE(dlg.ImportBtnClick());
        volumes[pass] = vtest::readFile(proj / "lung.ctvb");
    }
    EXPECT_EQ(volumes[0], volumes[1]);
    // Pixel 1000 + i with intercept -1024: HU -24 + i, CT number 976 + i.
    ASSERT_EQ(volumes[0].size(), 4u * 6 * 4 * 2);
    int16_t v = 0;
    std::memcpy(&v, volumes[0].data(), 2);
    EXPECT_EQ(v, 976);
}

TEST(CTImport, SlicesArePlacedAtTheirMeanSpacing) {
    ProgramFolder pf;
    struct {
        const char* label;
        std::vector<double> z;
        double meanMm; // (last - first) / (n - 1)
        std::string warning;
    } cases[] = {
        // Gaps 2.50, 2.58, 2.50, ...: every slice within 0.04 mm of its plane.
        {"alternating gaps", {}, 2.54, ""},
        // 20 gaps of 2.50 then 20 of 2.58: the middle slice (z = 0) lies
        // 20 x 0.04 mm from the plane of its mean position.
        {"two halves", {}, 2.54,
         "Warning: The slice at z = 0.00 mm lies 0.80 mm from its plane: the slices are placed at their mean "
         "spacing (2.5400 mm)"},
    };
    for (int n = 0; n <= 40; ++n) {
        cases[0].z.push_back(-50 + 5.08 * (n / 2) + (n % 2 ? 2.5 : 0));
        cases[1].z.push_back(n <= 20 ? -50 + 2.5 * n : 2.58 * (n - 20));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        vtest::TempDir dir, proj;
        WriteSynthetic(dir / "s", c.z, 125);
        FakeProject project(proj.path());
        RecordingUi rec(true);
        ASSERT_TRUE(TDicomImport(project).Auto_Process({false, false, false}, dir / "s")) << Joined(rec);
        TCTVolume vol(proj.path().string(), "lung");
        vol.LoadFromFile();
        ASSERT_EQ(vol.Error, 0);
        EXPECT_NEAR(vol.resY * 10, c.meanMm, 1e-4);
        EXPECT_NEAR((vol.yMax - vol.yMin) * 10, 41 * c.meanMm, 1e-2);
        bool placed = false;
        for (const auto& l : rec.ui.ConsoleLog.Lines)
            if (l.Text.find("from its plane") != std::string::npos) {
                placed = true;
                EXPECT_EQ(l.Text, c.warning);
                EXPECT_EQ(l.Kind, koWarning);
            }
        EXPECT_EQ(placed, !c.warning.empty());
    }
}

TEST(CTImport, SearchFindsAnyCaseAndExtensionlessNamesAndSaysWhatElseItFound) {
    ProgramFolder pf;
    const std::vector<std::string> hfs = SeriesFiles(Series("hfs"));
    dicom::CTImageDecoder first(hfs[0]);
    first.decEngine();
    const std::string hfsSeries = dicom::UIDToDotted(first.cAttrib.seUID);

    // PACS names and upper-case extensions: the whole series is found.
    {
        vtest::TempDir dir, proj;
        fs::create_directories(dir / "pacs");
        for (size_t i = 0; i < hfs.size(); ++i)
            fs::copy_file(hfs[i], dir / "pacs" / (i % 2 ? Format("IM%06d", {int64_t(i)}) : Format("S%d.DCM", {int64_t(i)})));
        vtest::writeFile(dir / "pacs" / "README", "not DICOM");
        FakeProject project(proj.path());
        RecordingUi rec(true);
        EXPECT_TRUE(TDicomImport(project).Auto_Process({false, false, false}, dir / "pacs")) << Joined(rec);
        EXPECT_TRUE(HasLine(rec, " ===> 14 files found"));
    }
    // No CT: the error line says what the folder holds.
    {
        vtest::TempDir dir, proj;
        fs::copy_file(Series("variants") / "mr.dcm", dir / "mr.dcm");
        fs::copy_file(vtest::fixturesDir() / "frame" / "hfs" / "rtss.dcm", dir / "rtss.dcm");
        vtest::writeFile(dir / "notes", "not DICOM");
        FakeProject project(proj.path());
        RecordingUi rec(true);
        TSCRIPTparams params;
        ScopedScriptParams scope(params);
        EXPECT_FALSE(ImportCTCommand(project, dir.path()));
        EXPECT_EQ(params.SP_Macomm, script::Error);
        ASSERT_FALSE(rec.Errors().empty());
        EXPECT_EQ(rec.Errors().back(), "Error: DICOM-CT files not found! The folder holds 1 MR file (series " +
                                           hfsSeries + "), 1 RTSTRUCT file (series 1.2.826.0.1.3680043.9.7433.60.1.6), "
                                           "1 file not DICOM");
    }
    // Two CT series: the first met is imported, and the warning names both.
    {
        vtest::TempDir dir, proj;
        fs::create_directories(dir / "two");
        for (const auto& f : hfs) fs::copy_file(f, dir / "two" / fs::path(f).filename());
        WriteSynthetic(dir / "two" / "scout", Grid(20, 5.0), 125);
        FakeProject project(proj.path());
        RecordingUi rec(true);
        EXPECT_TRUE(TDicomImport(project).Auto_Process({false, false, false}, dir / "two")) << Joined(rec);
        EXPECT_TRUE(HasLine(rec, "Warning: The folder holds 2 CT series: the series " + hfsSeries +
                                     " (14 files) is imported, not 2.25.101 (20 files)"))
            << Joined(rec);
        TCTVolume vol(proj.path().string(), "lung");
        vol.LoadFromFile();
        EXPECT_EQ(vol.SizeY, 14);
    }
}

TEST(CTImport, NonImageFilesOfTheSelectionAreSkippedWithANote) {
    ProgramFolder pf;
    vtest::TempDir proj;
    FakeProject project(proj.path());
    RecordingUi rec(false);
    TDicomImport dlg(project);
    dlg.FormShow();
    dlg.Files = SeriesFiles(Series("hfs"));
    const fs::path rtss = vtest::fixturesDir() / "frame" / "hfs" / "rtss.dcm";
    dlg.Files.insert(dlg.Files.begin() + 3, rtss.string());
    dlg.StartImport();
    EXPECT_TRUE(dlg.ImportOk);
    EXPECT_EQ(dlg.imgCount, 14);
    bool noted = false;
    for (const auto& l : dlg.Memo)
        noted |= l.Text == "Note: The file " + rtss.string() + " (RTSTRUCT) is not an image: it is skipped";
    EXPECT_TRUE(noted);
    EXPECT_TRUE(rec.ui.Messages.empty());
    EXPECT_TRUE(dlg.ImportBtnClick());
}
