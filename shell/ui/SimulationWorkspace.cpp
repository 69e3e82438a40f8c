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

TSimulationWorkspace::TSimulationWorkspace()
    : control_(std::make_unique<TSimRunControl>(ProgramSettings())),
      window_(new run::TFSimuManager(*control_)) {}

TSimulationWorkspace::~TSimulationWorkspace() {
    // A docked window belongs to its page (deleted with the main window, before the control).
    if (window_ && !window_->parent()) delete window_.data();
}

bool TSimulationWorkspace::IsOn() const {
    return control_->InProgress();
}

TSimulationWorkspace& DockSimulationManager(TMainForm& w) {
    static TSimulationWorkspace* ws = nullptr;
    if (!ws) {
        ws = new TSimulationWorkspace;
        // The page owns the window from now on; the workspace keeps the control.
        w.DockWorkspace(Page::Simulation, &ws->Window(), ws);
        w.BeforeFirstShown([] {
            if (ws) ws->Window().Build();
        });
        QObject::connect(&w, &QObject::destroyed, [] {
            delete ws;
            ws = nullptr;
        });
    }
    return *ws;
}

} // namespace voren::shell
