#pragma once
// DICOM RT Structure Set import: the selected ROIs of one structure set
// become the structures of the project's structure volume (one mask bit
// each, with their contours), the CT is enlarged when contours leave it and
// its CT numbers overridden inside structures or outside the body.
//
// TStrImport is the Qt-free model of the "DICOM-RT STRUCT Import" dialog and
// of the macro command "import.structures". Contour points are mapped into
// the CT's model frame by PatientFrame, the same mapping every other DICOM
// import and export uses.
#include "dose/CTVolume.h"
#include "dose/StrucVolume.h"
#include "geometry/CTReplace.h"
#include "geometry/PatientFrame.h"
#include "geometry/ProjectGeometry.h"
#include "geometry/RTStructDecoder.h"
#include "geometry/StrPolygon.h"
#include "model/EditCheck.h"
#include "model/RgbaImage.h"
#include "model/UiServices.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace voren {

// What the structure import needs of the project.
class IStructImportProject {
public:
    virtual ~IStructImportProject() = default;
    // Folder, Id and the linac's geometry material count.
    virtual ProjectGeometry Geometry() const = 0;
    // The segmentation (segment s3) is marked calculated.
    virtual bool SegmentationCalculated() const = 0;
    // The CT changed under a calculated segmentation: segments s2 and s3 are
    // marked active and changed and the main window learns of it (it saves
    // the project in macro mode). True when the project was saved.
    virtual bool SegmentsChanged() = 0;
    // Commits the import's new files with the project file (a project uses
    // CommitStructureData). This default of a stand-in moves them in, drops
    // the old geometry and, when the CT changed under a calculated
    // segmentation, calls SegmentsChanged.
    virtual CTCommitResult CommitStructures(const StructCommit& c);
};

struct StructImportOptions {
    bool AirOutsideBody = false; // "\airoutbody"
    bool FillBody = false;       // "\fillbody"
    bool Segment = false;        // "\segment"
};

// One CT override: voxels of the structure get the CT number.
struct CTOverride {
    int32_t structure = 0;
    int16_t value = 0;
};
// The CT overrides in one pass over `count` voxels, with the result of
// applying them one after the other: air (0) outside the body structure
// (airOutside), the body's CT number inside it (fillBody), then each override
// in list order (a later one wins). body < 0: no body rule.
void ApplyCTOverrides(int16_t* ct, const uint64_t* masks, int64_t count, int32_t body, bool airOutside,
                      bool fillBody, int16_t bodyValue, const std::vector<CTOverride>& list);

// DICOM contour point (mm) to the CT frame (mm): (u along x, w along z, v along y).
T3DFPoint ContourPointToCT(const PatientFrame& frame, const dicom::Triplet& p);

// A contour this close (in planes) to half way between two planes is a tie.
inline constexpr double kPlaneTieTolerance = 0.01;
// Contours whose heights differ by less than this (cm) lie at one height.
inline constexpr double kSameHeightCm = 1e-6;

// The plane of each contour of one structure (-1: not stored). `position` is
// the contour's position in planes (plane centres at whole numbers), `height`
// its height; `planes` the number of planes. Contours at one height go to
// one plane together. A height goes to the nearest plane; of several heights
// nearest one plane the one closest to it is stored (the first of equally
// close ones), the others are not. A height half way between two planes (a
// tie) goes to the plane towards `tieUp` (true: the higher plane index), or
// to the other one when that plane lies outside the CT or holds another
// height; ties are placed after the other heights, the foremost in the tie
// direction first, so that a tie never takes a plane from a contour nearer it
// and a tie pushed back passes the push on. `outside` is set when a contour
// was left out because it lies beyond the planes.
std::vector<int32_t> ContourPlanes(const std::vector<double>& position, const std::vector<double>& height,
                                   int32_t planes, bool& outside, bool tieUp = true);

// The tie direction of a CT's planes in patient terms: true when the higher
// plane index lies towards the higher DICOM patient coordinate along the
// slice axis (superior, the head, for axial slices; the patient's left for
// sagittal and posterior for coronal ones), whatever the patient position.
bool PlanesRiseTowardsPatientPlus(const PatientFrame& frame);

class TStrImport {
public:
    explicit TStrImport(IStructImportProject& project);
    ~TStrImport();
    TStrImport(const TStrImport&) = delete;
    TStrImport& operator=(const TStrImport&) = delete;

    // ---- state
    std::string FileName;
    std::unique_ptr<dicom::RTStructDecoder> dd;
    std::unique_ptr<TCTVolume> CTVOL;
    std::unique_ptr<TStrucVolume> STRVOL;
    bool ImportOk = false;
    bool SaveCT = false;
    int32_t Body = -1;
    // Preview scale of the decoded contours (mm).
    double aMin = 0, aMax = 0, ResZ = 0;
    int32_t MaxC = 0;
    // Decoded position -> new structure index, -1 when not imported.
    std::vector<int32_t> StructureOf;

    // ---- interactive dialog
    bool ClearOutBody = false; // "Set to air any CT voxel outside body contour"
    // Interactive progress of one ROI: (stored contours, contours of the ROI, text).
    std::function<void(int32_t, int32_t, const std::string&)> Progress;
    int32_t BodyChoice = -1;   // the entry chosen in the body list

    // Showing the dialog with the project's CT (owned from now on).
    void FormShow(std::unique_ptr<TCTVolume> ct);
    // Decodes FileName; false (with the message) when it is no RT Structure Set.
    bool StartImport();
    // The ROI grid: one row per decoded position.
    struct RoiRow {
        bool Import = false, ModifyCT = false;
        std::string Number, ID, Name, Type, HU, Vertices;
        uint8_t R = 0, G = 0, B = 0;
    };
    std::vector<RoiRow> Rows() const;
    std::vector<std::string> BodyList() const;
    // Cells of the contour preview (at most kMaxPreviewCells).
    static constexpr int32_t kMaxPreviewCells = 400;
    int32_t PreviewCellCount() const;
    // Preview cell c (height zMin + c * ResZ): black, with the first contour of
    // every position near that height drawn as points in its colour.
    RgbaImage PreviewCell(int32_t c, int32_t width, int32_t height) const;
    // The caption of cell c: "c, z".
    std::string PreviewCaption(int32_t c) const;
    void SetActive(int32_t position, bool on);
    void SetModifyCT(int32_t position, bool on);
    void SelectAll(bool on);
    // The "HU" cell: a number (truncated) for the observation of the row's ROI.
    EditCheck SetHU(int32_t position, const std::string& text);
    // The "Import" button: the 64-structure check, then DoImport.
    bool ImportClick();
    // False (with the warning) when more than 64 ROIs are selected.
    bool CheckSelectionCount();
    void FormClose();

    // ---- steps
    bool DoImport(const StructImportOptions& macroOptions = {});
    void EnlargeCT();
    void TransformContours();
    void calROILimits(bool v2p, bool all);
    int32_t ObservationIndex(int32_t Number) const;
    int32_t ContourIndex(int32_t Number) const;
    int32_t IdentifyBODY() const;
    int32_t AddStructureItem(int32_t r, int32_t c, int32_t o);
    // Marks structure ns in plane `Plane` over the cells the contours of that
    // plane cover as one region (RasterizeRegion: holes and islands).
    void RasterizeContours(const std::vector<std::vector<T3DVertex>>& Contours, int32_t Plane, int32_t ns);
    // The default geometry of `ct` made in `where`.
    bool CreateDefaultGeometry(TCTVolume& ct, const ProjectGeometry& where);
    bool AskNewSegmentation();

    // ---- macro command
    bool Auto_Process(const StructImportOptions& options, const std::filesystem::path& DicomFolder);
    bool InitFunction(const std::filesystem::path& DicomFolder);
    bool ProcessFunction(const StructImportOptions& options);
    void CloseFunction();
    bool LoadCT();

private:
    // A message: a console line of the kind in macro mode, else a message box.
    void ShowImportMessage(const std::string& text, KindOfOutput kind);
    void WarnOtherFrame();
    bool ImportRoi(int32_t r, int32_t c, int32_t o);
    void ApplyOverrides(int32_t bodyStructure, bool airOutside, bool fillBody,
                        const std::vector<int32_t>& overrides);

    IStructImportProject& project_;
    PatientFrame frame_;
    std::vector<uint8_t> cells_;
    bool transformed_ = false;
};

// The macro command "import.structures": its flags "\airoutbody",
// "\fillbody" and "\segment" are the first three logical parameters of the
// current macro line. Imports the first RT Structure Set found below
// `DicomFolder` (the project folder when empty); a failed import sets the
// line's result to "Script.Error". A macro abort raises MacroAborted.
bool ImportStructuresCommand(IStructImportProject& project, const std::filesystem::path& DicomFolder);

} // namespace voren
