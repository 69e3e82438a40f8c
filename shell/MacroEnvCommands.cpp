/*
 * Handlers for the macro environment commands, bound to their command indexes by
 * RegisterEnvironmentCommands. They take no arguments: input comes from the engine's shared
 * SCRIPTparams, and all but the CT import set their result there in SP_Macomm.
 */
#include "shell/MacroEnvCommands.h"

#include "geometry/ProjectCTImport.h"
#include "model/Format.h"
#include "model/Project.h"
#include "shell/CommandHelp.h"
#include "shell/MacroState.h"

namespace voren {

namespace {

// A missing parameter reads as empty text, so a path command without one empties the path.
std::string Text0() {
    const TSCRIPTparams& p = MacroEngine().SCRIPTparams;
    return p.SP_Strings.empty() ? std::string() : p.SP_Strings.front();
}

void PathSet(std::string& target, const char* label) {
    // target refers to the stored path itself, so get.env and import.ct see the new value.
    target = Text0();
    MacroOutput("", false, koText);
    MacroOutput(std::string(label) + target, false, koText);
    MacroOutput("", false, koText);
    MacroEngine().SCRIPTparams.SP_Macomm = std::string(script::OK);
}

} // namespace

void SetDicomRepositoryCommand() {
    PathSet(DicomImportPath(), "DICOM Import path set to: ");
}

void SetVorenRepositoryCommand() {
    PathSet(ProjectImportPath(), "VOREN Import path set to: ");
}

void GetEnvCommand() {
    MacroOutput("", false, koText);
    MacroOutput(Format("%-80s", {"Macro environment variables"}), false, koUnderLined);
    MacroOutput("DICOM Import path: " + DicomImportPath(), false, koText);
    MacroOutput("VOREN Import path: " + ProjectImportPath(), false, koText);
    MacroOutput("", false, koText);
    MacroEngine().SCRIPTparams.SP_Macomm = std::string(script::OK);
}

void TraceOutCommand() {
    SetTraceOut(MacroEngine().SCRIPTparams.SP_bools[0]);
    MacroEngine().SCRIPTparams.SP_Macomm = std::string(script::OK);
}

void StopCommand() {
    // Reports End where the neighbouring handlers report OK.
    MacroEngine().SCRIPTparams.SP_Macomm = std::string(script::End);
}

void ImportCTMacroCommand() {
    ProjectCTImport project(CurrentProject());
    // The path is read when the command runs, so a set.dicom.repository earlier in the macro takes
    // effect.
    ImportCTCommand(project, DicomImportPath());
}

void RegisterEnvironmentCommands(TMacroRunner& runner) {
    runner.Register(mc::SetDicomRepository, SetDicomRepositoryCommand);
    runner.Register(mc::SetVorenRepository, SetVorenRepositoryCommand);
    runner.Register(mc::GetEnv, GetEnvCommand);
    runner.Register(mc::TraceOut, TraceOutCommand);
    runner.Register(mc::Stop, StopCommand);
    runner.Register(mc::ImportCT, ImportCTMacroCommand);
    RegisterHelpCommand(runner);
}

} // namespace voren
