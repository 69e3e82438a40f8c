#include "dose/KeyLines.h"

#include "model/FileUtils.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

namespace voren {

namespace {

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c + 32) : c;
}

// The edit distance (bytes changed, added or left out) of two short texts,
// without regard to case; any distance above `cap` is given as cap + 1.
int EditDistance(std::string_view a, std::string_view b, int cap) {
    const auto gap = static_cast<int>(a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
    if (gap > cap) return cap + 1;
    constexpr std::size_t kMax = 64;
    if (b.size() >= kMax) return cap + 1; // no key is that long
    std::array<int, kMax + 1> prev{}, cur{};
    for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        cur[0] = static_cast<int>(i);
        int best = cur[0];
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const int change = prev[j - 1] + (Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1);
            cur[j] = std::min({change, prev[j] + 1, cur[j - 1] + 1});
            best = std::min(best, cur[j]);
        }
        if (best > cap) return cap + 1;
        prev = cur;
    }
    return std::min(prev[b.size()], cap + 1);
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
    if (part.empty() || part.size() > text.size()) return false;
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at)
        if (SameNameNoCase(text.substr(at, part.size()), part)) return true;
    return false;
}

} // namespace

bool LooksLikeDamagedKeyLine(std::string_view line, std::span<const std::string_view> keys) {
    if (std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; })) return false;
    const std::size_t eq = line.find('=');
    if (eq == 0) return true; // the rest of a key line cut before its "="
    const std::string_view key = line.substr(0, eq);
    for (const std::string_view k : keys) {
        const int allowed = k.size() >= 10 ? 2 : 1;
        if (eq != std::string_view::npos) {
            if (EditDistance(key, k, allowed) <= allowed) return true;
        } else {
            // The "=" changed: the line starts like "Key=".
            const std::string target = std::string(k) + "=";
            for (std::size_t n = target.size() - static_cast<std::size_t>(allowed);
                 n <= target.size() + static_cast<std::size_t>(allowed) && n <= line.size(); ++n)
                if (EditDistance(line.substr(0, n), target, allowed) <= allowed) return true;
        }
        // Cut in two by a line end: a piece of the key.
        if (ContainsNoCase(k, key)) return true;
    }
    return false;
}

} // namespace voren
