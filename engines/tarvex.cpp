// Stand-in for the dynamic-sequence program tarvex (not physics).
// Started in a process folder with "dynaSQ.dat" on standard input; checks it
// strictly and writes "DynSQ.in" and "ZELdyn.geo" there, a summary on standard
// output. Exit codes: 0 done, 2 bad input, 3 write error.
#include "engines/common/DynSeq.h"
#include "engines/common/Files.h"
#include "engines/common/Knobs.h"
#include "engines/common/Names.h"
#include "engines/common/Text.h"

#include <exception>

using namespace standin;

int main() {
    const Knobs knobs = Knobs::fromEnvironment();
    outLine("tarvex (stand-in dynamic-sequence program, not physics)");
    if (knobs.reportFds) printOpenDescriptors();
    if (knobs.has("tarvex_hang")) hangForever();

    DynamicSequence seq;
    try {
        seq = parseDynaSQ(splitLines(readStdin()));
    } catch (const std::exception& e) {
        outLine(std::string("Error in ") + names::DynaSQFile + ": " + e.what());
        return 2;
    }
    outLine("Linac model: " + itos(seq.linacModel));
    outLine(std::string("Operation mode: ") + (seq.electrons() ? "electrons" : "photons"));
    outLine("Control points read: " + itos(static_cast<int64_t>(seq.points.size())));

    if (knobs.has("tarvex_no_dynsq")) {
        outLine("Finished without a dynamic sequence");
        return 0;
    }
    const std::string dyn = formatDynSQIn(seq);
    if (knobs.has("tarvex_partial_dynsq_crash")) {
        writeWhole(names::DynSQIn, std::string_view(dyn).substr(0, dyn.size() / 2));
        crash();
    }
    if (!writeAtomic(names::ZelDynGeo, formatZelDynGeo(geometryFor(seq))) ||
        !writeAtomic(names::DynSQIn, dyn)) {
        outLine(std::string("Error: cannot write ") + names::DynSQIn);
        return 3;
    }
    outLine(std::string("Written: ") + names::DynSQIn + ", " + names::ZelDynGeo);
    outLine("tarvex finished");
    return 0;
}
