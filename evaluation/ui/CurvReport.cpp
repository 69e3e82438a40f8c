#include "evaluation/ui/CurvReport.h"

#include "model/Format.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace voren::evaluation {

namespace {

int DecimalsOf(const std::string& valueFormat) {
    const auto dot = valueFormat.find('.');
    return dot == std::string::npos ? 0 : int(valueFormat.size() - dot - 1);
}

// A round step giving about `ticks` intervals over `span`.
double NiceStep(double span, int ticks) {
    if (!(span > 0) || !std::isfinite(span)) return 1;
    const double raw = span / ticks;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * mag) return m * mag;
    return 10 * mag;
}

struct Range {
    double min = 0, max = 1, step = 0.1;
};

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
    r.max = std::max(r.step, std::ceil((dataMax > 0 ? dataMax : 1) / r.step - 1e-9) * r.step);
    return r;
}

std::vector<double> Ticks(const Range& r) {
    std::vector<double> t;
    if (!(r.step > 0)) return t;
    const int n = int(std::floor((r.max - r.min) / r.step + 1e-6));
    for (int i = 0; i <= n && i <= 100; ++i) t.push_back(r.min + i * r.step);
    return t;
}

} // namespace

QString TCurvReport::AxisLabel(double v, int decimals) {
    std::string s = Format("%." + std::to_string(std::max(decimals, 0)) + "n", {v});
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    if (s == "-0") s = "0";
    return QString::fromStdString(s);
}

QImage TCurvReport::ChartToBitmap(CurvReportModel& chart) {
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

    double xData = 0, yData = 0;
    for (const auto& g : chart.Groups)
        for (const auto& s : g)
            for (const auto& pt : s.Points) {
                xData = std::max(xData, pt.x);
                yData = std::max(yData, pt.y);
            }
    const Range bx = AxisRange(chart.Bottom, xData);
    const Range ly = AxisRange(chart.Left, yData);
    Range tx;
    const bool topManual = !chart.Top.Automatic && chart.Top.Max > chart.Top.Min;
    if (topManual) tx = AxisRange(chart.Top, 0);

    const int ld = DecimalsOf(chart.Left.ValueFormat), bd = DecimalsOf(chart.Bottom.ValueFormat),
              td = DecimalsOf(chart.Top.ValueFormat);
    double labelW = 0;
    for (double v : Ticks(ly)) labelW = std::max(labelW, fm.horizontalAdvance(AxisLabel(v, ld)));
    // Margins: 2 % left, top and bottom, 3 % right, then titles, labels and ticks.
    const double tick = 4;
    const double left = W * 0.02 + th + 4 + labelW + tick + 2;
    const double right = W - W * 0.03 - 4;
    const double top = H * 0.02 + (chart.Top.Visible && topManual ? th * 2 + tick + 2 : 4);
    const double bottom = H - H * 0.02 - th * 2 - tick - 2;
    const QRectF plot(QPointF(left, top), QPointF(right, bottom));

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
            if (s.Points.size() < 2) continue;
            QPen pen(QColor(s.R, s.G, s.B), s.Width, s.Dotted ? Qt::DotLine : Qt::SolidLine);
            pen.setCapStyle(Qt::FlatCap);
            p.setPen(pen);
            QPainterPath path(QPointF(X(s.Points[0].x), Y(s.Points[0].y)));
            for (size_t i = 1; i < s.Points.size(); ++i) path.lineTo(X(s.Points[i].x), Y(s.Points[i].y));
            p.drawPath(path);
        }
    p.restore();

    // Axes, ticks and labels.
    QPen black(Qt::black, 1);
    p.setPen(black);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.drawLine(plot.bottomLeft(), plot.bottomRight());
    p.drawLine(plot.topLeft(), plot.bottomLeft());
    if (chart.Right.Visible) p.drawLine(plot.topRight(), plot.bottomRight());
    if (chart.Top.Visible) p.drawLine(plot.topLeft(), plot.topRight());
    for (double v : Ticks(ly)) {
        const double y = Y(v);
        p.drawLine(QPointF(plot.left() - tick, y), QPointF(plot.left(), y));
        const QString t = AxisLabel(v, ld);
        p.drawText(QRectF(plot.left() - tick - 2 - labelW, y - th / 2, labelW, th), Qt::AlignRight | Qt::AlignVCenter, t);
    }
    for (double v : Ticks(bx)) {
        const double x = X(v);
        p.drawLine(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() + tick));
        const QString t = AxisLabel(v, bd);
        const double w = fm.horizontalAdvance(t);
        p.drawText(QRectF(x - w / 2 - 1, plot.bottom() + tick + 1, w + 2, th), Qt::AlignCenter, t);
    }
    if (chart.Top.Visible && topManual)
        for (double v : Ticks(tx)) {
            const double x = plot.left() + (v - tx.min) / (tx.max - tx.min) * plot.width();
            p.drawLine(QPointF(x, plot.top() - tick), QPointF(x, plot.top()));
            const QString t = AxisLabel(v, td);
            const double w = fm.horizontalAdvance(t);
            p.drawText(QRectF(x - w / 2 - 1, plot.top() - tick - 1 - th, w + 2, th), Qt::AlignCenter, t);
        }
    // Titles.
    const QString bt = QString::fromStdString(chart.Bottom.Title);
    p.drawText(QRectF(plot.left(), plot.bottom() + tick + 1 + th, plot.width(), th), Qt::AlignCenter, bt);
    if (chart.Top.Visible && topManual)
        p.drawText(QRectF(plot.left(), plot.top() - tick - 1 - 2 * th, plot.width(), th), Qt::AlignCenter,
                   QString::fromStdString(chart.Top.Title));
    p.save();
    p.translate(W * 0.02 + th / 2 + 1, plot.center().y());
    p.rotate(-90);
    p.drawText(QRectF(-plot.height() / 2, -th / 2, plot.height(), th), Qt::AlignCenter,
               QString::fromStdString(chart.Left.Title));
    p.restore();
    p.end();
    return img;
}

} // namespace voren::evaluation
