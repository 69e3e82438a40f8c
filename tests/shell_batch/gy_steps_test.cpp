// The steps that ask for a dose in Gy, seen from the outside: a plane in Gy,
// the gamma analysis against an RT Dose (in Gy) and its PDF report. Against
// each, a table of calibration files and plan figures: a step that cannot
// have Gy (a calibration value of 0 or less, no fractions, no MU) writes
// nothing, ends the batch with exit status 1 and says why on the console and
// in DEX.xml; the files it read stay as they were.
#include "model/Format.h"
#include "support/rtdoseproject.h"
#include "support/runtool.h"
#include "support/testsupport.h"
#include "support/vorenprocess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Outcome = vtest::BatchOutcome;

bool Contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

class GySteps : public ::testing::Test {
protected:
    Outcome Run(const std::string& macro) {
        vtest::writeFile(dir / "m.vma", macro);
        return vtest::RunBatch({"p.vpj", "m.vma"}, dir.path(), logs.path());
    }
    std::string XPath(const std::string& expr) const { return vtest::XPathText(dir / "DEX.xml", expr, dir.path()); }

    // Project p: the CT of tests/fixtures/gammashift/ct, a structure PTV over
    // the plan dose's high region, and a dose in eV/g (support/rtdoseproject.h).
    void MakeProject() {
        vtest::RTDoseProject made;
        vtest::MakeRTDoseProject(dir.path(), logs.path(), made);
        rtdose = made.rtdose;
        plane = made.plane;
    }

    vtest::TempDir dir, logs;
    fs::path rtdose;
    double plane = 0;
};

// Each case against each step: the whole calibration and no calibration
// file give their files (Gy, "Gy (not calibrated)"); every other case ends
// the step with its error and leaves no file of the step behind.
TEST_F(GySteps, AStepThatCannotHaveGyWritesNothingAndFails) {
    MakeProject();
    const fs::path cal = dir / "p.cal", vpj = dir / "p.vpj";
    const std::string project = vtest::readFile(vpj);
    ASSERT_TRUE(Contains(project, "PLANFRACT=1\r\n")) << project;
    ASSERT_TRUE(Contains(project, "BDOS=1.00\r\n")) << project;
    const auto edited = [&](const std::string& from, const std::string& to) {
        std::string t = project;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    const auto file = [](const std::string& meas, const std::string& calc, const std::string& mu,
                         const std::string& bsf) {
        return "# VOREN DOSE CALIBRATION FILE\r\n# Do not modify this file manually!\r\n# \r\nD-REF-MEAS=" + meas +
               "\r\nD-REF-CAL=" + calc + "\r\nMU-REF=" + mu + "\r\nBSF=" + bsf + "\r\n# End-of-file\r\n";
    };
    const std::string whole = file("2.0000", "0.0200", "100", "1.0500");
    const std::string damaged = "Error: The dose calibration file is damaged: " + cal.string() + ", line ";
    struct Case {
        const char* name;
        std::string calibration; // "" none
        std::string project;
        std::string error;       // "" the step succeeds
    } cases[] = {
        {"a whole calibration", whole, project, ""},
        {"no calibration file", "", project, ""},
        {"a BSF of 0", file("2.0000", "0.0200", "100", "0.0000"), project,
         damaged + "7: the value \"0.0000\" of BSF is not above 0"},
        {"a negative BSF", file("2.0000", "0.0200", "100", "-1.05"), project,
         damaged + "7: the value \"-1.05\" of BSF is not above 0"},
        {"a calculated dose of 0", file("2.0000", "0", "100", "1.0500"), project,
         damaged + "5: the value \"0\" of D-REF-CAL is not above 0"},
        {"0 MU of reference", file("2.0000", "0.0200", "  0", "1.0500"), project,
         damaged + "6: the value \"0\" of MU-REF is not above 0"},
        {"a negative measured dose", file("-1", "0.0200", "100", "1.0500"), project,
         damaged + "4: the value \"-1\" of D-REF-MEAS is not above 0"},
        {"no fractions", whole, edited("PLANFRACT=1\r\n", "PLANFRACT=0\r\n"),
         "Error: The number of fractions or the plan MUs is zero"},
        {"a field of 0 MU", whole, edited("BDOS=1.00\r\n", "BDOS=0.00\r\n"),
         "Error: The number of fractions or the plan MUs is zero"},
    };
    const std::string repository = "set.dicom.repository \\path=" + rtdose.string() + "\n";
    const fs::path planeFile =
        dir / (voren::Format("coronal-dose-plane-(%d)", {voren::Trunc(plane * 100)}) + ".dat");
    const fs::path report = dir / "p-dose_report.pdf";
    struct Step {
        const char* name;
        std::string macro;
        fs::path file; // what it writes ("" DEX.xml's gamma table)
    } steps[] = {
        {"plane in Gy", voren::Format("save.dose.plane \\dir=2 \\plane=%.2f \\format=dat \\Gy\n", {plane}), planeFile},
        {"gamma against an RT Dose", repository + "gamma \\threshold=10\n", {}},
        {"gamma with its report", repository + "gamma \\threshold=10 \\report\n", report},
    };
    for (const Case& c : cases) {
        for (const Step& s : steps) {
            SCOPED_TRACE(std::string(c.name) + ", " + s.name);
            fs::remove(cal);
            if (!c.calibration.empty()) vtest::writeFile(cal, c.calibration);
            vtest::writeFile(vpj, c.project);
            fs::remove(planeFile);
            fs::remove(report);
            const Outcome r = Run(s.macro);
            const bool table = XPath("count(//Table[data_type='VEX_GAMMA'])") != "0";
            if (c.error.empty()) {
                EXPECT_EQ(r.exit, 0) << r.out;
                EXPECT_EQ(XPath("string(//Prefix/Status)"), "4");
                EXPECT_EQ(XPath("string(//Prefix/ErrorMsg)"), "None");
                if (s.file.empty()) {
                    EXPECT_TRUE(table) << vtest::readFile(dir / "DEX.xml");
                    EXPECT_GT(std::stod(XPath("string(//Table[1]/result-0)")), 0);
                } else {
                    EXPECT_TRUE(fs::exists(s.file)) << r.out;
                }
                const std::string units = c.calibration.empty() ? "Gy (not calibrated)" : "Gy";
                if (s.file == planeFile) {
                    EXPECT_TRUE(Contains(vtest::readFile(planeFile), "# Dose units are " + units + "\r\n"));
                }
            } else {
                EXPECT_EQ(r.exit, 1) << r.out;
                EXPECT_TRUE(Contains(r.out, c.error)) << r.out;
                EXPECT_EQ(XPath("string(//Prefix/Status)"), "-1");
                EXPECT_TRUE(Contains(XPath("string(//Prefix/ErrorMsg)"), c.error)) << XPath("string(//Prefix/ErrorMsg)");
                EXPECT_FALSE(table);
                EXPECT_FALSE(fs::exists(planeFile));
                EXPECT_FALSE(fs::exists(report));
                EXPECT_FALSE(Contains(r.out, "Gamma analysis with parameters:")) << r.out;
            }
            EXPECT_EQ(vtest::readFile(cal), c.calibration);
            EXPECT_EQ(vtest::readFile(vpj), c.project);
        }
    }
}

// A beam's dose (Dose Summation Type BEAM) is compared as it stands: the
// console warns, DEX.xml holds the warning as a table of its own beside the
// gamma table, and the PDF report states the summation type and the units
// beside the Dose Type.
TEST_F(GySteps, ADoseThatIsNoPlanDoseInGyIsSaidSoInDEXAndTheReport) {
    MakeProject();
    std::string bytes = vtest::readFile(rtdose / "dose.dcm");
    const std::string plan("\x04\x30\x0a\x00" "CS\x04\x00" "PLAN", 12);
    const size_t at = bytes.find(plan);
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at + 8, 4, "BEAM");
    rtdose = dir / "beam";
    fs::create_directories(rtdose);
    vtest::writeFile(rtdose / "dose.dcm", bytes);
    const Outcome r =
        Run("set.dicom.repository \\path=" + rtdose.string() + "\ngamma \\threshold=10 \\report\n");
    ASSERT_EQ(r.exit, 0) << r.out;
    const std::string warning =
        "Warning: The RT Dose is not a plan dose in Gy (dose summation type BEAM, dose units GY)";
    EXPECT_TRUE(Contains(r.out, warning)) << r.out;
    EXPECT_EQ(XPath("string(//Prefix/Status)"), "4");
    EXPECT_EQ(XPath("count(//Table)"), "2") << vtest::readFile(dir / "DEX.xml");
    EXPECT_EQ(XPath("string(//Table[1]/data_type)"), "VEX_GAMMA");
    EXPECT_EQ(XPath("string(//Table[2]/data_type)"), "VEX_DOSE_WARNING");
    EXPECT_EQ(XPath("string(//Table[2]/region_id)"), (rtdose / "dose.dcm").string());
    EXPECT_EQ(XPath("string(//Table[2]/region_type)"), "SUMMATION_UNITS");
    EXPECT_EQ(XPath("string(//Table[2]/dose_mode)"), warning);
    const fs::path pdf = dir / "p-dose_report.pdf";
    ASSERT_TRUE(fs::exists(pdf)) << r.out;
    const auto text = vtest::RunTool("/usr/bin/pdftotext", {"-layout", pdf.string(), "-"}, dir.path());
    EXPECT_TRUE(Contains(text.output, "External dose type: PHYSICAL; summation BEAM, units GY")) << text.output;
}

} // namespace

namespace {

// A DICOM dose the alignment moved (tests/fixtures/gammashift/moved, 2 mm
// towards the back): DEX.xml names the shift as the console does, in the
// patient's terms, in a table of its own after the gamma table, with its
// parts along DICOM's patient axes and its length (result-4 of the gamma
// table stays the length). A dose that was not moved has no such table.
TEST_F(GySteps, AMovedDoseIsNamedInThePatientsTermsInDEXToo) {
    MakeProject();
    const fs::path moved = vtest::fixturesDir() / "gammashift" / "moved";
    Outcome r = Run("set.dicom.repository \\path=" + moved.string() + "\ngamma \\threshold=10\n");
    ASSERT_EQ(r.exit, 0) << r.out;
    ASSERT_EQ(XPath("count(//Table)"), "2") << vtest::readFile(dir / "DEX.xml");
    EXPECT_EQ(XPath("string(//Table[1]/data_type)"), "VEX_GAMMA");
    EXPECT_EQ(XPath("string(//Table[2]/data_type)"), "VEX_ALIGNMENT");
    EXPECT_EQ(XPath("string(//Table[2]/region_id)"), (moved / "dose.dcm").string());
    EXPECT_EQ(XPath("string(//Table[2]/region_type)"), "PATIENT_LPS");
    const std::string named = XPath("string(//Table[2]/dose_mode)");
    EXPECT_TRUE(Contains(r.out, "(the alignment moved it by " + named + ")")) << named << "\n" << r.out;
    const auto result = [&](int t, int k) {
        return std::stod(XPath("string(//Table[" + std::to_string(t) + "]/result-" + std::to_string(k) + ")"));
    };
    const double length = result(1, 4);
    ASSERT_NEAR(length, 2.0, 0.375);
    // Towards the front: against DICOM's posterior axis, nothing along the others.
    EXPECT_EQ(named.rfind(voren::Format("%.2f mm anterior (along the volume's axes ", {length}), 0), 0u) << named;
    EXPECT_EQ(result(2, 0), 0.0);
    EXPECT_EQ(result(2, 1), -length);
    EXPECT_EQ(result(2, 2), 0.0);
    EXPECT_EQ(result(2, 3), length);

    r = Run("set.dicom.repository \\path=" + rtdose.string() + "\ngamma \\threshold=10\n");
    ASSERT_EQ(r.exit, 0) << r.out;
    EXPECT_EQ(XPath("count(//Table)"), "1") << vtest::readFile(dir / "DEX.xml");
    EXPECT_EQ(XPath("count(//Table[data_type='VEX_ALIGNMENT'])"), "0");
}

} // namespace
