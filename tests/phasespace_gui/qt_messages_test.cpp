// The Qt test main drops the platform plugins' chatter and passes every other
// message through.
#include <QtGlobal>
#include <gtest/gtest.h>

#include <string>

namespace {
int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}
} // namespace

TEST(QtTestMain, DropsPlatformChatterAndPassesOtherMessages) {
    testing::internal::CaptureStderr();
    qWarning("This plugin does not support propagateSizeHints()");
    qWarning("This plugin does not support raise()");
    qWarning("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-test'");
    qWarning("A warning of the test: This plugin does not support raise()");
    qCritical("This plugin does not support a critical thing");
    qInfo("an information");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("propagateSizeHints"), std::string::npos) << err;
    EXPECT_EQ(err.find("XDG_RUNTIME_DIR"), std::string::npos) << err;
    EXPECT_EQ(Count(err, "This plugin does not support raise()"), 1) << err;
    EXPECT_NE(err.find("A warning of the test: This plugin does not support raise()"), std::string::npos) << err;
    EXPECT_NE(err.find("This plugin does not support a critical thing"), std::string::npos) << err;
    EXPECT_NE(err.find("an information"), std::string::npos) << err;
}
