#pragma once
// A phase-space file in the IAEA format: a text header "<Name>.IAEAheader" and a
// binary file of particle records "<Name>.IAEAphsp" in one folder.
//
// Readers open the pair with Create and take particles one by one with
// GetNextParticle, or whole blocks of raw records with ReadRecords. Writers are
// made with CreateNew, copy the header of a source file, append raw records
// (PushTheParticle, WriteRecords), rewrite the counts, the checksum and the
// maximum energies, then call Flush and SaveHeader and check both.
//
// No member throws and nothing here shows a message: failures are the Error
// codes below with their text (ErrorMessage), for the caller to report.
#include "model/FileCache.h"
#include "model/MemBuffer.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace voren {

// Error codes of TIAEAPhaseSpace.
namespace psf {
inline constexpr int32_t ErrHeader = -501;    // header missing a key, ill-formed or refused
inline constexpr int32_t ErrMemory = -500;    // no record buffer or cache, particle file missing
inline constexpr int32_t ErrReset = -400;     // not set by the class
inline constexpr int32_t ErrEmpty = -301;     // not set by the class
inline constexpr int32_t ErrType = -300;      // a record's particle type is not 1, 2 or 3
inline constexpr int32_t ErrEOF = -202;       // not set by the class
inline constexpr int32_t ErrReading = -201;   // not set by the class
inline constexpr int32_t ErrIO = -200;        // a record cannot be read or written whole
inline constexpr int32_t ErrHistories = -101; // the header's number of histories is not positive
inline constexpr int32_t ErrOpen = -100;      // the header cannot be read or written
inline constexpr int32_t ErrConstIndex = -2;  // not set by the class
inline constexpr int32_t ErrConstants = -1;   // not set by the class

// Extra floats and extra longs a record may hold (each).
inline constexpr int MaxExtras = 10;
// Bytes of one cache window (rounded down to whole records). Small enough to
// stay in a core's cache between the read into it and the decoding: a whole
// file decoded on one core took 10 % less time than with 16 MB windows (the
// kernel's copy half its time).
inline constexpr int32_t CacheBytes = 1 << 20;
} // namespace psf

// Particle counts of a header.
struct TParticles {
    int64_t Electrons = 0;
    int64_t Photons = 0;
    int64_t Positrons = 0;
    // Particles to read: the three counts summed; when they are absent or sum to
    // 0, the header's total, and at worst the particle file's size in records.
    int64_t tepp = 0;
};

// The values parsed from a header.
struct TheaderContent {
    int32_t file_type = 0;
    double checksum = 0;
    int32_t record_len = 0;
    int32_t byte_ord = 0;
    // Stored flags of X, Y, Z, U, V, W, Weight; number of extra floats; of extra longs.
    std::array<int32_t, 9> record_cont{};
    int32_t nefloats = 0;
    int32_t neints = 0;
    std::array<int32_t, psf::MaxExtras> extra_floats{};
    std::array<int32_t, psf::MaxExtras> extra_ints{};
    // Constant value of X, Y, Z, U, V, W, Weight, or 32000 where stored.
    std::array<double, 9> record_const{};
    double orig_histories = 0;
    double tot_particles = 0;
    double tot_electrons = 0;
    double tot_positrons = 0;
    double tot_photons = 0;
    // Maximum energies of electrons, photons, positrons (MeV).
    std::array<double, 3> maxe{};
};

// One particle as decoded from a record.
struct TParticle {
    int32_t kPar = 0; // internal code: 0 electron, 1 photon, 2 positron
    float E = 0, Wt = 0, X = 0, Y = 0, Z = 0, U = 0, V = 0, W = 0;
    int64_t nHist = 0;      // history number, counted from 1 when the file is opened
    bool newShower = false; // the particle starts a new history
    // Histories since the previous particle's history (0: the same history; 0 for
    // a record skipped for its type).
    // For files with stored history numbers it is the extra long declared as the
    // incremental history number (plus those of records skipped for their type);
    // otherwise the estimated increment, which is also put into Ei[0].
    int64_t histInc = 0;
    std::array<float, 11> Ef{};
    std::array<int32_t, 11> Ei{};
    uint32_t OrgMat = 0; // origin material: the second extra long, or the sixth when six or more

    // Text form: IAEA type code, E, Wt, X, Y, Z, U, V, W, comma-separated with two
    // decimals. Built only on request.
    std::string RawStr() const;
};

// Byte offsets of the fields of a record (-1: not stored).
struct TRecordLayout {
    int32_t size = 0;
    int32_t type = 0;
    int32_t E = 1;
    int32_t X = -1, Y = -1, Z = -1, U = -1, V = -1, Wt = -1;
    std::array<int32_t, psf::MaxExtras> extraFloat{};
    std::array<int32_t, psf::MaxExtras> extraLong{};
    // Offset of the extra long that holds the incremental history number, or -1.
    int32_t histInc = -1;
};

// A block of decoded records handed out by TIAEAPhaseSpace::DecodeParallel.
struct TDecodedBlock {
    int64_t index = 0; // blocks in file order, from 0
    int64_t first = 0; // record number of the first record, from the start of the file
    int32_t slot = 0;  // buffer in use, 0 .. DecodeSlots(threads) - 1; reused once consumed
    std::span<const TParticle> particles;
};

// Whole-file decoding on several threads (DecodeParallel).
struct TParallelDecode {
    int32_t threads = 0;     // 0: the hardware's threads; 1 decodes on the calling thread
    int64_t maxRecords = -1; // records to decode at most; -1: to the end of the file
    int32_t blockRecords = 4096;
    // Optional: called on a worker thread for each block once decoded, for
    // several blocks at once and in any order. Must not throw.
    std::function<void(const TDecodedBlock&)> prepare;
    // Called on the calling thread for each block, in file order; false stops.
    std::function<bool(const TDecodedBlock&)> consume;
    // Decode every block before its numbering is looked up and number it
    // afterwards, as happens when the blocks before it are not summed up yet.
    bool numberAfterDecoding = false;
};

class TIAEAPhaseSpace {
public:
    enum AccessMode : int32_t { ReadAccess = 1, WriteAccess = 2 };

    // When a reader's first window of records is read: at once, or only when
    // records are first asked for (a split or merge that copies inside the
    // kernel and scans a mapping, or a caller that wants the header only,
    // never reads it).
    enum class FirstWindow : int32_t { Load, Defer };

    // Opens the pair Path0/Name0 for reading. Judge the result by Error (and
    // okRecFlg where records are copied; SizeMatches where the file must be whole).
    static std::unique_ptr<TIAEAPhaseSpace> Create(const std::filesystem::path& Path0,
                                                   const std::string& Name0,
                                                   FirstWindow first = FirstWindow::Load);
    // Creates (or empties) the particle file Path0/Name0 for writing records of
    // sizeOfPart0 bytes. The header comes from CopyHeader.
    static std::unique_ptr<TIAEAPhaseSpace> CreateNew(const std::filesystem::path& Path0,
                                                      const std::string& Name0, int32_t sizeOfPart0);
    ~TIAEAPhaseSpace();
    TIAEAPhaseSpace(const TIAEAPhaseSpace&) = delete;
    TIAEAPhaseSpace& operator=(const TIAEAPhaseSpace&) = delete;

    // --- names
    std::filesystem::path HeaderFileName() const;
    std::filesystem::path PhspFileName() const;

    // --- header
    bool LoadHeader();
    // Writes the header lines (CR LF) through a temporary file; -100 on failure.
    // Without sync the file is not synced to disk (a split's parts, made again
    // by the next split).
    bool SaveHeader(bool sync = true);
    void CopyHeader(const std::vector<std::string>& List);
    const std::vector<std::string>& header() const { return header_; }
    bool SetNParticles(double N) { return SetKeyValue("$PARTICLES:", N); }
    bool SetNHistories(double N) { return SetKeyValue("$ORIG_HISTORIES:", N); }
    bool SetCheckSum(double N) { return SetKeyValue("$CHECKSUM:", N); }
    // Electrons, photons, positrons.
    void SetEPP(double ele, double ph, double po);
    // Maximum energies from the statistical information, found by particle name.
    bool GetMaxEnergy(double& el, double& ph, double& pos);
    // Rewrites the maximum energy of each particle line, chosen by its name.
    bool SetMaxEnergy(double el, double ph, double pos);
    // The line after Key becomes Value formatted "%12.0f"; false when the key is missing.
    bool SetKeyValue(const std::string& Key, double Value);
    // Index of the key line (whole line, any case), or -1 when missing or last.
    int FindKey(const std::string& Key) const;

    // Appends the summary lines.
    void Textify(std::vector<std::string>& Lines, bool Extended) const;

    // --- errors
    // The text of an error code, as the class reports it.
    static std::string ErrorText(int32_t code);
    // The text of Error, followed by the details of a header key error or of a
    // refused header when there are any.
    std::string ErrorMessage() const;
    // "Key phrase:<key>   vals: <text>" of the first key error, or empty.
    const std::string& KeyError() const { return keyError_; }

    // The particle file's size agrees with the header's checksum and particle
    // count. Readers that copy or split must refuse a file that fails this; an
    // analysis may go on with SizeWarning as a warning.
    bool SizeMatches() const { return sizeWarning_.empty(); }
    const std::string& SizeWarning() const { return sizeWarning_; }

    // --- particles
    // Reads the next raw record into partBuf; false and -200 on a short read.
    bool CatchTheParticle();
    // Decodes the next record into p: type as its positive IAEA code, E
    // positive, newShower from E's sign bit, constants, extras, W from U and V
    // with the type byte's sign.
    void GetParticle(TParticle& p);
    // Decodes the next record into CurParticle with internal code, constants and
    // history numbering. False at the end (-200) or for a type other than 1, 2, 3
    // (-300; the record is consumed).
    bool GetNextParticle();
    // The next records, up to out.size(), decoded and numbered in one pass as
    // GetNextParticle would one by one; a record skipped for its type comes out
    // with kPar = -1 (its history mark goes to the next particle, as there).
    // The number of records consumed; 0 at the end (Error -200, as
    // GetNextParticle leaves it). CurParticle becomes the last record's
    // particle; partBuf is not filled.
    int64_t GetNextParticles(std::span<TParticle> out);
    // The next records (to the end, or o.maxRecords of them) decoded on
    // o.threads threads in blocks of o.blockRecords and handed to o.consume in
    // file order, numbered as GetNextParticles numbers them (each block's first
    // history number comes from a pass over the blocks before it). Afterwards
    // the reader stands after the last block handed out, with the numbering
    // and CurParticle as GetNextParticles would leave them after the same
    // blocks. The number of records handed out; Error -200 when the file could
    // not be read whole.
    int64_t DecodeParallel(const TParallelDecode& o);
    // Buffer slots DecodeParallel uses with `threads` threads (TDecodedBlock::slot;
    // 0 threads: the hardware's).
    static int32_t DecodeSlots(int32_t threads);
    // Appends one raw record (the whole buffer); false and -200 when fewer than
    // sizeOfParticle bytes were taken.
    bool PushTheParticle(MemBuffer* Buf);
    bool PushTheParticle(const uint8_t* record);

    // Raw blocks: reads whole records into dst, as many as fit, and returns their
    // number (0 at the end). It decodes nothing and leaves the current particle
    // and the counters alone. A partial record at the end of the file is dropped
    // with -200.
    int64_t ReadRecords(std::span<uint8_t> dst);
    // Reads whole records from record `first` (counted from the start of the
    // file) into dst, as many as fit, straight from the file: the read
    // position, the window and the current particle stay as they are, and
    // readers on other threads may do the same at once. The number read:
    // fewer at the end of the file (a partial record is not counted), 0 on failure.
    int64_t ReadRecordsAt(std::span<uint8_t> dst, int64_t first) const;
    // Appends whole records; false and -200 when not all bytes were taken or the
    // size is not a multiple of sizeOfParticle.
    bool WriteRecords(std::span<const uint8_t> src);
    // The same straight to the file, without the window's copy (blocks of
    // records the caller has read itself).
    bool AppendRecords(std::span<const uint8_t> src);
    // Appends `count` records of src's particle file from record `first` (counted
    // from the start of the file) without decoding them, copied inside the kernel
    // where possible; src's read position is not changed. False and -200 when not
    // all were appended or the record sizes differ.
    bool CopyRecordsFrom(const TIAEAPhaseSpace& src, int64_t first, int64_t count);
    // Records consumed so far by a reader (decoded, skipped or read raw).
    int64_t RecordsRead() const;
    // Writes the records the cache still holds; false and -200 on failure.
    bool Flush();

    static int32_t kPar_VOREN2IAEA(int32_t k);
    static int32_t kPar_IAEA2VOREN(int32_t iaea);

    const TRecordLayout& Layout() const { return layout_; }
    MemBuffer* partBuf() { return partBuf_.get(); }
    FileCache* pCache() { return pCache_.get(); }

    // --- fields
    int32_t Access = ReadAccess;
    double showperpart = 0;
    double partrw = 0;
    TheaderContent headerInfo;
    int32_t Error = 0;
    std::filesystem::path Path;
    std::string Name;
    int64_t SrcParticles = 0;
    float MaxEnergy = 0;
    int32_t nExInt = 0;
    int32_t nExFlt = 0;
    std::array<int32_t, psf::MaxExtras> ExVarInt{};
    std::array<int32_t, psf::MaxExtras> ExVarFlt{};
    int32_t nCtnVars = 0;
    std::array<bool, 7> CtnLog{};
    std::array<float, 7> CtnList{};
    TParticles Particles;
    TParticle CurParticle;
    bool dnStored = false;
    bool Buffered = true;
    bool okRecFlg = false;
    int32_t sizeOfParticle = 0;

private:
    TIAEAPhaseSpace() = default;
    void open();
    bool ParseHeader();
    bool deriveValues();
    bool doCache(int64_t csize);
    void setError(int32_t code, std::string text = {});
    void keyFailure(const std::string& Key, const std::string& Text);
    bool ReadIntKey(const std::string& Key, int32_t& value);
    bool ReadFloatKey(const std::string& Key, bool Required, double& value);
    bool ReadIntList(const std::string& Key, int Skip, int32_t* Dest, int Count);
    bool ReadConstList(const std::string& Key, int Skip, const int32_t* Flags, double* Values, int Count);
    void checkSizes();
    // Numbering carried from record to record.
    struct TNumbering {
        int64_t nHist = 1;       // history number of the last particle
        double partrw = 0;       // particles numbered so far
        int64_t pendingInc = 0;  // increments of records skipped since the last particle
        bool pendingNew = false; // a new-history mark of a record skipped since then
    };
    // What the numbering of a run of records adds, found without decoding it.
    struct TRunSummary {
        int64_t valid = 0;     // particles of types 1, 2, 3
        int64_t incToLast = 0; // stored increments up to the last particle
        int64_t incTail = 0;   // stored increments after it
        int64_t lastNew = 0;   // ordinal (from 1) of the last particle marked new; 0 none
        bool tailNew = false;  // a new mark after the last particle (or anywhere, with none)
    };
    void decode(const uint8_t* r, TParticle& p) const;
    // History numbering of a decoded record after the one numbered p.nHist;
    // false (nothing numbered, its history mark kept) for a type other than 1, 2, 3.
    bool number(TParticle& p);
    // Decodes and numbers k records lying one after another.
    void decodeRun(const uint8_t* r, int64_t k, TParticle* out, TNumbering& s) const;
    template <bool Stored, uint32_t Shape, int NF, int NI>
    void decodeRunT(const uint8_t* r, int64_t k, TParticle* out, TNumbering& s) const;
    template <bool Stored, uint32_t Shape>
    void decodeRunShape(const uint8_t* r, int64_t k, TParticle* out, TNumbering& s) const;
    // Numbers k records decoded from another starting numbering again, from s.
    void renumber(TParticle* p, int64_t k, TNumbering& s) const;
    TRunSummary summarize(const uint8_t* r, int64_t k) const;
    // The numbering after a run of records with summary m, from s before it.
    TNumbering advance(const TNumbering& s, const TRunSummary& m) const;
    TNumbering numbering() const;
    void setNumbering(const TNumbering& s);
    // The next record, copied into partBuf; the bytes to decode (in the cache's
    // window or partBuf), or nullptr with -200.
    const uint8_t* nextRecord();

    std::vector<std::string> header_;
    bool hasHeader_ = false;
    std::unique_ptr<FileCache> pCache_;
    std::unique_ptr<MemBuffer> partBuf_;
    TRecordLayout layout_;
    int32_t histIndex_ = -1; // extra long holding the incremental history number
    FirstWindow firstWindow_ = FirstWindow::Load;
    std::string keyError_;
    std::string errorDetail_;
    std::string sizeWarning_;
    // Increments and new-history marks of records skipped for their type, carried
    // to the next particle so that no history is lost.
    int64_t pendingInc_ = 0;
    bool pendingNew_ = false;
};

} // namespace voren
