// The window-test fixture: an error the test did not announce fails it.
#include "support/uitest.h"

#include <gtest/gtest-spi.h>

using namespace voren;

namespace {

// Opens up the fixture's protected members, so a test can hold a fixture as a plain object and
// call TearDown itself.
class Probe : public vtest::UiFixture {
public:
    // Pure virtual in the gtest base class, so a Probe could not be created without it.
    void TestBody() override {}
    using vtest::UiFixture::ExpectError;
    using vtest::UiFixture::TearDown;
    HeadlessUiServices& Services() { return Ui; }
};

} // namespace

TEST(UiFixture, AnnouncedErrorsPass) {
    Probe p;
    p.ExpectError("Cannot open");
    ReportToUser(koError, "Cannot open the file /x");
    p.Services().SetMacroMode(true);
    ReportToUser(koError, "Cannot open the file /y");
    ReportToUser(koWarning, "Nothing to do");
    p.TearDown();
    // Only the first error became a box. In macro mode the second error and the warning went to
    // the console log, and the warning passes unannounced.
    EXPECT_EQ(p.Services().Messages.size(), 1u);
    EXPECT_EQ(p.Services().ConsoleLog.Lines.size(), 2u);
}

TEST(UiFixture, AnUnexpectedErrorBoxFails) {
    Probe p;
    ReportToUser(koError, "Cannot open the file /x");
    EXPECT_NONFATAL_FAILURE(p.TearDown(), "unexpected error message: Cannot open the file /x");
}

TEST(UiFixture, AnUnexpectedErrorLineFails) {
    Probe p;
    // An announcement covers only errors that match its text.
    p.ExpectError("something else");
    p.Services().SetMacroMode(true);
    ReportToUser(koError, "Abort command received!");
    EXPECT_NONFATAL_FAILURE(p.TearDown(), "unexpected error line: Abort command received!");
}
