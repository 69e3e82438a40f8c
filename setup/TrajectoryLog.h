#pragma once
// Binary trajectory logs ("VOSTL") converted into the line format of a pair of
// Dynalog files (bank A and bank B), so that one record format serves both.
// Every read is checked against the file size; a file that does not fit its
// own header makes the conversion fail.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace voren {

// Limits of a trajectory log set.
inline constexpr int32_t kTlogMaxFiles = 64;
inline constexpr int32_t kTlogMaxAxes = 64;
inline constexpr int32_t kTlogMaxSamples = 256;
inline constexpr int32_t kTlogMaxLeaves = 120;
// The plan UID line written for every converted file (the beam number follows).
inline constexpr std::string_view kTlogPlanUID = "1.2.246.352.71.5.129281855666.40440.20180809112334";

// The version text as a number ("." decimal separator); 2 when it is no number.
double TrajectoryVersion(std::string_view versionText);
// Bytes of one subbeam record: 560 from version 3.0 on (512-byte name), else 80.
int32_t SubbeamRecordSize(std::string_view versionText);
// The date tag of a log file name (without folder): its last "_" part (before
// the first ".") when that is a 14-digit time stamp; else, with at least four
// parts, the fourth part before its first "."; else `now`.
std::string TrajectoryTag(std::string_view fileName, std::string_view now);
// The current local date and time as "yyyymmddhhmmss".
std::string NowTag();

// One converted log: the source, its name parts and the two line lists.
struct TrajectoryFile {
    std::filesystem::path Path;
    std::string P, T;                      // first "_" part of the name, date tag
    std::vector<std::string> BankA, BankB; // six header lines, then one line per snapshot
    double MU = 0.0;                       // subbeam MU sum, or the final cumulative MU
    double Scale = 0.0;                    // 25000 / MU
};

class TTLog {
public:
    // Removes every file that cannot be opened or whose first 16 bytes lack
    // "VOSTL"; returns the number left.
    static int32_t CheckSignatures(std::vector<std::filesystem::path>& files);

    // Checks the signatures and converts the files left. `now` is the tag of
    // names without a usable one (empty: the current time).
    explicit TTLog(std::vector<std::filesystem::path> files, std::string now = {});

    int32_t ttlstat = -1; // 0 success, -1 failure
    int32_t MLCmodel = 0; // MLC model code of the last file read
    int32_t NLeaves = 0;  // leaves per bank
    // Converted files, in list order (skipped files left out).
    std::vector<TrajectoryFile> Files;
    // Pseudo Dynalog names: "A"/"B" + tag + "_" + P + ".dlg", bank A of every file first.
    std::vector<std::string> Names;
    // Warnings about skipped files and the reason of a failure.
    std::vector<std::string> Warnings;
    std::string Error;

private:
    struct Axis {
        int32_t id = 0, samples = 0;
    };
    bool ConvertLogs(const std::vector<std::filesystem::path>& files, const std::string& now);
};

} // namespace voren
