// Files written by plastimatch (tools/make_dicom_fixtures.py), with the values
// pydicom read from them in expected.txt.
#include "geometry/DicomHelpers.h"
#include "model/Format.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

using namespace voren::dicom;

namespace {

std::filesystem::path dir() {
    return vtest::fixturesDir() / "dicom" / "plastimatch";
}

// file name -> key -> value (words of the line taken in pairs).
std::map<std::string, std::map<std::string, std::string>> expected() {
    std::map<std::string, std::map<std::string, std::string>> out;
    std::ifstream in(dir() / "expected.txt");
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::istringstream words(line.substr(eq + 1));
        std::string k, v;
        while (words >> k >> v) out[line.substr(0, eq)][k] = v;
    }
    return out;
}

double num(const std::string& s) {
    double v = -1;
    EXPECT_TRUE(voren::ParseDouble(s, v)) << s;
    return v;
}

uint64_t count(const std::string& s) {
    int64_t v = -1;
    EXPECT_TRUE(voren::ParseInt64(s, v)) << s;
    return static_cast<uint64_t>(v);
}

} // namespace

TEST(DicomPlastimatch, CTSeries) {
    auto exp = expected();
    std::vector<std::string> want;
    for (const auto& [file, v] : exp) {
        if (file.rfind("ct_", 0) != 0) continue;
        SCOPED_TRACE(file);
        want.push_back((dir() / file).string());
        CTImageDecoder d(dir() / file);
        d.decEngine();
        ASSERT_EQ(d.Status, 0) << d.ErrorText;
        EXPECT_EQ(UIDToDotted(d.cAttrib.seUID), v.at("series"));
        EXPECT_EQ(d.Attrib.nRows, num(v.at("rows")));
        EXPECT_EQ(d.Attrib.nCols, num(v.at("cols")));
        EXPECT_DOUBLE_EQ(d.Attrib.ipZ, num(v.at("z")));
        EXPECT_DOUBLE_EQ(d.Attrib.ResB, num(v.at("intercept")));
        int16_t lo = 0, hi = 0;
        GetPixelRange(d.Attrib.imgPtr, 1.0, 0.0, lo, hi, true);
        EXPECT_EQ(lo, num(v.at("min")));
        EXPECT_EQ(hi, num(v.at("max")));
    }
    ASSERT_EQ(want.size(), 6u);
    std::vector<std::string> found;
    FindDICOMFiles(dir(), found, "CT");
    EXPECT_EQ(found, want);
}

TEST(DicomPlastimatch, RTDoseOf32BitsInOW) {
    auto v = expected().at("rtdose.dcm");
    RTDoseDecoder d(dir() / "rtdose.dcm");
    d.decEngine();
    ASSERT_EQ(d.Status, 0) << d.ErrorText;
    const DoseAttributes& a = d.Attrib;
    EXPECT_EQ(a.nImages, num(v.at("frames")));
    EXPECT_EQ(a.nRows, num(v.at("rows")));
    EXPECT_EQ(a.nCols, num(v.at("cols")));
    EXPECT_EQ(a.aBits, num(v.at("bits")));
    EXPECT_EQ(v.at("vr"), "OW");
    EXPECT_EQ(a.bytesPerPix, 4);
    EXPECT_TRUE(a.bCheckSum);
    EXPECT_DOUBLE_EQ(a.sfactor, num(v.at("scaling")));
    EXPECT_EQ(a.doseUnits, v.at("units"));
    auto gfov = ParseDSValues(v.at("gfov"));
    ASSERT_EQ(a.nzPosition, static_cast<int32_t>(gfov.size()));
    for (size_t i = 0; i < gfov.size(); ++i) EXPECT_DOUBLE_EQ(a.zPosition[i], gfov[i]);
    // Unsigned 32-bit pixels: the largest is above the signed range.
    uint64_t max = 0, sum = 0;
    for (size_t k = 0; k + 3 < a.imgPtr.size(); k += 4) {
        uint64_t p = a.imgPtr[k] | (a.imgPtr[k + 1] << 8) | (a.imgPtr[k + 2] << 16) |
                     (static_cast<uint64_t>(a.imgPtr[k + 3]) << 24);
        max = std::max(max, p);
        sum += p;
    }
    EXPECT_EQ(max, count(v.at("max")));
    EXPECT_GT(max, static_cast<uint64_t>(INT32_MAX));
    EXPECT_EQ(sum, count(v.at("sum")));
    std::vector<std::string> found;
    FindDICOMFiles(dir(), found, "RTDOSE");
    EXPECT_EQ(found, (std::vector<std::string>{(dir() / "rtdose.dcm").string()}));
}
