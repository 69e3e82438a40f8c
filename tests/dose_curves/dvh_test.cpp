#include "dose/CTVolume.h"
#include "dose/DVH.h"

#include "model/UiServices.h"

#include <gtest/gtest.h>

using namespace voren;
using B = TVolume::Bounds;

namespace {
struct Fixture {
    TCTVolume ct{"", "c", B{0, 2, 0, 2, 0, 2}, 10, 10, 10, lbCT};
    TDosVolume dose{"", "d", B{0, 2, 0, 2, 0, 2}, 10, 10, 10, kodRaw};
    TStrucVolume st{ct, "", "s"};
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    Fixture() {
        st.StrCount = 3;
        for (int s = 0; s < 3; ++s) {
            st.StrList[s].ID = "S" + std::to_string(s);
            st.StrList[s].IsActive = true;
        }
    }
};
} // namespace

TEST(DVH, BinsAndMaximumInLastBin) {
    Fixture f;
    for (int64_t n = 0; n < f.dose.VoxelCount(); ++n) {
        f.dose.dose()[n] = 2.0; // uniform at the maximum
        f.st.masks()[n] = 1;
    }
    DVHArray dvh;
    ASSERT_EQ(ComputeDVHs(f.dose, f.st, dvh, dmDifferential, true, true, 0, false), 3);
    ASSERT_TRUE(dvh[0]);
    EXPECT_EQ(dvh[0]->Count, 500);
    EXPECT_DOUBLE_EQ(dvh[0]->wsetup.xbin, 0.004);
    EXPECT_NEAR(dvh[0]->pDose[499], 1000 * 0.008, 1e-12) << "the maximum counts, in the last bin";
    EXPECT_NEAR(f.st.StrList[0].dosVolume, 8.0, 1e-9);
    EXPECT_EQ(dvh[1]->tag, 1);
    // Relative volumes of a structure with no voxel stay 0 (no division by 0).
    ComputeDVHs(f.dose, f.st, dvh, dmCumulative, false, true, 0, false);
    EXPECT_NEAR(dvh[0]->pDose[0], 100, 1e-9);
    EXPECT_EQ(dvh[1]->pDose[0], 0);
    // Non-Gy units: 2048 bins at most.
    for (int64_t n = 0; n < f.dose.VoxelCount(); ++n) f.dose.dose()[n] = 500;
    ComputeDVHs(f.dose, f.st, dvh, dmDifferential, true, false, 0, false);
    EXPECT_EQ(dvh[0]->Count, 2048);
    EXPECT_DOUBLE_EQ(dvh[0]->wsetup.xbin, 500.0 / 2048);
}

TEST(DVH, CountsMatchAnIndependentHistogram) {
    Fixture f;
    for (int64_t n = 0; n < f.dose.VoxelCount(); ++n) {
        f.dose.dose()[n] = 0.003 * double((n * 7919) % 997);
        f.st.masks()[n] = (n % 2 ? 1u : 0u) | (n % 3 ? 4u : 0u);
    }
    DVHArray dvh;
    ComputeDVHs(f.dose, f.st, dvh, dmDifferential, true, true, 0, true);
    f.dose.SetMaxMin();
    const double b = f.dose.fMax / 500; // 2.988 / 0.15 < 500 bins
    std::vector<double> ref0(500, 0), ref2(500, 0);
    const double v = 0.2 * 0.2 * 0.2;
    for (int64_t n = 0; n < f.dose.VoxelCount(); ++n) {
        size_t j = std::min<size_t>(499, size_t(f.dose.dose()[n] / b));
        if (n % 2) ref0[j] += v;
        if (n % 3) ref2[j] += v;
    }
    for (int j = 0; j < 500; ++j) {
        ASSERT_NEAR(dvh[0]->pDose[j], ref0[j], 1e-9) << j;
        ASSERT_NEAR(dvh[2]->pDose[j], ref2[j], 1e-9) << j;
    }
}

TEST(DVH, ActiveOnlyCumulativeCutAndText) {
    Fixture f;
    f.st.StrList[1].IsActive = false;
    for (int64_t n = 0; n < f.dose.VoxelCount(); ++n) {
        f.dose.dose()[n] = 0.01 * (n % 10) + 0.005; // every dose in the first 10 bins of a 5 Gy range
        f.st.masks()[n] = 1 | 4;
    }
    DVHArray dvh;
    ASSERT_EQ(ComputeDVHs(f.dose, f.st, dvh, dmCumulative, false, true, 5.0, true), 2);
    EXPECT_EQ(dvh[0]->tag, 0);
    EXPECT_EQ(dvh[1]->tag, 2);
    EXPECT_EQ(dvh[0]->Count, 11) << "cut after the first zero point";
    EXPECT_NEAR(dvh[0]->pDose[0], 100, 1e-9);
    std::vector<std::string> lines;
    f.st.StrList[1].IsActive = true; // structure 1 has no curve: it is skipped, not misread
    BuildDVHText(f.st, lines, dvh, dmCumulative, false, 5.0, "Gy", "Volume [%]", "P1");
    EXPECT_EQ(lines[2], "# Project: P1");
    EXPECT_EQ(lines[4], "# Type: Cumulative");
    EXPECT_EQ(lines[6], "# Structure: S0");
    EXPECT_EQ(lines.back(), "# End-Of-File");
    int structures = 0;
    for (const auto& l : lines) structures += l.rfind("# Structure: ", 0) == 0;
    EXPECT_EQ(structures, 2);
}

TEST(DVH, CurveAgreementTable) {
    World3d w;
    w.xbin = 1;
    TDoseCurve a("a", w, 5), zero("z", w, 5), zero2("z2", w, 5);
    a.pDose = {5, 4, 3, 2, 1};
    EXPECT_DOUBLE_EQ(CurveAgreement(&a, &a), 100);
    EXPECT_DOUBLE_EQ(CurveAgreement(&a, &zero), 0);
    EXPECT_DOUBLE_EQ(CurveAgreement(&zero, &zero2), 100);
    EXPECT_DOUBLE_EQ(CurveAgreement(nullptr, &a), -1);
}
