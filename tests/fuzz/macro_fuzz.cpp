// Interprets each input line as a macro line.
#include "FuzzSupport.h"
#include "shell/ScriptManager.h"

using namespace voren;

// Runs all lines through one manager, so state that ClearParams leaves alone carries over to the
// next line.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SCRIPT_Manager m;
    for (const auto& line : fuzz::Lines(data, size)) {
        m.ClearParams();
        m.SCRIPTparams.SP_Macomm = line;
        std::string r = m.Interpret(false);
        // The count must stay in range whatever Interpret returns, as its result is not looked at.
        fuzz::Check(m.SCRIPTparams.SP_pCount >= 0 && m.SCRIPTparams.SP_pCount <= MaxScriptParams,
                    "macro parameter count out of range");
        (void)m.FindParam("X");
    }
    return 0;
}
