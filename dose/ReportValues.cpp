#include "dose/ReportValues.h"

#include "model/FileDescriptor.h"
#include "model/FileUtils.h"
#include "model/Format.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <omp.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// Bytes every text buffer has past its text: the line scan loads 64 bytes
// from a line's start whatever is left of the text (the bytes past it are
// masked off, never used).
constexpr size_t kPad = 64;

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kSpaces = kOnes * uint64_t(' ');

// The value of the word [s, e) (no blanks in it).
inline bool WordValue(const char* s, const char* e, double& value) {
    return ParseDouble(std::string_view(s, static_cast<size_t>(e - s)), value);
}

// The column's value of the data line [p, e), or the code refusing it: the
// value ParseDouble gives the column's word.
inline int32_t ColumnValue(const char* p, const char* e, const ReportColumn& col, double& value) {
    const int32_t enough = std::max(col.column, col.least);
    int32_t words = 0;
    bool found = false, number = false;
    while (p < e) {
        while (p < e && *p == ' ') ++p;
        if (p == e) break;
        const char* s = p;
        while (p < e && *p != ' ') ++p;
        if (++words == col.column) {
            found = true;
            number = WordValue(s, p, value);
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

// What one line gave.
enum class Line { Skipped, Value, Refused };

// The line at p, the byte by byte way (any length, any line end): its end
// goes to `next`; a data line's value to `value`, or its code to `code`.
inline Line ScalarLine(const char* p, const char* end, bool fileEnd, const ReportColumn& col, const char*& next,
                       double& value, int32_t& code) {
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
    if (!stop)
        next = end;
    else if (*stop == '\r')
        next = stop + 1 < end && stop[1] == '\n' ? stop + 2 : stop + 1;
    else
        next = stop + 1;
    if (comment || blank) return Line::Skipped;
    if (fileEnd && next >= end) {
        code = 11;
        return Line::Refused;
    }
    code = ColumnValue(p, lineEnd, col, value);
    return code == 0 ? Line::Value : Line::Refused;
}

#if defined(__SSE2__)
// Bit i set where p[i] is c, for the 16 bytes of v.
inline uint32_t Equal16(__m128i v, char c) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
}

// The masks of the 32 bytes at p: the line ends and "#" in `special`,
// the blanks in `blank` (bit i for byte p[i]).
inline void Masks32(const char* p, uint64_t& special, uint64_t& blank) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), hash = _mm_set1_epi8('#');
    const auto specialOf = [&](__m128i v) {
        return static_cast<uint32_t>(_mm_movemask_epi8(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)), _mm_cmpeq_epi8(v, hash))));
    };
    special = uint64_t(specialOf(a)) | uint64_t(specialOf(b)) << 16;
    blank = uint64_t(Equal16(a, ' ')) | uint64_t(Equal16(b, ' ')) << 16;
}

// The k digits at p (k from 1 to 8) as an integer; reads the 8 bytes at p.
inline uint64_t Digits8(const char* p, int k) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    // The digits' values to the high bytes (the first the highest), zeros below.
    x = (x - 0x3030303030303030ull) << (8 * (8 - k));
    x = x * 10 + (x >> 8);
    return (((x & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
            (((x >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
           32;
}

// The k digits at p (k from 1 to 16); reads the 8 bytes at p + k - 8 and at p.
inline uint64_t Digits16(const char* p, int k) {
    return k <= 8 ? Digits8(p, k) : Digits8(p, k - 8) * 100000000ull + Digits8(p + k - 8, 8);
}

// The word [s, s + len) when it is a number of the engines' form, "[-]d.dE-d"
// (digits before and after the dot, an exponent with its sign and at most
// four digits; at most 15 digits in all and a power of ten of at most 22
// either way): the value ScanShortDecimal gives it, read from masks of its
// bytes; false for any other word, which goes to WordValue. The 16 bytes
// after the sign must be readable.
inline bool EngineNumber(const char* s, int len, double& value) {
    using format_detail::kPow10d;
    static constexpr uint64_t kPow10u[16] = {1,
                                             10,
                                             100,
                                             1000,
                                             10000,
                                             100000,
                                             1000000,
                                             10000000,
                                             100000000,
                                             1000000000,
                                             10000000000,
                                             100000000000,
                                             1000000000000,
                                             10000000000000,
                                             100000000000000,
                                             1000000000000000};
    const bool negative = *s == '-';
    const char* p = s + (negative ? 1 : 0);
    const int left = len - (negative ? 1 : 0);
    if (left > 16) return false;
    const __m128i d = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8('0'));
    const __m128i nine = _mm_set1_epi8(9);
    const uint32_t inWord = (uint32_t(1) << left) - 1;
    // The bytes that are no digits: the dot, the "E" and the exponent's sign.
    uint32_t other = ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(d, nine), nine))) & inWord;
    const int dot = std::countr_zero(other);
    other &= other - 1;
    const int e = std::countr_zero(other);
    other &= other - 1;
    const int sign = std::countr_zero(other);
    other &= other - 1;
    // Digits before the dot, between it and the "E", after the sign (1 to 4).
    if (other != 0 || dot < 1 || e < dot + 2 || sign != e + 1 || sign + 1 >= left || left - sign - 1 > 4 ||
        p[dot] != '.' || (p[e] | 0x20) != 'e' || (p[sign] != '-' && p[sign] != '+') || e - 1 > 15)
        return false;
    const int decimals = e - dot - 1;
    const int exponent = static_cast<int>(Digits8(p + sign + 1, left - sign - 1));
    const int power = (p[sign] == '-' ? -exponent : exponent) - decimals;
    if (power < -22 || power > 22) return false;
    const uint64_t whole = dot == 1 ? static_cast<uint64_t>(p[0] - '0') : Digits16(p, dot);
    const uint64_t m = whole * kPow10u[decimals] + Digits16(p + dot + 1, decimals);
    const double x =
        power < 0 ? static_cast<double>(m) / kPow10d[-power] : static_cast<double>(m) * kPow10d[power];
    value = negative ? -x : x;
    return true;
}

// What VectorLine found.
enum class Found { Skipped, Word, Refused, NotTaken };

// The line at p when it ends with an LF or a CR within 64 bytes and holds no
// "#" (the usual data line), read from masks of its bytes: skipped, refused
// with `code`, or the column's word [word, word + len) whose value ends it
// (what ScalarLine would make of it); NotTaken for a line ScalarLine must
// take. The bytes from p to p + 64 must be readable; `enough` is
// max(column, least).
inline Found VectorLine(const char* p, const char* end, bool fileEnd, int32_t column, int32_t least, int32_t enough,
                        int32_t fewCode, const char*& next, const char*& word, int& len, int32_t& code) {
    const size_t left = static_cast<size_t>(end - p);
    uint64_t special, blank;
    Masks32(p, special, blank);
    if (left < 64) special &= (uint64_t(1) << left) - 1;
    if ((special & 0xFFFFFFFFu) == 0) {
        uint64_t s2, b2;
        Masks32(p + 32, s2, b2);
        special |= s2 << 32;
        blank |= b2 << 32;
        if (left < 64) special &= (uint64_t(1) << left) - 1;
        if (special == 0) return Found::NotTaken;
    }
    const int n = std::countr_zero(special);
    const char stopChar = p[n];
    if (stopChar == '#') return Found::NotTaken;
    next = p + n + 1;
    if (stopChar == '\r' && next < end && *next == '\n') ++next;
    // The line's bytes that are not blanks, and the first byte of each word.
    const uint64_t words = n == 0 ? 0 : ~blank & (~uint64_t(0) >> (64 - n));
    if (words == 0) return Found::Skipped; // blanks only
    if (fileEnd && next >= end) {
        code = 11;
        return Found::Refused;
    }
    // The first `enough` words, the column's among them.
    uint64_t starts = words & ~(words << 1), at = 0;
    int32_t counted = 0;
    for (; counted < enough && starts; starts &= starts - 1)
        if (++counted == column) at = starts & (~starts + 1);
    if (counted < least) {
        code = fewCode;
        return Found::Refused;
    }
    if (at == 0) {
        code = 21;
        return Found::Refused;
    }
    const int s = std::countr_zero(at);
    word = p + s;
    len = std::countr_zero(~(words >> s));
    return Found::Word;
}
#endif

// Parses the lines of [p, end) into `values` (room for one value every two
// bytes and one more), up to the first data line refused, whose code it
// returns (0: none); `count` is the count of values. `fileEnd` says that
// `end` is the end of the file (a data line whose end reaches it is the last
// line of the file). The 64 bytes from `end` on must be readable.
// The words of a run of lines are found first, then their numbers read one
// after the other (each independent of the last, so that they overlap).
// Everything it calls is inlined into it: no call per line for the scans.
[[gnu::flatten]] int32_t ParseLines(const char* p, const char* end, bool fileEnd, const ReportColumn& col,
                                    double* values, size_t& count) {
    size_t n = 0;
    int32_t code = 0;
#if defined(__SSE2__)
    const int32_t column = col.column, least = col.least, enough = std::max(column, least), fewCode = col.fewCode;
    constexpr int kRun = 32;
    const char* word[kRun];
    int len[kRun];
#endif
    while (p < end) {
        bool scalar = true;
#if defined(__SSE2__)
        int words = 0;
        scalar = false;
        while (words < kRun && p < end) {
            const char* next = p;
            const Found found =
                VectorLine(p, end, fileEnd, column, least, enough, fewCode, next, word[words], len[words], code);
            if (found == Found::NotTaken) {
                scalar = true;
                break;
            }
            p = next;
            if (found == Found::Word)
                ++words;
            else if (found == Found::Refused)
                break;
        }
        for (int i = 0; i < words; ++i) {
            double v;
            if (!EngineNumber(word[i], len[i], v) && !WordValue(word[i], word[i] + len[i], v)) {
                count = n;
                return 21;
            }
            values[n++] = v;
        }
        if (code != 0) break;
#endif
        if (scalar) {
            double v = 0;
            const char* next = p;
            const Line line = ScalarLine(p, end, fileEnd, col, next, v, code);
            p = next;
            if (line == Line::Value)
                values[n++] = v;
            else if (line == Line::Refused)
                break;
        }
    }
    count = n;
    return code;
}

// A growing buffer whose bytes are only ever read into (never zeroed), with
// kPad bytes more than asked.
struct Bytes {
    std::unique_ptr<char[]> data;
    size_t capacity = 0;
    // Room for `n` bytes (and kPad more), the first `keep` kept.
    void Reserve(size_t n, size_t keep) {
        if (n + kPad <= capacity) return;
        const size_t grown = std::max(n + kPad, 2 * capacity);
        auto more = std::make_unique_for_overwrite<char[]>(grown);
        if (keep) std::memcpy(more.get(), data.get(), keep);
        data = std::move(more);
        capacity = grown;
    }
};

// The values of one piece (never zeroed: only the first `size` are set),
// with what its parse gave: `read` false when the file could not be read,
// else `code` of the refused line that ends the values (0: none).
struct Values {
    std::unique_ptr<double[]> data;
    size_t capacity = 0, size = 0;
    int32_t code = 0;
    bool read = false;
    void Reserve(size_t n) {
        if (n <= capacity) return;
        data = std::make_unique_for_overwrite<double[]>(n);
        capacity = n;
    }
    // These values and what their parse gave, in room for a few more.
    void CopyOf(const Values& o) {
        constexpr size_t kRoom = 4096;
        Reserve((o.size + kRoom - 1) / kRoom * kRoom);
        if (o.size) std::memcpy(data.get(), o.data.get(), o.size * sizeof(double));
        size = o.size;
        code = o.code;
        read = o.read;
    }
};

// One piece of the file: the lines that begin in [k * kPiece, (k + 1) * kPiece)
// after an LF (the first piece: at the start of the file, after a byte-order
// mark), each to its end. Boundaries after an LF always begin a line, so the
// pieces hold every line once, whatever the line ends. Reads them into `text`
// and parses them; false when the file cannot be read.
bool ReadPiece(int fd, uint64_t size, int64_t k, const ReportColumn& col, Bytes& text, Values& values,
               int32_t& code) {
    values.size = 0;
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
    // most one value every two bytes.
    values.Reserve((stop - begin) / 2 + 1);
    code = ParseLines(b + begin, b + stop, atEnd && stop == len, col, values.data.get(), values.size);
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
    // thread is free, each into a buffer of values of its own. A piece may be
    // stored once every piece before it is parsed, none refused: then the
    // count of the values before it is known. Whoever makes that so for a
    // piece (its own thread, or the one that finds it parsed after the piece
    // before) goes on to the pieces after it that are parsed too; the pieces
    // so found are stored, in any order, by whichever threads are free: each
    // thread stores what it may before it parses more. A piece in `state`
    // is 0 while nothing is known, kParsed parsed, kBefore with the count
    // before it: whoever sets the second goes on from it. The read ends at
    // the piece that reaches `count`, that holds a refused line, that cannot
    // be read, or that is the last.
    // A thread the system holds up while it parses a piece would hold up the
    // stores after it, and the others would pile up their values: once the
    // pieces taken after the one awaited are more than `lag`, one free thread
    // parses that piece as well, and the first parse to end is the piece's.
    constexpr int kParsed = 1, kBefore = 2;
    struct Piece {
        std::atomic<int> state{0};
        std::atomic<Values*> parsed{nullptr}; // the first parse to end
        std::atomic<bool> helped{false};      // a second parse was begun
        int64_t before = 0;                   // values before the piece
        int64_t take = 0;                     // values of it to store
    };
    std::unique_ptr<Piece[]> piece(new Piece[static_cast<size_t>(pieces)]);
    piece[0].state.store(kBefore, std::memory_order_relaxed);
    // What a piece gives that found no memory for its values.
    Values unread;
    // Each thread's buffers, which it reads and parses a piece into; the
    // values go on in a buffer of their size until they are stored. Those
    // are made as they are needed (kept to the end) and given back after
    // their piece was stored (to be filled again).
    struct Slot {
        Bytes text;
        Values values;
    };
    std::vector<Slot> slots(static_cast<size_t>(threads));
    std::mutex poolLock;
    std::vector<std::unique_ptr<Values>> made;
    std::vector<Values*> unused;
    const auto takeBuffer = [&]() -> Values* {
        std::lock_guard<std::mutex> hold(poolLock);
        if (unused.empty()) {
            unused.reserve(made.size() + 1);
            made.push_back(std::make_unique<Values>());
            return made.back().get();
        }
        Values* v = unused.back();
        unused.pop_back();
        return v;
    };
    const auto giveBack = [&](Values* v) {
        if (v == &unread) return;
        std::lock_guard<std::mutex> hold(poolLock);
        unused.push_back(v); // room reserved when it was made
    };
    // No more than `held` pieces are taken ahead of the stores, each of at
    // most four times a piece's bytes of values (more only for lines longer
    // than a piece).
    int64_t held = std::min<int64_t>(pieces, 4 * int64_t(threads) + 8);
    const int64_t heldBudget = static_cast<int64_t>(MemoryBudgetBytes() / 8 / (4 * (kPiece + kTail)));
    held = std::max<int64_t>(std::min(held, heldBudget), threads);
    // Below `held`, so that a budget that holds few pieces still lets the
    // awaited piece be parsed a second time.
    const int64_t lag = std::min<int64_t>(2 * int64_t(threads) + 2, std::max<int64_t>(1, held - 1));

    std::atomic<int64_t> next{0};      // the next piece to parse
    std::atomic<int64_t> taken{0};     // pieces taken and not stored yet
    std::atomic<int64_t> readyEnd{0};  // the pieces before it may be stored
    std::atomic<int64_t> storeNext{0}; // the first of them no thread took to store
    std::atomic<int64_t> stored{0};    // values stored
    std::atomic<bool> ended{false};    // the piece that ends the read is known: readyEnd holds
    std::atomic<bool> failed{false};   // `progress` threw
    int result = -1;                   // set by the piece that ends the read
    int64_t reported = 0;
    std::exception_ptr failure;
    // Threads with nothing to do sleep on `epoch` until something changed.
    std::atomic<uint32_t> epoch{0};
    std::atomic<int> sleepers{0};
    const auto wake = [&] {
        epoch.fetch_add(1, std::memory_order_seq_cst);
        if (sleepers.load(std::memory_order_seq_cst) > 0) epoch.notify_all();
    };

    // Piece k is parsed and the count before it known: what it stores, and
    // the same for the pieces after it that are parsed already.
    const auto ready = [&](int64_t k) {
        for (;;) {
            Piece& p = piece[k];
            const Values& v = *p.parsed.load(std::memory_order_acquire);
            const int64_t first = p.before, n = v.read ? static_cast<int64_t>(v.size) : 0;
            int r = 0;
            bool last = true;
            if (!v.read) {
                r = 10;
                p.take = 0;
            } else if (first + n >= count) {
                r = 0;
                p.take = count - first;
            } else if (v.code != 0) {
                r = v.code;
                p.take = n;
            } else if (k == pieces - 1) {
                r = -1;
                p.take = n;
            } else {
                last = false;
                p.take = n;
            }
            if (last) {
                result = r;
                readyEnd.store(k + 1, std::memory_order_release);
                ended.store(true, std::memory_order_release);
                wake();
                return;
            }
            piece[k + 1].before = first + n;
            readyEnd.store(k + 1, std::memory_order_release);
            if (piece[k + 1].state.exchange(kBefore, std::memory_order_acq_rel) != kParsed) {
                wake();
                return;
            }
            ++k;
        }
    };
    // Stores one piece that may be stored and that no thread took; false
    // when there is none.
    const auto storeOne = [&] {
        int64_t j = storeNext.load(std::memory_order_relaxed);
        do {
            if (j >= readyEnd.load(std::memory_order_acquire)) return false;
        } while (!storeNext.compare_exchange_weak(j, j + 1, std::memory_order_relaxed, std::memory_order_relaxed));
        Piece& p = piece[j];
        Values* v = p.parsed.load(std::memory_order_relaxed);
        if (p.take > 0 && !failed.load(std::memory_order_relaxed)) store(p.before, v->data.get(), p.take);
        stored.fetch_add(p.take, std::memory_order_relaxed);
        giveBack(v);
        // Room again for a thread that sleeps because too many are held.
        if (taken.fetch_sub(1, std::memory_order_seq_cst) >= held) wake();
        return true;
    };
    // Reads and parses piece k into a buffer of this thread's; the piece's
    // unless another parse of it ended first.
    const auto parse = [&](Slot& s, int64_t k) {
        Piece& p = piece[k];
        if (p.parsed.load(std::memory_order_relaxed)) return;
        Values* v = &unread;
        try {
            s.values.read = ReadPiece(f.get(), size, k, column, s.text, s.values, s.values.code);
            v = takeBuffer();
            v->CopyOf(s.values);
        } catch (...) {
            if (v != &unread) { // out of memory
                v->read = false;
                v->size = 0;
            }
        }
        Values* none = nullptr;
        if (!p.parsed.compare_exchange_strong(none, v, std::memory_order_acq_rel, std::memory_order_relaxed)) {
            giveBack(v);
            return;
        }
        if (p.state.exchange(kParsed, std::memory_order_acq_rel) == kBefore) ready(k);
    };
    // Parses the piece the stores wait for when the pieces taken after it are
    // too many and no other thread parses it a second time; false otherwise.
    const auto helpOne = [&](Slot& s) {
        const int64_t k = readyEnd.load(std::memory_order_acquire);
        if (k >= pieces || std::min(next.load(std::memory_order_relaxed), pieces) - k <= lag) return false;
        Piece& p = piece[k];
        if (p.parsed.load(std::memory_order_acquire) || p.helped.exchange(true, std::memory_order_relaxed))
            return false;
        parse(s, k);
        return true;
    };
    const auto report = [&] {
        const int64_t now = stored.load(std::memory_order_relaxed);
        if (now == reported) return;
        try {
            reported = now;
            progress(now);
        } catch (...) {
            failure = std::current_exception();
            failed.store(true, std::memory_order_seq_cst);
            wake();
        }
    };
    const auto work = [&](int slot) {
        Slot& s = slots[static_cast<size_t>(slot)];
        bool more = true; // pieces left to parse
        for (;;) {
            if (failed.load(std::memory_order_acquire)) return;
            if (slot == 0 && progress) report();
            if (storeOne()) continue;
            if (ended.load(std::memory_order_acquire)) {
                if (!storeOne()) return;
                continue;
            }
            if (helpOne(s)) continue;
            if (more && taken.load(std::memory_order_relaxed) < held) {
                const int64_t k = next.fetch_add(1, std::memory_order_relaxed);
                more = k < pieces;
                if (more) {
                    taken.fetch_add(1, std::memory_order_relaxed);
                    parse(s, k);
                }
                continue;
            }
            // Nothing to do until a piece may be stored, there is room to
            // parse one more, or the read ends.
            sleepers.fetch_add(1, std::memory_order_seq_cst);
            const uint32_t e = epoch.load(std::memory_order_seq_cst);
            if (!failed.load(std::memory_order_seq_cst) && !ended.load(std::memory_order_seq_cst) &&
                storeNext.load(std::memory_order_seq_cst) >= readyEnd.load(std::memory_order_seq_cst) &&
                !(more && taken.load(std::memory_order_seq_cst) < held))
                epoch.wait(e, std::memory_order_seq_cst);
            sleepers.fetch_sub(1, std::memory_order_seq_cst);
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
