#include "engines/common/DynSeq.h"

#include "engines/common/Text.h"

#include <cmath>
#include <filesystem>

namespace standin {

namespace {

// Walks the lines of a file; every read names its line in errors.
class Cursor {
public:
    explicit Cursor(const std::vector<std::string>& lines) : lines_(lines) {}

    bool atEnd() const { return pos_ >= lines_.size(); }
    size_t lineNo() const { return pos_ + 1; }

    const std::string& next(const char* what) {
        if (atEnd()) throw InputError(std::string("unexpected end of file, expected ") + what);
        return lines_[pos_++];
    }
    void expectKey(const char* key) {
        const size_t n = lineNo();
        const std::string& l = next(key);
        if (trimRight(l) != trimRight(key))
            throw InputError("line " + itos(static_cast<int64_t>(n)) + ": expected \"" +
                             std::string(trimRight(key)) + "\", found \"" + l + "\"");
    }
    std::vector<double> numbers(const char* what, size_t count) {
        const size_t n = lineNo();
        const std::string& l = next(what);
        auto words = splitWords(l);
        if (words.size() != count)
            throw InputError("line " + itos(static_cast<int64_t>(n)) + ": " + what + ": expected " +
                             itos(static_cast<int64_t>(count)) + " numbers, found \"" + l + "\"");
        std::vector<double> v;
        for (auto w : words) {
            auto d = parseDouble(w);
            if (!d)
                throw InputError("line " + itos(static_cast<int64_t>(n)) + ": " + what +
                                 ": not a number: \"" + std::string(w) + "\"");
            v.push_back(*d);
        }
        return v;
    }
    double number(const char* what) { return numbers(what, 1)[0]; }
    int integer(const char* what, int lo, int hi) {
        const size_t n = lineNo();
        const std::string& l = next(what);
        auto v = parseInt(l);
        if (!v || *v < lo || *v > hi)
            throw InputError("line " + itos(static_cast<int64_t>(n)) + ": " + what +
                             ": expected an integer from " + itos(lo) + " to " + itos(hi) + ", found \"" + l +
                             "\"");
        return static_cast<int>(*v);
    }
    std::vector<int> integers(const char* what, size_t count) {
        const size_t n = lineNo();
        const std::string& l = next(what);
        auto words = splitWords(l);
        std::vector<int> v;
        for (auto w : words) {
            auto i = parseInt(w);
            if (!i || *i < -1000000000 || *i > 1000000000)
                throw InputError("line " + itos(static_cast<int64_t>(n)) + ": " + what +
                                 ": not an integer: \"" + std::string(w) + "\"");
            v.push_back(static_cast<int>(*i));
        }
        if (v.size() != count)
            throw InputError("line " + itos(static_cast<int64_t>(n)) + ": " + what + ": expected " +
                             itos(static_cast<int64_t>(count)) + " integers, found \"" + l + "\"");
        return v;
    }
    void expectEndOfFile() {
        while (!atEnd()) {
            const size_t n = lineNo();
            const std::string& l = next("");
            if (!trim(l).empty())
                throw InputError("line " + itos(static_cast<int64_t>(n)) +
                                 ": unexpected text after the last field: \"" + l + "\"");
        }
    }

private:
    const std::vector<std::string>& lines_;
    size_t pos_ = 0;
};

void checkFinite(const std::vector<double>& v, const char* what) {
    for (double d : v)
        if (!std::isfinite(d)) throw InputError(std::string(what) + ": value out of range");
}

} // namespace

DynamicSequence parseDynaSQ(const std::vector<std::string>& lines) {
    Cursor c(lines);
    for (int i = 0; i < 4; ++i) {
        const size_t n = c.lineNo();
        const std::string& l = c.next("a comment line");
        if (l.empty() || l[0] != '#')
            throw InputError("line " + itos(static_cast<int64_t>(n)) + ": expected a comment line, found \"" +
                             l + "\"");
    }
    DynamicSequence s;
    c.expectKey("Debug: ");
    s.debug = c.integer("Debug", -1000, 1000);
    c.expectKey("Main geometry path:");
    {
        const size_t n = c.lineNo();
        s.geometryPath = std::string(trim(c.next("the main geometry path")));
        std::error_code ec;
        if (s.geometryPath.empty() || !std::filesystem::is_directory(s.geometryPath, ec))
            throw InputError("line " + itos(static_cast<int64_t>(n)) +
                             ": main geometry path is not a folder: \"" + s.geometryPath + "\"");
    }
    c.expectKey("Linac model: ");
    s.linacModel = c.integer("Linac model", 0, 1000);
    c.expectKey("Operation mode: ");
    s.operationMode = c.integer("Operation mode", 0, 1);
    c.expectKey("Nominal energy:");
    s.energyCode = c.integer("Nominal energy", 0, 1000000);
    c.expectKey("Phantom dimensions:");
    {
        auto v = c.numbers("Phantom dimensions", 3);
        for (int i = 0; i < 3; ++i) {
            if (!(v[i] >= 0) || v[i] > 1e4) throw InputError("Phantom dimensions: value out of range");
            s.phantom[i] = v[i];
        }
    }
    c.expectKey("Transform material:");
    s.transformMaterial = c.integer("Transform material", 0, 1000);
    c.expectKey("Splitting factor applied on transform detector:");
    s.splittingFactor = c.integer("Splitting factor", 1, 1000000);
    c.expectKey("Geometry shift:");
    s.geometryShift = c.number("Geometry shift");
    c.expectKey("Radiosurgery cone:");
    s.coneCode = c.integer("Radiosurgery cone", 0, 1000);
    c.expectKey("Z-axis position:");
    s.coneZ = c.number("Z-axis position");
    c.expectKey("Length:");
    s.coneLength = c.number("Length");
    c.expectKey("Nominal aperture at isocenter:");
    s.coneAperture = c.number("Nominal aperture");
    c.expectKey("Number of fields:");
    const int nFields = c.integer("Number of fields", 1, MaxControlPoints);
    for (int k = 1; k <= nFields; ++k) {
        ControlPoint cp;
        c.expectKey("Field #:");
        cp.index = c.integer("Field #", k, k);
        c.expectKey("Weight:");
        cp.weight = c.number("Weight");
        if (!(cp.weight >= 0) || cp.weight > 1e12)
            throw InputError("Weight of field " + itos(k) + " out of range");
        c.expectKey("Jaws (x1,x2,y1,y2):");
        auto j = c.numbers("Jaws", 4);
        checkFinite(j, "Jaws");
        for (int i = 0; i < 4; ++i) cp.jaws[i] = j[i];
        c.expectKey("Isocenter position (x,y,z):");
        auto iso = c.numbers("Isocenter position", 3);
        checkFinite(iso, "Isocenter position");
        for (int i = 0; i < 3; ++i) cp.iso[i] = iso[i];
        c.expectKey("Rotations (collimator, gantry, table):");
        auto r = c.numbers("Rotations", 3);
        checkFinite(r, "Rotations");
        for (int i = 0; i < 3; ++i) cp.rot[i] = r[i];
        if (s.operationMode == 1) {
            c.expectKey("MLC (code,leaves):");
            auto m = c.integers("MLC (code,leaves)", 2);
            cp.mlcCode = m[0];
            cp.leaves = m[1];
            if (cp.mlcCode < 0 || cp.leaves < 0 || cp.leaves > MaxLeavesPerBank)
                throw InputError("MLC of field " + itos(k) + ": code or leaf count out of range");
            if (cp.mlcCode != 0) {
                c.expectKey("MLC Bank B:");
                cp.bankB = c.numbers("MLC Bank B", static_cast<size_t>(cp.leaves));
                checkFinite(cp.bankB, "MLC Bank B");
                c.expectKey("MLC Bank A:");
                cp.bankA = c.numbers("MLC Bank A", static_cast<size_t>(cp.leaves));
                checkFinite(cp.bankA, "MLC Bank A");
            }
        } else {
            c.expectKey("Electron Applicator (code):");
            cp.applicator = c.integer("Electron Applicator", 0, 1000000);
        }
        s.points.push_back(std::move(cp));
    }
    c.expectEndOfFile();
    normaliseWeights(s);
    return s;
}

void normaliseWeights(DynamicSequence& seq) {
    double sum = 0;
    for (const auto& cp : seq.points) sum += cp.weight;
    double cum = 0;
    const double n = static_cast<double>(seq.points.size());
    for (auto& cp : seq.points) {
        cum += sum > 0 ? cp.weight / sum : 1.0 / n;
        cp.cumWeight = cum;
    }
    if (!seq.points.empty()) seq.points.back().cumWeight = 1.0;
}

static std::string numbersLine(const std::vector<double>& v, int decimals) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) s += ' ';
        s += fixed(v[i], decimals);
    }
    return s;
}

std::string formatDynSQIn(const DynamicSequence& s) {
    std::string o;
    auto line = [&o](const std::string& l) { o += l + "\n"; };
    line("# DynSQ.in: dynamic sequence of the stand-in dynamic-sequence program (not physics)");
    line("LINAC_MODEL " + itos(s.linacModel));
    line("OPERATION_MODE " + itos(s.operationMode));
    line("NOMINAL_ENERGY " + itos(s.energyCode));
    line("PHANTOM " + numbersLine({s.phantom[0], s.phantom[1], s.phantom[2]}, 4));
    line("TRANSFORM_MATERIAL " + itos(s.transformMaterial));
    line("SPLITTING_FACTOR " + itos(s.splittingFactor));
    line("GEOMETRY_SHIFT " + fixed(s.geometryShift, 4));
    line("CONE " + itos(s.coneCode) + " " + numbersLine({s.coneZ, s.coneLength, s.coneAperture}, 4));
    line("CONTROL_POINTS " + itos(static_cast<int64_t>(s.points.size())));
    line(
        "# index weight cumulative x1 x2 y1 y2 isox isoy isoz collimator gantry table mlc leaves applicator");
    for (const auto& cp : s.points) {
        line("CP " + itos(cp.index) + " " + fixed(cp.weight, 8) + " " + fixed(cp.cumWeight, 8) + " " +
             numbersLine({cp.jaws[0], cp.jaws[1], cp.jaws[2], cp.jaws[3]}, 4) + " " +
             numbersLine({cp.iso[0], cp.iso[1], cp.iso[2]}, 4) + " " +
             numbersLine({cp.rot[0], cp.rot[1], cp.rot[2]}, 4) + " " + itos(cp.mlcCode) + " " +
             itos(cp.leaves) + " " + itos(cp.applicator));
        std::string b = "B", a = "A";
        if (!cp.bankB.empty()) b += " " + numbersLine(cp.bankB, 8);
        if (!cp.bankA.empty()) a += " " + numbersLine(cp.bankA, 8);
        line(b);
        line(a);
    }
    line("END");
    return o;
}

namespace {

// "KEY values..." lines of our own files, comment lines skipped.
class KeyReader {
public:
    explicit KeyReader(const std::vector<std::string>& lines) : lines_(lines) {}
    std::vector<std::string_view> take(const char* key, size_t minValues, size_t maxValues) {
        while (pos_ < lines_.size() && (lines_[pos_].empty() || lines_[pos_][0] == '#')) ++pos_;
        if (pos_ >= lines_.size()) throw InputError(std::string("unexpected end of file, expected ") + key);
        auto words = splitWords(lines_[pos_]);
        if (words.empty() || words[0] != key)
            throw InputError("line " + itos(static_cast<int64_t>(pos_ + 1)) + ": expected " + key);
        words.erase(words.begin());
        if (words.size() < minValues || words.size() > maxValues)
            throw InputError("line " + itos(static_cast<int64_t>(pos_ + 1)) +
                             ": wrong number of values after " + key);
        ++pos_;
        return words;
    }
    static double num(std::string_view w) {
        auto d = parseDouble(w);
        if (!d) throw InputError("not a number: " + std::string(w));
        return *d;
    }
    static int integer(std::string_view w, int lo, int hi) {
        auto i = parseInt(w);
        if (!i || *i < lo || *i > hi) throw InputError("integer out of range: " + std::string(w));
        return static_cast<int>(*i);
    }

private:
    const std::vector<std::string>& lines_;
    size_t pos_ = 0;
};

} // namespace

DynamicSequence parseDynSQIn(const std::vector<std::string>& lines) {
    KeyReader r(lines);
    DynamicSequence s;
    s.linacModel = KeyReader::integer(r.take("LINAC_MODEL", 1, 1)[0], 0, 1000);
    s.operationMode = KeyReader::integer(r.take("OPERATION_MODE", 1, 1)[0], 0, 1);
    s.energyCode = KeyReader::integer(r.take("NOMINAL_ENERGY", 1, 1)[0], 0, 1000000);
    auto ph = r.take("PHANTOM", 3, 3);
    for (int i = 0; i < 3; ++i) s.phantom[i] = KeyReader::num(ph[static_cast<size_t>(i)]);
    s.transformMaterial = KeyReader::integer(r.take("TRANSFORM_MATERIAL", 1, 1)[0], 0, 1000);
    s.splittingFactor = KeyReader::integer(r.take("SPLITTING_FACTOR", 1, 1)[0], 1, 1000000);
    s.geometryShift = KeyReader::num(r.take("GEOMETRY_SHIFT", 1, 1)[0]);
    auto cone = r.take("CONE", 4, 4);
    s.coneCode = KeyReader::integer(cone[0], 0, 1000);
    s.coneZ = KeyReader::num(cone[1]);
    s.coneLength = KeyReader::num(cone[2]);
    s.coneAperture = KeyReader::num(cone[3]);
    const int n = KeyReader::integer(r.take("CONTROL_POINTS", 1, 1)[0], 1, MaxControlPoints);
    for (int k = 1; k <= n; ++k) {
        auto w = r.take("CP", 16, 16);
        ControlPoint cp;
        cp.index = KeyReader::integer(w[0], k, k);
        cp.weight = KeyReader::num(w[1]);
        cp.cumWeight = KeyReader::num(w[2]);
        for (int i = 0; i < 4; ++i) cp.jaws[i] = KeyReader::num(w[3 + static_cast<size_t>(i)]);
        for (int i = 0; i < 3; ++i) cp.iso[i] = KeyReader::num(w[7 + static_cast<size_t>(i)]);
        for (int i = 0; i < 3; ++i) cp.rot[i] = KeyReader::num(w[10 + static_cast<size_t>(i)]);
        cp.mlcCode = KeyReader::integer(w[13], 0, 1000000);
        cp.leaves = KeyReader::integer(w[14], 0, MaxLeavesPerBank);
        cp.applicator = KeyReader::integer(w[15], 0, 1000000);
        const size_t nl = cp.mlcCode != 0 ? static_cast<size_t>(cp.leaves) : 0;
        for (auto v : r.take("B", nl, nl)) cp.bankB.push_back(KeyReader::num(v));
        for (auto v : r.take("A", nl, nl)) cp.bankA.push_back(KeyReader::num(v));
        s.points.push_back(std::move(cp));
    }
    r.take("END", 0, 0);
    return s;
}

LinacGeometry geometryFor(const DynamicSequence& s) {
    LinacGeometry g;
    g.linacModel = s.linacModel;
    g.operationMode = s.operationMode;
    g.energyCode = s.energyCode;
    // Elekta heads (models 1 and 2) score the upper part lower down than the Varian heads.
    g.z1 = (s.linacModel == 1 || s.linacModel == 2) ? 25.0 : 19.0;
    g.z2 = 50.0;
    g.z2e = 95.0;
    g.zIso = 100.0;
    g.transformMaterial = s.transformMaterial;
    return g;
}

std::string formatZelDynGeo(const LinacGeometry& g) {
    std::string o;
    auto line = [&o](const std::string& l) { o += l + "\n"; };
    line("# ZELdyn.geo: planes of the stand-in linac geometry (cm from the target; not physics)");
    line("LINAC_MODEL " + itos(g.linacModel));
    line("OPERATION_MODE " + itos(g.operationMode));
    line("ENERGY_CODE " + itos(g.energyCode));
    line("PLANE_Z1 " + fixed(g.z1, 4));
    line("PLANE_Z2 " + fixed(g.z2, 4));
    line("PLANE_Z2E " + fixed(g.z2e, 4));
    line("PLANE_ISOCENTER " + fixed(g.zIso, 4));
    line("TRANSFORM_MATERIAL " + itos(g.transformMaterial));
    line("END");
    return o;
}

LinacGeometry parseZelDynGeo(const std::vector<std::string>& lines) {
    KeyReader r(lines);
    LinacGeometry g;
    g.linacModel = KeyReader::integer(r.take("LINAC_MODEL", 1, 1)[0], 0, 1000);
    g.operationMode = KeyReader::integer(r.take("OPERATION_MODE", 1, 1)[0], 0, 1);
    g.energyCode = KeyReader::integer(r.take("ENERGY_CODE", 1, 1)[0], 0, 1000000);
    g.z1 = KeyReader::num(r.take("PLANE_Z1", 1, 1)[0]);
    g.z2 = KeyReader::num(r.take("PLANE_Z2", 1, 1)[0]);
    g.z2e = KeyReader::num(r.take("PLANE_Z2E", 1, 1)[0]);
    g.zIso = KeyReader::num(r.take("PLANE_ISOCENTER", 1, 1)[0]);
    g.transformMaterial = KeyReader::integer(r.take("TRANSFORM_MATERIAL", 1, 1)[0], 0, 1000);
    r.take("END", 0, 0);
    return g;
}

} // namespace standin
