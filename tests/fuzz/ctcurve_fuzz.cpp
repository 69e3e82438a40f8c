// Reads the input as a CT calibration curve. A failed read leaves the curve
// as it was; a good one is valid, interpolates within its densities, and a
// curve of whole CT numbers writes out and reads back the same.
#include "FuzzSupport.h"
#include "geometry/Materials.h"
#include "model/TextFile.h"

#include <cmath>

using namespace voren;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = fuzz::WriteInput("DefCTDen.dat", data, size);
    TCTCalibration c;
    const double ct0[2] = {0, 1000}, d0[2] = {0.001, 1.0};
    fuzz::Check(c.SetPoints(ct0, d0, 2), "cannot set the starting curve");
    const TCTCalibration before = c;
    c.OpenFile(file);
    if (c.Error != TCTCalibration::ErrNone) {
        fuzz::Check(c.dPoints == before.dPoints && c.CT == before.CT && c.density == before.density,
                    "a failed read changed the curve");
        fuzz::Check(!TCTCalibration::ErrorText(c.Error).empty(), "an error without a text");
        return 0;
    }
    fuzz::Check(c.IsValid(), "a curve read that is not valid");
    const double lo = c.density[0], hi = c.density[static_cast<size_t>(c.dPoints - 1)];
    for (double ct : {c.CT[0] - 1, (c.CT[0] + c.CT[static_cast<size_t>(c.dPoints - 1)]) / 2, 1e9}) {
        const double d = c.GetDensity(ct);
        fuzz::Check(d >= lo && d <= hi, "an interpolated density outside the curve");
    }
    bool whole = true;
    for (int32_t i = 0; i < c.dPoints; ++i)
        whole = whole && c.CT[static_cast<size_t>(i)] == std::floor(c.CT[static_cast<size_t>(i)]) &&
                std::fabs(c.CT[static_cast<size_t>(i)]) < 1e15;
    if (!whole) return 0; // the file keeps whole CT numbers only
    const auto out1 = fuzz::ScratchDir() / "out1.dat", out2 = fuzz::ScratchDir() / "out2.dat";
    fuzz::Check(c.SaveToFile(out1), "a curve read cannot be written");
    TCTCalibration again;
    again.OpenFile(out1);
    if (again.Error == TCTCalibration::ErrNotIncreasing)
        return 0; // densities closer than the file's decimals
    fuzz::Check(again.Error == TCTCalibration::ErrNone && again.dPoints == c.dPoints && again.CT == c.CT,
                "a written curve does not read back");
    fuzz::Check(again.SaveToFile(out2), "a curve read back cannot be written");
    std::string a, b;
    ReadFileBytes(out1, a);
    ReadFileBytes(out2, b);
    fuzz::Check(a == b, "the curve changed through a write and a read");
    return 0;
}
