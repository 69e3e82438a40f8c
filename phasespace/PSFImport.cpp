// Import of outside IAEA phase spaces as a project's s1 phase space.
#include "phasespace/PSFImport.h"

#include "model/FileUtils.h"
#include "model/Format.h"
#include "model/StagedFile.h"
#include "phasespace/IAEAPhaseSpace.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>

namespace voren {

namespace fs = std::filesystem;

namespace {

constexpr double kMinZ = 10.0;      // cm: particles below are dropped
constexpr double kMinParticles = 100;
constexpr size_t kStageBytes = size_t{4} << 20;

// The extension is compared in lower case, so ".IAEAheader" and ".iaeaheader" both pass. The cast
// to unsigned char is needed because std::tolower is undefined for negative char values.
bool IsHeaderName(const fs::path& f) {
    std::string ext = f.extension().string();
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return ext == ".iaeaheader";
}

// The layout a record is decoded with: everything but the counts.
bool SameLayout(const TheaderContent& a, const TheaderContent& b) {
    if (a.record_len != b.record_len || a.byte_ord != b.byte_ord || a.record_cont != b.record_cont)
        return false;
    for (int i = 0; i < std::min(a.nefloats, psf::MaxExtras); ++i)
        if (a.extra_floats[i] != b.extra_floats[i]) return false;
    for (int i = 0; i < std::min(a.neints, psf::MaxExtras); ++i)
        if (a.extra_ints[i] != b.extra_ints[i]) return false;
    // A quantity with record_cont 0 is not stored in the records; its value comes from the header
    // constant. The output keeps only the first file's header, so a different constant would
    // change the meaning of every record copied from the later file.
    for (int i = 0; i < 7; ++i)
        if (a.record_cont[i] == 0 && a.record_const[i] != b.record_const[i]) return false;
    return true;
}

// Compares the files themselves, not the spelling of their paths, so links and relative names are
// recognised. A missing file gives false, which lets the first import into a project without an s1
// pair go ahead.
bool SamePath(const fs::path& a, const fs::path& b) {
    std::error_code e1, e2;
    if (!fs::exists(a, e1) || !fs::exists(b, e2)) return false;
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

// Copies the bytes because the field can sit at any offset in a packed record, where a direct
// int32_t read could be misaligned.
int32_t LoadI32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

PsfImporter::PsfImporter(std::vector<std::string> files, fs::path folder, std::string stem)
    : files_(std::move(files)), folder_(std::move(folder)), stem_(std::move(stem)) {}

ImportStatus PsfImporter::fail(std::string text) {
    emsg_ = std::move(text);
    status_ = ImportStatus::isError;
    return status_;
}

// importAll sets isAborted or isError itself before it returns false, so only its true result is
// turned into a status here. An exception thrown inside it ends as isError with its text.
ImportStatus PsfImporter::Run(const Reporter& report, const std::atomic<bool>* cancel) {
    status_ = ImportStatus::isProcessing;
    emsg_.clear();
    c_ = PsfImportCounts{};
    if (report) report(c_);
    try {
        if (importAll(report, cancel)) status_ = ImportStatus::isSuccess;
    } catch (const std::exception& e) {
        fail(std::string("Error: ") + e.what());
    } catch (...) {
        fail("Error: unexpected failure of the import");
    }
    // Replaces the estimate of the particles to copy by the real number, so the last report puts
    // the total progress at 100 once something was copied, whatever the estimate was.
    c_.tcopy = c_.ncopy;
    if (report) report(c_);
    return status_;
}

// Checks each source in turn, copies its raw records into the staged particle file, and at the end
// rewrites the first file's header with the totals. Every return before CommitAll leaves the
// project's existing pair in place. A false result always comes with status_ already set.
bool PsfImporter::importAll(const Reporter& report, const std::atomic<bool>* cancel) {
    const fs::path outHeader = folder_ / (stem_ + ".IAEAheader");
    const fs::path outPhsp = folder_ / (stem_ + ".IAEAphsp");
    StagedFile phsp(outPhsp, kStageBytes);
    std::unique_ptr<TIAEAPhaseSpace> first; // gives the output's header
    std::vector<uint8_t> block;
    int32_t size = 0;
    int32_t histOffset = -1, eSignByte = 4;
    bool incremental = false;
    int64_t carry = 0; // histories of dropped records, for the next copied one
    double histBefore = 0;
    const auto stopped = [&] { return cancel && cancel->load(std::memory_order_relaxed); };
    auto lastReport = std::chrono::steady_clock::now();

    if (files_.empty()) {
        fail("Error: not enough particles were imported (< 100)");
        return false;
    }
    for (size_t fi = 0; fi < files_.size(); ++fi) {
        const fs::path file(files_[fi]);
        if (!IsHeaderName(file)) {
            fail(Format("Error: The file %s is not an IAEA phase space header", {file.string()}));
            return false;
        }
        c_.IAEAName = file.stem().string();
        c_.fileOpen = false;
        // Both files of the pair are compared, so a source that shares just its header or just its
        // particle file with the output is refused too.
        if (SamePath(file, outHeader) || SamePath(file.parent_path() / (c_.IAEAName + ".IAEAphsp"), outPhsp)) {
            fail(Format("Error: The file %s is the project's own s1 phase space", {file.string()}));
            return false;
        }
        auto src = TIAEAPhaseSpace::Create(file.parent_path(), c_.IAEAName);
        if (src->Error < 0) {
            fail(src->ErrorMessage());
            return false;
        }
        if (!src->okRecFlg) {
            fail("Error: the calculated record length does not match the one declared in the header !");
            return false;
        }
        if (!src->SizeMatches()) {
            fail("Error: The phase space file " + src->PhspFileName().string() + " does not match its header. " +
                 src->SizeWarning());
            return false;
        }
        const TParticles& P = src->Particles;
        const double epp = static_cast<double>(P.Electrons + P.Photons + P.Positrons);
        if (!first) {
            size = src->sizeOfParticle;
            // Only an estimate, since the later files are not open yet: three files, the first
            // with 1,000,000 particles, give 3,000,000. The view clamps the percentage in case the
            // real number is larger.
            c_.tcopy = static_cast<double>(files_.size()) * static_cast<double>(P.tepp);
            if (!phsp.Open()) {
                fail(" Error: Unable to create the phase space file. " + phsp.ErrorText());
                return false;
            }
            incremental = src->dnStored;
            histOffset = src->Layout().histInc;
            // Byte 3 of the little-endian float E holds its sign bit. In the IAEA format a
            // negative stored energy marks the first particle of a new history, so setting 0x80
            // there sets the mark without touching the energy's magnitude.
            eSignByte = src->Layout().E + 3;
        } else if (!SameLayout(first->headerInfo, src->headerInfo) || src->sizeOfParticle != size ||
                   src->dnStored != incremental) {
            fail(Format("Error: The file %s does not have the record layout of the first file",
                        {file.string()}));
            return false;
        }
        c_.fileOpen = true;
        c_.histo = static_cast<double>(src->SrcParticles);
        // Falls back to the header's overall count when the counts by kind add up to nothing.
        c_.epp = epp > 0 ? epp : static_cast<double>(P.tepp);
        c_.eppt += c_.epp;
        c_.thisto += c_.histo;
        c_.read = c_.copied = c_.elec = c_.phot = c_.posi = c_.ihiston = 0;

        double fileMax[3] = {0, 0, 0}; // of the copied particles
        double hdrMax[3] = {0, 0, 0};
        if (!src->GetMaxEnergy(hdrMax[0], hdrMax[1], hdrMax[2])) hdrMax[0] = hdrMax[1] = hdrMax[2] = 0;
        {
            std::error_code ec;
            const auto bytes = fs::file_size(src->PhspFileName(), ec);
            // Counts all records in the particle file, including those that will be dropped,
            // because the progress of the current file is measured in records read.
            c_.records = ec ? c_.epp : static_cast<double>(bytes / static_cast<uint64_t>(size));
        }
        uint8_t* buf = src->partBuf()->bpter();
        int64_t sinceCheck = 0;
        bool writeFailed = false;
        // Every record to the end: the file's size was checked against its header.
        // Counted in locals and copied into c_ for reports: the loop touches
        // no shared state per record.
        const PsfImportCounts base = c_;
        int64_t read = 0, dropped = 0, kinds[3] = {0, 0, 0}, lastHist = 0;
        double sumz = 0, minz = base.minz, maxz = base.maxz;
        // Recomputes each total as base plus this file's locals instead of adding to c_, so it can
        // run any number of times without counting twice. With base.ncopy 500, calls after 20 and
        // then 45 copied records give 520 and 545.
        const auto sync = [&] {
            const int64_t copied = kinds[0] + kinds[1] + kinds[2];
            c_.read = static_cast<double>(read);
            c_.copied = static_cast<double>(copied);
            c_.elec = static_cast<double>(kinds[0]);
            c_.phot = static_cast<double>(kinds[1]);
            c_.posi = static_cast<double>(kinds[2]);
            c_.telec = base.telec + c_.elec;
            c_.tphot = base.tphot + c_.phot;
            c_.tposi = base.tposi + c_.posi;
            c_.ncopy = base.ncopy + c_.copied;
            c_.discard = base.discard + static_cast<double>(dropped);
            c_.avez = base.avez + sumz;
            c_.minz = minz;
            c_.maxz = maxz;
            // Before the first copied record lastHist is still 0 and would give history -1, so the
            // earlier numbers stay.
            if (copied > 0) {
                c_.ihiston = static_cast<double>(lastHist - 1); // the reader counts from 1
                c_.thhisto = histBefore + c_.ihiston;
            }
        };
        // Copied records are gathered in blocks before they are written.
        const size_t blockBytes = static_cast<size_t>(size) * 65536;
        // The block holds exactly 65536 records, so used reaches blockBytes exactly and the
        // equality test in the loop cannot step over it; records of 25 bytes give 1,638,400. Later
        // files must have the same record size, so the buffer is allocated once.
        if (block.size() != blockBytes) block.assign(blockBytes, 0);
        size_t used = 0;
        for (;;) {
            if (!src->GetNextParticle()) {
                // A record of an unaccepted type is counted as read and dropped, and Error is
                // cleared so that reading can go on. A false result with any other Error value
                // ends this file's loop.
                if (src->Error != psf::ErrType) break;
                src->Error = 0;
                ++dropped;
                ++read;
            } else {
                const TParticle& p = src->CurParticle;
                ++read;
                if (p.Z < kMinZ) {
                    ++dropped;
                    // The histories a dropped record opened must not vanish from the output, so
                    // they wait in carry for the next copied record, which may belong to the next
                    // file.
                    carry += p.histInc;
                } else {
                    uint8_t* r = block.data() + used;
                    std::memcpy(r, buf, static_cast<size_t>(size));
                    used += static_cast<size_t>(size);
                    // Without a stored history increment the sign bit is the only mark a record
                    // can carry. It is set on each copied record, and carry has no effect on the
                    // output.
                    if (!incremental) {
                        r[eSignByte] |= 0x80;
                    } else {
                        // Histories of dropped records (and of records skipped for
                        // their type, which the reader adds to histInc) go here.
                        const int32_t v = static_cast<int32_t>(
                            std::clamp<int64_t>(carry + p.histInc, 0, std::numeric_limits<int32_t>::max()));
                        // Two dropped records with histInc 1 each leave carry at 2; a copied
                        // record with histInc 1 then gets v = 3. A record whose stored increment
                        // already equals v is left byte for byte as read. A positive new value
                        // also needs the new-history mark, which the record may have lacked when
                        // its own increment was 0.
                        if (v != LoadI32(r + histOffset)) {
                            std::memcpy(r + histOffset, &v, 4);
                            if (v > 0) r[eSignByte] |= 0x80;
                        }
                        carry = 0;
                    }
                    if (used == blockBytes) {
                        if (!phsp.Write(block.data(), used)) {
                            writeFailed = true;
                            break;
                        }
                        used = 0;
                    }
                    lastHist = p.nHist;
                    // kPar is 0 for electrons, 1 for photons and 2 for positrons, the order shared
                    // by kinds, fileMax and hdrMax.
                    ++kinds[p.kPar];
                    fileMax[p.kPar] = std::max(fileMax[p.kPar], static_cast<double>(p.E));
                    sumz += p.Z;
                    minz = std::min(minz, static_cast<double>(p.Z));
                    maxz = std::max(maxz, static_cast<double>(p.Z));
                }
            }
            // The cancel flag and the clock are looked at once per 4096 records, dropped ones
            // included, to keep their cost out of the inner loop. A cancel therefore takes effect
            // after at most that many further records.
            if (++sinceCheck >= 4096) {
                sinceCheck = 0;
                if (stopped()) {
                    status_ = ImportStatus::isAborted;
                    return false;
                }
                const auto now = std::chrono::steady_clock::now();
                if (report && now - lastReport >= ReportInterval) {
                    lastReport = now;
                    sync();
                    report(c_);
                }
            }
        }
        // Brings c_ up to the last record, as the loop's own calls depend on the clock. The write
        // after it flushes the partly filled block: of 70,000 copied records, 65,536 went out in
        // the loop and 4,464 are left for here.
        sync();
        if (!writeFailed && used > 0 && !phsp.Write(block.data(), used)) writeFailed = true;
        if (writeFailed) break;
        // Histories after the last particle read belong before the next file's first.
        carry += std::max<int64_t>(0, src->SrcParticles - (src->CurParticle.nHist - 1));
        // The next file's histories are numbered after all those declared so far. If the first
        // file declares 1,000, a particle with nHist 5 in the second has ihiston 4 and thhisto
        // 1,004. In the same way a first file whose last particle has nHist 991 adds 1,000 - 990 =
        // 10 to carry.
        histBefore = c_.thisto;
        c_.thhisto = histBefore;
        // A kind the header gives no maximum for takes the largest copied energy.
        c_.meel = std::max({c_.meel, hdrMax[0], fileMax[0]});
        c_.meph = std::max({c_.meph, hdrMax[1], fileMax[1]});
        c_.mepos = std::max({c_.mepos, hdrMax[2], fileMax[2]});
        // The first reader stays alive past its turn because its header is the reference for
        // SameLayout and later becomes the output's header.
        if (!first)
            first = std::move(src);
        else
            src.reset();
        if (report) report(c_);
        lastReport = std::chrono::steady_clock::now();
        // Needed besides the check in the loop: sinceCheck starts at 0 for each file, so a file
        // with fewer than 4096 records would never look at the flag.
        if (stopped()) {
            status_ = ImportStatus::isAborted;
            return false;
        }
    }
    if (!phsp.Ok()) {
        fail("Error: unexpected error saving the integrated PSF header");
        return false;
    }
    // Tested on the copied total of all files, before the header is staged: 99 particles fail, 100
    // pass.
    if (c_.ncopy < kMinParticles) {
        fail("Error: not enough particles were imported (< 100)");
        return false;
    }
    // The checksum is the length of the particle file in bytes, so 1,000 copied records of 25
    // bytes give 25,000. The history number is the sum the sources declare, not the histories that
    // still have a copied particle, because results are normalised per original history.
    first->SetCheckSum(c_.ncopy * size);
    first->SetNHistories(c_.thisto);
    first->SetNParticles(c_.ncopy);
    first->SetEPP(c_.telec, c_.tphot, c_.tposi);
    first->SetMaxEnergy(c_.meel, c_.meph, c_.mepos);
    std::string text;
    for (const std::string& line : first->header()) text += line + "\r\n";
    first.reset();
    StagedFile header(outHeader);
    // The header goes first: a header that cannot be replaced leaves the old pair whole.
    if (!header.Open() || !header.Write(text) || !CommitAll({&header, &phsp})) {
        fail("Error: unexpected error saving the integrated PSF header");
        return false;
    }
    return true;
}

// ---- view

PsfImportView ImportViewOf(const PsfImportCounts& c, ImportStatus status, const std::string& emsg) {
    PsfImportView v;
    v.FileName = c.IAEAName;
    const auto n = [](double x) { return Format("%.0f", {x}); };
    // Until a particle is copied, avez / ncopy would divide by zero and minz and maxz still hold
    // their start values 10000 and -10000, so those fields stay empty.
    if (c.ncopy > 0) {
        v.Histories = Format("%d", {static_cast<int64_t>(c.histo)});
        v.Particles = Format("%d", {static_cast<int64_t>(c.epp)});
        v.AverageZ = Format("%3.2f", {c.avez / c.ncopy});
        v.ZRange = Format("%3.2f, %3.2f", {c.minz, c.maxz});
        v.Current = {n(c.ihiston), n(c.copied), n(c.elec), n(c.phot), n(c.posi)};
        v.Total = {n(c.thhisto), n(c.ncopy), n(c.telec), n(c.tphot), n(c.tposi)};
        const double records = c.records > 0 ? c.records : 1;
        const double tcopy = c.tcopy > 0 ? c.tcopy : 1;
        // 2,500 of 10,000 records read shows 25. This one counts dropped records as progress,
        // while the total counts copied particles only.
        v.CurrentProgress = ClampTruncToInt32(c.read * 100 / records, 0, 100);
        v.TotalProgress = ClampTruncToInt32(c.ncopy * 100 / tcopy, 0, 100);
    } else {
        if (c.fileOpen) {
            v.Histories = Format("%d", {static_cast<int64_t>(c.histo)});
            v.Particles = Format("%d", {static_cast<int64_t>(c.epp)});
        }
        v.Current.fill("0");
        v.Total.fill("0");
    }
    v.Discarded = n(c.discard);
    switch (status) {
    case ImportStatus::isProcessing:
        v.Status = "Processing";
        break;
    case ImportStatus::isAborted:
        v.Status = "Canceling...";
        break;
    case ImportStatus::isSuccess:
        v.Status = "Imported successfully!";
        v.OkEnabled = true;
        break;
    case ImportStatus::isError:
        v.Status = "Error! " + emsg;
        break;
    }
    return v;
}

// ---- model

TPSFImportModel::TPSFImportModel(TProject& project, std::vector<std::string> files)
    : project_(project), importer_(std::move(files), project.Path, project.Id + "s1") {}

// Must be built from the same folder and stem as the constructor passes to the importer, or it
// would name a file the import does not write.
std::filesystem::path TPSFImportModel::OutputHeader() const {
    return fs::path(project_.Path) / (project_.Id + "s1.IAEAheader");
}

// Works once per model: a later call returns at once, even while the first is still running. The
// numbers reach other threads through snap_, which is copied under m_, since importer_ changes its
// own without a lock.
void TPSFImportModel::Run() noexcept {
    {
        std::lock_guard lock(m_);
        if (started_) return;
        started_ = true;
    }
    const auto report = [this](const PsfImportCounts& c) {
        {
            std::lock_guard lock(m_);
            snap_ = c;
        }
        // Called after the lock is released, so an observer may call View or Status, which take
        // the same mutex, without a deadlock.
        if (Observer) Observer(c);
    };
    ImportStatus s = ImportStatus::isError;
    try {
        s = importer_.Run(report, &cancel_);
    } catch (...) {
    }
    {
        std::lock_guard lock(m_);
        snap_ = importer_.Counts();
        status_ = s;
        emsg_ = importer_.ErrorText();
    }
    // Set last, so whoever sees Finished() true also finds the final status, numbers and error
    // text.
    finished_ = true;
}

// Reading importer_ without the lock is sound here because isSuccess is published only after the
// importer has returned. Called earlier, it returns isProcessing and leaves the project alone.
ImportStatus TPSFImportModel::EndImport() {
    const ImportStatus s = Status();
    if (s == ImportStatus::isSuccess) {
        for (TSimSetup& setup : project_.SimData.SimSetups) setup.nHistories = importer_.Counts().thisto;
        project_.Changed = true;
    }
    return s;
}

ImportStatus TPSFImportModel::Status() const {
    std::lock_guard lock(m_);
    return status_;
}

// A requested cancel shows as "Canceling..." at once, while the import is still on its way to its
// next check. Once it has ended the real status counts, so a cancel that came too late still shows
// success.
PsfImportView TPSFImportModel::View() const {
    std::lock_guard lock(m_);
    const ImportStatus shown =
        status_ == ImportStatus::isProcessing && cancel_ ? ImportStatus::isAborted : status_;
    return ImportViewOf(snap_, shown, emsg_);
}

// ---- properties

std::vector<std::string> PhaseSpaceProperties(const std::string& psfName, const std::string& projectFolder) {
    std::string folder, stem, ext;
    SplitFileName(psfName, folder, stem, ext);
    // Without a folder the whole name is taken as the stem, so a dotted name such as "beam.v2"
    // keeps its last part.
    if (folder.empty()) {
        folder = projectFolder;
        stem = psfName;
    }
    std::vector<std::string> lines;
    const auto psf = TIAEAPhaseSpace::Create(folder, stem, TIAEAPhaseSpace::FirstWindow::Defer);
    // An empty phase space is still summarised; only the other errors replace the summary by a
    // message.
    if (psf->Error >= 0 || psf->Error == psf::ErrEmpty)
        psf->Textify(lines, true);
    else
        lines.push_back("Error: Unable to load the phase space file");
    return lines;
}

} // namespace voren
