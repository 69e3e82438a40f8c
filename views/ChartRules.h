#pragma once
// The Qt-free rules of the chart helper (views/ui/ChartView.h): axis settings,
// automatic ranges and ticks, axis label formats, stair expansion, the points a
// logarithmic axis can show, data-to-pixel mapping and the nearest point to a
// click. The helper only applies them to Qt Charts objects.
#include "dose/CurveCharting.h"
#include "model/ColorLUT.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voren::views {

enum class ChartAxisPos { Left = 0, Bottom = 1, Right = 2, Top = 3 };

// Label formats: "#,##0.##" style patterns ("," groups thousands, "0" a fixed
// digit, "#" an optional one after the point) or AxisFormatExp.
inline constexpr const char* AxisFormatGrouped = "#,##0.##";
// Two decimals, "x10" and the exponent: 1.25x10^3 ("0.000x10^" gives three).
inline constexpr const char* AxisFormatExp = "0.00x10^";

struct ChartAxis {
    bool Visible = true;
    bool Automatic = true;     // range from the data of the series on this axis
    double Minimum = 0, Maximum = 1;
    double Increment = 0;      // label step; 0: chosen from the range
    bool Logarithmic = false;  // left axis only
    bool Labels = true;
    bool Grid = false;         // dashed grid lines
    std::string Title;
    std::string Format = AxisFormatGrouped;
    TColor LineColour = 0x888888;
    TColor LabelColour = 0xCCCCCC;
    TColor GridColour = 0x555555;
};

// Formats v with a pattern (see above); locale-free. With the step between
// an axis's ticks, a fixed pattern shows at least the decimals that tell the
// ticks apart ("#,##0.##" shows 0.002 and 0.004, not "0" twice).
std::string FormatAxisValue(double v, std::string_view pattern, double step = 0);

// A step of 1, 2 or 5 times a power of ten giving about maxTicks intervals.
double NiceStep(double span, int maxTicks);
// The smallest multiple of inc whose ticks lie at least minPx apart on an axis
// of lengthPx pixels showing span (labels must not crowd).
double FitIncrement(double inc, double span, double lengthPx, double minPx);
// The tick values from the first multiple of inc >= lo up to hi (at most 200).
std::vector<double> AxisTicks(double lo, double hi, double inc);
// Tick values of a logarithmic axis: the powers of ten in [lo, hi].
std::vector<double> LogTicks(double lo, double hi);

// The range of an automatic axis over the values given: min..max, widened when
// they are equal (0..1 without values); on a log axis only positive values.
struct AxisRange {
    double lo = 0, hi = 1;
};
AxisRange AutoRange(const std::vector<double>& values, bool logarithmic);

// The power of ten by which the values of an axis showing r are divided before
// they reach Qt Charts (which takes tiny spans for empty ones) and its labels:
// 0 while the larger magnitude of the range lies in [1e-3, 1e6), else its
// decimal exponent. AxisScaleSuffix gives the factor shown after the title in
// the style of AxisFormatExp (" x10^-15"; empty for 0).
int AxisScaleExponent(AxisRange r);
std::string AxisScaleSuffix(int exponent);

// A stair line: each point holds its value up to the next point's abscissa.
CurvePoints ExpandStairs(const CurvePoints& pts);
// The points a logarithmic value axis can show (value > 0).
CurvePoints ForLogAxis(const CurvePoints& pts);

// Maps values of one axis to pixels along [p0, p1] (p1 < p0 for a y axis).
struct AxisMap {
    double lo = 0, hi = 1;
    bool log = false;
    double p0 = 0, p1 = 1;
    double ToPixel(double v) const;
    double FromPixel(double p) const;
};

// One point as the chart draws it, in pixels; with an error bar from ey0 to ey1.
struct PixelPoint {
    int series = 0, index = 0;
    double px = 0, py = 0;
    bool bar = false;
    double ey0 = 0, ey1 = 0;
};
// The point nearest to (x, y) within tol pixels (a bar counts along its whole
// length); the later series wins a tie. nullopt when none is that close.
std::optional<PixelPoint> NearestPoint(const std::vector<PixelPoint>& pts, double x, double y, double tol);

} // namespace voren::views
