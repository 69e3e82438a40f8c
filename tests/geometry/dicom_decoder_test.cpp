#include "geometry/DicomDecoder.h"
#include "model/Format.h"
#include "support/testsupport.h"

#include "dicom_bytes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

using namespace dtest;
using namespace voren::dicom;
using voren::Format;

namespace {

const std::string kRoot = "2.25.19613527918927422185108137206027481238.99";

std::filesystem::path fixture(const std::string& name) {
    return vtest::fixturesDir() / "dicom" / name;
}

std::string dottedUid(const UID& u) {
    std::string s;
    for (size_t i = 0; i < u.Parsed.size(); ++i) s += (i ? "." : "") + u.Parsed[i];
    return s;
}

// The stored pixels of the fixture CT slices (see tools/make_dicom_fixtures.py).
int16_t fixturePixel(int r, int c, int instance) {
    if (r == 0 && c == 0) return -1000;
    if (r == 0 && c == 1) return 3000;
    return static_cast<int16_t>(-1000 + ((r * 64 + c) * 7 + instance) % 4001);
}

void expectFixtureCT(const CTImageDecoder& d, const std::string& what) {
    SCOPED_TRACE(what);
    const CommonAttributes& c = d.cAttrib;
    EXPECT_EQ(d.Status, 0) << d.ErrorText;
    EXPECT_EQ(c.Modality, "CT");
    EXPECT_EQ(c.PatientLName, "Doe");
    EXPECT_EQ(c.PatientfName, "John");
    EXPECT_EQ(c.PatientID, "VOREN-001") << "the top-level ID, not the nested one (padding trimmed)";
    EXPECT_EQ(c.PatientBirth, "19700101");
    EXPECT_EQ(c.PatientSex, "M");
    EXPECT_EQ(c.StudyID, "4711");
    EXPECT_EQ(c.StudyDate, "20240305");
    EXPECT_EQ(c.StudyTime, "101530.123");
    EXPECT_EQ(c.SeriesTime, "101612");
    EXPECT_EQ(dottedUid(c.seUID), kRoot + ".2.1") << "the top-level series, not the referenced one";
    EXPECT_EQ(dottedUid(c.sUID), kRoot + ".1.1");
    EXPECT_EQ(dottedUid(c.IUID), kRoot + ".3.1");
    EXPECT_EQ(dottedUid(c.FrameUID), kRoot + ".4.1");
    EXPECT_EQ(dottedUid(c.SOPClass), "1.2.840.10008.5.1.4.1.1.2");
    const CTAttributes& a = d.Attrib;
    EXPECT_DOUBLE_EQ(a.sizeX, 0.5);
    EXPECT_DOUBLE_EQ(a.sizeY, 0.9765625);
    EXPECT_DOUBLE_EQ(a.sizeZ, 2.5);
    EXPECT_DOUBLE_EQ(a.ipX, -158.135803);
    EXPECT_DOUBLE_EQ(a.ipY, -179.035797);
    EXPECT_DOUBLE_EQ(a.ipZ, -75.7);
    EXPECT_EQ((std::vector<double>{a.iorX, a.iorY, a.iorZ, a.iocX, a.iocY, a.iocZ}),
              (std::vector<double>{1, 0, 0, 0, 1, 0}));
    EXPECT_EQ(a.nRows, 48) << "not the icon's 8";
    EXPECT_EQ(a.nCols, 64);
    EXPECT_EQ(a.aBits, 16) << "not the icon's 8";
    EXPECT_EQ(a.sBits, 16);
    EXPECT_EQ(a.bytesPerPix, 2);
    EXPECT_EQ(a.nImages, 1);
    EXPECT_EQ(a.sPerPix, 1);
    EXPECT_EQ(a.iMin, -1000);
    EXPECT_EQ(a.iMax, 3000);
    EXPECT_DOUBLE_EQ(a.wCenter, 40);
    EXPECT_DOUBLE_EQ(a.wWidth, 400);
    EXPECT_DOUBLE_EQ(a.ResB, -1024);
    EXPECT_DOUBLE_EQ(a.ResM, 1);
    EXPECT_EQ(a.PatOrientation, "HFS");
    ASSERT_TRUE(a.imgData);
    ASSERT_EQ(a.imgPtr.size(), 48u * 64u * 2u) << "the image's pixels, not the icon's";
    for (int r = 0; r < 48; ++r)
        for (int col = 0; col < 64; ++col) {
            size_t at = 2 * (static_cast<size_t>(r) * 64 + col);
            int16_t v = static_cast<int16_t>(a.imgPtr[at] | (a.imgPtr[at + 1] << 8));
            ASSERT_EQ(v, fixturePixel(r, col, 1)) << r << "," << col;
        }
}

struct ReportLine {
    std::string text;
    uint32_t color;
};

// Elements of a dcmdump listing: tag, length (-1 for undefined) and indentation.
struct DumpEntry {
    uint32_t tag;
    int64_t length;
    int indent;
};

std::vector<DumpEntry> readDump(const std::filesystem::path& file) {
    std::vector<DumpEntry> out;
    std::ifstream in(file);
    std::string line;
    static const std::regex re(R"(^( *)\(([0-9a-f]{4}),([0-9a-f]{4})\) \w\w .*#\s*(\d+|u/l), )");
    while (std::getline(in, line)) {
        if (line.find("for re-encod") != std::string::npos) continue; // synthetic lines
        std::smatch m;
        if (!std::regex_search(line, m, re)) continue;
        uint32_t tag = static_cast<uint32_t>(std::stoul(m[2].str() + m[3].str(), nullptr, 16));
        int64_t len = m[4] == "u/l" ? -1 : std::stoll(m[4]);
        out.push_back({tag, len, static_cast<int>(m[1].length() / 2)});
    }
    return out;
}

} // namespace

TEST(DicomDecoder, CTSliceExplicitAndImplicit) {
    for (const char* name : {"ct_explicit.dcm", "ct_implicit.dcm"}) {
        CTImageDecoder d(fixture(name));
        ASSERT_EQ(d.Status, 0);
        d.decEngine();
        expectFixtureCT(d, name);
    }
}

TEST(DicomDecoder, DataSetWithoutPreambleDecodesFromTheStart) {
    std::string bytes = vtest::readFile(fixture("ct_implicit.dcm"));
    ASSERT_EQ(bytes.substr(128, 4), "DICM");
    // Meta group: (0002,0000) UL 4 gives the length of the rest of the group.
    uint32_t groupLength = static_cast<uint8_t>(bytes[140]) | (static_cast<uint8_t>(bytes[141]) << 8);
    std::string bare = bytes.substr(132 + 12 + groupLength);
    CTImageDecoder d(reinterpret_cast<const uint8_t*>(bare.data()), bare.size());
    d.decEngine();
    expectFixtureCT(d, "bare data set");
    EXPECT_EQ(d.TransferSyntax(), "");
}

TEST(DicomDecoder, MissingRescaleSlopeMeansSlopeOne) {
    CTImageDecoder d(fixture("ct_noslope.dcm"));
    d.decEngine();
    EXPECT_EQ(d.Status, 0);
    EXPECT_DOUBLE_EQ(d.Attrib.ResM, 1.0);
    EXPECT_DOUBLE_EQ(d.Attrib.ResB, -1024.0);
}

TEST(DicomDecoder, DamagedAndUnreadableFilesAreRefused) {
    struct Case {
        const char* file;
        const char* error;
    };
    const Case cases[] = {
        {"ct_explicit_truncated.dcm", "The file is not DICOM or is corrupt"},
        {"ct_explicit_oversized.dcm", "The file is not DICOM or is corrupt"},
        {"ct_explicit_oddlength.dcm", "The file is not DICOM or is corrupt"},
        {"ct_bigendian.dcm", "unsupported transfer syntax 1.2.840.10008.1.2.2"},
    };
    for (const auto& c : cases) {
        std::vector<ReportLine> lines;
        CTImageDecoder d(fixture(c.file));
        d.Output = [&](std::string_view l, uint32_t color) { lines.push_back({std::string(l), color}); };
        d.decEngine();
        EXPECT_EQ(d.Status, -1) << c.file;
        EXPECT_EQ(d.ErrorText, c.error) << c.file;
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().text, std::string("Error: ") + c.error) << c.file;
        EXPECT_FALSE(d.Attrib.imgData) << c.file;
    }
}

TEST(DicomDecoder, TransferSyntaxGate) {
    struct Case {
        const char* ts;
        bool ctRefused;
        bool scanRefused;
    };
    const Case cases[] = {
        {"1.2.840.10008.1.2", false, false},     {"1.2.840.10008.1.2.1", false, false},
        {"1.2.840.10008.1.2.2", true, true},     {"1.2.840.10008.1.2.1.99", true, true},
        {"1.2.840.10008.1.2.4.50", true, false}, {"1.2.840.10008.1.2.4.90", true, false},
        {"1.2.840.10008.1.2.5", true, false},    {"1.2.840.113619.5.2", true, true},
    };
    for (const auto& c : cases) {
        std::string bytes = preamble(c.ts) + ex(0x0008, 0x0060, "CS", "CT") +
                            ex(0x0020, 0x000E, "UI", z("1.2.3")) + ex(0x0028, 0x0010, "US", u16(2));
        CTImageDecoder ct(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        ct.decEngine();
        EXPECT_EQ(ct.Status, c.ctRefused ? -1 : 0) << c.ts;
        if (c.ctRefused) {
            EXPECT_EQ(ct.ErrorText, std::string("unsupported transfer syntax ") + c.ts);
        }
        EXPECT_EQ(ct.Attrib.nRows, c.ctRefused ? 0 : 2) << "nothing is decoded after a refusal";
        dicomDecoder scan(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        scan.GenericOnly = true;
        scan.decEngine();
        EXPECT_EQ(scan.Status, c.scanRefused ? -1 : 0) << c.ts;
        EXPECT_EQ(scan.TransferSyntax(), c.ts);
    }
    // Compressed pixel data in a file without a meta group are refused too.
    std::string bytes = ex(0x0008, 0x0060, "CS", "CT") + ex(0x7FE0, 0x0010, "OB", "", 0xFFFFFFFF) + item(0);
    dicomDecoder d(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    d.decEngine();
    EXPECT_EQ(d.Status, -1);
    EXPECT_NE(d.ErrorText.find("unsupported transfer syntax"), std::string::npos);
}

TEST(DicomDecoder, GenericOnlyStopsAfterTheTopLevelSeriesUID) {
    std::vector<std::string> lines;
    dicomDecoder d(fixture("ct_explicit.dcm"));
    d.GenericOnly = true;
    d.Output = [&](std::string_view l, uint32_t) { lines.emplace_back(l); };
    d.decEngine();
    EXPECT_EQ(d.Status, 0);
    EXPECT_EQ(d.cAttrib.Modality, "CT");
    EXPECT_EQ(dottedUid(d.cAttrib.seUID), kRoot + ".2.1");
    EXPECT_EQ(d.cAttrib.PatientID, "VOREN-001");
    EXPECT_EQ(d.cAttrib.StudyID, "") << "Study ID follows the series UID and is not read";
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].substr(0, 9), "0020:000d");
    EXPECT_EQ(lines.back(), "Ok! ");
    EXPECT_EQ(d.checksumcter, 8);
}

TEST(DicomDecoder, ReportLines) {
    std::vector<ReportLine> lines;
    CTImageDecoder d(fixture("ct_explicit.dcm"));
    d.Output = [&](std::string_view l, uint32_t color) { lines.push_back({std::string(l), color}); };
    d.decEngine();
    ASSERT_EQ(d.Status, 0);
    auto find = [&](const std::string& prefix) -> const ReportLine* { // the last line of the tag
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (it->text.rfind(prefix, 0) == 0) return &*it;
        return nullptr;
    };
    struct Want {
        const char* prefix;
        const char* text;
        uint32_t color;
    };
    const Want wants[] = {
        {"0010:0010", "0010:0010 PN 8 Patient Name: John", kReportKnownColor},
        {"0008:0060", "0008:0060 CS 2 Modality: CT", kReportKnownColor},
        {"0028:0030", "0028:0030 DS 14 Pixel Size: x:0.50000, y:0.97656 mm", kReportKnownColor},
        {"0020:0032", "0020:0032 DS 34 Slice Position: (-158.13580, -179.03580, -75.70000 mm)",
         kReportKnownColor},
        {"0028:1053", "0028:1053 DS 2 Rescale slope: 1.0", kReportKnownColor},
        {"0028:1052", "0028:1052 DS 6 Rescale intercept: -1024.0", kReportKnownColor},
        {"0018:0088", "0018:0088 DS 4 Slice spacing: (2.50000 mm)", kReportKnownColor},
        {"0008:1032", "0008:1032 SQ 54 SQ: PROCEDURE CODE", kReportKnownColor},
        {"7fe0:0010", "7fe0:0010 OW 6144 Pixel data (Size: 6144 bytes)", kReportKnownColor},
        {"0008:0070", "0008:0070 LO 14 VOREN fixtures", kReportTextColor},
        // The nested Patient ID is not taken: raw text in the text colour.
        {"0010:0020", "0010:0020 LO 10 NESTED-ID", kReportTextColor},
    };
    for (const auto& w : wants) {
        const ReportLine* l = find(w.prefix);
        ASSERT_NE(l, nullptr) << w.prefix;
        EXPECT_EQ(l->text, w.text);
        EXPECT_EQ(l->color, w.color) << w.prefix;
    }
    auto first = std::find_if(lines.begin(), lines.end(),
                              [](const ReportLine& l) { return l.text.rfind("0010:0020", 0) == 0; });
    ASSERT_NE(first, lines.end());
    EXPECT_EQ(first->text, "0010:0020 LO 10 Patient ID: VOREN-001");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].text, "End-Of-File found!");
    EXPECT_EQ(lines.back().text, "Ok! ");
    EXPECT_EQ(d.oStr.substr(0, 9), "7fe0:0010");
}

// dcmdump, an independent reader, lists the same elements in the same order
// with the same lengths and nesting.
TEST(DicomDecoder, ElementStreamAgreesWithDcmdump) {
    for (const char* name :
         {"ct_explicit.dcm", "ct_implicit.dcm", "ct_noslope.dcm", "dose_explicit.dcm", "dose_implicit.dcm"}) {
        SCOPED_TRACE(name);
        auto dump = readDump(fixture(std::string(name) + ".dump"));
        ASSERT_GT(dump.size(), 40u);
        ByteReader fc;
        ASSERT_TRUE(fc.Create(fixture(name), CacheOpenMode::comRead));
        fc.cSeek(132);
        dicomVR vr(fc);
        size_t i = 0;
        for (;; ++i) {
            int64_t r = vr.ReadElement();
            if (r < 0) {
                EXPECT_EQ(r, kReadEnd);
                break;
            }
            ASSERT_LT(i, dump.size());
            const DumpEntry& e = dump[i];
            ASSERT_EQ(vr.tag(), e.tag) << i;
            if (e.length < 0)
                EXPECT_TRUE(vr.undefinedLength()) << i;
            else
                EXPECT_EQ(vr.size, e.length) << i;
            int indent = 2 * vr.depth();
            if (vr.tag() == Tag(0xFFFE, 0xE000) || vr.tag() == Tag(0xFFFE, 0xE00D)) indent -= 1;
            if (vr.tag() == Tag(0xFFFE, 0xE0DD)) indent -= 2;
            EXPECT_EQ(indent, e.indent) << i;
        }
        EXPECT_EQ(i, dump.size());

        // The report lists the same elements (items and delimiters excepted).
        std::vector<std::pair<uint32_t, int64_t>> reported;
        dicomDecoder d(fixture(name));
        d.Output = [&](std::string_view l, uint32_t) {
            if (l.size() > 10 && l[4] == ':') {
                uint32_t tag = static_cast<uint32_t>(
                    std::stoul(std::string(l.substr(0, 4)) + std::string(l.substr(5, 4)), nullptr, 16));
                size_t sp1 = l.find(' ', 10);
                reported.push_back({tag, std::stoll(std::string(l.substr(sp1 + 1)))});
            }
        };
        d.decEngine();
        std::vector<std::pair<uint32_t, int64_t>> expected;
        for (const auto& e : dump)
            if ((e.tag >> 16) != 0xFFFE) expected.push_back({e.tag, e.length < 0 ? 0 : e.length});
        EXPECT_EQ(reported, expected);
    }
}

TEST(DicomDecoder, RTDoseMultiFrame) {
    for (const char* name : {"dose_explicit.dcm", "dose_implicit.dcm"}) {
        SCOPED_TRACE(name);
        RTDoseDecoder d(fixture(name));
        d.decEngine();
        ASSERT_EQ(d.Status, 0) << d.ErrorText;
        const DoseAttributes& a = d.Attrib;
        EXPECT_EQ(d.cAttrib.Modality, "RTDOSE");
        EXPECT_EQ(d.cAttrib.PatientLName, "Roe");
        EXPECT_EQ(d.cAttrib.PatientfName, "Jane Q");
        EXPECT_EQ(a.nImages, 3);
        EXPECT_EQ(a.nRows, 5);
        EXPECT_EQ(a.nCols, 4);
        EXPECT_EQ(a.aBits, 32);
        EXPECT_EQ(a.bytesPerPix, 4) << "Bits Allocated decides, not the OW VR";
        EXPECT_DOUBLE_EQ(a.sizeX, 2.0);
        EXPECT_DOUBLE_EQ(a.sizeY, 2.5);
        EXPECT_DOUBLE_EQ(a.ipX, -10.5);
        EXPECT_DOUBLE_EQ(a.ipY, -20.25);
        EXPECT_DOUBLE_EQ(a.ipZ, -5);
        EXPECT_EQ(a.nzPosition, 3);
        EXPECT_DOUBLE_EQ(a.zPosition[0], 0);
        EXPECT_DOUBLE_EQ(a.zPosition[1], 5);
        EXPECT_DOUBLE_EQ(a.zPosition[2], 10.5);
        EXPECT_DOUBLE_EQ(a.zPosition[3], 0);
        EXPECT_DOUBLE_EQ(a.sfactor, 1e-6);
        EXPECT_EQ(a.doseUnits, "GY") << "not the DVH's units";
        EXPECT_EQ(dottedUid(a.prefUID), kRoot + ".6.42");
        EXPECT_TRUE(a.bCheckSum);
        ASSERT_EQ(a.imgPtr.size(), 3u * 5u * 4u * 4u);
        for (size_t k = 0; k < 60; ++k) {
            uint64_t v = 0;
            for (int b = 3; b >= 0; --b) v = (v << 8) | a.imgPtr[4 * k + b];
            uint64_t want = k == 7 ? 4290676224ull : k * 1000003ull + 795000ull;
            ASSERT_EQ(v, want) << k;
        }
    }
}

namespace {

std::string doseBytes(const std::string& frames, uint16_t rows, uint16_t cols, uint16_t bits,
                      size_t pixelBytes, const std::string& gfov = "0\\5") {
    std::string g = gfov;
    if (g.size() & 1) g.push_back(' ');
    std::string f = frames;
    if (f.size() & 1) f.push_back(' ');
    return preamble("1.2.840.10008.1.2.1") + ex(0x0008, 0x0060, "CS", "RTDOSE") +
           ex(0x0028, 0x0008, "IS", f) + ex(0x0028, 0x0010, "US", u16(rows)) +
           ex(0x0028, 0x0011, "US", u16(cols)) + ex(0x0028, 0x0100, "US", u16(bits)) +
           ex(0x3004, 0x000C, "DS", g) + ex(0x7FE0, 0x0010, "OW", std::string(pixelBytes, '\x01'));
}

} // namespace

TEST(DicomDecoder, DoseChecksum) {
    struct Case {
        const char* name;
        std::string bytes;
        bool checksum;
    };
    const Case cases[] = {
        {"2 frames of 4 x 3, 32 bits, 96 bytes", doseBytes("2", 3, 4, 32, 96), true},
        {"92 bytes", doseBytes("2", 3, 4, 32, 92), false},
        {"16 bits", doseBytes("2", 3, 4, 16, 48), true},
        {"frames 1A read as 1", doseBytes("1A", 3, 4, 32, 96), false},
        {"zero frames", doseBytes("0", 3, 4, 32, 0), false},
        {"32768 x 32768 x 4 bytes wraps to 0 in 32 bits", doseBytes("1", 32768, 32768, 32, 0), false},
        {"no rows", doseBytes("1", 0, 4, 32, 0), false},
    };
    for (const auto& c : cases) {
        RTDoseDecoder d(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        d.decEngine();
        EXPECT_EQ(d.Status, 0) << c.name << ": " << d.ErrorText;
        EXPECT_EQ(d.Attrib.bCheckSum, c.checksum) << c.name;
    }
    std::string noPixels = preamble("1.2.840.10008.1.2.1") + ex(0x0008, 0x0060, "CS", "RTDOSE");
    RTDoseDecoder d(reinterpret_cast<const uint8_t*>(noPixels.data()), noPixels.size());
    d.decEngine();
    EXPECT_FALSE(d.Attrib.bCheckSum) << "no pixel data never passes";
}

TEST(DicomDecoder, DoseFrameLimits) {
    std::string many;
    for (int i = 0; i < kMaxDoseFrames; ++i) many += std::to_string(i) + "\\";
    // Long DS values need the implicit encoding (or a 32-bit length).
    auto implicitDose = [](const std::string& gfov, const std::string& frames) {
        std::string g = gfov, f = frames;
        if (g.size() & 1) g.push_back(' ');
        if (f.size() & 1) f.push_back(' ');
        return im(0x0008, 0x0060, "RTDOSE") + im(0x0008, 0x0070, "ABCD") + im(0x0008, 0x0080, "ABCD") +
               im(0x0008, 0x0090, "ABCD") + im(0x0028, 0x0008, f) + im(0x0028, 0x0010, u16(1)) +
               im(0x0028, 0x0011, u16(1)) + im(0x0028, 0x0100, u16(32)) + im(0x3004, 0x000C, g) +
               im(0x7FE0, 0x0010, u32(7));
    };
    {
        std::string bytes = implicitDose(many + "8048", "1");
        RTDoseDecoder d(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        d.decEngine();
        EXPECT_EQ(d.Status, -1);
        EXPECT_EQ(d.ErrorText, "Grid Frame Offset Vector has 8049 values (at most 8048)");
    }
    {
        std::string bytes = implicitDose(many.substr(0, many.size() - 1), "1");
        RTDoseDecoder d(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        d.decEngine();
        EXPECT_EQ(d.Status, 0) << d.ErrorText;
        EXPECT_EQ(d.Attrib.nzPosition, kMaxDoseFrames);
        EXPECT_DOUBLE_EQ(d.Attrib.zPosition[kMaxDoseFrames - 1], kMaxDoseFrames - 1);
        EXPECT_TRUE(d.Attrib.bCheckSum);
    }
    {
        std::string bytes = implicitDose("0\\1", "9000");
        RTDoseDecoder d(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        d.decEngine();
        EXPECT_EQ(d.Status, -1);
        EXPECT_EQ(d.ErrorText, "The dose grid has 9000 frames (at most 8048)");
    }
}

TEST(DicomDecoder, CTPixelChecks) {
    auto ct = [](uint16_t bits, uint16_t samples, size_t pixelBytes, const char* vr = "OW") {
        return preamble("1.2.840.10008.1.2.1") + ex(0x0008, 0x0060, "CS", "CT") +
               ex(0x0028, 0x0002, "US", u16(samples)) + ex(0x0028, 0x0010, "US", u16(3)) +
               ex(0x0028, 0x0011, "US", u16(4)) + ex(0x0028, 0x0100, "US", u16(bits)) +
               ex(0x7FE0, 0x0010, vr, std::string(pixelBytes, '\x02'));
    };
    struct Case {
        const char* name;
        std::string bytes;
        const char* error; // empty: accepted
        int bytesPerPix;
    };
    const Case cases[] = {
        {"complete", ct(16, 1, 24), "", 2},
        {"16 bits in an OB element still take two bytes", ct(16, 1, 24, "OB"), "", 2},
        {"longer than needed", ct(16, 1, 26), "", 2},
        {"short pixel data", ct(16, 1, 22), "Pixel data are shorter than the image (22 of 24 bytes)", 2},
        {"8 bits", ct(8, 1, 12), "Bits Allocated 8 is not supported for CT images (16 required)", 1},
        {"colour", ct(16, 3, 72), "Samples per Pixel 3 is not supported for CT images (1 required)", 2},
    };
    for (const auto& c : cases) {
        CTImageDecoder d(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        d.decEngine();
        EXPECT_EQ(d.Status, *c.error ? -1 : 0) << c.name;
        EXPECT_EQ(d.ErrorText, c.error) << c.name;
        EXPECT_EQ(d.Attrib.bytesPerPix, c.bytesPerPix) << c.name;
    }
    // A file without pixel data is decoded; its user sees imgData false.
    std::string header = preamble("1.2.840.10008.1.2.1") + ex(0x0008, 0x0060, "CS", "CT");
    CTImageDecoder d(reinterpret_cast<const uint8_t*>(header.data()), header.size());
    d.decEngine();
    EXPECT_EQ(d.Status, 0);
    EXPECT_FALSE(d.Attrib.imgData);
}

TEST(DicomDecoder, SmallFilesAndMissingFiles) {
    vtest::TempDir dir;
    // 100 bytes of an implicit data set without preamble.
    std::string bytes = im(0x0008, 0x0060, "CT") + im(0x0010, 0x0010, "Doe^John") +
                        im(0x0010, 0x0020, "ID42") + im(0x0020, 0x000E, z("1.2.3")) +
                        im(0x0028, 0x1053, "0 ");
    bytes += im(0x0009, 0x0010, std::string(100 - bytes.size() - 8, 'x'));
    ASSERT_EQ(bytes.size(), 100u);
    vtest::writeFile(dir / "small.dcm", bytes);
    CTImageDecoder d(dir / "small.dcm");
    d.decEngine();
    EXPECT_EQ(d.Status, 0) << d.ErrorText;
    EXPECT_EQ(d.cAttrib.PatientLName, "Doe");
    EXPECT_EQ(d.cAttrib.PatientID, "ID42");
    EXPECT_DOUBLE_EQ(d.Attrib.ResM, 1.0) << "a slope of 0 becomes 1";

    CTImageDecoder missing(dir / "missing.dcm");
    EXPECT_EQ(missing.Status, -1);
    std::vector<std::string> lines;
    missing.Output = [&](std::string_view l, uint32_t) { lines.emplace_back(l); };
    missing.decEngine();
    EXPECT_TRUE(lines.empty());

    vtest::writeFile(dir / "text.dcm", "This is not a DICOM file at all, just some text that goes on.\n");
    CTImageDecoder text(dir / "text.dcm");
    text.decEngine();
    EXPECT_EQ(text.Status, -1);
}

namespace {

// Records the item boundaries and the elements its dictionary sees.
class BoundaryDecoder : public dicomDecoder {
public:
    using dicomDecoder::dicomDecoder;
    std::vector<std::string> seen;

protected:
    void ItemBoundary() override {
        seen.push_back(Format("%x", {genVR.element}) + "@" + std::to_string(genVR.depth()));
    }
    int SearchDictionary() override {
        seen.push_back(Format("%x", {genVR.tag()}) + "@" + std::to_string(genVR.depth()));
        return dicomDecoder::SearchDictionary();
    }
};

} // namespace

TEST(DicomDecoder, ItemBoundariesReachDescendants) {
    std::string bytes = ex(0x300A, 0x00B0, "SQ", "", 0xFFFFFFFF) + item() + ex(0x300A, 0x00C0, "IS", "1 ") +
                        itemEnd() + item() + ex(0x300A, 0x00C0, "IS", "2 ") + itemEnd() + seqEnd() +
                        ex(0x0008, 0x0060, "CS", "RTPLAN");
    BoundaryDecoder d(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    d.decEngine();
    EXPECT_EQ(d.Status, 0);
    EXPECT_EQ(d.seen, (std::vector<std::string>{"300A00B0@0", "E000@1", "300A00C0@1", "E00D@1", "E000@1",
                                                "300A00C0@1", "E00D@1", "E0DD@1", "80060@0"}));
    EXPECT_EQ(d.cAttrib.Modality, "RTPLAN");
}
