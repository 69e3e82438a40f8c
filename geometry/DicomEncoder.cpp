#include "geometry/DicomEncoder.h"

#include "dose/DosVolume.h"
#include "dose/ProjectVolumes.h"
#include "geometry/PatientFrame.h"
#include "model/ClaimedResults.h"
#include "model/Format.h"
#include "model/TextFile.h"
#include "model/Version.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <unistd.h>

namespace voren::dicom {

namespace {

void Put16(std::string& out, uint16_t v) {
    out.push_back(char(v & 0xFF));
    out.push_back(char(v >> 8));
}

void Put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

bool LongVR(std::string_view vr) { return vr == "OB" || vr == "OW" || vr == "SQ" || vr == "UN" || vr == "UT"; }

void Header(std::string& out, uint16_t g, uint16_t e, std::string_view vr, uint32_t length) {
    Put16(out, g);
    Put16(out, e);
    out += vr;
    if (LongVR(vr)) {
        Put16(out, 0);
        Put32(out, length);
    } else {
        Put16(out, uint16_t(length));
    }
}

struct Clock {
    std::string date, time;
};

Clock Now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    return {Format("%.4d%.2d%.2d", {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday}),
            Format("%.2d%.2d%.2d.%.3d", {tm.tm_hour, tm.tm_min, tm.tm_sec, int64_t(ms)})};
}

std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    std::string s(name);
    return s.substr(0, 16);
}

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}

std::string Decimals(const double* v, size_t n, const char* format) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i) s += '\\';
        // No negative zero in the file.
        s += Format(format, {v[i] == 0 ? 0.0 : v[i]});
    }
    return s;
}

} // namespace

void PutText(std::string& out, uint16_t g, uint16_t e, std::string_view vr, std::string value) {
    if (value.size() & 1) value.push_back(vr == "UI" ? '\0' : ' ');
    Header(out, g, e, vr, uint32_t(value.size()));
    out += value;
}

void PutUS(std::string& out, uint16_t g, uint16_t e, uint16_t v) {
    Header(out, g, e, "US", 2);
    Put16(out, v);
}

void PutUL(std::string& out, uint16_t g, uint16_t e, uint32_t v) {
    Header(out, g, e, "UL", 4);
    Put32(out, v);
}

void PutAT(std::string& out, uint16_t g, uint16_t e, uint16_t tg, uint16_t te) {
    Header(out, g, e, "AT", 4);
    Put16(out, tg);
    Put16(out, te);
}

void PutBytes(std::string& out, uint16_t g, uint16_t e, std::string_view vr, std::string_view bytes) {
    const bool pad = bytes.size() & 1;
    Header(out, g, e, vr, uint32_t(bytes.size() + (pad ? 1 : 0)));
    out += bytes;
    if (pad) out.push_back('\0');
}

TDICOMEncoder::TDICOMEncoder(std::filesystem::path file, DICOMInternalData data)
    : DICOMName(std::move(file)), cAttrib(std::move(data)) {
    // A UID is at most 64 characters: the root leaves room for the four
    // components of NewDicomUID.
    instanceUID_ = NewDicomUID();
}

std::string TDICOMEncoder::FileMeta(std::string_view sopClass) const {
    std::string meta;
    PutBytes(meta, 0x0002, 0x0001, "OB", std::string_view("\x00\x01", 2));
    PutText(meta, 0x0002, 0x0002, "UI", std::string(sopClass));
    PutText(meta, 0x0002, 0x0003, "UI", instanceUID_);
    PutText(meta, 0x0002, 0x0010, "UI", std::string(kExplicitVRLittleEndian));
    PutText(meta, 0x0002, 0x0012, "UI", std::string(DicomUidRoot()) + ".1.1");
    PutText(meta, 0x0002, 0x0013, "SH", Format("VOREN_%s", {std::string(ProgramVersion())}).substr(0, 16));
    std::string out(128, '\0');
    out += "DICM";
    PutUL(out, 0x0002, 0x0000, uint32_t(meta.size()));
    return out + meta;
}

bool TDICOMEncoder::WriteFile(const std::string& bytes) {
    std::string error;
    if (!SaveFileAtomic(DICOMName, bytes, &error)) {
        ErrorText = error.empty() ? "Cannot write " + DICOMName.string() : error;
        return false;
    }
    return true;
}

bool TDICOMEncoder::EncodeEngine() { return WriteFile(FileMeta(kRTDoseStorage)); }

DoseGridOut DoseGridOfVolume(const TDosVolume& dose, const TVolume& ct, bool gray) {
    DoseGridOut g;
    const PatientFrame frame = PatientFrame::FromVolume(ct);
    const int32_t nx = dose.SizeX, ny = dose.SizeY, nz = dose.SizeZ;
    // Each DICOM pixel is the centre of a voxel.
    auto at = [&](int32_t i, int32_t j, int32_t k) {
        return frame.ToPatient({dose.xMin + (i + 0.5) * dose.resX, dose.yMin + (j + 0.5) * dose.resY,
                                dose.zMin + (k + 0.5) * dose.resZ});
    };
    const T3DFPoint o = at(0, 0, 0), px = at(1, 0, 0), pz = at(0, 0, 1), py = at(0, 1, 0);
    const std::array<double, 3> row{px.X - o.X, px.Y - o.Y, px.Z - o.Z}, col{pz.X - o.X, pz.Y - o.Y, pz.Z - o.Z},
        step{py.X - o.X, py.Y - o.Y, py.Z - o.Z};
    auto norm = [](const std::array<double, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
    const double lr = norm(row), lc = norm(col);
    for (size_t k = 0; k < 3; ++k) {
        g.orientation[k] = std::round(row[k] / lr * 1e6) / 1e6;
        g.orientation[k + 3] = std::round(col[k] / lc * 1e6) / 1e6;
    }
    g.colSpacing = lr;
    g.rowSpacing = lc;
    const auto& r = g.orientation;
    const std::array<double, 3> n{r[1] * r[5] - r[2] * r[4], r[2] * r[3] - r[0] * r[5], r[0] * r[4] - r[1] * r[3]};
    const double along = step[0] * n[0] + step[1] * n[1] + step[2] * n[2];
    // Frames in ascending offsets: planes against the normal are written from the last.
    const bool reverse = along < 0;
    const T3DFPoint first = reverse ? at(0, ny - 1, 0) : o;
    g.position = {first.X, first.Y, first.Z};
    g.offsets.resize(size_t(ny));
    for (int32_t f = 0; f < ny; ++f) g.offsets[size_t(f)] = f * std::fabs(along);
    g.rows = nz;
    g.cols = nx;
    g.gray = gray;
    double top = 0;
    const double* d = dose.dose();
    const int64_t count = dose.VoxelCount();
    for (int64_t i = 0; d && i < count; ++i) top = std::max(top, d[i]);
    g.scaling = top > 0 ? top / 65535 : 1;
    g.pixels.assign(size_t(count), 0);
    if (!d) return g;
    for (int32_t f = 0; f < ny; ++f) {
        const int32_t j = reverse ? ny - 1 - f : f;
        for (int32_t k = 0; k < nz; ++k) {
            const double* src = d + int64_t(nx) * (j + int64_t(ny) * k);
            uint16_t* dst = g.pixels.data() + int64_t(nx) * (k + int64_t(nz) * f);
            for (int32_t i = 0; i < nx; ++i) {
                const double v = src[i] / g.scaling;
                dst[i] = v > 0 ? uint16_t(std::min(65535.0, std::round(v))) : 0;
            }
        }
    }
    return g;
}

TDOSEEncoder::TDOSEEncoder(std::filesystem::path file, DICOMInternalData data, DoseGridOut grid)
    : TDICOMEncoder(std::move(file), std::move(data)), grid_(std::move(grid)) {}

bool TDOSEEncoder::EncodeEngine() {
    const DICOMInternalData& c = cAttrib;
    const DoseGridOut& g = grid_;
    const int64_t frames = int64_t(g.offsets.size());
    if (g.rows < 1 || g.cols < 1 || frames < 1 || int64_t(g.pixels.size()) != frames * g.rows * g.cols ||
        g.pixels.size() * 2 > 0xFFFFFFF0u) {
        ErrorText = "The dose grid cannot be written";
        return false;
    }
    const Clock made = Now();
    const Clock study = Now();
    const std::string version = ProgramVersion();
    auto orNew = [](const std::string& uid) {
        const std::string t = Trim(uid);
        return t.empty() ? NewDicomUID() : t;
    };
    std::string s = FileMeta(kRTDoseStorage);
    PutText(s, 0x0008, 0x0005, "CS", "ISO_IR 100");
    PutText(s, 0x0008, 0x0012, "DA", made.date);
    PutText(s, 0x0008, 0x0013, "TM", made.time);
    PutText(s, 0x0008, 0x0016, "UI", std::string(kRTDoseStorage));
    PutText(s, 0x0008, 0x0018, "UI", instanceUID_);
    PutText(s, 0x0008, 0x0020, "DA", Trim(c.ixStudyDate).empty() ? study.date : Trim(c.ixStudyDate));
    PutText(s, 0x0008, 0x0030, "TM", Trim(c.ixStudyTime).empty() ? study.time : Trim(c.ixStudyTime));
    PutText(s, 0x0008, 0x0050, "SH", "426440");
    PutText(s, 0x0008, 0x0060, "CS", "RTDOSE");
    PutText(s, 0x0008, 0x0070, "LO", "VOREN " + version);
    PutText(s, 0x0008, 0x0090, "PN", "Anonymous");
    PutText(s, 0x0008, 0x1010, "SH", HostName());
    PutText(s, 0x0008, 0x1030, "LO", "VOREN Dose");
    PutText(s, 0x0008, 0x103E, "LO", "VOREN calculated dose distribution");
    PutText(s, 0x0008, 0x1048, "PN", "Anonymous");
    PutText(s, 0x0008, 0x1070, "PN", "");
    PutText(s, 0x0008, 0x1090, "LO", "VOREN " + version);
    const std::string last = Trim(c.ixPatientLName), given = Trim(c.ixPatientFName);
    PutText(s, 0x0010, 0x0010, "PN", last.empty() && given.empty() ? "Anonymous" : last + "^" + given);
    PutText(s, 0x0010, 0x0020, "LO", Trim(c.ixPatientID));
    PutText(s, 0x0010, 0x0030, "DA", Trim(c.ixPatientBirth));
    const std::string sex = Trim(c.ixPatientSex);
    PutText(s, 0x0010, 0x0040, "CS", sex == "M" || sex == "F" || sex == "O" ? sex : "");
    PutText(s, 0x0018, 0x0050, "DS", "");
    PutText(s, 0x0018, 0x1000, "LO", "123456");
    PutText(s, 0x0018, 0x1020, "LO", version);
    PutText(s, 0x0020, 0x000D, "UI", orNew(c.ixStudyUID));
    // The dose is a series of its own: an RT Dose never joins the CT's series.
    PutText(s, 0x0020, 0x000E, "UI", NewDicomUID());
    PutText(s, 0x0020, 0x0010, "SH",
            Trim(c.ixStudyID).empty() ? Format("%d", {DicomRandom(999999)}) : Trim(c.ixStudyID).substr(0, 16));
    PutText(s, 0x0020, 0x0011, "IS", "4");
    PutText(s, 0x0020, 0x0013, "IS", "1");
    PutText(s, 0x0020, 0x0032, "DS", Decimals(g.position.data(), 3, "%.6f"));
    PutText(s, 0x0020, 0x0037, "DS", Decimals(g.orientation.data(), 6, "%.6f"));
    PutText(s, 0x0020, 0x0052, "UI", orNew(c.ixFrameUID));
    PutText(s, 0x0020, 0x1040, "LO", "");
    PutUS(s, 0x0028, 0x0002, 1);
    PutText(s, 0x0028, 0x0004, "CS", "MONOCHROME2");
    PutText(s, 0x0028, 0x0008, "IS", Format("%d", {frames}));
    PutAT(s, 0x0028, 0x0009, 0x3004, 0x000C);
    PutUS(s, 0x0028, 0x0010, uint16_t(g.rows));
    PutUS(s, 0x0028, 0x0011, uint16_t(g.cols));
    const double spacing[2] = {g.rowSpacing, g.colSpacing};
    PutText(s, 0x0028, 0x0030, "DS", Decimals(spacing, 2, "%.6f"));
    PutUS(s, 0x0028, 0x0100, 16);
    PutUS(s, 0x0028, 0x0101, 16);
    PutUS(s, 0x0028, 0x0102, 15);
    PutUS(s, 0x0028, 0x0103, 0);
    PutText(s, 0x3004, 0x0002, "CS", g.gray ? "GY" : "RELATIVE");
    PutText(s, 0x3004, 0x0004, "CS", "PHYSICAL");
    PutText(s, 0x3004, 0x000A, "CS", "PLAN");
    PutText(s, 0x3004, 0x000C, "DS", Decimals(g.offsets.data(), g.offsets.size(), "%.4f"));
    PutText(s, 0x3004, 0x000E, "DS", Format("%.9g", {g.scaling}));
    // Referenced RT Plan Sequence: one item of defined length.
    std::string item;
    PutText(item, 0x0008, 0x1150, "UI", "1.2.840.10008.5.1.4.1.1.481.5");
    PutText(item, 0x0008, 0x1155, "UI", orNew(c.ixPlanIns));
    std::string seq;
    Put16(seq, 0xFFFE);
    Put16(seq, 0xE000);
    Put32(seq, uint32_t(item.size()));
    seq += item;
    Header(s, 0x300C, 0x0002, "SQ", uint32_t(seq.size()));
    s += seq;
    std::string pixels(g.pixels.size() * 2, '\0');
    for (size_t i = 0; i < g.pixels.size(); ++i) {
        pixels[2 * i] = char(g.pixels[i] & 0xFF);
        pixels[2 * i + 1] = char(g.pixels[i] >> 8);
    }
    PutBytes(s, 0x7FE0, 0x0010, "OW", pixels);
    bytes_ = std::move(s);
    return WriteFile(bytes_);
}

} // namespace voren::dicom

namespace voren {

std::filesystem::path ProjectRTDoseFile(const std::filesystem::path& folder, const std::string& id) {
    return folder / (id + "-RTDOSE.dcm");
}

std::string RTDoseExportedText(const std::filesystem::path& file, bool gray) {
    return "The dose has been exported in DICOM format to the file: " + file.string() + "\r" +
           (gray ? "Dose Units: GY (the dose in Gy)"
                 : "Dose Units: RELATIVE (the simulated dose per history in eV/g, not calibrated)");
}

bool ExportProjectRTDose(const std::filesystem::path& folder, const std::string& id, const TDosVolume* dose,
                         const TVolume* ct, bool gray, std::string& message) {
    message.clear();
    if (!dose || !dose->dose() || dose->Error != 0 || !ct || ct->SizeX != dose->SizeX || ct->SizeY != dose->SizeY ||
        ct->SizeZ != dose->SizeZ) {
        message = "Unable to load the dose distribution";
        return false;
    }
    const std::filesystem::path prefix = folder / id;
    dicom::DICOMInternalData data;
    if (!dicom::LoadDICOMInternalData(prefix, data)) {
        message = "Cannot retrieve internal DICOM data";
        return false;
    }
    std::string plan = data.ixPlanIns;
    while (!plan.empty() && (plan.back() == ' ' || plan.back() == '\0')) plan.pop_back();
    if (plan.empty()) {
        data.ixPlanIns = dicom::NewDicomUID();
        if (!dicom::SaveDICOMInternalData(prefix, data)) {
            message = "Cannot retrieve internal DICOM data";
            return false;
        }
    }
    const std::filesystem::path file = ProjectRTDoseFile(folder, id);
    dicom::TDOSEEncoder enc(file, data, dicom::DoseGridOfVolume(*dose, *ct, gray));
    if (!enc.EncodeEngine()) {
        message = enc.ErrorText;
        return false;
    }
    message = RTDoseExportedText(file, gray);
    return true;
}

bool ExportProjectRTDose(const TProject& project, bool gray, std::string& message) {
    if (std::string refused = ProjectDoseOf(project).Refusal; !refused.empty()) {
        message = std::move(refused);
        return false;
    }
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> dose, unc;
    bool loadCT = true, loadDose = true, loadUnc = false;
    LoadProjectVolumes(project, ct, dose, unc, loadCT, loadDose, loadUnc, 0.0, 0.0);
    const bool ok = ExportProjectRTDose(project.Path, project.Id, loadDose ? dose.get() : nullptr,
                                        loadCT ? ct.get() : nullptr, gray, message);
    // An outdated dose is exported all the same, and said to be outdated.
    if (ok && project.DoseIsOutdated()) message += "\r" + OutdatedDoseWarning();
    return ok;
}

} // namespace voren
