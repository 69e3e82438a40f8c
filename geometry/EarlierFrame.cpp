#include "geometry/EarlierFrame.h"

#include "dose/CTVolume.h"
#include "dose/PatientAxes.h"
#include "dose/StrucVolume.h"
#include "geometry/DicomHelpers.h"
#include "model/Format.h"
#include "model/StringUtils.h"

#include <system_error>

namespace voren {

namespace fs = std::filesystem;

namespace {

// The orientation record that tells whether an earlier version mirrored the
// CT: the header's own, or without one the reference data's image
// orientation ("%d\%d\0\%d\%d\0", the snapped cosines).
int32_t MirroredBy(const TVolume& ct, const fs::path& folder, const std::string& id, std::string& orientation) {
    const int32_t m = EarlierRuleMirrored(ct.vTransform.Orientation);
    if (m >= 0) {
        orientation = ImageOrientationText(ct.vTransform.Orientation);
        return m;
    }
    dicom::DICOMInternalData ref;
    if (!dicom::LoadDICOMInternalData(folder / id, ref)) return -1;
    const sList parts = SplitByChar(ref.ixOrientation, '\\');
    double c[6] = {0, 0, 0, 0, 0, 0};
    if (parts.size() != 6) return -1;
    for (size_t i = 0; i < 6; ++i)
        if (!ParseDouble(parts[i], c[i])) return -1;
    // Whether the images were head or feet first does not change what the
    // earlier rule mirrored.
    const std::array<double, 6> o{c[0], c[1], 1, c[3], c[4], 1};
    const int32_t r = EarlierRuleMirrored(o);
    if (r >= 0) orientation = ImageOrientationText(o);
    return r;
}

bool EarlierDicomCT(const TVolume& ct) {
    return ct.UIDCount > 0 && ct.vTransform.FrameRule < CurrentFrameRule;
}

} // namespace

EarlierFrameFindings FindEarlierFrame(const fs::path& folder, const std::string& id, bool hasPlan) {
    EarlierFrameFindings f;
    std::error_code ec;
    if (!fs::exists(folder / (id + ".ctvh"), ec)) return f;
    TCTVolume ct(folder.string(), id);
    ct.LoadHeaderFromFile();
    // (A CT not made from images, a slab phantom, records no image identifiers.)
    if (ct.Error > 0 || ct.UIDCount <= 0) return f;
    f.CTFromDicom = true;
    f.EarlierCT = EarlierDicomCT(ct);
    if (f.EarlierCT) f.Mirrored = MirroredBy(ct, folder, id, f.Orientation);
    if (fs::exists(folder / (id + ".sth"), ec)) {
        TStrucVolume sv(folder.string(), id);
        sv.LoadDescriptor();
        f.EarlierStructures = sv.Error == 0 && sv.StrCount > 0 && sv.FrameRule < CurrentFrameRule;
    }
    if (hasPlan) {
        dicom::DICOMInternalData ref;
        int32_t rule = 0;
        f.EarlierIsocentres = !dicom::LoadDICOMInternalData(folder / id, ref) || !ParseInt(ref.ixPlanFrame, rule) ||
                              rule < CurrentFrameRule;
    }
    return f;
}

std::vector<std::string> EarlierFrameNotices(const EarlierFrameFindings& f) {
    std::vector<std::string> out;
    if (!f.CTFromDicom) return out;
    if (f.EarlierCT && f.Mirrored == 1) {
        out.push_back("Warning: The CT of this project was imported by an earlier version and may be the patient's "
                      "mirror image (image orientation " +
                      f.Orientation +
                      "): versions before the last one imported such CTs with right and left exchanged, and so the "
                      "structures, plan isocentres and doses placed on them; its files cannot tell which version "
                      "it was. Import the CT again; until then no structures, plan or RT Dose are imported onto it.");
        return out;
    }
    if (f.EarlierCT && f.Mirrored < 0) {
        out.push_back("Warning: The CT of this project was imported by an earlier version, which imported some image "
                      "orientations as the patient's mirror image; whether this CT is one cannot be told from its "
                      "files (they record no image orientation). Import the CT again; until then no structures, "
                      "plan or RT Dose are imported onto it.");
        return out;
    }
    if (f.EarlierStructures || f.EarlierIsocentres) {
        const std::string what = f.EarlierStructures && f.EarlierIsocentres ? "structures and plan isocentres"
                                 : f.EarlierStructures                      ? "structures"
                                                                            : "plan isocentres";
        out.push_back("Warning: The " + what +
                      " of this project were imported by an earlier version: they sit half a voxel off the CT "
                      "voxels that hold them when it was one before the last (its files cannot tell). Import the CT "
                      "again, with its structures and plan, to place them on its voxels.");
    }
    return out;
}

std::string EarlierFrameRefusal(const TVolume& ct, const fs::path& folder, const std::string& id,
                                const std::string& what) {
    if (!EarlierDicomCT(ct)) return {};
    std::string orientation;
    const int32_t m = MirroredBy(ct, folder, id, orientation);
    if (m == 0) return {};
    if (m == 1)
        return "Error: The project's CT was imported by an earlier version and may be the patient's mirror image "
               "(image orientation " +
               orientation + "): import the CT again before importing " + what + " onto it";
    return "Error: The project's CT was imported by an earlier version, and whether it is the patient's mirror image "
           "cannot be told from its files: import the CT again before importing " +
           what + " onto it";
}

} // namespace voren
