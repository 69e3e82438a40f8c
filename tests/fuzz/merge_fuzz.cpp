// Merges the results of a run's processes read from the input: the parts
// between the markers "\n~~PROC~~\n" are the files of processes 1, 2, ... The
// first byte chooses the merge and the run: bit 0 the tally phase space
// (else the dose reports), bits 1-2 the process count less one, bit 3 that
// process 2 did not complete, bits 4-6 a CT of 2 voxels (else 1) along x, y
// and z, bit 7 that process 1 simulated no history. A dose part is the
// process's dose report; a phase-space part is its header up to the first
// NUL byte, then its particle file.
//
// A failed merge leaves the project's old result and the process files as
// they were, with no temporary file behind. A dose merge that succeeds holds
// the history-weighted mean of the reports' data lines (one report is copied
// as it is); a phase-space merge holds the records of every completed
// process in order, as its header says.
#include "FuzzSupport.h"
#include "dose/CTVolume.h"
#include "model/Format.h"
#include "model/StringUtils.h"
#include "phasespace/IAEAPhaseSpace.h"
#include "run/SimMergeDetail.h"
#include "run/SimSplitMerge.h"

#include <algorithm>
#include <cmath>

using namespace voren;
namespace fs = std::filesystem;

namespace {
constexpr const char* kOld = "the old result\n";

const fs::path& Project() {
    static const fs::path p = fuzz::ScratchDir() / "prj";
    return p;
}
fs::path Folder(size_t k) {
    return Project() / ("Proc" + std::to_string(k + 1));
}

void WriteGrid(int nx, int ny, int nz) {
    static int last = -1;
    const int key = nx + 4 * ny + 16 * nz;
    if (key == last) return;
    TCTVolume ct(Project().string(), "fz", TVolume::Bounds{-1, 1, -1, 1, 0, 1}, nx, ny, nz, lbCT);
    ct.SaveToFile();
    fuzz::Check(ct.Error == 0, "cannot write the CT header");
    last = key;
}

// Empties the project folder but for its CT and makes the process folders.
void Prepare(size_t procs) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Project(), ec)) {
        const std::string n = e.path().filename().string();
        if (n != "fz.ctvh" && n != "fz.ctvb") fs::remove_all(e.path(), ec);
    }
    for (size_t k = 0; k < procs; ++k) fs::create_directories(Folder(k), ec);
}

// The project folder's entries and the bytes of its files, process folders included.
std::vector<std::pair<std::string, std::string>> Snapshot() {
    std::vector<std::pair<std::string, std::string>> s;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(Project(), ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(Project()).string();
        s.emplace_back(rel, it->is_regular_file(ec) ? fuzz::FileBytes(it->path()) : std::string("<folder>"));
    }
    std::sort(s.begin(), s.end());
    return s;
}

// The lines of a report as the merge reads them: LF, CR LF or CR; a UTF-8
// byte-order mark before the first.
std::vector<std::string_view> ReportLines(std::string_view t) {
    std::vector<std::string_view> out;
    if (t.substr(0, 3) == "\xEF\xBB\xBF") t.remove_prefix(3);
    size_t at = 0;
    while (at < t.size()) {
        const size_t e = t.find_first_of("\r\n", at);
        if (e == std::string_view::npos) {
            out.push_back(t.substr(at));
            break;
        }
        out.push_back(t.substr(at, e - at));
        at = e + (t[e] == '\r' && e + 1 < t.size() && t[e + 1] == '\n' ? 2 : 1);
    }
    return out;
}

bool IsComment(std::string_view l) {
    return l.find('#') != std::string_view::npos || l.find_first_not_of(" \t") == std::string_view::npos;
}

// The first two words of each data line as numbers; false when one does not convert.
bool DataOf(const std::string& text, std::vector<std::pair<double, double>>& rows) {
    for (std::string_view l : ReportLines(text)) {
        if (IsComment(l)) continue;
        std::vector<std::string_view> w;
        size_t at = 0;
        while (w.size() < 2) {
            const size_t b = l.find_first_not_of(" \t", at);
            if (b == std::string_view::npos) break;
            const size_t e = std::min(l.find_first_of(" \t", b), l.size());
            w.push_back(l.substr(b, e - b));
            at = e;
        }
        double d = 0, u = 0;
        if (w.size() < 2 || !ParseDouble(w[0], d) || !ParseDouble(w[1], u)) return false;
        rows.emplace_back(d, u);
    }
    return true;
}

void CheckDoseMerge(const std::vector<TMergeProcess>& procs, const std::vector<std::string>& reports,
                    int64_t voxels) {
    const fs::path result = Project() / "fz-dose.f0";
    std::string error;
    std::vector<std::vector<std::pair<double, double>>> in;
    std::vector<double> w;
    double N = 0;
    for (size_t k = 0; k < procs.size(); ++k) {
        if (!procs[k].Completed) continue;
        fuzz::Check(runmerge::CheckDoseReport(Folder(k) / "rep.f0", voxels, error),
                    "a report merged that does not check");
        in.emplace_back();
        fuzz::Check(DataOf(reports[k], in.back()), "a report merged whose data do not read");
        w.push_back(static_cast<double>(std::max<int64_t>(0, procs[k].lastHist)));
        N += w.back();
    }
    std::vector<std::pair<double, double>> merged;
    fuzz::Check(DataOf(fuzz::FileBytes(result), merged), "the merged data do not read");
    if (procs.size() == 1) {
        fuzz::Check(fuzz::FileBytes(result) == reports[0] && runmerge::CheckDoseReport(result, voxels, error),
                    "a single report copied with changes");
        return;
    }
    fuzz::Check(merged.size() == static_cast<size_t>(voxels), "merged data lines are not the voxels");
    const std::string text = fuzz::FileBytes(result);
    size_t row = 0;
    for (std::string_view l : ReportLines(text)) {
        if (IsComment(l)) continue;
        double d = 0, u = 0;
        for (size_t i = 0; i < in.size(); ++i) {
            fuzz::Check(in[i].size() == static_cast<size_t>(voxels), "a report of another size merged");
            d += w[i] * in[i][row].first;
            u += (w[i] * in[i][row].second) * (w[i] * in[i][row].second);
        }
        fuzz::Check(l == Format("%3.6e %2.3e", {d / N, std::sqrt(u) / N}),
                    "a merged dose is not the weighted mean");
        ++row;
    }
}

void CheckPsfMerge(const std::vector<TMergeProcess>& procs, const std::vector<std::string>& phsp) {
    auto m = TIAEAPhaseSpace::Create(Project(), "tally", TIAEAPhaseSpace::FirstWindow::Defer);
    fuzz::Check(m->Error >= 0 && m->SizeMatches(), "the merged phase space does not read");
    std::string records;
    double particles = 0;
    for (size_t k = 0; k < procs.size(); ++k) {
        if (!procs[k].Completed) continue;
        auto s = TIAEAPhaseSpace::Create(Folder(k), "tally", TIAEAPhaseSpace::FirstWindow::Defer);
        fuzz::Check(s->Error >= 0 && s->SizeMatches() && s->sizeOfParticle == m->sizeOfParticle,
                    "a phase space merged that is not whole");
        const auto bytes = static_cast<size_t>(Trunc(s->headerInfo.tot_particles, 0)) *
                           static_cast<size_t>(s->sizeOfParticle);
        fuzz::Check(bytes <= phsp[k].size(), "a phase space merged that is shorter than its header says");
        records.append(phsp[k], 0, bytes);
        particles += s->headerInfo.tot_particles;
    }
    fuzz::Check(m->headerInfo.tot_particles == particles, "the merged particle count is not the sum");
    fuzz::Check(fuzz::FileBytes(Project() / "tally.IAEAphsp") == records,
                "the merged records are not those of the processes in order");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const bool psf = mode & 1;
    const size_t P = 1 + ((mode >> 1) & 3);
    const int nx = 1 + ((mode >> 4) & 1), ny = 1 + ((mode >> 5) & 1), nz = 1 + ((mode >> 6) & 1);
    const auto parts = fuzz::Parts(data + 1, size - 1, "\n~~PROC~~\n", P);

    std::error_code ec;
    fs::create_directories(Project(), ec);
    WriteGrid(nx, ny, nz);
    Prepare(P);
    std::vector<TMergeProcess> procs(P);
    std::vector<std::string> phsp(P);
    for (size_t k = 0; k < P; ++k) {
        TMergeProcess& p = procs[k];
        p.Proc = static_cast<int32_t>(k + 1);
        p.Folder = Folder(k);
        p.Completed = !(k == 1 && (mode & 8));
        p.lastHist = k == 0 && (mode & 128) ? 0 : 1000 * static_cast<int64_t>(k + 1);
        p.lastTime = 10.0 * static_cast<double>(k + 1);
        p.lastSpeed = 100;
        p.lastSigma = 2;
        if (k >= parts.size()) continue; // no file: the process left nothing
        if (psf) {
            const std::string& t = parts[k];
            const size_t nul = t.find('\0');
            fuzz::WriteInput(fs::path("prj") / p.Folder.filename() / "tally.IAEAheader",
                             std::string_view(t).substr(0, nul));
            phsp[k] = nul == std::string::npos ? std::string() : t.substr(nul + 1);
            fuzz::WriteInput(fs::path("prj") / p.Folder.filename() / "tally.IAEAphsp", phsp[k]);
        } else {
            fuzz::WriteInput(fs::path("prj") / p.Folder.filename() / "rep.f0", parts[k]);
        }
    }
    if (psf) {
        fuzz::WriteInput("prj/tally.IAEAheader", kOld);
        fuzz::WriteInput("prj/tally.IAEAphsp", kOld);
    } else {
        fuzz::WriteInput("prj/fz-dose.f0", kOld);
    }
    const auto before = Snapshot();

    TMergeRequest req;
    req.ProjectFolder = Project();
    req.Id = "fz";
    req.DoseTally = !psf;
    req.TallyPSFName = "tally";
    req.ReportName = "rep.f0";
    req.Processes = procs;
    RunFeedback fb;
    const TMergeOutcome out = IntegrateResults(req, fb);
    if (!out.Ok) {
        fuzz::Check(!out.Message.empty(), "a failed merge without its cause");
        fuzz::Check(Snapshot() == before, "a failed merge changed the project's files");
        return 0;
    }
    if (psf) {
        CheckPsfMerge(procs, phsp);
    } else {
        std::vector<std::string> reports(P);
        for (size_t k = 0; k < P && k < parts.size(); ++k) reports[k] = parts[k];
        CheckDoseMerge(procs, reports, static_cast<int64_t>(nx) * ny * nz);
    }
    for (const auto& [name, bytes] : Snapshot())
        fuzz::Check(name.find(".part") == std::string::npos, "a temporary file left behind");
    return 0;
}
