#pragma once
// What the about box, the start-up splash and the list window show, without
// Qt: sizes, the version line, the notice text and the OpenGL driver report.
#include <string>
#include <string_view>
#include <vector>

namespace voren {

// The about box: client 583 x 486 with a 440-pixel coloured panel on top.
struct TAboutBoxModel {
    static constexpr int Width = 583;
    static constexpr int Height = 486;
    static constexpr int PanelHeight = 440;
    static constexpr int PanelRed = 0, PanelGreen = 110, PanelBlue = 177;
    static constexpr int IconSize = 128;
    static constexpr int BannerWidth = 400;
    static constexpr int BannerHeight = 93;
    // The splash is clipped to a rounded rectangle that leaves out the
    // bottom strip with the buttons.
    static constexpr int SplashCutHeight = 62;
    static constexpr int SplashCorner = 8;
    static constexpr int SplashTickMs = 500;

    static constexpr std::string_view Caption = "About V O R E N ";
    static constexpr std::string_view NoOpenGL = "OpenGL not found in this computer";

    // "Version: " + version text + " (<bits>-bit)".
    static std::string VersionLine(std::string_view versionText, int bits);
    // The line of this build: its four-part version and its pointer width.
    static std::string BuildVersionLine();
    // The notice memo: the program's name, its version and what it does.
    static std::vector<std::string> NoticeLines(std::string_view versionText);
};

// The four strings an OpenGL driver reports.
struct GLDriverStrings {
    std::string Vendor;
    std::string Renderer;
    std::string Version;
    std::string Extensions;
};

// Whether a driver version text ("3.1.0", "4.5 (Compatibility Profile) Mesa
// 23.2.1", "2.1 Mesa 20.0") names a version below 3.0; an empty text or one
// that does not begin with major.minor counts as below.
bool OpenGLVersionBelow3(std::string_view version);

// The driver report: vendor, renderer and version lines, the extensions (cut
// to 512 characters + "...etc" when longer) and, for a version below 3.0, a
// warning that names the program version. Lines end with "\r".
std::string OpenGLReport(const GLDriverStrings& gl, std::string_view programVersion);

// The splash's timer: the first tick counts (Tag, shown by CountTxt) and
// ends the splash.
struct TSplashTicker {
    int Tag = 0;
    // Counts one tick; returns the text for CountTxt.
    std::string Tick();
};

// The list window "List shower": client 922 x 459; ShowList appends lines.
struct TLShowerModel {
    static constexpr int Width = 922;
    static constexpr int Height = 459;
    static constexpr std::string_view DefaultCaption = "List shower";

    std::string Caption{DefaultCaption};
    std::vector<std::string> Lines;

    // Sets the caption and appends the lines (earlier lines stay).
    void ShowList(const std::vector<std::string>& list, std::string_view caption);
};

} // namespace voren
