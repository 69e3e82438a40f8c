/*
 * Cuts planes out of a dose volume and writes them, or the profiles of the curve view, as text.
 * CutDosePlane comes first: its result carries the slice with the name and coordinate that the
 * proposed file name is built from, and WriteDosePlane then writes that same slice, possibly
 * rescaling it in place. Profiles take two steps, collecting the lines of the curves that exist
 * and handing them to SaveProfileText. No state is kept here between calls. A failed profile write
 * is shown to the user here, while a failed plane write is read from the slice's own error code.
 */
#include "evaluation/DoseExports.h"

#include "dose/DoseCurve.h"
#include "dose/ProjectVolumes.h"
#include "evaluation/CurvPanelModel.h"
#include "evaluation/DoseViewsModel.h"
#include "model/DoseCalib.h"
#include "model/Format.h"
#include "model/Project.h"
#include "model/TextFile.h"
#include "model/UiServices.h"

#include <cmath>
#include <filesystem>

namespace voren::evaluation {

namespace fs = std::filesystem;

const char* PlaneNameOfAxis(int32_t axis) {
    switch (axis) {
    case 0: return "sagittal";
    case 1: return "axial";
    case 2: return "coronal";
    default: return "";
    }
}

DosePlaneCut CutDosePlane(TDosVolume& vol, int32_t axis, double position, bool wholeSlice) {
    DosePlaneCut c;
    c.Axis = axis;
    c.Position = position;
    c.PlaneName = PlaneNameOfAxis(axis);
    // Written as a negated comparison so that NaN is refused along with negative positions. A
    // refused cut keeps its axis and position but has no plane.
    if (axis < 0 || axis > 2 || !(position >= 0)) return c;
    const int32_t size = axis == 0 ? vol.SizeX : axis == 1 ? vol.SizeY : vol.SizeZ;
    const double lo = axis == 0 ? vol.xMin : axis == 1 ? vol.yMin : vol.zMin;
    const double res = axis == 0 ? vol.resX : axis == 1 ? vol.resY : vol.resZ;
    // The upper bound keeps a huge position within int32_t, so that it fails the size test below
    // instead of overflowing.
    const int32_t index = ClampTruncToInt32(position, 0, INT32_MAX / 2);
    if (index >= size) return c;
    // With a lower bound of -10 cm, voxels of 0.25 cm and position 12.6, the index is 12 and the
    // coordinate -7 cm, also when the plane itself is interpolated at 12.6.
    c.Coordinate = lo + res * index;
    c.Plane = SliceTheVolume(vol, position, size, static_cast<Axes>(axis), !wholeSlice, false);
    // WriteDosePlane scales by sMax, so the extremes must be set before the cut is handed out.
    if (c.Plane) c.Plane->SetMaxMin();
    return c;
}

std::string ProposedPlaneFileName(const DosePlaneCut& cut, const std::string& word) {
    // Cut to hundredths of a cm: 1.234 and 1.238 both give 123, so close planes can be proposed
    // the same name.
    const int64_t c = Trunc(100 * cut.Coordinate);
    return Format("%s-dose-plane-(%d)-%s", {cut.PlaneName, c, word});
}

std::string PlaneSaveTitle(const std::string& word) {
    return "Save the " + word + " dose plane as a text file";
}

std::string PlaneSavedMessage(const std::string& word, const std::string& file) {
    return "The " + word + " dose plane was saved in the file: " + file;
}

bool WriteDosePlane(DosePlaneCut& cut, const std::string& chosen, bool opg, const std::string& doseUnits,
                    const std::string& word, const PlaneExportInfo& info, std::string* written) {
    if (!cut.Plane) return false;
    TSlice& s = *cut.Plane;
    // Drops whatever follows the last dot of the file name, so "plan1.5" becomes "plan1".
    std::string name = fs::path(chosen).replace_extension().string();
    if (opg) {
        name += ".opg";
        // Relative planes are written in percent of their maximum; an empty
        // plane has no maximum to scale by.
        if (!IsGyUnits(doseUnits) && s.sMax > 0) s.Normalize(s.sMax / 100);
        // A relative plane with maximum 2.5 was divided by 0.025 before this call, so 2.5 is
        // written as 100 and 1.0 as 40.
        s.SaveAsMTXX(name, cut.Coordinate, doseUnits, word);
    } else {
        s.SaveAsText(name, cut.Position, cut.Coordinate, nullptr, doseUnits, false, info);
    }
    if (written) *written = name;
    // The writers return nothing that is used here; the slice's error code tells the outcome. The
    // name above is handed back on failure too.
    return s.Error == 0;
}

PlaneExportInfo PlaneExportInfoOf(const TProject& project) {
    const DoseTextInfo d = DoseTextInfoOf(project);
    // The values are matched by position, so their order must follow the fields of
    // PlaneExportInfo.
    return PlaneExportInfo{d.ProjectId, d.ProjectName, d.LinacName, d.OpMode, d.NominalEnergy};
}

std::vector<std::string> DoseProfileLines(const CurvPanelModel& curves, int32_t axis, const std::string& units,
                                          const std::string& extUnits, const std::string& difUnits) {
    std::vector<std::string> lines;
    if (axis < 0 || axis > 2) return lines;
    const auto a = size_t(axis);
    // The order of the entries is the order of the blocks in the text. Empty external or
    // difference units fall back to those of the Monte Carlo dose.
    const struct {
        const TDoseCurve* curve;
        const char* title;
        const std::string& units;
    } set[] = {{curves.Profiles[a].get(), "Monte Carlo Dose", units},
               {curves.eProfiles[a].get(), "External Dose", extUnits.empty() ? units : extUnits},
               {curves.sProfiles[a].get(), "Dose difference", difUnits.empty() ? units : difUnits}};
    for (const auto& s : set)
        if (s.curve) s.curve->Textify(lines, true, true, s.units, s.title);
    return lines;
}

std::vector<std::string> HUProfileLines(const CurvPanelModel& curves, int32_t axis) {
    std::vector<std::string> lines;
    if (axis < 0 || axis > 2) return lines;
    if (const TDoseCurve* c = curves.huProfiles[size_t(axis)].get()) c->Textify(lines, true, true, "HU", "HU profile");
    return lines;
}

bool SaveProfileText(const std::string& file, const std::vector<std::string>& lines) {
    if (!SaveTextLines(file, lines, LineEnd::CRLF)) {
        CurrentUi().ShowMessage(MessageKind::Error, TextFileError + file);
        return false;
    }
    return true;
}

} // namespace voren::evaluation
