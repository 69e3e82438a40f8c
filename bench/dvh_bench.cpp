// DVHs of 10 M voxels with 3 structures: our time and plastimatch dvh's on the same data.
#include "benchutil.h"
#include "dose/CTVolume.h"
#include "dose/DVH.h"
#include "mha.h"

#include "model/UiServices.h"

#include <chrono>
#include <cmath>
#include <cstdio>

int main() {
    namespace fs = std::filesystem;
    using B = voren::TVolume::Bounds;
    voren::HeadlessUiServices ui;
    voren::ScopedUiServices scope(ui);
    const int n = 250, nz = 160; // 10 M voxels
    voren::TCTVolume ct("", "c", B{-25, 25, -25, 25, -16, 16}, n, n, nz, voren::lbCT);
    voren::TDosVolume dose("", "d", ct.GetBounds(), n, n, nz, voren::kodRaw);
    voren::TStrucVolume st(ct, "", "s");
    st.StrCount = 3;
    for (int s = 0; s < 3; ++s) st.StrList[s].IsActive = true, st.StrList[s].ID = "S" + std::to_string(s);
    std::vector<float> dosef(static_cast<size_t>(dose.VoxelCount()));
    std::vector<uint32_t> ss(dosef.size());
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const int64_t v = i + int64_t(j) * n + int64_t(k) * n * n;
                const double x = i - n / 2.0, y = j - n / 2.0, z = k - nz / 2.0;
                const double r2 = x * x + y * y + z * z;
                dose.dose()[v] = 60 * std::exp(-r2 / 8000.0);
                dosef[size_t(v)] = float(dose.dose()[v]);
                uint64_t m = 0;
                if (r2 < 110 * 110) m |= 1;
                if (r2 < 40 * 40) m |= 2;
                if (x > 0 && r2 < 80 * 80) m |= 4;
                st.masks()[v] = m;
                ss[size_t(v)] = uint32_t(m);
            }
    voren::DVHArray dvh;
    voren::ComputeDVHs(dose, st, dvh, voren::dmCumulative, true, true, 0, false); // warm up
    auto t0 = std::chrono::steady_clock::now();
    const int reps = 5;
    for (int r = 0; r < reps; ++r)
        voren::ComputeDVHs(dose, st, dvh, voren::dmCumulative, true, true, 0, false);
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps;
    std::printf("VOREN DVHs, 10 M voxels, 3 structures: %.3f s\n", ours);

    const fs::path dir = fs::temp_directory_path() / "voren-dvh-bench";
    fs::create_directories(dir);
    benchmha::WriteMha(dose, dosef, "MET_FLOAT", dir / "dose.mha");
    benchmha::WriteMha(dose, ss, "MET_UINT", dir / "ss.mha");
    {
        std::ofstream l(dir / "ss.txt");
        l << "0|255 0 0|S0\n1|0 255 0|S1\n2|0 0 255|S2\n";
    }
    std::vector<std::string> args = {"plastimatch",     "dvh",
                                     "--input-ss-img",  (dir / "ss.mha").string(),
                                     "--input-ss-list", (dir / "ss.txt").string(),
                                     "--input-dose",    (dir / "dose.mha").string(),
                                     "--output-csv",    (dir / "dvh.csv").string(),
                                     "--cumulative"};
    int rc = -1;
    const double pm = benchutil::Seconds([&] { rc = benchutil::RunQuiet(args); });
    if (rc < 0)
        std::printf("plastimatch not found\n");
    else
        std::printf("plastimatch dvh (including reading its inputs): %.3f s (exit %d)\n", pm, rc);
    fs::remove_all(dir);
    return 0;
}
