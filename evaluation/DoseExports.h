#pragma once
// Text exports of the Dose Evaluation window: a plane or a slice of a dose
// cut as a slice view shows it, written as an OmniPro I'mRT ASCII file or a
// commented text table; the dose and CT-number profiles of the curve view as
// text. The macro commands cut the same planes.
#include "dose/DosVolume.h"
#include "dose/Slice.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace voren {
class TProject;
}

namespace voren::evaluation {

class CurvPanelModel;

inline constexpr const char* PlaneSaveFilter =
    "OmniPro ImRT ASCII|*.opg| VOREN text data file (*.dat)|*.dat|Any file (*.*)|*.*";
inline constexpr const char* ProfileSaveFilter = "VOREN text data file (*.dat)|*.dat|Any file (*.*)|*.*";
inline constexpr const char* ProfileSaveTitle = "Select the text file to save the dose profiles";
inline constexpr const char* HUProfileSaveTitle = "Select the text file to save the HU profile";
inline constexpr const char* TextFileError = "Error creating the text file: ";

// "sagittal" (x), "axial" (y), "coronal" (z); empty for another axis.
const char* PlaneNameOfAxis(int32_t axis);

// One plane of a dose along an axis, with its name and coordinate.
struct DosePlaneCut {
    std::unique_ptr<TSlice> Plane; // null when the volume has no such plane
    int32_t Axis = 0;              // 0 x, 1 y, 2 z
    double Position = 0;           // voxel index along the axis (may be fractional)
    std::string PlaneName;
    double Coordinate = 0; // cm: lower bound + voxel size x integer part of Position
};

// The plane at `position` along `axis`: interpolated between the voxel planes
// on either side (wholeSlice false), or the voxel plane at the integer part
// (wholeSlice true). Its extremes are set.
DosePlaneCut CutDosePlane(TDosVolume& vol, int32_t axis, double position, bool wholeSlice);

// "%s-dose-plane-(%d)-%s": plane name, integer part of 100 x the coordinate,
// the dose's word ("MC" or "external").
std::string ProposedPlaneFileName(const DosePlaneCut& cut, const std::string& word);
std::string PlaneSaveTitle(const std::string& word);
std::string PlaneSavedMessage(const std::string& word, const std::string& file);

// Writes the plane under `chosen` without its extension: with `opg` as
// "<name>.opg" (normalised to 100 at its maximum unless the dose is in Gy,
// calibrated or not), else as "<name>.dat". `written` gets the file's name. False when the
// writer failed (it has reported the error).
bool WriteDosePlane(DosePlaneCut& cut, const std::string& chosen, bool opg, const std::string& doseUnits,
                    const std::string& word, const PlaneExportInfo& info, std::string* written = nullptr);

// The project's lines for the plane text.
PlaneExportInfo PlaneExportInfoOf(const TProject& project);

// The MC, external and difference profiles of an axis as text ("Monte
// Carlo Dose", "External Dose", "Dose difference"); the curves that exist.
std::vector<std::string> DoseProfileLines(const CurvPanelModel& curves, int32_t axis, const std::string& units,
                                          const std::string& extUnits = {}, const std::string& difUnits = {});
// The CT-number profile of an axis ("HU profile", units "HU").
std::vector<std::string> HUProfileLines(const CurvPanelModel& curves, int32_t axis);
// Writes the lines under exactly `file`; false with "Error creating the text file: " + file shown.
bool SaveProfileText(const std::string& file, const std::vector<std::string>& lines);

} // namespace voren::evaluation
