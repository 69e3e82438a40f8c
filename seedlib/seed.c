/* The seed routine of Ostrellib. 32-bit integer arithmetic only and no calls
 * into the C library, so the same source also builds the freestanding 32-bit
 * library. */
#include "ostrellib.h"

#define SEED_MIN_MODULUS 1073741824 /* 2^30 */

/* y * x mod m for y, x in 0 .. m - 1 without leaving 32 bits: a double-and-add
 * loop until y <= 32768, then Schrage's step for the rest. */
static int32_t product(int32_t y, int32_t x, int32_t m) {
    int32_t acc = -m; /* stays in -m .. 0, congruent to the partial sum */
    int32_t q, r, t;
    if (y == 0) return 0; /* a power of the base can be 0 when m is composite */
    while (y > 32768) {
        if (y & 1) {
            acc += x;
            if (acc > 0) acc -= m;
        }
        t = x - m + x;
        x = t >= 0 ? t : t + m;
        y /= 2;
    }
    /* Schrage: exact because r < q when m >= 2^30 and y <= 2^15 */
    q = m / y;
    r = m % y;
    t = y * (x % q) - r * (x / q);
    if (t < 0) t += m;
    t += acc;
    return t < 0 ? t + m : t;
}

/* x^e mod m by right-to-left square-and-multiply, e >= 1. */
static int32_t power(int32_t x, int32_t e, int32_t m) {
    int32_t r = 1;
    for (;;) {
        int32_t h = e / 2;
        if (e & 1) {
            r = product(x, r, m);
            if (h == 0) return r;
        }
        x = product(x, x, m);
        e = h;
    }
}

static int32_t power_of_ten(int32_t d) {
    int32_t p = 1;
    while (d-- > 0) p *= 10;
    return p;
}

void OSTRELLIB_CALL seed(int32_t a, int32_t m, int32_t mode, int32_t n, int32_t* s) {
    int32_t d, b;
    if (s == 0 || m < SEED_MIN_MODULUS || a <= 0 || a >= m || *s <= 0 || *s >= m) return;
    if (n == INT32_MIN) return;
    d = n < 0 ? -n : n;
    if (mode == 1) {
        if (d > 18) return;
        if (d > 9) {
            b = power(a, 1000000000, m);
            b = power(b, power_of_ten(d - 9), m);
        } else {
            b = power(a, power_of_ten(d), m);
        }
    } else {
        if (d == 0) return; /* a jump of no steps */
        b = power(a, d, m);
    }
    *s = product(*s, b, m);
}

#if defined(__i386__)
/* The decorated stdcall name of the same routine. */
extern __typeof__(seed) seed_decorated __asm__("\"_seed@20\"")
    __attribute__((alias("seed"), visibility("default")));
#endif
