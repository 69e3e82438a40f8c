#pragma once
// DICOM helpers shared by the imports: the project's DICOM reference data
// ("-ixdicom.dta"), UID texts, decimal lists, the scan of a folder for the
// files of one series and modality, and the CT slice preview.
#include "geometry/DicomDecoder.h"
#include "geometry/DicomElement.h"
#include "model/RgbaImage.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace voren {
class TProject;
}

namespace voren::dicom {

// The patient, study, series and frame of reference of the imported CT, and
// the plan a plan import came from.
struct DICOMInternalData {
    std::string ixPatientFName, ixPatientLName, ixPatientSex, ixPatientBirth, ixPatientID;
    std::string ixStudyID, ixStudyDate, ixStudyTime, ixSeriesDate, ixSeriesTime;
    std::string ixStudyUID, ixSeriesUID, ixPlanSOP, ixPlanIns;
    std::string ixPosition, ixOrientation, ixFrameUID;
    // The frame rule the plan's isocentres were placed by ("2"; key
    // "FRAMEPLAN", written only when set: an earlier version's file has none).
    std::string ixPlanFrame;
};

// Sets the patient, study and series fields of data from a file's attributes.
void SetPatientStudySeries(DICOMInternalData& data, const CommonAttributes& c);

// The reference data file's name after the project Id.
inline constexpr std::string_view DICOMInternalDataSuffix = "-ixdicom.dta";
// prefix (project folder / Id) + "-ixdicom.dta".
std::filesystem::path DICOMInternalDataFile(const std::filesystem::path& prefix);
// The file's bytes: the 17 key=value lines (CR LF), and "FRAMEPLAN" when it is set.
std::string DICOMInternalDataText(const DICOMInternalData& data);
// Writes DICOMInternalDataText through a temporary file; false on any error.
bool SaveDICOMInternalData(const std::filesystem::path& prefix, const DICOMInternalData& data);
// Sets every field from its key (case-insensitive; a missing key gives an
// empty field). False, and data unchanged, when the file cannot be read.
bool LoadDICOMInternalData(const std::filesystem::path& prefix, DICOMInternalData& data);

// The reference data that the project's next save writes and commits with
// its project file (a plan import's: they belong to the plan the project
// holds in memory), kept with the project until then.
void SetPendingDICOMInternalData(TProject& project, const DICOMInternalData& data);
bool HasPendingDICOMInternalData(const TProject& project);
void DropPendingDICOMInternalData(TProject& project);
// The project's reference data: those waiting for its next save, else those
// of its folder's file. False, data unchanged, when there are neither.
bool LoadProjectDICOMInternalData(const TProject& project, DICOMInternalData& data);
// The anonymous data of a new project, with new UIDs and the current date and time.
DICOMInternalData DefaultDICOMInternalData();
bool WriteDefaultDICOMInternalData(const std::filesystem::path& prefix);
// Writes the default data only when prefix + "-ixdicom.dta" is missing
// (nothing stands there); true when the file is there afterwards.
bool EnsureDICOMInternalData(const std::filesystem::path& prefix);

// The root of every UID the program makes.
std::string_view DicomUidRoot();
// A new UID: the root and four random numbers below 10, 1000, 10000 and 10000.
std::string NewDicomUID();
// A random integer in [0, below) from the process-wide generator.
int32_t DicomRandom(int32_t below);

// The components joined without separators / with ".".
std::string UIDToString(const UID& uid);
std::string UIDToDotted(const UID& uid);
// Splits a dotted text into at most 63 components; an empty text changes
// nothing. Result: the number of components.
int32_t ParseUIDString(std::string_view text, UID& uid);
// The components of a dotted text joined without separators.
std::string UIDWithoutDots(std::string_view text);
// A backslash-separated decimal list, converted as DS values are.
std::vector<double> ParseDSValues(std::string_view text);

// The series remembered by one folder scan.
struct DicomScanState {
    bool haveSeries = false;
    std::string seriesUID;
};
// True when the file decodes, has the modality (exactly) and belongs to the
// series of the scan (the series of the first qualifying file), and for a file
// whose transfer syntax hides its data set (big endian, deflated), so that an
// import refuses it rather than miss it.
bool IsDICOMOfModality(DicomScanState& scan, const std::filesystem::path& file, std::string_view modality);

// The files of one modality and series that a folder scan met.
struct DicomSeriesFound {
    std::string Modality;  // as the files give it
    std::string SeriesUID; // dotted
    int64_t Files = 0;
};
// Everything a folder scan looked at.
struct DicomFolderSurvey {
    std::vector<DicomSeriesFound> Series; // in the order first met
    int64_t NotDicom = 0;                 // candidates that do not decode as DICOM
    int64_t Candidates = 0;
    // "20 MR files (series 1.2.3), 1 RTSTRUCT file" of every series but those
    // of `modality` and series `taken` (none left out when both are empty);
    // "no DICOM files" when there is nothing to name.
    std::string Describe(std::string_view modality = {}, std::string_view taken = {}) const;
};
// The error line of an import that found no file of its modality, with what
// the folder holds instead: "Error: DICOM-RTDOSE files not found! The folder
// holds 12 CT files (series 1.2.3), 1 RTPLAN file (series 1.2.4)".
std::string FilesNotFoundText(std::string_view what, const DicomFolderSurvey& survey);

// A file the folder scans look at: its name ends with ".dcm" in any letter
// case, or has no extension (as on PACS media: IM000123).
bool IsDicomFileName(const std::filesystem::path& file);
// Clears `list` and fills it with the files below `folder` with a DICOM file
// name that belong to the first series of that modality met, in name order
// (folders depth first). `pump`, when set, is called about 20 times.
// `survey`, when given, receives what the scan met.
void FindDICOMFiles(const std::filesystem::path& folder, std::vector<std::string>& list,
                    std::string_view modality, const std::function<void()>& pump = {},
                    DicomFolderSurvey* survey = nullptr);

// Clears `list` and fills it with the files below `folder` with a DICOM file
// name of that modality and of the series `seriesUID` (dotted), in the order
// of FindDICOMFiles. An empty UID finds nothing.
void FindDICOMSeriesFiles(const std::filesystem::path& folder, std::vector<std::string>& list,
                          std::string_view modality, std::string_view seriesUID);

// Range of the rescaled values (truncated, within the signed 16-bit range) of
// 16-bit little-endian or 8-bit unsigned pixels. 16-bit pixels are signed, or
// as `attrib` describes them (Pixel Representation, Bits Stored) when given.
// An empty buffer leaves 32767 and -32767.
void GetPixelRange(const ByteBuffer& pixels, double slope, double intercept, int16_t& min, int16_t& max,
                   bool is16bit, const ImageAttributes* attrib = nullptr);
// Range of the stored values of 16-bit pixels as `attrib` describes them.
void GetStoredRange(const ByteBuffer& pixels, const ImageAttributes& attrib, int32_t& min, int32_t& max);

// Largest preview drawn (pixels).
inline constexpr int64_t kMaxPreviewPixels = int64_t{8192} * 8192;
// Grey picture of a slice through the window lo..hi of stored values (16-bit
// pixels read as the attributes' Pixel Representation and Bits Stored say,
// signed when not given): nCols x
// nRows, row 0 at the top. Pixels the buffer does not hold are black; an
// empty picture for an empty buffer or an impossible size.
RgbaImage DrawCTSlice(const ByteBuffer& pixels, const CTAttributes& attrib, int32_t lo, int32_t hi);

// The size on screen of a picture of `cols` x `rows` pixels, each `dx` wide
// and `dy` high (any length unit), as large as a box of `boxW` x `boxH`
// holds without distortion: its sides keep the ratio of the lengths it
// shows, so a slice of 300 x 200 mm is 1.5 times as wide as high whatever
// its pixel counts. A spacing that is not a positive number counts as 1;
// each side is at least 1 pixel (0 x 0 for an empty picture or box).
struct PreviewSize {
    int Width = 0, Height = 0;
};
PreviewSize FitPreview(int cols, int rows, double dx, double dy, int boxW, int boxH);

} // namespace voren::dicom
