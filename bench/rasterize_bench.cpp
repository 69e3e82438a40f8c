// Rasterisation of a 1000-point contour into 300 planes of 512 x 512 cells,
// the scanline fill beside the literal corner test on the same input (the
// literal one on fewer planes, scaled), and the CT overrides of 64
// structures over a 78 M voxel CT.
#include "dose/CTVolume.h"
#include "dose/StrucVolume.h"
#include "geometry/StrPolygon.h"
#include "geometry/StructImport.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace voren;

namespace {

double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main() {
    // A wavy body outline of 1000 points covering about 200 000 cells.
    std::vector<T3DVertex> body;
    for (int i = 0; i < 1000; ++i) {
        const double a = 2 * M_PI * i / 1000;
        const double r = 20 + 1.5 * std::sin(9 * a);
        body.push_back({r * 1.2 * std::cos(a), 25.6 + r * std::sin(a), 0});
    }
    const RasterGrid g{-25.6, 0, 0.1, 0.1, 512, 512};
    const TStrPolygon poly(body);
    std::vector<uint8_t> cells(size_t(512) * 512);
    auto t0 = std::chrono::steady_clock::now();
    int64_t marked = 0;
    for (int p = 0; p < 300; ++p) {
        std::fill(cells.begin(), cells.end(), 0);
        RasterizeScanline(poly, g, cells);
        for (uint8_t c : cells) marked += c;
    }
    const double scan = Seconds(t0);
    const int literalPlanes = 1;
    std::vector<uint8_t> lit(cells.size(), 0);
    t0 = std::chrono::steady_clock::now();
    for (int p = 0; p < literalPlanes; ++p) RasterizeLiteral(poly, g, lit);
    const double literal = Seconds(t0) * 300 / literalPlanes;
    std::printf("rasterise 1000-point contour, 300 planes of 512 x 512: scanline %.3f s (%lld cells per plane)\n",
                scan, static_cast<long long>(marked / 300));
    std::printf("literal corner test, same input: %.1f s (measured on %d plane, scaled to 300); ratio %.0f; same "
                "cells: %s\n",
                literal, literalPlanes, literal / scan, lit == cells ? "yes" : "NO");

    // CT overrides of 64 structures over 512 x 300 x 512 voxels in one pass.
    const int64_t nx = 512, ny = 300, nz = 512, n = nx * ny * nz;
    std::vector<uint64_t> masks(static_cast<size_t>(n));
    std::vector<int16_t> ct(static_cast<size_t>(n), 1000);
    for (int64_t i = 0; i < n; ++i) masks[size_t(i)] = (uint64_t(i) * 0x9E3779B97F4A7C15ull) >> 7;
    std::vector<CTOverride> list;
    for (int s = 1; s < 64; ++s) list.push_back({s, int16_t(1001 + 10 * s)});
    t0 = std::chrono::steady_clock::now();
    ApplyCTOverrides(ct.data(), masks.data(), n, 0, true, false, 0, list);
    std::printf("CT overrides of 64 structures over %lld voxels in one pass: %.3f s\n", static_cast<long long>(n),
                Seconds(t0));
    return 0;
}
