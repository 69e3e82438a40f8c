#pragma once
// Synthetic IAEA phase-space file pairs (".IAEAheader" + ".IAEAphsp") for tests,
// benchmarks and the stand-in engines. Header-only, standard C++ only, numbers
// written without the C locale.
//
// A Layout says which variables are stored and which extras a record holds;
// Generate makes plausible particles grouped in histories; Encode turns them
// into record bytes; MakeHeader writes a header in the layout of the public
// reference writers, with options for the variants readers meet (missing
// per-kind counts, reordered or missing statistics lines, other line ends,
// wrong checksums, other byte orders).
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace vtest::iaea {

// Stored flags and constants of X, Y, Z, U, V, W, Weight (in this order), the
// type codes of the extra floats and longs (1 for a long: incremental history
// number; 2 LATCH; 3 ILB(5); for a float 1-3 XLAST..ZLAST; 0 user).
struct Layout {
    std::array<int, 7> stored{1, 1, 1, 1, 1, 1, 1};
    std::array<double, 7> constants{0, 0, 0, 0, 0, 1, 1};
    std::vector<int> extraFloatTypes;
    std::vector<int> extraLongTypes;

    bool isStored(int i) const { return i == 5 ? false : stored[i] != 0; }
    int recordLength() const {
        int n = 1 + 4; // type, E
        for (int i = 0; i < 7; ++i) n += isStored(i) ? 4 : 0;
        return n + 4 * static_cast<int>(extraFloatTypes.size() + extraLongTypes.size());
    }
    int histIndex() const {
        for (size_t i = 0; i < extraLongTypes.size(); ++i)
            if (extraLongTypes[i] == 1) return static_cast<int>(i);
        return -1;
    }
    // The usual linac layout: Z constant, one extra long with the history number.
    static Layout Linac(double z = 100.0) {
        Layout l;
        l.stored[2] = 0;
        l.constants[2] = z;
        l.extraLongTypes = {1};
        return l;
    }
};

// One record as written: type's sign is W's sign, E's sign marks a new history.
struct Record {
    int8_t type = 1;
    float E = 1.0f;
    float X = 0, Y = 0, Z = 0, U = 0, V = 0, Wt = 1;
    std::array<float, 10> ef{};
    std::array<int32_t, 10> el{};
};

struct GenOptions {
    int64_t histories = 1000;
    uint32_t seed = 1;
    int maxPerHistory = 3;      // stored particles of one history: 0..maxPerHistory
    double emptyFraction = 0.3; // share of histories that store no particle
    double otherTypes = 0.0;    // share of neutrons (4) and protons (5)
    double maxEnergy = 6.0;
};

// Particles of `histories` histories. The first particle of each history has a
// negative E (and -0.0 for E 0); the extra long of type 1 holds the histories
// since the previous stored particle (0 inside a history). Constant variables
// take their constant value. The result may hold fewer histories than asked
// when the last ones are empty: Histories() counts what the records carry.
inline std::vector<Record> Generate(const Layout& L, const GenOptions& o) {
    std::mt19937 rng(o.seed);
    std::uniform_real_distribution<float> uni(0.0f, 1.0f);
    std::vector<Record> out;
    const int hi = L.histIndex();
    int64_t pendingHist = 0;
    for (int64_t h = 0; h < o.histories; ++h) {
        ++pendingHist;
        if (uni(rng) < o.emptyFraction) continue;
        const int n = 1 + static_cast<int>(rng() % static_cast<uint32_t>(std::max(1, o.maxPerHistory)));
        for (int k = 0; k < n; ++k) {
            Record r;
            const float t = uni(rng);
            int type = t < 0.6f ? 1 : t < 0.9f ? 2 : 3;
            if (o.otherTypes > 0 && uni(rng) < o.otherTypes) type = 4 + static_cast<int>(rng() % 2);
            const float cosT = std::sqrt(uni(rng));
            const float sinT = std::sqrt(std::max(0.0f, 1.0f - cosT * cosT));
            const float phi = 6.2831853f * uni(rng);
            r.U = sinT * std::cos(phi);
            r.V = sinT * std::sin(phi);
            const bool wNeg = uni(rng) < 0.1f;
            r.type = static_cast<int8_t>(wNeg ? -type : type);
            float e = static_cast<float>(o.maxEnergy) * uni(rng) * uni(rng);
            if (rng() % 97 == 0) e = 0.0f;
            r.E = k == 0 ? -e : e;
            if (k == 0 && e == 0.0f) r.E = -0.0f;
            r.X = 20.0f * uni(rng) - 10.0f;
            r.Y = 20.0f * uni(rng) - 10.0f;
            r.Z = 100.0f + uni(rng);
            r.Wt = 0.5f + uni(rng);
            for (size_t i = 0; i < L.extraFloatTypes.size(); ++i) r.ef[i] = 50.0f * uni(rng) - 25.0f;
            for (size_t i = 0; i < L.extraLongTypes.size(); ++i)
                r.el[i] = static_cast<int32_t>(rng() & 0x7FFFFFFF) - 0x3FFFFFFF;
            if (hi >= 0) r.el[hi] = k == 0 ? static_cast<int32_t>(pendingHist) : 0;
            float* vars[7] = {&r.X, &r.Y, &r.Z, &r.U, &r.V, nullptr, &r.Wt};
            for (int i = 0; i < 7; ++i)
                if (vars[i] && !L.isStored(i)) *vars[i] = static_cast<float>(L.constants[i]);
            out.push_back(r);
        }
        pendingHist = 0;
    }
    return out;
}

// Histories the records mark: the sum of the stored increments, or the number
// of new-history marks when the layout stores no history number.
inline int64_t Histories(const Layout& L, const std::vector<Record>& recs) {
    const int hi = L.histIndex();
    int64_t n = 0;
    for (const Record& r : recs) n += hi >= 0 ? r.el[hi] : (std::signbit(r.E) ? 1 : 0);
    return n;
}

inline void PutF(std::string& s, float v) {
    char b[4];
    std::memcpy(b, &v, 4);
    s.append(b, 4);
}

inline void PutI(std::string& s, int32_t v) {
    char b[4];
    std::memcpy(b, &v, 4);
    s.append(b, 4);
}

// Record bytes, little-endian (the host order of every machine this runs on).
inline std::string Encode(const Layout& L, const std::vector<Record>& recs) {
    std::string s;
    s.reserve(recs.size() * static_cast<size_t>(L.recordLength()));
    for (const Record& r : recs) {
        s.push_back(static_cast<char>(r.type));
        PutF(s, r.E);
        const float vars[7] = {r.X, r.Y, r.Z, r.U, r.V, 0.0f, r.Wt};
        for (int i = 0; i < 7; ++i)
            if (L.isStored(i)) PutF(s, vars[i]);
        for (size_t i = 0; i < L.extraFloatTypes.size(); ++i) PutF(s, r.ef[i]);
        for (size_t i = 0; i < L.extraLongTypes.size(); ++i) PutI(s, r.el[i]);
    }
    return s;
}

inline std::string Num(double v) {
    char b[64];
    auto res = std::to_chars(b, b + sizeof b, v);
    return std::string(b, res.ptr);
}

inline std::string Num(int64_t v) {
    char b[32];
    auto res = std::to_chars(b, b + sizeof b, v);
    return std::string(b, res.ptr);
}

inline std::string Fixed(double v, int decimals) {
    char b[64];
    auto res = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed, decimals);
    return std::string(b, res.ptr);
}

struct HeaderOptions {
    int64_t origHistories = 1000;
    // Unset counts are taken from the records.
    std::optional<int64_t> particles;
    std::optional<double> checksum;
    std::optional<int> recordLength;
    int byteOrder = 1234;
    int fileType = 0;
    // Write the "$PHOTONS:", "$ELECTRONS:", "$POSITRONS:" keys.
    std::array<bool, 3> writeCount{true, true, true}; // photons, electrons, positrons
    // Statistics lines, in this order of kinds (0 photons, 1 electrons, 2 positrons).
    std::vector<int> statOrder{0, 1, 2};
    bool statistics = true;
    // Maximum energies (photons, electrons, positrons); unset: from the records.
    std::optional<std::array<double, 3>> maxE;
    std::string eol = "\n";
    bool lowerCaseKeys = false;
};

// Counts and maximum energies of the records by kind (photons, electrons, positrons).
struct Tally {
    std::array<int64_t, 3> count{};
    std::array<double, 3> maxE{};
    int64_t all = 0;
};

inline Tally Count(const std::vector<Record>& recs) {
    Tally t;
    for (const Record& r : recs) {
        ++t.all;
        const int a = std::abs(static_cast<int>(r.type));
        if (a < 1 || a > 3) continue;
        ++t.count[a - 1];
        t.maxE[a - 1] = std::max(t.maxE[a - 1], static_cast<double>(std::fabs(r.E)));
    }
    return t;
}

inline std::string MakeHeader(const Layout& L, const std::vector<Record>& recs, const HeaderOptions& o = {}) {
    const Tally t = Count(recs);
    const std::array<double, 3> maxE = o.maxE ? *o.maxE : t.maxE;
    const int64_t particles = o.particles ? *o.particles : t.all;
    const int rl = o.recordLength ? *o.recordLength : L.recordLength();
    const double checksum = o.checksum ? *o.checksum : static_cast<double>(rl) * static_cast<double>(t.all);
    std::string s;
    const auto line = [&](const std::string& x) { s += x + o.eol; };
    const auto key = [&](std::string k) {
        if (o.lowerCaseKeys)
            for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        line(k);
    };
    key("$IAEA_INDEX:");
    line("0   // test phase space");
    line("");
    key("$TITLE:");
    line("Synthetic phase space for tests");
    line("");
    key("$FILE_TYPE:");
    line(Num(int64_t{o.fileType}));
    line("");
    key("$CHECKSUM:");
    line(Num(checksum));
    line("");
    key("$RECORD_CONTENTS:");
    static const char* names[7] = {"X", "Y", "Z", "U", "V", "W", "Weight"};
    for (int i = 0; i < 7; ++i)
        line("    " + Num(int64_t{L.stored[i]}) + "     // " + names[i] + " is stored ?");
    line("    " + Num(static_cast<int64_t>(L.extraFloatTypes.size())) + "     // Extra floats stored ?");
    line("    " + Num(static_cast<int64_t>(L.extraLongTypes.size())) + "     // Extra longs stored ?");
    for (size_t i = 0; i < L.extraFloatTypes.size(); ++i)
        line("    " + Num(int64_t{L.extraFloatTypes[i]}) + "     // extra float [" + Num(int64_t(i)) + "]");
    for (size_t i = 0; i < L.extraLongTypes.size(); ++i)
        line("    " + Num(int64_t{L.extraLongTypes[i]}) + "     // extra long [" + Num(int64_t(i)) + "]");
    line("");
    key("$RECORD_CONSTANT:");
    for (int i = 0; i < 7; ++i)
        if (L.stored[i] == 0) line("    " + Fixed(L.constants[i], 4) + "   // Constant " + names[i]);
    line("");
    key("$RECORD_LENGTH:");
    line(Num(int64_t{rl}));
    line("");
    key("$BYTE_ORDER:");
    line(Num(int64_t{o.byteOrder}));
    line("");
    key("$ORIG_HISTORIES:");
    line(Num(o.origHistories));
    line("");
    key("$PARTICLES:");
    line(Num(particles));
    line("");
    static const char* kindKeys[3] = {"$PHOTONS:", "$ELECTRONS:", "$POSITRONS:"};
    for (int k = 0; k < 3; ++k)
        if (o.writeCount[k]) {
            key(kindKeys[k]);
            line("    " + Num(t.count[k]));
            line("");
        }
    if (o.statistics) {
        key("$STATISTICAL_INFORMATION_PARTICLES:");
        line("//        Weight        Wmin       Wmax       <E>         Emin         Emax    Particle");
        static const char* kindNames[3] = {"PHOTONS", "ELECTRONS", "POSITRONS"};
        for (int k : o.statOrder)
            line("        " + Num(t.count[k]) + "   0.5000   1.5000   " + Fixed(maxE[k] / 3, 4) +
                 "   0.0000   " + Fixed(maxE[k], 4) + "   " + kindNames[k]);
        line("");
        key("$STATISTICAL_INFORMATION_GEOMETRY:");
        line("      -10.0000   10.0000");
        line("      -10.0000   10.0000");
        line("");
    }
    return s;
}

inline void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Writes <dir>/<name>.IAEAheader and <dir>/<name>.IAEAphsp.
inline void WritePair(const std::filesystem::path& dir, const std::string& name, const Layout& L,
                      const std::vector<Record>& recs, const HeaderOptions& o = {}) {
    WriteFile(dir / (name + ".IAEAheader"), MakeHeader(L, recs, o));
    WriteFile(dir / (name + ".IAEAphsp"), Encode(L, recs));
}

// Header edits for broken variants: the value line after `key` (first match)
// replaced, or the key line and its value removed; lines end with "\n".
inline std::string ReplaceValue(std::string header, const std::string& key, const std::string& value) {
    const size_t k = header.find(key + "\n");
    if (k == std::string::npos) return header;
    const size_t b = k + key.size() + 1;
    const size_t e = header.find('\n', b);
    return header.replace(b, e == std::string::npos ? std::string::npos : e - b, value);
}

inline std::string RemoveKey(std::string header, const std::string& key) {
    const size_t k = header.find(key + "\n");
    if (k == std::string::npos) return header;
    size_t e = header.find('\n', k + key.size() + 1);
    return header.erase(k, e == std::string::npos ? std::string::npos : e + 1 - k);
}

} // namespace vtest::iaea
