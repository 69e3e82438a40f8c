/*
 * Reads a DICOM file or memory block element by element and gathers the attributes that a CT image
 * or a dose grid needs. decEngine drives the pass: genVR reads an element from dCache, the
 * decoder's SearchDictionary stores what it knows, with the base class asked first, and
 * CheckAttributes judges the whole set at the end. The steps share genVR and report failure
 * through Status, ErrorText and refused_ instead of exceptions. DosePixelValue then turns the
 * stored dose bytes into scaled values.
 */
#include "geometry/DicomDecoder.h"

#include "model/Format.h"

#include <cctype>

namespace voren::dicom {

namespace {

// Joins the parsed parts of a UID with dots, so 1, 2 and 840 become 1.2.840; a UID without parts
// gives an empty string.
std::string dotted(const UID& u) {
    std::string s;
    for (size_t i = 0; i < u.Parsed.size(); ++i) {
        if (i) s.push_back('.');
        s += u.Parsed[i];
    }
    return s;
}

// substr cuts its length to what is there, so an s shorter than p compares unequal instead of
// reading past the end.
bool startsWith(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

// Tags of the image description shared by CT images and dose grids (top level only).
int searchImageTags(dicomVR& vr, ImageAttributes& a) {
    // The result tells the caller whether the tag was taken: 0 with a description set for the
    // report, -1 for a tag that is not an image tag. The callers pass only top level elements,
    // since nested ones may describe another image.
    switch (vr.tag()) {
    case Tag(0x0020, 0x0032): {
        auto v = vr.AsDS();
        // Components the element lacks become 0, so a short or empty value never leaves the
        // position of an earlier element behind.
        a.ipX = v.size() > 0 ? v[0] : 0;
        a.ipY = v.size() > 1 ? v[1] : 0;
        a.ipZ = v.size() > 2 ? v[2] : 0;
        vr.SetDescription("Slice Position: " + Format("(%3.5f, %3.5f, %3.5f", {a.ipX, a.ipY, a.ipZ}) + " mm)",
                          kReportKnownColor);
        return 0;
    }
    case Tag(0x0020, 0x0037): {
        auto v = vr.AsDS();
        // The order of the pointers is the order of the values in the element: three cosines of
        // the row direction, then three of the column direction.
        double* f[6] = {&a.iorX, &a.iorY, &a.iorZ, &a.iocX, &a.iocY, &a.iocZ};
        for (size_t i = 0; i < 6; ++i) *f[i] = i < v.size() ? v[i] : 0;
        vr.SetDescription("Slice Orientation: " + Format("x: (%3.5f, %3.5f, %3.5f), y:(%3.5f, %3.5f, %3.5f)",
                                                         {a.iorX, a.iorY, a.iorZ, a.iocX, a.iocY, a.iocZ}),
                          kReportKnownColor);
        return 0;
    }
    case Tag(0x0028, 0x0002):
        a.sPerPix = vr.AsUS();
        vr.SetDescription(Format("Samples per Pixel: %d", {a.sPerPix}), kReportKnownColor);
        return 0;
    case Tag(0x0028, 0x0008):
        a.nImages = vr.AsIS();
        vr.SetDescription(Format("Number of Slices: %d", {a.nImages}), kReportKnownColor);
        return 0;
    case Tag(0x0028, 0x0010):
        a.nRows = vr.AsUS();
        vr.SetDescription(Format("Rows: %d", {a.nRows}), kReportKnownColor);
        return 0;
    case Tag(0x0028, 0x0011):
        a.nCols = vr.AsUS();
        vr.SetDescription(Format("Columns: %d", {a.nCols}), kReportKnownColor);
        return 0;
    case Tag(0x0028, 0x0030): {
        auto v = vr.AsDS();
        // Pixel Spacing gives the distance between rows first, which is the pixel size in y: the
        // values 0.5 and 0.9 mean sizeY 0.5 and sizeX 0.9.
        a.sizeY = v.size() > 0 ? v[0] : 0;
        a.sizeX = v.size() > 1 ? v[1] : 0;
        vr.SetDescription("Pixel Size: " + Format("x:%3.5f, y:%3.5f", {a.sizeX, a.sizeY}) + " mm",
                          kReportKnownColor);
        return 0;
    }
    case Tag(0x0028, 0x0100):
        // Bits Allocated decides the bytes per pixel, whatever the VR of the pixel data.
        a.aBits = vr.AsUS();
        // Other depths leave bytesPerPix as it was; the dose decoder sets it for them after this
        // call, and the CT check accepts 16 bits only.
        if (a.aBits == 8) a.bytesPerPix = 1;
        if (a.aBits == 16) a.bytesPerPix = 2;
        vr.SetDescription(Format("Bits Allocated: %d", {a.aBits}), kReportKnownColor);
        return 0;
    case Tag(0x0028, 0x0101):
        a.sBits = vr.AsUS();
        vr.SetDescription(Format("Bits Stored: %d", {a.sBits}), kReportKnownColor);
        return 0;
    case Tag(0x0028, 0x0102):
        a.hBit = vr.AsUS();
        vr.SetDescription(Format("High Bit: %d", {a.hBit}), kReportKnownColor);
        return 0;
    case Tag(0x0028, 0x0103):
        a.pixRep = vr.AsUS();
        vr.SetDescription(Format("Pixel Representation: %d", {a.pixRep}), kReportKnownColor);
        return 0;
    case Tag(0x7FE0, 0x0010):
        a.imgData = true;
        // The pixel buffer is moved, not copied, so genVR gives up its data here. The description
        // below therefore takes the length from vr.size and not from the buffer.
        a.imgPtr = std::move(vr.vrData);
        vr.vrData = ByteBuffer();
        vr.SetDescription("Pixel data" + Format(" (Size: %d bytes)", {vr.size}), kReportKnownColor);
        return 0;
    default:
        return -1;
    }
}

} // namespace

// True means that the elements can be parsed, not that the pixels can be decoded: for compressed
// syntaxes encapsulated is set as well, and the caller decides whether it can do without the
// pixels.
bool TransferSyntaxReadable(std::string_view uid, bool& encapsulated) {
    encapsulated = false;
    if (uid == kImplicitVRLittleEndian || uid == kExplicitVRLittleEndian) return true;
    // The final dot of the prefix limits the match to UIDs below that node, such as
    // 1.2.840.10008.1.2.4.50 for baseline JPEG; RLE has a UID of its own.
    if (startsWith(uid, "1.2.840.10008.1.2.4.") || uid == "1.2.840.10008.1.2.5" ||
        uid == "1.2.840.10008.1.2.1.98") {
        encapsulated = true;
        return true;
    }
    return false; // big endian, deflated, private or unknown
}

// A failed open does not throw: it leaves Status at -1 with the text of the cache, and decEngine
// returns at once because opened_ is false.
dicomDecoder::dicomDecoder(const std::filesystem::path& file) : genVR(dCache) {
    opened_ = dCache.Create(file, CacheOpenMode::comRead);
    if (!opened_) {
        Status = -1;
        ErrorText = dCache.errorText();
    }
}

dicomDecoder::dicomDecoder(const uint8_t* data, size_t n) : genVR(dCache) {
    opened_ = dCache.OpenMemory(data, n);
    if (!opened_) {
        Status = -1;
        ErrorText = dCache.errorText();
    }
}

// Resets the attributes only. decoded_ and checksumcter keep their values, so this does not make a
// second pass of decEngine possible.
void dicomDecoder::InitAttributes() {
    cAttrib = CommonAttributes();
}

// The base call comes along because the common attributes live in cAttrib, apart from Attrib;
// without it the patient and series data of before would remain.
void CTImageDecoder::InitAttributes() {
    dicomDecoder::InitAttributes();
    Attrib = CTAttributes();
}

void RTDoseDecoder::InitAttributes() {
    dicomDecoder::InitAttributes();
    Attrib = DoseAttributes();
}

void dicomDecoder::Report(std::string_view line, uint32_t color) {
    if (Output) Output(line, color);
}

// Only records the refusal, and decEngine stops when it sees refused_ after the current step. The
// text is reported there, so callers must not report it too.
void dicomDecoder::Refuse(std::string text) {
    refused_ = true;
    Status = -1;
    ErrorText = std::move(text);
}

// Moves the read position of the cache, so the caller has to seek before it reads elements.
bool dicomDecoder::HasPreamble() {
    std::string magic;
    dCache.cSeek(128);
    dCache.readNChars(4, magic);
    return magic == "DICM";
}

void dicomDecoder::decEngine() {
    // The pass runs once per decoder; a second call returns without touching the attributes or the
    // report.
    if (!opened_ || decoded_) return;
    decoded_ = true;
    // The preamble is 128 bytes and the DICM mark 4, so elements start at 132. Without the mark
    // the data set is taken to start at the first byte.
    int64_t start = HasPreamble() ? 132 : 0;
    dCache.cSeek(start);
    decRes = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    bool failed = false;
    for (uint32_t count = 1;; ++count) {
        // A negative result ends the loop in one of three ways: unsupported data, a regular end,
        // or corruption. kReadEnd counts as regular only when the cache also reports its end;
        // otherwise the file is treated as corrupt.
        int64_t r = genVR.ReadElement();
        if (r < 0) {
            if (r == kReadUnsupported) {
                Refuse("unsupported transfer syntax: encapsulated (compressed) pixel data");
                unsupportedSyntax_ = true;
                Report("Error: " + ErrorText, kReportKnownColor);
                failed = true;
            } else if (r == kReadEnd && dCache.eofTag()) {
                Report("End-Of-File found!", kReportKnownColor);
            } else {
                Status = -1;
                ErrorText = "The file is not DICOM or is corrupt";
                Report("Error: The file is not DICOM or is corrupt", kReportKnownColor);
                failed = true;
            }
            break;
        }
        // Sequence and item marks carry no value to look up. They go to ItemBoundary, which can
        // refuse the file like SearchDictionary can, so refused_ is tested here as well.
        if (genVR.vrType == "SQTAG") {
            ItemBoundary();
            if (refused_) {
                Report("Error: " + ErrorText, kReportKnownColor);
                failed = true;
                break;
            }
            continue;
        }
        // The result is used only for the report line, so a refusal has to be read from refused_:
        // a lookup may return 0 and still have refused the file.
        int a = SearchDictionary();
        if (refused_) {
            Report("Error: " + ErrorText, kReportKnownColor);
            failed = true;
            break;
        }
        // A generic read ends as soon as enough is known. Elements come in ascending tag order, so
        // the patient data of group 0010 have passed when the series UID in group 0020 arrives,
        // while the later Study ID may still be unread. The element that ends the read is not
        // reported.
        if (GenericOnly && (checksumcter >= checksum || (haveModality_ && haveSeries_))) break;
        // The clock is read only when count is a multiple of 64, and Progress runs at most once in
        // 50 ms, which keeps its cost small in files with many elements.
        if (Progress && (count & 63) == 0) {
            auto now = std::chrono::steady_clock::now();
            if (now - lastProgress >= std::chrono::milliseconds(50)) {
                lastProgress = now;
                Progress();
            }
        }
        if (Output) {
            std::string line = Format("%4.4x:%4.4x", {genVR.group, genVR.element});
            // Only the tag is put in lower case, before the VR is appended, so a line begins like
            // 7fe0:0010 OW.
            for (char& ch : line) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            line += " " + genVR.vrType + " " + Format("%d", {genVR.size}) + " " + genVR.Dption;
            // Binary values read as numbers and tags, not as raw bytes.
            if (a < 0) line += genVR.ReportText();
            oStr = line;
            Output(oStr, a >= 0 ? genVR.cColor : kReportTextColor);
        }
    }
    // A generic read may have stopped early, so missing attributes are no error there.
    // CheckAttributes has to fill ErrorText before it returns false, because that text is reported
    // here.
    if (!failed && !GenericOnly && !CheckAttributes()) {
        Status = -1;
        Report("Error: " + ErrorText, kReportKnownColor);
        failed = true;
    }
    if (!failed) Report("Ok! ", kReportKnownColor);
}

int dicomDecoder::SearchDictionary() {
    dicomVR& vr = genVR;
    // Sequences repeat tags such as the SOP Instance UID for the objects they refer to. Taking
    // them would overwrite the identity of this file, so nested elements count as unknown.
    if (!atTop()) return -1;
    CommonAttributes& c = cAttrib;
    const uint32_t tag = vr.tag();
    if (vr.group == 0x0002) {
        switch (vr.element) {
        case 0x0000:
            vr.AsUL();
            return 0;
        case 0x0001:
            return 0;
        case 0x0010: {
            // UIDs are padded to an even length: 1.2.840.10008.1.2 has 17 characters and is stored
            // with a NUL as the 18th. The padding must go, because the comparison with the known
            // syntaxes is exact.
            std::string ts = vr.AsText();
            while (!ts.empty() && (ts.back() == ' ' || ts.back() == '\0')) ts.pop_back();
            transferSyntax_ = ts;
            bool encapsulated = false;
            // A compressed syntax is refused only when this decoder needs the pixels and reads the
            // whole file; a generic read still gets the header data.
            if (!TransferSyntaxReadable(ts, encapsulated) ||
                (encapsulated && NeedsPixelData() && !GenericOnly)) {
                Refuse("unsupported transfer syntax " + ts);
                unsupportedSyntax_ = true;
            }
            return 0;
        }
        case 0x0002:
        case 0x0003:
        case 0x0012:
        case 0x0013:
        case 0x0016:
        case 0x0100:
        case 0x0102:
            vr.AsText();
            return 0;
        default:
            return -1;
        }
    }
    switch (tag) {
    case Tag(0x0008, 0x0016):
        vr.ParseUID(c.SOPClass);
        return 0;
    case Tag(0x0008, 0x0018):
        // checksumcter counts the identifying elements as they are met, for the early stop in
        // decEngine. A repeated element would count again.
        ++checksumcter;
        vr.ParseUID(c.IUID);
        vr.SetDescription("UID: " + dotted(c.IUID), kReportKnownColor);
        return 0;
    case Tag(0x0008, 0x0020):
        vr.AsText(c.StudyDate);
        return 0;
    case Tag(0x0008, 0x0021):
        vr.AsText(c.SeriesDate);
        return 0;
    case Tag(0x0008, 0x0030):
        vr.AsText(c.StudyTime);
        return 0;
    case Tag(0x0008, 0x0031):
        vr.AsText(c.SeriesTime);
        return 0;
    case Tag(0x0008, 0x0060):
        ++checksumcter;
        // Together with haveSeries_ this ends a generic read even when checksumcter has not
        // reached checksum, for instance because the patient's birth date is absent.
        haveModality_ = true;
        vr.AsText(c.Modality);
        vr.SetDescription("Modality: " + c.Modality, kReportKnownColor);
        return 0;
    case Tag(0x0008, 0x1032):
        vr.SetDescription("SQ: PROCEDURE CODE", kReportKnownColor);
        return 0;
    case Tag(0x0008, 0x1048):
        // The report gets this fixed text; the value of the element is not read here.
        vr.SetDescription("Physician Name: Anonym", kReportKnownColor);
        return 0;
    case Tag(0x0010, 0x0010):
        ++checksumcter;
        vr.AsPN(c.PatientfName, c.PatientLName);
        vr.SetDescription("Patient Name: " + c.PatientfName, kReportKnownColor);
        return 0;
    case Tag(0x0010, 0x0020):
        ++checksumcter;
        vr.AsText(c.PatientID);
        vr.SetDescription("Patient ID: " + c.PatientID, kReportKnownColor);
        return 0;
    case Tag(0x0010, 0x0030):
        ++checksumcter;
        vr.AsText(c.PatientBirth);
        vr.SetDescription("Patient Birth: " + c.PatientBirth, kReportKnownColor);
        return 0;
    case Tag(0x0010, 0x0040):
        ++checksumcter;
        vr.AsText(c.PatientSex);
        vr.SetDescription("Patient Sex: " + c.PatientSex, kReportKnownColor);
        return 0;
    case Tag(0x0020, 0x000D):
        ++checksumcter;
        vr.ParseUID(c.sUID);
        return 0;
    case Tag(0x0020, 0x000E):
        ++checksumcter;
        haveSeries_ = true;
        vr.ParseUID(c.seUID);
        return 0;
    case Tag(0x0020, 0x0010):
        ++checksumcter;
        vr.AsText(c.StudyID);
        return 0;
    case Tag(0x0020, 0x0052):
        vr.ParseUID(c.FrameUID);
        return 0;
    default:
        return -1;
    }
}

int CTImageDecoder::SearchDictionary() {
    int a = dicomDecoder::SearchDictionary();
    // Besides tags the base class has taken, this turns back nested elements, so the switch below
    // sees top level tags only.
    if (a >= 0 || !atTop()) return a;
    dicomVR& vr = genVR;
    CTAttributes& t = Attrib;
    switch (vr.tag()) {
    case Tag(0x0018, 0x0050):
        t.thickness = dsAt(vr.AsDS(), 0);
        vr.SetDescription("Slice thickness: " + Format("(%3.5f", {t.thickness}) + " mm)", kReportKnownColor);
        return 0;
    case Tag(0x0018, 0x0088):
        t.sizeZ = dsAt(vr.AsDS(), 0);
        vr.SetDescription("Slice spacing: " + Format("(%3.5f", {t.sizeZ}) + " mm)", kReportKnownColor);
        return 0;
    case Tag(0x0018, 0x5100):
        vr.AsText(t.PatOrientation);
        vr.SetDescription("Patient orientation: " + t.PatOrientation, kReportKnownColor);
        return 0;
    case Tag(0x0020, 0x1041):
        // The slice location goes to the report only; the position that is stored comes from Slice
        // Position in searchImageTags.
        vr.SetDescription("Slice location: " + Format("(%3.5f", {dsAt(vr.AsDS(), 0)}) + " mm)",
                          kReportKnownColor);
        return 0;
    case Tag(0x0028, 0x0106):
        // The element may hold a signed value, and the cast restores its sign: 64536 becomes
        // -1000.
        t.iMin = static_cast<int16_t>(vr.AsUS());
        vr.SetDescription(Format("Minimum: %d", {t.iMin}), kReportKnownColor);
        return 0;
    case Tag(0x0028, 0x0107):
        t.iMax = static_cast<int16_t>(vr.AsUS());
        vr.SetDescription(Format("Maximum: %d", {t.iMax}), kReportKnownColor);
        return 0;
    case Tag(0x0028, 0x1050):
        t.wCenter = dsAt(vr.AsDS(), 0);
        vr.SetDescription("Window Center: " + Format("%3.1f", {t.wCenter}), kReportKnownColor);
        return 0;
    case Tag(0x0028, 0x1051):
        t.wWidth = dsAt(vr.AsDS(), 0);
        vr.SetDescription("Window Width: " + Format("%3.1f", {t.wWidth}), kReportKnownColor);
        return 0;
    case Tag(0x0028, 0x1052):
        t.ResB = dsAt(vr.AsDS(), 0);
        vr.SetDescription("Rescale intercept: " + Format("%3.1f", {t.ResB}), kReportKnownColor);
        return 0;
    case Tag(0x0028, 0x1053):
        t.ResM = dsAt(vr.AsDS(), 0);
        // A slope of 0 would map each pixel to the intercept, so it is replaced by 1, which leaves
        // the stored values unscaled.
        if (t.ResM == 0) t.ResM = 1;
        vr.SetDescription("Rescale slope: " + Format("%3.1f", {t.ResM}), kReportKnownColor);
        return 0;
    default:
        return searchImageTags(vr, t);
    }
}

bool CTImageDecoder::CheckAttributes() {
    CTAttributes& t = Attrib;
    // Without Spacing Between Slices the slice thickness is the spacing attribute.
    if (!(t.sizeZ > 0) && t.thickness > 0) t.sizeZ = t.thickness;
    // A file without pixel data is accepted with its header alone. The spacing is settled before
    // this return, so such a file has it too.
    if (!t.imgData) return true;
    if (t.aBits != 16) {
        ErrorText = Format("Bits Allocated %d is not supported for CT images (16 required)", {t.aBits});
        return false;
    }
    if (t.sPerPix != 1) {
        ErrorText = Format("Samples per Pixel %d is not supported for CT images (1 required)", {t.sPerPix});
        return false;
    }
    // 0 stands for unsigned and 1 for two's complement pixels; DICOM defines no other value.
    if (t.pixRep > 1) {
        ErrorText = Format("Pixel Representation %d is not supported for CT images", {t.pixRep});
        return false;
    }
    // A negative sBits or hBit means that the element was absent. Absent Bits Stored counts as 16,
    // and a High Bit that is present must be the top stored bit: 12 bits go with High Bit 11,
    // while 12 with 15 is refused.
    const int32_t stored = t.sBits < 0 ? 16 : t.sBits;
    if (stored < 1 || stored > 16 || (t.hBit >= 0 && t.hBit != stored - 1)) {
        ErrorText = t.hBit >= 0 ? Format("Bits Stored %d with High Bit %d is not supported for CT images",
                                         {t.sBits, t.hBit})
                                : Format("Bits Stored %d is not supported for CT images", {t.sBits});
        return false;
    }
    // Has to come before the size product, where a zero or two negative factors could give a byte
    // count that the buffer seems to satisfy.
    if (t.nRows < 1 || t.nCols < 1 || t.nImages < 1) {
        ErrorText =
            Format("Invalid image size: %d rows, %d columns, %d frames", {t.nRows, t.nCols, t.nImages});
        return false;
    }
    // The product is taken in 64 bits so that large sizes cannot wrap. One frame of 512 by 512
    // pixels at 2 bytes needs 524288 bytes; a longer buffer is accepted, as padding may follow.
    const int64_t need = int64_t{t.nRows} * t.nCols * t.bytesPerPix * t.nImages;
    if (static_cast<int64_t>(t.imgPtr.size()) < need) {
        ErrorText = Format("Pixel data are shorter than the image (%d of %d bytes)",
                           {static_cast<int64_t>(t.imgPtr.size()), need});
        return false;
    }
    return true;
}

int RTDoseDecoder::SearchDictionary() {
    int a = dicomDecoder::SearchDictionary();
    if (a >= 0) return a;
    dicomVR& vr = genVR;
    DoseAttributes& d = Attrib;
    // Tested before atTop because the tag is wanted from inside a sequence. Other sequences use
    // the same tag for other objects, so only an item directly in the plan sequence counts.
    if (vr.tag() == Tag(0x0008, 0x1155)) {
        // The referenced plan: inside the Referenced RT Plan Sequence.
        if (vr.depth() != 1 || vr.parentSequence() != Tag(0x300C, 0x0002)) return -1;
        ++checksumcter;
        vr.ParseUID(d.prefUID);
        return 0;
    }
    if (!atTop()) return -1;
    switch (vr.tag()) {
    case Tag(0x0028, 0x0100):
        // The shared code stores the depth and handles 8 and 16 bits. The lines after it add 4
        // bytes for 32 bits and fall back to 1 byte for other depths, the same fallback as in
        // DosePixelValue.
        searchImageTags(vr, d);
        if (d.aBits == 32) d.bytesPerPix = 4;
        if (d.aBits != 8 && d.aBits != 16 && d.aBits != 32) d.bytesPerPix = 1;
        return 0;
    case Tag(0x3004, 0x0002):
        vr.AsText(d.doseUnits);
        vr.SetDescription("Dose Units: " + d.doseUnits, kReportKnownColor);
        return 0;
    case Tag(0x3004, 0x0004):
        vr.AsText(d.doseType);
        vr.SetDescription("Dose Type: " + d.doseType, kReportKnownColor);
        return 0;
    case Tag(0x3004, 0x000A):
        vr.AsText(d.summationType);
        vr.SetDescription("Dose Summation Type: " + d.summationType, kReportKnownColor);
        return 0;
    case Tag(0x3004, 0x000C): {
        auto v = vr.AsDS();
        // zPosition has a fixed size, so the count must be checked before the copy, which would
        // otherwise write past its end.
        if (v.size() > static_cast<size_t>(kMaxDoseFrames)) {
            Refuse(Format("Grid Frame Offset Vector has %d values (at most %d)",
                          {static_cast<int64_t>(v.size()), kMaxDoseFrames}));
            return -1;
        }
        // Clearing first leaves 0 behind the last offset instead of values from an earlier
        // element; nzPosition tells how many entries are real.
        d.zPosition.fill(0.0);
        std::copy(v.begin(), v.end(), d.zPosition.begin());
        d.nzPosition = static_cast<int32_t>(v.size());
        return -1; // the report shows the raw values
    }
    case Tag(0x3004, 0x000E):
        d.sfactor = dsAt(vr.AsDS(), 0);
        vr.SetDescription("Dose grid scaling: " + Format("%g", {d.sfactor}), kReportKnownColor);
        return 0;
    case Tag(0x300C, 0x0002):
        vr.SetDescription("SQ: REFERENCE PLAN", kReportKnownColor);
        return 0;
    case Tag(0x0020, 0x0032):
    case Tag(0x0020, 0x0037):
    case Tag(0x0028, 0x0002):
    case Tag(0x0028, 0x0008):
    case Tag(0x0028, 0x0010):
    case Tag(0x0028, 0x0011):
    case Tag(0x0028, 0x0030):
    case Tag(0x0028, 0x0101):
    case Tag(0x0028, 0x0102):
    case Tag(0x0028, 0x0103):
    case Tag(0x7FE0, 0x0010):
        return searchImageTags(vr, d);
    default:
        return -1;
    }
}

bool RTDoseDecoder::CheckAttributes() {
    DoseAttributes& d = Attrib;
    // Too many frames, missing offsets or an unknown pixel representation fail the decoding. Pixel
    // data of the wrong size do not: they only leave bCheckSum false, which the caller has to look
    // at.
    if (d.nImages > kMaxDoseFrames) {
        ErrorText = Format("The dose grid has %d frames (at most %d)", {d.nImages, kMaxDoseFrames});
        return false;
    }
    // Every frame of a multi-frame grid needs its offset.
    if (d.nImages > 1 && d.nzPosition < d.nImages) {
        ErrorText = Format("The Grid Frame Offset Vector has %d values for %d frames", {d.nzPosition, d.nImages});
        return false;
    }
    if (d.pixRep > 1) {
        ErrorText = Format("Pixel Representation %d is not supported for dose grids", {d.pixRep});
        return false;
    }
    d.bCheckSum = false; // no pixel data: nothing to import
    if (d.imgData) {
        // 64-bit product: a wrapped 32-bit one could match a short buffer.
        const bool sizesValid = d.nImages >= 1 && d.nRows >= 1 && d.nCols >= 1;
        const int64_t need = int64_t{d.bytesPerPix} * d.nCols * d.nRows * d.nImages;
        // The length must match exactly, unlike for CT: 100 columns, 80 rows and 50 frames at 2
        // bytes need 800000 bytes. sizesValid stops a grid with zero rows from matching an empty
        // buffer.
        d.bCheckSum = sizesValid && need == static_cast<int64_t>(d.imgPtr.size());
    }
    return true;
}

double DosePixelValue(const DoseAttributes& d, int64_t index) {
    const int bytes = d.bytesPerPix == 2 || d.bytesPerPix == 4 ? d.bytesPerPix : 1;
    // An index outside the buffer gives 0. The division drops an incomplete last pixel: 7 bytes at
    // 2 bytes per pixel hold indices 0 to 2, and an empty buffer holds none.
    if (index < 0 || index > static_cast<int64_t>(d.imgPtr.size() / static_cast<size_t>(bytes)) - 1) return 0;
    const uint8_t* p = d.imgPtr.data() + index * bytes;
    uint32_t bits = 0;
    // Pixels are stored low byte first, so the loop starts at the last byte: 34 12 in hex becomes
    // 0x1234 on any host.
    for (int b = bytes - 1; b >= 0; --b) bits = (bits << 8) | p[b];
    double v = bits;
    // The sign bit sits at the top of the pixel's own width, so the cast has to match that width:
    // 0xFFFE in 2 bytes is -2 when signed and 65534 when not.
    if (d.pixRep == 1) {
        if (bytes == 1) v = static_cast<int8_t>(bits);
        if (bytes == 2) v = static_cast<int16_t>(bits);
        if (bytes == 4) v = static_cast<int32_t>(bits);
    }
    return v * d.sfactor;
}

} // namespace voren::dicom
