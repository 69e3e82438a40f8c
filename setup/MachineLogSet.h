#pragma once
// A set of machine logs of one treatment: Dynalog pairs (bank A and bank B
// file of each beam) or trajectory logs converted to the same lines. Files
// are paired, ordered by beam number and checked; each file's records are
// parsed once into a numeric table that every walk reads.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace voren {

class TMachine;

inline constexpr int32_t kLogMaxBeams = 64;
inline constexpr int32_t kLogMaxLeaves = 120;
inline constexpr int32_t kLogHeaderLines = 6;
inline constexpr int32_t kLogHeadFields = 14;
// Leaf and carriage positions: file units per cm.
inline constexpr double kLogUnitsPerCm = 512.0;
// Record periods, ms.
inline constexpr int32_t kDynalogPeriod = 50;
inline constexpr int32_t kTrajectoryPeriod = 20;

// Error codes of the log set; the text of each (with the row for code 1).
enum LogError : int32_t {
    leNone = 0,
    leFormat = 1,
    leHeader = 2,
    leLeaves = 3,
    leSession = 4,
    leRead = 5,
    leNames = 6,
    leWrongFiles = 7,
    lePatientID = 8,
    leBeamNumber = 9,
    leVersion = 10,
    leMLC = 11,
    leUID = 12,
    leNoLinac = 13,
    leNoFiles = 14,
    leAbort = 15,
    lePatientName = 18,
    leMLCCode = 19,
};
// The text of a code ("" for codes without one); `row` fills code 1's text.
std::string LogErrorText(int32_t code, int32_t row = 0);

enum class LogMsgKind { Info, Warning, Error };

// One record as every consumer of a walk receives it. Expected positions and
// the gantry come from the previous line, the rest from the current one; bank
// A values and the common fields from the A file, bank B from the B file.
struct LogRecord {
    int32_t Index = 0; // among the emitted records
    int32_t Line = 0;  // line - 6
    int32_t Slot = 0;  // beam slot
    double DoseFraction = 0.0;
    int32_t Field5 = 0, BeamHold = 0, BeamOn = 0;
    double Field4 = 0.0;
    int32_t Segment = 0;
    double Gantry = 0.0, Collimator = 0.0; // degrees
    double Y1 = 0.0, Y2 = 0.0, X1 = 0.0, X2 = 0.0; // cm
    double CarriageExpected = 0.0, CarriageActual = 0.0;
    double MaxError = 0.0; // mm
    int32_t MaxErrorLeaf = 0; // from 1
    double MU = 0.0;
    std::array<double, kLogMaxLeaves> ExpA{}, ExpB{}, ActA{}, ActB{};
};

// The integer fields of a record, kept as integers: segment (field 1), beam
// hold (2), beam on (3) and field 5.
enum LogIntField : int32_t { lfSegment, lfBeamHold, lfBeamOn, lfField5, kLogIntFields };

// The parsed records of one file: row r holds 14 + 4 * leaves values (the
// integer fields' places hold 0) and its kLogIntFields integer fields.
struct LogTable {
    int32_t Leaves = 0;
    int32_t Rows = 0;
    int32_t Stride = 0;
    std::vector<float> Values;
    std::vector<int32_t> Ints;
    std::vector<uint8_t> Good;      // the row converted
    std::vector<uint64_t> HeadHash; // of the first twelve fields' text
    const float* Row(int32_t r) const { return Values.data() + static_cast<size_t>(r) * static_cast<size_t>(Stride); }
    int32_t Int(int32_t r, LogIntField f) const {
        return Ints[static_cast<size_t>(r) * kLogIntFields + static_cast<size_t>(f)];
    }
};

// Builds the table of the record lines (header lines excluded) for `leaves` leaves per bank.
LogTable ParseLogRecords(const std::vector<std::string>& lines, int32_t leaves);
// Splits a line at commas, empty fields dropped.
std::vector<std::string_view> SplitLogFields(std::string_view line);

// The sampling step in records: the sampling time's text divided by the
// record period; 1 when the text is no number or the quotient is below 2.
int32_t SamplingStep(std::string_view samplingTime, int32_t timeres);

struct LogFileEntry {
    std::string Path;                // the file, or the pseudo name of a trajectory log
    std::vector<std::string> Header; // its first six lines
    std::vector<std::string> Lines;  // its record lines until the table is built
    LogTable Table;
    // Bank A files: each record's largest leaf error (mm) and its leaf (from 1).
    std::vector<double> RowError;
    std::vector<int32_t> RowLeaf;
};

class MachineLogSet {
public:
    // Receives every error, warning and console line.
    std::function<void(LogMsgKind, const std::string&)> OnMessage;
    // Called after each record of a walk; false aborts it.
    std::function<bool()> KeepGoing;

    // Files: bank A of beam i at i, bank B at nF2 + i.
    std::vector<LogFileEntry> Files;
    int32_t nF = 0, nF2 = 0;
    bool IsTrajectory = false;
    int32_t timeres = kDynalogPeriod;
    int32_t mlcNL = 0;
    int32_t mlc_code = 0;
    std::vector<double> RW, MUs;
    bool ArbitraryPlanFlg = false;
    double Tolerance = 0.1; // leaf-error tolerance, mm
    int32_t deltastep = 0;
    bool ProcessingFlg = false;
    int32_t LastError = leNone;
    // Shown values.
    std::string PatName = "*", PatientID, PlanUIDText, Date, Version;
    std::vector<std::string> BeamItems;

    // Macro search in `folder`: "*.dlg" (any case), else "*.bin" with a signature.
    bool FindLogFiles(const std::filesystem::path& folder);
    // Interactive choice: the selected files.
    bool SelectFiles(const std::vector<std::filesystem::path>& files);
    // Loads, pairs, orders, checks against the project linac and parses the records.
    bool LoadLogs(const TMachine& linac);

    bool PairFiles();
    bool SortByBeamNumber();
    bool ReadHeaders(const TMachine& linac);
    bool CheckPairs();
    // Beams of the set: pairs of one beam number (a beam delivered in parts) count once.
    int32_t DistinctBeams() const;
    // Parses every file's records (files side by side), then indexes each beam.
    bool BuildTables();
    // The largest leaf error of each record of a beam, computed once.
    void IndexRecords(int32_t slot);

    // Records in a beam (lines after the header of its A file).
    int32_t Records(int32_t slot) const;
    // Decodes record r of a beam (r from 0); false when the row did not convert.
    bool DecodeRecord(int32_t slot, int32_t r, LogRecord& rec) const;
    // The largest leaf error of a decoded record (mm) and its leaf (from 1).
    void MaxLeafError(LogRecord& rec) const;
    // Walks a beam's records and calls `action` (when set) for each emitted
    // one; false after a format error (code 1) or an abort. `emitted`
    // receives the number of emitted records.
    bool WalkRecords(int32_t slot, int32_t step, const std::function<void(const LogRecord&)>& action,
                     bool toleranceOn, bool uniform, bool keepCounter, int32_t* emitted = nullptr);
    // Records a walk over every beam emits; -1 when a walk failed.
    int32_t UpdateRealSegs(int32_t step, bool toleranceOn, bool uniform);

    void ReportError(int32_t code, int32_t row = 0);

private:
    void Say(LogMsgKind k, const std::string& s) const {
        if (OnMessage) OnMessage(k, s);
    }
    std::vector<std::filesystem::path> Chosen;
};

} // namespace voren
