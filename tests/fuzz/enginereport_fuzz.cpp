// Reads the input as the tail of an engine's tally report and as its standard
// output. The figures read agree with the key lookups they come from, the
// particle counts come all three or none, and seeds are read only when the
// summary holds them.
#include "FuzzSupport.h"
#include "model/FileUtils.h"
#include "model/TextFile.h"
#include "run/EngineReports.h"

#include <cstring>

using namespace voren;

namespace {
bool SameValue(const std::optional<double>& a, const std::optional<double>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = fuzz::WriteInput("report.rep", data, size);
    std::string tail;
    if (ReadFileTail(file, tail, ReportTailBytes)) {
        const size_t n = std::min<size_t>(size, ReportTailBytes);
        // Taken only when more than 79 bytes were read.
        fuzz::Check(n > 79 ? tail.size() == n && std::memcmp(tail.data(), data + size - n, n) == 0
                           : tail.empty(),
                    "the tail is not the file's last bytes");
    }
    const std::vector<std::string> lines =
        SplitTextLines(std::string_view(reinterpret_cast<const char*>(data), size));
    const ReportFigures r = ReadReportFigures(lines);
    fuzz::Check(SameValue(r.histories, ValueAfterKey(RepKeyHistories, lines)), "histories disagree");
    fuzz::Check(SameValue(r.speed, ValueAfterKey(RepKeySpeed, lines)), "speed disagrees");
    fuzz::Check(r.electrons.has_value() == r.photons.has_value() &&
                    r.photons.has_value() == r.positrons.has_value(),
                "particle counts not all three or none");
    fuzz::Check(GetQttyFromReport(RepKeyCpuTime, lines) == ValueAfterKey(RepKeyCpuTime, lines).value_or(-1.0),
                "the plain value disagrees with the lookup");
    const int32_t speedLine = FindRepSpeed(lines);
    fuzz::Check(speedLine == FindKeyLine(RepKeySpeed, lines), "the speed line disagrees");
    fuzz::Check(speedLine < static_cast<int32_t>(lines.size()), "a key line beyond the lines");
    double e = 0, p = 0, q = 0;
    if (!GetParticlesFromReport(RepKeyParticles, lines, e, p, q))
        fuzz::Check(e == -1 && p == -1 && q == -1, "particles of a failed read are not -1");
    const EngineSummary s = ReadEngineSummary(lines);
    fuzz::Check(!s.seedsRead || s.hasSeeds, "seeds read without their key");
    fuzz::Check(!s.histories || s.hasHistories, "histories read without their key");
    uint32_t s1 = 0, s2 = 0;
    const bool seeds = GetSeedsFromReport(lines, s1, s2);
    fuzz::Check(seeds == s.seedsRead && (!seeds || (s1 == s.seed1 && s2 == s.seed2)),
                "the summary's seeds disagree with the seed reader");
    return 0;
}
