#pragma once
// DICOM data that an earlier version placed on a project's CT by its frame
// rule (dose/PatientAxes.h: CurrentFrameRule). This version records the rule
// with every imported CT (".ctvh" key "Frame-Rule"), structure set (".sth"
// line "# Frame-Rule=") and plan isocentre ("-ixdicom.dta" key "FRAMEPLAN");
// data without it were placed by an earlier version:
//   - contours and plan isocentres half a voxel towards the lower indices
//     (the versions before pixel centres became voxel centres);
//   - a CT whose images have columns running against patient y
//     (1\0\0\0\-1\0) or rows running against it: those versions imported it
//     as the patient's mirror image (EarlierRuleMirrored), the versions
//     between them and this one as it is, and both wrote the same header,
//     structure descriptor and reference data. Its files cannot tell which
//     it is; its DICOM series can: imported again, the same voxels are the
//     same CT, the voxels of every row reversed the mirror image
//     (StoredCTCheck.h). The orientation is told from the CT header's
//     orientation record or, without one, from the reference data's image
//     orientation.
// Opening such a project says once what is off and what to do. A CT found
// to be the mirror image takes no structures, plan or RT Dose; one of which
// that cannot be told takes no structures or plan, and an RT Dose with a
// warning. Importing the CT again is the check, and harmless: the same CT
// keeps the project's results (TDicomImport::Import).
#include "dose/Volume.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace voren {

// Whether an earlier version's CT is the patient's mirror image, and what told it.
struct EarlierCTVerdict {
    int32_t Mirrored = 0;     // 1 the patient's mirror image, 0 not, -1 cannot be told
    std::string Orientation;  // the image orientation ("1\0\0\0\-1\0"); empty when none is recorded
    std::string SeriesFolder; // the folder whose DICOM series told it or was compared
    bool SeriesFound = false; // images of the CT's series were found there
};

struct EarlierFrameFindings {
    bool CTFromDicom = false;       // the project's CT was imported from DICOM images
    bool EarlierCT = false;         // ... by an earlier version's rule
    int32_t Mirrored = 0;           // such a CT: 1 the patient's mirror image, 0 not, -1 cannot be told
    std::string Orientation;        // the image orientation that told it
    std::string SeriesFolder;       // the folder of the DICOM series compared with it, if any
    bool SeriesFound = false;       // its series was found there
    bool EarlierStructures = false; // structures placed by an earlier rule
    bool EarlierIsocentres = false; // plan isocentres placed by an earlier rule
};

// The verdict on the CT `ct` of the project `id` in `folder` (its header
// read at least): for a CT this version imported, or one of an orientation
// every version placed alike, 0 at once. Otherwise its DICOM series is looked
// for below the project folder, then below `seriesFolder` (when given: the
// folder of the DICOM objects being placed on it), and imported in memory to
// compare; what a comparison decided is kept for the files as they are.
// Reads only.
EarlierCTVerdict EarlierCTMirrored(const TVolume& ct, const std::filesystem::path& folder,
                                   const std::string& id, const std::filesystem::path& seriesFolder = {});

// Looks at the CT header, the structure descriptor and the DICOM reference
// data of the project `id` in `folder`, and for a CT an earlier version may
// have mirrored at its DICOM series in the project folder; `hasPlan`: the
// project's fields come from an imported plan (its plan UID is set). Reads
// only.
EarlierFrameFindings FindEarlierFrame(const std::filesystem::path& folder, const std::string& id, bool hasPlan);

// The warnings said once when such a project is opened; none when nothing is off.
std::vector<std::string> EarlierFrameNotices(const EarlierFrameFindings& f);

// The refusal of an import of `what` ("structures", "a plan") onto the CT
// `ct` of the project `id` in `folder`: an earlier version's mirror image of
// the patient, or a CT of which that cannot be told. Empty when the import
// may go on. `seriesFolder`: where the imported object comes from (its CT
// series may be there).
std::string EarlierFrameRefusal(const TVolume& ct, const std::filesystem::path& folder, const std::string& id,
                                const std::string& what, const std::filesystem::path& seriesFolder = {});

// An RT Dose placed on such a CT: refused (Refusal) on the patient's mirror
// image; placed with the Warning on a CT of which that cannot be told; both
// empty otherwise.
struct EarlierFrameDoseCheck {
    std::string Refusal;
    std::string Warning;
};
EarlierFrameDoseCheck EarlierFrameRTDose(const TVolume& ct, const std::filesystem::path& folder,
                                         const std::string& id,
                                         const std::filesystem::path& seriesFolder = {});

} // namespace voren
