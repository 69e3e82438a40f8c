#include "geometry/StoredCTCheck.h"

#include "geometry/DicomHelpers.h"
#include "geometry/PatientFrame.h"
#include "model/FileDescriptor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace voren {

namespace fs = std::filesystem;

namespace {

// The header lines that tell the grid, the zooms, the orientation and the
// images, as a file holds them. The folder, the frame rule and the
// translation are left out: how the translation places the patient depends
// on the rule, and is compared through the frame (SameFrame).
std::vector<std::string> GridLines(TVolume& v) {
    std::vector<std::string> lines;
    v.Textify(lines);
    std::erase_if(lines, [](const std::string& l) {
        return l.rfind("Path=", 0) == 0 || l.rfind("Frame-Rule=", 0) == 0 ||
               l.rfind("Transform-dx=", 0) == 0 || l.rfind("Transform-dy=", 0) == 0 ||
               l.rfind("Transform-dz=", 0) == 0;
    });
    return lines;
}

// Whether both volumes map DICOM points to the same model points: checked
// at the centres of the grid's corner voxels, within a micrometre (the
// header keeps 0.01 um).
bool SameFrame(const TVolume& a, const TVolume& b) {
    const PatientFrame fa = PatientFrame::FromVolume(a), fb = PatientFrame::FromVolume(b);
    for (int32_t corner = 0; corner < 8; ++corner) {
        const T3DFPoint m{a.xMin + ((corner & 1) ? a.SizeX - 0.5 : 0.5) * a.resX,
                          a.yMin + ((corner & 2) ? a.SizeY - 0.5 : 0.5) * a.resY,
                          a.zMin + ((corner & 4) ? a.SizeZ - 0.5 : 0.5) * a.resZ};
        const T3DFPoint q = fb.ToModel(fa.ToPatient(m));
        if (!(std::fabs(q.X - m.X) <= 1e-4 && std::fabs(q.Y - m.Y) <= 1e-4 && std::fabs(q.Z - m.Z) <= 1e-4))
            return false;
    }
    return true;
}

// The stored voxels against `made`'s, a piece of rows at a time.
StoredCTMatch CompareVoxels(const TCTVolume& made, const fs::path& file) {
    const int16_t* mine = made.ct();
    const int64_t nx = made.SizeX, rows = int64_t(made.SizeY) * made.SizeZ;
    if (!mine || nx <= 0 || rows <= 0) return StoredCTMatch::Unread;
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return StoredCTMatch::Unread;
    struct stat st {};
    const auto bytes = static_cast<int64_t>(nx * rows * int64_t(sizeof(int16_t)));
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < bytes) return StoredCTMatch::Unread;
    const int64_t perPiece = std::max<int64_t>(1, (int64_t{1} << 20) / (nx * int64_t(sizeof(int16_t))));
    std::vector<int16_t> piece(static_cast<size_t>(std::min(perPiece, rows) * nx));
    bool same = true, mirror = true;
    for (int64_t r0 = 0; r0 < rows && (same || mirror); r0 += perPiece) {
        const int64_t n = std::min(perPiece, rows - r0);
        const size_t want = size_t(n * nx) * sizeof(int16_t);
        if (ReadFileAt(fd.get(), piece.data(), want, uint64_t(r0 * nx) * sizeof(int16_t)) != want)
            return StoredCTMatch::Unread;
        for (int64_t r = 0; r < n && (same || mirror); ++r) {
            const int16_t* stored = piece.data() + r * nx;
            const int16_t* row = mine + (r0 + r) * nx;
            if (same && std::memcmp(stored, row, size_t(nx) * sizeof(int16_t)) != 0) same = false;
            for (int64_t i = 0; mirror && i < nx; ++i)
                if (stored[i] != row[nx - 1 - i]) mirror = false;
        }
    }
    // (A row that reads the same both ways is the same CT.)
    return same ? StoredCTMatch::Same : mirror ? StoredCTMatch::Mirror : StoredCTMatch::Other;
}

// The CT import's view of a project that only lends its folder and Id: the
// volume is built in memory and never committed.
class InMemoryProject : public ICTImportProject {
public:
    InMemoryProject(fs::path folder, std::string id) : folder_(std::move(folder)), id_(std::move(id)) {}
    ProjectGeometry Geometry() const override { return {folder_, id_, 0}; }
    bool HasCTModel() const override { return false; }
    bool ConfirmDeleteCurrentCT() override { return false; }
    bool DeleteCurrentCTFiles() override { return false; }
    void SetCommonIso(const T3DFPoint&) override {}
    bool SaveProject() override { return false; }

private:
    fs::path folder_;
    std::string id_;
};

} // namespace

std::string StoredCTKeptText() {
    return "The CT imported again is the project's CT voxel for voxel: the earlier version that imported it "
           "placed it as this one does, not as the patient's mirror image. The project keeps its structures, "
           "plan and dose; the CT's header now records how it was placed.";
}

std::string StoredCTMirroredText() {
    return "Warning: The project's CT was the patient's mirror image (the earlier version that imported it "
           "exchanged right and left): it is replaced, and its structures, plan and dose go with it.";
}

StoredCTMatch CompareWithStoredCT(TCTVolume& made, const fs::path& folder, const std::string& id) {
    TCTVolume stored(folder.string(), id);
    stored.LoadHeaderFromFile();
    if (stored.Error != 0) return StoredCTMatch::Unread;
    // The new header as a file holds it, read back as the stored one was.
    std::vector<std::string> lines;
    made.Textify(lines);
    TCTVolume back(folder.string(), id);
    back.Numerify(lines);
    if (back.Error != 0) return StoredCTMatch::Other;
    if (back.SizeX > 0 && back.SizeY > 0 && back.SizeZ > 0) back.GridFromBounds(false);
    if (GridLines(back) != GridLines(stored) || !SameFrame(back, stored)) return StoredCTMatch::Other;
    return CompareVoxels(made, folder / (id + ".ctvb"));
}

CTImportOptions OptionsOfStoredCT(const TVolume& stored, CTImportOptions options) {
    const TransformData& t = stored.vTransform;
    // A reduction to 256 x 256 records 256 / n, also where the images were
    // smaller and it changed nothing.
    options.Reduce = t.zx != 1 || t.zz != 1;
    options.Compact = t.zy > 0 && t.zy < 1;
    return options;
}

SeriesComparison CompareStoredCTWithSeries(const fs::path& folder, const std::string& id,
                                           const fs::path& seriesFolder) {
    SeriesComparison out;
    TCTVolume stored(folder.string(), id);
    stored.LoadHeaderFromFile();
    dicom::DICOMInternalData ref;
    if (stored.Error != 0 || !dicom::LoadDICOMInternalData(folder / id, ref) || ref.ixSeriesUID.empty())
        return out;
    std::vector<std::string> files;
    dicom::FindDICOMSeriesFiles(seriesFolder, files, "CT", ref.ixSeriesUID);
    if (files.empty()) return out;
    out.Found = true;
    InMemoryProject project(folder, id);
    TDicomImport import(project);
    std::unique_ptr<TCTVolume> made = import.BuildInMemory(files, OptionsOfStoredCT(stored));
    if (made) out.Match = CompareWithStoredCT(*made, folder, id);
    return out;
}

} // namespace voren
