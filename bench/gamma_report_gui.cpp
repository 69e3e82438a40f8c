// The dose report and the scripted gamma analysis: a report of 64 structures
// (its own DVH chart) written to PDF; the scripted analysis of a 200 x 200 x
// 150 grid at 0.25 cm against a shifted copy, its gamma step timed against
// "plastimatch gamma" (3 %/3 mm global, 10 % threshold) on the same doses in
// the same run, and the whole analysis with the PDF report. Run offscreen:
// QT_QPA_PLATFORM=offscreen bench_gamma_report_gui [report|script|both]
#include "benchutil.h"
#include "mha.h"

#include "../tests/support/plandoseproject.h"
#include "dose/DoseShift.h"
#include "dose/Gamma.h"
#include "dose/ProjectVolumes.h"
#include "evaluation/CurvReportModel.h"
#include "evaluation/ScriptGamma.h"
#include "evaluation/ui/VorenReport.h"
#include "model/Project.h"
#include "model/UiServices.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {
namespace fs = std::filesystem;
using namespace voren;
using namespace voren::evaluation;

// Fills small synthetic volumes in memory, with no project behind them, and times WriteReport on
// them three times, one printed line per run. The volumes are built once outside the timing, so
// only the report and its DVHs are measured.
void Report64(const fs::path& dir) {
    const int nx = 128, ny = 64, nz = 64, n = 64;
    const TVolume::Bounds b{0, nx * 0.25, 0, ny * 0.25, 0, nz * 0.25};
    TCTVolume ct("", "ct", b, nx, ny, nz, lbCT, 0, TCTVolume::Margin::None);
    TDosVolume dose("", "d", b, nx, ny, nz, kodRaw), ext("", "e", b, nx, ny, nz, kodRaw);
    TStrucVolume sv(ct, "", "s");
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                // A Gaussian in x and y that is the same in every z slice: peak 2 at i = 64, j =
                // 32, with a sigma of 30 voxels (7.5 cm) in x and about 17.3 voxels in y. At i =
                // 94, j = 32 it gives 2 * exp(-0.5) = 1.21.
                const double d = 2 * std::exp(-0.5 * ((i - 64.0) * (i - 64.0) / 900 + (j - 32.0) * (j - 32.0) / 300));
                dose.SetValueAtVoxel(i, j, k, d);
                ext.SetValueAtVoxel(i, j, k, d * 1.02);
                // Each structure is a slab two voxels thick in x: i = 0 and 1 go to structure 0, i
                // = 126 and 127 to structure 63. That is 2 * 64 * 64 = 8192 voxels each, without
                // overlap. A larger nx would make the modulo wrap and give a structure several
                // slabs.
                sv.SetStrucValueAtVoxel(i, j, k, (i / 2) % n, true);
            }
    dose.SetMaxMin();
    ext.SetMaxMin();
    sv.StrCount = n;
    for (int s = 0; s < n; ++s) {
        auto& it = sv.StrList[size_t(s)];
        it.ID = "S" + std::to_string(s + 1);
        it.ROIType = "ORGAN";
        // The factor 4 keeps the colours distinct and within a byte for 64 structures: s = 63
        // gives red 252 and blue 3.
        it.ColorR = uint8_t(4 * s);
        it.ColorG = 120;
        it.ColorB = uint8_t(255 - 4 * s);
    }
    for (int rep = 0; rep < 3; ++rep) {
        TVorenReport r((dir / "report64.pdf").string());
        r.ProjectId = "B64";
        r.exprojname = "EXT.vpj";
        r.doseunits = "Gy";
        // The report gets plain pointers to this function's volumes, which outlive it because r
        // ends with each pass of the loop.
        r.SVol = &sv;
        r.DosVol = &dose;
        r.eDosVol = &ext;
        // Fixed figures, as no gamma analysis runs here; the rate has to be kept in step with the
        // counts by hand (990 of 1000 is 99 %).
        r.gtotal = 1000;
        r.gpass = 990;
        r.grate = 99;
        bool ok = false;
        const double t = benchutil::Seconds([&] { ok = r.WriteReport(); });
        std::printf("report of 64 structures (%dx%dx%d, DVHs included): %.3f s %s\n", nx, ny, nz, t,
                    ok ? "" : "(failed)");
    }
}

// Writes the plan and dose files for the spec, then builds a matching project around them and
// saves it last, so that the file on disk holds the phantom, field and status set here. The caller
// owns the result.
std::unique_ptr<TProject> Project(const fs::path& dir, const std::string& id, const vtest::PlanDoseProjectSpec& s) {
    vtest::WritePlanDoseFiles(dir, id, s);
    auto p = std::make_unique<TProject>(id, id, (dir / (id + ".vpj")).string(), 1, 2);
    p->Id = id;
    p->Path = dir.string();
    p->Patient.Model = pmCT;
    auto& ph = p->Patient.Phantom;
    // The phantom is centred on the origin: 200 voxels of 0.25 cm run from -25 to 25 cm, 150
    // voxels from -18.75 to 18.75 cm.
    ph.Xmin = -s.nx * s.res / 2;
    ph.Xmax = s.nx * s.res / 2;
    ph.Ymin = -s.ny * s.res / 2;
    ph.Ymax = s.ny * s.res / 2;
    ph.Zmin = -s.nz * s.res / 2;
    ph.Zmax = s.nz * s.res / 2;
    ph.Nx = s.nx;
    ph.Ny = s.ny;
    ph.Nz = s.nz;
    p->Linac().ResetFields(1);
    p->Linac().Field(0).weight = 1;
    p->ChangeStatus(Segments::s3, StatusCalculated, false); // the dose is the project's
    p->SaveToFile();
    return p;
}

void Script(const fs::path& dir) {
    vtest::PlanDoseProjectSpec s;
    s.nx = 200;
    s.ny = 200;
    s.nz = 150;
    s.res = 0.25;
    s.structures = 4;
    auto ref = Project(dir / "ref", "REF", s);
    auto ext = Project(dir / "ext", "EXT", s);
    {
        // The external dose: a shifted, 5 % higher copy.
        std::unique_ptr<TCTVolume> ct;
        std::unique_ptr<TDosVolume> d, u;
        bool lct = false, ld = true, lu = true;
        LoadProjectVolumes(*ext, ct, d, u, lct, ld, lu, 0, 0);
        parallel_shvox(*d, 0, 3);
        parallel_shvox(*d, 2, -1);
        // Against a global 3 % criterion the scaling alone goes beyond the dose tolerance where
        // the dose is above 60 % of the maximum (0.05 * 0.6 = 0.03).
        for (int64_t i = 0; i < d->VoxelCount(); ++i) d->dose()[i] *= 1.05;
        // Has to be written before the external dose is loaded below, since that load and the
        // whole analysis start from the project's file name.
        d->SaveBinary(dir / "ext" / "EXT-dose.bin", *u);
    }
    // The gamma step alone on the doses as the analysis loads them, and plastimatch on the same doses.
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> d, u, e, eu;
    bool lct = false, ld = true, lu = true;
    LoadProjectVolumes(*ref, ct, d, u, lct, ld, lu, ScriptDoseLoadLimit, 0);
    LoadExternalProjectDose(ext->Filename, *d, e, eu, ScriptDoseLoadLimit);
    TDosVolume map("", "g", d->GetBounds(), d->SizeX, d->SizeY, d->SizeZ, kodRaw);
    TGammaResults g;
    // The criteria must match the plastimatch call below, though the units differ: 0.3 cm here is
    // 3 mm there, 3 % is 0.03, and the threshold is 0.1 in both.
    const double tg =
        benchutil::Seconds([&] { RunGamma3D(*d, *d, nullptr, *e, map, nullptr, -1, 0.3, 3, 0.1, 0, 0, false, g); });
    std::printf("grid %dx%dx%d at %.2f cm\n", d->SizeX, d->SizeY, d->SizeZ, d->resX);
    std::printf("  gamma step:          %7.2f s   pass rate %.2f %% (%d of %d)\n", tg,
                g.ganalyzed ? 100.0 * g.gpass / g.ganalyzed : 0.0, g.gpass, g.ganalyzed);
    // Both doses are converted to float and written before the clock for plastimatch starts.
    for (auto [v, name] : {std::pair{d.get(), "ref.mha"}, std::pair{e.get(), "cmp.mha"}}) {
        std::vector<float> f(size_t(v->VoxelCount()));
        for (size_t n = 0; n < f.size(); ++n) f[n] = float(v->dose()[n]);
        benchmha::WriteMha(*v, f, "MET_FLOAT", dir / name);
    }
    int rc = -1;
    // This time covers the whole plastimatch process, including reading the two dose files, while
    // the gamma step above works on volumes already in memory.
    const double tp = benchutil::Seconds([&] {
        rc = benchutil::RunQuiet({"plastimatch", "gamma", "--ref-only-threshold", "--analysis-threshold", "0.1",
                                  "--dose-tolerance", "0.03", "--dta-tolerance", "3", "--output-text",
                                  (dir / "gamma.txt").string(), (dir / "ref.mha").string(),
                                  (dir / "cmp.mha").string()});
    });
    std::string rate = "?";
    std::ifstream in(dir / "gamma.txt");
    // The value is what follows the tab. Without a tab, npos + 1 wraps to 0 and the whole line is
    // shown; without a matching line the rate stays "?".
    for (std::string line; std::getline(in, line);)
        if (line.rfind("pass_rate(%)", 0) == 0) rate = line.substr(line.find('\t') + 1);
    if (rc < 0) std::printf("  plastimatch gamma:   not found\n");
    else std::printf("  plastimatch gamma:   %7.2f s   pass rate %s %%   ratio %.2f\n", tp, rate.c_str(), tg / tp);
    // The whole analysis, with and without the report.
    for (bool report : {false, true}) {
        // Arguments and results are new for each pass, so the run with the report starts with
        // nothing left from the one without.
        ScriptGammaArgs a;
        a.ExternalFile = ext->Filename;
        a.RefThr = 0.1;
        a.UncLimit = 0.7;
        a.Report = report;
        a.Extended = true;
        TGammaResults r;
        ScriptGammaOutcome o;
        bool ok = false;
        const double t = benchutil::Seconds([&] { ok = ScriptGammaAnalysis(*ref, a, r, o, VorenReportWriter()); });
        std::printf("  whole analysis%s:   %7.2f s   pass rate %.2f %%%s\n", report ? " + report" : "         ", t,
                    r.ganalyzed ? 100.0 * r.gpass / r.ganalyzed : 0.0, ok ? "" : " (failed)");
    }
}

} // namespace

int main(int argc, char** argv) {
    // Qt needs the application object before text can be drawn, so it comes ahead of the report.
    QGuiApplication app(argc, argv);
    HeadlessUiServices ui;
    ui.SetMacroMode(true);
    ScopedUiServices scope(ui);
    const std::string which = argc > 1 ? argv[1] : "both";
    const fs::path dir = fs::temp_directory_path() / "voren-gamma-report-bench";
    // The folder name is fixed, so leftovers of an interrupted run are cleared first.
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (which == "report" || which == "both") Report64(dir);
    if (which == "script" || which == "both") Script(dir);
    fs::remove_all(dir);
    return 0;
}
