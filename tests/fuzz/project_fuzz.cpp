// Reads the input as a project file; a failed read must leave the project as it was.
#include "FuzzSupport.h"
#include "model/Project.h"

using namespace voren;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TProject p("P1", "Fuzz", "", 1, 1);
    TStreamedList before;
    p.Textify(before);
    TStreamedList in(fuzz::Lines(data, size));
    if (!p.BuildFromText(in)) {
        TStreamedList after;
        p.Textify(after);
        fuzz::Check(before.Strings == after.Strings, "failed project read changed the project");
    } else {
        fuzz::Check(p.SimProcs >= 1 && p.SimProcs <= limits::MaxProcesses, "process count out of range");
        TStreamedList out;
        p.Textify(out);
    }
    return 0;
}
