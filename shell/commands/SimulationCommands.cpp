// The Simulation menu: Run, Change, Reset and leaving simulation mode. The
// simulation runs plug their handlers in as entry points.
#include "shell/commands/Commands.h"

namespace voren::shell {

void ShellCommands::Run() {
    if (e_.Run) e_.Run();
}

void ShellCommands::Change() {
    if (e_.Change) e_.Change();
}

void ShellCommands::Reset() {
    if (e_.Reset) e_.Reset();
}

void ShellCommands::StopSimulation() {
    if (e_.Stop) e_.Stop();
}

} // namespace voren::shell
