#pragma once
// Geometry on the shared records: rotations, rays, point-in-polygon tests,
// segment-against-rectangle clipping and isoline extraction from a grid.
// All functions are pure and may run on any thread (no global state).
#include <span>
#include <vector>

#include "model/Records.h"

namespace voren {

// ---- Rotations (angles in degrees) -------------------------------------------------------

// M := Rz(a3) * Ry(a2) * Rz(a1): a1 about z, then a2 about y, then a3 about z.
// Sines and cosines below 1e-12 in magnitude are taken as exactly 0.
void RotationMatrix(double a1, double a2, double a3, TMatrix3& m);
TMatrix3 RotationMatrix(double a1, double a2, double a3);

// v := m * v.
void RotateVector(T3DFPoint& v, const TMatrix3& m);
// p := RotationMatrix(a1, a2, a3) * p.
void RotatePoint3D(T3DFPoint& p, double a1, double a2, double a3);
// Rotates p about the origin by `deg` counter-clockwise (no snapping).
void Rotate2D(T2DFPoint& p, double deg);

inline void AddToPoint3D(T3DFPoint& p, double dx, double dy, double dz) {
    p.X += dx;
    p.Y += dy;
    p.Z += dz;
}
inline void AddToPoint2D(T2DFPoint& p, double dx, double dy) {
    p.X += dx;
    p.Y += dy;
}

// ---- Rays -----------------------------------------------------------------------

inline TRay MakeRay(const T3DFPoint& p, double dx, double dy, double dz) {
    return {p.X, p.Y, p.Z, dx, dy, dz};
}
// Moves the start point by the direction scaled per component.
inline void AdvanceRay(TRay& r, double a, double b, double c) {
    r.X += r.dX * a;
    r.Y += r.dY * b;
    r.Z += r.dZ * c;
}
// Start point := m * start point; direction := m * direction.
void TransformRay(TRay& r, const TMatrix3& m);

// ---- Rectangles and polygons ------------------------------------------------------------

// left <= x <= right and top <= y <= bottom.
inline bool PointInRect(const TRect& r, int32_t x, int32_t y) {
    return r.Left <= x && x <= r.Right && r.Top <= y && y <= r.Bottom;
}

// For the closed polygon `points` (X and Y used), edge i runs from vertex i-1
// (the last vertex for i = 0) to vertex i; coeffs[i] receives its line
// x = a + b*y as a in X and b in Y (a = x[i], b = 0 for a horizontal edge).
void PolygonEdges(std::span<const T3DFPoint> points, std::vector<T3DFPoint>& coeffs);

// Crossing-number test with the edge lines of PolygonEdges. A point on a left
// edge counts as outside, on a right edge as inside. False when `coeffs` is
// shorter than `points`.
bool PointInPolygon(std::span<const T3DFPoint> points, std::span<const T3DFPoint> coeffs, double x, double y);

// True when the segment touches the closed rectangle (parametric clipping).
bool SegmentCrossesBin(const TBin2D& bin, double x0, double y0, double x1, double y1);

// ---- Isolines ----------------------------------------------------------------------

// CONREC contouring of grid[i][j] at positions (xs[i], ys[j]) over the cells
// i0..i1-1, j0..j1-1, for the ascending `levels`. `segments` is replaced by
// the segments found, each with h = its level index, in the order: cells by j
// from j1-1 down to j0, then i upwards; per cell the levels upwards; per level
// the four triangles around the cell centre. Returns the number of segments.
// Index ranges outside the grid or the positions, or no level, give no segment.
int ExtractIsolines(const T2DArray& grid, int i0, int i1, int j0, int j1, std::span<const double> xs,
                    std::span<const double> ys, std::span<const double> levels, TSegArray& segments);

} // namespace voren
