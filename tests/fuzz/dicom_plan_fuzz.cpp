// Decodes the input as an RT Plan and reads every record the decoder kept.
#include "geometry/RTPlanDecoder.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace voren::dicom;
    RTPlanDecoder d(data, size);
    d.decEngine();
    const RTPlanAttributes& p = d.Attrib;
    double sum = 0;
    for (const auto& b : p.Beams)
        for (const RTPlanControlPoint& c : b->CP) {
            sum += c.GantryAngle + c.X1 + c.Y2 + c.nLeafPairs;
            for (double v : c.Leaves) sum += v;
        }
    for (int32_t k = 0; k < p.nBeamDose; ++k) sum += p.BeamDose[size_t(k)].Meterset;
    return sum == 0.5 ? 0 : 0;
}
