#pragma once
// Seed jumps of the engines' combined random generator (two multiplicative
// congruential components). Each parallel process gets the segment's seed pair
// jumped ahead by whole blocks of 10^15 numbers, through the seed library.
#include "model/Limits.h"

#include <cstdint>
#include <optional>

namespace voren {

// The two components: s' = a * s mod m.
inline constexpr int32_t kSeed1Multiplier = 40014;
inline constexpr int32_t kSeed1Modulus = 2147483563;
inline constexpr int32_t kSeed2Multiplier = 40692;
inline constexpr int32_t kSeed2Modulus = 2147483399;
// One jump is 10^kSeedJumpExponent steps.
inline constexpr int32_t kSeedJumpExponent = 15;

// Calls the library's `seed` with the same arguments: s := (a^E mod m) * s mod m,
// E = 10^|n| for mode 1, |n| otherwise. Outside the library's domain (see
// seedlib/ostrellib.h) s stays unchanged.
void CallSeed(int32_t a, int32_t m, int32_t mode, int32_t n, int32_t& s);

// The first component's seed S jumped Count * 10^15 steps; Count <= 0 returns S.
// A seed outside 1 .. kSeed1Modulus - 1 is refused: no value.
std::optional<int32_t> JumpSeed1(int32_t S, int32_t Count);

// The same for the second component (seeds 1 .. kSeed2Modulus - 1).
std::optional<int32_t> JumpSeed2(int32_t S, int32_t Count);

// The seed pair a run of Processes processes leaves for the next run when no
// process's last seeds can be used: the run's pair jumped Processes blocks
// ahead, the first stream no process of the run drew from. No value when a
// seed is outside its component's range.
struct SeedPair {
    int32_t s1 = 1, s2 = 1;
    bool operator==(const SeedPair&) const = default;
};
std::optional<SeedPair> SeedsAfterRun(SeedPair seeds, int32_t Processes);

// "New seeds": the pair moved past every stream a run from it can have drawn
// (as many blocks as a run may have processes), so that no process of the next
// run repeats a stream of the last one, whatever either's process count.
std::optional<SeedPair> NewSeeds(SeedPair seeds);

} // namespace voren
