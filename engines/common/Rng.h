#pragma once
// The engines' random numbers: L'Ecuyer's combination of two multiplicative
// congruential generators, with jumps computed by modular exponentiation.
#include <cstdint>

namespace standin {

inline constexpr int64_t RngA1 = 40014, RngM1 = 2147483563;
inline constexpr int64_t RngA2 = 40692, RngM2 = 2147483399;
// Draws of each component consumed by one history, whatever the history does.
inline constexpr uint64_t DrawsPerHistory = 100;

// a^n mod m.
int64_t powMod(int64_t a, uint64_t n, int64_t m);
// A seed moved n steps ahead in its component.
int64_t jumpSeed(int64_t seed, uint64_t n, int64_t a, int64_t m);
bool validSeed1(int64_t s);
bool validSeed2(int64_t s);

class Rng {
public:
    Rng(int64_t s1, int64_t s2) : s1_(s1), s2_(s2) {}
    // Uniform in (0, 1); advances both components by one step.
    double uniform();
    // Standard normal (two uniforms per value).
    double normal();
    // Both components n steps ahead.
    void jump(uint64_t n);
    // Both components DrawsPerHistory x histories steps ahead (any count: the
    // moduli are prime, so the steps are taken modulo m - 1).
    void jumpHistories(uint64_t histories);
    int64_t s1() const { return s1_; }
    int64_t s2() const { return s2_; }

private:
    int64_t s1_, s2_;
};

} // namespace standin
