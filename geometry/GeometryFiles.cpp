/*
 * Turns a CT volume, its material list and its calibration curve into the geometry files of a
 * project, and reads the segmentation file and the transport table back. The voxel writers share
 * one path: CTRange finds the span of CT numbers in use, a VoxelLookup works out material, density
 * and text line once for each number in it, and the voxels are then translated chunk by chunk.
 * Their output goes to staged files that are committed together as the last step, so a failure
 * before that commits none of them. The two text tables are read by position, so a change to a
 * writer needs the same change in its reader.
 */
#include "geometry/GeometryFiles.h"

#include "model/Format.h"
#include "model/PathsConfig.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"
#include "model/UiServices.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <system_error>

namespace voren {

// WriteVoxelArray writes its int32 and float buffers byte for byte as they lie in memory, so the
// byte order of the host becomes that of the files.
static_assert(std::endian::native == std::endian::little, "the binary geometry files are little-endian");

// NIST ESTAR, "WATER, LIQUID" (ICRU Report 37 stopping powers): CSDA ranges in g/cm2.
const std::array<ElectronRange, 55> ElectronRangeTable = {{
    {0.01, 2.515E-04},  {0.0125, 3.728E-04}, {0.015, 5.147E-04}, {0.0175, 6.762E-04}, {0.02, 8.566E-04},
    {0.025, 1.272E-03}, {0.03, 1.756E-03},   {0.035, 2.306E-03}, {0.04, 2.919E-03},   {0.045, 3.591E-03},
    {0.05, 4.320E-03},  {0.055, 5.103E-03},  {0.06, 5.940E-03},  {0.07, 7.762E-03},   {0.08, 9.773E-03},
    {0.09, 1.196E-02},  {0.1, 1.431E-02},    {0.125, 2.083E-02}, {0.15, 2.817E-02},   {0.175, 3.622E-02},
    {0.2, 4.488E-02},   {0.25, 6.372E-02},   {0.3, 8.421E-02},   {0.35, 1.060E-01},   {0.4, 1.288E-01},
    {0.45, 1.523E-01},  {0.5, 1.766E-01},    {0.55, 2.013E-01},  {0.6, 2.265E-01},    {0.7, 2.778E-01},
    {0.8, 3.302E-01},   {0.9, 3.832E-01},    {1.0, 4.367E-01},   {1.25, 5.717E-01},   {1.5, 7.075E-01},
    {1.75, 8.432E-01},  {2.0, 9.785E-01},    {2.5, 1.247E+00},   {3.0, 1.514E+00},    {3.5, 1.777E+00},
    {4.0, 2.037E+00},   {4.5, 2.295E+00},    {5.0, 2.550E+00},   {5.5, 2.802E+00},    {6.0, 3.052E+00},
    {7.0, 3.545E+00},   {8.0, 4.030E+00},    {9.0, 4.506E+00},   {10.0, 4.975E+00},   {12.5, 6.117E+00},
    {15.0, 7.219E+00},  {17.5, 8.286E+00},   {20.0, 9.320E+00},  {25.0, 1.130E+01},   {30.0, 1.317E+01},
}};

// Interpolates linearly between the two table rows around Range and does not extrapolate: outside
// the table the first or last energy is returned. A range of 0.125 lies between 0.1060 (0.35 MeV)
// and 0.1288 (0.4 MeV) and gives 0.35 + 0.019 * 0.05 / 0.0228 = 0.392 MeV.
double ElectronEnergyFromCSDARange(double Range) {
    size_t k = 0;
    while (k < ElectronRangeTable.size() && ElectronRangeTable[k].Range < Range) ++k;
    if (k == 0) return ElectronRangeTable.front().Energy;
    if (k == ElectronRangeTable.size()) return ElectronRangeTable.back().Energy;
    // After the two returns above k is at least 1 and inside the table, so both rows exist. The
    // division needs ranges that strictly increase from row to row; keep that when editing the
    // table.
    const ElectronRange& a = ElectronRangeTable[k - 1];
    const ElectronRange& b = ElectronRangeTable[k];
    return a.Energy + (Range - a.Range) * (b.Energy - a.Energy) / (b.Range - a.Range);
}

// The energy, in eV, of an electron whose range in water is half the voxel size; the table is in
// g/cm2, so the size counts as cm of water. A size of 0.25 gives about 3.92e5 eV. The lower bound
// equals the first table energy; the upper one takes effect from a size of about 0.61 on.
double AbsorptionEnergyForVoxel(double VoxelSize) {
    const double e = ElectronEnergyFromCSDARange(VoxelSize / 2) * 1e6;
    return std::clamp(e, 1.0e4, 7.5e5);
}

// ---- segmentation file ----

bool WriteSegmentationFile(const ProjectGeometry& Project, const ShortMaterialList& Short,
                           const TCTCalibration& Calibration) {
    const std::string dashes48 = "# " + std::string(48, '-');
    std::vector<std::string> L;
    L.push_back("# VOREN ");
    L.push_back("# CT Volume Segmentation File");
    L.push_back("# version " + GetFileVersionString());
    L.push_back("");
    L.push_back("# Materials");
    // ReadSegmentationFile takes exactly this many material rows, so the number has to agree with
    // the rows written below, which leave out entries without a name.
    L.push_back(Format("%d", {CountUsedMaterials(Short)}));
    L.push_back("# Mass density[g/cm3]  Low    High   FileName  Name");
    L.push_back("# " + std::string(62, '-'));
    const int32_t count = std::clamp(Short.Count, 0, MaxSegmentMaterials);
    for (int32_t i = 0; i < count; ++i) {
        const MaterialListData& e = Short.Entry[static_cast<size_t>(i)];
        if (e.Name.empty()) continue;
        // The row holds density, low limit, high limit and file name in the order the reader takes
        // its words. The material name is not written, although the heading has a column for it;
        // the reader gets it from LookupMaterialNames.
        L.push_back(Format("%2.4f           %2.4f  %2.4f", {e.density, e.slow, e.shi}) + "  " + e.FileExt);
    }
    L.push_back(dashes48);
    L.push_back("# CT Number to Mass Density Conversion Table");
    L.push_back("# Points: ");
    // The clamp keeps the loop inside the fixed point arrays whatever dPoints holds, and the
    // clamped number is the one written, so the count and the rows below it agree.
    const int32_t n = std::clamp(Calibration.dPoints, 0, MaxCalibrationPoints);
    L.push_back(Format("%d", {n}));
    L.push_back("# CT Number  Mass Density(g/cm3)");
    L.push_back(dashes48);
    for (int32_t i = 0; i < n; ++i)
        L.push_back(Format("%5.f        %2.4f", {Calibration.CT[static_cast<size_t>(i)],
                                                 Calibration.density[static_cast<size_t>(i)]}));
    return SaveTextLines(Project.File(".seg"), L, LineEnd::CRLF);
}

namespace {
constexpr const char* kSegCorrupted = "The segmentation file is corrupted";
constexpr const char* kSegPointsCorrupted = "The segmentation file is corrucpted";
constexpr const char* kSegCorrupt = "The segmentation file is corrupt";
} // namespace

// Everything is parsed into local objects first, so Short and Calibration keep their old contents
// whenever false is returned. A file that does not exist, a material count that is no number and a
// material row with an unreadable number fail without a message; the other failures show one.
// Calibration may be null, in which case the points are not parsed.
bool ReadSegmentationFile(const ProjectGeometry& Project, const std::filesystem::path& FileName,
                          ShortMaterialList& Short, TCTCalibration* Calibration, int32_t CTMin,
                          int32_t CTMax) {
    const std::filesystem::path file = FileName.empty() ? Project.File(".seg") : FileName;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return false;
    std::vector<std::string> lines;
    if (!ReadTextLines(file, lines)) {
        ShowMaterialsMessage("Error: Unable to read the segmentation file");
        return false;
    }
    CommentedLineReader reader(std::move(lines));
    ShortMaterialList list = Short;
    ClearShortMaterialList(list);
    std::string s;
    int err = 0;
    reader.ReadDataLine(s, err);
    int32_t count = 0;
    if (err != 0 || !ParseInt(s, count)) return false;
    // The count comes from the file and is used to index list.Entry below, so it has to be checked
    // before the loop.
    if (count < 1 || count > MaxSegmentMaterials) {
        ShowMaterialsMessage(kSegCorrupted);
        return false;
    }
    list.Count = count;
    // A limit of at most 1 is a fraction of the volume's CT range (so a
    // stored CT number of exactly 1 also reads as CTMax).
    auto limit = [&](double v) { return v <= 1 ? CTMin + double(CTMax - CTMin) * v : v; };
    for (int32_t i = 0; i < count; ++i) {
        reader.ReadDataLine(s, err);
        const sList w = err == 0 ? SplitWords(s) : sList{};
        // Density, low limit, high limit and file name are required; words after the fourth are
        // ignored.
        if (w.size() < 4) {
            ShowMaterialsMessage(kSegCorrupted);
            return false;
        }
        MaterialListData& e = list.Entry[static_cast<size_t>(i)];
        double lo = 0, hi = 0;
        if (!ParseDouble(w[0], e.density) || !ParseDouble(w[1], lo) || !ParseDouble(w[2], hi)) return false;
        // With CTMin 0 and CTMax 3000 a limit of 0.5 becomes 1500, while 1200 stays as it is.
        e.slow = limit(lo);
        e.shi = limit(hi);
        e.FileExt = w[3];
    }
    // This line holds the number of calibration points. It must be present even when the caller
    // passes no Calibration, so a file that stops after its materials is refused either way.
    reader.ReadDataLine(s, err);
    if (err == -1) {
        ShowMaterialsMessage(kSegCorrupted);
        return false;
    }
    TCTCalibration curve;
    if (Calibration) {
        int32_t n = 0;
        if (!ParseInt(s, n) || n < 1 || n > MaxCalibrationPoints) {
            ShowMaterialsMessage(kSegCorrupted);
            return false;
        }
        std::array<double, MaxCalibrationPoints> ct{}, dens{};
        for (int32_t i = 0; i < n; ++i) {
            int perr = 0;
            reader.ReadDataLine(s, perr);
            const sList w = perr == -1 ? sList{} : SplitWords(s);
            // Reader code 11 is accepted on the last point only; on an earlier one more points are
            // still due and the file is refused, as it is for a row with fewer than two words.
            if (w.size() < 2 || (perr == 11 && i + 1 < n)) {
                ShowMaterialsMessage(kSegPointsCorrupted);
                return false;
            }
            if (!ParseDouble(w[0], ct[static_cast<size_t>(i)]) ||
                !ParseDouble(w[1], dens[static_cast<size_t>(i)])) {
                ShowMaterialsMessage(kSegCorrupted);
                return false;
            }
        }
        if (!curve.SetPoints(ct.data(), dens.data(), n)) {
            ShowMaterialsMessage(std::string(CurveNotIncreasingMessage));
            return false;
        }
    }
    // The rows identify a material by its file name alone, so the names have to be filled in here;
    // a list for which that fails is not handed to the caller.
    if (!LookupMaterialNames(list, count)) {
        ShowMaterialsMessage(kSegCorrupt);
        return false;
    }
    // Nothing can fail from here on, so the materials and the curve are replaced together.
    Short = list;
    if (Calibration) {
        // Only the points are copied; other members of the caller's calibration stay as they were.
        Calibration->dPoints = curve.dPoints;
        Calibration->CT = curve.CT;
        Calibration->density = curve.density;
    }
    return true;
}

// ---- transport table ----

bool WriteTransportTable(const ProjectGeometry& Project, double VoxelSize, const ShortMaterialList& Short) {
    // One energy serves three columns, the absorption energies of electrons and positrons and WCC;
    // the other numbers in a row are constants. A voxel size of 0.25 writes 3.9167e+05 in each of
    // the three.
    const double E = AbsorptionEnergyForVoxel(VoxelSize);
    std::vector<std::string> L;
    L.push_back(
        "MAT# FILE(max_20_char___) EABS(e-)     EABS(ph)  EABS(e+)     C1    C2    WCC          WCR      "
        "DSMAX DESCRIPTION");
    int32_t n = 0;
    const int32_t count = std::clamp(Short.Count, 0, MaxSegmentMaterials);
    for (int32_t i = 0; i < count; ++i) {
        const MaterialListData& e = Short.Entry[static_cast<size_t>(i)];
        if (e.Name.empty()) continue;
        // The number is raised only for rows that are written, so they count 1, 2, 3 without gaps
        // when an unnamed entry is skipped.
        L.push_back(Format("%2d   %-20s %9.4e   5.000e4   %9.4e   0.1   0.1   %9.4e   4.000e4  0.5   %s",
                           {++n, e.FileExt, E, E, E, e.Name}));
    }
    // TransportTableEnd finds the end of the list by the leading word "0" of this row; without it
    // ReadTransportTable reports the file as damaged.
    L.push_back(" 0   (SET MAT=0 TO END LIST)");
    if (!SaveTextLines(Project.File(".dspt"), L, LineEnd::CRLF)) {
        ShowMaterialsMessage("Error: Unable to create the simulation transport file");
        return false;
    }
    return true;
}

std::optional<std::size_t> TransportTableEnd(const std::vector<std::string>& lines) {
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const sList w = SplitWords(lines[i]);
        if (!w.empty() && w[0] == "0") return i;
    }
    return std::nullopt;
}

namespace {

// The length of the white space (as a text editor shows it: blanks, tabs
// and the other space characters of Unicode, no-break ones too) at the start
// of `s`, in bytes; 0 when it starts otherwise.
std::size_t SpaceAt(std::string_view s) {
    // Reading past the end yields 0, which matches none of the bytes tested below, so a sequence
    // cut off at the end of the text is not taken for a space. The cast is needed because char may
    // be signed and would then never equal a value such as 0xC2.
    const auto b = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    const unsigned c0 = b(0);
    if (c0 == ' ' || (c0 >= 0x09 && c0 <= 0x0D)) return 1;
    if (c0 == 0xC2 && (b(1) == 0xA0 || b(1) == 0x85)) return 2; // no-break space, next line
    if (c0 == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;    // ogham space mark
    if (c0 == 0xE1 && b(1) == 0xA0 && b(2) == 0x8E) return 3;    // Mongolian vowel separator
    if (c0 == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8B) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
        return 3; // the en quad to the zero width space, line and paragraph separators, narrow no-break space
    if (c0 == 0xE2 && b(1) == 0x81 && (b(2) == 0x9F || b(2) == 0xA0)) return 3; // medium space, word joiner
    if (c0 == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;                    // ideographic space
    if (c0 == 0xEF && b(1) == 0xBB && b(2) == 0xBF) return 3;                    // zero width no-break space
    return 0;
}

// Whether the file name word of a material row names a file: no control
// character in it (C0, DEL or C1), and after its folder part (up to the last
// "/" or "\") a name that is not ".", ".." or white space alone.
bool NamesAFile(std::string_view word) {
    for (std::size_t i = 0; i < word.size(); ++i) {
        const auto c = static_cast<unsigned char>(word[i]);
        if (c < 0x20 || c == 0x7F) return false;
        // In UTF-8 the C1 controls are the byte 0xC2 followed by 0x80 to 0x9F. The pair has to be
        // tested together, since the second byte alone also occurs inside ordinary letters.
        if (c == 0xC2 && i + 1 < word.size() && static_cast<unsigned char>(word[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(word[i + 1]) <= 0x9F)
            return false;
    }
    // A word that ends in a separator, such as "mat/", leaves an empty name, which skips the loop
    // below and is refused.
    const std::size_t cut = word.find_last_of("/\\");
    std::string_view name = cut == std::string_view::npos ? word : word.substr(cut + 1);
    if (name == "." || name == "..") return false;
    while (!name.empty()) {
        const std::size_t n = SpaceAt(name);
        // One character that is not white space is enough, so a name may contain or begin with
        // spaces of the kinds SpaceAt knows.
        if (n == 0) return true;
        name.remove_prefix(n);
    }
    return false;
}

} // namespace

// Returns false with an empty error when there is no such file, and false with a text in error
// when the file is unreadable or damaged, so a caller has to look at error to tell the two apart.
// On success rows holds the material lines unchanged, without heading and end row; on failure it
// is empty.
bool ReadTransportTable(const std::filesystem::path& file, std::vector<std::string>& rows, std::string& error) {
    constexpr const char* what = "simulation parameters file";
    rows.clear();
    error.clear();
    std::error_code ec;
    // exists() follows links, so a link whose target is gone would look like an absent file; the
    // second test lets it through to the read, which then reports an error.
    if (!std::filesystem::exists(file, ec) && !std::filesystem::is_symlink(file, ec)) return false;
    std::vector<std::string> lines;
    std::string why;
    if (!ReadTextLines(file, lines, &why)) {
        error = "Error: The simulation parameters file cannot be read: " + file.string() +
                (why.empty() ? std::string() : " (" + why + ")");
        return false;
    }
    const std::optional<std::size_t> end = TransportTableEnd(lines);
    if (!end) {
        // The line number reported is that of the last line, or 1 for an empty file.
        error = DamagedFileError(what, file, std::max<int64_t>(1, static_cast<int64_t>(lines.size())),
                                 "the file ends without the end row \"0\"");
        return false;
    }
    // A blank line before the end row counts as a damaged row, because it has fewer than ten
    // words.
    for (std::size_t i = 1; i < *end; ++i) {
        const sList w = SplitWords(lines[i]);
        int32_t number = 0;
        // Ten words are the number, the file name and the eight values that WriteTransportTable
        // puts before the description, which is not checked. Row numbers must be positive, but
        // their order and duplicates are not tested. A blank inside a file name shifts the columns
        // and normally fails the number test below.
        bool ok = w.size() >= 10 && ParseInt(w[0], number) && number > 0;
        for (std::size_t k = 2; ok && k < 10; ++k) {
            double v = 0;
            ok = ParseDouble(w[k], v);
        }
        if (!ok) {
            rows.clear();
            error = DamagedFileError(what, file, static_cast<int64_t>(i) + 1,
                                     "a material row is a number, a file name and eight numbers");
            return false;
        }
        if (!NamesAFile(w[1])) {
            rows.clear();
            error = DamagedFileError(what, file, static_cast<int64_t>(i) + 1,
                                     "a material row is a number, a file name and eight numbers; its file name "
                                     "names no file");
            return false;
        }
        rows.push_back(lines[i]);
    }
    return true;
}

// ---- voxel lookup ----

VoxelLookup::VoxelLookup(const ShortMaterialList& Short, const TCTCalibration& Calibration, int32_t lo,
                         int32_t hi, int32_t materialOffset) {
    // Voxels are 16-bit, so the table never needs more than these 65536 entries. Reversed limits
    // give a table with the single entry lo_, so it is never empty.
    lo_ = std::clamp(lo, -32768, 32767);
    hi_ = std::clamp(hi, -32768, 32767);
    if (hi_ < lo_) hi_ = lo_;
    const size_t n = static_cast<size_t>(hi_ - lo_ + 1);
    material_.resize(n);
    density_.resize(n);
    // The text lines lie in one block at a fixed distance of kSlot bytes and are padded with
    // zeros, so a line is found by multiplication and can be copied with a constant size.
    lines_.assign(n * kSlot, '\0');
    length_.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const double ct = lo_ + static_cast<int32_t>(i);
        const int32_t m = MaterialIndexOfCT(Short, ct);
        const double d = Calibration.GetDensity(ct);
        material_[i] = m;
        density_[i] = static_cast<float>(d);
        // The file counts materials from 1, so index 2 with offset 0 and density 1 gives "3
        // 1.0000e+00" and a line end, 14 bytes. The sum is made in 64 bits so that a large offset
        // cannot overflow.
        std::string line = Format("%d %6.4e", {int64_t(m) + 1 + materialOffset, d}) + "\r\n";
        if (line.size() > kSlot) line.resize(kSlot); // cannot happen for 32-bit numbers
        std::memcpy(lines_.data() + i * kSlot, line.data(), line.size());
        // The length is kept in one byte, so kSlot must not exceed 255.
        length_[i] = static_cast<uint8_t>(line.size());
    }
}

// Gives the smallest and largest CT number in the volume, which the writers use as the limits of
// their VoxelLookup. A volume without voxels gives 0 and 0.
void CTRange(const TCTVolume& Volume, int32_t& lo, int32_t& hi) {
    const int16_t* p = Volume.ct();
    const int64_t n = Volume.VoxelCount();
    if (!p || n <= 0) {
        lo = hi = 0;
        return;
    }
    int16_t a = p[0], b = p[0];
    for (int64_t i = 0; i < n; ++i) {
        a = std::min(a, p[i]);
        b = std::max(b, p[i]);
    }
    lo = a;
    hi = b;
}

// ---- voxel files ----

std::vector<std::string> VoxelHeaderLines(const TVolume& Volume) {
    // These lines open the .vox text file and are the whole content of the .vxh files, so a change
    // here reaches both.
    return {"# VOREN",
            "# version " + GetFileVersionString(),
            "# ZelVox file",
            "#",
            "[SECTION VOXELS HEADER v.2008-04-13]",
            Format("%d %d %d", {Volume.SizeX, Volume.SizeY, Volume.SizeZ}),
            Format("%1.5f %1.5f %1.5f", {Volume.resX, Volume.resY, Volume.resZ}),
            "1",
            "2",
            "0",
            "[END OF VXH SECTION]"};
}

namespace {

std::string JoinCrLf(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\r\n";
    return out;
}

// Calls `step(percent)` whenever the whole percentage of voxels done exceeds
// the last one reported by more than 5.
class FivePercentSteps {
public:
    explicit FivePercentSteps(int64_t total) : total_(total) {}
    template <class F> void Done(int64_t done, F&& step) {
        if (total_ <= 0) return;
        const auto p = static_cast<int32_t>(done * 100 / total_);
        // Percentages of 5, 6, 11 and 12 in turn report 6 and 12. The final 100 is left out when
        // the last report was 95 or more.
        if (p - last_ > 5) {
            last_ = p;
            step(p);
        }
    }

private:
    int64_t total_;
    int32_t last_ = 0;
};

// 262144 voxels, which is 1 MiB of int32 or float values; memory use therefore does not grow with
// the volume.
constexpr int64_t kChunkVoxels = int64_t{1} << 18;

// Streams one binary array through a fixed buffer: the value of each voxel
// comes from the lookup. `name` is the file name of the messages.
template <class T, class Value>
bool WriteVoxelArray(StagedFile& file, const TCTVolume& Volume, Value value, const std::string& name,
                     bool abortChecks) {
    if (!file.Open()) {
        ShowMaterialsMessage(Format("Unable to create %s file", {name}));
        return false;
    }
    std::vector<T> buf;
    try {
        buf.resize(static_cast<size_t>(kChunkVoxels));
    } catch (const std::bad_alloc&) {
        ShowMaterialsMessage(Format("Unable to create %s file.\rNot enough memory", {name}));
        return false;
    }
    const int16_t* p = Volume.ct();
    const int64_t n = Volume.VoxelCount();
    FivePercentSteps steps(n);
    for (int64_t at = 0; at < n; at += kChunkVoxels) {
        const int64_t m = std::min(kChunkVoxels, n - at);
        for (int64_t i = 0; i < m; ++i) buf[static_cast<size_t>(i)] = value(p[at + i]);
        // A failed write only ends the loop; the message and the false result come from the
        // Finish() check below.
        if (!file.Write(buf.data(), static_cast<size_t>(m) * sizeof(T))) break;
        steps.Done(at + m, [&](int32_t) {
            if (abortChecks)
                CheckMacroAbort(true);
            else
                CurrentUi().ProcessPendingEvents();
        });
    }
    if (!file.Finish()) {
        ShowMaterialsMessage(Format("Unable to create %s file", {name}));
        return false;
    }
    return true;
}

// The header and the two arrays under the given names, staged; the caller commits.
bool StageBinarySet(StagedFile& header, StagedFile& mat, StagedFile& dens, const TCTVolume& Volume,
                    const VoxelLookup& lookup) {
    if (!header.Open() || !header.Write(JoinCrLf(VoxelHeaderLines(Volume))) || !header.Finish()) {
        ShowMaterialsMessage(Format("Unable to create %s file", {header.Target().filename().string()}));
        return false;
    }
    // The lookup counts materials from 0 and the file from 1, hence the added 1.
    if (!WriteVoxelArray<int32_t>(
            mat, Volume, [&](int16_t ct) { return lookup.Material(ct) + 1; },
            mat.Target().filename().string(), false))
        return false;
    return WriteVoxelArray<float>(
        dens, Volume, [&](int16_t ct) { return lookup.Density(ct); }, dens.Target().filename().string(),
        true);
}

bool HasVoxels(const TCTVolume& Volume) {
    return Volume.ct() != nullptr && Volume.VoxelCount() > 0;
}

std::filesystem::path FolderOr(const ProjectGeometry& Project, const std::filesystem::path& Folder) {
    return Folder.empty() ? Project.Folder : Folder;
}

bool WriteBinarySet(const ProjectGeometry& Project, const std::filesystem::path& Folder,
                    const TCTCalibration& Calibration, const TCTVolume& Volume,
                    const ShortMaterialList& Short, const std::string& headerName, const std::string& matName,
                    const std::string& densName) {
    if (!HasVoxels(Volume)) {
        ShowMaterialsMessage(Format("Unable to create %s file", {matName}));
        return false;
    }
    int32_t lo = 0, hi = 0;
    // The range has to be taken from this same volume before the lookup is built, because the
    // table covers only lo to hi and is then asked for every voxel.
    CTRange(Volume, lo, hi);
    const VoxelLookup lookup(Short, Calibration, lo, hi, Project.LinacMaterials);
    const std::filesystem::path dir = FolderOr(Project, Folder);
    StagedFile header(dir / headerName), mat(dir / matName), dens(dir / densName);
    if (!StageBinarySet(header, mat, dens, Volume, lookup)) return false;
    // Reached only when all three files are completely staged, so header and arrays are put in
    // place as one set.
    if (!CommitAll({&header, &mat, &dens})) {
        ShowMaterialsMessage(Format("Unable to create %s file", {matName}));
        return false;
    }
    return true;
}

} // namespace

// The array names do not contain the project id, so a folder holds the arrays of one project at a
// time; WriteApiVoxelFiles puts the id into all three names.
bool WriteBinaryVoxelFiles(const ProjectGeometry& Project, const std::filesystem::path& Folder,
                           const TCTCalibration& Calibration, const TCTVolume& Volume,
                           const ShortMaterialList& Short) {
    return WriteBinarySet(Project, Folder, Calibration, Volume, Short, Project.Id + ".vxh", "Material.bin",
                          "Density.bin");
}

bool WriteApiVoxelFiles(const ProjectGeometry& Project, const std::filesystem::path& Folder,
                        const TCTCalibration& Calibration, const TCTVolume& Volume,
                        const ShortMaterialList& Short) {
    return WriteBinarySet(Project, Folder, Calibration, Volume, Short, Project.Id + "-API.vxh",
                          Project.Id + ".gmat", Project.Id + ".gden");
}

// Writes the text geometry and the binary set from one lookup and commits all four files together,
// so they describe the same segmentation. Progress may be empty; in macro mode it receives only 0
// and 100, and the steps between go to the progress line.
bool WriteZelVoxFile(const ProjectGeometry& Project, const TCTCalibration& Calibration,
                     const TCTVolume& Volume, const ShortMaterialList& Short,
                     const GeometryProgress& Progress) {
    const bool macro = MacroMode();
    if (Progress) Progress(0);
    ScopedProgressLine line("Segmenting: ", macro);

    StagedFile vox(Project.File(".vox"), size_t{4} << 20);
    if (!HasVoxels(Volume) || !vox.Open()) {
        ShowMaterialsMessage("Error: Unable to create the geometry file");
        return false;
    }
    int32_t lo = 0, hi = 0;
    CTRange(Volume, lo, hi);
    const VoxelLookup lookup(Short, Calibration, lo, hi, Project.LinacMaterials);

    vox.Write(JoinCrLf(VoxelHeaderLines(Volume)));
    const int16_t* p = Volume.ct();
    const int64_t n = Volume.VoxelCount();
    FivePercentSteps steps(n);
    // Sized for the longest possible lines: every voxel of a chunk filling its whole slot.
    std::vector<char> chunk(static_cast<size_t>(kChunkVoxels) * VoxelLookup::kSlot);
    for (int64_t at = 0; at < n && vox.Ok(); at += kChunkVoxels) {
        const int64_t m = std::min(kChunkVoxels, n - at);
        char* out = chunk.data();
        for (int64_t i = 0; i < m; ++i) {
            const int32_t ct = p[at + i];
            // The whole slot is copied because a constant size is quick, but out moves on only by
            // the real length, so the next line overwrites the padding. The last copy still ends
            // inside the buffer, as no line is longer than its slot.
            std::memcpy(out, lookup.Line(ct), VoxelLookup::kSlot);
            out += lookup.LineLength(ct);
        }
        vox.Write(chunk.data(), static_cast<size_t>(out - chunk.data()));
        steps.Done(at + m, [&](int32_t pct) {
            if (macro)
                UpdateProgressLine("", "", Format(" %d %%", {pct}), pct);
            else if (Progress)
                Progress(pct);
            CheckMacroAbort(true);
        });
    }
    // The results of the Write calls above are not looked at one by one; the loop stops on Ok()
    // and this check decides.
    if (!vox.Finish()) {
        ShowMaterialsMessage("Error: Unable to create the geometry file");
        return false;
    }
    StagedFile header(Project.File(".vxh")), mat(Project.Folder / "Material.bin"),
        dens(Project.Folder / "Density.bin");
    if (!StageBinarySet(header, mat, dens, Volume, lookup)) return false;
    if (!CommitAll({&vox, &header, &mat, &dens})) {
        ShowMaterialsMessage("Error: Unable to create the geometry file");
        return false;
    }
    // The end is reported explicitly, and only after the commit, because the stepped reports may
    // stop short of 100.
    if (macro) {
        UpdateProgressLine("", "", " 100 %", 100);
        line.End();
    }
    if (Progress) Progress(100);
    return true;
}

// ---- deleting ----

std::vector<std::filesystem::path> GeometryFileNames(const ProjectGeometry& Project) {
    // The transport table and the files of WriteApiVoxelFiles are not in this list, so
    // DeleteGeometryFiles leaves them in place.
    return {Project.File(".vox"), Project.File(".vxh"), Project.Folder / "Density.bin", Project.File(".seg"),
            Project.Folder / "Material.bin"};
}

// Goes on after a failure, so one locked file does not keep the others. A file that was not there
// counts as deleted, since remove() reports no error for it.
bool DeleteGeometryFiles(const ProjectGeometry& Project) {
    bool all = true;
    for (const std::filesystem::path& f : GeometryFileNames(Project)) {
        std::error_code ec;
        std::filesystem::remove(f, ec);
        // symlink_status looks at the link itself, so a link left behind is noticed even when its
        // target does not exist.
        if (ec || std::filesystem::exists(std::filesystem::symlink_status(f, ec))) all = false;
    }
    return all;
}

} // namespace voren
