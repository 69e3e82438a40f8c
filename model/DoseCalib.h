#pragma once
// Dose calibration: the values that turn simulated doses (eV/g per history)
// into Gy, kept beside the project file as Id + ".cal"; the plan's monitor
// units; and the bilinear look-up in a back-scatter factor table.
#include "model/Machine.h"
#include "model/Project.h"

#include <array>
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
// MU-REF "%3.0f".
std::vector<std::string> DoseCalibrationLines(const TDoseCalib& DoseCal);
// Reads calibration lines: "D-REF-MEAS", "D-REF-CAL" and "MU-REF" (the key
// before the first "=" matched whole, letter case ignored, the first line of
// a key counts, lines without "=" ignored, "." as decimal separator); when
// any of the three is missing or does not convert, those three and BSF are
// all 1. "BSF" is then read on its own, 1 when missing or not convertible.
// planMU is not changed. True when the three reference values were read.
bool ParseDoseCalibration(const std::vector<std::string>& Lines, TDoseCalib& DoseCal);

// Reads the project's calibration file into DoseCal; a missing or unreadable
// file, and a file without its end line "# End-of-file" (it was cut), set the
// four stored values to 1. Never fails; planMU is not changed. True when the
// project has a calibration (its three reference values read); false when the
// values are the stand-in 1s. `why` gets a warning naming the file when one
// exists but was not taken (unreadable or cut).
bool LoadDoseCalibration(const TProject& p, TDoseCalib& DoseCal, std::string* why = nullptr);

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
// Writes the project's calibration file (CR LF) through a temporary file,
// replacing the old one only when the whole file was written. False, the old
// file untouched and `error` set, on failure.
bool SaveDoseCalibration(const TProject& p, const TDoseCalib& DoseCal, std::string* error = nullptr);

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
