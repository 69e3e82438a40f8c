#include "dose/ReportValues.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <omp.h>

namespace voren {

namespace {

// 16 MiB a piece: about 600 000 lines of a CT report, parsed by many threads
// between two reads.
constexpr size_t kPiece = size_t(16) << 20;
// Each thread takes at least this much of a piece.
constexpr size_t kLeast = size_t(256) << 10;

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads [off, off + n) of the file; the bytes read (fewer at its end), or -1 on an error.
int64_t ReadAt(int fd, char* p, size_t n, uint64_t off) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, p + got, n - got, static_cast<off_t>(off + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(got);
}

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kSpaces = kOnes * uint64_t(' ');

// True when one of the eight bytes of x is c.
inline bool HasByte(uint64_t x, char c) {
    const uint64_t y = x ^ (kOnes * static_cast<uint8_t>(c));
    return ((y - kOnes) & ~y & (kOnes << 7)) != 0;
}

// The data lines of one part of a piece: their values up to the first line
// refused, and that line's code.
struct Part {
    std::vector<double> values;
    int32_t code = 0;
    bool failed = false; // out of memory
};

// Parses the lines of [p, end); `fileEnd` says that `end` is the end of the
// file (a data line whose end reaches it is the last line of the file).
void ParsePart(const char* p, const char* end, bool fileEnd,
               const std::function<ReportValue(std::string_view)>& parse, Part& out) {
    out.values.clear();
    out.code = 0;
    out.failed = false;
    try {
        while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            if (!nl) nl = end;
            // One pass over the line: where a CR ends it, whether it holds "#"
            // (a comment) or only blanks; eight bytes at a time while none of
            // them is a CR or "#".
            const char* cr = nullptr;
            bool comment = false, blank = true;
            const char* q = p;
            for (; q + 8 <= nl; q += 8) {
                uint64_t x;
                std::memcpy(&x, q, 8);
                if (HasByte(x, '\r') || HasByte(x, '#')) break;
                blank &= x == kSpaces;
            }
            for (; q < nl; ++q) {
                const char c = *q;
                if (c == '\r') {
                    cr = q;
                    break;
                }
                comment |= c == '#';
                blank &= c == ' ';
            }
            const std::string_view line(p, static_cast<size_t>((cr ? cr : nl) - p));
            if (cr)
                p = cr + 1 == nl ? nl + 1 : cr + 1;
            else
                p = nl < end ? nl + 1 : end;
            if (comment || blank) continue;
            if (fileEnd && p >= end) {
                out.code = 11;
                return;
            }
            const ReportValue v = parse(line);
            if (v.code != 0) {
                out.code = v.code;
                return;
            }
            out.values.push_back(v.value);
        }
    } catch (...) {
        out.failed = true;
    }
}

} // namespace

int ReadReportValues(const std::filesystem::path& file, int64_t count,
                     const std::function<ReportValue(std::string_view line)>& parse,
                     const std::function<void(int64_t first, const double* values, int64_t n)>& store,
                     const std::function<void(int64_t stored)>& progress) {
    Fd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat st {};
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return 10;
    if (count <= 0) return 0;
    uint64_t size = static_cast<uint64_t>(st.st_size);
    const int most = std::max(1, omp_in_parallel() ? 1 : omp_get_max_threads());
    std::vector<Part> parts(static_cast<size_t>(most));
    std::vector<char> buf;
    size_t pieceBytes = kPiece;
    uint64_t off = 0;
    int64_t stored = 0;
    while (stored < count) {
        if (off >= size) return -1;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(pieceBytes, size - off));
        try {
            buf.resize(want);
        } catch (...) {
            return 10;
        }
        const int64_t got = ReadAt(f.fd, buf.data(), want, off);
        if (got < 0) return 10;
        // A file that shrank ends where its bytes end.
        if (static_cast<size_t>(got) < want) size = off + static_cast<uint64_t>(got);
        const bool atEnd = off + static_cast<uint64_t>(got) >= size;
        size_t len = static_cast<size_t>(got);
        if (!atEnd) {
            // The piece ends after its last LF: a position after an LF always
            // begins a line.
            const char* nl = static_cast<const char*>(::memrchr(buf.data(), '\n', len));
            if (!nl) {
                pieceBytes *= 2; // a line longer than the piece
                continue;
            }
            len = static_cast<size_t>(nl - buf.data()) + 1;
        }
        size_t begin = 0;
        if (off == 0 && len >= 3 && std::memcmp(buf.data(), "\xEF\xBB\xBF", 3) == 0) begin = 3;
        // The piece in parts that each begin after an LF.
        const int n = static_cast<int>(std::clamp<size_t>((len - begin) / kLeast, 1, static_cast<size_t>(most)));
        std::vector<size_t> edge(static_cast<size_t>(n) + 1, len);
        edge[0] = begin;
        for (int t = 1; t < n; ++t) {
            const size_t from = std::max(edge[size_t(t) - 1], begin + (len - begin) / size_t(n) * size_t(t));
            const void* nl = from < len ? std::memchr(buf.data() + from, '\n', len - from) : nullptr;
            edge[size_t(t)] = nl ? static_cast<size_t>(static_cast<const char*>(nl) - buf.data()) + 1 : len;
        }
        const char* base = buf.data();
#pragma omp parallel for schedule(static, 1) num_threads(n) if (n > 1)
        for (int t = 0; t < n; ++t)
            ParsePart(base + edge[size_t(t)], base + edge[size_t(t) + 1], atEnd && t == n - 1, parse, parts[size_t(t)]);
        // In file order: the values up to the first refused line, and no further than `count`.
        std::vector<int64_t> first(static_cast<size_t>(n), 0), take(static_cast<size_t>(n), 0);
        int32_t code = 0;
        int64_t next = stored;
        int used = 0;
        for (int t = 0; t < n && code == 0; ++t) {
            const Part& part = parts[size_t(t)];
            if (part.failed) return 10;
            first[size_t(t)] = next;
            take[size_t(t)] = std::min<int64_t>(static_cast<int64_t>(part.values.size()), count - next);
            next += take[size_t(t)];
            used = t + 1;
            if (next >= count) break;
            code = part.code;
        }
#pragma omp parallel for schedule(static, 1) num_threads(used) if (used > 1)
        for (int t = 0; t < used; ++t)
            if (take[size_t(t)] > 0) store(first[size_t(t)], parts[size_t(t)].values.data(), take[size_t(t)]);
        stored = next;
        if (progress) progress(stored);
        if (stored >= count) return 0;
        if (code != 0) return code;
        if (atEnd) return -1;
        off += len;
    }
    return 0;
}

} // namespace voren
