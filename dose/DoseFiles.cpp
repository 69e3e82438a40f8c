// The dose result files: tally reports, the CT-model report, the binary dose
// file and the commented text export.
#include "dose/DosVolume.h"

#include "dose/CTVolume.h"
#include "dose/DoseReport.h"
#include "dose/ReportValues.h"
#include "model/FileDescriptor.h"
#include "model/FileUtils.h"
#include "model/Format.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"
#include "model/UiServices.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <omp.h>

namespace voren {

namespace fs = std::filesystem;

static_assert(std::endian::native == std::endian::little, "the binary dose file is little-endian");

namespace {

// A data line of an empty or too short report is an error, never a partial dose.
int ReaderError(int code) {
    return code == -1 ? 21 : code;
}

} // namespace

fs::path TDosVolume::GetDoseFileName(int32_t f) const {
    return fs::path(GetFullFileName()).concat("-dose.f" + Format("%d", {f}));
}

double TDosVolume::ReadHistories(const fs::path& report) {
    std::string tail;
    if (!ReadFileTail(report, tail, kHistoriesTailBytes) || tail.empty()) return -1;
    const std::vector<std::string> lines = SplitTextLines(tail);
    const double n = GetFloatAfterKey(kHistoriesKey, lines, 1);
    return n < 0 ? -1 : n;
}

bool TDosVolume::CalcDoseNormFactors(std::span<const double> weights, int32_t nf, DoseNormFactors& norm,
                                     double& N) const {
    norm.assign(static_cast<size_t>(std::max(0, nf)), 0.0);
    N = 0;
    if (nf <= 0 || nf > limits::MaxFields || static_cast<size_t>(nf) > weights.size()) return false;
    double W = 0;
    for (int32_t i = 0; i < nf; ++i) W += weights[i];
    if (W <= 0) W = 1;
    for (int32_t i = 0; i < nf; ++i) {
        const double h = ReadHistories(GetDoseFileName(i));
        if (h < 0) return false;
        norm[i] = nf * h * weights[i] / W;
        N += h;
    }
    // No history at all: the mean would be 0 / 0.
    return N > 0;
}

void TDosVolume::ResetProgress(double delta) {
    Process.Progress = 0;
    Process.Aborted = false;
    Process.Stoped = false;
    Process.counter = 0;
    Process.delta = delta;
}

bool TDosVolume::StepProgress(bool raiseAbort) {
    Process.Progress += 1;
    Process.counter += 1;
    if (Process.counter < Process.delta) return false;
    CheckMacroAbort(raiseAbort);
    if (OnProgress) OnProgress(*this);
    Process.counter = 0;
    return true;
}

namespace {

// The dose (column 10) or uncertainty (11) of a line of a phantom report:
// fewer than ten columns give 20, a column that is no number 21.
ReportColumn PhantomColumn(int column) {
    return ReportColumn{column, 10, 20};
}

// Fills the n voxels at v with zeros, by whole fill regions on several threads.
void ZeroVoxels(double* v, int64_t n) {
    const FillRegions regions(v, static_cast<size_t>(n) * sizeof(double));
    ForEachFillPiece(FillThreads(static_cast<size_t>(n) * sizeof(double)), regions.size(),
                     [&](int64_t k, int) {
                         const int64_t from = regions.FirstElement(k, sizeof(double)),
                                       to = regions.FirstElement(k + 1, sizeof(double));
                         std::fill(v + from, v + to, 0.0);
                     });
}

} // namespace

void TDosVolume::StepProgressBy(int64_t from, int64_t steps, bool raiseAbort,
                                const std::function<void(int64_t)>& atStep) {
    int64_t done = 0;
    while (done < steps) {
        const int64_t need = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(Process.delta - Process.counter)));
        if (done + need > steps) {
            Process.Progress += double(steps - done);
            Process.counter += double(steps - done);
            return;
        }
        done += need;
        Process.Progress += double(need);
        Process.counter += double(need);
        CheckMacroAbort(raiseAbort);
        if (OnProgress) OnProgress(*this);
        Process.counter = 0;
        if (atStep) atStep(from + done - 1);
    }
}

void TDosVolume::IntegrateBins(std::span<const double> weights, int32_t nf) {
    const int64_t N = VoxelCount();
    ResetProgress(std::floor(double(std::max(0, nf)) * double(N) / 100) + 1);
    Process.MaxSize = 0;
    const int column = kod == kodRaw ? 10 : 11;
    DoseNormFactors norm;
    double H = 0;
    if (!dose() || !CalcDoseNormFactors(weights, nf, norm, H)) {
        Error = 10;
        return;
    }
    double* v = dose();
    ZeroVoxels(v, N);
    const bool raw = kod == kodRaw;
    for (int32_t f = 0; f < nf; ++f) {
        const bool last = f == nf - 1;
        const double w = norm[f];
        int64_t counted = 0;
        const int code = ReadReportValues(
            GetDoseFileName(f), N, PhantomColumn(column),
            [&](int64_t first, const double* g, int64_t n) {
                for (int64_t k = 0; k < n; ++k) {
                    double& x = v[first + k];
                    if (raw)
                        x = last ? (x + w * g[k]) / H : x + w * g[k];
                    else
                        x = last ? std::sqrt((x + (w * g[k]) * (w * g[k])) / (H * H)) : x + (w * g[k]) * (w * g[k]);
                }
            },
            [&](int64_t stored) {
                StepProgressBy(counted, stored - counted, false, nullptr);
                counted = stored;
            });
        if (code != 0) {
            Error = ReaderError(code);
            return;
        }
    }
    SetMaxMin();
    Process.Stoped = true;
}

bool TDosVolume::GridFromHeader(int32_t missingError) {
    const fs::path header = fs::path(GetFullFileName()).concat(".ctvh");
    std::error_code ec;
    if (!fs::is_regular_file(header, ec)) {
        Error = missingError;
        return false;
    }
    if (!ReadHeader(header)) {
        if (Error == 104) Error = missingError;
        return false;
    }
    FreeBuffer();
    BytesPerVox = lbDose;
    return true;
}

void TDosVolume::GridFromBoundsAfterLoad(const std::vector<PlaneRange>* runs) {
    if (xMax == xMin || yMax == yMin || zMax == zMin || SizeX <= 0 || SizeY <= 0 || SizeZ <= 0) {
        Error = 100;
        return;
    }
    GridFromBounds(true);
    // The ranges found while the voxels were read: what SetMaxMin would find.
    if (runs && static_cast<int64_t>(runs->size()) == (VoxelCount() + kBinaryRun - 1) / kBinaryRun)
        SetExtremes(*runs, kBinaryRun);
    else
        SetMaxMin();
}

void TDosVolume::LoadFromVoxels() {
    Error = 0;
    const int column = kod == kodRaw ? 1 : 2;
    const fs::path report = fs::path(GetFullFileName()).concat("-dose.f0");
    if (!GridFromHeader(2)) {
        Process.Stoped = true;
        return;
    }
    const int64_t N = VoxelCount();
    const bool macro = MacroMode();
    ResetProgress(std::floor(double(N) / (macro ? 25 : 100)) + 1);
    ScopedProgressLine progressLine(kod == kodRaw ? "Loading dose " : "Loading unc   ", macro);
    FileName = report.string();
    std::error_code ec;
    if (!fs::is_regular_file(report, ec)) {
        Error = 2;
        Process.Stoped = true;
        return;
    }
    if (N <= 0 || !AllocateBuffer(false)) {
        Error = N <= 0 ? 100 : 3;
        Process.Stoped = true;
        return;
    }
    Process.MaxSize = static_cast<double>(N);
    double* v = dose();
    // The fresh pages of the voxels first, by whole fill regions a thread: the
    // pieces of the report store their values side by side from all threads.
    PopulateBufferRegions(v, static_cast<size_t>(N) * sizeof(double));
    int64_t counted = 0;
    // Fewer than two columns give 220, a column that is no number 21.
    const int code = ReadReportValues(
        report, N, ReportColumn{column, 2, 220},
        [v](int64_t first, const double* values, int64_t n) { std::copy_n(values, n, v + first); },
        [&](int64_t stored) {
            StepProgressBy(counted, stored - counted, true, [&](int64_t i) {
                if (!macro) return;
                const double pct = double(i) * 100 / double(N);
                UpdateProgressLine("", "", Format("%3.0f %%", {pct}), ClampTruncToInt32(pct, 0, 100));
            });
            counted = stored;
        });
    if (code != 0) {
        Error = ReaderError(code);
        Process.Stoped = true;
        return;
    }
    if (macro) UpdateProgressLine("", "", "100 %", 100);
    GridFromBoundsAfterLoad();
    Process.Stoped = true;
}

void TDosVolume::LoadFromPhantom() {
    const fs::path report = fs::path(GetFullFileName()).concat("-dose.dat");
    FileName = report.string();
    std::error_code ec;
    if (!fs::is_regular_file(report, ec)) {
        Error = 2;
        Process.Stoped = true;
        return;
    }
    const int fd = ::open(report.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    if (fd < 0 || !dose()) {
        Error = 10;
        Process.Stoped = true;
        return;
    }
    const int64_t N = VoxelCount();
    ResetProgress(double(N / 100 + 1));
    Process.MaxSize = 0;
    const int column = kod == kodRaw ? 10 : 11;
    double* v = dose();
    int64_t counted = 0;
    PopulateBufferRegions(v, static_cast<size_t>(N) * sizeof(double));
    const int code = ReadReportValues(
        report, N, PhantomColumn(column),
        [v](int64_t first, const double* values, int64_t n) { std::copy_n(values, n, v + first); },
        [&](int64_t stored) {
            StepProgressBy(counted, stored - counted, false, nullptr);
            counted = stored;
        });
    if (code != 0) {
        Error = ReaderError(code);
        Process.Stoped = true;
        return;
    }
    SetMaxMin();
    Process.Stoped = true;
}

bool TDosVolume::PrepareBinaryLoad(int32_t sx, int32_t sy, int32_t sz, bool SizeFromCT) {
    Error = 0;
    if (!GridFromHeader(104)) {
        Process.Stoped = true;
        return false;
    }
    if (!SizeFromCT) {
        SizeX = sx;
        SizeY = sy;
        SizeZ = sz;
        svSizeX = sx;
        svSizeY = sy;
        svSizeZ = sz;
    }
    if (SizeX <= 0 || SizeY <= 0 || SizeZ <= 0) {
        Error = 100;
        Process.Stoped = true;
        return false;
    }
    if (!AllocateBuffer(false)) {
        Error = 3;
        Process.Stoped = true;
        return false;
    }
    ResetProgress(0);
    Process.MaxSize = 0;
    CheckMacroAbort(false);
    return true;
}

void TDosVolume::FinishBinaryLoad(bool macro, ScopedProgressLine& line, const std::vector<PlaneRange>* runs) {
    if (Error != 0) {
        line.End();
        Process.Stoped = true;
        return;
    }
    GridFromBoundsAfterLoad(runs);
    Process.Progress = 100;
    if (OnProgress) OnProgress(*this);
    CheckMacroAbort(false);
    Process.Stoped = true;
    if (macro) {
        UpdateProgressLine("", "", "100 % ", 100);
        line.End();
    }
}

void TDosVolume::LoadFromBinaryFile(int32_t sx, int32_t sy, int32_t sz, bool SizeFromCT) {
    if (!PrepareBinaryLoad(sx, sy, sz, SizeFromCT)) return;
    const bool macro = MacroMode();
    ScopedProgressLine line("Loading dose ", macro);
    std::vector<PlaneRange> runs;
    if (kod == kodRawAndSTU)
        ReadBinary(fs::path(GetFullFileName()).concat("-dose.bin"), nullptr);
    else
        ReadBinaryInto(fs::path(GetFullFileName()).concat("-dose.bin"), dose(), kod == kodSTU ? 1 : 0, nullptr, &runs);
    FinishBinaryLoad(macro, line, &runs);
}

bool TDosVolume::LoadsFromBinaryFile(const fs::path& base) {
    std::error_code ec;
    return !fs::is_regular_file(fs::path(base).concat("-dose.f0"), ec) &&
           fs::is_regular_file(fs::path(base).concat("-dose.bin"), ec);
}

bool TDosVolume::LoadsFromBinaryFile() const {
    return LoadsFromBinaryFile(GetFullFileName());
}

bool TDosVolume::ReadBinaryUncertainties(const UncertaintyCut* cut,
                                         const std::function<void(int64_t, int64_t, const double*)>& each) const {
    const int64_t N = VoxelCount();
    const double* v = dose();
    if (!v || N <= 0 || !LoadsFromBinaryFile()) return false;
    const UniqueFd file(::open(fs::path(GetFullFileName()).concat("-dose.bin").c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!file.valid() || ::fstat(file.get(), &st) != 0 ||
        static_cast<uint64_t>(st.st_size) != static_cast<uint64_t>(N) * 16)
        return false;
    constexpr int64_t kBlock = kBinaryRun;
    const int threads = FillThreads(static_cast<size_t>(N) * sizeof(double));
    std::vector<double> buf;
    try {
        buf.resize(static_cast<size_t>(threads) * kBlock * 2);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const int16_t* cutCT = cut && cut->CT && cut->CT->VoxelCount() == N ? cut->CT->ct() : nullptr;
    std::atomic<bool> ok{true};
    ForEachFillPiece(threads, (N + kBlock - 1) / kBlock, [&](int64_t k, int slot) {
        if (!ok.load(std::memory_order_relaxed)) return;
        double* b = buf.data() + static_cast<size_t>(slot) * kBlock * 2;
        const int64_t first = k * kBlock, count = std::min(kBlock, N - first);
        const size_t bytes = static_cast<size_t>(count) * 16;
        if (ReadFileAt(file.get(), b, bytes, static_cast<uint64_t>(first) * 16) < bytes) {
            ok.store(false, std::memory_order_relaxed);
            return;
        }
        // Each record's dose gives the voxel loaded (to the bit); its
        // uncertainty moves to the front of the buffer.
        const int16_t* c = cutCT ? cutCT + first : nullptr;
        bool same = true;
        for (int64_t n = 0; n < count; ++n) {
            const double d = b[2 * n], u = b[2 * n + 1];
            const double loaded =
                cut && CutsVoxel(d, u, c ? c[n] : 0, cut->ctThr, cut->StdErr) ? cut->NewDose : d;
            same &= std::bit_cast<uint64_t>(loaded) == std::bit_cast<uint64_t>(v[first + n]);
            b[n] = u;
        }
        if (!same) {
            ok.store(false, std::memory_order_relaxed);
            return;
        }
        each(first, count, b);
    });
    return ok.load();
}

bool TDosVolume::LoadDoseAndUncertainty(TDosVolume& dose, TDosVolume* unc, const UncertaintyCut* cut) {
    const bool pair = unc && unc != &dose && dose.kod == kodRaw && unc->kod == kodSTU &&
                      dose.GetFullFileName() == unc->GetFullFileName() && dose.LoadsFromBinaryFile();
    if (!pair) {
        dose.LoadFromFile();
        if (dose.Error == 0 && unc) unc->LoadFromFile();
        return false;
    }
    // Both from the binary file, read once: the dose as LoadFromBinaryFile
    // loads it, the uncertainty (whose header and buffer are made first, as
    // its own load would make them) split from the same records.
    if (!dose.PrepareBinaryLoad(0, 0, 0, true)) return false;
    const bool macro = MacroMode();
    bool uncRead = false;
    std::vector<PlaneRange> doseRuns, uncRuns;
    {
        ScopedProgressLine line("Loading dose ", macro);
        const fs::path file = fs::path(dose.GetFullFileName()).concat("-dose.bin");
        const bool uncReady = unc->PrepareBinaryLoad(0, 0, 0, true) && unc->VoxelCount() == dose.VoxelCount();
        // A cut needs no uncertainty voxels: its buffer (not written yet) goes at once.
        if (uncReady && cut) unc->FreeBuffer();
        dose.ReadBinaryInto(file, dose.dose(), 0, uncReady && !cut ? unc->dose() : nullptr, &doseRuns,
                            uncReady && !cut ? &uncRuns : nullptr, uncReady ? cut : nullptr);
        uncRead = uncReady && dose.Error == 0;
        dose.FinishBinaryLoad(macro, line, &doseRuns);
    }
    if (dose.Error != 0) return false;
    if (!uncRead) {
        // Its header or memory refused it: that error stands; anything else, its own load.
        if (unc->Error == 0) unc->LoadFromFile();
        return false;
    }
    unc->ResetProgress(0);
    unc->Process.MaxSize = 0;
    CheckMacroAbort(false);
    ScopedProgressLine line("Loading dose ", macro);
    if (cut) {
        // What its own load shows, without voxels to take extremes from.
        unc->Process.Progress = 100;
        if (unc->OnProgress) unc->OnProgress(*unc);
        CheckMacroAbort(false);
        unc->Process.Stoped = true;
        if (macro) {
            UpdateProgressLine("", "", "100 % ", 100);
            line.End();
        }
        return true;
    }
    unc->FinishBinaryLoad(macro, line, &uncRuns);
    return false;
}

void TDosVolume::ReadBinary(const fs::path& FName, TDosVolume* UncVol) {
    const int64_t N = VoxelCount();
    const bool both = kod == kodRawAndSTU;
    double* u = (both && UncVol && UncVol->VoxelCount() == N) ? UncVol->dose() : nullptr;
    if (both && !u) {
        Error = 104;
        return;
    }
    ReadBinaryInto(FName, dose(), kod == kodSTU ? 1 : 0, u);
}

void TDosVolume::ReadBinaryInto(const fs::path& FName, double* v, size_t pick, double* u,
                                std::vector<PlaneRange>* vr, std::vector<PlaneRange>* ur,
                                const UncertaintyCut* cut) {
    const int64_t plane = int64_t(SizeX) * SizeY;
    const int64_t N = VoxelCount();
    if (!v || plane <= 0 || (cut && pick != 0)) {
        Error = 104;
        return;
    }
    // Each thread takes whole regions of the output (16 blocks, 2 MiB of
    // voxels: large buffers start at a 2 MiB boundary, so a region's pages
    // share one page-table page that no other thread faults in), faults in
    // their fresh pages at once and fills them block by block: each block of
    // records (256 KiB) is read into a buffer of the thread (reused, so it
    // stays in that core's cache) and split there into the voxels, whose range
    // is taken while they are in the cache.
    constexpr int64_t kBlock = kBinaryRun;
    constexpr int64_t kRegionBlocks =
        std::max<int64_t>(1, static_cast<int64_t>(FillRegions::kBytes / sizeof(double)) / kBlock);
    const int threads = FillThreads(static_cast<size_t>(N) * sizeof(double));
    const int64_t blocks = (N + kBlock - 1) / kBlock;
    const int64_t regions = (blocks + kRegionBlocks - 1) / kRegionBlocks;
    std::vector<double> buf;
    try {
        buf.resize(static_cast<size_t>(threads) * kBlock * 2);
        if (vr) vr->assign(static_cast<size_t>(blocks), PlaneRange{});
        if (ur) ur->assign(static_cast<size_t>(blocks), PlaneRange{});
    } catch (const std::bad_alloc&) {
        Error = 107;
        return;
    }
    const UniqueFd file(::open(FName.c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = file.get();
    if (fd < 0) {
        Error = 104;
        return;
    }
    // A file of another grid (left from before a re-import) is refused.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) != static_cast<uint64_t>(N) * 16) {
        Error = 104;
        return;
    }
    // The CT of the cut, when it lies on this grid (as NullHighSTUs takes it).
    const int16_t* cutCT = cut && cut->CT && cut->CT->VoxelCount() == N ? cut->CT->ct() : nullptr;
    std::atomic<bool> ok{true};
    ForEachFillPiece(threads, regions, [&](int64_t r, int slot) {
        if (!ok.load(std::memory_order_relaxed)) return;
        double* b = buf.data() + static_cast<size_t>(slot) * kBlock * 2;
        const int64_t firstBlock = r * kRegionBlocks, endBlock = std::min(blocks, firstBlock + kRegionBlocks);
        const int64_t from = firstBlock * kBlock, to = std::min(N, endBlock * kBlock);
        PopulateBufferPages(v + from, static_cast<size_t>(to - from) * sizeof(double));
        if (u) PopulateBufferPages(u + from, static_cast<size_t>(to - from) * sizeof(double));
        for (int64_t k = firstBlock; k < endBlock; ++k) {
            const int64_t first = k * kBlock, count = std::min(kBlock, N - first);
            const size_t bytes = static_cast<size_t>(count) * 16;
            if (ReadFileAt(fd, b, bytes, static_cast<uint64_t>(first) * 16) < bytes) {
                ok.store(false, std::memory_order_relaxed);
                return;
            }
            if (cut) {
                const int16_t* c = cutCT ? cutCT + first : nullptr;
                for (int64_t n = 0; n < count; ++n) {
                    const double d = b[2 * n];
                    const bool cuts = CutsVoxel(d, b[2 * n + 1], c ? c[n] : 0, cut->ctThr, cut->StdErr);
                    v[first + n] = cuts ? cut->NewDose : d;
                }
            } else {
                for (int64_t n = 0; n < count; ++n) v[first + n] = b[2 * n + pick];
            }
            if (vr) (*vr)[static_cast<size_t>(k)] = RangeOfValues(v + first, count);
            if (u) {
                for (int64_t n = 0; n < count; ++n) u[first + n] = b[2 * n + 1];
                if (ur) (*ur)[static_cast<size_t>(k)] = RangeOfValues(u + first, count);
            }
        }
    });
    Error = ok.load() ? 0 : 104;
}

void TDosVolume::SaveBinary(const fs::path& FName, const TDosVolume& UncVol) {
    const int64_t plane = int64_t(SizeX) * SizeY;
    const double* v = dose();
    const double* u = UncVol.dose();
    if (!v || !u || plane <= 0 || UncVol.VoxelCount() != VoxelCount()) {
        Error = 104;
        return;
    }
    // Whole planes of dose and uncertainty pairs, about 16 MB at a time, paired
    // on all threads; the writes stay on this one.
    const int64_t planes = std::clamp<int64_t>((int64_t{1} << 20) / plane, 1, SizeZ);
    std::vector<double> buf;
    try {
        buf.resize(static_cast<size_t>(plane * planes) * 2);
    } catch (const std::bad_alloc&) {
        Error = 107;
        return;
    }
    AtomicFileWriter w(FName);
    double* out = buf.data();
    for (int64_t k = 0; k < SizeZ && w.ok(); k += planes) {
        const int64_t base = k * plane, count = std::min<int64_t>(planes, SizeZ - k) * plane;
#pragma omp parallel for schedule(static) if (count >= 65536)
        for (int64_t n = 0; n < count; ++n) {
            out[2 * n] = v[base + n];
            out[2 * n + 1] = u[base + n];
        }
        w.Write(out, static_cast<size_t>(count) * 2 * sizeof(double));
    }
    Error = w.Commit() ? 0 : 104;
}

void TDosVolume::SaveAsText(const fs::path& FileName, const TDosVolume* uVOL, const std::string& dosUnits,
                            const DoseTextInfo& info) {
    Error = 0;
    if (!uVOL) {
        Error = 112;
        return;
    }
    const double* d = dose();
    const double* u = uVOL->dose();
    if (!d || !u || uVOL->VoxelCount() != VoxelCount()) {
        Error = 112;
        return;
    }
    AtomicFileWriter w(FileName);
    auto line = [&w](std::string_view s) {
        w.Write(s);
        w.Write("\n");
    };
    line("# -------------------------------------------------------");
    line("# VOREN " + GetExeVersionString());
    line("# DOSE DISTRIBUTION FILE");
    line("# ");
    line("# Project ID:" + info.ProjectId);
    line("# Project Name:" + info.ProjectName);
    line("# Linac:" + info.LinacName);
    if (info.OpMode == 1) {
        line("# Mode: Electron");
        line(Format("# Nominal energy: %3.0f MeV", {info.NominalEnergy}));
    } else if (info.OpMode == 2) {
        line("# Mode: Photon");
        line(Format("# Nominal energy: %3.0f MV", {info.NominalEnergy}));
    }
    line("# --------------------------------------------------------");
    line(Format("# Dose units are %s", {dosUnits}));
    line("# Number of voxels in x,y,z:");
    line(Format("#  %d %d %d", {SizeX, SizeY, SizeZ}));
    line("# Voxels size dx,dy,dz (cm):");
    line(Format("#   %4.4f %4.4f  %4.4f", {resX, resY, resZ}));
    line("# dose (dose units) : +-2sigma");
    int64_t n = 0;
    for (int32_t k = 0; k < SizeZ && w.ok(); ++k) {
        line(Format("# zVoxIndex=%d zMiddle(cm)=%4.4f", {k, zMin + (k + 0.5) * resZ}));
        for (int32_t j = 0; j < SizeY; ++j) {
            line(Format("# yVoxIndex=%d yMiddle(cm)=%4.4f", {j, yMin + (j + 0.5) * resY}));
            for (int32_t i = 0; i < SizeX; ++i, ++n) line(Format("%4.4f %4.4f", {d[n], u[n]}));
            line("");
        }
        line("");
    }
    line("# End-Of-File");
    if (!w.Commit()) {
        Error = 103;
        ReportToUser(koError, "Cannot create the dose file");
    }
}

void TDosVolume::LoadFromFile() {
    const fs::path base = GetFullFileName();
    std::error_code ec;
    const bool ctModel = LoadInfo.Model == 1;
    if (fs::is_regular_file(fs::path(base).concat("-dose.f0"), ec)) {
        if (ctModel)
            LoadFromVoxels();
        else
            IntegrateBins(LoadInfo.FieldWeights, static_cast<int32_t>(LoadInfo.FieldWeights.size()));
    } else if (fs::is_regular_file(fs::path(base).concat("-dose.bin"), ec)) {
        LoadFromBinaryFile(0, 0, 0, true);
    } else if (ctModel) {
        LoadFromVoxels();
    } else {
        LoadFromPhantom();
    }
}

} // namespace voren
