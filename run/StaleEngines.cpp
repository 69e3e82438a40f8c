#include "run/StaleEngines.h"

#include "model/Format.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace voren {

std::optional<sList> ProcStatFields(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    std::string text;
    if (!ReadFileBytes("/proc/" + std::to_string(pid) + "/stat", text)) return std::nullopt;
    // The command name in parentheses may hold blanks: fields are counted after the last ")".
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    return SplitWords(std::string_view(text).substr(close + 1));
}

namespace {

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

bool Alive(const StatFields& s) {
    return s.state != 'Z' && s.state != 'X';
}

const std::optional<ProcessIdentity>& Self() {
    static const std::optional<ProcessIdentity> self = IdentifyProcess(::getpid());
    return self;
}

std::string IdentityText(const ProcessIdentity& id) {
    return std::to_string(id.pid) + " " + std::to_string(id.startTicks) + " " + id.bootId;
}

// "voren <pid> <start> <boot>" and "child <pid> <start> <boot>" lines.
struct OwnerFile {
    std::optional<ProcessIdentity> voren, child;
};

std::optional<ProcessIdentity> ParseIdentity(const sList& w) {
    int64_t pid = 0, start = 0;
    if (w.size() != 4 || !ParseInt64(w[1], pid) || pid <= 0 || pid > INT32_MAX || !ParseInt64(w[2], start) ||
        start < 0)
        return std::nullopt;
    return ProcessIdentity{static_cast<pid_t>(pid), static_cast<uint64_t>(start), w[3]};
}

std::optional<OwnerFile> ReadOwner(const fs::path& folder) {
    std::vector<std::string> lines;
    if (!ReadTextLines(folder / ProcOwnerFileName, lines)) return std::nullopt;
    OwnerFile o;
    for (const std::string& l : lines) {
        const sList w = SplitWords(l);
        if (w.empty()) continue;
        if (w[0] == "voren") o.voren = ParseIdentity(w);
        if (w[0] == "child") o.child = ParseIdentity(w);
    }
    if (!o.voren) return std::nullopt;
    return o;
}

// "Proc" followed by digits, as the run names its folders.
bool ProcessFolderName(const std::string& name) {
    if (name.size() < 5 || name.compare(0, 4, "Proc") != 0) return false;
    return std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The folder a process works in lies in `folder` (or is it).
bool WorksIn(pid_t pid, const fs::path& folder) {
    std::error_code ec;
    const fs::path cwd = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
    if (ec) return false;
    const auto [f, c] = std::mismatch(folder.begin(), folder.end(), cwd.begin(), cwd.end());
    return f == folder.end();
}

// The processes of a stale folder: its recorded program (with its group),
// and members of that group left working in the folder after the program
// itself has gone.
std::vector<pid_t> KillStale(const OwnerFile& owner, const fs::path& folder) {
    std::vector<pid_t> killed;
    if (!owner.child) return killed;
    const ProcessIdentity& child = *owner.child;
    if (StillRunning(child)) {
        const std::optional<StatFields> s = ReadStat(child.pid);
        if (s && s->pgrp == child.pid)
            ::kill(-child.pid, SIGKILL);
        else
            ::kill(child.pid, SIGKILL);
        killed.push_back(child.pid);
    }
    if (child.bootId != BootId()) return killed;
    std::error_code ec;
    const fs::path real = fs::canonical(folder, ec);
    if (ec) return killed;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        int64_t pid = 0;
        if (!ParseInt64(it->path().filename().string(), pid) || pid <= 0 || pid == child.pid) continue;
        const std::optional<StatFields> s = ReadStat(static_cast<pid_t>(pid));
        if (!s || !Alive(*s) || s->pgrp != child.pid || s->startTicks < child.startTicks) continue;
        if (!WorksIn(static_cast<pid_t>(pid), real)) continue;
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        killed.push_back(static_cast<pid_t>(pid));
    }
    return killed;
}

} // namespace

std::optional<ProcessIdentity> IdentifyProcess(pid_t pid) {
    const std::optional<StatFields> s = ReadStat(pid);
    if (!s || !Alive(*s) || BootId().empty()) return std::nullopt;
    return ProcessIdentity{pid, s->startTicks, BootId()};
}

bool StillRunning(const ProcessIdentity& id) {
    const std::optional<ProcessIdentity> now = IdentifyProcess(id.pid);
    return now && *now == id;
}

bool WriteProcOwner(const fs::path& folder, pid_t child) {
    const std::optional<ProcessIdentity>& self = Self();
    if (!self) return false;
    std::string text = "voren " + IdentityText(*self) + "\n";
    if (child > 0) {
        if (const std::optional<ProcessIdentity> c = IdentifyProcess(child)) text += "child " + IdentityText(*c) + "\n";
    }
    return SaveFileAtomic(folder / ProcOwnerFileName, text);
}

void ForgetProcOwner(const fs::path& folder) {
    std::error_code ec;
    fs::remove(folder / ProcOwnerFileName, ec);
}

std::vector<std::string> StaleSweep::Lines() const {
    std::vector<std::string> lines;
    if (enginesEnded > 0)
        lines.push_back(Format("Warning: %d program(s) left running by an interrupted run of this project were ended",
                               {enginesEnded}));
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
    return lines;
}

StaleSweep EndStaleProcessFolders(const fs::path& projectFolder, std::chrono::milliseconds wait) {
    StaleSweep sweep;
    std::vector<fs::path> stale;
    std::vector<pid_t> killed;
    std::error_code ec;
    for (fs::directory_iterator it(projectFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code sec;
        if (!ProcessFolderName(name) || !it->is_directory(sec) || it->is_symlink(sec)) continue;
        const std::optional<OwnerFile> owner = ReadOwner(it->path());
        if (!owner) continue;
        // The folder of a live run: this program's own, or another VOREN's.
        if (StillRunning(*owner->voren)) continue;
        for (pid_t p : KillStale(*owner, it->path())) killed.push_back(p);
        stale.push_back(it->path());
    }
    sweep.enginesEnded = static_cast<int32_t>(killed.size());
    // The killed programs must be gone before their folders go.
    const auto end = Clock::now() + wait;
    while (Clock::now() < end && std::any_of(killed.begin(), killed.end(), [](pid_t p) {
               const std::optional<StatFields> s = ReadStat(p);
               return s && Alive(*s);
           }))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::sort(stale.begin(), stale.end(), [](const fs::path& a, const fs::path& b) {
        const std::string x = a.filename().string(), y = b.filename().string();
        return x.size() != y.size() ? x.size() < y.size() : x < y;
    });
    for (const fs::path& f : stale) {
        std::error_code rec;
        fs::remove_all(f, rec);
        std::error_code eec;
        (rec || fs::exists(f, eec) ? sweep.notRemoved : sweep.removed).push_back(f.filename().string());
    }
    return sweep;
}

} // namespace voren
