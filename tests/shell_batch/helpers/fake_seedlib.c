/* Another libOstrellib64.so, which a search path could put before the
 * program's own: it says so when it is loaded and leaves every seed as it is. */
#include <stdint.h>
#include <unistd.h>

__attribute__((constructor)) static void Loaded(void) {
    static const char text[] = "fake seed library\n";
    ssize_t n = write(2, text, sizeof text - 1);
    (void)n;
}

__attribute__((visibility("default"))) void seed(int32_t a, int32_t m, int32_t mode, int32_t n, int32_t* s) {
    (void)a;
    (void)m;
    (void)mode;
    (void)n;
    (void)s;
}
