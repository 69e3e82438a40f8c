/*
 * Turns closed contours into marked cells of a structure plane. Construction copies the vertices,
 * then derives the line parameters, the bounding box and the inverse extents once; the tests read
 * these afterwards, so changed vertices call for CalcParams and CalcInverse again. The point test,
 * the literal rasteriser and the scanline rasteriser share one crossing rule and one arithmetic.
 * Several contours of a plane are ranked by nesting depth first and then filled row by row from
 * the sorted crossings of each contour.
 */
#include "geometry/StrPolygon.h"

#include <algorithm>
#include <cmath>

namespace voren {

TStrPolygon::TStrPolygon(const T3DVertex* Poly0, int32_t pcount0) : pcount(std::max(pcount0, 0)) {
    if (pcount <= 0 || !Poly0) {
        pcount = 0;
        return;
    }
    Poly.assign(size_t(pcount), {});
    Param.assign(size_t(pcount), {});
    Pi.assign(size_t(pcount), {});
    CalcParams(Poly0);
    CalcInverse();
}

// For the edge from p to v the slope is m = (p.x - v.x) / (p.y - v.y) and the intercept is v.x -
// v.y * m. From (0, 0) to (2, 4) this gives m = 0.5 and c = 0, so the edge lies at x = 1 when Y =
// 2.
void TStrPolygon::CalcParams(const T3DVertex* Poly0) {
    bleft = btop = 1e30;
    bright = bbottom = -1e30;
    for (int32_t i = 0; i < pcount; ++i) {
        Poly[size_t(i)].x = Poly0[i].x;
        Poly[size_t(i)].y = Poly0[i].y;
    }
    for (int32_t i = 0; i < pcount; ++i) {
        const T3DVertex& v = Poly[size_t(i)];
        // The vertex before the first is the last one, so entry 0 holds the closing edge.
        const T3DVertex& p = Poly[size_t(i == 0 ? pcount - 1 : i - 1)];
        T3DVertex& e = Param[size_t(i)];
        if (p.y != v.y) {
            e.x = v.x - v.y * p.x / (p.y - v.y) + v.y * v.x / (p.y - v.y);
            e.y = (p.x - v.x) / (p.y - v.y);
        } else {
            // A level edge is not counted by the crossing tests, since no Y lies between two equal
            // heights under the half-open rule; the values just keep the entry finite.
            e.x = v.x;
            e.y = 0;
        }
        bleft = std::min(bleft, v.x);
        bright = std::max(bright, v.x);
        btop = std::min(btop, v.y);
        bbottom = std::max(bbottom, v.y);
    }
}

// Entry k belongs to the edge from k to k + 1, whereas Param's entry belongs to the edge ending at
// its vertex. The last entry stays 0: the closing edge has no inverse here.
void TStrPolygon::CalcInverse() {
    for (int32_t k = 0; k + 1 < pcount; ++k) {
        const T3DVertex &a = Poly[size_t(k)], &b = Poly[size_t(k + 1)];
        Pi[size_t(k)].x = a.x != b.x ? 1 / (a.x - b.x) : 0;
        Pi[size_t(k)].y = a.y != b.y ? 1 / (a.y - b.y) : 0;
    }
}

// A counted edge strictly left of X flips the answer. In the square from (0, 0) to (2, 2) the
// corner (2, 2) is inside and (0, 0) is outside, so two squares sharing a side do not both claim
// its points.
bool TStrPolygon::IsPointInPolygon(double X, double Y) const {
    bool inside = false;
    for (int32_t i = 0; i < pcount; ++i) {
        const double yi = Poly[size_t(i)].y, yp = Poly[size_t(i == 0 ? pcount - 1 : i - 1)].y;
        if ((yi < Y && Y <= yp) || (yp < Y && Y <= yi))
            if (X > Y * Param[size_t(i)].y + Param[size_t(i)].x) inside = !inside;
    }
    return inside;
}

// Clips the edge, taken as P + t * (Q - P) with t from 0 to 1, against both pairs of sides. For x
// running from 0 to 4 and a bin from 1 to 2, u = -0.25, a = -1 and b = 2 leave t between 0.25 and
// 0.5.
bool TStrPolygon::DoCollide(const TBin2D& R, int32_t index) const {
    if (index < 0 || index + 1 >= pcount) return false;
    const T3DVertex& P = Poly[size_t(index)];
    const double a = P.x - R.left, b = R.right - P.x, c = P.y - R.top, d = R.bottom - P.y;
    const double u = Pi[size_t(index)].x, v = Pi[size_t(index)].y;
    // An inverse of 0 marks an edge parallel to that pair of sides. No t can bring it in, so its
    // fixed coordinate must already lie between them.
    if ((u == 0 && (a < 0 || b < 0)) || (v == 0 && (c < 0 || d < 0))) return false;
    double lower = 0, upper = 1;
    auto bound = [&](double inv, double lo, double hi) {
        if (inv == 0) return;
        const double t1 = lo * inv, t2 = hi * -inv;
        // A negative inverse means the coordinate grows along the edge, which then enters at the
        // low side and leaves at the high one; a positive inverse swaps the two.
        if (inv < 0) {
            lower = std::max(lower, t1);
            upper = std::min(upper, t2);
        } else {
            upper = std::min(upper, t1);
            lower = std::max(lower, t2);
        }
    };
    bound(u, a, b);
    bound(v, c, d);
    // Equality counts, so an edge that touches the rectangle in one point collides.
    return lower <= upper;
}

// Tests edges, not area: a bin that no edge crosses gives false even when the polygon surrounds
// it.
bool TStrPolygon::IsBinInContour(const TBin2D& B) const {
    if (pcount < 2) return false;
    for (int32_t i = 0; i + 1 < pcount; ++i) {
        const T3DVertex &p = Poly[size_t(i)], &q = Poly[size_t(i + 1)];
        if (B.SegmentCrossesBin(p.x, p.y, q.x, q.y)) return true;
    }
    const T3DVertex &p = Poly[size_t(pcount - 1)], &q = Poly[0];
    return B.SegmentCrossesBin(p.x, p.y, q.x, q.y);
}

namespace {

struct Box {
    double l, r, t, b;
};

// A cell whose lower corner lies just short of the polygon can still reach into it with its far
// corners; the margin keeps such cells in the search.
Box Widened(const TStrPolygon& poly, const RasterGrid& g) {
    return {poly.bleft - 2 * g.resX, poly.bright + 2 * g.resX, poly.btop - 2 * g.resZ, poly.bbottom + 2 * g.resZ};
}

bool Usable(const TStrPolygon& poly, const RasterGrid& g, const std::vector<uint8_t>& cells) {
    return poly.pcount > 0 && g.SizeX >= 1 && g.SizeZ >= 1 &&
           cells.size() >= size_t(g.SizeX) * size_t(g.SizeZ);
}

// Sorted crossings of the counted edges at height Y (NaN never counts).
void Crossings(const TStrPolygon& poly, double Y, std::vector<double>& xs) {
    const int32_t n = poly.pcount;
    xs.clear();
    for (int32_t i = 0; i < n; ++i) {
        const double yi = poly.Poly[size_t(i)].y, yp = poly.Poly[size_t(i == 0 ? n - 1 : i - 1)].y;
        if ((yi < Y && Y <= yp) || (yp < Y && Y <= yi)) {
            const double xc = Y * poly.Param[size_t(i)].y + poly.Param[size_t(i)].x;
            // Sorting and the binary search need ordered values, which NaN would break. Dropping
            // it agrees with IsPointInPolygon, where a comparison with NaN is false.
            if (!std::isnan(xc)) xs.push_back(xc);
        }
    }
    std::sort(xs.begin(), xs.end());
}

// Inside: an odd number of crossings strictly left of X.
bool Inside(const std::vector<double>& xs, double X) {
    // With crossings at 0 and 2, X = 0 has none before it, X = 2 has one and X = 3 has two, so of
    // these X = 2 alone is inside.
    return ((std::lower_bound(xs.begin(), xs.end(), X) - xs.begin()) & 1) != 0;
}

} // namespace

void RasterizeLiteral(const TStrPolygon& poly, const RasterGrid& g, std::vector<uint8_t>& cells) {
    if (!Usable(poly, g, cells)) return;
    const Box box = Widened(poly, g);
    for (int32_t k = 0; k < g.SizeZ; ++k) {
        const double z = g.zMin + k * g.resZ;
        for (int32_t i = 0; i < g.SizeX; ++i) {
            const double x = g.xMin + i * g.resX;
            // The negated form also skips a cell whose position or box bound is NaN.
            if (!(x >= box.l && x <= box.r && z >= box.t && z <= box.b)) continue;
            if (poly.IsPointInPolygon(x, z) || poly.IsPointInPolygon(x + g.resX, z) ||
                poly.IsPointInPolygon(x + g.resX, z + g.resZ) || poly.IsPointInPolygon(x, z + g.resZ))
                cells[size_t(i) + size_t(k) * size_t(g.SizeX)] = 1;
        }
    }
}

void RasterizeScanline(const TStrPolygon& poly, const RasterGrid& g, std::vector<uint8_t>& cells) {
    if (!Usable(poly, g, cells)) return;
    const Box box = Widened(poly, g);
    auto crossings = [&](double Y, std::vector<double>& xs) { Crossings(poly, Y, xs); };
    auto inside = Inside;
    // Columns whose lower corner lies within the box.
    std::vector<int32_t> cols;
    std::vector<double> xl;
    for (int32_t i = 0; i < g.SizeX; ++i) {
        const double x = g.xMin + i * g.resX;
        if (x >= box.l && x <= box.r) {
            cols.push_back(i);
            xl.push_back(x);
        }
    }
    if (cols.empty()) return;
    std::vector<double> low, high;
    for (int32_t k = 0; k < g.SizeZ; ++k) {
        const double z = g.zMin + k * g.resZ;
        if (!(z >= box.t && z <= box.b)) continue;
        crossings(z, low);
        // Computed afresh instead of kept as the next row's lower line: z + resZ and zMin + (k +
        // 1) * resZ can differ in the last bit, and the result must equal the literal one.
        crossings(z + g.resZ, high);
        if (low.empty() && high.empty()) continue;
        uint8_t* row = cells.data() + size_t(k) * size_t(g.SizeX);
        for (size_t c = 0; c < cols.size(); ++c) {
            const double x = xl[c], xr = x + g.resX;
            if (inside(low, x) || inside(low, xr) || inside(high, xr) || inside(high, x)) row[cols[size_t(c)]] = 1;
        }
    }
}

// The box test allows equal sides. The vertex test needs more than half, as vertices lying on b's
// outline may count as outside: of 4 vertices, 3 inside are enough and 2 are not.
bool ContourInside(const TStrPolygon& a, const TStrPolygon& b) {
    if (a.pcount == 0 || b.pcount == 0) return false;
    if (a.bleft < b.bleft || a.bright > b.bright || a.btop < b.btop || a.bbottom > b.bbottom) return false;
    int32_t in = 0;
    for (const T3DVertex& v : a.Poly) in += b.IsPointInPolygon(v.x, v.y);
    return 2 * in > a.pcount;
}

// For an outline, a hole in it and an island in the hole the depths are 0, 1 and 2. Both
// directions of each pair are computed before counting, since a mutual pair must add nothing.
std::vector<int32_t> NestingDepths(const std::vector<TStrPolygon>& polys) {
    const size_t n = polys.size();
    std::vector<int32_t> depth(n, 0);
    std::vector<std::vector<uint8_t>> in(n, std::vector<uint8_t>(n, 0));
    for (size_t a = 0; a < n; ++a)
        for (size_t b = 0; b < n; ++b)
            if (a != b) in[a][b] = ContourInside(polys[a], polys[b]);
    for (size_t a = 0; a < n; ++a)
        for (size_t b = 0; b < n; ++b)
            if (in[a][b] && !in[b][a]) ++depth[a];
    return depth;
}

void RasterizeRegion(const std::vector<TStrPolygon>& polys, const RasterGrid& g, std::vector<uint8_t>& cells) {
    std::vector<const TStrPolygon*> used;
    for (const TStrPolygon& p : polys)
        if (Usable(p, g, cells)) used.push_back(&p);
    if (used.empty()) return;
    // A lone contour has depth 0, so the region is the polygon itself and the copies and the
    // ranking can be spared.
    if (used.size() == 1) {
        RasterizeScanline(*used[0], g, cells);
        return;
    }
    std::vector<TStrPolygon> kept;
    for (const TStrPolygon* p : used) kept.push_back(*p);
    const std::vector<int32_t> depth = NestingDepths(kept);
    const size_t n = kept.size();
    Box box = Widened(kept[0], g);
    for (const TStrPolygon& p : kept) {
        const Box b = Widened(p, g);
        box = {std::min(box.l, b.l), std::max(box.r, b.r), std::min(box.t, b.t), std::max(box.b, b.b)};
    }
    std::vector<int32_t> cols;
    std::vector<double> xl;
    for (int32_t i = 0; i < g.SizeX; ++i) {
        const double x = g.xMin + i * g.resX;
        if (x >= box.l && x <= box.r) {
            cols.push_back(i);
            xl.push_back(x);
        }
    }
    if (cols.empty()) return;
    std::vector<std::vector<double>> low(n), high(n);
    // A point is in the region when the deepest contour holding it has an even depth.
    auto inRegion = [&](const std::vector<std::vector<double>>& xs, double X) {
        // With an outline of depth 0 and a hole of depth 1, a point in both gets 1 and is out, a
        // point in the outline alone gets 0 and is in. Two overlapping contours of depth 0 give 0,
        // so their overlap stays covered, which a plain even-odd count would cut out.
        int32_t deepest = -1;
        for (size_t a = 0; a < n; ++a)
            if (depth[a] > deepest && Inside(xs[a], X)) deepest = depth[a];
        return deepest >= 0 && deepest % 2 == 0;
    };
    for (int32_t k = 0; k < g.SizeZ; ++k) {
        const double z = g.zMin + k * g.resZ;
        if (!(z >= box.t && z <= box.b)) continue;
        bool any = false;
        for (size_t a = 0; a < n; ++a) {
            Crossings(kept[a], z, low[a]);
            Crossings(kept[a], z + g.resZ, high[a]);
            any = any || !low[a].empty() || !high[a].empty();
        }
        if (!any) continue;
        uint8_t* row = cells.data() + size_t(k) * size_t(g.SizeX);
        for (size_t c = 0; c < cols.size(); ++c) {
            const double x = xl[c], xr = x + g.resX;
            if (inRegion(low, x) || inRegion(low, xr) || inRegion(high, xr) || inRegion(high, x))
                row[cols[size_t(c)]] = 1;
        }
    }
}

} // namespace voren
