#include "dose/ReportValues.h"

#include "model/FileDescriptor.h"
#include "model/Format.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <omp.h>

namespace voren {

namespace {

// 256 KiB a piece: about 11 000 lines of a CT report, read and parsed by one
// thread while it stays in that core's cache. (Pieces of 1 MiB gave each of
// many threads buffers of text and values four times as large, whose fresh
// pages cost 16 threads a fifth more CPU time than one.)
constexpr size_t kPiece = size_t(256) << 10;
// What a piece reads past its end at first to finish its last line (doubled
// each time the line goes on).
constexpr size_t kTail = size_t(4) << 10;

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kSpaces = kOnes * uint64_t(' ');

// The column's value of the data line [p, e), or the code refusing it: the
// value ParseDouble gives the column's word. A word of the short decimal form
// (what the engines write) is read as the words are split; any other goes
// through ParseDouble.
inline int32_t ColumnValue(const char* p, const char* e, const ReportColumn& col, double& value) {
    const int32_t enough = std::max(col.column, col.least);
    int32_t words = 0;
    bool found = false, number = false;
    while (p < e) {
        while (p < e && *p == ' ') ++p;
        if (p == e) break;
        const char* s = p;
        if (++words == col.column) {
            found = true;
            // The whole word in the short form: ParseShortDecimal of the word,
            // which is what ParseDouble gives it (no blanks, no leading "+").
            const char* stop = format_detail::ScanShortDecimal(s, e, value);
            if (stop && (stop == e || *stop == ' ')) {
                number = true;
                p = stop;
            } else {
                while (p < e && *p != ' ') ++p;
                number = ParseDouble(std::string_view(s, static_cast<size_t>(p - s)), value);
            }
        } else {
            while (p < e && *p != ' ') ++p;
        }
        if (words >= enough) break;
    }
    if (words < col.least) return col.fewCode;
    if (!found || !number) return 21;
    return 0;
}

// The lowest byte of x (its first in memory) that is c, as a bit of its
// high bits; 0 when none is. Bits above the lowest may be set too.
inline uint64_t ByteMask(uint64_t x, char c) {
    const uint64_t y = x ^ (kOnes * static_cast<uint8_t>(c));
    return (y - kOnes) & ~y & (kOnes << 7);
}

// Parses the lines of [p, end) into `values` (cleared first), up to the first
// data line refused, whose code it returns (0: none). `fileEnd` says that
// `end` is the end of the file (a data line whose end reaches it is the last
// line of the file).
// Everything it calls is inlined into it: no call per line for the word scan.
[[gnu::flatten]] int32_t ParseLines(const char* p, const char* end, bool fileEnd, const ReportColumn& col,
                                    std::vector<double>& values) {
    values.clear();
    while (p < end) {
        // One pass over the line, eight bytes at a time: where an LF or a CR
        // ends it, whether it holds "#" (a comment) or only blanks.
        const char* q = p;
        bool comment = false, blank = true;
        const char* stop = nullptr; // the LF or CR that ends the line
        for (; q + 8 <= end; q += 8) {
            uint64_t x;
            std::memcpy(&x, q, 8);
            const uint64_t ends = ByteMask(x, '\n') | ByteMask(x, '\r');
            const uint64_t hash = ByteMask(x, '#');
            if ((ends | hash) == 0) {
                blank &= x == kSpaces;
                continue;
            }
            // The first special byte decides; the bytes before it are the line's.
            const int first = std::countr_zero(ends | hash) / 8;
            const uint64_t before = first ? x & (~uint64_t(0) >> (64 - 8 * first)) : 0;
            blank &= before == (kSpaces & (first ? ~uint64_t(0) >> (64 - 8 * first) : 0));
            if (ends && std::countr_zero(ends) / 8 == first) {
                stop = q + first;
                break;
            }
            comment = true; // the rest of the line does not matter
            break;
        }
        if (!stop) {
            for (; q < end; ++q) {
                const char c = *q;
                if (c == '\n' || c == '\r') {
                    stop = q;
                    break;
                }
                comment |= c == '#';
                blank &= c == ' ';
            }
        }
        const char* lineEnd = stop ? stop : end;
        const char* line = p;
        if (!stop)
            p = end;
        else if (*stop == '\r')
            p = stop + 1 < end && stop[1] == '\n' ? stop + 2 : stop + 1;
        else
            p = stop + 1;
        if (comment || blank) continue;
        if (fileEnd && p >= end) return 11;
        double v = 0;
        if (const int32_t code = ColumnValue(line, lineEnd, col, v); code != 0) return code;
        values.push_back(v);
    }
    return 0;
}

// A growing buffer whose bytes are only ever read into (never zeroed).
struct Bytes {
    std::unique_ptr<char[]> data;
    size_t capacity = 0;
    // Room for `n` bytes, the first `keep` kept.
    void Reserve(size_t n, size_t keep) {
        if (n <= capacity) return;
        const size_t grown = std::max(n, 2 * capacity);
        auto more = std::make_unique_for_overwrite<char[]>(grown);
        if (keep) std::memcpy(more.get(), data.get(), keep);
        data = std::move(more);
        capacity = grown;
    }
};

// One piece of the file: the lines that begin in [k * kPiece, (k + 1) * kPiece)
// after an LF (the first piece: at the start of the file, after a byte-order
// mark), each to its end. Boundaries after an LF always begin a line, so the
// pieces hold every line once, whatever the line ends. Reads them into `text`
// and parses them; false when the file cannot be read.
bool ReadPiece(int fd, uint64_t size, int64_t k, const ReportColumn& col, Bytes& text,
               std::vector<double>& values, int32_t& code) {
    values.clear();
    code = 0;
    const uint64_t start = static_cast<uint64_t>(k) * kPiece;
    const uint64_t end = std::min<uint64_t>(size, start + kPiece);
    const uint64_t from = k == 0 ? 0 : start - 1; // the byte before: an LF there begins a line at `start`
    size_t len = static_cast<size_t>(end - from);
    // Room for the usual read on past the end too, so the buffer is not made
    // again (a fresh block's pages, the old one's unmapped from every thread).
    text.Reserve(len + kTail, 0);
    int error = 0;
    const size_t got = ReadFileAt(fd, text.data.get(), len, from, &error);
    if (error != 0) return false;
    // A file that shrank ends where its bytes end.
    bool atEnd = end >= size;
    if (got < len) {
        len = got;
        atEnd = true;
    }
    const char* b = text.data.get();
    size_t begin = 0;
    if (k == 0) {
        if (len >= 3 && std::memcmp(b, "\xEF\xBB\xBF", 3) == 0) begin = 3;
    } else {
        const void* nl = std::memchr(b, '\n', len);
        if (!nl) return true; // no line begins in this piece
        begin = static_cast<size_t>(static_cast<const char*>(nl) - b) + 1;
    }
    // The end: after the first LF from the piece's last byte on (where the
    // next piece begins), or the end of the file.
    size_t stop = len;
    size_t search = len > 0 ? len - 1 : 0;
    if (begin > search) search = begin - 1;
    for (size_t tail = kTail;;) {
        const void* nl = search < len ? std::memchr(b + search, '\n', len - search) : nullptr;
        if (nl) {
            stop = static_cast<size_t>(static_cast<const char*>(nl) - b) + 1;
            break;
        }
        if (atEnd) {
            stop = len;
            break;
        }
        // The last line goes on past the piece: read on.
        const uint64_t at = from + len;
        const size_t more = static_cast<size_t>(std::min<uint64_t>(tail, size - at));
        if (more == 0) {
            atEnd = true;
            continue;
        }
        text.Reserve(len + more, len);
        b = text.data.get();
        const size_t extra = ReadFileAt(fd, text.data.get() + len, more, at, &error);
        if (error != 0) return false;
        search = len;
        len += extra;
        if (extra < more || from + len >= size) atEnd = true;
        tail = std::min(2 * tail, size_t(16) << 20);
    }
    if (begin >= stop) return true;
    // Every data line holds a word and ends (but the last) with a line end: at
    // most one value every two bytes. Reserved once a buffer, never grown.
    values.reserve((stop - begin) / 2 + 1);
    code = ParseLines(b + begin, b + stop, atEnd && stop == len, col, values);
    return true;
}

} // namespace

int32_t ReportColumnValue(std::string_view line, const ReportColumn& column, double& value) {
    return ColumnValue(line.data(), line.data() + line.size(), column, value);
}

int ReadReportValues(const std::filesystem::path& file, int64_t count, const ReportColumn& column,
                     const std::function<void(int64_t first, const double* values, int64_t n)>& store,
                     const std::function<void(int64_t stored)>& progress) {
    const UniqueFd f(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!f.valid() || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 10;
    if (count <= 0) return 0;
    const uint64_t size = static_cast<uint64_t>(std::max<off_t>(0, st.st_size));
    const int64_t pieces = static_cast<int64_t>((size + kPiece - 1) / kPiece);
    if (pieces == 0) return -1;
    const int threads =
        static_cast<int>(std::clamp<int64_t>(omp_in_parallel() ? 1 : omp_get_max_threads(), 1, pieces));

    // The pieces are taken in file order and read and parsed by whichever
    // thread is free. The values of a piece are stored once the count of the
    // values before it is known: by its own thread when the piece before was
    // stored already, else by the thread that stores the piece before, which
    // then goes on with it (so no thread waits for another). A piece in
    // `stateOf` is 0 while nothing is known, 1 parsed, 2 with the count before
    // it: whoever makes it 1 or 2 second stores it. The read ends at the piece
    // that reaches `count`, that holds a refused line, or that is the last.
    struct Piece {
        std::atomic<int> state{0};
        int64_t before = 0;
        int32_t code = 0;
        bool read = false;
        std::vector<double>* values = nullptr;
    };
    std::unique_ptr<Piece[]> piece(new Piece[static_cast<size_t>(pieces)]);
    piece[0].state.store(2, std::memory_order_relaxed);
    // Value buffers: taken for a piece, given back once it is stored.
    std::mutex poolLock;
    std::vector<std::unique_ptr<std::vector<double>>> buffers;
    std::vector<std::vector<double>*> unused;
    auto take = [&]() -> std::vector<double>* {
        std::lock_guard<std::mutex> hold(poolLock);
        if (unused.empty()) {
            buffers.push_back(std::make_unique<std::vector<double>>());
            return buffers.back().get();
        }
        std::vector<double>* v = unused.back();
        unused.pop_back();
        return v;
    };
    auto giveBack = [&](std::vector<double>* v) {
        std::lock_guard<std::mutex> hold(poolLock);
        unused.push_back(v);
    };
    // Pieces are not taken further ahead of the next one to store than this
    // (a thread held up by the system holds the others' values meanwhile).
    const int64_t ahead = 2 * int64_t(threads) + 2;
    std::vector<Bytes> texts(static_cast<size_t>(threads));
    std::atomic<int64_t> next{0}, front{0}, stored{0};
    std::atomic<bool> stop{false};
    int result = -1; // set by the piece that ends the read
    int64_t reported = 0;
    std::exception_ptr failure;

    // Moves the front on (never back: a read that ends puts it past every
    // piece) and wakes the threads waiting for it.
    auto advance = [&](int64_t to) {
        int64_t f = front.load(std::memory_order_relaxed);
        while (f < to && !front.compare_exchange_weak(f, to, std::memory_order_release, std::memory_order_relaxed)) {
        }
        front.notify_all();
    };
    // Stores piece k and those after it that are parsed already.
    auto storeFrom = [&](int64_t k) {
        for (;;) {
            Piece& p = piece[k];
            const int64_t first = p.before, n = p.values ? static_cast<int64_t>(p.values->size()) : 0;
            const auto end = [&](int r, int64_t total) {
                stored.store(total, std::memory_order_release);
                result = r;
                stop.store(true, std::memory_order_release);
                advance(pieces);
            };
            if (!p.read) return end(10, first);
            const int64_t m = std::min(n, count - first);
            if (m > 0) store(first, p.values->data(), m);
            giveBack(p.values);
            p.values = nullptr;
            if (first + n >= count) return end(0, count);
            if (p.code != 0) return end(p.code, first + n);
            if (k == pieces - 1) return end(-1, first + n);
            stored.store(first + n, std::memory_order_release);
            piece[k + 1].before = first + n;
            advance(k + 1);
            if (piece[k + 1].state.exchange(2, std::memory_order_acq_rel) != 1) return;
            ++k;
        }
    };
    auto work = [&](int slot) {
        while (!stop.load(std::memory_order_acquire)) {
            const int64_t k = next.fetch_add(1, std::memory_order_relaxed);
            if (k >= pieces) return;
            // Too far ahead: sleeps until the pieces before are stored (or
            // the read ends, which moves the front past every piece).
            for (int64_t f = front.load(std::memory_order_acquire); k >= f + ahead;
                 f = front.load(std::memory_order_acquire))
                front.wait(f, std::memory_order_acquire);
            if (stop.load(std::memory_order_acquire)) return;
            Piece& p = piece[k];
            try {
                p.values = take();
                p.read =
                    ReadPiece(f.get(), size, k, column, texts[static_cast<size_t>(slot)], *p.values, p.code);
            } catch (...) {
                p.read = false; // out of memory
            }
            if (p.state.exchange(1, std::memory_order_acq_rel) == 2) storeFrom(k);
            if (slot == 0 && progress && !stop.load(std::memory_order_acquire)) {
                const int64_t now = stored.load(std::memory_order_acquire);
                if (now != reported) {
                    try {
                        reported = now;
                        progress(now);
                    } catch (...) {
                        failure = std::current_exception();
                        stop.store(true, std::memory_order_release);
                        advance(pieces);
                    }
                }
            }
        }
    };
    if (threads <= 1) {
        work(0);
    } else {
        // A team of the usual size (one of fewer threads would make the
        // run-time end the others); the pieces go to the first `threads`.
#pragma omp parallel
        {
            const int slot = omp_get_thread_num();
            if (slot < threads) work(slot);
        }
    }
    if (failure) std::rethrow_exception(failure);
    const int64_t total = stored.load();
    if (progress && total != reported) progress(total);
    return result;
}

} // namespace voren
