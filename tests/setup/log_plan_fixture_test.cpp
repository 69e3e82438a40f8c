// The three-beam Dynalog set against the committed project of its plan: the
// plan check, the relative beam weights, the actual map from the planned
// leaves and the fields of the rebuilt plan, each against the reference
// values of tools/make_machinelog_fixtures.py.
#include "model/Field.h"
#include "model/Format.h"
#include "model/Machine.h"
#include "model/Project.h"
#include "model/TextFile.h"
#include "model/UiServices.h"
#include "setup/LogFluence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace fs = std::filesystem;
using namespace voren;

namespace {

const fs::path kLogs = fs::path(VOREN_FIXTURES_DIR) / "machinelogs";

// Uses EXPECT because ASSERT cannot return from a function with a result. A token that does not
// parse is reported but still takes its place in the list, so the later numbers keep their
// positions.
std::vector<double> Numbers(std::istringstream& in) {
    std::vector<double> out;
    std::string t;
    while (in >> t) {
        double v = 0;
        EXPECT_TRUE(ParseDouble(t, v)) << t;
        out.push_back(v);
    }
    return out;
}

// Loads the committed project first and then opens the logs against its machine, so the plan data
// come from the project file and not from values set in the test. Members are built in the order
// declared: the UI services exist before the project and outlive it.
class LogPlanFixture : public ::testing::Test {
protected:
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    TProject p{"X", "X", "", 6, 2};
    MachineLogSet set;
    LogGlobals g;
    std::vector<std::string> said;

    void SetUp() override {
        ASSERT_TRUE(p.LoadFromFile(kLogs / "project" / "LOGS.vpj"));
        Open();
    }
    // Starts from a fresh set, so nothing of an earlier opening survives; the message handler has
    // to be attached again for that reason. The list of messages is not cleared here and adds up
    // over repeated calls.
    void Open() {
        set = MachineLogSet{};
        set.OnMessage = [this](LogMsgKind, const std::string& s) { said.push_back(s); };
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(kLogs / "dlg" / "order312"))
            if (e.path().extension() == ".dlg") files.push_back(e.path());
        ASSERT_TRUE(set.SelectFiles(files) && set.LoadLogs(p.Linac()));
        ASSERT_TRUE(GetGlobalParams(set, g));
    }
};

TEST_F(LogPlanFixture, PlanCheckAndBeamWeights) {
    const TMachine& L = p.Linac();
    ASSERT_EQ(L.nBeams, 3);
    ASSERT_EQ(L.nFields(), 6);
    EXPECT_FALSE(set.ArbitraryPlanFlg);
    EXPECT_TRUE(said.empty());
    ASSERT_EQ(set.RW.size(), 3u);
    // Each beam has two fields, at 2b and 2b + 1. Its relative weight is the number of beams times
    // the sum of both field weights.
    for (int b = 0; b < 3; ++b)
        EXPECT_DOUBLE_EQ(set.RW[size_t(b)], 3 * (L.Field(2 * b).weight + L.Field(2 * b + 1).weight)) << b;
    // Another plan: a warning and weights of 1.
    p.Linac().PlanUID = "128260136800439777713";
    Open();
    EXPECT_TRUE(set.ArbitraryPlanFlg);
    // The first opening added no message, so this one belongs to the second.
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], LogErrorText(leUID));
    for (double w : set.RW) EXPECT_EQ(w, 1.0);
}

TEST_F(LogPlanFixture, ActualMapFromThePlannedLeaves) {
    const auto edges = LeafEdges(LeafWidthsOfCode(p.Linac().Field(0).MLC.Code, set.mlcNL));
    BeamFluence f;
    ReconstructOptions o;
    o.Step = 2;
    o.Uniform = true;
    o.ToleranceOn = false;
    o.FromExpected = true;
    ASSERT_TRUE(CalcFluence(set, g, p.Linac(), 1, o, edges, f));
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadTextLines(kLogs / "project" / "fluence_expected.txt", lines));
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    std::istringstream in(all);
    int32_t W = 0, H = 0;
    in >> W >> H;
    ASSERT_EQ(f.Expected.W, W);
    ASSERT_EQ(f.Expected.H, H);
    const std::vector<double> want = Numbers(in);
    // The file holds the expected map and then the actual one, each W x H numbers. This check
    // keeps the index below inside the list.
    ASSERT_EQ(want.size(), 2 * size_t(W) * size_t(H));
    size_t open = 0;
    for (const FluenceMap* m : {&f.Expected, &f.Actual})
        for (size_t i = 0; i < m->v.size(); ++i) {
            // The numbers of the actual map start one map size further on.
            const double w = want[(m == &f.Actual ? m->v.size() : 0) + i];
            ASSERT_NEAR(m->v[i], w, 1e-9 * std::max(1.0, std::fabs(w))) << (m == &f.Actual ? "actual " : "expected ") << i;
            // Counts the open pixels of the actual reference map; without that, two maps of zeros
            // would pass the comparison.
            open += m == &f.Actual && w > 0;
        }
    EXPECT_GT(open, 0u); // the planned apertures are open somewhere
}

TEST_F(LogPlanFixture, RebuiltFieldsMatchTheReference) {
    const struct {
        const char* file;
        int32_t step;
        bool uniform, toleranceOn, reset, fromExpected;
        double tolerance;
    } cases[] = {{"fields_seg.txt", 1, false, true, false, false, 0.3},
                 {"fields_uni.txt", 3, true, false, false, true, 0.1},
                 {"fields_reset.txt", 2, true, false, true, false, 0.1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        set.Tolerance = c.tolerance;
        ReconstructOptions o;
        o.Step = c.step;
        o.Uniform = c.uniform;
        o.ToleranceOn = c.toleranceOn;
        o.ResetAngles = c.reset;
        o.FromExpected = c.fromExpected;
        std::unique_ptr<TMachine> out;
        ASSERT_EQ(DoConvert(set, g, p.Linac(), o, out), ReconstructResult::Done);
        std::vector<std::string> lines;
        ASSERT_TRUE(ReadTextLines(kLogs / "project" / c.file, lines));
        // A field takes three lines: a head with 14 numbers, then the leaves of bank A and of bank
        // B. The field index times 3 finds its head.
        ASSERT_EQ(lines.size() % 3, 0u);
        ASSERT_EQ(size_t(out->nFields()), lines.size() / 3);
        EXPECT_EQ(out->nBeams, 3);
        for (int32_t i = 0; i < out->nFields(); ++i) {
            SCOPED_TRACE(i);
            const TField& F = out->Field(i);
            // The first 6 characters of a head line are a label, as are the first 2 of a leaf
            // line. Reading them as numbers would fail.
            std::istringstream head(lines[3 * size_t(i)].substr(6));
            const std::vector<double> h = Numbers(head);
            ASSERT_EQ(h.size(), 14u);
            EXPECT_EQ(F.beamg, int32_t(h[0]));
            EXPECT_DOUBLE_EQ(F.bdose, h[1]);
            // The weight is a computed product, so it gets a relative margin of 1e-12; the
            // neighbouring doubles must agree to within a few units in the last place.
            EXPECT_NEAR(F.weight, h[2], 1e-12 * std::fabs(h[2]));
            EXPECT_DOUBLE_EQ(F.Jaws.x1, h[3]);
            EXPECT_DOUBLE_EQ(F.Jaws.x2, h[4]);
            EXPECT_DOUBLE_EQ(F.Jaws.y1, h[5]);
            EXPECT_DOUBLE_EQ(F.Jaws.y2, h[6]);
            EXPECT_EQ(F.MLC.Code, int32_t(h[7]));
            EXPECT_DOUBLE_EQ(F.Direction.G, h[8]);
            EXPECT_DOUBLE_EQ(F.Direction.C, h[9]);
            EXPECT_DOUBLE_EQ(F.Direction.T, h[10]);
            EXPECT_DOUBLE_EQ(F.IsoPos.X, h[11]);
            EXPECT_DOUBLE_EQ(F.IsoPos.Y, h[12]);
            EXPECT_DOUBLE_EQ(F.IsoPos.Z, h[13]);
            std::istringstream a(lines[3 * size_t(i) + 1].substr(2)), b(lines[3 * size_t(i) + 2].substr(2));
            const std::vector<double> wa = Numbers(a), wb = Numbers(b);
            ASSERT_EQ(wa.size(), 60u);
            ASSERT_EQ(wb.size(), 60u);
            for (size_t k = 0; k < 60; ++k) {
                EXPECT_DOUBLE_EQ(F.MLC.bA[k], wa[k]) << k;
                EXPECT_DOUBLE_EQ(F.MLC.bB[k], wb[k]) << k;
            }
        }
    }
}

} // namespace
