/*
 * Builds the texts for the about box, splash and list window as plain strings, leaving display to
 * the caller. The OpenGL report relies on a strict reading of the driver's version text, in which
 * anything unreadable counts as too old and so brings the warning. Only the splash ticker and the
 * list window keep state between calls.
 */
#include "shell/AboutBox.h"

#include "model/Format.h"
#include "model/PathsConfig.h"

#include <cstdint>

namespace voren {

namespace {

// The first paragraph of the README: what VOREN is.
constexpr std::string_view WhatItIs =
    "VOREN is a desktop application for medical physicists. It prepares, runs and "
    "evaluates Monte Carlo simulations of radiotherapy linear accelerators and of "
    "the dose their beams leave in water, slab and CT-based patient models: it "
    "writes the inputs of outside simulation engines, runs them as parallel "
    "processes, watches, changes and stops them, merges their phase-space and dose "
    "results, and evaluates doses (slices with isodoses, profiles, 3D gamma, DVH, "
    "DRR, denoising, calibration, PDF reports, DICOM import and export, machine-log "
    "plan rebuilds) — by hand or through macros.";

// Reads a run of decimal digits at `pos`; false when there is none.
bool ReadNumber(std::string_view s, std::size_t& pos, int32_t& value) {
    // Leaves pos on the first character after the digits, so the caller can test for the dot: on
    // "4.5" from 0, value becomes 4 and pos 1.
    const std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    return pos > start && ParseInt(s.substr(start, pos - start), value);
}

} // namespace

std::string TAboutBoxModel::VersionLine(std::string_view versionText, int bits) {
    return "Version: " + std::string(versionText) + Format(" (%d-bit)", {bits});
}

std::string TAboutBoxModel::BuildVersionLine() {
    // The width comes from the pointer size of this build, not from the system: 8 bytes give 64.
    return VersionLine(GetFileVersionString(), static_cast<int>(sizeof(void*) * 8));
}

std::vector<std::string> TAboutBoxModel::NoticeLines(std::string_view versionText) {
    return {"VOREN", "Version " + std::string(versionText), "", std::string(WhatItIs)};
}

// The minor number is read only to check the form; the major one decides. "4.5 (Compatibility
// Profile)" gives 4 and false, "2.1 Mesa" gives true, and a bare "3" gives true because no dot
// follows.
bool OpenGLVersionBelow3(std::string_view version) {
    std::size_t pos = 0;
    int32_t major = 0, minor = 0;
    if (!ReadNumber(version, pos, major)) return true;
    if (pos >= version.size() || version[pos] != '.') return true;
    ++pos;
    if (!ReadNumber(version, pos, minor)) return true;
    return major < 3;
}

std::string OpenGLReport(const GLDriverStrings& gl, std::string_view programVersion) {
    constexpr std::size_t MaxExtensions = 512;
    std::string r = "OpenGL vendor: " + gl.Vendor + "\r" + "OpenGL renderer: " + gl.Renderer + "\r" +
                    "OpenGL version: " + gl.Version + "\r" + " ";
    // Exactly 512 characters are still shown whole; from 513 on the text is cut at that count,
    // possibly inside an extension's name.
    if (gl.Extensions.size() <= MaxExtensions)
        r += "Supported OpenGL extensions: \r" + gl.Extensions + " ";
    else
        r += "Supported OGL extensions: \r" + gl.Extensions.substr(0, MaxExtensions) + "...etc";
    if (OpenGLVersionBelow3(gl.Version))
        r += "\r\rWarning: OpenGL version 3.0 or higher is a requirement for VOREN " + std::string(programVersion) +
             ". \rThis requirement is not fulfilled in this computer. "
             "Therefore, most of the graphic output will be missing. ";
    return r;
}

std::string TSplashTicker::Tick() {
    ++Tag;
    return Format("%d", {Tag});
}

// The caption is replaced while lines accumulate: lists of 3 and then 2 lines leave 5. The list
// must not be Lines itself, as a vector cannot insert its own range.
void TLShowerModel::ShowList(const std::vector<std::string>& list, std::string_view caption) {
    Caption = std::string(caption);
    Lines.insert(Lines.end(), list.begin(), list.end());
}

} // namespace voren
