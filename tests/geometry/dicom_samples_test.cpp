// Sample files shipped with pydicom (python3-pydicom, installed by tools/setup.sh):
// outside files with values known from pydicom's own reading.
#include "geometry/DicomDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace voren::dicom;

namespace {

// Only joins the path; whether the file is there is for REQUIRE_SAMPLE to check.
std::filesystem::path sample(const std::string& name) {
    return std::filesystem::path("/usr/lib/python3/dist-packages/pydicom/data/test_files") / name;
}

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body,
// before the first decoder is made. It looks for the one named file: the other samples a test
// opens are taken to be installed with it.
#define REQUIRE_SAMPLE(name)                                                                                 \
    if (!std::filesystem::exists(sample(name)))                                                              \
    GTEST_SKIP() << "python3-pydicom sample files are not installed"

std::string dotted(const UID& u) {
    std::string s;
    // The separator goes before each part but the first, so the parts 1, 2 and 840 give 1.2.840,
    // and a UID without parts gives an empty string.
    for (size_t i = 0; i < u.Parsed.size(); ++i) s += (i ? "." : "") + u.Parsed[i];
    return s;
}

} // namespace

TEST(DicomSamples, CTSmall) {
    REQUIRE_SAMPLE("CT_small.dcm");
    CTImageDecoder d(sample("CT_small.dcm"));
    d.decEngine();
    // A failed decode ends the test here with the decoder's reason, before any attribute is
    // compared.
    ASSERT_EQ(d.Status, 0) << d.ErrorText;
    EXPECT_EQ(d.cAttrib.PatientID, "1CT1") << "nested Other Patient IDs must not replace it";
    EXPECT_EQ(dotted(d.cAttrib.seUID), "1.3.6.1.4.1.5962.1.3.1.1.20040119072730.12322");
    const CTAttributes& a = d.Attrib;
    EXPECT_DOUBLE_EQ(a.ipX, -158.135803);
    EXPECT_DOUBLE_EQ(a.ipY, -179.035797);
    EXPECT_DOUBLE_EQ(a.ipZ, -75.699997);
    EXPECT_DOUBLE_EQ(a.sizeX, 0.661468);
    EXPECT_DOUBLE_EQ(a.sizeY, 0.661468);
    EXPECT_DOUBLE_EQ(a.sizeZ, 5.0);
    EXPECT_DOUBLE_EQ(a.ResB, -1024);
    EXPECT_DOUBLE_EQ(a.ResM, 1);
    EXPECT_EQ(a.PatOrientation, "FFS");
    EXPECT_EQ(a.nRows, 128);
    EXPECT_EQ(a.nCols, 128);
    ASSERT_EQ(a.imgPtr.size(), 128u * 128u * 2u);
    // Both start values lie outside the 16-bit range, so the first pixel replaces them.
    int lo = 1 << 20, hi = -(1 << 20);
    for (size_t i = 0; i + 1 < a.imgPtr.size(); i += 2) {
        // Low byte first; the cast to int16_t restores the sign. Bytes 0x8F and 0x08 give 0x088F,
        // which is 2191. ResB and ResM are not applied, so the limits below are stored values.
        int v = static_cast<int16_t>(a.imgPtr[i] | (a.imgPtr[i + 1] << 8));
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_EQ(lo, 128);
    EXPECT_EQ(hi, 2191);

    dicomDecoder g(sample("CT_small.dcm"));
    // GenericOnly has to be set before decEngine runs; the series UID must come out the same as
    // from the CT decoder.
    g.GenericOnly = true;
    g.decEngine();
    EXPECT_EQ(dotted(g.cAttrib.seUID), "1.3.6.1.4.1.5962.1.3.1.1.20040119072730.12322");
}

TEST(DicomSamples, RTDose) {
    REQUIRE_SAMPLE("rtdose.dcm");
    RTDoseDecoder d(sample("rtdose.dcm"));
    d.decEngine();
    ASSERT_EQ(d.Status, 0) << d.ErrorText;
    const DoseAttributes& a = d.Attrib;
    EXPECT_EQ(a.nImages, 15);
    EXPECT_EQ(a.nRows, 10);
    EXPECT_EQ(a.nCols, 10);
    EXPECT_EQ(a.bytesPerPix, 4);
    EXPECT_EQ(a.nzPosition, 15);
    // Fifteen frames 5 mm apart, the first at 0 and the last at 70.
    for (int i = 0; i < 15; ++i) EXPECT_DOUBLE_EQ(a.zPosition[i], 5.0 * i);
    EXPECT_DOUBLE_EQ(a.sfactor, 1e-6);
    EXPECT_EQ(a.doseUnits, "RELATIVE");
    EXPECT_TRUE(a.bCheckSum);
    uint32_t lo = UINT32_MAX, hi = 0;
    for (size_t i = 0; i + 3 < a.imgPtr.size(); i += 4) {
        // The top byte is widened to unsigned first: as an int, a byte of 128 or more shifted by
        // 24 would reach the sign bit.
        uint32_t v = a.imgPtr[i] | (a.imgPtr[i + 1] << 8) | (a.imgPtr[i + 2] << 16) |
                     (static_cast<uint32_t>(a.imgPtr[i + 3]) << 24);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_EQ(lo, 795000u);
    EXPECT_EQ(hi, 1254000u);

    RTDoseDecoder one(sample("rtdose_1frame.dcm"));
    one.decEngine();
    EXPECT_EQ(one.Status, 0);
    EXPECT_EQ(one.Attrib.nImages, 1);
    EXPECT_TRUE(one.Attrib.bCheckSum);

    RTDoseDecoder bad(sample("badVR.dcm")); // Number of Frames "1A"
    bad.decEngine();
    // A frame count that is no number does not fail the decode: Status stays 0 and one frame is
    // reported, so Status alone does not tell such a file from a good one; bCheckSum does.
    EXPECT_EQ(bad.Status, 0);
    EXPECT_EQ(bad.Attrib.nImages, 1);
    EXPECT_FALSE(bad.Attrib.bCheckSum);
}

TEST(DicomSamples, RefusedFiles) {
    REQUIRE_SAMPLE("MR_small_bigendian.dcm");
    struct Case {
        const char* file;
        const char* error;
    };
    const Case cases[] = {
        {"MR_small_bigendian.dcm", "unsupported transfer syntax 1.2.840.10008.1.2.2"},
        {"MR_small_expb.dcm", "unsupported transfer syntax 1.2.840.10008.1.2.2"},
        {"rtdose_expb.dcm", "unsupported transfer syntax 1.2.840.10008.1.2.2"},
        {"rtdose_rle.dcm", "unsupported transfer syntax 1.2.840.10008.1.2.5"},
        {"JPEG2000.dcm", "unsupported transfer syntax 1.2.840.10008.1.2.4.91"},
        {"image_dfl.dcm", "unsupported transfer syntax 1.2.840.10008.1.2.1.99"},
        {"MR_truncated.dcm", "The file is not DICOM or is corrupt"},
        {"rtplan_truncated.dcm", "The file is not DICOM or is corrupt"},
        // Big endian without a meta group (dcmdump cannot read it either).
        {"no_meta.dcm", "The file is not DICOM or is corrupt"},
        // An element of odd length (9) inside a private sequence.
        {"nested_priv_SQ.dcm", "The file is not DICOM or is corrupt"},
        {"meta_missing_tsyntax.dcm", "The file is not DICOM or is corrupt"},
    };
    for (const auto& c : cases) {
        // Files that hold no dose go through the RT Dose decoder too: the message must name the
        // encoding or the damage, not the kind of object.
        RTDoseDecoder d(sample(c.file));
        d.decEngine();
        EXPECT_EQ(d.Status, -1) << c.file;
        EXPECT_EQ(d.ErrorText, c.error) << c.file;
    }
}

TEST(DicomSamples, OtherObjectsDecode) {
    REQUIRE_SAMPLE("rtplan.dcm");
    struct Case {
        const char* file;
        const char* modality;
    };
    const Case cases[] = {
        {"rtplan.dcm", "RTPLAN"},     {"ExplVR_LitEndNoMeta.dcm", "RTPLAN"},
        {"rtstruct.dcm", "RTSTRUCT"}, {"MR_small_implicit.dcm", "MR"},
        {"MR_small.dcm", "MR"},       {"priv_SQ.dcm", ""},
        {"UN_sequence.dcm", ""},
    };
    for (const auto& c : cases) {
        // The base decoder takes objects that are neither CT nor dose. An empty expected modality
        // still demands Status 0.
        dicomDecoder d(sample(c.file));
        d.decEngine();
        EXPECT_EQ(d.Status, 0) << c.file << ": " << d.ErrorText;
        EXPECT_EQ(d.cAttrib.Modality, c.modality) << c.file;
    }
}
