// Opens a phase-space pair: the input up to its first NUL byte is the header,
// the rest the particle file. Reads particles and raw records, bounded.
#include "FuzzSupport.h"
#include "phasespace/IAEAPhaseSpace.h"

#include <algorithm>
#include <cstring>

using namespace voren;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t headerSize = nul ? static_cast<size_t>(nul - data) : size;
    const size_t restAt = nul ? headerSize + 1 : size;
    fuzz::WriteInput("in.IAEAheader", data, headerSize);
    fuzz::WriteInput("in.IAEAphsp", data + restAt, size - restAt);
    auto ps = TIAEAPhaseSpace::Create(fuzz::ScratchDir(), "in");
    if (!ps || ps->Error != 0) return 0;
    std::vector<std::string> lines;
    ps->Textify(lines, true);
    for (int i = 0; i < 200 && ps->GetNextParticle(); ++i) {
    }
    auto again = TIAEAPhaseSpace::Create(fuzz::ScratchDir(), "in");
    if (again && again->Error == 0) {
        std::vector<uint8_t> buf(4096);
        const int64_t n = again->ReadRecords(buf);
        fuzz::Check(n >= 0 || again->Error != 0, "negative record count without an error");
    }
    return 0;
}
