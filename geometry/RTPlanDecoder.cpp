/*
 * Turns the elements of a plan, in the order they are read, into RTPlanAttributes. ItemBoundary
 * opens a beam or a wedge when its sequence item starts, and SearchDictionary then stores each
 * value in the current beam, wedge or control point. The position in the plan is held in beam_,
 * the beam's CurrentCP, device_ and pendingMeterset_, so a value is stored correctly only if the
 * element that sets its context came earlier. Recognised tags also get a line of report text, and
 * counts or indices beyond the limits go to Refuse.
 */
#include "geometry/RTPlanDecoder.h"

#include "model/Format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace voren::dicom {

namespace {

constexpr uint32_t kYellow = 0x00FFFF;
constexpr uint32_t kTeal = 0x808000;

// DICOM pads text to an even length, so "DYNAMIC" arrives as "DYNAMIC " and would fail an exact
// comparison without this.
std::string Unpadded(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

bool StartsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// Matching by prefix makes trailing padding harmless. Leaf devices begin with "MLC" and so match
// neither jaw test.
bool IsXJaws(const std::string& device) {
    return StartsWith(device, "X") || StartsWith(device, "ASYMX");
}
bool IsYJaws(const std::string& device) {
    return StartsWith(device, "Y") || StartsWith(device, "ASYMY");
}

// The first value of a decimal (DS) or binary floating point (FL, FD)
// element; an element read without its VR (implicit) is binary when its
// bytes are not the text of a number.
double FirstFloat(const dicomVR& vr) {
    // Bounded by both the declared size and the bytes held; a negative size counts as zero.
    const size_t n = std::min(vr.vrData.size(), static_cast<size_t>(std::max<int64_t>(vr.size, 0)));
    bool text = vr.vrType == "DS" || vr.vrType == "IS";
    if (!text && vr.vrType != "FL" && vr.vrType != "FD") {
        text = true;
        for (size_t i = 0; i < n; ++i) {
            const char c = static_cast<char>(vr.vrData[i]);
            if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E' || c == ' ' ||
                  c == '\\'))
                text = false;
        }
    }
    if (text) {
        const std::vector<double> v = vr.AsDS();
        return v.empty() ? 0.0 : v[0];
    }
    // Without a known VR the length decides: exactly 8 bytes are read as a double, anything else
    // as a 4-byte float. An element shorter than its width gives 0.
    const size_t width = vr.vrType == "FD" || (vr.vrType != "FL" && n == 8) ? 8 : 4;
    if (n < width) return 0;
    uint64_t bits = 0;
    // Built up by significance, so the host's byte order plays no part. The little endian bytes 00
    // 00 20 41 give 0x41200000, which is 10.0; big endian data is taken from the last byte
    // backwards.
    for (size_t k = 0; k < width; ++k)
        bits |= uint64_t(vr.vrData[vr.IsLE ? k : width - 1 - k]) << (8 * k);
    if (width == 8) {
        double d;
        std::memcpy(&d, &bits, 8);
        // Infinity and NaN become 0, so they cannot spread into later arithmetic.
        return std::isfinite(d) ? d : 0.0;
    }
    const auto b32 = static_cast<uint32_t>(bits);
    float f;
    std::memcpy(&f, &b32, 4);
    return std::isfinite(f) ? double(f) : 0.0;
}

} // namespace

// Searches only the first nBeamDose entries, the ones filled so far. kPlanNoValue comes back for a
// beam that no fraction group references, and also for one referenced without a meterset.
double RTPlanAttributes::MetersetOf(int32_t number) const {
    for (int32_t k = 0; k < nBeamDose; ++k)
        if (BeamDose[size_t(k)].BeamNumber == number) return BeamDose[size_t(k)].Meterset;
    return kPlanNoValue;
}

void RTPlanDecoder::InitAttributes() {
    dicomDecoder::InitAttributes();
    Attrib = RTPlanAttributes();
    // With -1, Beam() is null until the first beam item opens, so beam values met before that are
    // reported but not stored.
    beam_ = -1;
    device_.clear();
    pendingMeterset_ = kPlanNoValue;
    fractionsSet_ = false;
}

RTPlanBeam* RTPlanDecoder::Beam() {
    return beam_ >= 0 && beam_ < int32_t(Attrib.Beams.size()) ? Attrib.Beams[size_t(beam_)].get() : nullptr;
}

// Null until the control point count has sized the beam's CP. The pointer refers into that vector,
// so fetch it anew for each element rather than keeping it across a resize.
RTPlanControlPoint* RTPlanDecoder::Point() {
    RTPlanBeam* b = Beam();
    if (!b || b->CurrentCP < 0 || b->CurrentCP >= int32_t(b->CP.size())) return nullptr;
    return &b->CP[size_t(b->CurrentCP)];
}

// An item start (FFFE,E000) says nothing about its content, so the enclosing sequence decides what
// is opened. Beams must also be at depth 1, which keeps a Beam Sequence nested inside another
// sequence from adding beams.
void RTPlanDecoder::ItemBoundary() {
    const dicomVR& vr = genVR;
    // Each item of a beam's Wedge Sequence is a wedge.
    if (vr.group == 0xFFFE && vr.element == 0xE000 && vr.parentSequence() == Tag(0x300A, 0x00D1)) {
        if (RTPlanBeam* b = Beam(); b && int32_t(b->Wedges.size()) < kMaxPlanWedges) b->Wedges.emplace_back();
        return;
    }
    // Each item of the top-level Beam Sequence is a beam (none of its attributes is required).
    if (vr.group != 0xFFFE || vr.element != 0xE000 || vr.depth() != 1 || vr.parentSequence() != Tag(0x300A, 0x00B0))
        return;
    RTPlanAttributes& p = Attrib;
    if (p.nbeams >= kMaxPlanBeams) {
        Refuse(Format("The plan has more than %d beams", {kMaxPlanBeams}));
        return;
    }
    // beam_ takes the count before it is raised, which is the index of the beam just added: the
    // first gets 0 and nbeams becomes 1. The two lines belong together, as nbeams has to stay
    // equal to the size of Beams.
    p.Beams.push_back(std::make_unique<RTPlanBeam>());
    beam_ = p.nbeams++;
}

int RTPlanDecoder::SearchDictionary() {
    // The base class goes first, and a tag it recognises never reaches the cases below. The result
    // is 0 for a tag handled here and -1 for one that is not.
    const int a = dicomDecoder::SearchDictionary();
    if (a >= 0) return a;
    dicomVR& vr = genVR;
    RTPlanAttributes& p = Attrib;
    auto describe = [&](const std::string& text, uint32_t color = kReportKnownColor) {
        vr.SetDescription(text, color);
    };
    auto first = [&] { return dsAt(vr.AsDS(), 0); };
    RTPlanBeam* beam = Beam();
    // Used in the report text only; 0 stands in when no beam is open.
    const int32_t cp = beam ? beam->CurrentCP : 0;
    auto cpText = [&](const char* format, double v) { return Format(format, {cp, v}); };
    // A control point value: kept when the beam has the record, reported either way.
    auto pointValue = [&](double RTPlanControlPoint::*field, const char* format, uint32_t color = kReportKnownColor) {
        const double v = first();
        if (RTPlanControlPoint* c = Point()) c->*field = v;
        describe(cpText(format, v), color);
        return 0;
    };
    switch (vr.tag()) {
    case Tag(0x0018, 0x5100):
        // The first position that is not empty is kept; later ones are only reported.
        if (p.PatientPosition.empty()) vr.AsText(p.PatientPosition);
        describe("Patient position: " + vr.AsText());
        return 0;
    case Tag(0x0008, 0x0070):
        vr.AsText(p.Company);
        describe("Manufacturer: " + p.Company);
        return 0;
    case Tag(0x0008, 0x0080):
        vr.AsText(p.Institution);
        describe("Institution: " + p.Institution);
        return 0;
    case Tag(0x0008, 0x1090):
        describe("Model: " + vr.AsText());
        return 0;
    case Tag(0x3008, 0x0080): {
        const auto v = vr.AsDS();
        describe("measured dose: " + Format("(%d)-%4.4f", {int64_t(v.size()), dsAt(v, 0)}), kYellow);
        return 0;
    }
    case Tag(0x300A, 0x0002):
        vr.AsText(p.ID);
        describe("Plan ID: " + p.ID);
        return 0;
    case Tag(0x300A, 0x0003):
        vr.AsText(p.Name);
        describe("Plan Name: " + p.Name);
        return 0;
    case Tag(0x300A, 0x000A):
        vr.AsText(p.Intent);
        describe("Plan Intent: " + p.Intent);
        return 0;
    case Tag(0x300A, 0x0026):
        p.pre_dose = first();
        describe("Prescription dose: " + Format("%4.1f", {p.pre_dose}));
        return 0;
    case Tag(0x300A, 0x0070):
        describe("SQ: FRACTION", kTeal);
        return 0;
    case Tag(0x300A, 0x0078): {
        const int32_t n = vr.AsIS();
        // The first fraction group's count.
        if (!fractionsSet_) p.Fractions = n;
        // A flag rather than a test of the value, so a first count of 0 is kept as well.
        fractionsSet_ = true;
        describe(Format("Number of fractions: %d", {n}));
        return 0;
    }
    case Tag(0x300A, 0x0086):
        // DICOM orders the elements of an item by tag, so the meterset arrives before the beam
        // number (300C,0006) it belongs to. It is held here until that number is read.
        pendingMeterset_ = first();
        describe(Format("Beam meterset (beam: %d): %4.1f", {p.nBeamDose, pendingMeterset_}));
        return 0;
    case Tag(0x300A, 0x00B0):
        describe("SQ: BEAMS");
        return 0;
    case Tag(0x300A, 0x00B2):
        vr.AsText(p.MachName);
        describe(Format("Machine name: %s", {p.MachName}));
        return 0;
    case Tag(0x300A, 0x00B3):
        describe("Dosimeter units: " + vr.AsText());
        return 0;
    case Tag(0x300A, 0x00B4):
        // Accepted only directly inside a beam item; under any other sequence the tag is answered
        // as not handled.
        if (vr.parentSequence() != Tag(0x300A, 0x00B0)) return -1;
        describe(Format("Source-to-surface distance: %f", {first()}));
        return 0;
    case Tag(0x300A, 0x00B8):
        // Remembered because the positions (300A,011C) do not name their device: they follow in
        // the same item and are interpreted by this text.
        vr.AsText(device_);
        // The beam's own devices; those of the control points follow in their positions.
        if (beam && vr.parentSequence() == Tag(0x300A, 0x00B6)) {
            if (IsXJaws(device_)) beam->XDevice = true;
            if (IsYJaws(device_)) beam->YDevice = true;
        }
        describe(Format("CP(%d) Limiting device type: %s", {cp, device_}));
        return 0;
    case Tag(0x300A, 0x00BC):
        describe(Format("Number of leafs: %d", {vr.AsIS()}));
        return 0;
    case Tag(0x300A, 0x00C0): {
        const int32_t n = vr.AsIS();
        if (beam) beam->Number = n;
        describe("Beam #: " + Format("%d", {n}));
        return 0;
    }
    case Tag(0x300A, 0x00C2):
        if (beam) vr.AsText(beam->Name);
        describe("Beam name: " + vr.AsText());
        return 0;
    case Tag(0x300A, 0x00C4): {
        const std::string t = Unpadded(vr.AsText());
        // -1 means that a type was given but is neither of these two.
        if (beam) beam->BeamType = t == "STATIC" ? 1 : t == "DYNAMIC" ? 2 : -1;
        describe("Beam type: " + t);
        return 0;
    }
    case Tag(0x300A, 0x00C6): {
        const std::string t = Unpadded(vr.AsText());
        if (beam) beam->RadiationType = t == "PHOTON" ? 1 : t == "ELECTRON" ? 2 : -1;
        describe("Radiation type: " + t);
        return 0;
    }
    case Tag(0x300A, 0x00C7):
        describe("High dose technique: " + vr.AsText());
        return 0;
    case Tag(0x300A, 0x00CE):
        if (beam) vr.AsText(beam->DeliveryType);
        describe("Treatment delivery type: " + vr.AsText());
        return 0;
    case Tag(0x300A, 0x00D0):
    case Tag(0x300A, 0x00E0):
    case Tag(0x300A, 0x00F0): {
        const int32_t n = vr.AsIS();
        const char* what = vr.element == 0x00D0 ? "Number of wedges: "
                           : vr.element == 0x00E0 ? "Number of compensators: "
                                                  : "Number of blocks: ";
        // The conditional yields the counter itself, so a single assignment serves all three tags.
        if (beam) (vr.element == 0x00D0 ? beam->NumWedges : vr.element == 0x00E0 ? beam->NumCompensators : beam->NumBlocks) = n;
        describe(what + Format("%d", {n}));
        return 0;
    }
    case Tag(0x300A, 0x00D1):
        describe("SQ: WEDGE");
        return 0;
    case Tag(0x300A, 0x00D2): {
        const int32_t n = vr.AsIS();
        // Wedge values go to the wedge that ItemBoundary opened last. With none open, the value is
        // only reported.
        if (beam && !beam->Wedges.empty()) beam->Wedges.back().Number = n;
        describe("Wedge number: " + Format("%d", {n}));
        return 0;
    }
    case Tag(0x300A, 0x00D3):
        // The beam's own text is overwritten by each wedge in turn and ends as the last one, while
        // every entry in Wedges receives its type without padding.
        if (beam) vr.AsText(beam->WedgeType);
        if (beam && !beam->Wedges.empty()) beam->Wedges.back().Type = Unpadded(vr.AsText());
        describe("Wedge type: " + vr.AsText());
        return 0;
    case Tag(0x300A, 0x00D4):
        if (beam && !beam->Wedges.empty()) beam->Wedges.back().ID = Unpadded(vr.AsText());
        describe("Wedge ID: " + vr.AsText());
        return 0;
    case Tag(0x300A, 0x00D5):
        if (beam && !beam->Wedges.empty()) beam->Wedges.back().Angle = first();
        describe(Format("Wedge angle: %g", {first()}));
        return 0;
    case Tag(0x300A, 0x00D8):
        if (beam && !beam->Wedges.empty()) beam->Wedges.back().Orientation = first();
        describe(Format("Wedge orientation: %g", {first()}));
        return 0;
    case Tag(0x300A, 0x0118): {
        const std::string t = Unpadded(vr.AsText());
        if (RTPlanControlPoint* c = Point()) {
            // A point can hold several wedge positions. WedgeIn stays set once any of them is
            // "IN": "IN" followed by "OUT" gives a count of 2 and WedgeIn true.
            ++c->nWedgePositions;
            c->WedgeIn = c->WedgeIn || t == "IN";
        }
        describe(Format("CP(%d) Wedge position: %s", {cp, t}));
        return 0;
    }
    case Tag(0x300A, 0x0432):
        if (beam) beam->ApplicatorShape = Unpadded(vr.AsText());
        describe("Applicator aperture shape: " + vr.AsText());
        return 0;
    case Tag(0x300A, 0x0433):
    case Tag(0x300A, 0x0434):
    case Tag(0x300A, 0x0435): {
        // These openings can be stored as binary floats, which the decimal text reader used for
        // the other values would not decode.
        const double v = FirstFloat(vr);
        if (beam)
            (vr.element == 0x0433 ? beam->ApplicatorOpening
                                  : vr.element == 0x0434 ? beam->ApplicatorOpeningX : beam->ApplicatorOpeningY) = v;
        describe(Format(vr.element == 0x0433   ? "Applicator opening: %g mm"
                        : vr.element == 0x0434 ? "Applicator opening X: %g mm"
                                               : "Applicator opening Y: %g mm",
                        {v}));
        return 0;
    }
    case Tag(0x300A, 0x0107):
        describe("SQ: APPLICATOR");
        return 0;
    case Tag(0x300A, 0x0108):
        if (beam) vr.AsText(beam->ApplicatorID);
        describe("Applicator ID: " + vr.AsText());
        return 0;
    case Tag(0x300A, 0x0109):
        if (beam) vr.AsText(beam->ApplicatorType);
        describe("Applicator type: " + vr.AsText());
        return 0;
    case Tag(0x300A, 0x010C):
        return pointValue(&RTPlanControlPoint::DoseCoefficient, "CP(%d) Dose coefficient: %4.4f");
    case Tag(0x300A, 0x0110): {
        const int32_t n = vr.AsIS();
        describe("Control points: " + Format("%d", {n}));
        if (!beam) return 0;
        // Checked before the resize, because a negative count converted to size_t would ask for an
        // enormous vector. A second count for a beam that already has records is refused too,
        // since resizing could drop points already read.
        if (n < 0 || n > kMaxControlPoints || !beam->CP.empty()) {
            Refuse(Format("Beam %d has %d control points (at most %d)", {beam->Number, n, kMaxControlPoints}));
            return 0;
        }
        beam->CP.resize(size_t(n));
        beam->nCP = n;
        // Values read before any index go to the first record.
        beam->CurrentCP = 0;
        return 0;
    }
    case Tag(0x300A, 0x0111):
        describe("SQ: CONTROL POINTS");
        return 0;
    case Tag(0x300A, 0x0112): {
        const int32_t n = vr.AsIS();
        describe(Format("Control Point Index: %d", {n}));
        if (!beam) return 0;
        // Point() and the subscript below depend on this range: with 5 control points, indices 0
        // to 4 pass and 5 is refused.
        if (n < 0 || n >= beam->nCP) {
            Refuse(Format("Control Point Index %d of beam %d is outside its %d control points",
                          {n, beam->Number, beam->nCP}));
            return 0;
        }
        // From here on, values go to this point until the next index. Nothing is copied from the
        // point before, so a value the file leaves out keeps the default of its record.
        beam->CurrentCP = n;
        beam->CP[size_t(n)].Index = n;
        return 0;
    }
    case Tag(0x300A, 0x0114):
        return pointValue(&RTPlanControlPoint::Energy, "CP(%d) Nominal energy:%4.4f MV/MeV");
    case Tag(0x300A, 0x0115):
        return pointValue(&RTPlanControlPoint::DoseRate, "CP(%d) Dose rate: %4.4f");
    case Tag(0x300A, 0x011A):
        describe("SQ: LIMITING DEVICE");
        return 0;
    case Tag(0x300A, 0x011C): {
        const std::vector<double> v = vr.AsDS();
        const auto n = static_cast<int32_t>(v.size());
        RTPlanControlPoint* c = Point();
        // The device type read last decides which fields these numbers fill. HasX and HasY record
        // that a position was given, which a jaw standing at 0 could not show by itself.
        if (IsXJaws(device_)) {
            if (c) {
                c->X1 = dsAt(v, 0);
                c->X2 = dsAt(v, 1);
                c->HasX = true;
            }
            describe(Format("CP(%d) X Jaws position: %4.1f,%4.1f mm / %d", {cp, dsAt(v, 0), dsAt(v, 1), n}));
        } else if (IsYJaws(device_)) {
            if (c) {
                c->Y1 = dsAt(v, 0);
                c->Y2 = dsAt(v, 1);
                c->HasY = true;
            }
            describe(Format("CP(%d) Y Jaws position: %4.1f,%4.1f mm / %d", {cp, dsAt(v, 0), dsAt(v, 1), n}));
        } else if (StartsWith(device_, "MLCX") || StartsWith(device_, "MLCY")) {
            // The limit is tested before anything is stored, so an oversized list leaves the
            // point's leaves as they were.
            if (n > kMaxLeafValues) {
                Refuse(Format("A control point has %d leaf positions (at most %d)", {n, kMaxLeafValues}));
                return 0;
            }
            std::string text = Format("CP(%d) MLC leaves positions (%d): ", {cp, n});
            if (c) {
                c->Leaves = v;
                // 120 values make 60 pairs. Leaves keeps the values in file order, and the halving
                // drops an odd last one from the pair count.
                c->nLeafPairs = n / 2;
            }
            // The leaf list can be long and is repeated at each control point, so its text is put
            // together only when output is wanted.
            if (Output)
                for (double x : v) text += Format("%2.1f/", {x});
            describe(text);
        } else {
            // Positions of any other device type are not stored.
            return -1;
        }
        return 0;
    }
    case Tag(0x300A, 0x011E):
        return pointValue(&RTPlanControlPoint::GantryAngle, "CP(%d) Gantry angle: %4.4f deg");
    case Tag(0x300A, 0x011F): {
        const std::string t = vr.AsText();
        if (RTPlanControlPoint* c = Point()) c->GantryDirection = t;
        describe(Format("CP(%d) Gantry rotation direction: %s", {cp, t}));
        return 0;
    }
    case Tag(0x300A, 0x0120):
        return pointValue(&RTPlanControlPoint::CollimatorAngle, "CP(%d) Collimator angle: %4.4f deg");
    case Tag(0x300A, 0x0122):
        return pointValue(&RTPlanControlPoint::TableAngle, "CP(%d) Table angle: %4.4f deg");
    case Tag(0x300A, 0x012C): {
        const auto v = vr.AsDS();
        // Stays in the millimetres and patient axes of the file; no conversion to the model frame
        // happens here.
        if (RTPlanControlPoint* c = Point()) c->Isocenter = {dsAt(v, 0), dsAt(v, 1), dsAt(v, 2)};
        describe(Format("CP(%d) Isocenter: (%4.4f,%4.4f,%4.4f) mm", {cp, dsAt(v, 0), dsAt(v, 1), dsAt(v, 2)}));
        return 0;
    }
    case Tag(0x300A, 0x0130):
        return pointValue(&RTPlanControlPoint::SSD, "CP(%d) Source to surface distance : %4.4f mm");
    case Tag(0x300A, 0x0134):
        return pointValue(&RTPlanControlPoint::CumMetersetWeight, "CP(%d) Cummulative meterset weight: %4.4f", kYellow);
    case Tag(0x300A, 0x014A):
        return pointValue(&RTPlanControlPoint::GantryPitch, "CP(%d) Gantry rotation pitch: %4.4f deg");
    case Tag(0x300C, 0x0004):
        // Cleared at the start of each group's list, so a meterset left over from earlier elements
        // cannot attach to its first beam.
        pendingMeterset_ = kPlanNoValue;
        describe("SQ: REFERENCE BEAM");
        return 0;
    case Tag(0x300C, 0x0006): {
        const int32_t n = vr.AsIS();
        describe("Reference beam number: " + Format("%d", {n}));
        // Beam numbers are referenced from other sequences as well; only those in a group's beam
        // list (300C,0004) carry a meterset.
        if (vr.parentSequence() != Tag(0x300C, 0x0004)) return 0;
        const double meterset = pendingMeterset_;
        // Used up by this beam. If beam 1 has 120 and beam 2 gives no meterset, beam 2 is stored
        // with kPlanNoValue and not with 120.
        pendingMeterset_ = kPlanNoValue;
        for (int32_t k = 0; k < p.nBeamDose; ++k)
            if (p.BeamDose[size_t(k)].BeamNumber == n) return 0; // an earlier group keeps it
        // Tested after the search for a known number, so a repeated beam is still accepted when
        // the table is full.
        if (p.nBeamDose >= kMaxReferencedBeams) {
            Refuse(Format("The plan references more than %d beams", {kMaxReferencedBeams}));
            return 0;
        }
        p.BeamDose[size_t(p.nBeamDose++)] = {meterset, n};
        return 0;
    }
    case Tag(0x300C, 0x0050):
        describe("SQ: REFERENCE DOSE");
        return 0;
    case Tag(0x300C, 0x0051):
        describe("Dose Reference number: " + Format("%d", {vr.AsIS()}));
        return 0;
    default:
        return -1;
    }
}

} // namespace voren::dicom
