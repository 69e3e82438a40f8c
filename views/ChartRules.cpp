/*
 * Turns data and axis settings into what a chart draws: limits, steps, tick values, labels and
 * pixels. The functions keep no state, so a caller can chain them: AutoRange gives the limits,
 * NiceStep a step for their span, FitIncrement widens it until labels fit, AxisTicks lists the
 * values and FormatAxisValue writes them, given the same step. AxisMap carries values to pixels,
 * where NearestPoint searches. The range and tick functions answer an unusable span or step with a
 * fallback value or an empty list.
 */
#include "views/ChartRules.h"

#include "model/Format.h"
#include "model/ShownValues.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace voren::views {

namespace {

// Takes bare digits without sign or point, because commas are placed by the distance to the end:
// "1234567" gets them after i = 0 and i = 3, giving "1,234,567".
std::string Group(const std::string& digits) {
    std::string out;
    const size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        out += digits[i];
        if ((n - i - 1) % 3 == 0 && i + 1 < n) out += ',';
    }
    return out;
}

} // namespace

std::string FormatAxisValue(double v, std::string_view pattern, double step) {
    if (!std::isfinite(v)) return "";
    if (pattern.ends_with("x10^")) {
        // "0.00x10^": as many mantissa decimals as zeros after the point.
        const size_t pt = pattern.find('.');
        int dec = 0;
        if (pt != std::string_view::npos)
            for (size_t i = pt + 1; i < pattern.size() && pattern[i] == '0'; ++i) ++dec;
        if (v == 0) return FloatToStrF(0, dec);
        int e = int(std::floor(std::log10(std::fabs(v))));
        double m = v / std::pow(10.0, e);
        const double scale = std::pow(10.0, dec);
        // Rounding can lift the mantissa to 10: 999.9 has e = 2 and m = 9.999, which would read
        // 10.00x10^2, so it becomes 0.9999 with e = 3 and reads 1.00x10^3.
        if (std::fabs(std::round(m * scale) / scale) >= 10) {
            m /= 10;
            ++e;
        }
        return FloatToStrF(m, dec) + "x10^" + Format("%d", {e});
    }
    const size_t dot = pattern.find('.');
    int fixed = 0, optional = 0;
    if (dot != std::string_view::npos)
        for (char c : pattern.substr(dot + 1)) {
            if (c == '0') ++fixed;
            else if (c == '#') ++optional;
        }
    // Ticks a step apart keep the decimals that tell them apart (0.002, 0.004).
    optional = std::max(optional, StepDecimals(step) - fixed);
    const bool group = pattern.substr(0, dot).find(',') != std::string_view::npos;
    // The sign is left off until the end so that Group sees digits alone. With "#,##0.##", -1234.5
    // becomes "1234.50", loses the optional zero, is grouped to "1,234.5" and then gets its minus.
    std::string s = FloatToStrF(std::fabs(v), fixed + optional);
    if (optional > 0) {
        size_t keep = s.size();
        const size_t p = s.find('.');
        while (keep > p + 1 + size_t(fixed) && s[keep - 1] == '0') --keep;
        if (keep == p + 1) keep = p; // no decimals left: drop the point
        s.resize(keep);
    }
    const size_t p = s.find('.');
    std::string ip = p == std::string::npos ? s : s.substr(0, p);
    const std::string fp = p == std::string::npos ? "" : s.substr(p);
    if (group) ip = Group(ip);
    // A value that rounds to zero, such as -0.001 at two decimals, must not read "-0".
    const bool zero = s.find_first_not_of("0.") == std::string::npos;
    return (v < 0 && !zero ? "-" : "") + ip + fp;
}

double NiceStep(double span, int maxTicks) {
    if (!(span > 0) || !std::isfinite(span) || maxTicks < 1) return 1;
    const double raw = span / maxTicks;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    // Span 100 with maxTicks 8 gives raw = 12.5 and p = 10; 10 is too small, so the step is 20.
    // The 1e-9 slack stops rounding from pushing an exact fit to the next step.
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= raw * (1 - 1e-9)) return m * p;
    return 10 * p;
}

double FitIncrement(double inc, double span, double lengthPx, double minPx) {
    if (!(inc > 0) || !(span > 0) || !(lengthPx > 0) || !(minPx > 0)) return inc;
    const double px = inc / span * lengthPx;
    if (px >= minPx) return inc;
    // With inc 1, span 100, 200 pixels and minPx 30, ticks lie 2 pixels apart, so inc is
    // multiplied by 15.
    return inc * std::ceil(minPx / px);
}

std::vector<double> AxisTicks(double lo, double hi, double inc) {
    std::vector<double> t;
    if (!(inc > 0) || !std::isfinite(lo) || !std::isfinite(hi) || hi < lo) return t;
    const double eps = inc * 1e-9;
    double k = std::ceil((lo - eps) / inc);
    for (int n = 0; n < 200; ++n, k += 1) {
        // Multiplying a counter avoids the error that repeated addition of inc would build up; eps
        // keeps ticks that rounding puts just outside a limit.
        double v = k * inc;
        if (v > hi + eps) break;
        if (std::fabs(v) < eps) v = 0;
        t.push_back(v);
    }
    return t;
}

std::vector<double> LogTicks(double lo, double hi) {
    std::vector<double> t;
    if (!(lo > 0) || !(hi >= lo) || !std::isfinite(hi)) return t;
    // The exponents reach one decade beyond the range where needed and the test below trims them:
    // 5..2000 tries 1 to 10000 and keeps 10, 100 and 1000.
    for (int e = int(std::floor(std::log10(lo))); e <= int(std::ceil(std::log10(hi))) && t.size() < 200; ++e) {
        const double v = std::pow(10.0, e);
        if (v >= lo * (1 - 1e-9) && v <= hi * (1 + 1e-9)) t.push_back(v);
    }
    return t;
}

AxisRange AutoRange(const std::vector<double>& values, bool logarithmic) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (double v : values) {
        if (!std::isfinite(v) || (logarithmic && v <= 0)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    if (lo > hi) return logarithmic ? AxisRange{1, 10} : AxisRange{0, 1};
    // A single value needs a span to be drawn: 50 gives 45..55, 0 gives -1..1, and 100 on a log
    // axis gives 10..1000.
    if (lo == hi) {
        if (logarithmic) return {lo / 10, hi * 10};
        const double d = lo == 0 ? 1 : std::fabs(lo) * 0.1;
        return {lo - d, hi + d};
    }
    return {lo, hi};
}

int AxisScaleExponent(AxisRange r) {
    const double m = std::max(std::fabs(r.lo), std::fabs(r.hi));
    if (!std::isfinite(m) || !(m > 0) || (m >= 1e-3 && m < 1e6)) return 0;
    return int(std::floor(std::log10(m)));
}

std::string AxisScaleSuffix(int exponent) {
    return exponent == 0 ? std::string() : " x10^" + Format("%d", {exponent});
}

CurvePoints ExpandStairs(const CurvePoints& pts) {
    CurvePoints out;
    if (pts.empty()) return out;
    out.reserve(pts.size() * 2);
    for (size_t i = 0; i < pts.size(); ++i) {
        if (i > 0) {
            // The corner copies the previous point and changes its x alone: (0,5), (1,7) become
            // (0,5), (1,5), (1,7). So n points give 2n - 1, and indices no longer match the input.
            CurvePoint corner = pts[i - 1];
            corner.x = pts[i].x;
            out.push_back(corner);
        }
        out.push_back(pts[i]);
    }
    return out;
}

CurvePoints ForLogAxis(const CurvePoints& pts) {
    CurvePoints out;
    out.reserve(pts.size());
    for (const CurvePoint& p : pts)
        if (p.y > 0) out.push_back(p);
    return out;
}

double AxisMap::ToPixel(double v) const {
    double a = lo, b = hi, x = v;
    if (log) {
        // NaN marks a value a log axis cannot place; NearestPoint skips such points.
        if (!(v > 0) || !(lo > 0) || !(hi > 0)) return std::numeric_limits<double>::quiet_NaN();
        a = std::log10(lo);
        b = std::log10(hi);
        x = std::log10(v);
    }
    if (b == a) return p0;
    return p0 + (x - a) / (b - a) * (p1 - p0);
}

double AxisMap::FromPixel(double p) const {
    if (p1 == p0) return lo;
    const double t = (p - p0) / (p1 - p0);
    // Interpolates between the logarithms, undoing ToPixel: halfway along an axis from 1 to 100
    // lies 10, not 50.5.
    if (log && lo > 0 && hi > 0) return std::pow(10.0, std::log10(lo) + t * (std::log10(hi) - std::log10(lo)));
    return lo + t * (hi - lo);
}

std::optional<PixelPoint> NearestPoint(const std::vector<PixelPoint>& pts, double x, double y, double tol) {
    std::optional<PixelPoint> best;
    double bestD = tol;
    for (const PixelPoint& p : pts) {
        if (!std::isfinite(p.px) || !std::isfinite(p.py)) continue;
        double dy = y - p.py;
        if (p.bar) {
            const double a = std::min(p.ey0, p.ey1), b = std::max(p.ey0, p.ey1);
            dy = y < a ? a - y : (y > b ? y - b : 0);
        }
        const double d = std::hypot(x - p.px, dy);
        // bestD starts at tol, so a point exactly tol away still counts, and <= lets a later point
        // win a tie.
        if (d <= bestD) {
            bestD = d;
            best = p;
        }
    }
    return best;
}

} // namespace voren::views
