// Reads every element of the input and runs every converter on it.
#include "geometry/DicomElement.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace voren::dicom;
    ByteReader fc(256); // small windows: more window changes per input
    if (!fc.OpenMemory(data, size)) return 0;
    dicomVR vr(fc);
    UID uid;
    for (int i = 0; i < 100000; ++i) {
        if (vr.ReadElement() < 0) break;
        std::string a, b;
        vr.AsText(a);
        vr.AsPN(a, b);
        (void)vr.AsUS();
        (void)vr.AsUL();
        (void)vr.AsDS();
        (void)vr.AsIS();
        (void)vr.AsISn();
        vr.ParseUID(uid);
    }
    return 0;
}
