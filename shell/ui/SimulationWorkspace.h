#pragma once
// Page 5 of the main window: the Simulation Manager with the run control the
// program's commands use as their simulation runner. Owned by the main window
// (a child object, like the other pages' workspaces).
#include "run/SimRunControl.h"
#include "run/ui/SimuManager.h"
#include "shell/MainModel.h"

#include <QObject>

#include <memory>

namespace voren::shell {

class TMainForm;

class TSimulationWorkspace : public QObject, public IWorkspace {
public:
    // Docks the Simulation Manager as page 5 of `form`.
    explicit TSimulationWorkspace(TMainForm& form);
    ~TSimulationWorkspace() override;

    // The runner of the Run, Change, Reset and Exit commands and of the macro "simulate".
    TSimRunControl& Runner() { return *control_; }
    run::TFSimuManager& Window() { return *window_; }

    bool IsOn() const override;

private:
    // The form made its pages before this child of it, and deletes its
    // children in that order: the Simulation Manager and everything in it
    // are gone before the control they use.
    std::unique_ptr<TSimRunControl> control_;
    run::TFSimuManager* window_; // owned by its page
};

// The workspace of `w` (made and docked the first time).
TSimulationWorkspace& DockSimulationManager(TMainForm& w);

} // namespace voren::shell
