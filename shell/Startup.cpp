#include "shell/Startup.h"

#include "model/ColorLUT.h"
#include "model/Format.h"
#include "model/PathsConfig.h"
#include "model/TextFile.h"
#include "model/UiServices.h"
#include "shell/MacroRunner.h"
#include "shell/MacroState.h"
#include "shell/MainModel.h"
#include "shell/commands/Commands.h"

#include <system_error>

namespace voren::shell {

namespace fs = std::filesystem;

StartupParams ReadParameters(const std::vector<std::string>& args, const std::string& exeFolder) {
    StartupParams p;
    if (!args.empty()) {
        p.ParamVPJ = args[0];
        if (args.size() > 1) p.ParamVMA = args[1];
        p.ExeFolder = exeFolder;
    }
    return p;
}

std::string ExecutableFolder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

std::string ApplicationFolder(std::string_view envValue, const StartupParams& params) {
    if (!envValue.empty()) return AppDirFromEnvValue(envValue);
    return params.ExeFolder;
}

void CreateColourTables(const fs::path& folder) {
    CreateGrayLUT();
    if (!LoadRainbowLUT(folder)) UseImageLUTForDose();
    CreateIsoLUT();
    LoadPolarLUT(folder);
    LoadYellowLUT(folder);
}

bool PrepareApplication(const std::string& appFolder) {
    if (!LoadPathsConfig(appFolder)) return false;
    CreateColourTables(Paths().VORENPath);
    SetAppClosing(false);
    StructureVisibility& v = GlobalStructureVisibility();
    v.AllVisible = true;
    v.Count = 0;
    InitMacroEngine();
    return true;
}

int RunBatch(MainModel& model, ShellCommands& commands, TMacroRunner& runner, const StartupParams& params,
             const std::function<void()>& hideTabStrip) {
    // A macro that cannot be read runs nothing: no project is created for it.
    std::vector<std::string> probe;
    std::string refused;
    if (!ReadMacroFile(params.ParamVMA, probe, refused)) {
        ShowErrorMessage(refused);
        return exitcode::CannotStart;
    }
    std::string why;
    if (!commands.DirectOpen(params.ParamVPJ, &why)) {
        // A project file that exists but is refused is never replaced by a new project.
        if (commands.ProjectFileExists(params.ParamVPJ)) {
            ShowErrorMessage(why.empty() ? Format("Error: The project %s cannot be opened", {params.ParamVPJ}) : why);
            return exitcode::CannotStart;
        }
        if (!commands.DirectNewProject(params.ParamVPJ, 6, 2)) {
            ShowErrorMessage(Format("Error: The project %s can be neither opened nor created", {params.ParamVPJ}));
            return exitcode::CannotStart;
        }
    }
    model.SwitchTo(Page::Macro);
    if (!MacroMode()) runner.OpenMacroMode(model.Project().Path);
    if (!runner.LoadnExec(params.ParamVMA)) return exitcode::CannotStart;
    if (hideTabStrip) hideTabStrip();
    return ExitStatusOf(runner.LastOutcome());
}

} // namespace voren::shell
