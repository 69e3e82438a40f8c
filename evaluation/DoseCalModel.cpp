#include "evaluation/DoseCalModel.h"

#include "model/Format.h"
#include "model/Project.h"
#include "model/UiServices.h"

#include <cmath>

namespace voren::evaluation {

std::string DoseCalModel::DoseText(double v) {
    const auto same = [v](const std::string& t) {
        double back = 0;
        return ParseDouble(t, back) && (back == v || std::fabs(back - v) <= 1e-9 * std::fabs(v));
    };
    const std::string fixed = Format("%3.4f", {v});
    if (same(fixed)) return fixed;
    // The fewest significant digits that give the value back, with a short
    // exponent ("1.71E-5"), so that the text fits its cell on one line.
    std::string text;
    for (int digits = 1; digits <= 9; ++digits) {
        text = Format("%." + std::to_string(digits) + "e", {v});
        if (same(text)) break;
    }
    const size_t e = text.find('E');
    int64_t exponent = 0;
    if (e == std::string::npos || !ParseInt64(text.substr(e + 1), exponent)) return text;
    return text.substr(0, e) + "E" + Format("%d", {exponent});
}

void DoseCalModel::Show(const TProject& project) {
    std::string why;
    TCalibrationDamage damage;
    LoadDoseCalibration(project, Calib, &why, &damage);
    FileRefusal.clear();
    if (!why.empty())
        FileRefusal = damage.Line > 0 ? "the file is damaged at line " + std::to_string(damage.Line)
                                      : std::string("the file cannot be read");
    // A refused file shows the stand-in values: the user is told why before saving over it.
    if (!why.empty()) CurrentUi().ShowMessage(MessageKind::Error, why);
    Row = 0;
    Col = DoseCalValueCol;
    FillGrid();
    ShowCalibrationFactor();
    IsEditing = false;
    OkPressed = false;
}

void DoseCalModel::FillGrid() {
    Values[0] = DoseText(Calib.D_ref_meas);
    Values[1] = Format("%3.0f", {Calib.MU_ref});
    Values[2] = DoseText(Calib.D_ref_cal);
    Values[3] = Format("%3.4f", {Calib.BSF});
}

void DoseCalModel::ShowCalibrationFactor() {
    if (!FileRefusal.empty())
        FactorText = dosecal_msg::NoFactor + FileRefusal;
    else if (!ValuesValid(false))
        FactorText = dosecal_msg::NoFactorValues;
    else if (!CalibrationValuesUsable(Calib))
        FactorText = dosecal_msg::NoFactorFinite;
    else
        FactorText = Format("Calibration factor: %3.4f [Gy/MU g/eV]", {CalibrationFactor(Calib)});
}

bool DoseCalModel::ValuesValid(bool withMessage) const {
    const bool ok = Calib.MU_ref > 0 && Calib.D_ref_cal > 0 && Calib.D_ref_meas > 0 && Calib.BSF > 0;
    if (!ok && withMessage) CurrentUi().ShowMessage(MessageKind::Error, dosecal_msg::NotPositive);
    return ok;
}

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
    if (col != DoseCalValueCol || IsEditing || row < 0 || row >= DoseCalRows) return;
    double v = 0;
    if (!ParseValue(text, v)) {
        FillGrid();
        return;
    }
    switch (row) {
    case 0: Calib.D_ref_meas = v; break;
    case 1: Calib.MU_ref = v; break;
    case 2: Calib.D_ref_cal = v; break;
    default: Calib.BSF = v; break;
    }
    // A text other than the one shown makes the values the user's: the label follows them.
    if (text != Values[size_t(row)]) FileRefusal.clear();
    Values[size_t(row)] = text;
    ValuesValid(true);
    ShowCalibrationFactor();
}

bool DoseCalModel::SelectCell(int32_t row, int32_t col) {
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
    OkPressed = true;
    if (!ValuesValid(true)) return false;
    std::string err;
    if (!SaveDoseCalibration(project, Calib, &err)) {
        if (error) *error = err;
        CurrentUi().ShowMessage(MessageKind::Error, err);
        return false;
    }
    return true;
}

std::string DoseCalModel::EstimateMessage(const TBSFEstimate& e) {
    if (!e.Estimated)
        return "The backscatter factor is estimated only for photon beams of linac models 6 to 8; it stays" +
               Format(" %3.4f", {e.BSF});
    return "The backscatter factor (" + Format(" %3.4f ", {e.BSF}) + ") is estimated for: \n" + "a " + e.LinacName +
           " machine,\n" + "a nominal energy of" + Format(" %f ", {e.Energy}) + "MeV and\n" + "a field size of" +
           Format(" %fx%f cm\xC2\xB2 ", {e.X, e.Y});
}

void DoseCalModel::Estimate(const TProject& project) {
    const TBSFEstimate e = EstimateBSF(project.Linac(), Calib.BSF);
    if (e.Estimated) {
        Calib.BSF = e.BSF;
        FileRefusal.clear();
    }
    CurrentUi().ShowMessage(MessageKind::Information, EstimateMessage(e));
    FillGrid();
    ShowCalibrationFactor();
}

} // namespace voren::evaluation
