#pragma once
// DICOM writers. TDICOMEncoder writes the preamble, "DICM" and the file meta
// group; TDOSEEncoder writes a complete RT Dose object after it (explicit VR
// little endian, as the meta group says): SOP Common, Patient, General
// Study, RT Series, Frame of Reference, General Equipment, Image Plane,
// Image Pixel, Multi-frame and RT Dose, with 16-bit unsigned pixels.
//
// The file is built in memory and written through a temporary file that is
// renamed over the target, so a failed write leaves no partial file.
#include "geometry/DicomHelpers.h"
#include "model/Project.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace voren {
class TDosVolume;
class TVolume;
} // namespace voren

namespace voren::dicom {

inline constexpr std::string_view kRTDoseStorage = "1.2.840.10008.5.1.4.1.1.481.2";

// Appends one explicit VR little endian element to `out`.
void PutText(std::string& out, uint16_t group, uint16_t element, std::string_view vr, std::string value);
void PutUS(std::string& out, uint16_t group, uint16_t element, uint16_t value);
void PutUL(std::string& out, uint16_t group, uint16_t element, uint32_t value);
void PutAT(std::string& out, uint16_t group, uint16_t element, uint16_t g, uint16_t e);
void PutBytes(std::string& out, uint16_t group, uint16_t element, std::string_view vr, std::string_view bytes);

class TDICOMEncoder {
public:
    TDICOMEncoder(std::filesystem::path file, DICOMInternalData data);
    virtual ~TDICOMEncoder() = default;
    // Writes the whole file; false with ErrorText when it could not be written.
    virtual bool EncodeEngine();
    std::string ErrorText;
    // The SOP Instance UID of the object written (made at construction).
    const std::string& InstanceUID() const { return instanceUID_; }

protected:
    // Preamble, "DICM" and the meta group of an object of `sopClass`.
    std::string FileMeta(std::string_view sopClass) const;
    bool WriteFile(const std::string& bytes);

    std::filesystem::path DICOMName;
    DICOMInternalData cAttrib;
    std::string instanceUID_;
};

// The dose grid to write: frames of rows of columns, in patient coordinates.
struct DoseGridOut {
    std::array<double, 3> position{};    // Image Position (Patient) of the first frame, mm
    std::array<double, 6> orientation{}; // row, then column cosines
    double rowSpacing = 0, colSpacing = 0; // mm between rows / columns
    std::vector<double> offsets;         // Grid Frame Offset Vector, relative, mm
    int32_t rows = 0, cols = 0;
    std::vector<uint16_t> pixels; // frames * rows * cols
    double scaling = 1;           // Dose Grid Scaling
    bool gray = true;             // Dose Units "GY", else "RELATIVE"
};

// The RT Dose grid of a dose volume: planes along y as frames, rows along z
// and columns along x of the volume, each pixel at the patient position of
// its voxel's centre through the patient frame of `ct` (the dose lies on the
// CT's grid). Frames are ordered so that their
// offsets ascend along the slice normal. Pixels are dose / scaling with the
// scaling maximum / 65535 (1 for a dose without a positive maximum).
DoseGridOut DoseGridOfVolume(const TDosVolume& dose, const TVolume& ct, bool gray);

class TDOSEEncoder : public TDICOMEncoder {
public:
    TDOSEEncoder(std::filesystem::path file, DICOMInternalData data, DoseGridOut grid);
    bool EncodeEngine() override;
    // The data set as written (after EncodeEngine); for tests.
    const std::string& Bytes() const { return bytes_; }

private:
    DoseGridOut grid_;
    std::string bytes_;
};

} // namespace voren::dicom

namespace voren {

// The name of a project's RT Dose export: "<folder>/<Id>-RTDOSE.dcm".
std::filesystem::path ProjectRTDoseFile(const std::filesystem::path& folder, const std::string& id);

// "The dose has been exported in DICOM format to the file: <file>" and, on a
// line of its own, the Dose Units written: "GY" (the dose in Gy) or
// "RELATIVE" (the simulated dose per history, in eV/g).
std::string RTDoseExportedText(const std::filesystem::path& file, bool gray);

// Writes the project's dose (on the grid of its CT `ct`) as an RT Dose to
// ProjectRTDoseFile. `gray`: the dose is in Gy. A project without a plan
// instance UID gets one, kept in its reference data. True with `message`
// naming the file written and the Dose Units it holds (RTDoseExportedText);
// false with `message` ("Unable to load the dose distribution", "Cannot
// retrieve internal DICOM data" or why the file could not be written); no
// file is left then.
bool ExportProjectRTDose(const std::filesystem::path& folder, const std::string& id, const TDosVolume* dose,
                         const TVolume* ct, bool gray, std::string& message);
// The same for the dose and CT of `project`, loaded first: a dose the
// project may not read as its own (ProjectDoseOf) is not loaded, its refusal
// is the `message` and nothing is written. An outdated dose
// (TProject::DoseIsOutdated) is written, and the message ends with its warning.
bool ExportProjectRTDose(const TProject& project, bool gray, std::string& message);

} // namespace voren
