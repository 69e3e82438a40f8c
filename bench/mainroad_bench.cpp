// The program's main road as a user meets it, every row whole processes on
// both sides, interleaved with the order alternating, outputs checked by value:
// - load: the voxel files of a CT (".ctvb"), a binary dose ("-dose.bin") and a
//   CT-model dose report ("-dose.f0") read by the program's loaders in a child
//   process that checks a checksum of every loaded voxel, against cat of the
//   same file; and a project's volumes as "Plan and Dose" and "Dose
//   Evaluation" load them (CT, dose, uncertainty, structures) against cat of
//   the same files. Goal: at least 70 % of cat's speed (the dose report, whose
//   numbers are parsed: 30 %).
// - loader CPU time: the load alone (timed inside the child) of the CT, the
//   binary doses and the dose report on 1, 2, 4, 8 and 16 threads and on the
//   program's own choice; the threads that pay are the fewest within a tenth
//   of the best wall time. Goal: CPU time at the program's choice at most
//   1.2 x the CPU time of the same load on one thread.
// - startup: the program (VOREN project.vpj macro.vma) with a one-line macro
//   ("stop"). Goal: 45 ms.
// - simulate: the program running a 64-process simulation of the stand-in
//   engines (a batch: config.simu, then simulate) on a fresh project each
//   round; the program's own CPU time (every thread of it, not its engines')
//   per engine, read when it has exited and before it is reaped. Checked: the
//   run ends with 0 and the project records the segment simulated. Goal: at
//   most 10 ms per engine.
// - gamma: the program with the gamma macro on a project and another project
//   on the same grid (200 x 200 x 150 voxels of 2.5 mm, 3 %/3 mm global, 10 %
//   threshold) against plastimatch gamma on the two doses exported from the
//   projects as the program loads them. Checked: the same points analysed, our
//   pass rate never below plastimatch's default search and within 0.5 points
//   of its interpolating search (run once, not timed). Goal: 0.08 x
//   plastimatch's time; the peak resident memory of the same runs (each
//   started by bench_usage_child) at most 1.5 x plastimatch's.
// - dvh: cumulative DVHs of three structures on 10 M voxels through the
//   program's loaders (CT, dose, structures) in a child process against
//   plastimatch dvh on the exported dose and structure images. Checked: the
//   dose at nine volume levels of every structure within one bin of
//   plastimatch's. Goal: 0.20 x plastimatch's time.
//
// tools/bench.sh runs it with --side-by-side. VOREN_BENCH_ONLY=load,startup,
// simulate,gamma,dvh (any of them) runs those sections; VOREN_BENCH_DIR is the
// folder of the projects (default: the system's temporary folder);
// VOREN_BENCH_KEEP=1 keeps them; VOREN_BENCH_GAMMA_GRID=400x400x300 puts the
// gamma projects on that grid over the same extent; VOREN_BENCH_NO_INTERP=1
// leaves out plastimatch's interpolating search (not timed; an hour or more on
// that grid).
//
// Where the time goes (this 16-core guest, interleaved whole-process runs,
// medians, load 20-70; "before" is the code before these loaders):
// - New memory. A 4 KiB page written for the first time costs this guest
//   about 2 us (page zeroing and the host's page tables): 157 MB on one
//   thread about 80 ms, several times cat's whole read. Loaded volumes now
//   live in the program's own pages (the files used to be mapped privately,
//   which a file changed or truncated in place reached), so every load pays
//   for them: in pieces of 2 MiB, each faulted in (MADV_POPULATE_WRITE) and
//   read by one of up to eight threads. CT of 157 MB: 91 ms against 75 ms
//   mapped; cat of the file 43 ms. Advised huge pages would make the new
//   pages several times cheaper but stall when memory must be compacted (a
//   301 ms first write of 157 MB was seen beside 25 ms): left alone.
// - Binary doses: blocks of 256 KiB read and split on up to eight threads,
//   the extremes taken while the block is in the cache; a project's dose and
//   uncertainty in macro mode from one read. 96 MB 73 -> 50 ms, 160 MB
//   116 -> 73 ms (cat 20 and 26 ms).
// - A project's volumes as the windows load them: 222 -> 123 ms.
// - Start-up: the executable sets the OpenMP wait policy and loads the
//   program as a library, so the process no longer starts twice; windows a
//   batch never shows are made when the main window is first shown; tool
//   bar and style icons are drawn when first shown. 67 -> 46 ms (CPU 60 ->
//   43 ms, of which loading Qt and the program about 13 ms).
// - Gamma macro: the external dose moves instead of being copied, extremes
//   are not looked for again, the uncertainty cut finds them in its own pass.
//   604 -> 228 ms; plastimatch gamma 2.1 s on the same run (0.17 x at load
//   20-45; the analysis itself 20-30 ms on 16 threads).
// - DVHs: counted on all threads, summed from the counts to the same bits.
//   Through the loaders 279 -> 170 ms; plastimatch dvh 563 ms (0.26 x).
//
// Fresh pages, report parsing and the gamma macro's memory (this guest; the
// "before -> after" figures are this program's rows run by the code before
// these changes and by tools/bench.sh after them, back to back at load
// 1.8-6.3):
// - Fresh pages fought over one lock: the binary dose went to up to eight
//   threads in blocks of 16,384 voxels, sixteen of which share one 2 MiB
//   page-table page, so their first writes queued on its lock (perf of the
//   gamma macro: 25 % of its CPU time in the spin lock of the page-table
//   page, 45 % in MADV_POPULATE_WRITE). Each thread now takes whole 2 MiB
//   regions of every output volume (FillRegions), the gamma map is faulted
//   in the same way before the analysis, and the pieces go to the first
//   threads of the usual team (a team of eight after one of sixteen made the
//   run-time end eight threads and start them again for the next region).
//   The 160 MB dose alone, in a child, 1 / 2 / 4 / 8 / 16 threads: 69 / 50 /
//   20 / 13 / 13 ms, CPU 77 ms on the program's eight (the old code, whole
//   processes on 2 and 8 threads at load 9: 94 and 67 ms, CPU 143 and 351
//   ms; the new 91 and 44 ms, CPU 129 and 144 ms); whole processes
//   62.0 -> 32.8 ms, the 96 MB dose 44.1 -> 22.0 ms, the CT of 157 MB 61.7 ->
//   59.0 ms (cat 14.9 ms; it was read by regions already). Beyond eight
//   threads the faults contend in the page allocator: the CT 14.5 ms on 8,
//   14.7 ms on 16, so eight stay the most.
// - Dose reports: each piece of 1 MiB is read and parsed in place by one
//   thread (no serial read of 16 MiB pieces, no call through std::function
//   a line, the lines split and the column read in one pass, the short
//   decimal form read as the words are split); a piece is stored by its own
//   thread, or by the one that stores the piece before it when that one is
//   late, so no thread waits. CPU a line on one thread about 20 ns, 30 ns
//   with a call of ParseDouble and a pass of its own for the words
//   (ScanShortDecimal 40 %, the line split 30 %, the column 16 %); the
//   values are the same to the bit (30 M texts against the parser before).
//   The load alone on 1 / 2 / 4 / 8 / 16 threads 274 / 143 / 67 / 48 / 52
//   ms; the whole process 123.2 -> 67.1 ms against cat's 9.8-12.1 ms: 0.10
//   -> 0.15 of cat. The goal of 0.25 is missed at this load: the parse
//   alone of 6 M lines takes 25 ms warm on 16 threads, the voxels' fresh
//   pages 4-5 ms, the process and project 10 ms, while cat reads the 138 MB
//   from the page cache in 10 ms on one thread (at the load of the issue's
//   figures cat took 20-26 ms).
// - Gamma macro memory: the CT, dose, uncertainty, external dose and its
//   uncertainty, structure masks and gamma map (48 bytes a voxel) at once,
//   325 MiB peak against plastimatch's 124 MiB. Now the uncertainty test is
//   worked out ahead and the project's uncertainty freed (when it serves no
//   report), the CT is freed once the structures are read, the external
//   uncertainty serves only its cut, made while the binary file is read (it
//   is never held), and no gamma map is made (nothing in the macro reads it):
//   182 MiB (1.47 x); the same counts, console and DEX. A block kept back
//   for the next allocation of its size was tried: the constructors' buffers
//   that are freed unused became resident (229 MiB), so it was dropped.
// - Gamma macro time: the frees of the volumes' pages cost this guest about
//   10 ms per 48 MB on one thread (a process's exit returns them at once),
//   so the macro's volumes are released on a thread of their own at its
//   end: 237 -> 209 ms at load 25. With the fills: 237.9 -> 164.6 ms against
//   plastimatch's 2.0-2.1 s, 8.50 -> 12.91 x (plastimatch's own median
//   varies 1.3-2.1 s). What is left (perf): the start-up with the program's
//   dynamic symbols 45-55 ms, the loads 50 ms, the frees of the uncertainty
//   and the CT 15 ms, the structures 20 ms, the analysis 20 ms.
// - DVHs through the loaders: 124.8 -> 102.3 ms against plastimatch dvh's
//   554-599 ms, 4.44 -> 5.85 x.
//
// The children and the waits (interleaved whole processes, medians):
// - The benchmark programs and their children now set the program's OpenMP
//   wait policy themselves (benchutil::UseProgramWaitPolicy); run plainly,
//   the dose-report child used 0.70 s of CPU on 16 threads instead of 0.25 s
//   at load 95-105 (threads spinning between its parallel loops).
// - Dose reports: the threads ahead of the piece being stored used to spin
//   (std::this_thread::yield); they sleep on the front now, and the pieces
//   are 256 KiB (with 1 MiB, every thread faulted in buffers four times as
//   large). The load alone, 16 threads against 1 (CPU): 304 -> 249 ms
//   against 147 ms at load 85-98; 1 MiB pieces 201 ms, 256 KiB 169 ms
//   against 143 ms at load 60 (1.40 -> 1.18 x one thread's).
// - Gamma macro: a plain run (no extended analysis, report or region) reads
//   neither the structures nor the CT voxels, which serve only those; the
//   project's uncertainty serves only the run's uncertainty test, worked out
//   from the dose file (its uncertainties read again, checked against the
//   dose loaded) on a thread of its own while the external dose loads, so it
//   is never held. 200 x 200 x 150: 200 -> 168 ms against plastimatch's
//   1155 ms (load 20-26), 160 -> 122 ms (load 10); the same console, DEX and
//   counts. Peak memory at 400 x 400 x 300: 1215 -> 836 MiB against
//   plastimatch's 617 MiB (1.97 -> 1.35 x). What is left (perf, load 13):
//   the start-up 50-60 ms (its own row), the data-exchange file and console
//   copy written and synced at the start and the end 20-40 ms, the two loads
//   about 25 ms each, the analysis 15 ms; the volumes' frees (15 ms) run
//   beside the last writes.
#include "benchutil.h"
#include "mha.h"
#include "sidebyside.h"

#include "dose/CTVolume.h"
#include "dose/DVH.h"
#include "dose/DosVolume.h"
#include "dose/DoseReport.h"
#include "dose/ProjectVolumes.h"
#include "dose/StrucVolume.h"
#include "model/Format.h"
#include "model/Project.h"
#include "model/UiServices.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace voren;
using B = TVolume::Bounds;

// ---- checks

// A checksum of every value and its place that no order of summing changes:
// per block of 4096 values the sum of their bits (plus one) crossed with their
// place in the block, in 32-bit parts, then the blocks' sums crossed with the
// blocks' places. Cheap beside the load it checks.
template <class T> uint64_t Checksum(const T* p, int64_t n) {
    constexpr int64_t kBlock = 4096;
    constexpr int kParts = sizeof(T) / 2;
    uint64_t s = 0;
#pragma omp parallel for schedule(static) reduction(+ : s)
    for (int64_t b = 0; b < (n + kBlock - 1) / kBlock; ++b) {
        const int64_t first = b * kBlock, count = std::min(kBlock, n - first);
        uint32_t block = 0;
        const auto* q = reinterpret_cast<const uint16_t*>(p + first);
        for (int64_t i = 0; i < count * kParts; ++i) block += (uint32_t(q[i]) + 1) ^ uint32_t(i);
        s += (uint64_t(block) + 1) * (uint64_t(b) * 2 + 1);
    }
    return s;
}

std::string Hex(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
    return b;
}

std::string Slurp(const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteText(const fs::path& f, const std::string& text) {
    std::ofstream(f, std::ios::binary) << text;
}

// The text after `key` up to the end of its line; empty when missing.
std::string After(const std::string& text, const std::string& key) {
    const size_t at = text.find(key);
    if (at == std::string::npos) return {};
    const size_t from = at + key.size(), end = text.find('\n', from);
    return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// ---- the projects

struct Grid {
    int nx = 200, ny = 200, nz = 150;
    double res = 0.25;
    B Bounds() const {
        const double hx = nx * res / 2, hy = ny * res / 2, hz = nz * res / 2;
        return {-hx, hx, -hy, hy, -hz, hz};
    }
};

// What the parent knows of a project it wrote: checksums of its volumes.
struct Written {
    uint64_t ct = 0, dose = 0, unc = 0, masks = 0;
};

// A CT project: a water body with a lung and a bone, a Gaussian dose, its
// uncertainty (2 %, below any cut), and three structures (body, target, an
// organ beside it) with their contours.
struct Gauss {
    double amp, sx, sy, sz, dx = 0, dy = 0, dz = 0;
};

Written WriteProject(const fs::path& dir, const std::string& id, const Grid& g, const Gauss& dose0) {
    fs::create_directories(dir);
    const B b = g.Bounds();
    TCTVolume ct(dir.string(), id, b, g.nx, g.ny, g.nz, lbCT, 0, TCTVolume::Margin::None);
    TDosVolume dose(dir.string(), id, b, g.nx, g.ny, g.nz, kodRaw);
    TDosVolume unc(dir.string(), id, b, g.nx, g.ny, g.nz, kodSTU);
    TStrucVolume st(ct, dir.string(), id);
    const double hx = b.xMax, hy = b.yMax, hz = b.zMax;
    const Gauss G = dose0;
    const double s = std::min({G.sx, G.sy, G.sz});
#pragma omp parallel for schedule(static)
    for (int k = 0; k < g.nz; ++k)
        for (int j = 0; j < g.ny; ++j)
            for (int i = 0; i < g.nx; ++i) {
                const double x = b.xMin + (i + 0.5) * g.res, y = b.yMin + (j + 0.5) * g.res,
                             z = b.zMin + (k + 0.5) * g.res;
                const int64_t v = i + int64_t(j) * g.nx + int64_t(k) * g.nx * g.ny;
                const double body = x * x / (0.81 * hx * hx) + y * y / (0.49 * hy * hy);
                int16_t c = body <= 1 ? 1000 : 0;
                if (c && (x + 0.4 * hx) * (x + 0.4 * hx) + y * y < 0.04 * hx * hx) c = 300;
                if (c && (x - 0.5 * hx) * (x - 0.5 * hx) + y * y < 0.01 * hx * hx) c = 1800;
                ct.ct()[v] = c;
                const double X = x - G.dx, Y = y - G.dy, Z = z - G.dz;
                const double d = G.amp * std::exp(-0.5 * (X * X / (G.sx * G.sx) + Y * Y / (G.sy * G.sy) +
                                                          Z * Z / (G.sz * G.sz)));
                dose.dose()[v] = d;
                unc.dose()[v] = 0.02 * d;
                uint64_t m = 0;
                if (body <= 1 && std::fabs(z) < 0.9 * hz) m |= 1;
                if (x * x + y * y + z * z < 0.25 * s * s) m |= 2;
                const double ox = x - 0.6 * s, oy = y - 0.2 * s;
                if (ox * ox + oy * oy + z * z < 0.16 * s * s) m |= 4;
                st.masks()[v] = m;
            }
    ct.SetMaxMin();
    ct.SaveToFile();
    dose.SaveBinary(dir / (id + "-dose.bin"), unc);
    st.StrCount = 3;
    const char* names[] = {"BODY", "PTV", "ORGAN"};
    const char* types[] = {"EXTERNAL", "PTV", "ORGAN"};
    for (int n = 0; n < 3; ++n) {
        StructureItem& it = st.StrList[size_t(n)];
        it.ID = it.Name = names[n];
        it.ROIType = types[n];
        it.IsActive = true;
        it.ColorR = uint8_t(80 * n);
        it.ColorG = 200;
        it.ColorB = uint8_t(255 - 80 * n);
    }
    st.CreateContoursFromMasks(-1);
    st.SaveToFile();
    TProject p(id, "Main road " + id, (dir / (id + ".vpj")).string(), 1, 2);
    p.Id = id;
    p.Path = dir.string();
    p.Patient.Model = pmCT;
    auto& ph = p.Patient.Phantom;
    ph.Xmin = b.xMin, ph.Xmax = b.xMax, ph.Ymin = b.yMin, ph.Ymax = b.yMax, ph.Zmin = b.zMin, ph.Zmax = b.zMax;
    ph.Nx = g.nx, ph.Ny = g.ny, ph.Nz = g.nz;
    p.Linac().ResetFields(1);
    p.Linac().Field(0).weight = 1;
    p.Linac().Field(0).bdose = 200;
    p.Linac().nBeams = 1;
    p.Linac().PlanFractions = 2;
    p.ChangeStatus(Segments::s3, StatusCalculated, false); // the dose is the project's
    p.SaveToFile();
    const int64_t n = ct.VoxelCount();
    return {Checksum(ct.ct(), n), Checksum(dose.dose(), n), Checksum(unc.dose(), n), Checksum(st.masks(), n)};
}

// A CT-model project whose dose is the engine's text report ("-dose.f0"):
// the grid, CT and structures of `from`, the dose of `from`'s binary file.
// The checksum of the doses as the report holds them.
uint64_t WriteTextDoseProject(const fs::path& dir, const std::string& from, const std::string& id, const Grid& g) {
    for (const char* ext : {".ctvh", ".ctvb"})
        fs::copy_file(dir / (from + ext), dir / (id + ext), fs::copy_options::overwrite_existing);
    const B b = g.Bounds();
    TDosVolume d(dir.string(), from, b, g.nx, g.ny, g.nz, kodRaw), u(dir.string(), from, b, g.nx, g.ny, g.nz, kodSTU);
    d.LoadFromFile();
    u.LoadFromFile();
    const int64_t n = d.VoxelCount();
    std::vector<double> dv(d.dose(), d.dose() + n), uv(u.dose(), u.dose() + n), back(size_t(n), 0.0);
    DoseReportGrid rg{g.nx, g.ny, g.nz, b.xMin, b.yMin, b.zMin, g.res, g.res, g.res};
    WriteCTDoseReport(dir / (id + "-dose.f0"), rg, dv, uv, 1000000);
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; ++i) ParseDouble(Format("%3.6e", {dv[size_t(i)]}), back[size_t(i)]);
    TProject p("", "", "", 1, 2);
    p.LoadFromFile(dir / (from + ".vpj"));
    p.Id = id;
    p.Name = "Main road " + id;
    p.Filename = (dir / (id + ".vpj")).string();
    p.SaveToFile();
    return Checksum(back.data(), n);
}

// ---- child modes (each a whole process of its own)

// Process CPU time (user + system), seconds.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Runs a load; when VOREN_BENCH_LOAD_TIMES names a file, appends the load's
// own wall and CPU time (seconds) to it.
void TimedLoad(const std::function<void()>& load) {
    const char* times = std::getenv("VOREN_BENCH_LOAD_TIMES");
    const double c0 = CpuSeconds(), t0 = sidebyside::Now();
    load();
    const double wall = sidebyside::Now() - t0, cpu = CpuSeconds() - c0;
    if (times && *times)
        if (std::FILE* f = std::fopen(times, "a")) {
            std::fprintf(f, "%.6f %.6f\n", wall, cpu);
            std::fclose(f);
        }
}

// Loads a CT's voxel file; 0 when the checksum of every voxel is `want`.
int LoadCtChild(const fs::path& dir, const std::string& id, const std::string& want) {
    TVolume v(dir.string(), id);
    TimedLoad([&] { v.LoadFromFile(); });
    if (v.Error != 0 || !v.ct()) return 2;
    return Hex(Checksum(v.ct(), v.VoxelCount())) == want ? 0 : 1;
}

// Loads a project's dose as the program does (the first result file found on
// the grid of its CT header); 0 when the checksum of every voxel is `want`.
int LoadDoseChild(const fs::path& vpj, const std::string& want) {
    TProject p("", "", "", 1, 2);
    if (!p.LoadFromFile(vpj)) return 3;
    const ProjectVolumeInfo info = VolumeInfoOf(p);
    TDosVolume d(info.Path, info.Id, info.Grid, info.Nx, info.Ny, info.Nz, kodRaw);
    d.LoadInfo = DoseLoadInfo{info.Model, info.FieldWeights};
    TimedLoad([&] { d.LoadFromFile(); });
    if (d.Error != 0 || !d.dose()) return 2;
    return Hex(Checksum(d.dose(), d.VoxelCount())) == want ? 0 : 1;
}

// Loads a project's volumes as "Dose Evaluation" and "Plan and Dose" do: CT,
// dose and uncertainty (its cut), structures, the mean uncertainty; 0 when
// every checksum is the one given (ct, dose, unc, masks).
int LoadProjectChild(const fs::path& vpj, const std::vector<std::string>& want) {
    TProject p("", "", "", 1, 2);
    if (!p.LoadFromFile(vpj) || want.size() != 4) return 3;
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> d, u;
    std::unique_ptr<TStrucVolume> s;
    bool lct = true, ld = true, lu = true;
    if (!LoadProjectVolumes(p, ct, d, u, lct, ld, lu, 0.7, 0) || !ct || !d || !u) return 2;
    if (!LoadStructureVolume(p, s, ct.get()) || !s) return 2;
    if (!(u->ComputeSigma(*d) > 0)) return 1;
    const int64_t n = ct->VoxelCount();
    const std::string got[] = {Hex(Checksum(ct->ct(), n)), Hex(Checksum(d->dose(), n)), Hex(Checksum(u->dose(), n)),
                               Hex(Checksum(s->masks(), n))};
    for (size_t i = 0; i < 4; ++i)
        if (got[i] != want[i]) return 1;
    return 0;
}

// The volume levels (per cent) at which the DVHs are compared.
constexpr double kLevels[] = {98, 95, 90, 75, 50, 25, 10, 5, 2};

// The dose at which a cumulative DVH (volume per cent at the lower edge of
// each bin of width `bin`) falls to `level`, interpolated along the bin.
double DoseAtLevel(const std::vector<double>& volume, double bin, double level) {
    for (size_t j = 1; j < volume.size(); ++j)
        if (volume[j] < level && volume[j - 1] >= level)
            return bin * (double(j - 1) + (volume[j - 1] - level) / (volume[j - 1] - volume[j]));
    return bin * double(volume.size());
}

// DVHs through the program's loaders: CT, dose, structures, cumulative DVHs
// in per cent; writes the bin width and, per structure, its ID and the doses
// at kLevels to `out`.
int DvhChild(const fs::path& vpj, const fs::path& out) {
    TProject p("", "", "", 1, 2);
    if (!p.LoadFromFile(vpj)) return 3;
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> d, u;
    std::unique_ptr<TStrucVolume> s;
    bool lct = true, ld = true, lu = false;
    if (!LoadProjectVolumes(p, ct, d, u, lct, ld, lu, 0, 0) || !ct || !d) return 2;
    if (!LoadStructureVolume(p, s, ct.get()) || !s) return 2;
    DVHArray dvh;
    const int32_t count = ComputeDVHs(*d, *s, dvh, dmCumulative, false, true, 0, false);
    if (count <= 0) return 2;
    std::string text = Format("bin %.17g\n", {dvh[0]->wsetup.xbin});
    for (int32_t c = 0; c < count; ++c) {
        const TDoseCurve& curve = *dvh[size_t(c)];
        const std::vector<double> v(curve.pDose.begin(), curve.pDose.begin() + curve.Count);
        text += s->StrList[size_t(curve.tag)].ID;
        for (double level : kLevels) text += Format(" %.6f", {DoseAtLevel(v, curve.wsetup.xbin, level)});
        text += "\n";
    }
    WriteText(out, text);
    return 0;
}

// ---- the comparisons

struct Bench {
    fs::path dir, bin, voren;
    std::map<std::string, Written> written;
    Grid gamma, dvh;
};

bool Only(const char* section) {
    const char* o = std::getenv("VOREN_BENCH_ONLY");
    if (!o || !*o) return true;
    return ("," + std::string(o) + ",").find("," + std::string(section) + ",") != std::string::npos;
}

std::string Mb(const fs::path& f) {
    std::error_code ec;
    return Format("%.0f MB", {double(fs::file_size(f, ec)) / 1e6});
}

// Runs a program (an argument vector, never a shell) with its standard output
// and error to `out` (discarded when empty); true when it exits with 0. Its
// peak resident memory (KiB) goes to `peakKb`. The program is started by the
// small bench_usage_child: a process's peak memory counts that of the image it
// replaced, and a program started from this benchmark would show the
// benchmark's own.
bool RunPeak(const fs::path& bin, const std::vector<std::string>& args, const std::string& out,
             long& peakKb) {
    const fs::path usage = fs::temp_directory_path() / ("voren-usage-" + std::to_string(getpid()) + ".txt");
    std::vector<std::string> all = {(bin / "bench_usage_child").string(), usage.string(), out};
    all.insert(all.end(), args.begin(), args.end());
    std::error_code ec;
    fs::remove(usage, ec);
    const bool ok = sidebyside::Run(all, false);
    peakKb = 0;
    std::ifstream(usage) >> peakKb;
    fs::remove(usage, ec);
    return ok && peakKb > 0;
}

// Sets an environment variable for the children (unsets it for nullptr) and
// puts the old value back when it goes.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            ::setenv(name_.c_str(), old_.c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    bool had_ = false;
};

// The loaders' own time: each child times the load alone (wall and CPU time,
// see TimedLoad) on 1, 2, 4, 8 and 16 threads and on the program's own
// choice, five rounds, the order turned each round, medians. The threads that
// pay: the fewest whose median wall time is within a tenth of the best one.
// The CPU time of a load counts every thread of the process while it runs,
// waiting ones too (a thread that spins while it waits burns CPU time, one
// that sleeps none). Goal: the CPU time at the program's choice at most 1.2 x
// the CPU time of the same load on one thread (all that more threads add is
// waiting and contention); beside it the threads that pay.
void LoaderCpu(const Bench& b, const std::string& what, const std::vector<std::string>& child) {
    const int counts[] = {1, 2, 4, 8, 16, 0}; // 0: the program's own choice
    std::map<int, std::vector<double>> wall, cpu;
    const fs::path times = b.dir / "load-times.txt";
    bool ok = true;
    const std::string loadBefore = sidebyside::LoadAverage();
    for (int r = 0; r < sidebyside::Repeats(); ++r)
        for (size_t n = 0; n < std::size(counts); ++n) {
            const int t = counts[r % 2 ? std::size(counts) - 1 - n : n];
            std::error_code ec;
            fs::remove(times, ec);
            const std::string threads = std::to_string(t);
            ScopedEnv file("VOREN_BENCH_LOAD_TIMES", times.c_str());
            ScopedEnv omp("OMP_NUM_THREADS", t > 0 ? threads.c_str() : nullptr);
            double w = 0, c = 0;
            if (!sidebyside::RunSelf(child) || !(std::ifstream(times) >> w >> c)) {
                ok = false;
                continue;
            }
            wall[t].push_back(w);
            cpu[t].push_back(c);
        }
    if (!ok) {
        sidebyside::Fail("mainroad: loader CPU time, " + what + ": a load failed or gave other voxels");
        return;
    }
    double best = 1e30;
    for (int t : counts)
        if (t > 0) best = std::min(best, sidebyside::Median(wall[t]));
    int pay = 16;
    std::string byThreads;
    for (int t : counts) {
        if (t == 0) continue;
        const double w = sidebyside::Median(wall[t]);
        if (w <= 1.1 * best) pay = std::min(pay, t);
        byThreads += Format("%s%d: %s", {byThreads.empty() ? "" : ", ", t, sidebyside::Ms(w)});
    }
    const double w0 = sidebyside::Median(wall[0]), c0 = sidebyside::Median(cpu[0]);
    const double c1 = sidebyside::Median(cpu[1]);
    const std::string figure =
        Format("CPU %s = %.2f x one thread's %s (wall %s, CPU = %.2f x wall); threads that pay %d (wall by "
               "threads %s; load %s)",
               {sidebyside::Ms(c0), c1 > 0 ? c0 / c1 : 0.0, sidebyside::Ms(c1), sidebyside::Ms(w0), c0 / w0, pay,
                byThreads, loadBefore});
    sidebyside::Judge("mainroad", "loader CPU time, " + what, "in-process (the load alone, timed in a child)",
                      figure, "CPU <= 1.2 x one thread's CPU", c1 > 0 && c0 <= 1.2 * c1);
}

void Loads(Bench& b) {
    // A CT of 512 x 512 x 300 (157 MB), as the CT import leaves it.
    const fs::path dir = b.dir / "ct";
    fs::create_directories(dir);
    uint64_t ctSum = 0;
    {
        TVolume v(dir.string(), "CT", B{-25.6, 25.6, -15, 15, -25.6, 25.6}, 512, 300, 512, lbCT);
        for (int64_t n = 0; n < v.VoxelCount(); ++n) v.ct()[n] = int16_t((n * 7919) % 4001 - 1000);
        v.SaveToFile();
        ctSum = Checksum(v.ct(), v.VoxelCount());
    }
    const fs::path ctvb = dir / "CT.ctvb";
    const std::string self = "/proc/self/exe";
    sidebyside::Compare("mainroad", "CT voxel file (\".ctvb\") into the volume's buffer, " + Mb(ctvb),
                        sidebyside::kProcesses, {"cat > /dev/null", [&] { return sidebyside::Run({"cat", ctvb.string()}); }},
                        {"ours: load, checksum of every voxel",
                         [&] { return sidebyside::RunSelf({"--load-ct", dir.string(), "CT", Hex(ctSum)}); }},
                        "ratio >= 0.7", 0, 1);
    LoaderCpu(b, "CT voxel file, " + Mb(ctvb), {"--load-ct", dir.string(), "CT", Hex(ctSum)});
    // The binary dose of the gamma project (96 MB) and of the DVH project (160 MB).
    for (const char* id : {"REF", "DVH"}) {
        const fs::path bin = b.dir / id / (std::string(id) + "-dose.bin");
        const fs::path vpj = b.dir / id / (std::string(id) + ".vpj");
        const std::string want = Hex(b.written[id].dose);
        sidebyside::Compare("mainroad", "binary dose (\"-dose.bin\") into the dose volume, " + Mb(bin),
                            sidebyside::kProcesses,
                            {"cat > /dev/null", [&] { return sidebyside::Run({"cat", bin.string()}); }},
                            {"ours: load, checksum of every voxel",
                             [&] { return sidebyside::RunSelf({"--load-dose", vpj.string(), want}); }},
                            "ratio >= 0.7", 0, 1);
        LoaderCpu(b, "binary dose, " + Mb(bin), {"--load-dose", vpj.string(), want});
    }
    // The engine's text report of a CT-model dose, 200 x 200 x 150 voxels.
    {
        const fs::path f0 = b.dir / "REF" / "F0-dose.f0", vpj = b.dir / "REF" / "F0.vpj";
        const std::string want = Hex(b.written["F0"].dose);
        sidebyside::Compare("mainroad", "dose report (\"-dose.f0\") into the dose volume, " + Mb(f0),
                            sidebyside::kProcesses,
                            {"cat > /dev/null",
                             [&] {
                                 return sidebyside::Run({"cat", f0.string()});
                             }},
                            {"ours: load, checksum of every voxel",
                             [&] {
                                 return sidebyside::RunSelf({"--load-dose", vpj.string(), want});
                             }},
                            "ratio >= 0.3", 0, 1);
        LoaderCpu(b, "dose report, " + Mb(f0), {"--load-dose", vpj.string(), want});
    }
    // A project's volumes as the two windows load them: the dose file is read
    // twice (dose, then uncertainty).
    {
        const fs::path p = b.dir / "REF";
        const std::vector<std::string> files = {(p / "REF.ctvb").string(), (p / "REF-dose.bin").string(),
                                                (p / "REF-dose.bin").string(), (p / "REF.stb").string(),
                                                (p / "REF.con").string()};
        std::vector<std::string> cat = {"cat"};
        cat.insert(cat.end(), files.begin(), files.end());
        const Written& w = b.written["REF"];
        std::vector<std::string> child = {"--load-project", (p / "REF.vpj").string(), Hex(w.ct), Hex(w.dose),
                                          Hex(w.unc), Hex(w.masks)};
        sidebyside::Compare("mainroad",
                            "a project's volumes as \"Dose Evaluation\" and \"Plan and Dose\" load them (CT, dose, "
                            "uncertainty, structures; 200 x 200 x 150)",
                            sidebyside::kProcesses, {"cat of the same files > /dev/null", [&] { return sidebyside::Run(cat); }},
                            {"ours: load, checksums of every voxel", [&] { return sidebyside::RunSelf(child); }},
                            "ratio >= 0.7", 0, 1);
    }
}

// The program with the project and macro of `dir`; its console in `out`.
bool RunVoren(const Bench& b, const std::string& vpj, const std::string& vma, const fs::path& out) {
    return sidebyside::RunTo({b.voren.string(), vpj, vma}, out.string());
}

void Startup(Bench& b) {
    const fs::path dir = b.dir / "REF", out = b.dir / "stop-console.txt";
    sidebyside::Compare("mainroad", "start-up: a batch with a one-line macro (\"stop\")", sidebyside::kProcesses, {},
                        {"VOREN REF.vpj stop.vma",
                         [&] {
                             return RunVoren(b, (dir / "REF.vpj").string(), (dir / "stop.vma").string(), out) &&
                                    Slurp(out).find("Macro END") != std::string::npos;
                         }},
                        "ours <= 45 ms", 0, 1);
}

// The program's own CPU time (user and system time of all its threads, not
// its children's) for one run of `args`, its output discarded: read from its
// /proc entry once it has exited, before it is reaped. False when it could
// not be started or did not exit with 0.
bool OwnCpu(const std::vector<std::string>& args, double& seconds) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (started != 0) return false;
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0)
        if (errno != EINTR) return false;
    const std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    // The fields after the command's closing parenthesis: the state first,
    // user time 12th, system time 13th (clock ticks).
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(stat.substr(close + 1));
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    int64_t user = 0, system = 0;
    if (f.size() < 13 || !ParseInt64(f[11], user) || !ParseInt64(f[12], system)) return false;
    seconds = double(user + system) / double(::sysconf(_SC_CLK_TCK));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Simulate(Bench& b) {
    constexpr int kEngines = 64;
    const std::string what = Format("a batch simulation of %d stand-in engines (config.simu, simulate), the "
                                    "program's own CPU time per engine, a fresh project each round",
                                    {int64_t(kEngines)});
    ScopedEnv scale("STANDIN_TIME_SCALE", "0.01");
    std::vector<double> perEngine, wall;
    bool ok = true;
    const std::string loadBefore = sidebyside::LoadAverage();
    for (int r = 0; r < sidebyside::Repeats() && ok; ++r) {
        const fs::path dir = b.dir / "SIM" / std::to_string(r);
        fs::create_directories(dir);
        WriteText(dir / "empty.vma", "");
        const fs::path vpj = dir / "p.vpj";
        ok = RunVoren(b, vpj.string(), (dir / "empty.vma").string(), dir / "new.txt");
        std::string text = Slurp(vpj);
        const std::string from = "histories=1000000000", to = "histories=200000";
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        WriteText(vpj, text);
        WriteText(dir / "m.vma", Format("config.simu \\seg=s1 \\histories=%d \\cpus=%d \\refresh=30\nsimulate\n",
                                        {int64_t(2000 * kEngines), int64_t(kEngines)}));
        double cpu = 0;
        const double t0 = sidebyside::Now();
        ok = ok && OwnCpu({b.voren.string(), vpj.string(), (dir / "m.vma").string()}, cpu) &&
             Slurp(vpj).find("SEGMENT(1)simulated=1") != std::string::npos;
        wall.push_back(sidebyside::Now() - t0);
        perEngine.push_back(cpu / kEngines);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    if (!ok) {
        sidebyside::Fail("mainroad: " + what + ": a run failed or left the segment unsimulated");
        return;
    }
    const double m = sidebyside::Median(perEngine);
    const auto [lo, hi] = std::minmax_element(perEngine.begin(), perEngine.end());
    sidebyside::Judge("mainroad", what, "whole processes (the program's own CPU time)",
                      Format("%.1f ms per engine (rounds %.1f-%.1f ms; run %s median; load %s)",
                             {1000 * m, 1000 * *lo, 1000 * *hi, sidebyside::Ms(sidebyside::Median(wall)), loadBefore}),
                      "<= 10 ms per engine", m <= 0.010);
}

// plastimatch gamma on the exported doses; its pass rate and analysed count
// (and its peak resident memory, KiB, when asked).
bool Plastimatch(const fs::path& dir, bool interp, double& rate, int64_t& analysed, const fs::path& bin = {},
                 long* peakKb = nullptr) {
    std::vector<std::string> args = {"plastimatch", "gamma", "--ref-only-threshold", "--analysis-threshold", "0.1",
                                     "--dose-tolerance", "0.03", "--dta-tolerance", "3", "--output-text",
                                     (dir / "gamma.txt").string(), (dir / "ref.mha").string(),
                                     (dir / "cmp.mha").string()};
    if (interp) args.insert(args.begin() + 2, "--interp-search");
    fs::remove(dir / "gamma.txt");
    if (!(peakKb ? RunPeak(bin, args, "", *peakKb) : sidebyside::Run(args))) return false;
    const std::string t = Slurp(dir / "gamma.txt");
    const std::string r = After(t, "pass_rate(%)\t"), a = After(t, "number_of_analysis_voxels\t");
    return ParseDouble(r, rate) && ParseInt64(a, analysed);
}

void ExportDose(const fs::path& vpj, const fs::path& mha) {
    TProject p("", "", "", 1, 2);
    p.LoadFromFile(vpj);
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> d, u;
    bool lct = true, ld = true, lu = true;
    LoadProjectVolumes(p, ct, d, u, lct, ld, lu, 0.7, 0);
    if (!d) return;
    // 32-bit floats: plastimatch gamma (1.9) fails on 64-bit MetaImage doses.
    std::vector<float> v(size_t(d->VoxelCount()));
    for (size_t n = 0; n < v.size(); ++n) v[n] = float(d->dose()[n]);
    benchmha::WriteMha(*d, v, "MET_FLOAT", mha);
}

void Gamma(Bench& b) {
    const fs::path dir = b.dir / "REF", pm = b.dir / "gamma-pm";
    fs::create_directories(pm);
    ExportDose(dir / "REF.vpj", pm / "ref.mha");
    ExportDose(dir / "EXT.vpj", pm / "cmp.mha");
    const std::string work = Format("3D gamma 3 %%/3 mm global, 10 %% threshold, %dx%dx%d at %.1f mm, two projects",
                                    {b.gamma.nx, b.gamma.ny, b.gamma.nz, 10 * b.gamma.res});
    if (benchutil::RunQuiet({"plastimatch", "--version"}) < 0) {
        sidebyside::Note("mainroad", work + ": plastimatch not found, not compared");
        return;
    }
    double interpRate = -1;
    int64_t interpAnalysed = -1;
    // VOREN_BENCH_NO_INTERP=1 leaves out the interpolating search (on fine
    // grids it takes an hour or more; the other checks stay).
    const char* noInterp = std::getenv("VOREN_BENCH_NO_INTERP");
    const bool withInterp = !(noInterp && std::string(noInterp) == "1");
    const double t0 = sidebyside::Now();
    if (withInterp && !Plastimatch(pm, true, interpRate, interpAnalysed))
        sidebyside::Fail("mainroad: plastimatch gamma --interp-search gave no result");
    const double interpSecs = sidebyside::Now() - t0;
    double rate = -1, oursRate = -1;
    int64_t analysed = -1, oursAnalysed = -1, oursPassed = -1;
    const fs::path out = b.dir / "gamma-console.txt";
    // Peak resident memory of every timed run, MiB.
    std::vector<double> oursPeak, theirPeak;
    auto ours = [&] {
        long kb = 0;
        if (!RunPeak(b.bin, {b.voren.string(), (dir / "REF.vpj").string(), (dir / "gamma.vma").string()},
                     out.string(), kb))
            return false;
        oursPeak.push_back(double(kb) / 1024);
        const std::string t = Slurp(out);
        return ParseInt64(After(t, "Points analized: "), oursAnalysed) &&
               ParseInt64(After(t, "Points passing the criteria: "), oursPassed) &&
               ParseDouble(After(t, "Gamma pass rate [%]: "), oursRate);
    };
    // Checked on every run: the same points analysed by both, ours passing no
    // fewer than plastimatch's default search and within 0.5 points of its
    // interpolating search.
    auto checked = [&] {
        if (!ours()) return false;
        const double exact = oursAnalysed > 0 ? 100.0 * double(oursPassed) / double(oursAnalysed) : -1;
        const bool counts = analysed < 0 || oursAnalysed == analysed;
        const bool low = rate < 0 || exact >= rate;
        const bool near = interpRate < 0 || std::fabs(exact - interpRate) <= 0.5;
        if (!counts || !low || !near)
            std::printf("  ours %lld of %lld (%.3f %%); plastimatch %lld, %.3f %%; --interp-search %.3f %%\n",
                        static_cast<long long>(oursPassed), static_cast<long long>(oursAnalysed), exact,
                        static_cast<long long>(analysed), rate, interpRate);
        return counts && low && near;
    };
    sidebyside::Compare("mainroad", work, sidebyside::kProcesses,
                        {"plastimatch gamma (default search)",
                         [&] {
                             long kb = 0;
                             const bool ok = Plastimatch(pm, false, rate, analysed, b.bin, &kb);
                             theirPeak.push_back(double(kb) / 1024);
                             return ok;
                         }},
                        {"VOREN REF.vpj gamma.vma", checked}, "ratio >= 12.5", 0, 1);
    // The peak resident memory of the same runs (bench_usage_child), medians.
    {
        const double o = sidebyside::Median(oursPeak), t = sidebyside::Median(theirPeak);
        const std::string figure =
            Format("ours %.0f MiB, plastimatch %.0f MiB: %.2f x", {o, t, t > 0 ? o / t : 0});
        sidebyside::Judge("mainroad", "peak resident memory of the gamma runs above (" + work + ")",
                          sidebyside::kProcesses, figure, "ours <= 1.5 x plastimatch's",
                          t > 0 && o <= 1.5 * t);
    }
    const double exact = oursAnalysed > 0 ? 100.0 * double(oursPassed) / double(oursAnalysed) : -1;
    const std::string counts =
        withInterp ? Format("points analysed: ours %d, plastimatch %d; pass rate: ours %.3f %% (%d), plastimatch "
                            "%.3f %%, with --interp-search %.3f %% (%d analysed, %.1f s, once, not timed)",
                            {oursAnalysed, analysed, exact, oursPassed, rate, interpRate, interpAnalysed, interpSecs})
                   : Format("points analysed: ours %d, plastimatch %d; pass rate: ours %.3f %% (%d), plastimatch "
                            "%.3f %%; --interp-search not run (VOREN_BENCH_NO_INTERP=1)",
                            {oursAnalysed, analysed, exact, oursPassed, rate});
    sidebyside::Note("mainroad", counts);
}

void Dvh(Bench& b) {
    const fs::path dir = b.dir / "DVH", pm = b.dir / "dvh-pm";
    fs::create_directories(pm);
    const std::string work =
        Format("cumulative DVHs, 3 structures, %dx%dx%d = %.0f M voxels, through the program's loaders",
               {b.dvh.nx, b.dvh.ny, b.dvh.nz, 1e-6 * double(b.dvh.nx) * b.dvh.ny * b.dvh.nz});
    if (benchutil::RunQuiet({"plastimatch", "--version"}) < 0) {
        sidebyside::Note("mainroad", work + ": plastimatch not found, not compared");
        return;
    }
    // Our bin width first (from one run), then plastimatch's images on the
    // same voxels with that bin width.
    const fs::path ours = b.dir / "dvh-ours.txt";
    if (!sidebyside::RunSelf({"--dvh-child", (dir / "DVH.vpj").string(), ours.string()})) {
        sidebyside::Fail("mainroad: the DVH child failed");
        return;
    }
    double bin = 0;
    ParseDouble(After(Slurp(ours), "bin "), bin);
    int32_t bins = 0;
    {
        TProject p("", "", "", 1, 2);
        p.LoadFromFile(dir / "DVH.vpj");
        std::unique_ptr<TCTVolume> ct;
        std::unique_ptr<TDosVolume> d, u;
        std::unique_ptr<TStrucVolume> s;
        bool lct = true, ld = true, lu = false;
        LoadProjectVolumes(p, ct, d, u, lct, ld, lu, 0, 0);
        LoadStructureVolume(p, s, ct.get());
        if (!d || !s) {
            sidebyside::Fail("mainroad: the DVH project does not load");
            return;
        }
        std::vector<double> dose(d->dose(), d->dose() + d->VoxelCount());
        std::vector<uint32_t> ss(size_t(s->VoxelCount()));
        for (size_t n = 0; n < ss.size(); ++n) ss[n] = uint32_t(s->masks()[n]);
        benchmha::WriteMha(*d, dose, "MET_DOUBLE", pm / "dose.mha");
        benchmha::WriteMha(*d, ss, "MET_UINT", pm / "ss.mha");
        WriteText(pm / "ss.txt", "0|255 0 0|BODY\n1|0 255 0|PTV\n2|0 0 255|ORGAN\n");
        bins = int32_t(std::ceil(d->fMax / bin)) + 2;
    }
    const std::vector<std::string> args = {"plastimatch", "dvh", "--input-ss-img", (pm / "ss.mha").string(),
                                           "--input-ss-list", (pm / "ss.txt").string(), "--input-dose",
                                           (pm / "dose.mha").string(), "--output-csv", (pm / "dvh.csv").string(),
                                           "--cumulative", "--bin-width", Format("%.17g", {bin}), "--num-bins",
                                           Format("%d", {bins})};
    // plastimatch's CSV: a header, then per bin its dose (Gy) and the volume
    // of each structure at or above it, as a fraction of the structure.
    auto levels = [&](std::map<std::string, std::vector<double>>& at) {
        std::ifstream in(pm / "dvh.csv");
        std::string line;
        std::vector<std::string> names;
        std::map<std::string, std::vector<double>> volume;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::vector<std::string> cells;
            std::stringstream ss(line);
            for (std::string c; std::getline(ss, c, ',');) cells.push_back(c);
            if (names.empty()) {
                for (size_t i = 1; i < cells.size(); ++i) names.push_back(cells[i]);
                continue;
            }
            for (size_t i = 1; i < cells.size() && i <= names.size(); ++i) {
                double v = 0;
                ParseDouble(cells[i], v);
                volume[names[i - 1]].push_back(100 * v);
            }
        }
        for (auto& [name, v] : volume) {
            std::vector<double> doses;
            for (double level : kLevels) doses.push_back(DoseAtLevel(v, bin, level));
            at[name] = doses;
        }
        return !at.empty();
    };
    std::map<std::string, std::vector<double>> theirs;
    std::string worst;
    auto plastimatch = [&] {
        theirs.clear();
        return sidebyside::Run(args) && levels(theirs);
    };
    // Every structure's doses at the nine levels within one bin of plastimatch's.
    auto checked = [&] {
        if (!sidebyside::RunSelf({"--dvh-child", (dir / "DVH.vpj").string(), ours.string()})) return false;
        std::stringstream in(Slurp(ours));
        std::string line;
        std::getline(in, line);
        int structures = 0;
        double most = 0;
        while (std::getline(in, line)) {
            std::stringstream ss(line);
            std::string id;
            ss >> id;
            const auto t = theirs.find(id);
            if (t == theirs.end()) return false;
            for (size_t i = 0; i < std::size(kLevels); ++i) {
                std::string w;
                double d = 0;
                if (!(ss >> w) || !ParseDouble(w, d)) return false;
                most = std::max(most, std::fabs(d - t->second[i]));
            }
            ++structures;
        }
        worst = Format("largest difference at the nine levels %.3f Gy (bin %.3f Gy)", {most, bin});
        return structures == 3 && most <= bin;
    };
    if (!plastimatch()) {
        sidebyside::Fail("mainroad: plastimatch dvh gave no result");
        return;
    }
    sidebyside::Compare("mainroad", work, sidebyside::kProcesses, {"plastimatch dvh", plastimatch},
                        {"ours: loaders + DVHs", checked}, "ratio >= 5", 0, 1);
    sidebyside::Note("mainroad", "DVH values: " + worst);
}

int SideBySide() {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    Bench b;
    const char* where = std::getenv("VOREN_BENCH_DIR");
    b.dir = fs::path(where && *where ? where : fs::temp_directory_path().string()) /
            ("voren-mainroad-" + std::to_string(getpid()));
    b.bin = fs::read_symlink("/proc/self/exe").parent_path();
    b.voren = b.bin / "VOREN";
    fs::create_directories(b.dir / "xdg");
    ::chmod((b.dir / "xdg").c_str(), 0700);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("VOREN_APPDIR", (b.bin.parent_path() / "programfolder").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (b.dir / "xdg").c_str(), 1);
    b.dvh = Grid{250, 250, 160, 0.2};
    // VOREN_BENCH_GAMMA_GRID=NXxNYxNZ: the gamma projects on that grid, over
    // the same extent (finer or coarser voxels).
    if (const char* g = std::getenv("VOREN_BENCH_GAMMA_GRID"); g && *g) {
        int nx = 0, ny = 0, nz = 0;
        if (std::sscanf(g, "%dx%dx%d", &nx, &ny, &nz) == 3 && nx > 0 && ny > 0 && nz > 0)
            b.gamma = Grid{nx, ny, nz, b.gamma.res * b.gamma.nx / nx};
    }
    bool loads = Only("load"), startup = Only("startup"), gamma = Only("gamma"), dvh = Only("dvh"),
         simulate = Only("simulate");
    if (loads || startup || gamma) {
        // The doses of the gamma benchmark: the other one a little higher,
        // wider along x and shifted by a fraction of a voxel.
        b.written["REF"] = WriteProject(b.dir / "REF", "REF", b.gamma, {2.0, 8, 6, 7});
        b.written["EXT"] = WriteProject(b.dir / "REF", "EXT", b.gamma, {2.03, 8.2, 6, 7, 0.2, -0.1, 0.1});
        WriteText(b.dir / "REF" / "stop.vma", "stop\n");
        WriteText(b.dir / "REF" / "gamma.vma",
                  "gamma \\voren \\deltadose=3 \\dta=0.3 \\threshold=10 \\unc=70 \\ethreshold=0\n");
    }
    if (loads || dvh) b.written["DVH"] = WriteProject(b.dir / "DVH", "DVH", b.dvh, {60.0, 12.6, 12.6, 12.6});
    if (loads) b.written["F0"].dose = WriteTextDoseProject(b.dir / "REF", "REF", "F0", b.gamma);
    if ((startup || gamma || simulate) && !fs::exists(b.voren)) {
        sidebyside::Fail("mainroad: the program is not built beside the benchmark (" + b.voren.string() + ")");
        startup = gamma = simulate = false;
    }
    if (loads) Loads(b);
    if (startup) Startup(b);
    if (simulate) Simulate(b);
    if (gamma) Gamma(b);
    if (dvh) Dvh(b);
    const char* keep = std::getenv("VOREN_BENCH_KEEP");
    std::error_code ec;
    if (!keep || std::string(keep) != "1") fs::remove_all(b.dir, ec);
    return sidebyside::ExitCode();
}

} // namespace

int main(int argc, char** argv) {
    benchutil::UseProgramWaitPolicy(argv);
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--load-ct" && argc > 4) return LoadCtChild(argv[2], argv[3], argv[4]);
    if (mode == "--load-dose" && argc > 3) return LoadDoseChild(argv[2], argv[3]);
    if (mode == "--load-project" && argc > 6)
        return LoadProjectChild(argv[2], std::vector<std::string>(argv + 3, argv + 7));
    if (mode == "--dvh-child" && argc > 3) return DvhChild(argv[2], argv[3]);
    if (mode == "--side-by-side") return SideBySide();
    std::puts("usage: bench_mainroad_bench --side-by-side (see tools/bench.sh)");
    return 0;
}
