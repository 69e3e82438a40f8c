#pragma once
// Dose calibration: the values that turn simulated doses (eV/g per history)
// into Gy, kept beside the project file as Id + ".cal"; the plan's monitor
// units; and the bilinear look-up in a back-scatter factor table.
#include "model/Machine.h"
#include "model/Project.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace voren {

struct TDoseCalib {
    double D_ref_meas = 1.0; // measured dose at the reference point
    double D_ref_cal = 1.0;  // calculated dose at the reference point
    double MU_ref = 1.0;     // monitor units of the reference measurement
    double planMU = 0.0;     // monitor units of the plan (not stored in the file)
    double BSF = 1.0;        // back-scatter factor
};

// The calibration file of a project: Path / (Id + ".cal"), an existing file
// of that name in any letter case first. Empty when the project has no folder
// or its Id cannot name a file.
std::filesystem::path DoseCalibrationFile(const TProject& p);

// The eight lines of a calibration file. The doses and BSF are written
// "%3.4f" when that text reads back within 1e-9 (relative), else "%.9e";
// MU-REF "%3.0f" when that reads back so, else as the doses.
std::vector<std::string> DoseCalibrationLines(const TDoseCalib& DoseCal);
// A damaged line of a calibration file: its number (from 1) and why.
struct TCalibrationDamage {
    int64_t Line = 0;
    std::string Why;
};
// Reads calibration lines as the program writes them: comment lines ("#"),
// one line "KEY=value" for each of "D-REF-MEAS", "D-REF-CAL", "MU-REF" and
// "BSF" (letter case and blanks around key and value ignored, "." as decimal
// separator), blank lines, and the end line "# End-of-file" last. Any other
// line, a value that does not convert or is not a normal number above 0 (no
// calibration value can be 0, negative or too small to compute with), a key
// given twice or missing, values whose calibration factor is no usable dose
// factor (the line of the value farthest from 1), text after the end line or
// no end line is damage: false, `damage` set and the four values 1. planMU
// is not changed.
bool ParseDoseCalibration(const std::vector<std::string>& Lines, TDoseCalib& DoseCal,
                          TCalibrationDamage* damage = nullptr);

// What a calibration file holds, value by value, for the window that shows
// it: a value of a damaged file that could be read is shown, never a stand-in.
enum class CalibValueState {
    Missing, // no line of it (or no file)
    Read,    // read from its own intact line
    Damaged  // its line is the damaged one (or the key is given twice)
};
struct TCalibrationValue {
    CalibValueState State = CalibValueState::Missing;
    double Value = 0;  // when Read
    int64_t Line = 0;  // its line (from 1); 0 when Missing
    std::string Text;  // its text in the file
    std::string Why;   // why it is Damaged
};
// The keys' order in TCalibrationReading::Values.
enum CalibKey { ckMeasured = 0, ckCalculated = 1, ckMU = 2, ckBSF = 3 };
inline constexpr std::string_view kCalibrationKeyNames[] = {"D-REF-MEAS", "D-REF-CAL", "MU-REF", "BSF"};
struct TCalibrationReading {
    bool Exists = false;       // there is an entry under the calibration file's name
    bool Whole = false;        // LoadDoseCalibration takes it
    std::string Error;         // why a file that is there is refused (file and line); "" otherwise
    TCalibrationDamage Damage; // its line and why alone (line 0: it cannot be read)
    std::array<TCalibrationValue, 4> Values; // D-REF-MEAS, D-REF-CAL, MU-REF, BSF
};
// Reads the project's calibration file as LoadDoseCalibration does, and each
// value on its own: of a damaged file, every value on an intact line is Read
// and the value on the damaged line (the last line of a file without its end
// line: it may be cut) is Damaged.
TCalibrationReading ReadDoseCalibration(const TProject& p);

// Reads the project's calibration file into DoseCal. True when the project
// has a calibration; false with the four values 1 when it has none (no file:
// `why` empty) or its file is refused (`why` gets the error naming the file
// and, for a damaged one, the line; `damage` the line and why alone, line 0
// for a file that cannot be read). planMU is not changed.
bool LoadDoseCalibration(const TProject& p, TDoseCalib& DoseCal, std::string* why = nullptr,
                         TCalibrationDamage* damage = nullptr);

// The last line of a calibration file, and the test for it (blanks around it
// and letter case do not count).
inline constexpr std::string_view kCalibrationEndLine = "# End-of-file";
bool IsCalibrationEndLine(std::string_view line);

// The unit shown for a dose converted to Gy without a calibration of its
// project (every calibration value 1): no one may take it for Gy.
inline constexpr const char* kGyNotCalibrated = "Gy (not calibrated)";
// "Gy", or "Gy (" and why it is not calibrated: doses scaled to Gy.
bool IsGyUnits(std::string_view units);
// The unit of an axis or table that the Monte Carlo dose and an external dose,
// both in Gy, share: "Gy", kGyNotCalibrated, or the one that is not calibrated
// named ("Gy (Monte Carlo not calibrated)", "Gy (External not calibrated)").
std::string SharedGyUnits(bool mcCalibrated, bool extCalibrated);
// The warning beside a conversion without a calibration.
inline constexpr const char* kNoDoseCalibration =
    "Warning: The project has no dose calibration: the dose in Gy was computed with every calibration value 1 "
    "and is not calibrated";
// The warning beside a conversion whose calibration file was refused for
// `why`: the reason, then that the dose is not calibrated. kNoDoseCalibration
// when `why` is empty.
std::string NoDoseCalibrationWarning(const std::string& why);
// Writes the project's calibration file (CR LF) through a temporary file,
// replacing the old one only when the whole file was written. False, the old
// file untouched and `error` set, on failure, and for values the file cannot
// hold (a value that is not a finite number above 0).
bool SaveDoseCalibration(const TProject& p, const TDoseCalib& DoseCal, std::string* error = nullptr);

// The calibration factor in Gy per MU per (eV/g): BSF x D_ref_meas / MU_ref / D_ref_cal.
double CalibrationFactor(const TDoseCalib& c);
// A calibration value: a normal number above 0 (finite, and not so small
// that it has lost its digits, as 1e-320 has).
bool IsCalibrationValue(double v);
// The range of a factor a dose is multiplied by to have it in Gy (the
// calibration factor, and that factor times the fractions and the plan's MU).
// Outside it the doses in Gy and their squares (uncertainties, sums of
// squares) under- or overflow: a plane of zeros. No measured calibration
// comes within many decades of it.
inline constexpr double kMinDoseFactor = 1e-150;
inline constexpr double kMaxDoseFactor = 1e150;
bool IsDoseFactor(double f);
// Why the values of `c` calibrate nothing: the first value that is no
// calibration value ("The BSF of the dose calibration is not a normal number
// above 0"), or a calibration factor outside the range of dose factors;
// empty when they calibrate.
std::string CalibrationValuesFault(const TDoseCalib& c);
// The four stored values of `c` are calibration values and their factor is
// a dose factor (CalibrationValuesFault says nothing).
bool CalibrationValuesUsable(const TDoseCalib& c);

// Why a dose cannot be had in Gy.
enum class GyRefusal {
    None,
    NoPlan,   // the fractions or the plan's MU are not above 0
    BadFactor // the calibration values are unusable or a factor is no dose factor
};
inline constexpr const char* kGyNoPlan = "Error: The number of fractions or the plan MUs is zero";
inline constexpr const char* kGyBadFactor = "Error: The dose calibration factor is not valid";
// The one rule of every conversion to Gy (macro steps, windows, reports):
// Factor = fractions x planMU x CalibrationFactor(c), usable only when the
// fractions and planMU are above 0, the calibration values are usable and
// both factors are dose factors. c.planMU is not read.
struct TGyFactor {
    double Factor = 0;
    GyRefusal Refusal = GyRefusal::None;
    bool Usable() const { return Refusal == GyRefusal::None; }
    // kGyNoPlan, kGyBadFactor, or empty when usable.
    std::string Error() const;
};
TGyFactor GyFactorOf(const TDoseCalib& c, double fractions, double planMU);

// Monitor units of the plan: the bdose of the first field of every beam,
// a bdose of exactly 1.0 counting as 100. 0 without fields.
double TotalMUs(const TMachine& m);

// A back-scatter table: entries 0..7 are the nodes of both axes (field sizes
// in cm, ascending); entry 8 + 8 r + c is the value at node r of the second
// axis (B) and node c of the first axis (A).
using TBSFTable = std::array<double, 72>;
// Bilinear interpolation at (A, B), clamped to the node range (no
// extrapolation). NaN for a NaN argument.
double InterpolateInTable(const TBSFTable& Table, double A, double B);

} // namespace voren
