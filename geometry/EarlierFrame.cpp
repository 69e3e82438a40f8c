/*
 * Decides whether a stored CT made from DICOM images under an older frame rule may be the
 * patient's mirror image, and words the answer as notices, refusals or warnings. The verdict comes
 * in steps of rising cost: the frame rule, the recorded orientation, then a comparison with the
 * DICOM series. Mirrored has three states throughout: 1 mirrored, 0 not mirrored, -1 cannot be
 * told. FindEarlierFrame carries the verdict into findings that EarlierFrameNotices turns into
 * text, while the refusal and RT Dose checks ask for it directly. Decisive comparisons are kept in
 * one mutex-guarded map for the life of the process.
 */
#include "geometry/EarlierFrame.h"

#include "dose/CTVolume.h"
#include "dose/PatientAxes.h"
#include "dose/StrucVolume.h"
#include "geometry/DicomHelpers.h"
#include "geometry/StoredCTCheck.h"
#include "model/Format.h"
#include "model/StringUtils.h"

#include <map>
#include <mutex>
#include <system_error>
#include <tuple>

#include <sys/stat.h>

namespace voren {

namespace fs = std::filesystem;

namespace {

// The orientation record that tells whether an earlier version may have
// mirrored the CT: the header's own, or without one the reference data's
// image orientation ("%d\%d\0\%d\%d\0", the snapped cosines). 1 the rule of
// some earlier versions mirrored it, 0 no version did, -1 no record.
int32_t EarlierRuleOf(const TVolume& ct, const fs::path& folder, const std::string& id,
                      std::string& orientation) {
    // The header's orientation goes first; the reference data is read only when the rule has no
    // answer for it.
    const int32_t m = EarlierRuleMirrored(ct.vTransform.Orientation);
    if (m >= 0) {
        orientation = ImageOrientationText(ct.vTransform.Orientation);
        return m;
    }
    dicom::DICOMInternalData ref;
    if (!dicom::LoadDICOMInternalData(folder / id, ref)) return -1;
    const sList parts = SplitByChar(ref.ixOrientation, '\\');
    double c[6] = {0, 0, 0, 0, 0, 0};
    // Another count of parts, or below a part that is no number, counts as no record, so the
    // caller goes on to the series comparison.
    if (parts.size() != 6) return -1;
    for (size_t i = 0; i < 6; ++i)
        if (!ParseDouble(parts[i], c[i])) return -1;
    // Whether the images were head or feet first does not change what the
    // earlier rule mirrored.
    const std::array<double, 6> o{c[0], c[1], 1, c[3], c[4], 1};
    // For "1\0\0\0\-1\0" the rule is asked about {1, 0, 1, 0, -1, 1}: the third and sixth parts
    // must parse but their values are not used.
    const int32_t r = EarlierRuleMirrored(o);
    // Without an answer the text stays as the caller passed it, and an empty one makes WhyUntold
    // say that no orientation is recorded.
    if (r >= 0) orientation = ImageOrientationText(o);
    return r;
}

bool EarlierDicomCT(const TVolume& ct) {
    return ct.UIDCount > 0 && ct.vTransform.FrameRule < CurrentFrameRule;
}

// What a comparison with a series decided, kept for the files as they were:
// the project's header, voxels and reference data by their identity, and the
// folder compared.
using FileStamp = std::tuple<uint64_t, uint64_t, int64_t, int64_t, int64_t>;
using DecisionKey = std::tuple<std::string, std::string, FileStamp, FileStamp, FileStamp>;

// Device, inode, size and modification time to the nanosecond stand for the content, so a file
// replaced or rewritten normally gets another stamp. A file that cannot be read gets size -1,
// which no real file has, so its later appearance changes the key as well.
FileStamp StampOf(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {0, 0, -1, 0, 0};
    return {uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size), int64_t(st.st_mtim.tv_sec),
            int64_t(st.st_mtim.tv_nsec)};
}

// Held for the lookup and for the insertion but not during the comparison, so a long comparison
// does not block other threads. Two threads may then compare the same CT at once, and each stores
// its result under the same key.
std::mutex decisionsLock;
// Returns a reference to the shared map, so decisionsLock must be held for as long as the map or
// an iterator into it is used. Entries are not removed: when a file changes, the old entry stays
// and the new key misses it.
std::map<DecisionKey, StoredCTMatch>& Decisions() {
    static std::map<DecisionKey, StoredCTMatch> decisions;
    return decisions;
}

SeriesComparison CompareWithSeriesIn(const fs::path& folder, const std::string& id,
                                     const fs::path& seriesFolder) {
    // The stamps are taken before the comparison, so if a project file changes while it runs, the
    // result is filed under the old state and not under the new one.
    const DecisionKey key{(folder / id).string(), seriesFolder.string(), StampOf(folder / (id + ".ctvh")),
                          StampOf(folder / (id + ".ctvb")),
                          StampOf(fs::path(folder / id).concat("-ixdicom.dta"))};
    {
        // A hit can report the series as found, because only found comparisons are stored.
        const std::lock_guard<std::mutex> hold(decisionsLock);
        if (const auto it = Decisions().find(key); it != Decisions().end()) return {true, it->second};
    }
    const SeriesComparison c = CompareStoredCTWithSeries(folder, id, seriesFolder);
    // Undecided outcomes are not kept, so a series copied into the folder later is noticed at the
    // next call.
    if (c.Found && (c.Match == StoredCTMatch::Same || c.Match == StoredCTMatch::Mirror)) {
        const std::lock_guard<std::mutex> hold(decisionsLock);
        Decisions()[key] = c.Match;
    }
    return c;
}

// A path that cannot be resolved comes back empty, and two such failures would compare equal; the
// error codes make that "not the same", which at worst costs a second comparison.
bool SameFolder(const fs::path& a, const fs::path& b) {
    std::error_code e1, e2;
    return fs::weakly_canonical(a, e1) == fs::weakly_canonical(b, e2) && !e1 && !e2;
}

// " (image orientation 1\0\0\0\-1\0)", or nothing when none is recorded.
std::string OrientationPart(const std::string& orientation) {
    return orientation.empty() ? std::string() : " (image orientation " + orientation + ")";
}

// Why it cannot be told: the files, and the series that was not at hand or
// that did not give this CT.
std::string WhyUntold(const std::string& orientation, const std::string& seriesFolder, bool seriesFound) {
    // The text continues a sentence after a colon, hence the small first letter and no closing
    // full stop.
    std::string why =
        orientation.empty()
            ? "its files record no image orientation"
            : "of the earlier versions some imported CTs of its image orientation (" + orientation +
                  ") with right and left exchanged and others as they are, and their files are the same "
                  "either way";
    if (seriesFound)
        why += "; its DICOM series in " + seriesFolder + " gives another CT (another grid or content)";
    else
        why += "; its DICOM series is not at hand to compare";
    return why;
}

// What the check is and that it is harmless.
const char* const kTheCheck =
    "Importing the CT again from its DICOM series tells it and is harmless: where the new CT equals this one "
    "voxel for voxel, the project keeps its structures, plan and dose and only records how the CT was "
    "placed; where it differs, this CT was a mirror image and the import replaces it and its results.";

} // namespace

// Settles the verdict from the first source that can. A CT that is not an earlier DICOM import, or
// whose orientation no version mirrored, returns before any voxel comparison.
EarlierCTVerdict EarlierCTMirrored(const TVolume& ct, const fs::path& folder, const std::string& id,
                                   const fs::path& seriesFolder) {
    EarlierCTVerdict v;
    if (!EarlierDicomCT(ct)) return v;
    const int32_t rule = EarlierRuleOf(ct, folder, id, v.Orientation);
    if (rule == 0) return v;
    // Rule 1 and a missing record both start as untold: rule 1 means only that some versions
    // mirrored this orientation, so the series has to prove it either way.
    v.Mirrored = -1;
    // The stored CT compared with its series: in the project folder, then
    // where the objects placed on it come from.
    std::vector<fs::path> where{folder};
    // The project folder given again under another spelling is not compared twice.
    if (!seriesFolder.empty() && !SameFolder(seriesFolder, folder)) where.push_back(seriesFolder);
    for (const fs::path& f : where) {
        const SeriesComparison c = CompareWithSeriesIn(folder, id, f);
        if (!c.Found) continue;
        // Recorded before the match is looked at, so an undecided verdict can still name the
        // series that gave another CT. With two such folders the last one is named.
        v.SeriesFolder = f.string();
        v.SeriesFound = true;
        if (c.Match == StoredCTMatch::Same) {
            v.Mirrored = 0;
            return v;
        }
        if (c.Match == StoredCTMatch::Mirror) {
            v.Mirrored = 1;
            return v;
        }
    }
    return v;
}

// Gathers the findings from the project's files. Without a CT header, with one that fails to load,
// or for a CT without image identifiers, they stay at their defaults and EarlierFrameNotices gives
// nothing.
EarlierFrameFindings FindEarlierFrame(const fs::path& folder, const std::string& id, bool hasPlan) {
    EarlierFrameFindings f;
    std::error_code ec;
    // With the error code an unreachable folder counts as having no CT instead of throwing.
    if (!fs::exists(folder / (id + ".ctvh"), ec)) return f;
    TCTVolume ct(folder.string(), id);
    ct.LoadHeaderFromFile();
    // (A CT not made from images, a slab phantom, records no image identifiers.)
    if (ct.Error > 0 || ct.UIDCount <= 0) return f;
    f.CTFromDicom = true;
    f.EarlierCT = EarlierDicomCT(ct);
    if (f.EarlierCT) {
        const EarlierCTVerdict v = EarlierCTMirrored(ct, folder, id);
        f.Mirrored = v.Mirrored;
        f.Orientation = v.Orientation;
        f.SeriesFolder = v.SeriesFolder;
        f.SeriesFound = v.SeriesFound;
    }
    if (fs::exists(folder / (id + ".sth"), ec)) {
        TStrucVolume sv(folder.string(), id);
        sv.LoadDescriptor();
        // Structures that fail to load, or an empty set, are not reported as earlier.
        f.EarlierStructures = sv.Error == 0 && sv.StrCount > 0 && sv.FrameRule < CurrentFrameRule;
    }
    if (hasPlan) {
        dicom::DICOMInternalData ref;
        int32_t rule = 0;
        // Here doubt counts the other way: missing reference data or a frame rule that is no
        // number marks the isocentres as earlier. The order matters, since ixPlanFrame is read
        // only after the load succeeded and rule only after it parsed.
        f.EarlierIsocentres = !dicom::LoadDICOMInternalData(folder / id, ref) ||
                              !ParseInt(ref.ixPlanFrame, rule) || rule < CurrentFrameRule;
    }
    return f;
}

// Gives one notice at most, the gravest first: a proven mirror image, then an untold one, then the
// half voxel offset. The first two return early because importing the CT again comes before
// anything placed on it.
std::vector<std::string> EarlierFrameNotices(const EarlierFrameFindings& f) {
    std::vector<std::string> out;
    if (!f.CTFromDicom) return out;
    if (f.EarlierCT && f.Mirrored == 1) {
        out.push_back(
            "Warning: The CT of this project is the patient's mirror image: the earlier version that "
            "imported it exchanged right and left" +
            OrientationPart(f.Orientation) + ", as its DICOM series in " + f.SeriesFolder +
            " shows voxel for voxel; the structures, plan isocentres and doses placed on it are mirrored "
            "with it. Import the CT again: it replaces this CT, and its structures, plan and dose go with "
            "it. Until then no structures, plan or RT Dose are imported onto it.");
        return out;
    }
    if (f.EarlierCT && f.Mirrored < 0) {
        out.push_back(
            "Warning: The CT of this project was imported by an earlier version, and whether it is the "
            "patient's mirror image cannot be told: " +
            WhyUntold(f.Orientation, f.SeriesFolder, f.SeriesFound) + ". " + kTheCheck +
            " Until then no structures or plan are imported onto it, and an RT Dose compared with its dose "
            "is compared with this warning.");
        return out;
    }
    // Reached with a CT of the current rule, or an earlier one found not to be mirrored.
    if (f.EarlierStructures || f.EarlierIsocentres) {
        const std::string what = f.EarlierStructures && f.EarlierIsocentres ? "structures and plan isocentres"
                                 : f.EarlierStructures                      ? "structures"
                                                                            : "plan isocentres";
        out.push_back(
            "Warning: The " + what +
            " of this project were imported by an earlier version: they sit half a voxel off the CT voxels "
            "that hold them when it was one before the last (its files cannot tell). Import the CT again, "
            "with its structures and plan, to place them on its voxels.");
    }
    return out;
}

namespace {

// Only for a verdict with Mirrored 1, which EarlierCTMirrored sets together with the series folder
// named here. The text takes `what` with its article, as in "before importing an RT Dose onto it".
std::string MirroredRefusal(const EarlierCTVerdict& v, const std::string& what) {
    return "Error: The project's CT is the patient's mirror image (the earlier version that imported it "
           "exchanged right and left" +
           std::string(v.Orientation.empty() ? "" : "; image orientation " + v.Orientation) +
           ", as its DICOM series in " + v.SeriesFolder + " shows): import the CT again before importing " +
           what + " onto it";
}

// The check, said briefly where a step refuses or warns.
const char* const kTheCheckBriefly =
    "where the new CT equals this one voxel for voxel, the project keeps its structures, plan and dose; "
    "where it differs, this CT was a mirror image";

} // namespace

// An empty result lets the import go ahead. Both a mirrored and an untold CT refuse, because what
// is placed on a mirrored CT would be mirrored with it.
std::string EarlierFrameRefusal(const TVolume& ct, const fs::path& folder, const std::string& id,
                                const std::string& what, const fs::path& seriesFolder) {
    const EarlierCTVerdict v = EarlierCTMirrored(ct, folder, id, seriesFolder);
    if (v.Mirrored == 0) return {};
    if (v.Mirrored == 1) return MirroredRefusal(v, what);
    return "Error: The project's CT was imported by an earlier version, and whether it is the patient's "
           "mirror image" +
           OrientationPart(v.Orientation) +
           " cannot be told from its files: import the CT again from its DICOM series before importing " +
           what + " onto it (" + kTheCheckBriefly + ")";
}

// Milder than EarlierFrameRefusal: an untold CT gives only a warning and the dose may still be
// compared. At most one of the two texts is set, and neither for a CT that is not mirrored.
EarlierFrameDoseCheck EarlierFrameRTDose(const TVolume& ct, const fs::path& folder, const std::string& id,
                                         const fs::path& seriesFolder) {
    EarlierFrameDoseCheck out;
    const EarlierCTVerdict v = EarlierCTMirrored(ct, folder, id, seriesFolder);
    if (v.Mirrored == 1) out.Refusal = MirroredRefusal(v, "an RT Dose");
    if (v.Mirrored < 0)
        out.Warning =
            "Warning: The project's CT was imported by an earlier version, and whether it is the patient's "
            "mirror image" +
            OrientationPart(v.Orientation) +
            " cannot be told from its files: the RT Dose is placed on it as on a proper CT. Import the CT "
            "again from its DICOM series to tell it (" +
            kTheCheckBriefly + ")";
    return out;
}

} // namespace voren
