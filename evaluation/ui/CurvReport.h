#pragma once
// The DVH chart of a dose report drawn with QPainter: white, black axes and
// labels, silver dashed grids, the top axis in percent of the reference
// maximum, reference curves solid and external curves dotted.
#include "evaluation/CurvReportModel.h"

#include <QImage>

namespace voren::evaluation {

struct TCurvReport {
    // A new image of the chart's size (600 x 300) with the chart drawn into it.
    static QImage ChartToBitmap(CurvReportModel& chart);
    // "#,##0.##"-style axis label: thousands separators, at most `decimals`
    // decimals, trailing zeros dropped.
    static QString AxisLabel(double v, int decimals);
};

} // namespace voren::evaluation
