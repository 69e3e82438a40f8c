#include "dose/CTVolume.h"
#include "dose/DosVolume.h"
#include "dose/Slice.h"
#include "dose/StrucVolume.h"
#include "model/FileUtils.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace voren;

namespace {

const TVolume::Bounds kBox{0, 4, 0, 3, 0, 2};

// 4 x 3 x 2 voxels; values in buffer order (missing ones 0).
struct Dose : TDosVolume {
    explicit Dose(const std::vector<double>& values, KindOfData kod0 = kodRaw)
        : TDosVolume("p", "id", kBox, 4, 3, 2, kod0) {
        for (size_t i = 0; i < values.size() && i < 24; ++i) dose()[i] = values[i];
    }
};

TEST(DosVolume, ConstructorsSetKindAndFactors) {
    TDosVolume a("p", "id", kBox, 4, 3, 2, kodSTU);
    EXPECT_EQ(a.Error, 0);
    EXPECT_EQ(a.kod, kodSTU);
    EXPECT_EQ(a.BytesPerVox, lbDose);
    EXPECT_EQ(a.dNorm, 1);
    EXPECT_EQ(a.fConv, 1);
    EXPECT_EQ(a.DifData.VoxCount, 0);
    TDosVolume b("p", "id", kBox, 0.5, 0.5, 0.5, kodRaw);
    EXPECT_EQ(b.SizeX, 8);
    EXPECT_EQ(b.SizeZ, 4);
    TDosVolume bad("p", "id", kBox, 0, 3, 2, kodRaw);
    EXPECT_EQ(bad.Error, 100);
}

TEST(DosVolume, SetMaxMin) {
    struct Case {
        std::vector<double> values;
        double fMin, fMax;
        int32_t iMin, jMin, kMin, iMax, jmax, kmax;
    };
    std::vector<double> equal(24, 2.5);
    std::vector<double> tiny(24, 1.0);
    tiny[7] = 5e-11;
    std::vector<double> negTiny(24, 1.0);
    negTiny[7] = -5e-11;
    std::vector<double> ties(24, 0.5);
    ties[13] = 3; // (1, 0, 1)
    ties[22] = 3; // later tie: not taken
    ties[5] = -1; // (1, 1, 0)
    ties[17] = -1;
    const Case cases[] = {
        {equal, 2.5, 2.5, 0, 0, 0, 0, 0, 0},
        {tiny, 0, 1.0, 3, 1, 0, 0, 0, 0},
        {negTiny, -5e-11, 1.0, 3, 1, 0, 0, 0, 0},
        {ties, -1, 3, 1, 1, 0, 1, 0, 1},
    };
    for (const Case& c : cases) {
        Dose v(c.values);
        v.SetMaxMin();
        EXPECT_EQ(v.fMin, c.fMin);
        EXPECT_EQ(v.fMax, c.fMax);
        EXPECT_EQ(v.iMin, c.iMin);
        EXPECT_EQ(v.jMin, c.jMin);
        EXPECT_EQ(v.kMin, c.kMin);
        EXPECT_EQ(v.iMax, c.iMax);
        EXPECT_EQ(v.jmax, c.jmax);
        EXPECT_EQ(v.kmax, c.kmax);
    }
}

TEST(DosVolume, NormalizeAndConvertUnitsAreReapplicable) {
    std::vector<double> values;
    for (int i = 0; i < 24; ++i) values.push_back(0.1 * i - 0.3);
    Dose v(values);
    v.Normalize(2);
    EXPECT_EQ(v.dNorm, 2);
    EXPECT_NEAR(v.dose()[10], 2 * values[10], 1e-15);
    EXPECT_NEAR(v.fMax, 2 * values[23], 1e-15);
    v.ConvertUnits(0.01);
    EXPECT_NEAR(v.dose()[10], 0.02 * values[10], 1e-15);
    v.Normalize(1);
    EXPECT_NEAR(v.dose()[10], 0.01 * values[10], 1e-15);
    v.ConvertUnits(1);
    for (int i = 0; i < 24; ++i) EXPECT_NEAR(v.dose()[i], values[i], 1e-15) << i;
    EXPECT_EQ(v.fConv, 1);
    EXPECT_EQ(v.dNorm, 1);
    // A zero or non-finite factor would lose the scale for good: refused.
    v.Normalize(0);
    v.ConvertUnits(std::nan(""));
    EXPECT_EQ(v.dNorm, 1);
    EXPECT_EQ(v.fConv, 1);
    EXPECT_NEAR(v.dose()[10], values[10], 1e-15);
}

TEST(DosVolume, AssignCopiesDoseFields) {
    Dose a({1, 2, 3}, kodSTU);
    a.SetMaxMin();
    a.Normalize(4);
    a.ConvertUnits(0.5);
    TDosVolume b("p", "other", {0, 1, 0, 1, 0, 1}, 2, 2, 2, kodRaw);
    b.iMin = 9;
    b.Assign(a);
    EXPECT_EQ(b.kod, kodSTU);
    EXPECT_EQ(b.fMax, a.fMax);
    EXPECT_EQ(b.fMin, a.fMin);
    EXPECT_EQ(b.iMax, a.iMax);
    EXPECT_EQ(b.dNorm, 4);
    EXPECT_EQ(b.fConv, 0.5);
    EXPECT_EQ(b.iMin, 9); // not copied
    EXPECT_EQ(b.SizeX, 4);
    EXPECT_EQ(b.dose()[2], a.dose()[2]);
    EXPECT_EQ(b.FileName, "other");
}

TEST(DosVolume, PlaneIsDoseWithVolumeExtremes) {
    Dose v({0.25, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23});
    v.SetMaxMin();
    std::unique_ptr<TSlice> s;
    v.CreateSlice(s, AxisZ, 0, lbCT, true);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->BytesPerPix, lbDose);
    EXPECT_EQ(s->GetValueAt(0, 0), 0.25); // not truncated to a CT number
    EXPECT_EQ(s->sMin, 0.25);
    EXPECT_EQ(s->sMax, 23);
    v.CreateSlice(s, AxisZ, 2, lbDose, true);
    EXPECT_EQ(v.Error, 30);
    EXPECT_FALSE(s);
}

struct DiffSetup {
    Dose d1{std::vector<double>{}};
    Dose d2{std::vector<double>{}};
    Dose u1{std::vector<double>{}, kodSTU};
    Dose u2{std::vector<double>{}, kodSTU};
    DiffSetup() {
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> dd(0, 2), uu(0, 0.2);
        for (int i = 0; i < 24; ++i) {
            d1.dose()[i] = dd(rng);
            d2.dose()[i] = dd(rng);
            u1.dose()[i] = uu(rng);
            u2.dose()[i] = uu(rng);
        }
    }
};

TEST(DosVolume, DifferenceWithoutUncertainties) {
    DiffSetup s;
    TDosVolume diff(s.d1, s.d2, nullptr, nullptr, nullptr, -1, 0.0, 0.0);
    ASSERT_EQ(diff.Error, 0);
    double sum = 0;
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(diff.dose()[i], s.d1.dose()[i] - s.d2.dose()[i]);
        sum += s.d1.dose()[i] - s.d2.dose()[i];
    }
    EXPECT_EQ(diff.DifData.VoxCount, 24);
    EXPECT_NEAR(diff.DifData.avedif, sum / 24, 1e-15);
    EXPECT_EQ(diff.DifData.avesig, 0);
    EXPECT_EQ(diff.kod, kodRaw);

    // A threshold above every dose: all zero, nothing compared.
    TDosVolume none(s.d1, s.d2, &s.u1, &s.u2, nullptr, -1, 10.0, 1.0);
    EXPECT_EQ(none.DifData.VoxCount, 0);
    EXPECT_EQ(none.DifData.avedif, 0);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(none.dose()[i], 0);
}

TEST(DosVolume, DifferenceThresholdIsInclusive) {
    Dose d1({1.0, 0.5, 2.0});
    Dose d2({0.25, 0.0, 1.0});
    TDosVolume diff(d1, d2, nullptr, nullptr, nullptr, -1, 1.0, 0.0);
    EXPECT_EQ(diff.dose()[0], 0.75); // D1 equal to dosethr is compared
    EXPECT_EQ(diff.dose()[1], 0.0);
    EXPECT_EQ(diff.dose()[2], 1.0);
    EXPECT_EQ(diff.DifData.VoxCount, 2);
}

TEST(DosVolume, DifferenceInSigmaUnits) {
    DiffSetup s;
    const double uncthr = 0.05;
    for (int U : {1, 2}) {
        TDosVolume diff(s.d1, s.d2, &s.u1, U == 2 ? &s.u2 : nullptr, nullptr, -1, 0.0, uncthr);
        int count = 0;
        double sig2 = 0, dsum = 0;
        for (int i = 0; i < 24; ++i) {
            const double D1 = s.d1.dose()[i];
            const double a = s.u1.dose()[i] / 2, b = s.u2.dose()[i] / 2;
            // The root mean square of the two sigmas, as the difference view shows it.
            const double sigma = U == 1 ? a : std::sqrt((a * a + b * b) / 2);
            if (sigma > uncthr * D1) {
                EXPECT_EQ(diff.dose()[i], 0) << i;
                continue;
            }
            EXPECT_NEAR(diff.dose()[i], (D1 - s.d2.dose()[i]) / sigma, 1e-12) << i;
            ++count;
            sig2 += sigma * sigma;
            dsum += D1 - s.d2.dose()[i];
        }
        ASSERT_GT(count, 0);
        ASSERT_LT(count, 24);
        EXPECT_EQ(diff.DifData.VoxCount, count);
        EXPECT_NEAR(diff.DifData.avesig, std::sqrt(sig2 / count), 1e-12);
        EXPECT_NEAR(diff.DifData.avedif, dsum / count, 1e-12);
    }
    // A lone second uncertainty is used as the first one.
    TDosVolume a(s.d1, s.d2, nullptr, &s.u1, nullptr, -1, 0.0, uncthr);
    TDosVolume b(s.d1, s.d2, &s.u1, nullptr, nullptr, -1, 0.0, uncthr);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(a.dose()[i], b.dose()[i]);
}

TEST(DosVolume, DifferenceInsideAStructureIncludingStructure63) {
    TCTVolume ct("p", "id", kBox, 4, 3, 2, lbCT, 1000, TCTVolume::Margin::None);
    TStrucVolume sv(ct, "p", "id");
    sv.StrCount = 64;
    sv.masks()[3] = uint64_t{1} << 63;
    sv.masks()[4] = (uint64_t{1} << 63) | 1;
    sv.masks()[5] = 1;
    Dose d1(std::vector<double>(24, 2.0));
    Dose d2(std::vector<double>(24, 1.5));
    TDosVolume diff(d1, d2, nullptr, nullptr, &sv, 63, 0.0, 0.0);
    EXPECT_EQ(diff.DifData.VoxCount, 2);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(diff.dose()[i], (i == 3 || i == 4) ? 0.5 : 0.0) << i;
    // A region beyond the structure count switches the test off.
    sv.StrCount = 10;
    TDosVolume all(d1, d2, nullptr, nullptr, &sv, 63, 0.0, 0.0);
    EXPECT_EQ(all.DifData.VoxCount, 24);
}

TEST(DosVolume, DifferenceOfVolumesOnOtherGridsIsRefused) {
    Dose d1({1, 2});
    TDosVolume small("p", "id", {0, 1, 0, 1, 0, 1}, 2, 2, 2, kodRaw);
    TDosVolume diff(d1, small, nullptr, nullptr, nullptr, -1, 0.0, 0.0);
    EXPECT_EQ(diff.Error, 100);
    TDosVolume diffU(d1, d1, &small, nullptr, nullptr, -1, 0.0, 0.0);
    EXPECT_EQ(diffU.Error, 100);
}

TEST(DosVolume, ComputeSigma) {
    std::vector<double> dv(24, 0.1), uv(24, 0.0);
    dv[0] = 2.0;
    dv[1] = 1.0; // exactly half the maximum: counts
    dv[2] = 0.99;
    uv[0] = 0.08; // 4 % (two sigma relative to the dose)
    uv[1] = 0.06; // 6 %
    uv[2] = 0.5;
    Dose d(dv);
    Dose u(uv, kodSTU);
    EXPECT_NEAR(u.ComputeSigma(d), 100 * std::sqrt((0.04 * 0.04 + 0.06 * 0.06) / 2), 1e-12);
    Dose zeros(std::vector<double>{}, kodSTU);
    EXPECT_EQ(zeros.ComputeSigma(d), -1);
    Dose negative(std::vector<double>(24, -1.0));
    EXPECT_EQ(u.ComputeSigma(negative), -1);
    Dose zeroDose(std::vector<double>{});
    EXPECT_EQ(u.ComputeSigma(zeroDose), -1);
}

TEST(DosVolume, GetMaxMinSigma) {
    std::vector<double> dv(24, 0.0), uv(24, 0.0);
    dv[0] = 2.0, uv[0] = 0.04; // ratio 0.02
    dv[1] = 1.5, uv[1] = 0.09; // 0.06
    dv[2] = 0.5, uv[2] = 0.25; // 0.5, below half the maximum
    dv[3] = -1.0, uv[3] = 1.0; // not a positive dose
    Dose d(dv);
    Dose u(uv, kodSTU);
    d.SetMaxMin();
    double lo, hi, ave;
    d.GetMaxMinSigma(u, lo, hi, ave);
    EXPECT_NEAR(lo, 2.0, 1e-12);
    EXPECT_NEAR(hi, 50.0, 1e-12);
    EXPECT_NEAR(ave, 100 * std::sqrt((0.02 * 0.02 + 0.06 * 0.06) / 2), 1e-12);

    // No voxel above half of fMax: the average is undefined and reported as -1.
    Dose flat(std::vector<double>(24, 1.0));
    flat.fMax = 5;
    flat.GetMaxMinSigma(u, lo, hi, ave);
    EXPECT_EQ(ave, -1);
}

TEST(DosVolume, NullHighSTUs) {
    TCTVolume ct("p", "id", kBox, 4, 3, 2, lbCT, 1000, TCTVolume::Margin::None);
    ct.ct()[4] = 3000; // above the CT threshold below
    std::vector<double> dv(24, 1.0), uv(24, 0.1);
    dv[0] = 0.0, uv[0] = 5.0;  // zero dose: untouched
    dv[1] = -0.2, uv[1] = 0.0; // negative: replaced
    dv[2] = 1.0, uv[2] = 3.5;  // ratio above 3: replaced
    dv[3] = 1.0, uv[3] = 3.0;  // ratio exactly 3: kept
    dv[4] = -1.0, uv[4] = 9.0; // CT above the threshold: kept
    Dose d(dv);
    Dose u(uv, kodSTU);
    d.NullHighSTUs(&ct, u, 2000, 3.0, 0.0);
    const double wantD[] = {0.0, 0.0, 0.0, 1.0, -1.0};
    const double wantU[] = {5.0, 0.0, 0.0, 3.0, 9.0};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(d.dose()[i], wantD[i]) << i;
        EXPECT_EQ(u.dose()[i], wantU[i]) << i;
    }
    // Without a CT every voxel qualifies.
    Dose d2(dv);
    Dose u2(uv, kodSTU);
    d2.NullHighSTUs(nullptr, u2, 2000, 3.0, 7.0);
    EXPECT_EQ(d2.dose()[4], 7.0);
    EXPECT_EQ(u2.dose()[4], 0.0);
    EXPECT_EQ(d2.dose()[0], 0.0);
}

TEST(DosVolume, TextifyReadsTheReportComments) {
    vtest::TempDir dir;
    vtest::writeFile(dir / "report.dat", "#  DOSE REPORT\r\n"
                                         "# [SECTION VOXEL DOSE]\r\n"
                                         "#  Dose units are eV/g per history\r\n"
                                         "1 2 3\r\n"
                                         "4 5 6\r\n"
                                         "# xVoxIndex yVoxIndex\r\n"
                                         "# >>>> end\r\n"
                                         "#  No. of histories\r\n"
                                         "7 8 9\r\n");
    TDosVolume v("p", "id", {-5, 5, -5, 5, 0, 5}, 20, 20, 20, kodRaw);
    v.Path = dir.path().string();
    v.FileName = "report.dat";
    v.Error = 5;
    std::vector<std::string> lines{"old"};
    v.Textify(lines);
    EXPECT_EQ(v.Error, 0);
    const std::vector<std::string> want = {"#  DOSE REPORT", "#  Dose units are eV/g per history",
                                           "#  No. of histories", "7 8 9"};
    EXPECT_EQ(lines, want);

    v.FileName = "missing.dat";
    v.Textify(lines);
    EXPECT_EQ(v.Error, 10);
}

TEST(DosVolume, LoadBufferReadsTheStartOfTheBinaryFile) {
    vtest::TempDir dir;
    TDosVolume v("p", "id", kBox, 4, 3, 2, kodRaw);
    v.Path = dir.path().string();
    std::vector<double> raw(30);
    for (int i = 0; i < 30; ++i) raw[i] = i * 0.5;
    ASSERT_TRUE(WriteBufferToFile(dir / "id-dose.bin", raw.data(), raw.size() * 8));
    v.LoadBuffer();
    EXPECT_EQ(v.Error, 0);
    EXPECT_EQ(v.dose()[23], 11.5);
    ASSERT_TRUE(WriteBufferToFile(dir / "id-dose.bin", raw.data(), 23 * 8));
    v.LoadBuffer();
    EXPECT_EQ(v.Error, 104);
}

} // namespace
