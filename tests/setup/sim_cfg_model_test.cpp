/*
 * Exercises the model behind the simulation settings. Begin loads a project and a number of CPU
 * cores, the Click and Set methods change the model and report whether the input was accepted, and
 * Apply writes the result to the project. The active segments decide which stop conditions and
 * which engine are open to the user, and the engine in turn restricts the stop conditions and the
 * number of processes. Most tests are tables that build a new project and model per row, so no row
 * depends on another. The longer ones follow applied settings further, into the seeds of each
 * process and the project's text form.
 */
#include "setup/SimCfgModel.h"

#include "model/Format.h"
#include "model/SeedJumps.h"
#include "model/UiServices.h"
#include "support/modpow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

using namespace voren;

namespace {

// A photon Clinac project with the given active segments (s1, s2, s2e, s3).
std::unique_ptr<TProject> MakeProject(std::array<bool, SegmentCount> active, int32_t stopMode = smHistories) {
    auto p = std::make_unique<TProject>("P", "P", "", 7, 2);
    for (std::size_t i = 0; i < SegmentCount; ++i) {
        p->SimData.SimSetups[i].Active = active[i];
        // Every segment gets the mode, active or not, so the mode the model shows does not depend
        // on which segment it reads.
        p->SimData.SimSetups[i].StopMode = stopMode;
    }
    // Cleared so that a mark seen after Apply comes from Apply.
    p->Changed = false;
    return p;
}

// The histories, time and uncertainty boxes as one value, so that a table row can compare all
// three at once.
struct Boxes {
    bool h, t, s;
    bool operator==(const Boxes&) const = default;
};

Boxes BoxesOf(const SimCfgModel& m) {
    const auto v = m.GetView();
    return {v.cbHist, v.cbTime, v.cbSig};
}

} // namespace

// The stop boxes as a transition table: the shown mode, one click, the boxes and mode after.
TEST(SimCfgModel, StopBoxTransitions) {
    enum Box { H, T, S };
    struct Case {
        bool s3;
        // The mode stored in the project. It differs from modeBefore when the model has to replace
        // it on loading, as in the last two rows.
        int32_t shownMode;
        Boxes before;
        int32_t modeBefore;
        Box box;
        bool checked;
        Boxes after;
        int32_t modeAfter;
    };
    // Modes are 1 time, 2 histories, 3 uncertainty and 4 time or histories. Uncertainty excludes
    // the others on a click: checking it in mode 4 gives {0, 0, 1} and mode 3, and checking
    // histories in mode 3 clears it again. At least one box stays checked, so unchecking the only
    // one has no effect.
    const Case cases[] = {
        {true, 2, {1, 0, 0}, 2, H, false, {1, 0, 0}, 2}, // the only condition comes back
        {true, 1, {0, 1, 0}, 1, T, false, {0, 1, 0}, 1},
        {true, 2, {1, 0, 0}, 2, T, true, {1, 1, 0}, 4},
        {true, 4, {1, 1, 0}, 4, H, false, {0, 1, 0}, 1},
        {true, 4, {1, 1, 0}, 4, T, false, {1, 0, 0}, 2},
        {true, 1, {0, 1, 0}, 1, H, true, {1, 1, 0}, 4},
        {true, 2, {1, 0, 0}, 2, S, true, {0, 0, 1}, 3},
        {true, 4, {1, 1, 0}, 4, S, true, {0, 0, 1}, 3},
        {true, 3, {0, 0, 1}, 3, S, false, {0, 0, 1}, 3}, // stays: nothing else is checked
        {true, 3, {0, 0, 1}, 3, H, true, {1, 0, 0}, 2},
        {true, 3, {0, 0, 1}, 3, T, true, {0, 1, 0}, 1},
        // mode 5 shows histories and uncertainty and stays 5 until a click
        {true, 5, {1, 0, 1}, 5, T, true, {1, 1, 0}, 4},
        {true, 5, {1, 0, 1}, 5, S, false, {1, 0, 0}, 2},
        {true, 5, {1, 0, 1}, 5, H, false, {0, 0, 1}, 3},
        // without s3, modes 3 and 5 become 4
        {false, 3, {1, 1, 0}, 4, H, false, {0, 1, 0}, 1},
        {false, 5, {1, 1, 0}, 4, T, false, {1, 0, 0}, 2},
    };
    for (const Case& c : cases) {
        // s2 is active in every row, so the model has a segment to configure even when s3 is off.
        auto p = MakeProject({false, true, false, c.s3}, c.shownMode);
        SimCfgModel m;
        m.Begin(*p, 8);
        SCOPED_TRACE(testing::Message() << "mode " << c.shownMode << " box " << c.box << " -> " << c.checked);
        EXPECT_EQ(BoxesOf(m), c.before);
        EXPECT_EQ(m.StopMode(), c.modeBefore);
        const EditCheck r = c.box == H ? m.ClickHist(c.checked) : c.box == T ? m.ClickTime(c.checked) : m.ClickSig(c.checked);
        // A click that is undone because it would leave no condition still counts as accepted.
        EXPECT_TRUE(r.Ok);
        EXPECT_EQ(BoxesOf(m), c.after);
        EXPECT_EQ(m.StopMode(), c.modeAfter);
        // Each edit is open exactly when its box is checked.
        EXPECT_EQ(m.GetView().edHist.Enabled, c.after.h);
        EXPECT_EQ(m.GetView().edTime.Enabled, c.after.t);
        EXPECT_EQ(m.GetView().edSig.Enabled, c.after.s);
    }
}

TEST(SimCfgModel, StopCaption) {
    EXPECT_EQ(SimCfgModel::StopModeText(1), "Stop condition is: Time");
    EXPECT_EQ(SimCfgModel::StopModeText(2), "Stop condition is: Histories");
    EXPECT_EQ(SimCfgModel::StopModeText(3), "Stop condition is: Dose uncertainty");
    EXPECT_EQ(SimCfgModel::StopModeText(4), "Stop condition is: Time or Histories");
    // Mode 5 has no name, so the caption ends after the colon.
    EXPECT_EQ(SimCfgModel::StopModeText(5), "Stop condition is: ");
    // s3 has to be active here, otherwise mode 5 would be loaded as 4 and the caption would name a
    // condition.
    auto p = MakeProject({false, true, false, true}, 5);
    SimCfgModel m;
    m.Begin(*p, 2);
    EXPECT_EQ(m.GetView().panStop, "Stop condition is: ");
}

TEST(SimCfgModel, DoseUncertaintyNeedsS3) {
    auto p = MakeProject({true, true, false, false}, smHistories);
    SimCfgModel m;
    m.Begin(*p, 2);
    EXPECT_FALSE(m.GetView().cbSigEnabled);
    // The click is refused in the model itself, not just greyed out in the view, and the mode
    // stays as it was.
    EXPECT_FALSE(m.ClickSig(true).Ok);
    EXPECT_EQ(m.StopMode(), smHistories);
}

TEST(SimCfgModel, SegmentsLabel) {
    struct Case {
        std::array<bool, SegmentCount> a;
        const char* text;
    };
    const Case cases[] = {
        {{true, false, false, false}, "Setup applied to simulation of segments: (1)"},
        {{false, true, false, true}, "Setup applied to simulation of segments: (2, 3)"},
        {{true, true, true, true}, "Setup applied to simulation of segments: (1, 2, 2e, 3)"},
        {{false, false, true, false}, "Setup applied to simulation of segments: (2e)"},
        {{false, false, false, true}, "Setup applied to simulation of segments: (3)"},
    };
    for (const Case& c : cases) EXPECT_EQ(SimCfgModel::SegmentsText(c.a), c.text);
}

TEST(SimCfgModel, EngineRule) {
    // Engine 1 is open when s2 and s3 are active without s1 and s2e. `shown` is the engine after
    // loading: a stored 1 falls back to 0 where it is not allowed.
    struct Case {
        std::array<bool, SegmentCount> a;
        int32_t stored;
        bool allowed;
        int32_t shown;
    };
    const Case cases[] = {
        {{false, true, false, true}, 1, true, 1},  {{false, true, false, true}, 0, true, 0},
        {{true, true, false, true}, 1, false, 0},  {{false, true, false, false}, 1, false, 0},
        {{false, false, false, true}, 1, false, 0}, {{true, true, true, true}, 1, false, 0},
    };
    for (const Case& c : cases) {
        auto p = MakeProject(c.a);
        // Stored in all segments, so the result does not depend on which one the model reads.
        for (auto& s : p->SimData.SimSetups) s.SimEngine = c.stored;
        SimCfgModel m;
        m.Begin(*p, 6);
        const auto v = m.GetView();
        EXPECT_EQ(v.rbKXREnabled, c.allowed);
        EXPECT_EQ(v.rbKXR, c.shown == 1);
        EXPECT_EQ(m.Row().SimEngine, c.shown);
        // Comes last because an accepted call changes the engine checked above.
        EXPECT_EQ(m.SetEngine(1).Ok, c.allowed);
    }
}

TEST(SimCfgModel, FastEngineControls) {
    // Starts with time and histories both checked, so that the switch of engine has a time
    // condition to lock.
    auto p = MakeProject({false, true, false, true}, smTimeOrHistories);
    p->SimProcs = 3;
    SimCfgModel m;
    m.Begin(*p, 12);
    EXPECT_TRUE(m.GetView().cbTime);
    ASSERT_TRUE(m.SetEngine(1).Ok);
    auto v = m.GetView();
    EXPECT_FALSE(v.cbTimeEnabled);
    EXPECT_FALSE(v.cbSigEnabled);
    EXPECT_FALSE(v.RefreshEnabled);
    EXPECT_FALSE(v.edRTime.Enabled);
    EXPECT_FALSE(v.edTime.Enabled);
    EXPECT_FALSE(v.ProcsEnabled);
    EXPECT_TRUE(v.ProcsCollapsed);
    // The stored 3 processes give way to the 12 cores passed to Begin, and the user cannot change
    // that number with this engine.
    EXPECT_EQ(v.edProcs.Text, "12");
    EXPECT_EQ(m.Procs(), 12);
    EXPECT_TRUE(v.cbCoarseEnabled);
    EXPECT_TRUE(v.cbHist);
    EXPECT_TRUE(m.SetCoarse(true).Ok);
    EXPECT_TRUE(m.Row().Coarse);
    // With the time box disabled, unchecking it is refused as well.
    EXPECT_FALSE(m.ClickTime(false).Ok);
    // Back to zelEasy: the coarse grid is switched off.
    ASSERT_TRUE(m.SetEngine(0).Ok);
    EXPECT_FALSE(m.Row().Coarse);
    EXPECT_FALSE(m.GetView().cbCoarseEnabled);
    EXPECT_FALSE(m.SetCoarse(true).Ok);
}

TEST(SimCfgModel, Validation) {
    struct Case {
        // A pointer to the setter under test, so that one table covers all the edits.
        EditCheck (SimCfgModel::*set)(std::string_view);
        const char* text;
        bool ok;
    };
    // Most rows come in pairs around a limit, and the limits themselves are accepted: 1000 and
    // 1e14 histories, 1 and 240 processes, 30 and 20000000 for the refresh time. The two seeds
    // have different upper limits, 2147483562 and 2147483398. The process count has to be whole,
    // while the time may have a fraction and may be 0.
    const Case cases[] = {
        {&SimCfgModel::SetHist, "999", false},       {&SimCfgModel::SetHist, "1000", true},
        {&SimCfgModel::SetHist, "1e14", true},       {&SimCfgModel::SetHist, "1.5e14", false},
        {&SimCfgModel::SetHist, "many", false},      {&SimCfgModel::SetProcs, "240", true},
        {&SimCfgModel::SetProcs, "241", false},      {&SimCfgModel::SetProcs, "0", false},
        {&SimCfgModel::SetProcs, "1", true},         {&SimCfgModel::SetProcs, "2.5", false},
        {&SimCfgModel::SetSeed1, "0", false},        {&SimCfgModel::SetSeed1, "-4", false},
        {&SimCfgModel::SetSeed1, "2147483562", true}, {&SimCfgModel::SetSeed1, "2147483563", false},
        {&SimCfgModel::SetSeed2, "2147483398", true}, {&SimCfgModel::SetSeed2, "2147483399", false},
        {&SimCfgModel::SetSeed2, "1", true},         {&SimCfgModel::SetRTime, "29", false},
        {&SimCfgModel::SetRTime, "30", true},        {&SimCfgModel::SetRTime, "20000000", true},
        {&SimCfgModel::SetRTime, "20000001", false}, {&SimCfgModel::SetRTime, "-5", false},
        {&SimCfgModel::SetTime, "-1", false},        {&SimCfgModel::SetTime, "0", true},
        {&SimCfgModel::SetTime, "3600.5", true},     {&SimCfgModel::SetSig, "x", false},
        {&SimCfgModel::SetSig, "0.5", true},
    };
    for (const Case& c : cases) {
        auto p = MakeProject({true, true, false, true});
        SimCfgModel m;
        m.Begin(*p, 4);
        // The loaded values must be valid, or a failure below could not be put down to the new
        // text.
        ASSERT_TRUE(m.Validated());
        SCOPED_TRACE(c.text);
        EXPECT_EQ((m.*c.set)(c.text).Ok, c.ok);
        EXPECT_EQ(m.Validated(), c.ok);
        EXPECT_EQ(m.GetView().OkEnabled, c.ok);
        // One invalid edit is enough for Apply to refuse and return false.
        EXPECT_EQ(m.Apply(*p), c.ok);
    }
}

TEST(SimCfgModel, ValuesAreReadFromTheEdits) {
    auto p = MakeProject({true, true, false, true});
    SimCfgModel m;
    m.Begin(*p, 4);
    // The edits show the first active segment, here s1 at index 0.
    EXPECT_EQ(m.GetView().edHist.Text, Format("%.0f", {p->SimData.SimSetups[0].nHistories}));
    EXPECT_EQ(m.GetView().edSig.Text, "1.00");
    EXPECT_EQ(m.GetView().stMaxCPU, "( CPU cores detected: 4 )");
    m.SetHist("25000");
    m.SetTime("120");
    m.SetRTime("45");
    m.SetSig("0.75");
    m.SetProcs("3");
    m.SetSeed1("1234");
    m.SetSeed2("5678");
    EXPECT_EQ(m.Row().nHistories, 25000);
    EXPECT_EQ(m.Row().tTime, 120);
    EXPECT_EQ(m.Row().tRefresh, 45u);
    EXPECT_EQ(m.Row().Seed1, 1234);
    EXPECT_EQ(m.Row().Seed2, 5678);
    // Uncertainty and process count belong to the whole project, so they are read from the model
    // and not from the segment row.
    EXPECT_EQ(m.Sigma(), 0.75);
    EXPECT_EQ(m.Procs(), 3);
    // A refused text keeps the last valid value.
    m.SetHist("12");
    EXPECT_EQ(m.Row().nHistories, 25000);
    // The edit is marked invalid although the row still holds 25000.
    EXPECT_FALSE(m.GetView().edHist.Valid);
}

// "New seeds" between two runs of P processes: every stream of the new run
// (process k starts k - 1 blocks of 10^15 numbers after the segment's pair,
// through the seed library) lies past every stream of the old one. The block
// of each new stream is checked against wide arithmetic from the old pair.
TEST(SimCfgModel, NewSeedsGiveStreamsDisjointFromTheLastRun) {
    const vtest::u128 block = vtest::PowerOfTen(15);
    // Collects the start pair of every process, numbered from 1, as the project hands them out for
    // s1.
    const auto streams = [](const TProject& p) {
        std::vector<std::pair<int32_t, int32_t>> s;
        for (int32_t k = 1; k <= p.SimProcs; ++k) {
            TSimParams sp;
            EXPECT_TRUE(p.GetSimConfig(sp, 1, k, p.SimProcs)) << k;
            s.emplace_back(sp.s1, sp.s2);
        }
        return s;
    };
    // From a single process up to 240, the largest count the edit accepts.
    for (int32_t procs : {1, 4, 16, 240}) {
        SCOPED_TRACE(Format("%d processes", {procs}));
        auto p = MakeProject({true, true, false, true});
        p->SimData.SimSetups[0].Seed1 = 1111;
        p->SimData.SimSetups[0].Seed2 = 2222;
        p->SimProcs = procs;
        // Has to be taken before Apply, which overwrites the pair these streams start from.
        const auto before = streams(*p);
        SimCfgModel m;
        m.Begin(*p, 4);
        m.GenerateSeeds();
        ASSERT_TRUE(m.Apply(*p));
        const auto after = streams(*p);
        ASSERT_EQ(after.size(), static_cast<std::size_t>(procs));
        // Compares start pairs only; that the streams do not overlap further on follows from the
        // block check below.
        for (const auto& s : after)
            EXPECT_EQ(std::count(before.begin(), before.end(), s), 0) << s.first << " " << s.second;
        // The new run's blocks start where no process of the old one can reach.
        for (int32_t k = 1; k <= procs; ++k) {
            // The old run's last process starts at most MaxProcesses - 1 blocks after the old pair
            // and has one block to itself. Process 1 of the new run starts MaxProcesses blocks
            // after it, just past that, and process k another k - 1 blocks on.
            const vtest::u128 steps = block * static_cast<unsigned>(limits::MaxProcesses + k - 1);
            // The two seeds advance separately, each with its own multiplier and modulus, by the
            // same number of steps.
            EXPECT_EQ(after[k - 1].first, vtest::JumpReference(kSeed1Multiplier, kSeed1Modulus, steps, 1111)) << k;
            EXPECT_EQ(after[k - 1].second, vtest::JumpReference(kSeed2Multiplier, kSeed2Modulus, steps, 2222)) << k;
        }
        // Process 1 starts at the segment's own pair, zero blocks on, so the edits show exactly
        // its seeds.
        EXPECT_EQ(m.GetView().eds1.Text, Format("%d", {after[0].first}));
        EXPECT_EQ(m.GetView().eds2.Text, Format("%d", {after[0].second}));
    }
}

TEST(SimCfgModel, CloseQuestion) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    auto p = MakeProject({true, true, false, true});
    SimCfgModel m;
    m.Begin(*p, 4);
    // As many processes as cores is still fine; the question comes only above that number.
    m.SetProcs("4");
    EXPECT_EQ(m.CloseQuestion(), "");
    EXPECT_TRUE(m.MayClose());
    EXPECT_TRUE(ui.Questions.empty());
    m.SetProcs("8");
    // CloseQuestion just returns the text. MayClose is what asks it, which is why three calls
    // below leave three questions.
    EXPECT_EQ(m.CloseQuestion(), "Warning:\rThe number of processes set is larger than the number of CPU cores "
                                 "(4) detected.  \rThis is could be inefficient! Do you want to continue?");
    ui.Answers = {Answer::Yes};
    EXPECT_TRUE(m.MayClose());
    ui.Answers = {Answer::No};
    EXPECT_FALSE(m.MayClose());
    EXPECT_FALSE(m.MayClose()); // no answer queued: No, the default
    ASSERT_EQ(ui.Questions.size(), 3u);
    EXPECT_EQ(ui.Questions[0].Buttons, QuestionButtons::YesNo);
    EXPECT_EQ(ui.Questions[0].Default, Answer::Yes); // Yes only goes on
    // The fast engine never asks.
    auto q = MakeProject({false, true, false, true});
    // 64 processes on 4 cores would ask with the other engine; after the switch the process count
    // follows the cores.
    q->SimProcs = 64;
    SimCfgModel f;
    f.Begin(*q, 4);
    ASSERT_TRUE(f.SetEngine(1).Ok);
    EXPECT_EQ(f.CloseQuestion(), "");
}

// OK on a project with three active segments, compared with the same
// configuration made through the project's own fields.
TEST(SimCfgModel, OkWritesEveryActiveSegment) {
    auto p = MakeProject({true, true, false, true}, smHistories);
    // Refers to the project's own rows, so the checks after Apply see what was written.
    auto& ss = p->SimData.SimSetups;
    // Every segment starts with different values, so that equal ones after Apply must have been
    // copied, and kept ones can be told apart.
    for (std::size_t i = 0; i < SegmentCount; ++i) {
        ss[i].Seed1 = 100 + static_cast<int32_t>(i);
        ss[i].Seed2 = 200 + static_cast<int32_t>(i);
        ss[i].Splitting = {i != 2, static_cast<int32_t>(i) + 1, 2, 3 + static_cast<int32_t>(i)};
        ss[i].Eabs = {1000.0 * (i + 1), 10.0, 20.0};
    }
    // s1 is simulated and calculated, s2 only simulated and s3 neither, three different states
    // that Apply must not mix up.
    ss[0].Simulated = ss[0].Calculated = true;
    ss[1].Simulated = true;
    ss[2].Seed1 = 77; // inactive: untouched

    // The expected project, configured field by field.
    auto want = MakeProject({true, true, false, true}, smHistories);
    // Copies the prepared state, so it has to follow the preparation and precede Apply; from here
    // on the two projects differ only by the configuration.
    want->Assign(*p);
    // The first active segment is the template for all the others.
    TSimSetup row = ss[0];
    row.Seed1 = 4321;
    row.Seed2 = 8765;
    row.StopMode = smTimeOrHistories;
    row.nHistories = 5e6;
    row.tTime = 900;
    row.tRefresh = 120;
    for (std::size_t i : {0u, 1u, 3u}) {
        TSimSetup& w = want->SimData.SimSetups[i];
        // Saved before the whole row is overwritten: result marks and splitting belong to each
        // segment and are put back afterwards.
        const bool sim = w.Simulated, calc = w.Calculated;
        const TSplitting split = w.Splitting;
        w = row;
        w.Simulated = sim;
        w.Calculated = calc;
        w.Splitting = split;
    }
    want->Patient.Sigma = 0.5;
    want->SimProcs = 6;

    SimCfgModel m;
    m.Begin(*p, 16);
    m.SetSeed1("4321");
    m.SetSeed2("8765");
    // Histories is already checked, so this gives time or histories, the mode set in the expected
    // row.
    m.ClickTime(true);
    m.SetHist("5000000");
    m.SetTime("900");
    m.SetRTime("120");
    m.SetSig("0.5");
    m.SetProcs("6");
    ASSERT_TRUE(m.Apply(*p));
    EXPECT_TRUE(p->Changed);
    EXPECT_EQ(ss[0].Seed1, ss[1].Seed1);
    EXPECT_EQ(ss[1].Seed1, ss[3].Seed1);
    EXPECT_EQ(ss[0].Seed2, ss[3].Seed2);
    EXPECT_TRUE(ss[0].Calculated);
    EXPECT_TRUE(ss[1].Simulated);
    EXPECT_FALSE(ss[1].Calculated);
    EXPECT_FALSE(ss[3].Simulated);
    EXPECT_EQ(ss[2].Seed1, 77);
    EXPECT_EQ(ss[3].Splitting, (TSplitting{true, 4, 2, 6}));
    EXPECT_EQ(ss[3].Eabs[0], 1000.0); // the first active segment's row everywhere

    TStreamedList got, expected;
    // Comparing the whole text form also catches a change in fields that the checks above do not
    // name.
    p->Textify(got);
    want->Textify(expected);
    EXPECT_EQ(got.Strings, expected.Strings);
}

TEST(SimCfgModel, CpuCount) {
    // The count depends on the machine, so only its lower bound can be checked.
    EXPECT_GE(SimCfgModel::DetectCpuCount(), 1);
}
