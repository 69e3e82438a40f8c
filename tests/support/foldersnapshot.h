#pragma once
// What a folder holds, as a text to compare: every entry below it (sorted),
// its kind, size and modification time, and the folder's own time, which
// any file made or removed in it changes.
#include <filesystem>
#include <map>
#include <string>

#include <sys/stat.h>

namespace vtest {

inline std::string FolderSnapshot(const std::filesystem::path& folder) {
    const auto line = [](const std::filesystem::path& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) return std::string("missing");
        return std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
               std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    };
    std::map<std::string, std::string> entries;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        entries[std::filesystem::relative(e.path(), folder).string()] = line(e.path());
    std::string out = ". " + line(folder) + "\n";
    for (const auto& [name, what] : entries) out += name + " " + what + "\n";
    return out;
}

} // namespace vtest
