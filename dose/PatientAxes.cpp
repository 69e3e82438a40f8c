#include "dose/PatientAxes.h"

#include "model/Format.h"

#include <cstddef>

namespace voren {

CTPlaneTurns PlaneTurnsOf(const std::array<double, 6>& o) {
    CTPlaneTurns t;
    t.FeetFirst = o[5] < 0;
    // (A record without in-plane cosines, as a volume not made from images has, is not turned.)
    t.Transpose = o[0] == 0 && o[4] == 0 && o[1] != 0 && o[3] != 0;
    t.MirrorRows = o[0] < 0 || o[4] < 0;
    // The slice order of a feet-first position, the row mirror and the column
    // mirror are reflections each (the quarter turn is not): an even number
    // of them keeps the volume a rotation of the patient.
    t.MirrorCols = t.FeetFirst != t.MirrorRows;
    return t;
}

bool SoundOrientationRecord(const std::array<double, 6>& o) {
    if (o == std::array<double, 6>{0, 0, 0, 0, 0, 0} || o == std::array<double, 6>{1, 0, 1, 0, 1, 0}) return true;
    const auto unit = [](double v) { return v == 1 || v == -1; };
    const bool rowsAlongX = unit(o[0]) && o[1] == 0 && o[3] == 0 && unit(o[4]);
    const bool rowsAlongY = o[0] == 0 && unit(o[1]) && unit(o[3]) && o[4] == 0;
    // The CT import's mirror sign of the rows and columns.
    const double mirror = (o[0] * o[4] < 0 || o[3] * o[1] < 0) ? -1 : 1;
    return (rowsAlongX || rowsAlongY) && o[2] == mirror && unit(o[5]);
}

std::string ImageOrientationText(const std::array<double, 6>& o) {
    // (+ 0.0: no "-0")
    return Format("%g\\%g\\0\\%g\\%g\\0", {o[0] + 0.0, o[1] + 0.0, o[3] + 0.0, o[4] + 0.0});
}

int32_t EarlierRuleMirrored(const std::array<double, 6>& o) {
    auto unit = [](double v) { return v == 0 || v == 1 || v == -1; };
    for (const std::size_t i : {0u, 1u, 3u, 4u})
        if (!unit(o[i])) return -1;
    const bool rowsAlongX = o[0] != 0 && o[1] == 0 && o[3] == 0 && o[4] != 0;
    const bool rowsAlongY = o[0] == 0 && o[1] != 0 && o[3] != 0 && o[4] == 0;
    if ((!rowsAlongX && !rowsAlongY) || (o[5] != 1 && o[5] != -1)) return -1;
    const CTPlaneTurns now = PlaneTurnsOf(o);
    const double f = now.FeetFirst ? -1 : 1;
    const bool mirrorColsThen = f * o[0] < 0 || f * o[1] < 0;
    return mirrorColsThen != now.MirrorCols ? 1 : 0;
}

CTPatientAxes PatientAxesOf(const std::array<double, 6>& o) {
    const CTPlaneTurns t = PlaneTurnsOf(o);
    CTPatientAxes m;
    // Laid out: columns along +x, rows along +y.
    int32_t colAxis = 0, colSign = 1, rowAxis = 1, rowSign = 1;
    if (t.Transpose) {
        // New columns are the old rows; new rows the old columns, reversed.
        colAxis = 1;
        rowAxis = 0;
        rowSign = -1;
    }
    if (t.MirrorRows) rowSign = -rowSign;
    if (t.MirrorCols) colSign = -colSign;
    m.Axis = {colAxis, 2, rowAxis};
    m.Sign = {colSign, t.FeetFirst ? 1 : -1, rowSign};
    return m;
}

} // namespace voren
