/*
 * Checks the reading of machine logs, from raw trajectory files to walked records. TTLog converts
 * trajectory files into the line form of a Dynalog pair, and MachineLogSet takes either kind: it
 * selects and pairs the files, checks their headers against the plan, orders the beams, then
 * decodes or walks their records. The results are held against reference text, and refused input
 * against an error code or a message. SelectFiles or FindLogFiles has to succeed before LoadLogs,
 * and LoadLogs before records are decoded.
 */
#include "model/Field.h"
#include "model/Format.h"
#include "model/Machine.h"
#include "model/TextFile.h"
#include "setup/MachineLogSet.h"
#include "setup/TrajectoryLog.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

namespace fs = std::filesystem;
using namespace voren;

namespace {

const fs::path kLogs = fs::path(VOREN_FIXTURES_DIR) / "machinelogs";
const std::string kUID = "1.2.826.0.1.3680043.9.7777.1.2";

// A file that cannot be read is reported here without ending the test, since a function with a
// result can only use EXPECT.
std::vector<std::string> Lines(const fs::path& p) {
    std::vector<std::string> l;
    EXPECT_TRUE(ReadTextLines(p, l)) << p;
    return l;
}

// Copies the fields into strings of their own, so the result stays valid after the line is gone.
std::vector<std::string> Fields(std::string_view line) {
    std::vector<std::string> out;
    for (auto f : SplitLogFields(line)) out.emplace_back(f);
    return out;
}

// "key=value" items of an expected line.
std::map<std::string, std::string> Items(const std::string& line) {
    std::map<std::string, std::string> m;
    std::istringstream in(line);
    std::string w;
    while (in >> w) {
        // Words without an equals sign are skipped, and a repeated key keeps its last value.
        // Looking up a key that is absent yields an empty string, which the callers then fail to
        // parse or read as not set.
        const auto eq = w.find('=');
        if (eq != std::string::npos) m[w.substr(0, eq)] = w.substr(eq + 1);
    }
    return m;
}

// ------------------------------------------------------------ trajectory logs

TEST(TrajectoryLog, SubbeamRecordSizeByVersion) {
    // The size depends on the version as a number: below 3 it is 80, from 3 on 560. "10" shows
    // that the text is not compared letter by letter, and text that is no number falls back to 80.
    const struct {
        const char* version;
        int32_t size;
    } cases[] = {{"2.1", 80}, {"2.99", 80}, {"3.0", 560}, {"4.0", 560}, {"", 80}, {"v3", 80}, {"10", 560}};
    for (const auto& c : cases) EXPECT_EQ(SubbeamRecordSize(c.version), c.size) << c.version;
}

// The name is split at underscores and empty parts are dropped. A part of exactly 14 digits wins;
// otherwise the fourth part is used, up to its first dot, and with fewer than four parts the
// fallback passed in.
TEST(TrajectoryLog, TagRule) {
    const struct {
        const char* name;
        const char* tag;
    } cases[] = {
        {"qqq2106_4DC Treatment_T1.1_TX_20140712094705.bin", "20140712094705"},
        {"pat_Plan_F1_TX_2014071209470.bin", "TX"},        // 13 digits: fourth part
        {"pat_Plan_F1_T2.bin", "T2"},                      // four parts, no stamp
        {"pat__Plan___F1_T2.x.bin", "T2"},                 // empty parts dropped
        {"pat_Plan_F1.bin", "NOW"},                        // three parts
        {"pat_20140712094705x.bin", "NOW"},
        {"20140712094705.bin", "20140712094705"},
    };
    for (const auto& c : cases) EXPECT_EQ(TrajectoryTag(c.name, "NOW"), c.tag) << c.name;
    // The current time has the same 14 characters as a stamp in a file name.
    EXPECT_EQ(NowTag().size(), 14u);
}

TEST(TrajectoryLog, ConvertsLikeTheReference) {
    for (const char* stem : {"p21_Plan_F1_TX_20240101100000", "p30_Plan_F1_TX_20240101100100",
                             "p40_Plan_F1_TX_20240101100200", "p00_Plan_F1_TX_20240101100300",
                             "p64_Plan_F1_TX_20240101100400"}) {
        SCOPED_TRACE(stem);
        TTLog t({kLogs / "tlog" / (std::string(stem) + ".bin")}, "19990101000000");
        ASSERT_EQ(t.ttlstat, 0) << t.Error;
        ASSERT_EQ(t.Files.size(), 1u);
        EXPECT_EQ(t.MLCmodel, 2);
        EXPECT_EQ(t.NLeaves, 60);
        EXPECT_EQ(t.Files[0].BankA, Lines(kLogs / "tlog" / (std::string(stem) + ".A.txt")));
        EXPECT_EQ(t.Files[0].BankB, Lines(kLogs / "tlog" / (std::string(stem) + ".B.txt")));
        double mu = 0;
        ASSERT_TRUE(ParseDouble(Lines(kLogs / "tlog" / (std::string(stem) + ".mu.txt")).at(0), mu));
        EXPECT_EQ(t.Files[0].MU, mu);
        const std::string st = stem;
        // The stem ends in the 14-digit stamp and begins with a three-letter patient part; both
        // return in the name of the converted pair.
        const std::string tag = st.substr(st.size() - 14), p = st.substr(0, 3);
        EXPECT_EQ(t.Names, (std::vector<std::string>{"A" + tag + "_" + p + ".dlg", "B" + tag + "_" + p + ".dlg"}));
    }
}

TEST(TrajectoryLog, MuStepsGiveDoseFractions) {
    // MU 0, 5, 10 with subbeams of 4 and 6 MU.
    TTLog t({kLogs / "tlog" / "three_x.bin"}, "19990101000000");
    ASSERT_EQ(t.ttlstat, 0) << t.Error;
    const auto& a = t.Files.at(0).BankA;
    // Six header lines and one line for each of the three snapshots.
    ASSERT_EQ(a.size(), 9u);
    // The dose fraction is the MU over the total, scaled to 25000: 5 of 10 MU gives 12500.
    const int64_t want[] = {0, 12500, 25000};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Fields(a[6 + i]).at(0), std::to_string(want[i]));
    EXPECT_EQ(t.Files[0].T, "19990101000000"); // two parts: the current time
    EXPECT_EQ(t.Names.at(0), "A19990101000000_three.dlg");
    // The doubled comma of bank A: leaf k at fields 14 + 4k in both banks.
    const auto fa = Fields(a[6]), fb = Fields(t.Files[0].BankB[6]);
    // 14 head fields and four for each of 60 leaves. Bank A has this count in spite of its doubled
    // comma, so the split does not yield an empty field there.
    EXPECT_EQ(fa.size(), 14u + 4 * 60);
    EXPECT_EQ(fb.size(), 14u + 4 * 60);
    EXPECT_NE(a[6].find(",,"), std::string::npos);
}

TEST(TrajectoryLog, SetsAndRefusals) {
    const auto T = [](std::initializer_list<const char*> names) {
        std::vector<fs::path> files;
        for (auto n : names) files.push_back(kLogs / "tlog" / n);
        return TTLog(files, "19990101000000");
    };
    {   // A kV log without MLC is left out with a warning.
        auto t = T({"kv_Plan_KV_TX_20240101100600.bin", "p21_Plan_F1_TX_20240101100000.bin"});
        ASSERT_EQ(t.ttlstat, 0) << t.Error;
        ASSERT_EQ(t.Files.size(), 1u);
        ASSERT_EQ(t.Warnings.size(), 1u);
        EXPECT_EQ(t.Warnings[0], "Warning: Log file skipped (no MU or no MLC): kv_Plan_KV_TX_20240101100600.bin");
        // Beam numbers are given to the files that remain: the skipped log came first in the list,
        // yet this one is beam 1.
        EXPECT_EQ(t.Files[0].BankA.at(2), std::string(kTlogPlanUID) + ",1");
    }
    {   // Files stay paired with their slots in list order, names follow P of the last file.
        auto t = T({"p30_Plan_F1_TX_20240101100100.bin", "p21_Plan_F1_TX_20240101100000.bin"});
        ASSERT_EQ(t.ttlstat, 0) << t.Error;
        EXPECT_EQ(t.Names, (std::vector<std::string>{"A20240101100100_p21.dlg", "A20240101100000_p21.dlg",
                                                     "B20240101100100_p21.dlg", "B20240101100000_p21.dlg"}));
        EXPECT_EQ(t.Files[0].P, "p30");
        EXPECT_EQ(t.Files[1].BankA.at(2), std::string(kTlogPlanUID) + ",2");
        auto ref = Lines(kLogs / "tlog" / "p21_Plan_F1_TX_20240101100000.A.txt");
        // The reference was converted on its own as beam 1. As second file of a set only the beam
        // number in the header line changes.
        ref[2] = std::string(kTlogPlanUID) + ",2";
        EXPECT_EQ(t.Files[1].BankA, ref);
    }
    // A different axis table, a truncated file, only a kV log, no signature, a missing file.
    for (auto set : {std::vector<const char*>{"p21_Plan_F1_TX_20240101100000.bin", "odd_Plan_F2_TX_20240101100700.bin"},
                     std::vector<const char*>{"cut_Plan_F1_TX_20240101100500.bin"},
                     std::vector<const char*>{"kv_Plan_KV_TX_20240101100600.bin"},
                     std::vector<const char*>{"text_Plan_F3_TX_20240101100800.bin"},
                     std::vector<const char*>{"missing.bin"}}) {
        std::vector<fs::path> files;
        for (auto n : set) files.push_back(kLogs / "tlog" / n);
        // One unusable file refuses the whole set, and no converted file is kept. The kV log,
        // merely skipped elsewhere, fails here because nothing else is left to convert.
        TTLog t(files, "19990101000000");
        EXPECT_EQ(t.ttlstat, -1) << set.front();
        EXPECT_TRUE(t.Files.empty());
    }
    std::vector<fs::path> files{kLogs / "tlog" / "text_Plan_F3_TX_20240101100800.bin", kLogs / "tlog" / "three_x.bin",
                                kLogs / "tlog" / "nothing.bin"};
    // The call removes files without a signature from the list in place and returns how many stay.
    // A file that does not exist is dropped in the same way.
    EXPECT_EQ(TTLog::CheckSignatures(files), 1);
    EXPECT_EQ(files.at(0).filename(), "three_x.bin");
}

// The control point and beam hold axes become integer fields: -2^31 converts,
// a value beyond 32 bits or none at all refuses the file with its reason.
TEST(TrajectoryLog, IntegerAxesWithinThirtyTwoBits) {
    {
        TTLog t({kLogs / "tlog" / "int41_Plan_F1_TX_20240101100900.bin"}, "19990101000000");
        ASSERT_EQ(t.ttlstat, 0) << t.Error;
        EXPECT_EQ(t.Files.at(0).BankA, Lines(kLogs / "tlog" / "int41_Plan_F1_TX_20240101100900.A.txt"));
        EXPECT_EQ(Fields(t.Files[0].BankA.at(7)).at(2), "-2147483648");
    }
    for (const char* name : {"big41_Plan_F1_TX_20240101101000.bin", "nan42_Plan_F1_TX_20240101101100.bin"}) {
        SCOPED_TRACE(name);
        TTLog t({kLogs / "tlog" / name}, "19990101000000");
        EXPECT_EQ(t.ttlstat, -1);
        EXPECT_EQ(t.Error, std::string(name) + ": snapshot 1: the control point or beam hold is not a 32-bit integer");
        // Through the log set: the reason, then the refusal.
        MachineLogSet set;
        std::vector<std::string> said;
        set.OnMessage = [&](LogMsgKind, const std::string& s) { said.push_back(s); };
        TMachine linac(nullptr, 1, 2);
        // The project needs at least one field, otherwise LoadLogs would stop with the error for a
        // missing machine before it came to the file.
        linac.ResetFields(1);
        // Selecting the file succeeds; its content is refused only when it is loaded.
        ASSERT_TRUE(set.SelectFiles({kLogs / "tlog" / name}));
        EXPECT_FALSE(set.LoadLogs(linac));
        EXPECT_EQ(said, (std::vector<std::string>{"  Error: " + t.Error, LogErrorText(leWrongFiles)}));
    }
}

TEST(TrajectoryLog, TooManyFilesRefused) {
    // One path too many, all the same file. Taking one away reaches the limit exactly, which is
    // accepted, so repeated paths are no obstacle.
    std::vector<fs::path> files(kTlogMaxFiles + 1, kLogs / "tlog" / "three_x.bin");
    EXPECT_EQ(TTLog(files, "x").ttlstat, -1);
    files.pop_back();
    EXPECT_EQ(TTLog(files, "x").ttlstat, 0);
}

// ------------------------------------------------------------ Dynalog sets

class LogSet : public ::testing::Test {
protected:
    TMachine linac{nullptr, 1, 2};
    std::vector<std::pair<LogMsgKind, std::string>> said;
    MachineLogSet set;
    vtest::TempDir dir;

    void SetUp() override {
        set.OnMessage = [this](LogMsgKind k, const std::string& s) { said.emplace_back(k, s); };
        Plan(3, kUID);
    }
    void Plan(int beams, const std::string& uid) {
        linac.ResetFields(beams);
        linac.nBeams = beams;
        linac.PlanUID = uid;
        for (int i = 0; i < beams; ++i) {
            linac.Field(i).MLC.NLeaves = 60;
            // Weights of 0.1, 0.2 and 0.3 make a mix-up of beams visible in the relative weights.
            linac.Field(i).weight = 0.1 * (i + 1);
        }
    }
    std::vector<fs::path> Folder(const std::string& name) {
        std::vector<fs::path> files;
        // The directory gives the files in no fixed order and may hold other files, such as the
        // expected results. Ordering them is left to the log set.
        for (const auto& e : fs::directory_iterator(kLogs / "dlg" / name))
            if (e.path().extension() == ".dlg") files.push_back(e.path());
        return files;
    }
    bool Open(const std::string& name) { return set.SelectFiles(Folder(name)) && set.LoadLogs(linac); }
    std::string Last() const { return said.empty() ? std::string() : said.back().second; }
    // Warnings count as well: anything that is not plain information is returned.
    std::vector<std::string> Errors() const {
        std::vector<std::string> e;
        for (const auto& [k, s] : said)
            if (k != LogMsgKind::Info) e.push_back(s);
        return e;
    }
};

TEST_F(LogSet, OrdersBeamsAndWalksLikeTheReference) {
    for (const char* name : {"order312", "split"}) {
        SCOPED_TRACE(name);
        said.clear();
        // "split": beam 2 delivered in two parts, three pairs of a two-beam plan.
        Plan(std::string(name) == "split" ? 2 : 3, kUID);
        ASSERT_TRUE(Open(name)) << Last();
        EXPECT_TRUE(Errors().empty()) << Last();
        EXPECT_FALSE(set.ArbitraryPlanFlg);
        const auto expected = Lines(kLogs / "dlg" / name / "expected.txt");
        // The first line is a label of 6 characters followed by the stems of the A files in slot
        // order.
        std::istringstream order(expected.at(0).substr(6));
        for (int32_t slot = 0; slot < set.nF2; ++slot) {
            std::string stem;
            order >> stem;
            EXPECT_EQ(fs::path(set.Files[static_cast<size_t>(slot)].Path).stem(), stem);
            // The A files fill the slots from 0 to nF2 - 1, and the B partner of a slot lies nF2
            // places further on.
            EXPECT_EQ(fs::path(set.Files[static_cast<size_t>(slot + set.nF2)].Path).stem(), "B" + stem.substr(1));
        }
        for (size_t i = 1; i < expected.size(); ++i) {
            auto m = Items(expected[i]);
            int32_t step = 0;
            ASSERT_TRUE(ParseInt(m["step"], step));
            // Parsed straight into the set, so the tolerance is in force for the count or walk
            // that follows.
            ASSERT_TRUE(ParseDouble(m["tolerance"], set.Tolerance));
            const bool tol = m["tol"] == "1", uniform = m["uniform"] == "1";
            // Lines beginning with this word give only the number of records over the whole set;
            // the others describe the walk of a single slot.
            if (expected[i].rfind("realseg", 0) == 0) {
                EXPECT_EQ(std::to_string(set.UpdateRealSegs(step, tol, uniform)), m["count"]) << expected[i];
                continue;
            }
            int32_t slot = 0;
            ASSERT_TRUE(ParseInt(m["slot"], slot));
            std::string lines, mus;
            int32_t index = 0;
            ASSERT_TRUE(set.WalkRecords(
                slot, step,
                [&](const LogRecord& r) {
                    // Index counts the records handed out, from 0 without gaps, whereas Line is
                    // the row in the file and may jump when records are skipped.
                    EXPECT_EQ(r.Index, index++);
                    EXPECT_EQ(r.Slot, slot);
                    lines += (lines.empty() ? "" : ",") + std::to_string(r.Line);
                    mus += (mus.empty() ? "" : ",") + std::to_string(Trunc(r.MU));
                },
                tol, uniform, false));
            EXPECT_EQ(lines, m["lines"]) << expected[i];
            EXPECT_EQ(mus, m["mus"]) << expected[i];
        }
    }
}

TEST_F(LogSet, HeaderValuesAndWeights) {
    ASSERT_TRUE(Open("order312"));
    EXPECT_TRUE(Errors().empty());
    EXPECT_FALSE(set.ArbitraryPlanFlg);
    // The order is that of the beam numbers and not of the delivery: beam 3 was logged first, at
    // 10:00:00.
    EXPECT_EQ(set.BeamItems, (std::vector<std::string>{"1 / 10:05:00", "2 / 10:10:00", "3 / 10:00:00"}));
    EXPECT_EQ(set.PatName, "John Doe");
    EXPECT_EQ(set.PatientID, "PAT01");
    EXPECT_EQ(set.PlanUIDText, kUID);
    EXPECT_EQ(set.Date, "2024/01/01");
    EXPECT_EQ(set.mlcNL, 60);
    EXPECT_EQ(set.timeres, 50);
    // Weights: beams x the weight of each beam's fields.
    ASSERT_EQ(set.RW.size(), 3u);
    EXPECT_DOUBLE_EQ(set.RW[0], 3 * 0.1);
    // 0.1 * 3 in double arithmetic is 0.30000000000000004, the weight the fixture gave the third
    // field.
    EXPECT_DOUBLE_EQ(set.RW[2], 3 * 0.30000000000000004);
    // First record of beam 2 (on from the start): its whole dose fraction; gantry of itself.
    LogRecord r;
    ASSERT_TRUE(set.DecodeRecord(1, 0, r));
    EXPECT_EQ(r.DoseFraction, 2083);
    EXPECT_DOUBLE_EQ(r.Gantry, 200.0);
    EXPECT_DOUBLE_EQ(r.Y1, 5.2);
    EXPECT_DOUBLE_EQ(r.CarriageExpected, 3852 / 512.0);
    ASSERT_TRUE(set.DecodeRecord(1, 1, r));
    EXPECT_DOUBLE_EQ(r.Gantry, 200.0); // from the previous line
    // The leaf-error spike of beam 1, record 5, bank B leaf 3.
    ASSERT_TRUE(set.DecodeRecord(0, 5, r));
    EXPECT_EQ(r.MaxErrorLeaf, 3);
    // Leaf positions are in units of 1/512, and the error figure is scaled by 10: 80 units give
    // 1.5625.
    EXPECT_NEAR(r.MaxError, 10.0 * 80 / 512.0, 1e-12);
}

TEST_F(LogSet, PlanChecks) {
    // A foreign UID is a warning and not a refusal. The set still opens, but the weights become 1
    // because those of the plan do not apply.
    Plan(3, "1.2.826.0.1.3680043.9.7777.1.99");
    ASSERT_TRUE(Open("order312"));
    EXPECT_TRUE(set.ArbitraryPlanFlg);
    EXPECT_EQ(Errors(), std::vector<std::string>{LogErrorText(leUID)});
    EXPECT_EQ(said.back().first, LogMsgKind::Warning);
    EXPECT_EQ(set.RW, (std::vector<double>{1, 1, 1}));
    // The same UID without separators, but a different number of beams.
    said.clear();
    // The two literals join into the digits of the log UID without its dots. The match must ignore
    // separators, so here it is the number of beams, 2 against 3, that marks the plan as foreign.
    Plan(2, "12826013680043977771" "2");
    ASSERT_TRUE(Open("order312"));
    EXPECT_TRUE(set.ArbitraryPlanFlg);
    EXPECT_EQ(set.RW, (std::vector<double>{1, 1, 1}));
    // Stored without separators and three beams: weights from the plan.
    said.clear();
    Plan(3, "12826013680043977771" "2");
    ASSERT_TRUE(Open("order312"));
    EXPECT_FALSE(set.ArbitraryPlanFlg);
    // A beam in two parts: the distinct beam numbers count, not the pairs.
    for (const int beams : {2, 3}) {
        said.clear();
        Plan(beams, kUID);
        ASSERT_TRUE(Open("split"));
        EXPECT_EQ(set.DistinctBeams(), 2);
        // The split folder has three pairs but only two beam numbers. It therefore fits the plan
        // of two beams and not the plan of three.
        EXPECT_EQ(set.ArbitraryPlanFlg, beams != 2) << beams;
        EXPECT_EQ(Errors().empty(), beams == 2) << beams;
    }
    Plan(3, kUID);
    // A project MLC with other leaves; a project without fields.
    said.clear();
    // The other two fields keep 60 leaves; a mismatch in the first field is enough for a refusal.
    linac.Field(0).MLC.NLeaves = 40;
    EXPECT_FALSE(Open("order312"));
    EXPECT_EQ(Last(), LogErrorText(leMLC));
    linac.ResetFields(0);
    EXPECT_FALSE(Open("order312"));
    EXPECT_EQ(Last(), LogErrorText(leNoLinac));
}

TEST_F(LogSet, SamplingStep) {
    const struct {
        const char* text;
        int32_t timeres, step;
    } cases[] = {{"150", 50, 3}, {"40", 50, 1}, {"99", 50, 1}, {"100", 50, 2}, {"40", 20, 2}, {"abc", 50, 1},
                 {"", 20, 1}, {"-300", 50, 1}, {"1000", 20, 50}};
    // The step is the wanted time divided by the time resolution, truncated and at least 1: 150 /
    // 50 = 3, while 99 / 50 gives 1. Text that is no number, an empty text and a negative time
    // give 1 as well.
    for (const auto& c : cases) EXPECT_EQ(SamplingStep(c.text, c.timeres), c.step) << c.text << " " << c.timeres;
}

TEST_F(LogSet, ErrorTexts) {
    const struct {
        int32_t code;
        const char* text;
    } cases[] = {
        {0, "  Error: None"},
        {1, "  Format error found in row 17 while decoding the file"},
        {2, "  Format error found in the header"},
        {3, "  Error: Cannot read the number of leaves in the header"},
        {4, "  Error: Files do not belong to the same treatment sesion"},
        {5, "  Error: reading dynalog files"},
        {6, "  Error: The files has not the expected name. MLC carriages cannot be identified"},
        {7, "  Error: wrong files selected"},
        {8, "  Error: wrong files selected. The files have not the same patient ID"},
        {9, "  Error: Cannot read the beam number "},
        {10, "  Error: Version must be B"},
        {11, "  Error: The number of leaves of the MLC in the dynalog files does not match the one of the MLC in the "
             "current plan"},
        {12, "  Warning: The UID in the dynalog files does not match the one of the Plan"},
        {13, "  Error: There is not linac created for the project"},
        {14, "  Error: Unable to find dynalog or trajectory files in the specified path"},
        {15, "  Abort command received!"},
        {16, ""},
        {17, ""},
        {18, "  Error: One or more fields of the patient name is empty"},
        {19, "  Error: The MLC code in the trajectory file is unknown"},
    };
    // Row 17 is passed for each code but shows up only in the format error. The texts are compared
    // letter by letter, including the two leading spaces; codes 16 and 17 have no text.
    for (const auto& c : cases) EXPECT_EQ(LogErrorText(c.code, 17), c.text) << c.code;
}

TEST_F(LogSet, FormatErrorEndsTheWalk) {
    Plan(1, kUID);
    ASSERT_TRUE(Open("bad"));
    int32_t n = 0;
    EXPECT_FALSE(set.WalkRecords(0, 1, [&](const LogRecord&) { ++n; }, false, true, false));
    // Rows count from 0: rows 0 to 3 are handed out before row 4 fails. Records already passed on
    // are not taken back, so a caller has to drop them when the walk returns false.
    EXPECT_EQ(n, 4);
    EXPECT_EQ(Last(), LogErrorText(leFormat, 4));
    // A count over a broken file is -1 and not a partial number, and the processing flag must be
    // down again afterwards.
    EXPECT_EQ(set.UpdateRealSegs(1, false, true), -1);
    EXPECT_FALSE(set.ProcessingFlg);
}

// Segment, beam hold, beam on and field 5 are integers: read as such over the
// whole 32-bit range, compared without overflow, refused beyond it.
TEST_F(LogSet, IntegerFieldsKeepEveryValueOfTheirRange) {
    Plan(1, kUID);
    linac.Field(0).MLC.NLeaves = 2;
    const auto write = [&](const std::vector<std::string>& heads) {
        for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
        std::vector<std::string> l{"B", "Doe, John, PAT01", kUID + ",1", "0", "2", "0"};
        // The six fields of the head are followed by eight more and by four for each of 2 leaves,
        // 22 in all. Both banks get the same lines, because differing heads would be refused as
        // separate sessions.
        for (const auto& h : heads) l.push_back(h + ",1800,1800,50,50,50,50,0,0,512,512,512,512,1024,1024,1024,1024");
        for (const char* bank : {"A", "B"})
            EXPECT_TRUE(SaveTextLines(dir / (std::string(bank) + "20240101100000_PAT01.dlg"), l, LineEnd::LF));
        said.clear();
        return set.SelectFiles({dir / "A20240101100000_PAT01.dlg", dir / "B20240101100000_PAT01.dlg"}) &&
               set.LoadLogs(linac);
    };
    // dose, segment, hold, on, field 4, field 5
    ASSERT_TRUE(write({"0,16777217,0,1,0,2147483647", "100,2147483647,-2147483648,1,0,-2147483648",
                       "200,2147483647,0,+1,0,5"}))
        << Last();
    const struct {
        int32_t r, segment, hold, on, field5;
    } records[] = {
        {0, 16777217, 0, 1, 2147483647},
        {1, INT32_MAX, INT32_MIN, 1, INT32_MIN},
        {2, INT32_MAX, 0, 1, 5},
    };
    for (const auto& c : records) {
        SCOPED_TRACE(c.r);
        LogRecord r;
        ASSERT_TRUE(set.DecodeRecord(0, c.r, r));
        EXPECT_EQ(r.Segment, c.segment);
        EXPECT_EQ(r.BeamHold, c.hold);
        EXPECT_EQ(r.BeamOn, c.on);
        EXPECT_EQ(r.Field5, c.field5);
    }
    const auto lines = [&](bool uniform) {
        std::string out;
        EXPECT_TRUE(set.WalkRecords(0, 1, [&](const LogRecord& r) { out += std::to_string(r.Line); }, false,
                                    uniform, false));
        return out;
    };
    // In 32-bit arithmetic 1 + 2^31 would overflow, and record 1 would be lost.
    EXPECT_EQ(lines(true), "012");  // on 1 minus hold -2^31 is at least 1
    // Record 1 shares its segment number with record 2 and is dropped. The one-digit line numbers
    // are simply joined.
    EXPECT_EQ(lines(false), "02");  // the last record of each segment, the file's last one too
    // Beyond 32 bits, or not an integer: a format error at that row.
    const struct {
        const char* head;
    } refused[] = {{"0,2147483648,0,1,0,0"}, {"0,0,-2147483649,1,0,0"}, {"0,0,0,1.5,0,0"},
                   {"0,0,0,1,0,99999999999"}, {"0,1e3,0,1,0,0"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.head);
        // The first record is valid and the second is not. Loading still succeeds, and the bad row
        // appears only in the walk, as row 1.
        ASSERT_TRUE(write({"0,0,0,1,0,0", c.head})) << Last();
        // Without a callback the walk merely checks the records.
        EXPECT_FALSE(set.WalkRecords(0, 1, nullptr, false, true, false));
        EXPECT_EQ(Last(), LogErrorText(leFormat, 1));
    }
}

// Writes a Dynalog pair from the lines of a fixture, changed by `edit`.
class LogSetEdits : public LogSet {
protected:
    // Runs the edit on each file of the set and saves the result under the same name, since
    // pairing goes by the names. The edit gets the name so that it can change one bank or one beam
    // only.
    std::vector<fs::path> Copy(const std::function<void(const std::string& name, std::vector<std::string>&)>& edit) {
        std::vector<fs::path> out;
        for (const auto& p : Folder("order312")) {
            auto lines = Lines(p);
            edit(p.filename().string(), lines);
            const auto to = dir.path() / p.filename();
            EXPECT_TRUE(SaveTextLines(to, lines, LineEnd::LF));
            out.push_back(to);
        }
        return out;
    }
    int32_t OpenError(const std::vector<fs::path>& files) {
        said.clear();
        // Cleared first, so that a code left by an earlier attempt cannot pass for the result of
        // this one.
        set.LastError = leNone;
        if (set.SelectFiles(files) && set.LoadLogs(linac)) return 0;
        return set.LastError;
    }
};

TEST_F(LogSetEdits, BadSetsAreRefusedWithTheirCode) {
    using Edit = std::function<void(const std::string&, std::vector<std::string>&)>;
    const struct {
        const char* what;
        Edit edit;
        int32_t code;
    } cases[] = {
        {"version", [](const std::string&, auto& l) { l[0] = "A"; }, leVersion},
        {"beam number", [](const std::string& n, auto& l) { if (n == "A20240101101000_PAT01.dlg") l[2] = kUID + ",two"; }, leBeamNumber},
        {"two-field name", [](const std::string&, auto& l) { l[1] = "Patient ID:,Anonymous"; }, lePatientName},
        {"other patient", [](const std::string& n, auto& l) { if (n[0] == 'B') l[1] = "Doe, John, PAT02"; }, lePatientID},
        {"leaves", [](const std::string&, auto& l) { l[4] = "sixty"; }, leLeaves},
        {"too many leaves", [](const std::string&, auto& l) { l[4] = "121"; }, leLeaves},
        {"no leaves", [](const std::string&, auto& l) { l[4] = "0"; }, leLeaves},
        {"short header", [](const std::string&, auto& l) { l.resize(4); }, leHeader},
        {"lines differ", [](const std::string& n, auto& l) { if (n[0] == 'B') l.pop_back(); }, leSession},
        {"head differs", [](const std::string& n, auto& l) { if (n[0] == 'B') l[8] = "9" + l[8]; }, leSession},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
        EXPECT_EQ(OpenError(Copy(c.edit)), c.code);
    }
    // Too few leaf fields in a record: a format error at that row when walked.
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
    ASSERT_EQ(OpenError(Copy([](const std::string& n, auto& l) {
                  // Cuts the last field off record 2 of beam 1, the pair logged at 10:05. Loading
                  // does not notice it.
                  if (n == "A20240101100500_PAT01.dlg") l[8] = l[8].substr(0, l[8].rfind(','));
              })),
              0);
    EXPECT_FALSE(set.WalkRecords(0, 1, nullptr, false, true, false));
    EXPECT_EQ(Last(), LogErrorText(leFormat, 2));
}

TEST_F(LogSetEdits, FileChoiceAndPairing) {
    auto files = Folder("order312");
    // Sorted, the three A files come first and the B files follow in the same time order, so i and
    // i + 3 are partners.
    std::sort(files.begin(), files.end());
    // Three files; one file.
    EXPECT_EQ(OpenError({files[0], files[1], files[2]}), leWrongFiles);
    EXPECT_EQ(OpenError({files[0]}), leWrongFiles);
    // Two A files: no B partner.
    EXPECT_EQ(OpenError({files[0], files[1]}), leWrongFiles);
    // An A file whose characters 10 to 15 differ from its B file's.
    EXPECT_EQ(OpenError({files[0], files[4]}), leWrongFiles);
    // Both names carry 100500 at characters 10 to 15, so a single pair out of the folder is a
    // valid set.
    EXPECT_EQ(OpenError({files[1], files[4]}), 0);
    EXPECT_EQ(set.nF2, 1);
    // A short name.
    fs::copy_file(files[0], dir / "A1.dlg");
    fs::copy_file(files[3], dir / "B1.dlg");
    // These files have matching content, but names too short for the characters that pairing
    // compares.
    EXPECT_EQ(OpenError({dir / "A1.dlg", dir / "B1.dlg"}), leWrongFiles);
    // A missing file.
    EXPECT_EQ(OpenError({dir / "A20240101100000_PAT01.dlg", files[3]}), leRead);
}

TEST_F(LogSet, FolderSearch) {
    // Dynalogs of any case are found before trajectory logs.
    for (const auto& p : Folder("order312")) {
        auto name = p.filename().string();
        // Bank B gets its extension in capitals. The count of 6 below shows that case does not
        // matter and that the trajectory log is left out.
        if (name[0] == 'B') name.replace(name.size() - 3, 3, "DLG");
        fs::copy_file(p, dir / name);
    }
    fs::copy_file(kLogs / "tlog" / "three_x.bin", dir / "three_x.bin");
    ASSERT_TRUE(set.FindLogFiles(dir.path()));
    EXPECT_FALSE(set.IsTrajectory);
    EXPECT_EQ(set.nF, 6);
    EXPECT_EQ(said.at(0).second, "Searching dynalog/trajectory files in " + dir.path().string());
    EXPECT_EQ(said.at(1).second, "Dynalog files found: ");
    EXPECT_EQ(said.at(2).second, "    A20240101100000_PAT01.dlg");
    ASSERT_TRUE(set.LoadLogs(linac));
    EXPECT_EQ(set.nF2, 3);
    // Only trajectory logs (one without a signature).
    vtest::TempDir t;
    fs::copy_file(kLogs / "tlog" / "p21_Plan_F1_TX_20240101100000.bin", t / "p21_Plan_F1_TX_20240101100000.BIN");
    fs::copy_file(kLogs / "tlog" / "text_Plan_F3_TX_20240101100800.bin", t / "text.bin");
    said.clear();
    ASSERT_TRUE(set.FindLogFiles(t.path()));
    EXPECT_TRUE(set.IsTrajectory);
    // The file without a signature is dropped during the search.
    EXPECT_EQ(set.nF, 1);
    EXPECT_EQ(said.at(1).second, "Trajectory files found: ");
    ASSERT_TRUE(set.LoadLogs(linac)) << Last();
    EXPECT_EQ(set.timeres, 20);
    EXPECT_EQ(set.mlc_code, 300);
    EXPECT_EQ(set.nF2, 1);
    // The plan has three beams and the log one. The single beam gets weight 1 and not a weight
    // from the plan.
    EXPECT_EQ(set.RW, std::vector<double>{1.0});
    EXPECT_EQ(linac.Field(0).MLC.NLeaves, 60); // the project keeps its MLC
    EXPECT_EQ(set.BeamItems, std::vector<std::string>{"1 / 10:00:00"});
    // Nothing found.
    vtest::TempDir e;
    said.clear();
    EXPECT_FALSE(set.FindLogFiles(e.path()));
    EXPECT_EQ(said.back().second, LogErrorText(leNoFiles));
}

TEST_F(LogSet, TrajectoryWalkKeepsTheConvertedRecords) {
    // Two beams of one patient (the first "_" part of the name).
    fs::copy_file(kLogs / "tlog" / "p40_Plan_F1_TX_20240101100200.bin", dir / "p21_Plan_F2_TX_20240101100200.bin");
    ASSERT_TRUE(set.SelectFiles({kLogs / "tlog" / "p21_Plan_F1_TX_20240101100000.bin",
                                 dir / "p21_Plan_F2_TX_20240101100200.bin"}));
    ASSERT_TRUE(set.LoadLogs(linac)) << Last();
    ASSERT_EQ(set.nF2, 2);
    EXPECT_EQ(set.PatientID, "p21");
    // The weights add up to the number of beams. With equal MU in both files each beam gets 1.
    EXPECT_DOUBLE_EQ(set.RW[0] + set.RW[1], 2.0);
    EXPECT_DOUBLE_EQ(set.RW[0] / set.RW[1], 22.0 / 22.0);
    const auto a = Lines(kLogs / "tlog" / "p40_Plan_F1_TX_20240101100200.A.txt");
    LogRecord r;
    ASSERT_TRUE(set.DecodeRecord(1, 3, r));
    // The record index counts from the first line after the six header lines.
    const auto f = Fields(a[6 + 3]);
    double v = 0;
    ASSERT_TRUE(ParseDouble(f[0], v));
    EXPECT_EQ(r.DoseFraction, v);
    // Leaf k has its fields from 14 + 4k on, and the second of them is the actual position, in
    // units of 1/512.
    ASSERT_TRUE(ParseDouble(f[15], v));
    EXPECT_DOUBLE_EQ(r.ActA[0], v / 512.0);
    // A uniform walk of 20 ms records: every record whose previous one was on.
    EXPECT_EQ(set.UpdateRealSegs(1, false, true), 12); // two holds per file
}

} // namespace
