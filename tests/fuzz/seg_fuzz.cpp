// Reads the input as a project's segmentation file ("Id.seg") with the
// material database of the test program folder. A failed read leaves the
// materials and the curve as they were; a good one names 1 to 10 materials
// with a valid curve, and writes out to a file that reads back the same.
#include "FuzzSupport.h"
#include "geometry/GeometryFiles.h"
#include "model/PathsConfig.h"
#include "model/TextFile.h"
#include "model/UiServices.h"

#include <cmath>

using namespace voren;

namespace {
bool Same(const ShortMaterialList& a, const ShortMaterialList& b) {
    if (a.Count != b.Count) return false;
    for (size_t i = 0; i < a.Entry.size(); ++i) {
        const MaterialListData &x = a.Entry[i], &y = b.Entry[i];
        if (x.Name != y.Name || x.FileExt != y.FileExt || x.density != y.density || x.slow != y.slow ||
            x.shi != y.shi || x.mColor != y.mColor)
            return false;
    }
    return true;
}

bool WholeCurve(const TCTCalibration& c) {
    for (int32_t i = 0; i < c.dPoints; ++i) {
        const double v = c.CT[static_cast<size_t>(i)];
        if (v != std::floor(v) || std::fabs(v) >= 1e15) return false;
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool configured = LoadPathsConfig(VOREN_FIXTURES_DIR "/geometry/programfolder");
    fuzz::Check(configured, "cannot read the test program folder");
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    ProjectGeometry project{fuzz::ScratchDir(), "in", 3};
    fuzz::WriteInput("in.seg", data, size);
    ShortMaterialList list;
    ClearShortMaterialList(list);
    list.Entry[0].Name = "Kept";
    TCTCalibration curve;
    const ShortMaterialList listBefore = list;
    const TCTCalibration curveBefore = curve;
    // CT range 0..1: limits stored as fractions read as they are.
    if (!ReadSegmentationFile(project, {}, list, &curve, 0, 1)) {
        fuzz::Check(Same(list, listBefore) && curve.dPoints == curveBefore.dPoints &&
                        curve.CT == curveBefore.CT,
                    "a failed read changed the materials or the curve");
        return 0;
    }
    fuzz::Check(list.Count >= 1 && list.Count <= MaxSegmentMaterials, "material count out of range");
    fuzz::Check(curve.IsValid(), "a curve read that is not valid");
    (void)MaterialIndexOfCT(list, 0.5);
    if (!WholeCurve(curve)) return 0; // the file keeps whole CT numbers only
    ProjectGeometry out1{fuzz::ScratchDir(), "out1", 3}, out2{fuzz::ScratchDir(), "out2", 3};
    fuzz::Check(WriteSegmentationFile(out1, list, curve), "a segmentation read cannot be written");
    ShortMaterialList again;
    TCTCalibration againCurve;
    if (!ReadSegmentationFile(out1, {}, again, &againCurve, 0, 1)) {
        // Densities closer than the file's decimals lose their order.
        fuzz::Check(!ui.Messages.empty(), "a written segmentation does not read back");
        return 0;
    }
    fuzz::Check(WriteSegmentationFile(out2, again, againCurve), "a segmentation read back cannot be written");
    std::string a, b;
    ReadFileBytes(out1.File(".seg"), a);
    ReadFileBytes(out2.File(".seg"), b);
    fuzz::Check(a == b, "the segmentation changed through a write and a read");
    return 0;
}
