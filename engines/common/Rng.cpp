#include "engines/common/Rng.h"

#include <cmath>

namespace standin {

int64_t powMod(int64_t a, uint64_t n, int64_t m) {
    uint64_t result = 1 % static_cast<uint64_t>(m);
    uint64_t base = static_cast<uint64_t>(a % m);
    const uint64_t mod = static_cast<uint64_t>(m);
    while (n > 0) {
        if (n & 1) result = (result * base) % mod;
        base = (base * base) % mod;
        n >>= 1;
    }
    return static_cast<int64_t>(result);
}

int64_t jumpSeed(int64_t seed, uint64_t n, int64_t a, int64_t m) {
    const uint64_t f = static_cast<uint64_t>(powMod(a, n, m));
    return static_cast<int64_t>((static_cast<uint64_t>(seed % m) * f) % static_cast<uint64_t>(m));
}

bool validSeed1(int64_t s) {
    return s >= 1 && s < RngM1;
}
bool validSeed2(int64_t s) {
    return s >= 1 && s < RngM2;
}

double Rng::uniform() {
    s1_ = (s1_ * RngA1) % RngM1;
    s2_ = (s2_ * RngA2) % RngM2;
    int64_t z = s1_ - s2_;
    if (z < 1) z += RngM1 - 1;
    return static_cast<double>(z) * 4.656613057391769e-10;
}

double Rng::normal() {
    const double u1 = uniform();
    const double u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

void Rng::jump(uint64_t n) {
    s1_ = jumpSeed(s1_, n, RngA1, RngM1);
    s2_ = jumpSeed(s2_, n, RngA2, RngM2);
}

void Rng::jumpHistories(uint64_t histories) {
    const unsigned __int128 steps = static_cast<unsigned __int128>(histories) * DrawsPerHistory;
    s1_ =
        jumpSeed(s1_, static_cast<uint64_t>(steps % static_cast<unsigned __int128>(RngM1 - 1)), RngA1, RngM1);
    s2_ =
        jumpSeed(s2_, static_cast<uint64_t>(steps % static_cast<unsigned __int128>(RngM2 - 1)), RngA2, RngM2);
}

} // namespace standin
