// The dose calibration dialog's model: the grid texts, the factor, the
// commit and drop rules of the editable column, "Ok" and the saved file.
#include "evaluation/DoseCalModel.h"

#include "model/DoseCalib.h"
#include "model/Format.h"
#include "model/Machine.h"
#include "model/Project.h"
#include "support/testsupport.h"
#include "support/uitest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <vector>

using namespace voren;
using namespace voren::evaluation;
namespace fs = std::filesystem;

namespace {

struct CalProject {
    vtest::TempDir dir;
    std::unique_ptr<TProject> p;
    explicit CalProject(const std::string& id = "Cal1", int model = 6, int mode = 2) {
        p = std::make_unique<TProject>(id, "Project " + id, id + ".vpj", model, mode);
        p->Path = dir.path().string();
        p->Id = id;
        p->IdToFilename();
    }
    fs::path CalFile() const { return dir.path() / (p->Id + ".cal"); }
};

class DoseCal : public vtest::UiFixture {
protected:
    int Errors(const std::string& text) const {
        int n = 0;
        for (const auto& m : Ui.Messages) n += m.Kind == MessageKind::Error && m.Text == text;
        return n;
    }
};

} // namespace

namespace {

// The user types `text` into the value of `row` and presses Enter.
void Enter(DoseCalModel& m, int row, const std::string& text) {
    ASSERT_TRUE(m.SelectCell(row, 1));
    m.GetEditText();
    m.KeyDown(GridKey::Other);
    m.KeyDown(GridKey::Enter);
    m.SetEditText(row, 1, text);
}

} // namespace

// Without a calibration file there is no value to show: the cells are empty
// and marked, the label says why there is no factor, and "Ok" writes nothing
// until every value is entered.
TEST_F(DoseCal, WithoutAFileNothingIsShownOrSavedUntilEntered) {
    CalProject c;
    DoseCalModel m;
    m.Show(*c.p);
    EXPECT_TRUE(Ui.Messages.empty());
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(m.Values[size_t(r)], "") << r;
        EXPECT_TRUE(m.Marked(r)) << r;
        EXPECT_EQ(m.Marks[size_t(r)], dosecal_msg::TipNoFile) << r;
    }
    EXPECT_EQ(m.FactorText, "No calibration factor: the project has no calibration file");
    EXPECT_FALSE(m.IsEditing);
    EXPECT_FALSE(m.OkPressed);
    std::string error;
    EXPECT_FALSE(m.Ok(*c.p, &error));
    EXPECT_EQ(error, "Enter the measured reference dose, the reference MU, the calculated reference dose and the "
                     "backscatter factor: the calibration is saved only with values read from its file or entered");
    ExpectError(error);
    EXPECT_FALSE(fs::exists(c.CalFile()));
    EXPECT_FALSE(m.CanClose());
    // An empty cell closed without a text stays empty; three values entered are not enough.
    Enter(m, 0, "");
    EXPECT_TRUE(m.Marked(0));
    Enter(m, 0, "0.8");
    Enter(m, 1, "100");
    Enter(m, 2, "0.004");
    EXPECT_EQ(m.FactorText, "No calibration factor: enter the values marked red");
    EXPECT_FALSE(m.Ok(*c.p, &error));
    EXPECT_EQ(error, "Enter the backscatter factor: the calibration is saved only with values read from its file or "
                     "entered");
    EXPECT_FALSE(fs::exists(c.CalFile()));
    // An estimate is a value (Clinac 2100, 6 MV, its default field), and "Ok" saves.
    m.Estimate(*c.p);
    EXPECT_FALSE(m.Marked(3));
    EXPECT_EQ(m.FactorText, Format("Calibration factor: %3.4f [Gy/MU g/eV]", {m.Calib.BSF * 0.8 / 100 / 0.004}));
    Ui.Messages.clear();
    ASSERT_TRUE(m.Ok(*c.p));
    TDoseCalib saved;
    ASSERT_TRUE(LoadDoseCalibration(*c.p, saved));
    EXPECT_EQ(saved.D_ref_meas, 0.8);
    EXPECT_EQ(saved.MU_ref, 100);
    EXPECT_EQ(saved.D_ref_cal, 0.004);
    EXPECT_EQ(saved.BSF, m.Calib.BSF);
}

// A calibration file with one value damaged, each in turn: the three good
// values are shown as the file has them, the damaged one with the file's
// text and marked; "Ok" keeps the file until that value is entered, and
// then saves the file's values with the one entered.
TEST_F(DoseCal, ADamagedValueIsMarkedAndTheOthersKept) {
    struct Case {
        const char* name;
        int row;          // the grid row of the damaged value
        std::string text; // the file
        int line;
        const char* shown; // the damaged cell's text
    };
    const std::string head = "# VOREN DOSE CALIBRATION FILE\r\n";
    const auto file = [&](const char* meas, const char* cal, const char* mu, const char* bsf) {
        return head + "D-REF-MEAS=" + meas + "\r\nD-REF-CAL=" + cal + "\r\nMU-REF=" + mu + "\r\nBSF=" + bsf +
               "\r\n# End-of-file\r\n";
    };
    const Case cases[] = {
        {"a measured dose that is no number", 0, file("0,8", "0.0040", "100", "1.0050"), 2, "0,8"},
        {"a measured dose too small to compute with", 0, file("1e-320", "0.0040", "100", "1.0050"), 2, "1e-320"},
        {"0 MU", 1, file("0.8000", "0.0040", "  0", "1.0050"), 4, "0"},
        {"1e300 MU", 1, file("0.8000", "0.0040", "1e300", "1.0050"), 4, "1e300"},
        {"a calculated dose of 1e300", 2, file("0.8000", "1e300", "100", "1.0050"), 3, "1e300"},
        {"a negative calculated dose", 2, file("0.8000", "-0.004", "100", "1.0050"), 3, "-0.004"},
        {"a BSF of 0", 3, file("0.8000", "0.0040", "100", "0"), 5, "0"},
        {"a BSF too small to compute with", 3, file("0.8000", "0.0040", "100", "1e-320"), 5, "1e-320"},
        {"no MU line", 1, head + "D-REF-MEAS=0.8000\r\nD-REF-CAL=0.0040\r\nBSF=1.0050\r\n# End-of-file\r\n", 5, ""},
        {"the BSF given twice", 3,
         head + "D-REF-MEAS=0.8000\r\nD-REF-CAL=0.0040\r\nMU-REF=100\r\nBSF=1.0050\r\nBSF=1.0200\r\n# End-of-file\r\n",
         6, "1.0200"},
        // Cut after the BSF line: the BSF may be cut too.
        {"no end line", 3, head + "D-REF-MEAS=0.8000\r\nD-REF-CAL=0.0040\r\nMU-REF=100\r\nBSF=1.00", 5, "1.00"},
    };
    const char* good[] = {"0.8000", "100", "0.0040", "1.0050"};
    const char* typed[] = {"0.8", "100", "0.004", "1.005"};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CalProject c;
        vtest::writeFile(c.CalFile(), k.text);
        DoseCalModel m;
        m.Show(*c.p);
        ASSERT_EQ(Ui.Messages.size(), 1u);
        EXPECT_EQ(Ui.Messages[0].Kind, MessageKind::Error);
        EXPECT_EQ(Ui.Messages[0].Text.rfind("Error: The dose calibration file is damaged: " + c.CalFile().string() +
                                                ", line " + std::to_string(k.line) + ": ",
                                            0),
                  0u)
            << Ui.Messages[0].Text;
        Ui.Messages.clear();
        for (int r = 0; r < 4; ++r) {
            EXPECT_EQ(m.Values[size_t(r)], r == k.row ? k.shown : good[r]) << r;
            EXPECT_EQ(m.Marked(r), r == k.row) << r;
        }
        EXPECT_NE(m.Marks[size_t(k.row)], "");
        EXPECT_EQ(m.FactorText, "No calibration factor: the file is damaged at line " + std::to_string(k.line));
        // "Ok" cannot write a value the user did not enter.
        std::string error;
        EXPECT_FALSE(m.Ok(*c.p, &error));
        EXPECT_EQ(error, std::string(dosecal_msg::EnterValues) + DoseCalNames[size_t(k.row)] + dosecal_msg::NotSaved);
        ExpectError(error);
        EXPECT_EQ(vtest::readFile(c.CalFile()), k.text);
        // The value entered: the factor of the file's values and it, and "Ok" saves them.
        Enter(m, k.row, typed[k.row]);
        EXPECT_FALSE(m.Marked(k.row));
        EXPECT_EQ(m.FactorText, "Calibration factor: 2.0100 [Gy/MU g/eV]");
        ASSERT_TRUE(m.Ok(*c.p)) << (Ui.Messages.empty() ? "" : Ui.Messages.back().Text);
        std::string whole;
        for (const std::string& l : DoseCalibrationLines(TDoseCalib{0.8, 0.004, 100, 0, 1.005})) whole += l + "\r\n";
        EXPECT_EQ(vtest::readFile(c.CalFile()), whole);
        Ui.Messages.clear();
    }
}

// A file damaged elsewhere than in a value keeps all four: the label says
// the file is damaged until a value is typed, and "Ok" writes them as a whole
// file. A file that cannot be read gives no value.
TEST_F(DoseCal, AFileDamagedOutsideItsValuesKeepsThem) {
    CalProject c;
    vtest::writeFile(c.CalFile(), "# VOREN DOSE CALIBRATION FILE\r\nD-REF-MEAS=0.8000\r\nD-REF-CAL=0.0040\r\n"
                                  "MU-REF=100\r\nBSF=1.0050\r\nREMARK=x\r\n# End-of-file\r\n");
    DoseCalModel m;
    m.Show(*c.p);
    ExpectError("line 6: the key \"REMARK\" is not one of D-REF-MEAS, D-REF-CAL, MU-REF and BSF");
    EXPECT_EQ(m.Values, (std::array<std::string, 4>{"0.8000", "100", "0.0040", "1.0050"}));
    for (int r = 0; r < 4; ++r) EXPECT_FALSE(m.Marked(r)) << r;
    EXPECT_EQ(m.FactorText, "No calibration factor: the file is damaged at line 6");
    // The grid commits its cell as the focus leaves it: the same text changes nothing.
    m.SetEditText(0, 1, m.Values[0]);
    EXPECT_EQ(m.FactorText, "No calibration factor: the file is damaged at line 6");
    ASSERT_TRUE(m.Ok(*c.p));
    TDoseCalib saved;
    ASSERT_TRUE(LoadDoseCalibration(*c.p, saved));
    EXPECT_EQ(saved.BSF, 1.005);
    EXPECT_EQ(saved.MU_ref, 100);

    fs::remove(c.CalFile());
    fs::create_directory(c.CalFile());
    DoseCalModel n;
    n.Show(*c.p);
    EXPECT_EQ(n.FactorText, "No calibration factor: the file cannot be read");
    for (int r = 0; r < 4; ++r) {
        EXPECT_TRUE(n.Marked(r));
        EXPECT_EQ(n.Values[size_t(r)], "");
        EXPECT_EQ(n.Marks[size_t(r)], dosecal_msg::TipUnreadable);
    }
    Ui.Messages.clear();
}

// The label shows the factor of the values, or why they give none: never a
// stand-in number.
TEST_F(DoseCal, FactorCases) {
    const double big = std::numeric_limits<double>::max();
    struct Row {
        double meas, mu, cal, bsf;
        const char* text;
    };
    for (const Row& r : {Row{0.8, 100, 0.004, 1, "Calibration factor: 2.0000 [Gy/MU g/eV]"},
                         Row{0.8, 100, 0.004, 1.014, "Calibration factor: 2.0280 [Gy/MU g/eV]"},
                         Row{0.8, 0, 0.004, 1, dosecal_msg::NoFactorValues},
                         Row{0.8, 100, 0, 1, dosecal_msg::NoFactorValues},
                         Row{0.8, -5, 0.004, 1, dosecal_msg::NoFactorValues},
                         Row{0.8, 100, 0.004, 0, dosecal_msg::NoFactorValues},
                         Row{big, 1, 1e-300, 1, dosecal_msg::NoFactorFinite},
                         Row{2, 200, 2e-16, 1, "Calibration factor: 50000000000000.0000 [Gy/MU g/eV]"}}) {
        DoseCalModel m;
        m.Calib = TDoseCalib{r.meas, r.cal, r.mu, 0, r.bsf};
        m.ShowCalibrationFactor();
        EXPECT_EQ(m.FactorText, r.text) << r.mu << " " << r.cal;
    }
}

// Typing 0 brings the message, and the label no longer shows the factor of before.
TEST_F(DoseCal, TypingZeroShowsNoFactor) {
    CalProject c;
    ASSERT_TRUE(SaveDoseCalibration(*c.p, TDoseCalib{0.8, 0.004, 100, 0, 1}));
    DoseCalModel m;
    m.Show(*c.p);
    EXPECT_EQ(m.FactorText, "Calibration factor: 2.0000 [Gy/MU g/eV]");
    Enter(m, 1, "0");
    EXPECT_EQ(m.Calib.MU_ref, 0);
    EXPECT_EQ(m.Values[1], "0");
    EXPECT_EQ(m.FactorText, dosecal_msg::NoFactorValues);
    EXPECT_EQ(Errors(dosecal_msg::NotPositive), 1);
    // A value too small to compute with says so.
    Enter(m, 1, "100");
    Enter(m, 3, "1e-320");
    EXPECT_EQ(m.FactorText, dosecal_msg::NoFactorTooSmall);
    EXPECT_EQ(Errors(dosecal_msg::TooSmall), 1);
    EXPECT_FALSE(m.Ok(*c.p));
    EXPECT_EQ(Errors(dosecal_msg::TooSmall), 2);
    Ui.Messages.clear();
}

TEST_F(DoseCal, TinyReferenceDosesAreShownWithoutRounding) {
    EXPECT_EQ(DoseCalModel::DoseText(0.8), "0.8000");
    EXPECT_EQ(DoseCalModel::DoseText(0.004), "0.0040");
    EXPECT_EQ(DoseCalModel::DoseText(1.25), "1.2500");
    // The fewest digits that give the value back, with a short exponent.
    for (const auto& [v, text] : std::vector<std::pair<double, std::string>>{
             {1.71e-5, "1.71E-5"}, {2e-16, "2E-16"}, {1.23456789e-5, "1.23456789E-5"}, {3.00004e-3, "3.00004E-3"},
             {-4.5e-7, "-4.5E-7"}}) {
        EXPECT_EQ(DoseCalModel::DoseText(v), text) << v;
    }
    const std::string tiny = DoseCalModel::DoseText(2e-16);
    EXPECT_NE(tiny, "0.0000");
    double back = 0;
    ASSERT_TRUE(DoseCalModel::ParseValue(tiny, back));
    EXPECT_NEAR(back, 2e-16, 1e-25);
    // A shown tiny value typed back unchanged keeps the value.
    DoseCalModel m;
    m.Calib = TDoseCalib{1, 2e-16, 100, 0, 1};
    m.FillGrid();
    EXPECT_EQ(m.Values[2], tiny);
    m.SelectCell(2, 1);
    m.GetEditText();
    m.KeyDown(GridKey::Enter);
    m.SetEditText(2, 1, m.Values[2]);
    EXPECT_NEAR(m.Calib.D_ref_cal, 2e-16, 1e-25);
    EXPECT_TRUE(m.ValuesValid(false));
}

// Which keys commit the typed text, and which moves drop it.
TEST_F(DoseCal, CommitAndDropTable) {
    struct Row {
        int row;
        std::vector<GridKey> keys; // after typing
        bool commits;
    };
    const Row rows[] = {
        {0, {GridKey::Enter}, true},
        {0, {GridKey::Tab}, true},
        {2, {GridKey::Up}, true},
        {2, {GridKey::PageUp}, true},
        {0, {GridKey::Up}, false}, // nothing above the first row
        {0, {GridKey::PageUp}, false},
        {2, {GridKey::Down}, true},
        {2, {GridKey::PageDown}, true},
        {3, {GridKey::Down}, false}, // nothing below the last row
        {3, {GridKey::PageDown}, false},
        {1, {GridKey::Enter, GridKey::Other}, false}, // typing again after Enter
        {1, {}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.row);
        DoseCalModel m;
        m.FillGrid();
        ASSERT_TRUE(m.SelectCell(r.row, 1));
        m.GetEditText();
        m.KeyDown(GridKey::Other); // "5"
        for (GridKey k : r.keys) m.KeyDown(k);
        m.SetEditText(r.row, 1, "5");
        const double v[] = {m.Calib.D_ref_meas, m.Calib.MU_ref, m.Calib.D_ref_cal, m.Calib.BSF};
        EXPECT_EQ(v[r.row], r.commits ? 5.0 : 1.0);
        if (!r.commits) {
            // Moving away with the mouse drops the text: the stored value shows again.
            m.Values[size_t(r.row)] = "5";
            EXPECT_TRUE(m.SelectCell(r.row == 0 ? 1 : 0, 1));
            EXPECT_FALSE(m.IsEditing);
            EXPECT_EQ(m.Values[size_t(r.row)], r.row == 1 ? "  1" : "1.0000");
        }
    }
}

TEST_F(DoseCal, NonNumberRestoresStoredValues) {
    DoseCalModel m;
    m.Calib = TDoseCalib{0.8, 0.004, 100, 0, 1};
    m.FillGrid();
    m.Values[0] = "abc";
    m.KeyDown(GridKey::Enter);
    m.SetEditText(0, 1, "abc");
    EXPECT_EQ(m.Calib.D_ref_meas, 0.8);
    EXPECT_EQ(m.Values[0], "0.8000");
    for (const char* t : {"", "1,5", "nan", "inf", "1e"}) {
        m.SetEditText(3, 1, t);
        EXPECT_EQ(m.Calib.BSF, 1.0) << t;
    }
    // The read-only columns refuse the cursor.
    EXPECT_FALSE(m.SelectCell(0, 0));
    EXPECT_FALSE(m.SelectCell(0, 2));
    EXPECT_FALSE(m.SelectCell(0, 3));
    EXPECT_TRUE(m.SelectCell(3, 1));
}

TEST_F(DoseCal, OkWithInvalidValueStaysOpenAndSavesNothing) {
    CalProject c;
    ASSERT_TRUE(SaveDoseCalibration(*c.p, TDoseCalib{0.5, 0.002, 50, 0, 1}));
    const std::string before = vtest::readFile(c.CalFile());
    DoseCalModel m;
    m.Show(*c.p);
    EXPECT_TRUE(m.CanClose());
    m.KeyDown(GridKey::Enter);
    m.SetEditText(3, 1, "-1");
    ExpectError(dosecal_msg::NotPositive);
    EXPECT_TRUE(m.CanClose()); // the close box still closes before "Ok"
    EXPECT_FALSE(m.Ok(*c.p));
    EXPECT_FALSE(m.CanClose());
    EXPECT_EQ(vtest::readFile(c.CalFile()), before);
    EXPECT_EQ(Errors(dosecal_msg::NotPositive), 2);
    m.Cancel();
    EXPECT_TRUE(m.CanClose());
    // Valid values again: "Ok" saves and the dialog may close.
    m.KeyDown(GridKey::Enter);
    m.SetEditText(3, 1, "1");
    EXPECT_TRUE(m.Ok(*c.p));
    EXPECT_TRUE(m.CanClose());
}

TEST_F(DoseCal, SavedFileMatchesGolden) {
    CalProject c;
    DoseCalModel m;
    m.Show(*c.p);
    const char* typed[] = {"0.8", "100", "0.004", "1.014"};
    for (int r = 0; r < 4; ++r) {
        ASSERT_TRUE(m.SelectCell(r, 1));
        m.GetEditText();
        m.KeyDown(GridKey::Other);
        m.KeyDown(GridKey::Enter);
        m.SetEditText(r, 1, typed[r]);
    }
    EXPECT_EQ(m.FactorText, "Calibration factor: 2.0280 [Gy/MU g/eV]");
    ASSERT_TRUE(m.Ok(*c.p));
    EXPECT_EQ(vtest::readFile(c.CalFile()), vtest::readFile(vtest::fixturesDir() / "dosecalib" / "dialog_saved.cal"));
    DoseCalModel again;
    again.Show(*c.p);
    EXPECT_EQ(again.Values[0], "0.8000");
    EXPECT_EQ(again.Values[1], "100");
    EXPECT_EQ(again.Values[3], "1.0140");
}

TEST_F(DoseCal, FailedSaveIsReportedAndKeepsTheDialog) {
    CalProject c;
    // The project folder is a regular file: nothing can be written under it.
    const fs::path blocker = c.dir.path() / "blocker";
    { std::ofstream(blocker) << "x"; }
    c.p->Path = blocker.string();
    DoseCalModel m;
    m.Show(*c.p);
    const char* typed[] = {"0.8", "100", "0.004", "1"};
    for (int r = 0; r < 4; ++r) Enter(m, r, typed[r]);
    std::string err;
    EXPECT_FALSE(m.Ok(*c.p, &err));
    EXPECT_EQ(err.rfind("Cannot create file ", 0), 0u) << err;
    ExpectError("Cannot create file ");
}

namespace {

struct Jaw {
    double x1, x2, y1, y2;
};

void SetMachine(TProject& p, int energy, const std::vector<Jaw>& fields) {
    TMachine& m = p.Linac();
    m.EnergyList.Select(energy);
    m.ResetFields(int32_t(fields.size()));
    for (size_t i = 0; i < fields.size(); ++i) {
        TJaws& j = m.Field(int32_t(i)).Jaws;
        j.x1 = fields[i].x1;
        j.x2 = fields[i].x2;
        j.y1 = fields[i].y1;
        j.y2 = fields[i].y2;
    }
}

} // namespace

TEST_F(DoseCal, EstimateCasesOfTheClinac2100) {
    struct Row {
        const char* name;
        int model, mode, energy;
        std::vector<Jaw> fields;
        const char* bsf; // the grid's text afterwards
        bool estimated;
    };
    const Row rows[] = {
        {"10 x 10 at 6 MV", 6, 2, 0, {{5, 5, 5, 5}}, "1.0000", true},
        {"40 x 40 at 6 MV", 6, 2, 0, {{20, 20, 20, 20}}, "1.0140", true},
        {"0.5 cm along x: first column", 6, 2, 0, {{0.25, 0.25, 5, 5}}, "0.9990", true},
        {"50 cm along y: last row", 6, 2, 0, {{5, 5, 25, 25}}, "1.0090", true},
        {"largest opening per jaw over two fields", 6, 2, 0, {{5, 1, 1, 5}, {1, 5, 5, 1}}, "1.0000", true},
        {"18 MV takes the table above 10 MV", 6, 2, 4, {{20, 20, 20, 20}}, "1.0200", true},
        {"an Elekta is unchanged", 2, 2, 0, {{5, 5, 5, 5}}, "1.2345", false},
        {"electrons are unchanged", 6, 1, 0, {{5, 5, 5, 5}}, "1.2345", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CalProject c("Est", r.model, r.mode);
        SetMachine(*c.p, r.energy, r.fields);
        DoseCalModel m;
        m.Show(*c.p);
        const char* typed[] = {"1", "1", "1", "1.2345"};
        for (int v = 0; v < 4; ++v) Enter(m, v, typed[v]);
        Ui.Messages.clear();
        m.Estimate(*c.p);
        EXPECT_EQ(m.Values[3], r.bsf);
        ASSERT_EQ(Ui.Messages.size(), 1u);
        EXPECT_EQ(Ui.Messages[0].Kind, MessageKind::Information);
        if (r.estimated)
            EXPECT_EQ(Ui.Messages[0].Text.rfind("The backscatter factor ( " + std::string(r.bsf) + " ) is estimated for: \n",
                                                0),
                      0u)
                << Ui.Messages[0].Text;
        else
            EXPECT_EQ(Ui.Messages[0].Text,
                      "The backscatter factor is estimated only for photon beams of linac models 6 to 8; it stays "
                      "1.2345");
        // The factor follows the new value.
        EXPECT_EQ(m.FactorText, Format("Calibration factor: %3.4f [Gy/MU g/eV]", {m.Calib.BSF}));
    }
}

TEST_F(DoseCal, EstimateMessageNamesMachineEnergyAndField) {
    CalProject c("Msg", 6, 2);
    SetMachine(*c.p, 0, {{5, 5, 5, 5}});
    DoseCalModel m;
    m.Show(*c.p);
    m.Estimate(*c.p);
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Text, "The backscatter factor ( 1.0000 ) is estimated for: \n"
                                   "a Varian Clinac 2100 machine,\n"
                                   "a nominal energy of 6.00 MeV and\n"
                                   "a field size of 10.00x10.00 cm\xC2\xB2 ");
}
