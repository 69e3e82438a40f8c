// RT Dose writer: the header it writes and a round trip through our own
// import onto the same CT. Outside readers (dcmdump, dciodvfy, pydicom,
// plastimatch) check it in tests/tools/rtdose_check.py.
#include "geometry/CTImport.h"
#include "geometry/DicomEncoder.h"
#include "geometry/DoseImport.h"
#include "geometry_testing.h"
#include "support/ctimportproject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <regex>

using namespace voren;
using gtest_geo::ProgramFolder;
using gtest_geo::RecordingUi;
namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

uint32_t U16(const std::string& s, size_t at) { return uint8_t(s[at]) | uint32_t(uint8_t(s[at + 1])) << 8; }
uint32_t U32(const std::string& s, size_t at) { return U16(s, at) | U16(s, at + 2) << 16; }

struct Element {
    size_t offset = 0;
    std::string vr, value;
};

// The top-level elements of an explicit VR little endian file, by tag; text
// values without their padding.
std::map<uint32_t, Element> Elements(const std::string& s) {
    std::map<uint32_t, Element> out;
    size_t at = 132;
    while (at + 8 <= s.size()) {
        const uint32_t tag = U16(s, at) << 16 | U16(s, at + 2);
        Element e;
        e.offset = at;
        e.vr = s.substr(at + 4, 2);
        size_t len = 0, head = 8;
        if (e.vr == "OB" || e.vr == "OW" || e.vr == "SQ" || e.vr == "UN" || e.vr == "UT") {
            len = U32(s, at + 8);
            head = 12;
        } else {
            len = U16(s, at + 6);
        }
        e.value = s.substr(at + head, len);
        if (e.vr != "OB" && e.vr != "OW" && e.vr != "SQ" && e.vr != "US" && e.vr != "UL" && e.vr != "AT")
            while (!e.value.empty() && (e.value.back() == ' ' || e.value.back() == '\0')) e.value.pop_back();
        out[tag] = e;
        at += head + len;
    }
    return out;
}

constexpr uint32_t T(uint16_t g, uint16_t e) { return uint32_t(g) << 16 | e; }

dicom::DoseGridOut SmallGrid() {
    dicom::DoseGridOut g;
    g.position = {-10, 20, 5};
    g.orientation = {1, 0, 0, 0, 1, 0};
    g.rowSpacing = 2.5;
    g.colSpacing = 3;
    g.offsets = {0, 4};
    g.rows = 2;
    g.cols = 3;
    g.pixels = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 65535};
    g.scaling = 0.001;
    return g;
}

TEST(RTDoseWriter, HeaderOfTheWrittenFile) {
    vtest::TempDir dir;
    struct Case {
        std::string last, first, sex, study, frame, expectName, expectSex;
    } cases[] = {
        {"Doe", "John", "M", "1.2.3.4", "1.2.3.9", "Doe^John", "M"},
        {"", "", "Unknown", "", "", "Anonymous", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectName);
        dicom::DICOMInternalData data;
        data.ixPatientLName = c.last;
        data.ixPatientFName = c.first;
        data.ixPatientSex = c.sex;
        data.ixStudyUID = c.study;
        data.ixFrameUID = c.frame;
        data.ixPlanIns = "1.2.3.77";
        const fs::path file = dir / "d.dcm";
        dicom::TDOSEEncoder enc(file, data, SmallGrid());
        ASSERT_TRUE(enc.EncodeEngine()) << enc.ErrorText;
        const std::string s = ReadAll(file);
        ASSERT_GT(s.size(), 132u);
        EXPECT_EQ(s.substr(0, 128), std::string(128, '\0'));
        EXPECT_EQ(s.substr(128, 4), "DICM");
        const auto el = Elements(s);
        // The meta group's length covers the elements up to the data set.
        ASSERT_TRUE(el.count(T(2, 0)));
        const size_t metaStart = el.at(T(2, 0)).offset + 12;
        EXPECT_EQ(U32(el.at(T(2, 0)).value, 0), el.at(T(8, 5)).offset - metaStart);
        EXPECT_EQ(el.at(T(2, 0x10)).value, "1.2.840.10008.1.2.1");
        EXPECT_EQ(el.at(T(2, 3)).value, el.at(T(8, 0x18)).value);
        EXPECT_EQ(el.at(T(2, 3)).value, enc.InstanceUID());
        EXPECT_EQ(el.at(T(8, 0x16)).value, "1.2.840.10008.5.1.4.1.1.481.2");
        EXPECT_EQ(el.at(T(0x10, 0x10)).value, c.expectName);
        EXPECT_EQ(el.at(T(0x10, 0x40)).value, c.expectSex);
        if (c.study.empty())
            EXPECT_EQ(el.at(T(0x20, 0xD)).value.rfind(std::string(dicom::DicomUidRoot()) + ".", 0), 0u);
        else
            EXPECT_EQ(el.at(T(0x20, 0xD)).value, c.study);
        if (c.frame.empty())
            EXPECT_EQ(el.at(T(0x20, 0x52)).value.rfind(std::string(dicom::DicomUidRoot()) + ".", 0), 0u);
        else
            EXPECT_EQ(el.at(T(0x20, 0x52)).value, c.frame);
        EXPECT_NE(el.at(T(0x20, 0xE)).value, "");
        EXPECT_EQ(el.at(T(0x20, 0x37)).value, "1.000000\\0.000000\\0.000000\\0.000000\\1.000000\\0.000000");
        EXPECT_EQ(el.at(T(0x20, 0x32)).value, "-10.000000\\20.000000\\5.000000");
        EXPECT_EQ(el.at(T(0x28, 0x30)).value, "2.500000\\3.000000");
        EXPECT_EQ(el.at(T(0x28, 0x8)).value, "2");
        EXPECT_EQ(el.at(T(0x28, 0x9)).value, std::string("\x04\x30\x0C\x00", 4));
        EXPECT_EQ(el.at(T(0x3004, 0xC)).value, "0.0000\\4.0000");
        EXPECT_EQ(el.at(T(0x3004, 0xE)).value, "0.001");
        EXPECT_EQ(el.at(T(0x3004, 0x2)).value, "GY");
        EXPECT_EQ(el.at(T(0x18, 0x50)).value, "");
        EXPECT_NE(el.at(T(0x300C, 0x2)).value.find("1.2.3.77"), std::string::npos);
        EXPECT_TRUE(std::regex_match(el.at(T(8, 0x13)).value, std::regex("[0-9]{6}\\.[0-9]{3}")));
        EXPECT_EQ(el.at(T(0x7FE0, 0x10)).value.size(), 24u);
        // Tags ascend.
        uint32_t prev = 0;
        for (const auto& [tag, e] : el) {
            EXPECT_GT(e.offset, prev == 0 ? 0 : el.at(prev).offset);
            prev = tag;
        }
    }
}

TEST(RTDoseWriter, AFileThatCannotBeWrittenLeavesNothing) {
    vtest::TempDir dir;
    vtest::writeFile(dir / "plain", "x");
    dicom::TDOSEEncoder enc(dir / "plain" / "d.dcm", {}, SmallGrid());
    EXPECT_FALSE(enc.EncodeEngine());
    EXPECT_FALSE(enc.ErrorText.empty());
    EXPECT_FALSE(fs::exists(dir / "plain" / "d.dcm"));
}

class ImportProject : public vtest::ScratchCTProject {
public:
    explicit ImportProject(fs::path folder) : ScratchCTProject(std::move(folder), "rt", 5) {}
};

std::unique_ptr<TCTVolume> ImportCT(const std::string& position, const fs::path& project) {
    ImportProject p(project);
    RecordingUi rec(true);
    TDicomImport imp(p);
    if (!imp.Auto_Process({false, false, false}, vtest::fixturesDir() / "ctseries" / position)) return nullptr;
    auto vol = std::make_unique<TCTVolume>(project.string(), "rt");
    vol->LoadFromFile();
    return vol->Error == 0 ? std::move(vol) : nullptr;
}

std::unique_ptr<TDosVolume> ImportDose(const fs::path& file, const TCTVolume& ct) {
    RecordingUi rec(false);
    TDoseImport imp;
    imp.CTVol = &ct;
    imp.DCMFileName = file;
    if (!imp.DecodeDoseFile()) return nullptr;
    return std::move(imp.exDosVol);
}

// The export of a simulated dose: RELATIVE in the file, and the message says
// so with the file's place.
TEST(RTDoseWriter, TheExportMessageNamesTheFileAndTheUnitsItWrote) {
    ProgramFolder pf;
    vtest::TempDir proj;
    auto ct = ImportCT("hfs", proj.path());
    ASSERT_TRUE(ct);
    auto dose = ImportDose(vtest::fixturesDir() / "rtdose" / "hfs.dcm", *ct);
    ASSERT_TRUE(dose);
    for (bool gray : {false, true}) {
        std::string message;
        ASSERT_TRUE(ExportProjectRTDose(proj.path(), "rt", dose.get(), ct.get(), gray, message)) << message;
        const fs::path file = proj / "rt-RTDOSE.dcm";
        const std::string units = Elements(ReadAll(file)).at(T(0x3004, 0x2)).value;
        EXPECT_EQ(units, gray ? "GY" : "RELATIVE");
        EXPECT_EQ(message.rfind("The dose has been exported in DICOM format to the file: " + file.string() + "\r", 0), 0u)
            << message;
        EXPECT_NE(message.find("Dose Units: " + units + " ("), std::string::npos) << message;
        if (!gray) { EXPECT_NE(message.find("per history in eV/g"), std::string::npos) << message; }
    }
}

// The export of a project's dose takes it only where the project file claims
// it: a dose put back beside a project whose file does not is not exported.
TEST(RTDoseWriter, AProjectsDoseIsExportedOnlyWhereItsFileClaimsIt) {
    ProgramFolder pf;
    vtest::TempDir proj;
    auto ct = ImportCT("hfs", proj.path());
    ASSERT_TRUE(ct);
    auto dose = ImportDose(vtest::fixturesDir() / "rtdose" / "hfs.dcm", *ct);
    ASSERT_TRUE(dose);
    TDosVolume unc(proj.path().string(), "rt", ct->GetBounds(), ct->SizeX, ct->SizeY, ct->SizeZ, kodSTU);
    dose->SaveBinary(proj / "rt-dose.bin", unc);
    ASSERT_EQ(dose->Error, 0);
    TProject p("rt", "RT Dose", "rt.vpj", 7, 2);
    p.Path = proj.path().string();
    p.Patient.Model = pmCT;
    TPhantom& ph = p.Patient.Phantom;
    ph.Xmin = ct->xMin, ph.Xmax = ct->xMax, ph.Ymin = ct->yMin, ph.Ymax = ct->yMax, ph.Zmin = ct->zMin,
    ph.Zmax = ct->zMax;
    ph.Nx = ct->SizeX, ph.Ny = ct->SizeY, ph.Nz = ct->SizeZ;
    RecordingUi rec(false);
    std::string message;
    EXPECT_FALSE(ExportProjectRTDose(p, false, message));
    EXPECT_EQ(message, "Error: The segment S3 of the project rt is not calculated: the file " +
                           (proj / "rt-dose.bin").string() + " is not the project's dose");
    EXPECT_FALSE(fs::exists(ProjectRTDoseFile(proj.path(), "rt")));
    EXPECT_TRUE(rec.Errors().empty()) << "said once, by the caller";

    p.ChangeStatus(Segments::s3, StatusCalculated, false);
    ASSERT_TRUE(ExportProjectRTDose(p, false, message)) << message;
    EXPECT_EQ(Elements(ReadAll(ProjectRTDoseFile(proj.path(), "rt"))).at(T(0x3004, 0x2)).value, "RELATIVE");
}

TEST(RTDoseWriter, ExportRefusesWithoutDoseOrReferenceData) {
    ProgramFolder pf;
    vtest::TempDir proj;
    auto ct = ImportCT("hfs", proj.path());
    ASSERT_TRUE(ct);
    std::string message;
    EXPECT_FALSE(ExportProjectRTDose(proj.path(), "rt", nullptr, ct.get(), true, message));
    EXPECT_EQ(message, "Unable to load the dose distribution");
    auto dose = ImportDose(vtest::fixturesDir() / "rtdose" / "hfs.dcm", *ct);
    ASSERT_TRUE(dose);
    vtest::TempDir other;
    EXPECT_FALSE(ExportProjectRTDose(other.path(), "rt", dose.get(), ct.get(), true, message));
    EXPECT_EQ(message, "Cannot retrieve internal DICOM data");
    EXPECT_FALSE(fs::exists(ProjectRTDoseFile(other.path(), "rt")));
    // A project without a plan UID gets one, kept in its reference data.
    dicom::DICOMInternalData data;
    ASSERT_TRUE(dicom::LoadDICOMInternalData(proj / "rt", data));
    data.ixPlanIns.clear();
    ASSERT_TRUE(dicom::SaveDICOMInternalData(proj / "rt", data));
    ASSERT_TRUE(ExportProjectRTDose(proj.path(), "rt", dose.get(), ct.get(), true, message)) << message;
    ASSERT_TRUE(dicom::LoadDICOMInternalData(proj / "rt", data));
    EXPECT_FALSE(data.ixPlanIns.empty());
    // The user is told where the file went and the Dose Units it holds.
    EXPECT_EQ(message, "The dose has been exported in DICOM format to the file: " +
                           (proj / "rt-RTDOSE.dcm").string() + "\rDose Units: GY (the dose in Gy)");
    const auto el = Elements(ReadAll(ProjectRTDoseFile(proj.path(), "rt")));
    EXPECT_NE(el.at(T(0x300C, 0x2)).value.find(data.ixPlanIns), std::string::npos);
    EXPECT_EQ(el.at(T(0x20, 0x52)).value, data.ixFrameUID);
}

class RTDoseRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(RTDoseRoundTrip, ReimportOntoTheSameCTGivesEveryVoxelBack) {
    ProgramFolder pf;
    vtest::TempDir proj;
    auto ct = ImportCT(GetParam(), proj.path());
    ASSERT_TRUE(ct);
    auto dose = ImportDose(vtest::fixturesDir() / "rtdose" / (std::string(GetParam()) + ".dcm"), *ct);
    ASSERT_TRUE(dose);
    std::string message;
    ASSERT_TRUE(ExportProjectRTDose(proj.path(), "rt", dose.get(), ct.get(), true, message)) << message;
    auto back = ImportDose(ProjectRTDoseFile(proj.path(), "rt"), *ct);
    ASSERT_TRUE(back);
    double top = 0;
    for (int64_t n = 0; n < dose->VoxelCount(); ++n) top = std::max(top, dose->dose()[n]);
    const double step = top / 65535;
    int64_t nonzero = 0;
    for (int64_t n = 0; n < dose->VoxelCount(); ++n) {
        ASSERT_NEAR(back->dose()[n], dose->dose()[n], step / 2 + 1e-12) << n;
        nonzero += dose->dose()[n] != 0;
    }
    EXPECT_GT(nonzero, 200);
}

INSTANTIATE_TEST_SUITE_P(FourPositions, RTDoseRoundTrip, ::testing::Values("hfs", "ffs", "hfp", "ffp"));

} // namespace
