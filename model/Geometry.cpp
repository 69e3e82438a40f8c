#include "model/Geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace voren {

namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;

double snapped(double v) {
    return std::fabs(v) < 1e-12 ? 0.0 : v;
}

T3DFPoint mul(const TMatrix3& m, double x, double y, double z) {
    return {m[0] * x + m[1] * y + m[2] * z, m[3] * x + m[4] * y + m[5] * z, m[6] * x + m[7] * y + m[8] * z};
}

} // namespace

// ---- Rotations ------------------------------------------------------------------

void RotationMatrix(double a1, double a2, double a3, TMatrix3& m) {
    const double sa = snapped(std::sin(a1 * kDegToRad)), ca = snapped(std::cos(a1 * kDegToRad));
    const double sb = snapped(std::sin(a2 * kDegToRad)), cb = snapped(std::cos(a2 * kDegToRad));
    const double sc = snapped(std::sin(a3 * kDegToRad)), cc = snapped(std::cos(a3 * kDegToRad));
    m[0] = cc * cb * ca - sc * sa;
    m[1] = -cc * cb * sa - sc * ca;
    m[2] = cc * sb;
    m[3] = sc * cb * ca + cc * sa;
    m[4] = -sc * cb * sa + cc * ca;
    m[5] = sc * sb;
    m[6] = -sb * ca;
    m[7] = sb * sa;
    m[8] = cb;
}

TMatrix3 RotationMatrix(double a1, double a2, double a3) {
    TMatrix3 m;
    RotationMatrix(a1, a2, a3, m);
    return m;
}

void RotateVector(T3DFPoint& v, const TMatrix3& m) {
    v = mul(m, v.X, v.Y, v.Z);
}

void RotatePoint3D(T3DFPoint& p, double a1, double a2, double a3) {
    RotateVector(p, RotationMatrix(a1, a2, a3));
}

void Rotate2D(T2DFPoint& p, double deg) {
    const double s = std::sin(deg * kDegToRad), c = std::cos(deg * kDegToRad);
    p = {c * p.X - s * p.Y, s * p.X + c * p.Y};
}

void TransformRay(TRay& r, const TMatrix3& m) {
    const T3DFPoint s = mul(m, r.X, r.Y, r.Z);
    const T3DFPoint d = mul(m, r.dX, r.dY, r.dZ);
    r = {s.X, s.Y, s.Z, d.X, d.Y, d.Z};
}

// ---- Polygons ---------------------------------------------------------------------

void PolygonEdges(std::span<const T3DFPoint> points, std::vector<T3DFPoint>& coeffs) {
    const std::size_t n = points.size();
    coeffs.assign(n, T3DFPoint{});
    for (std::size_t i = 0; i < n; ++i) {
        const T3DFPoint& cur = points[i];
        const T3DFPoint& prev = points[i == 0 ? n - 1 : i - 1];
        if (prev.Y == cur.Y) {
            coeffs[i].X = cur.X;
            coeffs[i].Y = 0.0;
        } else {
            const double b = (prev.X - cur.X) / (prev.Y - cur.Y);
            coeffs[i].X = cur.X - cur.Y * b;
            coeffs[i].Y = b;
        }
    }
}

bool PointInPolygon(std::span<const T3DFPoint> points, std::span<const T3DFPoint> coeffs, double x,
                    double y) {
    const std::size_t n = points.size();
    if (coeffs.size() < n) return false;
    bool inside = false;
    for (std::size_t i = 0; i < n; ++i) {
        const double yi = points[i].Y;
        const double yp = points[i == 0 ? n - 1 : i - 1].Y;
        if ((yi < y && y <= yp) || (yp < y && y <= yi)) {
            if (x > coeffs[i].X + coeffs[i].Y * y) inside = !inside;
        }
    }
    return inside;
}

// ---- Segment against rectangle -----------------------------------------------------------

bool TBin2D::SegmentCrossesBin(double x0, double y0, double x1, double y1) const {
    if (x0 == x1 && (x0 < left || x0 > right)) return false;
    if (y0 == y1 && (y0 < top || y0 > bottom)) return false;
    double tLow = 0.0, tHigh = 1.0;
    if (x1 != x0) {
        const double ta = (left - x0) / (x1 - x0);
        const double tb = (right - x0) / (x1 - x0);
        tLow = std::max(tLow, std::min(ta, tb));
        tHigh = std::min(tHigh, std::max(ta, tb));
    }
    if (y1 != y0) {
        const double ta = (top - y0) / (y1 - y0);
        const double tb = (bottom - y0) / (y1 - y0);
        tLow = std::max(tLow, std::min(ta, tb));
        tHigh = std::min(tHigh, std::max(ta, tb));
    }
    return tLow <= tHigh;
}

bool SegmentCrossesBin(const TBin2D& bin, double x0, double y0, double x1, double y1) {
    return bin.SegmentCrossesBin(x0, y0, x1, y1);
}

// ---- Isolines (CONREC) ---------------------------------------------------------------------

namespace {

// Case per triangle, indexed by the signs (+1) of its first, second and third vertex.
constexpr int kCaseTable[3][3][3] = {
    {{0, 0, 8}, {0, 2, 5}, {7, 6, 9}}, {{0, 3, 4}, {1, 3, 1}, {4, 3, 0}}, {{9, 6, 7}, {5, 2, 0}, {8, 0, 0}}};

bool validRanges(const T2DArray& grid, int i0, int i1, int j0, int j1, std::size_t nx, std::size_t ny) {
    if (i0 < 0 || j0 < 0 || i1 < i0 || j1 < j0) return false;
    const auto ui1 = static_cast<std::size_t>(i1), uj1 = static_cast<std::size_t>(j1);
    if (ui1 >= grid.size() || ui1 >= nx || uj1 >= ny) return false;
    for (int i = i0; i <= i1; ++i)
        if (uj1 >= grid[static_cast<std::size_t>(i)].size()) return false;
    return true;
}

} // namespace

int ExtractIsolines(const T2DArray& grid, int i0, int i1, int j0, int j1, std::span<const double> xs,
                    std::span<const double> ys, std::span<const double> levels, TSegArray& segments) {
    segments.clear();
    if (levels.empty() || !validRanges(grid, i0, i1, j0, j1, xs.size(), ys.size())) return 0;
    const std::size_t nLevels = levels.size();
    const double lowest = levels.front(), highest = levels.back();
    static constexpr int kDi[5] = {0, 0, 1, 1, 0};
    static constexpr int kDj[5] = {0, 0, 0, 1, 1};

    double h[5], xh[5], yh[5];
    int sh[5];
    for (int j = j1 - 1; j >= j0; --j) {
        for (int i = i0; i <= i1 - 1; ++i) {
            const double c1 = grid[i][j], c2 = grid[i + 1][j], c3 = grid[i + 1][j + 1], c4 = grid[i][j + 1];
            const double dmin = std::min(std::min(c1, c2), std::min(c3, c4));
            const double dmax = std::max(std::max(c1, c2), std::max(c3, c4));
            if (dmax < lowest || dmin > highest) continue;
            const double corner[5] = {0.0, c1, c2, c3, c4};
            for (std::size_t k = 0; k < nLevels; ++k) {
                const double level = levels[k];
                if (!(level >= dmin && level <= dmax)) continue;
                for (int m = 4; m >= 0; --m) {
                    if (m > 0) {
                        h[m] = corner[m] - level;
                        xh[m] = xs[i + kDi[m]];
                        yh[m] = ys[j + kDj[m]];
                    } else {
                        h[0] = 0.25 * (h[1] + h[2] + h[3] + h[4]);
                        xh[0] = 0.5 * (xs[i] + xs[i + 1]);
                        yh[0] = 0.5 * (ys[j] + ys[j + 1]);
                    }
                    sh[m] = h[m] > 0.0 ? 1 : (h[m] < 0.0 ? -1 : 0);
                }
                auto xsect = [&](int p, int q) { return (h[q] * xh[p] - h[p] * xh[q]) / (h[q] - h[p]); };
                auto ysect = [&](int p, int q) { return (h[q] * yh[p] - h[p] * yh[q]) / (h[q] - h[p]); };
                for (int m = 1; m <= 4; ++m) {
                    const int m1 = m, m2 = 0, m3 = (m == 4) ? 1 : m + 1;
                    const int c = kCaseTable[sh[m1] + 1][sh[m2] + 1][sh[m3] + 1];
                    if (c == 0) continue;
                    double x0, y0, x1, y1;
                    switch (c) {
                    case 1: // vertex m1 to vertex m2
                        x0 = xh[m1], y0 = yh[m1], x1 = xh[m2], y1 = yh[m2];
                        break;
                    case 2: // vertex m2 to vertex m3
                        x0 = xh[m2], y0 = yh[m2], x1 = xh[m3], y1 = yh[m3];
                        break;
                    case 3: // vertex m3 to vertex m1
                        x0 = xh[m3], y0 = yh[m3], x1 = xh[m1], y1 = yh[m1];
                        break;
                    case 4: // vertex m1 to side m2-m3
                        x0 = xh[m1], y0 = yh[m1], x1 = xsect(m2, m3), y1 = ysect(m2, m3);
                        break;
                    case 5: // vertex m2 to side m3-m1
                        x0 = xh[m2], y0 = yh[m2], x1 = xsect(m3, m1), y1 = ysect(m3, m1);
                        break;
                    case 6: // vertex m3 to side m1-m2
                        x0 = xh[m3], y0 = yh[m3], x1 = xsect(m1, m2), y1 = ysect(m1, m2);
                        break;
                    case 7: // side m1-m2 to side m2-m3
                        x0 = xsect(m1, m2), y0 = ysect(m1, m2), x1 = xsect(m2, m3), y1 = ysect(m2, m3);
                        break;
                    case 8: // side m2-m3 to side m3-m1
                        x0 = xsect(m2, m3), y0 = ysect(m2, m3), x1 = xsect(m3, m1), y1 = ysect(m3, m1);
                        break;
                    default: // 9: side m3-m1 to side m1-m2
                        x0 = xsect(m3, m1), y0 = ysect(m3, m1), x1 = xsect(m1, m2), y1 = ysect(m1, m2);
                        break;
                    }
                    segments.push_back({x0, y0, x1, y1, static_cast<int32_t>(k)});
                }
            }
        }
    }
    return static_cast<int>(segments.size());
}

} // namespace voren
