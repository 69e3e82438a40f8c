// The dispatcher of the main window's commands and the entry-point registry.
#include "shell/commands/Commands.h"

namespace voren::shell {

std::bitset<ActionCount> EntryPoints::Present() const {
    std::bitset<ActionCount> b;
    auto set = [&b](Action a, bool on) { b.set(static_cast<size_t>(ActionIndex(a)), on); };
    set(Action::New, bool(ProjectDialog));
    set(Action::SaveAs, bool(ProjectDialog));
    set(Action::ProjPP, bool(ProjectDialog));
    set(Action::About, bool(About));
    set(Action::CTImport, bool(CTImport));
    set(Action::ImpPh, bool(PSFImport));
    set(Action::StrImport, bool(StructImport));
    set(Action::PlanImp, bool(PlanImport) || bool(PlanViewImport));
    set(Action::DynaLog, bool(Dynalog));
    set(Action::NewSlabs, bool(SlabPhantom));
    set(Action::Seg, bool(VoxelGeometry));
    set(Action::Config, bool(Configure));
    set(Action::VRd, bool(VarianceReduction));
    set(Action::SP, bool(Transport));
    set(Action::Calib, bool(Calibration));
    set(Action::Run, bool(Run));
    set(Action::Comm, bool(Change));
    set(Action::Reset, bool(Reset));
    set(Action::Stop, bool(Stop));
    set(Action::Comp, bool(CompareCurves));
    set(Action::Profile, bool(Profile));
    set(Action::PhspPP, bool(PhspProperties));
    set(Action::DosePP, bool(DoseProperties));
    set(Action::DoseExport, bool(DoseExport));
    set(Action::Show3D, bool(View3D));
    return b;
}

ShellCommands::ShellCommands(MainModel& model, EntryPoints& entries, IShellHost& host)
    : m_(model), e_(entries), host_(host) {
    m_.WriteProjectHook = [this] { return WriteProject(); };
    SyncEntries();
}

void ShellCommands::SyncEntries() {
    m_.Entries() = e_.Present();
}

void ShellCommands::Execute(Action a) {
    switch (a) {
    case Action::New: return FileNew();
    case Action::Open: return FileOpen();
    case Action::Save:
        FileSave();
        return;
    case Action::SaveAs: return FileSaveAs();
    case Action::CTImport: return ImportCT();
    case Action::ImpPh: return ImportPSF();
    case Action::StrImport: return ImportStructures();
    case Action::PlanImp: return ImportPlan();
    case Action::PSFLink: return LinkPSF();
    case Action::DynaLog: return DynaLog();
    case Action::NewSlabs: return NewSlabs();
    case Action::Seg: return VoxelGeometry();
    case Action::Exit: return; // the window closes itself
    case Action::Config: return Configure();
    case Action::VRd: return VarianceReduction();
    case Action::SP: return Transport();
    case Action::Calib: return Calibration();
    case Action::Run: return Run();
    case Action::Comm: return Change();
    case Action::Reset: return Reset();
    case Action::Stop: return StopSimulation();
    case Action::Analyze: return AnalyzePhaseSpace();
    case Action::Comp: return CompareCurves();
    case Action::Profile: return MakeProfile();
    case Action::About: return About();
    case Action::Docu: return UserManual();
    case Action::QGuide: return QuickGuide();
    case Action::QGuideVer: return QuickGuideVersion();
    case Action::ProjPP: return ProjectProperties();
    case Action::PhspPP: return PhaseSpaceProperties();
    case Action::PSFAnalyze: return PhaseSpaceAnalyze();
    case Action::DosePP: return DoseProperties();
    case Action::DoseAnalyze: return DoseAnalyze();
    case Action::DoseExport: return DoseExport();
    case Action::Default: return m_.ActnDefault();
    case Action::Show3D:
        if (e_.View3D) e_.View3D();
        return;
    }
}

} // namespace voren::shell
