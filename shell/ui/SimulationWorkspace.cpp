/*
 * Builds the simulation page of a main window on first request and finds it again by object name
 * afterwards, with one run control shared by the page's manager window and the callers that start
 * or query runs.
 */
#include "shell/ui/SimulationWorkspace.h"

#include "shell/ui/MainForm.h"

#include <QApplication>

namespace voren::shell {

namespace {

RunControlSettings ProgramSettings() {
    RunControlSettings s;
    s.programPaths = true;
    s.workerThread = true;
    s.beep = [] { QApplication::beep(); };
    return s;
}

} // namespace

TSimulationWorkspace::TSimulationWorkspace(TMainForm& form)
    : QObject(&form), control_(std::make_unique<TSimRunControl>(ProgramSettings())),
      window_(new run::TFSimuManager(*control_)) {
    // The lookup in DockSimulationManager depends on this exact name; without it, each call would
    // dock another workspace.
    setObjectName("SimulationWorkspace");
    form.DockWorkspace(Page::Simulation, window_, this);
    form.BeforeFirstShown([w = window_] { w->Build(); });
}

TSimulationWorkspace::~TSimulationWorkspace() = default;

bool TSimulationWorkspace::IsOn() const {
    return control_->InProgress();
}

TSimulationWorkspace& DockSimulationManager(TMainForm& w) {
    // The class declares no Q_OBJECT, so the cast is dynamic_cast; a null from findChild stays
    // null and leads to the new workspace, owned by `w`.
    auto* ws = dynamic_cast<TSimulationWorkspace*>(
        w.findChild<QObject*>(QStringLiteral("SimulationWorkspace"), Qt::FindDirectChildrenOnly));
    return ws ? *ws : *new TSimulationWorkspace(w);
}

} // namespace voren::shell
