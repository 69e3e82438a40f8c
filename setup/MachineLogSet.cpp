/*
 * Loads pairs of machine-log files, checks that they belong together and to the plan, and replays
 * their records beam by beam. Both kinds of log are brought to one layout: bank A files fill the
 * first half of Files and bank B files the second, so slot i pairs with i + nF2. LoadLogs reads
 * the headers first, because they give the leaf count, then compares the raw lines of each pair,
 * and last turns them into numeric tables and frees the text. WalkRecords picks records from these
 * tables by segment, step, tolerance and beam state, and decodes the picked ones through
 * DecodeRecord.
 */
#include "setup/MachineLogSet.h"

#include "model/Field.h"
#include "model/Format.h"
#include "model/Machine.h"
#include "model/TextFile.h"
#include "setup/TrajectoryLog.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>

namespace voren {

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Characters from..to (counted from 1) of s; shorter when s ends before.
std::string Chars(std::string_view s, size_t from, size_t to) {
    // Positions count from 1, so 0 is refused along with a start past the end or a reversed range.
    // An end past the string is cut by substr.
    if (from < 1 || from > s.size() || to < from) return {};
    return std::string(s.substr(from - 1, to - from + 1));
}

std::string Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
}

uint64_t Hash(std::string_view s, uint64_t h) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    // The closing byte marks the end of a field, so that "ab","c" and "a","bc" feed different
    // sequences into the hash.
    return (h ^ 0xFFu) * 1099511628211ull;
}

std::string Stem(const std::string& path) { return fs::path(path).stem().string(); }

std::string WithoutDots(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != '.') out += c;
    return out;
}

} // namespace

// Only the format message uses row; a code without a text gives an empty string.
std::string LogErrorText(int32_t code, int32_t row) {
    switch (code) {
    case leNone: return "  Error: None";
    case leFormat: return Format("  Format error found in row %d while decoding the file", {row});
    case leHeader: return "  Format error found in the header";
    case leLeaves: return "  Error: Cannot read the number of leaves in the header";
    case leSession: return "  Error: Files do not belong to the same treatment sesion";
    case leRead: return "  Error: reading dynalog files";
    case leNames: return "  Error: The files has not the expected name. MLC carriages cannot be identified";
    case leWrongFiles: return "  Error: wrong files selected";
    case lePatientID: return "  Error: wrong files selected. The files have not the same patient ID";
    case leBeamNumber: return "  Error: Cannot read the beam number ";
    case leVersion: return "  Error: Version must be B";
    case leMLC:
        return "  Error: The number of leaves of the MLC in the dynalog files does not match the one of the MLC in "
               "the current plan";
    case leUID: return "  Warning: The UID in the dynalog files does not match the one of the Plan";
    case leNoLinac: return "  Error: There is not linac created for the project";
    case leNoFiles: return "  Error: Unable to find dynalog or trajectory files in the specified path";
    case leAbort: return "  Abort command received!";
    case lePatientName: return "  Error: One or more fields of the patient name is empty";
    case leMLCCode: return "  Error: The MLC code in the trajectory file is unknown";
    default: return {};
    }
}

// Empty fields are dropped, so later ones move down: "a,,b" yields a at 0 and b at 1. Header
// checks use this to notice an empty entry by the lower count. The views point into line, which
// must outlive them.
std::vector<std::string_view> SplitLogFields(std::string_view line) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start <= line.size()) {
        const size_t end = line.find(',', start);
        const auto f = line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!f.empty()) out.push_back(f);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

namespace {

// A field of at most nine digits with an optional sign; false for anything else.
inline bool ShortInteger(std::string_view f, bool& negative, int32_t& magnitude) {
    size_t i = 0;
    negative = false;
    if (!f.empty() && (f[0] == '-' || f[0] == '+')) {
        negative = f[0] == '-';
        i = 1;
    }
    // Nine digits are at most 999999999, which fits 32 bits, so the loop needs no overflow test. A
    // lone sign is refused here as well.
    if (i >= f.size() || f.size() - i > 9) return false;
    int32_t u = 0;
    for (; i < f.size(); ++i) {
        // A character below '0' wraps to a large unsigned value, so the one comparison below
        // rejects both sides of the digit range.
        const unsigned d = static_cast<unsigned char>(f[i]) - static_cast<unsigned>('0');
        if (d > 9) return false;
        u = u * 10 + static_cast<int32_t>(d);
    }
    magnitude = u;
    return true;
}

// The place of record field i among the integer fields, -1 for a real field.
inline int32_t IntFieldOf(int32_t i) {
    switch (i) {
    case 1: return lfSegment;
    case 2: return lfBeamHold;
    case 3: return lfBeamOn;
    case 5: return lfField5;
    default: return -1;
    }
}

// An integer field: digits with an optional sign, within 32 bits; false for
// anything else (a fraction, an exponent, a value out of range).
inline bool IntegerField(std::string_view f, int32_t& out) {
    bool negative = false;
    int32_t u = 0;
    if (ShortInteger(f, negative, u)) {
        out = negative ? -u : u;
        return true;
    }
    // Reached by ten digits or more and by anything that is not a plain integer; the general
    // parser decides about those.
    return ParseInt(f, out);
}

// A real field as a number.
inline bool RealField(std::string_view f, float& out) {
    bool negative = false;
    int32_t u = 0;
    if (ShortInteger(f, negative, u)) {
        // The same value as the general conversion, the sign of a zero included.
        out = static_cast<float>(negative ? -static_cast<double>(u) : static_cast<double>(u));
        return true;
    }
    double v = 0;
    if (!ParseDouble(f, v)) return false;
    out = static_cast<float>(v);
    return true;
}

} // namespace

// Builds one table row per line, and a bad line keeps its row so that row numbers stay line
// numbers. It writes nothing outside the table it returns, which lets BuildTables run it for
// several files at once.
LogTable ParseLogRecords(const std::vector<std::string>& lines, int32_t leaves) {
    LogTable t;
    t.Leaves = std::clamp(leaves, 0, kLogMaxLeaves);
    t.Stride = kLogHeadFields + 4 * t.Leaves;
    t.Rows = static_cast<int32_t>(lines.size());
    t.Values.assign(static_cast<size_t>(t.Rows) * static_cast<size_t>(t.Stride), 0.0f);
    t.Ints.assign(static_cast<size_t>(t.Rows) * kLogIntFields, 0);
    t.Good.assign(static_cast<size_t>(t.Rows), 0);
    t.HeadHash.assign(static_cast<size_t>(t.Rows), 0);
    for (int32_t r = 0; r < t.Rows; ++r) {
        // One pass over the line: fields split at commas (empty ones dropped),
        // the first twelve hashed, the first Stride converted.
        const std::string& line = lines[static_cast<size_t>(r)];
        float* row = t.Values.data() + static_cast<size_t>(r) * static_cast<size_t>(t.Stride);
        int32_t* ints = t.Ints.data() + static_cast<size_t>(r) * kLogIntFields;
        uint64_t h = 1469598103934665603ull;
        int32_t nf = 0;
        bool ok = true;
        const char* p = line.data();
        const char* const end = p + line.size();
        for (;;) {
            const char* q = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(end - p)));
            if (!q) q = end;
            if (q > p) {
                const std::string_view f(p, static_cast<size_t>(q - p));
                if (nf < 12) h = Hash(f, h);
                // After the first failed conversion the rest of the row is no longer converted,
                // but its fields are still counted and hashed.
                if (nf < t.Stride && ok) {
                    // An integer field goes to Ints alone and its place in Values stays 0. Segment
                    // and beam state therefore have to be read through Int, where they keep full
                    // 32-bit precision that a float would lose.
                    const int32_t k = IntFieldOf(nf);
                    ok = k < 0 ? RealField(f, row[nf]) : IntegerField(f, ints[k]);
                }
                ++nf;
            }
            if (q == end) break;
            p = q + 1;
        }
        // Missing fields are hashed as a placeholder, so a short line does not hash like the mere
        // beginning of a longer one.
        for (int32_t i = nf; i < 12; ++i) h = Hash(std::string_view("\x01"), h);
        t.HeadHash[static_cast<size_t>(r)] = h;
        // Extra fields beyond Stride are accepted; too few make the row bad.
        const bool good = ok && nf >= t.Stride;
        if (!good) {
            // Wipes what was converted before the failure, so a bad row reads as zeros and not as
            // half a record.
            std::fill(row, row + t.Stride, 0.0f);
            std::fill(ints, ints + kLogIntFields, 0);
        }
        t.Good[static_cast<size_t>(r)] = good ? 1 : 0;
    }
    return t;
}

int32_t SamplingStep(std::string_view samplingTime, int32_t timeres) {
    int32_t v = 0;
    if (timeres <= 0 || !ParseInt(samplingTime, v)) return 1;
    const int32_t q = v / timeres;
    // The quotient is cut to a whole number of periods and never falls below 1: with a timeres of
    // 50, "200" gives 4 and "99" gives 1.
    return q < 2 ? 1 : q;
}

// A UID mismatch is a warning: it is announced but does not touch LastError, and loading goes on.
void MachineLogSet::ReportError(int32_t code, int32_t row) {
    if (code != leUID) LastError = code;
    Say(code == leUID ? LogMsgKind::Warning : LogMsgKind::Error, LogErrorText(code, row));
}

bool MachineLogSet::FindLogFiles(const fs::path& folder) {
    Say(LogMsgKind::Info, "Searching dynalog/trajectory files in " + folder.string());
    const auto list = [&](const std::string& ext) {
        std::vector<fs::path> out;
        std::error_code ec;
        // The error_code forms keep an unreadable folder from throwing; the walk then ends with
        // the files collected so far.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code ec2;
            if (it->is_regular_file(ec2) && Lower(it->path().extension().string()) == ext) out.push_back(it->path());
        }
        // Directory order is unspecified, so sorting makes the list the same on each run.
        std::sort(out.begin(), out.end());
        return out;
    };
    Chosen = list(".dlg");
    IsTrajectory = false;
    // Trajectory files are looked for only when the folder holds no .dlg file, so the two kinds
    // are not mixed.
    if (Chosen.empty()) {
        Chosen = list(".bin");
        TTLog::CheckSignatures(Chosen);
        IsTrajectory = true;
    }
    nF = static_cast<int32_t>(Chosen.size());
    nF2 = nF / 2;
    // One trajectory file is enough, while dynalogs need a pair: a single .dlg gives nF2 = 0 and
    // is reported as none found.
    if (IsTrajectory ? nF == 0 : nF2 == 0) {
        ReportError(leNoFiles);
        return false;
    }
    Say(LogMsgKind::Info, IsTrajectory ? "Trajectory files found: " : "Dynalog files found: ");
    for (const auto& p : Chosen) Say(LogMsgKind::Info, "    " + p.filename().string());
    return true;
}

bool MachineLogSet::SelectFiles(const std::vector<fs::path>& files) {
    Chosen = files;
    // The first file's extension decides for the whole selection.
    IsTrajectory = !files.empty() && Lower(files.front().extension().string()) == ".bin";
    nF = static_cast<int32_t>(files.size());
    nF2 = nF / 2;
    // The even count is required of dynalogs alone; whether the files really form pairs is checked
    // later, in PairFiles.
    if (IsTrajectory || (nF > 1 && nF % 2 == 0)) return true;
    ReportError(leWrongFiles);
    return false;
}

// Replaces the loaded set. The order of the steps is fixed: ReadHeaders sets mlcNL, which
// BuildTables needs for the row width, and CheckPairs needs the raw lines, which BuildTables
// releases. After a false return the members may hold a partly loaded set.
bool MachineLogSet::LoadLogs(const TMachine& linac) {
    Files.clear();
    MUs.clear();
    RW.clear();
    if (IsTrajectory) {
        TTLog t(Chosen);
        for (const auto& w : t.Warnings) Say(LogMsgKind::Warning, w);
        if (t.ttlstat != 0) {
            // The converter's reason, then the refusal.
            if (!t.Error.empty()) Say(LogMsgKind::Error, "  Error: " + t.Error);
            ReportError(leWrongFiles);
            return false;
        }
        if (t.MLCmodel == 2) mlc_code = 300;
        else if (t.MLCmodel == 3) mlc_code = 400;
        else {
            ReportError(leMLCCode);
            return false;
        }
        const size_t n = t.Files.size();
        // One trajectory file becomes two entries. With n = 3, file 1 fills entry 1 for bank A and
        // entry 4 for bank B, the same layout that PairFiles gives to dynalogs.
        Files.resize(2 * n);
        for (size_t f = 0; f < n; ++f) {
            for (int bank = 0; bank < 2; ++bank) {
                auto& lines = bank == 0 ? t.Files[f].BankA : t.Files[f].BankB;
                LogFileEntry& e = Files[f + bank * n];
                e.Path = t.Names[f + bank * n];
                e.Header.assign(lines.begin(), lines.begin() + kLogHeaderLines);
                // The record lines are moved, not copied, since the converter's object dies at the
                // end of this branch. The header has to be copied out first.
                e.Lines.assign(std::make_move_iterator(lines.begin() + kLogHeaderLines),
                               std::make_move_iterator(lines.end()));
            }
            MUs.push_back(t.Files[f].MU);
        }
        timeres = kTrajectoryPeriod;
    } else {
        if (nF < 2 || nF % 2 != 0 || nF2 > kLogMaxBeams) {
            ReportError(leWrongFiles);
            return false;
        }
        if (!PairFiles()) return false;
        for (auto& e : Files) {
            std::vector<std::string> lines;
            if (!ReadTextLines(e.Path, lines)) {
                ReportError(leRead);
                return false;
            }
            // Checked before the header is cut off, because the iterators below would otherwise
            // run past the end.
            if (static_cast<int32_t>(lines.size()) < kLogHeaderLines) {
                ReportError(leHeader);
                return false;
            }
            e.Header.assign(lines.begin(), lines.begin() + kLogHeaderLines);
            e.Lines.assign(std::make_move_iterator(lines.begin() + kLogHeaderLines),
                           std::make_move_iterator(lines.end()));
        }
        timeres = kDynalogPeriod;
        if (!SortByBeamNumber()) return false;
    }
    // Counted again from Files: for trajectories nF was the number of chosen files and now becomes
    // twice that, one entry per bank.
    nF = static_cast<int32_t>(Files.size());
    nF2 = nF / 2;
    BeamItems.clear();
    for (int32_t i = 0; i < nF2; ++i) {
        const auto& a = Files[static_cast<size_t>(i)];
        const auto f = SplitLogFields(a.Header[2]);
        const std::string name = Stem(a.Path);
        // Characters 10 to 15 of the file name are shown as a time: 093015 becomes 09:30:15. A
        // shorter name leaves the parts empty.
        BeamItems.push_back((f.size() > 1 ? Trim(f[1]) : std::string()) + " / " + Chars(name, 10, 11) + ":" +
                            Chars(name, 12, 13) + ":" + Chars(name, 14, 15));
    }
    if (!ReadHeaders(linac)) return false;
    if (!CheckPairs()) {
        ReportError(leSession);
        return false;
    }
    return BuildTables();
}

// Sorting by stem puts names starting with A before those starting with B, so in a complete set
// entry i and entry i + nF2 are the two banks of one delivery. Three A files and one B file fail,
// since an A name then lands in the second half.
bool MachineLogSet::PairFiles() {
    std::vector<fs::path> sorted = Chosen;
    std::sort(sorted.begin(), sorted.end(),
              [](const fs::path& a, const fs::path& b) { return a.stem().string() < b.stem().string(); });
    for (int32_t i = 0; i < nF2; ++i) {
        const std::string a = sorted[static_cast<size_t>(i)].stem().string();
        const std::string b = sorted[static_cast<size_t>(i + nF2)].stem().string();
        // Both names must carry the same characters 10 to 15, which ties the two banks to one
        // delivery.
        const std::string pa = Chars(a, 10, 15);
        if (a.empty() || a[0] != 'A' || b.empty() || b[0] != 'B' || pa.empty() ||
            Chars(b, 10, 15).find(pa) == std::string::npos) {
            ReportError(leWrongFiles);
            return false;
        }
    }
    Files.clear();
    for (const auto& p : sorted) {
        LogFileEntry e;
        e.Path = p.string();
        Files.push_back(std::move(e));
    }
    return true;
}

// Orders the pairs by beam number and moves both banks of a pair together, so the i and i + n
// layout survives.
bool MachineLogSet::SortByBeamNumber() {
    const size_t n = Files.size() / 2;
    std::vector<std::pair<double, size_t>> order;
    for (size_t i = 0; i < n; ++i) {
        const auto f = SplitLogFields(Files[i].Header[2]);
        double b = 0;
        if (f.size() < 2 || !ParseDouble(f[1], b)) {
            ReportError(leBeamNumber);
            return false;
        }
        order.emplace_back(b - 1, i);
    }
    // Stable, so that several pairs of one beam number stay in the file-name order PairFiles gave
    // them.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<LogFileEntry> sorted(Files.size());
    for (size_t k = 0; k < n; ++k) {
        sorted[k] = std::move(Files[order[k].second]);
        sorted[k + n] = std::move(Files[order[k].second + n]);
    }
    Files = std::move(sorted);
    return true;
}

// Checks the headers against each other and against the plan, and fills the set's texts, leaf
// count and beam weights. The first file speaks for the set, except that the patient ID is
// compared in every file. A UID that does not match sets ArbitraryPlanFlg and warns, but does not
// stop the loading.
bool MachineLogSet::ReadHeaders(const TMachine& linac) {
    const LogFileEntry& first = Files.front();
    const auto h0 = SplitLogFields(first.Header[0]);
    if (h0.empty() || h0[0].find('B') == std::string_view::npos) {
        ReportError(leVersion);
        return false;
    }
    const auto h2 = SplitLogFields(first.Header[2]);
    const std::string uid = h2.empty() ? std::string() : Trim(h2[0]);
    const std::string planUID = WithoutDots(linac.PlanUID);
    ArbitraryPlanFlg = false;
    if (IsTrajectory) {
        // The converter's fixed UID: its first six components against the plan.
        std::string joined;
        size_t start = 0;
        // "1.2.3.4.5.6.7" is joined to "123456" and then searched for in the plan UID without its
        // dots.
        for (int c = 0; c < 6 && start <= uid.size(); ++c) {
            const size_t end = uid.find('.', start);
            joined += uid.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (end == std::string::npos) break;
            start = end + 1;
        }
        ArbitraryPlanFlg = planUID.find(joined) == std::string::npos;
    } else {
        // A beam delivered in several parts has several pairs of one beam
        // number: the plan's beams are the distinct numbers.
        ArbitraryPlanFlg = uid.empty() || WithoutDots(uid) != planUID || DistinctBeams() != linac.nBeams;
    }
    if (ArbitraryPlanFlg) ReportError(leUID);
    RW.assign(static_cast<size_t>(nF2), 0.0);
    if (IsTrajectory) {
        double sum = 0;
        for (double m : MUs) sum += m;
        // Scaled so that the weights average 1: MUs of 100 and 300 give 2 * 100 / 400 = 0.5 and
        // 1.5. Without any MU each beam weighs 1.
        for (int32_t j = 0; j < nF2; ++j) RW[static_cast<size_t>(j)] = sum > 0 ? nF2 * MUs[static_cast<size_t>(j)] / sum : 1.0;
    } else if (ArbitraryPlanFlg) {
        RW.assign(static_cast<size_t>(nF2), 1.0);
    } else {
        for (int32_t j = 0; j < nF2 && j < linac.nBeams; ++j) {
            double w = 0;
            // A first control point below 0 skips the loop, and the nFields test keeps the index
            // inside the plan.
            for (int32_t i = linac.GetFirstCP(j), last = linac.GetLastCP(j); i >= 0 && i <= last && i < linac.nFields(); ++i)
                w += linac.Field(i).weight;
            RW[static_cast<size_t>(j)] = linac.nBeams * w;
        }
    }
    const auto h1 = SplitLogFields(first.Header[1]);
    // SplitLogFields drops empty entries, so a blank name part shows up as fewer than three
    // fields.
    if (h1.size() <= 2) {
        ReportError(lePatientName);
        return false;
    }
    const std::string id = Trim(h1[2]);
    for (const auto& e : Files) {
        const auto f = SplitLogFields(e.Header[1]);
        if (f.size() < 3) {
            ReportError(lePatientName);
            return false;
        }
        // Searching for the trimmed ID of the first file lets blanks around the ID in the other
        // files pass.
        if (std::string(f[2]).find(id) == std::string::npos) {
            ReportError(lePatientID);
            return false;
        }
    }
    const std::string name = Stem(first.Path);
    Date = Format("%s/%s/%s", {Chars(name, 2, 5), Chars(name, 6, 7), Chars(name, 8, 9)});
    PatName = Trim(h1[1]) + " " + Trim(h1[0]);
    PatientID = id;
    PlanUIDText = uid;
    int32_t nl = 0;
    // The upper limit matters beyond this check: decoded records hold kLogMaxLeaves leaves in
    // fixed arrays.
    if (!ParseInt(first.Header[4], nl) || nl < 1 || nl > kLogMaxLeaves) {
        ReportError(leLeaves);
        return false;
    }
    mlcNL = nl;
    // Has to come before the next test, which reads field 0 of the plan.
    if (linac.nFields() == 0) {
        ReportError(leNoLinac);
        return false;
    }
    if (!IsTrajectory && linac.Field(0).MLC.NLeaves != mlcNL) {
        ReportError(leMLC);
        return false;
    }
    Version = first.Header[0];
    return true;
}

int32_t MachineLogSet::DistinctBeams() const {
    // The beams are ordered by number: a new beam wherever the number changes.
    int32_t n = 0;
    std::string prev;
    for (int32_t i = 0; i < nF2 && static_cast<size_t>(i) < Files.size(); ++i) {
        const auto f = SplitLogFields(Files[static_cast<size_t>(i)].Header[2]);
        const std::string number = f.size() > 1 ? Trim(f[1]) : std::string();
        double a = 0, b = 0;
        // Numbers are compared as text first and then by value, so "1" and "1.0" are one beam.
        // Pairs numbered 1, 1, 2, 3 count as 3.
        const bool same = i > 0 && (number == prev || (ParseDouble(number, a) && ParseDouble(prev, b) && a == b));
        if (!same) ++n;
        prev = number;
    }
    return n;
}

// Both banks must have the same number of lines and the same text in the first twelve fields of
// each line. Later code relies on this when it takes dose, segment, beam state, angles and jaws
// from the bank A table alone. The comparison is textual, so "1" and "1.0" differ here.
bool MachineLogSet::CheckPairs() {
    for (int32_t i = 0; i < nF2; ++i) {
        const auto& a = Files[static_cast<size_t>(i)];
        const auto& b = Files[static_cast<size_t>(i + nF2)];
        if (a.Lines.size() != b.Lines.size()) return false;
        for (size_t r = 0; r < a.Lines.size(); ++r) {
            const auto fa = SplitLogFields(a.Lines[r]), fb = SplitLogFields(b.Lines[r]);
            for (size_t k = 0; k < 12; ++k) {
                if ((k < fa.size()) != (k < fb.size())) return false;
                if (k < fa.size() && fa[k] != fb[k]) return false;
            }
        }
    }
    return true;
}

bool MachineLogSet::BuildTables() {
    const int32_t n = static_cast<int32_t>(Files.size());
    bool failed = false;
    // Files are independent: parsed side by side.
#pragma omp parallel for schedule(dynamic) if (n > 1)
    for (int32_t i = 0; i < n; ++i) {
        // An exception must not leave an OpenMP loop body, so it is caught inside and turned into
        // a flag that is reported after the loop.
        try {
            LogFileEntry& e = Files[static_cast<size_t>(i)];
            e.Table = ParseLogRecords(e.Lines, mlcNL);
            // Swapping with an empty vector gives the memory back, which clear() need not do. The
            // raw lines are gone from here on.
            std::vector<std::string>().swap(e.Lines);
        } catch (const std::exception&) {
#pragma omp atomic write
            failed = true;
        }
    }
    if (failed) {
        ReportError(leRead);
        return false;
    }
    // Runs after the parallel loop because each slot needs the finished tables of both its banks.
    for (int32_t slot = 0; slot < nF2; ++slot) IndexRecords(slot);
    return true;
}

// Stores the largest leaf error of each record and its leaf, so that WalkRecords can test the
// tolerance without decoding. Records that are bad in either bank keep 0 for both.
void MachineLogSet::IndexRecords(int32_t slot) {
    if (slot < 0 || slot >= nF2 || static_cast<size_t>(slot + nF2) >= Files.size()) return;
    LogFileEntry& ea = Files[static_cast<size_t>(slot)];
    const LogTable& A = ea.Table;
    const LogTable& B = Files[static_cast<size_t>(slot + nF2)].Table;
    ea.RowError.assign(static_cast<size_t>(A.Rows), 0.0);
    ea.RowLeaf.assign(static_cast<size_t>(A.Rows), 0);
    const int32_t n = std::min(mlcNL, kLogMaxLeaves);
    const int32_t stored = std::min(n, std::min(A.Leaves, B.Leaves));
    for (int32_t r = 0; r < A.Rows && r < B.Rows; ++r) {
        if (!A.Good[static_cast<size_t>(r)] || !B.Good[static_cast<size_t>(r)]) continue;
        // Expected positions are taken from the record before and compared with the actual ones of
        // this record. The first record, or one after a bad record, is compared with its own
        // expected values.
        const int32_t p = r > 0 && A.Good[static_cast<size_t>(r - 1)] && B.Good[static_cast<size_t>(r - 1)] ? r - 1 : r;
        const float* a = A.Row(r);
        const float* b = B.Row(r);
        const float* pa = A.Row(p);
        const float* pb = B.Row(p);
        // As MaxLeafError on the decoded record: leaves beyond the table count as 0.
        double best = 0.0;
        int32_t leaf = n > 0 ? 1 : 0;
        for (int32_t k = 0; k < stored; ++k) {
            const int32_t c = kLogHeadFields + 4 * k;
            // The difference is in mm: 5.00 cm expected in the record before and 5.03 cm reached
            // now give 0.3 mm.
            const double ea = 10.0 * std::fabs(pa[c] / kLogUnitsPerCm - a[c + 1] / kLogUnitsPerCm);
            const double eb = 10.0 * std::fabs(pb[c] / kLogUnitsPerCm - b[c + 1] / kLogUnitsPerCm);
            const double e = std::max(ea, eb);
            // The first leaf is always taken, so even a record without error names leaf 1, and on
            // a tie the lower leaf stays.
            if (k == 0 || e > best) {
                best = e;
                leaf = k + 1;
            }
        }
        ea.RowError[static_cast<size_t>(r)] = best;
        ea.RowLeaf[static_cast<size_t>(r)] = leaf;
    }
}

int32_t MachineLogSet::Records(int32_t slot) const {
    if (slot < 0 || slot >= nF2) return 0;
    return Files[static_cast<size_t>(slot)].Table.Rows;
}

// Fills rec from both banks, or returns false and leaves it untouched when the record is out of
// range or bad in either bank. MU and Index are not set here; WalkRecords adds them, as they
// depend on what was emitted before.
bool MachineLogSet::DecodeRecord(int32_t slot, int32_t r, LogRecord& rec) const {
    if (slot < 0 || slot >= nF2 || r < 0 || r >= Records(slot)) return false;
    const LogTable& A = Files[static_cast<size_t>(slot)].Table;
    const LogTable& B = Files[static_cast<size_t>(slot + nF2)].Table;
    if (r >= B.Rows || !A.Good[static_cast<size_t>(r)] || !B.Good[static_cast<size_t>(r)]) return false;
    // The same choice of row as in IndexRecords; the two must stay alike, or the stored error
    // would not fit the decoded positions.
    const int32_t p = r > 0 && A.Good[static_cast<size_t>(r - 1)] && B.Good[static_cast<size_t>(r - 1)] ? r - 1 : r;
    const float* a = A.Row(r);
    const float* b = B.Row(r);
    const float* pa = A.Row(p);
    const float* pb = B.Row(p);
    rec.Line = r;
    rec.Slot = slot;
    rec.DoseFraction = a[0];
    rec.Segment = A.Int(r, lfSegment);
    rec.BeamHold = A.Int(r, lfBeamHold);
    rec.BeamOn = A.Int(r, lfBeamOn);
    rec.Field4 = a[4];
    rec.Field5 = A.Int(r, lfField5);
    // Taken from the record before, like the expected leaf positions, while collimator and jaws
    // come from this one. Dividing by 10 turns 1805 into 180.5.
    rec.Gantry = pa[6] / 10.0;
    rec.Collimator = a[7] / 10.0;
    rec.Y1 = a[8] / 10.0;
    rec.Y2 = a[9] / 10.0;
    rec.X1 = a[10] / 10.0;
    rec.X2 = a[11] / 10.0;
    rec.CarriageExpected = a[12] / kLogUnitsPerCm;
    rec.CarriageActual = a[13] / kLogUnitsPerCm;
    const int32_t n = std::min(mlcNL, A.Leaves);
    // Runs over the full arrays and zeroes the leaves the MLC does not have, so a reused rec keeps
    // no old values.
    for (int32_t k = 0; k < kLogMaxLeaves; ++k) {
        const bool in = k < n;
        const int32_t c = kLogHeadFields + 4 * k;
        rec.ExpA[static_cast<size_t>(k)] = in ? pa[c] / kLogUnitsPerCm : 0.0;
        rec.ActA[static_cast<size_t>(k)] = in ? a[c + 1] / kLogUnitsPerCm : 0.0;
        rec.ExpB[static_cast<size_t>(k)] = in ? pb[c] / kLogUnitsPerCm : 0.0;
        rec.ActB[static_cast<size_t>(k)] = in ? b[c + 1] / kLogUnitsPerCm : 0.0;
    }
    const LogFileEntry& ea = Files[static_cast<size_t>(slot)];
    // A stored error is used only if the index covers the whole table; otherwise it is worked out
    // from the positions just decoded.
    if (ea.RowError.size() == static_cast<size_t>(A.Rows)) {
        rec.MaxError = ea.RowError[static_cast<size_t>(r)];
        rec.MaxErrorLeaf = ea.RowLeaf[static_cast<size_t>(r)];
    } else {
        MaxLeafError(rec);
    }
    return true;
}

void MachineLogSet::MaxLeafError(LogRecord& rec) const {
    rec.MaxError = 0.0;
    rec.MaxErrorLeaf = 0;
    bool any = false;
    for (int32_t k = 0; k < std::min(mlcNL, kLogMaxLeaves); ++k) {
        const size_t i = static_cast<size_t>(k);
        const double e = std::max(10.0 * std::fabs(rec.ExpA[i] - rec.ActA[i]), 10.0 * std::fabs(rec.ExpB[i] - rec.ActB[i]));
        if (!any || e > rec.MaxError) {
            rec.MaxError = e;
            rec.MaxErrorLeaf = k + 1;
            any = true;
        }
    }
}

// Goes through one beam and hands the chosen records to action. In uniform mode every step-th
// record is due; otherwise a record is due when it ends its segment or reaches the tolerance. A
// due record is emitted only while the beam is on and not held. False means a bad slot, a bad
// record or a stop through KeepGoing.
bool MachineLogSet::WalkRecords(int32_t slot, int32_t step, const std::function<void(const LogRecord&)>& action,
                                bool toleranceOn, bool uniform, bool keepCounter, int32_t* emittedOut) {
    if (slot < 0 || slot >= nF2) return false;
    if (step < 1) step = 1;
    // With keepCounter the uniform count runs on from the beam before instead of starting anew.
    if (!keepCounter) deltastep = 0;
    double lastDose = 0.0;
    int32_t emitted = 0;
    ProcessingFlg = true;
    if (Files[static_cast<size_t>(slot)].RowError.size() != static_cast<size_t>(Records(slot))) IndexRecords(slot);
    const LogTable& A = Files[static_cast<size_t>(slot)].Table;
    const LogTable& B = Files[static_cast<size_t>(slot + nF2)].Table;
    const std::vector<double>& rowError = Files[static_cast<size_t>(slot)].RowError;
    const int32_t rows = A.Rows;
    LogRecord rec;
    int32_t prevBeamOn = 0;
    bool ok = true;
    // The rules read the table; a record is decoded only when it is emitted.
    for (int32_t r = 0; r < rows; ++r) {
        deltastep += 1;
        // After the last line: beyond every segment a file can hold.
        int64_t nextSeg = int64_t{INT32_MAX} + 1;
        if (r + 1 < rows && A.Good[static_cast<size_t>(r + 1)]) nextSeg = A.Int(r + 1, lfSegment);
        if (r >= B.Rows || !A.Good[static_cast<size_t>(r)] || !B.Good[static_cast<size_t>(r)]) {
            ReportError(leFormat, r);
            ok = false;
            break;
        }
        const float* a = A.Row(r);
        const int32_t segment = A.Int(r, lfSegment);
        const int32_t beamHold = A.Int(r, lfBeamHold);
        const int32_t beamOn = A.Int(r, lfBeamOn);
        const double dose = a[0];
        if (r == 0) prevBeamOn = beamOn;
        const bool over = toleranceOn && rowError[static_cast<size_t>(r)] >= Tolerance;
        // Outside uniform mode the count is overwritten, either with step, which makes the record
        // due at once, or with 0.
        if (!uniform) deltastep = (nextSeg != segment || over) ? step : 0;
        if (deltastep == step) {
            deltastep = 0;
            // The beam-on value is that of the record before, the hold that of this one: on 1 and
            // hold 0 emits, hold 1 does not. The 64-bit difference cannot overflow.
            if (int64_t{prevBeamOn} - beamHold >= 1) {
                if (action) {
                    // The result needs no test, since both rows were found good above.
                    DecodeRecord(slot, r, rec);
                    // Measured from the last emitted record, so the dose of skipped records goes
                    // to the next one emitted: fractions of 100 and then 250 give 100 and 150.
                    rec.MU = std::fabs(dose - lastDose);
                    rec.Index = emitted;
                    action(rec);
                }
                ++emitted;
                lastDose = dose;
            } else {
                // Keeps a uniform record due while the beam is held: with a step of 4 the count
                // goes back to 3, and the next record reaches 4 and is tried at once.
                deltastep = step - 1;
            }
        }
        // Updated for each record, emitted or not, since the next one is judged by it.
        prevBeamOn = beamOn;
        if (KeepGoing && !KeepGoing()) {
            ok = false;
            break;
        }
    }
    ProcessingFlg = false;
    // Written after a failed or stopped walk too, with the number emitted up to then. An invalid
    // slot returns earlier and leaves it alone.
    if (emittedOut) *emittedOut = emitted;
    return ok;
}

// Counts what WalkRecords would emit over all beams with these settings; the empty action spares
// the decoding. The counter starts anew for each beam, and a failed or stopped walk gives -1, not
// a partial count.
int32_t MachineLogSet::UpdateRealSegs(int32_t step, bool toleranceOn, bool uniform) {
    int32_t count = 0;
    for (int32_t b = 0; b < nF2; ++b) {
        const int32_t before = count;
        int32_t emitted = 0;
        if (!WalkRecords(b, step, {}, toleranceOn, uniform, false, &emitted)) return -1;
        count = before + emitted;
    }
    return count;
}

} // namespace voren
