// Reads the input as a calibration file; every value is a finite number
// above 0 (a refused file gives the stand-in 1s).
#include "FuzzSupport.h"
#include "model/DoseCalib.h"

#include <cmath>

using namespace voren;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TDoseCalib c;
    ParseDoseCalibration(fuzz::Lines(data, size), c);
    for (double v : {c.D_ref_meas, c.D_ref_cal, c.MU_ref, c.BSF})
        fuzz::Check(std::isfinite(v) && v > 0, "calibration value not a finite number above 0");
    auto lines = DoseCalibrationLines(c);
    TDoseCalib again;
    ParseDoseCalibration(lines, again);
    fuzz::Check(std::isfinite(again.BSF), "calibration BSF not finite after a round trip");
    return 0;
}
