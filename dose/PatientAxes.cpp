#include "dose/PatientAxes.h"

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
