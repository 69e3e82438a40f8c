// The Analysis menu: the phase-space analysis again, the dose curve comparison
// and the profiles of a phase-space map.
#include "shell/commands/Commands.h"

namespace voren::shell {

void ShellCommands::AnalyzePhaseSpace() {
    IWorkspace* w = m_.Workspace(Page::PhaseSpace);
    if (!w || !w->HoldsAnalysis()) return;
    w->ConfigureAndAnalyze();
}

void ShellCommands::CompareCurves() {
    if (e_.CompareCurves) e_.CompareCurves();
}

void ShellCommands::MakeProfile() {
    if (e_.Profile) e_.Profile();
}

} // namespace voren::shell
