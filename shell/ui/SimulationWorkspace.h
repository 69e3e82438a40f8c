#pragma once
// Page 5 of the main window: the Simulation Manager with the run control the
// program's commands use as their simulation runner.
#include "run/SimRunControl.h"
#include "run/ui/SimuManager.h"
#include "shell/MainModel.h"

#include <QPointer>

#include <memory>

namespace voren::shell {

class TMainForm;

class TSimulationWorkspace : public IWorkspace {
public:
    TSimulationWorkspace();
    ~TSimulationWorkspace() override;

    // The runner of the Run, Change, Reset and Exit commands and of the macro "simulate".
    TSimRunControl& Runner() { return *control_; }
    run::TFSimuManager& Window() { return *window_; }

    bool IsOn() const override;

private:
    std::unique_ptr<TSimRunControl> control_;
    QPointer<run::TFSimuManager> window_; // owned by its page once docked
};

// Creates the workspace (once) and docks its window as page 5 of `w`.
TSimulationWorkspace& DockSimulationManager(TMainForm& w);

} // namespace voren::shell
