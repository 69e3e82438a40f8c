/*
 * Checks the dialog model's two halves, the splitting choices and the transport parameter table,
 * without a window. The splitting tests store records in a project, open the model with BeginVR,
 * send clicks and texts, and compare what ApplyVR writes back. The transport tests give a
 * TMatTable to BeginTransport, edit cells by grid row and column, and let ReadTable carry them
 * into the model's own table. In both halves the Begin call comes first, since it loads the state
 * that the later calls work on. Messages to the user are caught by a HeadlessUiServices in scope,
 * so the tests can count and read them.
 */
#include "setup/VRDialogModel.h"

#include "model/Format.h"
#include "model/UiServices.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

using namespace voren;
namespace fs = std::filesystem;

namespace {

// The defaults enable all the splitting choices; tests pass another opMode or an inactive s1 or s3
// to disable some. Changed is cleared last, after the setup writes, so that a true value seen
// later comes from ApplyVR.
std::unique_ptr<TProject> MakeProject(int32_t opMode = 2, bool s1 = true, bool s3 = true) {
    auto p = std::make_unique<TProject>("P", "P", "", 7, opMode);
    p->SimData.Setup(Segments::s1).Active = s1;
    p->SimData.Setup(Segments::s2).Active = true;
    p->SimData.Setup(Segments::s3).Active = s3;
    p->Changed = false;
    return p;
}

using VR = VRDialogModel;

} // namespace

// Event sequences over the dialog's rules, from a shown project to the three records.
TEST(VRDialogModel, EventSequences) {
    // Each case is a full round trip: three stored records, the events, and the three records
    // expected after OK.
    struct Case {
        const char* what;
        TSplitting s1, s2, s3; // as stored
        std::function<void(VR&)> events;
        TSplitting w1, w2, w3; // written by OK
    };
    const TSplitting off{false, 0, 2, 1};
    // The second number of a record is the model and the last one the factor. For s1, model 1 is
    // simple, 2 and 5 are rotational fitted and biggest, 4 and 6 are roulette fitted and biggest.
    // Roulette chosen with no earlier size therefore ends as 6. A rule that switches forcing or
    // phantom splitting off clears just the flag: {true, 7, 2, 4} becomes {false, 7, 2, 4}, with
    // model and factor kept.
    const Case cases[] = {
        {"roulette switches forcing off", off, {true, 7, 2, 4}, off, [](VR& m) { m.ClickVr(VR::vrRoulette); },
         {true, 6, 2, 1}, {false, 7, 2, 4}, off},
        {"forcing switches roulette to none", {true, 4, 2, 1}, off, off, [](VR& m) { m.ClickForce(true); },
         {false, 0, 2, 1}, {true, 7, 2, 1}, off},
        {"simple after the fitted size stays model 1", off, off, off,
         [](VR& m) {
             // The model goes to rotational, then to 2 with the fitted size, then to 1. The size
             // chosen on the way must not leak into the simple model, which has no sizes.
             m.ClickVr(VR::vrRotational);
             m.ClickSize(VR::sizeFitted);
             m.ClickVr(VR::vrSimple);
         },
         {true, 1, 2, 1}, off, off},
        {"rotational switches phantom splitting off", off, off, {true, 1, 2, 5},
         [](VR& m) {
             // Rotational clears the flag of the s3 record, but its factor 5 survives, so {true,
             // 1, 2, 5} is written as {false, 1, 2, 5}.
             m.ClickVr(VR::vrRotational);
             m.ClickSize(VR::sizeFitted);
         },
         {true, 2, 2, 1}, off, {false, 1, 2, 5}},
        {"roulette keeps phantom splitting", off, off, {true, 1, 2, 5},
         [](VR& m) {
             m.ClickVr(VR::vrRoulette);
             m.ClickSize(VR::sizeFitted);
         },
         {true, 4, 2, 1}, off, {true, 1, 2, 5}},
        {"size of a rotational model", {true, 2, 2, 1}, off, off, [](VR& m) { m.ClickSize(VR::sizeBiggest); },
         {true, 5, 2, 1}, off, off},
        {"size without splitting does nothing", off, off, off, [](VR& m) { m.ClickSize(VR::sizeFitted); }, off, off,
         off},
        {"none", {true, 6, 2, 1}, off, off, [](VR& m) { m.ClickVr(VR::vrNone); }, {false, 0, 2, 1}, off, off},
        {"opening on rotational switches phantom splitting off", {true, 5, 2, 1}, off, {true, 1, 2, 3}, [](VR&) {},
         {true, 5, 2, 1}, off, {false, 1, 2, 3}},
        {"opening on roulette switches forcing off", {true, 6, 2, 1}, {true, 7, 2, 9}, off, [](VR&) {},
         {true, 6, 2, 1}, {false, 7, 2, 9}, off},
        {"an unknown stored model is switched off", {true, 3, 2, 1}, off, off, [](VR&) {}, {false, 3, 2, 1}, off,
         off},
        {"forcing and its factor", off, off, off,
         [](VR& m) {
             // Checking the box sets model 7 and the text replaces the factor, so the stored off
             // record ends as {true, 7, 2, 12}.
             m.ClickForce(true);
             m.SetForceFactor("12");
         },
         off, {true, 7, 2, 12}, off},
        {"forcing unchecked", off, {true, 7, 2, 3}, off, [](VR& m) { m.ClickForce(false); }, off, {false, 0, 2, 3},
         off},
        {"phantom splitting and its factor", off, off, off,
         [](VR& m) {
             // Phantom splitting uses model 1 in the s3 record, and the 40 lands in its factor.
             m.ClickSplit(true);
             m.SetSplitFactor("40");
         },
         off, off, {true, 1, 2, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = MakeProject();
        // The records must be in the project before BeginVR, which reads them and already applies
        // the exclusion rules; the cases with an empty event function rely on that.
        p->SimData.Setup(Segments::s1).Splitting = c.s1;
        p->SimData.Setup(Segments::s2).Splitting = c.s2;
        p->SimData.Setup(Segments::s3).Splitting = c.s3;
        VR m;
        m.BeginVR(*p);
        c.events(m);
        ASSERT_TRUE(m.ApplyVR(*p));
        EXPECT_EQ(p->SimData.Setup(Segments::s1).Splitting, c.w1);
        EXPECT_EQ(p->SimData.Setup(Segments::s2).Splitting, c.w2);
        EXPECT_EQ(p->SimData.Setup(Segments::s3).Splitting, c.w3);
    }
}

TEST(VRDialogModel, ShowSelectsItems) {
    struct Case {
        TSplitting s1;
        int32_t vr, size;
        bool sizeEnabled, splitEnabled;
    };
    // An inactive record shows as "none" whatever model it holds, so {false, 5, 2, 1} does not
    // select rotational. The size group is enabled just for rotational and roulette, and phantom
    // splitting is blocked by simple and rotational.
    const Case cases[] = {
        {{false, 5, 2, 1}, VR::vrNone, VR::sizeBiggest, false, true},
        {{true, 1, 2, 1}, VR::vrSimple, VR::sizeBiggest, false, false},
        {{true, 2, 2, 1}, VR::vrRotational, VR::sizeFitted, true, false},
        {{true, 5, 2, 1}, VR::vrRotational, VR::sizeBiggest, true, false},
        {{true, 4, 2, 1}, VR::vrRoulette, VR::sizeFitted, true, true},
        {{true, 6, 2, 1}, VR::vrRoulette, VR::sizeBiggest, true, true},
    };
    for (const Case& c : cases) {
        auto p = MakeProject();
        p->SimData.Setup(Segments::s1).Splitting = c.s1;
        VR m;
        m.BeginVR(*p);
        const auto v = m.GetVrView();
        SCOPED_TRACE(c.s1.Model);
        EXPECT_EQ(v.rgVR, c.vr);
        EXPECT_EQ(v.rgSize, c.size);
        EXPECT_EQ(v.rgSizeEnabled, c.sizeEnabled);
        EXPECT_EQ(v.cbSplitEnabled, c.splitEnabled);
        EXPECT_EQ(v.leFactor.Enabled, c.splitEnabled);
        EXPECT_TRUE(v.rgVREnabled);
    }
}

TEST(VRDialogModel, DisabledInElectronModeOrWithoutS1) {
    // Either condition alone is enough: mode 1 with s1 active, or mode 2 with s1 inactive.
    for (const auto& [mode, s1] : {std::pair{1, true}, std::pair{2, false}}) {
        auto p = MakeProject(mode, s1);
        p->SimData.Setup(Segments::s2).Splitting = {true, 7, 2, 5};
        VR m;
        m.BeginVR(*p);
        const auto v = m.GetVrView();
        EXPECT_FALSE(v.rgVREnabled);
        EXPECT_FALSE(v.rgSizeEnabled);
        EXPECT_FALSE(v.cbForceEnabled);
        EXPECT_FALSE(v.leForce.Enabled);
        // A disabled box still shows the stored state, here forcing switched on.
        EXPECT_TRUE(v.cbForce);
        EXPECT_TRUE(v.cbSplitEnabled); // s3 is active
        // Refused events report Ok as false and must leave the model alone, because ApplyVR below
        // still has to write {true, 7, 2, 5}.
        EXPECT_FALSE(m.ClickVr(VR::vrRoulette).Ok);
        EXPECT_FALSE(m.ClickForce(false).Ok);
        EXPECT_FALSE(m.SetForceFactor("3").Ok);
        ASSERT_TRUE(m.ApplyVR(*p));
        EXPECT_EQ(p->SimData.Setup(Segments::s2).Splitting, (TSplitting{true, 7, 2, 5}));
    }
    // Without s3 phantom splitting has nothing to act on, so its box is disabled and a click is
    // refused.
    auto p = MakeProject(2, true, false);
    VR m;
    m.BeginVR(*p);
    EXPECT_FALSE(m.GetVrView().cbSplitEnabled);
    EXPECT_FALSE(m.ClickSplit(true).Ok);
}

TEST(VRDialogModel, FactorsAndEabs) {
    struct Case {
        const char* text;
        bool ok;
    };
    // A factor is a whole number of at least 1, so "2.5" and "0" fail while "1" passes.
    const Case cases[] = {{"2.5", false}, {"0", false}, {"-3", false}, {"x", false}, {"", false}, {"1", true},
                          {"250", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto p = MakeProject();
        p->SimData.Setup(Segments::s2).Splitting = {true, 7, 2, 5};
        VR m;
        m.BeginVR(*p);
        EXPECT_EQ(m.SetSplitFactor(c.text).Ok, c.ok);
        EXPECT_EQ(m.GetVrView().OkEnabled, c.ok);
        // ApplyVR refuses as long as an edit is invalid, so its result has to match the OK state.
        EXPECT_EQ(m.ApplyVR(*p), c.ok);
        // The split factor is mended first; otherwise its bad text would keep OK off and hide what
        // the forcing factor does.
        m.SetSplitFactor("2");
        EXPECT_EQ(m.SetForceFactor(c.text).Ok, c.ok);
        EXPECT_EQ(m.GetVrView().OkEnabled, c.ok);
    }
    // Eabs is a real of at least 0 and never touches the forcing factor.
    auto p = MakeProject();
    p->SimData.Setup(Segments::s2).Splitting = {true, 7, 2, 5};
    p->SimData.Setup(Segments::s1).Eabs = {0.5, 1, 2};
    VR m;
    m.BeginVR(*p);
    // The edit shows the first of the three Eabs values with three decimals.
    EXPECT_EQ(m.GetVrView().leEABS.Text, "0.500");
    EXPECT_FALSE(m.SetEabs("x").Ok);
    EXPECT_FALSE(m.GetVrView().OkEnabled);
    // The refused apply leaves the project's 0.5 in place, as the next line checks.
    EXPECT_FALSE(m.ApplyVR(*p));
    EXPECT_EQ(p->SimData.Setup(Segments::s1).Eabs[0], 0.5);
    EXPECT_TRUE(m.SetEabs("0.2").Ok);
    // Two valid texts in a row: the last one wins, so 1.0 is written and not 0.2.
    EXPECT_TRUE(m.SetEabs("1").Ok);
    ASSERT_TRUE(m.ApplyVR(*p));
    EXPECT_EQ(p->SimData.Setup(Segments::s1).Eabs[0], 1.0);
    EXPECT_EQ(p->SimData.Setup(Segments::s2).Splitting.Times, 5);
}

TEST(VRDialogModel, ChangedFlag) {
    auto p = MakeProject();
    VR m;
    m.BeginVR(*p);
    EXPECT_FALSE(m.ChangedFlag());
    // Applying without an event must not mark the project as changed; only after the click below
    // does ApplyVR set the flag.
    ASSERT_TRUE(m.ApplyVR(*p));
    EXPECT_FALSE(p->Changed);
    m.ClickForce(true);
    EXPECT_TRUE(m.ChangedFlag());
    ASSERT_TRUE(m.ApplyVR(*p));
    EXPECT_TRUE(p->Changed);
}

// ---- transport face

namespace {

fs::path ProgramFolder() {
    return vtest::fixturesDir() / "programfolder";
}

// The row count is asserted first so that the loop cannot index past the shorter table. A failed
// ASSERT leaves just this helper, not the calling test. dList is not compared here.
void ExpectSameRows(const TMatTable& a, const TMatTable& b) {
    ASSERT_EQ(a.nMat, b.nMat);
    for (int32_t n = 0; n < a.nMat; ++n) {
        const SimParamTable &x = a.SPTxM[n], &y = b.SPTxM[n];
        SCOPED_TRACE(x.matName);
        EXPECT_EQ(x.Number, y.Number);
        EXPECT_EQ(x.matName, y.matName);
        EXPECT_EQ(x.Filename, y.Filename);
        EXPECT_EQ(x.Eabs, y.Eabs);
        EXPECT_EQ(x.c1, y.c1);
        EXPECT_EQ(x.c2, y.c2);
        EXPECT_EQ(x.wcc, y.wcc);
        EXPECT_EQ(x.wcr, y.wcr);
        EXPECT_EQ(x.dsmax, y.dsmax);
    }
}

// A line is stored when its newline arrives, so text after the last newline would be dropped;
// kStarTable ends every line with one. StringsToTable then parses the collected lines into rows.
TMatTable TableOf(const std::string& text) {
    TMatTable t;
    t.dList.clear();
    std::string line;
    for (char ch : text) {
        if (ch == '\n') {
            t.dList.push_back(line);
            line.clear();
        } else {
            line += ch;
        }
    }
    t.StringsToTable();
    return t;
}

// Row 2 has a description starting with "*", which keeps it out of the grid. Row 1 has values such
// as 12345 and 1.2345 with more digits than the grid shows, so any rounding on the way back would
// be noticed.
const char* kStarTable = "MAT# FILE EABS(e-) EABS(ph) EABS(e+) C1 C2 WCC WCR DSMAX DESCRIPTION\n"
                         "  1 Air.mat 12345 1E4 1E5 0.1234 0.1 12345 1E4 1.2345 AIR\n"
                         "  2 W.mat 2E5 1E4 2E5 0.05 0.05 1E5 1E3 0.02 *HIDDEN*\n"
                         "  3 Cu.mat 2E5 1E4 2E5 0.05 0.05 1E5 1E3 0.05 COPPER\n";

} // namespace

TEST(VRDialogModel, DefaultTablesReadBackUnchanged) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    int tables = 0;
    for (const auto& e : fs::directory_iterator(ProgramFolder())) {
        // The comparison is case sensitive, so just files ending in ".ZEL" count.
        if (e.path().extension() != ".ZEL") continue;
        TMatTable t;
        t.BuildFromText(ProgramFolder(), e.path().filename().string());
        ASSERT_TRUE(t.Usable()) << e.path();
        ++tables;
        VR m;
        m.BeginTransport(t, false);
        EXPECT_FALSE(m.GetTransportView().Rows.empty());
        // No cell was edited, so reading the grid back must reproduce the values and the text
        // lines exactly.
        ASSERT_TRUE(m.ReadTable()) << e.path();
        ExpectSameRows(m.Table(), t);
        EXPECT_EQ(m.Table().dList, t.dList);
    }
    // Without a minimum count the test would also pass on a folder with no tables at all.
    EXPECT_GE(tables, 6);
    EXPECT_TRUE(ui.Messages.empty());
}

TEST(VRDialogModel, FillTableFormats) {
    const TMatTable t = TableOf(kStarTable);
    ASSERT_EQ(t.nMat, 3);
    VR m;
    m.BeginTransport(t, false);
    const auto v = m.GetTransportView();
    ASSERT_EQ(v.Rows.size(), 2u); // the "*" row is not shown
    EXPECT_EQ(v.Rows[0].Number, 1);
    EXPECT_EQ(v.Rows[0].Name, "AIR");
    // Cells show three significant digits: 12345 becomes "1.23E4" and 0.1234 becomes "0.123".
    // Cells leaves out the number and name, so Cells[7] is grid column 9, dsMax.
    EXPECT_EQ(v.Rows[0].Cells[0], "1.23E4");
    EXPECT_EQ(v.Rows[0].Cells[3], "0.123");
    EXPECT_EQ(v.Rows[0].Cells[7], "1.23");
    EXPECT_EQ(v.Rows[1].Number, 3);
    EXPECT_EQ(Format("%10d", {v.Rows[1].Number}), "         3");
    EXPECT_FALSE(v.GridEnabled);
    EXPECT_FALSE(v.DefaultsEnabled);
    EXPECT_STREQ(VR::Headers[9], "dsMax (cm)");
    EXPECT_EQ(VR::Widths[0], 1);
}

TEST(VRDialogModel, EditedCellsOnlyAndHiddenRowsUntouched) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    const TMatTable t = TableOf(kStarTable);
    VR m;
    m.BeginTransport(t, false);
    EXPECT_FALSE(m.SetCell(0, 2, "5").Ok); // not editing yet
    m.SetEditMode(true);
    // Columns 0 and 1, the number and the name, stay read-only even in edit mode.
    EXPECT_FALSE(m.SetCell(0, 0, "9").Ok);
    EXPECT_FALSE(m.SetCell(0, 1, "WATER").Ok);
    // SetCell counts visible rows: grid row 1 is the copper row, index 2 in the table, because the
    // hidden row between is skipped.
    ASSERT_TRUE(m.SetCell(1, 9, "0.5").Ok);
    ASSERT_TRUE(m.ReadTable());
    // Had the cell text "1.23E4" been read back, this would be 12300.
    EXPECT_EQ(m.Table().SPTxM[0].Eabs[0], 12345); // untouched, not rounded to the grid
    EXPECT_EQ(m.Table().SPTxM[0].dsmax, 1.2345);
    EXPECT_EQ(m.Table().SPTxM[2].dsmax, 0.5);
    EXPECT_EQ(m.Table().SPTxM[1].matName, "*HIDDEN*");
    EXPECT_EQ(m.Table().SPTxM[1].dsmax, 0.02);
    EXPECT_TRUE(m.ChangedFlag());
}

TEST(VRDialogModel, BadCellsAreReportedPerRow) {
    struct Case {
        int32_t col;
        const char* text;
        const char* message;
    };
    // dsMax must be above 0 and has its own message for that; a text that is no number gives the
    // out of range message in either column.
    const Case cases[] = {{9, "0", VR::DsMaxText}, {9, "-1", VR::DsMaxText}, {4, "x", VR::OutOfRangeText},
                          {9, "x", VR::OutOfRangeText}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        HeadlessUiServices ui;
        ScopedUiServices scope(ui);
        const TMatTable t = TableOf(kStarTable);
        VR m;
        m.BeginTransport(t, false);
        m.SetEditMode(true);
        m.SetCell(0, 2, "777");     // an earlier column of the bad row
        m.SetCell(0, c.col, c.text);
        m.SetCell(1, 3, "99");      // another row is still read
        EXPECT_FALSE(m.ReadTable());
        // One bad row gives one message, and reading goes on with the next row.
        ASSERT_EQ(ui.Messages.size(), 1u);
        EXPECT_EQ(ui.Messages[0].Text, c.message);
        // Values read before the bad cell are kept although ReadTable returns false, so a failed
        // read can leave the table partly updated.
        EXPECT_EQ(m.Table().SPTxM[0].Eabs[0], 777);
        EXPECT_EQ(m.Table().SPTxM[2].Eabs[1], 99);
        // Mended, the next OK succeeds.
        m.SetCell(0, c.col, "0.5");
        EXPECT_TRUE(m.ReadTable());
    }
}

TEST(VRDialogModel, EmptyTableClosesTheDialog) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    VR m;
    // The message comes from BeginTransport itself; the caller then has to look at CloseAtOnce.
    m.BeginTransport(TMatTable{}, false);
    EXPECT_TRUE(m.GetTransportView().CloseAtOnce);
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_EQ(ui.Messages[0].Text,
              "The simulation parameters table is empty for this project.\nIt probably has been erased or corrupted.");
}

TEST(VRDialogModel, LoadDefaults) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    const TMatTable t = TableOf(kStarTable);
    VR m;
    m.BeginTransport(t, false);
    EXPECT_FALSE(m.LoadDefaults(ProgramFolder(), "C2100x.ZEL").Ok); // not editing
    m.SetEditMode(true);
    EXPECT_FALSE(m.LoadDefaults(ProgramFolder(), "Missing.ZEL").Ok);
    // One message in total: the missing file is reported, while the earlier refusal outside edit
    // mode is silent.
    ASSERT_EQ(ui.Messages.size(), 1u);
    // A failed load keeps the three materials that were there before.
    EXPECT_EQ(m.Table().nMat, 3);
    ASSERT_TRUE(m.LoadDefaults(ProgramFolder(), "C2100x.ZEL").Ok);
    TMatTable def;
    def.BuildFromText(ProgramFolder(), "C2100x.ZEL");
    EXPECT_EQ(m.GetTransportView().Rows.size(), static_cast<std::size_t>(def.nMat));
    ASSERT_TRUE(m.ReadTable());
    ExpectSameRows(m.Table(), def);
}
