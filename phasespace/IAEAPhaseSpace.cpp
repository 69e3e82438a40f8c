// Header side of the IAEA phase-space file pair: opening, parsing, derived
// values, rewriting and the text summary.
#include "phasespace/IAEAPhaseSpace.h"

#include "model/Format.h"
#include "model/StagedFile.h"
#include "model/TextFile.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <system_error>

namespace voren {

namespace {

// Anchors the per-kind statistics block for both GetMaxEnergy and SetMaxEnergy. The line right
// after the key is skipped; the particle lines are the second to fourth after it.
constexpr const char* kStatKey = "$STATISTICAL_INFORMATION_PARTICLES:";

// Words of a value line: blanks, tabs and stray carriage returns separate.
std::vector<std::string_view> Words(std::string_view s) {
    // The returned views point into the caller's string, so they are valid only while that string
    // is neither changed nor destroyed.
    std::vector<std::string_view> w;
    size_t i = 0;
    const auto sep = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    while (i < s.size()) {
        while (i < s.size() && sep(s[i])) ++i;
        const size_t b = i;
        while (i < s.size() && !sep(s[i])) ++i;
        // Trailing separators leave i equal to b at the end of the string, so no empty word is
        // ever added.
        if (i > b) w.push_back(s.substr(b, i - b));
    }
    return w;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    // The whole text must match, so a header line with anything beside the key is not taken for
    // that key.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Kind named by the seventh word of a statistics line: 0 electrons, 1 photons,
// 2 positrons (the order of maxe), -1 none. Case-sensitive, as written by the
// reference writers.
int KindOfName(std::string_view name) {
    // The first letter is left out of the search, but the rest must be upper case: "PHOTONS"
    // matches and "Photons" does not.
    if (name.find("HOTON") != std::string_view::npos) return 1;
    if (name.find("LECTRON") != std::string_view::npos) return 0;
    if (name.find("OSITRON") != std::string_view::npos) return 2;
    return -1;
}

} // namespace

// A failed open still returns an object, so the caller has to look at Error before using it.
std::unique_ptr<TIAEAPhaseSpace> TIAEAPhaseSpace::Create(const std::filesystem::path& Path0,
                                                         const std::string& Name0, FirstWindow first) {
    std::unique_ptr<TIAEAPhaseSpace> ps(new TIAEAPhaseSpace());
    // Must be set before open(), because doCache passes it on when it builds the file cache.
    ps->firstWindow_ = first;
    ps->Path = Path0;
    ps->Name = Name0;
    ps->Access = ReadAccess;
    ps->Buffered = true;
    ps->open();
    return ps;
}

TIAEAPhaseSpace::~TIAEAPhaseSpace() = default;

std::filesystem::path TIAEAPhaseSpace::HeaderFileName() const {
    // The extension is appended to Name as text rather than substituted, so a name with dots
    // survives: "beam.v2" gives "beam.v2.IAEAheader".
    return Path.empty() ? std::filesystem::path(Name + ".IAEAheader") : Path / (Name + ".IAEAheader");
}

std::filesystem::path TIAEAPhaseSpace::PhspFileName() const {
    return Path.empty() ? std::filesystem::path(Name + ".IAEAphsp") : Path / (Name + ".IAEAphsp");
}

void TIAEAPhaseSpace::setError(int32_t code, std::string text) {
    // Code and detail are replaced together, so a later call without a text also drops the earlier
    // detail.
    Error = code;
    errorDetail_ = std::move(text);
}

void TIAEAPhaseSpace::keyFailure(const std::string& Key, const std::string& Text) {
    Error = psf::ErrHeader;
    // Only the first failing key is kept, since later failures may merely follow from it.
    if (keyError_.empty()) keyError_ = "Key phrase:" + Key + "   vals: " + Text;
}

// Unknown codes, and 0 for no error, give an empty string.
std::string TIAEAPhaseSpace::ErrorText(int32_t code) {
    switch (code) {
    case psf::ErrHeader:
        return " Error: Cannot read the phase space header file";
    case psf::ErrMemory:
        return " Error: Not enough memory to load the phase space file.";
    case psf::ErrReset:
        return " Error: Unable to reset the phase space file.";
    case psf::ErrEmpty:
        return " Error: The phase space is empty.";
    case psf::ErrType:
        return " Error: Wrong type of particle.";
    case psf::ErrEOF:
        return " Error: EOF reached before all particles were read.";
    case psf::ErrReading:
        return " Error: While reading the particle.";
    case psf::ErrHistories:
        return " Error: The total number of simulated particles is wrong. \rThe phase space is empty.";
    case psf::ErrOpen:
        return " Error: Unable to open the Phase Space file. Missing file.";
    case psf::ErrConstIndex:
        return " Error: Variable constant index is out of range.";
    case psf::ErrConstants:
        return " Error: Unable to get constant variables.";
    default:
        return "";
    }
}

std::string TIAEAPhaseSpace::ErrorMessage() const {
    // A missing particle file keeps its code but says what is wrong.
    if (Error == psf::ErrMemory && !errorDetail_.empty()) return errorDetail_;
    std::string s = ErrorText(Error);
    // Key details are added only for header errors; a header error raised through setError brings
    // its text in errorDetail_ instead, added below.
    if (Error == psf::ErrHeader && !keyError_.empty()) s += "\n" + keyError_;
    if (!errorDetail_.empty()) s += "\n" + errorDetail_;
    return s;
}

// ---------------------------------------------------------------- opening

void TIAEAPhaseSpace::open() {
    // The steps depend on each other: the header feeds deriveValues, which sets the record size
    // needed by the buffer and the cache, and checkSizes needs the open cache for the file length.
    // The first failure ends the sequence with Error set.
    Error = 0;
    CurParticle = TParticle{};
    if (!ParseHeader() || Error < 0) {
        // Only a fallback: a more exact code, such as ErrOpen from LoadHeader, is kept.
        if (Error == 0) Error = psf::ErrHeader;
        return;
    }
    if (!deriveValues()) return;
    partBuf_ = std::make_unique<MemBuffer>(sizeOfParticle);
    if (partBuf_->bsize() <= 0) {
        partBuf_.reset();
        setError(psf::ErrMemory);
        return;
    }
    // The window is a whole number of records, at least one. With 29-byte records and a budget of
    // 1000 bytes, the division gives 34 records and a window of 986 bytes.
    const int64_t records = std::max<int64_t>(1, psf::CacheBytes / sizeOfParticle);
    if (!doCache(records * sizeOfParticle)) {
        // The cache reports only failure, so the disk is asked whether the particle file exists.
        // The error_code overload keeps this check from throwing on file system errors.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(PhspFileName(), ec))
            setError(psf::ErrMemory,
                     " Error: The phase space particle file is missing: " + PhspFileName().string());
        else
            setError(psf::ErrMemory);
        return;
    }
    CurParticle.nHist = 1;
    checkSizes();
}

bool TIAEAPhaseSpace::doCache(int64_t csize) {
    // The old cache goes first, so after a failure pCache_ is null and does not refer to an
    // earlier window.
    pCache_.reset();
    if (csize <= 0 || csize > FileCache::MaxWindow) return false;
    auto c = std::make_unique<FileCache>(PhspFileName(),
                                         Access == WriteAccess ? FileCache::WriteMode : FileCache::ReadMode,
                                         static_cast<int32_t>(csize), firstWindow_ == FirstWindow::Load);
    // The new cache becomes a member only once it has opened without error; otherwise the local
    // pointer frees it on return.
    if (c->IOError()) return false;
    pCache_ = std::move(c);
    return true;
}

bool TIAEAPhaseSpace::deriveValues() {
    const TheaderContent& h = headerInfo;
    SrcParticles = Trunc(h.orig_histories, 0);
    // A phase space without original histories cannot be normalised, so zero or a negative number
    // stops the opening here.
    if (SrcParticles <= 0) {
        setError(psf::ErrHistories);
        return false;
    }
    Particles.Electrons = Trunc(h.tot_electrons, 0);
    Particles.Photons = Trunc(h.tot_photons, 0);
    Particles.Positrons = Trunc(h.tot_positrons, 0);
    // The sum is zero when the header has no per-kind counts; checkSizes then supplies a total
    // from elsewhere.
    Particles.tepp = Particles.Electrons + Particles.Photons + Particles.Positrons;
    MaxEnergy = static_cast<float>(std::max({h.maxe[0], h.maxe[1], h.maxe[2]}));

    nCtnVars = 0;
    for (int i = 0; i < 7; ++i) {
        // A flag of 0 means the value is constant and held in the header; 1 means it is stored in
        // each record. CtnLog is therefore the inverse of the header flag.
        CtnLog[i] = h.record_cont[i] == 0;
        // Stored variables get 0 here, which hides the 32000 that ReadConstList puts in their
        // place.
        CtnList[i] = CtnLog[i] ? static_cast<float>(h.record_const[i]) : 0.0f;
        if (CtnLog[i]) ++nCtnVars;
    }
    nExFlt = h.nefloats;
    nExInt = h.neints;
    ExVarFlt = h.extra_floats;
    ExVarInt = h.extra_ints;
    // W is never stored: its flag does not shorten the record.
    if (CtnLog[5]) --nCtnVars;
    // Finds the extra long of type 1, the incremental history number. If several are declared, the
    // first one counts.
    histIndex_ = -1;
    for (int i = 0; i < nExInt; ++i)
        if (ExVarInt[i] == 1) {
            histIndex_ = i;
            break;
        }
    dnStored = histIndex_ >= 0;
    // One byte plus 4-byte fields. The 7 covers the value before X and the six variables X, Y, Z,
    // U, V and weight. With Z constant and one extra long: 4 * (7 - 1 + 0 + 1) + 1 = 29 bytes.
    sizeOfParticle = 4 * (7 - nCtnVars + nExFlt + nExInt) + 1;
    // A mismatch with the declared length is only recorded in this flag; buffer, cache and record
    // counts all use the computed size.
    okRecFlg = sizeOfParticle == h.record_len;

    TRecordLayout L;
    L.size = sizeOfParticle;
    // The variables start after the first five bytes of the record. In the 29-byte example X is at
    // 5, Y at 9, U at 13, V at 17, weight at 21 and the extra long at 25.
    int32_t off = 5;
    // The order must match record_cont, as one index serves both. W has no offset, hence the null
    // pointer, which the loop skips before any dereference.
    int32_t* vars[7] = {&L.X, &L.Y, &L.Z, &L.U, &L.V, nullptr, &L.Wt};
    for (int i = 0; i < 7; ++i) {
        if (i == 5 || CtnLog[i]) continue;
        *vars[i] = off;
        off += 4;
    }
    // Extra floats come before extra longs, and off carries on from one loop to the next.
    for (int i = 0; i < nExFlt; ++i, off += 4) L.extraFloat[i] = off;
    for (int i = 0; i < nExInt; ++i, off += 4) L.extraLong[i] = off;
    // An offset of -1 tells that the record has no history increment.
    L.histInc = dnStored ? L.extraLong[histIndex_] : -1;
    layout_ = L;
    return true;
}

// Differences found here end up in sizeWarning_ and leave Error alone, so a file with a wrong size
// still opens.
void TIAEAPhaseSpace::checkSizes() {
    const int64_t fsize = pCache_ ? pCache_->fsize() : 0;
    // Whole records only: 100 bytes at 29 bytes each count as 3 records, and the 13 bytes left
    // over cause the first warning.
    const int64_t records = fsize / sizeOfParticle;
    const int64_t declared = Trunc(headerInfo.tot_particles, -1);
    std::string w;
    const auto add = [&w](const std::string& s) { w += (w.empty() ? "Warning: " : " ") + s; };
    if (fsize % sizeOfParticle != 0)
        add(Format("The particle file ends with a partial record (%d bytes are no whole number of "
                   "%d-byte records).",
                   {fsize, sizeOfParticle}));
    // The header's checksum is the file length in bytes, parsed as a double, so the comparison is
    // made in double.
    if (static_cast<double>(fsize) != headerInfo.checksum)
        add(Format("The particle file holds %d bytes, the header's checksum says %.0f.",
                   {fsize, headerInfo.checksum}));
    if (declared < 0 || declared != records)
        add(Format("The particle file holds %d records, the header says %.0f particles.",
                   {records, headerInfo.tot_particles}));
    sizeWarning_ = w;

    // Particles to read when the per-kind counts are absent.
    if (Particles.tepp <= 0) Particles.tepp = declared > 0 ? declared : records;
    // Average number of histories per particle: 1000 histories and 4000 particles give 0.25. The
    // test avoids a division by zero for an empty file.
    showperpart =
        Particles.tepp > 0 ? static_cast<double>(SrcParticles) / static_cast<double>(Particles.tepp) : 0.0;
}

// ---------------------------------------------------------------- header

bool TIAEAPhaseSpace::LoadHeader() {
    std::vector<std::string> lines;
    if (!ReadTextLines(HeaderFileName(), lines)) {
        // Old lines are dropped on failure, so FindKey cannot return values of a header read
        // earlier.
        header_.clear();
        hasHeader_ = false;
        setError(psf::ErrOpen);
        return false;
    }
    header_ = std::move(lines);
    hasHeader_ = true;
    return true;
}

bool TIAEAPhaseSpace::SaveHeader(bool sync) {
    if (!hasHeader_) {
        setError(psf::ErrOpen);
        return false;
    }
    // Every line, the last included, gets a CR LF ending whatever the file had before.
    std::string text;
    for (const std::string& l : header_) {
        text += l;
        text += "\r\n";
    }
    StagedFile staged(HeaderFileName(), text.size());
    staged.SetSync(sync);
    if (!StageAndCommit(staged, text)) {
        setError(psf::ErrOpen, staged.ErrorText());
        return false;
    }
    return true;
}

// Replaces only the text lines; headerInfo and the derived values stay as they were. ParseHeader
// reloads from disk, so these lines must be saved first if they are to be parsed.
void TIAEAPhaseSpace::CopyHeader(const std::vector<std::string>& List) {
    header_ = List;
    hasHeader_ = true;
}

int TIAEAPhaseSpace::FindKey(const std::string& Key) const {
    if (!hasHeader_) return -1;
    const int n = static_cast<int>(header_.size());
    // The first match decides. A key on the last line has no value line and counts as absent,
    // which lets callers read header_[a + 1] without a further check.
    for (int i = 0; i < n; ++i)
        if (EqualNoCase(header_[i], Key)) return i == n - 1 ? -1 : i;
    return -1;
}

bool TIAEAPhaseSpace::ReadIntKey(const std::string& Key, int32_t& value) {
    const int a = FindKey(Key);
    if (a < 0) {
        keyFailure(Key, "");
        return false;
    }
    // The whole line goes to ParseInt, whereas ReadFloatKey looks only at the first word.
    if (!ParseInt(header_[a + 1], value)) {
        keyFailure(Key, header_[a + 1]);
        return false;
    }
    return true;
}

bool TIAEAPhaseSpace::ReadFloatKey(const std::string& Key, bool Required, double& value) {
    const int a = FindKey(Key);
    if (a < 0) {
        // An absent optional key yields 0 and success. A key that is present but unreadable fails
        // even when it is optional.
        value = 0;
        if (Required) keyFailure(Key, "");
        return !Required;
    }
    const auto w = Words(header_[a + 1]);
    if (w.empty() || !ParseDouble(w[0], value)) {
        keyFailure(Key, header_[a + 1]);
        return false;
    }
    return true;
}

bool TIAEAPhaseSpace::ReadIntList(const std::string& Key, int Skip, int32_t* Dest, int Count) {
    const int a = FindKey(Key);
    if (a < 0) {
        keyFailure(Key, "");
        return false;
    }
    for (int i = 0; i < Count; ++i) {
        // One value per line, the first of them Skip lines below the line after the key. With the
        // key at index 10 and Skip 9, reading starts at index 20.
        const size_t idx = static_cast<size_t>(a) + Skip + i + 1;
        if (idx >= header_.size()) {
            keyFailure(Key, "(the header ends here)");
            return false;
        }
        const std::string& line = header_[idx];
        // Text from the first slash on is a remark and is cut off: "1  // X" leaves "1  ". Without
        // a slash the whole line is used.
        const std::string_view head = std::string_view(line).substr(0, line.find('/'));
        double v = 0;
        if (!ParseDouble(head, v) || !TruncToInt32(v, Dest[i])) {
            keyFailure(Key, line);
            return false;
        }
    }
    return true;
}

bool TIAEAPhaseSpace::ReadConstList(const std::string& Key, int Skip, const int32_t* Flags, double* Values,
                                    int Count) {
    const int a = FindKey(Key);
    if (a < 0) {
        keyFailure(Key, "");
        return false;
    }
    // k counts the lines consumed, as stored variables have none in this block. For flags 1 1 0 1
    // 1 1 0, Z is read from the first line after the key and the weight from the second.
    int k = 0;
    for (int i = 0; i < Count; ++i) {
        if (Flags[i] == 1) {
            // Placeholder for a stored variable; deriveValues does not pass it on.
            Values[i] = 32000;
            continue;
        }
        const size_t idx = static_cast<size_t>(a) + Skip + k + 1;
        ++k;
        if (idx >= header_.size()) {
            keyFailure(Key, "(the header ends here)");
            return false;
        }
        const auto w = Words(header_[idx]);
        if (w.empty() || !ParseDouble(w[0], Values[i])) {
            keyFailure(Key, w.empty() ? header_[idx] : std::string(w[0]));
            return false;
        }
    }
    return true;
}

bool TIAEAPhaseSpace::ParseHeader() {
    if (!LoadHeader()) return false;
    TheaderContent& h = headerInfo;
    // Start from defaults so that nothing from a previous header remains when a key is absent or
    // parsing stops early.
    h = TheaderContent{};
    if (!ReadIntKey("$FILE_TYPE:", h.file_type)) return false;
    if (h.file_type != 0) {
        setError(psf::ErrHeader, Format("File type %d is not a phase space (0).", {h.file_type}));
        return false;
    }
    if (!ReadFloatKey("$CHECKSUM:", true, h.checksum)) return false;
    if (!ReadIntKey("$RECORD_LENGTH:", h.record_len)) return false;
    if (!ReadIntKey("$BYTE_ORDER:", h.byte_ord)) return false;
    if (h.byte_ord != 1234) {
        setError(psf::ErrHeader, Format("Byte order %d is not supported: only little-endian files (1234) "
                                        "can be read.",
                                        {h.byte_ord}));
        return false;
    }
    const std::string contents = "$RECORD_CONTENTS:";
    // Seven stored flags followed by the numbers of extra floats and extra longs. The later list
    // reads depend on these nine values.
    if (!ReadIntList(contents, 0, h.record_cont.data(), 9)) return false;
    // Other values must be refused because the users of the flags test differently: ReadConstList
    // takes a line for anything but 1, while deriveValues sees a constant only in 0. A flag of 2
    // would shift the constants that follow.
    for (int i = 0; i < 7; ++i)
        if (h.record_cont[i] != 0 && h.record_cont[i] != 1) {
            keyFailure(contents,
                       Format("stored flag %d of variable %d (0 or 1 expected)", {h.record_cont[i], i + 1}));
            return false;
        }
    h.nefloats = h.record_cont[7];
    h.neints = h.record_cont[8];
    // The counts must be checked before use, since they set how many elements are written into the
    // extras arrays here and into the record layout later.
    if (h.nefloats < 0 || h.nefloats > psf::MaxExtras || h.neints < 0 || h.neints > psf::MaxExtras) {
        keyFailure(contents, Format("%d extra floats and %d extra longs (0 to %d each)",
                                    {h.nefloats, h.neints, psf::MaxExtras}));
        return false;
    }
    if (h.nefloats > 0 && !ReadIntList(contents, 9, h.extra_floats.data(), h.nefloats)) return false;
    // The types of the longs follow those of the floats. With two extra floats, these are at a +
    // 10 and a + 11, and the first long is at a + 12.
    if (h.neints > 0 && !ReadIntList(contents, 9 + h.nefloats, h.extra_ints.data(), h.neints)) return false;
    if (!ReadConstList("$RECORD_CONSTANT:", 0, h.record_cont.data(), h.record_const.data(), 7)) return false;
    if (!ReadFloatKey("$ORIG_HISTORIES:", true, h.orig_histories)) return false;
    if (!ReadFloatKey("$PARTICLES:", true, h.tot_particles)) return false;
    bool ok = ReadFloatKey("$PHOTONS:", false, h.tot_photons);
    // The call stands before "&& ok" so that it runs even after an earlier failure and each of the
    // three counts gets a value.
    ok = ReadFloatKey("$ELECTRONS:", false, h.tot_electrons) && ok;
    ok = ReadFloatKey("$POSITRONS:", false, h.tot_positrons) && ok;
    if (!ok) return false;
    const std::pair<const char*, double> counts[] = {{"$PARTICLES:", h.tot_particles},
                                                     {"$PHOTONS:", h.tot_photons},
                                                     {"$ELECTRONS:", h.tot_electrons},
                                                     {"$POSITRONS:", h.tot_positrons}};
    for (const auto& [key, v] : counts)
        if (v < 0) {
            keyFailure(key, Format("%.0f", {v}));
            return false;
        }
    if (!GetMaxEnergy(h.maxe[0], h.maxe[1], h.maxe[2])) {
        const int a = FindKey(kStatKey);
        // An empty text means that the key itself was not found, as opposed to a block that is too
        // short or has an unreadable number.
        keyFailure(kStatKey, a < 0 ? std::string() : "(no three particle lines with a number as sixth word)");
        return false;
    }
    return true;
}

bool TIAEAPhaseSpace::SetKeyValue(const std::string& Key, double Value) {
    const int a = FindKey(Key);
    if (a < 0) return false;
    // Changes the text in memory only; SaveHeader writes it out. The number is rounded to a whole
    // one and right-aligned in 12 columns, so 1500 gets eight leading blanks, which ReadFloatKey
    // skips.
    header_[a + 1] = Format("%12.0f", {Value});
    return true;
}

// Keys absent from the header are passed over and not added. The $PARTICLES: line and the
// Particles member are not touched.
void TIAEAPhaseSpace::SetEPP(double ele, double ph, double po) {
    SetKeyValue("$ELECTRONS:", ele);
    SetKeyValue("$PHOTONS:", ph);
    SetKeyValue("$POSITRONS:", po);
}

bool TIAEAPhaseSpace::GetMaxEnergy(double& el, double& ph, double& pos) {
    el = ph = pos = 0;
    const int a = FindKey(kStatKey);
    // Line a + 4 must exist: with 10 lines the key may be at index 5 at most. The cast to int
    // keeps a short header from wrapping around in unsigned arithmetic.
    if (a < 0 || a > static_cast<int>(header_.size()) - 5) return false;
    double* dest[3] = {&el, &ph, &pos};
    for (int j = 2; j <= 4; ++j) {
        const auto w = Words(header_[a + j]);
        // Short lines and unknown names are skipped without failing, so a kind with no line of its
        // own keeps a maximum of 0.
        if (w.size() < 7) continue;
        const int kind = KindOfName(w[6]);
        if (kind < 0) continue;
        // The name in the seventh word picks the destination, so the three lines may come in any
        // order.
        if (!ParseDouble(w[5], *dest[kind])) return false;
    }
    return true;
}

bool TIAEAPhaseSpace::SetMaxEnergy(double el, double ph, double pos) {
    const int a = FindKey(kStatKey);
    if (a < 0 || a > static_cast<int>(header_.size()) - 5) return false;
    const double value[3] = {el, ph, pos};
    for (int j = 2; j <= 4; ++j) {
        const auto w = Words(header_[a + j]);
        if (w.size() < 7) continue;
        const int kind = KindOfName(w[6]);
        if (kind < 0) continue;
        // The line is built apart and assigned at the end, because the words in w still point into
        // the old header line.
        std::string line = "     ";
        // Only the sixth word is replaced, with three decimals: 6.0386 becomes 6.039. Other words
        // are kept, but the original column spacing is replaced by fixed blanks.
        for (size_t i = 0; i < w.size(); ++i)
            line += "     " + (i == 5 ? Format("%5.3f", {value[kind]}) : std::string(w[i]));
        header_[a + j] = line;
    }
    return true;
}

// Appends to Lines without clearing it, so the summary can follow other text. Without Extended,
// only the file name and a separator are added.
void TIAEAPhaseSpace::Textify(std::vector<std::string>& Lines, bool Extended) const {
    Lines.push_back("# Phase space filename: " + Name);
    Lines.push_back("# ");
    if (!Extended) return;
    Lines.push_back(Format("# Total number of histories simulated : %d", {SrcParticles}));
    Lines.push_back("# Number of Particles in the phase space: ");
    Lines.push_back(Format("#  - Electrons  : %d", {Particles.Electrons}));
    Lines.push_back(Format("#  - Photons   : %d", {Particles.Photons}));
    Lines.push_back(Format("#  - Positrons  : %d", {Particles.Positrons}));
    Lines.push_back(Format("#  - Total       : %d", {Particles.tepp}));
    Lines.push_back(Format("# Maximum Energy of particles [MeV] : %3.2f", {MaxEnergy}));
    Lines.push_back(Format("# Number of constant variables in the header: %d", {nCtnVars}));
    // Same order as the header flags, so CtnLog, CtnList and these texts share one index.
    static const char* const constText[7] = {
        "#  - Variable X is in header as X := ",         "#  - Variable Y is in header as Y := ",
        "#  - Variable Z is in header as Z := ",         "#  - Variable U is in header as U := ",
        "#  - Variable V is in header as V := ",         "#  - Variable W is in header as W := ",
        "#  - Variable Weight is in header as Weight = "};
    if (nCtnVars > 0)
        for (int i = 0; i < 7; ++i)
            if (CtnLog[i]) Lines.push_back(constText[i] + Format("%3.3f", {CtnList[i]}));
    Lines.push_back("# ");
    Lines.push_back(Format("# Number of extra floating variables stored: %d", {nExFlt}));
    for (int i = 0; i < nExFlt; ++i) {
        // Types other than 1 to 3 are legal and still get a line, so the list has as many entries
        // as the count printed above it.
        switch (ExVarFlt[i]) {
        case 1:
            Lines.push_back("#  - XLAST (EGS) variable stored");
            break;
        case 2:
            Lines.push_back("#  - YLAST (EGS) variable stored");
            break;
        case 3:
            Lines.push_back("#  - ZLAST (EGS) variable stored");
            break;
        default:
            Lines.push_back("#  - User defined variable stored");
            break;
        }
    }
    Lines.push_back("# ");
    Lines.push_back(Format("# Number of extra integer variables stored: %d", {nExInt}));
    for (int i = 0; i < nExInt; ++i) {
        switch (ExVarInt[i]) {
        case 1:
            Lines.push_back("#  - Incremental history number stored");
            break;
        case 2:
            Lines.push_back("#  - LATCH (EGS) stored");
            break;
        case 3:
            Lines.push_back("#  - ILB(5) (ZELVORAN) stored");
            break;
        default:
            Lines.push_back("#  - User defined variable stored");
            break;
        }
    }
    Lines.push_back("#");
    // Without stored increments, particles of the same shower cannot be recognised as related, so
    // the reader of the summary is warned about the statistics.
    if (!dnStored) {
        Lines.push_back("# Warning: incremental shower number not present in the PSF.");
        Lines.push_back("# Every particle is considered as pertaining to a different shower.");
        Lines.push_back("# If the PSF is not exhausted in simulations, the statistical ");
        Lines.push_back("# uncertainties will be underestimated.");
    }
}

} // namespace voren
