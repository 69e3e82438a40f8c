#pragma once
// DICOM data that an earlier version placed on a project's CT by its frame
// rule (dose/PatientAxes.h: CurrentFrameRule). This version records the rule
// with every imported CT (".ctvh" key "Frame-Rule"), structure set (".sth"
// line "# Frame-Rule=") and plan isocentre ("-ixdicom.dta" key "FRAMEPLAN");
// data without it were placed by an earlier version:
//   - contours and plan isocentres half a voxel towards the lower indices;
//   - a CT whose images have columns running against patient y
//     (1\0\0\0\-1\0) or rows running against it imported as the patient's
//     mirror image (EarlierRuleMirrored), told from the CT header's
//     orientation record or, without one, from the reference data's image
//     orientation.
// Opening such a project says once what is off and what to do; structure,
// plan and RT Dose imports onto a mirrored CT (or one of which that cannot be
// told) are refused until the CT is imported again.
#include "dose/Volume.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace voren {

struct EarlierFrameFindings {
    bool CTFromDicom = false;       // the project's CT was imported from DICOM images
    bool EarlierCT = false;         // ... by an earlier version's rule
    int32_t Mirrored = 0;           // such a CT: 1 the patient's mirror image, 0 not, -1 cannot be told
    std::string Orientation;        // the image orientation that told it
    bool EarlierStructures = false; // structures placed by an earlier rule
    bool EarlierIsocentres = false; // plan isocentres placed by an earlier rule
};

// Looks at the CT header, the structure descriptor and the DICOM reference
// data of the project `id` in `folder`; `hasPlan`: the project's fields come
// from an imported plan (its plan UID is set). Reads only.
EarlierFrameFindings FindEarlierFrame(const std::filesystem::path& folder, const std::string& id, bool hasPlan);

// The warnings said once when such a project is opened; none when nothing is off.
std::vector<std::string> EarlierFrameNotices(const EarlierFrameFindings& f);

// The refusal of an import of `what` ("structures", "a plan", "an RT Dose") onto the CT `ct`
// of the project `id` in `folder`: an earlier version's mirror image of the
// patient, or a CT of which that cannot be told. Empty when the import may go on.
std::string EarlierFrameRefusal(const TVolume& ct, const std::filesystem::path& folder, const std::string& id,
                                const std::string& what);

} // namespace voren
