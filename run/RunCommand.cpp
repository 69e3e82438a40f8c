#include "run/RunCommand.h"

#include <thread>

namespace voren {

bool RunCommand(const CommandCall& call, bool Wait, const PumpHook& pump, ExitStatus* status) {
    ChildProcessOptions o;
    o.program =
        call.program.is_relative() && !call.workDir.empty() ? call.workDir / call.program : call.program;
    o.args = call.args;
    o.stdinFile = call.stdinFile;
    o.stdoutFile = call.stdoutFile;
    o.workDir = call.workDir;
    ChildProcess child(o);
    if (status) *status = {};
    if (!child.Started()) return false;
    if (!Wait) {
        child.Detach();
        return true;
    }
    while (child.IsRunning()) {
        if (pump && !pump()) {
            child.Terminate();
            if (status) *status = child.Status();
            return false;
        }
        std::this_thread::sleep_for(RunCommandPoll);
    }
    if (status) *status = child.Status();
    return child.Status().Success();
}

} // namespace voren
