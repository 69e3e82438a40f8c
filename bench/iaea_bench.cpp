// IAEA phase-space files from the page cache: particle decoding (records per
// second) and raw record copying, compared with cp of the same file in the same
// run. The synthetic file is 2 GB unless VOREN_BENCH_PSF_MB says otherwise; it
// is written to VOREN_BENCH_DIR (default: the system's temporary folder).
//
// With --side-by-side, all as whole processes on the same file unless said:
// cat of the particle file against our decoding of every record in blocks on
// one core (goal: 60 M records/s), then against the parallel decoding
// (DecodeParallel, blocks of 4096 records on VOREN_BENCH_THREADS threads,
// default 8, per-block sums made on the workers and added up in file order;
// goal: 3 GB/s), then one core against the parallel decoding, and in process
// one record at a time against blocks.
// Checked after every run: the number of records, the last history number
// and the histories counted from the increments (against the one-record-at-a-
// time reference), and every decoded field of 4000 records spread over the
// file: the first run's against bench/iaea_reference.py, an independent NumPy
// decoder written from the record layout, every later run's the same bytes.
//
// Where the time went (perf, one record at a time): about 70 % in three calls
// per record (the copy of the record out of the window, the decoding, the
// history numbering). Blocks of records are now decoded where they lie in the
// window, in one loop. Blocks on one core (perf, 1 GB): the decoding loop 57 %
// (its costliest step the square root of W; taking 64 of them side by side
// gave nothing measurable), the copy from the page cache into the reader's
// window 19 %, the consumer's sum 20 %. In parallel (8 threads): the decoding 38 %, the
// workers' sums 13 %, the copies into the workers' buffers 11 %, waking and
// sleeping threads 16 %, the block summaries 5 % and the numbering of blocks
// decoded before the chain reached them 2 %; each worker decodes into slots of
// its own (into slots shared by all, the decoding took three times as long).
// The reader's window: 16 MB windows went through the caches to memory between
// the kernel's copy into them and the decoding; with 1 MB windows (256 KB the
// same) the one-core decoding as a whole process took 1.27 s against 1.40-1.46
// s (medians of 8-10 alternated runs, 2144 MB), its system time 0.16 s against
// 0.30 s; the records copied through the window (BM_RawCopyAgainstCp/0) 1.85
// GB/s against 0.63 GB/s.
// The block loop then ran about a hundred instructions a record, a third of
// them the tests of which fields are stored and the loops over the extras
// (perf annotate). Compiled for the usual shapes (every field stored or Z
// constant, no extra float, up to two extra longs) with offsets known, and the
// square root without the library's errno path: user time 1.09-1.13 s -> 0.60-
// 0.85 s, the whole process 1.33 s -> 0.83-1.15 s (2144 MB, medians of 9
// alternated runs at load 70-96; a window of 128 KB instead of 1 MB cost more
// system time, blocks of 1024 instead of 4096 changed nothing).
// In parallel the copies into the workers' slots set the block size: 8 threads
// with blocks of 1024, 2048, 4096, 16384 and 65536 records used 2.2, 1.7, 1.4-
// 1.6, 2.2 and 3.0 s of CPU time (the slots of 160-byte particles outgrow the
// caches above 4096; below it waking and sleeping per block dominates: futex
// wake-ups 7 %, task switches 7 %, blocks numbered again 4 %, summaries 5 %).
// Counted per run of 18,049 blocks (2144 MB, 8 threads, load 90): 37 % of the
// blocks numbered again, 26 % waited for the chain, 40 % for a free slot, 16 %
// of the consumer's turns waited for the block. A third slot a worker, wake-
// ups only for the worker whose block the chain reached, and a consumer that
// spins briefly before it sleeps changed neither the wall nor the CPU time
// measurably: on these shared cores any worker taken off its core holds up the
// chain and the consumer. With this little work a record, 8 threads took 0.63-
// 0.71 s for 1072 MB against one core's 0.49 s at load 78 (CPU time 0.9 s
// against 0.46 s), 0.44 s against 0.52 s at load 40-60. So plain decoding
// stays on one core; the program decodes in parallel only in the phase-space
// analysis, whose work a record is many times the decoding's (psanalysis).
#include "model/FileCache.h"
#include "model/Format.h"
#include "phasespace/IAEAPhaseSpace.h"
#include "run/ChildProcess.h"
#include "tests/support/iaea_generator.h"

#include <benchmark/benchmark.h>

#include "sidebyside.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>
#include <unistd.h>

namespace fs = std::filesystem;
namespace gen = vtest::iaea;
using voren::TIAEAPhaseSpace;

namespace {

struct BenchFile {
    fs::path dir;
    int64_t bytes = 0;
    int64_t records = 0;

    BenchFile() {
        const char* d = std::getenv("VOREN_BENCH_DIR");
        dir = fs::path(d && *d ? d : fs::temp_directory_path().string()) /
              ("voren-iaea-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        int64_t mb = 2048;
        if (const char* m = std::getenv("VOREN_BENCH_PSF_MB"); m && *m) mb = std::max(1L, std::atol(m));
        const gen::Layout L = gen::Layout::Linac();
        gen::GenOptions o;
        o.histories = 400000;
        const auto recs = gen::Generate(L, o);
        const std::string chunk = gen::Encode(L, recs);
        const int64_t chunks = std::max<int64_t>(1, mb * (1 << 20) / static_cast<int64_t>(chunk.size()));
        {
            std::ofstream f(dir / "src.IAEAphsp", std::ios::binary);
            for (int64_t i = 0; i < chunks; ++i)
                f.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
        records = chunks * static_cast<int64_t>(recs.size());
        bytes = records * L.recordLength();
        gen::HeaderOptions h;
        h.origHistories = chunks * o.histories;
        h.particles = records;
        h.checksum = static_cast<double>(bytes);
        gen::WriteFile(dir / "src.IAEAheader", gen::MakeHeader(L, recs, h));
    }
    ~BenchFile() {
        // VOREN_BENCH_KEEP=1 keeps the file for profiling the child mode on it.
        if (const char* k = std::getenv("VOREN_BENCH_KEEP"); k && *k == '1') {
            std::printf("kept %s\n", dir.c_str());
            return;
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

BenchFile& File() {
    static BenchFile f;
    return f;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Time of cp copying the particle file (the same page-cache source).
double CpSeconds(const fs::path& from, const fs::path& to) {
    voren::ChildProcessOptions o;
    o.program = "/usr/bin/cp";
    o.args = {from.string(), to.string()};
    voren::ChildProcess p;
    const auto t0 = std::chrono::steady_clock::now();
    if (!p.Start(o)) return 0;
    while (p.IsRunning()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto t1 = std::chrono::steady_clock::now();
    fs::remove(to);
    return p.Status().Success() ? Seconds(t0, t1) : 0;
}

void BM_DecodeParticles(benchmark::State& st) {
    BenchFile& f = File();
    int64_t n = 0;
    double sum = 0;
    for (auto _ : st) {
        auto ps = TIAEAPhaseSpace::Create(f.dir, "src");
        if (ps->Error != 0) {
            st.SkipWithError(ps->ErrorMessage().c_str());
            return;
        }
        while (ps->GetNextParticle()) {
            sum += ps->CurParticle.W;
            ++n;
        }
        if (ps->CurParticle.nHist <= 1) st.SkipWithError("no histories");
    }
    benchmark::DoNotOptimize(sum);
    st.counters["records/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
    st.counters["bytes/s"] = benchmark::Counter(static_cast<double>(n) * 29, benchmark::Counter::kIsRate);
}

// Arg 0: whole blocks read and written through user memory (the import's way,
// which changes bytes); Arg 1: blocks read and scanned in place (type bytes
// counted, as the merge does), then appended by a kernel copy; Arg 2: the whole
// range appended by a kernel copy without a scan.
void BM_RawCopyAgainstCp(benchmark::State& st) {
    BenchFile& f = File();
    const bool kernelCopy = st.range(0) == 1;
    const bool wholeRange = st.range(0) == 2;
    std::vector<uint8_t> block(static_cast<size_t>(voren::psf::CacheBytes));
    double ours = 0, cp = 0;
    int64_t photons = 0;
    for (auto _ : st) {
        const auto t0 = std::chrono::steady_clock::now();
        {
            auto src = TIAEAPhaseSpace::Create(f.dir, "src");
            auto dst = TIAEAPhaseSpace::CreateNew(f.dir, "dst", src->sizeOfParticle);
            const int32_t size = src->sizeOfParticle;
            int64_t n, total = 0, pending = 0;
            bool ok = true;
            if (wholeRange) {
                ok = dst->CopyRecordsFrom(*src, 0, f.records);
                total = f.records;
            }
            while (!wholeRange && ok && (n = src->ReadRecords(block)) > 0) {
                if (kernelCopy) {
                    for (int64_t i = 0; i < n; ++i)
                        photons += std::abs(static_cast<int8_t>(block[i * size])) == 1;
                    // Scanned blocks are copied in large ranges.
                    pending += n;
                    if (pending * size >= (int64_t{256} << 20)) {
                        ok = dst->CopyRecordsFrom(*src, total + n - pending, pending);
                        pending = 0;
                    }
                } else {
                    ok = dst->WriteRecords(
                        std::span<const uint8_t>(block.data(), static_cast<size_t>(n * size)));
                }
                total += n;
            }
            if (ok && pending > 0) ok = dst->CopyRecordsFrom(*src, total - pending, pending);
            if (!ok || !dst->Flush() || total != f.records) st.SkipWithError("copy failed");
        }
        const auto t1 = std::chrono::steady_clock::now();
        ours += Seconds(t0, t1);
        st.PauseTiming();
        fs::remove(f.dir / "dst.IAEAphsp");
        cp += CpSeconds(f.dir / "src.IAEAphsp", f.dir / "cp.IAEAphsp");
        st.ResumeTiming();
    }
    benchmark::DoNotOptimize(photons);
    const double iters = static_cast<double>(st.iterations());
    st.counters["records/s"] = static_cast<double>(f.records) * iters / ours;
    st.counters["ours_GB/s"] = static_cast<double>(f.bytes) * iters / ours / 1e9;
    st.counters["cp_GB/s"] = cp > 0 ? static_cast<double>(f.bytes) * iters / cp / 1e9 : 0;
    st.counters["ratio_to_cp"] = cp > 0 ? cp / ours : 0;
}

} // namespace

BENCHMARK(BM_DecodeParticles)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RawCopyAgainstCp)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
namespace {

// What a pass over every record of dir/src gives: records, the history
// number after the last one and the histories summed from the increments.
struct Pass {
    int64_t records = -1, lastHist = -1, histories = -1;
    bool operator==(const Pass&) const = default;
};

// The records whose decoded fields are written out for the independent
// check: one at a pseudo-random place in each of `count` equal stretches,
// and the last one.
std::vector<int64_t> SampleIndices(int64_t records, int64_t count = 4000) {
    std::vector<int64_t> idx;
    if (records <= 0) return idx;
    const int64_t stride = std::max<int64_t>(1, records / count);
    for (int64_t j = 0; j * stride < records; ++j)
        if (const int64_t i = j * stride + (j * 7919) % stride; i < records) idx.push_back(i);
    if (idx.back() != records - 1) idx.push_back(records - 1);
    return idx;
}

// Writes the decoded particles of the sample that fall into a block (records
// first .. first + n - 1): index kPar E X Y Z U V W Wt newShower histInc nHist Ei...
class SampleWriter {
public:
    SampleWriter(const std::string& file, int64_t records, int32_t longs)
        : f_(file.empty() ? nullptr : std::fopen(file.c_str(), "w")), idx_(SampleIndices(records)), longs_(longs) {}
    ~SampleWriter() {
        if (f_) std::fclose(f_);
    }
    SampleWriter(const SampleWriter&) = delete;
    SampleWriter& operator=(const SampleWriter&) = delete;
    void Block(int64_t first, std::span<const voren::TParticle> ps) {
        if (!f_) return;
        const int64_t end = first + static_cast<int64_t>(ps.size());
        for (; next_ < idx_.size() && idx_[next_] < end; ++next_) {
            const voren::TParticle& p = ps[static_cast<size_t>(idx_[next_] - first)];
            std::fprintf(f_, "%lld %d %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %d %lld %lld",
                         static_cast<long long>(idx_[next_]), p.kPar, double(p.E), double(p.X), double(p.Y),
                         double(p.Z), double(p.U), double(p.V), double(p.W), double(p.Wt), p.newShower ? 1 : 0,
                         static_cast<long long>(p.histInc), static_cast<long long>(p.nHist));
            for (int32_t e = 0; e < longs_; ++e) std::fprintf(f_, " %d", p.Ei[static_cast<size_t>(e)]);
            std::fputc('\n', f_);
        }
    }

private:
    std::FILE* f_;
    std::vector<int64_t> idx_;
    size_t next_ = 0;
    int32_t longs_;
};

// One by one or in blocks on the calling thread.
Pass Decode(const fs::path& dir, bool blocks, double& sum, const std::string& sample = {}) {
    auto ps = TIAEAPhaseSpace::Create(dir, "src");
    if (ps->Error != 0) return {};
    int64_t n = 0, h = 0;
    if (blocks) {
        SampleWriter out(sample, ps->pCache()->fsize() / ps->sizeOfParticle, ps->nExInt);
        // Blocks small enough to stay in the core's cache between the decoding and the sums.
        std::vector<voren::TParticle> block(4096);
        for (int64_t got; (got = ps->GetNextParticles(block)) > 0; n += got) {
            for (int64_t k = 0; k < got; ++k) {
                const voren::TParticle& p = block[static_cast<size_t>(k)];
                sum += p.W;
                h += p.kPar >= 0 && p.newShower ? p.histInc : 0;
            }
            out.Block(n, std::span<const voren::TParticle>(block.data(), static_cast<size_t>(got)));
        }
    } else {
        while (ps->GetNextParticle() || ps->Error == voren::psf::ErrType) {
            if (ps->Error == 0) {
                sum += ps->CurParticle.W;
                h += ps->CurParticle.newShower ? ps->CurParticle.histInc : 0;
            }
            ++n;
        }
    }
    return {n, ps->CurParticle.nHist, h};
}

int32_t BenchThreads() {
    int32_t t = 8;
    if (const char* e = std::getenv("VOREN_BENCH_THREADS"); e && *e) voren::ParseInt(e, t);
    return std::max(t, 1);
}

// On `threads` threads: the sums of each block made by the worker that decoded
// it, added up here in file order.
Pass DecodeParallel(const fs::path& dir, int32_t threads, double& sum, const std::string& sample = {}) {
    auto ps = TIAEAPhaseSpace::Create(dir, "src");
    if (ps->Error != 0) return {};
    SampleWriter out(sample, ps->pCache()->fsize() / ps->sizeOfParticle, ps->nExInt);
    struct Sums {
        double w = 0;
        int64_t histories = 0;
    };
    std::vector<Sums> part(static_cast<size_t>(TIAEAPhaseSpace::DecodeSlots(threads)));
    voren::TParallelDecode d;
    d.threads = threads;
    d.prepare = [&](const voren::TDecodedBlock& b) {
        Sums s;
        for (const voren::TParticle& p : b.particles) {
            s.w += p.W;
            s.histories += p.kPar >= 0 && p.newShower ? p.histInc : 0;
        }
        part[static_cast<size_t>(b.slot)] = s;
    };
    int64_t h = 0;
    d.consume = [&](const voren::TDecodedBlock& b) {
        sum += part[static_cast<size_t>(b.slot)].w;
        h += part[static_cast<size_t>(b.slot)].histories;
        out.Block(b.first, b.particles);
        return true;
    };
    const int64_t n = ps->DecodeParallel(d);
    if (ps->Error != 0) return {};
    // The end, as the block reader meets it.
    std::vector<voren::TParticle> rest(1);
    if (ps->GetNextParticles(rest) != 0) return {};
    return {n, ps->CurParticle.nHist, h};
}

// Child mode: decodes every record of dir/src in blocks on the calling thread
// (threads 0) or in parallel, writing the sample's particles to `sample`;
// exit 0 when the pass gives the expected figures.
int DecodeChild(const fs::path& dir, int32_t threads, const Pass& want, const std::string& sample) {
    double sum = 0;
    const Pass got = threads > 0 ? DecodeParallel(dir, threads, sum, sample) : Decode(dir, true, sum, sample);
    benchmark::DoNotOptimize(sum);
    return got == want ? 0 : 1;
}

std::vector<std::string> ChildArgs(const fs::path& dir, int32_t threads, const Pass& p, const fs::path& sample) {
    return {"--decode-child",           dir.string(),
            std::to_string(threads),    std::to_string(p.records),
            std::to_string(p.lastHist), std::to_string(p.histories),
            sample.string()};
}

int SideBySide() {
    BenchFile& f = File();
    double sum = 0;
    // The reference figures: one record at a time, as before.
    const Pass want = Decode(f.dir, false, sum);
    if (want.records != f.records) sidebyside::Fail("iaea: the reference decoding misses records");
    const int32_t threads = BenchThreads();
    const fs::path phsp = f.dir / "src.IAEAphsp";
    const fs::path firstSample = f.dir / "sample-first.txt", sample = f.dir / "sample.txt";
    const std::string size = voren::Format("%.0f MB, %d records", {static_cast<double>(f.bytes) / 1e6, f.records});
    const auto rate = [&](const std::vector<double>& t) { return double(f.records) / sidebyside::Median(t) / 1e6; };
    const auto gbs = [&](const std::vector<double>& t) { return double(f.bytes) / sidebyside::Median(t) / 1e9; };

    // The decoded fields of a sample of records, checked once against the
    // independent decoder; every later run's sample must be the same bytes.
    bool referenced = false;
    const auto sampleChecked = [&] {
        if (!referenced) {
            const fs::path py = fs::path(VOREN_BENCH_SOURCE_DIR) / "bench" / "iaea_reference.py";
            if (!sidebyside::Run({"/usr/bin/python3", py.string(), (f.dir / "src.IAEAheader").string(),
                                  phsp.string(), sample.string()},
                                 false))
                return false;
            referenced = true;
            fs::copy_file(sample, firstSample, fs::copy_options::overwrite_existing);
            return true;
        }
        return sidebyside::SameBytes(sample.string(), firstSample.string());
    };
    const auto child = [&](int32_t t) {
        fs::remove(sample);
        return sidebyside::RunSelf(ChildArgs(f.dir, t, want, sample));
    };
    // The check after the timed run: the counts (the child's exit code) and the sample.
    double took = 0;
    const auto timedChild = [&](int32_t t) {
        const double t0 = sidebyside::Now();
        const bool ok = child(t);
        took = sidebyside::Now() - t0;
        return ok && sampleChecked();
    };
    const auto reported = [&] { return took; };
    const sidebyside::Side cat{"cat > /dev/null", [&] { return sidebyside::Run({"cat", phsp.string()}); }};

    const auto one = sidebyside::Compare(
        "iaea", "decode every record, " + size, sidebyside::kProcesses, cat,
        {"ours: blocks, one core", [&] { return timedChild(0); }, reported},
        sidebyside::Goal(">= 60 M records/s on one core", [&](const sidebyside::Outcome& o) {
            return double(f.records) / sidebyside::Median(o.ours) >= 60e6;
        }));
    std::printf("  ours: %.1f M records/s, %.2f GB/s; cat %.2f GB/s (medians)\n", rate(one.ours), gbs(one.ours),
                gbs(one.anchor));
    const auto par = sidebyside::Compare(
        "iaea", "decode every record, " + size, sidebyside::kProcesses, cat,
        {voren::Format("ours: parallel, %d threads", {threads}), [&] { return timedChild(threads); }, reported},
        sidebyside::Goal(voren::Format(">= 3 GB/s on %d threads", {threads}), [&](const sidebyside::Outcome& o) {
            return double(f.bytes) / sidebyside::Median(o.ours) >= 3e9;
        }));
    std::printf("  ours parallel: %.1f M records/s, %.2f GB/s (medians)\n", rate(par.ours), gbs(par.ours));
    // Where the parallel decoding loses against one core, a caller with this
    // little work per record is better served by one core.
    sidebyside::Compare("iaea", "decode every record, " + size, sidebyside::kProcesses,
                        {"ours: blocks, one core", [&] { return timedChild(0); }, reported},
                        {voren::Format("ours: parallel, %d threads", {threads}), [&] { return timedChild(threads); },
                         reported},
                        "ratio > 1", 0, 0, threads);
    sidebyside::Compare("iaea", "decode every record, " + size, sidebyside::kInProcess,
                        {"ours: one by one",
                         [&] {
                             double s = 0;
                             return Decode(f.dir, false, s) == want;
                         }},
                        {"ours: blocks, one core",
                         [&] {
                             double s = 0;
                             return Decode(f.dir, true, s) == want;
                         }},
                        "ratio > 1");
    return sidebyside::ExitCode();
}

} // namespace

int main(int argc, char** argv) {
    benchutil::UseProgramWaitPolicy(argv);
    if (argc > 6 && std::string(argv[1]) == "--decode-child") {
        int32_t threads = 0;
        Pass want;
        voren::ParseInt(argv[3], threads);
        voren::ParseInt64(argv[4], want.records);
        voren::ParseInt64(argv[5], want.lastHist);
        voren::ParseInt64(argv[6], want.histories);
        return DecodeChild(argv[2], threads, want, argc > 7 ? argv[7] : "");
    }
    if (argc > 1 && std::string(argv[1]) == "--side-by-side") return SideBySide();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
