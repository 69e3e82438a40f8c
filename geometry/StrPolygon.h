#pragma once
// Closed planar contour polygons and their rasterisation into a structure
// plane. The polygon's (x, y) are the CT volume's (x, z) in cm.
//
// A grid point is inside by the crossing number with a half-open rule: an
// edge counts at height Y when Y lies in (lower end, upper end], and only
// when its crossing Y * m + c lies strictly left of the point. A cell is
// covered when any of its four corners is inside.
#include "model/Records.h"

#include <cstdint>
#include <vector>

namespace voren {

struct T3DVertex {
    double x = 0, y = 0, z = 0;
};

class TStrPolygon {
public:
    // Copies x and y of the vertices; with none the polygon contains nothing.
    TStrPolygon(const T3DVertex* Poly0, int32_t pcount0);
    explicit TStrPolygon(const std::vector<T3DVertex>& poly)
        : TStrPolygon(poly.data(), static_cast<int32_t>(poly.size())) {}

    std::vector<T3DVertex> Poly;
    // Per vertex i, the edge ending at i: x = intercept c, y = slope m (x = c + m * Y).
    std::vector<T3DVertex> Param;
    // Per vertex k < pcount - 1: x = 1 / (x(k) - x(k+1)), y = 1 / (y(k) - y(k+1)), 0 for equal ends.
    std::vector<T3DVertex> Pi;
    int32_t pcount = 0;
    double bleft = 1e30, bright = -1e30, btop = 1e30, bbottom = -1e30;

    void CalcParams(const T3DVertex* Poly0);
    void CalcInverse();
    bool IsPointInPolygon(double X, double Y) const;
    // The edge from vertex index to index + 1 touches or crosses the rectangle.
    bool DoCollide(const TBin2D& R, int32_t index) const;
    // Any edge, the closing one included, crosses the bin.
    bool IsBinInContour(const TBin2D& B) const;
};

// The cells of one structure plane: cell (i, k) is voxel (i, k), its corners
// at xMin + i * resX .. xMin + (i + 1) * resX and zMin + k * resZ .. zMin +
// (k + 1) * resZ (the voxel's centre is the CT pixel's centre).
struct RasterGrid {
    double xMin = 0, zMin = 0, resX = 1, resZ = 1;
    int32_t SizeX = 0, SizeZ = 0;
};

// Marks (sets to 1) cells[i + k * SizeX] of every cell i < SizeX, k < SizeZ
// (the edge cells included) covered by the polygon; other entries are left as
// they are. `cells` must hold SizeX * SizeZ entries.
//
// The literal rule: every cell whose lower corner lies in the polygon's box
// widened by two cells tests its four corners.
void RasterizeLiteral(const TStrPolygon& poly, const RasterGrid& g, std::vector<uint8_t>& cells);
// The same cells by scanlines: the crossings of every grid line, with the
// same rule and the same arithmetic, bit for bit the literal result.
void RasterizeScanline(const TStrPolygon& poly, const RasterGrid& g, std::vector<uint8_t>& cells);

// Contour a lies inside contour b: a's box within b's and most of a's
// vertices inside b (a hole may touch its outline).
bool ContourInside(const TStrPolygon& a, const TStrPolygon& b);
// Per contour of one plane, the number of the others it lies inside (two
// contours inside each other, such as a contour drawn twice, nest in neither).
std::vector<int32_t> NestingDepths(const std::vector<TStrPolygon>& polys);
// The contours of one structure in one plane as one region: a point is inside
// when the deepest contour holding it has an even depth, so that a contour
// inside another is a hole, a contour inside a hole an island again (even-odd
// for nested contours), and contours that do not nest unite. Cells are marked
// by the rule of RasterizeScanline, with the region in place of the polygon.
void RasterizeRegion(const std::vector<TStrPolygon>& polys, const RasterGrid& g, std::vector<uint8_t>& cells);

} // namespace voren
