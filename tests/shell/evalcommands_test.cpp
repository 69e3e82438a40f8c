// The dose evaluation commands calibrate and save.dose.plane on a project
// with a synthetic dose: console lines, results, the calibration file and the
// plane files checked against a numpy cut of the dose.
#include "macro_fixture.h"
#include "support/runtool.h"

#include "model/DoseCalib.h"
#include "model/LinacCatalogueData.h"
#include "model/Format.h"
#include "shell/DataEx.h"
#include "shell/EvalCommands.h"
#include "support/planefiles.h"
#include "support/plandoseproject.h"

#include <cmath>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;
using namespace voren;
using namespace macrotest;

namespace {

using vtest::ExpectPlane;
using vtest::Plane;

// Starts Python and imports numpy; a missing interpreter and a failed import both give false.
// Tests that need the plane oracle skip themselves on it, while the others run without Python.
bool HasNumpy() {
    const auto r = vtest::RunTool("/usr/bin/python3", {"-c", "import numpy"}, fs::temp_directory_path());
    return r.started && r.exitCode == 0;
}

class EvalCommandsTest : public MacroProjectTest {
protected:
    // Leaves each test with the commands registered on the runner and one field whose jaws stand
    // at 5 on all four sides, an opening of 10 x 10 cm.
    EvalCommandsTest() {
        RegisterEvalCommands(runner);
        project.Linac().ResetFields(1);
        project.Linac().Field(0).Jaws.Move(5, 5, 5, 5);
    }

    // CT, dose and structures of an 8 x 6 x 10 grid of 0.5 cm around the
    // origin; the project claims the dose unless told not to.
    void WriteDose(bool claimed = true) {
        vtest::WritePlanDoseFiles(project.Path, project.Id, spec);
        project.Patient.Model = pmCT;
        // Without the claim the dose files lie in the folder but the project does not count them
        // as its own, which the refusal tests rely on.
        if (claimed) vtest::ClaimDose(project);
    }

    // Cuts the expected plane with a separate Python script straight from the project's binary
    // dose, so no code under test takes part. The axis is 0 for sagittal, 1 for axial and 2 for
    // coronal planes, index is a grid position that may lie between two planes, and factor scales
    // the dose. The dose file must still be in place when this is called.
    Plane Oracle(int axis, double index, bool normalise, double factor = 1.0) {
        const auto r = vtest::RunTool(
            "/usr/bin/python3",
            {(vtest::fixturesDir().parent_path() / "shell" / "plane_oracle.py").string(),
             (fs::path(project.Path) / (project.Id + "-dose.bin")).string(), std::to_string(spec.nx),
             std::to_string(spec.ny), std::to_string(spec.nz), std::to_string(axis), FloatToStr(index),
             normalise ? "1" : "0", FloatToStr(factor)},
            dir.path());
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return vtest::OraclePlane(r.output);
    }

    // Headings are printed padded with spaces to 80 characters, and the comparison includes that
    // padding.
    std::string Title(const char* t) const { return Format("%-80s", {t}); }
    fs::path In(const std::string& name) const { return fs::path(project.Path) / name; }

    // Decides both what WriteDose puts on disk and the grid size handed to the oracle, so the two
    // cannot differ. A derived fixture may change it before WriteDose is called.
    vtest::PlanDoseProjectSpec spec{8, 6, 10, 0.5, true, 2, 1};
};

// ---- calibrate

TEST_F(EvalCommandsTest, CalibrateWithOnlyTheCalculatedDoseKeepsItExactly) {
    fs::create_directories(project.Path);
    // The options left out count as a measured dose of 1, 100 MU and a backscatter factor of 1, so
    // the new factor is 1 x 1 / 100 / 2e-16 = 5e13.
    EXPECT_EQ(runner.Exec({"calibrate \\calculated=2e-16"}), RunOutcome::Finished) << Command();
    EXPECT_TRUE(Has(Title("Dose calibration")));
    EXPECT_TRUE(Has("New dose calibration factor: 50000000000000.0000 [Gy/MU g/eV]")) << Command();
    EXPECT_TRUE(Has("The dose calibration table was saved!"));
    EXPECT_TRUE(Has("Dose calibration...OK!"));
    const std::string file = vtest::readFile(In("P1.cal"));
    EXPECT_NE(file.find("D-REF-MEAS=1.0000\r\nD-REF-CAL=2.00000000E-016\r\nMU-REF=100\r\nBSF=1.0000\r\n"),
              std::string::npos)
        << file;
    TDoseCalib c;
    LoadDoseCalibration(project, c);
    // Compared without tolerance: a value this small must survive the text form of the file with
    // all its digits.
    EXPECT_EQ(c.D_ref_cal, 2e-16);
    EXPECT_EQ(c.D_ref_meas * c.BSF / c.MU_ref / c.D_ref_cal, 1.0 / 100 / 2e-16);
}

TEST_F(EvalCommandsTest, CalibrateRefusesValuesThatAreNotPositive) {
    fs::create_directories(project.Path);
    // In the order of the members: measured dose, calculated dose, MU, a fourth value and the
    // backscatter factor. Saved first so that a refused command can be seen to leave an existing
    // calibration alone.
    const TDoseCalib old{2.0, 0.5, 50, 0, 1.01};
    ASSERT_TRUE(SaveDoseCalibration(project, old));
    const std::string before = vtest::readFile(In("P1.cal"));
    // The first four lines each hold a zero or negative value. In the last one every value is
    // positive, but 1e300 / 100 / 1e-300 is 1e598, beyond the range of a double.
    for (const char* line : {"calibrate \\measured=0 \\calculated=1", "calibrate \\mu=0 \\calculated=1",
                             "calibrate \\calculated=-1e-16", "calibrate \\measured=-1 \\calculated=1 \\bsf=1",
                             "calibrate \\measured=1e300 \\calculated=1e-300 \\bsf=1"}) {
        SCOPED_TRACE(line);
        // The console collects text over several commands, so it is emptied to keep a message of
        // the previous line from satisfying the checks.
        runner.CommandConsole().Clear();
        EXPECT_EQ(runner.Exec({line}), RunOutcome::Error);
        EXPECT_TRUE(Has(evaltext::WrongParameters)) << Command();
        EXPECT_FALSE(Has("Dose calibration...OK!"));
        EXPECT_EQ(vtest::readFile(In("P1.cal")), before);
    }
}

// Values the doses in Gy would under- or overflow with are no calibration:
// the console says why, and the file stays as it was.
TEST_F(EvalCommandsTest, CalibrateRefusesValuesThatGiveNoDoseFactor) {
    fs::create_directories(project.Path);
    ASSERT_TRUE(SaveDoseCalibration(project, TDoseCalib{2.0, 0.5, 50, 0, 1.01}));
    const std::string before = vtest::readFile(In("P1.cal"));
    struct Case {
        const char* line;
        std::string why;
    };
    const std::string range = " [Gy/MU g/eV], outside 1E-150 to 1E150, the factors doses in Gy can be computed with";
    // Two kinds of refusal. A value of 1e-320 lies below 2.2E-308, the smallest double with full
    // precision, and is refused by itself. The other two are ordinary numbers whose factor falls
    // outside the range: 1 / 100 / 1e300 is 1e-302, and 1 / 1e300 / 2e-16 is 5e-285, which the
    // message rounds to the power of ten 1E-284.
    const Case cases[] = {
        {"calibrate \\calculated=2e-16 \\bsf=1e-320",
         "Error: The BSF of the dose calibration is too small to compute with (below 2.2E-308)"},
        {"calibrate \\measured=1e-320 \\calculated=2e-16",
         "Error: The D-REF-MEAS of the dose calibration is too small to compute with (below 2.2E-308)"},
        {"calibrate \\calculated=1e300",
         "Error: The calibration factor BSF x D-REF-MEAS / MU-REF / D-REF-CAL is about 1E-302" + range},
        {"calibrate \\mu=1e300 \\calculated=2e-16",
         "Error: The calibration factor BSF x D-REF-MEAS / MU-REF / D-REF-CAL is about 1E-284" + range},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        runner.CommandConsole().Clear();
        EXPECT_EQ(runner.Exec({c.line}), RunOutcome::Error);
        // Both lines are wanted: the one that names the cause and the general one about wrong
        // parameters.
        EXPECT_TRUE(Has(c.why)) << Command();
        EXPECT_TRUE(Has(evaltext::WrongParameters)) << Command();
        EXPECT_FALSE(Has("The dose calibration table was saved!"));
        EXPECT_EQ(vtest::readFile(In("P1.cal")), before);
    }
}

// A backscatter factor of 0 asks for an estimate. It is looked up by field size, taking the widest
// opening over all fields for each direction: field 0 gives X = 10 and field 1 gives Y = 17.5, so
// neither field alone has the size that is used.
TEST_F(EvalCommandsTest, CalibrateEstimatesTheBackscatterFactorOnAClinac2300) {
    fs::create_directories(project.Path);
    ASSERT_TRUE(project.ReCreateLinac(7, 2));
    project.Linac().EnergyList.Select(3); // 15 MV: the table above 10 MV
    project.Linac().ResetFields(2);
    project.Linac().Field(0).Jaws.Move(5, 5, 3, 3);
    project.Linac().Field(1).Jaws.Move(2, 2, 10, 7.5);
    EXPECT_EQ(runner.Exec({"calibrate \\measured=2 \\mu=100 \\calculated=0.5 \\bsf=0"}), RunOutcome::Finished)
        << Command();
    // X = 5 + 5, Y = 10 + 7.5.
    const double bsf = InterpolateInTable(BSFTableHighE, 10, 17.5);
    EXPECT_TRUE(Has("The backscatter factor (" + Format(" %3.4f ", {bsf}) + ") was estimated for: ")) << Command();
    EXPECT_TRUE(Has("   a Varian Clinac 2300 machine"));
    EXPECT_TRUE(Has("   a nominal energy of 15.00 MeV"));
    EXPECT_TRUE(Has("   a field size of 10.00x17.50 cm² "));
    // With 2 Gy measured, 100 MU and 0.5 calculated, the factor is 0.04 times the estimate.
    EXPECT_TRUE(Has(Format("New dose calibration factor: %3.4f [Gy/MU g/eV]", {bsf * 2 / 100 / 0.5})));
    TDoseCalib c;
    LoadDoseCalibration(project, c);
    // The estimate is an interpolated number and gets a relative tolerance of 1e-9, while the two
    // doses typed in the command must come back exactly.
    EXPECT_NEAR(c.BSF, bsf, 1e-9 * bsf);
    EXPECT_EQ(c.D_ref_meas, 2.0);
    EXPECT_EQ(c.D_ref_cal, 0.5);
}

// A factor of 0 is valid only where an estimate exists. The last pair is the machine of the
// previous test in another mode, so the machine number alone does not decide it. No calibration
// was saved before, hence no file may appear.
TEST_F(EvalCommandsTest, CalibrateWithoutAnEstimateRefusesAFactorOfZero) {
    fs::create_directories(project.Path);
    struct Case {
        int linac, mode;
    };
    for (const Case c : {Case{3, 2}, Case{9, 2}, Case{7, 1}}) {
        // Folds the pair into one number for the failure message: machine 3 in mode 2 shows as 32.
        SCOPED_TRACE(c.linac * 10 + c.mode);
        ASSERT_TRUE(project.ReCreateLinac(c.linac, c.mode));
        runner.CommandConsole().Clear();
        EXPECT_EQ(runner.Exec({"calibrate \\calculated=0.5 \\bsf=0"}), RunOutcome::Error);
        EXPECT_TRUE(Has(evaltext::WrongParameters)) << Command();
        EXPECT_FALSE(fs::exists(In("P1.cal")));
    }
}

TEST_F(EvalCommandsTest, CalibrateReportsAFileThatCannotBeWritten) {
    fs::create_directories(dir.path());
    vtest::writeFile(dir / "afile", "x");
    // A path below a regular file cannot be created by anyone, so the failure also occurs when the
    // tests run as root, where read-only rights would not stop the write.
    project.Path = (dir / "afile" / "P1").string(); // a folder below a regular file
    EXPECT_EQ(runner.Exec({"calibrate \\calculated=0.5"}), RunOutcome::Error);
    // The line names the cause.
    EXPECT_NE(Command().find(std::string(evaltext::CalibrationNotSaved) + ": Cannot create file "), std::string::npos)
        << Command();
    EXPECT_FALSE(Has("The dose calibration table was saved!"));
}

// ---- save.dose.plane

TEST_F(EvalCommandsTest, SaveDosePlaneDefaultsWriteTheNormalisedCoronalPlane) {
    // The command itself does not need numpy, only the oracle that checks it, so the test is
    // skipped and not failed.
    if (!HasNumpy()) GTEST_SKIP() << "/usr/bin/python3 with numpy is not available";
    WriteDose();
    // Without options the command takes the coronal direction, position 0 and the OmniPro format,
    // as the file name and the checks below show.
    EXPECT_EQ(runner.Exec({"save.dose.plane"}), RunOutcome::Finished) << Command();
    const fs::path file = In("coronal-dose-plane-(0).opg");
    ASSERT_TRUE(fs::exists(file)) << Command();
    EXPECT_TRUE(Has(Title("Save dose plane")));
    EXPECT_TRUE(Has("Loading the project dose distribution..."));
    EXPECT_TRUE(Has("The dose plane was saved in the file: " + file.string())) << Command();
    const std::string text = vtest::readFile(file);
    // The unit is a tenth of a percent, as the plane is normalised; the oracle is asked for the
    // same with its third argument.
    EXPECT_NE(text.find("Data Unit:          1/10%\r\n"), std::string::npos);
    EXPECT_NE(text.find("Workspace Name:     Monte Carlo\r\n"), std::string::npos);
    EXPECT_NE(text.find("Plane:              XY\r\n"), std::string::npos);
    // z from -2.5 cm: position 0 is plane 5.
    ExpectPlane(vtest::ReadOpgPlane(file), Oracle(2, 5, true), 5e-4);
}

TEST_F(EvalCommandsTest, SaveDosePlaneFormatsNamesAndInterpolation) {
    if (!HasNumpy()) GTEST_SKIP() << "/usr/bin/python3 with numpy is not available";
    WriteDose();
    struct Case {
        std::string line, file;
        int axis;
        double index;
        bool normalised;
        const char* unit;
    };
    // The number in a file name is the position in hundredths of a centimetre, so 1.234 gives 123
    // and -0.55 gives -55. The index is the distance from the grid start divided by 0.5: for x,
    // which starts at -2, this is (-0.55 + 2) / 0.5 = 2.9, and for y it is (-0.2 + 1.5) / 0.5 =
    // 2.6.
    const Case cases[] = {
        // Only "opg" in lower case is the OmniPro format.
        {"save.dose.plane \\format=OPG", "coronal-dose-plane-(0).dat", 2, 5, false, "eV/g"},
        // y from -1.5 cm: 1.234 is index 5.468, the last plane alone.
        {"save.dose.plane \\dir=0 \\plane=1.234 \\format=dat", "axial-dose-plane-(123).dat", 1, 5.468, false,
         "eV/g"},
        // z index 5.6: planes 5 and 6 blended.
        {"save.dose.plane \\plane=0.3 \\format=txt", "coronal-dose-plane-(30).dat", 2, 5.6, false, "eV/g"},
        {"save.dose.plane \\dir=1 \\plane=-0.55", "sagittal-dose-plane-(-55).opg", 0, 2.9, true, "1/10%"},
        {"save.dose.plane \\dir=0 \\plane=-0.2 \\format=opg", "axial-dose-plane-(-20).opg", 1, 2.6, true, "1/10%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        runner.CommandConsole().Clear();
        EXPECT_EQ(runner.Exec({c.line}), RunOutcome::Finished) << Command();
        const fs::path file = In(c.file);
        ASSERT_TRUE(fs::exists(file)) << Command();
        EXPECT_TRUE(Has("The dose plane was saved in the file: " + file.string())) << Command();
        // The written extension, not the option, selects how the file is read. The two formats
        // also have their own tolerance, 5e-4 for the OmniPro file and 5e-5 for the plain one.
        const bool opg = file.extension() == ".opg";
        const std::string text = vtest::readFile(file);
        if (opg) {
            EXPECT_NE(text.find(std::string("Data Unit:          ") + c.unit + "\r\n"), std::string::npos);
            ExpectPlane(vtest::ReadOpgPlane(file), Oracle(c.axis, c.index, c.normalised), 5e-4);
        } else {
            EXPECT_NE(text.find(std::string("# Dose units are ") + c.unit + "\r\n"), std::string::npos);
            ExpectPlane(vtest::ReadDatPlane(file), Oracle(c.axis, c.index, c.normalised), 5e-5);
        }
    }
}

TEST_F(EvalCommandsTest, SaveDosePlaneInGyUsesTheCalibrationAndThePlan) {
    if (!HasNumpy()) GTEST_SKIP() << "/usr/bin/python3 with numpy is not available";
    WriteDose();
    // Fractions and MU belong to the plan and the rest to the calibration file; the dose in Gy
    // needs both.
    project.Linac().Field(0).bdose = 50;
    project.Linac().PlanFractions = 2;
    ASSERT_TRUE(SaveDoseCalibration(project, TDoseCalib{1.0, 0.5, 100, 0, 1.0}));
    // 2 fractions x 50 MU x 1 x 1 / 100 / 0.5.
    EXPECT_EQ(runner.Exec({"save.dose.plane \\dir=2 \\plane=0 \\format=dat \\Gy"}), RunOutcome::Finished)
        << Command();
    EXPECT_TRUE(Has("Converting the project dose to Gy:"));
    EXPECT_TRUE(Has("  MUs:   50"));
    EXPECT_TRUE(Has("  Fractions: 2"));
    // The printed factor is the complete product, 2 x 50 x 0.02 = 2, with fractions and MU already
    // in it.
    EXPECT_TRUE(Has("  Calibration factor:    2")) << Command();
    EXPECT_FALSE(Has(kNoDoseCalibration)) << Command();
    const fs::path file = In("coronal-dose-plane-(0).dat");
    EXPECT_NE(vtest::readFile(file).find("# Dose units are Gy\r\n"), std::string::npos);
    ExpectPlane(vtest::ReadDatPlane(file), Oracle(2, 5, false, 2.0), 5e-5);
    // Without the calibration file the values of 1 are used, and the console says the dose is not calibrated.
    fs::remove(DoseCalibrationFile(project));
    // Now only the plan counts, 2 fractions x 50 MU = 100. The file name is the same as before, so
    // this run also has to replace the calibrated plane, and the unit line must say which one it
    // is.
    EXPECT_EQ(runner.Exec({"save.dose.plane \\dir=2 \\plane=0 \\format=dat \\Gy"}), RunOutcome::Finished)
        << Command();
    EXPECT_TRUE(Has(kNoDoseCalibration)) << Command();
    EXPECT_NE(vtest::readFile(file).find("# Dose units are Gy (not calibrated)\r\n"), std::string::npos);
    ExpectPlane(vtest::ReadDatPlane(file), Oracle(2, 5, false, 100.0), 5e-5);
    // The OmniPro file of an uncalibrated dose in Gy is in mGy too, not normalised.
    EXPECT_EQ(runner.Exec({"save.dose.plane \\Gy"}), RunOutcome::Finished) << Command();
    // 100 Gy for each unit of dose makes 100000 in mGy.
    ExpectPlane(vtest::ReadOpgPlane(In("coronal-dose-plane-(0).opg")), Oracle(2, 5, false, 100000.0), 5e-4);
    // Puts the calibration back, so the last step has the factor 2 again.
    ASSERT_TRUE(SaveDoseCalibration(project, TDoseCalib{1.0, 0.5, 100, 0, 1.0}));

    // The OmniPro file keeps Gy as mGy and is not normalised.
    EXPECT_EQ(runner.Exec({"save.dose.plane \\Gy"}), RunOutcome::Finished) << Command();
    // The factor 2 times 1000 for mGy. The oracle's normalising stays off, although the same
    // format is normalised when no Gy is asked for.
    Plane mgy = Oracle(2, 5, false, 2000.0);
    ExpectPlane(vtest::ReadOpgPlane(In("coronal-dose-plane-(0).opg")), mgy, 5e-4);
}

// A plane asked for in Gy that cannot be had in Gy is not written in eV/g
// instead: the error line says why (a calibration file that gives no dose
// factor with its line) and the command fails.
TEST_F(EvalCommandsTest, SaveDosePlaneInGyWithoutAFactorWritesNothing) {
    WriteDose();
    // One row holds a plan, the lines of a calibration file and the expected reason. A row with
    // such lines also gives the number of the line the message has to name.
    struct Case {
        const char* name;
        int32_t fractions;
        double mu;
        const char* values; // the calibration file's value lines, none when empty
        int64_t line;
        std::string why; // the damaged line, or the error without a damaged line
    };
    const std::string range = " [Gy/MU g/eV], outside 1E-150 to 1E150, the factors doses in Gy can be computed with";
    const std::string small = " is too small to compute with (below 2.2E-308)";
    // The first three rows fail on the plan: both the number of fractions and the MU of the field
    // have to be positive. The others have a sound plan and a damaged file. Their exponents follow
    // from the formula, for example 1e300 / 100 / 1e-300 = 1e598, and 1 / 1e300 / 0.5 = 2e-300,
    // shown as about 1E-300.
    const Case cases[] = {
        {"no fractions", 0, 50, "", 0, evaltext::NoFractions},
        {"negative fractions", -2, 50, "", 0, evaltext::NoFractions},
        {"a field of 0 MU", 2, 0, "", 0, evaltext::NoFractions},
        {"a factor beyond the doubles", 2, 50, "D-REF-MEAS=1e300\nD-REF-CAL=1e-300\nMU-REF=100\nBSF=1\n", 1,
         "the value \"1e300\" of D-REF-MEAS is out of range: the calibration factor BSF x D-REF-MEAS / MU-REF / "
         "D-REF-CAL is about 1E598" + range},
        {"a BSF of 1e-320", 2, 50, "D-REF-MEAS=1\nD-REF-CAL=0.5\nMU-REF=100\nBSF=1e-320\n", 4,
         "the value \"1e-320\" of BSF" + small},
        {"a measured dose of 1e-320", 2, 50, "D-REF-MEAS=1e-320\nD-REF-CAL=0.5\nMU-REF=100\nBSF=1\n", 1,
         "the value \"1e-320\" of D-REF-MEAS" + small},
        {"a calculated dose of 1e300", 2, 50, "D-REF-MEAS=1\nD-REF-CAL=1e300\nMU-REF=100\nBSF=1\n", 2,
         "the value \"1e300\" of D-REF-CAL is out of range: the calibration factor BSF x D-REF-MEAS / MU-REF / "
         "D-REF-CAL is about 1E-302" + range},
        {"1e300 MU", 2, 50, "D-REF-MEAS=1\nD-REF-CAL=0.5\nMU-REF=1e300\nBSF=1\n", 3,
         "the value \"1e300\" of MU-REF is out of range: the calibration factor BSF x D-REF-MEAS / MU-REF / "
         "D-REF-CAL is about 1E-300" + range},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        project.Linac().PlanFractions = c.fractions;
        project.Linac().Field(0).bdose = c.mu;
        // Removes the file of the previous row, so that a row without its own lines does not run
        // with an old calibration.
        fs::remove(DoseCalibrationFile(project));
        std::string error = c.why;
        if (*c.values) {
            vtest::writeFile(In("P1.cal"), std::string(c.values) + "# End-of-file\n");
            // A damaged file is reported with its path and line in front of the reason, so the
            // expected text is put together here.
            error = "Error: The dose calibration file is damaged: " + In("P1.cal").string() + ", line " +
                    std::to_string(c.line) + ": " + c.why;
        }
        runner.CommandConsole().Clear();
        // Both formats are tried because each has a different unit to fall back on, eV/g or
        // normalised values, and neither may be written when Gy was asked for.
        for (const char* line : {"save.dose.plane \\format=dat \\Gy", "save.dose.plane \\Gy"}) {
            EXPECT_EQ(runner.Exec({line}), RunOutcome::Error) << Command();
            EXPECT_TRUE(Has(error)) << Command();
            EXPECT_FALSE(Has("The dose plane was saved in the file: ")) << Command();
        }
        // The conversion must stop before it announces a factor, not merely before the file is
        // written.
        EXPECT_FALSE(Has("  Calibration factor:")) << Command();
        EXPECT_FALSE(fs::exists(In("coronal-dose-plane-(0).dat")));
        EXPECT_FALSE(fs::exists(In("coronal-dose-plane-(0).opg")));
    }
}

TEST_F(EvalCommandsTest, SaveDosePlaneRefusals) {
    WriteDose();
    // The default command at the end of the list wants to write to this name. A folder there makes
    // the write fail after the dose was loaded and the plane was found, which is a later stage
    // than the other refusals.
    fs::create_directories(In("coronal-dose-plane-(0).opg")); // a folder where the file would go
    struct Case {
        std::string line, error;
    };
    // The upper end of the grid does not belong to it: z runs from -2.5 in 10 steps of 0.5, and
    // 2.5 itself is refused. In y the grid starts at -1.5, so -1.51 is just outside.
    const Case cases[] = {
        {"save.dose.plane \\dir=3", evaltext::BadDirection},
        {"save.dose.plane \\dir=-1", evaltext::BadDirection},
        {"save.dose.plane \\plane=2.5", evaltext::PlaneOutside}, // z ends at 2.5
        {"save.dose.plane \\dir=0 \\plane=-1.51", evaltext::PlaneOutside},
        {"save.dose.plane \\dir=1 \\plane=99", evaltext::PlaneOutside},
        {"save.dose.plane", evaltext::PlaneNotSaved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        runner.CommandConsole().Clear();
        EXPECT_EQ(runner.Exec({c.line}), RunOutcome::Error);
        EXPECT_TRUE(Has(c.error)) << Command();
        EXPECT_FALSE(Has("The dose plane was saved in the file: ")) << Command();
    }
    // An iterator equal to the end iterator means the folder is still empty: the failed save put
    // nothing into it.
    EXPECT_EQ(fs::directory_iterator(In("coronal-dose-plane-(0).opg")), fs::directory_iterator());
    // No dose: the loader's failure ends the command.
    fs::remove(In("P1-dose.bin"));
    runner.CommandConsole().Clear();
    // The parameters are good and nothing blocks this file name, so the error can only come from
    // the missing dose.
    EXPECT_EQ(runner.Exec({"save.dose.plane \\format=dat"}), RunOutcome::Error);
    EXPECT_FALSE(fs::exists(In("coronal-dose-plane-(0).dat")));
}

// A dose file the project file does not claim, or one that is no file of
// this user, is not the project's dose: the step fails with why and writes
// no plane.
TEST_F(EvalCommandsTest, SaveDosePlaneReadsOnlyADoseTheProjectClaims) {
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string error;
    };
    const std::string folder = project.Path + "/";
    // Each row prepares the folder anew. In the first two the data are the usual ones and only the
    // claim is missing; they differ in the name the dose lies under, and the message must give the
    // name that was found.
    const std::vector<Case> cases = {
        {"a binary dose put back after the dose was discarded", [&] { WriteDose(false); },
         "Error: The segment S3 of the project P1 is not calculated: the file " + folder +
             "P1-dose.bin is not the project's dose"},
        {"a report put back after the dose was discarded",
         [&] {
             WriteDose(false);
             fs::rename(In("P1-dose.bin"), In("P1-dose.f0"));
         },
         "Error: The segment S3 of the project P1 is not calculated: the file " + folder +
             "P1-dose.f0 is not the project's dose"},
        {"no dose claimed and none there",
         [&] {
             WriteDose(false);
             fs::remove(In("P1-dose.bin"));
         },
         "Error: The segment S3 of the project P1 is not calculated: the project has no dose"},
        {"a claimed dose that is a link",
         [&] {
             // The content behind the link is the claimed dose, unchanged. It is refused for being
             // a link, not for its data.
             WriteDose(true);
             fs::rename(In("P1-dose.bin"), dir / "elsewhere.bin");
             fs::create_symlink(dir / "elsewhere.bin", In("P1-dose.bin"));
         },
         "Error: The dose file " + folder + "P1-dose.bin of the project P1 is a link: it is not read"},
    };
    for (const char* line : {"save.dose.plane \\format=dat", "save.dose.plane \\smooth \\Gy"})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(line);
            fs::remove_all(project.Path);
            // The project object lives longer than its folder. Both flags are cleared so that a
            // claim made in an earlier round does not count in the next.
            project.SimData.Setup(Segments::s3).Simulated = project.SimData.Setup(Segments::s3).Calculated = false;
            c.make();
            runner.CommandConsole().Clear();
            EXPECT_EQ(runner.Exec({line}), RunOutcome::Error);
            EXPECT_TRUE(Has(c.error)) << Command();
            EXPECT_FALSE(Has("The dose plane was saved in the file: ")) << Command();
            for (const char* plane : {"coronal-dose-plane-(0).dat", "coronal-dose-plane-(0).opg"})
                EXPECT_FALSE(fs::exists(In(plane))) << plane;
        }
    // Claimed, the same dose is read.
    fs::remove_all(project.Path);
    // The counterpart to the refusals: same dose, same command, and with the claim it works, so
    // the claim is what made the difference.
    WriteDose(true);
    runner.CommandConsole().Clear();
    EXPECT_EQ(runner.Exec({"save.dose.plane \\format=dat"}), RunOutcome::Finished) << Command();
    EXPECT_TRUE(fs::exists(In("coronal-dose-plane-(0).dat")));
}

// Checks that the smoothing is announced and a plane is written. The values are not compared with
// the oracle, so this test needs no numpy.
TEST_F(EvalCommandsTest, SaveDosePlaneSmoothsWithTheUncertainty) {
    WriteDose();
    EXPECT_EQ(runner.Exec({"save.dose.plane \\smooth \\format=dat"}), RunOutcome::Finished) << Command();
    EXPECT_TRUE(Has("Smoothing the project dose distribution...")) << Command();
    EXPECT_TRUE(fs::exists(In("coronal-dose-plane-(0).dat")));
}

// ---- gamma

class GammaCommandTest : public EvalCommandsTest {
protected:
    // The member belongs to the base class and cannot stand in this initialiser list, so it is
    // replaced in the body. That is early enough, as no files are written before a test calls
    // WriteProjects.
    GammaCommandTest() { spec = vtest::PlanDoseProjectSpec{24, 16, 20, 0.5, true, 3, 1}; }

    // The project and, in its folder, other projects on the same grid.
    void WriteProjects(const std::vector<std::string>& others) {
        // The project is saved after WriteDose has claimed the dose, so that the claim is also in
        // the project file. The other projects below follow the same order.
        WriteDose();
        fs::create_directories(project.Path);
        ASSERT_TRUE(project.SaveToFile());
        for (const std::string& id : others) {
            // Uses the same grid and settings for every project, so their doses are equal and a
            // comparison between them has to pass everywhere.
            vtest::WritePlanDoseFiles(project.Path, id, spec);
            TProject o(id, id, (fs::path(project.Path) / (id + ".vpj")).string(), 6, 2);
            // The shared folder is set before claiming and saving, since the dose files of this
            // project were written there.
            o.Path = project.Path;
            o.Patient.Model = pmCT;
            vtest::ClaimDose(o);
            ASSERT_TRUE(o.SaveToFile());
        }
    }
    // Reads DEX.xml again at each call, so the tests see what a controlling program would see, not
    // the runner's own data.
    std::unique_ptr<TDataEx> Dex() const { return TDataEx::CreateFromFile(project.Path); }
};

TEST_F(GammaCommandTest, VorenTakesTheFirstOtherProjectByName) {
    // B2 is written before A1. That A1 is taken shows that the names are sorted and the order of
    // creation plays no part.
    WriteProjects({"B2", "A1"});
    ASSERT_EQ(runner.Exec({"gamma \\voren \\threshold=10"}), RunOutcome::Finished) << Command();
    EXPECT_TRUE(Has(Title("Gamma analysis")));
    EXPECT_TRUE(Has("Searching the external project file in: " + project.Path));
    EXPECT_TRUE(Has("Project files found: "));
    EXPECT_TRUE(Has("    A1.vpj"));
    EXPECT_TRUE(Has("    B2.vpj"));
    // The project's own file lies in the same folder but is neither listed nor counted, which is
    // why 2 files are found and not 3.
    EXPECT_FALSE(Has("    P1.vpj")) << Command();
    EXPECT_TRUE(Has("2 files found"));
    EXPECT_TRUE(Has("The file: A1.vpj will be imported"));
    EXPECT_TRUE(Has(Format("%-60s", {"Gamma analysis results:"})));
    EXPECT_TRUE(Has("For region: Whole distribution")) << Command();
    // The same dose on both sides: every analysed point passes.
    EXPECT_TRUE(Has("Gamma pass rate [%]: 100.00")) << Command();
    auto dex = Dex();
    ASSERT_TRUE(dex && !dex->IntErr);
    // The imported project is noted in the exchange file with its full path, while the console
    // shows the file name alone.
    EXPECT_EQ(dex->dexeProjName, (fs::path(project.Path) / "A1.vpj").string());
    ASSERT_EQ(dex->dexTableCount, 1);
    const TXMLData& t = dex->dexTables[0];
    EXPECT_EQ(t.res_type, "VEX_GAMMA");
    EXPECT_EQ(t.region_id, "Whole distribution");
    EXPECT_EQ(t.dose_mode, "DM_GLOBAL");
    // The third setting is the threshold of 10 from the command; the other four were not given and
    // are the command's defaults.
    const std::array<double, 5> settings{3.0, 0.3, 10, 70, 0};
    EXPECT_EQ(t.setting, settings);
    // Without this check the equality below would also hold for two counts of zero, that is, for
    // an analysis without any point.
    EXPECT_GT(t.results[0], 0);
    EXPECT_EQ(t.results[1], t.results[0]);
    EXPECT_EQ(t.results[2], 100);
}

TEST_F(GammaCommandTest, VorenWithOnlyTheProjectsOwnFileFails) {
    // With no other names only the project's own file is in the folder, and comparing a dose with
    // itself must not be taken for an external one.
    WriteProjects({});
    EXPECT_EQ(runner.Exec({"gamma \\voren"}), RunOutcome::Error);
    EXPECT_TRUE(Has("Searching the external project file in: " + project.Path));
    EXPECT_TRUE(Has(evaltext::NoExternalProject)) << Command();
    EXPECT_FALSE(Has("Project files found: "));
}

// A gamma that analysed no point has no pass rate: the console says so, the
// table keeps its shape with empty rates, and the step fails with the reason,
// so that no controlling program takes a rate of 0 (or a success) for it.
TEST_F(GammaCommandTest, NoAnalysedPointGivesNoPassRateAndFailsTheStep) {
    WriteProjects({"A1"});
    // A threshold this high leaves no point to analyse. The step ends as an error although the
    // analysis itself ran and wrote its table.
    ASSERT_EQ(runner.Exec({"gamma \\voren \\threshold=1000 \\local"}), RunOutcome::Error) << Command();
    EXPECT_TRUE(Has("Points analized: 0")) << Command();
    EXPECT_TRUE(Has("Points passing the criteria: 0"));
    EXPECT_TRUE(Has("Gamma pass rate [%]: none, no point was analyzed")) << Command();
    EXPECT_TRUE(Has(evaltext::NoPointAnalyzedError)) << Command();
    // Neither may a rate of zero appear at the end of a console line, where it could be read as a
    // result.
    EXPECT_EQ(Command().find(" 0.0\n"), std::string::npos) << Command();
    auto dex = Dex();
    ASSERT_TRUE(dex && !dex->IntErr);
    EXPECT_EQ(dex->dexStatus, dex::AbortedByError);
    // The reason has to reach the exchange file too, together with the aborted status, as a
    // controlling program may read nothing else.
    EXPECT_NE(dex->dexErrMsg.find(evaltext::NoPointAnalyzedError), std::string::npos) << dex->dexErrMsg;
    ASSERT_EQ(dex->dexTableCount, 1);
    const TXMLData& t = dex->dexTables[0];
    EXPECT_EQ(t.res_type, "VEX_GAMMA");
    EXPECT_EQ(t.region_id, "Whole distribution");
    EXPECT_EQ(t.dose_mode, "DM_LOCAL");
    EXPECT_EQ(t.results[0], 0);
    EXPECT_EQ(t.results[1], 0);
    // Only the two rates are without a value. The point counts and the last result are real zeros
    // and stay numbers.
    EXPECT_FALSE(dex::HasValue(t.results[2]));
    EXPECT_FALSE(dex::HasValue(t.results[3]));
    EXPECT_EQ(t.results[4], 0);
    // Looks at the raw text because other programs read the file directly: the empty elements must
    // keep their places between result-1 and result-4.
    const std::string xml = vtest::readFile(fs::path(project.Path) / "DEX.xml");
    EXPECT_NE(
        xml.find(
            "<result-1>0.000</result-1>\n    <result-2/>\n    <result-3/>\n    <result-4>0.000</result-4>"),
        std::string::npos)
        << xml;
}

TEST_F(GammaCommandTest, ExtendedAnalysisAppendsTheStructureTablesInOrder) {
    WriteProjects({"A1"});
    ASSERT_EQ(runner.Exec({"gamma \\voren \\threshold=0 \\extended \\local"}), RunOutcome::Finished)
        << Command();
    EXPECT_TRUE(Has(Format("%-50s", {"Extended analysis:"})));
    EXPECT_TRUE(Has(Format("%-50s", {"PA[%]  GPR[%]  Structure"})));
    auto dex = Dex();
    ASSERT_TRUE(dex && !dex->IntErr);
    const std::vector<std::string> names = {"1", "2", "3"}; // the structures' IDs
    // One table for the whole distribution, then three gamma tables, then three PA tables.
    // Structure s is therefore found at 1 + s and 4 + s.
    ASSERT_EQ(dex->dexTableCount, 7) << Command();
    EXPECT_EQ(dex->dexTables[0].res_type, "VEX_GAMMA");
    EXPECT_EQ(dex->dexTables[0].dose_mode, "DM_LOCAL");
    for (size_t s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        const TXMLData& g = dex->dexTables[1 + s];
        const TXMLData& pa = dex->dexTables[4 + s];
        EXPECT_EQ(g.res_type, "VEX_GAMMA");
        EXPECT_EQ(g.region_id, names[s]);
        EXPECT_EQ(g.dose_mode, "DM_LOCAL");
        EXPECT_EQ(g.setting[0], 3.0);
        EXPECT_GT(g.results[0], 0);
        EXPECT_EQ(pa.res_type, "VEX_PA");
        EXPECT_EQ(pa.region_id, names[s]);
        EXPECT_EQ(pa.region_type, g.region_type);
        // The local option applies to the gamma tables alone; the PA tables stay global, and their
        // five settings are zero.
        EXPECT_EQ(pa.dose_mode, "DM_GLOBAL");
        EXPECT_EQ(pa.setting, (std::array<double, 5>{}));
        // The structure's line: its two figures padded to the name's column.
        // (to 21 characters when each figure takes 5 or fewer, else to 20).
        const std::string a = Format("%2.2f", {pa.results[0]}), r = Format("%2.2f", {g.results[2]});
        // Two figures such as 98.77 and 95.00 have 5 characters each and take 9 spaces to reach
        // column 21. With 100.00 as the second one the width is 20, leaving 7 spaces after 5 + 2 +
        // 6 characters. The subtraction in the next line is unsigned, so the figures must fit into
        // the width.
        const size_t width = a.size() <= 5 && r.size() <= 5 ? 21 : 20;
        // Built from the values read back from DEX.xml, so the console and the file have to agree
        // on both figures of a structure.
        const std::string line = a + "  " + r + std::string(width - a.size() - 2 - r.size(), ' ') + names[s];
        EXPECT_TRUE(Has(line)) << line << "\n" << Command();
    }
}

} // namespace
