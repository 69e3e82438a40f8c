// The Setup menu: simulation configuration, variance reduction, transport
// and the dose calibration (the voxelized geometry is with the File commands).
#include "shell/commands/Commands.h"

#include "model/MaterialTable.h"

namespace voren::shell {

void ShellCommands::Configure() {
    if (e_.Configure) e_.Configure();
}

void ShellCommands::VarianceReduction() {
    if (e_.VarianceReduction) e_.VarianceReduction();
}

void ShellCommands::Transport() {
    if (!e_.Transport) return;
    TProject& p = m_.Project();
    TMatTable table = p.MatSimTable;
    if (!e_.Transport(table)) return;
    p.MatSimTable = table;
    p.MatSimTable.TableToStrings();
}

void ShellCommands::Calibration() {
    if (!e_.Calibration || !e_.Calibration()) return;
    if (IWorkspace* w = m_.Workspace(Page::Plan)) w->CalibrationChanged();
}

} // namespace voren::shell
