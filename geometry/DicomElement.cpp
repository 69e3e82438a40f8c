/*
 * Turns the byte stream of a ByteReader into data elements and back. Each ReadElement call first
 * closes the sequences and items that end at the current position, then reads the tag, decides
 * explicit or implicit form, and leaves the value bytes in vrData, where the converters read them
 * until the next call clears them. The stack of open levels, the Implicit latch and impCount carry
 * over from call to call, so elements have to be read in file order. WriteElement goes the other
 * way, from the public fields to the file, and shares the VR tables with the reader.
 */
#include "geometry/DicomElement.h"

#include "model/Format.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace voren::dicom {

namespace {

// Packs two letters into one number so that VRs can serve as case labels: 'A','E' gives 0x4145.
// The casts through uint8_t keep a char above 0x7F from sign-extending into the high byte.
constexpr uint16_t VR2(char a, char b) {
    return static_cast<uint16_t>((static_cast<uint8_t>(a) << 8) | static_cast<uint8_t>(b));
}

// Any text that is not two characters long packs to 0, which matches no case. The marker types
// "IMPLICIT" and "SQTAG" therefore fail all three VR tests, and code that wants them must test for
// them by name.
uint16_t packVR(std::string_view vr) {
    return vr.size() == 2 ? VR2(vr[0], vr[1]) : 0;
}

// The longest leading decimal number of s ([sign] digits [. digits] [e [sign] digits]);
// 0 when s does not start with one.
double leadingDouble(std::string_view s) {
    size_t i = 0;
    bool neg = false;
    // The sign is taken off by hand because std::from_chars does not accept a leading '+'.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    size_t start = i, digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    // Digits before and after the point count together, so ".5" and "5." are numbers while "-" and
    // "." give 0.
    if (digits == 0) return 0.0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        size_t expStart = j;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
        // An exponent counts only when a digit follows it: "5e+" stops after the 5 and gives 5,
        // "1.5E+2" gives 150.
        if (j > expStart) i = j;
    }
    double v = 0.0;
    auto [p, ec] = std::from_chars(s.data() + start, s.data() + i, v, std::chars_format::general);
    // A number outside the range of double, such as "1e999", also ends up as 0.
    if (ec != std::errc() || p != s.data() + i) return 0.0;
    return neg ? -v : v;
}

// The longest leading signed decimal integer of s; 0 when none or out of range.
int32_t leadingInt(std::string_view s) {
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return 0;
    int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data() + start, s.data() + i, v);
    if (ec != std::errc()) return 0;
    if (neg) v = -v;
    // The sign is applied in 64 bits before this check, so "-2147483648" is kept while
    // "2147483648" becomes 0.
    if (v < INT32_MIN || v > INT32_MAX) return 0;
    return static_cast<int32_t>(v);
}

// Bytes of a value as text: at most `limit` bytes, ending at the first zero.
std::string_view rawText(const ByteBuffer& data, int64_t size, size_t limit) {
    // A negative size counts as 0. The result is a view into data and is valid only as long as
    // that buffer is unchanged.
    size_t n = std::min({data.size(), static_cast<size_t>(std::max<int64_t>(size, 0)), limit});
    std::string_view s(reinterpret_cast<const char*>(data.data()), n);
    size_t z = s.find('\0');
    return z == std::string_view::npos ? s : s.substr(0, z);
}

// Values carry no character set here: UTF-8 stays, other bytes are Windows-1252.
std::string toUtf8(std::string_view s) {
    bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii || IsValidUtf8(s)) return std::string(s);
    return Cp1252ToUtf8(s);
}

} // namespace

// Decides between explicit and implicit form in ReadElement. A VR absent from this list is taken
// for the low half of a 32-bit length, so every VR in IsLongVR or IsTextVR must stand here too.
bool IsKnownVR(std::string_view vr) {
    switch (packVR(vr)) {
    case VR2('A', 'E'):
    case VR2('A', 'S'):
    case VR2('A', 'T'):
    case VR2('C', 'S'):
    case VR2('D', 'A'):
    case VR2('D', 'S'):
    case VR2('D', 'T'):
    case VR2('F', 'L'):
    case VR2('F', 'D'):
    case VR2('I', 'S'):
    case VR2('L', 'O'):
    case VR2('L', 'T'):
    case VR2('O', 'B'):
    case VR2('O', 'F'):
    case VR2('O', 'W'):
    case VR2('P', 'N'):
    case VR2('S', 'H'):
    case VR2('S', 'L'):
    case VR2('S', 'Q'):
    case VR2('S', 'S'):
    case VR2('S', 'T'):
    case VR2('T', 'M'):
    case VR2('U', 'I'):
    case VR2('U', 'L'):
    case VR2('U', 'S'):
    case VR2('U', 'T'):
    case VR2('U', 'N'):
    // Later additions to the standard, all with the long form.
    case VR2('O', 'D'):
    case VR2('O', 'L'):
    case VR2('O', 'V'):
    case VR2('S', 'V'):
    case VR2('U', 'V'):
    case VR2('U', 'C'):
    case VR2('U', 'R'):
        return true;
    default:
        return false;
    }
}

// Sets the header layout for reader and writer: 12 bytes for these VRs, 8 for the others. A long
// VR absent here would have its reserved bytes read as a 16-bit length, and the reader would lose
// its place in the stream.
bool IsLongVR(std::string_view vr) {
    switch (packVR(vr)) {
    case VR2('O', 'B'):
    case VR2('O', 'W'):
    case VR2('O', 'F'):
    case VR2('S', 'Q'):
    case VR2('U', 'T'):
    case VR2('U', 'N'):
    case VR2('O', 'D'):
    case VR2('O', 'L'):
    case VR2('O', 'V'):
    case VR2('S', 'V'):
    case VR2('U', 'V'):
    case VR2('U', 'C'):
    case VR2('U', 'R'):
        return true;
    default:
        return false;
    }
}

// Text VRs lose their trailing padding when converted, and are written from valueText instead of
// vrData. UT, UC and UR are both text and long.
bool IsTextVR(std::string_view vr) {
    switch (packVR(vr)) {
    case VR2('A', 'E'):
    case VR2('A', 'S'):
    case VR2('C', 'S'):
    case VR2('D', 'A'):
    case VR2('D', 'S'):
    case VR2('D', 'T'):
    case VR2('I', 'S'):
    case VR2('L', 'O'):
    case VR2('L', 'T'):
    case VR2('P', 'N'):
    case VR2('S', 'H'):
    case VR2('S', 'T'):
    case VR2('T', 'M'):
    case VR2('U', 'I'):
    case VR2('U', 'T'):
    case VR2('U', 'C'):
    case VR2('U', 'R'):
        return true;
    default:
        return false;
    }
}

// Keeps a reference only: the reader must outlive this object, and moving its file position
// between calls shifts what ReadElement sees.
dicomVR::dicomVR(ByteReader& fc) : fc_(fc) {}

bool dicomVR::ReadTag() {
    group = fc_.read16(true);
    if (fc_.ioError()) return false;
    element = fc_.read16(true);
    return !fc_.ioError();
}

bool dicomVR::WriteTag() {
    fc_.write16(group, IsLE);
    fc_.write16(element, IsLE);
    return !fc_.ioError();
}

// Looks through the whole stack, not just its top: a sequence nested inside such a UN is pushed
// with implicitInside false, yet its content is still implicit VR.
bool dicomVR::insideImplicitUN() const {
    return std::any_of(levels_.begin(), levels_.end(), [](const Level& l) { return l.implicitInside; });
}

// Items are not counted, so an element in an item of a top-level sequence has depth 1, not 2.
int32_t dicomVR::sequenceDepth() const {
    return static_cast<int32_t>(
        std::count_if(levels_.begin(), levels_.end(), [](const Level& l) { return !l.item; }));
}

void dicomVR::popLevel() {
    const Level& l = levels_.back();
    // Other levels leave the latch alone: in an ordinary implicit file, a latch set inside a
    // sequence must stay set after the sequence ends.
    if (l.implicitInside) {
        // The implicit content of an explicit UN ends here: the data set goes on as before it.
        Implicit = l.savedImplicit;
        impCount = l.savedImpCount;
    }
    levels_.pop_back();
}

// Searches from the outermost level inwards. When an outer level ends here, everything inside it
// closes too, including inner levels of undefined length whose delimiter never came.
int64_t dicomVR::closeFinishedLevels() {
    const int64_t pos = fc_.getFilePos();
    for (size_t i = 0; i < levels_.size(); ++i) {
        const Level& l = levels_[i];
        if (l.end >= 0 && pos >= l.end) {
            // With content starting at 100 and length 40 the end is 140: position 140 closes the
            // level, 142 means the nesting no longer fits the lengths.
            if (pos > l.end) return kReadCorrupt; // an element ran past its item or sequence
            while (levels_.size() > i) popLevel();
            break;
        }
    }
    return 0;
}

// The file position must already be at the first content byte, since the end is computed from it.
// The current Implicit and impCount are saved for popLevel to restore.
bool dicomVR::pushSequence(int64_t length, bool implicitInside) {
    if (levels_.size() >= static_cast<size_t>(kMaxNestingLevels)) return false;
    Level l{tag(), length < 0 ? -1 : fc_.getFilePos() + length, false, implicitInside, Implicit, impCount};
    levels_.push_back(l);
    startsSeq_ = true;
    return true;
}

int64_t dicomVR::ReadElement() {
    Dption.clear();
    vrData.clear();
    size = 0;
    undefined_ = false;
    startsSeq_ = false;
    // Must come before the depth and parent are taken, or the first element after a sequence of
    // defined length would still count as inside it.
    if (closeFinishedLevels() < 0) return kReadCorrupt;
    // Taken before this element opens or closes anything: a sequence element has the depth outside
    // itself, and its delimiter the depth inside.
    depth_ = sequenceDepth();
    parentSeq_ = levels_.empty() ? 0 : levels_.back().tag;
    if (!ReadTag()) return kReadEnd;

    // Room left in the innermost container of defined length.
    auto roomInContainer = [this]() -> int64_t {
        // Measured from the current position, so it is right only once the header has been read. A
        // header that crosses the end of its container makes the room negative, and then even
        // length 0 is refused.
        int64_t room = fc_.bytesLeft();
        for (const Level& l : levels_)
            if (l.end >= 0) room = std::min(room, l.end - fc_.getFilePos());
        return room;
    };

    if (group == 0xFFFE && (element == 0xE000 || element == 0xE00D || element == 0xE0DD)) {
        uint32_t raw = fc_.read32(true);
        if (fc_.ioError()) return kReadCorrupt;
        vrType = "SQTAG";
        if (element == 0xE000) {
            undefined_ = raw == 0xFFFFFFFFu;
            int64_t len = undefined_ ? 0 : static_cast<int64_t>(raw);
            if (levels_.empty()) return kReadCorrupt; // an item outside any sequence
            // An item of undefined length may lack its delimiter; the next item tag closes it.
            // What remains on top must be a sequence, as an item cannot lie directly in another
            // item.
            if (levels_.back().item) popLevel();      // an undelimited item before this one
            if (levels_.empty() || levels_.back().item) return kReadCorrupt;
            if (!undefined_ && (len > roomInContainer() || (len & 1))) return kReadCorrupt;
            if (levels_.size() >= static_cast<size_t>(kMaxNestingLevels)) return kReadCorrupt;
            size = len;
            // The item takes over its sequence's tag, so parentSequence() needs only the top of
            // the stack, and its implicitInside flag.
            Level l{levels_.back().tag,
                    undefined_ ? -1 : fc_.getFilePos() + len,
                    true,
                    levels_.back().implicitInside,
                    Implicit,
                    impCount};
            levels_.push_back(l);
            return 0;
        }
        size = static_cast<int32_t>(raw);
        if (element == 0xE00D) {
            // With no item open the delimiter is reported but changes nothing.
            if (!levels_.empty() && levels_.back().item) popLevel();
        } else {
            bool hasSequence =
                std::any_of(levels_.begin(), levels_.end(), [](const Level& l) { return !l.item; });
            // Items still open inside the sequence are closed with it, so a missing item delimiter
            // does not leave them on the stack.
            if (hasSequence) {
                while (!levels_.empty() && levels_.back().item) popLevel();
                popLevel();
            }
        }
        return 0;
    }

    std::string vr;
    fc_.readNChars(2, vr);
    if (fc_.eofTag()) return kReadCorrupt; // the file ends inside the element's header
    int64_t len = 0;
    // In implicit form the two bytes just read are the low half of the length. They count as a VR
    // only when they spell a known one, the latch is off and no enclosing UN forces implicit
    // content.
    bool implicitNow = !(IsKnownVR(vr) && !Implicit && !insideImplicitUN());
    if (!implicitNow) {
        impCount = 0;
        vrType = vr;
        if (IsLongVR(vr)) {
            fc_.read16(true); // reserved
            uint32_t raw = fc_.read32(true);
            if (fc_.ioError()) return kReadCorrupt;
            if (raw == 0xFFFFFFFFu) {
                undefined_ = true;
                if (vr == "SQ") {
                    if (!pushSequence(-1, false)) return kReadCorrupt;
                    return 0;
                }
                if (vr == "UN") {
                    // A sequence re-encoded as UN: its content is implicit VR.
                    if (!pushSequence(-1, true)) return kReadCorrupt;
                    return 0;
                }
                if (tag() == Tag(0x7FE0, 0x0010)) return kReadUnsupported;
                return kReadCorrupt;
            }
            if (raw & 0x80000000u) return kReadCorrupt;
            len = static_cast<int64_t>(raw);
            // The content of a sequence is not loaded: vrData stays empty, the position stays at
            // the first item, and the following calls report the items one by one.
            if (vr == "SQ") {
                if (len > roomInContainer() || (len & 1)) return kReadCorrupt;
                size = len;
                if (!pushSequence(len, false)) return kReadCorrupt;
                return size;
            }
        } else {
            len = fc_.read16(true);
            if (fc_.ioError()) return kReadCorrupt;
        }
    } else {
        ++impCount;
        vrType = "IMPLICIT";
        // From the fourth implicit element in a row the VR letters are no longer looked for. A
        // length of 16708, whose low bytes 44 41 spell "DA", is then still read as a length. An
        // explicit element before that resets the count.
        if (impCount > 3) Implicit = true;
        // Steps back over the two bytes read as a VR so that the full 32-bit length can be read.
        fc_.cJump(-2);
        uint32_t raw = fc_.read32(true);
        if (fc_.ioError()) return kReadCorrupt;
        if (raw == 0xFFFFFFFFu) {
            undefined_ = true;
            if (tag() == Tag(0x7FE0, 0x0010)) return kReadUnsupported;
            if (!pushSequence(-1, false)) return kReadCorrupt;
            return 0;
        }
        if (raw & 0x80000000u) return kReadCorrupt;
        len = static_cast<int64_t>(raw);
    }

    // This check has to precede the resize below: it limits the allocation to the bytes really
    // left in the file and in the open containers.
    if (len > roomInContainer() || (len & 1)) return kReadCorrupt;
    size = len;
    // An item header takes 8 bytes, so a shorter value cannot hold one. The four bytes looked at
    // are given back before pushSequence computes the end from the position.
    if (implicitNow && len >= 8) {
        // An implicit value that starts with an item tag is a sequence.
        uint16_t w0 = fc_.read16(true);
        uint16_t w1 = fc_.read16(true);
        if (fc_.ioError()) return kReadCorrupt;
        fc_.cJump(-4);
        if (w0 == 0xFFFE && w1 == 0xE000) {
            if (!pushSequence(len, false)) return kReadCorrupt;
            return size;
        }
    }
    vrData.resize(static_cast<size_t>(len));
    if (len > 0 && !fc_.readNBytes(vrData)) {
        vrData.clear();
        return kReadCorrupt;
    }
    return size;
}

// For text VRs size is computed from valueText. For the others the caller sets it: 2 for US and
// SS, 4 for UL, and the length of vrData for the rest, since size is written as the length field
// without comparing it with the value.
int64_t dicomVR::WriteElement() {
    Dption.clear();
    const bool isItemTag = group == 0xFFFE && (element == 0xE000 || element == 0xE00D || element == 0xE0DD);
    if (!isItemTag && IsTextVR(vrType)) {
        if (valueText.size() & 1) valueText.push_back(vrType == "UI" ? '\0' : ' ');
        size = static_cast<int64_t>(valueText.size());
    }
    // Tested before the tag goes out, so a value too long for a 16-bit length leaves nothing in
    // the file.
    if (!isItemTag && !Implicit && !IsLongVR(vrType) && (size < 0 || size > 0xFFFF)) return -1;
    if (!WriteTag()) return -1;
    if (isItemTag) {
        if (element == 0xE000 && size < 0) size = 0;
        fc_.write32(static_cast<uint32_t>(size), IsLE);
        vrType = "SQTAG";
        return 0;
    }
    if (Implicit) {
        fc_.write32(static_cast<uint32_t>(size), IsLE);
    } else {
        fc_.writeNChars(vrType, 2);
        if (IsLongVR(vrType)) {
            fc_.write16(0, IsLE);
            fc_.write32(static_cast<uint32_t>(size), IsLE);
        } else {
            fc_.write16(static_cast<uint16_t>(size), IsLE);
        }
    }
    if (vrType == "UL") {
        fc_.write32(value32, IsLE);
    } else if (vrType == "SS" || vrType == "US") {
        fc_.write16(value16, IsLE);
    } else if (IsTextVR(vrType)) {
        fc_.writeNChars(valueText, valueText.size());
    } else {
        fc_.writeNBytes(vrData);
    }
    return size;
}

// Text values are padded to an even length with a blank (a NUL for UIDs),
// and some writers pad further: trailing blanks and NULs are not part of the
// text. Only text VRs (and values of implicit files, which are asked for as
// text by the dictionary that knows them) lose them.
std::string_view dicomVR::textOf(std::string_view s) const {
    if (IsTextVR(vrType) || vrType == "IMPLICIT")
        while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
    return s;
}

// An empty value leaves vStr as it was, so a caller's earlier text survives. Longer values are cut
// to 128 bytes.
void dicomVR::AsText(std::string& vStr) const {
    std::string_view s = textOf(rawText(vrData, size, 128));
    if (vrData.empty()) return;
    vStr = toUtf8(s);
}

std::string dicomVR::ReportText() const {
    // Elements read in implicit form have no VR to go by, so they are shown as text even when the
    // value is binary.
    if (IsTextVR(vrType) || vrType.size() != 2) return AsText();
    const size_t n = std::min<size_t>(vrData.size(), size > 0 ? size_t(size) : 0);
    // Joins the bytes of one number in the order IsLE gives; the signed and floating-point cases
    // below reinterpret the resulting bits.
    const auto le = [&](size_t at, size_t bytes) {
        uint64_t v = 0;
        for (size_t k = 0; k < bytes; ++k)
            v |= uint64_t(vrData[at + k]) << (8 * (IsLE ? k : bytes - 1 - k));
        return v;
    };
    size_t width = 0;
    if (vrType == "AT" || vrType == "UL" || vrType == "SL" || vrType == "FL") width = 4;
    if (vrType == "US" || vrType == "SS") width = 2;
    if (vrType == "FD") width = 8;
    if (width == 0) return {};
    std::string out;
    constexpr size_t kMost = 16;
    // Bytes left over after the last whole value are dropped. The "\..." appears only when a 17th
    // whole value exists, so exactly 16 values are shown without it.
    for (size_t i = 0, count = 0; i + width <= n; i += width, ++count) {
        if (count == kMost) {
            out += "\\...";
            break;
        }
        if (count) out += "\\";
        const uint64_t v = le(i, width);
        if (vrType == "AT") {
            // A tag: group then element, each little endian.
            const uint32_t g = uint32_t(le(i, 2)), e = uint32_t(le(i + 2, 2));
            out += Format("(%4.4X,%4.4X)", {int64_t(g), int64_t(e)});
        } else if (vrType == "US" || vrType == "UL") {
            out += Format("%d", {int64_t(v)});
        } else if (vrType == "SS") {
            // The narrowing cast restores the sign: bytes FF FF give 65535, shown as -1.
            out += Format("%d", {int64_t(int16_t(uint16_t(v)))});
        } else if (vrType == "SL") {
            out += Format("%d", {int64_t(int32_t(uint32_t(v)))});
        } else if (vrType == "FL") {
            float f = 0;
            const uint32_t b = uint32_t(v);
            std::memcpy(&f, &b, sizeof f);
            out += Format("%g", {double(f)});
        } else {
            double d = 0;
            std::memcpy(&d, &v, sizeof d);
            out += Format("%g", {d});
        }
    }
    return out;
}

// The part before the first caret goes to lStr, the rest to fStr with carets turned into blanks:
// "A^B^C" gives "A" and "B C". Without a caret the whole text goes to lStr and fStr is emptied; an
// empty value changes neither.
void dicomVR::AsPN(std::string& fStr, std::string& lStr) const {
    if (vrData.empty()) return;
    std::string_view s = textOf(rawText(vrData, size, 128));
    size_t caret = s.find('^');
    if (caret == std::string_view::npos) {
        lStr = toUtf8(s);
        fStr.clear();
        return;
    }
    lStr = toUtf8(textOf(s.substr(0, caret)));
    std::string given(s.substr(caret + 1));
    std::replace(given.begin(), given.end(), '^', ' ');
    fStr = toUtf8(textOf(given));
}

// Gives the first value when there are several, and 0 when fewer than two bytes are present, which
// a caller cannot tell from a stored 0.
uint16_t dicomVR::AsUS() const {
    if (vrData.size() < 2) return 0;
    return IsLE ? static_cast<uint16_t>(vrData[0] | (vrData[1] << 8))
                : static_cast<uint16_t>((vrData[0] << 8) | vrData[1]);
}

uint32_t dicomVR::AsUL() const {
    if (vrData.size() < 4) return 0;
    if (IsLE)
        return static_cast<uint32_t>(vrData[0]) | (static_cast<uint32_t>(vrData[1]) << 8) |
               (static_cast<uint32_t>(vrData[2]) << 16) | (static_cast<uint32_t>(vrData[3]) << 24);
    return (static_cast<uint32_t>(vrData[0]) << 24) | (static_cast<uint32_t>(vrData[1]) << 16) |
           (static_cast<uint32_t>(vrData[2]) << 8) | static_cast<uint32_t>(vrData[3]);
}

std::vector<double> ParseDecimalList(std::string_view text) {
    std::vector<double> out;
    std::string cur;
    for (char c : text) {
        if (c == '\\') {
            out.push_back(leadingDouble(cur));
            cur.clear();
        } else if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e') {
            cur.push_back(c);
        }
    }
    // The last part has no backslash after it and is added here. An empty text therefore gives one
    // 0, not an empty list.
    out.push_back(leadingDouble(cur));
    return out;
}

// Reads the raw bytes rather than AsText, whose 128-byte limit would cut long lists such as frame
// offsets.
std::vector<double> dicomVR::AsDS() const {
    const size_t n = std::min(vrData.size(), static_cast<size_t>(std::max<int64_t>(size, 0)));
    return ParseDecimalList(std::string_view(reinterpret_cast<const char*>(vrData.data()), n));
}

int32_t dicomVR::AsIS() const {
    return StrToIntDigits(AsText());
}

// Works on the full value like AsDS, and an empty value likewise gives a single 0.
std::vector<int32_t> dicomVR::AsISn() const {
    std::vector<int32_t> out;
    std::string cur;
    const size_t n = std::min(vrData.size(), static_cast<size_t>(std::max<int64_t>(size, 0)));
    for (size_t i = 0; i < n; ++i) {
        char c = static_cast<char>(vrData[i]);
        if (c == '\\') {
            out.push_back(leadingInt(cur));
            cur.clear();
        } else if ((c >= '0' && c <= '9') || c == '+' || c == '-') {
            cur.push_back(c);
        }
    }
    out.push_back(leadingInt(cur));
    return out;
}

// An empty value returns 0 and leaves theUID untouched. "1.2.840" gives three components; those
// beyond kMaxUidComponents are dropped.
int32_t dicomVR::ParseUID(UID& theUID) const {
    if (vrData.empty()) return 0;
    std::string text = AsText();
    if (text.empty()) return 0;
    theUID.Parsed.clear();
    size_t start = 0;
    while (static_cast<int>(theUID.Parsed.size()) < kMaxUidComponents) {
        size_t dot = text.find('.', start);
        if (dot == std::string::npos) {
            theUID.Parsed.push_back(text.substr(start));
            break;
        }
        theUID.Parsed.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
    return theUID.nItems();
}

} // namespace voren::dicom
