/*
 * Draws binned values as bars on a logarithmic height scale, with marker lines over them, and
 * turns a mouse press into a bin number. Each setter replaces its stored data and requests a
 * repaint. Painting and hit testing both scale by widget width over bin count, so they must change
 * together.
 */
#include "views/ui/HistogramBars.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace voren::views {

HistogramBars::HistogramBars(QWidget* parent) : QWidget(parent) {
    setObjectName("gHChart");
}

void HistogramBars::SetBars(std::vector<Bar> bars, int binCount) {
    bars_ = std::move(bars);
    binCount_ = std::max(0, binCount);
    update();
}

void HistogramBars::SetLines(std::vector<Line> lines) {
    lines_ = std::move(lines);
    update();
}

double HistogramBars::XOf(double bin) const {
    if (binCount_ <= 0) return 0;
    return bin * width() / binCount_;
}

int HistogramBars::BinAt(int x) const {
    if (binCount_ <= 0 || width() <= 0 || x < 0 || x >= width()) return -1;
    // With 100 bins on 250 pixels, x = 249 gives 99.6, which is cut to bin 99.
    return std::clamp(int(double(x) * binCount_ / width()), 0, binCount_ - 1);
}

void HistogramBars::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
    double top = 0;
    for (const Bar& b : bars_)
        if (b.height > 0) top = std::max(top, std::log10(b.height + 1));
    const int H = height();
    if (top > 0) {
        for (const Bar& b : bars_) {
            if (!(b.height > 0)) continue;
            // With a tallest bar of 99, a bar of 9 gets log10(10) / log10(100), half of H - 2.
            const double h = std::log10(b.height + 1) / top * (H - 2);
            const double x0 = XOf(b.bin), x1 = XOf(b.bin + 1);
            p.fillRect(QRectF(x0, H - h, std::max(1.0, x1 - x0), h), b.color);
        }
    }
    for (const Line& l : lines_) {
        QPen pen(l.color, l.width, l.dashed ? Qt::DashLine : Qt::SolidLine);
        p.setPen(pen);
        const double x = XOf(l.bin);
        p.drawLine(QPointF(x, 0), QPointF(x, H));
    }
}

void HistogramBars::mousePressEvent(QMouseEvent* e) {
    const int bin = BinAt(e->position().toPoint().x());
    // Only the bin is compared, so a press above a short bar counts too.
    const auto hit = std::find_if(bars_.begin(), bars_.end(), [&](const Bar& b) { return b.bin == bin; });
    e->accept(); // the chart's own press: the frame around it does not see it
    if (hit != bars_.end() && OnBarClicked) OnBarClicked(bin);
}

} // namespace voren::views
