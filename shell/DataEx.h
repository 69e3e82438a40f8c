#pragma once
// "DEX.xml": the data-exchange file through which a controlling program
// follows a macro run (project, macro, start, program version, status, last
// error, result tables). Every change rewrites the whole file through a
// temporary file and a rename, so a reader never sees half a file.
//
// Layout: an XML declaration (UTF-8), the style-sheet instruction
// <?xml-stylesheet type="text/xsl" href="c:\VOREN\dex.xsl"?>, then
// <VORENDataExchangeFile> with <Prefix> (ProjectName, exProjectName,
// MacroName, creation_date, creation_time, voren_version, Status, ErrorMsg)
// and one <Table> per result table (data_type, region_id, region_type,
// dose_mode, setting-0..4, result-0..4; numbers "%3.3f", an empty element for
// a result that has no value: dex::NoValue, such as the pass rate of a gamma
// that analysed no point). Nested elements are indented by two blanks.
//
// A failure to write is reported once as a console warning (never as an
// error line, which would come back here) and the run goes on. A file that
// could not be written anew is removed, or emptied where its folder allows
// no removal, so that it never shows an earlier state as this run's; the
// next write that succeeds brings it back whole. It is emptied only where it
// is a plain file with one name (a colleague's too), never through a link or
// a second name of a file elsewhere (the console says so).
//
// While the status is 3 (running) the file as a stopped run leaves it
// (status -2, "Macro manually aborted") is kept for the emergency exit
// (model/ExitCleanup.h): a program ended by a second termination signal
// still writes it. A program that is killed (SIGKILL) writes nothing: the
// file then says 3 until the next run of a macro in that folder replaces it.
#include "model/Limits.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace voren {

// Run status values.
namespace dex {
inline constexpr int32_t Running = 3;
inline constexpr int32_t Finished = 4;
inline constexpr int32_t StoppedByUser = -2;
inline constexpr int32_t AbortedByError = -1;
// A result without a value (written as an empty element, read back as NaN).
inline constexpr double NoValue = std::numeric_limits<double>::quiet_NaN();
inline bool HasValue(double result) {
    return !std::isnan(result);
}
} // namespace dex

// One result table.
struct TXMLData {
    std::string res_type;
    std::string region_id;
    std::string region_type;
    std::string dose_mode;
    std::array<double, 5> setting{};
    std::array<double, 5> results{}; // dex::NoValue where a result has none
};

class TDataEx {
public:
    // Creates the file of a run: status 3, error "None", the creation date and
    // time of now; replaces any existing file. An empty Path puts "DEX.xml"
    // in the current folder.
    TDataEx(std::string Path, std::string Prj, std::string Mac);
    ~TDataEx();
    TDataEx(const TDataEx&) = delete;
    TDataEx& operator=(const TDataEx&) = delete;

    // The error message of a run stopped by the user or a termination signal.
    static constexpr const char* StoppedMessage = "Macro manually aborted";

    // Reader: builds the object from an existing file. IntErr tells whether
    // the read failed.
    static std::unique_ptr<TDataEx> CreateFromFile(std::string Path0);

    // Appends one table.
    void AddDataTable(const TXMLData& data);
    // Rewrites ProjectName, exProjectName, MacroName, Status, ErrorMsg and
    // voren_version from the fields; the creation date and time stay.
    void ModifyPrefix();
    // The most of an error message the file keeps (a reader's XML parser
    // refuses huge text nodes).
    static constexpr std::size_t MaxErrorMessageBytes = 4096;
    // dexErrMsg := ErrMsg ("None" when empty; cut to MaxErrorMessageBytes), then ModifyPrefix.
    void SetErrMsg(const std::string& ErrMsg);
    // dexStatus := newStatus, then ModifyPrefix.
    void SetStatus(int32_t newStatus);

    // Reads the prefix of Path0/DEX.xml into the fields (not the creation date and time).
    void ReadPrefix(const std::string& Path0);
    // Reads up to 128 tables into dexTables.
    void ReadTables();

    std::string dexPath;
    std::string dexfname;
    std::string dexProjName;
    std::string dexeProjName;
    std::string dexMacName;
    std::string dexErrMsg;
    std::string dexDate;
    std::string dexTime;
    std::string dexVersion;
    int32_t dexStatus = dex::Running;
    bool IntErr = false;
    int32_t dexTableCount = 0;
    std::vector<TXMLData> dexTables; // tables read (at most limits::MaxResultTables)

    // A write of this object failed; the first failure's text.
    bool WriteFailed() const { return writeFailed_; }
    const std::string& WriteError() const { return writeError_; }

    // The creation date and time as texts in the user's regional short date
    // and long time formats (the locale of the environment, not the program's).
    static void RegionalDateTime(const std::tm& t, std::string& date, std::string& time);
    // The program version as four numbers joined by points.
    static std::string FourPartVersion();

private:
    TDataEx() = default;
    void SetFileName();
    void Save(const std::string& bytes);
    void ReportWriteError(const std::string& what);
    std::string BuildFromFields() const;

    std::vector<TXMLData> added_; // tables added through this object, for a rebuild
    bool writeFailed_ = false;
    std::string writeError_;
};

} // namespace voren
