#pragma once
// The macro parser. A macro is line oriented: one command word, then
// parameters written as a backslash, a key and, for valued parameters, "="
// and a value ("config.simu \seg=s3 \histories=1e8 \cpus=8").
//
// Interpret classifies SP_Macomm and, for a command, stores its parameters in
// the four typed arrays of SCRIPTparams in a fixed order per command, with the
// command's defaults for absent keys. Matching is by containment, compared in
// upper case: the first command word of the table contained in the line's
// first word wins ("xsimulate2" selects simulate, "nonstop" selects stop,
// "playlist" selects list), and a parameter is the first later word that
// contains its key (so "\seeds2" also sets "\seeds"). A "#" anywhere makes the
// line a comment, also inside a value ("\path=/data/run#1").
//
// A line holds at most 400 words and stores at most 32 values of one kind and
// 32 parameters in all; a line beyond that fails with a message in EMsg.
#include "model/MacroScript.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace voren {

// Indexes of the command table (the run loop dispatches on them).
namespace mc {
enum : int32_t {
    SetDicomRepository = 0,
    SetVorenRepository = 1,
    ImportDynalogs = 2,
    ImportCT = 3,
    ImportPlan = 4,
    ImportStructures = 5,
    ConfigSimu = 6,
    ConfigVR = 7,
    GetEnv = 8,
    Simulate = 9,
    LinkPSF = 10,
    Gamma = 11,
    Phantom = 12,
    ConfigField = 13,
    Stop = 14,
    List = 15,
    AddField = 16,
    RemoveField = 17,
    Calibrate = 18,
    ConfigBeam = 19,
    Help = 20,
    Pause = 21,
    Resume = 22,
    NewProject = 23,
    ConfigLinac = 24,
    TraceOut = 25,
    SaveDosePlane = 26,
    Count = 27
};
} // namespace mc

// The command words in table order.
inline constexpr std::array<std::string_view, mc::Count> MacroCommands = {"set.dicom.repository",
                                                                          "set.voren.repository",
                                                                          "import.dynalogs",
                                                                          "import.ct",
                                                                          "import.plan",
                                                                          "import.structures",
                                                                          "config.simu",
                                                                          "config.vr",
                                                                          "get.env",
                                                                          "simulate",
                                                                          "link.psf",
                                                                          "gamma",
                                                                          "phantom",
                                                                          "config.field",
                                                                          "stop",
                                                                          "list",
                                                                          "add.field",
                                                                          "remove.field",
                                                                          "calibrate",
                                                                          "config.beam",
                                                                          "?",
                                                                          "pause",
                                                                          "resume",
                                                                          "new.project",
                                                                          "config.linac",
                                                                          "trace.out",
                                                                          "save.dose.plane"};

// Index of the first table entry contained in `Word` (both upper-cased), or -1.
int32_t FindMacroCommand(std::string_view Word);

// The time tag of a run, "mmmdd-yyyy@hhmmss" with English month names
// ("Mar07-2024@142305"): it names the run's console file.
std::string MakeStartTag(const std::tm& t);
// The tag of the current local time.
std::string MakeStartTag();

// One parameter of a command as the parser reads it (for the command reference).
struct MacroParamInfo {
    std::string Key;     // as written, "\\seg=" or "\\coarse"
    std::string Kind;    // "flag", "integer", "number", "text", "list of numbers", "list of names"
    std::string Default; // the value taken when the key is absent
    bool Required = false;
};

class SCRIPT_Manager {
public:
    SCRIPT_Manager();

    std::string MacName;  // full file name of the macro; "default" when never saved
    std::string StartTag; // time tag of the run
    std::string EMsg;     // error text of the last interpreted line
    MacroStatus Status = msIdle;
    TSCRIPTparams SCRIPTparams; // the parameters of the current line

    // Empties EMsg and every parameter slot.
    void ClearParams();

    // Interprets SCRIPTparams.SP_Macomm: returns the command word as written,
    // or one of the result codes "Script.Text", "Script.Empty",
    // "Script.OnPause", "Script.Resume", "Script.Error". `paused` is the run
    // loop's paused flag; the first form reads MacroPaused().
    std::string Interpret();
    std::string Interpret(bool paused);

    // Index (1 or more) of the first word after the command that contains
    // `Key` (both upper-cased), or -1. Valid during and after Interpret.
    int32_t FindParam(std::string_view Key) const;

    // Command index of the last interpreted line (-1 when it was none).
    int32_t CommandIndex() const { return command_; }

    // The parameters command `index` reads, in storing order.
    static std::vector<MacroParamInfo> CommandParameters(int32_t index);

private:
    struct ParamSpec;
    static std::span<const ParamSpec> SpecsOf(int32_t index);
    static bool IsPathCommand(int32_t index);
    bool StoreCommandParams(int32_t index);
    bool StorePath();
    bool StoreSpec(const ParamSpec& spec, int32_t& lastTextListCount);

    bool Slot(ScriptParKind kind, std::string_view word);
    bool AddBoolParam(bool Present, std::string_view word);
    bool AddIntParam(std::string_view value, std::string_view word);
    bool AddFloatParam(std::string_view value, std::string_view word);
    bool AddStringParam(std::string_view value, std::string_view word);
    int32_t AddFloatListParam(std::string_view value, std::string_view word, int32_t MinCount);
    int32_t AddStringListParam(std::string_view value, std::string_view word, int32_t MinCount);

    std::vector<std::string> words_;
    int32_t command_ = -1;
};

} // namespace voren
