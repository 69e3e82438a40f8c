// Machine logs: record parsing, the record count over a set, the trajectory
// log conversion, the overall figures and the fluence maps of one beam.
#include "model/Field.h"
#include "model/Linacs.h"
#include "model/Machine.h"
#include "setup/LogFluence.h"
#include "setup/TrajectoryLog.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace voren;
namespace fs = std::filesystem;

namespace {

constexpr int kRecords = 6000;
constexpr int kLeaves = 60;

std::vector<std::string> RecordLines(int beam, int bank) {
    std::vector<std::string> lines;
    lines.reserve(kRecords);
    for (int r = 0; r < kRecords; ++r) {
        const int seg = r / 20;
        std::string l = std::to_string(25000 * (r + 1) / kRecords) + "," + std::to_string(seg) + ",0,1,0,1," +
                        std::to_string((1800 + 3 * r) % 3600) + ",900,50,52,48,47,3852,3850";
        for (int k = 0; k < kLeaves; ++k) {
            const int e = (bank == 0 ? 1 : -1) * (400 + 37 * k + 11 * seg) + beam, a = e + (r * 7 + k) % 21 - 10;
            l += "," + std::to_string(e) + "," + std::to_string(a) + "," + std::to_string(e) + "," + std::to_string(a);
        }
        lines.push_back(std::move(l));
    }
    return lines;
}

// A set of `beams` pairs built in memory.
MachineLogSet MakeSet(int beams) {
    MachineLogSet s;
    s.nF2 = beams;
    s.nF = 2 * beams;
    s.mlcNL = kLeaves;
    s.RW.assign(static_cast<size_t>(beams), 1.0);
    s.Files.resize(static_cast<size_t>(2 * beams));
    for (int b = 0; b < beams; ++b)
        for (int bank = 0; bank < 2; ++bank) {
            LogFileEntry& e = s.Files[static_cast<size_t>(b + bank * beams)];
            e.Header = {"B", "Doe, John, PAT01", "1.2.3," + std::to_string(b + 1), "0", "60", "0"};
            e.Table = ParseLogRecords(RecordLines(b, bank), kLeaves);
        }
    for (int b = 0; b < beams; ++b) s.IndexRecords(b);
    return s;
}

} // namespace

// One file of 6000 records parsed into its table (a set of 64 beams has 128).
static void BM_ParseDynalogFile(benchmark::State& st) {
    const auto lines = RecordLines(1, 0);
    for (auto _ : st) benchmark::DoNotOptimize(ParseLogRecords(lines, kLeaves));
}
BENCHMARK(BM_ParseDynalogFile)->Unit(benchmark::kMillisecond);

// The tables of 32 files of 6000 records built as loading does, files side by
// side (x4 for the 128 files of 64 beams).
static void BM_BuildTables32(benchmark::State& st) {
    constexpr int beams = 16;
    std::vector<std::vector<std::string>> lines;
    for (int b = 0; b < beams; ++b)
        for (int bank = 0; bank < 2; ++bank) lines.push_back(RecordLines(b, bank));
    for (auto _ : st) {
        st.PauseTiming();
        MachineLogSet s;
        s.nF2 = beams;
        s.nF = 2 * beams;
        s.mlcNL = kLeaves;
        s.Files.resize(static_cast<size_t>(2 * beams));
        for (int b = 0; b < beams; ++b)
            for (int bank = 0; bank < 2; ++bank)
                s.Files[static_cast<size_t>(b + bank * beams)].Lines = lines[static_cast<size_t>(2 * b + bank)];
        st.ResumeTiming();
        benchmark::DoNotOptimize(s.BuildTables());
    }
}
BENCHMARK(BM_BuildTables32)->Unit(benchmark::kMillisecond)->UseRealTime();

// The record count over 16 beams of 6000 records (x4 for 64 beams).
static void BM_UpdateRealSegs16(benchmark::State& st) {
    MachineLogSet s = MakeSet(16);
    s.Tolerance = 0.1;
    for (auto _ : st) benchmark::DoNotOptimize(s.UpdateRealSegs(1, true, false));
}
BENCHMARK(BM_UpdateRealSegs16)->Unit(benchmark::kMillisecond);

static void BM_GlobalParams16(benchmark::State& st) {
    MachineLogSet s = MakeSet(16);
    LogGlobals g;
    for (auto _ : st) benchmark::DoNotOptimize(GetGlobalParams(s, g));
}
BENCHMARK(BM_GlobalParams16)->Unit(benchmark::kMillisecond);

static void BM_FluenceOfABeam(benchmark::State& st) {
    MachineLogSet s = MakeSet(1);
    LogGlobals g;
    GetGlobalParams(s, g);
    auto linac = CreateLinac(nullptr, 6, 2);
    const auto edges = LeafEdges(LeafWidthsOfCode(300, kLeaves));
    ReconstructOptions o{1, true, false};
    for (auto _ : st) {
        BeamFluence f;
        benchmark::DoNotOptimize(CalcFluence(s, g, *linac, 0, o, edges, f));
    }
}
BENCHMARK(BM_FluenceOfABeam)->Unit(benchmark::kMillisecond);

// A trajectory log of about 10 MB (9000 snapshots of 137 samples).
static void BM_ConvertTrajectoryLog(benchmark::State& st) {
    const fs::path p = fs::temp_directory_path() / "voren_bench_tlog_20240101100000.bin";
    {
        const int axes[] = {0, 1, 2, 3, 4, 5, 9, 40, 41, 42, 50};
        const int n = 11, snaps = 9000;
        std::string h(1024, '\0');
        std::memcpy(h.data(), "VOSTL", 5);
        std::memcpy(h.data() + 16, "4.0", 3);
        auto put = [&](size_t off, int32_t v) { std::memcpy(h.data() + off, &v, 4); };
        put(32, 1024);
        put(36, 20);
        put(40, n);
        int total = 0;
        for (int i = 0; i < n; ++i) {
            const int samples = axes[i] == 50 ? 122 : 1;
            put(44 + 4 * i, axes[i]);
            put(44 + 4 * (n + i), samples);
            total += samples;
        }
        put(48 + 8 * n, 1);
        put(56 + 8 * n, snaps);
        put(60 + 8 * n, 2);
        std::string sub(560, '\0');
        const float mu = 100.0f;
        std::memcpy(sub.data() + 4, &mu, 4);
        std::ofstream f(p, std::ios::binary);
        f << h << sub;
        std::vector<float> snap(static_cast<size_t>(2 * total));
        for (int s = 0; s < snaps; ++s) {
            for (size_t i = 0; i < snap.size(); ++i) snap[i] = 0.01f * static_cast<float>((s + i) % 500);
            snap[2 * 7] = snap[2 * 7 + 1] = 100.0f * static_cast<float>(s) / snaps;
            f.write(reinterpret_cast<const char*>(snap.data()), static_cast<std::streamsize>(snap.size() * 4));
        }
    }
    for (auto _ : st) {
        TTLog t({p}, "20000101000000");
        benchmark::DoNotOptimize(t.ttlstat);
    }
    fs::remove(p);
}
BENCHMARK(BM_ConvertTrajectoryLog)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
