// The driver report on a real context (Mesa under Xvfb).
#include "model/UiServices.h"
#include "shell/ui/AboutBox.h"

#include <QPushButton>
#include <gtest/gtest.h>

using namespace voren;

// Takes its expected vendor and renderer from a direct probe, then checks that the About box
// reports the same; only the llvmpipe check ties the test to Mesa's software renderer.
TEST(OpenGLReportGl, ReadsTheDriverThroughATemporaryContext) {
    const auto gl = shell::ProbeOpenGL();
    ASSERT_TRUE(gl.has_value());
    EXPECT_FALSE(gl->Vendor.empty());
    EXPECT_FALSE(gl->Renderer.empty());
    EXPECT_FALSE(OpenGLVersionBelow3(gl->Version)) << gl->Version;
    EXPECT_NE(gl->Extensions.find("GL_"), std::string::npos);

    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    shell::TAboutBox box;
    box.show();
    box.btOpenGL->click();
    ASSERT_EQ(ui.Messages.size(), 1u);
    const std::string& r = ui.Messages[0].Text;
    // Searching backwards from position 0 can match only at the start, so the report must open
    // with these two lines.
    EXPECT_EQ(r.rfind("OpenGL vendor: " + gl->Vendor + "\rOpenGL renderer: " + gl->Renderer, 0), 0u) << r;
    EXPECT_NE(r.find("llvmpipe"), std::string::npos) << r;
    EXPECT_NE(r.find("...etc"), std::string::npos) << r; // Mesa lists far more than 512 characters
}
