/*
 * Turns a dose curve into the point lists that charts copy into their series. Each builder first
 * rejects a curve without points, then walks the indices once, adding the step to a running
 * abscissa or angle. The plain and histogram forms both go through GraphAsALine. GraphBySegments
 * also carries the previous point's range along, so that it can tell when a boundary has been
 * crossed.
 */
#include "dose/CurveCharting.h"

#include <cmath>

namespace voren {

namespace {

bool Empty(const TDoseCurve& c) {
    return c.Count <= 0 || c.pDose.empty();
}

double Value(const TDoseCurve& c, int32_t i) {
    return c.GetValueAtIndex(i);
}

// The last range j < Count whose boundary is <= v; -1 when there is none.
int32_t RangeOf(const HistoSegments& s, double v) {
    int32_t r = -1;
    // The cap keeps j inside the fixed array when Count is larger.
    const int32_t n = std::min(s.Count, HistoSegments::MaxSegments);
    // The last match wins: with boundaries 0, 10, 20 a value of 12 gives 1.
    for (int32_t j = 0; j < n; ++j)
        if (s.Segments[size_t(j)].boundary <= v) r = j;
    return r;
}

} // namespace

std::optional<CurvePoints> Graph(const TDoseCurve& c) {
    return GraphAsALine(c, false);
}

std::optional<CurvePoints> GraphAsALine(const TDoseCurve& c, bool alternate) {
    if (Empty(c)) return std::nullopt;
    CurvePoints pts;
    // Even indices of 5 points are 0, 2, 4, so 5 / 2 + 1 = 3 fits exactly.
    pts.reserve(size_t(alternate ? c.Count / 2 + 1 : c.Count));
    double x = c.GetMinPos();
    const double step = c.GetBin();
    for (int32_t i = 0; i < c.Count; ++i, x += step)
        if (!alternate || i % 2 == 0) pts.push_back({x, Value(c, i)});
    return pts;
}

std::optional<CurvePoints> GraphAsAHisto(const TDoseCurve& c) {
    return GraphAsALine(c, false);
}

std::optional<CurvePoints> GraphPolar(const TDoseCurve& c, bool skipzero) {
    if (Empty(c)) return std::nullopt;
    CurvePoints pts;
    double a = c.wsetup.xMin;
    for (int32_t i = 0; i < c.Count; ++i, a += c.wsetup.xbin) {
        const double v = Value(c, i);
        if (skipzero && std::fabs(v) <= 1e-5) continue;
        pts.push_back({a, v});
    }
    return pts;
}

std::optional<CurvePoints> STUGraph(const TDoseCurve& c, bool HalfBin) {
    if (Empty(c)) return std::nullopt;
    CurvePoints pts;
    pts.reserve(size_t(c.Count));
    const double step = c.GetBin();
    // From 0 with step 2, the centres are 1, 3, 5.
    double x = c.GetMinPos() + (HalfBin ? step / 2 : 0);
    for (int32_t i = 0; i < c.Count; ++i, x += step)
        pts.push_back({x, Value(c, i), c.HasSTU() ? c.GetSTUValueAtIndex(i) : 0.0});
    return pts;
}

std::optional<CurvePoints> GraphBySegments(const TDoseCurve& c, const HistoSegments& Seg) {
    if (Empty(c)) return std::nullopt;
    CurvePoints pts;
    if (Seg.Count <= 0 || (Seg.axis != AxisX && Seg.axis != AxisY)) return pts;
    const auto colourOf = [&](int32_t r) { return Seg.Segments[size_t(std::max(r, 0))].colour; };
    const auto boundary = [&](int32_t j) { return Seg.Segments[size_t(j)].boundary; };
    double x = c.GetMinPos();
    const double step = c.GetBin();
    int32_t prev = -1;
    for (int32_t i = 0; i < c.Count; ++i, x += step) {
        const double v = Value(c, i);
        const int32_t found = RangeOf(Seg, Seg.axis == AxisX ? x : v);
        // A later point below every boundary stays in the previous range, so it inserts no
        // crossing.
        const int32_t cur = found >= 0 ? found : std::max(prev, 0);
        if (Seg.axis == AxisY && prev >= 0 && cur != prev) {
            const double d = double(cur - prev);
            if (cur > prev) {
                // Inserted points take the colour of the range being left: rising from 0 to 2 adds
                // boundaries 1 and 2 in colours 0 and 1.
                for (int32_t j = prev + 1; j <= cur; ++j)
                    pts.push_back({x + step * (boundary(j) - cur) / d, boundary(j), 0, colourOf(j - 1)});
            } else {
                // Falling from 2 to 0 adds boundaries 2 and 1 in colours 2 and 1.
                for (int32_t j = prev; j >= cur + 1; --j)
                    pts.push_back({x + step * (boundary(j) - cur) / d, boundary(j), 0, colourOf(j)});
            }
        }
        pts.push_back({x, v, 0, colourOf(cur)});
        prev = cur;
    }
    return pts;
}

} // namespace voren
