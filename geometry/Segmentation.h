#pragma once
// The model of the "CT Volume Segmentation" dialog: the CT number range of
// the project's volume divided into material bands by boundary markers, the
// calibration curve being edited, the histogram of the volume and the
// density plane, and "Ok", which writes the engines' geometry files.
//
// With n materials there are n + 1 markers; marker k sits at the fraction
// Percentages[k] of [hMin, hMax]; markers 0 and n stay at 0 and 1; the band
// between markers k and k + 1 belongs to material k. A uniform volume
// (hMax = hMin) counts as a range of 1.
#include "dose/CTVolume.h"
#include "geometry/GeometryFiles.h"
#include "geometry/Materials.h"
#include "model/ColorLUT.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace voren {

inline constexpr int32_t MaxHistogramBins = 1000;
inline constexpr int32_t MaxDialogCurvePoints = 19; // "Add" stops here
inline constexpr int32_t MinDialogCurvePoints = 2;  // "Delete" stops here

// What the dialog needs of the project.
class ISegmentationProject {
public:
    virtual ~ISegmentationProject() = default;
    virtual ProjectGeometry Geometry() const = 0;
    // The dose results no longer match the geometry; then the project is saved.
    virtual void SetInvalidDose() = 0;
    virtual bool SaveProject() = 0;
};

// One coloured run of histogram bars.
struct HistoSegment {
    double StartCT = 0;
    TColor Color = 0;
};

class TSegmentation {
public:
    // ---- state
    int32_t hMin = 0, hMax = 0;
    ShortMaterialList smList;
    TIsoLUT cScale;
    std::array<TColor, 256> matLUT{};
    std::array<double, MaxCalibrationPoints + 1> CT{}, Density{};
    int32_t dPoints = 0;
    bool Modified = false;
    std::vector<double> HistoCT;      // CT number at the start of each bar
    std::vector<int64_t> HistoCount;  // voxels per bar
    std::vector<HistoSegment> hSegs;

    // Opening on a loaded volume: the histogram, the materials of the
    // project's ".seg" file or, without one, the default materials in equal
    // bands and the default curve. False (after a message) when the dialog
    // must close.
    bool Open(const TCTVolume& vol, const ProjectGeometry& project);

    // ---- markers and bands
    int32_t Materials() const { return smList.Count; }
    double Range() const { return hMax > hMin ? double(hMax - hMin) : 1.0; }
    void ResetIntervals();
    void ReCalculateIntervals();
    void SlidersFromIntervals();
    void IntervalsFromSliders();
    int32_t FractionToCT(double p) const;
    // Moves inner marker k to p when p lies strictly between its neighbours.
    bool DragMarker(int32_t k, double p);
    // A click on the histogram bar of CT number `ct`: the left button moves
    // the end of the band holding it, the right button its start.
    void HistogramClick(double ct, bool right);
    void UpdateHistoSegments();
    void FillMatLUT();
    TColor ColorAtFraction(double f) const;
    // Index of the material whose band holds the CT number (a value on a
    // marker belongs to the lower band).
    int32_t GetMaterial(double ctn) const;
    // The marker labels "a-b" of the material grid's CT range column.
    std::vector<std::string> RangeTexts() const;

    // ---- materials
    bool CanAddMaterial() const { return smList.Count < MaxSegmentMaterials; }
    bool CanDeleteMaterial() const { return smList.Count > 1; }
    // Takes the first empty entry, re-sorts by density, packs; then the
    // intervals are recalculated.
    bool InsertListEntry(const MaterialListData& m);
    // Removes the material of that name (nothing for an empty name).
    bool DeleteMaterial(const std::string& name);

    // ---- curve
    void UpdateTable() { Modified = true; }
    bool CanInsertDensity() const { return dPoints < MaxDialogCurvePoints; }
    bool CanDeleteDensity() const { return dPoints > MinDialogCurvePoints; }
    bool InsertDensity(int32_t index);
    bool DeleteDensity(int32_t index);
    // A curve row applied from its two cells; a cell that is no number is
    // refused and the point keeps its values.
    bool DoAfterEditingTable(int32_t row, const std::string& ctText, const std::string& densityText);
    // "Default": the default curve; false (after a message) when unreadable.
    bool OpenDefaultCalCurve();
    // Save as default; "Error: Cannot save the default CT calibration file"
    // and Modified kept on failure.
    bool SaveCalCurve();
    double DensityOf(double ct) const;
    TCTCalibration Calibration() const;

    // ---- planes
    // Densities of a plane of CT numbers through the curve.
    void CalcDensitySlice(const std::vector<double>& ctPlane, std::vector<double>& densityPlane) const;
    // CT numbers of the plane of constant y `j`: x fastest, then z.
    static std::vector<double> PlaneAt(const TCTVolume& vol, int32_t j);
    // " x: %d, z: %d, CT: %d, %2.4f g/cm3, %s"
    std::string ReadOut(int32_t x, int32_t z, double ct, double density) const;

    // ---- files
    // A ".seg" file (the project's when empty) replaces materials and curve.
    bool LoadSegmentationLocal(const ProjectGeometry& project, const std::filesystem::path& file);
    // "Default": the default segmentation written and read back.
    bool DefaultSegmentation(const ProjectGeometry& project);
    // "Ok": writes the voxel geometry, the ".seg" file and the transport
    // table, stopping at the first writer that fails; only then the dose is
    // marked invalid and the project saved.
    bool SaveAsZelVoxLocal(ISegmentationProject& project, const TCTVolume& vol,
                           const GeometryProgress& progress = {});
    static constexpr const char* SavingText = "Creating the simulation geometry...";

private:
    void Histogram(const TCTVolume& vol);
};

} // namespace voren
