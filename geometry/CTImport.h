#pragma once
// DICOM CT series import: the images of one series become the project's CT
// volume (".ctvh"/".ctvb"), with its DICOM reference data ("-ixdicom.dta")
// and, optionally, the default segmentation and engine geometry files.
//
// TDicomImport is the Qt-free model of the "DICOM Image Import" dialog and
// of the macro command "import.ct": it reads and checks the files, orders the
// slices along the patient axis and builds the volume in the project's frame
// (x along the image rows, y across the slices, z down the image columns,
// centred in x and y, starting at z = 0).
//
// Everything is built in a staging folder inside the project folder and
// moved in only when the whole import succeeded, so a refused or failed
// import leaves the project's CT and geometry as they were.
#include "dose/CTVolume.h"
#include "geometry/CTReplace.h"
#include "geometry/DicomDecoder.h"
#include "geometry/DicomHelpers.h"
#include "geometry/ProjectGeometry.h"
#include "model/EditCheck.h"
#include "model/Records.h"
#include "model/RgbaImage.h"
#include "model/UiServices.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace voren {

// Images one import takes at most.
inline constexpr int32_t MaxImportImages = 1024;

struct CTImportOptions {
    bool Reduce = true;   // images averaged down to 256 x 256 ("\reduce")
    bool Segment = true;  // default segmentation and geometry ("\segment")
    bool Compact = false; // half the number of slices ("\compact")
};

// What the import needs of the project.
class ICTImportProject {
public:
    virtual ~ICTImportProject() = default;
    // Folder, Id and the linac's geometry material count.
    virtual ProjectGeometry Geometry() const = 0;
    // The patient model is a CT.
    virtual bool HasCTModel() const = 0;
    // Asks whether the current CT data may be replaced (interactive import of
    // a project that already has a CT); false declines.
    virtual bool ConfirmDeleteCurrentCT() = 0;
    // Deletes the project's CT volume, segmentation, structure, geometry and
    // result files and resets the fields, without asking.
    virtual bool DeleteCurrentCTFiles() = 0;
    virtual void SetCommonIso(const T3DFPoint& iso) = 0;
    virtual bool SaveProject() = 0;
    // The project's DICOM reference data: the default reads its folder's file.
    virtual bool LoadReferenceData(dicom::DICOMInternalData& data) const;
    // Makes the staged files the project's CT data and saves the project with
    // them. The default goes through the calls above in turn (delete, move,
    // isocentre, save), for projects without files of their own; a project
    // with files commits the way a save does (CommitCTData): the old data go
    // only once the project file no longer claims them.
    virtual CTCommitResult CommitCT(const CTCommit& c);
};

// The patient positions, in the order they are looked up.
struct PatientPosition {
    const char* Code;
    const char* Name;
};
extern const std::array<PatientPosition, 8> PatientPositions;
// Index of the first code the text contains (a text without its padding
// blank also matches); 0 when none.
int32_t PatientPositionIndex(std::string_view text);

class TDicomImport {
public:
    explicit TDicomImport(ICTImportProject& project);
    ~TDicomImport();
    TDicomImport(const TDicomImport&) = delete;
    TDicomImport& operator=(const TDicomImport&) = delete;

    // One line of the dialog's memo.
    struct MemoLine {
        std::string Text;
        KindOfOutput Kind = koText;
    };

    // ---- interactive dialog
    std::vector<std::string> Files; // chosen in the main window
    CTImportOptions Options;        // the three check boxes
    std::vector<MemoLine> Memo;
    bool ImportOk = false;        // every check passed: "Import" is enabled
    bool OnInit = false;          // the files are being read
    int32_t OrientationIndex = 0; // the patient position shown
    bool ImportDone = false;      // the last Import succeeded

    // Showing the dialog: clean state, default options.
    void FormShow();
    // Reads and checks Files (once the dialog is visible).
    void StartImport();
    // The "Import" button: asks before replacing a CT, imports; true when the
    // dialog closes with the OK result (the import succeeded).
    bool ImportBtnClick();
    // Builds, saves and registers the volume, the geometry and the reference
    // data. True when the whole import succeeded.
    bool Import();
    // Closing: frees the decoders.
    void FormClose();

    // What the dialog shows.
    struct View {
        CTImportOptions Options;
        int32_t OrientationIndex = 0;
        bool ImportEnabled = false;
        // One title per thumbnail cell (the slice position in mm), in slice order.
        std::vector<std::string> CellTitles;
        std::vector<MemoLine> Memo;
    };
    View GetView() const;
    // The three check boxes.
    EditCheck SetReduce(bool on);
    EditCheck SetSegment(bool on);
    EditCheck SetCompact(bool on);

    // ---- macro command "import.ct"
    // Searches `DicomFolder` for the CT files of one series and imports them
    // with the options. Files named "*.dcm" in any letter case and files
    // without an extension (PACS media) are looked at. When the folder holds
    // no CT, the error line says what it holds instead; when it holds more
    // than one CT series, a warning names the one imported (the first met).
    // False when the command failed (the caller sets "Script.Error"); a macro
    // abort raises MacroAborted after cleaning up.
    bool Auto_Process(const CTImportOptions& options, const std::filesystem::path& DicomFolder);

    // ---- the same series again
    // Builds the volume of `files` with `options` as Import does, in memory:
    // nothing is written, said or asked (the checks' lines go to the memo
    // only, and a tilt is ignored, as it was when the stored CT was made).
    // Null when a check refuses the series.
    std::unique_ptr<TCTVolume> BuildInMemory(const std::vector<std::string>& files,
                                             const CTImportOptions& options);

    // ---- state of the read images
    int32_t imgCount = 0;
    std::vector<std::unique_ptr<dicom::CTImageDecoder>> dd; // accepted images in file order
    std::vector<double> Position;                           // z (mm) in slice order
    std::vector<int32_t> ImgIndex;                          // slice order: index into dd
    double tSizeX = 0, tSizeY = 0, tSizeZ = 0;              // stack extents (mm)

    // The SOP instance UIDs in volume order.
    void UIDsToLIst(std::vector<std::string>& list) const;
    // The memo line of one image.
    std::string ImgAttribLine(int32_t index) const;
    // The thumbnail of grid cell `index` (empty when it shows no image).
    RgbaImage CellImage(int32_t index) const;
    // The width and height (mm) of one pixel of that thumbnail: its column
    // and row spacing (1 each where the image gives none).
    void CellPixelSize(int32_t index, double& dx, double& dy) const;
    // Position name of the first image.
    std::string OrientationName() const;

    // Patient position in cm of pixel (column k, row j) of image `t`, slice s.
    T3DFPoint PixelToPatient(double k, double j, double s, int32_t t = 0) const;
    static T3DFPoint SwapYZ(const T3DFPoint& p) { return {p.X, p.Z, p.Y}; }
    T3DFPoint FlipSums(const T3DFPoint& Min, const T3DFPoint& Max) const;
    // The orientation of the volume's transform record: row cosines, s1, column
    // cosines, -1 feet first (else 1).
    std::array<double, 6> Orientation() const;
    // The volume's slice spacing (mm): the mean spacing of the ordered slices.
    double SliceSpacing() const;

private:
    struct Staging;

    void InitFunction();
    void CloseFunction();
    bool InitFunctionMacro(const std::filesystem::path& DicomFolder, std::vector<std::string>& autoFiles);
    bool ProcessFunction();
    // Algorithm steps.
    bool ReadImages(const std::vector<std::string>& files);
    bool CheckImage(const dicom::CTImageDecoder& d, const std::string& file);
    bool CheckOrientation();
    bool CheckUIDsErr();
    bool VolReOrdering();
    // Of images at one position (to 0.001 mm) the same image twice is left
    // out with a warning; different images are refused. Keeps Position and
    // ImgIndex in slice order.
    bool DropRepeatedImages();
    void ShowOrientation();
    std::unique_ptr<TCTVolume> BuildVolume(const ProjectGeometry& where, const CTImportOptions& opt);
    // Image t's CT numbers into the plane laid out along the patient axes
    // (columns along x, rows along y, the first at `low`, cm), through `lut`
    // (CT number of each 16-bit pixel value, PixelTable). Reads only: images
    // fill at once.
    void FillSlice(int32_t t, TSlice& plane, const T3DFPoint& low, const int16_t* lut) const;
    bool CreateDefaultGeometry(const ProjectGeometry& where, TCTVolume& vol);
    // The project's CT was imported from images by an earlier version's
    // rule (its header records none): imported again, the same CT keeps the
    // project's results.
    bool StoredCTIsEarlier() const;
    // The new volume is the stored CT voxel for voxel: only its header, which
    // records the rule, replaces the stored one; the project keeps its
    // structures, plan, dose, geometry and reference data.
    bool KeepStoredCT(Staging& staging, TCTVolume& vol);
    bool WriteReferenceData(const ProjectGeometry& where) const;
    bool Commit(Staging& staging, const CTImportOptions& opt, const TCTVolume& vol);

    // A line to the memo and, in macro mode, to the console (memoOnly: memo only).
    void Say(const std::string& text, KindOfOutput kind, bool memoOnly = false);
    // An error shown in a message box interactively, a console line in macro mode.
    void Refuse(const std::string& text, KindOfOutput macroKind);
    bool FeetFirst() const;
    const std::string& PosText() const;

    ICTImportProject& project_;
    bool quiet_ = false;    // BuildInMemory: nothing said or asked
    bool askLater_ = false; // the question before replacing the CT comes once the new one is compared
    std::vector<std::string> files_; // the file of each image of dd
    // Orientation of the series snapped to the axes (row, then column cosines).
    std::array<double, 6> axes_{1, 0, 0, 0, 1, 0};
};

// The macro command "import.ct": its flags "\reduce", "\segment" and
// "\compact" are the first three logical parameters of the current macro
// line. Imports the CT series found below `DicomFolder` (the project folder
// when empty); a failed import sets the line's result to "Script.Error". A
// macro abort raises MacroAborted.
bool ImportCTCommand(ICTImportProject& project, const std::filesystem::path& DicomFolder);

} // namespace voren
