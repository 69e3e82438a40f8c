// The seed routine against wide-arithmetic references and its domain.
#include "ostrellib.h"
#include "support/modpow.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

namespace {

using vtest::JumpReference;
using vtest::PowerOfTen;

constexpr int32_t kA1 = 40014, kM1 = 2147483563;
constexpr int32_t kA2 = 40692, kM2 = 2147483399;
constexpr int32_t kTwo30 = 1 << 30;

int32_t Seed(int32_t a, int32_t m, int32_t mode, int32_t n, int32_t s) {
    seed(a, m, mode, n, &s);
    return s;
}

std::vector<int32_t> RandomBelow(int32_t m, int count, unsigned salt) {
    std::mt19937 gen(12345u + salt);
    std::uniform_int_distribution<int32_t> dist(1, m - 1);
    std::vector<int32_t> v{1, 2, m - 2, m - 1};
    while (static_cast<int>(v.size()) < count) v.push_back(dist(gen));
    return v;
}

TEST(Seed, ReferenceJumpsOfTheTwoGenerators) {
    EXPECT_EQ(Seed(kA1, kM1, 1, 15, 1), 918882992);
    EXPECT_EQ(Seed(kA2, kM2, 1, 15, 1), 858672133);
}

TEST(Seed, SignOfTheExponentIsIgnored) {
    for (int32_t s : {1, 7, 123456789, kM1 - 1}) {
        EXPECT_EQ(Seed(kA1, kM1, 1, -15, s), Seed(kA1, kM1, 1, 15, s)) << s;
        EXPECT_EQ(Seed(kA1, kM1, 2, -7, s), Seed(kA1, kM1, 2, 7, s)) << s;
        EXPECT_EQ(Seed(kA1, kM1, 1, -18, s), JumpReference(kA1, kM1, PowerOfTen(18), s)) << s;
    }
}

TEST(Seed, ModeOneWithExponentZeroStepsOnce) {
    for (int32_t s : {1, 2, 99991, kM2 - 1}) {
        EXPECT_EQ(Seed(kA2, kM2, 1, 0, s), int64_t{kA2} * s % kM2) << s;
    }
}

TEST(Seed, OtherModesStepAbsNTimes) {
    for (int32_t s : {1, 31337, kM1 - 1}) {
        int64_t stepped = s;
        for (int i = 0; i < 7; ++i) stepped = stepped * kA1 % kM1;
        EXPECT_EQ(Seed(kA1, kM1, 2, 7, s), stepped) << s;
        EXPECT_EQ(Seed(kA1, kM1, 0, 1, s), int64_t{kA1} * s % kM1) << s;
    }
}

// Every power of ten the routine supports, both generators, random seeds.
TEST(Seed, PowersOfTenMatchWideReference) {
    struct Gen {
        int32_t a, m;
    };
    int mismatches = 0;
    for (Gen g : {Gen{kA1, kM1}, Gen{kA2, kM2}}) {
        for (int n = 0; n <= 18; ++n) {
            for (int32_t s : RandomBelow(g.m, 24, static_cast<unsigned>(n))) {
                const int32_t got = Seed(g.a, g.m, 1, n, s);
                const int64_t want = JumpReference(g.a, g.m, PowerOfTen(n), s);
                if (got != want) {
                    ++mismatches;
                    ADD_FAILURE() << "a=" << g.a << " n=" << n << " s=" << s << ": " << got << " != " << want;
                }
                EXPECT_TRUE(got >= 1 && got < g.m);
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Step counts in other modes, up to the largest 32-bit count.
TEST(Seed, StepCountsMatchWideReference) {
    std::mt19937 gen(777);
    std::uniform_int_distribution<int32_t> count(1, INT_MAX);
    std::vector<int32_t> counts{1, 2, 3, 32767, 32768, 32769, 65535, 1000000000, INT_MAX, -INT_MAX};
    for (int i = 0; i < 40; ++i) counts.push_back(count(gen));
    for (int32_t mode : {0, 2, -1, 1000}) {
        for (int32_t n : counts) {
            for (int32_t s : RandomBelow(kM2, 6, static_cast<unsigned>(n))) {
                const int64_t e = n < 0 ? -int64_t{n} : n;
                EXPECT_EQ(Seed(kA2, kM2, mode, n, s), JumpReference(kA2, kM2, static_cast<vtest::u128>(e), s))
                    << "mode=" << mode << " n=" << n << " s=" << s;
            }
        }
    }
}

// Any modulus from 2^30 up, prime or not, and multipliers on both sides of
// the 32768 boundary between doubling and Schrage's step.
TEST(Seed, OtherModuliMatchWideReference) {
    std::mt19937 gen(4242);
    for (int32_t m : {kTwo30, kTwo30 + 3, kTwo30 + 1000001, 2147483647, kM1, 2000000011}) {
        std::uniform_int_distribution<int32_t> below(1, m - 1);
        std::vector<int32_t> multipliers{1, 2, 16807, 32767, 32768, 32769, 65536, 48271, m - 1, m / 2};
        for (int i = 0; i < 6; ++i) multipliers.push_back(below(gen));
        for (int32_t a : multipliers) {
            for (int n : {0, 1, 5, 9, 10, 15, 18}) {
                const int32_t s = below(gen);
                const int32_t got = Seed(a, m, 1, n, s);
                EXPECT_EQ(got, JumpReference(a, m, PowerOfTen(n), s))
                    << "a=" << a << " m=" << m << " n=" << n;
                EXPECT_TRUE(got >= 0 && got < m);
            }
            const int32_t s = below(gen);
            EXPECT_EQ(Seed(a, m, 3, 977, s), JumpReference(a, m, 977, s)) << "a=" << a << " m=" << m;
        }
    }
}

// A power of the multiplier that reaches 0 modulo a composite modulus must
// give 0, not a division by zero.
TEST(Seed, PowerReachingZeroGivesZero) {
    EXPECT_EQ(Seed(2, kTwo30, 1, 2, 12345), 0);    // 2^100 mod 2^30
    EXPECT_EQ(Seed(2, kTwo30, 2, 29, 1), 1 << 29); // 2^29
    EXPECT_EQ(Seed(2, kTwo30, 2, 30, 1), 0);       // 2^30
    EXPECT_EQ(Seed(32768, kTwo30, 2, 3, 7), 0);    // 2^45
    EXPECT_EQ(Seed(kTwo30 / 2, kTwo30, 1, 0, 3), kTwo30 / 2);
}

TEST(Seed, OutsideTheDomainTheSeedStaysUnchanged) {
    struct Case {
        const char* what;
        int32_t a, m, mode, n, s;
    };
    const Case cases[] = {
        {"seed 0", kA1, kM1, 1, 15, 0},
        {"negative seed", kA1, kM1, 1, 15, -5},
        {"most negative seed", kA1, kM1, 1, 15, INT_MIN},
        {"seed equal to the modulus", kA1, kM1, 1, 15, kM1},
        {"seed above the modulus", kA2, kM2, 1, 15, kM1 - 1},
        {"multiplier 0", 0, kM1, 1, 15, 5},
        {"negative multiplier", -40014, kM1, 1, 15, 5},
        {"multiplier equal to the modulus", kM1, kM1, 1, 15, 5},
        {"multiplier above the modulus", INT_MAX, kM1, 1, 15, 5},
        {"modulus below 2^30", 16807, kTwo30 - 35, 1, 15, 5},
        {"small modulus", 3, 7, 2, 1, 5},
        {"modulus 0", kA1, 0, 1, 15, 5},
        {"negative modulus", kA1, -kM1, 1, 15, 5},
        {"mode 1, n = 19", kA1, kM1, 1, 19, 5},
        {"mode 1, n = -19", kA1, kM1, 1, -19, 5},
        {"mode 1, n = INT_MAX", kA1, kM1, 1, INT_MAX, 5},
        {"mode 1, n = INT_MIN", kA1, kM1, 1, INT_MIN, 5},
        {"mode 2, n = 0", kA1, kM1, 2, 0, 5},
        {"mode 0, n = 0", kA1, kM1, 0, 0, 5},
        {"mode 2, n = INT_MIN", kA1, kM1, 2, INT_MIN, 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Seed(c.a, c.m, c.mode, c.n, c.s), c.s) << c.what;
    }
}

TEST(Seed, NullSeedIsIgnored) {
    seed(kA1, kM1, 1, 15, nullptr);
}

} // namespace
