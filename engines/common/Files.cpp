#include "engines/common/Files.h"

#include "engines/common/Text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace standin {

std::optional<std::string> readFile(const fs::path& p) {
    FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return std::nullopt;
    std::string data;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    const bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) return std::nullopt;
    return data;
}

std::string readStdin() {
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n > 0) {
            data.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            break;
        }
    }
    return data;
}

static bool writeFd(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool writeWhole(const fs::path& p, std::string_view bytes) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = writeFd(fd, bytes);
    if (::close(fd) != 0) ok = false;
    return ok;
}

bool writeAtomic(const fs::path& p, std::string_view bytes) {
    fs::path tmp = p;
    tmp += ".tmp";
    if (!writeWhole(tmp, bytes)) {
        ::unlink(tmp.c_str());
        return false;
    }
    if (std::rename(tmp.c_str(), p.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

static char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::optional<fs::path> findNoCase(const fs::path& dir, std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    std::error_code ec;
    if (fs::exists(dir / std::string(name), ec)) return dir / std::string(name);
    std::optional<fs::path> best;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string n = e.path().filename().string();
        if (n.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < n.size() && same; ++i) same = lower(n[i]) == lower(name[i]);
        if (same && (!best || n < best->filename().string())) best = e.path();
    }
    return best;
}

void out(std::string_view text) {
    writeFd(1, text);
}

void outLine(std::string_view line) {
    std::string s(line);
    s.push_back('\n');
    writeFd(1, s);
}

// Written 64 KiB at a time.
void chatter(double bytes) {
    int64_t left = bytes > 0 ? static_cast<int64_t>(bytes) : 0;
    std::string block;
    int64_t n = 0;
    while (left > 0) {
        std::string line = "Chatter line " + itos(++n) + " of the stand-in engine, written to fill its output";
        line.push_back('\n');
        if (static_cast<int64_t>(line.size()) > left) {
            line.resize(static_cast<size_t>(left) - 1);
            line.push_back('\n');
        }
        left -= static_cast<int64_t>(line.size());
        block += line;
        if (block.size() >= 65536 || left == 0) {
            out(block);
            block.clear();
        }
    }
}

void sleepSeconds(double seconds) {
    if (!(seconds > 0)) return;
    if (seconds > 86400) seconds = 86400;
    timespec ts;
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

static double monotonicSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

EngineClock::EngineClock(double scale) : scale_(scale > 0 ? scale : 0.0), origin_(monotonicSeconds()) {}

void EngineClock::waitUntil(double engineSeconds) const {
    const double wait = engineSeconds * scale_;
    if (!(wait > 0)) return;
    const double at = origin_ + std::min(wait, 86400.0 * 365);
    timespec ts;
    ts.tv_sec = static_cast<time_t>(at);
    ts.tv_nsec = std::min(999999999L, static_cast<long>((at - static_cast<double>(ts.tv_sec)) * 1e9));
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

void hangForever() {
    for (int i = 0; i < 3600; ++i) sleepSeconds(1.0);
    std::_Exit(124);
}

void spinForever() {
    // Busy without end: CPU time grows, nothing is written (at most an hour).
    const auto end = std::chrono::steady_clock::now() + std::chrono::hours(1);
    volatile uint64_t x = 1;
    while (std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 1000000; ++i) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    }
    std::_Exit(124);
}

void crash() {
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    std::abort();
}

} // namespace standin
