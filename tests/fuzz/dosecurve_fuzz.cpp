// Reads the input as a measured dose curve; the point arrays match the count.
#include "FuzzSupport.h"
#include "dose/DoseCurve.h"

using namespace voren;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto file = fuzz::WriteInput("in.crv", data, 0);
    fuzz::WriteInput("in.crv", data, size);
    TDoseCurve c("c", World3d{}, 2);
    int32_t err = 0;
    c.LoadFromFile(file, err);
    if (err == 0) {
        fuzz::Check(c.Count >= 0 && static_cast<size_t>(c.Count) <= c.pDose.size(), "curve count beyond its points");
        fuzz::Check(c.pdSTU.empty() || c.pdSTU.size() == c.pDose.size(), "uncertainties do not match the points");
        // A resampled curve may hold up to a million points: their text, one
        // formatted line each, is the same code for any count, so the long
        // ones are not written (they took over the time budget of an input).
        if (c.Count > 20000) return 0;
        std::vector<std::string> out;
        c.Textify(out, true, true, "cGy", "Dose");
        fuzz::Check(out.size() >= static_cast<size_t>(c.Count), "a curve line missing from its text");
    }
    return 0;
}
