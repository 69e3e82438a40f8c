// Phase-space analysis throughput (particles per second, one pass, warm cache)
// with the window's layout (per ring statistics, energy and angle entries, the
// radial entry and the two fluence maps), 1 and 15 rings, on 1, 3, 8 and 16
// threads, against decoding every record on the same threads with nothing
// summed up (DecodeParallel, in-process, alternately, min and median). Every
// run is checked: every record read and the same bytes as one thread's run.
// The file holds VOREN_BENCH_RECORDS 29-byte records (default 1e8) in
// VOREN_BENCH_DIR (default: the system's temporary folder).
// VOREN_BENCH_PROFILE="<rings> <threads>" runs that analysis alone, for perf.
//
// Where the time went (perf record -g, 1e7 records, before the blocks were
// summed up on the workers): the workers decoded and computed r², θ, φ; the
// calling thread summed every particle in file order and was the limit at
// 8-10 M particles/s on any number of threads: 29 % in the maps' per-particle
// update (two maps per particle, random cells of six 326 kB maps), 26 % in its
// loop testing every ring's filters for every particle (15 rings: 15
// statistics and 30 entries tested), 7 % in the entries, 3 % in the
// statistics; the decoding 10 %, arccos 5 %.
// Now: the set-ups of rings that do not overlap are found by a search on r²
// (one ring tested instead of all); every block of kAnalysisBlock records is
// summed up on the thread that decoded it (entries and statistics as per-bin
// sums of its histories, the maps as located hits) and the calling thread
// adds the blocks in file order. Profile at 8 threads: the workers' filter
// tests and dispatch 20-25 %, arccos 8-11 % (now worked out only for
// particles that reach a set-up reading it: 4 %), entry sums 9-17 %, map
// locating 4-6 %; the calling thread applying the map hits 8 % and adding the
// entries' block sums 1.5-5 %: past eight threads it is the limit again.
// Found on the way: the calling thread writing counters in objects the
// workers read (and block sums side by side) halved the rate at 8 threads;
// the map hits applied in file order beat per-cell block sums of the maps
// (most cells are hit once a block); blocks of 16384 records beat 4096 (1
// ring, 8 threads: 47 -> 62 M particles/s); adding a block's sums on an
// OpenMP team (each map and entry on one thread) gave nothing at 8 threads
// and lost 3 x at 16 (more threads than cores), so it was left out.
//
// Figures, M particles/s (medians of 3; load average 5-10 from other work):
//   before, 3e7 records (load 10-15): 1 ring 1/3/8 threads 8.3 / 7.8 / 8.0;
//                          15 rings 1/8 threads 3.7 / 2.4
//   now, 7.4e7 records (2.1 GB), 1/3/8/16 threads:
//     1 ring    12.8 / 31.0 / 82.3 / 83.8   (8 threads: 0.90 s for the file)
//     15 rings   7.6 / 23.3 / 43.5 / 40.2   (8 threads: 1.70 s)
//     decoding alone on the same threads: 93 / 234 / 416 / 284
//
// With arguments <folder> <name> it analyses that phase space headless with
// the default set-up and prints the statistics of ring 1.
#include "model/Format.h"
#include "phasespace/AnalysisLayout.h"
#include "tests/support/iaea_generator.h"

#include "sidebyside.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
namespace gen = vtest::iaea;
using namespace voren;
using namespace voren::phasespace;

namespace {

// The default set-up gives one ring (R2 = RBin = 5 cm); 7.5 cm in rings of 0.5 cm fifteen.
void layout(TAnalysis& a, int rings) {
    if (rings > 1) {
        a.iSetup.RBin = 0.5;
        a.iSetup.R2 = 0.5 * rings;
    }
    BuildDistributions(a);
}

int headless(const char* folder, const char* name) {
    auto a = TAnalysis::Create(folder, name);
    if (a->PSF->Error < 0) {
        std::fputs((a->PSF->ErrorMessage() + "\n").c_str(), stderr);
        return 1;
    }
    BuildDistributions(*a);
    a->DoAnalyze();
    if (a->Process.Aborted) {
        std::fputs((a->Process.ErrorMsg + "\n").c_str(), stderr);
        return 1;
    }
    if (!a->Warning.empty()) std::fputs((a->Warning + "\n").c_str(), stdout);
    for (const std::string& l : StatisticsReport(FillGrids(*a, 1))) std::fputs((l + "\n").c_str(), stdout);
    return 0;
}

// Every number a run leaves in the entries and statistics, bit for bit.
std::vector<double> results(const TAnalysis& a) {
    std::vector<double> v = {a.nShower, static_cast<double>(a.Process.Progress.load()),
                             static_cast<double>(a.SkippedRecords)};
    for (const auto& e : a.Prob1D) {
        v.insert(v.end(), e->Values().begin(), e->Values().end());
        v.insert(v.end(), e->Uncertainties().begin(), e->Uncertainties().end());
    }
    for (const auto& m : a.Prob2D)
        for (int64_t y = 0; y < m->MaxCountY; ++y)
            for (int64_t x = 0; x < m->MaxCountX; ++x) {
                v.push_back(m->GetValueAt(x, y));
                v.push_back(m->GetSTUValueAt(x, y));
            }
    for (const auto& st : a.Statistics) {
        const TSingleStats& p = st->Stats.Prim;
        v.insert(v.end(), p.MeanEnergy.begin(), p.MeanEnergy.end());
        v.insert(v.end(), p.SigMeanE.begin(), p.SigMeanE.end());
        v.insert(v.end(), p.tWeight.begin(), p.tWeight.end());
        for (int32_t n : p.Particles) v.push_back(n);
    }
    return v;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

} // namespace

int main(int argc, char** argv) {
    benchutil::UseProgramWaitPolicy(argv);
    if (argc == 3) return headless(argv[1], argv[2]);
    int64_t n = 100000000;
    // "3e7" as well as "30000000".
    if (const char* m = std::getenv("VOREN_BENCH_RECORDS"); m && *m)
        n = std::max<int64_t>(1, static_cast<int64_t>(std::min(std::strtod(m, nullptr), 1e12)));
    // VOREN_BENCH_PROFILE="<rings> <threads>": that analysis only, five times (for perf).
    int32_t profRings = 0, profThreads = 0;
    if (const char* pr = std::getenv("VOREN_BENCH_PROFILE"); pr && *pr)
        if (std::sscanf(pr, "%d %d", &profRings, &profThreads) != 2) profRings = 0;
    const char* d = std::getenv("VOREN_BENCH_DIR");
    const fs::path dir = fs::path(d && *d ? d : fs::temp_directory_path().string()) /
                         ("voren-psa-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const gen::Layout L = gen::Layout::Linac();
    gen::GenOptions o;
    o.histories = 400000;
    const auto recs = gen::Generate(L, o);
    const std::string chunk = gen::Encode(L, recs);
    const int64_t chunks = std::max<int64_t>(1, n / static_cast<int64_t>(recs.size()));
    {
        std::ofstream f(dir / "b.IAEAphsp", std::ios::binary);
        for (int64_t i = 0; i < chunks; ++i) f.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    const int64_t records = chunks * static_cast<int64_t>(recs.size());
    gen::HeaderOptions h;
    h.origHistories = chunks * o.histories;
    h.particles = records;
    h.checksum = static_cast<double>(records * L.recordLength());
    gen::WriteFile(dir / "b.IAEAheader", gen::MakeHeader(L, recs, h));
    std::fputs(Format("records: %d of %d bytes\n", {records, int64_t{L.recordLength()}}).c_str(), stdout);

    const auto analyse = [&](int32_t rings, int32_t threads) {
        auto a = TAnalysis::Create(dir, "b");
        a->AnalysisThreads = threads;
        layout(*a, rings);
        a->DoAnalyze();
        return a;
    };
    if (profRings > 0) {
        for (int r = 0; r < 5; ++r) {
            const double t0 = sidebyside::Now();
            auto a = analyse(profRings, profThreads);
            std::fputs(Format("%d ring(s), %d thread(s): %.2f M particles/s\n",
                              {int64_t{profRings}, int64_t{profThreads},
                               static_cast<double>(a->Process.Progress.load()) / (sidebyside::Now() - t0) / 1e6})
                           .c_str(),
                       stdout);
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
        return 0;
    }

    // Anchor: decoding every record on the same threads, nothing summed up.
    const auto decodeOnly = [&](int32_t threads) {
        auto psf = TIAEAPhaseSpace::Create(dir, "b");
        TParallelDecode p;
        p.threads = threads;
        p.blockRecords = TAnalysis::kAnalysisBlock;
        int64_t c = 0;
        p.consume = [&c](const TDecodedBlock& b) {
            c += static_cast<int64_t>(b.particles.size());
            return true;
        };
        psf->DecodeParallel(p);
        return c == records && psf->Error >= 0;
    };
    decodeOnly(1); // warms the page cache
    for (int32_t rings : {1, 15}) {
        const std::vector<double> reference = results(*analyse(rings, 1));
        for (int32_t threads : {1, 3, 8, 16}) {
            int64_t last = 0;
            const sidebyside::Outcome out = sidebyside::Compare(
                "psanalysis",
                Format("%d ring(s), %d records, %d thread(s)", {int64_t{rings}, records, int64_t{threads}}),
                sidebyside::kInProcess, {"decode only", [&] { return decodeOnly(threads); }},
                {"analysis", [&] {
                     auto a = analyse(rings, threads);
                     last = a->Process.Progress.load();
                     // The same bytes as one thread's run, every record read.
                     return last == records && !a->Process.Aborted && sameBits(results(*a), reference);
                 }});
            std::fputs(Format("  analysis %.2f M particles/s (median), decode only %.2f M particles/s\n",
                              {static_cast<double>(records) / sidebyside::Median(out.ours) / 1e6,
                               static_cast<double>(records) / sidebyside::Median(out.anchor) / 1e6})
                           .c_str(),
                       stdout);
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return sidebyside::ExitCode();
}
