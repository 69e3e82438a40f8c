#pragma once
// The main window's simulation runs, close rules and bus listeners, without
// Qt. Runs go through two seams: the simulation manager (ISimulationRunner)
// and the modal fast-engine runner. Run, Change, Reset and Exit are entry
// points of the command table, set only while a simulation manager is
// installed, so they stay disabled without one.
#include "model/Messages.h"
#include "run/SimulationRunner.h"
#include "shell/MainModel.h"
#include "shell/commands/Commands.h"

#include <functional>
#include <string>

namespace voren::shell {

// The fast-engine runner window: shown modally; true when the run completed.
class IFastEngineRunner {
public:
    virtual ~IFastEngineRunner() = default;
    virtual bool RunModal(TProject& project) = 0;
    // A completed run is recorded by the runner itself (its dose with the
    // project file that claims it): the main window leaves it as it is.
    virtual bool RecordsItsRuns() const { return false; }
};

// The window in simulation mode (900 x 420, only the Simulation Manager).
class ISimulationModeView {
public:
    virtual ~ISimulationModeView() = default;
    virtual void EnterSimulationMode(const std::string& caption) = 0;
    virtual void LeaveSimulationMode(const std::string& caption) = 0;
};

namespace runtext {
inline constexpr const char* RotationRefused =
    "Tallying a PSF at S2 is not allowed for plans with (gantry collimator or table) rotations";
inline constexpr const char* CannotCloseMacro = "VOREN: Cannot close while executing a macro";
inline constexpr const char* SimulationModeSuffix = " - [Simulation mode]";
} // namespace runtext

class TSimulationRuns {
public:
    TSimulationRuns(MainModel& model, ShellCommands& commands, EntryPoints& entries);
    ~TSimulationRuns();
    TSimulationRuns(const TSimulationRuns&) = delete;
    TSimulationRuns& operator=(const TSimulationRuns&) = delete;

    // Installs the simulation manager (null removes it) and sets or clears
    // the four entry points; the caller refreshes the enabling afterwards.
    void SetRunner(ISimulationRunner* runner);
    ISimulationRunner* Runner() const { return runner_; }
    void SetFastRunner(IFastEngineRunner* fast) { fast_ = fast; }
    void SetModeView(ISimulationModeView* view) { mode_ = view; }

    // ---- commands
    void Run();
    void Change();
    void Reset();
    void Exit();
    void EndSimulation();
    // The manager's state into the model's enabling flags (while merging no
    // reset is possible, so processes count as not running).
    void SyncState();
    // Simulation mode is on (entered by Run, left by EndSimulation).
    bool InSimulationMode() const { return inMode_; }
    std::string SimulationCaption() const;

    // ---- close rules: true when the window may close
    bool CloseQuery();

    // ---- bus listeners (1039, 1040, 1041, 1047, 1055)
    void OnMessage(const VORENMessage& m);
    // Hooks the window fills: the analysis windows' reload (1041 with Param1 <= 0).
    std::function<void()> RefreshAnalysis;

private:
    void OnSetupChanged(const VORENMessage& m);
    void OnStructures(const VORENMessage& m);
    void OnRefreshAnalysis(const VORENMessage& m);
    void OnSaveRequest(const VORENMessage& m);
    void OnSimulationEnd(const VORENMessage& m);
    void RunFinished(bool ok, int32_t token);
    // The segments' status after a run, written; false (and Changed) when the write failed.
    bool RecordRun();

    MainModel& m_;
    ShellCommands& c_;
    EntryPoints& e_;
    ISimulationRunner* runner_ = nullptr;
    IFastEngineRunner* fast_ = nullptr;
    ISimulationModeView* mode_ = nullptr;
    bool inMode_ = false;
    int32_t runToken_ = 0;
    MessageManager::Subscription bus_;
};

} // namespace voren::shell
