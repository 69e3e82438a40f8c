#include "model/PathsConfig.h"

#include "model/FileUtils.h"
#include "model/TextFile.h"
#include "model/UiServices.h"

#include <algorithm>
#include <cstdlib>

namespace voren {

namespace {

ProgramPaths& MutablePaths() {
    static ProgramPaths paths = [] {
        ProgramPaths p;
        p.VorenVersion = GetFileVersionString();
        return p;
    }();
    return paths;
}

} // namespace

const ProgramPaths& Paths() {
    return MutablePaths();
}

std::string ConfigValue(const std::vector<std::string>& lines, std::string_view key) {
    for (const auto& line : lines) {
        std::size_t eq = line.find('=');
        if (eq == std::string::npos || !SameNameNoCase(std::string_view(line).substr(0, eq), key)) continue;
        std::string value = line.substr(eq + 1);
        std::erase(value, '\r');
        std::replace(value.begin(), value.end(), '\\', '/');
        return value;
    }
    return {};
}

std::string JoinConfigPath(std::string_view folder, std::string_view name) {
    const auto sep = [](char c) { return c == '/' || c == '\\'; };
    if (folder.empty()) return std::string(name);
    while (!name.empty() && sep(name.front())) name.remove_prefix(1);
    if (name.empty()) return std::string(folder);
    size_t n = folder.size();
    while (n > 0 && sep(folder[n - 1])) --n;
    return std::string(folder.substr(0, n)) + "/" + std::string(name);
}

bool ReadPathsConfig(std::string_view Dir, ProgramPaths& out, std::string& message) {
    const std::string file = Dir.empty() ? std::string(ConfigFileName) : JoinConfigPath(Dir, ConfigFileName);
    std::vector<std::string> lines;
    if (!ReadTextLines(file, lines)) {
        message = "VOREN.exe\r Error: Missing configuration file: " + file;
        return false;
    }
    ProgramPaths p;
    p.VorenVersion = GetFileVersionString();
    if (!Dir.empty()) {
        p.VORENPath = std::string(Dir);
        p.ZelLinvexPath = JoinConfigPath(Dir, "zelLinvex");
    } else {
        p.VORENPath = ConfigValue(lines, "[VORENPath]");
        p.ZelLinvexPath = ConfigValue(lines, "[ZelLinvexPath]");
    }
    p.ZelLinvexName = ConfigValue(lines, "[ZelLinvexName]");
    p.ZelLinvexOutPath = ConfigValue(lines, "[ZelLinvexOutPath]");
    p.CTMaterialsPath = ConfigValue(lines, "[CTMaterialsPath]");
    p.ZelLinvexInput = ConfigValue(lines, "[ZelLinvexInput]");
    p.ZelLinvexOut = ConfigValue(lines, "[ZelLinvexOut]");
    p.ZelLinvexPlus = ConfigValue(lines, "[ZelLinvexPlus]");
    p.ZelEasyPath = ConfigValue(lines, "[ZelEasyPath]");
    p.ZelEasyOut = ConfigValue(lines, "[ZelEasyOut]");
    p.ZelEasyTallyDos = ConfigValue(lines, "[ZelEasyTallyDos]");
    p.ZelEasyTallyVoxDos = ConfigValue(lines, "[ZelEasyTallyVoxDos]");
    p.ZelEasyTallyPS = ConfigValue(lines, "[ZelEasyTallyPS]");

    p.KXRDir = JoinConfigPath(p.VORENPath, "/KXR");
    p.KXRMaterialsDir = JoinConfigPath(p.VORENPath, "/KXR/Materials");
    p.KXRGeometryDir = JoinConfigPath(p.VORENPath, "/KXR/Geometry");
    p.TarvexDir = JoinConfigPath(p.ZelLinvexPath, "/tarvex");
    p.LinacMaterialDirs[0] = p.TarvexDir;
    for (int i = 1; i <= 13; ++i) {
        const char* suffix = i <= 2   ? "/Elekta-e/Material"
                             : i <= 5 ? "/Varian-e/Varian600/Material"
                             : i <= 9 ? "/Varian-e/Varian2100/photon/Material"
                                      : "/Varian-e/Varian2100/electron/Material";
        p.LinacMaterialDirs[static_cast<std::size_t>(i)] = p.TarvexDir + suffix;
    }
    out = std::move(p);
    return true;
}

bool LoadPathsConfig(std::string_view Dir) {
    std::string message;
    if (!ReadPathsConfig(Dir, MutablePaths(), message)) {
        ShowErrorMessage(message);
        return false;
    }
    return true;
}

std::string GetEnvVarFromRegistry(std::string_view Name, bool /*UserScope*/) {
    const char* v = std::getenv(std::string(Name).c_str());
    return v ? std::string(v) : std::string();
}

std::string AppDirFromEnvValue(std::string_view value) {
    const auto sep = [](char c) { return c == '/' || c == '\\'; };
    while (value.size() > 1 && sep(value.back())) value.remove_suffix(1);
    return std::string(value);
}

void GetFileVersion(uint16_t& Major, uint16_t& Minor, uint16_t& Release, uint16_t& Build) {
    GetExeVersion(Major, Minor, Release, Build);
}

std::string GetFileVersionString() {
    return GetExeVersionString();
}

} // namespace voren
