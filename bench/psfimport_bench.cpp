// The phase-space import against the record-by-record copy (GetNextParticle +
// PushTheParticle) of the same file in the same run, with cp as the anchor.
// The file holds VOREN_BENCH_RECORDS records (default 10^8, 33 bytes each:
// Z stored, one history long), 40 % of them below z = 10 cm; it is written to
// VOREN_BENCH_DIR (default: the system's temporary folder). Warm cache: every
// reader runs once before the timed rounds.
#include "phasespace/IAEAPhaseSpace.h"
#include "phasespace/PSFImport.h"
#include "run/ChildProcess.h"
#include "tests/support/iaea_generator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace gen = vtest::iaea;
using namespace voren;

namespace {

// The steady clock does not jump when the system time is set, so differences between two calls are
// sound; a single value means nothing by itself.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Times the system's cp from just before the process starts until a poll sees it gone, so the
// start of the process and up to about 200 µs of polling are part of the figure.
double CpSeconds(const fs::path& from, const fs::path& to) {
    ChildProcessOptions o;
    o.program = "/usr/bin/cp";
    o.args = {from.string(), to.string()};
    ChildProcess p;
    const double t0 = Now();
    if (!p.Start(o)) return 0;
    while (p.IsRunning()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    // Taken before the copy is deleted, so that freeing its blocks does not count.
    const double t = Now() - t0;
    fs::remove(to);
    return p.Status().Success() ? t : 0;
}

// The copy of the IAEA class, record by record; with `durable` its output is
// also synced to disk, as the import's staged output is before its rename.
double RecordCopySeconds(const fs::path& dir, int64_t& n, bool durable) {
    ::sync();
    // The sync before this line writes out dirty pages left by earlier runs; otherwise their
    // write-back would compete with the copy being timed.
    const double t0 = Now();
    auto src = TIAEAPhaseSpace::Create(dir, "src");
    // The output takes the source's record length because the raw record buffer is handed over as
    // it is.
    auto dst = TIAEAPhaseSpace::CreateNew(dir, "dst", src->sizeOfParticle);
    n = 0;
    // A record refused with ErrType is still copied; every other false return, the end of the file
    // included, stops the loop.
    while (src->GetNextParticle() || src->Error == psf::ErrType) {
        if (!dst->PushTheParticle(src->partBuf())) break;
        ++n;
    }
    // Flushing and destroying the writer belong to the timed work, and both come before the fsync
    // below, which can only sync what has already been handed to the kernel.
    dst->Flush();
    dst.reset();
    if (durable) {
        // A read-only descriptor is enough: fsync on Linux writes out the file's dirty pages
        // whichever descriptor wrote them.
        const int fd = ::open((dir / "dst.IAEAphsp").c_str(), O_RDONLY);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
    const double t = Now() - t0;
    fs::remove(dir / "dst.IAEAphsp");
    return t;
}

// Each call makes the target folder, syncs, imports and removes the folder again, so every run
// starts with an empty target. Only the importer's construction and Run are timed.
double ImportSeconds(const fs::path& dir, PsfImportCounts& c) {
    fs::create_directories(dir / "prj");
    ::sync();
    const double t0 = Now();
    PsfImporter imp({(dir / "src.IAEAheader").string()}, dir / "prj", "Ps1");
    const ImportStatus s = imp.Run(nullptr, nullptr);
    const double t = Now() - t0;
    if (s != ImportStatus::isSuccess) std::fprintf(stderr, "import failed: %s\n", imp.ErrorText().c_str());
    c = imp.Counts();
    fs::remove_all(dir / "prj");
    return t;
}

} // namespace

int main() {
    const char* d = std::getenv("VOREN_BENCH_DIR");
    const fs::path dir = fs::path(d && *d ? d : fs::temp_directory_path().string()) /
                         ("voren-psfimport-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    int64_t wanted = 100000000;
    // atol stops at the first character that is not a digit, so "3e7" reads as 3 and is raised to
    // 1000; write the number out.
    if (const char* m = std::getenv("VOREN_BENCH_RECORDS"); m && *m) wanted = std::max(1000L, std::atol(m));

    gen::Layout L;
    L.extraLongTypes = {1};
    gen::GenOptions o;
    o.histories = 400000;
    auto recs = gen::Generate(L, o);
    // Indices 0 and 1 of every five get Z = 5, which gives the 40 % below 10 cm; the last record
    // keeps its generated Z.
    for (size_t i = 0; i + 1 < recs.size(); ++i)
        if (i % 5 < 2) recs[i].Z = 5.0f;
    const std::string chunk = gen::Encode(L, recs);
    // Rounds down to whole chunks, at least one. If a chunk held 600,000 records, 10^8 wanted
    // would give 166 chunks, or 99,600,000 records; the rates use that real count.
    const int64_t chunks = std::max<int64_t>(1, wanted / static_cast<int64_t>(recs.size()));
    {
        std::ofstream f(dir / "src.IAEAphsp", std::ios::binary);
        for (int64_t i = 0; i < chunks; ++i) f.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    const int64_t records = chunks * static_cast<int64_t>(recs.size());
    const double bytes = static_cast<double>(records) * L.recordLength();
    gen::HeaderOptions h;
    h.origHistories = chunks * o.histories;
    h.particles = records;
    // The checksum field holds the size of the data file in bytes: 99,600,000 records of 33 bytes
    // would give 3,286,800,000.
    h.checksum = bytes;
    const gen::Tally t = gen::Count(recs);
    std::string header = gen::MakeHeader(L, recs, h);
    static const char* keys[3] = {"$PHOTONS:", "$ELECTRONS:", "$POSITRONS:"};
    // MakeHeader sees the records of one chunk only, so the count of each particle type is
    // replaced by the chunk's tally times the number of chunks. The order of keys must match the
    // index of t.count.
    for (int k = 0; k < 3; ++k) header = gen::ReplaceValue(header, keys[k], "    " + gen::Num(t.count[k] * chunks));
    gen::WriteFile(dir / "src.IAEAheader", header);

    int64_t n = 0;
    PsfImportCounts c;
    // Warm-up: every reader once.
    CpSeconds(dir / "src.IAEAphsp", dir / "cp.IAEAphsp");
    RecordCopySeconds(dir, n, false);
    ImportSeconds(dir, c);
    // The start value is larger than any real time, so the first round replaces it. The minimum is
    // kept because other load can only lengthen a run.
    double cp = 1e30, copy = 1e30, durable = 1e30, imp = 1e30;
    // The four candidates take turns within a round, so a slow drift of the machine's load touches
    // all of them alike.
    for (int round = 0; round < 3; ++round) {
        cp = std::min(cp, CpSeconds(dir / "src.IAEAphsp", dir / "cp.IAEAphsp"));
        copy = std::min(copy, RecordCopySeconds(dir, n, false));
        durable = std::min(durable, RecordCopySeconds(dir, n, true));
        imp = std::min(imp, ImportSeconds(dir, c));
    }
    std::printf("records %lld, %.0f MB, %.0f copied by the import, %.0f dropped\n", static_cast<long long>(records),
                bytes / 1e6, c.ncopy, c.discard);
    std::printf("cp                    %8.3f s  %8.1f M records/s\n", cp, records / cp / 1e6);
    std::printf("record-by-record copy %8.3f s  %8.1f M records/s (%lld records)\n", copy, records / copy / 1e6,
                static_cast<long long>(n));
    std::printf("record copy + fsync   %8.3f s  %8.1f M records/s\n", durable, records / durable / 1e6);
    std::printf("import (staged, fsync)%8.3f s  %8.1f M records/s\n", imp, records / imp / 1e6);
    // Both handle the same source, so the inverse ratio of times is the ratio of throughputs: a
    // copy of 10 s against an import of 8 s gives 1.25.
    std::printf("import / record copy  %8.2f (throughput ratio; target >= 0.8)\n", copy / imp);
    std::printf("import / (copy+fsync) %8.2f (both outputs on disk)\n", durable / imp);
    std::printf("import / cp           %8.2f\n", cp / imp);
    std::error_code ec;
    // The error_code overload keeps a failed clean-up from throwing after the figures are printed.
    fs::remove_all(dir, ec);
    return 0;
}
