#pragma once
// The Macro Mode page as a workspace of the main window: showing it switches
// the program into macro mode, closing it switches macro mode off again.
#include "shell/MacroRunner.h"
#include "shell/MainModel.h"

#include <functional>
#include <string>

namespace voren::shell {

class TMacroWorkspace : public IWorkspace {
public:
    // `projectFolder` gives the folder the import paths start at.
    TMacroWorkspace(TMacroRunner& runner, std::function<std::string()> projectFolder)
        : runner_(runner), projectFolder_(std::move(projectFolder)) {}

    void Show() override;
    // Ignored while a macro runs: a project replaced by a command must not
    // end the mode the run depends on.
    void Close() override;
    bool IsOn() const override { return on_; }
    bool LogsChanged() const override { return logsChanged_; }
    void ClearLogsChanged() override { logsChanged_ = false; }
    void SetLogsChanged() { logsChanged_ = true; }
    // Called when the workspace closes, before macro mode ends (the window's
    // question about a modified macro).
    std::function<void()> Closing;

private:
    TMacroRunner& runner_;
    std::function<std::string()> projectFolder_;
    bool on_ = false;
    bool logsChanged_ = false;
};

} // namespace voren::shell
