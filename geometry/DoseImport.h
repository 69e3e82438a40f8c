#pragma once
// DICOM RT Dose import: the dose grid of one RT Dose file brought onto the
// grid of the project's CT for comparison.
//
// The frames are first placed, through the CT's PatientFrame, into a dose
// volume aligned with the CT axes at the file's own voxel sizes (the dose
// grid itself, with one zero voxel around it); that volume is then
// resampled trilinearly onto the CT grid. Dose pixels sit at the centres of
// their voxels and CT voxels are sampled at theirs (the centres of the CT
// pixels), so a dose
// on the CT's own lattice comes back unchanged, and a dose that is linear in
// the patient coordinates comes back exactly inside its grid.
//
// TDoseImport is the Qt-free model of the "DICOM Dose Import" dialog and of
// the scripted path (Auto_Process) the macro gamma analysis uses.
#include "dose/CTVolume.h"
#include "dose/DosVolume.h"
#include "geometry/DicomDecoder.h"
#include "model/ColorLUT.h"
#include "model/RgbaImage.h"
#include "model/UiServices.h"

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

// Places the frames of a decoded dose grid into a volume aligned with the
// CT's axes at the grid's voxel sizes. Null with `error` set when the grid
// cannot be placed; `warning` gets the variable-spacing warning.
std::unique_ptr<TDosVolume> BuildDoseVolume(const dicom::DoseAttributes& d, const TCTVolume& ct,
                                            std::string& error, std::string& warning);

// Resamples V trilinearly onto the grid of `ct` (bounds, voxel sizes and
// counts): voxel (i, j, k) takes the value at its centre (xMin + (i + 1/2)
// resX, ...), interpolated between the centres of V's voxels; points outside
// V's grid give 0. Null when the buffer cannot be
// allocated. Planes run in parallel.
std::unique_ptr<TDosVolume> ResampleToCTGrid(const TDosVolume& V, const TVolume& ct);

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
// the dose (null on failure). `units` gets the file's dose units.
std::unique_ptr<TDosVolume> ImportRTDoseCommand(const TCTVolume& ct, const std::filesystem::path& folder,
                                                std::string* units = nullptr);

} // namespace voren
