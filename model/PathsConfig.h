#pragma once
// The program's folders and the names of the outside engines and their files,
// read once at start-up from "VOREN.cfg" and read-only afterwards.
//
// "VOREN.cfg" holds lines key=value; the key is a bracketed name such as
// "[VORENPath]", matched whole with letter case ignored; the value is
// everything after the first "=". Other lines are ignored and a missing key
// gives an empty value. Carriage returns are dropped and every "\" in a value
// becomes "/", so files written on Windows work unchanged. Values are taken as
// they are: environment references (%VAR%) are not expanded.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace voren {

struct ProgramPaths {
    std::string VORENPath;     // program folder
    std::string ZelLinvexPath; // folder of the linac engine
    std::string ZelLinvexName;
    std::string ZelLinvexOutPath; // below ZelLinvexPath (JoinConfigPath)
    std::string CTMaterialsPath;  // below ZelLinvexPath (JoinConfigPath)
    std::string ZelLinvexInput;
    std::string ZelLinvexOut;
    std::string ZelLinvexPlus;
    std::string ZelEasyPath;        // below ZelLinvexPath (JoinConfigPath)
    std::string ZelEasyOut;         // the engine's standard-output file
    std::string ZelEasyTallyDos;    // dose tally report of the water phantom
    std::string ZelEasyTallyVoxDos; // dose tally report of a voxel geometry
    std::string ZelEasyTallyPS;     // phase-space tally report

    // Fixed names (the outside programs carry no ".exe" on Linux).
    std::string DynaEngineExe = "zelEasy_VOREN_dyna";
    std::string LinvexInputName = "Linvex.in";
    std::string TarvexExe = "tarvex";
    std::string DynaSQFile = "dynaSQ.dat";
    std::string TarvexOut = "tarvex.OUT";

    // Derived folders.
    std::string KXRDir;          // VORENPath/KXR
    std::string KXRMaterialsDir; // VORENPath/KXR/Materials
    std::string KXRGeometryDir;  // VORENPath/KXR/Geometry
    std::string TarvexDir;       // ZelLinvexPath/tarvex
    // Material folders of the linac models, indexed by the model code, and by
    // the model code + 4 in electron mode; entry 0 is TarvexDir.
    std::array<std::string, 14> LinacMaterialDirs;

    std::string VorenVersion; // "major.minor.release.build"
};

// The name of the configuration file.
inline constexpr std::string_view ConfigFileName = "VOREN.cfg";

// The process-wide folders (empty until LoadPathsConfig succeeded).
const ProgramPaths& Paths();

// Reads "VOREN.cfg" from Dir (from the current folder when Dir is empty) into
// `out`. With a non-empty Dir the program folder is Dir and the linac engine
// folder Dir/zelLinvex (their keys are not read); otherwise both come from
// their keys. False, with `message` set to the text to show and `out` left as
// it was, when the file cannot be read.
bool ReadPathsConfig(std::string_view Dir, ProgramPaths& out, std::string& message);

// Reads "VOREN.cfg" as ReadPathsConfig does into the process-wide folders
// (Paths()). When the file cannot be read it shows "VOREN.exe\r Error:
// Missing configuration file: " and the file name as an error through the
// installed user-interface services, leaves the folders as they were and
// returns false; the program then ends with a non-zero exit code.
bool LoadPathsConfig(std::string_view Dir);

// The value of one key in the lines of a configuration file (see above).
std::string ConfigValue(const std::vector<std::string>& lines, std::string_view key);

// The value of an environment variable; empty when it is not set. The scope
// flag has no meaning here (there is one environment).
std::string GetEnvVarFromRegistry(std::string_view Name, bool UserScope);

// The application folder from the value of VOREN_APPDIR: the value without its
// trailing folder separators ("/" itself stays "/"); empty stays empty.
std::string AppDirFromEnvValue(std::string_view value);

// A folder and a name below it (a value of "VOREN.cfg" such as "\CTMaterials"
// or "CTMaterials", separators already "/") joined with exactly one "/",
// whatever separators the folder ends with or the name begins with. An empty
// folder gives the name as it is, an empty name the folder.
std::string JoinConfigPath(std::string_view folder, std::string_view name);

// The program version from the build, in four parts.
void GetFileVersion(uint16_t& Major, uint16_t& Minor, uint16_t& Release, uint16_t& Build);
std::string GetFileVersionString();

} // namespace voren
