// The Analysis menu: the phase-space analysis again and the dose curve comparison.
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

} // namespace voren::shell
