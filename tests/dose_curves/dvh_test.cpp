#include "dose/CTVolume.h"
#include "dose/DVH.h"

#include "model/Format.h"
#include "model/UiServices.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include <omp.h>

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

// The count-based sum against one addition after the other: the same bits
// for voxel volumes with few and with many significant bits, for counts that
// cross many powers of two.
TEST(DVH, RepeatedSumIsOneAdditionAfterTheOther) {
    std::mt19937_64 rng(7);
    std::vector<double> volumes = {0.008,  0.015625, 0.1 * 0.1 * 0.1, 0.2 * 0.2 * 0.25, 0.125, 1.0,
                                   3.0,    1e-9,     0.25 * 0.25 * 0.3, 1.0 / 3.0,       0.7,   2.0 / 7.0};
    std::uniform_real_distribution<double> any(1e-4, 4.0);
    for (int i = 0; i < 40; ++i) volumes.push_back(any(rng));
    for (double v : volumes) {
        double s = 0;
        int64_t n = 0;
        for (int64_t want : {int64_t(1), int64_t(2), int64_t(3), int64_t(5), int64_t(17), int64_t(1000),
                             int64_t(65537), int64_t(300001), int64_t(1) << 20}) {
            for (; n < want; ++n) s += v;
            const double got = RepeatedSum(v, want);
            ASSERT_EQ(std::memcmp(&got, &s, sizeof s), 0) << v << " x " << want << ": " << got << " vs " << s;
        }
    }
    EXPECT_EQ(RepeatedSum(0.5, 0), 0.0);
    EXPECT_EQ(RepeatedSum(0.0, 10), 0.0);
}

// The histogram as one voxel after the other built it, to the bit, on any
// number of threads; a macro abort still ends it early. The small volume is
// counted on one thread; the large one has planes big enough for a block of
// planes to be shared out among the threads (and a last, thin block that is
// not).
TEST(DVH, SameBitsAsOneVoxelAfterTheOther) {
    struct Size {
        int32_t x, y, z;
    };
    for (const Size sz : {Size{33, 26, 17}, Size{130, 120, 19}}) {
        SCOPED_TRACE(std::to_string(sz.x) + " x " + std::to_string(sz.y) + " x " + std::to_string(sz.z));
        TCTVolume ct{"", "c", B{0, 3, 0, 2.6, 0, 1.7}, sz.x, sz.y, sz.z, lbCT};
        TDosVolume dose{"", "d", ct.GetBounds(), sz.x, sz.y, sz.z, kodRaw};
        TStrucVolume st{ct, "", "s"};
        st.StrCount = 4;
        for (int s = 0; s < 4; ++s) st.StrList[size_t(s)].ID = "S" + std::to_string(s);
        std::mt19937_64 rng(11);
        std::uniform_real_distribution<double> d(0, 7.3);
        for (int64_t n = 0; n < dose.VoxelCount(); ++n) {
            dose.dose()[n] = d(rng);
            st.masks()[n] = rng() & 0xF;
        }
        dose.SetMaxMin();
        const double range = dose.fMax, b = range / 500, v = dose.resX * dose.resY * dose.resZ;
        std::vector<std::vector<double>> ref(4, std::vector<double>(500, 0.0));
        std::vector<double> vol(4, 0.0);
        for (int64_t n = 0; n < dose.VoxelCount(); ++n) {
            int64_t j = Trunc(dose.dose()[n] / b, -1);
            if (j == 500 && dose.dose()[n] <= range) j = 499;
            if (j < 0 || j >= 500) continue;
            for (int s = 0; s < 4; ++s)
                if (st.masks()[n] >> s & 1) ref[size_t(s)][size_t(j)] += v, vol[size_t(s)] += v;
        }
        for (int threads : {1, 5}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            omp_set_num_threads(threads);
            DVHArray dvh;
            ASSERT_EQ(ComputeDVHs(dose, st, dvh, dmDifferential, true, true, 0, false), 4);
            for (int s = 0; s < 4; ++s) {
                ASSERT_EQ(dvh[size_t(s)]->Count, 500);
                EXPECT_EQ(std::memcmp(dvh[size_t(s)]->pDose.data(), ref[size_t(s)].data(), 500 * sizeof(double)), 0)
                    << s;
                EXPECT_EQ(std::memcmp(&st.StrList[size_t(s)].dosVolume, &vol[size_t(s)], sizeof(double)), 0) << s;
            }
        }
        omp_set_num_threads(omp_get_num_procs());
        HeadlessUiServices ui;
        ScopedUiServices scope(ui);
        ui.SetMacroMode(true);
        ui.SetMacroAbortRequested(true);
        DVHArray dvh;
        ComputeDVHs(dose, st, dvh, dmDifferential, true, true, 0, false);
        EXPECT_LT(st.StrList[0].dosVolume, vol[0]) << "stopped before the last plane";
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

// Planes large enough for the threaded count (a block of 8 planes holds at
// least 65536 voxels): each thread's counts summed give the histogram of one
// voxel after the other, to the bit, on any number of threads.
TEST(DVH, ThreadedCountsOfLargePlanesGiveTheSameBits) {
    TCTVolume ct{"", "c", B{0, 9.6, 0, 9.0, 0, 2.0}, 96, 90, 20, lbCT};
    TDosVolume dose{"", "d", ct.GetBounds(), 96, 90, 20, kodRaw};
    TStrucVolume st{ct, "", "s"};
    ASSERT_GE(int64_t(96) * 90 * 8, 65536);
    st.StrCount = 3;
    for (int s = 0; s < 3; ++s) st.StrList[size_t(s)].ID = "S" + std::to_string(s);
    std::mt19937_64 rng(23);
    std::uniform_real_distribution<double> d(0, 61.7); // 411 bins of 0.15 Gy
    for (int64_t n = 0; n < dose.VoxelCount(); ++n) {
        dose.dose()[n] = d(rng);
        st.masks()[n] = rng() & 0x7;
    }
    dose.SetMaxMin();
    const double range = dose.fMax, b = range / 500, v = dose.resX * dose.resY * dose.resZ;
    std::vector<std::vector<double>> ref(3, std::vector<double>(500, 0.0));
    for (int64_t n = 0; n < dose.VoxelCount(); ++n) {
        int64_t j = Trunc(dose.dose()[n] / b, -1);
        if (j == 500 && dose.dose()[n] <= range) j = 499;
        if (j < 0 || j >= 500) continue;
        for (int s = 0; s < 3; ++s)
            if (st.masks()[n] >> s & 1) ref[size_t(s)][size_t(j)] += v;
    }
    for (int threads : {1, 3, 8}) {
        omp_set_num_threads(threads);
        DVHArray dvh;
        ASSERT_EQ(ComputeDVHs(dose, st, dvh, dmDifferential, true, true, 0, false), 3) << threads;
        for (int s = 0; s < 3; ++s) {
            ASSERT_EQ(dvh[size_t(s)]->Count, 500);
            EXPECT_EQ(std::memcmp(dvh[size_t(s)]->pDose.data(), ref[size_t(s)].data(), 500 * sizeof(double)), 0)
                << s << " on " << threads << " threads";
        }
    }
    omp_set_num_threads(omp_get_num_procs());
}

// The counts of every thread and the curves must fit the memory budget:
// beyond it nothing is counted, no curve is made and the user is told.
TEST(DVH, OverTheMemoryBudgetNoCurveIsMadeAndTheUserIsTold) {
    Fixture f;
    for (int64_t n = 0; n < f.dose.VoxelCount(); ++n) {
        f.dose.dose()[n] = 1.0;
        f.st.masks()[n] = 1 | 2;
    }
    DVHArray dvh;
    ASSERT_EQ(ComputeDVHs(f.dose, f.st, dvh, dmDifferential, true, true, 0, false), 3);
    EXPECT_TRUE(f.ui.Messages.empty());
    for (uint64_t budget : {uint64_t(0), uint64_t(1024), uint64_t(3) * 500 * 8}) {
        EXPECT_EQ(ComputeDVHs(f.dose, f.st, dvh, dmDifferential, true, true, 0, false, budget), 0) << budget;
        for (const auto& c : dvh) EXPECT_FALSE(c) << budget;
        EXPECT_EQ(f.st.StrList[0].dosVolume, 0) << budget;
        ASSERT_FALSE(f.ui.Messages.empty());
        EXPECT_EQ(f.ui.Messages.back().Text, DVHNoMemoryText);
        EXPECT_EQ(f.ui.Messages.back().Kind, MessageKind::Error);
    }
    // Enough for the curves and one array per thread.
    const uint64_t enough = (uint64_t(3) * 500 + uint64_t(omp_get_max_threads()) * (3 * 500 + 64)) * 8;
    f.ui.Messages.clear();
    EXPECT_EQ(ComputeDVHs(f.dose, f.st, dvh, dmDifferential, true, true, 0, false, enough), 3);
    EXPECT_TRUE(f.ui.Messages.empty());
    EXPECT_NEAR(f.st.StrList[0].dosVolume, 8.0, 1e-9);
}
