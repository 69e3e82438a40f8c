#pragma once
// A patient project on disk for the "Plan and Dose" window in tests,
// screenshots and benchmarks: the CT volume files ("<Id>.ctvh"/".ctvb") of a
// body (elliptic in x-z, along y) with lungs and spine, the structure files
// (target, spinal cord, then rings up to the asked count), a binary dose with
// its uncertainty ("<Id>-dose.bin") around the target, and a plan of one
// static field (or a dynamic beam of `cps` control points) at the target.
#include "dose/CTVolume.h"
#include "dose/DosVolume.h"
#include "dose/StrucVolume.h"
#include "model/Project.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace vtest {

struct PlanDoseProjectSpec {
    int nx = 64, ny = 40, nz = 48;
    double res = 0.5; // cm
    bool dose = true;
    int structures = 2; // 0: no structure files
    int cps = 1;        // control points of the one beam
    double doseScale = 1; // the dose (about 2 at its maximum) and its uncertainty times this
};

// Writes the volume files of project `id` into `dir`.
inline void WritePlanDoseFiles(const std::filesystem::path& dir, const std::string& id,
                               const PlanDoseProjectSpec& s = {}) {
    using namespace voren;
    std::filesystem::create_directories(dir);
    const double hx = s.nx * s.res / 2, hy = s.ny * s.res / 2, hz = s.nz * s.res / 2;
    const TVolume::Bounds b{-hx, hx, -hy, hy, -hz, hz};
    TCTVolume ct(dir.string(), id, b, s.nx, s.ny, s.nz, lbCT, 0, TCTVolume::Margin::None);
    TDosVolume dose(dir.string(), id + "-dose", b, s.nx, s.ny, s.nz, kodRaw);
    TDosVolume unc(dir.string(), id + "-unc", b, s.nx, s.ny, s.nz, kodRaw);
    std::unique_ptr<TStrucVolume> sv;
    if (s.structures > 0) sv = std::make_unique<TStrucVolume>(ct, dir.string(), id);
    const auto sq = [](double v) { return v * v; };
    // Target centre (cm) and radii.
    const double tx = 0.2 * hx, tz = -0.1 * hz, tr = 0.25 * std::min(hx, hz);
    for (int k = 0; k < s.nz; ++k)
        for (int j = 0; j < s.ny; ++j)
            for (int i = 0; i < s.nx; ++i) {
                const double x = -hx + (i + 0.5) * s.res, y = -hy + (j + 0.5) * s.res, z = -hz + (k + 0.5) * s.res;
                const double taper = 1 - 0.15 * sq(y / hy);
                int16_t v = 0;
                if (sq(x / (0.9 * hx * taper)) + sq(z / (0.65 * hz * taper)) <= 1) v = 1000;
                if (v && (sq((x + 0.38 * hx) / (0.26 * hx)) + sq((z + 0.05 * hz) / (0.33 * hz)) <= 1 ||
                          sq((x - 0.38 * hx) / (0.26 * hx)) + sq((z + 0.05 * hz) / (0.33 * hz)) <= 1))
                    v = 280;
                const bool spine = sq(x / (0.1 * hx)) + sq((z - 0.45 * hz) / (0.1 * hz)) <= 1;
                if (spine) v = 1700;
                const int64_t n = i + int64_t(j) * s.nx + int64_t(k) * s.nx * s.ny;
                ct.ct()[n] = v;
                const double t = (sq(x - tx) + sq(z - tz)) / sq(tr) + sq(y / (0.6 * hy));
                const double d = v > 0 ? 2.0 * std::exp(-0.7 * t) + 0.01 : 0.0;
                dose.dose()[n] = d * s.doseScale;
                unc.dose()[n] = d > 0 ? (0.01 + 0.02 * d) * s.doseScale : 0.0;
                if (!sv) continue;
                if (t <= 1) sv->SetStrucValueAtVoxel(i, j, k, 0, true);
                if (s.structures > 1 && sq(x / (0.05 * hx)) + sq((z - 0.45 * hz) / (0.05 * hz)) <= 1)
                    sv->SetStrucValueAtVoxel(i, j, k, 1, true);
                for (int r = 2; r < s.structures; ++r) {
                    const double rr = std::sqrt(t);
                    if (rr >= 0.6 + 0.3 * (r - 2) && rr < 0.9 + 0.3 * (r - 2) && v > 0)
                        sv->SetStrucValueAtVoxel(i, j, k, r, true);
                }
            }
    ct.SetMaxMin();
    ct.SaveToFile();
    dose.SetMaxMin();
    unc.SetMaxMin();
    if (s.dose) dose.SaveBinary(dir / (id + "-dose.bin"), unc);
    if (sv) {
        static const uint8_t colours[][3] = {{255, 60, 60}, {60, 160, 255}, {80, 220, 80}, {240, 200, 40},
                                             {200, 80, 220}, {40, 220, 220}, {250, 140, 40}, {160, 160, 255},
                                             {255, 120, 180}, {140, 255, 140}};
        sv->StrCount = s.structures;
        for (int r = 0; r < s.structures; ++r) {
            StructureItem& it = sv->StrList[size_t(r)];
            it.ID = std::to_string(r + 1);
            it.Name = r == 0 ? "PTV" : r == 1 ? "Spinal cord" : "Ring " + std::to_string(r - 1);
            it.ROIType = r == 0 ? "PTV" : "ORGAN";
            it.IsActive = true;
            it.ColorR = colours[r % 10][0];
            it.ColorG = colours[r % 10][1];
            it.ColorB = colours[r % 10][2];
        }
        sv->SaveToFile();
    }
}

// The project claims its dose, as the run that made it leaves it: segment
// s3 simulated and calculated, nothing marked changed.
inline void ClaimDose(voren::TProject& p) {
    p.ChangeStatusF(voren::Segments::s3, p.SimData.Setup(voren::Segments::s3).Active, true, true);
    p.SetAllAsUnchanged();
}

// The same in the project file `vpj` (written by the program): its s3 lines
// say simulated and calculated.
inline void ClaimDoseInProjectFile(const std::filesystem::path& vpj) {
    std::string text;
    {
        std::ifstream in(vpj, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (const char* key : {"SEGMENT(4)simulated=", "SEGMENT(4)calculated="}) {
        const std::size_t at = text.find(std::string(key) + "0");
        if (at != std::string::npos) text[at + std::string(key).size()] = '1';
    }
    std::ofstream(vpj, std::ios::binary | std::ios::trunc) << text;
}

// A project "PDP" in `dir` with those files and a plan aimed at the target.
inline std::unique_ptr<voren::TProject> MakePlanDoseProject(const std::filesystem::path& dir,
                                                            const PlanDoseProjectSpec& s = {}) {
    using namespace voren;
    const std::string id = "PDP";
    WritePlanDoseFiles(dir, id, s);
    const double hx = s.nx * s.res / 2, hz = s.nz * s.res / 2;
    const double tx = 0.2 * hx, tz = -0.1 * hz;
    auto p = std::make_unique<TProject>(id, "Plan and Dose demo", (dir / (id + ".vpj")).string(), 1, 2);
    p->Id = id;
    p->Path = dir.string();
    p->Patient.Model = pmCT;
    TMachine& l = p->Linac();
    l.ResetFields(std::max(1, s.cps));
    for (int f = 0; f < std::max(1, s.cps); ++f) {
        TField& F = l.Field(f);
        F.beamg = 0;
        F.Direction = {0, 30.0 + 10 * f, 0};
        F.IsoPos = {tx, 0, tz};
        F.weight = 1;
        F.Jaws.Move(5, 5, 5, 5);
    }
    l.nBeams = 1;
    // The dose is the project's as a run leaves it: s3 simulated and calculated.
    if (s.dose) ClaimDose(*p);
    p->Changed = false;
    return p;
}

} // namespace vtest
