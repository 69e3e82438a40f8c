#pragma once
// The file-call shim of the tests (fileops_shim.c): preloaded into the program
// it kills it before a chosen file call, or takes the locks away from a
// folder; linked into a test binary it lets a test see every such call of its
// own process before it is made, and take the locks away from a folder.
#ifdef __cplusplus
extern "C" {
#endif

// `call` is the function's name ("renameat", "fsync", ...), `a` and `b` the
// absolute paths it acts on (`b` empty for one path).
typedef void (*vtest_fileops_fn)(void* ctx, const char* call, const char* a, const char* b);

// Calls `fn` before every counted call whose path lies in `dir` (or below);
// a null `fn` ends it. The calls `fn` makes itself are not seen.
void vtest_fileops_hook(const char* dir, vtest_fileops_fn fn, void* ctx);

// Files in `dir` (or below) take no locks from now on: flock and the record
// locks of fcntl fail there with ENOLCK (a null `dir`: every file takes them
// again). Forked children keep the setting.
void vtest_nolocks(const char* dir);

#ifdef __cplusplus
}
#endif
