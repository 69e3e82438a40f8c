/*
 * Turns two text files, the material database and the calibration curve, into a default
 * segmentation. Default entries are copied to a short list, the curve converts their densities to
 * CT numbers, and the midpoints between neighbours become interval limits. The readers fill local
 * objects and hand them over only after all checks, so a failed load leaves no half-read data in
 * use. The curve reports failures through its Error code and shows no message itself. GetHU may
 * append points, so the curve saved with a segmentation can be longer than the one read.
 */
#include "geometry/Materials.h"

#include "geometry/GeometryFiles.h"
#include "model/FileUtils.h"
#include "model/Format.h"
#include "model/PathsConfig.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"
#include "model/UiServices.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <vector>

namespace voren {

namespace {
// Blue goes to the high byte: Bgr(166, 202, 240) is 0xF0CAA6.
constexpr TColor Bgr(uint32_t r, uint32_t g, uint32_t b) {
    return (b << 16) | (g << 8) | r;
}
} // namespace

const std::array<TColor, MaxSegmentMaterials> DefaultMaterialColors = {
    Bgr(0, 0, 255), Bgr(166, 202, 240), Bgr(128, 0, 128), Bgr(0, 128, 0), Bgr(128, 128, 0),
    Bgr(128, 0, 0), Bgr(255, 0, 0),     Bgr(0, 128, 128), Bgr(0, 255, 0), Bgr(160, 160, 164)};

std::filesystem::path MaterialDatabaseFile() {
    return std::filesystem::path(JoinConfigPath(Paths().ZelLinvexPath, Paths().CTMaterialsPath)) / "MatBase.dat";
}

std::filesystem::path DefaultCalibrationFile() {
    return std::filesystem::path(Paths().VORENPath) / "DefCTDen.dat";
}

void ShowMaterialsMessage(const std::string& Text) {
    ReportToUser(koError, Text);
}

// ---- material database ----

bool LoadMaterialDatabase(MaterialList& List) {
    return LoadMaterialDatabase(MaterialDatabaseFile(), List);
}

bool LoadMaterialDatabase(const std::filesystem::path& File, MaterialList& List) {
    std::error_code ec;
    // With the error code argument nothing is thrown; a path that cannot be examined counts as
    // missing.
    if (!std::filesystem::is_regular_file(File, ec)) {
        ShowMaterialsMessage("Unable to find the material database");
        return false;
    }
    std::vector<std::string> lines;
    if (!ReadTextLines(File, lines)) {
        ShowMaterialsMessage("Unable to open the material database");
        return false;
    }
    MaterialList read;
    CommentedLineReader reader(std::move(lines));
    bool corrupted = false;
    bool tooMany = false;
    while (auto line = reader.NextDataLine()) {
        const sList w = SplitWords(*line);
        double dens = 0;
        // A row is flag, two name words, density and file name. A third name word would land in
        // the density position and normally fail to convert; words after the fifth are ignored.
        if (w.size() < 5 || !ParseDouble(w[3], dens)) {
            corrupted = true;
            break;
        }
        // Tested only when a further well-formed row turns up, so exactly 200 rows are accepted
        // and the 201st refuses the whole file.
        if (read.Count >= MaxDatabaseMaterials) {
            tooMany = true;
            break;
        }
        MaterialListData& e = read.Entry[static_cast<size_t>(read.Count++)];
        e.Default = w[0].find('1') != std::string::npos;
        e.Name = w[1];
        // "%" fills the place of an absent second name word: "Water %" becomes "Water".
        if (w[2] != "%") e.Name += " " + w[2];
        e.density = dens;
        e.FileExt = w[4];
    }
    if (tooMany) {
        ShowMaterialsMessage(
            Format("The material database holds more than %d materials", {MaxDatabaseMaterials}));
        List.Count = 0;
        return false;
    }
    if (corrupted || read.Count == 0) {
        ShowMaterialsMessage("The material database is empty or corrupted");
        List.Count = 0;
        return false;
    }
    List = read;
    return true;
}

void ClearShortMaterialList(ShortMaterialList& List) {
    for (size_t i = 0; i < List.Entry.size(); ++i) {
        MaterialListData& e = List.Entry[i];
        e.Name.clear();
        e.FileExt.clear();
        e.slow = 0;
        e.shi = 0;
        e.mColor = DefaultMaterialColors[i];
    }
    // Count is the full capacity here although every name is empty; CountUsedMaterials gives the
    // number really in use.
    List.Count = MaxSegmentMaterials;
}

bool SelectDefaultMaterials(ShortMaterialList& Short, const MaterialList& List) {
    ClearShortMaterialList(Short);
    int32_t n = 0;
    const int32_t count = std::clamp(List.Count, 0, MaxDatabaseMaterials);
    // n moves only on a hit, which packs the chosen entries at the front without gaps. Default
    // materials after the tenth are dropped silently.
    for (int32_t i = 0; i < count && n < MaxSegmentMaterials; ++i) {
        if (List.Entry[static_cast<size_t>(i)].Default)
            Short.Entry[static_cast<size_t>(n++)] = List.Entry[static_cast<size_t>(i)];
    }
    return n > 0;
}

int32_t CountUsedMaterials(const ShortMaterialList& Short) {
    const int32_t count = std::clamp(Short.Count, 0, MaxSegmentMaterials);
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i)
        if (!Short.Entry[static_cast<size_t>(i)].Name.empty()) ++n;
    return n;
}

bool LookupMaterialNames(ShortMaterialList& Short, int32_t Expected) {
    MaterialList db;
    if (!LoadMaterialDatabase(db)) return false;
    return LookupMaterialNames(db, Short, Expected);
}

// Names are written into Short as they are found, so a false result can still leave some of them
// changed. An entry without a match keeps its old name.
bool LookupMaterialNames(const MaterialList& Database, ShortMaterialList& Short, int32_t Expected) {
    const int32_t count = std::clamp(Short.Count, 0, MaxSegmentMaterials);
    const int32_t dbCount = std::clamp(Database.Count, 0, MaxDatabaseMaterials);
    int32_t found = 0;
    for (int32_t i = 0; i < count; ++i) {
        MaterialListData& e = Short.Entry[static_cast<size_t>(i)];
        if (e.FileExt.empty()) continue;
        for (int32_t k = 0; k < dbCount; ++k) {
            if (Database.Entry[static_cast<size_t>(k)].FileExt == e.FileExt) {
                e.Name = Database.Entry[static_cast<size_t>(k)].Name;
                ++found;
                break;
            }
        }
    }
    return found == Expected;
}

int32_t MaterialIndexOfCT(const ShortMaterialList& Short, double CT) {
    const int32_t count = std::clamp(Short.Count, 0, MaxSegmentMaterials);
    for (int32_t i = 0; i < count; ++i) {
        const MaterialListData& e = Short.Entry[static_cast<size_t>(i)];
        // Both ends belong to the interval, so a limit shared by two neighbours goes to the
        // earlier one: with 0..32 and 32..500, CT number 32 gives index 0.
        if (e.slow <= CT && CT <= e.shi) return i;
    }
    // This also takes numbers below the first interval or in a gap, not just those above the last.
    // An empty list gives -1, which must not be used as an index.
    return count - 1;
}

double GetWeightFactor() {
    return 1.0;
}

// ---- calibration curve ----

namespace {

// y on the segment (x0, y0)-(x1, y1) at x, x0 < x < x1. The plain formula
// where it stays on the segment; where its products overflow (values near the
// largest doubles), the same point from the fraction of the segment.
double OnSegment(double x, double x0, double x1, double y0, double y1) {
    const double dx = x1 - x0, p = (x - x0) * (y1 - y0);
    if (std::isfinite(dx) && std::isfinite(p)) {
        const double y = y0 + p / dx;
        // Rounding can push the result just past an end; such a value is rejected here and
        // recomputed below, which keeps the curve monotonic.
        if (y >= std::min(y0, y1) && y <= std::max(y0, y1)) return y;
    }
    double num = x - x0, den = dx;
    if (!std::isfinite(num) || !std::isfinite(den)) {
        // Halving before subtracting keeps the difference finite: for ends -1.5e308 and 1.5e308
        // the width overflows, while the halves give 1.5e308. The factor cancels in the quotient.
        num = x / 2 - x0 / 2;
        den = x1 / 2 - x0 / 2;
    }
    const double t = num / den;
    return std::lerp(y0, y1, std::isfinite(t) ? std::clamp(t, 0.0, 1.0) : 0.5);
}

} // namespace

TCTCalibration::TCTCalibration(bool isDefault) {
    if (isDefault) OpenDefault();
}

void TCTCalibration::OpenDefault() {
    OpenFile(DefaultCalibrationFile());
}

void TCTCalibration::OpenFile(const std::filesystem::path& File) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(File, ec)) {
        Error = ErrMissing;
        return;
    }
    std::vector<std::string> lines;
    if (!ReadTextLines(File, lines)) {
        Error = ErrOpen;
        return;
    }
    CommentedLineReader reader(std::move(lines));
    std::string s;
    int err = 0;
    reader.ReadDataLine(s, err);
    // Any nonzero state is refused here, including a count line with nothing after it. The point
    // loop below tests for -1 alone, because the last point may end the file.
    if (err != 0) {
        Error = ErrNoCount;
        return;
    }
    int32_t n = 0;
    // A count of 0 passes this test but is refused later by SetPoints, and so ends as
    // ErrNotIncreasing.
    if (!ParseInt(s, n) || n < 0) {
        Error = ErrCorrupt;
        return;
    }
    // Must come before the loop, since n then indexes arrays of fixed size.
    if (n > MaxCalibrationPoints) {
        Error = ErrTooMany;
        return;
    }
    std::array<double, MaxCalibrationPoints> ct{}, dens{};
    for (int32_t i = 0; i < n; ++i) {
        reader.ReadDataLine(s, err);
        const sList w = err == -1 ? sList{} : SplitWords(s);
        if (w.size() < 2 || !ParseDouble(w[0], ct[static_cast<size_t>(i)]) ||
            !ParseDouble(w[1], dens[static_cast<size_t>(i)])) {
            Error = ErrCorrupt;
            return;
        }
    }
    if (!SetPoints(ct.data(), dens.data(), n)) return; // Error set
    Error = ErrNone;
}

bool TCTCalibration::IsValid() const {
    if (dPoints < 1 || dPoints > MaxCalibrationPoints) return false;
    for (int32_t i = 1; i < dPoints; ++i) {
        const auto k = static_cast<size_t>(i);
        // The negated comparisons also refuse NaN in a curve of two or more points. Equal
        // densities are allowed, equal CT numbers are not, as GetDensity divides by their
        // difference.
        if (!(CT[k] > CT[k - 1]) || !(density[k] >= density[k - 1])) return false;
    }
    return true;
}

bool TCTCalibration::SetPoints(const double* ct, const double* dens, int32_t n) {
    if (n < 0 || n > MaxCalibrationPoints) {
        Error = ErrTooMany;
        return false;
    }
    // The candidate is checked in a separate object, so the old curve survives a refusal. Success
    // does not reset Error; OpenFile does that itself.
    TCTCalibration c;
    c.dPoints = n;
    for (int32_t i = 0; i < n; ++i) {
        c.CT[static_cast<size_t>(i)] = ct[i];
        c.density[static_cast<size_t>(i)] = dens[i];
    }
    if (!c.IsValid()) {
        Error = ErrNotIncreasing;
        return false;
    }
    dPoints = n;
    CT = c.CT;
    density = c.density;
    return true;
}

double TCTCalibration::GetHU(double dval, bool createflg) {
    const int32_t n = std::clamp(dPoints, 0, MaxCalibrationPoints);
    if (n == 0) return 0;
    const auto last = static_cast<size_t>(n - 1);
    if (dval > density[last]) {
        if (createflg && n < MaxCalibrationPoints) {
            // The new point keeps the curve valid. With a last point (2000, 1.9), density 2.5
            // appends (2100, 2.5); asking for 2.5 again finds that point and adds nothing.
            CT[last + 1] = CT[last] + 100;
            density[last + 1] = dval;
            dPoints = n + 1;
            return CT[last + 1];
        }
        return CT[last];
    }
    if (dval <= density[0]) return CT[0];
    for (size_t k = 1; k <= last; ++k) {
        // Testing equality first gives the lowest CT number of a flat stretch, and leaves
        // OnSegment a segment whose ends differ in density.
        if (dval == density[k]) return CT[k];
        if (density[k] > dval)
            return OnSegment(dval, density[k - 1], density[k], CT[k - 1], CT[k]);
    }
    return CT[last];
}

double TCTCalibration::GetDensity(double hu) const {
    const int32_t n = std::clamp(dPoints, 0, MaxCalibrationPoints);
    if (n == 0) return 0;
    const auto last = static_cast<size_t>(n - 1);
    if (hu >= CT[last]) return density[last];
    if (hu <= CT[0]) return density[0];
    for (size_t k = 1; k <= last; ++k) {
        // A CT number equal to a point is taken as the start of the next segment, which yields
        // that point's density exactly.
        if (CT[k] > hu)
            return OnSegment(hu, CT[k - 1], CT[k], density[k - 1], density[k]);
    }
    return density[last];
}

bool TCTCalibration::SaveToFile(const std::filesystem::path& File) const {
    if (!IsValid()) return false;
    std::vector<std::string> lines;
    lines.push_back("# VOREN " + GetFileVersionString());
    lines.push_back("# CT number to mass density conversion table");
    lines.push_back("# Provided by User");
    lines.push_back(Format("%d", {dPoints}));
    // Values are rounded on the way out: density 1.23456 is read back as 1.2346, and CT numbers
    // become whole.
    for (int32_t i = 0; i < dPoints; ++i)
        lines.push_back(Format("%3.0f %2.4f", {CT[static_cast<size_t>(i)], density[static_cast<size_t>(i)]}));
    return SaveTextLines(File, lines, LineEnd::CRLF);
}

std::string TCTCalibration::ErrorText(int32_t code) {
    switch (code) {
    case ErrNone:
        return "";
    case ErrMissing:
        return "Unable to find the default CT calibration file";
    case ErrOpen:
        return "Unable to open the default CT calibration file";
    case ErrNoCount:
        return "Unable to read the default CT calibration file";
    case ErrTooMany:
        return Format("The default CT calibration file holds more than %d points", {MaxCalibrationPoints});
    case ErrNotIncreasing:
        return std::string(CurveNotIncreasingMessage);
    // Covers ErrCorrupt and any unknown code.
    default:
        return "The default CT calibration file is corrupted";
    }
}

// ---- default segmentation ----

bool CreateDefaultSegmentation(const ProjectGeometry& Project, ShortMaterialList& Short) {
    const int32_t count = CountUsedMaterials(Short);
    if (count == 0) {
        ShowMaterialsMessage("Error: Cannot create the segmentation file. The material list is empty");
        return false;
    }
    // Points appended below live in this local curve and in the project's segmentation file; the
    // default calibration file is not changed.
    TCTCalibration cal(true);
    if (cal.Error != TCTCalibration::ErrNone) return false;
    // The named entries in list order; intervals are set on a copy and
    // stored only when every material got one.
    ShortMaterialList out = Short;
    std::vector<size_t> named;
    for (size_t i = 0; i < static_cast<size_t>(std::clamp(Short.Count, 0, MaxSegmentMaterials)); ++i)
        if (!Short.Entry[i].Name.empty()) named.push_back(i);
    double lower = 0;
    for (size_t m = 0; m < named.size(); ++m) {
        MaterialListData& e = out.Entry[named[m]];
        const bool air = e.density <= AirDensityLimit;
        const double c = air ? AirUpperCTNumber : cal.GetHU(e.density, true);
        e.shi = c;
        // Air keeps its fixed upper limit, and the last material ends at its own CT number, having
        // no neighbour to share a midpoint with.
        if (m + 1 < named.size() && !air) {
            // CT numbers 1000 and 1600 put the limit at 1300, where the next material then starts.
            // If this call appends a point, the next round finds it again by its density.
            const double c2 = cal.GetHU(out.Entry[named[m + 1]].density, true);
            // A smaller number means the list is not in order of density; equal numbers pass.
            if (c2 < c) return false;
            e.shi = (c + c2) / 2;
        }
        e.slow = lower;
        lower = e.shi;
    }
    out.Count = count;
    // Short takes the intervals only after the file is written, so a failed write leaves the
    // caller's list as it was.
    if (!WriteSegmentationFile(Project, out, cal)) return false;
    Short = out;
    return true;
}

bool MakeDefaultSegmentation(const ProjectGeometry& Project) {
    MaterialList db;
    if (!LoadMaterialDatabase(db)) return false;
    ShortMaterialList shortList;
    // The result can be ignored: an empty selection is refused, with a message, by the next call.
    SelectDefaultMaterials(shortList, db);
    return CreateDefaultSegmentation(Project, shortList);
}

} // namespace voren
