// Rasterises a polygon read from the input with the literal corner test and
// with the scanline fill; the two must mark the same cells.
#include "geometry/StrPolygon.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace voren;
    if (size < 4) return 0;
    // Header: grid sizes and a resolution code; then int16 vertex pairs in 1/8 cells.
    RasterGrid g;
    g.SizeX = 2 + data[0] % 40;
    g.SizeZ = 2 + data[1] % 40;
    g.resX = 0.25 * (1 + data[2] % 8);
    g.resZ = 0.25 * (1 + data[3] % 8);
    g.xMin = -0.5 * (data[2] >> 4);
    g.zMin = -0.5 * (data[3] >> 4);
    std::vector<T3DVertex> v;
    for (size_t i = 4; i + 4 <= size && v.size() < 256; i += 4) {
        int16_t x, y;
        std::memcpy(&x, data + i, 2);
        std::memcpy(&y, data + i + 2, 2);
        v.push_back({x / 8.0 * g.resX / 4, y / 8.0 * g.resZ / 4, 0});
    }
    const TStrPolygon poly(v);
    std::vector<uint8_t> a(size_t(g.SizeX) * size_t(g.SizeZ), 0), b(a);
    RasterizeLiteral(poly, g, a);
    RasterizeScanline(poly, g, b);
    if (a != b) std::abort();
    return 0;
}
