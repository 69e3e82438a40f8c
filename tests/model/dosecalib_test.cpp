// Dose calibration file, plan monitor units and the back-scatter look-up.
#include "project_testing.h"

#include "model/DoseCalib.h"
#include "model/Format.h"
#include "model/LinacCatalogue.h"
#include "model/LinacCatalogueData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

using namespace voren;
namespace fs = std::filesystem;

namespace {

class DoseCalib : public ::testing::Test {
protected:
    void SetUp() override {
        vproj::UseProgramFolder();
        p.Path = dir.path().string();
    }
    TDoseCalib Load() {
        TDoseCalib c;
        c.D_ref_meas = c.D_ref_cal = c.MU_ref = c.BSF = -7.0;
        c.planMU = 321.0;
        LoadDoseCalibration(p, c);
        EXPECT_EQ(c.planMU, 321.0);
        return c;
    }

    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    vtest::TempDir dir;
    TProject p{"case1", "Test", "case1.vpj", 6, OpModePhoton};
};

} // namespace

TEST_F(DoseCalib, WritesEightLinesAndReadsThemBack) {
    TDoseCalib c;
    c.D_ref_meas = 1.2346;
    c.D_ref_cal = 0.0001;
    c.MU_ref = 50;
    c.planMU = 999;
    c.BSF = 1.0125;
    ASSERT_TRUE(SaveDoseCalibration(p, c));
    EXPECT_EQ(vtest::readFile(dir / "case1.cal"), "# VOREN DOSE CALIBRATION FILE\r\n"
                                                  "# Do not modify this file manually!\r\n"
                                                  "# \r\n"
                                                  "D-REF-MEAS=1.2346\r\n"
                                                  "D-REF-CAL=0.0001\r\n"
                                                  "MU-REF= 50\r\n"
                                                  "BSF=1.0125\r\n"
                                                  "# End-of-file\r\n");
    const TDoseCalib r = Load();
    EXPECT_EQ(r.D_ref_meas, 1.2346);
    EXPECT_EQ(r.D_ref_cal, 0.0001);
    EXPECT_EQ(r.MU_ref, 50.0);
    EXPECT_EQ(r.BSF, 1.0125);
}

// A value that "%3.4f" would change is written with an exponent and reads
// back; the key and the line order stay.
TEST_F(DoseCalib, KeepsValuesThatFourDecimalsWouldLose) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {2e-16, "2.00000000E-016"},   {0.000123, "1.23000000E-004"}, {1.23456, "1.23456000E+000"},
        {0.99725, "9.97250000E-001"}, {1.0, "1.0000"},               {0.0, "0.0000"},
        {123.5, "123.5000"},          {-0.0625, "-0.0625"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        TDoseCalib c;
        c.D_ref_meas = k.value;
        c.D_ref_cal = k.value == 0.0 ? 1.0 : k.value;
        c.MU_ref = 100;
        c.BSF = k.value;
        const std::vector<std::string> lines = DoseCalibrationLines(c);
        ASSERT_EQ(lines.size(), 8u);
        EXPECT_EQ(lines[3], std::string("D-REF-MEAS=") + k.text);
        EXPECT_EQ(lines[5], "MU-REF=100");
        EXPECT_EQ(lines[6], std::string("BSF=") + k.text);
        // A value of 0 or less calibrates nothing: it is not saved (the file's reader refuses it).
        if (!(k.value > 0)) {
            std::string error;
            EXPECT_FALSE(SaveDoseCalibration(p, c, &error));
            EXPECT_EQ(error, "The D-REF-MEAS of the dose calibration is not a number above 0");
            continue;
        }
        ASSERT_TRUE(SaveDoseCalibration(p, c));
        const TDoseCalib r = Load();
        EXPECT_NEAR(r.D_ref_meas, k.value, 1e-9 * std::fabs(k.value));
        EXPECT_NEAR(r.D_ref_cal, c.D_ref_cal, 1e-9 * std::fabs(c.D_ref_cal));
        EXPECT_NEAR(r.BSF, k.value, 1e-9 * std::fabs(k.value));
    }
    // The calculated dose of the calibration example converts to Gy again.
    TDoseCalib c;
    c.D_ref_cal = 2e-16;
    c.MU_ref = 100;
    ASSERT_TRUE(SaveDoseCalibration(p, c));
    EXPECT_NE(vtest::readFile(dir / "case1.cal").find("\r\nD-REF-CAL=2.00000000E-016\r\n"), std::string::npos);
    EXPECT_EQ(Load().D_ref_cal, 2e-16);
}

// Monitor units that "%3.0f" would change keep their decimals: 0.4 MU
// would read back as 0, which no calibration can hold.
TEST_F(DoseCalib, MonitorUnitsThatAreNotWholeKeepTheirDecimals) {
    for (const auto& [mu, text] : std::vector<std::pair<double, std::string>>{
             {50, "MU-REF= 50"}, {0.4, "MU-REF=0.4000"}, {99.5, "MU-REF=99.5000"}, {1.25e-5, "MU-REF=1.25000000E-005"}}) {
        SCOPED_TRACE(text);
        TDoseCalib c;
        c.MU_ref = mu;
        EXPECT_EQ(DoseCalibrationLines(c)[5], text);
        ASSERT_TRUE(SaveDoseCalibration(p, c));
        EXPECT_EQ(Load().MU_ref, mu);
    }
}

// Files as the program writes them, and as a hand may have written them
// (letter case, blanks, CR line ends, comments, a byte-order mark), read.
TEST_F(DoseCalib, ReadsTheFilesTheProgramWrites) {
    struct Case {
        const char* name;
        std::string text;
        double meas, cal, mu, bsf;
    };
    const std::string head = "# VOREN DOSE CALIBRATION FILE\r\n# Do not modify this file manually!\r\n# \r\n";
    const Case cases[] = {
        {"as written", head + "D-REF-MEAS=0.8000\r\nD-REF-CAL=0.0040\r\nMU-REF=100\r\nBSF=1.0140\r\n# End-of-file\r\n",
         0.8, 0.004, 100, 1.014},
        {"exponent form and MU width 3",
         head + "D-REF-MEAS=2.00000000E-016\r\nD-REF-CAL=1.23000000E-004\r\nMU-REF= 50\r\nBSF=1.0000\r\n# End-of-file\r\n",
         2e-16, 1.23e-4, 50, 1},
        {"letter case of keys ignored", "d-ref-meas=3\nD-Ref-Cal=4\nmu-ref=5\nbsf=1.5\n# end-of-file\n", 3, 4, 5, 1.5},
        {"blanks around keys and values, CR line ends",
         "D-REF-MEAS = 2.5 \rD-REF-CAL=\t0.5\r MU-REF=+200\rBSF= 1.01\r  # End-of-file \r", 2.5, 0.5, 200, 1.01},
        {"comments and blank lines", "# D-REF-MEAS=7\n\nD-REF-MEAS=2.5\nD-REF-CAL=0.5\n#\nMU-REF=200\nBSF=0.998\n# End-of-file\n\n",
         2.5, 0.5, 200, 0.998},
        {"byte-order mark", "\xEF\xBB\xBF" "D-REF-MEAS=2.5\nD-REF-CAL=0.5\nMU-REF=200\nBSF=1.3\n# End-of-file\n", 2.5, 0.5,
         200, 1.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::writeFile(dir / "case1.cal", c.text);
        TDoseCalib r;
        std::string why;
        EXPECT_TRUE(LoadDoseCalibration(p, r, &why));
        EXPECT_EQ(why, "");
        EXPECT_EQ(r.D_ref_meas, c.meas);
        EXPECT_EQ(r.D_ref_cal, c.cal);
        EXPECT_EQ(r.MU_ref, c.mu);
        EXPECT_EQ(r.BSF, c.bsf);
    }
    // The file of the calibration dialog as saved by the program.
    fs::copy_file(vtest::fixturesDir() / "dosecalib" / "dialog_saved.cal", dir / "case1.cal",
                  fs::copy_options::overwrite_existing);
    const TDoseCalib r = Load();
    EXPECT_EQ(r.BSF, 1.014);
    EXPECT_EQ(r.MU_ref, 100);
}

// A damaged line gives no value by default: the file is refused with its
// line, and every value is the stand-in 1 (not calibrated).
TEST_F(DoseCalib, ADamagedFileIsRefusedWithItsLine) {
    struct Case {
        const char* name;
        std::string text;
        int line;
        std::string why;
    };
    const std::string a = "D-REF-MEAS=2.5\nD-REF-CAL=0.5\nMU-REF=200\n", end = "# End-of-file\n";
    const Case cases[] = {
        // Values that convert but cannot be: no dose, MU or factor of 0 or less turns a dose into Gy.
        {"a BSF of 0", a + "BSF=0\n" + end, 4, "the value \"0\" of BSF is not above 0"},
        {"a negative BSF", a + "BSF=-1.05\n" + end, 4, "the value \"-1.05\" of BSF is not above 0"},
        {"a calculated dose of 0", "D-REF-MEAS=2.5\nD-REF-CAL=0\nMU-REF=200\nBSF=1\n" + end, 2,
         "the value \"0\" of D-REF-CAL is not above 0"},
        {"0 MU", "D-REF-MEAS=2.5\nD-REF-CAL=0.5\nMU-REF=  0\nBSF=1\n" + end, 3,
         "the value \"0\" of MU-REF is not above 0"},
        {"a negative measured dose", "D-REF-MEAS=-1\nD-REF-CAL=0.5\nMU-REF=200\nBSF=1\n" + end, 1,
         "the value \"-1\" of D-REF-MEAS is not above 0"},
        {"minus zero", a + "BSF=-0.0000\n" + end, 4, "the value \"-0.0000\" of BSF is not above 0"},
        {"a misspelt key", a + "BSG=1.0500\n" + end, 4,
         "the key \"BSG\" is not one of D-REF-MEAS, D-REF-CAL, MU-REF and BSF"},
        {"a letter in the value", a + "BSF=1.O5\n" + end, 4, "the value \"1.O5\" of BSF is not a number"},
        {"an empty value", a + "BSF=\n" + end, 4, "the value \"\" of BSF is not a number"},
        {"a decimal comma", "D-REF-MEAS=2.5\r\nD-REF-CAL=0,5\r\nMU-REF=200\r\nBSF=1.02\r\n" + end, 2,
         "the value \"0,5\" of D-REF-CAL is not a number"},
        {"inf", "D-REF-MEAS=inf\nD-REF-CAL=0.5\nMU-REF=200\nBSF=1\n" + end, 1,
         "the value \"inf\" of D-REF-MEAS is not a number"},
        {"a value holding =", "D-REF-MEAS=2.5=3\nD-REF-CAL=0.5\nMU-REF=200\nBSF=1\n" + end, 1,
         "the value \"2.5=3\" of D-REF-MEAS is not a number"},
        {"a line without =", a + "BSF\n" + end, 4, "\"BSF\" is not a line \"KEY=value\""},
        {"a key given twice", a + "BSF=1\nMU-REF=100\n" + end, 5, "a second MU-REF line (the first is line 3)"},
        {"a missing value", a + end, 4, "no BSF line before the end line"},
        {"only the BSF line", "BSF=1.0400\n" + end, 2, "no D-REF-MEAS line before the end line"},
        {"text after the end line", a + "BSF=1\n" + end + "BSF=2\n", 6,
         "text after the end line \"# End-of-file\""},
        {"no end line", a + "BSF=1\n", 4, "the file ends without the line \"# End-of-file\""},
        {"an empty file", "", 1, "the file ends without the line \"# End-of-file\""},
        // Values that under- or overflow the factor: a plane of zeros in Gy, not a calibration.
        {"a BSF too small to compute with", a + "BSF=1e-320\n" + end, 4,
         "the value \"1e-320\" of BSF is too small to compute with (below 2.2E-308)"},
        {"a measured dose too small to compute with", "D-REF-MEAS=1e-320\nD-REF-CAL=0.5\nMU-REF=200\nBSF=1\n" + end,
         1, "the value \"1e-320\" of D-REF-MEAS is too small to compute with (below 2.2E-308)"},
        {"a calculated dose of 1e300", "D-REF-MEAS=2.5\nD-REF-CAL=1e300\nMU-REF=200\nBSF=1\n" + end, 2,
         "the value \"1e300\" of D-REF-CAL is out of range: the calibration factor BSF x D-REF-MEAS / MU-REF / "
         "D-REF-CAL is about 1E-302 [Gy/MU g/eV], outside 1E-150 to 1E150, the factors doses in Gy can be computed "
         "with"},
        {"1e300 MU", "D-REF-MEAS=2.5\nD-REF-CAL=0.5\nMU-REF=1e300\nBSF=1\n" + end, 3,
         "the value \"1e300\" of MU-REF is out of range: the calibration factor BSF x D-REF-MEAS / MU-REF / "
         "D-REF-CAL is about 1E-299 [Gy/MU g/eV], outside 1E-150 to 1E150, the factors doses in Gy can be computed "
         "with"},
        {"a factor beyond the doubles", "D-REF-MEAS=1e300\nD-REF-CAL=1e-300\nMU-REF=100\nBSF=1\n" + end, 1,
         "the value \"1e300\" of D-REF-MEAS is out of range: the calibration factor BSF x D-REF-MEAS / MU-REF / "
         "D-REF-CAL is about 1E598 [Gy/MU g/eV], outside 1E-150 to 1E150, the factors doses in Gy can be computed "
         "with"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::writeFile(dir / "case1.cal", c.text);
        TDoseCalib r;
        r.D_ref_meas = r.D_ref_cal = r.MU_ref = r.BSF = -7.0;
        r.planMU = 321;
        std::string why;
        EXPECT_FALSE(LoadDoseCalibration(p, r, &why));
        EXPECT_EQ(why, "Error: The dose calibration file is damaged: " + (dir / "case1.cal").string() + ", line " +
                           std::to_string(c.line) + ": " + c.why);
        EXPECT_EQ(r.D_ref_meas, 1.0);
        EXPECT_EQ(r.D_ref_cal, 1.0);
        EXPECT_EQ(r.MU_ref, 1.0);
        EXPECT_EQ(r.BSF, 1.0);
        EXPECT_EQ(r.planMU, 321);
    }
}

TEST_F(DoseCalib, MissingOrUnreadableFileGivesOnes) {
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        fs::remove_all(dir / "case1.cal");
        if (variant == 1) fs::create_directory(dir / "case1.cal"); // not a file
        if (variant == 2) p.Path.clear();                          // no project folder
        const TDoseCalib r = Load();
        EXPECT_EQ(r.D_ref_meas, 1.0);
        EXPECT_EQ(r.D_ref_cal, 1.0);
        EXPECT_EQ(r.MU_ref, 1.0);
        EXPECT_EQ(r.BSF, 1.0);
        p.Path = dir.path().string();
    }
}

// A calibration file cut anywhere before its end line is no calibration:
// its reference values may be there without the BSF after them. The
// warning names the file.
TEST_F(DoseCalib, ACutFileIsNoCalibration) {
    TDoseCalib c;
    c.D_ref_meas = 0.8;
    c.D_ref_cal = 0.004;
    c.MU_ref = 100;
    c.BSF = 1.014;
    ASSERT_TRUE(SaveDoseCalibration(p, c));
    const std::string whole = vtest::readFile(dir / "case1.cal");
    ASSERT_TRUE(whole.ends_with("BSF=1.0140\r\n# End-of-file\r\n"));
    for (size_t n = 0; n <= whole.size(); ++n) {
        SCOPED_TRACE("cut after " + std::to_string(n) + " bytes");
        vtest::writeFile(dir / "case1.cal", whole.substr(0, n));
        TDoseCalib r;
        r.D_ref_meas = r.D_ref_cal = r.MU_ref = r.BSF = -7.0;
        std::string why;
        const bool calibrated = LoadDoseCalibration(p, r, &why);
        const bool kept = n >= whole.size() - 2;
        EXPECT_EQ(calibrated, kept);
        EXPECT_EQ(r.BSF, kept ? 1.014 : 1.0);
        EXPECT_EQ(r.D_ref_meas, kept ? 0.8 : 1.0);
        if (kept) {
            EXPECT_EQ(why, "");
        } else {
            EXPECT_EQ(why.rfind("Error: The dose calibration file is damaged: " + (dir / "case1.cal").string() + ", line ", 0),
                      0u)
                << why;
        }
    }
}

TEST_F(DoseCalib, FileWrittenOnAnotherSystemIsFoundAndReplaced) {
    vtest::writeFile(dir / "CASE1.CAL", "D-REF-MEAS=2\nD-REF-CAL=3\nMU-REF=4\nBSF=1.05\n# end-of-file\n");
    EXPECT_EQ(Load().MU_ref, 4.0);
    TDoseCalib c;
    c.MU_ref = 100;
    ASSERT_TRUE(SaveDoseCalibration(p, c));
    EXPECT_FALSE(fs::exists(dir / "case1.cal"));
    EXPECT_EQ(Load().MU_ref, 100.0);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(DoseCalib, FailedSaveIsReportedAndKeepsTheOldFile) {
    TDoseCalib c;
    std::string err;
    // The calibration name is taken by a folder: the old entry stays.
    fs::create_directory(dir / "case1.cal");
    vtest::writeFile(dir / "case1.cal" / "keep", "x");
    EXPECT_FALSE(SaveDoseCalibration(p, c, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(vtest::readFile(dir / "case1.cal" / "keep"), "x");
    // Only the folder is left: no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    err.clear();
    p.Path = (dir / "missing").string();
    EXPECT_FALSE(SaveDoseCalibration(p, c, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(fs::exists(dir / "missing"));

    err.clear();
    p.Path.clear();
    EXPECT_FALSE(SaveDoseCalibration(p, c, &err));
    EXPECT_FALSE(err.empty());
}

// Values no file may hold are never saved, and say why.
TEST_F(DoseCalib, ValuesThatCalibrateNothingAreNotSaved) {
    const TDoseCalib good{0.8, 0.004, 100, 0, 1.014};
    ASSERT_TRUE(SaveDoseCalibration(p, good));
    const std::string before = vtest::readFile(dir / "case1.cal");
    struct Row {
        const char* name;
        TDoseCalib cal;
        std::string error;
    };
    const Row rows[] = {
        {"a BSF of 1e-320", {1, 0.5, 100, 0, 1e-320},
         "The BSF of the dose calibration is too small to compute with (below 2.2E-308)"},
        {"a measured dose of 1e-320", {1e-320, 0.5, 100, 0, 1},
         "The D-REF-MEAS of the dose calibration is too small to compute with (below 2.2E-308)"},
        {"a calculated dose of 1e300", {1, 1e300, 100, 0, 1},
         "The calibration factor BSF x D-REF-MEAS / MU-REF / D-REF-CAL is about 1E-302 [Gy/MU g/eV], outside "
         "1E-150 to 1E150, the factors doses in Gy can be computed with"},
        {"1e300 MU", {1, 2e-16, 1e300, 0, 1},
         "The calibration factor BSF x D-REF-MEAS / MU-REF / D-REF-CAL is about 1E-284 [Gy/MU g/eV], outside "
         "1E-150 to 1E150, the factors doses in Gy can be computed with"},
        {"not a number", {std::nan(""), 0.5, 100, 0, 1}, "The D-REF-MEAS of the dose calibration is not a number above 0"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string error;
        EXPECT_FALSE(SaveDoseCalibration(p, r.cal, &error));
        EXPECT_EQ(error, r.error);
        EXPECT_EQ(CalibrationValuesFault(r.cal), r.error);
        EXPECT_EQ(vtest::readFile(dir / "case1.cal"), before);
    }
    // Values each far from 1 whose factor is a usable one are a calibration.
    ASSERT_TRUE(SaveDoseCalibration(p, TDoseCalib{1e200, 1e200, 100, 0, 1}));
    TDoseCalib r;
    EXPECT_TRUE(LoadDoseCalibration(p, r));
    EXPECT_EQ(r.D_ref_cal, 1e200);
}

// The one rule of a dose in Gy: fractions and plan MU above 0, calibration
// values normal numbers above 0, and the factors within the dose factors.
TEST(GyFactorOf, GivesTheFactorOrWhyThereIsNone) {
    const double big = std::numeric_limits<double>::max();
    struct Row {
        const char* name;
        TDoseCalib cal;
        double fractions, mu;
        GyRefusal refusal;
        double factor;
    };
    const Row rows[] = {
        {"a calibration", {0.8, 0.004, 100, 0, 1.05}, 2, 50, GyRefusal::None, 2 * 50 * 1.05 * 0.8 / 100 / 0.004},
        {"the stand-in values", {}, 3, 100, GyRefusal::None, 300},
        {"no fractions", {}, 0, 100, GyRefusal::NoPlan, 0},
        {"negative fractions", {}, -1, 100, GyRefusal::NoPlan, 0},
        {"no MU", {}, 2, 0, GyRefusal::NoPlan, 0},
        {"MU not a number", {}, 2, std::nan(""), GyRefusal::NoPlan, 0},
        {"a BSF of 0", {1, 1, 1, 0, 0}, 1, 100, GyRefusal::BadFactor, 0},
        {"a negative BSF", {1, 1, 1, 0, -1.05}, 1, 100, GyRefusal::BadFactor, 0},
        {"a calculated dose of 0", {1, 0, 1, 0, 1}, 1, 100, GyRefusal::BadFactor, 0},
        {"MU-REF of 0", {1, 1, 0, 0, 1}, 1, 100, GyRefusal::BadFactor, 0},
        {"a negative measured dose", {-1, 1, 1, 0, 1}, 1, 100, GyRefusal::BadFactor, 0},
        {"a factor beyond the doubles", {big, 1e-300, 1, 0, 1}, 1, 100, GyRefusal::BadFactor, 0},
        {"a plan beyond the doubles", {big, 1, 1, 0, 1}, 1e10, 1e10, GyRefusal::BadFactor, 0},
        {"a factor of 0 in doubles", {1e-300, 1, 1e300, 0, 1}, 1, 1, GyRefusal::BadFactor, 0},
        // Factors that under- or overflow the doses in Gy: no factor.
        {"a BSF too small to compute with", {1, 0.5, 100, 0, 1e-320}, 2, 50, GyRefusal::BadFactor, 0},
        {"a measured dose too small to compute with", {1e-320, 0.5, 100, 0, 1}, 2, 50, GyRefusal::BadFactor, 0},
        {"a calculated dose of 1e300", {1, 1e300, 100, 0, 1}, 2, 50, GyRefusal::BadFactor, 0},
        {"1e300 reference MU", {1, 2e-16, 1e300, 0, 1}, 2, 50, GyRefusal::BadFactor, 0},
        {"a plan that takes the factor out of range", {1e149, 1, 1, 0, 1}, 100, 100, GyRefusal::BadFactor, 0},
        {"large values that give a usable factor", {1e200, 1e200, 100, 0, 1}, 2, 50, GyRefusal::None, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const TGyFactor g = GyFactorOf(r.cal, r.fractions, r.mu);
        EXPECT_EQ(g.Refusal, r.refusal);
        EXPECT_EQ(g.Usable(), r.refusal == GyRefusal::None);
        EXPECT_DOUBLE_EQ(g.Factor, r.factor);
        EXPECT_EQ(g.Error(), r.refusal == GyRefusal::NoPlan      ? std::string(kGyNoPlan)
                             : r.refusal == GyRefusal::BadFactor ? std::string(kGyBadFactor)
                                                                 : std::string());
    }
}

TEST_F(DoseCalib, TotalMUsCountsTheFirstFieldOfEachBeam) {
    TMachine& m = p.Linac();
    ASSERT_TRUE(m.ResetFields(3));
    m.Field(0).bdose = 120.0;
    m.Field(1).bdose = 1.0;
    m.Field(2).bdose = 80.5;
    EXPECT_EQ(TotalMUs(m), 300.5);

    // Beam 0 becomes an arc of fields 0 and 1: field 1 holds no monitor units of its own.
    m.Field(1).beamg = 0;
    m.Field(2).beamg = 1;
    EXPECT_EQ(TotalMUs(m), 200.5);
    m.Field(0).bdose = 1.0;
    EXPECT_EQ(TotalMUs(m), 180.5);
    m.Field(0).bdose = 1.0000001;
    EXPECT_DOUBLE_EQ(TotalMUs(m), 1.0000001 + 80.5);

    ASSERT_TRUE(m.ResetFields(0));
    EXPECT_EQ(TotalMUs(m), 0.0);
}

TEST(InterpolateInTable, NodesAndClamping) {
    const TBSFTable& T = BSFTableLowE;
    auto grid = [&](int row, int col) { return T[static_cast<size_t>(8 + 8 * row + col)]; };
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            EXPECT_EQ(InterpolateInTable(T, T[static_cast<size_t>(c)], T[static_cast<size_t>(r)]),
                      grid(r, c));
    // Below the first node of A: the first column, interpolated along B.
    EXPECT_EQ(InterpolateInTable(T, 0.2, 6.0), grid(3, 0));
    EXPECT_DOUBLE_EQ(InterpolateInTable(T, -5.0, 4.0), grid(2, 0) + (grid(3, 0) - grid(2, 0)) / 3.0);
    // Both above the last node: the last grid value.
    EXPECT_EQ(InterpolateInTable(T, 41.0, 100.0), grid(7, 7));
    EXPECT_EQ(InterpolateInTable(T, 0.0, 0.0), grid(0, 0));
    // A = 8 lies between the nodes 6 and 10; A = 10 is node 4.
    EXPECT_DOUBLE_EQ(InterpolateInTable(T, 8.0, 1.0), (grid(0, 3) + grid(0, 4)) / 2);
    EXPECT_EQ(InterpolateInTable(T, 10.0, 15.0), grid(5, 4));
    EXPECT_TRUE(std::isnan(InterpolateInTable(T, std::nan(""), 5.0)));
    EXPECT_TRUE(std::isnan(InterpolateInTable(T, 5.0, std::nan(""))));
}

TEST(InterpolateInTable, AgreesWithNumpy) {
    // tools/make_bsf_reference.py: numpy.interp along A on every row, then along B.
    std::istringstream in(vtest::readFile(vtest::fixturesDir() / "dosecalib" / "bsf_reference.txt"));
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        std::string name, a, b, v;
        f >> name >> a >> b >> v;
        double A = 0, B = 0, V = 0;
        ASSERT_TRUE(ParseDouble(a, A) && ParseDouble(b, B) && ParseDouble(v, V)) << line;
        const TBSFTable& T = name == "BSFTableHighE" ? BSFTableHighE : BSFTableLowE;
        EXPECT_NEAR(InterpolateInTable(T, A, B), V, 1e-12) << line;
        ++n;
    }
    EXPECT_EQ(n, 224);
}
