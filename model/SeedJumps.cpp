#include "model/SeedJumps.h"

#include "ostrellib.h"

// The program's import of "seed". Every program that links the model takes
// this in (see model/CMakeLists.txt), so the loader binds "seed" at start-up,
// whether or not the program ever jumps a seed.
extern "C" {
extern void (*const voren_seed_import)(int32_t, int32_t, int32_t, int32_t, int32_t*);
void (*const voren_seed_import)(int32_t, int32_t, int32_t, int32_t, int32_t*) = &seed;
}

namespace voren {

namespace {

std::optional<int32_t> Jump(int32_t a, int32_t m, int32_t s, int32_t count) {
    if (s < 1 || s >= m) return std::nullopt;
    for (int32_t i = 0; i < count; ++i) seed(a, m, 1, kSeedJumpExponent, &s);
    return s;
}

} // namespace

void CallSeed(int32_t a, int32_t m, int32_t mode, int32_t n, int32_t& s) {
    seed(a, m, mode, n, &s);
}

std::optional<int32_t> JumpSeed1(int32_t S, int32_t Count) {
    return Jump(kSeed1Multiplier, kSeed1Modulus, S, Count);
}

std::optional<int32_t> JumpSeed2(int32_t S, int32_t Count) {
    return Jump(kSeed2Multiplier, kSeed2Modulus, S, Count);
}

std::optional<SeedPair> SeedsAfterRun(SeedPair seeds, int32_t Processes) {
    const std::optional<int32_t> a = JumpSeed1(seeds.s1, Processes);
    const std::optional<int32_t> b = JumpSeed2(seeds.s2, Processes);
    if (!a || !b) return std::nullopt;
    return SeedPair{*a, *b};
}

std::optional<SeedPair> NewSeeds(SeedPair seeds) {
    return SeedsAfterRun(seeds, limits::MaxProcesses);
}

} // namespace voren
