// The file work around a parallel run: a source phase space split into 16
// process parts and the 16 tallies merged back (MB/s, and the ratio against
// cp of the same bytes in the same run), and 240 dose reports of 1 M voxels
// merged into one (MB/s of report text). The merge syncs the merged file
// before renaming it over the old result, so it is also compared with cp
// followed by sync of the copy.
//
// VOREN_BENCH_PSF_MB (default 2048) sizes the phase space, VOREN_BENCH_DOSE_PROCS
// (240) and VOREN_BENCH_VOXELS (1000000) the dose merge; files go to
// VOREN_BENCH_DIR (default: the system's temporary folder).
//
// With --side-by-side, whole processes on both sides, the order turned each
// round, each row saying where its inputs came from and whether the writes
// were synced, and each kind of row run both ways: the inputs read into the
// page cache before each run, and the page cache dropped before each run
// (root only; otherwise those rows are left out with a note). The split
// against cp of the same file, not synced and with a sync of the parts
// against cp + sync of the copy; the merge not synced against cp, and synced
// (as the run does it) against cp + sync of the copy. With the inputs in the
// page cache, the merge (not synced) also against cat of the same 16 parts
// into one file: cp copies the source, written in large writes, the merge and
// cat read the parts the split wrote.
// Each side's output of the run before is removed first and its output checked
// after, untimed: the parts' bytes one after another are the source's and
// their headers' particles and histories add up to the source's; the merged
// file equals the source (cmp) with the source's counts; cp's copy equals it. The dose merge on one
// thread against all threads (in-process), the merged reports compared by cmp.
// The side-by-side dose merge uses 250,000 voxels unless VOREN_BENCH_VOXELS says.
// --prepare DIR writes the source and the folders into DIR and keeps them, for
// --split-child DIR and --merge-child DIR under perf or strace.
// VOREN_BENCH_ONLY=dose runs the dose merge alone (with VOREN_BENCH_DOSE_THREADS=n
// as well, only the merge on n threads, three times, for perf stat or record);
// VOREN_BENCH_ONLY=psf the phase-space split and merge alone.
// After the dose merge, the machine's ceiling for it: the same reports read and
// parsed on 1 and on all threads, nothing merged, ordered or written.
//
// Where the time goes (536 MB, 16 parts, 29-byte records; perf, strace -T):
// - cp is one copy_file_range of the whole file (~3 GB/s page cache to page
//   cache); sync then writes it out (~0.2-0.3 s here).
// - The parts and sources are opened without reading their first 16 MB window
//   (each open used to copy 16 MB into user memory: a quarter to a half of the
//   bytes once more). The split reads the source into 1 MB blocks of its own,
//   scans history numbers and kinds in one pass over each block, and the
//   kernel copies the ranges (copy_file_range, 2-2.5 GB/s per range, most of
//   the time: page allocation, ext4 delayed allocation, LRU locks).
// - The source used to be scanned through a shared read-only mapping (no copy
//   into user memory); a source shortened by another program during the split
//   then killed the program with SIGBUS. Read into blocks on the scanning
//   thread, the split took 1.19 s against the mapping's 0.99 s and cp's 1.02 s
//   (medians of 9 alternated runs, 2144 MB, load 83-88): the reads (_copy_to_iter,
//   9 % of perf's samples) and the scan (8 %) one after another set the pace.
//   A reader thread now fills the next four blocks while one is scanned: 0.96 s
//   against the mapping's 1.04 s and cp's 1.12 s (11 runs, load 84-92), 1.03 s
//   against 1.07 s and cp's 1.69 s (11 runs, load 77-82), 0.86 s against 0.90 s
//   and cp's 1.49 s (11 runs, load 20). This program's row, the mapping's in
//   brackets: 1.46 x cp at load 75 (1.26 x at load 80), 1.05 x at load 25
//   (1.09 x at load 16); cp's own time varies 0.7-1.7 s from run to run here.
// - Split: the copies of a single part are slower than cp's one copy, so up
//   to eight parts are copied at once on threads of their own while the scan
//   goes on; the scan then sets the pace (about 8 ms a part). A part's header
//   is written without fsync (16 header and folder syncs cost 30-120 ms, in
//   the scan's way; the parts' records are not synced either).
// - Merge: one file, so the ranges are copied one after another (writes to one
//   file take its lock); the disk writes of each range start as soon as it is
//   in (sync_file_range), so the closing fsync waits for the last range only
//   (0.2 ms instead of ~250 ms); without that the merge took 0.60 s against
//   0.48 s. Opening 16 parts, the header and the renames cost < 10 ms.
// Measured with VOREN_BENCH_PSF_MB=512 at load averages of 60-160 on 16 cores
// (ratios of medians, 5 runs each; before -> after, whole processes): split
// 0.37 -> 0.86-1.04 x cp, merge 0.62 -> 0.80-0.94 x (cp + sync); in-process
// split 0.93-1.12, merge 0.84-0.96.
// Dirty pages (2144 MB, quiet machine): with the other side's 2 GB copy still
// dirty, the split took 1.2-1.4 s against cp's 0.85 s (the kernel throttles
// writers above the dirty limit, 20 % of memory here); after a sync, 0.46-0.51
// s against 0.73-0.84 s, and the merge 1.48-1.57 s against cp + sync's
// 1.55-1.72 s. So each timed run starts after a sync.
// A disk whose speed varies two to three times from run to run (2144 MB):
// cp's one copy_file_range took 0.56-2.05 s, the merge's 16 range copies
// 0.87-1.78 s without write-behind and 1.42-2.23 s with it, whose closing
// fsync then took 2-36 ms against 0.48-0.66 s: the same total (six alternated
// runs each of the 16 parts copied into one file by copy_file_range, with and
// without sync_file_range after each), so the write-behind stays. The merge
// against cp + sync: 0.49-0.89 x (medians of 3-8 alternated runs), against
// 1.25 x measured earlier on the same kind of guest. perf of the merge: the
// kernel's page copy 20 %, ext4's delayed allocation and writeback most of
// the rest, the kinds' scan 9 %.
// The merge then (strace -T, 2144 MB at load 100): the ranges' copies ran
// back to back at 1.6-2.4 GB/s, each part's waiting for its kinds to be
// counted first (the first copy 35 ms after the start), each range on a
// thread of its own. perf (1072 MB): the copies cost what cp's one copy costs
// (77 % of the samples against cp's 99.5 %), the kinds' scan 17 % beside them
// (its page faults 8 %, the unmapping 5 %); cp used 0.35 s of system time,
// the merge 0.67-0.83 s, and its wall time, 0.8-1.4 s against 0.4-0.5 s, went
// on the hand-overs between the threads at loads of 200 and more. Now every
// part is opened and checked first and one helper appends them all in one
// stream of copies while the kinds are counted: 0.75-0.97 s against the
// earlier 0.96-1.71 s, alternated with cp's 0.90-1.87 s (load 175). The
// kinds were then still counted through a mapping of each part: without the
// count the merge took 0.63 s against 0.72 s (cp 0.57 s, seven alternated
// rounds at load 75-80, inputs read once before each run); counted from reads
// into a 1 MB block instead, 0.57 s against cp's 0.62 s (load 88-93).
// The benchmark's own checks read the source again and again and the parts
// never: on this guest, short of memory, the parts then came back from the
// disk (the merge at 0.42 x cp); each side's inputs are read once, untimed,
// before its run.
// The kinds were then counted from a second read of every part beside the
// kernel's copy (perf: the copies 79-82 %, the second read 14-16 %, the two
// threads queued on the page cache's locks). Now each part is read once, from
// start to end (sequential read-ahead asked for, as cp does), into blocks of
// 1 MiB: the kinds are counted from the block just read, and a helper thread
// appends it to the merged file while the next is read, one read and one copy
// of every byte. The helper writes at most 1 MiB at a time
// (FileCache::kDirectPiece): writes of 4 MiB made the page cache take folios
// of 2 MiB and more, several times the copy's cost on a guest whose free
// memory the host takes back; writes of 64 KiB cost more than those of 1 MiB.
// tools/bench.sh then (2144 MB, medians of 5): merge synced against cp + sync
// 1.44 x with the inputs cached (load 21.2 -> 16.4), 0.95 x with the page
// cache dropped (load 9.8 -> 6.0); not synced against cp 0.95 x cached, 0.86 x
// dropped; against cat of the parts 2.06 x.
// The parts copied inside the kernel again (copy_file_range in pieces of 64
// MiB on a helper, the kinds counted from reads of the merged file as it
// grew), tried once more against this block copy (whole processes, 2144 MB,
// interleaved, medians of pairwise ratios against cp): not synced, inputs
// cached, 0.76-0.80 x cp against the block copy's 0.96 x (load 13-34); with
// the count left out altogether still 0.67 x (load 3-6): the kernel's copy of
// the split's parts (small folios, each 4 KiB page of the merged file
// allocated, zeroed and copied on its own) costs 1.5 s of CPU against cp's
// 0.9 s for a source written in large writes, and more than the two copies of
// the block copy, whose 1 MiB writes take larger folios. Synced, page cache
// dropped: 0.51-0.67 x cp + sync against the block copy's 1.71 x (load 3-10).
// So the block copy stays.
//
// Where the dose merge's time goes (perf, one thread): parsing the numbers
// (from_chars about 35 %, splitting words and lines 30 %), reading the files
// a few %. Splitting used find_first_of, one memchr call per character (45 %
// of the time); opening zeroed 128 MB of read buffers on one thread. The
// parallel part cost 26 % more CPU than one thread, rows reading every
// report's numbers from other cores' caches: each thread now sums its fixed
// group of four reports while they are in its cache (same CPU as one thread).
//
// Where the dose merge's time goes on 16 threads (timers, perf, CPU time of
// the runs; 240 reports x 250,000 voxels):
// - Before: each block of 4096 rows was parsed in one parallel loop over the
//   60 groups, its rows summed and formatted in a second, then checked and
//   written on one thread: two barriers per block, 61 blocks. 60 groups on
//   16 threads are 3.75 rounds (a quarter of the last round idle), and a
//   thread the kernel took off its core held up all the others at the next
//   barrier: at load 12, 1.3-2.7 s on 16 threads for 8.5 s of CPU time (one
//   thread 7.9 s); libgomp's spinning waits were 38 % of perf's samples with
//   the default wait policy. Opening the 240 files took 3 ms, the serial
//   checks and writes 15-70 ms, the closing sync 3-10 ms.
// - Now the tasks (one group's next block; one chunk of 512 rows to sum over
//   the groups and format) are handed out in a fixed order to whichever thread
//   is free, a block's chunks after the next block's groups; a block whose
//   tasks are done is checked and written by one thread at a time, in block
//   order, while the others go on (four blocks in work at once). Nothing waits
//   at a block's end: on 16 threads the waits add up to 0.1-0.2 s of thread
//   time, the writes 5-30 ms. The sums are those of before (a group's rows in
//   report order, then the groups in order): the same bytes on any thread count.
// - CPU time on 16 threads: perf counts as many samples in the parsing as on
//   one thread (from_chars, ParseDouble, the word split: 13.1-13.3 k, 6.4 k,
//   3.8 k samples either way at load 12); on top come libgomp's spinning at
//   the region's end with the default wait policy (about 5 %), the sums that
//   read the groups' sums from other cores' caches (0.45 s of thread time
//   against 0.18 s on one thread) and clearing them. getrusage shows 10-35 %
//   more CPU time than on one thread, varying with the load; with reader
//   buffers of 32 MB in all instead of 128 MB the page faults drop from 13.7 k
//   to 5.5 k a run, the CPU time does not change measurably.
// - The rest is the machine: the ceiling line (read and parse only, no order,
//   no merge) reaches 12.2 x at load 2-4 and 8.4 x at load 6.5, where the
//   merge reached 10.6 x and 8.4 x. Other programs on the cores and a slower
//   clock with all cores busy set the limit, not the merge's waits.
// Measured (ratio of medians, 3 runs each, 1 thread / 16 threads):
//   before, load 3:        5.16 / 5.58 s (min / median) against 748 / 752 ms: 7.42
//   now, load 1.8-4.0, OMP_WAIT_POLICY=PASSIVE (as tools/bench.sh runs it):
//                          5.50 / 5.64 s against 496 / 530 ms: 10.64
//                          (ceiling: 3.99 / 4.20 s against 307 / 344 ms: 12.21)
//   now, load 5-6, default wait policy: 5.31 / 5.79 s against 338 / 581 ms: 9.96
//   now, load 6.3-6.6, default wait policy: 4.31 / 4.38 s against 512 / 520 ms: 8.42
//                          (ceiling 8.39)
//   now, load 11-18:       6.5-8.5 x, ceiling 8.9 x at load 17 (other programs on the cores)
//   another guest, load 1.0-2.1, PASSIVE: 5.21 / 5.22 s against 540 / 540 ms: 9.67
//                          (ceiling 10.03); 9.41 in the same hour (ceiling 12.36)
#include "dose/Volume.h"
#include "model/Format.h"
#include "model/TextFile.h"
#include "phasespace/IAEAPhaseSpace.h"
#include "run/ChildProcess.h"
#include "run/SimSplitMerge.h"
#include "tests/support/iaea_generator.h"

#include <benchmark/benchmark.h>

#include "sidebyside.h"

#include <omp.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <fcntl.h>
#include <unistd.h>
#include <sys/resource.h>

namespace fs = std::filesystem;
namespace gen = vtest::iaea;
using namespace voren;

namespace {

int64_t EnvInt(const char* name, int64_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::max<int64_t>(1, std::atoll(v)) : fallback;
}

fs::path BenchDir(const std::string& what) {
    const char* d = std::getenv("VOREN_BENCH_DIR");
    fs::path dir = fs::path(d && *d ? d : fs::temp_directory_path().string()) /
                   ("voren-" + what + "-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

bool RunProgram(const char* program, const std::vector<std::string>& args) {
    ChildProcessOptions o;
    o.program = program;
    o.args = args;
    ChildProcess p;
    if (!p.Start(o)) return false;
    while (p.IsRunning()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return p.Status().Success();
}

// Time of cp copying a file (the same page-cache source), and of cp followed
// by sync of the copy (what a merge that syncs its result does); the copy is removed.
std::pair<double, double> CpSeconds(const fs::path& from, const fs::path& to) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = RunProgram("/usr/bin/cp", {from.string(), to.string()});
    const auto t1 = std::chrono::steady_clock::now();
    const bool synced = ok && RunProgram("/usr/bin/sync", {to.string()});
    const auto t2 = std::chrono::steady_clock::now();
    fs::remove(to);
    return {ok ? Seconds(t0, t1) : 0, synced ? Seconds(t0, t2) : 0};
}

struct PsfBench {
    fs::path dir;
    int64_t bytes = 0;
    std::vector<fs::path> folders;

    bool keep = false;

    explicit PsfBench(const fs::path& at = {}) : keep(!at.empty()) {
        dir = keep ? at : BenchDir("split-merge");
        fs::create_directories(dir);
        const int64_t mb = EnvInt("VOREN_BENCH_PSF_MB", 2048);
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
        const int64_t records = chunks * static_cast<int64_t>(recs.size());
        bytes = records * L.recordLength();
        gen::HeaderOptions h;
        h.origHistories = chunks * o.histories;
        h.particles = records;
        h.checksum = static_cast<double>(bytes);
        h.writeCount = {false, false, false};
        gen::WriteFile(dir / "src.IAEAheader", gen::MakeHeader(L, recs, h));
        for (int k = 1; k <= 16; ++k) {
            folders.push_back(dir / ("Proc" + std::to_string(k)));
            fs::create_directories(folders.back());
        }
        fs::create_directories(dir / "merged");
    }
    ~PsfBench() {
        std::error_code ec;
        if (!keep) fs::remove_all(dir, ec);
    }
};

void BM_SplitAndMerge16(benchmark::State& st) {
    PsfBench b;
    RunFeedback fb;
    double split = 0, merge = 0, cp = 0, cpSync = 0;
    for (auto _ : st) {
        TPsfSplitRequest req;
        req.caption = "Partitioning PSF for 16 CPUs.";
        req.oPath = b.dir;
        req.oName = "src";
        req.dPath = b.folders;
        req.dName.assign(16, "src");
        req.partitions = 16;
        req.historeq = -1;
        std::vector<double> pi;
        std::string error;
        auto t0 = std::chrono::steady_clock::now();
        if (!SplitPhaseSpace(req, fb, pi, error)) {
            st.SkipWithError(error.c_str());
            return;
        }
        auto t1 = std::chrono::steady_clock::now();
        split += Seconds(t0, t1);

        TMergeRequest m;
        m.ProjectFolder = b.dir / "merged";
        m.Id = "bench";
        m.TallyPSFName = "src";
        for (int k = 0; k < 16; ++k) {
            TMergeProcess p;
            p.Proc = k + 1;
            p.Folder = b.folders[k];
            p.Completed = true;
            auto part = TIAEAPhaseSpace::Create(p.Folder, "src", TIAEAPhaseSpace::FirstWindow::Defer);
            p.lastHist = part->SrcParticles;
            m.Processes.push_back(p);
        }
        t0 = std::chrono::steady_clock::now();
        const TMergeOutcome out = IntegratePSF(m, fb);
        t1 = std::chrono::steady_clock::now();
        if (!out.Ok) {
            st.SkipWithError(out.Message.c_str());
            return;
        }
        merge += Seconds(t0, t1);
        st.PauseTiming();
        fs::remove(b.dir / "merged" / "src.IAEAphsp");
        const auto [c, cs] = CpSeconds(b.dir / "src.IAEAphsp", b.dir / "cp.IAEAphsp");
        cp += c;
        cpSync += cs;
        st.ResumeTiming();
    }
    const double n = static_cast<double>(st.iterations()), mb = static_cast<double>(b.bytes) / 1e6;
    st.counters["MB"] = mb;
    st.counters["split_MB/s"] = mb * n / split;
    st.counters["merge_MB/s"] = mb * n / merge;
    st.counters["cp_MB/s"] = cp > 0 ? mb * n / cp : 0;
    st.counters["split_to_cp"] = cp > 0 ? cp / split : 0;
    st.counters["merge_to_cp"] = cp > 0 ? cp / merge : 0;
    // The merge syncs its result before it replaces the old one.
    st.counters["merge_to_cp_sync"] = cpSync > 0 ? cpSync / merge : 0;
}

struct DoseBench {
    fs::path dir;
    int64_t textBytes = 0;
    TMergeRequest req;

    DoseBench() {
        dir = BenchDir("dose-merge");
        const int64_t procs = EnvInt("VOREN_BENCH_DOSE_PROCS", 240);
        const int64_t voxels = EnvInt("VOREN_BENCH_VOXELS", 1000000);
        TVolume ct(dir.string(), "bench", {-10, 10, -10, 10, 0, 20}, static_cast<int32_t>(voxels), 1, 1,
                   lbCT);
        std::vector<std::string> lines;
        ct.Textify(lines);
        SaveTextLines(dir / "bench.ctvh", lines, LineEnd::CRLF);
        req.ProjectFolder = dir;
        req.Id = "bench";
        req.DoseTally = true;
        req.ReportName = "voxel-dose.rep";
        // Eight different reports, linked into the other folders.
        constexpr int64_t distinct = 8;
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        for (int64_t k = 0; k < procs; ++k) {
            TMergeProcess p;
            p.Proc = static_cast<int32_t>(k + 1);
            p.Folder = dir / ("Proc" + std::to_string(k + 1));
            p.Completed = true;
            p.lastHist = 100000 + k;
            p.lastTime = 100;
            p.lastSigma = 2;
            fs::create_directories(p.Folder);
            const fs::path rep = p.Folder / req.ReportName;
            if (k < distinct) {
                std::string s =
                    "# [SECTION REPORT VOXEL DOSE]\n# Units: eV/g per history\n# Dose : +-2sigma\n";
                s.reserve(static_cast<size_t>(voxels) * 26 + 512);
                for (int64_t i = 0; i < voxels; ++i) {
                    const double d = 1e-10 * u(rng);
                    s += Format("%3.6e %3.6e\n", {d, d * 0.05 * u(rng)});
                }
                s += "# Performance report\n#   No. of histories simulated [N]:\n#      100000\n# End of "
                     "report\n";
                SaveFileAtomic(rep, s);
            } else {
                fs::create_hard_link(dir / ("Proc" + std::to_string(k % distinct + 1)) / req.ReportName, rep);
            }
            textBytes += static_cast<int64_t>(fs::file_size(rep));
            req.Processes.push_back(p);
        }
    }
    ~DoseBench() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto s = [](timeval t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); };
    return s(u.ru_utime) + s(u.ru_stime);
}

// The machine's ceiling for the dose merge: every report read (256 KB at a
// time) and its data lines parsed as the merge does, reports shared out to
// the threads, nothing merged, ordered or written. The data lines counted.
int64_t ReadAndParse(const DoseBench& b) {
    int64_t lines = 0;
    const int64_t n = static_cast<int64_t>(b.req.Processes.size());
#pragma omp parallel reduction(+ : lines)
    {
        std::vector<char> buf(size_t{256} << 10);
        double sum = 0;
#pragma omp for schedule(dynamic)
        for (int64_t k = 0; k < n; ++k) {
            const int fd = ::open((b.req.Processes[static_cast<size_t>(k)].Folder / b.req.ReportName).c_str(),
                                  O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            size_t have = 0;
            for (;;) {
                const ssize_t got = ::read(fd, buf.data() + have, buf.size() - have);
                if (got <= 0) break;
                have += static_cast<size_t>(got);
                const char* p = buf.data();
                const char* const end = p + have;
                while (const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)))) {
                    if (*p != '#') {
                        const char* sp = static_cast<const char*>(std::memchr(p, ' ', size_t(nl - p)));
                        double d = 0, u = 0;
                        if (sp && ParseDouble(std::string_view(p, size_t(sp - p)), d) &&
                            ParseDouble(std::string_view(sp + 1, size_t(nl - sp - 1)), u)) {
                            sum += d + u;
                            ++lines;
                        }
                    }
                    p = nl + 1;
                }
                have = static_cast<size_t>(end - p);
                std::memmove(buf.data(), p, have);
            }
            ::close(fd);
        }
        if (sum < 0) lines = -1;
    }
    return lines;
}

void BM_DoseMerge(benchmark::State& st) {
    DoseBench b;
    RunFeedback fb;
    double t = 0;
    for (auto _ : st) {
        const auto t0 = std::chrono::steady_clock::now();
        const TMergeOutcome out = IntegrateVoxels(b.req, fb);
        const auto t1 = std::chrono::steady_clock::now();
        if (!out.Ok) {
            st.SkipWithError(out.Message.c_str());
            return;
        }
        t += Seconds(t0, t1);
    }
    const double n = static_cast<double>(st.iterations());
    st.counters["reports"] = static_cast<double>(b.req.Processes.size());
    st.counters["text_MB"] = static_cast<double>(b.textBytes) / 1e6;
    st.counters["text_MB/s"] = static_cast<double>(b.textBytes) * n / t / 1e6;
}

} // namespace

BENCHMARK(BM_SplitAndMerge16)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_DoseMerge)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
namespace {

TPsfSplitRequest SplitRequest(const fs::path& dir) {
    TPsfSplitRequest req;
    req.caption = "Partitioning PSF for 16 CPUs.";
    req.oPath = dir;
    req.oName = "src";
    for (int k = 1; k <= 16; ++k) req.dPath.push_back(dir / ("Proc" + std::to_string(k)));
    req.dName.assign(16, "src");
    req.partitions = 16;
    req.historeq = -1;
    return req;
}

TMergeRequest PsfMergeRequest(const fs::path& dir) {
    TMergeRequest m;
    m.ProjectFolder = dir / "merged";
    m.Id = "bench";
    m.TallyPSFName = "src";
    for (int k = 0; k < 16; ++k) {
        TMergeProcess p;
        p.Proc = k + 1;
        p.Folder = dir / ("Proc" + std::to_string(k + 1));
        p.Completed = true;
        auto part = TIAEAPhaseSpace::Create(p.Folder, "src", TIAEAPhaseSpace::FirstWindow::Defer);
        p.lastHist = part->SrcParticles;
        m.Processes.push_back(p);
    }
    return m;
}

int SplitChild(const fs::path& dir) {
    RunFeedback fb;
    std::vector<double> pi;
    std::string error;
    return SplitPhaseSpace(SplitRequest(dir), fb, pi, error) ? 0 : 1;
}

// The merge as the run does it (synced), or with sync false not synced (as cp).
int MergeChild(const fs::path& dir, bool sync) {
    RunFeedback fb;
    TMergeRequest req = PsfMergeRequest(dir);
    req.SyncResult = sync;
    return IntegratePSF(req, fb).Ok ? 0 : 1;
}

int SideBySide() {
    // VOREN_BENCH_ONLY=dose runs the dose merge alone, =psf the phase space alone.
    const char* env = std::getenv("VOREN_BENCH_ONLY");
    const std::string only = env ? env : "";
    if (only != "dose") {
        PsfBench b;
        const fs::path src = b.dir / "src.IAEAphsp", copy = b.dir / "cp.IAEAphsp";
        const std::string mb = Format("%.0f MB", {static_cast<double>(b.bytes) / 1e6});
        // Each side's output of the run before is removed first and its output
        // checked after; only the run itself is timed (`took`). Every run starts
        // with nothing dirty in the page cache (an untimed sync): the other
        // side's 2 GB still being written out would throttle whichever comes next.
        double took = 0;
        // Where a run's inputs come from, said in each row: the page cache (the
        // files a run reads are read once first, untimed: the checks read the
        // source again and again, the parts only the merge, and on a machine
        // short of memory the parts were otherwise read back from the disk), or
        // the disk (the page cache dropped before each run of either side;
        // needs root).
        enum class Inputs { Cached, Dropped };
        std::vector<fs::path> parts;
        for (const fs::path& f : b.folders) parts.push_back(f / "src.IAEAphsp");
        const auto warm = [](const std::vector<fs::path>& files) {
            std::vector<char> buf(size_t{1} << 20);
            for (const fs::path& f : files) {
                const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) continue;
                while (::read(fd, buf.data(), buf.size()) > 0) {
                }
                ::close(fd);
            }
        };
        const auto dropCache = [] {
            ::sync();
            const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
            const bool ok = fd >= 0 && ::write(fd, "3", 1) == 1;
            if (fd >= 0) ::close(fd);
            return ok;
        };
        const bool canDrop = dropCache();
        const auto timed = [&](const std::function<bool()>& run, const std::vector<fs::path>& inputs, Inputs in) {
            if (in == Inputs::Cached) warm(inputs);
            ::sync();
            if (in == Inputs::Dropped && !dropCache()) return false;
            const double t0 = sidebyside::Now();
            const bool ok = run();
            took = sidebyside::Now() - t0;
            return ok;
        };
        const auto reported = [&took] { return took; };
        const auto copied = [&] { return sidebyside::SameBytes(copy.string(), src.string()); };
        // The parts hold the source's records in order (their bytes one after
        // another are the source's), and its histories and particles in their headers.
        const auto partsWhole = [&] {
            std::ifstream whole(src, std::ios::binary);
            std::vector<char> a(size_t{1} << 20), c(size_t{1} << 20);
            double particles = 0, histories = 0;
            for (const fs::path& f : b.folders) {
                auto part = TIAEAPhaseSpace::Create(f, "src", TIAEAPhaseSpace::FirstWindow::Defer);
                if (part->Error < 0 || !part->SizeMatches()) return false;
                particles += part->headerInfo.tot_particles;
                histories += part->headerInfo.orig_histories;
                std::ifstream in(f / "src.IAEAphsp", std::ios::binary);
                while (in) {
                    in.read(a.data(), static_cast<std::streamsize>(a.size()));
                    const std::streamsize n = in.gcount();
                    if (n <= 0) break;
                    whole.read(c.data(), n);
                    if (whole.gcount() != n || std::memcmp(a.data(), c.data(), static_cast<size_t>(n)) != 0)
                        return false;
                }
            }
            auto all = TIAEAPhaseSpace::Create(b.dir, "src", TIAEAPhaseSpace::FirstWindow::Defer);
            return whole.peek() == std::char_traits<char>::eof() && particles == all->headerInfo.tot_particles &&
                   histories == all->headerInfo.orig_histories;
        };
        const fs::path merged = b.dir / "merged" / "src.IAEAphsp";
        // The merge of the parts is the source again, bytes and header counts.
        const auto sameAsSource = [&] {
            auto m = TIAEAPhaseSpace::Create(b.dir / "merged", "src", TIAEAPhaseSpace::FirstWindow::Defer);
            auto all = TIAEAPhaseSpace::Create(b.dir, "src", TIAEAPhaseSpace::FirstWindow::Defer);
            return m->Error == 0 && m->headerInfo.tot_particles == all->headerInfo.tot_particles &&
                   m->headerInfo.orig_histories == all->headerInfo.orig_histories &&
                   sidebyside::SameBytes(merged.string(), src.string());
        };

        // Whole processes: cp (and sync of the copy) against the split (and sync
        // of the parts) and the merge (which syncs its result itself, or not).
        std::vector<std::string> syncParts = {"/usr/bin/sync"};
        for (const fs::path& f : parts) syncParts.push_back(f.string());
        auto cp = [&](bool sync, Inputs in) {
            fs::remove(copy);
            return timed(
                       [&] {
                           return RunProgram("/usr/bin/cp", {src.string(), copy.string()}) &&
                                  (!sync || RunProgram("/usr/bin/sync", {copy.string()}));
                       },
                       {src}, in) &&
                   copied();
        };
        auto split = [&](bool sync, Inputs in) {
            // The parts of the run before go first, as cp's copy does (a run empties its folders).
            for (const fs::path& f : parts) fs::remove(f);
            return timed(
                       [&] {
                           return sidebyside::RunSelf({"--split-child", b.dir.string()}) &&
                                  (!sync || RunProgram(syncParts[0].c_str(),
                                                       std::vector<std::string>(syncParts.begin() + 1, syncParts.end())));
                       },
                       {src}, in) &&
                   partsWhole();
        };
        auto merge = [&](bool sync, Inputs in) {
            fs::remove(merged);
            return timed(
                       [&] {
                           return sidebyside::RunSelf({"--merge-child", b.dir.string(), sync ? "sync" : "nosync"});
                       },
                       parts, in) &&
                   sameAsSource();
        };
        if (!canDrop)
            sidebyside::Note("split_merge", "the page cache cannot be dropped here (needs root): the rows with "
                                            "inputs from the disk are not run");
        for (const Inputs in : {Inputs::Cached, Inputs::Dropped}) {
            if (in == Inputs::Dropped && !canDrop) continue;
            const std::string from = in == Inputs::Cached ? "inputs in the page cache" : "page cache dropped before each run";
            for (const bool sync : {false, true}) {
                const std::string how = (sync ? "writes synced, " : "writes not synced, ") + from + ", " + mb;
                const std::string anchor = sync ? "cp + sync" : "cp";
                sidebyside::Compare("split_merge", "phase space split into 16, " + how, sidebyside::kProcesses,
                                    {anchor, [&] { return cp(sync, in); }, reported},
                                    {sync ? "ours: split + sync of the parts" : "ours: split",
                                     [&] { return split(sync, in); }, reported},
                                    "ratio >= 0.9");
            }
            for (const bool sync : {false, true}) {
                const std::string how = (sync ? "synced (as the run does it), " : "not synced, ") + from + ", " + mb;
                sidebyside::Compare("split_merge", "phase space merge of 16, " + how, sidebyside::kProcesses,
                                    {sync ? "cp + sync" : "cp", [&] { return cp(sync, in); }, reported},
                                    {sync ? "ours: merge (synced)" : "ours: merge (not synced)",
                                     [&] { return merge(sync, in); }, reported},
                                    sync ? "ratio >= 1" : "ratio >= 0.9");
            }
            if (in == Inputs::Cached) {
                // cp copies the source, which was written in large writes; the
                // merge reads the split's parts. The same parts joined by cat,
                // for the cost of reading them.
                std::vector<std::string> cat = {"/usr/bin/cat"};
                for (const fs::path& f : parts) cat.push_back(f.string());
                auto joined = [&] {
                    fs::remove(copy);
                    return timed([&] { return sidebyside::RunTo(cat, copy.string()); }, parts, in) && copied();
                };
                sidebyside::Compare("split_merge",
                                    "phase space merge of 16 against cat of the same 16 parts, not synced, " + from +
                                        ", " + mb,
                                    sidebyside::kProcesses, {"cat of the parts > file", joined, reported},
                                    {"ours: merge (not synced)", [&] { return merge(false, in); }, reported});
            }
        }
        fs::remove(copy);
    }
    if (only != "psf") {
        if (!std::getenv("VOREN_BENCH_VOXELS")) ::setenv("VOREN_BENCH_VOXELS", "250000", 1);
        DoseBench b;
        RunFeedback fb;
        const fs::path result = b.dir / "bench-dose.f0", first = b.dir / "one-thread.f0";
        const int all = omp_get_num_procs();
        std::vector<double> cpu[2]; // CPU time (user + system) of each run on 1 and on all threads
        auto run = [&](int threads) {
            omp_set_num_threads(threads);
            const double c0 = CpuSeconds();
            const bool ok = IntegrateVoxels(b.req, fb).Ok;
            cpu[threads == 1 ? 0 : 1].push_back(CpuSeconds() - c0);
            omp_set_num_threads(all);
            return ok;
        };
        auto one = [&] {
            if (!run(1)) return false;
            std::error_code ec;
            fs::remove(first, ec);
            fs::rename(result, first, ec);
            return !ec;
        };
        if (const int64_t t = EnvInt("VOREN_BENCH_DOSE_THREADS", 0); t > 0) {
            // Only the merge on t threads, three times (for perf stat or perf record).
            for (int k = 0; k < 3; ++k)
                if (!run(static_cast<int>(t))) return 1;
            return 0;
        }
        auto many = [&] { return run(all) && sidebyside::SameBytes(result.string(), first.string()); };
        sidebyside::Compare("dose_merge",
                            Format("%d reports x %d voxels, %.0f MB of text",
                                   {static_cast<int64_t>(b.req.Processes.size()), EnvInt("VOREN_BENCH_VOXELS", 0),
                                    static_cast<double>(b.textBytes) / 1e6}),
                            sidebyside::kInProcess, {"ours, 1 thread", one},
                            {Format("ours, %d threads", {all}), many},
                            Format("ratio >= %.1f (60 %% efficiency)", {0.6 * all}), 0, 0, all);
        std::printf("  CPU time (user + system), median: %.2f s on 1 thread, %.2f s on %d threads\n",
                    sidebyside::Median(cpu[0]), sidebyside::Median(cpu[1]), all);
        // The same bytes read and parsed on 1 and on all threads with nothing else to do.
        const int64_t want = static_cast<int64_t>(b.req.Processes.size()) * EnvInt("VOREN_BENCH_VOXELS", 0);
        std::vector<double> cpuParsed[2];
        auto parsed = [&](int threads) {
            omp_set_num_threads(threads);
            const double c0 = CpuSeconds();
            const bool ok = ReadAndParse(b) == want;
            cpuParsed[threads == 1 ? 0 : 1].push_back(CpuSeconds() - c0);
            omp_set_num_threads(all);
            return ok;
        };
        sidebyside::Compare("dose_merge",
                            Format("machine ceiling of the row above (ideal %d): the same reports read and parsed, "
                                   "nothing merged",
                                   {all}),
                            sidebyside::kInProcess, {"1 thread", [&] { return parsed(1); }},
                            {Format("%d threads", {all}), [&] { return parsed(all); }});
        std::printf("  CPU time (user + system), median: %.2f s on 1 thread, %.2f s on %d threads\n",
                    sidebyside::Median(cpuParsed[0]), sidebyside::Median(cpuParsed[1]), all);
    }
    return sidebyside::ExitCode();
}

} // namespace

int main(int argc, char** argv) {
    benchutil::UseProgramWaitPolicy(argv);
    if (argc > 2 && std::string(argv[1]) == "--split-child") return SplitChild(argv[2]);
    if (argc > 2 && std::string(argv[1]) == "--merge-child")
        return MergeChild(argv[2], !(argc > 3 && std::string(argv[3]) == "nosync"));
    if (argc > 1 && std::string(argv[1]) == "--side-by-side") return SideBySide();
    if (argc > 2 && std::string(argv[1]) == "--prepare") {
        // The source and the folders, left for --split-child and --merge-child under a profiler.
        PsfBench b(argv[2]);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
