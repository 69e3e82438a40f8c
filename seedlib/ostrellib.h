/*
 * Ostrellib: jumps the state of a multiplicative congruential generator
 * s' = a * s mod m ahead by many steps in one call.
 *
 *   seed(a, m, mode, n, &s)   s := (a^E mod m) * s mod m
 *
 * with E = 10^|n| when mode is 1 (|n| up to 18) and E = |n| for any other
 * mode. All arithmetic is 32-bit; the routine keeps no state and any thread
 * may call it.
 *
 * Domain (anything outside it leaves s unchanged; there is no result value):
 *   2^30 <= m <= 2147483647   the multiplications are exact only for such moduli
 *   0 < a < m
 *   0 < s < m                 s must not be a null pointer
 *   mode 1: |n| <= 18         10^18 steps at most
 *   other modes: 1 <= |n| <= 2147483647
 * Inside the domain the new seed lies in 0 .. m - 1 (1 .. m - 1 for a prime m).
 *
 * Calling convention: one routine. The 64-bit library exports it as "seed".
 * The 32-bit library exports the same stdcall routine (the callee removes the
 * 20 bytes of arguments) under two names: "seed" and the decorated "_seed@20",
 * which ELF stores as the symbol "_seed" of version "20"
 * (dlvsym(handle, "_seed", "20") finds it).
 */
#ifndef OSTRELLIB_H
#define OSTRELLIB_H

#include <stdint.h>

#if defined(__i386__)
#define OSTRELLIB_CALL __attribute__((stdcall))
#else
#define OSTRELLIB_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((visibility("default"))) void OSTRELLIB_CALL seed(int32_t a, int32_t m, int32_t mode, int32_t n,
                                                                int32_t* s);

#ifdef __cplusplus
}
#endif

#endif /* OSTRELLIB_H */
