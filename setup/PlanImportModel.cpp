/*
 * Turns a DICOM RTPLAN into the fields of the project's linac. DecodePlan decodes the file,
 * inverts jaw signs, matches the MLC, checks the plan and looks for a stereotactic cone, and
 * DoImport then expands control points into fields on a clone of the linac before assigning it to
 * the project. The early steps edit the decoder's beams in place, so the order matters, and the
 * log and preview read the edited beams. Beams whose delivery type lacks TREATMENT give no fields.
 * Members such as IsoReset, CouchTurned and the assumed metersets carry the decisions of the
 * checks into the import. Plan lengths are in mm, field lengths in cm.
 */
#include "setup/PlanImportModel.h"

#include "dose/PatientAxes.h"
#include "dose/Volume.h"
#include "geometry/DicomHelpers.h"
#include "geometry/EarlierFrame.h"
#include "geometry/PatientFrame.h"
#include "model/Format.h"
#include "model/LinacCatalogue.h"
#include "model/Linacs.h"
#include "model/Messages.h"
#include "model/Project.h"
#include "model/Version.h"

#include <algorithm>
#include <cmath>

namespace voren {

using dicom::kPlanNoValue;
using dicom::RTPlanBeam;
using dicom::RTPlanControlPoint;

namespace {

// DICOM pads text to an even length with a blank or a NUL, so both go at the end; at the front
// only blanks do.
std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// k is not checked: callers keep it below PointsOf(b), which never exceeds the size of CP.
const RTPlanControlPoint& CP(const RTPlanBeam& b, int32_t k) { return b.CP[size_t(k)]; }

// A value of control point k, or the first control point's when the file gave none.
double AngleOf(const RTPlanBeam& b, int32_t k, double RTPlanControlPoint::*field) {
    const double v = CP(b, k).*field;
    return v == kPlanNoValue ? CP(b, 0).*field : v;
}

// The couch angle of the fields, 360 minus the plan's, in [0, 360): a plan's 0 is 0.
double CouchOf(const RTPlanBeam& b, int32_t k) {
    // A plan's 90 gives 270; 400 gives -40 and then 320. The last test turns a negative zero (from
    // 720, say) into plain 0.
    const double t = std::fmod(360 - AngleOf(b, k, &RTPlanControlPoint::TableAngle), 360.0);
    return t < 0 ? t + 360 : t == 0 ? 0.0 : t;
}

// In cm. x1 and y1 are plan coordinates before InvertJawSigns and distances from the axis after
// it; x2 and y2 are the same in both.
struct PlanJaws {
    double x1, x2, y1, y2;
};

// A control point lists only the jaw pairs that change: each pair is that of
// the nearest control point up to k that lists it (the first one's when none does).
const RTPlanControlPoint& ListingPair(const RTPlanBeam& b, int32_t k, bool RTPlanControlPoint::*has) {
    // With a pair listed at points 0 and 3, k = 5 takes that of point 3 and k = 2 that of point 0.
    for (int32_t i = k; i > 0; --i)
        if (CP(b, i).*has) return CP(b, i);
    return CP(b, 0);
}

// X and Y are looked up separately because one control point may list only one of the pairs.
PlanJaws JawsOf(const RTPlanBeam& b, int32_t k) {
    const RTPlanControlPoint& cx = ListingPair(b, k, &RTPlanControlPoint::HasX);
    const RTPlanControlPoint& cy = ListingPair(b, k, &RTPlanControlPoint::HasY);
    return {cx.X1 / 10, cx.X2 / 10, cy.Y1 / 10, cy.Y2 / 10};
}

// The first coordinate alone tells whether an isocentre was given. The reference points into the
// plan's own data.
const std::array<double, 3>& IsoOf(const RTPlanBeam& b, int32_t k) {
    const RTPlanControlPoint& c = CP(b, k);
    return c.Isocenter[0] == kPlanNoValue ? CP(b, 0).Isocenter : c.Isocenter;
}

const RTPlanControlPoint& LeavesOf(const RTPlanBeam& b, int32_t k) {
    const RTPlanControlPoint& c = CP(b, k);
    return c.nLeafPairs > 0 ? c : CP(b, 0);
}

// The leaf position i of a control point (mm), 0 when the file gave fewer.
double Leaf(const RTPlanControlPoint& c, size_t i) { return i < c.Leaves.size() ? c.Leaves[i] : 0.0; }

// Gantry angle from g0 towards g1 at fraction t, along the direction of
// rotation ("CW" increasing, "CC" decreasing, else the shorter way), in [0, 360).
double GantryBetween(double g0, double g1, double t, const std::string& dir) {
    // From 350 to 10 with "CW": the difference -340 becomes +20, so t = 0.5 gives 360, returned as
    // 0. From 10 to 350 with "CC": 340 becomes -20, which also passes through 0.
    double d = std::fmod(g1 - g0, 360.0);
    if (dir == "CW") {
        if (d < 0) d += 360;
    } else if (dir == "CC") {
        if (d > 0) d -= 360;
    } else {
        // Without a direction, 350 to 10 is -340 and becomes +20, so the gantry never takes more
        // than half a turn.
        if (d > 180) d -= 360;
        if (d < -180) d += 360;
    }
    double g = std::fmod(g0 + d * t, 360.0);
    if (g < 0) g += 360;
    return g;
}

// Room axes (IEC fixed: X lateral, Y towards the gantry, Z up) in DICOM
// patient coordinates, per patient position (decubitus right: the patient's
// right side down, so its left, +x, up).
struct PositionAxes {
    const char* code;
    std::array<std::array<double, 3>, 3> room; // X, Y, Z
};
// Each row is right-handed: Z is the cross product of X and Y. CheckPosition relies on this to
// recognise a mirrored CT frame, so a new row must keep it. For HFS, up is -y, the patient's
// front.
constexpr PositionAxes kPositions[] = {
    {"HFS", {{{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}}},    {"FFS", {{{-1, 0, 0}, {0, 0, -1}, {0, -1, 0}}}},
    {"HFP", {{{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}}},    {"FFP", {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}}},
    {"HFDR", {{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}}},    {"HFDL", {{{0, -1, 0}, {0, 0, 1}, {-1, 0, 0}}}},
    {"FFDR", {{{0, -1, 0}, {0, 0, -1}, {1, 0, 0}}}},  {"FFDL", {{{0, 1, 0}, {0, 0, -1}, {-1, 0, 0}}}},
};

std::string Fmt(const char* f, double v) { return Format(f, {v}); }

// A size in cm written in an applicator ID ("10", "6.0"); false when it is none.
bool SizeCm(const std::string& s, double& v) { return !s.empty() && ParseDouble(s, v) && v > 0 && v < 100; }

// The width and length (cm) of an electron applicator: from the Applicator
// Geometry the plan gives, else from its ID ("A10", "A6x10", "10X10",
// "A15 cm", "15x15cm"). False when neither names a size.
bool ApplicatorSize(const RTPlanBeam& b, double& w, double& l) {
    // Both openings must be given, in mm; otherwise the next sources are tried.
    if (b.ApplicatorOpeningX > 0 && b.ApplicatorOpeningY > 0) {
        w = b.ApplicatorOpeningX / 10;
        l = b.ApplicatorOpeningY / 10;
        return true;
    }
    // A single opening is a side length only for a square or an unstated shape. With another shape
    // the ID has to name the size.
    if (b.ApplicatorOpening > 0 && (b.ApplicatorShape.empty() || b.ApplicatorShape == "SYM_SQUARE")) {
        w = l = b.ApplicatorOpening / 10;
        return true;
    }
    // "A15 cm" becomes "A15 CM", loses its prefix to give "15 CM", then its unit to give "15", and
    // so counts as 15 x 15. "A6x10" becomes "6X10" and is split at the X.
    std::string id = Upper(Trim(b.ApplicatorID));
    size_t i = 0;
    while (i < id.size() && id[i] >= 'A' && id[i] <= 'Z') ++i; // a prefix such as "A"
    id = Trim(id.substr(i));
    if (id.size() >= 2 && id.compare(id.size() - 2, 2, "CM") == 0) id = Trim(id.substr(0, id.size() - 2));
    const size_t x = id.find('X');
    if (x != std::string::npos) return SizeCm(Trim(id.substr(0, x)), w) && SizeCm(Trim(id.substr(x + 1)), l);
    if (!SizeCm(id, w)) return false;
    l = w;
    return true;
}

// The catalogue applicator of that size (either way round), 0 when none.
int32_t CatalogueApplicator(const TApplicatorList& list, double w, double l) {
    // Catalogue sizes are whole cm, so a size must lie within 0.05 of one: 9.96 counts as 10,
    // while 6.3 matches nothing.
    auto whole = [](double v, int32_t& n) {
        n = int32_t(std::lround(v));
        return std::fabs(v - n) < 0.05;
    };
    int32_t W = 0, L = 0;
    if (!whole(w, W) || !whole(l, L)) return 0;
    // The given orientation is searched first and the turned one only afterwards, so a list with
    // both 6 x 10 and 10 x 6 returns the right one. Entries with code 0 are skipped because 0
    // means no match here.
    for (const TApplicatorItem& a : list.Items())
        if (a.Code != 0 && a.Width == W && a.Len == L) return a.Code;
    for (const TApplicatorItem& a : list.Items())
        if (a.Code != 0 && a.Width == L && a.Len == W) return a.Code;
    return 0;
}

} // namespace

// The project is held by reference and must outlive this model.
PlanImportModel::PlanImportModel(TProject& project, Reporter report) : project_(project), report_(std::move(report)) {}

PlanImportModel::~PlanImportModel() = default;

void PlanImportModel::Say(KindOfOutput kind, const std::string& text) const {
    if (report_)
        report_(kind, text);
    else
        ReportToUser(kind, text);
}

// A substring test, so padded values still match. CheckPlan uses it too: overwriting the delivery
// type is how it drops a beam from the steps that follow.
bool PlanImportModel::IsTreatment(const RTPlanBeam& b) { return b.DeliveryType.find("TREATMENT") != std::string::npos; }

int32_t PlanImportModel::CodeOfLeafPairs(int32_t pairs) {
    switch (pairs) {
    case 26: return 100;
    case 40: return 200;
    case 60: return 300;
    default: return 0;
    }
}

// The count is CurrentCP + 1, held between 1 and the points really stored, so a loop up to it
// stays inside CP even when the file declares more in nCP. It is 0 only for a beam without points.
int32_t PlanImportModel::PointsOf(const RTPlanBeam& b) const {
    if (b.nCP <= 0 || b.CP.empty()) return 0;
    return std::clamp(b.CurrentCP + 1, 1, int32_t(b.CP.size()));
}

// Clears what belongs to one plan. signsInverted_ and openedJaws_ describe the beams inside dp, so
// they must be reset together with the new decoder.
void PlanImportModel::ResetPlanDialog() {
    cpf = 1;
    ImportOk = true;
    IsoReset = false;
    badfields = 0;
    SRSfound = false;
    CouchTurned = false;
    CandidateNames.clear();
    CandidateCodes.clear();
    signsInverted_ = false;
    openedJaws_.clear();
    unitBeamDose_ = false;
    assumedMeterset_.clear();
    total_ = 0;
    Notes.clear();
    dp = std::make_unique<dicom::RTPlanDecoder>(PlanFileName);
}

// Works on the current decoder and creates one only when there is none. Each refusal also clears
// ImportOk, which the caller can read later.
bool PlanImportModel::Decode() {
    if (!dp) ResetPlanDialog();
    dp->decEngine();
    // A corrupt plan is refused on both paths, not only by the macro.
    if (dp->Status != 0 || Trim(dp->cAttrib.Modality) != "RTPLAN") {
        // The macro console has no decoding log: the decoder's reason goes beside the refusal.
        std::string why = dp->Status != 0 ? dp->ErrorText : std::string();
        // The decoder succeeded but the file is another kind of DICOM object, so the modality
        // itself is the reason given.
        if (why.empty() && dp->Status == 0)
            why = "its modality is " + (Trim(dp->cAttrib.Modality).empty() ? std::string("not given")
                                                                           : Trim(dp->cAttrib.Modality));
        Say(koError, Macro ? "Error: The file is not a DICOM RTPLAN formatted file!" + (why.empty() ? "" : " (" + why + ")")
                           : "Error: The file selected is not a DICOM RTPLAN formatted file or it is corrupt!");
        ImportOk = false;
        return false;
    }
    if (dp->Attrib.nbeams <= 0) {
        Say(koError, Macro ? "Error: The file cannot be decoded!" : "The file cannot be decoded");
        ImportOk = false;
        return false;
    }
    // Has to come before the jaw signs are inverted, because the pairs it adds are written with
    // the plan's signs.
    OpenAbsentJaws();
    return true;
}

// A beam none of whose devices and control points is an X (Y) jaw pair has
// none: its first control point gets the pair at the widest opening, in plan
// coordinates (mm), so that it goes through the signs and the fall-back of the
// pairs listed in the file.
void PlanImportModel::OpenAbsentJaws() {
    // One entry for each slot, null beams included, so that the slot number indexes both vectors.
    auto& beams = dp->Attrib.Beams;
    openedJaws_.assign(beams.size(), {false, false});
    const double open = TJaws::MaxPosition * 10;
    for (size_t i = 0; i < beams.size(); ++i) {
        RTPlanBeam* b = beams[i].get();
        if (!b || b->CP.empty()) continue;
        // A declared device counts as a pair even when no control point lists its positions. Such
        // a beam is not opened here; CheckPlan refuses it for lack of positions.
        bool x = b->XDevice, y = b->YDevice;
        for (const RTPlanControlPoint& c : b->CP) {
            x = x || c.HasX;
            y = y || c.HasY;
        }
        RTPlanControlPoint& first = b->CP[0];
        if (!x) {
            first.X1 = -open;
            first.X2 = open;
            first.HasX = true;
        }
        if (!y) {
            first.Y1 = -open;
            first.Y2 = open;
            first.HasY = true;
        }
        openedJaws_[i] = {!x, !y};
    }
}

// Built from openedJaws_ on each call, so the macro console and the log give the same text. A slot
// that is not there gives an empty list.
std::vector<std::string> PlanImportModel::OpenedJawsWarnings(size_t slot) const {
    std::vector<std::string> out;
    if (!dp || slot >= openedJaws_.size() || slot >= dp->Attrib.Beams.size() || !dp->Attrib.Beams[slot])
        return out;
    const int32_t number = dp->Attrib.Beams[slot]->Number;
    for (size_t pair = 0; pair < 2; ++pair)
        if (openedJaws_[slot][pair])
            out.push_back(
                Format("Warning: Beam %d has no %s jaws in the plan. They are set open at \u00B1%.1f cm",
                       {number, pair == 0 ? "X" : "Y", TJaws::MaxPosition}));
    return out;
}

// Computed anew on each call: CheckPlan reports the notes, BuildLog prints them and DoImport reads
// the applicator code from them. Beams that give no fields have no notes.
std::vector<PlanBeamNote> PlanImportModel::BeamNotes(size_t slot) const {
    std::vector<PlanBeamNote> out;
    if (!dp || slot >= dp->Attrib.Beams.size() || !dp->Attrib.Beams[slot]) return out;
    const RTPlanBeam& b = *dp->Attrib.Beams[slot];
    if (!IsTreatment(b) || PointsOf(b) == 0) return out;
    const std::string beam = Format("Beam %d (%s)", {b.Number, Trim(b.Name)});
    // A wedge is in the beam unless every control point that places it says OUT.
    bool placed = false, in = false;
    // One point saying IN is enough, even if others say OUT. If no point places a wedge, the
    // listed wedges count as in the beam.
    for (int32_t k = 0; k < PointsOf(b); ++k) {
        placed = placed || CP(b, k).nWedgePositions > 0;
        in = in || CP(b, k).WedgeIn;
    }
    const bool wedged = !placed || in;
    std::vector<dicom::RTPlanWedge> wedges = b.Wedges;
    // A plan that counts 2 wedges but describes 1 gets a second entry numbered 2, so it is warned
    // about as well.
    for (int32_t i = int32_t(wedges.size()); i < b.NumWedges && i < dicom::kMaxPlanWedges; ++i)
        wedges.push_back({i + 1, Trim(b.WedgeType), "", 0, 0}); // counted but not described
    if (wedged)
        for (const dicom::RTPlanWedge& w : wedges) {
            const std::string what = Trim(w.ID).empty() ? Format("%d", {w.Number}) : Trim(w.ID);
            std::string details = Upper(Trim(w.Type));
            if (w.Angle > 0) details += (details.empty() ? "" : ", ") + Format("%g deg", {w.Angle});
            out.push_back({b.Number, Trim(b.Name), "WEDGE", koWarning,
                           Format("Warning: %s: the wedge %s%s is not represented: the fields are imported without it",
                                  {beam, what, details.empty() ? std::string() : " (" + details + ")"})});
        }
    // Blocks and compensators are never represented.
    for (const auto& [count, kind, what] : {std::tuple{b.NumBlocks, "BLOCK", "blocks"},
                                            std::tuple{b.NumCompensators, "COMPENSATOR", "compensators"}})
        if (count > 0)
            out.push_back({b.Number, Trim(b.Name), kind, koWarning,
                           Format("Warning: %s: the beam's %s (%d) are not represented: the fields are imported "
                                  "without them",
                                  {beam, std::string(what), count})});
    // Electron applicators: the catalogue's of the same size.
    const bool given = !Trim(b.ApplicatorID).empty() || b.ApplicatorOpening > 0 || b.ApplicatorOpeningX > 0;
    // Stereotactic applicators are left out here because DetectSRS handles them as cones.
    if (b.RadiationType == 2 && given && Upper(b.ApplicatorType).find("STEREOTACTIC") == std::string::npos) {
        const std::string id = Trim(b.ApplicatorID).empty() ? std::string("(no ID)") : Trim(b.ApplicatorID);
        double w = 0, l = 0;
        // Code 0 covers both an unknown size and a size the catalogue lacks; either ends in the
        // warning below.
        const int32_t code = ApplicatorSize(b, w, l) ? CatalogueApplicator(project_.Linac().eAppList, w, l) : 0;
        if (code != 0) {
            const int32_t at = project_.Linac().eAppList.IndexOfCode(code);
            // The note carries the code as well as the text: DoImport gets the applicator from
            // this note, so its kind and code matter beyond the message.
            out.push_back({b.Number, Trim(b.Name), "APPLICATOR", koText,
                           Format("%s: the electron applicator %s is the linac model's %s", {beam, id,
                                                                                           project_.Linac().eAppList[at].Name}),
                           code});
        } else {
            out.push_back({b.Number, Trim(b.Name), "APPLICATOR", koWarning,
                           Format("Warning: %s: the electron applicator %s matches none of the linac model's "
                                  "applicators: the fields are imported without an applicator",
                                  {beam, id})});
        }
    }
    return out;
}

// The order is fixed: matching and checking need decoded beams, and the cone search comes after
// CheckPlan so that set-up beams it drops no longer count in the average. Finding no cone is not
// an error, so the result of DetectSRS is not tested.
bool PlanImportModel::DecodePlan() {
    ResetPlanDialog();
    if (!Decode()) return false;
    InvertJawSigns();
    if (!MatchMLCModel()) {
        ImportOk = false;
        return false;
    }
    if (!CheckPlan()) return false;
    DetectSRS();
    return ImportOk;
}

int32_t PlanImportModel::ControlPointTotal() const {
    int32_t m = 0;
    if (!dp) return 0;
    for (const auto& b : dp->Attrib.Beams)
        if (b && IsTreatment(*b)) m += PointsOf(*b);
    return m;
}

// Each gap between points is split into f fields and the last point adds one: 3 points with f = 4
// give 4 x 2 + 1 = 9. DoImport allocates this many fields and fills them one after another, so
// both must follow the same rule. The 64-bit sum keeps a large f from overflowing.
int64_t PlanImportModel::FieldCount(int32_t f) const {
    int64_t n = 0;
    if (!dp) return 0;
    for (const auto& b : dp->Attrib.Beams)
        if (b && IsTreatment(*b) && PointsOf(*b) > 0)
            n += StaticBeam(*b) ? 1 : int64_t(f) * (PointsOf(*b) - 1) + 1;
    return n;
}

// True when nothing that shapes or aims the beam changes from its first point; metersets are not
// compared. A single-point beam is static because the loop has nothing to compare.
bool PlanImportModel::StaticBeam(const RTPlanBeam& b) const {
    const int32_t n = PointsOf(b);
    if (n < 1) return false;
    const auto same = [](double a, double c) { return std::fabs(a - c) <= 1e-6; };
    // A point that does not mention the wedge inherits the nearest earlier one that does, as the
    // jaws do.
    const auto wedgeIn = [&b](int32_t k) {
        for (int32_t i = k; i > 0; --i)
            if (CP(b, i).nWedgePositions > 0) return CP(b, i).WedgeIn;
        return CP(b, 0).WedgeIn;
    };
    const PlanJaws j0 = JawsOf(b, 0);
    const RTPlanControlPoint& l0 = LeavesOf(b, 0);
    for (int32_t k = 1; k < n; ++k) {
        for (double RTPlanControlPoint::*a : {&RTPlanControlPoint::GantryAngle, &RTPlanControlPoint::CollimatorAngle,
                                              &RTPlanControlPoint::TableAngle})
            if (!same(AngleOf(b, k, a), AngleOf(b, 0, a))) return false;
        const PlanJaws j = JawsOf(b, k);
        if (!same(j.x1, j0.x1) || !same(j.x2, j0.x2) || !same(j.y1, j0.y1) || !same(j.y2, j0.y2)) return false;
        const std::array<double, 3>& iso = IsoOf(b, k);
        for (size_t i = 0; i < 3; ++i)
            if (!same(iso[i], IsoOf(b, 0)[i])) return false;
        const RTPlanControlPoint& l = LeavesOf(b, k);
        // The sizes must agree before the loop below indexes both lists.
        if (l.nLeafPairs != l0.nLeafPairs || l.Leaves.size() != l0.Leaves.size()) return false;
        for (size_t i = 0; i < l.Leaves.size(); ++i)
            if (!same(l.Leaves[i], l0.Leaves[i])) return false;
        if (wedgeIn(k) != wedgeIn(0)) return false;
    }
    return true;
}

// f below 1 is refused first, since the count has no meaning for it.
bool PlanImportModel::FactorAllowed(int32_t f) const { return f >= 1 && FieldCount(f) <= kMaxPlanFields; }

// Whole-number division: 5 points in 2 beams average 2. Without treatment beams it is 0.
int32_t PlanImportModel::AverageControlPoints() const {
    int32_t beams = 0, points = 0;
    if (!dp) return 0;
    for (const auto& b : dp->Attrib.Beams)
        if (b && IsTreatment(*b)) {
            ++beams;
            points += PointsOf(*b);
        }
    return beams > 0 ? points / beams : 0;
}

// The plan's X1 of -50 mm becomes 50, the distance from the axis that the fields use. The flag
// makes the step run once per decoded plan, as a second pass would undo the first.
void PlanImportModel::InvertJawSigns() {
    if (!dp || signsInverted_) return;
    signsInverted_ = true;
    for (auto& b : dp->Attrib.Beams) {
        if (!b || !IsTreatment(*b)) continue;
        // Each pair where the control point lists it: JawsOf takes the pairs
        // separately, from this control point or from the first.
        for (RTPlanControlPoint& c : b->CP) {
            if (c.HasX) c.X1 = -c.X1;
            if (c.HasY) c.Y1 = -c.Y1;
        }
    }
}

// The first listing found in a treatment beam stands for the whole plan; 0 means that none lists
// leaves.
int32_t PlanImportModel::LeafPairs() const {
    if (!dp) return 0;
    for (const auto& b : dp->Attrib.Beams) {
        if (!b || !IsTreatment(*b)) continue;
        for (int32_t k = 0; k < PointsOf(*b); ++k)
            if (CP(*b, k).nLeafPairs > 0) return CP(*b, k).nLeafPairs;
    }
    return 0;
}

bool PlanImportModel::MatchMLCModel() {
    CandidateNames.clear();
    CandidateCodes.clear();
    if (!dp) return false;
    const RTPlanBeam* last = nullptr;
    for (const auto& b : dp->Attrib.Beams)
        if (b && IsTreatment(*b)) last = b.get();
    // Electron plans and plans without leaves take no MLC.
    const int32_t L = LeafPairs();
    // The last treatment beam decides the radiation type. "None" with code 0 is then the only
    // candidate, and DoImport writes no leaves for code 0.
    if (!last || last->RadiationType != 1 || L == 0) {
        AutoCode = 0;
        CandidateNames.push_back("None");
        CandidateCodes.push_back(0);
        return true;
    }
    const TMachine& linac = project_.Linac();
    int32_t withCode = 0;
    for (const TMLCItem& m : linac.mlcList.Items()) {
        if (m.NLeaves != L) continue;
        CandidateNames.push_back(m.Name);
        CandidateCodes.push_back(m.Code);
        if (m.Code == AutoCode) ++withCode;
    }
    // A macro cannot ask, so AutoCode must already name one of the matching models. In the dialog
    // any candidate will do.
    if (Macro ? withCode == 0 : CandidateCodes.empty()) {
        Say(koError, "Error: None of the supported MLC models matches the one in the plan. The plan cannot be imported.");
        return false;
    }
    return true;
}

bool PlanImportModel::CheckPosition() {
    const std::string pos = Trim(dp->Attrib.PatientPosition);
    const PositionAxes* axes = nullptr;
    for (const PositionAxes& p : kPositions)
        if (pos == p.code) axes = &p;
    auto refuse = [&] {
        Say(koError, "Error: The patient position of the plan (" + (pos.empty() ? std::string("none") : pos) +
                         ") cannot be represented in the project. The plan will be not imported");
        return false;
    };
    if (!axes) return refuse();
    CouchTurned = false;
    gantryTurned_ = false;
    // Without a CT there is no frame to compare with, so any known position passes and no turn is
    // applied.
    if (!CTVol) return true;
    if (const std::string no = EarlierFrameRefusal(*CTVol, project_.Path, project_.Id, "a plan",
                                                   std::filesystem::path(PlanFileName).parent_path());
        !no.empty()) {
        Say(koError, no);
        return false;
    }
    const PatientFrame frame = PatientFrame::FromVolume(*CTVol);
    // Subtracting the image of the origin removes the shift and leaves only the direction of each
    // axis.
    const T3DFPoint o = frame.ToModel({0, 0, 0});
    std::array<std::array<int, 3>, 3> m{}; // model image of room X, Y, Z (signs per model axis)
    for (size_t a = 0; a < 3; ++a) {
        const auto& v = axes->room[a];
        // A room axis of 10 mm is 1 cm in the model, so the limits of 0.5 below tell an axis
        // running along a model axis from one at right angles to it.
        const T3DFPoint p = frame.ToModel({v[0] * 10, v[1] * 10, v[2] * 10});
        const double d[3] = {p.X - o.X, p.Y - o.Y, p.Z - o.Z};
        for (size_t i = 0; i < 3; ++i) m[a][i] = d[i] > 0.5 ? 1 : d[i] < -0.5 ? -1 : 0;
    }
    // Reference: X along +x, Y along -y, Z (up) along -z. The model may lie
    // turned half round about the vertical (couch + 180), about the gantry
    // axis (gantry + 180, couch mirrored) or both; a mirror cannot be represented.
    const int sx = m[0][0], sy = -m[1][1], sz = -m[2][2];
    if (std::abs(sx) != 1 || std::abs(sy) != 1 || std::abs(sz) != 1) {
        // The room's lateral axis lies along the CT's vertical: the patient
        // lies turned a quarter round about the long axis in the CT volume.
        // Say whether the images or the position make it so.
        const auto& o = CTVol->vTransform.Orientation;
        const std::string orientation = ImageOrientationText(o);
        const bool rowsAlongY = o[0] == 0 && o[4] == 0;
        // Four-letter codes such as HFDR are the positions lying on the side; the others have
        // three letters.
        const bool decubitus = pos.size() == 4;
        if (rowsAlongY && !decubitus)
            Say(koError, "Error: The plan cannot be represented on the project's CT: the CT's image rows run along "
                         "the patient's y axis (image orientation " + orientation + "), which turns a patient lying " +
                         pos + " a quarter round about the couch's long axis in the CT volume. The plan will be not "
                         "imported");
        else
            Say(koError, "Error: The plan cannot be represented on the project's CT: its patient position " + pos +
                         (decubitus ? " (lying on the side)" : "") + " turns the patient a quarter round about the "
                         "couch's long axis against the CT's images (image orientation " + orientation +
                         "). The plan will be not imported");
        return false;
    }
    // Three right signs with a product of -1 mean a mirror, which no couch or gantry angle can
    // reproduce.
    if (sx * sy * sz != 1) return refuse();
    // With a CT that gives (1, 1, 1) for HFS, a prone HFP plan gives (-1, 1, -1): gantry turned,
    // couch not. FFS gives (-1, -1, 1): couch turned only. FFP gives (1, -1, -1): both. DoImport
    // applies these flags to every field.
    gantryTurned_ = sz < 0;
    CouchTurned = gantryTurned_ ? sx > 0 : sx < 0;
    return true;
}

// A refusal reports, clears ImportOk and returns false; warnings let the import go on. The steps
// also leave behind what DoImport needs: total_, assumedMeterset_, IsoReset and the turn flags.
bool PlanImportModel::CheckPlan() {
    auto fail = [&](const std::string& text) {
        Say(koError, text);
        ImportOk = false;
        return false;
    };
    if (!dp) return fail("Error: The file cannot be decoded!");
    auto& beams = dp->Attrib.Beams;
    // 1. Single-point "TREATMENT" beams of a plan with longer beams are set-up beams.
    bool longBeam = false;
    // CurrentCP counts from 0, so a long beam here has at least four points. Without one,
    // single-point beams are kept as real fields.
    for (const auto& b : beams)
        if (b && IsTreatment(*b) && b->CurrentCP > 2) longBeam = true;
    badfields = 0;
    if (longBeam)
        for (auto& b : beams)
            if (b && IsTreatment(*b) && b->CurrentCP <= 0) {
                // From here on IsTreatment is false for this beam, so the counts, the import and
                // the log all skip it.
                b->DeliveryType = "SETUP";
                ++badfields;
            }
    if (badfields >= 1)
        Say(koWarning, Format("Warning: There are %d fields in the plan uncorrectly indentified as type TREATMENT. "
                              "Those fields will be discarded",
                              {badfields}));
    // 2. The first treatment beam.
    int32_t bIndex = -1;
    // This beam supplies the reference energy and the isocentre that is tested against the CT.
    for (size_t i = 0; i < beams.size() && bIndex < 0; ++i)
        if (beams[i] && IsTreatment(*beams[i]) && PointsOf(*beams[i]) > 0) bIndex = int32_t(i);
    if (bIndex < 0) return fail("Error: No treatment beams were found in the plan. The plan will be not imported");
    const RTPlanBeam& b = *beams[size_t(bIndex)];
    // A beam that has a jaw pair gives it at its first control point (a pair
    // the beam has no device for is open by now).
    for (const auto& t : beams)
        if (t && IsTreatment(*t) && PointsOf(*t) > 0 && (!CP(*t, 0).HasX || !CP(*t, 0).HasY))
            return fail("Error: The plan has no jaw positions. The plan will be not imported");
    // The decoding log holds these lines; the macro console has no log.
    if (Macro)
        for (size_t i = 0; i < beams.size(); ++i)
            if (beams[i] && IsTreatment(*beams[i]) && PointsOf(*beams[i]) > 0)
                for (const std::string& w : OpenedJawsWarnings(i)) Say(koWarning, w);
    // 3. Control points.
    if (ControlPointTotal() > kMaxPlanFields)
        return fail("Error: The number of control points exceeds the maximum allowed. The plan will be not imported");
    // 4. Manufacturer (a warning only).
    const TMachine& linac = project_.Linac();
    // An unknown maker also leaves this false. The import goes on in either case.
    bool maker = false;
    if (dp->Attrib.Company.find("Varian") != std::string::npos)
        maker = linac.Id >= 3 && linac.Id <= 8;
    else if (dp->Attrib.Company.find("Elekta") != std::string::npos)
        maker = linac.Id >= 1 && linac.Id <= 2;
    if (!maker)
        Say(koWarning, "Warning: The imported linac manufacturer (" + Trim(dp->Attrib.Company) +
                           ") does not match \rthe linac model manufacturer in the project");
    // 5. A single nominal energy.
    const double e0 = CP(b, 0).Energy;
    for (const auto& t : beams) {
        if (!t || !IsTreatment(*t)) continue;
        for (int32_t k = 0; k < PointsOf(*t); ++k) {
            const double e = CP(*t, k).Energy;
            // A point without its own energy inherits it and cannot disagree, so only listed
            // values are compared.
            if (e != kPlanNoValue && e != e0)
                return fail("Error: The plan contains beams with different nominal energy. The plan cannot be imported.");
        }
    }
    // 6. The energy in the linac's list.
    int32_t found = -1;
    // An energy missing from the list is reported but does not stop the import.
    for (int32_t i = 0; i < linac.EnergyList.Count() && found < 0; ++i)
        if (linac.EnergyList[i].Value == e0) found = i;
    if (found < 0)
        Say(koError, Format("Warning: The nominal energy of the imported plan %d (%3.1f MV/MeV) is not supported in the "
                            "project linac model.",
                            {bIndex, e0}));
    else if (found != linac.EnergyList.GetSelection())
        Say(koWarning, Format("Warning: The nominal energy of the imported plan (%3.1f MV/MeV) is not the same as the "
                              "one selected for the project linac.",
                              {e0}));
    // 7. Total meterset; without one every treatment beam counts 1.
    total_ = 0;
    assumedMeterset_.clear();
    for (int32_t i = 0; i < dp->Attrib.nBeamDose; ++i)
        if (dp->Attrib.BeamDose[size_t(i)].Meterset > 0) total_ += dp->Attrib.BeamDose[size_t(i)].Meterset;
    // Every beam then gets a dose of 1 in DoImport, whose final scaling restores a weight sum of
    // 1.
    unitBeamDose_ = total_ <= 0;
    if (unitBeamDose_) {
        Say(koWarning, "Warning: The total reference dose of the plan is zero or negative.\n\rIt will be set to 1.0");
        total_ = 1.0;
    } else {
        // Beam Meterset is optional: a treatment beam without one keeps its
        // fields' relative weights and weighs as the mean of the beams that have one.
        double known = 0;
        int32_t nKnown = 0;
        std::vector<int32_t> missing;
        for (const auto& t : beams) {
            if (!t || !IsTreatment(*t) || PointsOf(*t) == 0) continue;
            const double mu = dp->Attrib.MetersetOf(t->Number);
            // A missing meterset is noted for the mean below. A given zero is kept as zero and
            // stays out of the mean.
            if (mu == kPlanNoValue) {
                missing.push_back(t->Number);
            } else if (mu > 0) {
                known += mu;
                ++nKnown;
            }
        }
        // With beams of 100 and 200 MU and one without a value, the third counts 150 and the total
        // becomes 450. If no beam has a positive value, the mean is 1.
        const double mean = nKnown > 0 ? known / nKnown : 1.0;
        for (int32_t number : missing) {
            assumedMeterset_[number] = mean;
            total_ += mean;
            Say(koWarning, Format("Warning: Beam %d has no meterset in the plan. Its fields keep their relative "
                                  "weights and the beam is weighted as the mean of the other beams (%.1f MU)",
                                  {number, mean}));
        }
    }
    // The patient position must be representable in the CT's frame.
    if (!CheckPosition()) {
        ImportOk = false;
        return false;
    }
    // 8. The isocentre inside the CT (bounds included).
    IsoReset = false;
    // Only the first treatment beam's isocentre is tested, yet IsoReset moves the isocentre of
    // every field to the origin. Without a CT it is set as well.
    const T3DFPoint iso = PlanToCT(IsoOf(b, 0));
    if (!CTVol || iso.X < CTVol->xMin || iso.Y < CTVol->yMin || iso.Z < CTVol->zMin || iso.X > CTVol->xMax ||
        iso.Y > CTVol->yMax || iso.Z > CTVol->zMax) {
        IsoReset = true;
        Say(koWarning, "Warning: The Isocenter position is out the CT volume \rand will be relocated at position (0,0,0)");
    }
    // What the fields will not carry as the plan gives it.
    Notes.clear();
    // Gathers the notes of all slots for the dialog; DoImport later adds its jaw notes to the same
    // list.
    for (size_t i = 0; i < beams.size(); ++i)
        for (PlanBeamNote& n : BeamNotes(i)) {
            // The dialog's log shows the notes; a warning is also a message.
            if (Macro || n.Level == koWarning) Say(n.Level, n.Text);
            Notes.push_back(std::move(n));
        }
    return true;
}

// One stereotactic beam makes the whole plan a cone plan: DoImport then interpolates the gantry,
// keeps the jaws still within a segment and writes no leaves.
bool PlanImportModel::DetectSRS() {
    SRSfound = false;
    if (!dp) return false;
    for (const auto& b : dp->Attrib.Beams)
        if (b && IsTreatment(*b) && Upper(b->ApplicatorType).find("STEREOTACTIC") != std::string::npos) {
            SRSfound = true;
            break;
        }
    if (!SRSfound) return false;
    // In a macro an average of 2 points is raised to 10 and gives SRScp = 9, so a moving two-point
    // arc becomes 9 x 1 + 1 = 10 fields.
    if (Macro) {
        Say(koText, "SRS cone found");
        Say(koText, "  Cone parameters:");
        Say(koText, Fmt("   Source to cone distance [cm]: %3.1f", SRSCone0.Top));
        Say(koText, Fmt("   Cone length [cm]: %2.1f", SRSCone0.Len));
        Say(koText, Fmt("   Nominal aperture at isocenter [cm]: %1.2f", SRSCone0.NomAp));
        // The interactive rule: at least 10 points per arc, sub-steps one less.
        SRScp = std::max(AverageControlPoints(), 10) - 1;
    }
    return true;
}

// Without a CT the origin is returned, which agrees with the isocentre reset in CheckPlan.
T3DFPoint PlanImportModel::PlanToCT(const std::array<double, 3>& iso) const {
    if (!CTVol) return {0, 0, 0};
    return PatientFrame::FromVolume(*CTVol).ToModel({iso[0], iso[1], iso[2]});
}

// Builds all fields on a clone first, so a refusal or a stop between beams leaves the project as
// it was. It relies on a successful DecodePlan for signs, turns and metersets.
bool PlanImportModel::DoImport(int32_t mlcCode, const std::function<void()>& checkAbort) {
    if (!dp) return false;
    const int32_t f0 = SRSfound ? SRScp : cpf;
    // Tested again because the factor may have changed since decoding. The upper limit also makes
    // the narrowing to 32 bits in ResetFields harmless.
    if (f0 < 1 || FieldCount(f0) > kMaxPlanFields || FieldCount(f0) < 1) {
        Say(koError, "Error: The number of control points exceeds the maximum allowed. The plan will be not imported");
        return false;
    }
    const TMachine& linac = project_.Linac();
    std::unique_ptr<TMachine> m = CloneLinac(linac);
    if (!m) return false;
    const dicom::RTPlanAttributes& a = dp->Attrib;
    m->PlanName = a.ID;
    m->PlanUID = dicom::UIDToString(dp->cAttrib.IUID);
    m->PlanFractions = a.Fractions;
    // The loops below take fields with fi++ and no bounds check; their number must equal this
    // count.
    m->ResetFields(int32_t(FieldCount(f0)));
    int32_t nb = 0, fi = 0;
    std::vector<PlanBeamNote> jawNotes;
    for (size_t slot = 0; slot < a.Beams.size(); ++slot) {
        const auto& bp = a.Beams[slot];
        if (!bp || !IsTreatment(*bp) || PointsOf(*bp) == 0) continue;
        const RTPlanBeam& b = *bp;
        const int32_t n = PointsOf(b);
        int32_t applicator = 0;
        for (const PlanBeamNote& note : BeamNotes(slot))
            if (note.Kind == "APPLICATOR") applicator = note.ApplicatorCode;
        // The largest step of a jaw from one field to the next.
        double jawStep = 0;
        const char* jawName = "";
        double bdose = unitBeamDose_ ? 1.0 : a.MetersetOf(b.Number);
        if (bdose == kPlanNoValue) {
            // Filled by CheckPlan for treatment beams without a meterset, with the mean of the
            // others.
            const auto it = assumedMeterset_.find(b.Number);
            bdose = it != assumedMeterset_.end() ? it->second : 0.0;
        }
        // Cumulative weights are relative to the last one, whether it is 1 or 100. A last weight
        // of 0 is replaced by 1 to avoid dividing by zero.
        const double finalCW = CP(b, n - 1).CumMetersetWeight > 0 ? CP(b, n - 1).CumMetersetWeight : 1.0;
        // A static beam is one field: its first control point with the whole meterset.
        const bool still = StaticBeam(b);
        for (int32_t k = 0; k < (still ? 1 : n); ++k) {
            const int32_t f = still || k == n - 1 ? 1 : f0;
            // A static beam pairs its first point with its last, so the difference of cumulative
            // weights covers the whole beam. At the last point k1 stays k, within the array.
            const int32_t k1 = still ? n - 1 : std::min(k + 1, n - 1);
            const PlanJaws j = JawsOf(b, k);
            // Jaws move between control points as the leaves do (not in a
            // radiosurgery plan, whose cone shapes the field).
            const PlanJaws j1 = SRSfound ? j : JawsOf(b, k1);
            if (k + 1 < n) {
                // The travel is divided by f because the sub-fields share it: 4 cm with f = 4 is a
                // step of 1 cm.
                const double d[4] = {j1.x1 - j.x1, j1.x2 - j.x2, j1.y1 - j.y1, j1.y2 - j.y2};
                static const char* const names[4] = {"X1", "X2", "Y1", "Y2"};
                for (int q = 0; q < 4; ++q)
                    if (std::fabs(d[q]) / f > jawStep) {
                        jawStep = std::fabs(d[q]) / f;
                        jawName = names[q];
                    }
            }
            const double C = AngleOf(b, k, &RTPlanControlPoint::CollimatorAngle);
            const double G0 = AngleOf(b, k, &RTPlanControlPoint::GantryAngle);
            const double G1 = AngleOf(b, k1, &RTPlanControlPoint::GantryAngle);
            double T = CouchOf(b, k);
            const std::string dir = Trim(CP(b, k).GantryDirection.empty() ? CP(b, 0).GantryDirection
                                                                          : CP(b, k).GantryDirection);
            const T3DFPoint iso = IsoReset ? T3DFPoint{0, 0, 0} : PlanToCT(IsoOf(b, k));
            // The last point of a moving beam starts no segment, so it weighs 0. For 100 of 200 MU
            // and cumulative weights 0, 0.4 and 1, the first segment gives 100 x 0.4 / 1 / 200 =
            // 0.2.
            const double w = k == n - 1 && !still
                                 ? 0.0
                                 : bdose * (CP(b, k1).CumMetersetWeight - CP(b, k).CumMetersetWeight) / finalCW /
                                       total_;
            const RTPlanControlPoint& l0 = LeavesOf(b, k);
            const RTPlanControlPoint& l1 = LeavesOf(b, k1);
            for (int32_t s = 0; s < f; ++s) {
                TField& fd = m->Field(fi++);
                // With f = 4, t runs 0, 0.25, 0.5, 0.75. The value 1 is left out because it is the
                // first field of the next point.
                const double t = double(s) / f;
                fd.beamg = nb;
                fd.bdose = bdose;
                fd.weight = w;
                fd.Jaws.Move(j.x1 + (j1.x1 - j.x1) * t, j.x2 + (j1.x2 - j.x2) * t, j.y1 + (j1.y1 - j.y1) * t,
                             j.y2 + (j1.y2 - j.y2) * t);
                // Must come before the leaf loop, which reads the leaf count of the model set here
                // and writes into its banks.
                fd.ChangeMLC(mlcCode);
                if (applicator != 0) fd.ChangeApplicator(applicator);
                double G = SRSfound ? GantryBetween(G0, G1, t, dir) : G0;
                double Tf = T;
                // A half turn about the gantry axis also mirrors the couch: 90 becomes 630 and
                // then 270. Starting from 720 keeps the value positive. If the couch is turned as
                // well, 270 + 180 gives 90.
                if (gantryTurned_) {
                    G = std::fmod(G + 180, 360.0);
                    Tf = std::fmod(720 - Tf, 360.0);
                }
                if (CouchTurned) Tf = std::fmod(Tf + 180, 360.0);
                fd.Direction = T3DAngles{C, G, Tf};
                fd.IsoPos = iso;
                if (!SRSfound && mlcCode != 0) {
                    // The plan stores bank B first and bank A after it: with 60 pairs, leaf 0 of A
                    // is entry 60. The smaller of the two leaf counts bounds the loop.
                    const int32_t N = l0.nLeafPairs;
                    const int32_t nl = std::min(fd.MLC.NLeaves, N);
                    for (int32_t i = 0; i < nl; ++i) {
                        const size_t ib = size_t(i), ia = size_t(N + i);
                        // Bank B changes sign, as X1 did: a plan position of -20 mm becomes 2 cm
                        // from the axis. Bank A keeps its sign.
                        const double b0 = -Leaf(l0, ib) / 10, b1 = -Leaf(l1, ib) / 10;
                        const double a0 = Leaf(l0, ia) / 10, a1 = Leaf(l1, ia) / 10;
                        fd.MLC.bB[size_t(i)] = b0 + (b1 - b0) * t;
                        fd.MLC.bA[size_t(i)] = a0 + (a1 - a0) * t;
                    }
                }
                if (SRSfound) {
                    fd.RSCone.Name = "Cone";
                    fd.RSCone.Code = 1;
                    fd.RSCone.Top = SRSCone0.Top;
                    fd.RSCone.Len = SRSCone0.Len;
                    fd.RSCone.NomAp = SRSCone0.NomAp;
                }
            }
        }
        // Kept aside until the project has really changed, so that an aborted import leaves no jaw
        // notes.
        if (jawStep > kMaxJawStepCm)
            jawNotes.push_back(
                {b.Number, Trim(b.Name), "JAWS", koWarning,
                 Format("Warning: Beam %d (%s): jaw %s moves %.1f cm from one field to the next: its motion between "
                        "control points is not represented (increase the control points)",
                        {b.Number, Trim(b.Name), std::string(jawName), jawStep})});
        ++nb;
        // Called between beams, while only the clone has been changed.
        if (checkAbort) checkAbort();
    }
    m->nBeams = nb;
    double W = 0;
    for (int32_t i = 0; i < m->nFields(); ++i) W += m->Field(i).weight;
    // With all weights 0 the division changes nothing instead of producing NaN; otherwise the
    // weights add up to 1.
    if (W == 0) W = 1;
    for (int32_t i = 0; i < m->nFields(); ++i) m->Field(i).weight /= W;
    // The project changes from here on.
    TMachine& linacNow = project_.Linac();
    linacNow.Assign(*m);
    // Electron mode: the output plane lies below the applicator, as when the project is read.
    if (linacNow.OpMode == OpModeElectron && linacNow.nFields() > 0)
        linacNow.OutputPlane = linacNow.ScreenPlane + linacNow.Field(0).eAppl.Height;
    // A repeated import, perhaps with another factor, must not pile up jaw notes. The notes from
    // CheckPlan stay.
    Notes.erase(std::remove_if(Notes.begin(), Notes.end(), [](const PlanBeamNote& n) { return n.Kind == "JAWS"; }),
                Notes.end());
    for (PlanBeamNote& n : jawNotes) {
        Say(n.Level, n.Text);
        Notes.push_back(std::move(n));
    }
    // Setup 0 is left as it is, and the size test covers projects with fewer setups.
    if (project_.Linac().IsPlanDynamic())
        for (size_t s = 1; s <= 3 && s < project_.SimData.SimSetups.size(); ++s)
            project_.SimData.SimSetups[s].SimEngine = 1;
    // The project's DICOM reference data with the plan: they go with the
    // project file that holds it, at the project's next save (a save declined
    // writes neither; a reload drops both).
    dicom::DICOMInternalData d;
    // Existing reference data of the project are kept and only their plan entries replaced.
    // Patient, study and series come from the plan when there are none.
    if (!dicom::LoadProjectDICOMInternalData(project_, d)) dicom::SetPatientStudySeries(d, dp->cAttrib);
    d.ixPlanSOP = dicom::UIDToDotted(dp->cAttrib.SOPClass);
    d.ixPlanIns = dicom::UIDToDotted(dp->cAttrib.IUID);
    d.ixPlanFrame = Format("%d", {CurrentFrameRule}); // the isocentres' placement
    dicom::SetPendingDICOMInternalData(project_, d);
    project_.Changed = true;
    project_.DoseOutdated();
    if (Macro) {
        if (f0 > 1) Say(koText, Format("The number of control points was increased %d times", {f0}));
        // False here means that the save did not go through; the project in memory already holds
        // the new fields.
        if (!RequestProjectSave(this)) return false;
        Say(koText, "The new plan was added to the project!");
        Say(koText, "DICOM-RTPLAN import...OK!");
        Say(koText, "");
    } else {
        SendVorenMessage(this, 1047, 1, 1);
    }
    return true;
}

// k must lie below PointsOf(b). Jaw values appear with inverted signs if InvertJawSigns has run,
// while the leaf banks are printed with the plan's own signs.
void PlanImportModel::LogPoint(std::vector<std::string>& out, const RTPlanBeam& b, int32_t k) const {
    const std::string dashes(58, '-');
    const RTPlanControlPoint& c = CP(b, k);
    const int32_t n = PointsOf(b);
    out.push_back(dashes);
    out.push_back(Format("Beam %d Control point %d of %d", {b.Number, c.Index, b.nCP}));
    out.push_back(dashes);
    if (c.Energy != kPlanNoValue) out.push_back("Nominal energy [MV/MeV]: " + Fmt("%4.4f", c.Energy));
    out.push_back("Dose rate [MU/min]: " + Fmt("%4.0f", CP(b, 0).DoseRate));
    out.push_back("SSD [cm]: " + Fmt("%4.2f", CP(b, 0).SSD / 10));
    const double finalCW = CP(b, n - 1).CumMetersetWeight;
    // The segment that starts at this point, as a share of the whole beam: 0.2 to 0.5 with a final
    // weight of 1 prints 0.3. A final weight of 0 prints 0.
    const double step = k + 1 < n ? CP(b, k + 1).CumMetersetWeight - c.CumMetersetWeight : 0;
    out.push_back("Weight: " + Fmt("%4.4f", finalCW != 0 ? step / finalCW : 0.0));
    const PlanJaws j = JawsOf(b, k);
    out.push_back("Jaws (x1,x2,y1,y2) [cm]:" + Format("%3.2f %3.2f %3.2f %3.2f", {j.x1, j.x2, j.y1, j.y2}));
    const T3DFPoint iso = PlanToCT(IsoOf(b, k));
    out.push_back("Isocenter position (x,y,z) [cm]: " + Format("%3.2f %3.2f %3.2f", {iso.X, iso.Y, iso.Z}));
    out.push_back("Rotations (collimator, gantry, table) [deg]: " +
                  Format("%3.2f %3.2f %3.2f", {AngleOf(b, k, &RTPlanControlPoint::CollimatorAngle),
                                               AngleOf(b, k, &RTPlanControlPoint::GantryAngle),
                                               CouchOf(b, k)}));
    const RTPlanControlPoint& l = LeavesOf(b, k);
    out.push_back("MLC (code, #leaves): " + Format("%d %d", {CodeOfLeafPairs(l.nLeafPairs), l.nLeafPairs}));
    std::string bankB, bankA;
    for (int32_t i = 0; i < l.nLeafPairs; ++i) {
        // Leaf returns 0 for entries the file lacks, so a short list still prints every pair.
        bankB += Fmt("%3.2f ", Leaf(l, size_t(i)) / 10);
        bankA += Fmt("%3.2f ", Leaf(l, size_t(l.nLeafPairs + i)) / 10);
    }
    out.push_back("MLC Bank B [cm]:");
    out.push_back(bankB);
    out.push_back("MLC Bank A [cm]:");
    out.push_back(bankA);
}

std::vector<std::string> PlanImportModel::BuildLog() const {
    std::vector<std::string> out;
    if (!dp) return out;
    const dicom::RTPlanAttributes& a = dp->Attrib;
    out.push_back("DICOM RT-PLAN");
    out.push_back(std::string("VOREN version ") + ProgramVersion());
    out.push_back("");
    out.push_back("Plan ID: " + a.ID);
    out.push_back("Plan name: " + a.Name);
    out.push_back("Machine name: " + a.MachName);
    out.push_back("Manufacturer: " + a.Company);
    out.push_back("***");
    out.push_back("Number of beams: " + Format("%d", {a.nbeams}));
    for (size_t slot = 0; slot < a.Beams.size(); ++slot) {
        if (!a.Beams[slot]) continue;
        const RTPlanBeam& b = *a.Beams[slot];
        out.push_back("Beam: " + Format("%d", {b.Number}));
        out.push_back("Beam type: " + b.DeliveryType);
        out.push_back("Beam name: " + b.Name);
        // Covers the plan's own set-up beams and those that CheckPlan has relabelled.
        if (!IsTreatment(b)) {
            out.push_back("Skipped!");
            continue;
        }
        out.push_back(std::string("Radiation type: ") +
                      (b.RadiationType == 1 ? "PHOTON" : b.RadiationType == 2 ? "ELECTRON" : "UNKNOWN"));
        out.push_back("Number of wedges: " + Format("%d", {b.NumWedges}));
        out.push_back("Number of compensators: " + Format("%d", {b.NumCompensators}));
        out.push_back("Number of blocks: " + Format("%d", {b.NumBlocks}));
        out.push_back("Applicator ID: " + b.ApplicatorID);
        out.push_back("Applicator type: " + b.ApplicatorType);
        out.push_back("Control points: " + Format("%d", {b.nCP}));
        for (const std::string& w : OpenedJawsWarnings(slot)) out.push_back(w);
        for (const PlanBeamNote& n : BeamNotes(slot)) out.push_back(n.Text);
        // Each point is logged as the start of a segment, so the last one is left out and a
        // single-point beam prints none.
        for (int32_t k = 0; k + 1 < PointsOf(b); ++k) LogPoint(out, b, k);
    }
    return out;
}

// Shapes come back in drawing order: jaws first, leaf outlines over them. An invalid beam or point
// gives an empty list, and leaves of an unknown model give the jaws alone.
std::vector<PreviewShape> PlanImportModel::PreviewOf(int32_t bi, int32_t k, int32_t w, int32_t h) const {
    std::vector<PreviewShape> out;
    if (!dp || bi < 0 || size_t(bi) >= dp->Attrib.Beams.size() || !dp->Attrib.Beams[size_t(bi)]) return out;
    const RTPlanBeam& b = *dp->Attrib.Beams[size_t(bi)];
    if (k < 0 || k >= PointsOf(b)) return out;
    // The picture spans 40 cm each way with the axis in the middle: 400 pixels give 10 per cm and
    // a centre at 200.
    const double sx = w / 40.0, sy = h / 40.0, cx = w / 2.0, cy = h / 2.0;
    // The field as seen from the source: X2 to the right, Y2 (the gantry side
    // at collimator 0) up, the collimator turning counter-clockwise.
    const double rad = AngleOf(b, k, &RTPlanControlPoint::CollimatorAngle) * M_PI / 180;
    const double cs = std::cos(rad), sn = std::sin(rad);
    // A rectangle in beam's-eye cm (x right, y up), rotated about the centre.
    auto rect = [&](double x0, double y0, double x1, double y1, bool filled, std::array<uint8_t, 3> fill,
                    std::array<uint8_t, 3> outline) {
        PreviewShape s;
        const double xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
        for (size_t i = 0; i < 4; ++i) {
            const double px = xs[i] * sx, py = ys[i] * sy;
            // Pixel rows grow downwards, so y is subtracted: at collimator 0 the point (5, 5) cm
            // lands at (250, 150) in a 400 x 400 picture.
            s.Corners[i] = {cx + px * cs - py * sn, cy - (px * sn + py * cs)};
        }
        s.Filled = filled;
        s.Fill = fill;
        s.Outline = outline;
        out.push_back(s);
    };
    const PlanJaws j = JawsOf(b, k);
    // Distances from the axis once the signs are inverted; raw plan values before.
    const double x1 = signsInverted_ ? j.x1 : -j.x1, y1 = signsInverted_ ? j.y1 : -j.y1;
    const std::array<uint8_t, 3> yCol{70, 70, 10}, xCol{100, 100, 10}, red{255, 0, 0}, green{0, 255, 0};
    // The jaw areas reach 40 cm from the axis although the picture ends at 20, because at a
    // collimator angle of 45 degrees its corners lie about 28 cm out.
    rect(-40, -40, 40, -y1, true, yCol, red);      // beyond y1, towards the bottom
    rect(-40, j.y2, 40, 40, true, yCol, red);      // beyond y2, towards the top
    rect(-40, -40, -x1, 40, true, xCol, red);      // beyond x1, left
    rect(j.x2, -40, 40, 40, true, xCol, red);      // beyond x2, right
    const RTPlanControlPoint& l = LeavesOf(b, k);
    const int32_t code = CodeOfLeafPairs(l.nLeafPairs);
    const int32_t id = code ? TMachine::gMLCID(code) : -1;
    // Leaf widths come from the model's table, so leaves are drawn only when the pair count maps
    // to a model that the project's linac offers.
    if (id < 0 || project_.Linac().mlcList.IndexOfCode(code) < 0) return out;
    const int32_t N = l.nLeafPairs, half = N / 2;
    // Pairs in the plan's order run from the Y1 side to the Y2 side: the first
    // half downwards from the centre line (its first pair outermost), the
    // second half upwards.
    double bottom = 0;
    // Starts at the pair next to the centre line and works outwards, each pair beginning where the
    // previous one ended: two widths of 0.5 cm cover 0 to -0.5 and -0.5 to -1.
    for (int32_t i = half - 1; i >= 0; --i) {
        const double wd = TMachine::gLWidth(id, i + 1);
        // One rectangle runs from the left edge to the tip of the B leaf, the next from the tip of
        // the A leaf to the right edge; the gap between them is the opening. Leaf signs were never
        // inverted, so no correction is needed.
        rect(-20, bottom - wd, Leaf(l, size_t(i)) / 10, bottom, false, {}, green);
        rect(Leaf(l, size_t(N + i)) / 10, bottom - wd, 20, bottom, false, {}, green);
        bottom -= wd;
    }
    double top = 0;
    // The same outward walk above the centre line; with an odd pair count the extra pair falls in
    // this half.
    for (int32_t i = half; i < N; ++i) {
        const double wd = TMachine::gLWidth(id, i + 1);
        rect(-20, top, Leaf(l, size_t(i)) / 10, top + wd, false, {}, green);
        rect(Leaf(l, size_t(N + i)) / 10, top, 20, top + wd, false, {}, green);
        top += wd;
    }
    return out;
}

} // namespace voren
