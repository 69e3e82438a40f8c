/*
 * Keeps a project's DICOM reference data as key=value text, finds the DICOM files of one series
 * below a folder, and supplies UID, pixel range and preview helpers. One table, kEntries, drives
 * both the writing and the parsing of the reference text, which lies either in the project's
 * PendingFiles or in a file beside the project; a pending text wins when both exist. The folder
 * scans pass each candidate through ReadIdentity and, for a first-series search, Qualifies, which
 * remembers the series in a DicomScanState. New UIDs draw on one random engine shared by the
 * process under a mutex.
 */
#include "geometry/DicomHelpers.h"

#include "model/FileUtils.h"
#include "model/Format.h"
#include "model/Project.h"
#include "model/TextFile.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <ctime>
#include <mutex>
#include <random>

namespace voren::dicom {

namespace {

// The entries of the reference data file in their order.
struct Entry {
    const char* key;
    std::string DICOMInternalData::*field;
    bool optional = false; // written only when set
};
// The row order is the line order of the written text, while parsing finds a line by its key
// wherever it stands. A new field needs a row here, or it is neither saved nor loaded.
constexpr Entry kEntries[] = {
    {"FIRSTNAME", &DICOMInternalData::ixPatientFName},
    {"LASTNAME", &DICOMInternalData::ixPatientLName},
    {"SEX", &DICOMInternalData::ixPatientSex},
    {"BIRTH", &DICOMInternalData::ixPatientBirth},
    {"ID", &DICOMInternalData::ixPatientID},
    {"IDSTUDY", &DICOMInternalData::ixStudyID},
    {"DATESTUDY", &DICOMInternalData::ixStudyDate},
    {"TIMESTUDY", &DICOMInternalData::ixStudyTime},
    {"DATESERIES", &DICOMInternalData::ixSeriesDate},
    {"TIMESERIES", &DICOMInternalData::ixSeriesTime},
    {"UIDSTUDY", &DICOMInternalData::ixStudyUID},
    {"UIDSERIES", &DICOMInternalData::ixSeriesUID},
    {"SOPPLAN", &DICOMInternalData::ixPlanSOP},
    {"INSTANCEPLAN", &DICOMInternalData::ixPlanIns},
    {"IMAGEPOSITION", &DICOMInternalData::ixPosition},
    {"IMAGEORIENTATION", &DICOMInternalData::ixOrientation},
    {"FRAMEUID", &DICOMInternalData::ixFrameUID},
    {"FRAMEPLAN", &DICOMInternalData::ixPlanFrame, true},
};

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) {
                   return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

std::mutex& randomMutex() {
    static std::mutex m;
    return m;
}

// The engine has no locking of its own: hold randomMutex() while drawing from it. It is seeded
// once, on the first call.
std::mt19937& randomEngine() {
    static std::mt19937 engine{std::random_device{}()};
    return engine;
}

} // namespace

void SetPatientStudySeries(DICOMInternalData& d, const CommonAttributes& c) {
    d.ixPatientFName = c.PatientfName;
    d.ixPatientLName = c.PatientLName;
    d.ixPatientSex = c.PatientSex;
    d.ixPatientBirth = c.PatientBirth;
    d.ixPatientID = c.PatientID;
    d.ixStudyID = c.StudyID;
    d.ixStudyDate = c.StudyDate;
    d.ixStudyTime = c.StudyTime;
    d.ixSeriesDate = c.SeriesDate;
    d.ixSeriesTime = c.SeriesTime;
    d.ixStudyUID = UIDToDotted(c.sUID);
    d.ixSeriesUID = UIDToDotted(c.seUID);
}

std::filesystem::path DICOMInternalDataFile(const std::filesystem::path& prefix) {
    // The suffix is appended to the text of the last path component instead of joined as a new
    // one: a prefix ending in "/12" gives "/12-ixdicom.dta".
    return std::filesystem::path(prefix.string() + std::string(DICOMInternalDataSuffix));
}

std::string DICOMInternalDataText(const DICOMInternalData& data) {
    std::string text;
    for (const Entry& e : kEntries) {
        std::string value = data.*e.field;
        if (e.optional && value.empty()) continue;
        // One line per entry: a line break inside a value would shift the file.
        std::replace(value.begin(), value.end(), '\r', ' ');
        std::replace(value.begin(), value.end(), '\n', ' ');
        text += std::string(e.key) + "=" + value + "\r\n";
    }
    return text;
}

bool SaveDICOMInternalData(const std::filesystem::path& prefix, const DICOMInternalData& data) {
    return SaveFileAtomic(DICOMInternalDataFile(prefix), DICOMInternalDataText(data));
}

namespace {

// Assigns every field of the table, so nothing of the earlier contents of data survives: a key
// without a line empties its field. Of duplicate lines the first one counts.
void ParseDICOMInternalData(const std::vector<std::string>& lines, DICOMInternalData& data) {
    for (const Entry& e : kEntries) {
        std::string value;
        for (const std::string& line : lines) {
            // Splitting at the first '=' keeps any later one in the value: "ID=a=b" gives "a=b".
            // Spaces are not trimmed, so "ID =5" does not match the key ID.
            size_t eq = line.find('=');
            if (eq != std::string::npos && equalsNoCase(std::string_view(line).substr(0, eq), e.key)) {
                value = line.substr(eq + 1);
                break;
            }
        }
        data.*e.field = value;
    }
}

} // namespace

bool LoadDICOMInternalData(const std::filesystem::path& prefix, DICOMInternalData& data) {
    std::vector<std::string> lines;
    if (!ReadTextLines(DICOMInternalDataFile(prefix), lines)) return false;
    ParseDICOMInternalData(lines, data);
    return true;
}

void SetPendingDICOMInternalData(TProject& project, const DICOMInternalData& data) {
    project.PendingFiles[std::string(DICOMInternalDataSuffix)] = DICOMInternalDataText(data);
}

bool HasPendingDICOMInternalData(const TProject& project) {
    return project.PendingFiles.count(std::string(DICOMInternalDataSuffix)) != 0;
}

void DropPendingDICOMInternalData(TProject& project) {
    project.PendingFiles.erase(std::string(DICOMInternalDataSuffix));
}

bool LoadProjectDICOMInternalData(const TProject& project, DICOMInternalData& data) {
    const auto pending = project.PendingFiles.find(std::string(DICOMInternalDataSuffix));
    if (pending != project.PendingFiles.end()) {
        // The pending text goes through the same parser as the file, so both sources treat missing
        // and duplicate keys alike.
        ParseDICOMInternalData(SplitTextLines(pending->second), data);
        return true;
    }
    // A project without a path has no folder to look in; without this test the lookup would run
    // relative to the current directory.
    if (project.Path.empty()) return false;
    return LoadDICOMInternalData(std::filesystem::path(project.Path) / project.Id, data);
}

std::string_view DicomUidRoot() {
    return "2.25.19613527918927422185108137206027481238";
}

int32_t DicomRandom(int32_t below) {
    if (below <= 1) return 0;
    std::lock_guard<std::mutex> lock(randomMutex());
    return std::uniform_int_distribution<int32_t>(0, below - 1)(randomEngine());
}

// The four numbers allow 10^12 combinations, and uniqueness rests on that chance alone. The root
// has 43 characters and the longest tail, ".9.999.9999.9999", has 16, so the 59 stay within
// DICOM's limit of 64. %d writes no leading zeros, which UID components must not have.
std::string NewDicomUID() {
    return std::string(DicomUidRoot()) + Format(".%d.%d.%d.%d", {DicomRandom(10), DicomRandom(1000),
                                                                 DicomRandom(10000), DicomRandom(10000)});
}

DICOMInternalData DefaultDICOMInternalData() {
    // One clock reading serves the date, the time, the study and the series, so they cannot fall
    // on two sides of midnight.
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    // tm_year counts from 1900 and tm_mon from 0: 99, 0 and 5 give "19990105".
    const std::string date = Format("%4.4d%2.2d%2.2d", {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday});
    const std::string time =
        Format("%2.2d%2.2d%2.2d.000%3.3d", {tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int64_t>(ms)});
    DICOMInternalData d;
    d.ixPatientFName = "Anonymous";
    d.ixPatientLName = "Anonymous";
    d.ixPatientSex = "Unknown";
    d.ixPatientBirth = "20000101";
    d.ixPatientID = Format("%d", {DicomRandom(999999)});
    d.ixStudyID = Format("%d", {DicomRandom(999999)});
    d.ixStudyDate = date;
    d.ixSeriesDate = date;
    d.ixStudyTime = time;
    d.ixSeriesTime = time;
    d.ixStudyUID = NewDicomUID();
    d.ixSeriesUID = NewDicomUID();
    d.ixPlanSOP = NewDicomUID();
    d.ixPlanIns = NewDicomUID();
    d.ixPosition = "0.0\\0.0\\0.0";
    d.ixOrientation = "1\\0\\0\\0\\1\\0";
    d.ixFrameUID.clear();
    return d;
}

bool WriteDefaultDICOMInternalData(const std::filesystem::path& prefix) {
    return SaveDICOMInternalData(prefix, DefaultDICOMInternalData());
}

bool EnsureDICOMInternalData(const std::filesystem::path& prefix) {
    std::error_code ec;
    // symlink_status looks at the link itself, not its target: a link counts as something standing
    // there, so nothing is written and the result is false. A status that cannot be determined
    // ends the same way.
    const auto there = std::filesystem::symlink_status(DICOMInternalDataFile(prefix), ec);
    if (there.type() != std::filesystem::file_type::not_found) return std::filesystem::is_regular_file(there);
    return WriteDefaultDICOMInternalData(prefix);
}

std::string UIDToString(const UID& uid) {
    std::string s;
    for (const std::string& p : uid.Parsed) s += p;
    return s;
}

std::string UIDToDotted(const UID& uid) {
    std::string s;
    for (size_t i = 0; i < uid.Parsed.size(); ++i) {
        if (i) s.push_back('.');
        s += uid.Parsed[i];
    }
    return s;
}

// Past kMaxUidComponents the rest of the text is dropped. Empty components are kept: "1..2" gives
// three, and a trailing dot adds an empty last one.
int32_t ParseUIDString(std::string_view text, UID& uid) {
    if (text.empty()) return 0;
    uid.Parsed.clear();
    size_t start = 0;
    while (static_cast<int>(uid.Parsed.size()) < kMaxUidComponents) {
        size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            uid.Parsed.emplace_back(text.substr(start));
            break;
        }
        uid.Parsed.emplace_back(text.substr(start, dot - start));
        start = dot + 1;
    }
    return uid.nItems();
}

std::string UIDWithoutDots(std::string_view text) {
    UID uid;
    ParseUIDString(text, uid);
    return UIDToString(uid);
}

std::vector<double> ParseDSValues(std::string_view text) {
    return ParseDecimalList(text);
}

namespace {

// The modality and dotted series of a file's identifying tags; false when it
// does not decode. A data set this reader cannot follow (big endian,
// deflated) gives true with `hidden` set.
bool ReadIdentity(const std::filesystem::path& file, std::string& modality, std::string& series, bool& hidden) {
    hidden = false;
    dicomDecoder d(file);
    if (d.Status < 0) return false;
    d.GenericOnly = true;
    d.decEngine();
    // This test must come before the general failure test below, which would drop such a file as
    // not DICOM. Modality and series keep what the caller passed in.
    if (d.Status < 0 && d.UnsupportedSyntax()) {
        hidden = true;
        return true;
    }
    if (d.Status < 0) return false;
    modality = d.cAttrib.Modality;
    series = UIDToDotted(d.cAttrib.seUID);
    return true;
}

bool Qualifies(DicomScanState& scan, const std::string& fileModality, const std::string& series, bool hidden,
               std::string_view modality) {
    // A file whose data set is hidden is kept, so that the import refuses it
    // by name instead of losing a slice.
    if (hidden) return true;
    // The modality is tested before the series is remembered, so a foreign file cannot fix it.
    // With "CT" wanted, an MR file of series A is refused, a CT file of series B sets the series,
    // and a later CT file of series C is refused.
    if (fileModality != modality) return false;
    if (!scan.haveSeries) {
        // A file without a series UID starts a "series" of such files only.
        scan.haveSeries = true;
        scan.seriesUID = series;
    }
    return series == scan.seriesUID;
}

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

} // namespace

// Use one scan object for all files of a folder, since it carries the series from call to call; a
// file that fails to decode leaves it untouched.
bool IsDICOMOfModality(DicomScanState& scan, const std::filesystem::path& file, std::string_view modality) {
    std::string m, series;
    bool hidden = false;
    return ReadIdentity(file, m, series, hidden) && Qualifies(scan, m, series, hidden, modality);
}

bool IsDicomFileName(const std::filesystem::path& file) {
    // "IM000123" has no extension and passes, while "1.2.3" has the extension ".3" and is skipped
    // without being opened.
    const std::filesystem::path ext = file.filename().extension();
    return ext.empty() || SameNameNoCase(ext.string(), ".dcm");
}

std::string DicomFolderSurvey::Describe(std::string_view modality, std::string_view taken) const {
    std::string out;
    auto add = [&](const std::string& item) { out += (out.empty() ? "" : ", ") + item; };
    for (const DicomSeriesFound& s : Series) {
        if (s.Modality == modality && s.SeriesUID == taken) continue;
        const std::string m = Trim(s.Modality).empty() ? std::string("DICOM") : Trim(s.Modality);
        std::string item = Format("%d %s file", {s.Files, m}) + (s.Files == 1 ? "" : "s");
        if (!s.SeriesUID.empty()) item += " (series " + s.SeriesUID + ")";
        add(item);
    }
    if (NotDicom > 0) add(Format("%d file", {NotDicom}) + (NotDicom == 1 ? "" : "s") + " not DICOM");
    return out.empty() ? "no DICOM files" : out;
}

std::string FilesNotFoundText(std::string_view what, const DicomFolderSurvey& survey) {
    return "Error: DICOM-" + std::string(what) + " files not found! The folder holds " + survey.Describe();
}

// Decodes each candidate once and uses the result for both the list and the survey. An exception
// from pump passes through and leaves both partly filled.
void FindDICOMFiles(const std::filesystem::path& folder, std::vector<std::string>& list,
                    std::string_view modality, const std::function<void()>& pump, DicomFolderSurvey* survey) {
    list.clear();
    if (survey) *survey = DicomFolderSurvey{};
    DicomScanState scan;
    std::vector<std::string> files;
    ListFilesRecursive(folder, files);
    // The + 1 keeps the divisor above zero for small folders: 200 files give 11 and so 18 calls,
    // 10 files give 1 and a call for each.
    const size_t every = files.size() / 20 + 1;
    for (size_t i = 0; i < files.size(); ++i) {
        if (IsDicomFileName(files[i])) {
            std::string m, series;
            bool hidden = false;
            const bool dicom = ReadIdentity(files[i], m, series, hidden);
            if (dicom && Qualifies(scan, m, series, hidden, modality)) list.push_back(files[i]);
            if (survey) {
                ++survey->Candidates;
                if (!dicom) {
                    ++survey->NotDicom;
                } else if (!hidden) {
                    // A linear search keeps the series in the order first met. Hidden files are
                    // not entered, as their modality and series are unknown; they count as
                    // candidates only.
                    auto it = std::find_if(survey->Series.begin(), survey->Series.end(),
                                           [&](const DicomSeriesFound& s) {
                                               return s.Modality == m && s.SeriesUID == series;
                                           });
                    if (it == survey->Series.end()) it = survey->Series.insert(survey->Series.end(), {m, series, 0});
                    ++it->Files;
                }
            }
        }
        if (pump && (i + 1) % every == 0) pump();
    }
}

void FindDICOMSeriesFiles(const std::filesystem::path& folder, std::vector<std::string>& list,
                          std::string_view modality, std::string_view seriesUID) {
    list.clear();
    if (seriesUID.empty()) return;
    std::vector<std::string> files;
    ListFilesRecursive(folder, files);
    for (const std::string& file : files) {
        if (!IsDicomFileName(file)) continue;
        std::string m, series;
        bool hidden = false;
        // Hidden files are left out here, since their series cannot be compared; FindDICOMFiles
        // keeps them.
        if (ReadIdentity(file, m, series, hidden) && !hidden && m == modality && series == seriesUID)
            list.push_back(file);
    }
}

void GetPixelRange(const ByteBuffer& pixels, double slope, double intercept, int16_t& min, int16_t& max,
                   bool is16bit, const ImageAttributes* attrib) {
    min = 32767;
    max = -32767;
    auto take = [&](double p) {
        // Clamping comes before the cast to int16_t, which would wrap otherwise: 30000 with slope
        // 2 gives 60000 and is held at 32767.
        const auto r = static_cast<int16_t>(std::clamp<int64_t>(Trunc(p * slope + intercept), -32768, 32767));
        if (r > max) max = r;
        if (r < min) min = r;
    };
    if (is16bit) {
        for (size_t i = 0; i + 1 < pixels.size(); i += 2) {
            const auto bits = static_cast<uint16_t>(pixels[i] | (pixels[i + 1] << 8));
            take(attrib ? StoredPixelValue(bits, *attrib, true) : static_cast<int16_t>(bits));
        }
    } else {
        for (uint8_t p : pixels) take(p);
    }
}

void GetStoredRange(const ByteBuffer& pixels, const ImageAttributes& attrib, int32_t& min, int32_t& max) {
    min = 65535;
    max = -32768;
    for (size_t i = 0; i + 1 < pixels.size(); i += 2) {
        const int32_t v = StoredPixelValue(static_cast<uint16_t>(pixels[i] | (pixels[i + 1] << 8)), attrib, true);
        min = std::min(min, v);
        max = std::max(max, v);
    }
}

// Example: 100 x 50 pixels of 1 x 2 mm cover 100 x 100 mm; in a box of 400 x 200 the scale is
// min(4, 2) = 2, giving 200 x 200.
PreviewSize FitPreview(int cols, int rows, double dx, double dy, int boxW, int boxH) {
    if (cols < 1 || rows < 1 || boxW < 1 || boxH < 1) return {};
    if (!(dx > 0) || !std::isfinite(dx)) dx = 1;
    if (!(dy > 0) || !std::isfinite(dy)) dy = 1;
    const double w = cols * dx, h = rows * dy;
    const double scale = std::min(boxW / w, boxH / h);
    const auto side = [](double v, int most) {
        // A thin side is kept visible: 1000 x 1 square pixels in a box of 100 x 100 scale by 0.1,
        // and the height of 0.1 becomes 1.
        return int(std::clamp<int64_t>(Round(std::min(v, double(most))), 1, most));
    };
    return {side(w * scale, boxW), side(h * scale, boxH)};
}

RgbaImage DrawCTSlice(const ByteBuffer& pixels, const CTAttributes& attrib, int32_t lo, int32_t hi) {
    if (pixels.empty() || attrib.nRows < 1 || attrib.nCols < 1 ||
        int64_t{attrib.nRows} * attrib.nCols > kMaxPreviewPixels)
        return RgbaImage();
    const double low = lo;
    double w = static_cast<double>(hi) - low;
    // A window of no width becomes a step: values up to lo are black and all above are white.
    if (w <= 0) w = 1;
    // The scale carries a factor of 1024 that the shift by 10 removes again: for a window 0..1000
    // and v = 500, s is 261.12, the product 130560, and the grey 127.
    const double s = 1024.0 / w * 255.0;
    const int bpp = std::max<int>(1, attrib.bytesPerPix);
    const size_t need = attrib.bytesPerPix == 1 ? 1 : 2;
    RgbaImage img(attrib.nCols, attrib.nRows);
    for (int i = 0; i < attrib.nRows; ++i) {
        for (int j = 0; j < attrib.nCols; ++j) {
            const size_t at = static_cast<size_t>(bpp) * (static_cast<size_t>(i) * attrib.nCols + j);
            uint8_t g = 0;
            if (at + need <= pixels.size()) {
                const double v =
                    need == 1 ? pixels[at]
                              : StoredPixelValue(static_cast<uint16_t>(pixels[at] | (pixels[at + 1] << 8)), attrib,
                                                 true);
                if (v <= low)
                    g = 0;
                else if (v >= hi)
                    g = 255;
                else
                    g = static_cast<uint8_t>(std::clamp<int64_t>(Trunc((v - low) * s) >> 10, 0, 255));
            }
            img.setPixel(j, i, g, g, g);
        }
    }
    return img;
}

} // namespace voren::dicom
