/*
 * Records in each process folder which VOREN process and which started program own it, and later
 * clears the folders whose owner has died. A process is identified by pid, start time and boot id,
 * read from /proc, so a number the system has reused is not mistaken for the old process.
 * WriteProcOwner stores these identities; ProcessFolderOwner and the sweep read them back and
 * classify the owner. EndStaleProcessFolders first collects the folders, then kills the programs
 * still tied to the stale ones, waits a bounded time for them to end, and removes the folders
 * last. Folders marked by KeepProcessFolder are removed by the same sweep but reported apart.
 */
#include "run/StaleEngines.h"

#include "model/Format.h"
#include "model/ProjectLock.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace voren {

// Index 0 of the result is the state, field 3 of the stat line, because the pid and the command
// name are cut off. Nothing is returned for a pid of 0 or less or when the stat file cannot be
// read.
std::optional<sList> ProcStatFields(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    std::string text;
    if (!ReadFileBytes("/proc/" + std::to_string(pid) + "/stat", text)) return std::nullopt;
    // The command name in parentheses may hold blanks: fields are counted after the last ")".
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // For "12 (a) b) S 1 12" the last ")" is the one before S, so the words are S, 1, 12 even
    // though the name itself holds a ")" and a blank.
    return SplitWords(std::string_view(text).substr(close + 1));
}

namespace {

// Read once and kept for the life of the process. When it cannot be read it stays empty, and then
// IdentifyProcess identifies nothing and Local accepts no record.
const std::string& BootId() {
    static const std::string id = [] {
        std::string text;
        ReadFileBytes("/proc/sys/kernel/random/boot_id", text);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
        return text;
    }();
    return id;
}

// State, process group and start time from /proc/<pid>/stat.
struct StatFields {
    char state = '?';
    pid_t pgrp = -1;
    uint64_t startTicks = 0;
};

std::optional<StatFields> ReadStat(pid_t pid) {
    const auto fields = ProcStatFields(pid);
    if (!fields) return std::nullopt;
    const auto& f = *fields;
    // f[0] is field 3 (state), f[2] field 5 (process group), f[19] field 22 (start time).
    int64_t pgrp = 0, start = 0;
    if (f.size() < 20 || f[0].empty() || !ParseInt64(f[2], pgrp) || !ParseInt64(f[19], start) || start < 0)
        return std::nullopt;
    return StatFields{f[0][0], static_cast<pid_t>(pgrp), static_cast<uint64_t>(start)};
}

// A zombie keeps its pid and its /proc entry until its parent collects it, but it no longer
// executes anything, so it counts as ended.
bool Alive(const StatFields& s) {
    return s.state != 'Z' && s.state != 'X';
}

// Worked out on the first call and then reused, including a failure: if the first attempt finds no
// identity, WriteProcOwner returns false from then on.
const std::optional<ProcessIdentity>& Self() {
    static const std::optional<ProcessIdentity> self = IdentifyProcess(::getpid());
    return self;
}

// The order pid, start, boot is the one ParseIdentity expects after the key word; change both
// together.
std::string IdentityText(const ProcessIdentity& id) {
    return std::to_string(id.pid) + " " + std::to_string(id.startTicks) + " " + id.bootId;
}

// "voren <pid> <start> <boot>", "host <name>" and "child <pid> <start> <boot>"
// lines (files of older versions have no host line).
struct OwnerFile {
    std::optional<ProcessIdentity> voren, child;
    std::string host;
};

// Takes a whole line with its key word, hence exactly four words; the caller has already checked
// the key. The limit of INT32_MAX keeps the cast to pid_t from changing the number.
std::optional<ProcessIdentity> ParseIdentity(const sList& w) {
    int64_t pid = 0, start = 0;
    if (w.size() != 4 || !ParseInt64(w[1], pid) || pid <= 0 || pid > INT32_MAX || !ParseInt64(w[2], start) ||
        start < 0)
        return std::nullopt;
    return ProcessIdentity{static_cast<pid_t>(pid), static_cast<uint64_t>(start), w[3]};
}

// The owner file of a folder, when it is a file of `user`'s; `foreign` tells
// that there is one of another user (or not a plain file).
std::optional<OwnerFile> ReadOwner(const fs::path& folder, uid_t user, bool& foreign) {
    foreign = false;
    const fs::path file = folder / ProcOwnerFileName;
    struct stat st {};
    // lstat does not follow links, so a symbolic link under this name is reported as foreign and
    // its target is never read.
    if (::lstat(file.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode) || st.st_uid != user) {
        foreign = true;
        return std::nullopt;
    }
    std::vector<std::string> lines;
    if (!ReadTextLines(file, lines)) return std::nullopt;
    OwnerFile o;
    for (const std::string& l : lines) {
        const sList w = SplitWords(l);
        if (w.empty()) continue;
        // A repeated key replaces the earlier value, and a malformed repeat clears it.
        if (w[0] == "voren") o.voren = ParseIdentity(w);
        if (w[0] == "child") o.child = ParseIdentity(w);
        if (w[0] == "host" && w.size() == 2) o.host = w[1];
    }
    // Without a usable voren line the file counts as absent, with `foreign` still false.
    if (!o.voren) return std::nullopt;
    return o;
}

std::string WhoText(const OwnerFile& o) {
    std::string t = "VOREN process " + std::to_string(o.voren->pid);
    if (!o.host.empty()) t += " on host " + o.host;
    return t;
}

// A record of this computer and this boot (the only ones /proc can check).
bool Local(const OwnerFile& o) {
    return o.voren->bootId == BootId() && !BootId().empty() && (o.host.empty() || o.host == HostName());
}

// The order of the tests matters: a pid from another computer or boot says nothing here, so Local
// comes first, and this process must be recognised before StillRunning, which would report it as
// Live.
FolderOwnerKind Classify(const OwnerFile& o) {
    if (!Local(o)) return FolderOwnerKind::Unknown;
    if (Self() && *o.voren == *Self()) return FolderOwnerKind::This;
    return StillRunning(*o.voren) ? FolderOwnerKind::Live : FolderOwnerKind::Gone;
}

// The folder holds a kept file of `user`'s (a plain file).
bool KeptBy(const fs::path& folder, uid_t user) {
    struct stat st {};
    return ::lstat((folder / ProcKeptFileName).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == user;
}

// "Proc" followed by digits, as the run names its folders.
bool ProcessFolderName(const std::string& name) {
    // At least five characters means at least one digit: "Proc1" passes, "Proc" and "Proc1a" do
    // not.
    if (name.size() < 5 || name.compare(0, 4, "Proc") != 0) return false;
    return std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Compares whole path components, so "/a/Proc10/x" is not inside "/a/Proc1", which a plain text
// prefix test would accept. The folder itself counts as inside.
bool Inside(const fs::path& path, const fs::path& folder) {
    const auto [f, c] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return f == folder.end();
}

// The real user of a process, from /proc/<pid>/status.
std::optional<uid_t> RealUser(pid_t pid) {
    std::string text;
    if (!ReadFileBytes("/proc/" + std::to_string(pid) + "/status", text)) return std::nullopt;
    std::string_view rest(text);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view l = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (l.rfind("Uid:", 0) != 0) continue;
        std::string fields(l.substr(4));
        std::replace(fields.begin(), fields.end(), '\t', ' ');
        // The line lists the real, effective, saved and file system user ids in that order, so the
        // first word is the real one.
        const sList w = SplitWords(fields);
        int64_t uid = 0;
        if (w.empty() || !ParseInt64(w[0], uid) || uid < 0) return std::nullopt;
        return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

// A program of this run's kind: of `user`, working in `folder` or running a
// program that lies in it (the engine and tarvex are copied there).
bool OurProgram(pid_t pid, const fs::path& folder, uid_t user) {
    // Either link is enough. A link that cannot be read, for instance because the process has just
    // ended, counts as no match, so a process is not chosen on the pid alone.
    const std::optional<uid_t> uid = RealUser(pid);
    if (!uid || *uid != user) return false;
    const std::string base = "/proc/" + std::to_string(pid);
    std::error_code ec;
    const fs::path cwd = fs::read_symlink(base + "/cwd", ec);
    if (!ec && Inside(cwd, folder)) return true;
    std::error_code eec;
    const fs::path exe = fs::read_symlink(base + "/exe", eec);
    return !eec && Inside(exe, folder);
}

// A stale folder whose recorded program may still run.
struct StaleFolder {
    // The links under /proc give resolved paths, so the comparison in Inside needs a resolved
    // folder too.
    fs::path folder; // canonical
    ProcessIdentity child;
};

// One pass over /proc: the recorded programs of the stale folders and the
// members of their process groups that started after them, each only when
// it is one of ours in that folder.
std::vector<pid_t> FindStalePrograms(const std::vector<StaleFolder>& folders, uid_t user) {
    std::vector<pid_t> found;
    if (folders.empty()) return found;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        int64_t n = 0;
        if (!ParseInt64(it->path().filename().string(), n) || n <= 0 || n > INT32_MAX) continue;
        const pid_t pid = static_cast<pid_t>(n);
        // Filled at most once per pid, and only when a folder needs it; the same reading then
        // serves the remaining folders.
        std::optional<StatFields> s;
        for (const StaleFolder& f : folders) {
            const bool recorded = pid == f.child.pid;
            if (!recorded && !s) {
                s = ReadStat(pid);
                if (!s) break;
            }
            if (recorded) {
                // The recorded pid may by now belong to another program; comparing the full
                // identity rules that out.
                if (!StillRunning(f.child)) continue;
            } else if (!Alive(*s) || s->pgrp != f.child.pid || s->startTicks < f.child.startTicks) {
                continue;
            }
            if (OurProgram(pid, f.folder, user)) {
                found.push_back(pid);
                // One matching folder settles it, so a pid is listed once and signalled once.
                break;
            }
        }
    }
    return found;
}

} // namespace

// A folder with no usable owner file gives a default FolderOwner.
FolderOwner ProcessFolderOwner(const fs::path& folder, std::optional<uid_t> user) {
    bool foreign = false;
    const std::optional<OwnerFile> o = ReadOwner(folder, user.value_or(::getuid()), foreign);
    if (foreign) return {FolderOwnerKind::Unknown, "a VOREN of another user"};
    if (!o) return {};
    return {Classify(*o), WhoText(*o)};
}

std::optional<ProcessIdentity> IdentifyProcess(pid_t pid) {
    const std::optional<StatFields> s = ReadStat(pid);
    if (!s || !Alive(*s) || BootId().empty()) return std::nullopt;
    return ProcessIdentity{pid, s->startTicks, BootId()};
}

bool StillRunning(const ProcessIdentity& id) {
    const std::optional<ProcessIdentity> now = IdentifyProcess(id.pid);
    return now && *now == id;
}

// Writes the whole file anew, so a call without a child drops a child recorded earlier. A child
// that has already ended is left out, and the file is still written.
bool WriteProcOwner(const fs::path& folder, pid_t child) {
    const std::optional<ProcessIdentity>& self = Self();
    if (!self) return false;
    std::string text = "voren " + IdentityText(*self) + "\nhost " + HostName() + "\n";
    if (child > 0) {
        if (const std::optional<ProcessIdentity> c = IdentifyProcess(child)) text += "child " + IdentityText(*c) + "\n";
    }
    return SaveFileAtomic(folder / ProcOwnerFileName, text);
}

void ForgetProcOwner(const fs::path& folder) {
    std::error_code ec;
    fs::remove(folder / ProcOwnerFileName, ec);
}

void KeepProcessFolder(const fs::path& folder, const std::string& why) {
    // The mark is written before the owner file goes: the sweep looks at it only in folders
    // without an owner, so between the two steps the owner still decides.
    SaveFileAtomic(folder / ProcKeptFileName, "kept " + why + "\n");
    ForgetProcOwner(folder);
}

std::vector<std::string> StaleSweep::Lines() const {
    std::vector<std::string> lines;
    if (enginesEnded > 0)
        lines.push_back(Format("Warning: %d program(s) left running by an interrupted run of this project were ended",
                               {enginesEnded}));
    // Gives "Proc1, Proc2" for two names.
    auto join = [](const std::vector<std::string>& v) {
        std::string s;
        for (const std::string& n : v) s += (s.empty() ? "" : ", ") + n;
        return s;
    };
    if (!removed.empty())
        lines.push_back("Warning: process folders left by an interrupted run were removed: " + join(removed));
    if (!notRemoved.empty())
        lines.push_back("Warning: process folders left by an interrupted run could not be removed: " +
                        join(notRemoved));
    if (!keptRemoved.empty())
        lines.push_back("Warning: process folders kept by an earlier run were removed: " + join(keptRemoved));
    if (!keptNotRemoved.empty())
        lines.push_back("Warning: process folders kept by an earlier run could not be removed: " +
                        join(keptNotRemoved));
    return lines;
}

StaleSweep EndStaleProcessFolders(const fs::path& projectFolder, std::chrono::milliseconds wait) {
    StaleSweepOptions o;
    o.wait = wait;
    return EndStaleProcessFolders(projectFolder, o);
}

StaleSweep EndStaleProcessFolders(const fs::path& projectFolder, const StaleSweepOptions& options) {
    StaleSweep sweep;
    const uid_t user = options.user.value_or(::getuid());
    std::vector<fs::path> stale, kept;
    std::vector<StaleFolder> running;
    std::error_code ec;
    for (fs::directory_iterator it(projectFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code sec;
        // is_directory follows links, so links are excluded separately; the sweep must not act on
        // a folder that is merely linked from the project.
        if (!ProcessFolderName(name) || !it->is_directory(sec) || it->is_symlink(sec)) continue;
        bool foreign = false;
        const std::optional<OwnerFile> owner = ReadOwner(it->path(), user, foreign);
        if (!owner && !foreign && KeptBy(it->path(), user)) {
            kept.push_back(it->path());
            continue;
        }
        // Only a VOREN of this computer and boot that has provably gone leaves a stale folder.
        if (!owner || Classify(*owner) != FolderOwnerKind::Gone) continue;
        stale.push_back(it->path());
        // A program recorded under another boot cannot still be running, so there is nothing to
        // search for; the folder stays in the stale list.
        if (!owner->child || owner->child->bootId != BootId()) continue;
        std::error_code cec;
        const fs::path real = fs::canonical(it->path(), cec);
        if (!cec) running.push_back({real, *owner->child});
    }
    // Only what was signalled counts, and only that is waited for.
    std::vector<pid_t> killed;
    // The search runs once, after all folders are known, so a single pass over /proc serves them
    // all.
    for (pid_t p : FindStalePrograms(running, user)) {
        const int r = options.signal ? options.signal(p, SIGKILL) : ::kill(p, SIGKILL);
        if (r == 0) killed.push_back(p);
    }
    sweep.enginesEnded = static_cast<int32_t>(killed.size());
    // The killed programs must be gone before their folders go.
    const auto end = Clock::now() + options.wait;
    // Ends as soon as no signalled program is alive, or at the deadline, after which the removal
    // goes ahead. A wait of zero skips the loop.
    while (Clock::now() < end && std::any_of(killed.begin(), killed.end(), [](pid_t p) {
               const std::optional<StatFields> s = ReadStat(p);
               return s && Alive(*s);
           }))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto removeAll = [](std::vector<fs::path>& folders, std::vector<std::string>& removed,
                        std::vector<std::string>& notRemoved) {
        // Shorter names come first, which puts Proc2 before Proc10 where a plain text order would
        // reverse them.
        std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
            const std::string x = a.filename().string(), y = b.filename().string();
            return x.size() != y.size() ? x.size() < y.size() : x < y;
        });
        // A folder that cannot be removed is noted and the others are still tried.
        for (const fs::path& f : folders) {
            std::error_code rec;
            fs::remove_all(f, rec);
            std::error_code eec;
            (rec || fs::exists(f, eec) ? notRemoved : removed).push_back(f.filename().string());
        }
    };
    removeAll(stale, sweep.removed, sweep.notRemoved);
    removeAll(kept, sweep.keptRemoved, sweep.keptNotRemoved);
    return sweep;
}

} // namespace voren
