// Shared helpers of the libFuzzer targets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace voren::fuzz {

// The input split into lines at LF (a CR before it kept, as readers see it).
inline std::vector<std::string> Lines(const uint8_t* data, size_t size) {
    std::vector<std::string> out;
    std::string cur;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            out.push_back(std::move(cur));
            cur.clear();
        } else {
            cur.push_back(static_cast<char>(data[i]));
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

// The input cut at every occurrence of `marker` (at most `most` parts; the
// last one takes the rest).
inline std::vector<std::string> Parts(const uint8_t* data, size_t size, const std::string& marker,
                                      size_t most) {
    std::vector<std::string> out;
    const char* p = reinterpret_cast<const char*>(data);
    const char* const end = p + size;
    while (out.size() + 1 < most) {
        const void* hit = ::memmem(p, static_cast<size_t>(end - p), marker.data(), marker.size());
        if (!hit) break;
        const char* at = static_cast<const char*>(hit);
        out.emplace_back(p, at);
        p = at + marker.size();
    }
    out.emplace_back(p, end);
    return out;
}

// A scratch folder of this process, made once and removed at exit.
struct ScratchFolder {
    std::filesystem::path dir;
    ScratchFolder() : dir(std::filesystem::temp_directory_path() / ("voren-fuzz-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir);
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};
inline const std::filesystem::path& ScratchDir() {
    static const ScratchFolder folder;
    return folder.dir;
}

// Writes the input as ScratchDir()/name and returns its path.
inline std::filesystem::path WriteInput(const std::filesystem::path& name, const uint8_t* data, size_t size) {
    auto p = ScratchDir() / name;
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return p;
}

inline std::filesystem::path WriteInput(const std::filesystem::path& name, std::string_view bytes) {
    return WriteInput(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The bytes of a file; empty when it cannot be read.
inline std::string FileBytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Aborts (a finding) when a contract does not hold.
inline void Check(bool ok, const char* what) {
    if (!ok) {
        std::fputs(what, stderr);
        std::fputc('\n', stderr);
        std::abort();
    }
}

} // namespace voren::fuzz
