// Decodes the input as an RT Dose and reads every pixel its checked sizes promise.
#include "geometry/DicomDecoder.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace voren::dicom;
    RTDoseDecoder d(data, size);
    d.decEngine();
    const DoseAttributes& a = d.Attrib;
    if (d.Status == 0 && a.bCheckSum) {
        // What the dose import reads: every frame, row and column.
        uint64_t sum = 0;
        const size_t n = static_cast<size_t>(a.nImages) * a.nRows * a.nCols;
        for (size_t k = 0; k < n; ++k)
            for (int b = 0; b < a.bytesPerPix; ++b) sum += a.imgPtr[k * a.bytesPerPix + b];
        for (int f = 0; f < a.nImages; ++f) sum += static_cast<uint64_t>(a.zPosition[f] != 0);
        if (sum == 1) return 0;
    }
    return 0;
}
