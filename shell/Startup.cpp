/*
 * Turns the command line and environment into a prepared application, and runs a macro on a
 * project without a person. ReadCommandLine deals with options, ReadParameters takes the file
 * names, and ApplicationFolder uses the noted executable folder to find the one that
 * PrepareApplication loads from. RunBatch then opens or creates the project, runs the macro and
 * turns its outcome into an exit status. Refusals found by its own checks go through one helper,
 * which shows the message and has RecordRefusedStart leave it beside the project.
 */
#include "shell/Startup.h"

#include "model/ColorLUT.h"
#include "model/Format.h"
#include "model/PathsConfig.h"
#include "model/ProjectLock.h"
#include "model/TextFile.h"
#include "model/UiServices.h"
#include "shell/DataEx.h"
#include "shell/MacroRunner.h"
#include "shell/MacroState.h"
#include "shell/MainModel.h"
#include "shell/commands/Commands.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace voren::shell {

namespace fs = std::filesystem;

CommandLine ReadCommandLine(const std::vector<std::string>& args) {
    CommandLine c;
    for (const std::string& a : args) {
        // File names and empty arguments are passed over, so an option counts in any position:
        // "plan.vpj --version" asks for the version. A lone "-" is refused like an unknown option.
        if (a.empty() || a[0] != '-') continue;
        if (a == "--help" || a == "-h") c.Action = CommandLineAction::Usage;
        else if (a == "--version") c.Action = CommandLineAction::Version;
        else {
            c.Action = CommandLineAction::Refused;
            c.Option = a;
        }
        return c;
    }
    return c;
}

namespace {

std::string ExitLine(int status, const char* meaning) {
    std::string n = std::to_string(status);
    // Pads the number to four characters, so 0 and 64 both put their meaning in the seventh
    // column. The continuation lines in UsageText are indented by six blanks to match.
    n.resize(4, ' ');
    return "  " + n + meaning + "\n";
}

} // namespace

// The status numbers come from the exitcode constants and follow a change there; the meanings
// beside them, like the list of variables, must be kept in step by hand.
std::string UsageText() {
    return "Usage: VOREN [project-file [macro-file]]\n"
           "       VOREN --help | --version\n"
           "\n"
           "Without parameters VOREN opens its main window without a project.\n"
           "  project-file  a VOREN project file (.vpj); given alone it is not opened: VOREN starts\n"
           "                minimised, without a project, the file named in the status bar\n"
           "                (File > Open opens it)\n"
           "  macro-file    a macro (.vma) run on that project without a person: the project is\n"
           "                opened, or created when it cannot be opened; the command output goes\n"
           "                to standard output, the interpreter output to standard error\n"
           "\n"
           "Options:\n"
           "  -h, --help    print this text and exit\n"
           "  --version     print the version and exit\n"
           "\n"
           "Environment:\n"
           "  VOREN_APPDIR        the program folder with \"VOREN.cfg\"; without it the folder of\n"
           "                      the executable when parameters are given, else \"VOREN.cfg\"\n"
           "                      of the current folder\n"
           "  VOREN_BATCH_EXIT=1  a macro run ends the program when the macro ends (always so\n"
           "                      without a display)\n"
           "  VOREN_UNLOCKED=1    a batch runs and saves a project on which no lock can be held\n"
           "                      (a file system without record locks, a lock file it may not\n"
           "                      open), with a warning, and settles what a killed command left\n"
           "                      half done in its folder; without it such a batch is refused\n"
           "  STANDIN_TIME_SCALE, STANDIN_SPEED, STANDIN_INIT_SECONDS, STANDIN_FAULT,\n"
           "  STANDIN_FAULT_PROC, STANDIN_REPORT_FDS\n"
           "                      test knobs of the stand-in engines, passed on to them\n"
           "\n"
           "Exit status:\n" +
           ExitLine(exitcode::Finished, "the macro finished (or the window was closed)") +
           ExitLine(exitcode::MacroError, "the macro ended on an error (also a run or save refused: the project\n"
                                          "      is held by another VOREN, or no lock can be held on it)") +
           ExitLine(exitcode::MacroStopped, "the macro was stopped or aborted") +
           ExitLine(exitcode::CannotStart, "nothing was run (configuration, project or macro missing or damaged,\n"
                                           "      or a staging folder of the project that cannot be settled)") +
           ExitLine(exitcode::BadOption, "an unknown option (this text then goes to standard error)");
}

std::string VersionText() {
    return "VOREN " + GetFileVersionString();
}

StartupParams ReadParameters(const std::vector<std::string>& args, const std::string& exeFolder) {
    StartupParams p;
    if (!args.empty()) {
        p.ParamVPJ = args[0];
        // With a single argument ParamVMA stays empty, so Batch() is false and the start is not a
        // batch.
        if (args.size() > 1) p.ParamVMA = args[1];
        p.ExeFolder = exeFolder;
    }
    return p;
}

std::string ExecutableFolder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // A link that cannot be read gives an empty folder instead of an exception.
    return ec ? std::string() : exe.parent_path().string();
}

// Walks the map line by line and tests just the file name after the last slash, stopping at the
// first name that fits the whole pattern.
bool FontCachesMapped(std::string_view maps) {
    constexpr std::string_view kSuffix = ".cache-";
    std::size_t begin = 0;
    while (begin < maps.size()) {
        std::size_t end = maps.find('\n', begin);
        // A last line without a newline ends at the end of the text; begin then lies past the size
        // and the loop stops.
        if (end == std::string_view::npos) end = maps.size();
        const std::string_view line = maps.substr(begin, end - begin);
        begin = end + 1;
        const std::size_t slash = line.rfind('/');
        // Mappings without a path, such as anonymous memory, have no slash.
        if (slash == std::string_view::npos) continue;
        const std::string_view name = line.substr(slash + 1);
        const std::size_t suffix = name.find(kSuffix);
        // The earliest place for the suffix is 34: 32 digits at 0 to 31, the hyphen at 32 and at
        // least one architecture character at 33. The length test must come before name[32] and
        // the digit loop, as it guarantees that these positions exist.
        if (suffix == std::string_view::npos || suffix < 34 || name[32] != '-') continue;
        bool hex = true;
        for (std::size_t i = 0; i < 32 && hex; ++i) {
            const char c = name[i];
            hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        }
        const std::string_view version = name.substr(suffix + kSuffix.size());
        // An empty version is refused, and one other character spoils it: "9" passes, "9a" does
        // not.
        bool digits = !version.empty();
        for (char c : version) digits = digits && c >= '0' && c <= '9';
        if (hex && digits) return true;
    }
    return false;
}

std::string ApplicationFolder(std::string_view envValue, const StartupParams& params) {
    // A variable that is set but empty counts as not set.
    if (!envValue.empty()) return AppDirFromEnvValue(envValue);
    return params.ExeFolder;
}

void CreateColourTables(const fs::path& folder) {
    CreateGrayLUT();
    // The grey table has to exist by now, because it stands in for the dose table when the rainbow
    // file cannot be loaded. Only this load has its result tested; the two below are carried on
    // from regardless.
    if (!LoadRainbowLUT(folder)) UseImageLUTForDose();
    CreateIsoLUT();
    LoadPolarLUT(folder);
    LoadYellowLUT(folder);
}

bool PrepareApplication(const std::string& appFolder) {
    // The configuration comes first because the colour tables are read from a path it supplies. On
    // failure nothing below is touched, neither the closing flag nor the macro engine.
    if (!LoadPathsConfig(appFolder)) return false;
    CreateColourTables(Paths().VORENPath);
    SetAppClosing(false);
    StructureVisibility& v = GlobalStructureVisibility();
    v.AllVisible = true;
    v.Count = 0;
    InitMacroEngine();
    return true;
}

void RecordRefusedStart(const TMacroRunner& runner, const StartupParams& params, const std::string& message) {
    std::error_code ec;
    // Makes the path absolute and removes dot parts. In the current folder /data,
    // "work/../plan.vpj" becomes /data/plan.vpj, which gives the folder /data, the id "plan" and
    // the exchange base /data/plan.
    fs::path project = fs::absolute(fs::path(params.ParamVPJ), ec);
    if (ec) return;
    project = project.lexically_normal();
    const std::string folder = project.parent_path().string(), id = project.stem().string();
    // A folder that does not exist is not created just to hold the message.
    if (!fs::is_directory(folder, ec)) return;
    // The data-exchange file of a project another VOREN owns is the owner's.
    if (runner.HeldElsewhere && !runner.HeldElsewhere(folder, id).empty()) return;
    TDataEx dex(folder, folder + "/" + id, params.ParamVMA);
    dex.dexStatus = dex::AbortedByError;
    dex.SetErrMsg(message);
}

int RunBatch(MainModel& model, ShellCommands& commands, TMacroRunner& runner, const StartupParams& params,
             const std::function<void()>& hideTabStrip) {
    // Shows the message, records it and yields the status, so each check below can refuse with a
    // single return.
    const auto refuse = [&](const std::string& message) {
        ShowErrorMessage(message);
        RecordRefusedStart(runner, params, message);
        return exitcode::CannotStart;
    };
    // A macro that cannot be read runs nothing: no project is created for it.
    {
        std::vector<std::string> probe; // not kept: the run reads the macro again
        std::string refused;
        if (!ReadMacroFile(params.ParamVMA, probe, refused)) return refuse(refused);
    }
    // A project no lock can be held on is run and saved without a person
    // only when the user has said so.
    const char* unlocked = std::getenv(UnlockedWritesVariable);
    // Exactly "1" turns this on; an unset variable, "0" or "yes" turns it off. It is set before
    // the project is opened, so the choice is in force for the opening as well as for later saves.
    SetUnlockedWrites(unlocked && std::string_view(unlocked) == "1");
    std::string why;
    // Three cases follow: the project opens, it exists but is refused, which ends the batch with
    // the reason, or there is no such file and a new project is made. The existence test must stay
    // ahead of DirectNewProject, or a damaged project could be overwritten.
    if (!commands.DirectOpen(params.ParamVPJ, &why)) {
        // A project file that exists but is refused is never replaced by a new project.
        if (commands.ProjectFileExists(params.ParamVPJ))
            return refuse(why.empty() ? Format("Error: The project %s cannot be opened", {params.ParamVPJ}) : why);
        if (!commands.DirectNewProject(params.ParamVPJ, 6, 2))
            return refuse(Format("Error: The project %s can be neither opened nor created", {params.ParamVPJ}));
    }
    model.SwitchTo(Page::Macro);
    // Needs the project opened or created above, since macro mode is given its folder. A macro
    // mode that is already on is not opened again.
    if (!MacroMode()) runner.OpenMacroMode(model.Project().Path);
    // A false result ends with CannotStart without going through refuse. LastOutcome is read only
    // after a true one, so the status belongs to this run.
    if (!runner.LoadnExec(params.ParamVMA)) return exitcode::CannotStart;
    if (hideTabStrip) hideTabStrip();
    return ExitStatusOf(runner.LastOutcome());
}

} // namespace voren::shell
