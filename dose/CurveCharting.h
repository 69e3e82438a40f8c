#pragma once
// The points a curve puts into a chart series: as a line, every second point,
// a histogram, polar bars, error bars, or a line coloured piecewise by value
// or position ranges. Charts only copy these points into their series.
//
// Every builder returns nullopt for a curve without points (the caller keeps
// its series as it was); otherwise the full point list that replaces the
// series' points.
#include "dose/DoseCurve.h"
#include "model/ColorLUT.h"

#include <array>
#include <optional>
#include <vector>

namespace voren {

// A point colour meaning "the series' own colour".
inline constexpr TColor clSeriesColor = 0x20000000;

struct CurvePoint {
    double x = 0;   // abscissa, or the angle of a polar bar
    double y = 0;   // value
    double err = 0; // error bar (two-sigma uncertainty) of STUGraph points
    TColor colour = clSeriesColor;
};
using CurvePoints = std::vector<CurvePoint>;

// Colour ranges of GraphBySegments: range j covers boundary j up to boundary
// j+1; the last range is open upwards. Boundaries increase.
struct HistoSegments {
    struct Segment {
        TColor colour = 0;
        double boundary = 0;
    };
    static constexpr int32_t MaxSegments = 256;
    Axes axis = AxisY; // AxisX: ranges of positions; AxisY: ranges of values
    int32_t Count = 0;
    std::array<Segment, MaxSegments> Segments{};
};

// (position, value) per point; the position starts at the curve's first
// abscissa and grows by its step.
std::optional<CurvePoints> Graph(const TDoseCurve& c);
// As Graph; with alternate only the points of even index (at their own abscissae).
std::optional<CurvePoints> GraphAsALine(const TDoseCurve& c, bool alternate);
// As Graph, for a stair (histogram) series.
std::optional<CurvePoints> GraphAsAHisto(const TDoseCurve& c);
// (angle, value): the angle starts at xMin and grows by xbin; with skipzero
// values of magnitude <= 1e-5 are left out (the angle still advances).
std::optional<CurvePoints> GraphPolar(const TDoseCurve& c, bool skipzero);
// (position, value, uncertainty); with HalfBin the position is the bin centre.
// The uncertainty is 0 when the curve has none.
std::optional<CurvePoints> STUGraph(const TDoseCurve& c, bool HalfBin);
// Points coloured by the range of their position (AxisX) or value (AxisY);
// by value, a boundary point is inserted for each boundary crossed between
// two points. Any other axis, or no range, gives an empty list. A first point
// below every boundary takes range 0.
std::optional<CurvePoints> GraphBySegments(const TDoseCurve& c, const HistoSegments& Seg);

} // namespace voren
