// Reads the input as a calibration file; every value is a finite number.
#include "FuzzSupport.h"
#include "model/DoseCalib.h"

#include <cmath>

using namespace voren;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TDoseCalib c;
    ParseDoseCalibration(fuzz::Lines(data, size), c);
    auto lines = DoseCalibrationLines(c);
    TDoseCalib again;
    ParseDoseCalibration(lines, again);
    fuzz::Check(std::isfinite(again.BSF), "calibration BSF not finite after a round trip");
    return 0;
}
