/*
 * Pins down the result type of an edit check: accepted by default, converting to bool as its Ok
 * flag, and handing the hint on unchanged.
 */
#include "model/EditCheck.h"

#include <gtest/gtest.h>

using voren::EditCheck;

TEST(EditCheck, AcceptAndRejectCarryTheHint) {
    struct Case {
        EditCheck check;
        bool ok;
        const char* hint;
    };
    // A rejection may carry an empty hint, so only Ok tells the outcome.
    const Case cases[] = {
        {EditCheck{}, true, ""},
        {EditCheck::Accept(), true, ""},
        {EditCheck::Reject("Enter a number between 1 and 100"), false, "Enter a number between 1 and 100"},
        {EditCheck{false, ""}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hint);
        EXPECT_EQ(c.check.Ok, c.ok);
        EXPECT_EQ(static_cast<bool>(c.check), c.ok);
        EXPECT_EQ(c.check.Hint, c.hint);
    }
}
