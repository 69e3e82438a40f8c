#include "engines/common/Knobs.h"

#include "engines/common/Files.h"
#include "engines/common/Text.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace standin {

static double envDouble(const char* name, double def, double lo, double hi) {
    const char* v = std::getenv(name);
    if (!v) return def;
    auto d = parseDouble(v);
    if (!d || *d < lo || *d > hi) return def;
    return *d;
}

// The non-empty items of a comma list, trimmed.
static std::vector<std::string> commaList(const std::string& list) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        std::string item(trim(std::string_view(list).substr(start, comma - start)));
        if (!item.empty()) items.push_back(std::move(item));
        start = comma + 1;
    }
    return items;
}

Knobs Knobs::fromEnvironment() {
    Knobs k;
    k.timeScale = envDouble("STANDIN_TIME_SCALE", 1.0, 0.0, 1000.0);
    k.speed = envDouble("STANDIN_SPEED", 20000.0, 1e-6, 1e18);
    k.initSeconds = envDouble("STANDIN_INIT_SECONDS", 2.0, 0.0, 1e6);
    k.chatterBytes = envDouble("STANDIN_CHATTER_BYTES", 8.0 * 1024 * 1024, 0.0, 1e12);
    const char* fds = std::getenv("STANDIN_REPORT_FDS");
    k.reportFds = fds && std::string(fds) == "1";
    const char* faults = std::getenv("STANDIN_FAULT");
    if (faults && *faults) {
        bool applies = true;
        if (const char* procs = std::getenv("STANDIN_FAULT_PROC"); procs && *procs) {
            std::error_code ec;
            const auto cwd = std::filesystem::current_path(ec);
            const std::string here = ec ? std::string() : cwd.filename().string();
            applies = false;
            for (const std::string& proc : commaList(procs)) applies |= !here.empty() && proc == here;
        }
        if (applies)
            for (std::string& item : commaList(faults)) k.faults.insert(std::move(item));
    }
    return k;
}

void logInput(const std::string& input) {
    const char* file = std::getenv("STANDIN_INPUT_LOG");
    if (!file || !*file) return;
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    std::string block = "== " + (ec ? std::string() : cwd.string()) + "\n" + input;
    if (block.empty() || block.back() != '\n') block += '\n';
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const ssize_t n = ::write(fd, block.data(), block.size());
    (void)n;
    ::close(fd);
}

void printOpenDescriptors() {
    std::vector<int> fds;
    // The listing's own descriptor is left out.
    if (DIR* d = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(d);
        while (dirent* e = ::readdir(d)) {
            if (auto v = parseInt(e->d_name); v && *v != own) fds.push_back(static_cast<int>(*v));
        }
        ::closedir(d);
    }
    std::sort(fds.begin(), fds.end());
    std::string line = "Open descriptors:";
    for (int fd : fds) line += " " + itos(fd);
    outLine(line);
}

} // namespace standin
