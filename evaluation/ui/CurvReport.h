#pragma once
// The DVH chart of a dose report drawn with QPainter: white, black axes and
// labels, silver dashed grids, the top axis in percent of the reference
// maximum, reference curves solid and external curves dotted.
#include "evaluation/CurvReportModel.h"

#include <QImage>
#include <QRectF>
#include <QString>

#include <vector>

namespace voren::evaluation {

// One label of an axis: its text and where it is written.
struct ReportAxisLabel {
    QString Text;
    QRectF Box;
};

// Where the chart's parts go. Labels of an axis whose values lie outside
// 1e-3 .. 1e6 show them divided by a power of ten, named after its title
// (" x10^-15"); labels are written with the decimals their step needs, and
// where they would crowd only every n-th tick is labelled.
struct ReportChartLayout {
    QRectF Plot;
    std::vector<ReportAxisLabel> Left, Bottom, Top;
    QString LeftTitle, BottomTitle, TopTitle;
};

struct TCurvReport {
    // A new image of the chart's size (600 x 300) with the chart drawn into it.
    static QImage ChartToBitmap(CurvReportModel& chart);
    // The layout ChartToBitmap draws (after the chart's ChartBeforeDraw).
    static ReportChartLayout Layout(CurvReportModel& chart);
    // "#,##0.##"-style axis label: thousands separators, at most `decimals`
    // decimals, trailing zeros dropped.
    static QString AxisLabel(double v, int decimals);
};

} // namespace voren::evaluation
