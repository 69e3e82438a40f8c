// Reads the input as a gamma point list (label, x, z and y voxel coordinates
// and a reference dose per line) the way the dose evaluation window does: the
// points are judged against a small dose and the results saved next to the
// list. A list that does not read, or holds no point, leaves the results as
// they were; one that does gives a result per point, gamma indexes between 0
// and the unjudged value and a pass rate in percent.
#include "FuzzSupport.h"
#include "dose/GammaPoints.h"
#include "model/UiServices.h"

#include <cmath>

using namespace voren;

namespace {
const TDosVolume& Dose() {
    static const TDosVolume* d = [] {
        auto* v = new TDosVolume(fuzz::ScratchDir().string(), "ev", TVolume::Bounds{0, 16, 0, 6, 0, 16}, 32,
                                 12, 32, kodRaw);
        fuzz::Check(v->Error == 0 && v->dose(), "cannot make the dose");
        for (int32_t k = 0; k < v->SizeZ; ++k)
            for (int32_t j = 0; j < v->SizeY; ++j)
                for (int32_t i = 0; i < v->SizeX; ++i)
                    v->dose()[i + j * v->SizeX + int64_t(k) * v->SizeX * v->SizeY] =
                        1e-15 * (1 + 0.02 * i + 0.05 * j + 0.01 * k + (i + k) % 3 * 0.003);
        return v;
    }();
    return *d;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    const auto file = fuzz::WriteInput("points.txt", data, size);
    arbdose points;
    points.filename = "before";
    points.np = 2;
    points.vox.resize(2);
    points.dose = {1, 2};
    multresults results;
    results.gpr = 55;
    results.np = 3;
    results.ave = {1, 2, 3};
    GammaAtPoints(file, &Dose(), 0.3, 3.0, points, results);
    if (points.np < 1) {
        fuzz::Check(points.np == 0 || (points.np == -1 && !ui.Messages.empty()),
                    "a failed read without its message");
        fuzz::Check(points.vox.empty() && points.dose.empty(), "a list without points kept points");
        fuzz::Check(results.gpr == 55 && results.np == 3 && results.ave.size() == 3,
                    "a list without points changed the results");
        return 0;
    }
    const auto n = static_cast<size_t>(points.np);
    fuzz::Check(points.filename == file.string(), "the list's file name not kept");
    fuzz::Check(points.vox.size() == n && points.dose.size() == n && results.np == points.np &&
                    results.ave.size() == n && results.sigma.size() == n && results.gindex.size() == n,
                "a result per point");
    for (size_t i = 0; i < n; ++i)
        fuzz::Check(results.gindex[i] >= 0 && results.gindex[i] <= kUnjudgedGamma,
                    "a gamma index out of range");
    fuzz::Check(results.gpr >= 0 && results.gpr <= 100, "a pass rate out of range");
    fuzz::Check(SaveGammaPointResults(file, "dose", "fz", points, results), "the results cannot be saved");
    return 0;
}
