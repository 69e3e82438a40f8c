#pragma once
// The "Dose calibration" dialog without its widgets: the four values that
// turn a simulated dose (eV/g per history) into Gy, their grid texts, the
// commit rules of the editable column, the calibration factor, the
// back-scatter estimate and the save into the project's ".cal" file.
#include "evaluation/BSFEstimate.h"
#include "model/DoseCalib.h"

#include <array>
#include <cstdint>
#include <string>

namespace voren {
class TProject;
}

namespace voren::evaluation {

namespace dosecal_msg {
inline constexpr const char* NotPositive = "Values must be greater than zero";
inline constexpr const char* TooSmall = "Values must not be below 2.2E-308: so small a number cannot be computed with";
// "Ok" while a value is neither read from the file nor entered: this, the
// values' names and NotSaved.
inline constexpr const char* EnterValues = "Enter ";
inline constexpr const char* NotSaved = ": the calibration is saved only with values read from its file or entered";
// The label without a factor: why there is none (a refused file is named in a message too).
inline constexpr const char* NoFactor = "No calibration factor: ";
inline constexpr const char* NoFactorValues = "No calibration factor: values must be above 0";
inline constexpr const char* NoFactorTooSmall = "No calibration factor: a value is too small to compute with";
inline constexpr const char* NoFactorFinite = "No calibration factor: the values give none from 1E-150 to 1E150";
inline constexpr const char* NoFile = "the project has no calibration file";
inline constexpr const char* EnterMarked = "enter the values marked red";
// The tip of a marked value: why it is not there.
inline constexpr const char* TipNoFile = "The project has no calibration file: enter the value";
inline constexpr const char* TipMissing = "The calibration file has no line of this value: enter it";
inline constexpr const char* TipUnreadable = "The calibration file cannot be read: enter the value";
} // namespace dosecal_msg

inline constexpr int32_t DoseCalRows = 4;
inline constexpr int32_t DoseCalCols = 4;
inline constexpr int32_t DoseCalValueCol = 1;
inline constexpr int32_t DoseCalWidth = 772, DoseCalHeight = 171;
inline constexpr std::array<int32_t, 4> DoseCalColWidths{200, 80, 60, 395};
// Read-only flag per column: only the values can be edited.
inline constexpr std::array<bool, 4> DoseCalReadOnly{true, false, true, true};
// Column 0 (labels), 2 (units) and 3 (descriptions) of rows 0..3.
inline constexpr std::array<const char*, 4> DoseCalLabels{
    "    Reference dose (measured): ", "                         Reference MU: ",
    "  Reference dose (calculated): ", "  Backscatter factor: "};
inline constexpr std::array<const char*, 4> DoseCalUnits{" [Gy]", " [MU]", " [eV/g]", ""};
inline constexpr std::array<const char*, 4> DoseCalDescriptions{
    " Dose measured (e.g. with an ion-chamber) in reference conditions",
    " Monitor units used to produce the measured reference dose",
    " Dose estimated with a MC simulation in reference conditions",
    " Correction for the backscattered radiation to monitor chamber"};

// The values' names in "Ok"'s message, rows 0..3.
inline constexpr std::array<const char*, 4> DoseCalNames{"the measured reference dose", "the reference MU",
                                                         "the calculated reference dose", "the backscatter factor"};

// Where the value of a row comes from. Only Read and Entered values are
// saved: a value that is not in the file is never made up.
enum class CalSource {
    Read,    // an intact line of the calibration file
    Entered, // committed by the user, or estimated
    Missing, // no file, no line of it, or a file that cannot be read: the cell is empty
    Damaged  // its line of the file is damaged: the cell shows the file's text
};

// The keys of the grid that matter to the commit rule.
enum class GridKey { Enter, Tab, Up, PageUp, Down, PageDown, Other };

class DoseCalModel {
public:
    TDoseCalib Calib;
    bool IsEditing = false;
    bool OkPressed = false;
    int32_t Row = 0, Col = DoseCalValueCol; // the grid's current cell
    std::array<std::string, 4> Values;      // column 1 as shown
    std::string FactorText;                 // the label under the grid
    // Where each row's value comes from; a row that is not Read or Entered
    // is marked (its cell drawn red) with Marks[row] as its tip.
    std::array<CalSource, 4> Source{CalSource::Read, CalSource::Read, CalSource::Read, CalSource::Read};
    std::array<std::string, 4> Marks;
    // Why the project's calibration file was refused ("" when it was read or
    // is missing): the label says so instead of a factor until a value is
    // committed or estimated.
    std::string FileRefusal;
    std::array<std::string, 4> FileTexts; // the file's text of a Damaged value
    bool NoFile = false;  // the project has no calibration file
    bool Touched = false; // a value was typed (other than the text shown) or estimated

    // Loads the project's values and shows them: every value an intact line
    // of the file gives; a missing or damaged one is not made up (empty, or
    // the file's text) and is marked.
    void Show(const TProject& project);
    // Column 1 from Calib. The reference doses keep "%3.4f" unless that text
    // would not give the value back (tiny or very precise values): then
    // they are shown in exponent form.
    void FillGrid();
    // The label: the factor of the values shown, or why there is none (a
    // value still to enter, a refused file, values that are not all above 0,
    // a factor outside the dose factors): never a number the values do not give.
    void ShowCalibrationFactor();
    // The values there are (read or entered) are positive numbers that can
    // be computed with; otherwise false, with the message when asked.
    bool ValuesValid(bool withMessage) const;
    // Every value is read from the file or entered.
    bool ValuesKnown() const;
    bool Marked(int32_t row) const;

    // ---- editing (only column 1)
    void GetEditText() { IsEditing = true; } // the cell editor opens
    // A key in the grid: leaving keys end the editing, any other key continues it.
    void KeyDown(GridKey k);
    // The editor's text for (row, col): committed only when no longer editing.
    // A text that is not a number brings the stored values back.
    void SetEditText(int32_t row, int32_t col, const std::string& text);
    // The grid asks to move to (row, col): drops an uncommitted text, refuses
    // read-only columns; true when the move is allowed. A change of row
    // shows the stored values again.
    bool SelectCell(int32_t row, int32_t col);
    void Enter() {}
    void Exit() { IsEditing = false; }
    // The value rule for a typed text: a number (the program-wide format).
    static bool ParseValue(const std::string& text, double& v);

    // "Estimate": the back-scatter factor of the project's linac when it has
    // an estimate, the message in every case, then the grid and the factor.
    void Estimate(const TProject& project);
    // The message of an estimate; without one it says that the factor stays
    // (or, when there is none yet, that it is to be entered).
    static std::string EstimateMessage(const TBSFEstimate& e, bool known = true);

    // "Ok": true (saved) when every value is read or entered and they are
    // valid; the message otherwise, and the file as it was.
    bool Ok(const TProject& project, std::string* error = nullptr);
    void Cancel() { OkPressed = false; }
    // The dialog may close.
    bool CanClose() const { return (ValuesKnown() && ValuesValid(false)) || !OkPressed; }

    // Text of a reference dose in column 1.
    static std::string DoseText(double v);
};

} // namespace voren::evaluation
