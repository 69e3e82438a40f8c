// The in-flight change dialog's model: ranges, the stop box, what OK sends.
#include "setup/SimCmdModel.h"

#include <gtest/gtest.h>

using namespace voren;

namespace {

// Each limit gets a valid value, so a case differs from its neighbours just by the stop mode.
TSimParams Params(int32_t mode) {
    TSimParams p;
    p.sHist = 4000000;
    p.sTime = 3600;
    p.uTime = 60;
    p.ssMode = mode;
    return p;
}

} // namespace

TEST(SimCmdModel, ShowingReflectsTheStopModeAndDisablesOk) {
    struct Case {
        int32_t mode;
        bool hist, time, sig;
    };
    // The mode picks the checked boxes, and an edit follows its box, except that edSig stays
    // disabled even in smUncertainty, where cbSig is checked.
    for (const Case& c : {Case{smTime, false, true, false}, Case{smHistories, true, false, false},
                          Case{smUncertainty, false, false, true}, Case{smTimeOrHistories, true, true, false}}) {
        SCOPED_TRACE(c.mode);
        SimCmdModel m;
        // Begin gets 1.5 as the uncertainty, and the view gives it back with two decimals as
        // "1.50".
        m.Begin(Params(c.mode), 1.5, false);
        const auto v = m.GetView();
        EXPECT_EQ(v.cbHist, c.hist);
        EXPECT_EQ(v.cbTime, c.time);
        EXPECT_EQ(v.cbSig, c.sig);
        EXPECT_EQ(v.edHist.Enabled, c.hist);
        EXPECT_EQ(v.edTime.Enabled, c.time);
        EXPECT_FALSE(v.edSig.Enabled);
        EXPECT_TRUE(v.edRTime.Enabled);
        EXPECT_EQ(v.edHist.Text, "4000000");
        EXPECT_EQ(v.edTime.Text, "3600");
        EXPECT_EQ(v.edRTime.Text, "60");
        EXPECT_EQ(v.edSig.Text, "1.50");
        EXPECT_FALSE(v.OkEnabled) << "OK waits for a change";
        EXPECT_FALSE(m.comStop);
    }
}

TEST(SimCmdModel, RangesAreInclusive) {
    struct Case {
        // A pointer to member lets one table drive all four setters; the call needs the form
        // (m.*c.set)(text).
        EditCheck (SimCmdModel::*set)(std::string_view);
        const char* text;
        bool ok;
    };
    // The pairs sit on both sides of a bound: for SetRTime 29 fails and 30 passes, 20000000 passes
    // and 20000001 fails. Exponent notation is accepted, so "1e14" is the upper end for histories
    // and one more than that is refused.
    const Case cases[] = {
        {&SimCmdModel::SetRTime, "29", false},       {&SimCmdModel::SetRTime, "30", true},
        {&SimCmdModel::SetRTime, "20000000", true},  {&SimCmdModel::SetRTime, "20000001", false},
        {&SimCmdModel::SetHist, "0", true},          {&SimCmdModel::SetHist, "1e14", true},
        {&SimCmdModel::SetHist, "100000000000001", false}, {&SimCmdModel::SetHist, "-1", false},
        {&SimCmdModel::SetHist, "12a", false},       {&SimCmdModel::SetHist, "", false},
        {&SimCmdModel::SetTime, "0", true},          {&SimCmdModel::SetTime, "1e15", false},
        {&SimCmdModel::SetSig, "200", true},         {&SimCmdModel::SetSig, "200.5", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SimCmdModel m;
        m.Begin(Params(smTimeOrHistories), 1, false);
        // This is a copy of the whole record, so a refused text that altered any compared field
        // would show up, not just one in the edit under test.
        const TSimParams before = m.csP;
        const EditCheck r = (m.*c.set)(c.text);
        EXPECT_EQ(r.Ok, c.ok);
        if (!c.ok) {
            EXPECT_NE(r.Hint.find("Valid range: "), std::string::npos) << r.Hint;
            EXPECT_EQ(m.csP, before) << "an invalid text is never stored";
        }
    }
    SimCmdModel m;
    m.Begin(Params(smTimeOrHistories), 1, false);
    m.SetRTime("30");
    EXPECT_EQ(m.csP.uTime, 30);
    m.SetHist("2500000");
    EXPECT_EQ(m.csP.sHist, 2500000);
    EXPECT_TRUE(m.GetView().OkEnabled);
    // 30 is already stored, so the refused 29 must turn OK off and mark the edit invalid while
    // csP.uTime remains 30.
    m.SetRTime("29");
    EXPECT_FALSE(m.GetView().OkEnabled);
    EXPECT_FALSE(m.GetView().edRTime.Valid);
    EXPECT_EQ(m.csP.uTime, 30) << "the last valid value stays";
}

TEST(SimCmdModel, StopBoxAllowsOkOnlyWhileChecked) {
    SimCmdModel m;
    m.Begin(Params(smHistories), 1, false);
    // The invalid text stays in the edit through the whole test; the stop box just overrides its
    // effect on OK and CanClose.
    m.SetHist("nonsense");
    EXPECT_FALSE(m.GetView().OkEnabled);
    m.SetStop(true);
    EXPECT_TRUE(m.comStop);
    EXPECT_TRUE(m.GetView().OkEnabled) << "a stop needs no limits";
    EXPECT_TRUE(m.CanClose());
    m.SetStop(false);
    EXPECT_FALSE(m.comStop);
    EXPECT_FALSE(m.GetView().OkEnabled) << "unchecking gives the invalid edit its say again";
    EXPECT_FALSE(m.CanClose());
    m.Cancel();
    EXPECT_TRUE(m.CanClose()) << "Cancel always closes";
}

TEST(SimCmdModel, OnlyTheRefreshTimeWhenUpTimeOnly) {
    SimCmdModel m;
    // The mode alone would enable both limits, so it is the last argument, true, that disables
    // them here.
    m.Begin(Params(smTimeOrHistories), 1, true);
    const auto v = m.GetView();
    EXPECT_FALSE(v.edHist.Enabled);
    EXPECT_FALSE(v.edTime.Enabled);
    EXPECT_TRUE(v.edRTime.Enabled);
    // A disabled edit does not block OK.
    m.SetHist("x");
    // 45 is within range and differs from the stored 60, which gives OK the change it waits for.
    m.SetRTime("45");
    EXPECT_TRUE(m.GetView().OkEnabled);
}
