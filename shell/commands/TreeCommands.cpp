// The pop-ups of the project tree: phase-space properties and analysis, and
// the dose node's properties, analysis and DICOM export.
#include "shell/commands/Commands.h"

#include "model/ResultFiles.h"

namespace voren::shell {

void ShellCommands::PhaseSpaceProperties() {
    if (!e_.PhspProperties) return;
    const auto r = m_.ProjectTree().PhaseSpaceOf(SelectedNode);
    if (!r) return;
    const TProject& p = m_.Project();
    const std::string name = GetExpectedPSFName(p, static_cast<Segments>(r->Segment), r->Field);
    e_.PhspProperties(name, !p.Linac().Beam.PSFname.empty());
}

void ShellCommands::PhaseSpaceAnalyze() {
    m_.AnalyzePSFNode(SelectedNode);
}

void ShellCommands::DoseProperties() {
    if (!e_.DoseProperties) return;
    const auto r = m_.ProjectTree().DoseOf(SelectedNode);
    if (!r) return;
    e_.DoseProperties(GetExpectedDoseName(m_.Project(), r->Field));
}

void ShellCommands::DoseAnalyze() {
    m_.AnalyzeDoseNode(SelectedNode);
}

void ShellCommands::DoseExport() {
    if (e_.DoseExport && m_.ProjectTree().DoseOf(SelectedNode)) e_.DoseExport();
}

} // namespace voren::shell
