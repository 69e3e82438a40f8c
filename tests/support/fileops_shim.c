// Fault injection for the tests: the calls that make file changes last or
// take them back (rename, renameat, renameat2, link, linkat, unlink,
// unlinkat, rmdir, remove, fsync, fdatasync) are counted per process, and the
// process can be killed with SIGKILL before a chosen one, as a power loss or
// a kill there would leave the files.
//
// Preloaded (LD_PRELOAD) into a program, it reads the environment:
//   VOREN_FILEOPS_DIR   only calls on paths in this folder (or below) count
//   VOREN_FILEOPS_SKIP  a ':' list: calls on paths holding one of these texts do not count,
//                       nor the sync of the folder right after such a file's rename (nor,
//                       whatever the list, the sync of a file that has no name yet)
//   VOREN_FILEOPS_KILL  N: SIGKILL before the N-th counted call (1 is the first)
//   VOREN_FILEOPS_LOG   a file that gets one line per counted call: "<n> <call> <path> [<path>]"
//   VOREN_FILEOPS_HOLD  "<program> <call> <text>": the first counted call of that name, on a
//                       path holding the text, in a process of that program, creates the file
//                       VOREN_FILEOPS_HELD and then never returns (the thread waits until a
//                       signal ends the process): a test can act while the program is there
//   VOREN_NOLOCKS_DIR   files in this folder (or below) take no locks, as on a network file
//                       system without its lock service: flock and the record locks of fcntl
//                       (set and test) fail there with ENOLCK
// Linked into a test binary, vtest_fileops_hook() also sees every counted
// call of the process before it is made, and vtest_nolocks() names the
// folder without locks.
#define _GNU_SOURCE
#include "support/fileops_shim.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pid_t g_pid = 0;
static long g_count = 0;
static long g_kill = 0;
static char g_dir[PATH_MAX];
static char g_dirRaw[PATH_MAX];
static char g_skip[4096];
static char g_log[PATH_MAX];
static char g_hold[PATH_MAX];
static char g_held[PATH_MAX];
static int g_holdDone = 0;
static vtest_fileops_fn g_hook = NULL;
static void* g_hookCtx = NULL;
static char g_hookDir[PATH_MAX];
static char g_hookDirRaw[PATH_MAX];
static __thread int t_inside = 0;
// The folder of the last skipped rename of this thread, until its next call there.
static __thread char t_skippedFolder[PATH_MAX];
// The folder without locks: from the environment, or set by the test binary.
static pthread_mutex_t g_noLockMutex = PTHREAD_MUTEX_INITIALIZER;
static pid_t g_noLockPid = 0;
static int g_noLockSet = 0;
static char g_noLockDir[PATH_MAX];
static char g_noLockDirRaw[PATH_MAX];

static void ReadEnvironment(void) {
    const char* dir = getenv("VOREN_FILEOPS_DIR");
    const char* skip = getenv("VOREN_FILEOPS_SKIP");
    const char* kill = getenv("VOREN_FILEOPS_KILL");
    const char* log = getenv("VOREN_FILEOPS_LOG");
    const char* hold = getenv("VOREN_FILEOPS_HOLD");
    const char* held = getenv("VOREN_FILEOPS_HELD");
    g_dir[0] = g_dirRaw[0] = g_skip[0] = g_log[0] = g_hold[0] = g_held[0] = 0;
    g_holdDone = 0;
    if (hold) snprintf(g_hold, sizeof g_hold, "%s", hold);
    if (held) snprintf(g_held, sizeof g_held, "%s", held);
    if (dir) snprintf(g_dirRaw, sizeof g_dirRaw, "%s", dir);
    if (dir && !realpath(dir, g_dir)) snprintf(g_dir, sizeof g_dir, "%s", dir);
    if (skip) snprintf(g_skip, sizeof g_skip, "%s", skip);
    if (log) snprintf(g_log, sizeof g_log, "%s", log);
    g_kill = kill ? atol(kill) : 0;
    g_count = 0;
}

// `path` made absolute against the folder of `dirfd` (or the working folder).
static void Resolve(int dirfd, const char* path, char* out, size_t size) {
    out[0] = 0;
    if (!path) return;
    if (path[0] == '/') {
        snprintf(out, size, "%s", path);
        return;
    }
    char base[PATH_MAX];
    if (dirfd == AT_FDCWD) {
        if (!getcwd(base, sizeof base)) base[0] = 0;
    } else {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
        const ssize_t n = readlink(link, base, sizeof base - 1);
        base[n > 0 ? n : 0] = 0;
    }
    if (path[0])
        snprintf(out, size, "%s/%s", base, path);
    else
        snprintf(out, size, "%s", base);
}

static void ResolveFd(int fd, char* out, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, out, size - 1);
    out[n > 0 ? n : 0] = 0;
}

static int Below(const char* dir, const char* path) {
    const size_t n = strlen(dir);
    return n > 0 && strncmp(path, dir, n) == 0 && (path[n] == '/' || path[n] == 0);
}

// `path` lies in the folder of the environment, as it is named or as it really is.
static int InDir(const char* path) {
    return path[0] && (Below(g_dir, path) || Below(g_dirRaw, path));
}

static int InHookDir(const char* path) {
    return path[0] && (Below(g_hookDir, path) || Below(g_hookDirRaw, path));
}

// The call is the one VOREN_FILEOPS_HOLD names ("<program> <call> <text>").
static int HoldsHere(const char* call, const char* a, const char* b) {
    char spec[sizeof g_hold];
    snprintf(spec, sizeof spec, "%s", g_hold);
    char* save = NULL;
    const char* program = strtok_r(spec, " ", &save);
    const char* name = program ? strtok_r(NULL, " ", &save) : NULL;
    const char* text = name ? strtok_r(NULL, "", &save) : NULL;
    if (!text || !*text || strcmp(program, program_invocation_short_name) != 0 || strcmp(name, call) != 0) return 0;
    return strstr(a, text) || (b[0] && strstr(b, text));
}

static int Skipped(const char* path) {
    char list[sizeof g_skip];
    snprintf(list, sizeof list, "%s", g_skip);
    char* save = NULL;
    for (char* t = strtok_r(list, ":", &save); t; t = strtok_r(NULL, ":", &save))
        if (*t && strstr(path, t)) return 1;
    return 0;
}

// Counts the call on a and b (resolved paths, b may be empty); kills the
// process when it is the chosen one.
static void Count(const char* call, const char* a, const char* b) {
    if (t_inside) return;
    pthread_mutex_lock(&g_lock);
    if (g_pid != getpid()) {
        g_pid = getpid();
        ReadEnvironment();
    }
    vtest_fileops_fn hook = g_hook;
    void* ctx = g_hookCtx;
    const int hooked = hook && (InHookDir(a) || InHookDir(b));
    const int here = InDir(a) || InDir(b);
    const int skipped = Skipped(a) || (b[0] && Skipped(b));
    // The sync of the folder that follows the rename of a skipped file (it
    // makes that rename last) is skipped with it: such files are written as
    // often as time allows, so counting it would make the count depend on time.
    const int isSync = strcmp(call, "fsync") == 0 || strcmp(call, "fdatasync") == 0;
    const int syncOfSkipped = here && isSync && t_skippedFolder[0] && strcmp(a, t_skippedFolder) == 0;
    if (here) t_skippedFolder[0] = 0;
    if (here && skipped && strncmp(call, "rename", 6) == 0) {
        // The folder as a sync of its descriptor names it: the real path.
        char folder[PATH_MAX];
        const char* to = b[0] ? b : a;
        const char* slash = strrchr(to, '/');
        if (slash && (size_t)(slash - to) < sizeof folder) {
            snprintf(folder, sizeof folder, "%.*s", (int)(slash - to), to);
            if (!realpath(folder, t_skippedFolder)) snprintf(t_skippedFolder, sizeof t_skippedFolder, "%s", folder);
        }
    }
    // A file without a name yet (made anonymous, to be linked under its name
    // later): a kill before its sync leaves the folder as the call before
    // did, and files written as often as time allows (the data-exchange file,
    // the console copies) are made so too: not counted.
    const size_t alen = strlen(a);
    const int unnamed = isSync && alen > 10 && strcmp(a + alen - 10, " (deleted)") == 0;
    const int counted = here && !skipped && !syncOfSkipped && !unnamed;
    long n = 0;
    if (counted) n = ++g_count;
    if (counted && g_log[0]) {
        char line[3 * PATH_MAX];
        const int len = snprintf(line, sizeof line, "%ld %s %s%s%s\n", n, call, a, b[0] ? " " : "", b);
        const int fd = open(g_log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (len > 0) (void)!write(fd, line, (size_t)len < sizeof line ? (size_t)len : sizeof line - 1);
            close(fd);
        }
    }
    const int kill = counted && g_kill > 0 && n == g_kill;
    const int hold = counted && !g_holdDone && g_hold[0] && g_held[0] && HoldsHere(call, a, b);
    if (hold) g_holdDone = 1;
    pthread_mutex_unlock(&g_lock);
    if (kill) raise(SIGKILL);
    if (hold) {
        const int fd = open(g_held, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) close(fd);
        for (;;) pause();
    }
    if (hooked) {
        t_inside = 1;
        hook(ctx, call, a, b);
        t_inside = 0;
    }
}

void vtest_fileops_hook(const char* dir, vtest_fileops_fn fn, void* ctx) {
    pthread_mutex_lock(&g_lock);
    g_hookDir[0] = g_hookDirRaw[0] = 0;
    if (dir) snprintf(g_hookDirRaw, sizeof g_hookDirRaw, "%s", dir);
    if (dir && !realpath(dir, g_hookDir)) snprintf(g_hookDir, sizeof g_hookDir, "%s", dir);
    g_hook = fn;
    g_hookCtx = ctx;
    pthread_mutex_unlock(&g_lock);
}

void vtest_nolocks(const char* dir) {
    pthread_mutex_lock(&g_noLockMutex);
    g_noLockDir[0] = g_noLockDirRaw[0] = 0;
    if (dir) snprintf(g_noLockDirRaw, sizeof g_noLockDirRaw, "%s", dir);
    if (dir && !realpath(dir, g_noLockDir)) snprintf(g_noLockDir, sizeof g_noLockDir, "%s", dir);
    g_noLockSet = 1;
    pthread_mutex_unlock(&g_noLockMutex);
}

// The open file `fd` lies in the folder without locks.
static int NoLocksOn(int fd) {
    pthread_mutex_lock(&g_noLockMutex);
    if (!g_noLockSet && g_noLockPid != getpid()) {
        g_noLockPid = getpid();
        const char* dir = getenv("VOREN_NOLOCKS_DIR");
        g_noLockDir[0] = g_noLockDirRaw[0] = 0;
        if (dir) snprintf(g_noLockDirRaw, sizeof g_noLockDirRaw, "%s", dir);
        if (dir && !realpath(dir, g_noLockDir)) snprintf(g_noLockDir, sizeof g_noLockDir, "%s", dir);
    }
    char dir[PATH_MAX], raw[PATH_MAX];
    snprintf(dir, sizeof dir, "%s", g_noLockDir);
    snprintf(raw, sizeof raw, "%s", g_noLockDirRaw);
    pthread_mutex_unlock(&g_noLockMutex);
    if (!dir[0] && !raw[0]) return 0;
    char path[PATH_MAX];
    ResolveFd(fd, path, sizeof path);
    return path[0] && (Below(dir, path) || Below(raw, path));
}

static int LockCommand(int cmd) {
    switch (cmd) {
    case F_GETLK:
    case F_SETLK:
    case F_SETLKW:
#ifdef F_OFD_GETLK
    case F_OFD_GETLK:
    case F_OFD_SETLK:
    case F_OFD_SETLKW:
#endif
        return 1;
    default:
        return 0;
    }
}

// The next definition of `name` (the C library's), looked up once.
#define NEXT(name)                                                                                           \
    static __typeof__(&name) next_##name = NULL;                                                             \
    if (!next_##name) next_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

int rename(const char* from, const char* to) {
    NEXT(rename);
    char a[PATH_MAX], b[PATH_MAX];
    Resolve(AT_FDCWD, from, a, sizeof a);
    Resolve(AT_FDCWD, to, b, sizeof b);
    Count("rename", a, b);
    return next_rename(from, to);
}

int renameat(int fromfd, const char* from, int tofd, const char* to) {
    NEXT(renameat);
    char a[PATH_MAX], b[PATH_MAX];
    Resolve(fromfd, from, a, sizeof a);
    Resolve(tofd, to, b, sizeof b);
    Count("renameat", a, b);
    return next_renameat(fromfd, from, tofd, to);
}

int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned int flags) {
    NEXT(renameat2);
    char a[PATH_MAX], b[PATH_MAX];
    Resolve(fromfd, from, a, sizeof a);
    Resolve(tofd, to, b, sizeof b);
    Count("renameat2", a, b);
    return next_renameat2(fromfd, from, tofd, to, flags);
}

int link(const char* from, const char* to) {
    NEXT(link);
    char a[PATH_MAX], b[PATH_MAX];
    Resolve(AT_FDCWD, from, a, sizeof a);
    Resolve(AT_FDCWD, to, b, sizeof b);
    Count("link", b, "");
    return next_link(from, to);
}

int linkat(int fromfd, const char* from, int tofd, const char* to, int flags) {
    NEXT(linkat);
    char b[PATH_MAX];
    Resolve(tofd, to, b, sizeof b);
    Count("linkat", b, "");
    return next_linkat(fromfd, from, tofd, to, flags);
}

int unlink(const char* path) {
    NEXT(unlink);
    char a[PATH_MAX];
    Resolve(AT_FDCWD, path, a, sizeof a);
    Count("unlink", a, "");
    return next_unlink(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
    NEXT(unlinkat);
    char a[PATH_MAX];
    Resolve(dirfd, path, a, sizeof a);
    Count("unlinkat", a, "");
    return next_unlinkat(dirfd, path, flags);
}

int rmdir(const char* path) {
    NEXT(rmdir);
    char a[PATH_MAX];
    Resolve(AT_FDCWD, path, a, sizeof a);
    Count("rmdir", a, "");
    return next_rmdir(path);
}

int remove(const char* path) {
    NEXT(remove);
    char a[PATH_MAX];
    Resolve(AT_FDCWD, path, a, sizeof a);
    Count("remove", a, "");
    return next_remove(path);
}

int fsync(int fd) {
    NEXT(fsync);
    char a[PATH_MAX];
    ResolveFd(fd, a, sizeof a);
    Count("fsync", a, "");
    return next_fsync(fd);
}

int fdatasync(int fd) {
    NEXT(fdatasync);
    char a[PATH_MAX];
    ResolveFd(fd, a, sizeof a);
    Count("fdatasync", a, "");
    return next_fdatasync(fd);
}

int flock(int fd, int op) {
    NEXT(flock);
    if (NoLocksOn(fd)) {
        errno = ENOLCK;
        return -1;
    }
    return next_flock(fd, op);
}

// Every command of fcntl takes one argument at most (an integer or a pointer).
int fcntl(int fd, int cmd, ...) {
    NEXT(fcntl);
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (LockCommand(cmd) && NoLocksOn(fd)) {
        errno = ENOLCK;
        return -1;
    }
    return next_fcntl(fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...) {
    NEXT(fcntl64);
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (LockCommand(cmd) && NoLocksOn(fd)) {
        errno = ENOLCK;
        return -1;
    }
    return next_fcntl64(fd, cmd, arg);
}
