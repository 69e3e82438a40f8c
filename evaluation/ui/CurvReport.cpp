/*
 * Paints the curve chart of a dose report into an off-screen image. ChartToBitmap first lets the
 * model prepare itself, then takes the axis ranges from AxesOf and the text boxes from Layout, and
 * draws grids, curves, axes and text in that order, so that later parts lie on top. Ticks and
 * labels meet because both functions use the same range helpers, plot rectangle and 11-pixel font.
 * Layout does not prepare the model itself, so a direct caller has to do that first.
 */
#include "evaluation/ui/CurvReport.h"

#include "model/Format.h"
#include "views/ChartRules.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace voren::evaluation {

namespace {

// Counts the characters after the first point: "#,##0.##" gives 2, a format without a point gives
// 0.
int DecimalsOf(const std::string& valueFormat) {
    const auto dot = valueFormat.find('.');
    return dot == std::string::npos ? 0 : int(valueFormat.size() - dot - 1);
}

// A round step giving about `ticks` intervals over `span`.
double NiceStep(double span, int ticks) {
    // Written as a negation so that NaN is caught too; zero, negative and infinite spans also get
    // a step of 1.
    if (!(span > 0) || !std::isfinite(span)) return 1;
    const double raw = span / ticks;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    // The raw step is rounded up to 1, 2, 5 or 10 times its power of ten, so there are no more
    // than `ticks` intervals. A span of 33 with 8 ticks gives 4.125, hence a step of 5 and seven
    // started intervals.
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * mag) return m * mag;
    // Reached only when rounding in the logarithm leaves the raw step just above ten times mag.
    return 10 * mag;
}

struct Range {
    double min = 0, max = 1, step = 0.1;
};

// Fixed limits count only when Max lies above Min; otherwise the axis falls back to the automatic
// range, which starts at 0. Either way max ends up above min, which the pixel mappings need as
// they divide by the difference.
Range AxisRange(const ReportAxis& a, double dataMax) {
    Range r;
    if (!a.Automatic && a.Max > a.Min) {
        r.min = a.Min;
        r.max = a.Max;
        r.step = a.Increment > 0 ? a.Increment : NiceStep(a.Max - a.Min, 10);
        return r;
    }
    r.min = 0;
    r.step = NiceStep(dataMax > 0 ? dataMax : 1, 8);
    // The end is the first whole step at or above the data: 73 with a step of 10 gives 80, while
    // 70 stays 70. The 1e-9 keeps rounding noise from adding an empty interval, and the outer max
    // guarantees at least one step.
    r.max = std::max(r.step, std::ceil((dataMax > 0 ? dataMax : 1) / r.step - 1e-9) * r.step);
    return r;
}

std::vector<double> Ticks(const Range& r) {
    std::vector<double> t;
    if (!(r.step > 0)) return t;
    // The small addition saves the last tick when the division falls just short: 0.3 / 0.1 comes
    // out slightly below 3 in floating point.
    const int n = int(std::floor((r.max - r.min) / r.step + 1e-6));
    // Each tick is computed from the start, so rounding errors do not add up. A very small manual
    // step is cut off after 101 ticks.
    for (int i = 0; i <= n && i <= 100; ++i) t.push_back(r.min + i * r.step);
    return t;
}

} // namespace

QString TCurvReport::AxisLabel(double v, int decimals) {
    std::string s = Format("%." + std::to_string(std::max(decimals, 0)) + "n", {v});
    // Zeros are stripped only behind a decimal point, so "12.50" becomes "12.5" and "3.00" becomes
    // "3", but "100" keeps its zeros.
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    // A tiny negative value rounded to zero would otherwise keep its sign.
    if (s == "-0") s = "0";
    return QString::fromStdString(s);
}

namespace {

struct Axes {
    Range bx, ly, tx;
    bool topManual = false;
};

// The data maxima start at 0, so negative coordinates never widen an automatic axis.
Axes AxesOf(const CurvReportModel& chart) {
    Axes a;
    double xData = 0, yData = 0;
    for (const auto& g : chart.Groups)
        for (const auto& s : g)
            for (const auto& pt : s.Points) {
                xData = std::max(xData, pt.x);
                yData = std::max(yData, pt.y);
            }
    a.bx = AxisRange(chart.Bottom, xData);
    a.ly = AxisRange(chart.Left, yData);
    // The top axis has no data of its own to take a range from. Without valid manual limits tx
    // keeps its default 0 to 1, and neither ticks nor labels are drawn for it.
    a.topManual = !chart.Top.Automatic && chart.Top.Max > chart.Top.Min;
    if (a.topManual) a.tx = AxisRange(chart.Top, 0);
    return a;
}

// The labels of one axis's ticks: values scaled by the axis's power of ten,
// as many decimals as the step needs (at least the format's).
struct AxisText {
    std::vector<QString> labels;
    std::string suffix;
};

AxisText LabelsOf(const Range& r, const std::string& format) {
    AxisText t;
    const int e = views::AxisScaleExponent({r.min, r.max});
    t.suffix = views::AxisScaleSuffix(e);
    // The labels are multiplied by this factor and the suffix on the axis title tells the reader
    // the power taken out.
    const double k = std::pow(10.0, -e);
    int decimals = DecimalsOf(format);
    const double step = r.step * k;
    // Counts the decimals of the scaled step: 0.05 gives -log10 = 1.3, so 2 decimals. The 1e-9
    // keeps a step of 0.01 at 2 instead of slipping to 3, and 6 is the most a step can ask for.
    if (step > 0 && step < 1) decimals = std::max(decimals, std::min(6, int(std::ceil(-std::log10(step) - 1e-9))));
    for (double v : Ticks(r)) t.labels.push_back(TCurvReport::AxisLabel(v * k, decimals));
    return t;
}

// Every n-th label of a horizontal axis, n as small as keeps them apart.
std::vector<ReportAxisLabel> PlaceAcross(const std::vector<double>& xs, const std::vector<QString>& labels,
                                         const QFontMetricsF& fm, double y, double width) {
    std::vector<ReportAxisLabel> out;
    if (xs.empty()) return out;
    double widest = 0;
    for (const QString& l : labels) widest = std::max(widest, fm.horizontalAdvance(l));
    // The average tick distance; a single tick gets a spacing that always lets its label through.
    const double spacing = xs.size() > 1 ? (xs.back() - xs.front()) / double(xs.size() - 1) : widest + 8;
    // Each label wants 8 pixels of air: labels 30 wide on ticks 20 apart give 38 / 20 = 1.9, so
    // every second one is written.
    const size_t every = spacing > 0 ? size_t(std::max(1.0, std::ceil((widest + 8) / spacing))) : 1;
    for (size_t i = 0; i < xs.size() && i < labels.size(); i += every) {
        // Centred on its tick, inside the picture.
        const double w = fm.horizontalAdvance(labels[i]);
        // The inner max keeps the upper limit from falling below 0 when a label is wider than the
        // picture, as clamp requires ordered limits.
        const double x = std::clamp(xs[i] - w / 2 - 1, 0.0, std::max(0.0, width - w - 2));
        out.push_back({labels[i], QRectF(x, y, w + 2, fm.height())});
    }
    return out;
}

} // namespace

ReportChartLayout TCurvReport::Layout(CurvReportModel& chart) {
    const int W = CurvReportModel::ChartWidth, H = CurvReportModel::ChartHeight;
    QFont font("Verdana");
    font.setPixelSize(11);
    // Measuring against an image of the same format as the final one makes the text widths match
    // what is later drawn.
    QImage probe(1, 1, QImage::Format_RGB32);
    const QFontMetricsF fm(font, &probe);
    const double th = fm.height();
    const Axes a = AxesOf(chart);
    const AxisText lt = LabelsOf(a.ly, chart.Left.ValueFormat), bt = LabelsOf(a.bx, chart.Bottom.ValueFormat),
                   tt = LabelsOf(a.tx, chart.Top.ValueFormat);
    double labelW = 0;
    for (const QString& l : lt.labels) labelW = std::max(labelW, fm.horizontalAdvance(l));
    // Margins: 2 % left, top and bottom, 3 % right, then titles, labels and ticks.
    const double tick = 4;
    // The left margin grows with the widest label, so the rotated title, the labels and the ticks
    // never overlap.
    const double left = W * 0.02 + th + 4 + labelW + tick + 2;
    const double right = W - W * 0.03 - 4;
    // A labelled top axis needs two text lines, for title and labels. Otherwise half a line is
    // enough, for the upper half of the highest left label, which is centred on its tick.
    const double top = H * 0.02 + (chart.Top.Visible && a.topManual ? th * 2 + tick + 2 : th / 2 + 2);
    const double bottom = H - H * 0.02 - th * 2 - tick - 2;
    ReportChartLayout l;
    l.Plot = QRectF(QPointF(left, top), QPointF(right, bottom));
    const QRectF& plot = l.Plot;
    // The range is a parameter because the bottom and top axes spread different scales over the
    // same width.
    const auto X = [&](const Range& r, double v) { return plot.left() + (v - r.min) / (r.max - r.min) * plot.width(); };
    // Pixel rows grow downwards, so values are measured up from the bottom edge.
    const auto Y = [&](double v) { return plot.bottom() - (v - a.ly.min) / (a.ly.max - a.ly.min) * plot.height(); };
    const std::vector<double> ly = Ticks(a.ly);
    for (size_t i = 0; i < ly.size() && i < lt.labels.size(); ++i)
        l.Left.push_back({lt.labels[i], QRectF(plot.left() - tick - 2 - labelW, Y(ly[i]) - th / 2, labelW, th)});
    std::vector<double> xs;
    for (double v : Ticks(a.bx)) xs.push_back(X(a.bx, v));
    l.Bottom = PlaceAcross(xs, bt.labels, fm, plot.bottom() + tick + 1, W);
    if (chart.Top.Visible && a.topManual) {
        xs.clear();
        for (double v : Ticks(a.tx)) xs.push_back(X(a.tx, v));
        l.Top = PlaceAcross(xs, tt.labels, fm, plot.top() - tick - 1 - th, W);
    }
    l.LeftTitle = QString::fromStdString(chart.Left.Title + lt.suffix);
    l.BottomTitle = QString::fromStdString(chart.Bottom.Title + bt.suffix);
    l.TopTitle = QString::fromStdString(chart.Top.Title + tt.suffix);
    return l;
}

QImage TCurvReport::ChartToBitmap(CurvReportModel& chart) {
    // Must come before AxesOf and Layout, which read the axes and series as this call leaves them.
    chart.ChartBeforeDraw();
    const int W = CurvReportModel::ChartWidth, H = CurvReportModel::ChartHeight;
    QImage img(W, H, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    QFont font("Verdana");
    font.setPixelSize(11);
    p.setFont(font);
    const QFontMetricsF fm(font, &img);
    const double th = fm.height();
    const Axes a = AxesOf(chart);
    const ReportChartLayout l = Layout(chart);
    const QRectF& plot = l.Plot;
    const Range& bx = a.bx;
    const Range& ly = a.ly;

    const auto X = [&](double v) { return plot.left() + (v - bx.min) / (bx.max - bx.min) * plot.width(); };
    const auto Y = [&](double v) { return plot.bottom() - (v - ly.min) / (ly.max - ly.min) * plot.height(); };

    // Grids (axis-parallel: drawn without antialiasing, in their exact colour).
    p.setRenderHint(QPainter::Antialiasing, false);
    QPen grid(QColor(192, 192, 192), 1, Qt::DashLine);
    p.setPen(grid);
    if (chart.Left.Grid)
        for (double v : Ticks(ly)) p.drawLine(QPointF(plot.left(), Y(v)), QPointF(plot.right(), Y(v)));
    if (chart.Bottom.Grid)
        for (double v : Ticks(bx)) p.drawLine(QPointF(X(v), plot.top()), QPointF(X(v), plot.bottom()));

    // Series, clipped to the plot.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setClipRect(plot);
    for (const auto& g : chart.Groups)
        for (const auto& s : g) {
            // A single point makes no line, and an empty series has no first point to start the
            // path from.
            if (s.Points.size() < 2) continue;
            QPen pen(QColor(s.R, s.G, s.B), s.Width, s.Dotted ? Qt::DotLine : Qt::SolidLine);
            // Qt's default square cap lengthens every dot by half the pen width at both ends,
            // which would close the gaps of thick dotted curves.
            pen.setCapStyle(Qt::FlatCap);
            p.setPen(pen);
            QPainterPath path(QPointF(X(s.Points[0].x), Y(s.Points[0].y)));
            for (size_t i = 1; i < s.Points.size(); ++i) path.lineTo(X(s.Points[i].x), Y(s.Points[i].y));
            p.drawPath(path);
        }
    p.restore();

    // Axes, ticks and labels.
    const double tick = 4;
    QPen black(Qt::black, 1);
    p.setPen(black);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.drawLine(plot.bottomLeft(), plot.bottomRight());
    p.drawLine(plot.topLeft(), plot.bottomLeft());
    if (chart.Right.Visible) p.drawLine(plot.topRight(), plot.bottomRight());
    if (chart.Top.Visible) p.drawLine(plot.topLeft(), plot.topRight());
    for (double v : Ticks(ly)) p.drawLine(QPointF(plot.left() - tick, Y(v)), QPointF(plot.left(), Y(v)));
    for (const ReportAxisLabel& t : l.Left) p.drawText(t.Box, Qt::AlignRight | Qt::AlignVCenter, t.Text);
    for (double v : Ticks(bx)) p.drawLine(QPointF(X(v), plot.bottom()), QPointF(X(v), plot.bottom() + tick));
    for (const ReportAxisLabel& t : l.Bottom) p.drawText(t.Box, Qt::AlignCenter, t.Text);
    // A visible top axis without manual limits is just the plain line drawn above.
    if (chart.Top.Visible && a.topManual) {
        for (double v : Ticks(a.tx)) {
            const double x = plot.left() + (v - a.tx.min) / (a.tx.max - a.tx.min) * plot.width();
            p.drawLine(QPointF(x, plot.top() - tick), QPointF(x, plot.top()));
        }
        for (const ReportAxisLabel& t : l.Top) p.drawText(t.Box, Qt::AlignCenter, t.Text);
    }
    // Titles.
    p.drawText(QRectF(plot.left(), plot.bottom() + tick + 1 + th, plot.width(), th), Qt::AlignCenter, l.BottomTitle);
    if (chart.Top.Visible && a.topManual)
        p.drawText(QRectF(plot.left(), plot.top() - tick - 1 - 2 * th, plot.width(), th), Qt::AlignCenter, l.TopTitle);
    p.save();
    // The origin moves to the middle of the title column and turns by a quarter, so the text box
    // is as wide as the plot is high and the title reads upwards.
    p.translate(W * 0.02 + th / 2 + 1, plot.center().y());
    p.rotate(-90);
    p.drawText(QRectF(-plot.height() / 2, -th / 2, plot.height(), th), Qt::AlignCenter, l.LeftTitle);
    p.restore();
    // The painter has to let go of the image before it is handed to the caller.
    p.end();
    return img;
}

} // namespace voren::evaluation
