// Projects of two earlier releases whose CT is of the image orientation the
// older one mirrored (feet-first prone as scanners write it): the release at
// e667def made it the patient's mirror image (tests/fixtures/oldproject/ffp),
// the one at 0f42821 a proper CT (tests/fixtures/oldproject-0f42821/ffp), in
// the same files; each is measured with numpy (import.txt). Through the
// program, with a dose the project claims: the gamma analysis against the
// plan's RT Dose runs on both with the warning that it cannot be told when
// the CT's series is not at hand, is refused only on the mirror image when
// it is; importing the CT again keeps a proper project's dose and replaces
// the mirror image with its dose.
#include "dose/CTVolume.h"
#include "dose/DosVolume.h"
#include "model/UiServices.h"
#include "support/plandoseproject.h"
#include "support/runtool.h"
#include "support/testsupport.h"
#include "support/vorenprocess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

bool Contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

size_t Count(const std::string& s, const std::string& part) {
    size_t n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + part.size())) ++n;
    return n;
}

class EarlierCTs : public ::testing::TestWithParam<const char*> {
protected:
    vtest::TempDir dir, logs, rtdose;
    bool mirrored = false;

    void SetUp() override {
        const fs::path from = vtest::fixturesDir() / GetParam() / "ffp";
        for (const auto& e : fs::directory_iterator(from)) fs::copy_file(e.path(), dir / e.path().filename());
        mirrored = Contains(vtest::readFile(dir / "import.txt"), "mirrored=yes\n");
        // The plan's RT Dose alone in a folder of its own.
        fs::copy_file(vtest::fixturesDir() / "frame" / "ffp" / "dose.dcm", rtdose / "dose.dcm");
        // A dose on the CT's grid, claimed by the project file and valid.
        voren::HeadlessUiServices ui;
        voren::ScopedUiServices scope(ui);
        voren::TCTVolume ct(dir.path().string(), "old");
        ct.LoadFromFile();
        ASSERT_EQ(ct.Error, 0);
        voren::TDosVolume d(dir.path().string(), "old", ct.GetBounds(), ct.SizeX, ct.SizeY, ct.SizeZ,
                            voren::kodRaw);
        voren::TDosVolume u(dir.path().string(), "old", ct.GetBounds(), ct.SizeX, ct.SizeY, ct.SizeZ,
                            voren::kodSTU);
        for (int64_t i = 0; i < ct.VoxelCount(); ++i) {
            d.dose()[i] = 0.02;
            u.dose()[i] = 1e-4;
        }
        d.SaveBinary(dir / "old-dose.bin", u);
        ASSERT_EQ(d.Error, 0);
        vtest::ClaimDoseInProjectFile(dir / "old.vpj");
        std::string project = vtest::readFile(dir / "old.vpj");
        if (const size_t at = project.find("INVD=1\r\n"); at != std::string::npos) project[at + 5] = '0';
        vtest::writeFile(dir / "old.vpj", project);
    }
    vtest::BatchOutcome Run(const std::string& macro) {
        vtest::writeFile(dir / "m.vma", macro);
        return vtest::RunBatch({"old.vpj", "m.vma"}, dir.path(), logs.path());
    }
    std::string XPath(const std::string& expr) const {
        return vtest::XPathText(dir / "DEX.xml", expr, dir.path());
    }
};

TEST_P(EarlierCTs, EvaluatedOrNamedForSureNeverRefusedWhenProperAndImportedAgainHarmlessly) {
    const std::string untold =
        "Warning: The project's CT was imported by an earlier version, and whether it is the patient's "
        "mirror image (image orientation 1\\0\\0\\0\\-1\\0) cannot be told from its files: the RT Dose is "
        "placed on it as on a proper CT. Import the CT again from its DICOM series to tell it";
    const std::string notice =
        "Warning: The CT of this project was imported by an earlier version, and whether it is the patient's "
        "mirror image cannot be told";
    const fs::path frame = vtest::fixturesDir() / "frame" / "ffp";

    // Without the CT's series: evaluated, with the warning in the console and DEX.xml.
    vtest::BatchOutcome r =
        Run("set.dicom.repository \\path=" + rtdose.path().string() + "\ngamma \\threshold=10\n");
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_EQ(Count(r.out + r.err, notice), 1u) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, untold)) << r.out;
    EXPECT_EQ(XPath("count(//Table[data_type='VEX_GAMMA'])"), "1") << vtest::readFile(dir / "DEX.xml");
    EXPECT_EQ(XPath("string(//Table[data_type='VEX_DOSE_WARNING']/region_type)"), "CT_FRAME");
    EXPECT_TRUE(Contains(XPath("string(//Table[data_type='VEX_DOSE_WARNING']/dose_mode)"), untold));

    // With it in the DICOM folder: told for sure, refused on the mirror image only.
    r = Run("set.dicom.repository \\path=" + frame.string() + "\ngamma \\threshold=10\n");
    EXPECT_FALSE(Contains(r.out, untold)) << r.out;
    const std::string refusal =
        "Error: The project's CT is the patient's mirror image (the earlier version that imported it "
        "exchanged right and left; image orientation 1\\0\\0\\0\\-1\\0, as its DICOM series in " +
        frame.string() + " shows): import the CT again before importing an RT Dose onto it";
    if (mirrored) {
        EXPECT_EQ(r.exit, 1) << r.out;
        EXPECT_TRUE(Contains(r.out, refusal)) << r.out;
        EXPECT_TRUE(Contains(XPath("string(//Prefix/ErrorMsg)"), refusal));
    } else {
        EXPECT_EQ(r.exit, 0) << r.out << r.err;
        EXPECT_EQ(XPath("count(//Table[data_type='VEX_GAMMA'])"), "1");
        EXPECT_EQ(XPath("count(//Table[data_type='VEX_DOSE_WARNING'])"), "0");
    }

    // Imported again from the series: a proper CT keeps its dose, a mirror image goes with it.
    const std::string dose = vtest::readFile(dir / "old-dose.bin");
    r = Run("set.dicom.repository \\path=" + frame.string() + "\nimport.ct\n");
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_EQ(Contains(r.out, "The CT imported again is the project's CT voxel for voxel"), !mirrored)
        << r.out;
    EXPECT_EQ(fs::exists(dir / "old-dose.bin"), !mirrored);
    if (!mirrored) {
        EXPECT_EQ(vtest::readFile(dir / "old-dose.bin"), dose);
    }
    EXPECT_EQ(Contains(vtest::readFile(dir / "old.vpj"), "SEGMENT(4)calculated=1\r\n"), !mirrored);
    EXPECT_TRUE(Contains(vtest::readFile(dir / "old.ctvh"), "\r\nFrame-Rule=2\r\n"));

    // From now on nothing is said of a mirror image, and the proper CT's dose is evaluated without a word of
    // it.
    r = Run("set.dicom.repository \\path=" + rtdose.path().string() + "\ngamma \\threshold=10\n");
    EXPECT_FALSE(Contains(r.out + r.err, "mirror image")) << r.out << r.err;
    if (!mirrored) {
        EXPECT_EQ(r.exit, 0) << r.out << r.err;
        EXPECT_EQ(XPath("count(//Table[data_type='VEX_GAMMA'])"), "1");
    }
}

INSTANTIATE_TEST_SUITE_P(TwoReleases, EarlierCTs, ::testing::Values("oldproject", "oldproject-0f42821"),
                         [](const auto& info) { return vtest::FolderTestName(info.param); });

} // namespace
