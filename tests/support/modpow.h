#pragma once
// Wide-arithmetic reference for congruential generator jumps: independent of
// the seed library's 32-bit arithmetic.
#include <cstdint>

namespace vtest {

using u128 = unsigned __int128;

// x^e mod m (m >= 1) by square-and-multiply in 128-bit arithmetic.
inline uint64_t PowMod(uint64_t x, u128 e, uint64_t m) {
    u128 r = 1 % m, b = x % m;
    while (e > 0) {
        if (e & 1) r = r * b % m;
        b = b * b % m;
        e >>= 1;
    }
    return static_cast<uint64_t>(r);
}

// s jumped e steps of s' = a * s mod m: a^e * s mod m.
inline int64_t JumpReference(int64_t a, int64_t m, u128 e, int64_t s) {
    const u128 p = PowMod(static_cast<uint64_t>(a), e, static_cast<uint64_t>(m));
    return static_cast<int64_t>(p * static_cast<uint64_t>(s) % static_cast<u128>(m));
}

inline u128 PowerOfTen(int n) {
    u128 p = 1;
    for (int i = 0; i < n; ++i) p *= 10;
    return p;
}

} // namespace vtest
