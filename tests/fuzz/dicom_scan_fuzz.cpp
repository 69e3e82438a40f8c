// The identification read of the folder scan (generic-only decoding).
#include "geometry/DicomDecoder.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace voren::dicom;
    dicomDecoder d(data, size);
    d.GenericOnly = true;
    d.decEngine();
    return 0;
}
