/*
 * Turns binary trajectory logs into comma-separated text records, one list per leaf bank. The
 * TTLog constructor drops files without the signature, then ConvertLogs works in two passes: the
 * first reads each header, finds the total MU and decides which files are kept; the second reopens
 * the kept files and writes one line per snapshot and bank. Both passes read through
 * BoundedReader, which refuses ranges outside the file. Files and the local list of headers grow
 * together, so one index serves both.
 */
#include "setup/TrajectoryLog.h"

#include "model/Format.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <ctime>
#include <fstream>
#include <system_error>

namespace voren {

namespace fs = std::filesystem;

namespace {

// A binary file read with every seek and read checked against its size.
class BoundedReader {
public:
    explicit BoundedReader(const fs::path& p) : in_(p, std::ios::binary) {
        std::error_code ec;
        const auto s = fs::file_size(p, ec);
        ok_ = in_.is_open() && !ec;
        size_ = ok_ ? static_cast<uint64_t>(s) : 0;
    }
    bool ok() const { return ok_; }
    uint64_t size() const { return size_; }
    // Comparing n with the bytes left, after pos is known to lie inside the file, avoids the sum
    // pos + n, which could wrap around for large values taken from a header.
    bool Fits(uint64_t pos, uint64_t n) const { return ok_ && pos <= size_ && n <= size_ - pos; }
    bool Read(uint64_t pos, void* dst, uint64_t n) {
        // A failure is sticky: once ok_ is false, Fits refuses every later range, so a reader that
        // failed once never delivers data again.
        if (!Fits(pos, n)) return ok_ = false;
        in_.seekg(static_cast<std::streamoff>(pos));
        in_.read(static_cast<char*>(dst), static_cast<std::streamsize>(n));
        if (!in_ || static_cast<uint64_t>(in_.gcount()) != n) ok_ = false;
        return ok_;
    }
    bool I32(uint64_t pos, int32_t& v) {
        uint32_t u = 0;
        if (!Read(pos, &u, 4)) return false;
        v = static_cast<int32_t>(FromLE(u));
        return true;
    }
    bool F32(uint64_t pos, float& v) {
        uint32_t u = 0;
        if (!Read(pos, &u, 4)) return false;
        u = FromLE(u);
        std::memcpy(&v, &u, 4);
        return true;
    }
    // The files store little-endian words; on a little-endian machine the value passes through
    // unchanged, on a big-endian one its four bytes are reversed.
    static uint32_t FromLE(uint32_t u) {
        if constexpr (std::endian::native == std::endian::big)
            u = ((u & 0xFFu) << 24) | ((u & 0xFF00u) << 8) | ((u >> 8) & 0xFF00u) | (u >> 24);
        return u;
    }
    static float F32At(const unsigned char* p) {
        uint32_t u = 0;
        // Copying the bytes avoids reading a float through a pointer that may not be aligned for
        // it.
        std::memcpy(&u, p, 4);
        u = FromLE(u);
        float f = 0;
        std::memcpy(&f, &u, 4);
        return f;
    }

private:
    std::ifstream in_;
    uint64_t size_ = 0;
    bool ok_ = false;
};

std::vector<std::string> NameParts(std::string_view name) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t end = name.find('_', start);
        const auto part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Empty parts are dropped, so doubled, leading or trailing underscores do not shift the
        // numbering: "A__B_" gives just "A" and "B".
        if (!part.empty()) parts.emplace_back(part);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

std::string BeforeDot(std::string_view s) { return std::string(s.substr(0, s.find('.'))); }

// Appends the integer and the separator text.
void Put(std::string& out, int64_t v) {
    // The longest 64-bit value takes 20 characters with its sign, so the conversion cannot run out
    // of room. to_chars writes no terminator, hence the append up to r.ptr.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// The header of a log as read from its first 1024 bytes.
struct Header {
    std::string version;
    std::vector<int32_t> ids, samples;
    int32_t subbeams = 0, snapshots = 0, mlc = 0;
    // Bytes of one snapshot over all axes; dataStart is the file offset of the first snapshot,
    // behind the subbeam records.
    uint64_t snapBytes = 0;
    uint64_t dataStart = 0;
};

bool ReadHeader(BoundedReader& r, Header& h, std::string& why) {
    // The 17th byte stays zero. strnlen ends the version at its first zero byte, or at 16
    // characters when the field is full.
    char ver[17] = {};
    if (!r.Read(16, ver, 16)) return why = "the header is cut short", false;
    h.version = std::string(ver, strnlen(ver, 16));
    int32_t n = 0;
    if (!r.I32(40, n)) return why = "the header is cut short", false;
    // The count must be checked before it sizes the vectors and the offsets below. With at most 64
    // axes the last field read ends at byte 576, well inside the 1024-byte header.
    if (n < 1 || n > kTlogMaxAxes) return why = "the number of axes is out of range", false;
    h.ids.assign(static_cast<size_t>(n), 0);
    h.samples.assign(static_cast<size_t>(n), 0);
    uint64_t total = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!r.I32(44 + 4 * static_cast<uint64_t>(i), h.ids[static_cast<size_t>(i)]) ||
            !r.I32(44 + 4 * static_cast<uint64_t>(n + i), h.samples[static_cast<size_t>(i)]))
            return why = "the header is cut short", false;
        const int32_t s = h.samples[static_cast<size_t>(i)];
        if (s < 0 || s > kTlogMaxSamples) return why = "an axis has too many samples", false;
        total += static_cast<uint64_t>(s);
    }
    // The axis ids and the sample counts are two consecutive arrays of n words. With 14 axes base
    // is 44 + 112 = 156, so the subbeam count is read at 160, the snapshot count at 168 and the
    // MLC code at 172.
    const uint64_t base = 44 + 8 * static_cast<uint64_t>(n);
    if (!r.I32(base + 4, h.subbeams) || !r.I32(base + 12, h.snapshots) || !r.I32(base + 16, h.mlc))
        return why = "the header is cut short", false;
    if (h.subbeams < 0 || h.snapshots < 0) return why = "a negative count in the header", false;
    // Each sample is a pair of 4-byte floats, hence 8 bytes.
    h.snapBytes = total * 8;
    h.dataStart = 1024 + static_cast<uint64_t>(h.subbeams) * static_cast<uint64_t>(SubbeamRecordSize(h.version));
    // This cannot overflow: 64 axes of 256 samples give at most 131072 bytes per snapshot, and the
    // snapshot count is below 2^31, so the product stays under 2^48.
    const uint64_t need = h.snapBytes * static_cast<uint64_t>(h.snapshots);
    if (!r.Fits(0, h.dataStart) || !r.Fits(h.dataStart, need)) return why = "the file is cut short", false;
    return true;
}

int32_t AxisIndex(const Header& h, int32_t id) {
    // The first match wins when an id occurs twice; the offsets built in ConvertLogs follow the
    // same rule.
    for (size_t i = 0; i < h.ids.size(); ++i)
        if (h.ids[i] == id) return static_cast<int32_t>(i);
    return -1;
}

} // namespace

double TrajectoryVersion(std::string_view versionText) {
    double v = 0;
    if (!ParseDouble(versionText, v)) return 2.0;
    return v;
}

int32_t SubbeamRecordSize(std::string_view versionText) { return TrajectoryVersion(versionText) >= 3.0 ? 560 : 80; }

std::string TrajectoryTag(std::string_view fileName, std::string_view now) {
    // Works on the non-empty parts of the name, so the "fourth part" is counted without empty
    // ones.
    const auto parts = NameParts(fileName);
    if (!parts.empty()) {
        const std::string last = BeforeDot(parts.back());
        bool stamp = last.size() == 14;
        for (char c : last) stamp = stamp && c >= '0' && c <= '9';
        if (stamp) return last;
    }
    if (parts.size() >= 4) return BeforeDot(parts[3]);
    return std::string(now);
}

std::string NowTag() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return Format("%04d%02d%02d%02d%02d%02d",
                  {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec});
}

int32_t TTLog::CheckSignatures(std::vector<fs::path>& files) {
    std::vector<fs::path> kept;
    for (auto& f : files) {
        BoundedReader r(f);
        char sig[16] = {};
        // A file shorter than 16 bytes fails the read and is dropped like one that cannot be
        // opened.
        if (!r.ok() || !r.Read(0, sig, 16)) continue;
        if (std::string_view(sig, 16).find("VOSTL") != std::string_view::npos) kept.push_back(std::move(f));
    }
    // The caller's list is replaced by the kept paths, which were moved out of it in their
    // original order.
    files = std::move(kept);
    return static_cast<int32_t>(files.size());
}

TTLog::TTLog(std::vector<fs::path> files, std::string now) {
    if (CheckSignatures(files) == 0) {
        Error = "no trajectory log";
        return;
    }
    if (now.empty()) now = NowTag();
    ttlstat = ConvertLogs(files, now) ? 0 : -1;
    if (ttlstat != 0) {
        // A failure in the second pass can leave some files already converted; clearing both lists
        // keeps callers from seeing a partial set. Error and Warnings stay to explain the result.
        Files.clear();
        Names.clear();
    }
}

bool TTLog::ConvertLogs(const std::vector<fs::path>& files, const std::string& now) {
    if (static_cast<int32_t>(files.size()) > kTlogMaxFiles) return Error = "too many files", false;
    Header first;
    bool haveFirst = false;
    std::vector<Header> headers;
    // First pass: headers, MU sums and scales; files without MU or MLC are left out.
    for (const auto& path : files) {
        BoundedReader r(path);
        Header h;
        std::string why;
        if (!r.ok() || !ReadHeader(r, h, why)) return Error = path.filename().string() + ": " + why, false;
        double mu = 0.0;
        for (int32_t s = 0; s < h.subbeams; ++s) {
            float v = 0;
            // The MU of a subbeam is the float at byte 4 of its record, and the record length
            // depends on the version in the header.
            if (!r.F32(1024 + static_cast<uint64_t>(s) * static_cast<uint64_t>(SubbeamRecordSize(h.version)) + 4, v))
                return Error = path.filename().string() + ": the file is cut short", false;
            mu += v;
        }
        const int32_t a40 = AxisIndex(h, 40), a50 = AxisIndex(h, 50);
        // Without a positive subbeam sum the total is taken from axis 40 in the snapshots. The
        // negated comparison also sends a NaN sum down this path.
        if (!(mu > 0.0) && a40 >= 0 && h.samples[static_cast<size_t>(a40)] > 0) {
            // Final cumulative MU, with the reset rule of the conversion.
            uint64_t off = 0;
            // Skips the samples of the axes stored before axis 40; the extra 4 bytes in the read
            // below select the second float of the pair.
            for (int32_t i = 0; i < a40; ++i) off += 8 * static_cast<uint64_t>(h.samples[static_cast<size_t>(i)]);
            double cum = 0.0, prev = 0.0;
            for (int32_t s = 0; s < h.snapshots; ++s) {
                float a = 0;
                if (!r.F32(h.dataStart + static_cast<uint64_t>(s) * h.snapBytes + off + 4, a))
                    return Error = path.filename().string() + ": the file is cut short", false;
                double d = a - prev;
                // A falling reading means the counter restarted, so the new reading itself is the
                // increment. Readings 10, 50, 3 add 10, 40 and 3, a total of 53.
                if (d < 0) d = a;
                prev = a;
                cum += d;
            }
            mu = cum;
        }
        // Four samples on axis 50 are the least that yield one leaf per bank, since the first two
        // are not leaves. A skipped file takes no part in the axis comparison and leaves MLCmodel
        // alone.
        if (!(mu > 0.0) || a50 < 0 || h.samples[static_cast<size_t>(a50)] < 4) {
            Warnings.push_back("Warning: Log file skipped (no MU or no MLC): " + path.filename().string());
            continue;
        }
        if (!haveFirst) {
            first = h;
            haveFirst = true;
            // Two leading samples, then the leaves of both banks: 122 samples give (122 - 2) / 2 =
            // 60 leaves per bank.
            const int32_t n = (h.samples[static_cast<size_t>(a50)] - 2) / 2;
            if (n < 1 || n > kTlogMaxLeaves) return Error = "the number of leaves is out of range", false;
            NLeaves = n;
        } else if (h.ids != first.ids || h.samples != first.samples) {
            return Error = path.filename().string() + ": its axes differ from the first file's", false;
        }
        MLCmodel = h.mlc;
        TrajectoryFile tf;
        tf.Path = path;
        tf.MU = mu;
        // Scales the cumulative MU so that the total maps to 25000: with 100 MU the factor is 250,
        // and a snapshot at 40 MU is written as 10000.
        tf.Scale = 25000.0 / mu;
        const auto parts = NameParts(path.filename().string());
        tf.P = parts.empty() ? std::string() : parts.front();
        tf.T = TrajectoryTag(path.filename().string(), now);
        Files.push_back(std::move(tf));
        headers.push_back(std::move(h));
    }
    if (Files.empty()) return Error = "no usable trajectory log", false;

    // One leaf count serves all files because the first pass refused any kept file whose axes or
    // sample counts differ.
    const int32_t N = NLeaves;
    for (size_t f = 0; f < Files.size(); ++f) {
        TrajectoryFile& tf = Files[f];
        const Header& h = headers[f];
        // The beam number counts converted files from 1, so skipped files leave no gap.
        const std::string uid = std::string(kTlogPlanUID) + "," + std::to_string(f + 1);
        tf.BankA = {"B", "TRUEBEAM, TRAJECTORY FILE," + tf.P, uid, "254", std::to_string(N), "1"};
        tf.BankB = tf.BankA;
        BoundedReader r(tf.Path);
        if (!r.ok()) return Error = tf.Path.filename().string() + ": cannot be opened", false;
        // Where each kept axis starts in a snapshot (floats), -1 when absent.
        int32_t at[kTlogMaxAxes];
        for (auto& a : at) a = -1;
        {
            // pos counts floats and advances for every axis, also for one whose id is outside the
            // table; otherwise all axes after it would be read from the wrong place.
            int32_t pos = 0;
            for (size_t i = 0; i < h.ids.size(); ++i) {
                const int32_t id = h.ids[i];
                if (id >= 0 && id < kTlogMaxAxes && at[id] < 0) at[id] = pos;
                pos += 2 * h.samples[i];
            }
        }
        const auto sampleCount = [&](int32_t id) {
            for (size_t i = 0; i < h.ids.size(); ++i)
                if (h.ids[i] == id) return h.samples[i];
            return 0;
        };
        int32_t count[kTlogMaxAxes];
        for (int32_t id = 0; id < kTlogMaxAxes; ++id) count[id] = at[id] < 0 ? 0 : sampleCount(id);
        std::vector<unsigned char> snap(h.snapBytes);
        const auto val = [&](int32_t id, int32_t j, bool actual) -> double {
            // An absent axis or a sample past its count reads as 0, so a log without, say, axis 9
            // still fills all fields of the record.
            if (at[id] < 0 || j >= count[id]) return 0.0;
            return BoundedReader::F32At(snap.data() + 4 * static_cast<size_t>(at[id] + 2 * j + (actual ? 1 : 0)));
        };
        const auto q512 = [](double v) { return Trunc(512.0 * v); };
        tf.BankA.reserve(6 + static_cast<size_t>(h.snapshots));
        tf.BankB.reserve(6 + static_cast<size_t>(h.snapshots));
        double cum = 0.0, prev = 0.0;
        std::string common, line;
        for (int32_t s = 0; s < h.snapshots; ++s) {
            if (!r.Read(h.dataStart + static_cast<uint64_t>(s) * h.snapBytes, snap.data(), h.snapBytes))
                return Error = tf.Path.filename().string() + ": the file is cut short", false;
            const double mu = val(40, 0, true);
            // Must follow the same reset rule as the first pass, because Scale was derived from a
            // total that may have been built that way.
            double d = mu - prev;
            if (d < 0) d = mu;
            prev = mu;
            cum += d;
            common.clear();
            // The control point (42) and beam hold (41) axes become integer
            // fields of the record: a value beyond 32 bits (or none) is refused.
            int32_t controlPoint = 0, beamHold = 0;
            if (!TruncToInt32(val(42, 0, true), controlPoint) || !TruncToInt32(val(41, 0, true), beamHold))
                return Error = tf.Path.filename().string() + Format(": snapshot %d: the control point or beam hold "
                                                                    "is not a 32-bit integer",
                                                                    {s}),
                       false;
            const int64_t head[12] = {Trunc(cum * tf.Scale),     controlPoint,              beamHold,
                                      1,                         Trunc(10 * val(1, 0, true)), Trunc(10 * val(9, 0, true)),
                                      Trunc(10 * val(1, 0, true)), Trunc(10 * val(0, 0, true)), Trunc(10 * val(2, 0, true)),
                                      Trunc(10 * val(3, 0, true)), Trunc(10 * val(4, 0, true)), Trunc(10 * val(5, 0, true))};
            // These twelve fields are the same for both banks, so they are formatted once per
            // snapshot and reused.
            for (int64_t v : head) {
                Put(common, v);
                common += ',';
            }
            for (int bank = 0; bank < 2; ++bank) {
                line = common;
                // The first two samples of axis 50 belong to bank A and bank B in turn; each is
                // written as its first and second float. Values are multiplied by 512 and
                // truncated, so 1.5 becomes 768.
                Put(line, q512(val(50, bank, false)));
                line += ',';
                Put(line, q512(val(50, bank, true)));
                // Adds one empty field to bank A lines that bank B lines do not have, so the leaf
                // fields start one column later in bank A.
                if (bank == 0) line += ',';
                // With N = 60, bank A takes samples 2 to 61 and bank B 62 to 121.
                const int32_t first = 2 + bank * N;
                for (int32_t k = 0; k < N; ++k) {
                    const int64_t e = q512(val(50, first + k, false)), a = q512(val(50, first + k, true));
                    // Every leaf fills four fields, with its pair of values written twice.
                    for (int64_t v : {e, a, e, a}) {
                        line += ',';
                        Put(line, v);
                    }
                }
                (bank == 0 ? tf.BankA : tf.BankB).push_back(line);
            }
        }
    }
    // With n files, Names[i] and Names[n + i] are the two banks of Files[i]. The name part of the
    // last file goes into every name.
    const std::string& lastP = Files.back().P;
    for (const auto& tf : Files) Names.push_back("A" + tf.T + "_" + lastP + ".dlg");
    for (const auto& tf : Files) Names.push_back("B" + tf.T + "_" + lastP + ".dlg");
    return true;
}

} // namespace voren
