/* A library named like the seed library but without "seed". */
__attribute__((visibility("default"))) int ostrellib_other_routine(void) {
    return 0;
}
