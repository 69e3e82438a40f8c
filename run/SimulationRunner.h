#pragma once
// What the main window asks of the simulation manager: a run of the main
// engine that starts at once and reports its end through a callback, the
// in-flight change, the reset and the state queries that enable its commands.
#include <cstdint>
#include <functional>

namespace voren {

class TProject;

class ISimulationRunner {
public:
    using Finished = std::function<void(bool ok)>;
    virtual ~ISimulationRunner() = default;

    // Starts a run of `processes` engine processes of the project and returns
    // at once. `finished` is called exactly once on the GUI thread: true when
    // the results were merged. A run that cannot start calls it before Run
    // returns (and Run returns false). The project must outlive the run.
    virtual bool Run(TProject& project, int32_t processes, Finished finished) = 0;
    // A run has started and has not finished yet.
    virtual bool InProgress() const = 0;
    // The results are being merged: a reset is not possible now.
    virtual bool Merging() const = 0;
    // Some process's engine runs.
    virtual bool ProcsRunning() const = 0;
    // Some process's engine has initialised.
    virtual bool AnyProcsSimulating() const = 0;
    // Some process has failed or was reset.
    virtual bool ProcsHalted() const = 0;
    // The user's reset: asks first while processes run (through UiServices).
    // False when the user keeps the run, or while the results are merged.
    virtual bool MasterReset() = 0;
    // The in-flight change; true when it asks the processes to stop.
    virtual bool ChangeOnFlight() = 0;
    // The run has ended: the status line tells how to leave simulation mode.
    virtual void NotifyTheEnd() = 0;
    // The runner records a run whose results were merged in the project file
    // itself (the segments' status, with the results, as one change): the
    // main window then leaves it as it is.
    virtual bool RecordsItsRuns() const { return false; }
};

} // namespace voren
