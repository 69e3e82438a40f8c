// Imports the input as a DICOM RT Structure Set the way the "DICOM-RT STRUCT
// Import" dialog does: the file is decoded (ROI, contour and observation
// sequences), its ROI grid and contour preview are shown, every ROI is chosen
// (every other one overriding the CT) and the import rasterises the contours
// into the structure volume of a small CT, enlarging the CT where they leave
// it. A refused file saves nothing; an import that succeeds saves a structure
// volume that loads again with the structures imported and masks within them.
#include "FuzzSupport.h"
#include "geometry/StructImport.h"
#include "model/Limits.h"

#include <algorithm>
#include <set>

using namespace voren;

namespace {
class Project : public IStructImportProject {
public:
    ProjectGeometry Geometry() const override { return {fuzz::ScratchDir(), "rs", 5}; }
    bool SegmentationCalculated() const override { return false; }
    bool SegmentsChanged() override { return false; }
};

// A CT about the patient origin that the seeds' contours fall into (cm).
std::unique_ptr<TCTVolume> SmallCT() {
    const TVolume::Bounds b{-8, 8, -6, 6, -8, 8};
    return std::make_unique<TCTVolume>(fuzz::ScratchDir().string(), "rs", b, 16, 12, 16, lbCT, 1000,
                                       TCTVolume::Margin::None);
}

// Contours far out of the CT may enlarge it up to 2^26 voxels: an import
// that is sound but takes seconds. Such files stop before the import (the
// enlargement the import refuses, and a small one, go on).
bool CostlyEnlargement(TStrImport& imp) {
    imp.calROILimits(true, false);
    const auto& a = imp.dd->Attrib;
    if (!(a.xMin <= a.xMax)) return false;
    const TCTVolume& ct = *imp.CTVOL;
    const double b = std::max(ct.xMin - a.xMin / 10, a.xMax / 10 - ct.xMax);
    const double d = std::max(ct.zMin - a.yMin / 10, a.yMax / 10 - ct.zMax);
    const double nx = ct.SizeX + 2 * std::max(0.0, b / ct.resX + 1);
    const double nz = ct.SizeZ + 2 * std::max(0.0, d / ct.resZ + 1);
    const double voxels = nx * ct.SizeY * nz;
    return voxels > double(1 << 20) && voxels < double(int64_t{1} << 27) && nx <= 4096 && nz <= 4096;
}

void RemoveResults() {
    std::error_code ec;
    for (const char* ext : {".sth", ".con", ".stb", ".ctvh", ".ctvb"})
        std::filesystem::remove(fuzz::ScratchDir() / (std::string("rs") + ext), ec);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    RemoveResults();
    const auto file = fuzz::WriteInput("in.dcm", data, size);
    Project project;
    TStrImport imp(project);
    imp.FormShow(SmallCT());
    fuzz::Check(imp.STRVOL && imp.STRVOL->Error == 0, "no structure volume for the CT");
    imp.FileName = file.string();
    std::error_code ec;
    if (!imp.StartImport()) {
        fuzz::Check(!imp.ImportOk && !ui.Messages.empty(), "a refused file without a message");
        fuzz::Check(!std::filesystem::exists(fuzz::ScratchDir() / "rs.sth", ec),
                    "a refused file saved structures");
        return 0;
    }
    const auto& a = imp.dd->Attrib;
    fuzz::Check(a.nROIs >= 0 && a.nROIs <= dicom::MaxStructureSetROIs &&
                    a.dsSet.size() <= static_cast<size_t>(dicom::MaxStructureSetROIs),
                "ROI count out of range");
    for (const auto& e : a.dsSet)
        for (const auto& c : e.ROICont.Contours)
            fuzz::Check(c.nPoints == static_cast<int32_t>(c.Triplets.size()), "a contour's points disagree");
    const auto rows = imp.Rows();
    fuzz::Check(rows.size() == static_cast<size_t>(a.nROIs), "a row per ROI");
    (void)imp.BodyList();
    const int32_t cells = imp.PreviewCellCount();
    fuzz::Check(cells >= 0 && cells <= TStrImport::kMaxPreviewCells, "preview cells out of range");
    for (int32_t c = 0; c < cells; ++c) {
        (void)imp.PreviewCell(c, 24, 24);
        (void)imp.PreviewCaption(c);
    }
    imp.SelectAll(true);
    for (int32_t k = 0; k < a.nROIs; k += 2) imp.SetModifyCT(k, true);
    if (CostlyEnlargement(imp)) return 0;
    imp.ClearOutBody = size % 2 == 1;
    if (!imp.ImportClick()) return 0;

    std::set<int32_t> imported;
    for (int32_t s : imp.StructureOf)
        if (s >= 0) imported.insert(s);
    TStrucVolume sv(*imp.CTVOL, fuzz::ScratchDir().string(), "rs");
    sv.LoadFromFile();
    fuzz::Check(sv.Error == 0, "the imported structures do not load");
    fuzz::Check(sv.StrCount == static_cast<int32_t>(imported.size()) && sv.StrCount <= limits::MaxStructures,
                "the structures saved are not those imported");
    fuzz::Check(sv.VoxelCount() == imp.CTVOL->VoxelCount(), "the structures are not on the CT's grid");
    const uint64_t used = sv.StrCount >= 64 ? ~uint64_t{0} : (uint64_t{1} << sv.StrCount) - 1;
    for (int64_t n = 0; n < sv.VoxelCount(); ++n)
        fuzz::Check((sv.MaskAt(n) & ~used) == 0, "a mask bit of no structure");
    return 0;
}
