// Another libvoren_program.so, which a search path could put before the
// program's own: it says so and ends with exit code 42.
#include <unistd.h>

extern "C" __attribute__((visibility("default"))) int voren_program_main(int, char**) {
    const char text[] = "fake program library\n";
    [[maybe_unused]] const ssize_t n = ::write(2, text, sizeof text - 1);
    return 42;
}
