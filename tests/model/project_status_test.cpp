#include "project_testing.h"

#include "model/LinacCatalogue.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

using namespace voren;

namespace {

class ProjectStatus : public ::testing::Test {
protected:
    void SetUp() override { vproj::UseProgramFolder(); }
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
};

struct Flags {
    bool act, sim, calc;
    bool operator==(const Flags&) const = default;
};

Flags FlagsOf(const TProject& p, Segments s) {
    const TSimSetup& x = p.SimData.Setup(s);
    return {x.Active, x.Simulated, x.Calculated};
}

void SetFlags(TProject& p, Segments s, Flags f) {
    TSimSetup& x = p.SimData.Setup(s);
    x.Active = f.act;
    x.Simulated = f.sim;
    x.Calculated = f.calc;
}

std::string Text(Flags f) {
    return std::string(f.act ? "A" : "-") + (f.sim ? "S" : "-") + (f.calc ? "C" : "-");
}

} // namespace

TEST_F(ProjectStatus, ChangeStatusCodes) {
    struct Case {
        int32_t code;
        Flags from, to;
    };
    const Flags none{false, false, false}, all{true, true, true};
    const Case cases[] = {
        {1, none, {true, false, false}},
        {2, none, {false, true, false}},
        {6, none, {false, true, true}},
        {65534, all, {false, true, true}},
        {65533, all, {true, false, false}},
        {65529, all, {true, true, false}},
        {-2, all, {false, true, true}},
        {-3, all, {true, false, false}},
        {-7, all, {true, true, false}},
        {0, none, none},
        {3, all, all},
        {65534 + 65536, all, all},
        {-1, all, all},
        {7, none, none},
    };
    for (const Case& c : cases) {
        for (bool chg : {false, true}) {
            SCOPED_TRACE("code " + std::to_string(c.code) + (chg ? " marked" : ""));
            TProject p("p", "p", "p.vpj", 7, 1);
            for (Segments s : AllSegments) SetFlags(p, s, c.from);
            p.Changed = false;
            p.sChFlg = {!chg, !chg, !chg, !chg};
            p.ChangeStatus(Segments::s2, c.code, chg);
            EXPECT_EQ(Text(FlagsOf(p, Segments::s2)), Text(c.to));
            for (Segments s : {Segments::s1, Segments::s2e, Segments::s3}) EXPECT_EQ(FlagsOf(p, s), c.from);
            EXPECT_TRUE(p.Changed);
            EXPECT_EQ(p.segHasChanged(Segments::s2), chg);
            EXPECT_EQ(p.segHasChanged(Segments::s1), !chg);
        }
    }
}

TEST_F(ProjectStatus, QueryStatusAnswersOnlyTheSettingCodes) {
    TProject p("p", "p", "p.vpj", 7, 1);
    SetFlags(p, Segments::s3, {true, false, true});
    EXPECT_TRUE(p.QueryStatus(Segments::s3, StatusActive));
    EXPECT_FALSE(p.QueryStatus(Segments::s3, StatusSimulated));
    EXPECT_TRUE(p.QueryStatus(Segments::s3, StatusCalculated));
    for (int32_t code : {0, 3, 65534, 65533, 65529, -2, -3, -7})
        EXPECT_FALSE(p.QueryStatus(Segments::s3, code));
}

TEST_F(ProjectStatus, ChangeStatusFOrderSimActCalc) {
    TProject p("p", "p", "p.vpj", 7, 1);
    SetFlags(p, Segments::s3, {true, true, true});
    p.SetAllAsUnchanged();
    p.ChangeStatusF(Segments::s3, false, false, true);
    EXPECT_EQ(Text(FlagsOf(p, Segments::s3)), "-SC");
    EXPECT_TRUE(p.segHasChanged(Segments::s3));
    p.ChangeStatusF(Segments::s3, true, true, false);
    EXPECT_EQ(Text(FlagsOf(p, Segments::s3)), "AS-");
    p.ChangeStatusF(Segments::s3, false, false, false);
    EXPECT_EQ(Text(FlagsOf(p, Segments::s3)), "---");
}

TEST_F(ProjectStatus, ChangeFlagsAreSeparateFromChanged) {
    TProject p("p", "p", "p.vpj", 7, 1);
    p.Changed = false;
    p.SetChgFlg(Segments::s2e, true);
    EXPECT_TRUE(p.segHasChanged(Segments::s2e));
    EXPECT_FALSE(p.Changed);
    p.SetAllAsUnchanged();
    EXPECT_EQ(p.sChFlg, (std::array<bool, 4>{}));
    EXPECT_FALSE(p.Changed);
}

// Every mask value in both modes. Segments in the mask start active and the
// others start simulated and calculated, so that the untouched ones show.
TEST_F(ProjectStatus, SimulationStatusOverEveryMask) {
    // Expected flags of s1, s2, s2e, s3 for each effective mask; "u" = untouched.
    const char* table[16][4] = {
        /* 0 */ {"u", "u", "u", "u"},
        /* 1 */ {"-SC", "---", "---", "---"},
        /* 2 */ {"u", "-SC", "---", "---"},
        /* 3 */ {"-S-", "-SC", "---", "---"},
        /* 4 */ {"u", "u", "-SC", "---"},
        /* 5 */ {"u", "u", "u", "u"},
        /* 6 */ {"u", "-S-", "-SC", "---"},
        /* 7 */ {"-S-", "-S-", "-SC", "---"},
        /* 8 */ {"u", "u", "u", "-SC"},
        /* 9 */ {"u", "u", "u", "u"},
        /* 10 */ {"u", "-S-", "u", "-SC"},
        /* 11 */ {"-S-", "-S-", "-S-", "-SC"},
        /* 12 */ {"u", "u", "-S-", "-SC"},
        /* 13 */ {"u", "u", "u", "u"},
        /* 14 */ {"u", "-S-", "-S-", "-SC"},
        /* 15 */ {"-S-", "-S-", "-S-", "-SC"},
    };
    for (int32_t mode : {OpModeElectron, OpModePhoton}) {
        for (int32_t bits = 0; bits < 16; ++bits) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " active bits " + std::to_string(bits));
            TProject p("p", "p", "p.vpj", 7, mode);
            p.InvalidDose = 1;
            std::array<Flags, 4> start{};
            for (Segments s : AllSegments) {
                const bool in = (bits >> SegIndex(s)) & 1;
                start[SegIndex(s)] = in ? Flags{true, false, false} : Flags{false, true, true};
                SetFlags(p, s, start[SegIndex(s)]);
            }
            p.SetAllAsUnchanged();
            p.Changed = true;
            const int32_t mask = mode == OpModeElectron ? bits : (bits & ~4);
            EXPECT_EQ(p.ActiveSegmentMask(), mask);
            p.SetSimulationStatus();
            for (Segments s : AllSegments) {
                const std::string want = table[mask][SegIndex(s)];
                const Flags got = FlagsOf(p, s);
                if (want == "u") {
                    EXPECT_EQ(Text(got), Text(start[SegIndex(s)])) << "segment " << SegIndex(s);
                } else {
                    EXPECT_EQ(Text(got), want) << "segment " << SegIndex(s);
                }
                // The results belong to the set-up they were run with.
                EXPECT_FALSE(p.segHasChanged(s)) << "segment " << SegIndex(s);
            }
            EXPECT_EQ(p.InvalidDose, 0);
            EXPECT_FALSE(p.Changed);
        }
    }
}

TEST_F(ProjectStatus, DiscardResults) {
    struct Case {
        const char* name;
        std::array<Flags, 4> flags; // s1, s2, s2e, s3
        std::array<bool, 4> changed;
        bool discard;
    };
    const Flags off{false, false, false};
    const Case cases[] = {
        {"nothing", {{off, off, off, off}}, {}, false},
        {"only s2 changed", {{off, off, off, off}}, {false, true, false, false}, true},
        {"only s3 changed", {{off, off, off, off}}, {false, false, false, true}, true},
        {"only s2e changed", {{off, off, off, off}}, {false, false, true, false}, false},
        {"s2e calculated and active", {{off, off, {true, true, true}, off}}, {}, false},
        {"s3 calculated, s1 active", {{{true, false, false}, off, off, {false, true, true}}}, {}, true},
        {"s3 calculated, s3 active", {{off, off, off, {true, true, true}}}, {}, true},
        {"s3 calculated, only s2e active",
         {{off, off, {true, false, false}, {false, true, true}}},
         {},
         false},
        {"s2 calculated, s2 active", {{off, {true, true, true}, off, off}}, {}, true},
        {"s2 calculated, s3 active", {{off, {false, true, true}, off, {true, false, false}}}, {}, false},
        {"s1 calculated and active", {{{true, true, true}, off, off, off}}, {}, true},
        {"s1 calculated, not active", {{{false, true, true}, off, off, {true, false, false}}}, {}, false},
        {"s1 simulated only, active", {{{true, true, false}, off, off, off}}, {}, false},
    };
    for (const Case& c : cases) {
        TProject p("p", "p", "p.vpj", 7, 1);
        for (Segments s : AllSegments) SetFlags(p, s, c.flags[SegIndex(s)]);
        p.sChFlg = c.changed;
        EXPECT_EQ(p.DiscardResults(), c.discard) << c.name;
    }
}

// One rule tells whether a segment's results are outdated: the set-up now
// against the one they were computed for (the project as read), so that an
// edit undone again outdates nothing; PlanEdited gives the dose's mark by it.
TEST_F(ProjectStatus, ResultsAreOutdatedWhenTheSetUpDiffersFromTheirs) {
    using S = Segments;
    struct Case {
        const char* name;
        std::function<void(TProject&)> edit;
        std::array<bool, 4> changed; // s1, s2, s2e, s3
    };
    const std::array<bool, 4> none{}, plan{false, true, true, true}, all{true, true, true, true};
    const Case cases[] = {
        {"nothing", [](TProject&) {}, none},
        {"a field added", [](TProject& p) { p.Linac().AddField(); }, plan},
        {"a field added and deleted again",
         [](TProject& p) {
             p.Linac().AddField();
             p.Linac().DeleteField(p.Linac().nFields() - 1);
         },
         none},
        {"jaws moved", [](TProject& p) { p.Linac().Field(0).Jaws.Move(2, 3, 4, 5); }, plan},
        {"isocentre moved", [](TProject& p) { p.Linac().Field(0).SetIsocenter(1, 2, 3); }, plan},
        {"initial energy", [](TProject& p) { p.Linac().Beam.ChangeEnergy(p.Linac().Beam.Einitial + 1); }, all},
        {"initial energy set back",
         [](TProject& p) {
             const double e = p.Linac().Beam.Einitial;
             p.Linac().Beam.ChangeEnergy(e + 1);
             p.Linac().Beam.ChangeEnergy(e);
         },
         none},
        {"a phase space linked as source", [](TProject& p) { p.Linac().Beam.PSFname = "/data/source"; }, none},
        {"a new geometry", [](TProject& p) { p.DoseOutdated(); }, {false, false, false, true}},
        {"a segment's change flag", [](TProject& p) { p.SetChgFlg(S::s1, true); }, {true, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TProject p("p", "p", "p.vpj", 7, 2);
        for (Segments s : AllSegments) SetFlags(p, s, {false, true, true});
        p.NoteResultsSetup(); // as read
        p.PlanEditing();
        c.edit(p);
        p.PlanEdited();
        EXPECT_EQ(p.ChangedSegments(), c.changed);
        for (Segments s : AllSegments) EXPECT_EQ(p.segHasChanged(s), c.changed[SegIndex(s)]) << SegIndex(s);
        EXPECT_EQ(p.InvalidDose, c.changed[SegIndex(S::s3)] ? 1 : 0);
    }
}

// A dose read as outdated (INVD=1), or outdated by a new geometry or a plan
// replaced, stays outdated whatever the plan becomes; a recorded run makes
// the results the set-up's again.
TEST_F(ProjectStatus, ADoseOutdatedWhateverThePlanStaysSoUntilARun) {
    TProject p("p", "p", "p.vpj", 7, 2);
    SetFlags(p, Segments::s3, {false, true, true});
    p.InvalidDose = 1;
    p.NoteResultsSetup(); // as read
    EXPECT_TRUE(p.segHasChanged(Segments::s3));
    EXPECT_FALSE(p.segHasChanged(Segments::s2));
    p.PlanEditing();
    p.Linac().AddField();
    p.Linac().DeleteField(p.Linac().nFields() - 1);
    p.PlanEdited();
    EXPECT_EQ(p.InvalidDose, 1);
    EXPECT_TRUE(p.DiscardResults());

    p.Linac().Field(0).Jaws.Move(2, 3, 4, 5);
    p.SetChgFlg(Segments::s1, true);
    SetFlags(p, Segments::s3, {true, false, false});
    p.SetSimulationStatus();
    EXPECT_EQ(p.ChangedSegments(), (std::array<bool, 4>{}));
    EXPECT_EQ(p.InvalidDose, 0);
    EXPECT_FALSE(p.DiscardResults());
    // The run's plan is the dose's now: edited and back, still valid.
    p.PlanEditing();
    p.Linac().AddField();
    p.PlanEdited();
    EXPECT_EQ(p.InvalidDose, 1);
    p.PlanEditing();
    p.Linac().DeleteField(p.Linac().nFields() - 1);
    p.PlanEdited();
    EXPECT_EQ(p.InvalidDose, 0);
}

// A run's results belong to the set-up it started with: a plan changed while
// it went (an import or an edit that reached it) leaves them outdated once the
// run is recorded, and the plan of the run is the one they come back valid for.
TEST_F(ProjectStatus, ARunsResultsBelongToTheSetUpItStartedWith) {
    TProject p("p", "p", "p.vpj", 7, 2);
    for (Segments s : {Segments::s2, Segments::s3}) SetFlags(p, s, {true, false, false});
    TJaws& jaws = p.Linac().Field(0).Jaws;
    const double x1 = jaws.x1, x2 = jaws.x2, y1 = jaws.y1, y2 = jaws.y2;
    p.NoteRunSetup();
    jaws.Move(2, 3, 4, 5);
    p.SetSimulationStatus();
    EXPECT_EQ(FlagsOf(p, Segments::s3), (Flags{false, true, true}));
    EXPECT_FALSE(p.Changed);
    EXPECT_EQ(p.InvalidDose, 1);
    EXPECT_TRUE(p.segHasChanged(Segments::s3));
    EXPECT_TRUE(p.segHasChanged(Segments::s2));
    EXPECT_FALSE(p.RunPlan.has_value()) << "noted for one run only";
    // Back to the plan the run started with: its results are valid.
    p.PlanEditing();
    jaws.Move(x1, x2, y1, y2);
    p.PlanEdited();
    EXPECT_EQ(p.InvalidDose, 0);
    EXPECT_EQ(p.ChangedSegments(), (std::array<bool, 4>{}));

    // Without a noted start (a phase space imported), the set-up as it stands.
    SetFlags(p, Segments::s3, {true, false, false});
    jaws.Move(2, 3, 4, 5);
    p.SetSimulationStatus();
    EXPECT_EQ(p.InvalidDose, 0);
    EXPECT_EQ(p.ChangedSegments(), (std::array<bool, 4>{}));
}

// "The results are outdated" is one question: the dose's mark (a file that
// says so, a new geometry, a plan imported, rebuilt or reset) and the plan
// against the dose's own are its two halves, whichever way the dose became
// outdated; without a dose there is nothing outdated.
TEST_F(ProjectStatus, ADoseIsOutdatedByItsMarkOrByItsPlan) {
    using S = Segments;
    struct Case {
        const char* name;
        bool dose;                           // s3 simulated
        std::function<void(TProject&)> way; // after the project was read
        bool outdated;
    };
    const Case cases[] = {
        {"a valid dose", true, [](TProject&) {}, false},
        {"INVD=1 in the file", true, [](TProject& p) {
             p.InvalidDose = 1;
             p.NoteResultsSetup();
         }, true},
        {"a new segmentation, a plan imported or rebuilt", true, [](TProject& p) { p.DoseOutdated(); }, true},
        {"a plan edit that tells no one", true, [](TProject& p) { p.Linac().Field(0).SetIsocenter(1, 2, 3); }, true},
        {"a plan edit told", true,
         [](TProject& p) {
             p.PlanEditing();
             p.Linac().AddField();
             p.PlanEdited();
         },
         true},
        {"a plan edited and back", true,
         [](TProject& p) {
             p.PlanEditing();
             p.Linac().AddField();
             p.PlanEdited();
             p.Linac().DeleteField(p.Linac().nFields() - 1);
             p.PlanEdited();
         },
         false},
        {"no dose, marked", false, [](TProject& p) { p.DoseOutdated(); }, false},
        {"no dose, the plan edited", false, [](TProject& p) { p.Linac().AddField(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TProject p("p", "p", "p.vpj", 7, 2);
        SetFlags(p, S::s3, {false, c.dose, c.dose});
        p.NoteResultsSetup(); // as read
        c.way(p);
        EXPECT_EQ(p.DoseIsOutdated(), c.outdated);
        EXPECT_EQ(p.segHasChanged(S::s3), c.outdated);
    }
}
