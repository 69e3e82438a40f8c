// Stand-in for the fast engine's pre-processor preKXR (not physics).
// Started in the folder of the material files with "preKXR.in" on standard
// input; checks it strictly and writes the 13 data files "<prefix><ext>"
// there, a summary on standard output. Exit codes: 0 done, 1 the fault
// prekxr_exit1, 2 bad input or a missing material file, 3 write error.
#include "engines/common/Files.h"
#include "engines/common/Knobs.h"
#include "engines/common/Kxr.h"
#include "engines/common/Text.h"

#include <exception>

using namespace standin;

int main() {
    const Knobs knobs = Knobs::fromEnvironment();
    outLine("preKXR (stand-in pre-processor of the fast engine, not physics)");
    if (knobs.reportFds) printOpenDescriptors();
    if (knobs.has("prekxr_hang")) hangForever();

    PreKxrInput in;
    try {
        in = parsePreKxrIn(splitLines(readStdin()));
    } catch (const std::exception& e) {
        outLine(std::string("Error in preKXR.in: ") + e.what());
        return 2;
    }
    outLine("File prefix: " + in.prefix);
    outLine("Materials: " + itos(static_cast<int64_t>(in.materials.size())));
    std::string list;
    for (const auto& m : in.materials) {
        auto text = readFile(m);
        if (!text) {
            outLine("Error: material file not found: " + m);
            return 2;
        }
        list += m + " " + itos(static_cast<int64_t>(text->size())) + "\n";
    }
    if (knobs.has("prekxr_exit1")) {
        outLine("Error: pre-processing failed");
        return 1;
    }
    for (const char* ext : kxr::DataExtensions) {
        const std::string body = "# preKXR stand-in data (not physics)\nPREFIX " + in.prefix + "\nTABLE " + ext +
                                 "\nMATERIALS " + itos(static_cast<int64_t>(in.materials.size())) + "\n" + list;
        if (!writeAtomic(in.prefix + ext, body)) {
            outLine("Error: cannot write " + in.prefix + ext);
            return 3;
        }
    }
    outLine("Data files written: " + itos(static_cast<int64_t>(kxr::DataExtensions.size())));
    outLine("preKXR finished");
    return 0;
}
