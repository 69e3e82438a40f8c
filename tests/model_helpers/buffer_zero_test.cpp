// Zero-filled voxel buffers: a small block is cleared, a large one is a fresh
// mapping that reads as zeros without being cleared. Either must read as zeros
// after a block of the same size was written and given back.
#include "model/Records.h"

#include <gtest/gtest.h>

#include <cstddef>

using namespace voren;

TEST(PolyPointer, ZeroFilledAfterADirtyBlockOfTheSameSizeWasGivenBack) {
    // Below, at and above the size from which blocks are mappings of their own.
    for (const std::size_t bytes : {(std::size_t(4) << 20) - 8, std::size_t(4) << 20, std::size_t(9) << 20}) {
        const std::size_t count = bytes / sizeof(double);
        for (int round = 0; round < 3; ++round) {
            PolyPointer p;
            ASSERT_TRUE(p.Allocate(PolyPointer::Kind::Float64, count));
            const double* d = p.pf();
            std::size_t nonZero = 0;
            for (std::size_t n = 0; n < count; ++n) nonZero += d[n] != 0.0;
            EXPECT_EQ(nonZero, 0u) << bytes << " bytes, round " << round;
            for (std::size_t n = 0; n < count; ++n) p.pf()[n] = 1.0 + double(n % 7);
            p.Release();
        }
    }
    PolyPointer q;
    ASSERT_TRUE(q.Allocate(PolyPointer::Kind::Int16, (std::size_t(5) << 20) / 2));
    q.pi()[0] = 3;
    ASSERT_TRUE(q.Allocate(PolyPointer::Kind::Int16, (std::size_t(5) << 20) / 2));
    EXPECT_EQ(q.pi()[0], 0);
    EXPECT_EQ(q.pi()[q.count() - 1], 0);
}
