#pragma once
// What a folder holds, as the tests that kill a change compare it: its
// entries with their content, the program's own hidden entries in it, and
// whether a change cut short waits there to be settled.
#include "model/StagedMove.h"
#include "support/testsupport.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vtest {

// Every entry under `dir` (relative name -> content), folders as
// "<folder>", but for the files `skip` holds; none where there is no `dir`.
inline std::map<std::string, std::string>
Tree(const std::filesystem::path& dir, const std::function<bool(const std::filesystem::path&)>& skip = {}) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    if (!fs::exists(dir)) return out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), dir).string();
        if (it->is_directory())
            out[rel] = "<folder>";
        else if (!skip || !skip(it->path()))
            out[rel] = readFile(it->path());
    }
    return out;
}

// The program's own hidden entries in `dir`: staging folders and temporary files.
inline std::vector<std::string> HiddenEntries(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().front() == '.') out.push_back(e.path().filename().string());
    return out;
}

// Whether a staging folder of `dir` holds a journal: a change cut short that
// the next open settles.
inline bool HoldsJournal(const std::filesystem::path& dir) {
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_directory() && !e.is_symlink() && std::filesystem::exists(e.path() / voren::StagedMoveJournal))
            return true;
    return false;
}

// The FNV-1a hash (64 bits) of `text` in 16 hex digits, as a staging
// journal records the project file ("before=<size> <hash>").
inline std::string Fnv1aHex(const std::string& text) {
    uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

} // namespace vtest
