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
#include <utility>

namespace fs = std::filesystem;

namespace voren {

namespace {

std::string_view Trimmed(std::string_view t) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!t.empty() && blank(t.front())) t.remove_prefix(1);
    while (!t.empty() && blank(t.back())) t.remove_suffix(1);
    return t;
}

// The start of a line as a message quotes it.
std::string Quoted(std::string_view t) {
    return "\"" + BoundedText(t, 80) + "\"";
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

// MU-REF "%3.0f" as the file has it, unless that would change the value
// (0.4 MU would read back as 0): then as the doses.
std::string MuValue(double v) {
    const std::string whole = Format("%3.0f", {v});
    double back = 0;
    if (ParseDouble(whole, back) && std::fabs(back - v) <= 1e-9 * std::fabs(v)) return whole;
    return CalibValue(v);
}

bool Positive(double v) {
    return std::isfinite(v) && v > 0;
}

// The CalibKey of a line's key (any letter case); 4 for none.
std::size_t KeyIndex(std::string_view key) {
    std::size_t k = 0;
    while (k < 4 && !SameNameNoCase(key, kCalibrationKeyNames[k])) ++k;
    return k;
}

// Why a value of `key` given as `text` is no calibration value (`v` gets the
// number); empty when it is one. The text of the line and of the window alike.
std::string ValueFault(std::string_view key, std::string_view text, double& v) {
    const std::string of = "the value " + Quoted(text) + " of " + std::string(key);
    if (!ParseDouble(text, v)) return of + " is not a number";
    // A dose, a count of MU or a factor of 0 or less turns no dose into Gy.
    if (!(v > 0)) return of + " is not above 0";
    // So small a number has lost its digits, and the doses in Gy it gives are zeros.
    if (!IsCalibrationValue(v)) return of + " is too small to compute with (below 2.2E-308)";
    return {};
}

// The calibration factor of values that are all calibration values, and the
// range it is outside of: "the calibration factor ... is about 1E-302 ...".
// From the logarithms: the product itself may be 0 or infinite.
std::string FactorOutOfRange(const TDoseCalib& c) {
    const double e =
        std::log10(c.BSF) + std::log10(c.D_ref_meas) - std::log10(c.MU_ref) - std::log10(c.D_ref_cal);
    return "the calibration factor BSF x D-REF-MEAS / MU-REF / D-REF-CAL is about 1E" + Format("%d", {Round(e)}) +
           " [Gy/MU g/eV], outside " + Format("%g", {kMinDoseFactor}) + " to " + Format("%g", {kMaxDoseFactor}) +
           ", the factors doses in Gy can be computed with";
}

// The key (CalibKey order) whose value is farthest from 1: the one that
// takes the factor out of range.
std::size_t FarthestFromOne(const std::array<double, 4>& values) {
    std::size_t k = 0;
    for (std::size_t i = 1; i < values.size(); ++i)
        if (std::fabs(std::log10(values[i])) > std::fabs(std::log10(values[k]))) k = i;
    return k;
}

// The values (CalibKey order) into `c`; its plan's MU stays.
void SetCalibValues(TDoseCalib& c, const std::array<double, 4>& values) {
    c.D_ref_meas = values[ckMeasured];
    c.D_ref_cal = values[ckCalculated];
    c.MU_ref = values[ckMU];
    c.BSF = values[ckBSF];
}

TDoseCalib CalibOf(const std::array<double, 4>& values) {
    TDoseCalib c;
    SetCalibValues(c, values);
    return c;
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
        "MU-REF=" + MuValue(DoseCal.MU_ref),
        "BSF=" + CalibValue(DoseCal.BSF),
        std::string(kCalibrationEndLine),
    };
}

bool ParseDoseCalibration(const std::vector<std::string>& Lines, TDoseCalib& DoseCal, TCalibrationDamage* damage) {
    std::array<double, 4> values{};
    std::array<std::string, 4> texts;
    std::array<int64_t, 4> lineOf{}; // 0: not read yet
    int64_t end = 0;
    TCalibrationDamage found;
    const auto fail = [&](int64_t line, std::string why) {
        found = {line, std::move(why)};
        return false;
    };
    const auto read = [&]() {
        for (std::size_t i = 0; i < Lines.size(); ++i) {
            const int64_t n = static_cast<int64_t>(i) + 1;
            const std::string_view line = Trimmed(Lines[i]);
            if (end > 0) {
                if (!line.empty()) return fail(n, "text after the end line \"" + std::string(kCalibrationEndLine) + "\"");
                continue;
            }
            if (line.empty()) continue;
            if (IsCalibrationEndLine(line)) {
                end = n;
                continue;
            }
            if (line.front() == '#') continue;
            const std::size_t eq = line.find('=');
            if (eq == std::string_view::npos) return fail(n, Quoted(line) + " is not a line \"KEY=value\"");
            const std::string_view key = Trimmed(line.substr(0, eq));
            const std::size_t k = KeyIndex(key);
            if (k == 4)
                return fail(n, "the key " + Quoted(key) + " is not one of D-REF-MEAS, D-REF-CAL, MU-REF and BSF");
            if (lineOf[k] > 0)
                return fail(n, "a second " + std::string(kCalibrationKeyNames[k]) + " line (the first is line " +
                                   std::to_string(lineOf[k]) + ")");
            const std::string_view value = Trimmed(line.substr(eq + 1));
            if (std::string why = ValueFault(kCalibrationKeyNames[k], value, values[k]); !why.empty())
                return fail(n, std::move(why));
            texts[k] = std::string(value);
            lineOf[k] = n;
        }
        if (end == 0)
            return fail(std::max<int64_t>(1, static_cast<int64_t>(Lines.size())),
                        "the file ends without the line \"" + std::string(kCalibrationEndLine) + "\"");
        for (std::size_t k = 0; k < 4; ++k)
            if (lineOf[k] == 0) return fail(end, "no " + std::string(kCalibrationKeyNames[k]) + " line before the end line");
        // Values each fine may still give a factor no dose can be calibrated
        // with (an MU-REF of 1e300): the line of the value farthest from 1.
        const TDoseCalib c = CalibOf(values);
        if (!IsDoseFactor(CalibrationFactor(c))) {
            const std::size_t k = FarthestFromOne(values);
            return fail(lineOf[k], "the value " + Quoted(texts[k]) + " of " + std::string(kCalibrationKeyNames[k]) +
                                       " is out of range: " + FactorOutOfRange(c));
        }
        return true;
    };
    if (!read()) {
        DoseCal.D_ref_meas = DoseCal.D_ref_cal = DoseCal.MU_ref = DoseCal.BSF = 1.0;
        if (damage) *damage = std::move(found);
        return false;
    }
    SetCalibValues(DoseCal, values);
    return true;
}

namespace {

// Each value of calibration lines on its own, up to the end line: a value
// that converts on a line of its key is Read, one that does not (or a key
// given twice) is Damaged.
std::array<TCalibrationValue, 4> ValuesOfLines(const std::vector<std::string>& Lines) {
    std::array<TCalibrationValue, 4> out;
    for (std::size_t i = 0; i < Lines.size(); ++i) {
        const int64_t n = static_cast<int64_t>(i) + 1;
        const std::string_view line = Trimmed(Lines[i]);
        if (IsCalibrationEndLine(line)) break;
        if (line.empty() || line.front() == '#') continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::size_t k = KeyIndex(Trimmed(line.substr(0, eq)));
        if (k == 4) continue;
        TCalibrationValue& v = out[k];
        const std::string_view value = Trimmed(line.substr(eq + 1));
        if (v.State != CalibValueState::Missing) {
            // Two lines of one key: neither is known to be the value.
            v.Why = "a second " + std::string(kCalibrationKeyNames[k]) + " line (the first is line " +
                    std::to_string(v.Line) + ")";
            v.State = CalibValueState::Damaged;
            v.Line = n;
            v.Text = std::string(value);
            continue;
        }
        v.Line = n;
        v.Text = std::string(value);
        v.Why = ValueFault(kCalibrationKeyNames[k], value, v.Value);
        v.State = v.Why.empty() ? CalibValueState::Read : CalibValueState::Damaged;
    }
    return out;
}

enum class CalibFile { None, Unreadable, Lines };

// The project's calibration file as lines: none, one that cannot be read
// (`why` says so), or its lines.
CalibFile ReadCalibrationFile(const TProject& p, std::vector<std::string>& lines, std::string& why) {
    const fs::path file = DoseCalibrationFile(p);
    std::error_code ec;
    std::string error;
    if (file.empty() || (!fs::exists(file, ec) && !fs::is_symlink(file, ec))) return CalibFile::None;
    if (!fs::is_regular_file(file, ec) || !ReadTextLines(file, lines, &error)) {
        why = "Error: The dose calibration file cannot be read: " + file.string() +
              (error.empty() ? std::string() : " (" + error + ")");
        lines.clear();
        return CalibFile::Unreadable;
    }
    return CalibFile::Lines;
}

} // namespace

bool LoadDoseCalibration(const TProject& p, TDoseCalib& DoseCal, std::string* why, TCalibrationDamage* damaged) {
    std::vector<std::string> lines;
    std::string error;
    TCalibrationDamage damage;
    switch (ReadCalibrationFile(p, lines, error)) {
    case CalibFile::None:
        // No calibration: the stand-in values, nothing to say.
        ParseDoseCalibration({}, DoseCal);
        return false;
    case CalibFile::Unreadable:
        if (why) *why = std::move(error);
        if (damaged) *damaged = {0, "the file cannot be read"};
        ParseDoseCalibration({}, DoseCal);
        return false;
    case CalibFile::Lines: break;
    }
    if (!ParseDoseCalibration(lines, DoseCal, &damage)) {
        if (why) *why = DamagedFileError("dose calibration file", DoseCalibrationFile(p), damage.Line, damage.Why);
        if (damaged) *damaged = std::move(damage);
        return false;
    }
    return true;
}

TCalibrationReading ReadDoseCalibration(const TProject& p) {
    TCalibrationReading r;
    std::vector<std::string> lines;
    const CalibFile kind = ReadCalibrationFile(p, lines, r.Error);
    if (kind == CalibFile::None) return r;
    r.Exists = true;
    if (kind == CalibFile::Unreadable) {
        r.Damage = {0, "the file cannot be read"};
        return r;
    }
    TDoseCalib c;
    r.Whole = ParseDoseCalibration(lines, c, &r.Damage);
    r.Values = ValuesOfLines(lines);
    if (r.Whole) return r;
    r.Error = DamagedFileError("dose calibration file", DoseCalibrationFile(p), r.Damage.Line, r.Damage.Why);
    // The value on the damaged line is not taken, whatever else it looks like
    // (the line a file without its end line was cut in, the value that takes
    // the factor out of range).
    for (TCalibrationValue& v : r.Values)
        if (v.State == CalibValueState::Read && v.Line == r.Damage.Line) {
            v.State = CalibValueState::Damaged;
            v.Why = r.Damage.Why;
        }
    return r;
}

std::string NoDoseCalibrationWarning(const std::string& why) {
    if (why.empty()) return kNoDoseCalibration;
    return why + "\rThe dose in Gy was computed with every calibration value 1 and is not calibrated";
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
    // Nothing is written that the file's reader would refuse.
    if (std::string fault = CalibrationValuesFault(DoseCal); !fault.empty()) {
        if (error) *error = std::move(fault);
        return false;
    }
    // Never over the file of a project another VOREN holds: the hold lasts
    // the save and is checked again right before the rename.
    const ProjectClaim claim = ProjectClaim::Take(ProjectSaveFile(p.Path, p.Id));
    if (!claim.MayWrite()) {
        if (error) *error = claim.Refusal();
        return false;
    }
    return SaveTextLines(file, DoseCalibrationLines(DoseCal), LineEnd::CRLF, error,
                         [&] { return claim.Refusal(); });
}

double CalibrationFactor(const TDoseCalib& c) {
    return c.BSF * c.D_ref_meas / c.MU_ref / c.D_ref_cal;
}

bool IsCalibrationValue(double v) {
    return std::isnormal(v) && v > 0;
}

bool IsDoseFactor(double f) {
    return std::isfinite(f) && f >= kMinDoseFactor && f <= kMaxDoseFactor;
}

std::string CalibrationValuesFault(const TDoseCalib& c) {
    const std::array<double, 4> values{c.D_ref_meas, c.D_ref_cal, c.MU_ref, c.BSF}; // CalibKey order
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (IsCalibrationValue(values[k])) continue;
        return "The " + std::string(kCalibrationKeyNames[k]) + " of the dose calibration " +
               (Positive(values[k]) ? "is too small to compute with (below 2.2E-308)" : "is not a number above 0");
    }
    if (IsDoseFactor(CalibrationFactor(c))) return {};
    std::string text = FactorOutOfRange(c);
    text[0] = 'T';
    return text;
}

bool CalibrationValuesUsable(const TDoseCalib& c) {
    return CalibrationValuesFault(c).empty();
}

std::string TGyFactor::Error() const {
    switch (Refusal) {
    case GyRefusal::NoPlan: return kGyNoPlan;
    case GyRefusal::BadFactor: return kGyBadFactor;
    case GyRefusal::None: break;
    }
    return {};
}

TGyFactor GyFactorOf(const TDoseCalib& c, double fractions, double planMU) {
    TGyFactor g;
    if (!Positive(fractions) || !Positive(planMU)) {
        g.Refusal = GyRefusal::NoPlan;
        return g;
    }
    g.Factor = fractions * planMU * CalibrationFactor(c);
    if (!CalibrationValuesUsable(c) || !IsDoseFactor(g.Factor)) {
        g.Factor = 0;
        g.Refusal = GyRefusal::BadFactor;
    }
    return g;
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
