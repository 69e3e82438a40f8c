#include "run/EngineReports.h"

#include "model/FileUtils.h"
#include "model/Format.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"

#include <limits>

namespace voren {

namespace {

// A value line without its "#" and blank characters.
std::string ValueText(std::string_view line) {
    std::string t(line);
    std::erase(t, '#');
    std::erase(t, ' ');
    return t;
}

} // namespace

int32_t FindKeyLine(std::string_view key, const std::vector<std::string>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (SameNameNoCase(lines[i], key)) return static_cast<int32_t>(i);
    return -1;
}

std::optional<double> ValueAfterKey(std::string_view key, const std::vector<std::string>& lines) {
    const int32_t k = FindKeyLine(key, lines);
    if (k < 0 || static_cast<std::size_t>(k) + 1 >= lines.size()) return std::nullopt;
    double v = 0;
    if (!ParseDouble(ValueText(lines[static_cast<std::size_t>(k) + 1]), v)) return std::nullopt;
    return v;
}

double GetQttyFromReport(std::string_view keyPhrase, const std::vector<std::string>& repList) {
    return ValueAfterKey(keyPhrase, repList).value_or(-1.0);
}

bool GetParticlesFromReport(std::string_view key, const std::vector<std::string>& lines, double& electrons,
                            double& photons, double& positrons) {
    electrons = photons = positrons = -1;
    const int32_t k = FindKeyLine(key, lines);
    if (k < 0 || static_cast<std::size_t>(k) + 3 >= lines.size()) return false;
    int32_t v[3];
    for (std::size_t i = 0; i < 3; ++i)
        if (!ParseInt(ValueText(lines[static_cast<std::size_t>(k) + 1 + i]), v[i])) return false;
    electrons = v[0];
    photons = v[1];
    positrons = v[2];
    return true;
}

bool GetSeedsFromReport(const std::vector<std::string>& repList, uint32_t& s1, uint32_t& s2) {
    const int32_t k = FindKeyLine(OutKeySeeds, repList);
    if (k < 0 || static_cast<std::size_t>(k) + 1 >= repList.size()) return false;
    const sList parts = SplitWords(RemoveChar(repList[static_cast<std::size_t>(k) + 1], '#'));
    if (parts.size() != 2) return false;
    int64_t a = 0, b = 0;
    constexpr int64_t top = std::numeric_limits<uint32_t>::max();
    if (!ParseInt64(parts[0], a) || !ParseInt64(parts[1], b)) return false;
    if (a < 0 || a > top || b < 0 || b > top) return false;
    s1 = static_cast<uint32_t>(a);
    s2 = static_cast<uint32_t>(b);
    return true;
}

int32_t FindRepSpeed(const std::vector<std::string>& ProgList) {
    return FindKeyLine(RepKeySpeed, ProgList);
}

ReportFigures ReadReportFigures(const std::vector<std::string>& lines) {
    ReportFigures f;
    f.histories = ValueAfterKey(RepKeyHistories, lines);
    f.cpuTime = ValueAfterKey(RepKeyCpuTime, lines);
    f.speed = ValueAfterKey(RepKeySpeed, lines);
    double e = -1, p = -1, q = -1;
    if (GetParticlesFromReport(RepKeyParticles, lines, e, p, q)) {
        f.electrons = e;
        f.photons = p;
        f.positrons = q;
    }
    f.uncertainty = ValueAfterKey(RepKeyUncertainty, lines);
    f.efficiency = ValueAfterKey(RepKeyEfficiency, lines);
    return f;
}

EngineSummary ReadEngineSummary(const std::vector<std::string>& lines) {
    EngineSummary s;
    s.hasHistories = FindKeyLine(OutKeyHistories, lines) >= 0;
    s.hasCpuTime = FindKeyLine(OutKeyCpuTime, lines) >= 0;
    s.hasSpeed = FindKeyLine(OutKeySpeed, lines) >= 0;
    s.hasSeeds = FindKeyLine(OutKeySeeds, lines) >= 0;
    s.histories = ValueAfterKey(OutKeyHistories, lines);
    s.cpuTime = ValueAfterKey(OutKeyCpuTime, lines);
    s.speed = ValueAfterKey(OutKeySpeed, lines);
    s.seedsRead = GetSeedsFromReport(lines, s.seed1, s.seed2);
    return s;
}

std::vector<std::string> CommandChangeLines(double sHist, double sTime, double uTime) {
    return {" 1     # Histories",     Format(" %.0f", {sHist}),           " 2     # Time ",
            Format(" %.0f", {sTime}), " 3     # Refresh time for report", Format(" %d", {Trunc(uTime)})};
}

std::vector<std::string> CommandStopLines() {
    return {" 1     # more histories:", " 0"};
}

std::vector<std::string> CommandReportLines(int64_t nR) {
    return {" 3", Format(" %d", {nR})};
}

bool WriteCommandFile(const std::filesystem::path& folder, const std::vector<std::string>& lines,
                      std::string* error) {
    return SaveTextLines(folder / CommandFileName, lines, LineEnd::LF, error);
}

} // namespace voren
