/*
 * Checks that SlotGuard runs a body, returns true if it ends normally, and turns an exception into
 * false plus either an error message or a call to the given handler.
 */
#include "model/ui/SlotGuard.h"

#include "support/uitest.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace voren;

namespace {
class SlotGuardTest : public vtest::UiFixture {};
} // namespace

TEST_F(SlotGuardTest, ABodyThatEndsReturnsTrue) {
    int ran = 0;
    EXPECT_TRUE(model::SlotGuard([&] { ++ran; }));
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(Ui.Messages.empty());
}

TEST_F(SlotGuardTest, FailuresAreReportedAndDoNotLeave) {
    struct Case {
        std::function<void()> body;
        const char* text;
    };
    // 42 is no std::exception and has no what() text, so it gets the fixed wording.
    const Case cases[] = {
        {[] { throw std::runtime_error("disk full"); }, "Error: disk full"},
        {[] { throw 42; }, "Error: unexpected failure"},
    };
    ExpectError("Error: ");
    for (const Case& c : cases) {
        // Cleared so that the count of 1 below is this case's own message.
        Ui.Messages.clear();
        EXPECT_FALSE(model::SlotGuard(c.body));
        ASSERT_EQ(Ui.Messages.size(), 1u);
        EXPECT_EQ(Ui.Messages[0].Kind, MessageKind::Error);
        EXPECT_EQ(Ui.Messages[0].Text, c.text);
    }
}

TEST_F(SlotGuardTest, AHandlerTakesTheFailureAndAMacroAbortIsQuiet) {
    std::string seen;
    EXPECT_FALSE(model::SlotGuard([] { throw std::runtime_error("bad file"); },
                                  [&](const std::string& why) { seen = why; }));
    EXPECT_EQ(seen, "bad file");
    // MacroAborted also gives false, but without a message.
    EXPECT_FALSE(model::SlotGuard([] { throw MacroAborted(); }));
    EXPECT_TRUE(Ui.Messages.empty());
}
