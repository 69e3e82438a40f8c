// Test main for widget and OpenGL tests: the QApplication is made only when
// tests run, so listing the tests needs no display. Pictures are pinned: the
// fonts come from the committed DejaVu-only configuration and the application
// has the look users see (Fusion, dark palette). Qt's platform chatter that
// says nothing about a test is dropped, every other message passes through.
#include "model/ui/Look.h"

#include <QApplication>
#include <QSurfaceFormat>
#include <gtest/gtest.h>

#include <memory>
#include <string_view>

namespace {
int g_argc = 1;
char g_arg0[] = "voren-test";
char* g_argv[] = {g_arg0, nullptr};

QtMessageHandler g_passOn = nullptr;

// The offscreen and xcb plugins' notes on window features they leave out, and
// the runtime folder that tests never use.
bool IsPlatformChatter(QtMsgType type, std::string_view text) {
    if (type != QtWarningMsg) return false;
    return text.starts_with("This plugin does not support ") ||
           text.starts_with("QStandardPaths: XDG_RUNTIME_DIR not set");
}

void FilterMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (IsPlatformChatter(type, message.toStdString())) return;
    g_passOn(type, context, message);
}

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        QSurfaceFormat fmt;
        fmt.setProfile(QSurfaceFormat::CompatibilityProfile);
        fmt.setVersion(2, 1);
        QSurfaceFormat::setDefaultFormat(fmt);
        app_ = std::make_unique<QApplication>(g_argc, g_argv);
        voren::model::ApplyVorenLook(*app_);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};
} // namespace

int main(int argc, char** argv) {
#ifdef VOREN_TEST_OFFSCREEN
    // Widget tests need no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    qputenv("FONTCONFIG_FILE", VOREN_FIXTURES_DIR "/shots/fonts.conf");
    g_passOn = qInstallMessageHandler(FilterMessages);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);
    return RUN_ALL_TESTS();
}
