#include "model/StagedMove.h"

#include "model/Format.h"
#include "model/ProjectLock.h"
#include "model/StagedFile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace voren {

namespace {

// Whether anything (a file, a folder, a dangling link) has this name.
bool Exists(const fs::path& p) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

std::function<void(std::string_view)>& PointHook() {
    static std::function<void(std::string_view)> hook;
    return hook;
}

// A name the journal can hold on one line, and that stays in its folder.
bool PlainName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// What the journal records of the project file: its size and a hash of its
// content (FNV-1a, 64 bits), that there was none, or that something else
// (a folder) stood there.
struct FileState {
    bool exists = false;
    bool regular = false;
    uint64_t size = 0;
    uint64_t hash = 0;
    bool operator==(const FileState&) const = default;
};

// The state of `file`; empty when it cannot be read.
std::optional<FileState> ReadState(const fs::path& file) {
    FileState st;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return st;
        return std::nullopt;
    }
    st.exists = true;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return st;
    }
    st.regular = true;
    st.hash = 14695981039346656037ull;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            st.hash ^= static_cast<unsigned char>(buf[i]);
            st.hash *= 1099511628211ull;
        }
        st.size += static_cast<uint64_t>(n);
    }
    ::close(fd);
    return st;
}

std::string Hex(uint64_t v) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) out[size_t(i)] = kDigits[v & 15];
    return out;
}

bool ParseHex(std::string_view s, uint64_t& out) {
    if (s.size() != 16) return false;
    out = 0;
    for (char c : s) {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        if (d < 0) return false;
        out = (out << 4) | uint64_t(d);
    }
    return true;
}

constexpr std::string_view kJournalStart = "VOREN staged move";
constexpr std::string_view kJournalEnd = "end";
// A journal larger than this is not one we wrote.
constexpr uint64_t kJournalMaxBytes = uint64_t{16} << 20;

struct JournalData {
    std::string project;
    FileState before;
    std::vector<std::string> in, away;
};

std::string JournalText(const JournalData& j) {
    std::string t(kJournalStart);
    t += "\nproject=" + j.project + "\nbefore=";
    t += !j.before.exists    ? std::string("none")
         : !j.before.regular ? std::string("other")
                             : std::to_string(j.before.size) + " " + Hex(j.before.hash);
    t += "\n";
    for (const std::string& n : j.in) t += "in=" + n + "\n";
    for (const std::string& n : j.away) t += "away=" + n + "\n";
    t += kJournalEnd;
    t += "\n";
    return t;
}

// The journal of a staging folder: empty when it is damaged or cannot be read.
std::optional<JournalData> ReadJournal(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        text.append(buf, size_t(n));
        if (text.size() > kJournalMaxBytes) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    if (!ok) return std::nullopt;

    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) return std::nullopt; // cut inside a line
        lines.push_back(std::string_view(text).substr(at, nl - at));
        at = nl + 1;
    }
    if (lines.size() < 4 || lines.front() != kJournalStart || lines.back() != kJournalEnd)
        return std::nullopt;
    JournalData j;
    auto value = [](std::string_view line, std::string_view key, std::string_view& out) {
        if (line.substr(0, key.size()) != key) return false;
        out = line.substr(key.size());
        return true;
    };
    std::string_view v;
    if (!value(lines[1], "project=", v) || !PlainName(v)) return std::nullopt;
    j.project = std::string(v);
    if (!value(lines[2], "before=", v)) return std::nullopt;
    if (v == "other") {
        j.before.exists = true;
    } else if (v != "none") {
        const std::size_t sp = v.find(' ');
        int64_t size = 0;
        if (sp == std::string_view::npos || !ParseInt64(v.substr(0, sp), size) || size < 0 ||
            !ParseHex(v.substr(sp + 1), j.before.hash))
            return std::nullopt;
        j.before.exists = j.before.regular = true;
        j.before.size = uint64_t(size);
    }
    for (std::size_t i = 3; i + 1 < lines.size(); ++i) {
        if (value(lines[i], "in=", v) && PlainName(v))
            j.in.emplace_back(v);
        else if (value(lines[i], "away=", v) && PlainName(v))
            j.away.emplace_back(v);
        else
            return std::nullopt;
    }
    return j;
}

// Makes the renames in `dir` last.
void SyncDir(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool Rename(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    return !ec;
}

// Puts back what the journal's change moved, whatever point it reached:
// the new files into the staging folder, the old ones to their places.
// Every step looks at what is there, so that a roll-back cut short can be
// run again. False when an entry is in the way or a rename failed.
bool RollBack(const JournalData& j, const fs::path& staged, const fs::path& folder) {
    const fs::path aside = staged / ".replaced";
    auto restore = [&](const std::string& name) {
        if (!Exists(aside / name)) return true;
        if (Exists(folder / name)) return false;
        return Rename(aside / name, folder / name);
    };
    // An entry where an old file must return (a new file of its name that
    // never left the staging folder, or none was moved in): nothing moves.
    for (const std::vector<std::string>* list : {&j.in, &j.away})
        for (const std::string& name : *list)
            if (Exists(aside / name) && Exists(folder / name) && (list == &j.away || Exists(staged / name)))
                return false;
    bool ok = true;
    for (auto it = j.away.rbegin(); it != j.away.rend(); ++it) ok = restore(*it) && ok;
    for (auto it = j.in.rbegin(); it != j.in.rend(); ++it) {
        // A new file left its staging folder only for its place.
        if (!Exists(staged / *it) && Exists(folder / *it) && !Rename(folder / *it, staged / *it)) {
            ok = false;
            continue;
        }
        ok = restore(*it) && ok;
    }
    SyncDir(folder);
    return ok;
}

} // namespace

void StagedMoveTesting::SetHook(std::function<void(std::string_view)> hook) {
    PointHook() = std::move(hook);
}

void StagedMovePoint(std::string_view point) {
    if (const auto& hook = PointHook()) hook(point);
    if (const char* at = std::getenv("VOREN_TEST_KILL_AT"); at && point == at) ::raise(SIGKILL);
}

StagedMove::StagedMove(fs::path staged, fs::path folder, fs::path projectFile)
    : staged_(std::move(staged)), folder_(std::move(folder)), aside_(staged_ / ".replaced"),
      project_(std::move(projectFile)) {}

StagedMove::~StagedMove() {
    Undo();
}

void StagedMove::TakeAway(const std::vector<fs::path>& files) {
    for (const fs::path& f : files) {
        std::error_code ec;
        if (!fs::equivalent(f.parent_path(), folder_, ec) || ec) continue;
        const std::string name = f.filename().string();
        if (std::find(away_.begin(), away_.end(), name) == away_.end()) away_.push_back(name);
    }
}

bool StagedMove::Journal(const std::vector<std::string>& in, std::string& error) {
    JournalData j;
    j.project = project_.filename().string();
    const std::optional<FileState> before = ReadState(project_);
    if (!before || !PlainName(j.project)) {
        error = project_.string() + (before ? ": not a file name" : ": cannot be read");
        return false;
    }
    j.before = *before;
    j.in = in;
    j.away = away_;
    StagedFile file(staged_ / StagedMoveJournal);
    if (!StageAndCommit(file, JournalText(j))) {
        error = file.ErrorText();
        return false;
    }
    journal_ = true;
    return true;
}

bool StagedMove::MoveIn(std::string& error) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(staged_, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        const std::string name = it->path().filename().string();
        if (name == StagedMoveJournal) continue;
        if (it->is_regular_file(sec) && !it->is_symlink(sec)) names.push_back(name);
    }
    if (ec) {
        error = staged_.string() + ": " + ec.message();
        return false;
    }
    std::sort(names.begin(), names.end());
    // What is replaced goes aside anyway.
    std::erase_if(away_,
                  [&](const std::string& n) { return std::binary_search(names.begin(), names.end(), n); });
    for (const std::vector<std::string>* list : {&names, &away_})
        for (const std::string& name : *list)
            if (!PlainName(name)) {
                error = (folder_ / name).string() + ": a name the journal cannot hold";
                return false;
            }
    fs::create_directory(aside_, ec);
    if (ec) {
        error = aside_.string() + ": " + ec.message();
        return false;
    }
    if (!Journal(names, error)) return false;
    StagedMovePoint("journal");

    int renames = 0;
    auto step = [&] { StagedMovePoint("move-" + std::to_string(++renames)); };
    for (const std::string& name : names) {
        const fs::path target = folder_ / name;
        Entry e{name, true, false};
        if (Exists(target)) {
            fs::rename(target, aside_ / name, ec);
            if (ec) {
                error = target.string() + ": " + ec.message();
                Undo();
                return false;
            }
            e.replaced = true;
            step();
        }
        fs::rename(staged_ / name, target, ec);
        if (ec) {
            error = target.string() + ": " + ec.message();
            if (e.replaced) {
                std::error_code back;
                fs::rename(aside_ / name, target, back);
                if (back) stuck_ = true;
            }
            Undo();
            return false;
        }
        moved_.push_back(std::move(e));
        step();
    }
    for (const std::string& name : away_) {
        const fs::path from = folder_ / name;
        if (!Exists(from)) continue;
        fs::rename(from, aside_ / name, ec);
        if (ec) {
            error = from.string() + ": " + ec.message();
            Undo();
            return false;
        }
        moved_.push_back(Entry{name, false, true});
        step();
    }
    // The moves last before the project file that commits them.
    SyncDir(folder_);
    SyncDir(staged_);
    SyncDir(aside_);
    StagedMovePoint("moved");
    return true;
}

std::vector<fs::path> StagedMove::Placed() const {
    std::vector<fs::path> out;
    for (const Entry& e : moved_)
        if (e.in) out.push_back(folder_ / e.name);
    return out;
}

void StagedMove::Keep() {
    moved_.clear();
    // Committed: a staging folder without a journal just goes.
    if (journal_) {
        std::error_code ec;
        fs::remove(staged_ / StagedMoveJournal, ec);
        journal_ = false;
    }
}

void StagedMove::Undo() {
    bool ok = true;
    // In the reverse order of the moves.
    for (auto it = moved_.rbegin(); it != moved_.rend(); ++it) {
        const fs::path target = folder_ / it->name;
        std::error_code ec;
        if (it->in) {
            fs::rename(target, staged_ / it->name, ec);
            if (ec) {
                // The old file stays aside rather than go over the new one.
                ok = false;
                continue;
            }
        }
        if (it->replaced) {
            fs::rename(aside_ / it->name, target, ec);
            if (ec) ok = false;
        }
    }
    moved_.clear();
    // Everything is back: nothing is left to settle. Else the journal stays
    // for the owner of the staging folder and the sweep.
    if (!ok) stuck_ = true;
    if (journal_ && !stuck_) {
        std::error_code ec;
        fs::remove(staged_ / StagedMoveJournal, ec);
        journal_ = false;
    }
}

bool SettleAbandonedMove(const fs::path& staged, const fs::path& folder) {
    const fs::path journal = staged / StagedMoveJournal;
    if (!Exists(journal)) return true; // nothing was moved
    const std::optional<JournalData> j = ReadJournal(journal);
    if (!j) return false;
    const fs::path project = folder / j->project;
    // No other VOREN writes the project file while its state is judged.
    const ProjectClaim claim = ProjectClaim::Take(project);
    if (!claim.MayWrite()) return false;
    const std::optional<FileState> now = ReadState(project);
    if (!now) return false;
    // The rename of the project file committed the change: whatever it holds
    // now is not what it held before.
    if (!(*now == j->before)) return now->regular; // gone or a folder since: nothing tells
    if (!RollBack(*j, staged, folder)) return false;
    return true;
}

} // namespace voren
