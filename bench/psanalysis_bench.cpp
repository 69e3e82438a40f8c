// Phase-space analysis throughput (particles per second, one pass, warm cache)
// with the window's layout (per ring statistics, energy and angle entries, the
// radial entry and the two fluence maps) beside the decode-only
// GetNextParticle loop over the same file in the same run. The file holds
// VOREN_BENCH_RECORDS 29-byte records (default 1e8) in VOREN_BENCH_DIR
// (default: the system's temporary folder).
//
// With arguments <folder> <name> it analyses that phase space headless with
// the default set-up and prints the statistics of ring 1.
#include "model/Format.h"
#include "phasespace/AnalysisLayout.h"
#include "tests/support/iaea_generator.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

double seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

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

} // namespace

int main(int argc, char** argv) {
    if (argc == 3) return headless(argv[1], argv[2]);
    int64_t n = 100000000;
    if (const char* m = std::getenv("VOREN_BENCH_RECORDS"); m && *m) n = std::max(1L, std::atol(m));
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

    // Decode only (also warms the page cache).
    double decode = 0;
    for (int pass = 0; pass < 2; ++pass) {
        auto psf = TIAEAPhaseSpace::Create(dir, "b");
        const auto t0 = std::chrono::steady_clock::now();
        int64_t c = 0;
        while (psf->GetNextParticle()) ++c;
        decode = c / seconds(t0);
    }
    std::fputs(Format("records: %d of %d bytes\n", {records, int64_t{L.recordLength()}}).c_str(), stdout);
    std::fputs(Format("decode only (GetNextParticle): %.2f M particles/s\n", {decode / 1e6}).c_str(), stdout);
    // The analysis decodes on worker threads and sums up in file order: the
    // same results on one thread and on several (checked here).
    int failures = 0;
    for (int rings : {1, 15}) {
        std::vector<double> first;
        for (int32_t threads : {1, TAnalysis::DefaultAnalysisThreads(), 8}) {
            auto a = TAnalysis::Create(dir, "b");
            a->AnalysisThreads = threads;
            layout(*a, rings);
            const auto t0 = std::chrono::steady_clock::now();
            a->DoAnalyze();
            const double rate = a->Process.Progress.load() / seconds(t0);
            std::vector<double> got = {a->nShower, static_cast<double>(a->Process.Progress.load())};
            for (const auto& e : a->Prob1D) got.insert(got.end(), e->Values().begin(), e->Values().end());
            for (const auto& st : a->Statistics) got.push_back(st->Stats.Total.MeanEnergy[3]);
            if (first.empty()) first = got;
            const bool same = got == first && a->Process.Progress.load() == records;
            failures += same ? 0 : 1;
            std::fputs(
                Format("analysis, %d ring(s) (%d statistics, %d 1D entries, %d maps), %d decoding thread(s): "
                       "%.2f M particles/s, ratio to decode %.3f%s\n",
                       {int64_t{rings}, int64_t{a->nStats()}, int64_t{a->n1D()}, int64_t{a->n2D()},
                        int64_t{threads}, rate / 1e6, rate / decode,
                        same ? "" : "  WRONG: results differ from one thread's"})
                    .c_str(),
                stdout);
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return failures == 0 ? 0 : 1;
}
