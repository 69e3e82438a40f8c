// Record side of the IAEA phase-space file pair: decoding, history numbering,
// and the raw record reader and writer.
#include "phasespace/IAEAPhaseSpace.h"

#include "model/Format.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE__) || defined(__x86_64__)
#include <immintrin.h>
#endif

namespace voren {

static_assert(std::endian::native == std::endian::little, "records are decoded in place as little-endian");

namespace {

// Fields follow a one-byte type and so lie at odd addresses; memcpy reads them without an
// unaligned or aliasing access.
inline float LoadF(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

inline int32_t LoadI(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The type byte, then seven floats (E, X, Y, Z, U, V, Wt) and up to MaxExtras extra floats and as
// many extra longs, four bytes each.
constexpr int32_t kMaxRecord = 1 + 4 * (7 + 2 * psf::MaxExtras);

} // namespace

std::string TParticle::RawStr() const {
    return Format("%d,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f",
                  {TIAEAPhaseSpace::kPar_VOREN2IAEA(kPar), E, Wt, X, Y, Z, U, V, W});
}

// Photons are 1 in both codings, while electrons (0 here) are 2 and positrons (2 here) are 3 in
// the file. An unknown code gives 0, which is no IAEA type.
int32_t TIAEAPhaseSpace::kPar_VOREN2IAEA(int32_t k) {
    switch (k) {
    case 0:
        return 2;
    case 1:
        return 1;
    case 2:
        return 3;
    default:
        return 0;
    }
}

// Unknown types give -1 and not 0, because 0 already means electrons here.
int32_t TIAEAPhaseSpace::kPar_IAEA2VOREN(int32_t iaea) {
    switch (iaea) {
    case 1:
        return 1;
    case 2:
        return 0;
    case 3:
        return 2;
    default:
        return -1;
    }
}

// A failure is reported through setError on the returned object, not by a null pointer, so the
// caller has to check the error before writing.
std::unique_ptr<TIAEAPhaseSpace> TIAEAPhaseSpace::CreateNew(const std::filesystem::path& Path0,
                                                            const std::string& Name0, int32_t sizeOfPart0) {
    std::unique_ptr<TIAEAPhaseSpace> ps(new TIAEAPhaseSpace());
    ps->Path = Path0;
    ps->Name = Name0;
    ps->Error = 0;
    ps->Access = WriteAccess;
    ps->sizeOfParticle = sizeOfPart0;
    ps->okRecFlg = true;
    ps->Buffered = true;
    ps->partrw = 0;
    ps->layout_.size = sizeOfPart0;
    // Type byte and energy, 5 bytes, are the least a record can hold.
    if (sizeOfPart0 < 5 || sizeOfPart0 > kMaxRecord) {
        ps->setError(psf::ErrMemory);
        return ps;
    }
    // Rounded down to whole records, but never below one, so that the buffer's size is a multiple
    // of the record size.
    const int64_t records = std::max<int64_t>(1, psf::CacheBytes / sizeOfPart0);
    if (!ps->doCache(records * sizeOfPart0)) ps->setError(psf::ErrMemory);
    return ps;
}

// Steps over one record and leaves its raw bytes in partBuf_, neither decoded nor counted in the
// history numbering.
bool TIAEAPhaseSpace::CatchTheParticle() {
    if (!pCache_ || !partBuf_) {
        Error = psf::ErrIO;
        return false;
    }
    return nextRecord() != nullptr;
}

// The record ends up in partBuf_ on both paths. The returned pointer may instead lie in the cache
// window, so it should be used before the next read moves that window.
const uint8_t* TIAEAPhaseSpace::nextRecord() {
    uint8_t* buf = partBuf_->bpter();
    if (const uint8_t* r = pCache_->cBlockTake(sizeOfParticle)) {
        // Records are 1 + 4k bytes: copied in fixed-size pieces, no library call.
        buf[0] = r[0];
        // A 29-byte record goes as 1 + 16 + 4 + 4 + 4 bytes.
        int32_t i = 1;
        for (; i + 16 <= sizeOfParticle; i += 16) std::memcpy(buf + i, r + i, 16);
        for (; i + 4 <= sizeOfParticle; i += 4) std::memcpy(buf + i, r + i, 4);
        return r;
    }
    // The ordinary end of the file comes through here too, so ErrIO alone does not tell it from a
    // failed read.
    if (pCache_->cBlockRead(buf, partBuf_->bsize()) < sizeOfParticle) {
        Error = psf::ErrIO;
        return nullptr;
    }
    return buf;
}

// Fields the record does not store come from the header's constants. kPar is left as the IAEA
// type, and nHist and histInc are not touched: number fills those in afterwards.
void TIAEAPhaseSpace::decode(const uint8_t* r, TParticle& p) const {
    const TRecordLayout& L = layout_;
    int32_t type = static_cast<int8_t>(r[0]);
    // The sign of E is no part of the energy; it marks the first particle of a history.
    const float e = LoadF(r + 1);
    p.newShower = std::signbit(e); // -0.0 starts a history too
    p.E = std::fabs(e);
    p.X = L.X >= 0 ? LoadF(r + L.X) : CtnList[0];
    p.Y = L.Y >= 0 ? LoadF(r + L.Y) : CtnList[1];
    p.Z = L.Z >= 0 ? LoadF(r + L.Z) : CtnList[2];
    p.U = L.U >= 0 ? LoadF(r + L.U) : CtnList[3];
    p.V = L.V >= 0 ? LoadF(r + L.V) : CtnList[4];
    p.Wt = L.Wt >= 0 ? LoadF(r + L.Wt) : CtnList[6];
    for (int i = 0; i < nExFlt; ++i) p.Ef[i] = LoadF(r + L.extraFloat[i]);
    for (int i = 0; i < nExInt; ++i) p.Ei[i] = LoadI(r + L.extraLong[i]);
    // W is not read but follows from the unit length of the direction: U = 0.6 and V = 0 give W =
    // 0.8.
    const float d = p.U * p.U + p.V * p.V;
    if (d < 1.0f) {
        p.W = std::sqrt(1.0f - d);
    } else {
        // Grazing direction (as a rule from rounding): U and V normalised, W 0.
        const float s = std::sqrt(d);
        p.U /= s;
        p.V /= s;
        p.W = 0.0f;
    }
    // The sign of the type byte is the sign of W, so -1 is a photon with negative W. The negation
    // has to wait until W is computed.
    if (type < 0) {
        p.W = -p.W;
        type = -type;
    }
    p.kPar = type;
}

// Decodes without numbering: kPar keeps the IAEA type and the particle count does not advance. At
// the end p stays as it was and Error is set.
void TIAEAPhaseSpace::GetParticle(TParticle& p) {
    if (!pCache_ || !partBuf_) return;
    Error = 0;
    if (const uint8_t* r = nextRecord()) decode(r, p);
}

// p.nHist must still hold the number of the particle before, since the increment is added to it in
// place; GetNextParticle ensures this by reusing CurParticle.
bool TIAEAPhaseSpace::number(TParticle& p) {
    const int32_t code = p.kPar == 1 ? 1 : p.kPar == 2 ? 0 : p.kPar == 3 ? 2 : -1;
    if (code < 0) {
        // Skipped for its type; its history mark goes to the next particle.
        if (dnStored)
            pendingInc_ += p.Ei[histIndex_];
        else
            pendingNew_ = pendingNew_ || p.newShower;
        return false;
    }
    partrw += 1;
    p.kPar = code;
    if (dnStored) {
        // A skipped record with increment 2 followed by a particle with increment 1 gives that
        // particle 3, so no history is lost with the skipped type. Here a positive increment
        // decides newShower, replacing the mark from E.
        const int64_t inc = int64_t{p.Ei[histIndex_]} + pendingInc_;
        pendingInc_ = 0;
        p.histInc = inc;
        p.nHist += inc;
        p.newShower = inc > 0;
    } else {
        // Estimated numbering: the history number moves only at a new history,
        // so the increments add up to the number of histories.
        const bool isNew = p.newShower || pendingNew_;
        pendingNew_ = false;
        int64_t inc = 0;
        if (isNew) {
            // With showperpart = 2.5 the fourth particle gives 10.501, rounded to 11; if the
            // number stood at 8, the increment is 3. partrw must already include this particle.
            const int64_t n = Round(showperpart * partrw + 0.501, p.nHist);
            inc = n - p.nHist;
            p.nHist = n;
        }
        p.histInc = inc;
        // The increment also goes where an extra long would be, limited to 32 bits; histInc keeps
        // the full value.
        p.Ei[0] = static_cast<int32_t>(std::clamp<int64_t>(inc, std::numeric_limits<int32_t>::min(),
                                                           std::numeric_limits<int32_t>::max()));
        p.newShower = isNew;
    }
    p.OrgMat = static_cast<uint32_t>(nExInt < 6 ? p.Ei[1] : p.Ei[5]);
    return true;
}

// False has two meanings, told apart by Error: after ErrType the caller can go on with the next
// record, after ErrIO there is no further one to take.
bool TIAEAPhaseSpace::GetNextParticle() {
    if (!pCache_ || !partBuf_) return false;
    TParticle& p = CurParticle;
    Error = 0;
    const uint8_t* r = nextRecord();
    if (!r) {
        // The end: histories of skipped particles after the last one read count too.
        p.nHist += pendingInc_;
        // Cleared so that another call at the end does not add them again.
        pendingInc_ = 0;
        return false;
    }
    decode(r, p);
    if (!number(p)) {
        Error = psf::ErrType;
        return false;
    }
    return true;
}

// A copy of everything that carries over from one record to the next. Block decoding works on such
// a copy and puts it back with setNumbering, so the reader's own state does not change halfway.
TIAEAPhaseSpace::TNumbering TIAEAPhaseSpace::numbering() const {
    return TNumbering{CurParticle.nHist, partrw, pendingInc_, pendingNew_};
}

void TIAEAPhaseSpace::setNumbering(const TNumbering& s) {
    CurParticle.nHist = s.nHist;
    partrw = s.partrw;
    pendingInc_ = s.pendingInc;
    pendingNew_ = s.pendingNew;
}

namespace {

// Which of X, Y, Z, U, V and Wt a record stores (bit 0 X ... bit 5 Wt); they
// follow type and E in this order, four bytes each.
constexpr uint32_t kAnyShape = ~0u;
constexpr uint32_t kAllStored = 0x3fu;
// Without bit 2 the mask is 0x3b: Z comes from the header and the fields behind it move up by four
// bytes.
constexpr uint32_t kZConstant = kAllStored & ~(1u << 2);

// Starts behind the type byte and E. With Z constant, U (field 3) follows X and Y at 5 + 8 = 13,
// against 17 when everything is stored; a field not stored gives -1.
constexpr int32_t FieldOffset(uint32_t shape, int field) {
    int32_t o = 5;
    for (int f = 0; f < field; ++f) o += (shape >> f & 1u) ? 4 : 0;
    return (shape >> field & 1u) ? o : -1;
}

uint32_t ShapeOf(const TRecordLayout& L) {
    const int32_t offsets[6] = {L.X, L.Y, L.Z, L.U, L.V, L.Wt};
    uint32_t shape = 0;
    for (int f = 0; f < 6; ++f) shape |= offsets[f] >= 0 ? 1u << f : 0u;
    // The mask alone says nothing about order or gaps. Unless each offset is the one the mask
    // implies, the general loop is used, which takes its offsets from the layout.
    for (int f = 0; f < 6; ++f)
        if (offsets[f] != FieldOffset(shape, f)) return kAnyShape;
    return shape;
}

// The square root of a number known not to be negative (or NaN), without the
// library call kept for errno: the same correctly rounded value.
inline float RootOf(float x) {
#if defined(__SSE__) || defined(__x86_64__)
    return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(x)));
#else
    return std::sqrt(x);
#endif
}

// Internal codes of the IAEA types 1, 2 and 3.
constexpr int32_t kInternal[4] = {-1, 1, 0, 2};

} // namespace

// One loop over the records with the layout in locals: stored fields are read
// at their offsets (known when compiled for the usual shapes and numbers of
// extras, NF and NI; -1: as the header says), constant ones taken from the
// header, the numbering kept in registers. Gives exactly what decode and
// number give record by record.
template <bool Stored, uint32_t Shape, int NF, int NI>
void TIAEAPhaseSpace::decodeRunT(const uint8_t* r, int64_t k, TParticle* out, TNumbering& s) const {
    const TRecordLayout& L = layout_;
    const int32_t size = L.size;
    constexpr bool known = Shape != kAnyShape;
    // For a known shape these are compile-time values, so the tests for stored fields inside the
    // loop can be dropped by the compiler.
    const int32_t oX = known ? FieldOffset(Shape, 0) : L.X, oY = known ? FieldOffset(Shape, 1) : L.Y,
                  oZ = known ? FieldOffset(Shape, 2) : L.Z, oU = known ? FieldOffset(Shape, 3) : L.U,
                  oV = known ? FieldOffset(Shape, 4) : L.V, oWt = known ? FieldOffset(Shape, 5) : L.Wt;
    const float cX = CtnList[0], cY = CtnList[1], cZ = CtnList[2], cU = CtnList[3], cV = CtnList[4],
                cWt = CtnList[6];
    const int nF = NF >= 0 ? NF : nExFlt, nI = NI >= 0 ? NI : nExInt;
    const int32_t oInc = L.histInc;
    // Must match the choice of OrgMat's source in number.
    const size_t org = nI < 6 ? 1 : 5;
    const double spp = showperpart;
    std::array<int32_t, psf::MaxExtras> oF = L.extraFloat, oI = L.extraLong;
    if constexpr (Shape != kAnyShape && NF >= 0 && NI >= 0) {
        // The extras follow the stored fields.
        constexpr int32_t first = 5 + 4 * std::popcount(Shape);
        // With all six fields stored first is 5 + 4 * 6 = 29, so two extra longs lie at 29 and 33.
        for (int e = 0; e < NF; ++e) oF[static_cast<size_t>(e)] = first + 4 * e;
        for (int e = 0; e < NI; ++e) oI[static_cast<size_t>(e)] = first + 4 * (NF + e);
    }
    int64_t nHist = s.nHist, pendingInc = s.pendingInc;
    double partrw = s.partrw;
    bool pendingNew = s.pendingNew;
    for (int64_t i = 0; i < k; ++i, r += size) {
        TParticle& p = out[i];
        const int32_t t8 = static_cast<int8_t>(r[0]);
        // Taking E as bits gives both the mark (top bit) and the absolute value (the rest) from
        // one load.
        uint32_t eb;
        std::memcpy(&eb, r + 1, 4);
        const bool mark = (eb >> 31) != 0; // -0.0 starts a history too
        p.E = std::bit_cast<float>(eb & 0x7fffffffu);
        p.X = oX >= 0 ? LoadF(r + oX) : cX;
        p.Y = oY >= 0 ? LoadF(r + oY) : cY;
        p.Z = oZ >= 0 ? LoadF(r + oZ) : cZ;
        float u = oU >= 0 ? LoadF(r + oU) : cU;
        float v = oV >= 0 ? LoadF(r + oV) : cV;
        p.Wt = oWt >= 0 ? LoadF(r + oWt) : cWt;
        for (int e = 0; e < nF; ++e) p.Ef[static_cast<size_t>(e)] = LoadF(r + oF[static_cast<size_t>(e)]);
        for (int e = 0; e < nI; ++e) p.Ei[static_cast<size_t>(e)] = LoadI(r + oI[static_cast<size_t>(e)]);
        const float d = u * u + v * v;
        float w;
        // The test also keeps the argument of RootOf positive, as it requires.
        if (d < 1.0f) [[likely]] {
            w = RootOf(1.0f - d);
        } else {
            // Grazing direction (as a rule from rounding): U and V normalised, W 0.
            const float q = std::sqrt(d);
            u /= q;
            v /= q;
            w = 0.0f;
        }
        p.U = u;
        p.V = v;
        p.W = t8 < 0 ? -w : w;
        const int32_t type = t8 < 0 ? -t8 : t8;
        // The subtraction is compared unsigned, so one test covers both ends: type 0 wraps to a
        // huge value and type 4 gives 3, both skipped, while 1 to 3 pass.
        if (static_cast<uint32_t>(type - 1) >= 3u) [[unlikely]] {
            // Skipped for its type; its history mark goes to the next particle.
            if constexpr (Stored)
                pendingInc += LoadI(r + oInc);
            else
                pendingNew = pendingNew || mark;
            // A skipped record still takes its place in out, so that out[i] belongs to record i;
            // kPar = -1 tells the user to pass over it. renumber needs the record's own mark kept
            // in newShower.
            p.nHist = nHist;
            p.kPar = -1;
            p.newShower = mark;
            p.histInc = 0;
            continue;
        }
        p.kPar = kInternal[type];
        partrw += 1;
        if constexpr (Stored) {
            const int64_t inc = int64_t{LoadI(r + oInc)} + pendingInc;
            pendingInc = 0;
            nHist += inc;
            p.histInc = inc;
            p.nHist = nHist;
            p.newShower = inc > 0;
        } else {
            const bool isNew = mark || pendingNew;
            pendingNew = false;
            int64_t inc = 0;
            if (isNew) {
                // The same expression stands in number, renumber and advance. It has to be changed
                // in all of them together, or the history numbers would depend on the way the file
                // is read.
                const int64_t n = Round(spp * partrw + 0.501, nHist);
                inc = n - nHist;
                nHist = n;
            }
            p.histInc = inc;
            p.nHist = nHist;
            p.Ei[0] = static_cast<int32_t>(std::clamp<int64_t>(inc, std::numeric_limits<int32_t>::min(),
                                                               std::numeric_limits<int32_t>::max()));
            p.newShower = isNew;
        }
        p.OrgMat = static_cast<uint32_t>(p.Ei[org]);
    }
    // The caller's numbering is written only here, ready to be passed in with the run that
    // follows.
    s.nHist = nHist;
    s.partrw = partrw;
    s.pendingInc = pendingInc;
    s.pendingNew = pendingNew;
}

template <bool Stored, uint32_t Shape>
void TIAEAPhaseSpace::decodeRunShape(const uint8_t* r, int64_t k, TParticle* out, TNumbering& s) const {
    if constexpr (Shape != kAnyShape) {
        // The usual extras: none or one or two extra longs, no extra float.
        if (nExFlt == 0 && nExInt == 1) return decodeRunT<Stored, Shape, 0, 1>(r, k, out, s);
        if (nExFlt == 0 && nExInt == 2) return decodeRunT<Stored, Shape, 0, 2>(r, k, out, s);
        // Stored increments are themselves an extra long, so a record without extra longs needs a
        // variant only for estimated numbering.
        if constexpr (!Stored)
            if (nExFlt == 0 && nExInt == 0) return decodeRunT<Stored, Shape, 0, 0>(r, k, out, s);
    }
    decodeRunT<Stored, Shape, -1, -1>(r, k, out, s);
}

// The layout is examined once per run and not per record. Nothing in the reader changes, which
// lets DecodeParallel call this from several threads, each with its own buffers and numbering.
void TIAEAPhaseSpace::decodeRun(const uint8_t* r, int64_t k, TParticle* out, TNumbering& s) const {
    switch (ShapeOf(layout_)) {
    case kAllStored:
        return dnStored ? decodeRunShape<true, kAllStored>(r, k, out, s)
                        : decodeRunShape<false, kAllStored>(r, k, out, s);
    case kZConstant:
        return dnStored ? decodeRunShape<true, kZConstant>(r, k, out, s)
                        : decodeRunShape<false, kZConstant>(r, k, out, s);
    default:
        return dnStored ? decodeRunShape<true, kAnyShape>(r, k, out, s)
                        : decodeRunShape<false, kAnyShape>(r, k, out, s);
    }
}

// Returns how many records were put into out, those skipped for their type included. A count below
// the one asked for means that the file ended or a read failed.
int64_t TIAEAPhaseSpace::GetNextParticles(std::span<TParticle> out) {
    if (!pCache_ || !partBuf_ || out.empty()) return 0;
    Error = 0;
    const auto want = static_cast<int64_t>(out.size());
    const int32_t size = sizeOfParticle;
    int64_t n = 0;
    TNumbering s = numbering();
    while (n < want) {
        // The records wholly inside the cache window are decoded where they lie.
        const int64_t inWindow =
            (int64_t{pCache_->windowLength()} - pCache_->cPos() - 1) / std::max<int32_t>(size, 1);
        // The division rounds down, leaving a record cut by the window's end to nextRecord: length
        // 100, position 30 and 33-byte records give 69 / 33 = 2.
        const int64_t k = std::min<int64_t>(want - n, inWindow);
        const uint8_t* r = k > 0 ? pCache_->cBlockTake(static_cast<int32_t>(k * size)) : nullptr;
        if (!r) {
            // At the window's end: one record through the window's reload.
            r = nextRecord();
            // Records decoded before this point are still returned, with Error already set by
            // nextRecord.
            if (!r) break;
            decodeRun(r, 1, &out[static_cast<size_t>(n)], s);
            ++n;
            continue;
        }
        decodeRun(r, k, &out[static_cast<size_t>(n)], s);
        n += k;
    }
    // Only a call that yields no record closes the count; after a short run the pending histories
    // wait in the numbering for the next call.
    if (n == 0) {
        // The end: histories of skipped particles after the last one read count too.
        s.nHist += s.pendingInc;
        s.pendingInc = 0;
        setNumbering(s);
        return 0;
    }
    // Lets GetNextParticle carry on from here, as both readers share CurParticle and the
    // numbering.
    CurParticle = out[static_cast<size_t>(n - 1)];
    setNumbering(s);
    return n;
}

bool TIAEAPhaseSpace::PushTheParticle(MemBuffer* Buf) {
    if (!pCache_ || pCache_->aBlockWrite(Buf, sizeOfParticle) < sizeOfParticle) {
        Error = psf::ErrIO;
        return false;
    }
    return true;
}

// The record must already be encoded and provide sizeOfParticle readable bytes.
bool TIAEAPhaseSpace::PushTheParticle(const uint8_t* record) {
    if (!pCache_ || pCache_->aBlockWrite(record, sizeOfParticle) < sizeOfParticle) {
        Error = psf::ErrIO;
        return false;
    }
    return true;
}

// Raw bytes only: the file position moves on, but the history numbering does not take these
// records into account.
int64_t TIAEAPhaseSpace::ReadRecords(std::span<uint8_t> dst) {
    if (!pCache_ || Access != ReadAccess || sizeOfParticle <= 0) return 0;
    // Whole records only: a 100-byte buffer takes 99 bytes of 33-byte records.
    const int64_t want = static_cast<int64_t>(dst.size()) / sizeOfParticle * sizeOfParticle;
    const int64_t chunk = pCache_->cSize();
    int64_t got = 0;
    while (got < want) {
        const int32_t n =
            pCache_->cBlockRead(dst.data() + got, static_cast<int32_t>(std::min(want - got, chunk)));
        if (n <= 0) break;
        got += n;
    }
    // With 33-byte records, 70 bytes read count as 2 records, and the 4 bytes over are left out of
    // the result.
    if (got % sizeOfParticle != 0) {
        // Only the end of a truncated file leaves a partial record.
        Error = psf::ErrIO;
        got -= got % sizeOfParticle;
    }
    return got / sizeOfParticle;
}

// Error is not touched in this const method, so a short read shows only in the returned count.
int64_t TIAEAPhaseSpace::ReadRecordsAt(std::span<uint8_t> dst, int64_t first) const {
    if (!pCache_ || Access != ReadAccess || sizeOfParticle <= 0 || first < 0) return 0;
    const int64_t want = static_cast<int64_t>(dst.size()) / sizeOfParticle * sizeOfParticle;
    return pCache_->ReadAt(dst.data(), want, first * sizeOfParticle) / sizeOfParticle;
}

// A length that is no multiple of the record size is refused before anything is written. When a
// later chunk fails, the earlier ones have already been handed over.
bool TIAEAPhaseSpace::WriteRecords(std::span<const uint8_t> src) {
    if (!pCache_ || sizeOfParticle <= 0 || src.size() % static_cast<size_t>(sizeOfParticle) != 0) {
        Error = psf::ErrIO;
        return false;
    }
    const int64_t total = static_cast<int64_t>(src.size());
    const int64_t chunk = pCache_->cSize();
    for (int64_t done = 0; done < total;) {
        const int32_t n = static_cast<int32_t>(std::min(total - done, chunk));
        if (pCache_->aBlockWrite(src.data() + done, n) < n) {
            Error = psf::ErrIO;
            return false;
        }
        done += n;
    }
    return true;
}

// Unlike WriteRecords, passes the whole span on in a single call, and anything short of the full
// length counts as failure.
bool TIAEAPhaseSpace::AppendRecords(std::span<const uint8_t> src) {
    if (!pCache_ || Access != WriteAccess || sizeOfParticle <= 0 ||
        src.size() % static_cast<size_t>(sizeOfParticle) != 0) {
        Error = psf::ErrIO;
        return false;
    }
    const auto n = static_cast<int64_t>(src.size());
    if (pCache_->AppendDirect(src.data(), n) != n) {
        Error = psf::ErrIO;
        return false;
    }
    return true;
}

// The bytes are copied undecoded, so both files need the same record layout, not just the same
// size. For first = 10, count = 5 and 33-byte records, 165 bytes are taken from offset 330.
bool TIAEAPhaseSpace::CopyRecordsFrom(const TIAEAPhaseSpace& src, int64_t first, int64_t count) {
    if (!pCache_ || !src.pCache_ || Access != WriteAccess || src.Access != ReadAccess ||
        src.sizeOfParticle != sizeOfParticle || first < 0 || count < 0) {
        Error = psf::ErrIO;
        return false;
    }
    const int64_t n = count * sizeOfParticle;
    if (pCache_->AppendFrom(*src.pCache_, first * sizeOfParticle, n) != n) {
        Error = psf::ErrIO;
        return false;
    }
    return true;
}

// Derived from the file position and not from a counter, so raw reads and skipped types are
// included; gives 0 when writing.
int64_t TIAEAPhaseSpace::RecordsRead() const {
    return pCache_ && Access == ReadAccess && sizeOfParticle > 0 ? pCache_->getFilePos() / sizeOfParticle : 0;
}

// A file open for reading has nothing to write out and reports success.
bool TIAEAPhaseSpace::Flush() {
    if (Access != WriteAccess) return true;
    if (!pCache_ || !pCache_->Flush()) {
        Error = psf::ErrIO;
        return false;
    }
    return true;
}

} // namespace voren
