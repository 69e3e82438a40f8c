/*
 * Converts colours between ARGB, TColor and float components, keeps the colour state of pens and
 * fonts, and computes curve, quad, sphere-band and clipping geometry as plain numbers.
 * ArcBezierPoints yields chains of 3k + 1 control points, the form FlattenPolyBezier needs to turn
 * them into a line strip. SlabOutlineSegments sends each polygon through ClipPolygonToSlab, which
 * cuts it at the lower plane and then at the upper one. Geometry that cannot be built comes back
 * as an empty list, an empty band range or false.
 */
#include "views/GLTypes.h"

#include "model/Format.h"

#include <cmath>

namespace voren {

TColorVector ARGBToColorVector(ARGB c) {
    return {((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, (c & 0xFF) / 255.0f,
            ((c >> 24) & 0xFF) / 255.0f};
}

TColorVector TColorToColorVector(TColor c, uint8_t alpha) {
    return {(c & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, ((c >> 16) & 0xFF) / 255.0f, alpha / 255.0f};
}

// TColor keeps red in the low byte and ARGB keeps blue there, so the outer bytes swap and green
// stays; 0x0000FF becomes 0xFFFF0000. The result is opaque.
ARGB TColorToARGB(TColor c) {
    return 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// Alpha is dropped, so a trip through TColor and back gives an opaque colour.
TColor ARGBToTColor(ARGB c) {
    return ((c >> 16) & 0xFF) | (c & 0xFF00) | ((c & 0xFF) << 16);
}

void PenState::SetPenColor(ARGB value) {
    // A new pen is consistent without a first conversion: its cache is 0 and its colour all zeros,
    // which is what 0 converts to.
    if (value != cachedARGB) {
        cachedARGB = value;
        color = ARGBToColorVector(value);
    }
}

void PenState::SetPenColorWin(TColor value, uint8_t alpha, bool sync) {
    color = TColorToColorVector(value, alpha);
    if (sync) cachedARGB = TColorToARGB(value);
}

TGLFont::TGLFont(std::string name, int32_t size, TFontStyles styles, int32_t charSet, TGLFontNotify notify)
    : Name(std::move(name)), Size(size), Styles(styles), CharSet(charSet), NotifyChange(std::move(notify)) {
    Update();
}

// The generation rises before the listener runs, so a listener that reads it gets the new value.
// The constructor also comes through here, so a new font starts at generation 1.
void TGLFont::Update() {
    FColorVector = ARGBToColorVector(FColor);
    ++FGeneration;
    if (NotifyChange) NotifyChange();
}

// A colour change neither raises the generation nor calls the listener, so glyph caches keyed on
// the generation stay valid.
void TGLFont::SetColor(ARGB value) {
    FColor = value;
    FColorVector = ARGBToColorVector(value);
}

namespace {
constexpr double kPi = 3.14159265358979323846;

// Parametric angle of the ellipse for a polar angle, kept in the same turn.
double ParametricAngle(double theta, double rx, double ry) {
    const double c = std::cos(theta), s = std::sin(theta);
    // On the axes both angles coincide, so theta is returned with its turns intact.
    if (std::fabs(c) < 0.00001 || std::fabs(s) < 0.00001) return theta;
    // atan2 answers within one turn, so the lost whole turns are added back. On a circle, 405
    // degrees gives 45; p is 1 and q is 0, which restores 405.
    double t = std::atan2(s / std::fabs(ry), c / std::fabs(rx));
    const double p = std::nearbyint(theta / (2 * kPi));
    const double q = std::nearbyint(t / (2 * kPi));
    return t + 2 * kPi * (p - q);
}

// The tolerance is relative to the larger angle, and absolute only when both are zero.
bool SameAngle(double a, double b) {
    const double scale = std::max(std::fabs(a), std::fabs(b));
    return std::fabs(a - b) <= 0.0001 * (scale > 0 ? scale : 1.0);
}
} // namespace

TGLPointsF ArcBezierPoints(float x, float y, float xRadius, float yRadius, float startAngle,
                           float sweepAngle) {
    TGLPointsF pts;
    const double rx = (2.0 * xRadius) / 2.0;
    const double ry = (2.0 * yRadius) / 2.0;
    if (!std::isfinite(rx) || !std::isfinite(ry) || !std::isfinite(startAngle) || !std::isfinite(sweepAngle))
        return pts;
    double start = ParametricAngle(startAngle * kPi / 180.0, rx, ry);
    double end = ParametricAngle((static_cast<double>(startAngle) + sweepAngle) * kPi / 180.0, rx, ry);
    if (!std::isfinite(start) || !std::isfinite(end)) return pts;
    // One piece covers at most a quarter turn, and four pieces are the limit, so a longer sweep
    // stops after one turn. A circular arc from 0 to 100 degrees needs two pieces, 90 and 10
    // degrees, hence 7 points. A zero sweep leaves n at 1 and draws nothing.
    double quarters = std::ceil(std::fabs(end - start) / (kPi / 2));
    if (quarters > 4) quarters = 4;
    const int n = static_cast<int>(3 * quarters + 1);
    if (n <= 1) return pts;
    const bool positive = sweepAngle > 0;
    auto put = [&](double px, double py) {
        pts.push_back({static_cast<float>(x + rx * px), static_cast<float>(y + ry * py)});
    };
    double a = start;
    put(std::cos(a), std::sin(a));
    while (static_cast<int>(pts.size()) < n) {
        double b = positive ? std::min(end, a + kPi / 2) : std::max(end, a - kPi / 2);
        // Rounding can ask for one piece more than the arc has. Stopping here also keeps h away
        // from zero, where k would be 0 / 0.
        if (SameAngle(a, b)) break;
        const double h = (b - a) / 2;
        // Handle length for half the piece's angle, about 0.5523 for a quarter turn. A clockwise
        // piece has a negative h and so a negative k, which turns the handles round.
        const double k = 4.0 / 3.0 * (1 - std::cos(h)) / std::sin(h);
        put(std::cos(a) - k * std::sin(a), std::sin(a) + k * std::cos(a));
        put(std::cos(b) + k * std::sin(b), std::sin(b) - k * std::cos(b));
        put(std::cos(b), std::sin(b));
        a = b;
    }
    // A walk that stopped early keeps only whole pieces.
    while (pts.size() > 1 && (pts.size() - 1) % 3 != 0) pts.pop_back();
    if (pts.size() < 4) pts.clear();
    return pts;
}

namespace {
bool Between(float v, float a, float b) {
    return (v >= std::min(a, b)) && (v <= std::max(a, b));
}

// Measures along the longer axis of the chord, so the slope never exceeds 1 in size. Control
// points beyond the ends on that axis mean the curve may overshoot, so it is split further.
bool IsFlat(const TGLPointF& p0, const TGLPointF& p1, const TGLPointF& p2, const TGLPointF& p3) {
    const float dx = p3.X - p0.X, dy = p3.Y - p0.Y;
    if (std::fabs(dy) <= std::fabs(dx)) {
        if (!Between(p1.X, p0.X, p3.X) || !Between(p2.X, p0.X, p3.X)) return false;
        if (std::fabs(dx) <= 0.0001f) return true;
        const float s = dy / dx;
        return std::fabs((p1.Y - p0.Y) - s * (p1.X - p0.X)) <= 1 &&
               std::fabs((p2.Y - p0.Y) - s * (p2.X - p0.X)) <= 1;
    }
    if (!Between(p1.Y, p0.Y, p3.Y) || !Between(p2.Y, p0.Y, p3.Y)) return false;
    if (std::fabs(dy) <= 0.0001f) return true;
    const float s = dx / dy;
    return std::fabs((p1.X - p0.X) - s * (p1.Y - p0.Y)) <= 1 &&
           std::fabs((p2.X - p0.X) - s * (p2.Y - p0.Y)) <= 1;
}

TGLPointF Mid(const TGLPointF& a, const TGLPointF& b) {
    return {(a.X + b.X) / 2, (a.Y + b.Y) / 2};
}

void Subdivide(const TGLPointF& p0, const TGLPointF& p1, const TGLPointF& p2, const TGLPointF& p3, int budget,
               TGLPointsF& out) {
    // The budget bounds the recursion: starting from 8, one piece gives at most 256 segments even
    // if it never tests flat.
    if (budget == 0 || IsFlat(p0, p1, p2, p3)) {
        // Only the very first point is stored as a start; later segments begin at the end already
        // in the list, so joints are not doubled.
        if (out.empty()) out.push_back(p0);
        out.push_back(p3);
        return;
    }
    // De Casteljau's construction at the middle of the curve; both halves share m0123, so no gap
    // can open.
    const TGLPointF m01 = Mid(p0, p1), m12 = Mid(p1, p2), m23 = Mid(p2, p3);
    const TGLPointF m012 = Mid(m01, m12), m123 = Mid(m12, m23);
    const TGLPointF m0123 = Mid(m012, m123);
    Subdivide(p0, m01, m012, m0123, budget - 1, out);
    Subdivide(m0123, m123, m23, p3, budget - 1, out);
}
} // namespace

TGLPointsF FlattenPolyBezier(const TGLPointsF& points, int count) {
    TGLPointsF out;
    if (count < 4 || count > static_cast<int>(points.size()) || (count - 1) % 3 != 0) return out;
    out.reserve(150);
    // Neighbouring pieces share an end point, hence the step of 3: seven points give pieces at 0
    // and 3.
    for (int i = 0; i + 3 < count; i += 3) {
        const auto u = static_cast<size_t>(i);
        Subdivide(points[u], points[u + 1], points[u + 2], points[u + 3], 8, out);
    }
    return out;
}

bool BlendPlaneQuad(double x, double y, double z, double x1, double y1, double z1,
                    std::array<TexVertex3D, 4>& quad) {
    quad[0] = {0, 0, x, y, z};
    // The comparison is exact and the order counts: if several coordinates are equal, x wins over
    // y and y over z. The corners run around the edge, with s and t following the two remaining
    // coordinates in x, y, z order. A false result has already overwritten quad[0].
    if (x1 == x) {
        quad[1] = {0, 1, x, y, z1};
        quad[2] = {1, 1, x, y1, z1};
        quad[3] = {1, 0, x, y1, z};
    } else if (y1 == y) {
        quad[1] = {1, 0, x1, y, z};
        quad[2] = {1, 1, x1, y, z1};
        quad[3] = {0, 1, x, y, z1};
    } else if (z1 == z) {
        quad[1] = {1, 0, x1, y, z};
        quad[2] = {1, 1, x1, y1, z};
        quad[3] = {0, 1, x, y1, z};
    } else {
        return false;
    }
    return true;
}

SphereBands SphereBandRange(int divisions, double cutFraction) {
    SphereBands b;
    if (divisions <= 0) return b;
    // The same number of bands is cut at both poles: 20 divisions with a cut of 0.25 give 5 to 15.
    // A cut of 0.6 gives 12 to 8, which is empty.
    b.first = ClampTruncToInt32(divisions * cutFraction, 0, divisions + 1);
    b.last = divisions - b.first;
    return b;
}

} // namespace voren

namespace voren {

namespace {
// One clipping pass over the closed polygon; points on the plane count as inside.
std::vector<T3DFPoint> ClipAgainst(const std::vector<T3DFPoint>& in, double z0, bool keepAbove) {
    std::vector<T3DFPoint> out;
    const size_t n = in.size();
    const auto inside = [&](const T3DFPoint& p) { return keepAbove ? p.Z >= z0 : p.Z <= z0; };
    for (size_t i = 0; i < n; ++i) {
        const T3DFPoint& a = in[i];
        const T3DFPoint& b = in[(i + 1) % n];
        const bool ia = inside(a), ib = inside(b);
        if (ia) out.push_back(a);
        if (ia != ib) {
            // The ends lie on different sides, so their Z values differ and the division is
            // defined. For Z from 0 to 10 and z0 = 4, t is 0.4. Z is set to z0 itself, free of
            // interpolation error.
            const double t = (z0 - a.Z) / (b.Z - a.Z);
            out.push_back({a.X + t * (b.X - a.X), a.Y + t * (b.Y - a.Y), z0});
        }
    }
    return out;
}
} // namespace

std::vector<T3DFPoint> ClipPolygonToSlab(const std::vector<T3DFPoint>& poly, double zlo, double zhi) {
    // Written as a negation so that a NaN bound is rejected too.
    if (poly.size() < 3 || !(zlo <= zhi)) return {};
    std::vector<T3DFPoint> r = ClipAgainst(poly, zlo, true);
    if (r.size() >= 3) r = ClipAgainst(r, zhi, false);
    if (r.size() < 3) r.clear();
    return r;
}

std::vector<float> SlabOutlineSegments(const std::vector<T3DFPoint>& points, bool fan, double zlo, double zhi) {
    std::vector<float> out;
    const auto outline = [&](const std::vector<T3DFPoint>& poly) {
        const std::vector<T3DFPoint> q = ClipPolygonToSlab(poly, zlo, zhi);
        for (size_t i = 0; i < q.size(); ++i) {
            const T3DFPoint& a = q[i];
            const T3DFPoint& b = q[(i + 1) % q.size()];
            out.insert(out.end(), {float(a.X), float(a.Y), float(b.X), float(b.Y)});
        }
    };
    if (points.size() < 3) return out;
    if (fan) {
        // Each triangle is clipped on its own, so an inner edge shared by two neighbours appears
        // twice in the output.
        for (size_t i = 1; i + 1 < points.size(); ++i) outline({points[0], points[i], points[i + 1]});
    } else {
        outline(points);
    }
    return out;
}

} // namespace voren
