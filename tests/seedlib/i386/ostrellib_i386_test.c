/* Loads the 32-bit seed library and calls it under both exported names:
 * ostrellib_i386_test <path of libostrellib.so>. Exit status 0 when every
 * check passes. */
#define _GNU_SOURCE
#include "ostrellib.h"

#include <dlfcn.h>
#include <limits.h>
#include <stddef.h>
#include <stdio.h>

static int failures = 0;

#define CHECK(cond, ...)                                                                                     \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            ++failures;                                                                                      \
            printf("FAILED %s:%d: ", __FILE__, __LINE__);                                                    \
            printf(__VA_ARGS__);                                                                             \
            printf("\n");                                                                                    \
        }                                                                                                    \
    } while (0)

/* One call set up by hand, so the stack pointer after the return can be
 * compared with the one before the arguments were pushed: the routine must
 * remove its 20 bytes of arguments itself. */
struct Call {
    int32_t a, m, mode, n;
    int32_t* s;
    void* fn;
    uint32_t espBefore, espAfter;
};
_Static_assert(offsetof(struct Call, s) == 16 && offsetof(struct Call, fn) == 20 &&
                   offsetof(struct Call, espBefore) == 24 && offsetof(struct Call, espAfter) == 28,
               "frame layout");

static int32_t call_seed(void* fn, int32_t a, int32_t m, int32_t mode, int32_t n, int32_t s,
                         int32_t* popped) {
    struct Call c = {a, m, mode, n, &s, fn, 0, 0};
    __asm__ volatile("movl %%esp, 24(%0)\n\t"
                     "pushl 16(%0)\n\t"
                     "pushl 12(%0)\n\t"
                     "pushl 8(%0)\n\t"
                     "pushl 4(%0)\n\t"
                     "pushl 0(%0)\n\t"
                     "call *20(%0)\n\t"
                     "movl %%esp, 28(%0)\n\t"
                     "movl 24(%0), %%esp\n\t"
                     :
                     : "S"(&c)
                     : "eax", "ecx", "edx", "memory", "cc");
    *popped = (int32_t)(c.espAfter - (c.espBefore - 20));
    return s;
}

static uint64_t pow_mod(uint64_t x, uint64_t e, uint64_t m) {
    uint64_t r = 1;
    x %= m;
    while (e > 0) {
        if (e & 1) r = r * x % m;
        x = x * x % m;
        e >>= 1;
    }
    return r;
}

static int32_t reference(int32_t a, int32_t m, uint64_t e, int32_t s) {
    return (int32_t)(pow_mod((uint64_t)a, e, (uint64_t)m) * (uint64_t)s % (uint64_t)m);
}

static uint64_t power_of_ten(int n) {
    uint64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

static void check_both(void* fns[2], int32_t a, int32_t m, int32_t mode, int32_t n, int32_t s, int32_t want) {
    static const char* names[2] = {"seed", "_seed@20"};
    for (int k = 0; k < 2; ++k) {
        int32_t popped = 0;
        const int32_t got = call_seed(fns[k], a, m, mode, n, s, &popped);
        CHECK(got == want, "%s(%d, %d, %d, %d, %d) = %d, want %d", names[k], a, m, mode, n, s, got, want);
        CHECK(popped == 20, "%s removed %d bytes of arguments, want 20", names[k], popped);
    }
}

int main(int argc, char** argv) {
    if (argc != 2) {
        printf("usage: %s <libostrellib.so>\n", argv[0]);
        return 2;
    }
    void* h = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        printf("FAILED: dlopen: %s\n", dlerror());
        return 1;
    }
    void* fns[2] = {dlsym(h, "seed"), dlvsym(h, "_seed", "20")};
    CHECK(fns[0] != NULL, "no export seed");
    CHECK(fns[1] != NULL, "no export _seed@20 (version 20 of _seed)");
    if (!fns[0] || !fns[1]) return 1;
    CHECK(fns[0] == fns[1], "the two names are different routines");

    check_both(fns, 40014, 2147483563, 1, 15, 1, 918882992);
    check_both(fns, 40692, 2147483399, 1, 15, 1, 858672133);

    const struct {
        int32_t a, m;
    } gens[] = {{40014, 2147483563}, {40692, 2147483399}, {16807, 2147483647}, {2, 1073741824}};
    uint32_t x = 2463534242u; /* xorshift for seeds */
    for (size_t g = 0; g < sizeof gens / sizeof gens[0]; ++g) {
        const int32_t a = gens[g].a, m = gens[g].m;
        for (int n = -18; n <= 18; ++n) {
            for (int i = 0; i < 4; ++i) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                const int32_t s = (int32_t)(x % (uint32_t)(m - 1)) + 1;
                check_both(fns, a, m, 1, n, s, reference(a, m, power_of_ten(n < 0 ? -n : n), s));
                const int32_t k = n * 1000 + 7;
                check_both(fns, a, m, 2, k, s, reference(a, m, (uint64_t)(k < 0 ? -k : k), s));
            }
        }
    }
    /* Outside the domain the seed stays as it was. */
    check_both(fns, 40014, 2147483563, 1, 15, 0, 0);
    check_both(fns, 40014, 2147483563, 1, 15, -3, -3);
    check_both(fns, 40014, 2147483563, 1, 19, 5, 5);
    check_both(fns, 40014, 2147483563, 2, 0, 5, 5);
    check_both(fns, 40014, 2147483563, 1, INT_MIN, 5, 5);
    check_both(fns, 0, 2147483563, 1, 15, 5, 5);
    check_both(fns, 16807, 1000003, 1, 15, 5, 5);

    dlclose(h);
    if (failures == 0) printf("ostrellib (i386): all checks passed\n");
    return failures == 0 ? 0 : 1;
}
