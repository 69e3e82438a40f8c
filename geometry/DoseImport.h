#pragma once
// DICOM RT Dose import: the dose grid of one RT Dose file brought onto the
// grid of the project's CT for comparison.
//
// Every CT voxel is mapped, through the CT's PatientFrame, to its patient
// position and from there into the dose grid's own coordinates (columns,
// rows, frames at their offsets), where the dose is interpolated
// trilinearly. CT voxels are sampled at their centres (where the CT import
// put the centres of the CT pixels), so a dose on the CT's own lattice comes
// back unchanged, and a dose that is linear in the patient coordinates comes
// back exactly inside its grid, whatever the grid's orientation and frame
// spacing.
//
// TDoseImport is the Qt-free model of the "DICOM Dose Import" dialog and of
// the scripted path (Auto_Process) the macro gamma analysis uses.
#include "dose/CTVolume.h"
#include "dose/DosVolume.h"
#include "geometry/DicomDecoder.h"
#include "model/ColorLUT.h"
#include "model/RgbaImage.h"
#include "model/UiServices.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voren {

// Smallest pixel or frame spacing of a dose grid taken (mm).
inline constexpr double kMinDoseSpacingMm = 0.1;
// Direction cosines this close to 0 or 1 are on a patient axis (as for the CT's images).
inline constexpr double kDoseAxisTolerance = 1e-3;
// Frame spacings that differ by less than this are one spacing (mm).
inline constexpr double kDoseSpacingTolerance = 1e-3;

// A decoded dose grid in patient coordinates (mm): pixel (c, r) of the frame
// at offset w lies at Origin + c Dx Row + r Dy Col + w Normal.
struct DoseGrid {
    std::array<double, 3> Origin{}, Row{}, Col{}, Normal{};
    double Dx = 0, Dy = 0;
    int32_t Cols = 0, Rows = 0;
    // Frame offsets along Normal (mm), ascending, and the file frame of each.
    std::vector<double> Offsets;
    std::vector<int32_t> FrameOf;
    // Thickness of a single frame (mm): the dose fades to 0 over it on both sides.
    double SingleThickness = 0;
    // The rows or columns do not run along patient axes.
    bool Oblique = false;
    // The frame spacing is not one value.
    bool Variable = false;
};

// Checks a decoded dose grid and describes it (SingleThickness is left 0);
// false with `error` set when it cannot be taken. `warning` gets the
// variable-spacing warning.
bool DescribeDoseGrid(const dicom::DoseAttributes& d, DoseGrid& g, std::string& error, std::string& warning);

// The dose of a decoded grid on the grid of `ct`: every CT voxel takes the
// trilinear interpolation of the dose grid at its patient position, in the
// grid's own (column, row, frame) coordinates, each frame at its own offset,
// so that oblique grids and irregular frame spacings come out as the file
// holds them. The dose fades to 0 over one pixel or frame spacing outside the
// grid. Null with `error` set when the grid cannot be taken or the volume not
// allocated; `warning` gets the variable-spacing warning, `note` (when given)
// a line on how an oblique grid was taken. Planes run in parallel.
std::unique_ptr<TDosVolume> DoseOnCTGrid(const dicom::DoseAttributes& d, const TCTVolume& ct, std::string& error,
                                         std::string& warning, std::string* note = nullptr);

// What an RT Dose's Dose Type (upper case, trimmed; empty when not given)
// makes of the dose: Error for a type that is no dose to evaluate (ERROR, an
// uncertainty grid), Warning for any other type but PHYSICAL (EFFECTIVE, a
// biologically weighted dose, is compared as it stands); both empty for
// PHYSICAL. The texts name the type.
struct DoseTypeCheck {
    std::string Error, Warning;
};
DoseTypeCheck CheckDoseType(const std::string& type);
// The type as the texts show it: the type, or "not given".
std::string DoseTypeText(const std::string& type);
// An RT Dose's Dose Units and Dose Summation Type (as in the file: blanks
// and letter case do not count): empty for a plan dose in Gy (PLAN, GY),
// otherwise the warning that says what it is ("Warning: The RT Dose is not
// a plan dose in Gy (dose summation type FRACTION, dose units GY)").
std::string PlanDoseWarning(const std::string& units, const std::string& summation);
// Whether an RT Dose's Dose Units give it in Gy ("GY"), not relative.
inline bool DoseUnitsInGy(const std::string& units) {
    return units.find("GY") != std::string::npos;
}
// What the report says the dose is: DoseTypeText, and for a dose that is
// not a plan dose in Gy its summation type and units ("PHYSICAL; summation
// FRACTION, units GY").
std::string DoseKindText(const std::string& type, const std::string& units, const std::string& summation);

class TDoseImport {
public:
    struct MemoLine {
        std::string Text;
        uint32_t Color = dicom::kReportTextColor;
    };

    std::filesystem::path DCMFileName;
    const TCTVolume* CTVol = nullptr; // the caller's CT
    // The imported dose on the CT grid (kodRaw); the caller takes it over.
    std::unique_ptr<TDosVolume> exDosVol;
    std::string exDoseUnits;
    // The file's Dose Summation Type, upper case (empty when not given).
    std::string exDoseSummation;
    // The file's Dose Type, upper case (empty when not given).
    std::string exDoseType;
    bool ImportError = false;
    bool OnInitia = false;
    // The element report and the error lines (the dialog's log).
    std::vector<MemoLine> ImpLog;
    // Called with each log line as it arrives (the dialog's live log).
    std::function<void(const MemoLine&)> OnLog;

    // Showing the dialog: forgets the previous result.
    void FormShow();
    // Decodes DCMFileName and builds exDosVol (interactive path): errors in
    // message boxes and in the log. True on success ("Import" enabled).
    bool DecodeDoseFile();

    // Preview: cells of 8 columns, one per plane along y of exDosVol.
    static constexpr int32_t kPreviewColumns = 8;
    int32_t PreviewRows() const;
    // Plane `index` drawn in colour, scaled from 0 to the dose maximum: with
    // the image colour table when it is in colour, else the program folder's
    // "Rainbow.lut" (taken when an import succeeds), else a rainbow of its own
    // from dark blue; empty for a cell without a plane.
    RgbaImage CellImage(int32_t index) const;
    // The width and height (cm) of one pixel of a cell: the voxel size along
    // x and z (1 each without a dose).
    void CellPixelSize(double& dx, double& dy) const;
    // The colour table of the preview (none: the preview's own rainbow).
    std::optional<TColorLUT> PreviewLUT;

    // Scripted path: looks for the RT Dose files in `folder`, imports the
    // first one onto CTVol. False when it failed (the caller sets
    // "Script.Error"); a macro abort raises MacroAborted.
    bool Auto_Process(const std::filesystem::path& folder);

private:
    bool Decode(bool macro);
    void Log(const std::string& text, uint32_t color);
    void ReportImportError(const std::string& text, bool macro);
};

// The scripted import of the reference RT Dose found in `folder` onto `ct`:
// sets "Script.Error" on the current macro line on every failure and returns
// the dose (null on failure). `units` gets the file's dose units, `type` its
// Dose Type, `summation` its Dose Summation Type.
std::unique_ptr<TDosVolume> ImportRTDoseCommand(const TCTVolume& ct, const std::filesystem::path& folder,
                                                std::string* units = nullptr, std::string* type = nullptr,
                                                std::string* summation = nullptr);

} // namespace voren
