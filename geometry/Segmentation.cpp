/*
 * Divides the CT range of a volume into bands, one per material, and keeps the curve that turns CT
 * numbers into density. Band limits exist twice: as CT numbers in smList and as fractions of the
 * range in cScale, with SlidersFromIntervals and IntervalsFromSliders converting between them.
 * Histogram segments and the colour table are derived from the fractions, so a moved marker
 * requires both to be rebuilt. Saving converts the fractions back before the files are written.
 */
#include "geometry/Segmentation.h"

#include "model/Format.h"
#include "model/UiServices.h"

#include <algorithm>
#include <cmath>

namespace voren {

namespace {
constexpr TColor kGrey = 0x808080;
}

// ---- opening ----

void TSegmentation::Histogram(const TCTVolume& vol) {
    const int32_t span = hMax - hMin + 1;
    const int32_t bins = std::clamp(span, 1, MaxHistogramBins);
    HistoCount.assign(size_t(bins), 0);
    HistoCT.resize(size_t(bins));
    for (int32_t b = 0; b < bins; ++b) HistoCT[size_t(b)] = hMin + double(b) * span / bins;
    const int16_t* ct = vol.ct();
    const int64_t n = vol.VoxelCount();
    if (!ct) return;
    for (int64_t i = 0; i < n; ++i) {
        const int64_t b = (int64_t(ct[i]) - hMin) * bins / span;
        if (b >= 0 && b < bins) ++HistoCount[size_t(b)];
    }
}

// The range comes first because histogram and bands are measured against it. Without a stored
// segmentation the default materials get equal bands and the default curve; Count has to be set
// before ResetIntervals, which divides by it. A failure can leave the object partly filled.
bool TSegmentation::Open(const TCTVolume& vol, const ProjectGeometry& project) {
    ClearShortMaterialList(smList);
    smList.Count = 0;
    CTRange(vol, hMin, hMax);
    Histogram(vol);
    MaterialList db;
    if (!LoadMaterialDatabase(db)) {
        ShowMaterialsMessage("Error: Unable to load the material list");
        return false;
    }
    if (!LoadSegmentationLocal(project, {})) {
        if (!SelectDefaultMaterials(smList, db)) return false;
        smList.Count = CountUsedMaterials(smList);
        ResetIntervals();
        if (!OpenDefaultCalCurve()) return false;
    }
    SlidersFromIntervals();
    UpdateHistoSegments();
    FillMatLUT();
    UpdateTable();
    return true;
}

// ---- markers and bands ----

void TSegmentation::ResetIntervals() {
    const int32_t n = smList.Count;
    if (n < 1) return;
    const double w = double(hMax - hMin) / n;
    for (int32_t i = 0; i < n; ++i) {
        MaterialListData& e = smList.Entry[size_t(i)];
        e.slow = hMin + i * w;
        e.shi = hMin + (i + 1) * w;
        e.mColor = DefaultMaterialColors[size_t(i)];
    }
}

// Makes the bands adjoin again after an insertion or deletion: each starts where the one before
// ends. A band left without width gets half an equal share; with 4 materials over -1000 to 3000
// that is 4000 / 8 = 500, so one starting at 1000 ends at 1500.
void TSegmentation::ReCalculateIntervals() {
    const int32_t n = smList.Count;
    for (int32_t i = 0; i < n; ++i) {
        MaterialListData& e = smList.Entry[size_t(i)];
        e.slow = i == 0 ? double(hMin) : smList.Entry[size_t(i - 1)].shi;
        if (i < n - 1 && !(e.slow < e.shi)) e.shi = e.slow + double(hMax - hMin) / (2.0 * n);
        if (i == n - 1) e.shi = hMax;
        e.mColor = DefaultMaterialColors[size_t(i)];
    }
}

// n bands need n + 1 markers, as marker k is both the upper limit of band k - 1 and the lower
// limit of band k. Where the two differ, the lower limit wins because it is written later.
void TSegmentation::SlidersFromIntervals() {
    const int32_t n = smList.Count;
    for (int32_t k = 0; k < n; ++k) {
        const MaterialListData& e = smList.Entry[size_t(k)];
        cScale.Percentages[size_t(k)] = std::min(1.0, (e.slow - hMin) / Range());
        cScale.Percentages[size_t(k + 1)] = std::min(1.0, (e.shi - hMin) / Range());
        cScale.Status[size_t(k)] = 1;
        cScale.Colors[size_t(k)] = e.mColor;
        cScale.Tags[size_t(k)] = k;
    }
    cScale.Percentages[0] = 0;
    cScale.Percentages[size_t(n)] = 1;
    cScale.nLevels = n + 1;
}

// DragMarker moves only the fractions. Inserting and deleting materials start from slow and shi,
// so a drag carries over to them only after this has run.
void TSegmentation::IntervalsFromSliders() {
    const double span = hMax - hMin;
    for (int32_t k = 0; k < smList.Count; ++k) {
        MaterialListData& e = smList.Entry[size_t(k)];
        e.slow = hMin + span * cScale.Percentages[size_t(k)];
        e.shi = hMin + span * cScale.Percentages[size_t(k + 1)];
    }
}

int32_t TSegmentation::FractionToCT(double p) const {
    return int32_t(Trunc(hMin + double(hMax - hMin) * p));
}

bool TSegmentation::DragMarker(int32_t k, double p) {
    const int32_t n = smList.Count;
    if (k <= 0 || k >= n) return false; // the end markers stay
    // Strictly between its neighbours, a dragged marker can neither meet nor cross one, so the
    // bands beside it keep some width. A NaN fails the test too.
    if (!(cScale.Percentages[size_t(k - 1)] < p && p < cScale.Percentages[size_t(k + 1)])) return false;
    cScale.Percentages[size_t(k)] = p;
    UpdateHistoSegments();
    FillMatLUT();
    return true;
}

// A left click pulls the first inner marker above the click down to it; a right click moves the
// marker before the first one above. With markers 0, 0.25, 0.5 and 1, a click at 0.3 moves 0.5 on
// the left button and 0.25 on the right.
void TSegmentation::HistogramClick(double ct, bool right) {
    const int32_t n = smList.Count;
    const double p = (ct - hMin) / Range();
    if (!right) {
        for (int32_t k = 1; k <= n - 1; ++k)
            if (cScale.Percentages[size_t(k)] > p) {
                cScale.Percentages[size_t(k)] = p;
                break;
            }
    } else {
        for (int32_t k = 2; k <= n; ++k)
            if (cScale.Percentages[size_t(k)] > p) {
                cScale.Percentages[size_t(k - 1)] = p;
                break;
            }
    }
    UpdateHistoSegments();
    FillMatLUT();
    IntervalsFromSliders();
}

void TSegmentation::UpdateHistoSegments() {
    hSegs.clear();
    for (int32_t k = 0; k < smList.Count; ++k)
        hSegs.push_back({hMin + cScale.Percentages[size_t(k)] * (hMax - hMin), cScale.Colors[size_t(k)]});
}

// The last band whose lower marker is not above f decides; grey remains for a fraction below the
// first marker or an empty list.
TColor TSegmentation::ColorAtFraction(double f) const {
    TColor c = kGrey;
    for (int32_t k = 0; k < smList.Count; ++k)
        if (cScale.Percentages[size_t(k)] <= f) c = cScale.Colors[size_t(k)];
    return c;
}

void TSegmentation::FillMatLUT() {
    for (size_t i = 0; i < matLUT.size(); ++i) matLUT[i] = ColorAtFraction(double(i) / 256.0);
}

// A value exactly on a marker belongs to the band below it. Values under the range fall into the
// first band and those over it into the last; -1 is returned only for an empty list.
int32_t TSegmentation::GetMaterial(double ctn) const {
    const int32_t n = smList.Count;
    if (n < 1) return -1;
    const double f = (ctn - hMin) / Range();
    for (int32_t k = 0; k < n; ++k)
        if (f <= cScale.Percentages[size_t(k + 1)]) return k;
    return n - 1;
}

std::vector<std::string> TSegmentation::RangeTexts() const {
    std::vector<std::string> out;
    std::string prev = "0";
    for (int32_t k = 1; k <= smList.Count; ++k) {
        const std::string label = Format("%d", {FractionToCT(cScale.Percentages[size_t(k)])});
        out.push_back(prev + "-" + label);
        prev = label;
    }
    return out;
}

// ---- materials ----

bool TSegmentation::InsertListEntry(const MaterialListData& m) {
    if (!CanAddMaterial() || m.Name.empty()) return false;
    std::vector<MaterialListData> named;
    for (int32_t i = 0; i < smList.Count; ++i)
        if (!smList.Entry[size_t(i)].Name.empty()) named.push_back(smList.Entry[size_t(i)]);
    named.push_back(m);
    named.back().slow = named.back().shi = 0;
    std::stable_sort(named.begin(), named.end(),
                     [](const MaterialListData& a, const MaterialListData& b) { return a.density < b.density; });
    ClearShortMaterialList(smList);
    for (size_t i = 0; i < named.size(); ++i) smList.Entry[i] = named[i];
    smList.Count = int32_t(named.size());
    // The limits must be settled first, as the markers come from them and the segments and colours
    // from the markers.
    ReCalculateIntervals();
    SlidersFromIntervals();
    UpdateHistoSegments();
    FillMatLUT();
    return true;
}

bool TSegmentation::DeleteMaterial(const std::string& name) {
    if (!CanDeleteMaterial() || name.empty()) return false;
    int32_t at = -1;
    for (int32_t i = 0; i < smList.Count && at < 0; ++i)
        if (smList.Entry[size_t(i)].Name == name) at = i;
    if (at < 0) return false;
    // Shifts the unused slots too, and the last is then blanked, so no copy of an entry stays
    // behind. The freed range goes to the next material, or to the one before if the last was
    // deleted.
    for (int32_t i = at; i + 1 < MaxSegmentMaterials; ++i) smList.Entry[size_t(i)] = smList.Entry[size_t(i + 1)];
    smList.Entry[size_t(MaxSegmentMaterials - 1)] = MaterialListData{};
    --smList.Count;
    ReCalculateIntervals();
    SlidersFromIntervals();
    UpdateHistoSegments();
    FillMatLUT();
    return true;
}

// ---- curve ----

bool TSegmentation::InsertDensity(int32_t index) {
    if (!CanInsertDensity() || index < 0 || index >= dPoints) return false;
    // Works from the end so that no point is overwritten before it is copied. The row at index
    // then appears twice: CT 0, 100, 200 with index 1 becomes 0, 100, 100, 200.
    for (int32_t i = dPoints; i > index; --i) {
        CT[size_t(i)] = CT[size_t(i - 1)];
        Density[size_t(i)] = Density[size_t(i - 1)];
    }
    ++dPoints;
    UpdateTable();
    return true;
}

bool TSegmentation::DeleteDensity(int32_t index) {
    if (!CanDeleteDensity() || index < 0 || index >= dPoints) return false;
    for (int32_t i = index; i + 1 < dPoints; ++i) {
        CT[size_t(i)] = CT[size_t(i + 1)];
        Density[size_t(i)] = Density[size_t(i + 1)];
    }
    --dPoints;
    UpdateTable();
    return true;
}

bool TSegmentation::DoAfterEditingTable(int32_t row, const std::string& ctText, const std::string& densityText) {
    if (row < 0 || row >= dPoints) return false;
    double c = 0, d = 0;
    // Both texts have to parse before either value is stored, so a row is never half changed.
    if (!ParseDouble(ctText, c) || !ParseDouble(densityText, d)) return false;
    CT[size_t(row)] = c;
    Density[size_t(row)] = d;
    UpdateTable();
    return true;
}

bool TSegmentation::OpenDefaultCalCurve() {
    TCTCalibration c(true);
    if (c.Error != TCTCalibration::ErrNone) {
        ShowMaterialsMessage(c.Error == TCTCalibration::ErrCorrupt ? "The default CT calibration file is corrupted"
                                                                   : TCTCalibration::ErrorText(c.Error));
        return false;
    }
    dPoints = c.dPoints;
    for (int32_t i = 0; i < dPoints; ++i) {
        CT[size_t(i)] = c.CT[size_t(i)];
        Density[size_t(i)] = c.density[size_t(i)];
    }
    Modified = false;
    return true;
}

TCTCalibration TSegmentation::Calibration() const {
    TCTCalibration c;
    c.SetPoints(CT.data(), Density.data(), dPoints);
    return c;
}

bool TSegmentation::SaveCalCurve() {
    TCTCalibration c;
    if (!c.SetPoints(CT.data(), Density.data(), dPoints)) {
        ShowMaterialsMessage(std::string(CurveNotIncreasingMessage));
        return false;
    }
    if (!c.SaveAsDefault()) {
        ShowMaterialsMessage("Error: Cannot save the default CT calibration file");
        return false;
    }
    Modified = false;
    return true;
}

// Linear between points and constant beyond the ends: with (0, 1.0) and (1000, 1.6) a CT of 500
// gives 1.0 + 500 * 0.6 / 1000 = 1.3. The search takes the first point not below ct, so the CT
// values must ascend.
double TSegmentation::DensityOf(double ct) const {
    if (dPoints < 1) return 0;
    if (ct <= CT[0]) return Density[0];
    const size_t last = size_t(dPoints - 1);
    if (ct >= CT[last]) return Density[last];
    for (size_t k = 1; k <= last; ++k)
        if (CT[k] >= ct) {
            const double span = CT[k] - CT[k - 1];
            if (span <= 0) return Density[k];
            return Density[k - 1] + (ct - CT[k - 1]) * (Density[k] - Density[k - 1]) / span;
        }
    return Density[last];
}

void TSegmentation::CalcDensitySlice(const std::vector<double>& ctPlane, std::vector<double>& densityPlane) const {
    densityPlane.resize(ctPlane.size());
    for (size_t i = 0; i < ctPlane.size(); ++i) densityPlane[i] = DensityOf(ctPlane[i]);
}

// In the volume x runs fastest, then y, then z: with 512 by 512 slices, voxel (1, 2, 3) is at 1 +
// 1024 + 786432 = 787457. The result holds SizeX values per z and is empty without CT data or for
// a j outside the volume.
std::vector<double> TSegmentation::PlaneAt(const TCTVolume& vol, int32_t j) {
    std::vector<double> out;
    const int16_t* ct = vol.ct();
    if (!ct || j < 0 || j >= vol.SizeY) return out;
    out.resize(size_t(vol.SizeX) * size_t(vol.SizeZ));
    for (int32_t k = 0; k < vol.SizeZ; ++k)
        for (int32_t i = 0; i < vol.SizeX; ++i)
            out[size_t(k) * size_t(vol.SizeX) + size_t(i)] =
                ct[int64_t(i) + int64_t(j) * vol.SizeX + int64_t(k) * vol.SizeX * vol.SizeY];
    return out;
}

std::string TSegmentation::ReadOut(int32_t x, int32_t z, double ct, double density) const {
    const int32_t m = GetMaterial(ct);
    const std::string name = m >= 0 ? smList.Entry[size_t(m)].Name : std::string();
    return Format(" x: %d, z: %d, CT: %d, %2.4f g/cm3, %s", {x, z, Trunc(ct), density, name});
}

// ---- files ----

bool TSegmentation::LoadSegmentationLocal(const ProjectGeometry& project, const std::filesystem::path& file) {
    ShortMaterialList s;
    TCTCalibration cal;
    if (!ReadSegmentationFile(project, file, s, &cal, hMin, hMax)) return false;
    smList = s;
    dPoints = cal.dPoints;
    for (int32_t i = 0; i < dPoints; ++i) {
        CT[size_t(i)] = cal.CT[size_t(i)];
        Density[size_t(i)] = cal.density[size_t(i)];
    }
    SlidersFromIntervals();
    UpdateHistoSegments();
    FillMatLUT();
    UpdateTable();
    return true;
}

bool TSegmentation::DefaultSegmentation(const ProjectGeometry& project) {
    if (!MakeDefaultSegmentation(project) || !LoadSegmentationLocal(project, {})) {
        ShowMaterialsMessage("Cannot create the default segmentation");
        return false;
    }
    return true;
}

bool TSegmentation::SaveAsZelVoxLocal(ISegmentationProject& project, const TCTVolume& vol,
                                      const GeometryProgress& progress) {
    // Has to come first: a dragged marker may so far exist only as a fraction, while the writers
    // are handed smList.
    IntervalsFromSliders();
    TCTCalibration cal;
    if (!cal.SetPoints(CT.data(), Density.data(), dPoints)) {
        ShowMaterialsMessage(std::string(CurveNotIncreasingMessage));
        return false;
    }
    const ProjectGeometry where = project.Geometry();
    // The first writer that fails ends the save: nothing after it is written.
    if (!WriteZelVoxFile(where, cal, vol, smList, progress)) return false;
    if (!WriteSegmentationFile(where, smList, cal)) {
        ShowMaterialsMessage("Cannot create the segmentation file");
        return false;
    }
    if (!WriteTransportTable(where, std::min({vol.resX, vol.resY, vol.resZ}), smList)) return false;
    // Reached only when all three files are written; after a failure the project is not saved, but
    // files already finished stay.
    project.SetInvalidDose();
    return project.SaveProject();
}

} // namespace voren
