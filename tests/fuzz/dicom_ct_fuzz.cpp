// Decodes the input as a CT image with a report, then previews its pixels.
#include "geometry/DicomHelpers.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace voren::dicom;
    CTImageDecoder d(data, size);
    size_t lines = 0;
    d.Output = [&](std::string_view line, uint32_t) { lines += line.size() > 0; };
    d.decEngine();
    if (d.Status == 0 && d.Attrib.imgData) {
        int16_t lo = 0, hi = 0;
        GetPixelRange(d.Attrib.imgPtr, d.Attrib.ResM, d.Attrib.ResB, lo, hi, true);
        voren::RgbaImage img = DrawCTSlice(d.Attrib.imgPtr, d.Attrib, lo, hi);
        (void)img;
    }
    return 0;
}
