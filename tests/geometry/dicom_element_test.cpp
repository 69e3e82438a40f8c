/*
 * Checks how dicomVR reads, converts and writes DICOM elements, using byte strings put together in
 * memory by helpers such as ex, im and item. readAll calls ReadElement until the result is
 * negative and records each step, so whole streams are compared, nesting included. One reads a
 * single element and hands it to the converters, which work on the value of the last element read.
 * The writer tests go the other way: they fill in the tag, vrType and a value field, call
 * WriteElement and compare the file with bytes from the same helpers.
 */
#include "geometry/DicomElement.h"
#include "support/testsupport.h"

#include "dicom_bytes.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace dtest;
using voren::dicom::ByteReader;
using voren::dicom::CacheOpenMode;
using voren::dicom::dicomVR;
using voren::dicom::kReadCorrupt;
using voren::dicom::kReadEnd;
using voren::dicom::kReadUnsupported;
using voren::dicom::Tag;
using voren::dicom::UID;

namespace {

// The outcome of one ReadElement call. Equality covers all five fields, so an expected list also
// pins down the depth and the enclosing sequence, not just tags and lengths.
struct Seen {
    uint32_t tag;
    std::string vr;
    int64_t result;
    int32_t depth;
    uint32_t parent;
    bool operator==(const Seen&) const = default;
};

// GoogleTest finds this operator by argument-dependent lookup and prints readable elements when a
// comparison fails. snprintf cuts an overlong text at the buffer's end.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "(%08x %s %lld d%d p%08x)", s.tag, s.vr.c_str(),
                  static_cast<long long>(s.result), s.depth, s.parent);
    return os << buf;
}

// Every element of the bytes until the reader stops; the last entry holds the stop result.
std::vector<Seen> readAll(const std::string& bytes, dicomVR** keep = nullptr) {
    // Both objects are static so that the pointer handed out through keep stays valid after the
    // return. It lasts only until the next readAll call, which replaces the dicomVR.
    static ByteReader fc;
    static std::unique_ptr<dicomVR> vr;
    fc.OpenMemory(bytes);
    vr = std::make_unique<dicomVR>(fc);
    std::vector<Seen> out;
    // The bound stops a reader that never reports an end from hanging the test run.
    for (int guard = 0; guard < 10000; ++guard) {
        int64_t r = vr->ReadElement();
        // Recorded before the check for a stop, so a stream of n elements gives n + 1 entries. A
        // result of 0 is no stop: items, delimiters and empty values return it too.
        out.push_back({vr->tag(), vr->vrType, r, vr->depth(), vr->parentSequence()});
        if (r < 0) break;
    }
    if (keep) *keep = vr.get();
    return out;
}

// Reads one element from the bytes and returns the reader for the converters.
struct One {
    ByteReader fc;
    std::unique_ptr<dicomVR> vr;
    int64_t r = 0;
    explicit One(const std::string& bytes) {
        // The bytes are copied into the object because the argument is often a temporary that is
        // gone once the declaration ends, while the reader is still in use.
        fc.OpenMemory(storage = bytes);
        vr = std::make_unique<dicomVR>(fc);
        r = vr->ReadElement();
    }
    std::string storage;
};

} // namespace

TEST(DicomElement, ExplicitPersonName) {
    One e(ex(0x0010, 0x0010, "PN", "Doe^John^P"));
    EXPECT_EQ(e.r, 10);
    EXPECT_EQ(e.vr->vrType, "PN");
    EXPECT_EQ(e.vr->group, 0x0010);
    EXPECT_EQ(e.vr->element, 0x0010);
    // Both strings start out filled to show that AsPN replaces them. The given-name output comes
    // first in the argument list, the family name second; the second and third components are
    // joined by a blank.
    std::string f = "x", l = "y";
    e.vr->AsPN(f, l);
    EXPECT_EQ(l, "Doe");
    EXPECT_EQ(f, "John P");
}

TEST(DicomElement, SequenceOfUndefinedLengthReportsItsItemsAndNesting) {
    std::string bytes = ex(0x0008, 0x0060, "CS", "CT") + ex(0x300A, 0x00B0, "SQ", "", 0xFFFFFFFF) + item() +
                        ex(0x0010, 0x0020, "LO", "NESTED") + itemEnd() + seqEnd() +
                        ex(0x0010, 0x0020, "LO", "TOPLVL");
    auto seen = readAll(bytes);
    const uint32_t sq = Tag(0x300A, 0x00B0);
    std::vector<Seen> want = {
        {Tag(0x0008, 0x0060), "CS", 2, 0, 0},     {sq, "SQ", 0, 0, 0},
        {Tag(0xFFFE, 0xE000), "SQTAG", 0, 1, sq}, {Tag(0x0010, 0x0020), "LO", 6, 1, sq},
        {Tag(0xFFFE, 0xE00D), "SQTAG", 0, 1, sq}, {Tag(0xFFFE, 0xE0DD), "SQTAG", 0, 1, sq},
        {Tag(0x0010, 0x0020), "LO", 6, 0, 0},
    };
    // The extra entry is the stop result. It is checked on its own and removed, so that the rest
    // can be compared as a whole list.
    ASSERT_EQ(seen.size(), want.size() + 1);
    EXPECT_EQ(seen.back().result, kReadEnd);
    seen.pop_back();
    EXPECT_EQ(seen, want);
}

TEST(DicomElement, NestedSequencesOfDefinedLengthCloseByPosition) {
    // The item length is the 8-byte header of the UI element plus its value, "1.2.3.4.5" padded
    // from 9 to 10 bytes.
    std::string inner = item(8 + 10) + ex(0x0008, 0x1150, "UI", z("1.2.3.4.5"));
    inner = ex(0x0008, 0x1140, "SQ", inner);
    std::string outer =
        item(static_cast<uint32_t>(inner.size() + 10)) + inner + ex(0x0020, 0x0011, "IS", "12");
    std::string bytes = ex(0x0008, 0x1115, "SQ", outer) + ex(0x0020, 0x000E, "UI", z("1.2"));
    auto seen = readAll(bytes);
    // Two sequences, two items, three plain elements and the stop make eight entries. No
    // delimiters appear, as sequences of defined length end where their byte count runs out.
    ASSERT_EQ(seen.size(), 8u);
    EXPECT_EQ(seen[0], (Seen{Tag(0x0008, 0x1115), "SQ", static_cast<int64_t>(outer.size()), 0, 0}));
    // An explicit SQ header takes 12 bytes: tag, VR, two reserved bytes and a 4-byte length. The
    // inner sequence is 38 bytes in all, so its reported length is 26.
    EXPECT_EQ(seen[2], (Seen{Tag(0x0008, 0x1140), "SQ", static_cast<int64_t>(inner.size() - 12), 1,
                             Tag(0x0008, 0x1115)}));
    EXPECT_EQ(seen[4], (Seen{Tag(0x0008, 0x1150), "UI", 10, 2, Tag(0x0008, 0x1140)}));
    // The inner sequence and its item end at the same byte, so the depth drops from 2 to 1 here
    // and the parent is the outer sequence again.
    EXPECT_EQ(seen[5], (Seen{Tag(0x0020, 0x0011), "IS", 2, 1, Tag(0x0008, 0x1115)}));
    EXPECT_EQ(seen[6], (Seen{Tag(0x0020, 0x000E), "UI", 4, 0, 0}));
    EXPECT_EQ(seen[7].result, kReadEnd);
}

TEST(DicomElement, ImplicitDataSetLatchesAfterFourElements) {
    // The fifth element's length 0x4144 reads "DA" (a VR) in its first two bytes.
    std::string bytes = im(0x0008, 0x0005, "ISO_IR 100") + im(0x0008, 0x0016, z("1.2.3")) +
                        im(0x0008, 0x0018, z("1.2.4")) + im(0x0008, 0x0060, "CT") +
                        im(0x0009, 0x0010, std::string(0x4144, 'x'));
    dicomVR* vr = nullptr;
    auto seen = readAll(bytes, &vr);
    ASSERT_EQ(seen.size(), 6u) << ::testing::PrintToString(seen);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(seen[i].vr, "IMPLICIT") << i;
    EXPECT_EQ(seen[4].result, 0x4144);
    // After four elements without a VR the reader stops looking for one. The bytes 44 41 are then
    // part of the length 0x4144, or 16708, and not the letters "DA".
    EXPECT_TRUE(vr->Implicit);
    EXPECT_EQ(seen[5].result, kReadEnd);
}

TEST(DicomElement, ExplicitElementRestartsTheImplicitCount) {
    std::string bytes = im(0x0008, 0x0005, "ISO_IR 100") + im(0x0008, 0x0016, z("1.2.3")) +
                        im(0x0008, 0x0018, z("1.2.4")) + ex(0x0008, 0x0060, "CS", "CT") +
                        im(0x0010, 0x0010, "Doe ") + ex(0x0010, 0x0020, "LO", "ID");
    dicomVR* vr = nullptr;
    auto seen = readAll(bytes, &vr);
    // Four implicit elements occur in this stream, but the CS element comes after the third. The
    // count starts over there, so Implicit stays false and the last element's VR is still
    // recognised.
    EXPECT_EQ(seen[3].vr, "CS");
    EXPECT_EQ(seen[5].vr, "LO");
    EXPECT_FALSE(vr->Implicit);
}

TEST(DicomElement, ImplicitValueStartingWithAnItemIsASequence) {
    std::string itemBody = im(0x0008, 0x1150, z("1.2"));
    std::string seqValue = item(static_cast<uint32_t>(itemBody.size())) + itemBody;
    std::string bytes = im(0x0008, 0x1140, seqValue) + im(0x0010, 0x0020, "ID");
    auto seen = readAll(bytes);
    ASSERT_GE(seen.size(), 5u);
    // Implicit elements carry no VR, so the item tag at the start of the value is what marks a
    // sequence. The result is the full value length, 8 + 12 = 20, yet the next read enters the
    // value instead of skipping it.
    EXPECT_EQ(seen[0].result, static_cast<int64_t>(seqValue.size()));
    EXPECT_EQ(seen[1].vr, "SQTAG");
    EXPECT_EQ(seen[2], (Seen{Tag(0x0008, 0x1150), "IMPLICIT", 4, 1, Tag(0x0008, 0x1140)}));
    EXPECT_EQ(seen[3], (Seen{Tag(0x0010, 0x0020), "IMPLICIT", 2, 0, 0}));
}

TEST(DicomElement, ExplicitUNOfUndefinedLengthHoldsImplicitContentOnlyInside) {
    // Six implicit elements inside the UN would latch Implicit for good without the reset.
    std::string content;
    for (uint16_t e = 0x1000; e < 0x1006; ++e) content += im(0x0011, e, "ab");
    std::string bytes = ex(0x0011, 0x0010, "LO", "PRIVATE ") + ex(0x0011, 0x1010, "UN", "", 0xFFFFFFFF) +
                        item() + content + itemEnd() + seqEnd() + ex(0x0020, 0x000E, "UI", z("1.2")) +
                        ex(0x0028, 0x0010, "US", u16(512));
    dicomVR* vr = nullptr;
    auto seen = readAll(bytes, &vr);
    ASSERT_EQ(seen.size(), 14u);
    // Entries 0 to 2 are the LO, the UN and its item; 3 to 8 are the six implicit elements. The
    // item and sequence delimiters follow at 9 and 10, and from 11 on explicit VRs must be read
    // again.
    for (int i = 3; i < 9; ++i) {
        EXPECT_EQ(seen[i].vr, "IMPLICIT") << i;
        EXPECT_EQ(seen[i].depth, 1) << i;
    }
    EXPECT_EQ(seen[11], (Seen{Tag(0x0020, 0x000E), "UI", 4, 0, 0}));
    EXPECT_EQ(seen[12], (Seen{Tag(0x0028, 0x0010), "US", 2, 0, 0}));
    EXPECT_FALSE(vr->Implicit);
}

TEST(DicomElement, DamagedLengthsAreErrors) {
    struct Case {
        const char* name;
        std::string bytes;
        int64_t lastResult;
    };
    // The last argument overrides the length written in the header: it claims 100 bytes where only
    // 4 follow.
    std::string tooLong = ex(0x0010, 0x0020, "LO", "ABCD", 100);
    std::vector<Case> cases = {
        {"length past the end", tooLong, kReadCorrupt},
        {"implicit length past the end", im(0x0010, 0x0020, "ABCD", 1000), kReadCorrupt},
        {"odd length", ex(0x0010, 0x0020, "LO", "ABC"), kReadCorrupt},
        {"negative length", ex(0x0011, 0x0010, "OB", "", 0x80000010u), kReadCorrupt},
        {"huge implicit length", im(0x0011, 0x0010, "", 0x7FFFFFF0u), kReadCorrupt},
        {"item outside a sequence", item(0) + ex(0x0010, 0x0020, "LO", "AB"), kReadCorrupt},
        {"element longer than its item",
         ex(0x0008, 0x1140, "SQ", item(4) + ex(0x0008, 0x1150, "UI", z("1.2"))), kReadCorrupt},
        {"item longer than its sequence",
         ex(0x0008, 0x1140, "SQ", item(100) + ex(0x0008, 0x1150, "UI", "12")), kReadCorrupt},
        {"header cut short", ex(0x0010, 0x0020, "LO", "AB").substr(0, 6), kReadCorrupt},
        {"undefined length on a text VR", ex(0x0010, 0x0020, "UT", "", 0xFFFFFFFF), kReadCorrupt},
        {"encapsulated pixel data", ex(0x7FE0, 0x0010, "OB", "", 0xFFFFFFFF) + item(0), kReadUnsupported},
        {"implicit encapsulated pixel data", im(0x7FE0, 0x0010, "", 0xFFFFFFFF) + item(0), kReadUnsupported},
        {"clean end", ex(0x0010, 0x0020, "LO", "AB"), kReadEnd},
        {"clean end after a partial tag", ex(0x0010, 0x0020, "LO", "AB") + "\x10", kReadEnd},
    };
    for (const auto& c : cases) {
        // Only the last result counts, because sound elements may come before the damage. One
        // stray byte after the last element is still a clean end, but a header cut after 6 bytes,
        // with tag and VR complete and the length missing, is corrupt.
        auto seen = readAll(c.bytes);
        EXPECT_EQ(seen.back().result, c.lastResult) << c.name;
    }
}

TEST(DicomElement, NewerLongFormVRsAreKnown) {
    std::string url = "http://example.org/wado";
    url.push_back(' ');
    // These VRs have two reserved bytes and a 4-byte length. Taken for the short form, the
    // reserved bytes would read as length 0 and the following UI element would be lost, which is
    // why its VR is checked as well.
    for (const char* vr : {"UR", "UC", "OD", "OL", "OV", "SV", "UV"}) {
        std::string bytes = ex(0x0008, 0x1190, vr, url) + ex(0x0020, 0x000E, "UI", z("1.2"));
        auto seen = readAll(bytes);
        ASSERT_EQ(seen.size(), 3u) << vr;
        EXPECT_EQ(seen[0].vr, vr);
        EXPECT_EQ(seen[0].result, static_cast<int64_t>(url.size()));
        EXPECT_EQ(seen[1].vr, "UI");
    }
}

TEST(DicomElement, EveryReadReplacesTheValue) {
    std::string bytes =
        ex(0x0010, 0x0020, "LO", "ABCD") + ex(0x0008, 0x1140, "SQ", "", 0xFFFFFFFF) + seqEnd();
    ByteReader fc;
    fc.OpenMemory(bytes);
    dicomVR vr(fc);
    EXPECT_EQ(vr.ReadElement(), 4);
    EXPECT_EQ(vr.AsText(), "ABCD");
    EXPECT_EQ(vr.ReadElement(), 0);
    // With an empty value AsText leaves the caller's string alone. "kept" would turn into "ABCD"
    // if the first element's value were still held.
    std::string keep = "kept";
    vr.AsText(keep);
    EXPECT_EQ(keep, "kept");
    EXPECT_TRUE(vr.vrData.empty());
}

TEST(DicomElement, Converters) {
    EXPECT_EQ(One(ex(0x0010, 0x0010, "PN", "Doe ")).vr->AsText(), "Doe");
    {
        One e(ex(0x0010, 0x0010, "PN", "Doe "));
        // A name without "^" has no given name, and f must be emptied, not left at its old text.
        std::string f = "keep", l;
        e.vr->AsPN(f, l);
        EXPECT_EQ(l, "Doe");
        EXPECT_EQ(f, "");
    }
    EXPECT_EQ(One(ex(0x0020, 0x0037, "DS", "1.5\\-2E1\\ 3 ")).vr->AsDS(),
              (std::vector<double>{1.5, -20.0, 3.0}));
    // An empty value gives a list with one 0.0, not an empty list, so callers can't tell it from a
    // real zero by its size.
    EXPECT_EQ(One(ex(0x0020, 0x0037, "DS", "")).vr->AsDS(), (std::vector<double>{0.0}));
    // Parsing is lenient: an exponent without digits is ignored, so "1e" is 1, and a leading
    // letter is skipped, so "x7" is 7.
    EXPECT_EQ(One(ex(0x0020, 0x0037, "DS", "+.5\\1e\\x7 ")).vr->AsDS(), (std::vector<double>{0.5, 1.0, 7.0}));
    EXPECT_EQ(One(ex(0x0020, 0x0037, "DS", "2.5E-3\\9\\ ")).vr->AsDS(),
              (std::vector<double>{0.0025, 9.0, 0.0}));
    // AsIS gives 0 for "12-3", while AsISn below takes the leading 12 from the same text. Trailing
    // letters are dropped, so "1A" is 1.
    EXPECT_EQ(One(ex(0x0020, 0x0013, "IS", "12-3")).vr->AsIS(), 0);
    EXPECT_EQ(One(ex(0x0020, 0x0013, "IS", " 42 ")).vr->AsIS(), 42);
    EXPECT_EQ(One(ex(0x0028, 0x0008, "IS", "1A")).vr->AsIS(), 1);
    EXPECT_EQ(One(ex(0x0020, 0x0013, "IS", "12-3\\7")).vr->AsISn(), (std::vector<int32_t>{12, 7}));
    EXPECT_EQ(One(ex(0x0028, 0x0010, "US", u16(0xFF01))).vr->AsUS(), 0xFF01);
    EXPECT_EQ(One(ex(0x0002, 0x0000, "UL", u32(0x01020304))).vr->AsUL(), 0x01020304u);
    EXPECT_EQ(One(ex(0x0028, 0x0010, "US", "")).vr->AsUS(), 0);
    // AsText returns at most 128 characters. The "b" at index 150 would show up if the text were
    // cut later than that.
    std::string longText(300, 'a');
    longText[150] = 'b';
    EXPECT_EQ(One(ex(0x0008, 0x103E, "LT", longText)).vr->AsText(), std::string(128, 'a'));
    // Bytes that are not UTF-8 are read as Windows-1252.
    EXPECT_EQ(One(ex(0x0010, 0x0010, "PN", "M\xfcller^J\xf6rg ")).vr->AsText(), "M\xc3\xbcller^J\xc3\xb6rg");
    // Valid UTF-8 passes unchanged. Converting it as Windows-1252 would encode the two bytes of
    // the umlaut a second time.
    EXPECT_EQ(One(ex(0x0010, 0x0010, "PN", "M\xc3\xbcller ")).vr->AsText(), "M\xc3\xbcller");
}

// Text values lose their trailing padding (blanks, NULs) where they are read;
// binary values keep every byte, whatever their last bytes are.
TEST(DicomElement, TextValuesLoseTheirPaddingBinaryValuesDoNot) {
    const struct {
        const char* vr;
        std::string value, text;
    } cases[] = {
        {"LO", "PTV  with ", "PTV  with"},    // inner blanks stay
        {"SH", "SRS ", "SRS"},
        {"CS", "M ", "M"},
        {"LO", std::string("Tumor \0\0", 8), "Tumor"},
        {"PN", "Doe^John  ", "Doe^John"},
        {"UI", std::string("1.2.3\0", 6), "1.2.3"},
        {"ST", " lead ", " lead"},            // leading blanks stay
        {"LO", "    ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.vr) + " [" + c.value + "]");
        One e(ex(0x0010, 0x0020, c.vr, c.value));
        // The result is the length as stored, padding included; only the converted text is
        // trimmed. "SRS " returns 4 and reads as "SRS".
        ASSERT_EQ(e.r, int64_t(c.value.size()));
        EXPECT_EQ(e.vr->AsText(), c.text);
        // The same value in an implicit file.
        One i(im(0x0010, 0x0020, c.value));
        // Without a VR the reader can't know that the value is text, and still AsText must trim it
        // in the same way.
        ASSERT_EQ(i.vr->vrType, "IMPLICIT");
        EXPECT_EQ(i.vr->AsText(), c.text);
    }
    // A person name: each component without its padding.
    {
        One e(ex(0x0010, 0x0010, "PN", "Doe  ^John Q  "));
        std::string f, l;
        e.vr->AsPN(f, l);
        EXPECT_EQ(l, "Doe");
        EXPECT_EQ(f, "John Q");
    }
    // Binary values: the bytes as read.
    const std::string bytes("AB \0", 4);
    One ob(ex(0x0009, 0x1010, "OB", bytes));
    EXPECT_EQ(std::string(ob.vr->vrData.begin(), ob.vr->vrData.end()), bytes);
    EXPECT_EQ(ob.vr->AsText(), "AB "); // shown as text up to its first NUL, its blank kept
    // 0x2020 is two blank characters as bytes, so trimming it like text would destroy the number.
    EXPECT_EQ(One(ex(0x0028, 0x0010, "US", u16(0x2020))).vr->AsUS(), 0x2020);
}

TEST(DicomElement, DecimalListsAreNotCapped) {
    // Contour Data of more than 8193 numbers (a DS value over 64 KiB needs an implicit file).
    std::string text;
    // The numbers 0 to 9999 plus the final 10000 make 10001 values, each equal to its index, so a
    // lost or doubled value shows up at the end of the list.
    for (int i = 0; i < 10000; ++i) text += std::to_string(i) + "\\";
    text += "10000";
    if (text.size() & 1) text.push_back(' ');
    One e(im(0x3006, 0x0050, text));
    auto all = e.vr->AsDS();
    ASSERT_EQ(all.size(), 10001u);
    EXPECT_EQ(all[9999], 9999.0);
    EXPECT_EQ(all[10000], 10000.0);
}

TEST(DicomElement, ParseUID) {
    UID u;
    EXPECT_EQ(One(ex(0x0002, 0x0010, "UI", z("1.2.840.10008.1.2"))).vr->ParseUID(u), 6);
    EXPECT_EQ(u.Parsed, (std::vector<std::string>{"1", "2", "840", "10008", "1", "2"}));
    // A trailing dot counts as a separator, so "1.2." has three components and the last one is
    // empty.
    EXPECT_EQ(One(ex(0x0020, 0x000E, "UI", "1.2.")).vr->ParseUID(u), 3);
    EXPECT_EQ(u.Parsed.back(), "");
    // An empty value leaves the record as it was.
    EXPECT_EQ(One(ex(0x0020, 0x000E, "UI", "")).vr->ParseUID(u), 0);
    EXPECT_EQ(u.nItems(), 3);
    std::string many;
    // Seventy times "1." and a final "99" make 71 components; ParseUID keeps to 63 and does not
    // fail.
    for (int i = 0; i < 70; ++i) many += "1.";
    many += "99";
    if (many.size() & 1) many.push_back('\0');
    EXPECT_EQ(One(ex(0x0020, 0x000E, "UI", many)).vr->ParseUID(u), 63);
}

TEST(DicomElement, WriterPadsTextAndRoundTrips) {
    vtest::TempDir dir;
    {
        // The inner scope destroys the writer before the file is read back below.
        ByteReader w;
        ASSERT_TRUE(w.Create(dir / "e.dcm", CacheOpenMode::comWrite));
        dicomVR vr(w);
        auto put = [&](uint16_t g, uint16_t e, const char* type, std::string text) {
            vr.group = g;
            vr.element = e;
            vr.vrType = type;
            vr.valueText = text;
            // The size is that of the unpadded text; WriteElement returns the padded length. The
            // UID grows from 17 to 18 bytes and "ABC" from 3 to 4, the UID with the padding of z
            // and the CS value with a blank.
            vr.size = static_cast<int64_t>(text.size());
            return vr.WriteElement();
        };
        EXPECT_EQ(put(0x0020, 0x000E, "UI", "1.2.840.10008.1.2"), 18);
        EXPECT_EQ(put(0x0008, 0x0061, "CS", "ABC"), 4);
        vr.group = 0x0028;
        vr.element = 0x0010;
        vr.vrType = "US";
        // The VR decides which field is written: value16 for US, value32 for UL, vrData for OW and
        // valueText for text.
        vr.value16 = 512;
        vr.size = 2;
        EXPECT_EQ(vr.WriteElement(), 2);
        vr.group = 0x0028;
        vr.element = 0x0000;
        vr.vrType = "UL";
        vr.value32 = 0xA0B0C0D0;
        vr.size = 4;
        EXPECT_EQ(vr.WriteElement(), 4);
        vr.group = 0x7FE0;
        vr.element = 0x0010;
        vr.vrType = "OW";
        vr.vrData = {1, 2, 3, 4};
        vr.size = 4;
        EXPECT_EQ(vr.WriteElement(), 4);
        vr.group = 0xFFFE;
        vr.element = 0xE000;
        // For an item tag the writer replaces the old VR with "SQTAG" and writes a negative size
        // as length 0, as item(0) in the expected bytes shows.
        vr.size = -5;
        EXPECT_EQ(vr.WriteElement(), 0);
        EXPECT_EQ(vr.vrType, "SQTAG");
        vr.vrType = "SH";
        vr.group = 0x0008;
        vr.element = 0x1010;
        // A short-form length has 16 bits and ends at 65535. The refused element must leave no
        // bytes behind: the expected file ends with the item before it.
        vr.valueText = std::string(70000, 'x');
        EXPECT_EQ(vr.WriteElement(), -1) << "a short-form length cannot hold 70000";
    }
    std::string bytes = vtest::readFile(dir / "e.dcm");
    std::string want = ex(0x0020, 0x000E, "UI", z("1.2.840.10008.1.2")) + ex(0x0008, 0x0061, "CS", "ABC ") +
                       ex(0x0028, 0x0010, "US", u16(512)) + ex(0x0028, 0x0000, "UL", u32(0xA0B0C0D0)) +
                       ex(0x7FE0, 0x0010, "OW", std::string("\1\2\3\4", 4)) + item(0);
    EXPECT_EQ(bytes, want);
    auto seen = readAll(bytes);
    // Only the first five entries matter here. The item that closes the file lies outside a
    // sequence, which the reader reports as corrupt.
    ASSERT_GE(seen.size(), 5u);
    EXPECT_EQ(seen[0], (Seen{Tag(0x0020, 0x000E), "UI", 18, 0, 0}));
    EXPECT_EQ(seen[1], (Seen{Tag(0x0008, 0x0061), "CS", 4, 0, 0}));
    EXPECT_EQ(seen[4], (Seen{Tag(0x7FE0, 0x0010), "OW", 4, 0, 0}));
}

TEST(DicomElement, ImplicitWriterWritesOnlyTheLength) {
    vtest::TempDir dir;
    {
        ByteReader w;
        ASSERT_TRUE(w.Create(dir / "i.dcm", CacheOpenMode::comWrite));
        dicomVR vr(w);
        vr.Implicit = true;
        vr.group = 0x0010;
        vr.element = 0x0020;
        // The VR is set but never reaches the file, which holds only the tag, a 4-byte length and
        // the value. The text is padded to "ABC " as in the explicit form.
        vr.vrType = "LO";
        vr.valueText = "ABC";
        vr.size = 3;
        EXPECT_EQ(vr.WriteElement(), 4);
    }
    EXPECT_EQ(vtest::readFile(dir / "i.dcm"), im(0x0010, 0x0020, "ABC "));
}

TEST(DicomElement, NestingDepthIsBounded) {
    auto nested = [](int depth) {
        std::string open, close;
        // Each level adds the same opening and closing bytes, so joining the closers in any order
        // nests correctly.
        for (int i = 0; i < depth; ++i) {
            open += ex(0x0008, 0x1115, "SQ", "", 0xFFFFFFFF) + item();
            close += itemEnd() + seqEnd();
        }
        return open + ex(0x0020, 0x000E, "UI", z("1.2")) + close + ex(0x0010, 0x0020, "LO", "ID");
    };
    auto shallow = readAll(nested(20));
    EXPECT_EQ(shallow.back().result, kReadEnd);
    // Every level gives two entries, the sequence and its item, so index 2 x 20 = 40 is the UI
    // element at the innermost depth.
    EXPECT_EQ(shallow[40].depth, 20);
    // The second entry from the end is the last real element, which must be back at the top level
    // after all the delimiters.
    EXPECT_EQ(shallow[shallow.size() - 2].depth, 0);
    // The limit on nesting lies between these two depths: 20 levels are read to the end, 40 are
    // refused as corrupt.
    EXPECT_EQ(readAll(nested(40)).back().result, kReadCorrupt);
}

// The element report shows binary values as tags and numbers, never as raw bytes.
TEST(DicomElement, ReportTextOfBinaryValues) {
    const auto f32 = [](float v) {
        uint32_t b = 0;
        // memcpy takes the bit pattern of the float, where a cast to an integer would convert its
        // value.
        std::memcpy(&b, &v, sizeof b);
        return u32(b);
    };
    const auto f64 = [](double v) {
        uint64_t b = 0;
        std::memcpy(&b, &v, sizeof b);
        // The low word goes first, as a little-endian file stores a double.
        return u32(uint32_t(b)) + u32(uint32_t(b >> 32));
    };
    std::string many;
    for (int i = 0; i < 20; ++i) many += u16(uint16_t(i));
    std::string manyWant;
    // Of the 20 values only the first 16 are shown, followed by "\..." to mark the cut.
    for (int i = 0; i < 16; ++i) manyWant += (i ? "\\" : "") + std::to_string(i);
    manyWant += "\\...";
    struct Row {
        const char* vr;
        std::string value, want;
    };
    for (const Row& r : {Row{"AT", u16(0x3004) + u16(0x000C), "(3004,000C)"},
                         Row{"AT", u16(0x0028) + u16(0x0009) + u16(0x0020) + u16(0x0032), "(0028,0009)\\(0020,0032)"},
                         Row{"US", u16(16), "16"}, Row{"SS", u16(0xFFFF), "-1"}, Row{"UL", u32(4000000000u), "4000000000"},
                         Row{"SL", u32(0xFFFFFFFEu), "-2"}, Row{"FL", f32(1.5f), "1.5"}, Row{"FD", f64(-0.25), "-0.25"},
                         Row{"US", many, manyWant}, Row{"OB", u16(0x0102), ""},
                         Row{"CS", "PHYSICAL", "PHYSICAL"}}) {
        SCOPED_TRACE(r.vr);
        // The same tag is used for each row, so the format can only come from the VR in the
        // header. The bytes FF FF thus show as -1 for SS, and OB gives an empty text.
        One e(ex(0x0028, 0x0009, r.vr, r.value));
        ASSERT_EQ(e.vr->vrType, r.vr);
        EXPECT_EQ(e.vr->ReportText(), r.want);
    }
}
