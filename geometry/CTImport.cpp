/*
 * Turns a set of DICOM CT files into the project's CT volume. ReadImages decodes the files into
 * dd, CheckOrientation snaps the image axes into axes_, CheckUIDsErr compares the studies and
 * series, and VolReOrdering leaves the stack in Position and ImgIndex; BuildVolume relies on the
 * results of these steps, so they have to run first and in this order. The dialog goes through
 * them with StartImport and ImportBtnClick, a script with Auto_Process, and BuildInMemory stops
 * once the volume is built. Import writes its files into a staging folder, and the project's
 * CommitCT moves them in as the last step.
 */
#include "geometry/CTImport.h"
#include "geometry/CTReplace.h"

#include "dose/PatientAxes.h"
#include "dose/Slice.h"
#include "geometry/DicomHelpers.h"
#include "geometry/GeometryFiles.h"
#include "geometry/Materials.h"
#include "geometry/StoredCTCheck.h"
#include "model/Format.h"
#include "model/MacroScript.h"
#include "model/Records.h"
#include "model/StagedFile.h"
#include "model/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <omp.h>

namespace voren {

using dicom::CTAttributes;
using dicom::CTImageDecoder;

// The place in this table is the value kept in OrientationIndex, so the order matters. The codes
// are four characters wide, the short ones with a trailing blank, to match the padded text
// searched below.
const std::array<PatientPosition, 8> PatientPositions = {{{"HFS ", "Head First Supine"},
                                                          {"HFP ", "Head First Prone"},
                                                          {"FFS ", "Feet First Supine"},
                                                          {"FFP ", "Feet First Prone"},
                                                          {"HFDR", "Head First Decubitus Right"},
                                                          {"HFDL", "Head First Decubitus Left"},
                                                          {"FFDR", "Feet First Decubitus Right"},
                                                          {"FFDL", "Feet First Decubitus Left"}}};

// Returns the place of the first code found anywhere in the text. "HFP" becomes "HFP " and gives
// 1, "HFDR" becomes "HFDR " and gives 4. An empty or unknown text gives 0, so the result can be
// used as an index into PatientPositions without a check.
int32_t PatientPositionIndex(std::string_view text) {
    // The value may come with or without the blank that pads it to even length.
    const std::string padded = std::string(text) + " ";
    for (size_t i = 0; i < PatientPositions.size(); ++i)
        if (padded.find(PatientPositions[i].Code) != std::string::npos) return static_cast<int32_t>(i);
    return 0;
}

namespace {

constexpr double kAxisTolerance = 1e-3;   // direction cosines this close to 0 or 1 are on an axis
constexpr double kSameTolerance = 1e-4;   // cosines and spacings (mm) of the images of one series

// DICOM pads text to an even length with a blank or a zero byte. Without the trimming a stored
// "DOC " would not equal "DOC" in the modality tests.
std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// Objects of these modalities hold no image: a selection may carry them along.
bool IsNonImageModality(const std::string& m) {
    // The comparison is exact and expects a trimmed value. A modality that is not listed, such as
    // MR, is not skipped: ReadImages refuses the series because of it.
    static const char* const kinds[] = {"RTSTRUCT", "RTPLAN", "RTDOSE", "RTRECORD", "SR",  "PR",
                                        "KO",       "REG",    "SEG",    "DOC",      "RWV", "PLAN"};
    for (const char* k : kinds)
        if (m == k) return true;
    return false;
}

// Positions are compared to 0.001 mm, so that rounding noise in the files does not make two equal
// positions differ: 2.50004 becomes 2.5.
double RoundTo3(double v) {
    return static_cast<double>(Round(v * 1000.0)) / 1000.0;
}

// A length in mm to 0.01 mm, without trailing zeros ("2.5", "5", "0.11").
std::string Mm(double v) {
    return Format("%g", {static_cast<double>(Round(v * 100.0)) / 100.0});
}

// What the gaps between the ordered slice positions z (mm) are: an error
// that says what was found when they cannot be placed on one grid, or a
// warning when they are placed at their mean spacing though they vary.
struct SpacingFinding {
    // At most one of the two is set. An error stops the import, a warning does not, and two empty
    // texts mean that the gaps are equal to 0.001 mm or that there are fewer than two slices.
    std::string error, warning;
    // The slice farthest from its plane of the mean spacing: position and distance (mm).
    double worstZ = 0, worstOff = 0;
};

// Expects z in stack order, rising or falling. The cases are tried from the harmless to the vague,
// and the first that fits decides: gaps near the mean, two runs of different spacing, missing
// slices, a drift away from the mean grid, and last a plain statement of the spread.
SpacingFinding CheckSpacing(const std::vector<double>& z) {
    SpacingFinding f;
    const size_t n = z.size();
    // Fewer than two positions have no gap, and the mean below divides by n - 1.
    if (n < 2) return f;
    std::vector<double> gap(n - 1);
    // The absolute value makes a falling series look like a rising one. Gaps are rounded to 0.001
    // mm, while the mean is taken from the two end positions as they are.
    for (size_t i = 0; i + 1 < n; ++i) gap[i] = std::fabs(RoundTo3(z[i + 1] - z[i]));
    const double mean = std::fabs(z[n - 1] - z[0]) / double(n - 1);
    const auto [loIt, hiIt] = std::minmax_element(gap.begin(), gap.end());
    const double lo = *loIt, hi = *hiIt;
    const double dir = z[n - 1] >= z[0] ? 1 : -1;
    // What the rule tests: each gap's distance from the mean, against a tenth of the mean.
    double farthest = 0;
    for (double g : gap) farthest = std::max(farthest, std::fabs(g - mean));
    // The warning and the last error share this text. The last error cuts off its first four
    // characters ("the "), so a new wording has to keep that start.
    const std::string spread = "the gaps (" + Mm(lo) + " to " + Mm(hi) + " mm) lie up to " +
                               Format("%.3f mm from their mean spacing (%3.4f mm), ", {farthest, mean});
    const std::string tolerance = Format("the tolerance of a tenth of it (%.3f mm)", {0.1 * mean});
    // Small deviations of the gaps add up along the stack, which a test of single gaps does not
    // show. For z = 0, 2.1, 4.2, 6, 8 the mean is 2; no gap is more than 0.2 from it, and the
    // slice at 4.2 is farthest from its plane (4), by 0.2.
    for (size_t i = 1; i < n; ++i) {
        const double e = std::fabs(z[i] - (z[0] + dir * mean * double(i)));
        if (e > f.worstOff) {
            f.worstOff = e;
            f.worstZ = z[i];
        }
    }
    // The tolerance is a tenth of the second argument, so the order of the arguments matters: 1.8
    // is near 2, but 2 is not near 1.8. The tiny addition lets a gap exactly on the limit pass
    // despite floating-point error.
    auto near = [](double v, double to) { return std::fabs(v - to) <= 0.1 * to + 1e-9; };
    // Within a tenth of the mean each, the slices go to the planes of the
    // mean spacing, unless a slice would land in another's plane.
    const bool close = std::all_of(gap.begin(), gap.end(), [&](double g) { return near(g, mean); });
    if (close && f.worstOff <= 0.5 * mean) {
        // The gaps are already rounded, so differences below 0.001 mm raise no warning.
        if (hi > lo)
            f.warning = "Warning: A variable slice thickness found: " + spread + "within " + tolerance +
                        "; the slices are placed at their mean spacing";
        return f;
    }
    // One spacing, then another to the end.
    size_t change = 0;
    while (change < gap.size() && near(gap[change], gap[0])) ++change;
    if (change >= 1 && gap.size() - change >= 2) {
        auto meanOf = [&](size_t a, size_t b) {
            double s = 0;
            for (size_t i = a; i < b; ++i) s += gap[i];
            return s / double(b - a);
        };
        // Both runs are measured against their own means, and the means must differ by more than a
        // tenth of the smaller one. For z = 0, 2, 4, 9, 14 the gaps are 2, 2, 5, 5: change is 2,
        // the means are 2 and 5, and the change is reported at z[2] = 4.
        const double m1 = meanOf(0, change), m2 = meanOf(change, gap.size());
        bool runs = !near(std::max(m1, m2), std::min(m1, m2));
        for (size_t i = 0; i < gap.size(); ++i) runs = runs && near(gap[i], i < change ? m1 : m2);
        if (runs) {
            f.error = "Error: The slice spacing changes from " + Mm(m1) + " to " + Mm(m2) +
                      Format(" mm at z = %3.2f mm: the series holds two grids!", {z[change]});
            return f;
        }
    }
    // Gaps that are whole multiples of the usual one: slices missing.
    std::vector<double> sorted = gap;
    // The median stands for the usual gap, since a few large holes pull the mean up but hardly
    // move the median. It is taken from a copy because nth_element reorders its input and the loop
    // below needs the gaps in stack order.
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    const double s = sorted[sorted.size() / 2];
    // Gaps that all lie near the mean cannot contain a hole, and a usual gap of zero cannot be
    // divided by.
    if (!close && s > 0) {
        bool multiples = true;
        int64_t missing = 0, times = 0;
        size_t first = gap.size();
        for (size_t i = 0; i < gap.size(); ++i) {
            // A gap counts as k steps if it is within a tenth of k times the usual gap. For z = 0,
            // 2, 4, 10, 12 the gaps are 2, 2, 6, 2: the usual gap is 2, the third gap gives k = 3,
            // and two slices are missing. A gap below half the usual one gives k = 0 and ends this
            // explanation.
            const int64_t k = static_cast<int64_t>(std::llround(gap[i] / s));
            if (k < 1 || !near(gap[i], double(k) * s)) {
                multiples = false;
                break;
            }
            if (k >= 2) {
                // The missing slices are summed over the whole series, whereas the message gives
                // the place and the factor of the first hole.
                missing += k - 1;
                if (first == gap.size()) {
                    first = i;
                    times = k;
                }
            }
        }
        if (multiples && first < gap.size()) {
            f.error = Format("Error: There are slices missing! The gap from z = %3.2f to %3.2f mm is ",
                             {z[first], z[first + 1]}) +
                      Mm(gap[first]) + Format(" mm, %d times the spacing of ", {times}) + Mm(s) +
                      Format(missing == 1 ? " mm (%d slice missing)" : " mm (%d slices missing)", {missing});
            return f;
        }
    }
    // Reached when no single gap is out of tolerance but the deviations add up to more than half a
    // plane. Twenty gaps of 2.1 mm followed by twenty of 1.9 mm have a mean of 2 mm, and the slice
    // at 42 mm would be placed at 40 mm.
    if (close) {
        f.error = Format("Error: The slices do not lie on one grid: placed at their mean spacing (%3.4f mm), the "
                         "slice at z = %3.2f mm would lie %3.2f mm from its position!",
                         {mean, f.worstZ, f.worstOff});
        return f;
    }
    // Without the leading "the " the sentence reads "The slice gaps (...) lie up to ... more than
    // the tolerance ...".
    f.error = "Error: The slice " + spread.substr(4) + "more than " + tolerance + "!";
    return f;
}


} // namespace

// The staging folder: the import's files until they are moved in.
struct TDicomImport::Staging {
    // Must be declared before dir: members are initialised in the order of their declaration, and
    // dir is read from this folder. An empty dir tells Import that there is nowhere to write.
    StagingFolder folder;
    std::filesystem::path dir;
    explicit Staging(const std::filesystem::path& project)
        : folder(project, StagingKind::CTImport), dir(folder.Path()) {}
};

TDicomImport::TDicomImport(ICTImportProject& project) : project_(project) {}

TDicomImport::~TDicomImport() = default;

// ---- output ----

void TDicomImport::Say(const std::string& text, KindOfOutput kind, bool memoOnly) {
    // The memo gets the text in either mode. The macro output gets it too, unless BuildInMemory
    // has set quiet_ or the caller marks the text as memo only, as is done for the long lists of
    // slices.
    Memo.push_back({text, kind});
    if (MacroMode() && !memoOnly && !quiet_) MacroOutput(text, false, kind);
}

// Unlike Say, this also reaches the user in dialog mode, through ReportToUser. The kind given by
// the caller counts in macro mode; the dialog shows an error regardless. With quiet_ set the text
// stays in the memo.
void TDicomImport::Refuse(const std::string& text, KindOfOutput macroKind) {
    const KindOfOutput kind = MacroMode() ? macroKind : koError;
    Memo.push_back({text, kind});
    if (!quiet_) ReportToUser(kind, text);
}

// The position is that of the first image in dd, which is file order, not stack order. The
// returned reference points into that image, so it must not be kept once dd changes; the static
// empty string gives it something to refer to when there are no images.
const std::string& TDicomImport::PosText() const {
    static const std::string none;
    return dd.empty() ? none : dd[0]->Attrib.PatOrientation;
}

// Decides the direction of the stack in VolReOrdering and the last sign in Orientation. A missing
// position counts as head first.
bool TDicomImport::FeetFirst() const {
    return PosText().find("FF") != std::string::npos;
}

// The index counts in stack order and is translated through ImgIndex. A cell without an image, or
// a spacing that is not positive and finite, gets 1, so that a caller can scale with the result.
void TDicomImport::CellPixelSize(int32_t index, double& dx, double& dy) const {
    dx = dy = 1;
    if (index < 0 || size_t(index) >= ImgIndex.size() || ImgIndex[size_t(index)] < 0 ||
        size_t(ImgIndex[size_t(index)]) >= dd.size() || !dd[size_t(ImgIndex[size_t(index)])])
        return;
    const CTAttributes& a = dd[size_t(ImgIndex[size_t(index)])]->Attrib;
    if (a.sizeX > 0 && std::isfinite(a.sizeX)) dx = a.sizeX;
    if (a.sizeY > 0 && std::isfinite(a.sizeY)) dy = a.sizeY;
}

std::string TDicomImport::OrientationName() const {
    return PatientPositions[static_cast<size_t>(OrientationIndex)].Name;
}

// ---- dialog ----

void TDicomImport::FormShow() {
    // Holds CellImage back until StartImport has read and checked a series.
    OnInit = true;
    InitFunction();
    ImportOk = false;
    ImportDone = false;
    Options = CTImportOptions{};
    // The CT of an earlier version is imported again with the options it was
    // made with, so that the same series gives the same volume.
    if (project_.HasCTModel() && StoredCTIsEarlier()) {
        const ProjectGeometry g = project_.Geometry();
        TCTVolume stored(g.Folder.string(), g.Id);
        stored.LoadHeaderFromFile();
        Options = OptionsOfStoredCT(stored, Options);
    }
    Memo.clear();
}

// Puts the state back to before any reading, with the image axes along patient x and y. ReadImages
// appends to dd, files_ and ImgIndex and sets imgCount at its end, so it relies on these being
// cleared. Memo, Files, Options and ImportOk are left to the callers.
void TDicomImport::InitFunction() {
    dd.clear();
    files_.clear();
    Position.clear();
    ImgIndex.clear();
    imgCount = 0;
    tSizeX = tSizeY = tSizeZ = 0;
    axes_ = {1, 0, 0, 0, 1, 0};
}

// Frees the decoded images but leaves imgCount as it was. Code that can run afterwards therefore
// has to compare against the sizes of Position or ImgIndex as well, as Import and CellImage do.
void TDicomImport::CloseFunction() {
    dd.clear();
    files_.clear();
    Position.clear();
    ImgIndex.clear();
}

void TDicomImport::FormClose() {
    CloseFunction();
}

// Files must have been set before. A failed step clears ImportOk and the later ones are then left
// out, because they build on its results.
void TDicomImport::StartImport() {
    Memo.clear();
    InitFunction();
    const bool read = ReadImages(Files);
    if (read) {
        ImportOk = true;
        if (!CheckOrientation()) ImportOk = false;
        // The results of these two are not looked at, since outside macro mode they clear ImportOk
        // themselves.
        if (ImportOk) CheckUIDsErr();
        if (ImportOk) VolReOrdering();
    } else {
        ImportOk = false;
    }
    OnInit = false;
    // The images are listed even when a check after the reading has failed. After a failed reading
    // imgCount is still 0 and nothing is listed.
    for (int32_t i = 0; i < imgCount; ++i) Memo.push_back({ImgAttribLine(i), koText});
    if (ImportOk) Memo.push_back({"Ok to import!", koText});
}

// Works on the state StartImport has left and does nothing unless ImportOk is set. An ordinary CT
// in the project is asked about here, before the long work; for one of an earlier version
// askLater_ moves the question into Import, after the comparison.
bool TDicomImport::ImportBtnClick() {
    if (!ImportOk) return false;
    // An earlier version's CT is compared with the new one first: the same
    // CT deletes nothing, so there is nothing to ask.
    askLater_ = project_.HasCTModel() && StoredCTIsEarlier();
    if (project_.HasCTModel() && !askLater_ && !project_.ConfirmDeleteCurrentCT()) {
        ShowErrorMessage("Current files were not deleted!");
        return false;
    }
    const bool ok = Import();
    // Taken back so that the deferred question belongs to this one import.
    askLater_ = false;
    return ok;
}

// ---- reading ----

bool TDicomImport::CheckImage(const CTImageDecoder& d, const std::string& file) {
    // Tests the image by itself first and then against dd[0], because BuildVolume takes size and
    // spacing from the first image for the whole volume. The first image has nothing to be
    // compared with and passes after its own tests.
    const CTAttributes& a = d.Attrib;
    if (!a.imgData) {
        Refuse(Format("Error: The file %s holds no pixel data!", {file}), koError);
        return false;
    }
    if (a.nImages != 1) {
        Refuse(Format("Error: The file %s holds %d frames: only single CT images can be imported!",
                      {file, a.nImages}),
               koError);
        return false;
    }
    // Written as "not greater than zero" so that a NaN is refused too; a plain test for <= 0 would
    // let it through.
    if (!(a.sizeX > 0) || !(a.sizeY > 0) || !std::isfinite(a.sizeX) || !std::isfinite(a.sizeY)) {
        Refuse(Format("Error: The file %s has no valid pixel spacing!", {file}), koError);
        return false;
    }
    if (dd.empty()) return true;
    const CTAttributes& f = dd[0]->Attrib;
    if (a.nRows != f.nRows || a.nCols != f.nCols) {
        Refuse(Format("Error: The file %s has another image size than the first image (%d x %d instead of %d "
                      "x %d)!",
                      {file, a.nCols, a.nRows, f.nCols, f.nRows}),
               koError);
        return false;
    }
    if (std::fabs(a.sizeX - f.sizeX) > kSameTolerance || std::fabs(a.sizeY - f.sizeY) > kSameTolerance) {
        Refuse(Format("Error: The file %s has another pixel spacing than the first image!", {file}), koError);
        return false;
    }
    const double da[] = {a.iorX - f.iorX, a.iorY - f.iorY, a.iorZ - f.iorZ,
                         a.iocX - f.iocX, a.iocY - f.iocY, a.iocZ - f.iocZ};
    for (double v : da) {
        // The negated comparison also refuses a NaN cosine, which would not count as greater than
        // the tolerance.
        if (!(std::fabs(v) <= kSameTolerance)) {
            Refuse(Format("Error: The file %s has another image orientation than the first image!", {file}),
                   koError);
            return false;
        }
    }
    return true;
}

bool TDicomImport::ReadImages(const std::vector<std::string>& files) {
    // Returns false at the first file that must not be imported, and skips files that cannot be
    // opened or hold no image. An empty list, or one with nothing but skipped files, is a success
    // with imgCount 0; VolReOrdering refuses it later.
    bool failed = false;
    // The files are opened and decoded in groups on all threads, then taken in
    // their order (files decoded past the first refusal are dropped).
    struct Decoded {
        // Stays null if decoding threw, which is how the loop below knows that the file has to be
        // decoded again.
        std::unique_ptr<CTImageDecoder> d;
        bool opened = false;
    };
    const auto decode = [](const std::string& file) {
        Decoded r;
        // Status is read again after decEngine to find decoding faults, so whether the file could
        // be opened at all is remembered separately.
        r.d = std::make_unique<CTImageDecoder>(file);
        r.opened = r.d->Status == 0;
        if (r.opened) r.d->decEngine();
        return r;
    };
    // Bounds how many decoded files can be dropped after a refusal.
    constexpr size_t kGroup = 64;
    std::vector<Decoded> group;
    for (size_t n = 0; n < files.size(); ++n) {
        // Every 64th file starts a new group: 150 files are decoded as 64, 64 and 22. Within a
        // group, file n is found at n % kGroup.
        if (n % kGroup == 0) {
            const size_t count = std::min(kGroup, files.size() - n);
            group.clear();
            group.resize(count);
#pragma omp parallel for schedule(dynamic, 1)
            for (size_t k = 0; k < count; ++k) {
                // An exception must not leave the body of an OpenMP loop, as that would end the
                // program.
                try {
                    group[k] = decode(files[n + k]);
                } catch (...) {
                    // Left to the loop below, which decodes it again on this thread.
                }
            }
        }
        const std::string& file = files[n];
        Decoded taken = std::move(group[n % kGroup]);
        // If the file throws once more, it now does so on the calling thread, where the exception
        // can travel up to the handler in Auto_Process.
        if (!taken.d) taken = decode(file);
        std::unique_ptr<CTImageDecoder> d = std::move(taken.d);
        if (!taken.opened) { // cannot be opened: skipped
            if (MacroMode()) CheckMacroAbort(true);
            continue;
        }
        // Has to come before the tests below, which refuse whatever is not CT: one structure set
        // or plan in the selection would otherwise stop the whole import.
        if (IsNonImageModality(Trimmed(d->cAttrib.Modality))) {
            Say(Format("Note: The file %s (%s) is not an image: it is skipped",
                       {file, Trimmed(d->cAttrib.Modality)}),
                koText);
            if (MacroMode()) CheckMacroAbort(true);
            continue;
        }
        // rfind with position 0 tests for a prefix. This case and the next depend on the exact
        // wording of the decoder's ErrorText, so a change there must be followed here.
        if (d->Status < 0 && d->ErrorText.rfind("unsupported transfer syntax", 0) == 0) {
            Refuse(Format("Error: The file %s uses an unsupported transfer syntax (%s)!",
                          {file, d->TransferSyntax()}),
                   koError);
            failed = true;
        } else if (Trimmed(d->cAttrib.Modality) != "CT" || d->Status < 0) {
            // Separates a CT file whose pixels cannot be decoded from one that is no DICOM CT at
            // all, so that the message can give the decoder's reason.
            const bool pixelFault = d->Status < 0 && Trimmed(d->cAttrib.Modality) == "CT" &&
                                    d->ErrorText != "The file is not DICOM or is corrupt";
            if (pixelFault)
                Refuse(Format("Error: The file %s has unsupported or incomplete pixel data (%s)!",
                              {file, d->ErrorText}),
                       koError);
            else
                Refuse(Format("Error: The file %s is not a DICOM CT file or it is corrupt!", {file}), koText);
            failed = true;
        } else if (static_cast<int32_t>(dd.size()) >= MaxImportImages) {
            // Reached when dd already holds the maximum. Skipped files were not added to dd and do
            // not count.
            Refuse(Format("Error: Too many images: at most %d images can be imported at once!",
                          {MaxImportImages}),
                   koError);
            failed = true;
        } else if (!CheckImage(*d, file)) {
            failed = true;
        }
        if (failed) break;
        // Taken before the push, so the entry is the index of the image being added. ImgIndex is
        // in file order until VolReOrdering sorts it, and files_ runs parallel to dd so that later
        // messages can name the file.
        ImgIndex.push_back(static_cast<int32_t>(dd.size()));
        dd.push_back(std::move(d));
        files_.push_back(file);
        if (MacroMode()) CheckMacroAbort(true);
    }
    // imgCount is not set on this way out, although dd may hold the images accepted before the
    // refusal.
    if (failed) return false;
    ShowOrientation();
    imgCount = static_cast<int32_t>(dd.size());
    return true;
}

// Sets OrientationIndex even when nothing is printed, since OrientationName uses it as an index.
void TDicomImport::ShowOrientation() {
    OrientationIndex = PatientPositionIndex(PosText());
    if (MacroMode() && !quiet_) MacroOutput("Patient orientation: " + OrientationName(), false, koText);
}

// Finds the patient axis that the rows and columns of the first image run along, and leaves the
// snapped directions in axes_ for the geometry methods. The first image can speak for the others
// because CheckImage has refused any that differ from it.
bool TDicomImport::CheckOrientation() {
    if (dd.empty()) return true; // the slice checks refuse an empty series
    const CTAttributes& a = dd[0]->Attrib;
    const double row[3] = {a.iorX, a.iorY, a.iorZ};
    const double col[3] = {a.iocX, a.iocY, a.iocZ};
    auto major = [](const double* v) {
        int m = 0;
        for (int i = 1; i < 3; ++i)
            if (std::fabs(v[i]) > std::fabs(v[m])) m = i;
        return m;
    };
    // Index of the patient axis with the largest cosine: a row of (1, 0, 0) and a column of (0, 1,
    // 0) give r = 0 and c = 1. A 2 means that a side of the image runs along z, and cosines that
    // are all zero give r = c = 0, so both cases are refused here.
    const int r = major(row), c = major(col);
    if (r == 2 || c == 2 || r == c || !std::isfinite(row[r]) || !std::isfinite(col[c])) {
        Say("Error: The images are not axial slices (sagittal, coronal or no orientation)!", koError);
        return false;
    }
    bool onAxes = true;
    for (int i = 0; i < 3; ++i) {
        const double wantR = i == r ? 1.0 : 0.0, wantC = i == c ? 1.0 : 0.0;
        // The sign is taken off first, since an axis run through backwards is still on the axis.
        if (std::fabs(std::fabs(row[i]) - wantR) > kAxisTolerance ||
            std::fabs(std::fabs(col[i]) - wantC) > kAxisTolerance)
            onAxes = false;
    }
    // Rows turned about the patient's z axis within the axial plane cannot be
    // snapped: the anatomy would turn with them. (A gantry tilt turns the
    // images about a row or column, whose run in the axial plane stays.)
    const double along = std::fabs(row[r]), across = std::fabs(row[1 - r]);
    const double turned = std::atan2(across, along) * 180 / M_PI;
    if (!onAxes && across > kAxisTolerance * std::hypot(along, across)) {
        Say(Format("Error: The image rows run %3.1f\u00B0 off the patient's %s axis, turned about the patient's z "
                   "axis (an oblique series, not a gantry tilt): such images cannot be imported!",
                   {turned, std::string(r == 0 ? "x" : "y")}),
            koError);
        return false;
    }
    if (!onAxes) {
        const std::string what = "The images are tilted or oblique (gantry tilt)";
        if (quiet_) {
            Say("Warning: The tilt of the images is ignored: they are imported as axial slices", koWarning);
        } else if (MacroMode()) {
            Say("Error: " + what + "!", koError);
            return false;
        }
        if (CurrentUi().AskQuestion(what + ".\rImport them as axial slices, ignoring the tilt?",
                                    QuestionButtons::YesNo, Answer::No) != Answer::Yes) {
            Say("Error: " + what + "!", koError);
            return false;
        }
        Say("Warning: The tilt of the images is ignored: they are imported as axial slices", koWarning);
    }
    // The first three values are the row direction, the last three the column direction. One value
    // in each triple is 1 or -1 and the others are 0; FillSlice and PixelToPatient count on this.
    // Rows along -x with columns along +y give {-1, 0, 0, 0, 1, 0}.
    axes_ = {0, 0, 0, 0, 0, 0};
    axes_[static_cast<size_t>(r)] = row[r] < 0 ? -1 : 1;
    axes_[static_cast<size_t>(3 + c)] = col[c] < 0 ? -1 : 1;
    return true;
}

// Compares every image with the first one. A script run that prints its messages reports the
// mismatch and stops by the return value; otherwise the result also goes into ImportOk, which the
// dialog looks at.
bool TDicomImport::CheckUIDsErr() {
    if (!MacroMode() && !ImportOk) return false;
    bool sameStudy = true, sameSeries = true;
    if (!dd.empty()) {
        const std::string study = dicom::UIDToDotted(dd[0]->cAttrib.sUID);
        const std::string series = dicom::UIDToDotted(dd[0]->cAttrib.seUID);
        for (size_t i = 1; i < dd.size(); ++i) {
            if (dicom::UIDToDotted(dd[i]->cAttrib.sUID) != study) sameStudy = false;
            if (dicom::UIDToDotted(dd[i]->cAttrib.seUID) != series) sameSeries = false;
            // Ends at the first image that differs. If study and series both differ there, the
            // message names the study.
            if (!sameStudy || !sameSeries) break;
        }
    }
    const bool ok = sameStudy && sameSeries;
    if (MacroMode() && !quiet_) {
        if (!sameStudy)
            MacroOutput("Error: The images do not belong to the same study!", false, koText);
        else if (!sameSeries)
            MacroOutput("Error: The images do not belong to the same series!", false, koText);
    } else {
        ImportOk = ok;
        if (!sameStudy)
            Memo.push_back({"Error: Images don't belong to the same study", koError});
        else if (!sameSeries)
            Memo.push_back({"Error: Images don't belong to the same series", koError});
        else
            Memo.push_back({"UID analysis Ok", koText});
    }
    return ok;
}

// Needs Position sorted, with ImgIndex parallel to it, and at least one entry. Images at one
// position are allowed if they are the same image, and the copy is then removed from dd; images
// that differ cannot share a plane, and the series is refused.
bool TDicomImport::DropRepeatedImages() {
    std::vector<int32_t> dropped; // indices into dd
    // Compacted in copies: a refused series keeps its images as they were.
    std::vector<double> position = Position;
    std::vector<int32_t> index = ImgIndex;
    size_t kept = 0;
    for (size_t i = 1; i < position.size(); ++i) {
        // Compared with the last position kept, not with the entry before, so three or more copies
        // in a row fall together. With positions 0, 0, 2.5 and indices 0, 1, 2, image 1 is
        // dropped, and 0, 2.5 with indices 0, 2 remain.
        if (RoundTo3(position[i] - position[kept]) != 0) {
            ++kept;
            position[kept] = position[i];
            index[kept] = index[i];
            continue;
        }
        // Equal positions need not stand in file order, as the feet-first reversal turns them
        // round. The smaller index is the file read first.
        const int32_t one = std::min(index[kept], index[i]), other = std::max(index[kept], index[i]);
        const CTAttributes& a = dd[size_t(one)]->Attrib;
        const CTAttributes& b = dd[size_t(other)]->Attrib;
        // The same stored pixels with another rescale or another in-plane position make a
        // different image.
        if (a.imgPtr != b.imgPtr || a.ResM != b.ResM || a.ResB != b.ResB || a.ipX != b.ipX || a.ipY != b.ipY) {
            Say(Format("Error: Two images at z = %3.2f mm hold different pixels (%s and %s)!",
                       {position[i], files_[size_t(one)], files_[size_t(other)]}),
                koError);
            return false;
        }
        // The same image twice: the one first in file order stays.
        Say(Format("Warning: Two images at z = %3.2f mm hold the same pixels: %s is left out",
                   {position[i], files_[size_t(other)]}),
            koWarning);
        index[kept] = one;
        dropped.push_back(other);
    }
    // kept is the index of the last entry kept, so the count is one more.
    position.resize(kept + 1);
    index.resize(kept + 1);
    Position = std::move(position);
    ImgIndex = std::move(index);
    if (dropped.empty()) return true;
    // Removing images shifts the indices behind them, so ImgIndex is translated to the new
    // numbers. In the example above, image 2 becomes 1 and the indices end as 0, 1. The -1 of a
    // dropped image is not read, since ImgIndex no longer refers to it.
    std::vector<int32_t> renumbered(dd.size(), -1);
    std::vector<std::unique_ptr<CTImageDecoder>> images;
    std::vector<std::string> files;
    for (size_t t = 0; t < dd.size(); ++t) {
        if (std::find(dropped.begin(), dropped.end(), int32_t(t)) != dropped.end()) continue;
        renumbered[t] = static_cast<int32_t>(images.size());
        images.push_back(std::move(dd[t]));
        files.push_back(files_[t]);
    }
    dd = std::move(images);
    files_ = std::move(files);
    for (int32_t& t : ImgIndex) t = renumbered[size_t(t)];
    imgCount = static_cast<int32_t>(dd.size());
    return true;
}

// Establishes the stack: Position[i] is the z of slice i in mm and ImgIndex[i] the place of its
// image in dd. Then it checks that the slices fit one grid and reach far enough in z. In macro
// mode the return value counts; the dialog reads ImportOk, which the failures clear as well.
bool TDicomImport::VolReOrdering() {
    if (!MacroMode() && !ImportOk) return false;
    if (imgCount < 2) {
        ImportOk = false;
        Say("Error: Not enough slices to form a volume", koError);
        return false;
    }
    Say("Reordering slices...", koText);
    Position.assign(size_t(imgCount), 0);
    ImgIndex.resize(size_t(imgCount));
    for (size_t i = 0; i < size_t(imgCount); ++i) {
        Position[i] = dd[i]->Attrib.ipZ;
        ImgIndex[i] = static_cast<int32_t>(i);
    }
    QuickSortIndexed(Position, ImgIndex, 0, imgCount - 1);
    // Both arrays must be turned round together, or the positions would belong to other images.
    if (FeetFirst()) {
        ReverseIntArray(ImgIndex, imgCount);
        ReverseDoubleArray(Position, imgCount);
    }
    // (All at one position: the slice thickness cannot be reconstructed, below.)
    if (RoundTo3(Position.back() - Position.front()) != 0 && !DropRepeatedImages()) {
        ImportOk = false;
        return false;
    }
    if (imgCount < 2) {
        ImportOk = false;
        Say("Error: Not enough slices to form a volume", koError);
        return false;
    }
    const auto n = static_cast<size_t>(imgCount);
    // One line per slice, for the memo only, as it would flood a script's output.
    for (size_t i = 0; i < n; ++i)
        Say(Format("slice: %d at %3.5f mm;  UID: %s",
                   {ImgIndex[i], Position[i], dicom::UIDToDotted(dd[size_t(ImgIndex[i])]->cAttrib.IUID)}),
            koText, true);
    const CTAttributes& first = dd[size_t(ImgIndex[0])]->Attrib;
    tSizeX = first.nCols * first.sizeX;
    tSizeY = first.nRows * first.sizeY;

    // Slice spacing attribute: warnings only.
    double t = first.sizeZ;
    for (size_t i = 1; i < n; ++i) {
        if (t <= 0) {
            Say("Warning: Slice thickness is missing or wrong", koWarning);
            break;
        }
        if (dd[i]->Attrib.sizeZ != t) {
            Say("Warning: Slice thickness is not constant", koWarning);
            break;
        }
        t = dd[i]->Attrib.sizeZ;
    }
    // In-plane positions: warnings only.
    std::string text = Format("slice %d:[%3.5f, %3.5f]", {ImgIndex[0], first.ipX, first.ipY});
    for (size_t i = 1; i < n; ++i) {
        const CTAttributes& a = dd[i]->Attrib;
        text += "; " + Format("slice %d:[%3.5f, %3.5f]", {ImgIndex[i], a.ipX, a.ipY});
        if (a.ipX != first.ipX || a.ipY != first.ipY) {
            Say(text, koText);
            Say("Warning: Slices don't have the same X and Y coordinates!", koWarning);
            break;
        }
    }

    Say("Reconstructing slice thickness...", koText);
    // The first gap is counted twice to give the end slices their thickness, and the last gap is
    // taken off again below. Four slices 2.5 mm apart give 5 + 2.5 + 2.5 = 10, less 2.5 = 7.5; the
    // printed z dimension adds it back and says 10.
    const double g = std::fabs(RoundTo3(Position[1] - Position[0]));
    tSizeZ = 2 * g;
    std::string list = Format("%3.5f", {g});
    double c = 0;
    for (size_t i = 2; i < n; ++i) {
        c = std::fabs(RoundTo3(Position[i] - Position[i - 1]));
        list += "; " + Format("%3.5f", {c});
        tSizeZ += c;
    }
    // The gaps are rounded to 0.001 mm, so images at one position give exactly 0 here.
    if (tSizeZ == 0) {
        Say("Error: Slice thickness could not be reconstructed", koError);
        ImportOk = false;
        return false;
    }
    // With two images there is no second gap to take off, so the slice thickness attribute stands
    // in for it.
    const double d = n > 2 ? c : t;
    tSizeZ -= d;
    Say(list, koText, true);
    // Needs the sorted positions without repeated images: a copy left in would show up as a gap of
    // zero.
    const SpacingFinding spacing = CheckSpacing(Position);
    if (!spacing.error.empty() || tSizeZ <= 0) {
        ImportOk = false;
        // (Two images whose spacing attribute is twice their distance or more
        // leave the stack no extent.)
        Say(spacing.error.empty() ? "Error: Not enough slices to form a volume" : spacing.error, koError);
        return false;
    }
    if (!spacing.warning.empty())
        Say(spacing.warning, koWarning);
    else
        Say("Ok", koText);
    // The planes follow one another at the mean spacing: say when a slice
    // ends up more than a tenth of a plane from its own position.
    const double mean = SliceSpacing();
    // Catches deviations that add up while each gap is within tolerance. Three gaps of 2.1 mm and
    // three of 1.9 mm are accepted, but the middle slice lies 0.3 mm from its plane, more than a
    // tenth of 2 mm.
    if (spacing.worstOff > 0.1 * mean)
        Say(Format("Warning: The slice at z = %3.2f mm lies %3.2f mm from its plane: the slices are placed at "
                   "their mean spacing (%3.4f mm)",
                   {spacing.worstZ, spacing.worstOff, mean}),
            koWarning);
    Say("Volume dimensions: " + Format("x: %3.1f mm, y: %3.1f mm, z: %3.1f mm",
                                       {tSizeX + first.sizeX, tSizeY + first.sizeY, tSizeZ + d}),
        koText);
    // The stack must reach at least a tenth of the image's width and height in z. Images of 500 mm
    // need 50 mm.
    if (0.1 * tSizeX > tSizeZ || 0.1 * tSizeY > tSizeZ) {
        ImportOk = false;
        Say("Error: Not enough slices to form a volume", koError);
        return false;
    }
    return true;
}

// ---- geometry ----

T3DFPoint TDicomImport::PixelToPatient(double k, double j, double s, int32_t t) const {
    // Column k and row j are placed with the corner and spacing of image t, while z comes from
    // slice s of the stack. The result is in cm, hence the division by 10. A fraction of s is
    // dropped, and an s outside the stack takes the end slice.
    const CTAttributes& a = dd[size_t(t)]->Attrib;
    const auto slice = static_cast<size_t>(std::clamp<int64_t>(Trunc(s), 0, int64_t(Position.size()) - 1));
    return {(a.ipX + a.sizeX * axes_[0] * k + a.sizeY * axes_[3] * j) / 10,
            (a.ipY + a.sizeX * axes_[1] * k + a.sizeY * axes_[4] * j) / 10,
            Position.empty() ? 0.0 : Position[slice] / 10};
}

std::array<double, 6> TDicomImport::Orientation() const {
    // Negative when exactly one of the two image axes runs backwards, that is, when the image is
    // mirrored rather than turned. Rows along -x with columns along -y are a half turn and give
    // +1. One of the two products is 0, as the rows run either along x or along y.
    const double s1 = (axes_[0] * axes_[4] < 0 || axes_[3] * axes_[1] < 0) ? -1 : 1;
    return {axes_[0], axes_[1], s1, axes_[3], axes_[4], FeetFirst() ? -1.0 : 1.0};
}

// Mean distance in mm between neighbouring planes, measured over the whole stack as in
// CheckSpacing. The slice thickness attribute of the files plays no part in it.
double TDicomImport::SliceSpacing() const {
    const size_t n = Position.size();
    return n < 2 ? 0.0 : std::fabs(Position[n - 1] - Position[0]) / double(n - 1);
}

// The sum of both bounds is the constant of a mirroring about their middle: with bounds 2 and 10
// the sum is 12, and 12 - 2 = 10. BuildVolume stores X and Z of the result in the volume's
// transform; positions other than the two tested here get zeros.
T3DFPoint TDicomImport::FlipSums(const T3DFPoint& Min, const T3DFPoint& Max) const {
    const std::string& pos = PosText();
    if (pos.find("HFP") != std::string::npos) return {Min.X + Max.X, 0, Min.Z + Max.Z};
    if (pos.find("FFDR") != std::string::npos) return {Min.X + Max.Z, 0, Min.Z + Max.X};
    return {0, 0, 0};
}

namespace {

// Pixel bits to CT number: the stored value (signed or unsigned, Bits
// Stored), HU = Trunc(value * slope + intercept), stored as max(HU, -1000) +
// 1000, at most 32767. One table for every image with the same rescale and
// pixel representation.
struct PixelTable {
    double slope = 0, intercept = 0;
    int32_t bitsStored = 0, representation = 0;
    std::vector<int16_t> ct;

    explicit PixelTable(const CTAttributes& a)
        : slope(a.ResM), intercept(a.ResB), bitsStored(a.sBits), representation(a.pixRep), ct(65536) {
        // There is one entry for each 16-bit pattern, so a lookup needs no range check. The
        // counter is wider than 16 bits because it has to pass 0xFFFF for the loop to end.
        for (uint32_t bits = 0; bits <= 0xFFFF; ++bits) {
            const int32_t raw = dicom::StoredPixelValue(static_cast<uint16_t>(bits), a, true);
            // Limited before the conversion to an integer, which a huge rescaled value would
            // overflow. The limits lie outside the stored range and do not change the result. With
            // slope 1 and intercept -1024, a stored 1064 is 40 HU and becomes 1040, and a stored 0
            // is -1024 HU and becomes 0.
            const double hu = std::clamp(raw * a.ResM + a.ResB, -2000.0, 40000.0);
            const int32_t n = std::min(std::max(static_cast<int32_t>(hu), -1000) + 1000, 32767);
            ct[bits] = static_cast<int16_t>(n);
        }
    }
    bool Serves(const CTAttributes& a) const {
        // The same bits of the numbers (a NaN slope matches nothing and gets a table of its own).
        return std::memcmp(&slope, &a.ResM, sizeof slope) == 0 &&
               std::memcmp(&intercept, &a.ResB, sizeof intercept) == 0 && bitsStored == a.sBits &&
               representation == a.pixRep;
    }
};

} // namespace

// Copies image t into a plane laid out along the patient axes, with low as the centre of its first
// pixel. Pixels that fall outside are skipped and cells that no pixel reaches are not written, so
// the plane must come in zeroed. The importer itself is not changed, which lets several threads
// run this at once.
void TDicomImport::FillSlice(int32_t t, TSlice& plane, const T3DFPoint& low, const int16_t* lut) const {
    const CTAttributes& a = dd[size_t(t)]->Attrib;
    const int32_t W = plane.Wdt, H = plane.Hgt;
    const int32_t nCols = a.nCols, nRows = a.nRows;
    // The axes are snapped, so x depends on the column or the row only, and so does y.
    auto cell = [&](double k, double j, bool xAxis) {
        const T3DFPoint p = {(a.ipX + a.sizeX * axes_[0] * k + a.sizeY * axes_[3] * j) / 10,
                             (a.ipY + a.sizeX * axes_[1] * k + a.sizeY * axes_[4] * j) / 10, 0};
        const double v = xAxis ? (p.X - low.X) / plane.wRes : (p.Y - low.Y) / plane.hRes;
        // Both limits lie outside the plane, so a far-off pixel stays recognisable as outside and
        // its index cannot overflow.
        return static_cast<int32_t>(ClampRoundToInt32(v, -1, std::max(W, H) + 1));
    };
    // Without an x part in the column direction, x depends on the image column alone. The tables
    // are sized by whichever of column or row drives them, so the rounding is done once per line
    // instead of once per pixel.
    const bool colFromK = axes_[3] == 0; // x along the rows of the image
    const bool rowFromJ = axes_[1] == 0;
    std::vector<int32_t> colTab(size_t(colFromK ? nCols : nRows)), rowTab(size_t(rowFromJ ? nRows : nCols));
    for (size_t n = 0; n < colTab.size(); ++n)
        colTab[n] = colFromK ? cell(double(n), 0, true) : cell(0, double(n), true);
    for (size_t n = 0; n < rowTab.size(); ++n)
        rowTab[n] = rowFromJ ? cell(0, double(n), false) : cell(double(n), 0, false);
    const uint8_t* px = a.imgPtr.data();
    int16_t* out = plane.ct();
    // Columns along the plane's columns one for one (the usual case): each
    // image row goes to one plane row, the columns in range in one run.
    bool runs = colFromK && rowFromJ && nCols > 0;
    // The short way needs the plane's columns to rise by one per image column. Mirrored rows make
    // them fall and take the general loop below.
    for (int32_t k = 1; runs && k < nCols; ++k) runs = colTab[size_t(k)] == colTab[0] + k;
    if (runs) {
        // The image columns whose target lies within 0 to W - 1. If column 0 falls on -1 in a
        // plane of 512, the run starts at 1 and ends before 512.
        const int32_t kLo = std::clamp(-colTab[0], 0, nCols), kHi = std::clamp(W - colTab[0], kLo, nCols);
        for (int32_t j = 0; j < nRows; ++j) {
            const int32_t r = rowTab[size_t(j)];
            // As an unsigned number a negative index becomes very large, so one comparison tests
            // both ends.
            if (static_cast<uint32_t>(r) >= static_cast<uint32_t>(H)) continue;
            const uint8_t* rowPx = px + int64_t(j) * nCols * 2;
            // Already shifted by the first column's target, so o may point before the row; it is
            // only used from kLo on, where the index is in range.
            int16_t* o = out + int64_t(r) * W + colTab[0];
            for (int32_t k = kLo; k < kHi; ++k)
                o[k] = lut[uint16_t(uint16_t(rowPx[2 * k]) | uint16_t(rowPx[2 * k + 1]) << 8)];
        }
        return;
    }
    for (int32_t j = 0; j < nRows; ++j) {
        // Two bytes per pixel, the low one first. They are put together by hand, so the result
        // does not depend on the machine's byte order.
        const uint8_t* rowPx = px + int64_t(j) * nCols * 2;
        for (int32_t k = 0; k < nCols; ++k) {
            const int32_t c = colTab[size_t(colFromK ? k : j)];
            const int32_t r = rowTab[size_t(rowFromJ ? j : k)];
            if (static_cast<uint32_t>(c) >= static_cast<uint32_t>(W) ||
                static_cast<uint32_t>(r) >= static_cast<uint32_t>(H))
                continue;
            const auto bits = static_cast<uint16_t>(uint16_t(rowPx[2 * k]) | uint16_t(rowPx[2 * k + 1]) << 8);
            out[int64_t(r) * W + c] = lut[bits];
        }
    }
}

// Needs the state that the reading, the orientation check and the reordering leave behind. Returns
// null after reporting an error. In the volume y runs along the slices, which is why the patient's
// y and z are swapped below.
std::unique_ptr<TCTVolume> TDicomImport::BuildVolume(const ProjectGeometry& where,
                                                     const CTImportOptions& opt) {
    const CTAttributes& a = dd[0]->Attrib;
    const int32_t nCols = a.nCols, nRows = a.nRows;
    // Two opposite corners of the stack. Which is the lower one depends on the image directions
    // and the slice order, so the bounds are put in order per axis.
    T3DFPoint Min = SwapYZ(PixelToPatient(0, 0, 0));
    T3DFPoint Max = SwapYZ(PixelToPatient(nCols - 1, nRows - 1, imgCount - 1));
    if (Min.X > Max.X) std::swap(Min.X, Max.X);
    if (Min.Y > Max.Y) std::swap(Min.Y, Max.Y);
    if (Min.Z > Max.Z) std::swap(Min.Z, Max.Z);
    const double xRes = std::fabs(a.sizeX) * 0.1;
    const double zRes = std::fabs(a.sizeY) * 0.1;
    // Rounded to 1e-6 cm to take off the noise of the division, so that 2.49999999 mm gives 0.25
    // cm.
    const double yRes = static_cast<double>(Round(SliceSpacing() * 0.1 * 1e6)) / 1e6;
    // The corners were pixel centres and so one pixel short of the full size. With 512 pixels of
    // 0.1 cm the centres span 51.1 cm, and the bounds now span 51.2 cm.
    Max = {Min.X + xRes * nCols, Min.Y + yRes * imgCount, Min.Z + zRes * nRows};
    const T3DFPoint Sums = FlipSums(Min, Max);
    // The images are laid out along the patient axes from the lowest pixel
    // centre (patient x along the plane's columns, y along its rows), then
    // turned into the volume's axes. Images whose rows run along patient y
    // lay out with a column per image row and are turned a quarter round:
    // the volume's x follows the image columns and its z the image rows,
    // whatever their number and spacing.
    const T3DFPoint low{Min.X, Min.Z, 0};
    const bool rowsAlongY = axes_[0] == 0;
    const int32_t layW = rowsAlongY ? nRows : nCols, layH = rowsAlongY ? nCols : nRows;
    const double layWRes = (rowsAlongY ? a.sizeY : a.sizeX) / 10, layHRes = (rowsAlongY ? a.sizeX : a.sizeY) / 10;
    // The volume's bounds from the lowest pixel centre along the patient
    // axis each volume axis follows.
    const T3DFPoint vMin = rowsAlongY ? T3DFPoint{Min.Z, Min.Y, Min.X} : Min;
    const T3DFPoint vMax{vMin.X + xRes * nCols, vMin.Y + yRes * imgCount, vMin.Z + zRes * nRows};
    // The size to pack down to after the images are in. Reduce sets 256 voxels whatever the image
    // size; Compact halves the slices, rounding down, so 81 images give 40.
    const int32_t nxP = opt.Reduce ? 256 : nCols;
    const int32_t nzP = opt.Reduce ? 256 : nRows;
    const int32_t nyP = opt.Compact ? imgCount / 2 : imgCount;
    const bool macro = MacroMode() && !quiet_;
    ScopedProgressLine line("Importing: ", macro);

    // Built at the full resolution of the images; the packing to the smaller size follows once the
    // slices are in.
    auto vol = std::make_unique<TStagedCTVolume>(where.Folder.string(), where.Id,
                                                TVolume::Bounds{vMin.X, vMax.X, vMin.Y, vMax.Y, vMin.Z, vMax.Z},
                                                xRes, yRes, zRes, nCols, imgCount, nRows, lbCT);
    if (vol->Error != 0) {
        line.End();
        Say(VolumeErrorText(vol->Error), koError);
        return nullptr;
    }
    const std::array<double, 6> orientation = Orientation();
    const CTPlaneTurns turns = PlaneTurnsOf(orientation);
    // The pixel tables, and the table of each image.
    std::vector<std::unique_ptr<PixelTable>> tables;
    std::vector<const int16_t*> tableOf(static_cast<size_t>(imgCount));
    for (int32_t i = 0; i < imgCount; ++i) {
        // Images with the same rescale and pixel representation share a table, so a uniform series
        // fills just one. tableOf points into the tables, which must live until the last image is
        // placed.
        const CTAttributes& at = dd[size_t(ImgIndex[size_t(i)])]->Attrib;
        auto found = std::find_if(tables.begin(), tables.end(), [&](const auto& p) { return p->Serves(at); });
        if (found == tables.end()) {
            tables.push_back(std::make_unique<PixelTable>(at));
            found = tables.end() - 1;
        }
        tableOf[size_t(i)] = (*found)->ct.data();
    }
    // The volume's fresh pages faulted in first, whole 2 MiB regions per
    // thread (threads faulting pages of one region wait on each other), so
    // that the images below are written into pages that are there.
    {
        auto* bytes = reinterpret_cast<char*>(vol->ct());
        const auto size = static_cast<size_t>(vol->VoxelCount()) * sizeof(int16_t);
        constexpr size_t kRegion = size_t{2} << 20;
        const auto regions = static_cast<int64_t>((size + kRegion - 1) / kRegion);
#pragma omp parallel for schedule(dynamic, 1) num_threads(FillThreads(size))
        for (int64_t k = 0; k < regions; ++k)
            PopulateBufferPages(bytes + k * kRegion, std::min(kRegion, size - size_t(k) * kRegion));
    }
    // Image i of the position order into volume plane y = imgCount - 1 - i:
    // 0, or the error of the first image that failed.
    // Each thread fills one plane after another (a fresh 512 KiB plane per
    // image cost as many new pages as the volume); a plane that is turned a
    // quarter round gets new pixels anyway.
    std::vector<std::unique_ptr<TSlice>> planes(static_cast<size_t>(std::max(1, omp_get_max_threads())));
    const auto putImage = [&](int32_t i) noexcept -> int32_t {
        try {
            const int32_t t = ImgIndex[size_t(i)];
            const double wRes = layWRes, hRes = layHRes;
            std::unique_ptr<TSlice> own;
            std::unique_ptr<TSlice>& kept = planes[size_t(omp_get_thread_num()) % planes.size()];
            // A quarter turn swaps the plane's width and height, so such a plane is made anew for
            // each image; the others are reused by the same thread.
            std::unique_ptr<TSlice>& slot = turns.Transpose ? own : kept;
            if (slot && slot->wRes == wRes && slot->hRes == hRes) {
                // FillSlice leaves cells outside the image alone, so the previous image would show
                // through without this.
                std::fill_n(slot->ct(), slot->PixelCount(), int16_t{0});
            } else {
                slot = std::make_unique<TSlice>(AxisY, layW, layH, wRes, hRes, layW / 2, layH / 2, lbCT);
                if (slot->Error != 0 || !slot->ct()) {
                    slot.reset();
                    return 1;
                }
            }
            TSlice& plane = *slot;
            FillSlice(t, plane, low, tableOf[size_t(i)]);
            // The mirrorings apply to the plane after the quarter turn; done before it, they would
            // act on the other axis.
            if (turns.Transpose) plane.Transpose();
            if (turns.MirrorRows) plane.FlipY();
            if (turns.MirrorCols) plane.FlipX();
            // The first image of the stack goes into the highest plane. UIDsToLIst counts the same
            // way and has to stay in step with it.
            return vol->PutSlice(plane, imgCount - 1 - i);
        } catch (...) {
            return 1;
        }
    };
    // The images in parallel, a twentieth of them at a time: between the
    // groups the progress line moves on and a macro abort is seen.
    const int32_t group = imgCount / 20 + 1;
    std::vector<int32_t> failed(static_cast<size_t>(group));
    for (int32_t first = 0; first < imgCount; first += group) {
        const int32_t last = std::min(imgCount, first + group);
#pragma omp parallel for schedule(dynamic, 1)
        for (int32_t i = first; i < last; ++i) failed[size_t(i - first)] = putImage(i);
        // The workers only note their error codes. The report is made here on the calling thread,
        // and in stack order, so the first failing image decides the message.
        for (int32_t i = first; i < last; ++i)
            if (failed[size_t(i - first)] != 0) {
                Say(VolumeErrorText(failed[size_t(i - first)]), koError);
                return nullptr;
            }
        if (macro && last - first == group) UpdateProgressLine(Format(" %d images", {last - 1}), "", "", -1);
        CheckMacroAbort(true);
    }
    if (opt.Reduce || opt.Compact) {
        vol->PackVoxs(nxP, nyP, nzP);
        if (vol->Error != 0) {
            Say(VolumeErrorText(vol->Error), koError);
            return nullptr;
        }
    }
    if (macro) {
        UpdateProgressLine(Format(" %d images", {imgCount}), "", "", -1);
        line.End();
    }
    // Moves the origin to the middle in x and y and to the lower bound in z.
    vol->Translate(-(vMax.X + vMin.X) / 2, -(vMax.Y + vMin.Y) / 2, -vMin.Z, true);
    TransformData& tr = vol->vTransform;
    tr.FrameRule = CurrentFrameRule;
    tr.ax = Sums.X;
    tr.az = Sums.Z;
    // Stored voxels per image pixel along each axis: 512 columns reduced to 256 give 0.5.
    tr.zx = double(nxP) / nCols;
    tr.zy = double(vol->SizeY) / imgCount; // the slice halving actually applied
    tr.zz = double(nzP) / nRows;
    tr.Orientation = orientation;
    vol->UIDList = std::make_unique<std::vector<std::string>>();
    UIDsToLIst(*vol->UIDList);
    vol->UIDCount = static_cast<int32_t>(vol->UIDList->size());
    vol->SetMaxMin();
    // The folder in where can be the staging folder, which the files leave again, so the project's
    // own folder is recorded.
    vol->StoredPath = project_.Geometry().Folder.string();
    return vol;
}

// Goes through the same reading and checks as an import and hands back the volume without saving
// it or committing it to the project. What Say and Refuse report stays in Memo. Returns null if a
// step fails.
std::unique_ptr<TCTVolume> TDicomImport::BuildInMemory(const std::vector<std::string>& files,
                                                       const CTImportOptions& options) {
    struct Quiet {
        TDicomImport& self;
        // Runs on every way out, exceptions included, so a later import on the same object prints
        // its messages again and the images do not stay in memory.
        ~Quiet() {
            self.quiet_ = false;
            self.CloseFunction();
        }
    } quiet{*this};
    quiet_ = true;
    Memo.clear();
    InitFunction();
    // (ImportOk stands for the dialog's checks, which the macro path skips.)
    ImportOk = true;
    if (!ReadImages(files) || !CheckOrientation() || !CheckUIDsErr() || !VolReOrdering() || !ImportOk)
        return nullptr;
    // BuildVolume indexes Position and ImgIndex up to imgCount without a further test.
    if (imgCount < 2 || Position.size() != size_t(imgCount)) return nullptr;
    return BuildVolume(project_.Geometry(), options);
}

// Entry y is the UID of the image put into plane y, the reverse of the stack order. There is one
// entry per image, even when Compact has halved the number of planes.
void TDicomImport::UIDsToLIst(std::vector<std::string>& list) const {
    list.clear();
    for (int32_t i = 0; i < imgCount && i < int32_t(ImgIndex.size()); ++i)
        list.push_back(dicom::UIDToDotted(dd[size_t(ImgIndex[size_t(imgCount - 1 - i)])]->cAttrib.IUID));
}

// The steps build on each other: the segmentation is made first, reading it back yields the
// materials, and the transport table and the voxel file are written from these. The files go to
// the folder in where, which Import sets to the staging folder.
bool TDicomImport::CreateDefaultGeometry(const ProjectGeometry& where, TCTVolume& vol) {
    if (!MakeDefaultSegmentation(where)) {
        Refuse("Error: Cannot create the default segmentation", koError);
        return false;
    }
    TCTCalibration cal(true);
    ShortMaterialList materials;
    if (cal.Error != 0 || !ReadSegmentationFile(where, {}, materials, nullptr, vol.iMin, vol.iMax)) {
        Refuse("Error: Cannot create the default segmentation", koError);
        return false;
    }
    // The smallest of the three voxel sizes is the one handed on.
    if (!WriteTransportTable(where, std::min({vol.resX, vol.resY, vol.resZ}), materials)) return false;
    return WriteZelVoxFile(where, cal, vol, materials);
}

// Records patient, study and series together with the position and orientation of the first image
// in file order, which need not be an end of the stack.
bool TDicomImport::WriteReferenceData(const ProjectGeometry& where) const {
    const dicom::CommonAttributes& c = dd[0]->cAttrib;
    const CTAttributes& a = dd[0]->Attrib;
    dicom::DICOMInternalData d;
    dicom::SetPatientStudySeries(d, c);
    d.ixFrameUID = dicom::UIDToDotted(c.FrameUID);
    d.ixPosition = Format("%3.7f\\%3.7f\\%3.7f", {a.ipX, a.ipY, a.ipZ});
    // Written from the snapped axes, so a tilt that was ignored does not appear and the z parts
    // are plain zeros. The backslash separates values in DICOM: an image along x and y gives
    // 1\0\0\0\1\0. Trunc turns the 1.0 and -1.0 into the integers %d expects.
    d.ixOrientation =
        Format("%d\\%d\\0\\%d\\%d\\0", {Trunc(axes_[0]), Trunc(axes_[1]), Trunc(axes_[3]), Trunc(axes_[4])});
    // The fields stay: so does the record of how their isocentres were placed.
    dicom::DICOMInternalData before;
    if (project_.LoadReferenceData(before)) d.ixPlanFrame = before.ixPlanFrame;
    return dicom::SaveDICOMInternalData(where.Folder / where.Id, d);
}

bool ICTImportProject::LoadReferenceData(dicom::DICOMInternalData& data) const {
    const ProjectGeometry project = Geometry();
    return dicom::LoadDICOMInternalData(project.Folder / project.Id, data);
}

// For the same CT the staged files are just moved in, and the rest of the project is kept.
// Otherwise the old files are deleted before the move: old and new carry the same project Id, so
// deleting afterwards would hit the new ones.
CTCommitResult ICTImportProject::CommitCT(const CTCommit& c) {
    if (c.SameCT) {
        if (!MoveStagedFiles(c.Staging->Path(), Geometry().Folder, c.NotMovedWhy)) return CTCommitResult::NotMoved;
        return SaveProject() ? CTCommitResult::Done : CTCommitResult::NotSaved;
    }
    if (c.ReplaceModel && !DeleteCurrentCTFiles()) return CTCommitResult::NotDeleted;
    if (!MoveStagedFiles(c.Staging->Path(), Geometry().Folder, c.NotMovedWhy))
        return CTCommitResult::NotMoved;
    // After the move, so that a failed move does not cost the geometry as well. A result of
    // NotSaved below means that the files are already in place.
    if (c.DropGeometry) DeleteGeometryFiles(Geometry());
    SetCommonIso(c.CommonIso);
    return SaveProject() ? CTCommitResult::Done : CTCommitResult::NotSaved;
}

bool TDicomImport::Commit(Staging& staging, const CTImportOptions& opt, const TCTVolume& vol) {
    const bool macro = MacroMode();
    std::string notMoved;
    CTCommit c;
    c.Staging = &staging.folder;
    c.NotMovedWhy = &notMoved;
    c.ReferenceData = true;
    // A script replaces the model without asking, whether or not the project has a CT model.
    c.ReplaceModel = macro || project_.HasCTModel();
    c.DropGeometry = !opt.Segment;
    // The distance from the volume's low corner to its origin: an xMin of -25.6 gives 25.6.
    c.CommonIso = {-vol.xMin, -vol.yMin, -vol.zMin};
    switch (project_.CommitCT(c)) {
    case CTCommitResult::Done:
        break;
    case CTCommitResult::NotDeleted:
        Refuse("Current files were not deleted!", koError);
        return false;
    case CTCommitResult::NotMoved:
        Say("Error: The imported files could not be moved into the project folder" + NotMovedReason(notMoved),
            koError);
        return false;
    case CTCommitResult::NotSaved:
        return false; // the save has said why: no "added" line
    }
    if (macro) {
        ReportDeletedCTData();
        if (!opt.Segment) MacroOutput("The simulation geometry was deleted!", false, koText);
    }
    return true;
}

// Reads just the header of the stored volume, so it is cheap enough to be asked repeatedly. A
// missing or unreadable file counts as not earlier, and the error_code keeps the file test from
// throwing.
bool TDicomImport::StoredCTIsEarlier() const {
    const ProjectGeometry g = project_.Geometry();
    std::error_code ec;
    if (g.Id.empty() || !std::filesystem::is_regular_file(g.Folder / (g.Id + ".ctvh"), ec)) return false;
    TCTVolume stored(g.Folder.string(), g.Id);
    stored.LoadHeaderFromFile();
    // (A slab phantom records no images.)
    return stored.Error == 0 && stored.UIDCount > 0 && stored.vTransform.FrameRule < CurrentFrameRule;
}

// Used when the voxels equal the stored ones: only a new header is staged and moved in, and SameCT
// keeps the project's results from being deleted. The volume behind it carries the current
// FrameRule, the value StoredCTIsEarlier compares.
bool TDicomImport::KeepStoredCT(Staging& staging, TCTVolume& vol) {
    StagedFile header(staging.dir / (project_.Geometry().Id + ".ctvh"));
    if (!header.Open() || !header.Write(vol.HeaderText()) || !header.Commit()) {
        Refuse("Error: Cannot write into the project folder " + project_.Geometry().Folder.string(), koError);
        return false;
    }
    std::string notMoved;
    CTCommit c;
    c.Staging = &staging.folder;
    c.NotMovedWhy = &notMoved;
    c.SameCT = true;
    c.ReplaceModel = false;
    switch (project_.CommitCT(c)) {
    case CTCommitResult::Done:
        break;
    case CTCommitResult::NotDeleted:
    case CTCommitResult::NotMoved:
        Say("Error: The imported files could not be moved into the project folder" + NotMovedReason(notMoved),
            koError);
        return false;
    case CTCommitResult::NotSaved:
        return false; // the save has said why
    }
    const std::string kept = StoredCTKeptText();
    Memo.push_back({kept, koText});
    if (MacroMode()) {
        MacroOutput(kept, false, koText);
        MacroOutput("DICOM-CT Import...OK!", false, koText);
        MacroOutput("", false, koText);
    } else {
        ShowInfoMessage(kept);
    }
    ImportDone = true;
    return true;
}

// Builds the volume, compares it with an earlier stored CT where there is one, and writes
// everything into the staging folder before Commit touches the project. A failure up to that point
// leaves the stored CT in place.
bool TDicomImport::Import() {
    ImportDone = false;
    // Refuses to run on a stack that was not ordered, or whose images CloseFunction has already
    // freed.
    if (imgCount < 2 || Position.size() != size_t(imgCount)) return false;
    const CTImportOptions opt = Options;
    const ProjectGeometry project = project_.Geometry();
    Staging staging(project.Folder);
    if (staging.dir.empty()) {
        Refuse("Error: Cannot write into the project folder " + project.Folder.string(), koError);
        return false;
    }
    // The same Id as the project, so that the staged files already have their final names when
    // they are moved.
    const ProjectGeometry where{staging.dir, project.Id, project.LinacMaterials};
    std::unique_ptr<TCTVolume> vol = BuildVolume(where, opt);
    if (!vol) return false;
    // The CT of an earlier version imported again: the same CT voxel for
    // voxel was placed as this version places it, and keeps the project's
    // results; its mirror image was that version's rule, and goes with them.
    // (Only the patient's CT: the results of another patient model are not its.)
    const StoredCTMatch again = project_.HasCTModel() && StoredCTIsEarlier()
                                    ? CompareWithStoredCT(*vol, project.Folder, project.Id)
                                    : StoredCTMatch::Other;
    if (again == StoredCTMatch::Same) return KeepStoredCT(staging, *vol);
    // The question ImportBtnClick put off, asked now that the new CT is known to differ. A script
    // does not get here with askLater_ set.
    if (askLater_ && !project_.ConfirmDeleteCurrentCT()) {
        Refuse("Current files were not deleted!", koError);
        return false;
    }
    if (again == StoredCTMatch::Mirror) Say(StoredCTMirroredText(), koWarning);
    vol->SaveToFile(); // shows its own error
    if (vol->Error != 0) return false;
    if (!WriteReferenceData(where)) {
        Refuse("Error: Cannot write the DICOM reference data", koError);
        return false;
    }
    if (opt.Segment && !CreateDefaultGeometry(where, *vol)) return false;
    if (!Commit(staging, opt, *vol)) return false;
    if (MacroMode()) {
        MacroOutput("The new CT volume was added to the project!", false, koText);
        MacroOutput("DICOM-CT Import...OK!", false, koText);
        MacroOutput("", false, koText);
    }
    ImportDone = true;
    return true;
}

// ---- macro ----

bool TDicomImport::InitFunctionMacro(const std::filesystem::path& DicomFolder,
                                     std::vector<std::string>& files) {
    // Collects the CT files of the folder, or of the project folder if none is given, and returns
    // false if there are none. The search and the listing both look for a macro abort in between,
    // as a folder can hold many files.
    InitFunction();
    const std::filesystem::path folder = DicomFolder.empty() ? project_.Geometry().Folder : DicomFolder;
    MacroOutput("Searching DICOM-CT files in " + folder.string(), false, koText);
    dicom::DicomFolderSurvey survey;
    dicom::FindDICOMFiles(folder, files, "CT", [] { CheckMacroAbort(true); }, &survey);
    if (files.empty()) {
        // The reason goes on the error line, so that the data-exchange file carries it.
        MacroOutput(dicom::FilesNotFoundText("CT", survey), false, koError);
        return false;
    }
    MacroOutput("CT files found: ", false, koText);
    for (const std::string& f : files) {
        MacroOutput("    " + f, false, koText);
        CheckMacroAbort(true);
    }
    MacroOutput(Format(" ===> %d files found", {static_cast<int64_t>(files.size())}), false, koText);
    // Only the first CT series met is imported: name it when there are others.
    std::string taken;
    int64_t takenFiles = 0;
    std::vector<std::string> others;
    for (const dicom::DicomSeriesFound& s : survey.Series) {
        if (s.Modality != "CT") continue;
        // A series can lack a UID, so an empty text alone does not show that none has been taken
        // yet; the file count settles it.
        if (taken.empty() && takenFiles == 0) {
            taken = s.SeriesUID;
            takenFiles = s.Files;
        } else {
            others.push_back(Format("%s (%d files)", {s.SeriesUID.empty() ? std::string("without a UID") : s.SeriesUID,
                                                      s.Files}));
        }
    }
    if (!others.empty()) {
        std::string list;
        for (const std::string& o : others) list += (list.empty() ? "" : ", ") + o;
        MacroOutput(Format("Warning: The folder holds %d CT series: the series %s (%d files) is imported, not ",
                           {int64_t(others.size() + 1), taken.empty() ? std::string("without a UID") : taken,
                            takenFiles}) +
                        list,
                    false, koWarning);
    }
    return true;
}

// The script's counterpart to StartImport and ImportBtnClick. The return values stop it here,
// since ImportOk is not asked in macro mode.
bool TDicomImport::ProcessFunction() {
    if (!ReadImages(Files)) return false;
    if (!CheckOrientation()) return false;
    if (!CheckUIDsErr()) return false;
    if (!VolReOrdering()) return false;
    return Import();
}

// Works in macro mode only. Errors end as a line in the macro output and a false result.
bool TDicomImport::Auto_Process(const CTImportOptions& options, const std::filesystem::path& DicomFolder) {
    if (!MacroMode()) return false;
    MacroOutput("", false, koText);
    MacroOutput(Format("%-80s", {"DICOM-CT import"}), false, koUnderLined);
    struct Closer {
        TDicomImport& self;
        // Frees the images on every way out, also when an abort or another exception passes
        // through.
        ~Closer() { self.CloseFunction(); }
    } closer{*this};
    Memo.clear();
    Options = options;
    try {
        std::vector<std::string> files;
        if (!InitFunctionMacro(DicomFolder, files)) return false;
        Files = std::move(files);
        return ProcessFunction();
    } catch (const MacroAborted&) {
        // An abort has to reach whoever runs the script. Its handler stands before the general
        // one, which could otherwise take it for an import error and let the script go on.
        throw;
    } catch (const std::exception& e) {
        MacroOutput(std::string("Error: ") + e.what(), false, koError);
        return false;
    }
}

bool ImportCTCommand(ICTImportProject& project, const std::filesystem::path& DicomFolder) {
    TSCRIPTparams& params = CurrentScriptParams();
    CTImportOptions opt;
    // The script passes its switches by place: 0 for Reduce, 1 for Segment, 2 for Compact.
    opt.Reduce = params.SP_bools[0];
    opt.Segment = params.SP_bools[1];
    opt.Compact = params.SP_bools[2];
    TDicomImport dlg(project);
    const bool ok = dlg.Auto_Process(opt, DicomFolder);
    // Marks the failure in the script's parameters as well as in the return value.
    if (!ok) params.SetError();
    return ok;
}

// ---- dialog display ----

std::string TDicomImport::ImgAttribLine(int32_t index) const {
    // The index counts in dd, not in stack order. An index out of range or an image without pixels
    // gives an empty line.
    if (index < 0 || index >= int32_t(dd.size())) return {};
    auto& d = *dd[size_t(index)];
    CTAttributes& a = d.Attrib;
    if (!a.imgData) return {};
    // Stores the range in the image's attributes although the method is const, because dd holds
    // pointers to the images.
    dicom::GetPixelRange(a.imgPtr, a.ResM, a.ResB, a.iMin, a.iMax, true, &a);
    // The last pixel is nCols - 1 and nRows - 1 steps from the first. The cosines are those of the
    // file, not the snapped axes, so the line shows a tilt as a change in z.
    const double k = a.nCols - 1, j = a.nRows - 1;
    const double lastX = a.ipX + a.sizeX * a.iorX * k + a.sizeY * a.iocX * j;
    const double lastY = a.ipY + a.sizeX * a.iorY * k + a.sizeY * a.iocY * j;
    const double lastZ = a.ipZ + a.sizeX * a.iorZ * k + a.sizeY * a.iocZ * j;
    return Format("Slice: %d, ", {index}) + Format("-(%d,%d), ", {a.nCols, a.nRows}) +
           Format("-(%3.4f,%3.4f, %3.4f), ", {a.sizeX, a.sizeY, a.sizeZ}) +
           Format("-(%3.4f,%3.4f)", {a.ipX, lastX}) + Format("-(%3.4f,%3.4f)", {a.ipY, lastY}) +
           Format("-(%3.4f,%3.4f)", {a.ipZ, lastZ}) + Format("-(Min: %d, Max: %d)", {a.iMin, a.iMax});
}

RgbaImage TDicomImport::CellImage(int32_t index) const {
    // Draws nothing until StartImport has finished with a series fit to import. The index counts
    // in stack order, and its test against ImgIndex covers the time after CloseFunction.
    if (!ImportOk || OnInit || index < 0 || index >= imgCount || index >= MaxImportImages ||
        size_t(index) >= ImgIndex.size())
        return {};
    const CTAttributes& a = dd[size_t(ImgIndex[size_t(index)])]->Attrib;
    if (!a.imgData) return {};
    int32_t lo = 0, hi = 0;
    // The range is taken from this one image, so it can differ from cell to cell.
    dicom::GetStoredRange(a.imgPtr, a, lo, hi);
    return dicom::DrawCTSlice(a.imgPtr, a, lo, hi);
}

} // namespace voren
