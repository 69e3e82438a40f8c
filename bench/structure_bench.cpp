// Structure volumes: per-structure volume and dose statistics over 10 M
// voxels, and contours traced from the masks of 300 planes of 512 x 512 with
// 20 structures.
#include "dose/CTVolume.h"
#include "dose/DosVolume.h"
#include "dose/StrucVolume.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {
double Seconds(const std::function<void()>& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
} // namespace

int main() {
    {
        // 10 M voxels, 20 overlapping spheres.
        const voren::TVolume::Bounds b{-25.6, 25.6, -10, 10, -25.6, 25.6};
        voren::TCTVolume ct("/tmp", "b", b, 256, 160, 256, voren::lbCT, 1000, voren::TCTVolume::Margin::None);
        voren::TStrucVolume s(ct, "/tmp", "b");
        voren::TDosVolume d("/tmp", "b", b, 256, 160, 256, voren::kodRaw);
        voren::TDosVolume u("/tmp", "b", b, 256, 160, 256, voren::kodSTU);
        s.StrCount = 20;
        int64_t n = 0;
        for (int k = 0; k < s.SizeZ; ++k)
            for (int j = 0; j < s.SizeY; ++j)
                for (int i = 0; i < s.SizeX; ++i, ++n) {
                    uint64_t m = 0;
                    for (int st = 0; st < 20; ++st) {
                        const double cx = 40 + 8 * st, r = 30 + st;
                        if ((i - cx) * (i - cx) + (j - 80) * (j - 80) + (k - 128) * (k - 128) < r * r)
                            m |= uint64_t{1} << st;
                    }
                    s.masks()[n] = m;
                    d.dose()[n] = 1.0 + 1e-3 * double(n % 1000);
                    u.dose()[n] = 0.01;
                }
        const double vol = Seconds([&] { s.UpdateStrVolume(); });
        const double stats = Seconds([&] { s.DoseStatistics(d, &u); });
        std::printf("%lld voxels, 20 structures: UpdateStrVolume %.3f s, DoseStatistics %.3f s\n",
                    static_cast<long long>(s.VoxelCount()), vol, stats);
    }
    {
        const voren::TVolume::Bounds b{-25.6, 25.6, -30, 30, -25.6, 25.6};
        voren::TCTVolume ct("/tmp", "c", b, 512, 300, 512, voren::lbCT, 1000, voren::TCTVolume::Margin::None);
        voren::TStrucVolume s(ct, "/tmp", "c");
        s.StrCount = 20;
        int64_t n = 0;
        for (int k = 0; k < 512; ++k)
            for (int j = 0; j < 300; ++j)
                for (int i = 0; i < 512; ++i, ++n) {
                    uint64_t m = 0;
                    for (int st = 0; st < 20; ++st) {
                        const double cx = 100 + 15 * st, r = 40 + 3 * st;
                        if ((i - cx) * (i - cx) + (k - 256) * (k - 256) < r * r) m |= uint64_t{1} << st;
                    }
                    s.masks()[n] = m;
                }
        const double t = Seconds([&] { s.CreateContoursFromMasks(-1); });
        int64_t vertices = 0;
        for (int st = 0; st < 20; ++st)
            for (const auto& c : s.StrList[st].cpolyg) vertices += c.nVertices;
        std::printf("contours from masks, 300 planes of 512 x 512, 20 structures: %.2f s (%lld vertices)\n",
                    t, static_cast<long long>(vertices));
    }
    return 0;
}
