/*
 * Sorts the flat run of elements in a structure set into ROI entries, contours and points.
 * ItemBoundary counts the items of the three ROI sequences and remembers which entry is current;
 * SearchDictionary then files each value under the entry those counters select, so the start of an
 * item has to be seen before its elements. Entry is the one place that grows the list and enforces
 * its limit; past that limit values are dropped while reading goes on.
 */
#include "geometry/RTStructDecoder.h"

#include "geometry/DicomHelpers.h"
#include "model/Format.h"

namespace voren::dicom {

namespace {

constexpr uint32_t kROISeq = Tag(0x3006, 0x0020);
constexpr uint32_t kContourSeq = Tag(0x3006, 0x0039);
constexpr uint32_t kObservationSeq = Tag(0x3006, 0x0080);
constexpr uint32_t kContours = Tag(0x3006, 0x0040);
constexpr uint32_t kFrameSeq = Tag(0x3006, 0x0010);

// DICOM pads text to an even length, so the 13 characters of CLOSED_PLANAR arrive as 14. The
// padding must go before a value is compared with such a name; leading blanks stay.
std::string Unpadded(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

} // namespace

const dROI& RTStructAttributes::At(int32_t k) const {
    static const dROI none;
    return k >= 0 && size_t(k) < dsSet.size() ? dsSet[size_t(k)] : none;
}

// Counters left from an earlier run would file the first new item behind its proper place, so they
// are reset together with Attrib. The index -1 means no item has started, and Entry turns it into
// null.
void RTStructDecoder::InitAttributes() {
    dicomDecoder::InitAttributes();
    Attrib = RTStructAttributes();
    roiItems_ = contourItems_ = observationItems_ = 0;
    contourEntry_ = observationEntry_ = -1;
    contourOpen_ = false;
    property_.clear();
    points_ = 0;
}

// Growing the list can move it, so a returned pointer holds only until the next call that adds an
// entry. Index 511 is the last one accepted; 512 raises the overflow flag, while a negative index
// just gives null.
dROI* RTStructDecoder::Entry(int32_t k) {
    if (k < 0) return nullptr;
    if (k >= MaxStructureSetROIs) {
        Attrib.ROIOverFlow = true;
        return nullptr;
    }
    if (size_t(k) >= Attrib.dsSet.size()) Attrib.dsSet.resize(size_t(k) + 1);
    return &Attrib.dsSet[size_t(k)];
}

Contour* RTStructDecoder::CurrentContour() {
    dROI* e = contourOpen_ ? Entry(contourEntry_) : nullptr;
    if (!e || e->ROICont.Contours.empty()) return nullptr;
    return &e->ROICont.Contours.back();
}

void RTStructDecoder::ItemBoundary() {
    const dicomVR& vr = genVR;
    if (vr.group != 0xFFFE || vr.element != 0xE000) return; // only item starts
    const uint32_t seq = vr.parentSequence();
    if (vr.depth() == 1) {
        if (seq == kROISeq) {
            // Called for its side effect: the entry exists even if the item turns out to be empty.
            // The counter runs on past the limit, so 600 items give nROIs 512 with the overflow
            // flag set.
            Entry(roiItems_++);
            Attrib.nROIs = std::min(roiItems_, MaxStructureSetROIs);
        } else if (seq == kContourSeq) {
            contourEntry_ = contourItems_++;
            // For an item past the limit this turns false, and its contours are skipped instead of
            // being added to the entry before it.
            contourOpen_ = Entry(contourEntry_) != nullptr;
        } else if (seq == kObservationSeq) {
            observationEntry_ = observationItems_++;
            Entry(observationEntry_);
        }
    } else if (vr.depth() == 2 && seq == kContours && contourOpen_) {
        if (dROI* e = Entry(contourEntry_)) e->ROICont.Contours.emplace_back();
    }
}

int RTStructDecoder::SearchDictionary() {
    const int a = dicomDecoder::SearchDictionary();
    if (a >= 0) return a;
    dicomVR& vr = genVR;
    const uint32_t parent = vr.parentSequence();
    auto describe = [&](const std::string& text) { vr.SetDescription(text, kReportKnownColor); };
    switch (vr.tag()) {
    case Tag(0x3006, 0x0002):
        if (!atTop()) return -1;
        vr.AsText(Attrib.ID);
        describe("");
        return 0;
    case kFrameSeq:
        describe("SQ: FRAME OF REFERENCE");
        return 0;
    case Tag(0x0020, 0x0052):
        if (vr.depth() != 1 || parent != kFrameSeq) return -1;
        if (Attrib.FrameUID.empty()) {
            UID u;
            vr.ParseUID(u);
            Attrib.FrameUID = UIDToDotted(u);
        }
        return -1; // the report shows the raw value
    case Tag(0x3006, 0x0012):
        describe(">SQ: STUDY");
        return 0;
    case Tag(0x3006, 0x0014):
        describe(">>SQ: SERIES");
        return 0;
    case Tag(0x3006, 0x0016):
        describe(">>>SQ: CONTOUR IMAGE");
        return 0;
    case kROISeq:
        describe("SQ: STRUCTURE SET ROI");
        return 0;
    case Tag(0x3006, 0x0022):
    case Tag(0x3006, 0x0026):
    case Tag(0x3006, 0x0028):
    case Tag(0x3006, 0x002C): {
        if (vr.depth() != 1 || parent != kROISeq) return -1;
        // ItemBoundary has already advanced the counter, so the current item is one less. Past the
        // limit the value is dropped, yet the element still counts as handled.
        dROI* e = Entry(roiItems_ - 1);
        describe("");
        if (!e) return 0;
        if (vr.element == 0x0022) e->ROISeq.Number = vr.AsIS();
        if (vr.element == 0x0026) vr.AsText(e->ROISeq.ID);
        if (vr.element == 0x0028) vr.AsText(e->ROISeq.Description);
        if (vr.element == 0x002C) e->ROISeq.dVolume = dsAt(vr.AsDS(), 0);
        return 0;
    }
    case Tag(0x3006, 0x002A): {
        if (vr.depth() != 1 || parent != kContourSeq) return -1;
        describe("");
        if (dROI* e = contourOpen_ ? Entry(contourEntry_) : nullptr) {
            const auto c = vr.AsISn();
            e->ROICont.cR = c.size() > 0 ? c[0] : 0;
            e->ROICont.cG = c.size() > 1 ? c[1] : 0;
            e->ROICont.cB = c.size() > 2 ? c[2] : 0;
        }
        return 0;
    }
    case kContourSeq:
        describe("SQ: ROI CONTOUR");
        return 0;
    case kContours:
        describe(">SQ: CONTOUR");
        return 0;
    case Tag(0x3006, 0x0042):
        if (vr.depth() != 2 || parent != kContours) return -1;
        if (Contour* c = CurrentContour()) c->GeometricType = Unpadded(vr.AsText());
        return -1;
    case Tag(0x3006, 0x0046): {
        if (vr.depth() != 2 || parent != kContours) return -1;
        const int32_t n = vr.AsIS();
        Contour* c = CurrentContour();
        if (c) c->declaredPoints = n;
        // contourOpen_ is true only if Entry found room for this index, so the result is used here
        // without a null test.
        describe(Format("> ROI %d Contour Points: %d",
                        {contourOpen_ ? Entry(contourEntry_)->ROICont.Number : -1, n}));
        return 0;
    }
    case Tag(0x3006, 0x0050): {
        if (vr.depth() != 2 || parent != kContours) return -1;
        Contour* c = CurrentContour();
        if (!c) return -1;
        const std::vector<double> v = vr.AsDS();
        // Whole triplets only: 8 values make 2 points and the last 2 values are ignored.
        const size_t n = v.size() / 3;
        std::string text = "> CONTOUR DATA:";
        // The total is tested before the points are allocated. A contour that would exceed it
        // stays in the list without points, and since points_ is not advanced, a later, smaller
        // one can still fit.
        if (points_ + int64_t(n) > MaxStructureSetPoints) {
            Attrib.subROIOverFlow = true;
            describe("> CONTOUR DATA: not enough memory for contours");
            return 0;
        }
        points_ += int64_t(n);
        c->Triplets.resize(n);
        for (size_t i = 0; i < n; ++i) {
            c->Triplets[i] = {v[3 * i], v[3 * i + 1], v[3 * i + 2]};
            if (Output) text += Format(" (%3.3f, y: %3.3f, z: %3.3f)", {v[3 * i], v[3 * i + 1], v[3 * i + 2]});
        }
        c->nPoints = static_cast<int32_t>(n);
        // Number of Contour Points has the lower tag and so is read before the data; -1 means it
        // was absent and there is nothing to compare.
        if (c->declaredPoints >= 0 && c->declaredPoints != c->nPoints) ++Attrib.pointMismatches;
        describe(text);
        return 0;
    }
    case kObservationSeq:
        // No contour is current once the observations begin, so a stray contour element can no
        // longer reach the last ROI.
        contourOpen_ = false;
        describe(">SQ: OBSERVATIONS");
        return 0;
    case Tag(0x3006, 0x0082):
        if (vr.depth() != 1 || parent != kObservationSeq) return -1;
        describe(Format("> Observation ROI No. %d", {vr.AsIS()}));
        return 0;
    // One tag serves two sequences, and the parent decides whether the number goes to the contour
    // or the observation part of an entry.
    case Tag(0x3006, 0x0084): {
        if (vr.depth() != 1) return -1;
        const int32_t n = vr.AsIS();
        if (parent == kContourSeq) {
            if (dROI* e = contourOpen_ ? Entry(contourEntry_) : nullptr) e->ROICont.Number = n;
            describe("> Referenced ROI No: " + Format("%d", {n}));
            return 0;
        }
        if (parent == kObservationSeq) {
            if (dROI* e = Entry(observationEntry_)) e->ROIObs.Number = n;
            describe("");
            return 0;
        }
        return -1;
    }
    case Tag(0x3006, 0x0085):
    case Tag(0x3006, 0x00A4): {
        if (vr.depth() != 1 || parent != kObservationSeq) return -1;
        dROI* e = Entry(observationEntry_);
        describe("");
        if (!e) return 0;
        if (vr.element == 0x0085) {
            vr.AsText(e->ROIObs.Name);
        } else {
            vr.AsText(e->ROIObs.oType);
            describe(Format("ROI %d Type: %s", {e->ROIObs.Number, e->ROIObs.oType}));
        }
        return 0;
    }
    case Tag(0x3006, 0x00B0):
        describe(">SQ: PHYSICAL PROPERTIES");
        return 0;
    case Tag(0x3006, 0x00B2):
        // Kept for the value element, which has the higher tag and follows later; the value alone
        // does not tell which property it is.
        property_ = Unpadded(vr.AsText());
        describe(property_);
        return 0;
    case Tag(0x3006, 0x00B4): {
        dROI* e = Entry(observationEntry_);
        // For both density properties 1 gives 0 HU, 1.5 gives 500 and 0 gives -1000; the result is
        // held within a million either way.
        const double v = dsAt(vr.AsDS(), 0);
        // Only the two density properties give a CT number; others leave it.
        if (e && property_ == "REL_ELEC_DENSITY")
            e->ROIObs.hounsfield = ClampTruncToInt32(v * 1000 - 1000, -1000000, 1000000);
        else if (e && property_ == "REL_MASS_DENSITY")
            e->ROIObs.hounsfield = ClampTruncToInt32((v - 1) * 1000, -1000000, 1000000);
        describe(Format("HU(%d): %d", {observationEntry_, e ? e->ROIObs.hounsfield : 0}));
        return 0;
    }
    case Tag(0x3006, 0x00C0):
        describe("SQ FRAME OF REFERENCE");
        return 0;
    default:
        return -1;
    }
}

} // namespace voren::dicom
