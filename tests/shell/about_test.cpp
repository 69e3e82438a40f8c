/*
 * Pins the texts of the about box and the conditions for its OpenGL warning. The text functions
 * receive the version, the pointer width or the driver strings as arguments, so the expected
 * output is fixed and no graphics context is needed. A report runs from vendor, renderer and
 * version to the extensions, with the warning at the very end if the version is too old or
 * unreadable. Its lines are separated by a bare carriage return, which the expected strings must
 * keep.
 */
#include "model/PathsConfig.h"
#include "shell/AboutBox.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace voren;

namespace {

// Vendor and renderer are fixed, since the tests vary just the version and the extensions.
GLDriverStrings Driver(std::string version, std::string extensions = "GL_ARB_multitexture") {
    return {"Mesa", "llvmpipe (LLVM 15.0.6, 256 bits)", std::move(version), std::move(extensions)};
}

constexpr std::string_view WarningStart = "\r\rWarning: OpenGL version 3.0 or higher is a requirement for VOREN ";

} // namespace

TEST(AboutBox, VersionLineNamesTheFourPartVersionAndThePointerWidth) {
    EXPECT_EQ(TAboutBoxModel::VersionLine("0.3.64.1814", 64), "Version: 0.3.64.1814 (64-bit)");
    EXPECT_EQ(TAboutBoxModel::VersionLine("1.0.0.0", 32), "Version: 1.0.0.0 (32-bit)");
    // The expected width is derived from the size of a pointer, so this holds in a 32-bit and a
    // 64-bit build alike.
    EXPECT_EQ(TAboutBoxModel::BuildVersionLine(),
              "Version: " + GetFileVersionString() + " (" + std::to_string(sizeof(void*) * 8) + "-bit)");
}

TEST(AboutBox, NoticeHoldsNameVersionAndTheReadmesFirstParagraph) {
    const auto lines = TAboutBoxModel::NoticeLines("1.0.0.0");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "VOREN");
    EXPECT_EQ(lines[1], "Version 1.0.0.0");
    // The paragraph is the README's first one, its line breaks as blanks.
    const std::string readme = vtest::readFile(std::string(VOREN_SOURCE_DIR) + "/README.md");
    const auto start = readme.find("VOREN is a");
    ASSERT_NE(start, std::string::npos);
    // The paragraph ends at the first blank line. If none follows, the length becomes huge and
    // substr cuts it at the end of the text.
    std::string para = readme.substr(start, readme.find("\n\n", start) - start);
    for (char& c : para)
        if (c == '\n') c = ' ';
    EXPECT_EQ(lines[3], para);
}

TEST(AboutBox, VersionsBelowThreeWarn) {
    // The version must begin with major, a dot and minor. So 3 and 3. count as too old although
    // their number is 3, and 10.0 passes because the major part is compared as a number, not by
    // its first digit.
    struct Case {
        const char* version;
        bool below;
    } cases[] = {
        {"3.1.0", false},
        {"4.5 (Compatibility Profile) Mesa 23.2.1", false},
        {"4.6.0 NVIDIA 535.54", false},
        {"3.0", false},
        {"10.0", false},
        {"2.1 Mesa 20.0", true},
        {"1.0", true},
        {"2.9", true},
        {"", true},
        {"Mesa 21.0.3", true}, // no leading major.minor
        {"3", true},
        {"3.", true},
    };
    for (const auto& c : cases) EXPECT_EQ(OpenGLVersionBelow3(c.version), c.below) << c.version;
}

TEST(AboutBox, ReportListsTheDriverStrings) {
    const std::string r = OpenGLReport(Driver("4.5 (Compatibility Profile) Mesa 22.3.6"), "1.0.0.0");
    EXPECT_EQ(r, "OpenGL vendor: Mesa\rOpenGL renderer: llvmpipe (LLVM 15.0.6, 256 bits)\r"
                 "OpenGL version: 4.5 (Compatibility Profile) Mesa 22.3.6\r "
                 "Supported OpenGL extensions: \rGL_ARB_multitexture ");
}

TEST(AboutBox, ExtensionsAreCutAfter512Characters) {
    std::string ext512(512, 'x');
    // The E marks the last character that may stay. At 512 characters the list is printed whole;
    // the 513th, a Z, is dropped and replaced by the ending.
    ext512[511] = 'E';
    std::string r = OpenGLReport(Driver("3.1.0", ext512), "1.0.0.0");
    EXPECT_NE(r.find("Supported OpenGL extensions: \r" + ext512 + " "), std::string::npos);
    EXPECT_EQ(r.find("...etc"), std::string::npos);

    const std::string ext513 = ext512 + "Z";
    r = OpenGLReport(Driver("3.1.0", ext513), "1.0.0.0");
    // A shortened list also gets a different heading, with OGL in place of OpenGL, so a search for
    // the usual heading finds nothing.
    EXPECT_EQ(r.find("Supported OpenGL extensions"), std::string::npos);
    const std::string tail = "Supported OGL extensions: \r" + ext512 + "...etc";
    ASSERT_GE(r.size(), tail.size());
    EXPECT_EQ(r.substr(r.size() - tail.size()), tail);
}

TEST(AboutBox, OldOrUnknownVersionAddsTheWarning) {
    const std::string warning = std::string(WarningStart) +
                                "1.0.0.0. \rThis requirement is not fulfilled in this computer. "
                                "Therefore, most of the graphic output will be missing. ";
    for (const char* v : {"2.1 Mesa 20.0", "", "1.0"}) {
        const std::string r = OpenGLReport(Driver(v), "1.0.0.0");
        ASSERT_GE(r.size(), warning.size()) << v;
        // Comparing the end of the report proves that nothing follows the warning.
        EXPECT_EQ(r.substr(r.size() - warning.size()), warning) << v;
    }
    for (const char* v : {"3.1.0", "4.6.0"})
        EXPECT_EQ(OpenGLReport(Driver(v), "1.0.0.0").find("Warning"), std::string::npos) << v;
}

TEST(AboutBox, SplashTickerCountsItsTicks) {
    TSplashTicker t;
    EXPECT_EQ(t.Tick(), "1");
    EXPECT_EQ(t.Tick(), "2");
    EXPECT_EQ(t.Tag, 2);
}

TEST(ListShower, ShowListSetsTheCaptionAndAppends) {
    TLShowerModel m;
    EXPECT_EQ(m.Caption, "List shower");
    m.ShowList({"a", "b"}, "First");
    m.ShowList({"c"}, "Second");
    // The caption is replaced by each call while the lines pile up, so a second list appears below
    // the first under the new caption.
    EXPECT_EQ(m.Caption, "Second");
    EXPECT_EQ(m.Lines, (std::vector<std::string>{"a", "b", "c"}));
}
