#include "model/DoseCalib.h"

#include "model/FileUtils.h"
#include "model/Format.h"
#include "model/ProjectLock.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

namespace fs = std::filesystem;

namespace voren {

namespace {

// The value of the first line whose key (the text before its first "=") is
// `key`, letter case ignored.
std::optional<std::string_view> ValueOf(const std::vector<std::string>& lines, std::string_view key) {
    for (const std::string& line : lines) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        if (SameNameNoCase(std::string_view(line).substr(0, eq), key))
            return std::string_view(line).substr(eq + 1);
    }
    return std::nullopt;
}

bool ReadValue(const std::vector<std::string>& lines, std::string_view key, double& out) {
    const std::optional<std::string_view> v = ValueOf(lines, key);
    return v && ParseDouble(*v, out);
}

// Lower and upper node of x: equal at a node and outside the node range.
void Bracket(const TBSFTable& T, double x, int& p, int& q) {
    if (x <= T[0]) {
        p = q = 0;
        return;
    }
    if (x >= T[7]) {
        p = q = 7;
        return;
    }
    q = 1;
    while (q < 7 && !(x <= T[static_cast<std::size_t>(q)])) ++q;
    p = x == T[static_cast<std::size_t>(q)] ? q : q - 1;
}

double Node(const TBSFTable& T, int i) {
    return T[static_cast<std::size_t>(i)];
}

double Grid(const TBSFTable& T, int row, int col) {
    return T[static_cast<std::size_t>(8 + 8 * row + col)];
}

// "%3.4f" when that text reads back within 1e-9 of the value (relative),
// otherwise "%.9e": a small calculated dose such as 2e-16 must not become 0.
std::string CalibValue(double v) {
    const std::string fixed = Format("%3.4f", {v});
    double back = 0;
    if (ParseDouble(fixed, back) && std::fabs(back - v) <= 1e-9 * std::fabs(v)) return fixed;
    return Format("%.9e", {v});
}

} // namespace

fs::path DoseCalibrationFile(const TProject& p) {
    if (p.Path.empty() || !IsValidProjectId(p.Id)) return {};
    return ResolveFileName(fs::path(p.Path), p.Id + ".cal");
}

std::vector<std::string> DoseCalibrationLines(const TDoseCalib& DoseCal) {
    return {
        "# VOREN DOSE CALIBRATION FILE",
        "# Do not modify this file manually!",
        "# ",
        "D-REF-MEAS=" + CalibValue(DoseCal.D_ref_meas),
        "D-REF-CAL=" + CalibValue(DoseCal.D_ref_cal),
        Format("MU-REF=%3.0f", {DoseCal.MU_ref}),
        "BSF=" + CalibValue(DoseCal.BSF),
        std::string(kCalibrationEndLine),
    };
}

bool ParseDoseCalibration(const std::vector<std::string>& Lines, TDoseCalib& DoseCal) {
    double meas = 0, cal = 0, mu = 0;
    const bool read = ReadValue(Lines, "D-REF-MEAS", meas) && ReadValue(Lines, "D-REF-CAL", cal) &&
                      ReadValue(Lines, "MU-REF", mu);
    if (read) {
        DoseCal.D_ref_meas = meas;
        DoseCal.D_ref_cal = cal;
        DoseCal.MU_ref = mu;
    } else {
        DoseCal.D_ref_meas = DoseCal.D_ref_cal = DoseCal.MU_ref = DoseCal.BSF = 1.0;
    }
    double bsf = 0;
    DoseCal.BSF = ReadValue(Lines, "BSF", bsf) ? bsf : 1.0;
    return read;
}

bool LoadDoseCalibration(const TProject& p, TDoseCalib& DoseCal, std::string* why) {
    const fs::path file = DoseCalibrationFile(p);
    std::vector<std::string> lines;
    std::error_code ec;
    if (file.empty() || !fs::is_regular_file(file, ec)) {
        lines.clear();
    } else if (!ReadTextLines(file, lines)) {
        lines.clear();
        if (why) *why = "Warning: The dose calibration file cannot be read: " + file.string();
    } else if (std::none_of(lines.begin(), lines.end(), [](const std::string& l) { return IsCalibrationEndLine(l); })) {
        // A cut file may still hold the reference values but not the BSF
        // after them: none of it is a calibration.
        if (why)
            *why = "Warning: The dose calibration file is incomplete: " + file.string() + " ends at line " +
                   std::to_string(lines.size()) + " without the line \"" + std::string(kCalibrationEndLine) + "\"";
        lines.clear();
    }
    return ParseDoseCalibration(lines, DoseCal);
}

bool IsCalibrationEndLine(std::string_view line) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    return SameNameNoCase(line, kCalibrationEndLine);
}

bool IsGyUnits(std::string_view units) { return units == "Gy" || units.starts_with("Gy ("); }

std::string SharedGyUnits(bool mcCalibrated, bool extCalibrated) {
    if (mcCalibrated && extCalibrated) return "Gy";
    if (!mcCalibrated && !extCalibrated) return kGyNotCalibrated;
    return mcCalibrated ? "Gy (External not calibrated)" : "Gy (Monte Carlo not calibrated)";
}

bool SaveDoseCalibration(const TProject& p, const TDoseCalib& DoseCal, std::string* error) {
    const fs::path file = DoseCalibrationFile(p);
    if (file.empty()) {
        if (error) *error = "The project has no folder for its calibration file";
        return false;
    }
    // Never over the table of a project another VOREN holds.
    if (std::string why = ProjectWriteRefusal(ProjectSaveFile(p.Path, p.Id)); !why.empty()) {
        if (error) *error = std::move(why);
        return false;
    }
    return SaveTextLines(file, DoseCalibrationLines(DoseCal), LineEnd::CRLF, error);
}

double TotalMUs(const TMachine& m) {
    double sum = 0.0;
    for (int32_t f = 0; f < m.nFields(); ++f) {
        if (!m.IsNewBeam(f)) continue;
        const double mu = m.Field(f).bdose;
        sum += mu == 1.0 ? 100.0 : mu;
    }
    return sum;
}

double InterpolateInTable(const TBSFTable& Table, double A, double B) {
    if (std::isnan(A) || std::isnan(B)) return std::numeric_limits<double>::quiet_NaN();
    int pA = 0, qA = 0, pB = 0, qB = 0;
    Bracket(Table, A, pA, qA);
    Bracket(Table, B, pB, qB);
    const double c1 =
        LinearInterpolate(Node(Table, pA), Grid(Table, pB, pA), Node(Table, qA), Grid(Table, pB, qA), A);
    const double c2 =
        LinearInterpolate(Node(Table, pA), Grid(Table, qB, pA), Node(Table, qA), Grid(Table, qB, qA), A);
    return LinearInterpolate(Node(Table, pB), c1, Node(Table, qB), c2, B);
}

} // namespace voren
