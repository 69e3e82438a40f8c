#include "model/StagedMove.h"

#include "model/ContentHash.h"
#include "model/FileUtils.h"
#include "model/FolderEntries.h"
#include "model/Format.h"
#include "model/ProjectLock.h"
#include "model/ResultFiles.h"
#include "model/StagedFile.h"
#include "model/StringUtils.h"
#include "model/UiServices.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <unordered_set>

namespace fs = std::filesystem;

namespace voren {

namespace {

using entries::Kind;

// The journal is written under this name first, then renamed.
constexpr std::string_view kJournalTemp = ".staged-move.new";

// The staging folder's own entries, which never move.
bool OwnEntry(std::string_view name) {
    return name == StagedMoveJournal || name == StagedMoveDone || name == StagedMoveAside ||
           name == kJournalTemp;
}

// A name the journal can hold on one line, and that stays in its folder.
bool PlainName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string ErrnoText(int err) {
    return std::strerror(err);
}

// What an entry that is no regular file is, as a message says it.
std::string EntryText(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    return "it is not a regular file";
}

std::string EntryText(int dir, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ErrnoText(errno);
    return EntryText(st);
}

// The hash a journal holds: of this version, or FNV-1a, which earlier
// versions recorded.
enum class HashKind { Content, Fnv1a };
constexpr std::string_view kContentHashName = "xxh64";

// What the journal records of the project file: its size and a hash of its
// content, that there was none, or that something else (a folder, a link)
// stood there.
struct FileState {
    bool exists = false;
    bool regular = false;
    uint64_t size = 0;
    uint64_t hash = 0;
    bool operator==(const FileState&) const = default;
};

// The state of `name` in `dir`, the entry itself, with the hash of `kind`;
// empty when it cannot be read.
std::optional<FileState> ReadState(int dir, const std::string& name, HashKind kind) {
    FileState st;
    const UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (!fd.valid()) {
        if (errno == ENOENT) return st;
        if (errno != ELOOP) return std::nullopt;
        st.exists = true;
        return st;
    }
    st.exists = true;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return st;
    st.regular = true;
    const bool read = kind == HashKind::Content ? entries::ContentHash(fd.get(), st.size, st.hash)
                                                : Fnv1aOf(fd.get(), st.size, st.hash);
    if (!read) return std::nullopt;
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

using entries::Identity;

// A file of the change as the journal records it.
struct Staged {
    std::string name;
    bool in = true; // a new file moved in; else an old one taken away
    Identity file;  // the new file (in), or the old one taken away
    // With `in`: the old file of that name, moved aside.
    std::optional<Identity> old;
};

// Which version wrote a journal. Each is settled as the version that wrote
// it settled it.
enum class JournalForm {
    Names,      // the files' names only ("in=", "away="); FNV-1a
    Identities, // each file with its identity ("moved=", "taken="); FNV-1a
    Checked,    // identities, the hash named, and a last line that tells the journal whole
};

// The journal: the project file's state before the change and every file
// that moves with it, each with its identity (a journal of the Names form
// holds their names only).
struct JournalData {
    std::string project;
    FileState before;
    // A change to be completed ("forward="): its new project file is staged
    // too, with this identity.
    std::optional<Identity> forward;
    std::vector<Staged> files;
    JournalForm form = JournalForm::Checked;
    HashKind hash = HashKind::Content;
};

// The line before "end" of a journal of this version: the number of files it
// names and the hash of every byte before that line, so that a journal that
// lost a line (or holds one it was not written with) tells itself damaged.
constexpr std::string_view kFilesKey = "files=";

std::string JournalText(const JournalData& j) {
    std::string t(kJournalStart);
    t += "\nproject=" + j.project + "\nhash=" + std::string(kContentHashName) + "\nbefore=";
    t += !j.before.exists    ? std::string("none")
         : !j.before.regular ? std::string("other")
                             : std::to_string(j.before.size) + " " + Hex(j.before.hash);
    t += "\n";
    if (j.forward) t += "forward=" + entries::IdentityText(*j.forward) + "\n";
    for (const Staged& f : j.files) {
        const std::string id = entries::IdentityText(f.file);
        if (f.in)
            t += "moved=" + id + " " + (f.old ? entries::IdentityText(*f.old) : std::string("-")) + " " +
                 f.name + "\n";
        else
            t += "taken=" + id + " " + f.name + "\n";
    }
    t += std::string(kFilesKey) + std::to_string(j.files.size()) + " " + Hex(ContentHashOf(t)) + "\n";
    t += kJournalEnd;
    t += "\n";
    return t;
}

// The identity that ends at the next blank of `line` (or "-" for none, when
// `none` may be taken), and the rest of the line after the blank.
bool TakeIdentity(std::string_view& line, std::optional<Identity>& id, bool noneAllowed) {
    const std::size_t sp = line.find(' ');
    if (sp == std::string_view::npos) return false;
    const std::string_view word = line.substr(0, sp);
    line.remove_prefix(sp + 1);
    if (noneAllowed && word == "-") {
        id.reset();
        return true;
    }
    Identity parsed;
    if (!entries::ParseIdentity(word, parsed)) return false;
    id = parsed;
    return true;
}

// A name a change may move: plain, none of the staging folder's own, not the
// project file or its lock.
bool MovableName(std::string_view name, std::string_view project) {
    return PlainName(name) && !OwnEntry(name) && name != project &&
           name != std::string(project) + ProjectLockSuffix;
}

// A line of a damaged journal as a message shows it.
std::string Shown(std::string_view line) {
    std::string s(line.substr(0, 80));
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return "\"" + s + (line.size() > 80 ? "...\"" : "\"");
}

// The journal of the staging folder `staged`; empty, with `why`, when it is
// damaged or cannot be read.
std::optional<JournalData> ReadJournal(int staged, std::string& why) {
    const std::string name(StagedMoveJournal);
    const UniqueFd fd(::openat(staged, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        why = "its journal cannot be read (" + ErrnoText(errno) + ")";
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        why = "its journal is not a file this user wrote";
        return std::nullopt;
    }
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = "its journal cannot be read (" + ErrnoText(errno) + ")";
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buf, size_t(n));
        if (text.size() > kJournalMaxBytes) {
            why = "its journal is damaged: it is larger than any journal VOREN writes";
            return std::nullopt;
        }
    }
    if (text.empty()) {
        why = "its journal is damaged: it is empty";
        return std::nullopt;
    }
    if (text.rfind(std::string(kJournalStart) + "\n", 0) != 0) {
        why = "its journal is damaged: it does not begin with \"" + std::string(kJournalStart) + "\"";
        return std::nullopt;
    }
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) {
            why = "its journal is damaged: it is cut inside a line";
            return std::nullopt;
        }
        lines.push_back(std::string_view(text).substr(at, nl - at));
        at = nl + 1;
    }
    // A journal of this version names its hash on its third line and tells
    // on the line before its end that it is whole; those of earlier versions
    // go on with the project file's state and end with their files.
    const bool checked = lines.size() > 2 && lines[2].starts_with("hash=");
    // A change to be completed names its staged project file first.
    const bool forward = checked && lines.size() > 4 && lines[4].starts_with("forward=");
    const std::size_t first = checked ? (forward ? 5 : 4) : 3; // the first line of a file
    if (lines.size() < first + (checked ? 2 : 1) || lines.back() != kJournalEnd) {
        why = "its journal is damaged: it is cut (no line \"" + std::string(kJournalEnd) + "\" at its end)";
        return std::nullopt;
    }
    const std::size_t end = lines.size() - (checked ? 2 : 1); // past the last line of a file
    auto bad = [&](std::string_view line) {
        why = "its journal is damaged: it holds the line " + Shown(line);
        return std::nullopt;
    };
    JournalData j;
    auto value = [](std::string_view line, std::string_view key, std::string_view& out) {
        if (line.substr(0, key.size()) != key) return false;
        out = line.substr(key.size());
        return true;
    };
    std::string_view v;
    if (!value(lines[1], "project=", v) || !PlainName(v) || OwnEntry(v)) return bad(lines[1]);
    j.project = std::string(v);
    if (checked) {
        if (lines[2].substr(5) != kContentHashName) return bad(lines[2]);
        j.form = JournalForm::Checked;
        j.hash = HashKind::Content;
    } else {
        j.form = JournalForm::Identities;
        j.hash = HashKind::Fnv1a;
    }
    if (forward) {
        Identity id;
        if (!entries::ParseIdentity(lines[4].substr(8), id)) return bad(lines[4]);
        j.forward = id;
    }
    const std::string_view beforeLine = lines[checked ? 3 : 2];
    if (!value(beforeLine, "before=", v)) return bad(beforeLine);
    if (v == "other") {
        j.before.exists = true;
    } else if (v != "none") {
        const std::size_t sp = v.find(' ');
        int64_t size = 0;
        if (sp == std::string_view::npos || !ParseInt64(v.substr(0, sp), size) || size < 0 ||
            !ParseHex(v.substr(sp + 1), j.before.hash))
            return bad(beforeLine);
        j.before.exists = j.before.regular = true;
        j.before.size = uint64_t(size);
    }
    // Each name once (a hash set: a journal may name hundreds of thousands).
    std::unordered_set<std::string_view> names;
    names.reserve(end - first);
    j.files.reserve(end - first);
    for (std::size_t i = first; i < end; ++i) {
        Staged f;
        bool identified = true;
        std::optional<Identity> id;
        if (!checked && (value(lines[i], "in=", v) || value(lines[i], "away=", v))) {
            f.in = lines[i][0] == 'i';
            identified = false;
        } else if (value(lines[i], "moved=", v)) {
            if (!TakeIdentity(v, id, false) || !TakeIdentity(v, f.old, true)) return bad(lines[i]);
            f.file = *id;
        } else if (value(lines[i], "taken=", v)) {
            f.in = false;
            if (!TakeIdentity(v, id, false)) return bad(lines[i]);
            f.file = *id;
        } else {
            return bad(lines[i]);
        }
        // Hashes of content only where this version names its hash.
        if (!checked && ((id && id->hash) || (f.old && f.old->hash))) return bad(lines[i]);
        // None the change may not move; and one version of the journal throughout.
        if (!MovableName(v, j.project) || !names.insert(v).second) return bad(lines[i]);
        if (i == first && !identified)
            j.form = JournalForm::Names;
        else if ((j.form == JournalForm::Names) == identified)
            return bad(lines[i]);
        f.name = std::string(v);
        j.files.push_back(std::move(f));
    }
    // Whole: as many files as it was written with, and the same bytes.
    if (checked) {
        const std::string_view check = lines[end];
        const std::size_t sp = value(check, kFilesKey, v) ? v.find(' ') : std::string_view::npos;
        int64_t count = 0;
        uint64_t hash = 0;
        if (sp == std::string_view::npos || !ParseInt64(v.substr(0, sp), count) || count < 0 ||
            !ParseHex(v.substr(sp + 1), hash)) {
            why = "its journal is damaged: it does not tell that it is whole (no line \"" +
                  std::string(kFilesKey) + "\" before its end)";
            return std::nullopt;
        }
        const std::size_t held = end - first;
        if (uint64_t(count) != held) {
            why = "its journal is damaged: it is not whole (it names " + std::to_string(held) + " of the " +
                  std::to_string(count) + " files it was written with)";
            return std::nullopt;
        }
        if (ContentHashOf(std::string_view(text).substr(0, std::size_t(check.data() - text.data()))) !=
            hash) {
            why = "its journal is damaged: its lines are not the ones it was written with";
            return std::nullopt;
        }
    }
    return j;
}

// Moves `name` of `from` to the same name in `to`, never over an entry there.
bool MoveEntry(int from, const std::string& name, int to) {
    if (::renameat2(from, name.c_str(), to, name.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag.
    if (entries::Exists(to, name)) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(from, name.c_str(), to, name.c_str()) == 0;
}

// Writes `text` as `name` in `dir` through a temporary file, synced, then the folder.
bool WriteDurably(int dir, std::string_view name, std::string_view text, int& err) {
    const std::string temp(kJournalTemp), target(name);
    UniqueFd fd(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    bool ok = fd.valid();
    for (std::size_t at = 0; ok && at < text.size();) {
        const ssize_t n = ::write(fd.get(), text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) at += std::size_t(n);
    }
    ok = ok && ::fsync(fd.get()) == 0;
    ok = fd.Close() && ok;
    ok = ok && ::renameat(dir, temp.c_str(), dir, target.c_str()) == 0;
    err = errno;
    if (!ok) {
        (void)::unlinkat(dir, temp.c_str(), 0);
        return false;
    }
    entries::Sync(dir);
    return true;
}

// Removes `name` of `dir` and makes that last.
bool RemoveDurably(int dir, std::string_view name) {
    const std::string n(name);
    if (::unlinkat(dir, n.c_str(), 0) != 0 && errno != ENOENT) return false;
    entries::Sync(dir);
    return true;
}

// The three folders of a change: the project folder, the staging folder and
// the folder of the replaced files in it.
struct Folders {
    int project, staged, aside;
};

// How a message names an entry of one of them.
std::string Named(const Folders& f, int dir, const std::string& name) {
    return (dir == f.project  ? "the project folder's \""
            : dir == f.staged ? "its \""
                              : "its replaced \"") +
           name + "\"";
}

// A step of a settlement: `name` moves from one folder to another.
struct Step {
    int from, to;
    std::string name;
};

// Runs the steps, then makes them last. False, with `why`, when one fails:
// a settlement run again starts from where it stopped.
bool RunSteps(const std::vector<Step>& steps, const Folders& f, std::string& why) {
    for (const Step& s : steps)
        if (!MoveEntry(s.from, s.name, s.to)) {
            why = "\"" + s.name + "\" cannot be moved back (" + ErrnoText(errno) + ")";
            return false;
        }
    entries::Sync(f.project);
    entries::Sync(f.staged);
    entries::Sync(f.aside);
    return true;
}

// Whether `name` of `dir` is nothing or a regular file (`there` tells
// which, `mine` whether it is this user's); false, with `why`, for anything
// else. An old file may be a colleague's (replaced in a folder both may
// write); a new one is this user's, made in its staging folder.
bool Look(const Folders& f, int dir, const std::string& name, bool& there, std::string& why,
          bool* mine = nullptr) {
    struct stat st {};
    const Kind k = entries::KindOf(dir, name, &st);
    there = k == Kind::File;
    if (mine) *mine = there && entries::Mine(st);
    if (k == Kind::File || k == Kind::None) return true;
    why = Named(f, dir, name) + " is not a file VOREN made";
    return false;
}

// Puts back what the journal's change moved, whatever point it reached: the
// new files into the staging folder, the old ones to their places. Each file
// is known by the identity the journal recorded when it was staged, wherever
// it is now (entries::HasIdentity, which a copy of the folder keeps): only a
// file that still has it moves, and every file the journal names must be
// found (the new one in the staging folder or, this user's, in its place;
// the old one, a colleague's too, aside or in its place). Nothing moves when an entry is in the way, is no
// file VOREN made or is not the file VOREN staged; a roll-back cut short is
// run again to the same end. False, with `why`, when it cannot be done.
bool RollBack(const JournalData& j, const Folders& f, std::string& why) {
    std::vector<Step> steps;
    for (const Staged& e : j.files) {
        const std::string& name = e.name;
        bool s = false, p = false, a = false, placedMine = false;
        if ((e.in && !Look(f, f.staged, name, s, why)) || !Look(f, f.project, name, p, why, &placedMine) ||
            !Look(f, f.aside, name, a, why))
            return false;
        // Whether the place in the project folder is free once the steps ran.
        bool free = !p;
        if (e.in) {
            if (s && !entries::HasIdentity(f.staged, name, e.file)) {
                why = Named(f, f.staged, name) + " is not the file VOREN staged";
                return false;
            }
            if (!s) {
                if (!p || !entries::HasIdentity(f.project, name, e.file)) {
                    why = p ? Named(f, f.project, name) +
                                  " is not the file VOREN moved in, and the staging folder holds no such file"
                            : "the new \"" + name + "\" is neither in the staging folder nor in its place";
                    return false;
                }
                // What goes back into the staging folder is removed with it.
                if (!placedMine) {
                    why = Named(f, f.project, name) + " is not a file VOREN made";
                    return false;
                }
                steps.push_back({f.project, f.staged, name});
                free = true;
            }
        }
        const std::optional<Identity> old = e.in ? e.old : std::optional<Identity>(e.file);
        if (!old) {
            // Nothing was moved aside under this name.
            if (a) {
                why = Named(f, f.aside, name) + " is not a file VOREN moved aside";
                return false;
            }
            continue;
        }
        if (a) {
            if (!entries::HasIdentity(f.aside, name, *old)) {
                why = Named(f, f.aside, name) + " is not the file VOREN moved aside";
                return false;
            }
            if (!free) {
                why = "a file stands where the old \"" + name + "\" must return";
                return false;
            }
            steps.push_back({f.aside, f.project, name});
        } else if (free || !entries::HasIdentity(f.project, name, *old)) {
            why = "the old \"" + name + "\" is neither among the replaced files nor in its place";
            return false;
        }
    }
    return RunSteps(steps, f, why);
}

// A committed change is complete: the mark that every file moved is there,
// every new file is in its place, and the replaced files that go with the
// staging folder are the ones VOREN moved aside.
bool Complete(const JournalData& j, const Folders& f, std::string& why) {
    if (entries::KindOf(f.staged, std::string(StagedMoveDone)) != Kind::File) {
        why = "the project file was written since, but the change was not complete then";
        return false;
    }
    for (const Staged& e : j.files) {
        if (e.in && (entries::Exists(f.staged, e.name) || !entries::HasIdentity(f.project, e.name, e.file))) {
            why = "the project file was written since, but the new \"" + e.name + "\" is not in its place";
            return false;
        }
        if (!entries::Exists(f.aside, e.name)) continue;
        const std::optional<Identity> old = e.in ? e.old : std::optional<Identity>(e.file);
        if (!old || !entries::HasIdentity(f.aside, e.name, *old)) {
            why = Named(f, f.aside, e.name) + " is not the file VOREN moved aside";
            return false;
        }
    }
    return true;
}

// ---- journals of the Names form (earlier versions)
//
// They tell the files of a change by name only. Such a journal is the
// program's own where every name it holds is one the program writes for its
// project (IsProjectFileName); it is then settled as the version that wrote
// it settled it: by where the names are.

// The names of the journal that are none of its project's files.
std::vector<std::string> ForeignNames(const JournalData& j) {
    std::vector<std::string> out;
    constexpr std::string_view kExt = ".vpj";
    const bool project =
        j.project.size() > kExt.size() &&
        SameNameNoCase(std::string_view(j.project).substr(j.project.size() - kExt.size()), kExt);
    const std::string id = project ? j.project.substr(0, j.project.size() - kExt.size()) : std::string();
    for (const Staged& e : j.files)
        if (!project || !IsProjectFileName(id, e.name)) out.push_back(e.name);
    return out;
}

// Nothing of the change moved: every new file is still in the staging
// folder and nothing was moved aside.
bool NothingMoved(const JournalData& j, const Folders& f) {
    return entries::Names(f.aside).empty() &&
           std::all_of(j.files.begin(), j.files.end(), [&](const Staged& e) {
               return !e.in || entries::KindOf(f.staged, e.name) == Kind::File;
           });
}

// Puts back a change of the Names form: a new file that is no longer in the
// staging folder left it only for its place, and goes back; an old file
// aside returns to its place, which must then be free. Nothing moves when an
// entry is in the way or is no file VOREN made.
bool RollBackByNames(const JournalData& j, const Folders& f, std::string& why) {
    std::vector<Step> steps;
    for (const Staged& e : j.files) {
        bool s = false, p = false, a = false, placedMine = false;
        if ((e.in && !Look(f, f.staged, e.name, s, why)) || !Look(f, f.project, e.name, p, why, &placedMine) ||
            !Look(f, f.aside, e.name, a, why))
            return false;
        if (e.in && !s && p) {
            // What goes back into the staging folder is removed with it.
            if (!placedMine) {
                why = Named(f, f.project, e.name) + " is not a file VOREN made";
                return false;
            }
            steps.push_back({f.project, f.staged, e.name});
            p = false;
        }
        if (!a) continue;
        if (p) {
            why = "a file stands where the old \"" + e.name + "\" must return";
            return false;
        }
        steps.push_back({f.aside, f.project, e.name});
    }
    return RunSteps(steps, f, why);
}

// A committed change of the Names form is complete when every new file is in
// its place and none is left in the staging folder. Without the mark that
// every file moved (the earliest of those versions wrote none) every file
// taken away must have left its place too.
bool CompleteByNames(const JournalData& j, const Folders& f, std::string& why) {
    const bool marked = entries::KindOf(f.staged, std::string(StagedMoveDone)) == Kind::File;
    for (const Staged& e : j.files) {
        if (e.in && (entries::Exists(f.staged, e.name) || entries::KindOf(f.project, e.name) != Kind::File)) {
            why = "the project file was written since, but the new \"" + e.name + "\" is not in its place";
            return false;
        }
        if (!e.in && !marked && entries::Exists(f.project, e.name)) {
            why = "the project file was written since, but the change was not complete then";
            return false;
        }
    }
    return true;
}

// Completes a change committed by its journal, whatever point it reached:
// every new file still in the staging folder goes to its place (the old file
// there, when it is the one VOREN recorded, aside first), every file to take
// away that is still in its place goes aside, and the new project file
// replaces the old one last. Each file is known by the identity the journal
// recorded: a new file must be found staged or in its place, and nothing
// moves when an entry is in the way or is not the file VOREN staged. A
// completion cut short is run again to the same end. False, with `why`, when
// it cannot be done.
bool RollForward(const JournalData& j, const Folders& f, std::string& why) {
    std::vector<Step> steps;
    for (const Staged& e : j.files) {
        bool s = false, p = false;
        if ((e.in && !Look(f, f.staged, e.name, s, why)) || !Look(f, f.project, e.name, p, why)) return false;
        if (!e.in) {
            // Still in its place: aside; else it went aside before.
            if (p && entries::HasIdentity(f.project, e.name, e.file)) steps.push_back({f.project, f.aside, e.name});
            continue;
        }
        if (s) {
            if (!entries::HasIdentity(f.staged, e.name, e.file)) {
                why = Named(f, f.staged, e.name) + " is not the file VOREN staged";
                return false;
            }
            if (p) {
                if (!e.old || !entries::HasIdentity(f.project, e.name, *e.old)) {
                    why = Named(f, f.project, e.name) + " is not the file VOREN was to replace";
                    return false;
                }
                steps.push_back({f.project, f.aside, e.name});
            }
            steps.push_back({f.staged, f.project, e.name});
        } else if (!p || !entries::HasIdentity(f.project, e.name, e.file)) {
            why = "the new \"" + e.name + "\" is neither in the staging folder nor in its place";
            return false;
        }
    }
    bool s = false, p = false;
    if (!Look(f, f.staged, j.project, s, why) || !Look(f, f.project, j.project, p, why)) return false;
    const bool projectStaged = s && entries::HasIdentity(f.staged, j.project, *j.forward);
    if (!projectStaged && (s || !p || !entries::HasIdentity(f.project, j.project, *j.forward))) {
        why = s ? Named(f, f.staged, j.project) + " is not the project file VOREN staged"
                : "the new project file \"" + j.project + "\" is neither in the staging folder nor in its place";
        return false;
    }
    for (const Step& st : steps)
        if (!MoveEntry(st.from, st.name, st.to)) {
            why = "\"" + st.name + "\" cannot be moved into place (" + ErrnoText(errno) + ")";
            return false;
        }
    entries::Sync(f.aside);
    entries::Sync(f.staged);
    // The project file replaces the old one by the one rename a save makes.
    if (projectStaged && ::renameat(f.staged, j.project.c_str(), f.project, j.project.c_str()) != 0) {
        why = "the project file \"" + j.project + "\" cannot be moved into place (" + ErrnoText(errno) + ")";
        return false;
    }
    entries::Sync(f.project);
    entries::Sync(f.staged);
    return true;
}

enum class Settlement {
    Done,      // nothing is left to settle: the staging folder may go
    Unsettled, // its journal or its files cannot be judged; everything stays as it is
    Refused,   // the project may not be written here; everything stays as it is
    Deferred,  // another VOREN holds the project file: it settles it
};

// Settles the change left in the staging folder `staged` (held by the
// caller) of the project folder `folder`: put back when the project file
// still holds what it held before, finished when it was written since and
// the change was complete; then the journal goes. `rolledBack`, when given,
// tells which of the two a settled journal had (unset without a journal).
Settlement Settle(int folder, const fs::path& folderPath, int staged, std::string& why,
                  std::optional<bool>* rolledBack = nullptr) {
    if (!entries::Exists(staged, std::string(StagedMoveJournal)))
        return Settlement::Done; // nothing was moved
    const std::optional<JournalData> j = ReadJournal(staged, why);
    if (!j) return Settlement::Unsettled;
    const std::string asideName(StagedMoveAside);
    const Kind ak = entries::KindOf(staged, asideName);
    const UniqueFd aside = ak == Kind::Folder ? entries::OpenSubfolder(staged, asideName) : UniqueFd();
    if (!aside.valid()) {
        why = ak == Kind::None ? "its folder \"" + asideName + "\" of the replaced files is missing"
                               : "its \"" + asideName + "\" is not a folder VOREN made";
        return Settlement::Unsettled;
    }
    // No other VOREN writes the project file while its state is judged: one
    // that holds the project settles its own change. A project this program
    // may not write for another reason (no lock can be had, a bad lock file)
    // leaves the change unsettled, and says so.
    const ProjectClaim claim = ProjectClaim::Take(folderPath / j->project);
    if (!claim.MayWrite()) {
        if (claim.HeldByAnother()) return Settlement::Deferred;
        why = "its project file \"" + j->project + "\" may not be written here (" + claim.Refusal() + ")";
        return Settlement::Refused;
    }
    const std::optional<FileState> now = ReadState(folder, j->project, j->hash);
    if (!now) {
        why = "its project file \"" + j->project + "\" cannot be read";
        return Settlement::Unsettled;
    }
    const Folders f{folder, staged, aside.get()};
    const bool names = j->form == JournalForm::Names;
    bool back = !j->forward && *now == j->before;
    if (j->forward) {
        // Committed by its journal: completed.
        if (!RollForward(*j, f, why)) return Settlement::Unsettled;
    } else if (names && NothingMoved(*j, f)) {
        // Nothing of the project changed: the staging folder just goes.
        back = true;
    } else if (const std::vector<std::string> foreign = names ? ForeignNames(*j) : std::vector<std::string>();
               !foreign.empty()) {
        why = "its journal, written by an earlier version of VOREN, names \"" + foreign.front() +
              "\", which is none of the files VOREN writes for the project \"" + j->project + "\"";
        return Settlement::Unsettled;
    } else if (back) {
        // Not committed: everything goes back.
        if (!(names ? RollBackByNames(*j, f, why) : RollBack(*j, f, why))) return Settlement::Unsettled;
    } else if (!now->exists || !now->regular) {
        why = "its project file \"" + j->project + "\" is " + (now->exists ? "not a file" : "missing");
        return Settlement::Unsettled;
    } else if (!(names ? CompleteByNames(*j, f, why) : Complete(*j, f, why))) {
        return Settlement::Unsettled;
    }
    if (!RemoveDurably(staged, StagedMoveJournal)) {
        why = "its journal cannot be removed (" + ErrnoText(errno) + ")";
        return Settlement::Unsettled;
    }
    if (rolledBack) *rolledBack = back;
    return Settlement::Done;
}

// Removes the entries of `dir`, a settled staging folder of this user's or a
// folder in it (the links themselves, never what they name; folders with
// their content). Nothing but this user's VOREN puts anything into its
// private folder: a colleague's file in it is an old file that a committed
// change moved aside.
void RemoveContent(int dir, int depth) {
    for (const std::string& entry : entries::Names(dir)) {
        const Kind k = entries::KindOf(dir, entry);
        if (k == Kind::Folder && depth < 16) {
            if (const UniqueFd sub = entries::OpenSubfolder(dir, entry); sub.valid())
                RemoveContent(sub.get(), depth + 1);
            (void)::unlinkat(dir, entry.c_str(), AT_REMOVEDIR);
        } else if (k == Kind::File || k == Kind::Other) {
            (void)::unlinkat(dir, entry.c_str(), 0);
        }
    }
}

// Removes a settled staging folder `name` (held as `staged`) of `folder`:
// what is left in it, then the folder itself while its name still names it.
void RemoveSettled(int folder, const std::string& name, int staged) {
    RemoveContent(staged, 0);
    struct stat held {
    }, named{};
    if (::fstat(staged, &held) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        (void)::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
}

// Settles and removes the staging folder `name` of `folder` when no live
// owner holds it; a folder of an earlier version's form only when it holds a
// journal (without one, nothing tells it from a folder of the user's). False,
// with `why`, when it is one that cannot be settled, and `remedy` when the
// user can settle it by its files. `rolledBack` as Settle gives it.
bool SweepStagingFolder(int folder, const fs::path& folderPath, const std::string& name, bool earlierForm,
                        std::string& why, std::string& remedy, std::optional<bool>* rolledBack = nullptr) {
    struct stat seen {};
    const Kind k = entries::KindOf(folder, name, &seen);
    // A file or a link of that name is no staging folder (a link is never followed).
    if (k != Kind::Folder) return true;
    // Another user's change is settled by that user's VOREN, which alone may
    // act on its journal (and open its private folder).
    if (!entries::Mine(seen)) {
        why = "it belongs to another user (user id " + std::to_string(seen.st_uid) +
              "), whose VOREN settles it when it opens the project";
        return false;
    }
    const UniqueFd staged = entries::OpenSubfolder(folder, name);
    struct stat held {};
    if (!staged.valid() || ::fstat(staged.get(), &held) != 0 || held.st_ino != seen.st_ino ||
        held.st_dev != seen.st_dev)
        return true; // gone or replaced since: looked at again next time
    if (earlierForm && !entries::Exists(staged.get(), std::string(StagedMoveJournal))) return true;
    // A live owner (in this process or another) holds its folder locked.
    // Where no lock can be had, whether another VOREN is still at work in it
    // cannot be told: it is settled only where this VOREN is taken to be the
    // only one (a change left in it is said); else a change left in it
    // stays, named, and the project is neither opened nor saved over it. A
    // folder without a journal has changed nothing of the project's: it is
    // then left alone.
    int err = 0;
    const entries::Holder holder = entries::LockEntry(staged.get(), &err);
    if (holder == entries::Holder::Held) return true;
    bool unlocked = false;
    if (holder != entries::Holder::Free) {
        const bool journal = entries::Exists(staged.get(), std::string(StagedMoveJournal));
        if (holder == entries::Holder::Unknown && UnlockedWritesAllowed()) {
            unlocked = journal;
        } else if (!journal) {
            return true;
        } else {
            why = "no lock can be had on it (" + entries::NoLockText(err) +
                  "), so whether another VOREN is still at work in it cannot be told" +
                  (holder == entries::Holder::Unseen
                       ? std::string()
                       : std::string("; where no other VOREN uses the project, ") + UnlockedWritesVariable +
                             "=1 lets a batch settle it");
            return false;
        }
    }
    switch (Settle(folder, folderPath, staged.get(), why, rolledBack)) {
    case Settlement::Done:
        RemoveSettled(folder, name, staged.get());
        if (unlocked)
            ReportToUser(koWarning, "Warning: The staging folder " + (folderPath / name).string() +
                                        " was settled without a lock (" + entries::NoLockText(err) +
                                        "): this VOREN is taken to be the only one that uses the project");
        return true;
    case Settlement::Deferred:
        return true;
    case Settlement::Unsettled:
        remedy = std::string(StagedMoveRemedy);
        break;
    case Settlement::Refused:
        break;
    }
    return false;
}

// The word of a kind in the names of its staging folders: its prefix
// without "." and "-".
std::string_view StagingWord(StagingKind kind) {
    std::string_view w = StagingPrefix(kind);
    if (w.starts_with('.')) w.remove_prefix(1);
    if (w.ends_with('-')) w.remove_suffix(1);
    return w;
}

// How `name` names a staging folder of `kind`, if it does.
enum class StagingForm { None, Now, Earlier };
StagingForm FormOf(std::string_view name, StagingKind kind) {
    if (IsStagingFolderName(name, kind)) return StagingForm::Now;
    if (kind != StagingKind::Run && IsStagingName(name, StagingPrefix(kind))) return StagingForm::Earlier;
    return StagingForm::None;
}

// Files VOREN writes in a project folder, whose temporary files a killed
// save may leave: the project's own files (named after its Id), the voxel
// geometry's tables, the data-exchange file and the console copies
// ("<macro>-output-<start tag>.rtf").
bool ProjectFolderFile(std::string_view target, std::string_view id) {
    if (target.size() > id.size() && SameNameNoCase(target.substr(0, id.size()), id)) return true;
    for (std::string_view fixed : {"Density.bin", "Material.bin", "DEX.xml"})
        if (target == fixed) return true;
    constexpr std::string_view kOutput = "-output-", kRtf = ".rtf";
    const std::size_t at = target.rfind(kOutput);
    return at != std::string_view::npos && target.size() > at + kOutput.size() + kRtf.size() &&
           SameNameNoCase(target.substr(target.size() - kRtf.size()), kRtf) &&
           IsMacroStartTag(
               target.substr(at + kOutput.size(), target.size() - at - kOutput.size() - kRtf.size()));
}

} // namespace

std::string_view StagingPrefix(StagingKind kind) {
    switch (kind) {
    case StagingKind::Slabs:
        return ".slabs-";
    case StagingKind::CTImport:
        return ".ctimport-";
    case StagingKind::StructImport:
        return ".strimport-";
    case StagingKind::Water:
        return ".water-";
    case StagingKind::Results:
        return ".results-";
    case StagingKind::Save:
        return ".prjsave-";
    case StagingKind::Run:
        return ".simrun-";
    }
    return ".staging-";
}

bool IsStagingFolderName(std::string_view name, StagingKind kind) {
    std::string_view target;
    return IsTemporaryName(name, &target) && target == StagingWord(kind);
}

// ---- staging folders

StagingFolder::StagingFolder(const fs::path& projectFolder, StagingKind kind)
    : parent_(projectFolder), parentFd_(entries::OpenFolder(projectFolder)) {
    if (!parentFd_.valid()) return;
    for (const std::string& name : entries::Names(parentFd_.get())) {
        std::string why, remedy;
        if (const StagingForm form = FormOf(name, kind); form != StagingForm::None)
            (void)SweepStagingFolder(parentFd_.get(), parent_, name, form == StagingForm::Earlier, why,
                                     remedy);
    }
    // Locked, and checked to be still there: a sweep may take a new folder
    // before its lock, never after.
    for (int i = 0; i < StagingNameTries; ++i) {
        const std::string name = TemporaryName(StagingWord(kind));
        if (::mkdirat(parentFd_.get(), name.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return;
        }
        StagingTesting::RunNamedHook(parent_ / name);
        UniqueFd fd = entries::OpenSubfolder(parentFd_.get(), name);
        if (!fd.valid()) {
            if (errno == ENOENT) continue; // a sweep took it
            (void)::unlinkat(parentFd_.get(), name.c_str(), AT_REMOVEDIR);
            return;
        }
        struct stat mine {
        }, named{};
        // Where no lock can be had the folder is made all the same: this
        // program knows it as its own, and another VOREN leaves it alone
        // unless told that it is the only one.
        const bool locked = entries::LockEntry(fd.get()) != entries::Holder::Held;
        if (locked && ::fstat(fd.get(), &mine) == 0 &&
            ::fstatat(parentFd_.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            mine.st_dev == named.st_dev && mine.st_ino == named.st_ino) {
            dir_ = parent_ / name;
            fd_ = std::move(fd);
            return;
        }
    }
}

StagingFolder::~StagingFolder() {
    if (!fd_.valid()) return;
    // A change whose undo failed half way keeps its journal: it is settled
    // again, and the folder stays for the next sweep when that fails too.
    std::string why;
    if (Settle(parentFd_.get(), parent_, fd_.get(), why) == Settlement::Done)
        RemoveSettled(parentFd_.get(), dir_.filename().string(), fd_.get());
}

// ---- the change

StagedMove::StagedMove(const StagingFolder& staging, fs::path projectFile)
    : staging_(staging), project_(std::move(projectFile)) {}

StagedMove::~StagedMove() {
    Undo();
}

void StagedMove::TakeAway(const std::vector<fs::path>& files) {
    for (const fs::path& f : files) {
        std::error_code ec;
        if (!fs::equivalent(f.parent_path(), staging_.ProjectFolder(), ec) || ec) continue;
        const std::string name = f.filename().string();
        if (std::find(away_.begin(), away_.end(), name) == away_.end()) away_.push_back(name);
    }
}

bool StagedMove::MoveIn(std::string& error) {
    forward_ = false;
    return Move(error);
}

bool StagedMove::Commit(std::string& error) {
    forward_ = true;
    return Move(error);
}

bool StagedMove::Move(std::string& error) {
    const int folder = staging_.ProjectFolderFd(), staged = staging_.Fd();
    const fs::path& where = staging_.ProjectFolder();
    if (staged < 0 || folder < 0) {
        error = where.string() + ": no staging folder";
        return false;
    }
    std::error_code ec;
    const std::string project = project_.filename().string();
    if (!fs::equivalent(project_.parent_path(), where, ec) || ec || !PlainName(project)) {
        error = project_.string() + ": not a file of the folder " + where.string();
        return false;
    }
    std::vector<std::string> names;
    for (const std::string& name : entries::Names(staged))
        if (!OwnEntry(name) && entries::KindOf(staged, name) == Kind::File) names.push_back(name);
    // A change committed by its journal has its project file staged with it.
    std::optional<Identity> forward;
    if (forward_) {
        std::erase(names, project);
        forward = entries::IdentityOf(staged, project);
        if (!forward) {
            error = (staging_.Path() / project).string() + ": the new project file is not staged";
            return false;
        }
        // Its rename must be able to replace what stands under its name.
        if (const Kind k = entries::KindOf(folder, project); k != Kind::None && k != Kind::File) {
            error = project_.string() + ": not a file VOREN may replace (" + EntryText(folder, project) + ")";
            return false;
        }
    }
    // What is replaced goes aside anyway; what is not there does not move.
    std::erase_if(away_, [&](const std::string& n) {
        return std::binary_search(names.begin(), names.end(), n) || entries::KindOf(folder, n) != Kind::File;
    });
    for (const std::vector<std::string>* list : {&names, &away_})
        for (const std::string& name : *list)
            if (!MovableName(name, project)) {
                error = (where / name).string() + ": a name the journal cannot hold";
                return false;
            }
    // Every file that moves, as it is now: the journal knows them by it. A
    // regular file is replaced by rename whoever owns it (a colleague's, in a
    // folder both may write); a link, a folder or anything else under the
    // name is not.
    JournalData j;
    j.project = project;
    j.forward = forward;
    for (const std::string& name : names) {
        Staged f{name, true, {}, {}};
        struct stat st {};
        const std::optional<Identity> file = entries::IdentityOf(staged, name);
        const Kind there = entries::KindOf(folder, name, &st);
        if (!file) {
            error = (staging_.Path() / name).string() + ": not a file VOREN may move (" +
                    EntryText(staged, name) + ")";
            return false;
        }
        if (there != Kind::None && there != Kind::File) {
            error = (where / name).string() + ": not a file VOREN may replace (" + EntryText(st) + ")";
            return false;
        }
        f.file = *file;
        if (there == Kind::File) {
            f.old = entries::IdentityOf(st);
            // Where size and time cannot tell the new file from the old one,
            // their contents do.
            if (f.old->size == f.file.size && f.old->mtimeSec == f.file.mtimeSec &&
                f.old->mtimeNsec == f.file.mtimeNsec &&
                (!entries::AddContentHash(staged, name, f.file) ||
                 !entries::AddContentHash(folder, name, *f.old))) {
                error = (where / name).string() + ": cannot be read";
                return false;
            }
        }
        j.files.push_back(std::move(f));
    }
    for (const std::string& name : away_) {
        const std::optional<Identity> file = entries::IdentityOf(folder, name);
        if (!file) {
            error =
                (where / name).string() + ": not a file VOREN may replace (" + EntryText(folder, name) + ")";
            return false;
        }
        j.files.push_back(Staged{name, false, *file, {}});
    }
    const std::string asideName(StagedMoveAside);
    if (::mkdirat(staged, asideName.c_str(), 0700) != 0 && errno != EEXIST) {
        error = (staging_.Path() / asideName).string() + ": " + ErrnoText(errno);
        return false;
    }
    aside_ = entries::KindOf(staged, asideName) == Kind::Folder ? entries::OpenSubfolder(staged, asideName)
                                                                : UniqueFd();
    if (!aside_.valid()) {
        error = (staging_.Path() / asideName).string() + ": not a folder";
        return false;
    }
    const std::optional<FileState> before = ReadState(folder, project, HashKind::Content);
    if (!before) {
        error = project_.string() + ": cannot be read";
        return false;
    }
    j.before = *before;
    // What the journal commits lasts before it: every staged file synced.
    if (forward_) {
        names.push_back(project);
        for (const std::string& name : names) {
            const UniqueFd fd(::openat(staged, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
            if (!fd.valid() || (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS)) {
                error = "Cannot write file " + (staging_.Path() / name).string() + ": " + ErrnoText(errno);
                return false;
            }
        }
        entries::Sync(staged);
    }
    if (int err = 0; !WriteDurably(staged, StagedMoveJournal, JournalText(j), err)) {
        error = "Cannot write file " + (staging_.Path() / StagedMoveJournal).string() + ": " + ErrnoText(err);
        return false;
    }
    journal_ = true;
    if (forward_) {
        // Committed: from now on the change is completed, never put back.
        committed_ = true;
        const Folders f{folder, staged, aside_.get()};
        std::string why;
        completed_ = RollForward(j, f, why);
        if (completed_ && RemoveDurably(staged, StagedMoveJournal)) journal_ = false;
        if (!completed_) error = why;
        return true;
    }

    auto fail = [&](const std::string& name) {
        error = (where / name).string() + ": " + ErrnoText(errno);
        Undo();
        return false;
    };
    // A file that is no longer the one the journal names is not moved.
    auto changed = [&](const std::string& name) {
        error = (where / name).string() + ": changed while it was being replaced";
        Undo();
        return false;
    };
    for (const Staged& f : j.files) {
        const std::string& name = f.name;
        if (!f.in) {
            if (!entries::HasIdentity(folder, name, f.file)) return changed(name);
            if (!MoveEntry(folder, name, aside_.get())) return fail(name);
            moved_.push_back(Entry{name, false, true, f.file});
            continue;
        }
        if (!entries::HasIdentity(staged, name, f.file)) return changed(name);
        Entry e{name, true, false, f.file};
        if (f.old) {
            if (!entries::HasIdentity(folder, name, *f.old)) return changed(name);
            if (!MoveEntry(folder, name, aside_.get())) return fail(name);
            e.replaced = true;
        }
        if (!MoveEntry(staged, name, folder)) {
            const int err = errno;
            if (e.replaced && !MoveEntry(aside_.get(), name, folder)) stuck_ = true;
            errno = err;
            return fail(name);
        }
        moved_.push_back(std::move(e));
    }
    // The moves last, then the mark that they are complete, before the
    // project file that commits them.
    entries::Sync(folder);
    entries::Sync(staged);
    entries::Sync(aside_.get());
    const std::string done(StagedMoveDone);
    UniqueFd mark(::openat(staged, done.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!mark.valid() || !mark.Close()) {
        error = (staging_.Path() / done).string() + ": " + ErrnoText(errno);
        Undo();
        return false;
    }
    entries::Sync(staged);
    return true;
}

std::vector<fs::path> StagedMove::Placed() const {
    std::vector<fs::path> out;
    for (const Entry& e : moved_)
        if (e.in) out.push_back(staging_.ProjectFolder() / e.name);
    return out;
}

void StagedMove::Keep() {
    if (committed_) return;
    moved_.clear();
    // Committed: a staging folder without a journal just goes.
    if (journal_ && RemoveDurably(staging_.Fd(), StagedMoveJournal)) journal_ = false;
}

void StagedMove::Undo() {
    if (committed_ || (moved_.empty() && !journal_)) return;
    const int folder = staging_.ProjectFolderFd(), staged = staging_.Fd();
    // The change is no longer complete before anything moves back.
    if (journal_) (void)RemoveDurably(staged, StagedMoveDone);
    bool ok = true;
    // In the reverse order of the moves.
    for (auto it = moved_.rbegin(); it != moved_.rend(); ++it) {
        // Only the file that moved in goes back (another in its place is
        // someone's, not the staging folder's); the old file stays aside
        // rather than go over it.
        if (it->in &&
            (!entries::HasIdentity(folder, it->name, it->file) || !MoveEntry(folder, it->name, staged))) {
            ok = false;
            continue;
        }
        if (it->replaced && !MoveEntry(aside_.get(), it->name, folder)) ok = false;
    }
    moved_.clear();
    entries::Sync(folder);
    entries::Sync(staged);
    entries::Sync(aside_.get());
    // Everything is back: nothing is left to settle. Else the journal stays
    // for the owner of the staging folder and the sweep.
    if (!ok) stuck_ = true;
    if (journal_ && !stuck_ && RemoveDurably(staged, StagedMoveJournal)) journal_ = false;
}

// ---- the sweep

std::vector<UnsettledFolder> SettleProjectFolder(const fs::path& folder, std::string_view projectId,
                                                 std::vector<SettledChange>* settled) {
    std::vector<UnsettledFolder> unsettled;
    const UniqueFd dir = entries::OpenFolder(folder);
    if (!dir.valid()) return unsettled;
    for (const std::string& name : entries::Names(dir.get()))
        for (const StagingKind kind : AllStagingKinds) {
            const StagingForm form = FormOf(name, kind);
            if (form == StagingForm::None) continue;
            std::string why, remedy;
            std::optional<bool> rolledBack;
            if (!SweepStagingFolder(dir.get(), folder, name, form == StagingForm::Earlier, why, remedy,
                                    &rolledBack))
                unsettled.push_back({folder / name, why, remedy});
            else if (settled && rolledBack)
                settled->push_back({kind, *rolledBack});
            break;
        }
    // The temporary files of a project another VOREN holds are its own business.
    if (!projectId.empty() &&
        ProjectClaim::Take(ProjectSaveFile(folder.string(), std::string(projectId))).MayWrite())
        RemoveAbandonedTemporaries(
            dir.get(), [&](std::string_view target) { return ProjectFolderFile(target, projectId); });
    return unsettled;
}

std::string UnsettledText(const UnsettledFolder& u) {
    return "The staging folder " + u.Folder.string() + " cannot be settled: " + u.Why +
           ". It and the project's files are left as they are." + (u.Remedy.empty() ? "" : " " + u.Remedy);
}

// ---- what a settlement tells

namespace {

// What the user knows a change of each kind as; the kinds a command's own
// change has come first, those of the save that commits it after.
struct ChangeName {
    StagingKind Kind;
    std::string_view Text;
};
constexpr ChangeName kChangeNames[] = {
    {StagingKind::CTImport, "CT import"},
    {StagingKind::Slabs, "making of the slab phantom"},
    {StagingKind::StructImport, "structure import"},
    {StagingKind::Water, "save of the project (its water phantom becoming a CT model)"},
    {StagingKind::Results, "save of the project (with the deletion of its outdated results)"},
    {StagingKind::Save, "save of the project"},
    {StagingKind::Run, "end of the simulation run (its results and the project file that claims them)"},
};

} // namespace

std::vector<std::string> SettledTexts(const std::vector<SettledChange>& settled) {
    std::vector<std::string> lines;
    for (const bool back : {true, false}) {
        for (const ChangeName& n : kChangeNames) {
            const bool found = std::any_of(settled.begin(), settled.end(), [&](const SettledChange& c) {
                return c.Kind == n.Kind && c.RolledBack == back;
            });
            if (!found) continue;
            lines.push_back("The interrupted " + std::string(n.Text) +
                            (back ? " was rolled back: the project is as it was before it."
                                  : " was completed: the project is as it is after it."));
            break;
        }
    }
    return lines;
}

} // namespace voren
