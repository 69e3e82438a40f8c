// Seed jumps of the two generator components.
#include "model/SeedJumps.h"
#include "support/modpow.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

namespace {

using namespace voren;

// Ties a jump function to the multiplier and modulus it must use, so one loop can put both
// components through the same checks and still take the range limit m from the right one.
struct Component {
    const char* name;
    std::optional<int32_t> (*jump)(int32_t, int32_t);
    int32_t a, m;
};

const Component kComponents[] = {
    {"first", JumpSeed1, kSeed1Multiplier, kSeed1Modulus},
    {"second", JumpSeed2, kSeed2Multiplier, kSeed2Modulus},
};

TEST(SeedJumps, ReferenceJumps) {
    // From seed 1 a single jump gives a^(10^15) mod m itself, so these literals pin the jump
    // factors without help from JumpReference.
    EXPECT_EQ(JumpSeed1(1, 1), 918882992);
    EXPECT_EQ(JumpSeed2(1, 1), 858672133);
}

TEST(SeedJumps, CountBelowOneReturnsTheSeed) {
    for (const Component& c : kComponents) {
        for (int32_t s : {1, 12345, c.m - 1}) {
            // INT_MIN has no positive counterpart in int32_t, so a jump that negated its count
            // would overflow here.
            for (int32_t count : {0, -1, INT_MIN}) EXPECT_EQ(c.jump(s, count), s) << c.name << " " << count;
        }
    }
}

TEST(SeedJumps, TwoJumpsEqualOneJumpTwice) {
    for (const Component& c : kComponents) {
        for (int32_t s : {1, 987654321, c.m - 1}) {
            const std::optional<int32_t> once = c.jump(s, 1);
            ASSERT_TRUE(once);
            EXPECT_EQ(c.jump(s, 2), c.jump(*once, 1)) << c.name;
        }
    }
}

// Random seeds and counts 1 .. 5 against a^(count * 10^15) * s mod m in wide arithmetic.
TEST(SeedJumps, MatchWideReference) {
    std::mt19937 gen(2024);
    for (const Component& c : kComponents) {
        std::uniform_int_distribution<int32_t> seeds(1, c.m - 1);
        // Both ends of the valid range: m - 1 is -1 modulo m, so its jump must be m minus the jump
        // of 1.
        std::vector<int32_t> table{1, 2, c.m - 2, c.m - 1};
        for (int i = 0; i < 30; ++i) table.push_back(seeds(gen));
        for (int32_t s : table) {
            for (int32_t count = 1; count <= 5; ++count) {
                const std::optional<int32_t> got = c.jump(s, count);
                ASSERT_TRUE(got) << c.name << " " << s;
                EXPECT_EQ(*got, vtest::JumpReference(c.a, c.m, vtest::PowerOfTen(15) * count, s))
                    << c.name << " seed " << s << " count " << count;
                EXPECT_TRUE(*got >= 1 && *got < c.m);
            }
        }
    }
}

// Seeds outside 1 .. m - 1 are refused before anything is jumped.
TEST(SeedJumps, SeedsOutsideTheComponentRangeAreRefused) {
    for (const Component& c : kComponents) {
        // 0 and m are both 0 modulo m, a state that multiplication can never leave.
        for (int32_t s : {0, -1, -918882992, INT_MIN, c.m, INT_MAX}) {
            // Count 0 returns a valid seed untouched, so refusing here shows that the range check
            // comes before that shortcut.
            for (int32_t count : {0, 1, 3}) {
                EXPECT_FALSE(c.jump(s, count)) << c.name << " seed " << s << " count " << count;
            }
        }
    }
    // Valid for the first component, above the second one's modulus.
    for (int32_t s : {kSeed2Modulus, kSeed2Modulus + 1, kSeed1Modulus - 1}) {
        EXPECT_TRUE(JumpSeed1(s, 1)) << s;
        EXPECT_FALSE(JumpSeed2(s, 1)) << s;
    }
}

TEST(SeedJumps, CallSeedChangesTheSeedInPlace) {
    int32_t s = 1;
    // With 1 as third argument, the 15 is a power of ten: 10^15 steps, the same as JumpSeed1(1,
    // 1).
    CallSeed(kSeed1Multiplier, kSeed1Modulus, 1, 15, s);
    EXPECT_EQ(s, 918882992);
    s = 77;
    // With 2 the -3 stands for three single steps, its sign dropped: 77 becomes a^3 * 77 mod m.
    CallSeed(kSeed2Multiplier, kSeed2Modulus, 2, -3, s);
    EXPECT_EQ(s, vtest::JumpReference(kSeed2Multiplier, kSeed2Modulus, 3, 77));
    s = 0; // outside the library's domain: unchanged
    CallSeed(kSeed1Multiplier, kSeed1Modulus, 1, 15, s);
    EXPECT_EQ(s, 0);
}

} // namespace

// The seeds after a run of P processes: P jumps of each component, the stream
// right after the last process's (process k starts k - 1 jumps ahead).
TEST(SeedJumps, SeedsAfterARunSkipEveryProcessStream) {
    for (int32_t procs : {1, 4, 240}) {
        const std::optional<SeedPair> after = SeedsAfterRun({12345, 67890}, procs);
        ASSERT_TRUE(after) << procs;
        EXPECT_EQ(after->s1, vtest::JumpReference(kSeed1Multiplier, kSeed1Modulus,
                                                  vtest::PowerOfTen(15) * procs, 12345));
        EXPECT_EQ(after->s2, vtest::JumpReference(kSeed2Multiplier, kSeed2Modulus,
                                                  vtest::PowerOfTen(15) * procs, 67890));
        // For one process the inner call has count 0 and returns 12345, so the result is one jump;
        // for 240 it is 239 jumps and one more.
        EXPECT_EQ(after->s1, JumpSeed1(*JumpSeed1(12345, procs - 1), 1)) << "one past the last process";
    }
    EXPECT_FALSE(SeedsAfterRun({0, 5}, 2)) << "a seed outside the range";
    // This value would be valid as a first seed; one bad seed refuses the whole pair.
    EXPECT_FALSE(SeedsAfterRun({5, kSeed2Modulus}, 2));
}
