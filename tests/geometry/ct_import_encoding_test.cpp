// The CT import of one series in other encodings (fixtures written by
// tools/make_ct_variant_fixtures.py): byte orders and compressions it cannot
// read are refused by name, unsigned pixels and pixels with fewer bits stored
// give the same volume, and the slice thickness attribute stands in for a
// missing slice spacing.
#include "geometry/CTImport.h"
#include "geometry/DicomHelpers.h"
#include "geometry_testing.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace voren;
using gtest_geo::ProgramFolder;
using gtest_geo::RecordingUi;
namespace fs = std::filesystem;

namespace {

fs::path Series(const std::string& name) {
    return vtest::fixturesDir() / "ctseries" / name;
}

// Answers the import's questions without a user: there is no CT model yet and deletions are agreed
// to. A save writes nothing and is only counted, so a test can tell whether an import got that
// far.
class Project : public ICTImportProject {
public:
    explicit Project(fs::path folder) : folder_(std::move(folder)) {}
    ProjectGeometry Geometry() const override { return {folder_, "lung", 5}; }
    bool HasCTModel() const override { return false; }
    bool ConfirmDeleteCurrentCT() override { return true; }
    bool DeleteCurrentCTFiles() override { return true; }
    void SetCommonIso(const T3DFPoint&) override {}
    bool SaveProject() override {
        ++saves;
        return true;
    }
    int saves = 0;

private:
    fs::path folder_;
};

// A copy of the HFS series with one file replaced by a variant.
fs::path SeriesWith(const vtest::TempDir& dir, const std::string& file, const std::string& variant) {
    // The copy lives below the caller's directory, so the shared fixtures stay untouched by the
    // replacement.
    const fs::path folder = dir / "series";
    fs::create_directories(folder);
    for (const auto& e : fs::directory_iterator(Series("hfs"))) fs::copy_file(e.path(), folder / e.path().filename());
    // An empty variant gives a plain copy of the series.
    if (!variant.empty()) {
        // The old file has to go first, because copy_file without options fails on a target that
        // exists.
        fs::remove(folder / file);
        fs::copy_file(Series("variants") / variant, folder / file);
    }
    return folder;
}

std::string Console(const RecordingUi& rec) {
    return rec.ui.ConsoleLog.Text();
}

// The volume file of a macro import of `folder`, empty when it failed.
std::string Import(const fs::path& folder, std::string* console = nullptr) {
    vtest::TempDir proj;
    Project project(proj.path());
    RecordingUi rec(true);
    const bool ok = TDicomImport(project).Auto_Process({false, false, false}, folder);
    // Handed over before the check, so the caller has the console text of a failed import too.
    if (console) *console = Console(rec);
    EXPECT_TRUE(ok) << Console(rec);
    // EXPECT_TRUE does not end the function, so a failure is turned into an empty string here. The
    // file is read into memory while the temporary project folder still exists.
    return ok ? vtest::readFile(proj / "lung.ctvb") : std::string();
}

} // namespace

TEST(CTImportEncodings, BigEndianOrDeflatedSlicesAreRefusedByName) {
    ProgramFolder pf;
    // Both ends of the problem are tried for each encoding: leaving out a middle slice would open
    // a gap in the series, while leaving out the first would only shorten it.
    struct {
        const char* file;    // the file replaced: ct_02 holds the first slice, ct_03 a middle one
        const char* variant;
        const char* syntax;
    } cases[] = {
        {"ct_02.dcm", "bigendian-end.dcm", "1.2.840.10008.1.2.2"},
        {"ct_03.dcm", "bigendian-middle.dcm", "1.2.840.10008.1.2.2"},
        {"ct_02.dcm", "deflate-end.dcm", "1.2.840.10008.1.2.1.99"},
        {"ct_03.dcm", "deflate-middle.dcm", "1.2.840.10008.1.2.1.99"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        vtest::TempDir dir;
        const fs::path folder = SeriesWith(dir, c.file, c.variant);
        std::vector<std::string> found;
        dicom::FindDICOMFiles(folder, found, "CT");
        EXPECT_EQ(found.size(), 14u) << "the folder scan keeps the file it cannot read";
        vtest::TempDir proj;
        Project project(proj.path());
        RecordingUi rec(true);
        EXPECT_FALSE(TDicomImport(project).Auto_Process({false, false, false}, folder));
        // The message must carry the full path of the replaced file and the syntax found in it,
        // not just report a failure.
        const std::string expected = "Error: The file " + (folder / c.file).string() +
                                     " uses an unsupported transfer syntax (" + c.syntax + ")!";
        EXPECT_NE(Console(rec).find(expected), std::string::npos) << Console(rec);
        // This message would mean the unreadable slice had been dropped and only the gap noticed.
        EXPECT_EQ(Console(rec).find("There are slices missing"), std::string::npos);
        EXPECT_EQ(project.saves, 0);
        EXPECT_FALSE(fs::exists(proj / "lung.ctvb"));
    }
    // A file of another modality is still left out of the scan.
    vtest::TempDir dir;
    std::vector<std::string> found;
    dicom::FindDICOMFiles(SeriesWith(dir, "ct_03.dcm", "mr.dcm"), found, "CT");
    // The series has 14 files; with one of them now an MR image, 13 remain.
    EXPECT_EQ(found.size(), 13u);
}

TEST(CTImportEncodings, UnsignedPixelsGiveTheSameVolume) {
    ProgramFolder pf;
    const std::string signedVol = Import(Series("hfs"));
    // Two failed imports would both be empty and compare equal, so the reference must hold data.
    ASSERT_FALSE(signedVol.empty());
    const std::string unsignedVol = Import(Series("hfs-unsigned"));
    ASSERT_EQ(unsignedVol.size(), signedVol.size());
    // Compared inside EXPECT_TRUE so that a difference does not print two binary volumes.
    EXPECT_TRUE(unsignedVol == signedVol);
    // Twelve bits stored, the four unused bits set: the same volume again.
    vtest::TempDir dir;
    EXPECT_TRUE(Import(SeriesWith(dir, "ct_03.dcm", "bits12.dcm")) == signedVol);
}

TEST(CTImportEncodings, APixelLayoutThatCannotBeReadIsRefused) {
    ProgramFolder pf;
    vtest::TempDir dir, proj;
    const fs::path folder = SeriesWith(dir, "ct_03.dcm", "highbit.dcm");
    Project project(proj.path());
    RecordingUi rec(true);
    EXPECT_FALSE(TDicomImport(project).Auto_Process({false, false, false}, folder));
    // In the usual layout 12 stored bits end at bit 11. With High Bit 15 they fill bits 4 to 15,
    // so a plain read of the word would give values scaled by 16.
    EXPECT_NE(Console(rec).find("has unsupported or incomplete pixel data (Bits Stored 12 with High Bit 15 is not "
                                "supported for CT images)!"),
              std::string::npos)
        << Console(rec);
    EXPECT_EQ(project.saves, 0);
}

TEST(CTImportEncodings, SliceThicknessStandsInForAMissingSliceSpacing) {
    // The series has Slice Thickness (0018,0050) and no Spacing Between Slices.
    ProgramFolder pf;
    std::string console;
    ASSERT_FALSE(Import(Series("hfs"), &console).empty());
    EXPECT_EQ(console.find("Slice thickness is missing or wrong"), std::string::npos) << console;
    dicom::CTImageDecoder d(Series("hfs") / "ct_03.dcm");
    d.decEngine();
    // The attributes are only worth checking once the decoder reports success.
    ASSERT_EQ(d.Status, 0);
    EXPECT_EQ(d.Attrib.sizeZ, 20.0);
}

TEST(CTImportEncodings, UnsignedPixelsShowTheSamePreviewAndRange) {
    ProgramFolder pf;
    struct Shown {
        std::vector<std::string> lines;
        std::vector<std::vector<uint8_t>> pictures;
    };
    // Takes the dialog's path instead of Auto_Process: show the form, fill the file list, start
    // the import, then read each cell's text and picture.
    auto show = [](const fs::path& folder) {
        vtest::TempDir proj;
        Project project(proj.path());
        RecordingUi rec(false);
        TDicomImport dlg(project);
        dlg.FormShow();
        for (const auto& e : fs::directory_iterator(folder)) dlg.Files.push_back(e.path().string());
        // Directory order is unspecified, and the two series are compared cell by cell, so the
        // list needs a fixed order.
        std::sort(dlg.Files.begin(), dlg.Files.end());
        dlg.StartImport();
        // An ASSERT cannot be used here, since it returns void and this lambda returns a value.
        EXPECT_TRUE(dlg.ImportOk);
        Shown s;
        for (int32_t i = 0; i < 14; ++i) {
            std::string line = dlg.ImgAttribLine(i);
            // Only the text from the value range onwards is compared. A line without that marker
            // makes substr throw, which fails the test.
            s.lines.push_back(line.substr(line.find("-(Min")));
            s.pictures.push_back(dlg.CellImage(i).pixels);
            EXPECT_FALSE(s.pictures.back().empty());
        }
        return s;
    };
    const Shown a = show(Series("hfs")), b = show(Series("hfs-unsigned"));
    EXPECT_EQ(a.lines, b.lines);
    EXPECT_TRUE(a.pictures == b.pictures);
    // The kept text starts with "-(", which puts "Min" at index 2. Checking the number itself
    // catches a range that is wrong in the same way for both series.
    EXPECT_EQ(a.lines[0].find("Min: -1000"), 2u) << a.lines[0];
}
