#include "engines/common/EngineInput.h"

#include "engines/common/Rng.h"
#include "engines/common/Text.h"

#include <cmath>

namespace standin {

namespace {

struct SectionSpec {
    const char* title;
    const char* end;
};

const SectionSpec kSections[] = {
    {"[SECTION CONFIG v.2012-06-02]", "[END OF CONFIG SECTION]"},
    {"[SECTION SOURCE BOX ISOTROPIC GAUSS SPECTRUM v.2013-01-02]", "[END OF BIGS SECTION]"},
    {"[SECTION SOURCE PHASE SPACE FILE v.2009-06-15]", "[END OF SPSF SECTION]"},
    {"[SECTION ZELGEOM+ZELVOX v.2009-06-15]", "[END OF GEO SECTION]"},
    {"[SECTION ZELVORAN v.2009-10-01]", "[END OF ZEL SECTION]"},
    {"[SECTION TALLY VOXEL DOSE v.2009-06-15]", "[END OF VDD SECTION]"},
    {"[SECTION TALLY SPATIAL DOSE DISTRIB v.2009-06-15]", "[END OF SDD SECTION]"},
    {"[SECTION TALLY PHASE SPACE FILE v.2009-06-15]", "[END OF PSF SECTION]"},
    {"[SECTION SPLITTING-ROULETTE v.2011-06-17]", "[END OF SR SECTION]"},
    {"[SECTION INTERACTION FORCING v.2009-06-15]", "[END OF VRIF SECTION]"},
    {"[SECTION SPLITTING v.2009-06-15]", "[END OF VRS SECTION]"},
    {"[SECTION RUSSIAN ROULETTE v.2009-06-15]", "[END OF VRRR SECTION]"},
};

// The body of one section with positional reads.
class Section {
public:
    Section(std::string title, std::vector<std::pair<size_t, std::string>> body)
        : title_(std::move(title)), body_(std::move(body)) {}

    bool atEnd() const { return pos_ >= body_.size(); }
    const std::string& line(const char* what) {
        if (atEnd()) fail(std::string("missing line: ") + what, body_.empty() ? 0 : body_.back().first);
        return body_[pos_++].second;
    }
    size_t lineNo() const { return pos_ < body_.size() ? body_[pos_].first : 0; }
    [[noreturn]] void fail(const std::string& msg, size_t lineNo) const {
        throw InputError(title_ + (lineNo ? " (line " + itos(static_cast<int64_t>(lineNo)) + ")" : "") +
                         ": " + msg);
    }
    std::vector<double> numbers(const char* what, size_t count) {
        const size_t n = lineNo();
        auto words = splitWords(line(what));
        if (words.size() < count)
            fail(std::string(what) + ": expected " + itos(static_cast<int64_t>(count)) + " numbers", n);
        std::vector<double> v;
        for (size_t i = 0; i < count; ++i) {
            auto d = parseDouble(words[i]);
            if (!d) fail(std::string(what) + ": not a number: " + std::string(words[i]), n);
            v.push_back(*d);
        }
        return v;
    }
    double number(const char* what) { return numbers(what, 1)[0]; }
    int integer(const char* what, int lo, int hi) {
        const size_t n = lineNo();
        auto words = splitWords(line(what));
        std::optional<int64_t> v;
        if (!words.empty()) v = parseInt(words[0]);
        if (!v || *v < lo || *v > hi)
            fail(std::string(what) + ": expected an integer from " + itos(lo) + " to " + itos(hi), n);
        return static_cast<int>(*v);
    }
    std::string word(const char* what) {
        const size_t n = lineNo();
        auto words = splitWords(line(what));
        if (words.empty()) fail(std::string(what) + ": empty line", n);
        return std::string(words[0]);
    }
    bool status() {
        const size_t n = lineNo();
        auto words = splitWords(line("status"));
        if (!words.empty() && iequals(words[0], "ON")) return true;
        if (!words.empty() && iequals(words[0], "OFF")) return false;
        fail("status must be ON or OFF", n);
    }
    void skip(size_t count) {
        for (size_t i = 0; i < count; ++i) line("section line");
    }

private:
    std::string title_;
    std::vector<std::pair<size_t, std::string>> body_;
    size_t pos_ = 0;
};

std::vector<Section> splitSections(const std::vector<std::string>& lines) {
    std::vector<Section> out;
    size_t i = 0;
    for (const auto& spec : kSections) {
        // Comment and blank lines may stand between sections.
        while (i < lines.size()) {
            auto t = trim(lines[i]);
            if (t.empty() || t[0] == '#') {
                ++i;
                continue;
            }
            break;
        }
        if (i >= lines.size())
            throw InputError(std::string("input ends before the section ") + spec.title +
                             " (truncated input)");
        if (trimRight(lines[i]) != spec.title)
            throw InputError("line " + itos(static_cast<int64_t>(i + 1)) + ": expected the section " +
                             spec.title + ", found \"" + lines[i] + "\"");
        const size_t titleLine = i++;
        std::vector<std::pair<size_t, std::string>> body;
        bool ended = false;
        for (; i < lines.size(); ++i) {
            auto t = trim(lines[i]);
            if (t == spec.end) {
                ended = true;
                ++i;
                break;
            }
            if (t.rfind("[SECTION", 0) == 0)
                throw InputError(std::string(spec.title) + " (line " +
                                 itos(static_cast<int64_t>(titleLine + 1)) + "): no end line " + spec.end +
                                 " before the next section");
            body.emplace_back(i + 1, lines[i]);
        }
        if (!ended) throw InputError(std::string("input ends inside ") + spec.title + " (truncated input)");
        out.emplace_back(spec.title, std::move(body));
    }
    for (; i < lines.size(); ++i) {
        auto t = trim(lines[i]);
        if (!t.empty() && t[0] != '#')
            throw InputError("line " + itos(static_cast<int64_t>(i + 1)) + ": text after the last section");
    }
    return out;
}

int64_t toCount(double v, const char* what) {
    if (!(v >= 0) || v > 9.0e18) throw InputError(std::string(what) + " out of range");
    return static_cast<int64_t>(std::floor(v + 0.5));
}

} // namespace

EngineInput parseEngineInput(const std::vector<std::string>& lines) {
    auto s = splitSections(lines);
    EngineInput in;

    {
        Section& c = s[0];
        in.histories = toCount(c.number("number of histories"), "Number of histories");
        in.timeLimit = c.number("time limit");
        if (!(in.timeLimit >= 0)) c.fail("time limit out of range", 0);
        in.refresh = c.number("refresh interval");
        if (!(in.refresh >= 0)) c.fail("refresh interval out of range", 0);
        const size_t n = c.lineNo();
        auto words = splitWords(c.line("seeds"));
        std::optional<int64_t> s1, s2;
        if (words.size() == 2) {
            s1 = parseInt(words[0]);
            s2 = parseInt(words[1]);
        }
        if (!s1 || !s2 || !validSeed1(*s1) || !validSeed2(*s2))
            c.fail("seeds must be two integers in 1..2147483562 and 1..2147483398", n);
        in.seed1 = *s1;
        in.seed2 = *s2;
        c.skip(1); // seeds file
        c.skip(2); // restart and dump files
        if (!c.atEnd()) c.fail("unexpected line", c.lineNo());
    }
    {
        Section& b = s[1];
        in.boxOn = b.status();
        in.particleType = b.integer("particle type", 1, 3);
        b.integer("photon polarisation", 0, 1);
        b.numbers("Stokes parameters", 3);
        {
            const size_t n = b.lineNo();
            if (trim(b.line("spectrum heading")).rfind("Energy", 0) != 0)
                b.fail("expected the spectrum heading", n);
        }
        bool first = true;
        for (int k = 0;; ++k) {
            if (k > 1000) b.fail("spectrum without its end line (probability -1)", 0);
            auto v = b.numbers("spectrum line", 2);
            if (v[1] < 0) break;
            if (first) in.energyEv = v[0];
            first = false;
        }
        if (first || !(in.energyEv >= 0)) b.fail("spectrum without an energy", 0);
        in.fwhmEv = b.number("energy FWHM");
        auto centre = b.numbers("box centre", 3);
        for (int i = 0; i < 3; ++i) in.boxCenter[i] = centre[static_cast<size_t>(i)];
        b.numbers("box sides", 3);
        in.spotFwhm = b.numbers("spot FWHM", 2)[0];
        b.numbers("Euler angles", 3);
        b.integer("material", 0, 1000);
        b.numbers("direction", 3);
        in.polarMax = b.numbers("polar interval", 2)[1];
        b.numbers("azimuthal interval", 2);
        if (!b.atEnd()) b.fail("unexpected line", b.lineNo());
    }
    {
        Section& p = s[2];
        in.psfSourceOn = p.status();
        const int format = p.integer("format", 0, 1);
        if (in.psfSourceOn && format != 1) p.fail("only the IAEA format (1) is read", 0);
        in.psfSourceStem = p.word("phase-space file name");
        in.psfSplitting = p.integer("splitting factor", 1, 1000000);
        p.numbers("Euler angles", 3);
        auto shift = p.numbers("position shift", 3);
        for (int i = 0; i < 3; ++i) in.psfShift[i] = shift[static_cast<size_t>(i)];
        p.integer("validate", 0, 1);
        p.number("maximum energy");
        if (!p.atEnd()) p.fail("unexpected line", p.lineNo());
    }
    {
        Section& g = s[3];
        in.dynSeqFile = g.word("dynamic sequence file");
        in.quadricsFile = g.word("quadrics file");
        in.voxFile = g.word("voxels file");
        in.transparentMaterial = g.integer("transparent material", 0, 1000);
        g.integer("granularity", 0, 1000000);
        if (!g.atEnd()) g.fail("unexpected line", g.lineNo());
    }
    {
        Section& m = s[4];
        {
            const size_t n = m.lineNo();
            if (trim(m.line("material heading")).rfind("MAT#", 0) != 0)
                m.fail("expected the material heading", n);
        }
        for (;;) {
            const size_t n = m.lineNo();
            auto words = splitWords(m.line("material line or the end line 0"));
            auto num = words.empty() ? std::nullopt : parseInt(words[0]);
            if (!num) m.fail("material line without a number", n);
            if (*num == 0) break;
            const int expected = static_cast<int>(in.materials.size()) + 1;
            if (*num != expected)
                m.fail("material " + itos(*num) + " out of order, expected " + itos(expected), n);
            if (words.size() < 10) m.fail("material line with fewer than ten columns", n);
            for (size_t k = 2; k < 10; ++k)
                if (!parseDouble(words[k]))
                    m.fail("material parameter is not a number: " + std::string(words[k]), n);
            if (in.materials.size() >= 200) m.fail("too many materials", n);
            in.materials.push_back({expected, std::string(words[1])});
        }
        if (!m.atEnd()) m.fail("unexpected line after the end of the material list", m.lineNo());
        if (in.materials.empty()) m.fail("no materials", 0);
    }
    {
        Section& d = s[5];
        in.doseOn = d.status();
        d.numbers("ROI x", 2);
        d.numbers("ROI y", 2);
        d.numbers("ROI z", 2);
        d.integer("quadrics contribution", 0, 1);
        d.integer("print masses", 0, 1);
        in.printCoordinates = d.integer("print coordinates", 0, 1) == 1;
        in.requestedUncertainty = d.number("requested uncertainty");
        if (!(in.requestedUncertainty >= 0)) d.fail("requested uncertainty out of range", 0);
        if (!d.atEnd()) d.fail("unexpected line", d.lineNo());
    }
    {
        Section& sd = s[6];
        in.spatialDoseOn = sd.status();
    }
    {
        Section& t = s[7];
        in.psfTallyOn = t.status();
        const int format = t.integer("format", 0, 1);
        if (in.psfTallyOn && format != 1) t.fail("only the IAEA format (1) is written", 0);
        in.detectionMaterial = t.integer("detection material", 1, 1000);
        in.psfTallyStem = t.word("phase-space file name");
        if (!t.atEnd()) t.fail("unexpected line", t.lineNo());
    }
    in.splittingRouletteOn = s[8].status();
    in.forcingOn = s[9].status();
    {
        Section& sp = s[10];
        in.splittingOn = sp.status();
        sp.number("weight threshold");
        sp.integer("splitting material", 0, 1000);
        sp.integer("splitting mode", 0, 10);
        in.splittingFactor = sp.integer("splitting factor", 1, 1000000);
    }
    in.rouletteOn = s[11].status();

    if (in.boxOn == in.psfSourceOn) throw InputError("exactly one source must be ON");
    if (in.doseOn && in.psfTallyOn)
        throw InputError("the voxel dose tally and the phase-space tally are both ON");
    if (!in.doseOn && !in.psfTallyOn) throw InputError("no tally is ON");
    // Files are read and written in the process folder only.
    std::vector<const std::string*> names = {&in.dynSeqFile, &in.quadricsFile, &in.voxFile};
    if (in.psfSourceOn) names.push_back(&in.psfSourceStem);
    if (in.psfTallyOn) names.push_back(&in.psfTallyStem);
    for (const std::string* name : names)
        if (name->find('/') != std::string::npos || name->find('\\') != std::string::npos || *name == "." ||
            *name == "..")
            throw InputError("file names must not hold folders: " + *name);
    return in;
}

} // namespace standin
