#pragma once
// The parameters of the current macro line, as every automatic path reads
// them. The macro parser (shell/ScriptManager.h) fills them; dialogs of every
// subsystem read the n-th float, integer, logical or text of their command,
// and report a failed step by setting SP_Macomm to "Script.Error".
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace voren {

// State of the macro run.
enum MacroStatus : int32_t {
    msAbort,   // the user aborted the run
    msStop,    // declared, never set
    msIdle,    // no macro runs
    msExecute, // a macro runs
    msPause    // the Stop action ended the running simulation and the macro
};

// Result codes of a macro line (compared exactly).
namespace script {
inline constexpr std::string_view Text = "Script.Text";       // comment line
inline constexpr std::string_view Empty = "Script.Empty";     // blank line
inline constexpr std::string_view OnPause = "Script.OnPause"; // "pause", or any line while paused
inline constexpr std::string_view Resume = "Script.Resume";   // "resume"
inline constexpr std::string_view Error = "Script.Error";     // parse failure or failed step: the run ends
inline constexpr std::string_view OK = "Script.OK";           // step done
inline constexpr std::string_view End = "Script.End";         // no more lines, or stop requested
} // namespace script

// Kinds recorded in SP_ParSeq.
enum ScriptParKind : uint8_t { spLogical = 0, spInteger = 1, spFloat = 2, spText = 3, spEmpty = 4 };

inline constexpr int MaxScriptParams = 32; // slots of each kind, and parameters in all

struct TSCRIPTparams {
    bool SP_AutoMode = false;
    // The current line as the run loop hands it over; after the step, its
    // result ("Script.OK", "Script.Error" or "Script.End").
    std::string SP_Macomm;
    int32_t SP_pCount = 0;                            // parameters stored for the current line
    std::array<uint8_t, MaxScriptParams> SP_ParSeq{}; // kind of each stored parameter (ScriptParKind)
    int32_t SP_fCount = 0;
    int32_t SP_iCount = 0;
    int32_t SP_bCount = 0;
    std::array<double, MaxScriptParams> SP_floats{};
    std::array<int32_t, MaxScriptParams> SP_Integers{};
    std::array<bool, MaxScriptParams> SP_bools{};
    std::vector<std::string> SP_Strings; // text parameters in the order stored

    TSCRIPTparams() { SP_ParSeq.fill(spEmpty); }

    // Empties every slot: numbers 0, logicals false, kinds "empty", no texts.
    void Clear();
    // The step failed: SP_Macomm := "Script.Error".
    void SetError() { SP_Macomm = script::Error; }
    bool Failed() const { return SP_Macomm == script::Error; }
};

// The parameters of the current macro line: those of the installed macro
// parser, or a built-in record until one is installed. GUI thread only.
TSCRIPTparams& CurrentScriptParams();
// Installs `params` (not owned); null puts the built-in record back.
void SetScriptParams(TSCRIPTparams* params);

// Installs parameters for the lifetime of the object, then the previous ones.
class ScopedScriptParams {
public:
    explicit ScopedScriptParams(TSCRIPTparams& params);
    ~ScopedScriptParams();
    ScopedScriptParams(const ScopedScriptParams&) = delete;
    ScopedScriptParams& operator=(const ScopedScriptParams&) = delete;

private:
    TSCRIPTparams* previous_;
};

} // namespace voren
