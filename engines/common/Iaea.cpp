#include "engines/common/Iaea.h"

#include "engines/common/Files.h"
#include "engines/common/Text.h"

#include <cmath>
#include <cstring>

namespace fs = std::filesystem;

namespace standin {

static fs::path withExt(const fs::path& stem, const char* ext) {
    fs::path p = stem;
    p += ext;
    return p;
}

IaeaWriter::IaeaWriter(fs::path stem, double zConstant) : stem_(std::move(stem)), z_(zConstant) {}

IaeaWriter::~IaeaWriter() {
    if (phsp_) std::fclose(phsp_);
}

bool IaeaWriter::create() {
    phsp_ = std::fopen(withExt(stem_, ".IAEAphsp").c_str(), "wb");
    return phsp_ != nullptr;
}

static void putFloat(std::vector<unsigned char>& b, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(u >> (8 * i)));
}

static void putInt(std::vector<unsigned char>& b, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(u >> (8 * i)));
}

void IaeaWriter::add(const Particle& p) {
    const int k = p.type - 1;
    if (k < 0 || k > 2) return;
    const int8_t type = static_cast<int8_t>(p.w < 0 ? -p.type : p.type);
    buffer_.push_back(static_cast<unsigned char>(type));
    const float e = static_cast<float>(p.e);
    putFloat(buffer_, p.newHistory ? -e : e);
    putFloat(buffer_, static_cast<float>(p.x));
    putFloat(buffer_, static_cast<float>(p.y));
    putFloat(buffer_, static_cast<float>(p.u));
    putFloat(buffer_, static_cast<float>(p.v));
    putFloat(buffer_, static_cast<float>(p.wt));
    putInt(buffer_, static_cast<int32_t>(p.increment));
    if (count_[k] == 0) {
        wmin_[k] = wmax_[k] = p.wt;
        emin_[k] = emax_[k] = p.e;
    } else {
        wmin_[k] = std::min(wmin_[k], p.wt);
        wmax_[k] = std::max(wmax_[k], p.wt);
        emin_[k] = std::min(emin_[k], p.e);
        emax_[k] = std::max(emax_[k], p.e);
    }
    ++count_[k];
    wsum_[k] += p.wt;
    esum_[k] += p.e;
}

std::string IaeaWriter::headerText(int64_t histories) const {
    const int64_t total = particles();
    std::string h;
    auto line = [&h](const std::string& l) { h += l + "\n"; };
    line("$IAEA_INDEX:");
    line("0    // stand-in engine");
    line("");
    line("$TITLE:");
    line("Phase space of the stand-in engine (not physics)");
    line("");
    line("$FILE_TYPE:");
    line("0");
    line("");
    line("$CHECKSUM:");
    line(itos(total * RecordLength));
    line("");
    line("$RECORD_CONTENTS:");
    line("    1     // X is stored ?");
    line("    1     // Y is stored ?");
    line("    0     // Z is stored ?");
    line("    1     // U is stored ?");
    line("    1     // V is stored ?");
    line("    1     // W is stored ?");
    line("    1     // Weight is stored ?");
    line("    0     // Extra floats stored ?");
    line("    1     // Extra longs stored ?");
    line("    1     // Incremental history number stored in the extralong array [ 0]");
    line("");
    line("$RECORD_CONSTANT:");
    line("   " + fixed(z_, 4) + "     // Constant Z");
    line("");
    line("$RECORD_LENGTH:");
    line(itos(RecordLength));
    line("");
    line("$BYTE_ORDER:");
    line("1234");
    line("");
    line("$ORIG_HISTORIES:");
    line(itos(histories));
    line("");
    line("$PARTICLES:");
    line(itos(total));
    line("");
    line("$PHOTONS:");
    line(itos(count_[0]));
    line("");
    line("$ELECTRONS:");
    line(itos(count_[1]));
    line("");
    line("$POSITRONS:");
    line(itos(count_[2]));
    line("");
    line("$STATISTICAL_INFORMATION_PARTICLES:");
    line("//        Weight        Wmin       Wmax       <E>         Emin         Emax    Particle");
    const char* namesOf[3] = {"PHOTONS", "ELECTRONS", "POSITRONS"};
    for (int k = 0; k < 3; ++k) {
        const double mean = count_[k] > 0 ? esum_[k] / static_cast<double>(count_[k]) : 0.0;
        line("      " + sci(wsum_[k], 4) + "   " + sci(wmin_[k], 4) + "   " + sci(wmax_[k], 4) + "   " +
             sci(mean, 4) + "   " + sci(emin_[k], 4) + "   " + sci(emax_[k], 4) + "    " + namesOf[k]);
    }
    line("");
    line("$STATISTICAL_INFORMATION_GEOMETRY:");
    line("    Z constant " + fixed(z_, 4));
    return h;
}

bool IaeaWriter::flush(int64_t histories, bool writeHeader) {
    if (!phsp_) return false;
    if (!buffer_.empty()) {
        if (std::fwrite(buffer_.data(), 1, buffer_.size(), phsp_) != buffer_.size()) return false;
        buffer_.clear();
    }
    if (std::fflush(phsp_) != 0) return false;
    if (!writeHeader) return true;
    return writeAtomic(withExt(stem_, ".IAEAheader"), headerText(histories));
}

// ---- reader ----

IaeaReader::~IaeaReader() {
    if (phsp_) std::fclose(phsp_);
}

namespace {

// Index of the line that is exactly the key (letter case ignored), or -1.
long findKey(const std::vector<std::string>& lines, std::string_view key) {
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        if (iequals(trim(lines[i]), key)) return static_cast<long>(i);
    return -1;
}

std::optional<double> firstNumber(const std::string& line) {
    std::string_view s = line;
    if (size_t slash = s.find("//"); slash != std::string_view::npos) s = s.substr(0, slash);
    auto w = splitWords(s);
    if (w.empty()) return std::nullopt;
    return parseDouble(w[0]);
}

} // namespace

bool IaeaReader::open(const fs::path& stem) {
    return open(withExt(stem, ".IAEAheader"), withExt(stem, ".IAEAphsp"));
}

bool IaeaReader::open(const fs::path& headerPath, const fs::path& phspPath) {
    auto text = readFile(headerPath);
    if (!text) {
        error_ = "cannot read the phase-space header " + headerPath.string();
        return false;
    }
    const auto lines = splitLines(*text);
    auto value = [&](const char* key, size_t offset) -> std::optional<double> {
        long k = findKey(lines, key);
        if (k < 0 || static_cast<size_t>(k) + offset >= lines.size()) return std::nullopt;
        return firstNumber(lines[static_cast<size_t>(k) + offset]);
    };
    auto fileType = value("$FILE_TYPE:", 1);
    auto recLen = value("$RECORD_LENGTH:", 1);
    auto hist = value("$ORIG_HISTORIES:", 1);
    auto parts = value("$PARTICLES:", 1);
    if (!fileType || *fileType != 0 || !recLen || !hist || !parts ||
        findKey(lines, "$RECORD_CONTENTS:") < 0) {
        error_ = "malformed phase-space header";
        return false;
    }
    int flags[9];
    for (int i = 0; i < 9; ++i) {
        auto v = value("$RECORD_CONTENTS:", static_cast<size_t>(i) + 1);
        if (!v) {
            error_ = "malformed record contents in the phase-space header";
            return false;
        }
        flags[i] = static_cast<int>(*v);
    }
    extraFloats_ = flags[7];
    extraLongs_ = flags[8];
    if (extraFloats_ < 0 || extraFloats_ > 10 || extraLongs_ < 0 || extraLongs_ > 10) {
        error_ = "unsupported extra numbers in the phase-space header";
        return false;
    }
    for (int i = 0; i < extraLongs_; ++i) {
        auto v = value("$RECORD_CONTENTS:", static_cast<size_t>(10 + extraFloats_ + i));
        if (v && static_cast<int>(*v) == 1 && historyLong_ < 0) historyLong_ = i;
    }
    // One constant line per constant variable, W included (W is never stored).
    int constants = 0;
    for (int i = 0; i < 7; ++i) {
        stored_[static_cast<size_t>(i)] = flags[i] != 0;
        if (flags[i] == 0) {
            auto v = value("$RECORD_CONSTANT:", static_cast<size_t>(constants) + 1);
            if (!v) {
                error_ = "missing constant in the phase-space header";
                return false;
            }
            constant_[static_cast<size_t>(i)] = *v;
            ++constants;
        }
    }
    int storedVars = 0;
    for (int i = 0; i < 7; ++i)
        if (i != 5 && stored_[static_cast<size_t>(i)]) ++storedVars;
    recordLength_ = 1 + 4 * (1 + storedVars + extraFloats_ + extraLongs_);
    if (recordLength_ != static_cast<int>(*recLen)) {
        error_ = "record length does not match the record contents";
        return false;
    }
    if (!(*hist >= 0) || *hist > 9.2e18 || !(*parts >= 0) || *parts > 9.2e18) {
        error_ = "counts out of range in the phase-space header";
        return false;
    }
    histories_ = static_cast<int64_t>(*hist);
    particles_ = static_cast<int64_t>(*parts);
    phsp_ = std::fopen(phspPath.c_str(), "rb");
    if (!phsp_) {
        error_ = "cannot read the phase-space particles " + phspPath.string();
        return false;
    }
    rec_.resize(static_cast<size_t>(recordLength_));
    return true;
}

bool IaeaReader::rewind() {
    return phsp_ && std::fseek(phsp_, 0, SEEK_SET) == 0;
}

static float getFloat(const unsigned char* p) {
    uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                 static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

static int32_t getInt(const unsigned char* p) {
    uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                 static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    return static_cast<int32_t>(u);
}

bool IaeaReader::next(Particle& p) {
    if (!phsp_) return false;
    for (;;) {
        if (std::fread(rec_.data(), 1, rec_.size(), phsp_) != rec_.size()) return false;
        const unsigned char* q = rec_.data();
        int type = static_cast<int8_t>(q[0]);
        const bool negW = type < 0;
        type = std::abs(type);
        float e = getFloat(q + 1);
        q += 5;
        double vals[7];
        for (int i = 0; i < 7; ++i) {
            if (i == 5) continue;
            if (stored_[static_cast<size_t>(i)]) {
                vals[i] = getFloat(q);
                q += 4;
            } else {
                vals[i] = constant_[static_cast<size_t>(i)];
            }
        }
        q += 4 * extraFloats_;
        int64_t inc = 0;
        bool hasInc = false;
        for (int i = 0; i < extraLongs_; ++i) {
            if (i == historyLong_) {
                inc = getInt(q);
                hasInc = true;
            }
            q += 4;
        }
        if (type < 1 || type > 3) {
            // Neutrons, protons: not ours, but their histories count.
            if (hasInc) {
                skippedInc_ += inc;
            } else if (std::signbit(e)) {
                skippedNew_ = true;
            }
            continue;
        }
        p.type = type;
        p.e = std::fabs(e);
        p.x = vals[0];
        p.y = vals[1];
        p.z = vals[2];
        p.u = vals[3];
        p.v = vals[4];
        p.wt = vals[6];
        const double d = p.u * p.u + p.v * p.v;
        p.w = d < 1 ? std::sqrt(1 - d) : 0.0;
        if (negW) p.w = -p.w;
        if (hasInc) {
            p.increment = inc + skippedInc_;
            p.newHistory = p.increment > 0;
        } else {
            p.newHistory = std::signbit(e) || skippedNew_; // -0.0 too
            p.increment = p.newHistory ? 1 : 0;
        }
        skippedInc_ = 0;
        skippedNew_ = false;
        return true;
    }
}

} // namespace standin
