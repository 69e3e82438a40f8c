#include "model/MacroScript.h"

#include <gtest/gtest.h>

using namespace voren;

namespace {

TEST(MacroScript, ClearEmptiesEverySlot) {
    TSCRIPTparams p;
    EXPECT_EQ(p.SP_ParSeq[31], spEmpty);
    p.SP_pCount = 3;
    p.SP_fCount = 1;
    p.SP_iCount = 1;
    p.SP_bCount = 1;
    p.SP_ParSeq[0] = spFloat;
    p.SP_floats[0] = 2.5;
    p.SP_Integers[0] = 7;
    p.SP_bools[0] = true;
    p.SP_Strings = {"s1"};
    p.SP_Macomm = "config.simu";
    p.Clear();
    EXPECT_EQ(p.SP_pCount + p.SP_fCount + p.SP_iCount + p.SP_bCount, 0);
    EXPECT_EQ(p.SP_ParSeq[0], spEmpty);
    EXPECT_EQ(p.SP_floats[0], 0.0);
    EXPECT_EQ(p.SP_Integers[0], 0);
    EXPECT_FALSE(p.SP_bools[0]);
    EXPECT_TRUE(p.SP_Strings.empty());
    EXPECT_EQ(p.SP_Macomm, "config.simu"); // the line is the run loop's
    p.SetError();
    EXPECT_TRUE(p.Failed());
    EXPECT_EQ(p.SP_Macomm, "Script.Error");
}

TEST(MacroScript, InstalledParametersAreRestored) {
    TSCRIPTparams& builtIn = CurrentScriptParams();
    {
        TSCRIPTparams mine;
        ScopedScriptParams s(mine);
        EXPECT_EQ(&CurrentScriptParams(), &mine);
        {
            TSCRIPTparams inner;
            ScopedScriptParams s2(inner);
            EXPECT_EQ(&CurrentScriptParams(), &inner);
        }
        EXPECT_EQ(&CurrentScriptParams(), &mine);
    }
    EXPECT_EQ(&CurrentScriptParams(), &builtIn);
}

} // namespace
