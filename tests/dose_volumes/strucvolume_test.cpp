#include "dose/CTVolume.h"
#include "dose/DosVolume.h"
#include "dose/StrucVolume.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace voren;

namespace {

// A CT of nx x ny x nz voxels of size r over [lo, lo + n*r) on each axis.
TCTVolume MakeCT(int32_t nx, int32_t ny, int32_t nz, double r, double lo = 0) {
    return TCTVolume("p", "id", {lo, lo + nx * r, lo, lo + ny * r, lo, lo + nz * r}, nx, ny, nz, lbCT, 1000,
                     TCTVolume::Margin::None);
}

TEST(StrucVolume, CreatedOnTheCTGridWithProjectNames) {
    TCTVolume ct = MakeCT(6, 5, 4, 0.5, -1);
    TStrucVolume s(ct, "/proj", "P1");
    ASSERT_EQ(s.Error, 0);
    EXPECT_EQ(s.Path, "/proj");
    EXPECT_EQ(s.FileName, "P1");
    EXPECT_EQ(s.SizeX, 6);
    EXPECT_EQ(s.SizeY, 5);
    EXPECT_EQ(s.SizeZ, 4);
    EXPECT_EQ(s.BytesPerVox, lbStruct);
    EXPECT_EQ(s.SizeInBytes, 8 * 6 * 5 * 4);
    EXPECT_EQ(s.iOrg, ct.iOrg);
    EXPECT_EQ(s.CurZ, s.kOrg);
    EXPECT_EQ(s.StrCount, 0);
    for (const auto& it : s.StrList) EXPECT_EQ(it.npolyg(), 0);
    for (int64_t n = 0; n < s.VoxelCount(); ++n) ASSERT_EQ(s.MaskAt(n), 0u);
}

TEST(StrucVolume, BitAccessors) {
    TCTVolume ct = MakeCT(4, 4, 4, 1);
    TStrucVolume s(ct, "p", "id");
    s.SetStrucValueAtVoxel(1, 2, 3, 3, true);
    s.SetStrucValueAtVoxel(1, 2, 3, 5, true);
    EXPECT_EQ(s.MaskAt(1 + 2 * 4 + 3 * 16), 40u);
    s.SetStrucValueAtVoxel(1, 2, 3, 3, false);
    EXPECT_EQ(s.MaskAt(1 + 2 * 4 + 3 * 16), 32u);
    s.SetStrucValueAtVoxel(1, 2, 3, 67, true); // 67 mod 64 = 3
    EXPECT_EQ(s.MaskAt(1 + 2 * 4 + 3 * 16), 40u);
    // Structure 63 is an ordinary structure.
    s.SetStrucValueAtVoxel(0, 0, 0, 63, true);
    EXPECT_EQ(s.MaskAt(0), uint64_t{1} << 63);
    EXPECT_TRUE(s.GetStrucValueAtVoxel(0, 0, 0, 63));
    EXPECT_FALSE(s.GetStrucValueAtVoxel(0, 0, 0, 62));
    EXPECT_TRUE(s.GetStrucValueAtVoxel(1, 2, 3, 5));
    // Outside the grid: in no structure, and nothing written.
    EXPECT_FALSE(s.GetStrucValueAtVoxel(-1, 0, 0, 63));
    EXPECT_FALSE(s.GetStrucValueAtVoxel(4, 0, 0, 63));
    s.SetStrucValueAtVoxel(64, 0, 0, 1, true);
    s.SetStrucValueAtVoxel(-1, 0, 0, 1, true);
    for (int64_t n = 0; n < s.VoxelCount(); ++n)
        if (n != 0 && n != 1 + 2 * 4 + 3 * 16) {
            ASSERT_EQ(s.MaskAt(n), 0u) << n;
        }
}

TEST(StrucVolume, GetValueAtHasASeparateOutsideFlag) {
    // x from 0 with 10 voxels of 1 cm.
    TCTVolume ct = MakeCT(10, 3, 3, 1);
    TStrucVolume s(ct, "p", "id");
    s.SetStrucValueAtVoxel(9, 1, 1, 63, true);
    s.SetStrucValueAtVoxel(0, 1, 1, 2, true);
    struct Case {
        double x;
        bool outside;
        uint64_t mask;
    };
    const Case cases[] = {
        {9.9, false, uint64_t{1} << 63}, // outer part of the last voxel; structure 63 alone
        {9.0, false, uint64_t{1} << 63},
        {0.0, false, 4},
        {-0.3, false, 4}, // truncation toward zero keeps voxel 0
        {-1.2, true, 0},
        {10.0, true, 0},
        {8.5, false, 0},
    };
    for (const Case& c : cases) {
        bool outside = !c.outside;
        const uint64_t m = s.GetValueAt(c.x, 1.5, 1.5, outside);
        EXPECT_EQ(outside, c.outside) << c.x;
        EXPECT_EQ(m, c.mask) << c.x;
    }
    // A mask holding only structure 63 is a non-empty inside voxel.
    bool outside = true;
    EXPECT_NE(s.GetValueAt(9.5, 1.5, 1.5, outside), 0u);
    EXPECT_FALSE(outside);
}

TEST(StrucVolume, GetStrucValueAtXYZCountsFromTheLowerBound) {
    // For every grid (negative, straddling and positive lower bounds) one voxel
    // is set; every sample point must find it exactly when it lies inside that
    // voxel's extent [lo + i*r, lo + (i+1)*r).
    struct Grid {
        double lo, r;
    };
    const Grid grids[] = {{-2.0, 1.0}, {-2.5, 0.5}, {5.0, 1.0}, {0.0, 0.3}, {-10.0, 2.5}};
    for (const Grid& g : grids) {
        TCTVolume ct = MakeCT(8, 8, 8, g.r, g.lo);
        TStrucVolume s(ct, "p", "id");
        for (int32_t target : {0, 2, 3, 7}) {
            s.SetStrucValueAtVoxel(target, target, target, 11, true);
            for (int32_t i = -2; i <= 9; ++i)
                for (double frac : {0.02, 0.5, 0.98}) {
                    const double x = g.lo + (i + frac) * g.r;
                    const double c = g.lo + (target + 0.5) * g.r;
                    EXPECT_EQ(s.GetStrucValueAtXYZ(x, c, c, 11), i == target)
                        << "lo " << g.lo << " r " << g.r << " x " << x << " target " << target;
                }
            s.SetStrucValueAtVoxel(target, target, target, 11, false);
        }
    }
}

TEST(StrucVolume, UpdateStrVolumeCountsEveryBit) {
    TCTVolume ct("p", "id", {0, 2, 0, 2, 0, 3}, 10, 10, 10, lbCT, 0, TCTVolume::Margin::None);
    TStrucVolume s(ct, "p", "id");
    s.StrCount = 64;
    for (int32_t n = 0; n < 1000; ++n) {
        s.masks()[n] |= uint64_t{1} << 2;
        if (n < 500) s.masks()[n] |= uint64_t{1} << 63;
    }
    s.UpdateStrVolume();
    EXPECT_NEAR(s.StrList[2].Volume, 12.0, 1e-9);
    EXPECT_NEAR(s.StrList[63].Volume, 6.0, 1e-9);
    EXPECT_EQ(s.StrList[0].Volume, 0.0);
}

TEST(StrucVolume, HUOverrides) {
    TCTVolume ct = MakeCT(4, 4, 4, 1);
    TStrucVolume s(ct, "p", "id");
    for (int64_t n = 0; n < 64; n += 3) s.masks()[n] = uint64_t{1} << 63; // the body
    s.masks()[1] = uint64_t{1} << 4;
    s.WriteHUOutside(ct, 63, 0, false);
    for (int64_t n = 0; n < 64; ++n) EXPECT_EQ(ct.ct()[n], n % 3 == 0 ? 1000 : 0) << n;
    s.WriteHUInside(ct, 4, 1200);
    EXPECT_EQ(ct.ct()[1], 1200);
    s.WriteHUOutside(ct, 63, 40, true);
    EXPECT_EQ(ct.ct()[3], 40);
    EXPECT_EQ(ct.ct()[1], 1200);
    // A CT on another grid is left alone.
    TCTVolume other = MakeCT(3, 3, 3, 1);
    s.WriteHUOutside(other, 63, 0, false);
    EXPECT_EQ(other.ct()[1], 1000);
}

TEST(StrucVolume, DoseStatisticsAgainstAPlainEvaluation) {
    TCTVolume ct = MakeCT(9, 7, 5, 1);
    TStrucVolume s(ct, "p", "id");
    TDosVolume d("p", "id", ct.GetBounds(), 9, 7, 5, kodRaw);
    TDosVolume u("p", "id", ct.GetBounds(), 9, 7, 5, kodSTU);
    const int64_t n = s.VoxelCount();
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> dist(-0.5, 3.0);
    const int used[] = {0, 1, 5, 63};
    for (int64_t v = 0; v < n; ++v) {
        d.dose()[v] = dist(rng);
        u.dose()[v] = std::fabs(dist(rng)) * 0.1;
        uint64_t m = 0;
        for (int b : used)
            if (rng() % 3 == 0) m |= uint64_t{1} << b; // overlapping structures
        s.masks()[v] = m;
    }
    s.StrCount = 64;
    s.StrList[7].sMax = 123; // structure 7 has no voxel
    s.DoseStatistics(d, &u);
    for (int b : used) {
        double mn = 1e10, mx = 0, sum = 0, su2 = 0, smn = 0, smx = 0;
        int64_t c = 0;
        for (int64_t v = 0; v < n; ++v) {
            if (!((s.masks()[v] >> b) & 1)) continue;
            const double dv = d.dose()[v], uv = u.dose()[v];
            if (dv < mn) {
                mn = dv;
                smn = uv;
            }
            if (dv > mx) {
                mx = dv;
                smx = uv;
            }
            sum += dv;
            su2 += uv * uv;
            ++c;
        }
        ASSERT_GT(c, 0);
        const StructureItem& it = s.StrList[b];
        EXPECT_EQ(it.dMin, mn) << b;
        EXPECT_EQ(it.dMax, mx) << b;
        EXPECT_NEAR(it.dAve, sum / c, 1e-12) << b;
        EXPECT_EQ(it.sMin, smn) << b;
        EXPECT_EQ(it.sMax, smx) << b;
        EXPECT_NEAR(it.sAve, std::sqrt(su2 / c), 1e-12) << b;
    }
    EXPECT_EQ(s.StrList[7].dMin, 0);
    EXPECT_EQ(s.StrList[7].dMax, 0);
    EXPECT_EQ(s.StrList[7].dAve, 0);
    EXPECT_EQ(s.StrList[7].sMax, 123); // kept
}

TEST(StrucVolume, DoseStatisticsOnlyForStructuresInUse) {
    TCTVolume ct = MakeCT(2, 2, 2, 1);
    TStrucVolume s(ct, "p", "id");
    TDosVolume d("p", "id", ct.GetBounds(), 2, 2, 2, kodRaw);
    for (int v = 0; v < 8; ++v) {
        d.dose()[v] = -1.0 - v;
        s.masks()[v] = 0b11;
    }
    s.StrCount = 1;
    s.StrList[1].dMax = 55;
    s.StrList[0].sMax = 9;
    s.DoseStatistics(d, nullptr);
    EXPECT_EQ(s.StrList[1].dMax, 55); // not in use: untouched
    // All doses negative: dMax stays 0 and the old sMax is kept.
    EXPECT_EQ(s.StrList[0].dMax, 0);
    EXPECT_EQ(s.StrList[0].sMax, 9);
    EXPECT_EQ(s.StrList[0].dMin, -8);
    EXPECT_EQ(s.StrList[0].sMin, 0);
}

TEST(StrucVolume, SetMaxMinIsNotDefinedForMasks) {
    TCTVolume ct = MakeCT(2, 2, 2, 1);
    TStrucVolume s(ct, "p", "id");
    s.SetMaxMin();
    EXPECT_EQ(s.Error, 102);
}

} // namespace
