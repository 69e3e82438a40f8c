/*
 * Runs the calibration dialog's state: four numbers, the origin of each one, their cell texts and
 * the label below. Show loads the file and sets Source for every row; typed text enters through
 * SetEditText and an estimate through Estimate, and both mark the row as Entered. Whether a number
 * may be used is decided by Source, not by the number, so any code that changes Calib must keep
 * Source, Marks and FileTexts in step. FillGrid and ShowCalibrationFactor derive the texts from
 * that state and have to run after it changes. Ok saves once all four rows are known and valid.
 */
#include "evaluation/DoseCalModel.h"

#include "model/Format.h"
#include "model/Project.h"
#include "model/UiServices.h"

#include <cmath>
#include <limits>
#include <vector>

namespace voren::evaluation {

// Tries four decimals first and keeps them if they read back as the same number: 12.5 stays
// "12.5000", but 0.0000171 becomes "0.0000", reads back as 0 and goes on to the exponent form.
std::string DoseCalModel::DoseText(double v) {
    const auto same = [v](const std::string& t) {
        double back = 0;
        // The tolerance is relative, so a tiny value is not taken as equal to 0: for 0.0000171 it
        // is only 1.71E-14.
        return ParseDouble(t, back) && (back == v || std::fabs(back - v) <= 1e-9 * std::fabs(v));
    };
    const std::string fixed = Format("%3.4f", {v});
    if (same(fixed)) return fixed;
    // The fewest significant digits that give the value back, with a short
    // exponent ("1.71E-5"), so that the text fits its cell on one line.
    std::string text;
    // Nine decimals in the mantissa leave a relative error of at most 5E-10, within the tolerance,
    // so the loop ends with a matching text for a finite value.
    for (int digits = 1; digits <= 9; ++digits) {
        text = Format("%." + std::to_string(digits) + "e", {v});
        if (same(text)) break;
    }
    const size_t e = text.find('E');
    int64_t exponent = 0;
    if (e == std::string::npos || !ParseInt64(text.substr(e + 1), exponent)) return text;
    // Formatting the exponent again as an integer drops its padding zeros and plus sign.
    return text.substr(0, e) + "E" + Format("%d", {exponent});
}

namespace {

// The key of the file that each grid row shows.
constexpr std::array<CalibKey, 4> kRowKey{ckMeasured, ckMU, ckCalculated, ckBSF};

// The row order here must match kRowKey and the label, unit and name tables in the header; any row
// other than 0 to 2 means the backscatter factor.
double& ValueOf(TDoseCalib& c, int32_t row) {
    switch (row) {
    case 0: return c.D_ref_meas;
    case 1: return c.MU_ref;
    case 2: return c.D_ref_cal;
    default: return c.BSF;
    }
}

double ValueOf(const TDoseCalib& c, int32_t row) {
    // The cast only lets both overloads share one switch; the value is read and returned as a
    // copy.
    return ValueOf(const_cast<TDoseCalib&>(c), row);
}

bool Known(CalSource s) {
    return s == CalSource::Read || s == CalSource::Entered;
}

} // namespace

// Replaces the whole dialog state, including anything typed before. The grid and label are
// refreshed after the row loop because both depend on the Source of every row.
void DoseCalModel::Show(const TProject& project) {
    const TCalibrationReading r = ReadDoseCalibration(project);
    NoFile = !r.Exists;
    Touched = false;
    FileRefusal.clear();
    if (r.Exists && !r.Whole)
        FileRefusal = r.Damage.Line > 0 ? "the file is damaged at line " + std::to_string(r.Damage.Line)
                                        : std::string("the file cannot be read");
    // A refused file shows what could be read of it: the user is told why before saving over it.
    if (!r.Error.empty()) CurrentUi().ShowMessage(MessageKind::Error, r.Error);
    for (int32_t row = 0; row < DoseCalRows; ++row) {
        const TCalibrationValue& v = r.Values[size_t(kRowKey[size_t(row)])];
        double& x = ValueOf(Calib, row);
        Marks[size_t(row)].clear();
        FileTexts[size_t(row)].clear();
        switch (v.State) {
        case CalibValueState::Read:
            x = v.Value;
            Source[size_t(row)] = CalSource::Read;
            break;
        case CalibValueState::Damaged:
            // Not a stand-in: nothing is taken for a value the file does not give.
            x = std::numeric_limits<double>::quiet_NaN();
            Source[size_t(row)] = CalSource::Damaged;
            FileTexts[size_t(row)] = v.Text;
            Marks[size_t(row)] = "Line " + std::to_string(v.Line) + " of the calibration file: " + v.Why + ": enter the value";
            break;
        case CalibValueState::Missing:
            // NaN fails every "greater than zero" test, so a missing number cannot pass as a valid
            // one even where Source is not consulted.
            x = std::numeric_limits<double>::quiet_NaN();
            Source[size_t(row)] = CalSource::Missing;
            Marks[size_t(row)] = NoFile                ? dosecal_msg::TipNoFile
                                 : r.Damage.Line == 0 ? dosecal_msg::TipUnreadable
                                                      : dosecal_msg::TipMissing;
            break;
        }
    }
    Row = 0;
    Col = DoseCalValueCol;
    FillGrid();
    ShowCalibrationFactor();
    IsEditing = false;
    OkPressed = false;
}

void DoseCalModel::FillGrid() {
    for (int32_t row = 0; row < DoseCalRows; ++row) {
        std::string& t = Values[size_t(row)];
        // An unknown row shows the file's own text if it is damaged and an empty cell if it is
        // missing, not the NaN held in Calib.
        if (!Known(Source[size_t(row)])) {
            t = FileTexts[size_t(row)];
            continue;
        }
        const double v = ValueOf(Calib, row);
        // The monitor units are shown without decimals, so the cell can hold less than Calib does:
        // 100.4 appears as "100".
        t = row == 1 ? Format("%3.0f", {v}) : row == 3 ? Format("%3.4f", {v}) : DoseText(v);
    }
}

// The reasons are tested in a fixed order, and the factor is computed only when none applies.
// Unknown rows come first because their Calib entries are NaN. A refused file keeps its reason on
// the label even if all four values could be read from it, until Touched is set.
void DoseCalModel::ShowCalibrationFactor() {
    bool positive = true;
    for (int32_t row = 0; row < DoseCalRows; ++row)
        if (Known(Source[size_t(row)]) && !(ValueOf(Calib, row) > 0)) positive = false;
    if (!ValuesKnown())
        FactorText = dosecal_msg::NoFactor + (Touched                ? std::string(dosecal_msg::EnterMarked)
                                              : !FileRefusal.empty() ? FileRefusal
                                              : NoFile               ? std::string(dosecal_msg::NoFile)
                                                                     : std::string(dosecal_msg::EnterMarked));
    else if (!FileRefusal.empty() && !Touched)
        FactorText = dosecal_msg::NoFactor + FileRefusal;
    else if (!positive)
        FactorText = dosecal_msg::NoFactorValues;
    else if (!ValuesValid(false))
        FactorText = dosecal_msg::NoFactorTooSmall;
    else if (!CalibrationValuesUsable(Calib))
        FactorText = dosecal_msg::NoFactorFinite;
    else
        FactorText = Format("Calibration factor: %3.4f [Gy/MU g/eV]", {CalibrationFactor(Calib)});
}

bool DoseCalModel::ValuesKnown() const {
    for (CalSource s : Source)
        if (!Known(s)) return false;
    return true;
}

bool DoseCalModel::Marked(int32_t row) const {
    return row >= 0 && row < DoseCalRows && !Known(Source[size_t(row)]);
}

bool DoseCalModel::ValuesValid(bool withMessage) const {
    bool positive = true, computable = true;
    for (int32_t row = 0; row < DoseCalRows; ++row) {
        // Unknown rows are passed over, so the result is true even when no row is known; Ok and
        // CanClose therefore ask ValuesKnown as well.
        if (!Known(Source[size_t(row)])) continue;
        const double v = ValueOf(Calib, row);
        // The negated comparison also catches NaN.
        if (!(v > 0) || !std::isfinite(v)) positive = false;
        else if (!IsCalibrationValue(v)) computable = false;
    }
    if (withMessage && !positive) CurrentUi().ShowMessage(MessageKind::Error, dosecal_msg::NotPositive);
    else if (withMessage && !computable) CurrentUi().ShowMessage(MessageKind::Error, dosecal_msg::TooSmall);
    return positive && computable;
}

// Sets IsEditing before the grid delivers its text, and SetEditText commits only when it is false.
// Up in row 2 leaves the cell and ends the editing; Up in row 0 has nowhere to go, so the editing
// continues.
void DoseCalModel::KeyDown(GridKey k) {
    switch (k) {
    case GridKey::Enter:
    case GridKey::Tab:
        IsEditing = false;
        break;
    case GridKey::Up:
    case GridKey::PageUp:
        IsEditing = !(Row > 0);
        break;
    case GridKey::Down:
    case GridKey::PageDown:
        IsEditing = !(Row < DoseCalRows - 1);
        break;
    case GridKey::Other:
        IsEditing = true;
        break;
    }
}

bool DoseCalModel::ParseValue(const std::string& text, double& v) {
    return ParseDouble(text, v);
}

void DoseCalModel::SetEditText(int32_t row, int32_t col, const std::string& text) {
    // While IsEditing is set the text is still being typed and is ignored without a message.
    if (col != DoseCalValueCol || IsEditing || row < 0 || row >= DoseCalRows) return;
    double v = 0;
    if (!ParseValue(text, v)) {
        FillGrid();
        return;
    }
    const size_t r = size_t(row);
    // A text other than the one shown, or a value that was not there, makes
    // the values the user's: the label follows them. The text shown of a
    // value there is (the grid commits as it loses the focus) changes nothing.
    if (text != Values[r] || !Known(Source[r])) {
        ValueOf(Calib, row) = v;
        Source[r] = CalSource::Entered;
        Marks[r].clear();
        FileTexts[r].clear();
        Touched = true;
    }
    Values[r] = text;
    // The number is already stored at this point: typing -1 shows the message and leaves -1 in the
    // cell, and the label gives the reason instead of a factor.
    ValuesValid(true);
    ShowCalibrationFactor();
}

bool DoseCalModel::SelectCell(int32_t row, int32_t col) {
    // Runs before the column test, so an uncommitted text is dropped even when the move is then
    // refused.
    if (IsEditing) {
        FillGrid();
        IsEditing = false;
    }
    if (col < 0 || col >= DoseCalCols || row < 0 || row >= DoseCalRows || DoseCalReadOnly[size_t(col)])
        return false;
    const bool rowChanged = row != Row;
    Row = row;
    Col = col;
    if (rowChanged) FillGrid();
    return true;
}

bool DoseCalModel::Ok(const TProject& project, std::string* error) {
    // Stays set after a failed attempt, which makes CanClose hold the dialog open while values are
    // unknown or invalid; Cancel or a new Show clears it.
    OkPressed = true;
    // Never a value the user did not enter and the file does not give: the
    // file stays as it is.
    if (!ValuesKnown()) {
        std::vector<std::string> names;
        for (int32_t row = 0; row < DoseCalRows; ++row)
            if (Marked(row)) names.emplace_back(DoseCalNames[size_t(row)]);
        std::string list;
        // Three names are joined as "a, b and c", two as "a and b".
        for (size_t i = 0; i < names.size(); ++i)
            list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
        const std::string text = dosecal_msg::EnterValues + list + dosecal_msg::NotSaved;
        if (error) *error = text;
        CurrentUi().ShowMessage(MessageKind::Error, text);
        return false;
    }
    if (!ValuesValid(true)) return false;
    std::string err;
    // Reached only with four known, valid values, so no NaN from a missing or damaged row gets
    // into the file.
    if (!SaveDoseCalibration(project, Calib, &err)) {
        if (error) *error = err;
        CurrentUi().ShowMessage(MessageKind::Error, err);
        return false;
    }
    return true;
}

std::string DoseCalModel::EstimateMessage(const TBSFEstimate& e, bool known) {
    // Without a known factor Calib.BSF may be NaN, so this text gives no number.
    if (!e.Estimated && !known)
        return "The backscatter factor is estimated only for photon beams of linac models 6 to 8: enter it";
    if (!e.Estimated)
        return "The backscatter factor is estimated only for photon beams of linac models 6 to 8; it stays" +
               Format(" %3.4f", {e.BSF});
    // The bytes C2 B2 are the UTF-8 superscript two; the space after them ends the hex escape.
    return "The backscatter factor (" + Format(" %3.4f ", {e.BSF}) + ") is estimated for: \n" + "a " + e.LinacName +
           " machine,\n" + "a nominal energy of" + Format(" %f ", {e.Energy}) + "MeV and\n" + "a field size of" +
           Format(" %fx%f cm\xC2\xB2 ", {e.X, e.Y});
}

void DoseCalModel::Estimate(const TProject& project) {
    // Taken before the row is changed, since Source[3] becomes Entered on success. Index 3 is the
    // backscatter row.
    const bool known = Known(Source[3]);
    const TBSFEstimate e = EstimateBSF(project.Linac(), Calib.BSF);
    if (e.Estimated) {
        Calib.BSF = e.BSF;
        Source[3] = CalSource::Entered;
        Marks[3].clear();
        FileTexts[3].clear();
        // An estimate counts as user input, so the label no longer reports a refused file.
        Touched = true;
    }
    CurrentUi().ShowMessage(MessageKind::Information, EstimateMessage(e, known || e.Estimated));
    FillGrid();
    ShowCalibrationFactor();
}

} // namespace voren::evaluation
