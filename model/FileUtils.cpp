#include "model/FileUtils.h"

#include "model/FileDescriptor.h"
#include "model/Format.h"
#include "model/Records.h"
#include "model/TextFile.h"
#include "voren_version.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace voren {

namespace {

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Name order of folder listings: letter case ignored, then byte order.
bool NameLess(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        char x = LowerAscii(a[i]);
        char y = LowerAscii(b[i]);
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

struct Entry {
    std::string name;
    fs::file_type type; // of the entry itself (links not followed)
    bool regularTarget; // the entry is a file or a link to one
};

// The entries of a folder sorted by name; false when it cannot be listed.
bool SortedEntries(const fs::path& dir, std::vector<Entry>& out) {
    out.clear();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        const auto& de = *it;
        std::error_code e1;
        std::error_code e2;
        fs::file_type t = de.symlink_status(e1).type();
        bool regular = de.is_regular_file(e2);
        out.push_back({de.path().filename().string(), t, regular && !e2});
    }
    if (ec) return false;
    std::sort(out.begin(), out.end(),
              [](const Entry& a, const Entry& b) { return NameLess(a.name, b.name); });
    return true;
}

bool WildMatch(std::string_view s, std::string_view p) {
    // Iterative matcher with backtracking to the last "*".
    std::size_t si = 0, pi = 0, star = std::string_view::npos, mark = 0;
    while (si < s.size()) {
        if (pi < p.size() && (p[pi] == '?' || LowerAscii(p[pi]) == LowerAscii(s[si]))) {
            ++si;
            ++pi;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = si;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            si = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

} // namespace

void DelayWithMessages(int64_t ms, const PumpHook& pump) {
    const auto start = std::chrono::steady_clock::now();
    const auto wait = std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() - start < wait) {
        if (pump) pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Whatever arrived during the last sleep is handled before returning.
    if (pump && ms > 0) pump();
}

bool SameNameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

std::string WindowsFileName(std::string_view name) {
    std::size_t n = name.size();
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '.')) --n;
    // "." and ".." keep their meaning.
    if (n == 0 && (name == "." || name == "..")) return std::string(name);
    return std::string(name.substr(0, n));
}

bool MatchesMask(std::string_view name, std::string_view mask) {
    if (mask == "*" || mask == "*.*") return true;
    return WildMatch(name, mask);
}

std::optional<fs::path> FindExistingFile(const fs::path& folder, std::string_view name) {
    fs::path current = folder;
    std::size_t pos = 0;
    bool any = false;
    while (pos <= name.size()) {
        std::size_t end = pos;
        while (end < name.size() && !IsSeparator(name[end])) ++end;
        std::string part = WindowsFileName(name.substr(pos, end - pos));
        pos = end + 1;
        if (part.empty()) {
            if (end >= name.size()) break;
            continue;
        }
        any = true;
        std::error_code ec;
        fs::path exact = current / part;
        if (fs::symlink_status(exact, ec).type() != fs::file_type::not_found && !ec) {
            current = exact;
            continue;
        }
        std::vector<Entry> entries;
        if (!SortedEntries(current, entries)) return std::nullopt;
        auto hit = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
            return SameNameNoCase(WindowsFileName(e.name), part);
        });
        if (hit == entries.end()) return std::nullopt;
        current /= hit->name;
    }
    if (!any) return std::nullopt;
    return current;
}

fs::path ResolveFileName(const fs::path& folder, std::string_view name) {
    if (auto found = FindExistingFile(folder, name)) return *found;
    fs::path p = folder;
    std::size_t pos = 0;
    while (pos <= name.size()) {
        std::size_t end = pos;
        while (end < name.size() && !IsSeparator(name[end])) ++end;
        std::string part = WindowsFileName(name.substr(pos, end - pos));
        if (!part.empty()) p /= part;
        pos = end + 1;
    }
    return p;
}

int32_t CopyFolderFiles(const fs::path& Src, const fs::path& Dst) {
    std::vector<Entry> entries;
    if (!SortedEntries(Src, entries)) return -1;
    int32_t count = 0;
    for (const auto& e : entries) {
        if (!e.regularTarget) continue;
        std::error_code ec;
        fs::copy_file(Src / e.name, Dst / e.name, fs::copy_options::overwrite_existing, ec);
        if (ec) return -1;
        ++count;
    }
    return count > 0 ? count : -1;
}

int32_t DeleteFolderFiles(const fs::path& Dir, std::string_view Mask) {
    std::vector<Entry> entries;
    if (!SortedEntries(Dir, entries)) return 1; // nothing found, nothing failed
    bool failed = false;
    for (const auto& e : entries) {
        if (e.type == fs::file_type::directory || !MatchesMask(e.name, Mask)) continue;
        std::error_code ec;
        if (!fs::remove(Dir / e.name, ec) || ec) failed = true;
    }
    return failed ? -1 : 1;
}

bool DeleteFolder(const fs::path& Dir) {
    // A link to a folder is not the folder: never delete through it.
    std::error_code ec;
    if (fs::symlink_status(Dir, ec).type() == fs::file_type::symlink) return false;
    if (DeleteFolderFiles(Dir, "*.*") != 1) return false;
    return fs::remove(Dir, ec) && !ec;
}

void ListFolderFiles(const fs::path& Dir, std::string_view Mask, std::vector<std::string>& List) {
    List.clear();
    std::vector<Entry> entries;
    if (!SortedEntries(Dir, entries)) return;
    for (const auto& e : entries)
        if (e.type != fs::file_type::directory && MatchesMask(e.name, Mask))
            List.push_back((Dir / e.name).string());
}

void ListFilesRecursive(const fs::path& Dir, std::vector<std::string>& List) {
    std::vector<Entry> entries;
    if (!SortedEntries(Dir, entries)) return;
    for (const auto& e : entries) {
        if (e.type == fs::file_type::directory)
            ListFilesRecursive(Dir / e.name, List);
        else if (e.regularTarget)
            List.push_back((Dir / e.name).string());
    }
}

namespace {
// True when the folder of `New` holds an entry of its name in another letter
// case that is not `Old` itself (a change of letter case only is allowed).
bool TakenInAnyCase(const fs::path& Old, const fs::path& New) {
    const fs::path folder = New.has_parent_path() ? New.parent_path() : fs::path(".");
    const std::string name = New.filename().string();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (entry == name || !SameNameNoCase(entry, name)) continue;
        std::error_code eq;
        if (!fs::equivalent(it->path(), Old, eq) || eq) return true;
    }
    return false;
}
} // namespace

bool RenameFileTo(const fs::path& Old, const fs::path& New) {
    if (TakenInAnyCase(Old, New)) return false;
    if (::renameat2(AT_FDCWD, Old.c_str(), AT_FDCWD, New.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without the no-replace flag: check, then rename.
    std::error_code ec;
    if (fs::symlink_status(New, ec).type() != fs::file_type::not_found) return false;
    return std::rename(Old.c_str(), New.c_str()) == 0;
}

bool LinkOrCopyFile(const fs::path& Src, const fs::path& Dst, bool Link, std::string& Why) {
    std::error_code ec;
    fs::path src = Src;
    if (fs::is_symlink(src, ec)) src = fs::canonical(Src, ec);
    if (ec || !fs::is_regular_file(src, ec)) {
        Why = "not a file";
        return false;
    }
    if (fs::exists(Dst, ec) && fs::equivalent(src, Dst, ec)) return true; // already that file
    fs::remove(Dst, ec);
    if (Link) {
        fs::create_hard_link(src, Dst, ec);
        if (!ec) return true;
    }
    fs::copy_file(src, Dst, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        Why = ec.message();
        return false;
    }
    fs::permissions(Dst, fs::status(src, ec).permissions(), ec);
    return true;
}

void SplitFileName(std::string_view Full, std::string& Path, std::string& Name, std::string& Ext) {
    std::size_t sep = Full.find_last_of("\\/");
    std::string_view folder = sep == std::string_view::npos ? std::string_view() : Full.substr(0, sep + 1);
    std::string_view file = sep == std::string_view::npos ? Full : Full.substr(sep + 1);
    if (!folder.empty()) folder.remove_suffix(1);
    Path = std::string(folder);
    std::size_t dot = file.rfind('.');
    if (dot == std::string_view::npos) {
        Name = std::string(file);
        Ext.clear();
    } else {
        Name = std::string(file.substr(0, dot));
        Ext = std::string(file.substr(dot));
    }
}

bool ReadFileTail(const fs::path& FileName, std::string& Text, int32_t MaxBytes) {
    const int32_t cap = std::clamp<int32_t>(MaxBytes, 0, 1024);
    UniqueFd fd(::open(FileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return false;
    bool ok = true;
    std::string buf;
    const off_t size = ::lseek(fd.get(), 0, SEEK_END);
    if (size < 0) ok = false;
    if (ok) {
        const off_t start = size > cap ? size - cap : 0;
        buf.resize(static_cast<std::size_t>(size - start));
        int error = 0;
        buf.resize(ReadFileAt(fd.get(), buf.data(), buf.size(), static_cast<std::uint64_t>(start), &error));
        ok = error == 0;
    }
    if (!fd.Close()) ok = false;
    if (!ok) return false;
    if (buf.size() > 79) Text = std::move(buf);
    return true;
}

double GetFloatAfterKey(std::string_view Key, const std::vector<std::string>& List, int32_t Offset) {
    for (std::size_t i = 0; i < List.size(); ++i) {
        if (!SameNameNoCase(List[i], Key)) continue;
        const int64_t target = static_cast<int64_t>(i) + Offset;
        if (target < 0 || target >= static_cast<int64_t>(List.size())) return -1.0;
        std::string text = List[static_cast<std::size_t>(target)];
        std::erase(text, '#');
        std::erase(text, ' ');
        double v = 0;
        return ParseDouble(text, v) ? v : -1.0;
    }
    return -1.0;
}

bool WriteBufferToFile(const fs::path& FileName, const void* Buffer, std::size_t Size) {
    if (Size > 0 && !Buffer) return false;
    return SaveFileAtomic(FileName, std::string_view(static_cast<const char*>(Buffer), Size));
}

bool ReadBufferFromFile(const fs::path& FileName, void* Buffer, std::size_t Size) {
    const UniqueFd fd(::open(FileName.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.valid() && ReadFileBytes(fd.get(), Buffer, Size);
}

uint64_t MemoryBudgetBytes() {
    static const uint64_t budget = [] {
        long pages = ::sysconf(_SC_PHYS_PAGES);
        long page = ::sysconf(_SC_PAGESIZE);
        if (pages <= 0 || page <= 0) return uint64_t(1) << 32;
        return static_cast<uint64_t>(pages) / 4 * 3 * static_cast<uint64_t>(page);
    }();
    return budget;
}

std::string ArchitectureText(int32_t code) {
    switch (code) {
    case 0:
        return "x86";
    case 6:
        return "Intel Itanium Family";
    case 9:
        return "AMD or Intel";
    case 65535:
        return "Unknown";
    default:
        return {};
    }
}

int32_t ArchitectureCode(std::string_view machine) {
    if (machine == "x86_64" || machine == "amd64") return 9;
    if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86" && machine[1] >= '3' &&
        machine[1] <= '6')
        return 0;
    if (machine == "ia64") return 6;
    if (machine == "aarch64" || machine == "arm64") return 12;
    if (machine.starts_with("arm")) return 5;
    return 65535;
}

double CpuMHzFromCpuInfo(std::string_view cpuinfo) {
    for (const auto& line : SplitTextLines(cpuinfo)) {
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        if (key != "cpu MHz") continue;
        double v = 0;
        if (ParseDouble(line.substr(colon + 1), v)) return v;
    }
    return 0.0;
}

void AddCPUInfo(std::vector<std::string>& List) {
    int32_t code = 65535;
    struct utsname u {};
    if (::uname(&u) == 0) code = ArchitectureCode(u.machine);
    const std::string arch = ArchitectureText(code);
    std::string cpuinfo;
    double mhz = 0.0;
    if (ReadFileBytes("/proc/cpuinfo", cpuinfo)) mhz = CpuMHzFromCpuInfo(cpuinfo);
    List.push_back(" CPU");
    List.push_back("  - Architecture: " + arch);
    // No Windows processor-type code on Linux: the line repeats the architecture.
    List.push_back("  - Processor Type: " + arch);
    List.push_back("  - Number of Processors: " + std::to_string(std::thread::hardware_concurrency()));
    List.push_back("  - Speed (GHz): " + Format("%f", {mhz / 1000.0}));
}

std::string GetComputerNameStr() {
    char buf[257] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return std::string(buf);
}

void GetExeVersion(uint16_t& Major, uint16_t& Minor, uint16_t& Release, uint16_t& Build) {
    Major = VOREN_VERSION_MAJOR;
    Minor = VOREN_VERSION_MINOR;
    Release = VOREN_VERSION_PATCH;
    Build = 0;
}

std::string GetExeVersionString() {
    uint16_t a, b, c, d;
    GetExeVersion(a, b, c, d);
    return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
}

} // namespace voren
