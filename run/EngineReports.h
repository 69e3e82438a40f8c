#pragma once
// What the main engine tells a simulation process through files: the tally
// report (its last bytes, read while the engine runs and at the end), the
// summary on its standard output, and the in-flight control file "Command.in"
// that the engine polls.
//
// Key lines are whole lines compared without regard to letter case; the value
// is on the line below, with every "#" and blank removed. Lines come from
// SplitTextLines, so a CR of CR LF files is already gone.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voren {

// Keys of the tally report trailer.
inline constexpr std::string_view RepKeyHistories = "#   No. of histories simulated [N]:";
inline constexpr std::string_view RepKeyCpuTime = "#   CPU time [t] (s):";
inline constexpr std::string_view RepKeySpeed = "#   Speed (histories/s):";
inline constexpr std::string_view RepKeyParticles =
    "# No. of electrons/photons/positrons/total written to PSF:";
inline constexpr std::string_view RepKeyUncertainty =
    "#   Average uncertainty (above 1/2 max score) in % [uncert]:";
inline constexpr std::string_view RepKeyEfficiency = "#   Absolute efficiency [t*uncert^2]^-1:";

// Keys of the engine's standard output.
inline constexpr std::string_view OutKeyHistories = "No. of histories simulated:";
inline constexpr std::string_view OutKeyCpuTime = "Elapsed CPU time (s), excluding init:";
inline constexpr std::string_view OutKeySpeed = "CPU Speed (histories/s):";
inline constexpr std::string_view OutKeySeeds = "Last random seeds:";

// Bytes of the report read while the engine runs, and at the end for a dose tally.
inline constexpr int32_t ReportTailBytes = 500;
inline constexpr int32_t FinalDoseTailBytes = 442;

// The control file the engine polls.
inline constexpr std::string_view CommandFileName = "Command.in";

// Index of the first line equal to `key` (letter case ignored); -1 when absent.
int32_t FindKeyLine(std::string_view key, const std::vector<std::string>& lines);

// The number below `key`; nothing when the key is missing, on the last line,
// or its value line does not convert.
std::optional<double> ValueAfterKey(std::string_view key, const std::vector<std::string>& lines);

// The same as a plain value: -1.0 for a missing value.
double GetQttyFromReport(std::string_view keyPhrase, const std::vector<std::string>& repList);

// The three lines below `key` as 32-bit integers. All three are set to -1,
// and then stored only when the key has three lines below it and each converts.
bool GetParticlesFromReport(std::string_view key, const std::vector<std::string>& lines, double& electrons,
                            double& photons, double& positrons);

// The line below "Last random seeds:" without "#", split at blanks: true only
// for exactly two parts that convert to 32-bit unsigned integers.
bool GetSeedsFromReport(const std::vector<std::string>& repList, uint32_t& s1, uint32_t& s2);

// Index of the line "#   Speed (histories/s):" (a complete report); -1 when absent.
int32_t FindRepSpeed(const std::vector<std::string>& ProgList);

// Values of one tally report; a missing value is empty.
struct ReportFigures {
    std::optional<double> histories;
    std::optional<double> cpuTime;
    std::optional<double> speed;
    std::optional<double> electrons, photons, positrons; // only all three or none
    std::optional<double> uncertainty;
    std::optional<double> efficiency;
};
ReportFigures ReadReportFigures(const std::vector<std::string>& lines);

// The summary the engine writes on its standard output when it ends.
struct EngineSummary {
    // Each key line was found.
    bool hasHistories = false, hasCpuTime = false, hasSpeed = false, hasSeeds = false;
    std::optional<double> histories;
    std::optional<double> cpuTime;
    std::optional<double> speed;
    bool seedsRead = false;
    uint32_t seed1 = 0, seed2 = 0;

    // Every key of the summary is present (its values may still be malformed).
    bool Complete() const { return hasHistories && hasCpuTime && hasSpeed && hasSeeds; }
};
EngineSummary ReadEngineSummary(const std::vector<std::string>& lines);

// Lines of "Command.in".
// A change: histories, time limit and refresh time.
std::vector<std::string> CommandChangeLines(double sHist, double sTime, double uTime);
// A stop: no more histories.
std::vector<std::string> CommandStopLines();
// A report after nR seconds.
std::vector<std::string> CommandReportLines(int64_t nR);

// Writes the lines as "Command.in" in the folder: first under a temporary
// name, then renamed over it, so the polling engine never sees a
// half-written file. False, with `error` set, when it cannot be written.
bool WriteCommandFile(const std::filesystem::path& folder, const std::vector<std::string>& lines,
                      std::string* error = nullptr);

} // namespace voren
