// Reads the input as a ".lut" colour table.
#include "FuzzSupport.h"
#include "model/ColorLUT.h"

using namespace voren;

// Looks colours up even after a load that failed, at indexes from -3 to 256 in steps of 7.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Runs once, only for the path; the next line writes the bytes on each call.
    static const auto file = fuzz::WriteInput("in.lut", data, 0);
    fuzz::WriteInput("in.lut", data, size);
    TColorLUT lut;
    int32_t err = 0;
    lut.LoadFromFile(file, err);
    for (int i = -3; i < 260; i += 7) (void)lut.GetColor(i);
    return 0;
}
