// Saving and loading a project of 3000 control points with a 120-leaf MLC
// (60 leaves per bank): about 423,000 lines, 13 MB. Each should take well
// under 60 ms.
//
// Where the time goes (perf and strace, 16 cores under load 55-95):
// - Save, about 35-45 ms wall, 25 ms CPU: the text 14 ms (fixed-point leaf
//   values a third of it: integer rounding of mant x 10^8 / 2^k and two digit
//   conversions; the ~60,000 Format calls of the field lines a tenth), the
//   kernel's copy of 13 MB into the page cache 3-4 ms, the material table
//   file, and the syncs. The text is written in 1 MiB parts while it is made
//   and their write-back starts every 4 MiB, so the final sync waits about a
//   millisecond. Replacing the old 13 MB file cost 10-15 ms in rename (the
//   file system frees its blocks there; discard is on); the old file is now
//   released on a thread of its own. Before: 104-159 ms (per-leaf strings
//   and the digit-string formatter, one 13 MB write then a sync, rename).
// - Load, about 27-31 ms: reading 13 MB and finding the line ends 6 ms (one
//   buffer, no string per line), parsing 21-24 ms: number conversion a
//   quarter (short decimals "-0.99000000" by one exact division, others by
//   from_chars), key checks and the positional cursor the rest. Before:
//   79-84 ms, of which 423,000 line strings (allocation, page faults, the
//   vector's growth) took half.
// - The plan's digest (what the results were computed for, to tell whether
//   they are outdated): a load makes the linac's text again and hashes it,
//   about 12-15 ms of the load (BM_DigestOfPlan); a save hashes the text it
//   writes as it goes by, 3-5 ms.
// - Load on a slower guest (one-thread work 1.5-2 x slower): 41-69 ms, the
//   parse 28-48 ms, of which the 360,000 leaf lines' key strings, key checks
//   and key copies about a third. A leaf line in the usual form is now read
//   where it lies (its key made in one reused buffer and compared whole, no
//   copy of it kept): parse 18-29 ms, load 26-44 ms, alternated with the old
//   code in the same minutes.
//
// With --side-by-side: save and load, in-process, each repeated (no outside
// program writes this format); checked: the loaded project gives the same
// text as the saved one.
#include "model/Project.h"

#include <benchmark/benchmark.h>

#include "sidebyside.h"
#include "model/Format.h"

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr int32_t kControlPoints = 3000;

std::unique_ptr<voren::TProject> BigProject(const std::filesystem::path& dir) {
    auto p = std::make_unique<voren::TProject>("bench", "Benchmark plan", "bench.vpj", 7, 2);
    p->Path = dir.string();
    voren::TMachine& m = p->Linac();
    while (m.nFields() < kControlPoints) m.AddField();
    for (int32_t f = 0; f < kControlPoints; ++f) {
        voren::TField& fld = m.Field(f);
        fld.beamg = f / 1000; // three arcs
        fld.weight = 1.0 / 1000;
        fld.Direction.G = 181.0 + 0.119 * (f % 1000);
        fld.ChangeMLC(300);
        for (int32_t i = 0; i < fld.MLC.NLeaves; ++i) {
            fld.MLC.bA[static_cast<size_t>(i)] = 0.01 * ((f * 7 + i * 13) % 500) - 1.0;
            fld.MLC.bB[static_cast<size_t>(i)] = 0.01 * ((f * 11 + i * 5) % 500) - 1.0;
        }
    }
    m.nBeams = m.GetNumberOfBeams();
    return p;
}

struct BenchDir {
    BenchDir() {
        path = std::filesystem::temp_directory_path() / ("voren-project-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
    }
    ~BenchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

void BM_SaveProject(benchmark::State& state) {
    BenchDir dir;
    auto p = BigProject(dir.path);
    for (auto _ : state) {
        if (!p->SaveToFile()) state.SkipWithError("save failed");
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(p->Filename));
}
BENCHMARK(BM_SaveProject)->Unit(benchmark::kMillisecond);

void BM_LoadProject(benchmark::State& state) {
    BenchDir dir;
    auto src = BigProject(dir.path);
    if (!src->SaveToFile()) {
        state.SkipWithError("save failed");
        return;
    }
    voren::TProject p("x", "x", "x.vpj", 1, 2);
    for (auto _ : state) {
        if (!p.LoadFromFile(src->Filename)) state.SkipWithError("load failed");
    }
    state.counters["fields"] = p.Linac().nFields();
}
BENCHMARK(BM_LoadProject)->Unit(benchmark::kMillisecond);

void BM_TextifyProject(benchmark::State& state) {
    BenchDir dir;
    auto p = BigProject(dir.path);
    voren::TStreamedList l;
    for (auto _ : state) {
        p->Textify(l);
        benchmark::DoNotOptimize(l.Strings.data());
    }
    state.counters["lines"] = l.Count();
}
BENCHMARK(BM_TextifyProject)->Unit(benchmark::kMillisecond);

// The text of a save alone: one buffer, as SaveToFile makes it.
void BM_TextifyProjectToBuffer(benchmark::State& state) {
    BenchDir dir;
    auto p = BigProject(dir.path);
    std::string text;
    voren::TStreamedList l;
    l.SetTextSink(&text);
    for (auto _ : state) {
        p->Textify(l);
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_TextifyProjectToBuffer)->Unit(benchmark::kMillisecond);

// The plan's digest that a load takes: the linac's text, hashed as it is made.
void BM_DigestOfPlan(benchmark::State& state) {
    BenchDir dir;
    auto p = BigProject(dir.path);
    for (auto _ : state) benchmark::DoNotOptimize(voren::DigestOfPlan(p->Linac()));
}
BENCHMARK(BM_DigestOfPlan)->Unit(benchmark::kMillisecond);

// Reading the file into lines alone: the rest of a load is the parsing.
void BM_ReadProjectLines(benchmark::State& state) {
    BenchDir dir;
    auto src = BigProject(dir.path);
    if (!src->SaveToFile()) {
        state.SkipWithError("save failed");
        return;
    }
    for (auto _ : state) {
        voren::TStreamedList l;
        if (!l.ReadFromFile(src->Filename)) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(l.Count());
    }
}
BENCHMARK(BM_ReadProjectLines)->Unit(benchmark::kMillisecond);

void BM_ParseProject(benchmark::State& state) {
    BenchDir dir;
    auto src = BigProject(dir.path);
    voren::TStreamedList l;
    src->Textify(l);
    voren::TProject p("x", "x", "x.vpj", 1, 2);
    for (auto _ : state) {
        if (!p.BuildFromText(l)) state.SkipWithError("parse failed");
    }
}
BENCHMARK(BM_ParseProject)->Unit(benchmark::kMillisecond);

// The synced write of the lines alone: the rest of a save is the text.
void BM_WriteProjectLines(benchmark::State& state) {
    BenchDir dir;
    auto p = BigProject(dir.path);
    voren::TStreamedList l;
    p->Textify(l);
    for (auto _ : state) {
        if (!l.SaveToFile(dir.path / "lines.vpj")) state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_WriteProjectLines)->Unit(benchmark::kMillisecond);

} // namespace

namespace {

int SideBySide() {
    BenchDir dir;
    auto p = BigProject(dir.path);
    voren::TStreamedList want;
    p->Textify(want);
    const std::string work = voren::Format("%d control points x 120 leaves, %d lines", {kControlPoints, want.Count()});
    sidebyside::Compare("project", "save, " + work, sidebyside::kInProcess, {"", {}},
                        {"ours: save", [&] { return p->SaveToFile(); }}, "< 60 ms");
    voren::TProject q("x", "x", "x.vpj", 1, 2);
    double secs = 0;
    sidebyside::Compare("project", "load, " + work, sidebyside::kInProcess, {"", {}},
                        {"ours: load",
                         [&] {
                             const double t0 = sidebyside::Now();
                             const bool ok = q.LoadFromFile(p->Filename);
                             secs = sidebyside::Now() - t0;
                             voren::TStreamedList got;
                             q.Textify(got);
                             return ok && got.Strings == want.Strings;
                         },
                         [&] { return secs; }},
                        "< 60 ms");
    return sidebyside::ExitCode();
}

} // namespace

int main(int argc, char** argv) {
    benchutil::UseProgramWaitPolicy(argv);
    if (argc > 1 && std::string(argv[1]) == "--side-by-side") return SideBySide();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
