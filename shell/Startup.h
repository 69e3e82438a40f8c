#pragma once
// Start-up without Qt: the command-line parameters, the application folder,
// the configuration, the colour tables and the process-wide state that the
// main window's creation leaves, and the command-line batch.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace voren {
class TMacroRunner;
} // namespace voren

namespace voren::shell {

class MainModel;
class ShellCommands;

// Exit statuses of the program.
namespace exitcode {
inline constexpr int Finished = 0;      // the macro finished (or an interactive session ended)
inline constexpr int MacroError = 1;    // the macro ended on an error
inline constexpr int MacroStopped = 2;  // the macro was stopped or aborted
inline constexpr int CannotStart = 3;   // configuration, project or macro missing
inline constexpr int BadOption = 64;    // an option the program does not know (the usage is printed; EX_USAGE)
} // namespace exitcode

// What the command line asks for before anything starts.
enum class CommandLineAction {
    Run,     // the program, with the project and macro parameters
    Usage,   // "--help" or "-h": the usage on standard output, exit 0
    Version, // "--version": the version on standard output, exit 0
    Refused, // another argument starting with "-": the usage on standard error, exit BadOption
};
struct CommandLine {
    CommandLineAction Action = CommandLineAction::Run;
    std::string Option; // the refused argument
};
// `args` are the parameters after the program name. The first option decides.
CommandLine ReadCommandLine(const std::vector<std::string>& args);
// The usage: the parameters, the options and the environment variables the program reads.
std::string UsageText();
// "VOREN <version>".
std::string VersionText();

struct StartupParams {
    std::string ParamVPJ;  // first parameter: the project file
    std::string ParamVMA;  // second parameter: the macro file
    std::string ExeFolder; // the executable's folder, noted only with at least one parameter
    bool Batch() const { return !ParamVPJ.empty() && !ParamVMA.empty(); }
};

// Step 1: `args` are the parameters after the program name; `exeFolder` the
// folder of the running executable.
StartupParams ReadParameters(const std::vector<std::string>& args, const std::string& exeFolder);
// The folder of the running executable (from /proc/self/exe).
std::string ExecutableFolder();

// True when the memory map `maps` (the text of /proc/self/maps) holds a
// cache file of fontconfig ("<32 hex digits>-<architecture>.cache-<version>"):
// fontconfig keeps one mapped for as long as the fonts it loaded are in use.
bool FontCachesMapped(std::string_view maps);

// Step 2: the value of VOREN_APPDIR without a trailing separator when it is
// set; else the executable's folder noted in step 1; else empty ("VOREN.cfg"
// is then read from the current folder).
std::string ApplicationFolder(std::string_view envValue, const StartupParams& params);

// Steps 3 to 16 that need no window: the configuration (false when it is
// missing; the message has been shown), the colour tables, the closing flag,
// the structure visibility and the macro engine.
bool PrepareApplication(const std::string& appFolder);

// The colour tables in order: image, dose ("Rainbow.lut", else the image
// table itself), isodose levels, difference ("Polar.lut"), yellow.
void CreateColourTables(const std::filesystem::path& folder);

// A batch refused before its macro starts (exit CannotStart): the folder of
// its project file gets a data-exchange file saying -1 with `message`, so
// that no earlier run's outcome stands for this one (unless another VOREN
// owns the project; a file that cannot be written is removed).
void RecordRefusedStart(const TMacroRunner& runner, const StartupParams& params, const std::string& message);

// The batch: opens the project (or creates it with linac model 6 and
// photons), selects the Macro Mode page, runs the macro and hides the tab
// strip. Returns the exit status: CannotStart when the project can be neither
// opened nor created, when its file exists but is refused (cut or damaged:
// the reason is shown, nothing is created over it), or when the macro cannot
// be read (nothing is run then; see RecordRefusedStart), else the status of the run.
int RunBatch(MainModel& model, ShellCommands& commands, TMacroRunner& runner, const StartupParams& params,
             const std::function<void()>& hideTabStrip);

} // namespace voren::shell
