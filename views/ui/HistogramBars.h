#pragma once
// A bar chart drawn with QPainter: one bar per bin on a logarithmic value
// axis, a colour per bar, vertical marker lines over the plot, and the bin
// under a click reported.
#include <QColor>
#include <QWidget>

#include <functional>
#include <vector>

namespace voren::views {

class HistogramBars : public QWidget {
public:
    struct Bar {
        int bin = 0;
        double height = 0;
        QColor color;
    };
    struct Line {
        double bin = 0; // position on the bin axis
        QColor color;
        int width = 1;
        bool dashed = false;
    };

    explicit HistogramBars(QWidget* parent = nullptr);

    // Bins 0..binCount-1 span the width; bars may leave bins out.
    void SetBars(std::vector<Bar> bars, int binCount);
    void SetLines(std::vector<Line> lines);
    const std::vector<Bar>& Bars() const { return bars_; }
    // The bin under x (pixels), or -1.
    int BinAt(int x) const;
    // The pixel x of the left edge of bin b.
    double XOf(double bin) const;

    std::function<void(int bin)> OnBarClicked;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    std::vector<Bar> bars_;
    std::vector<Line> lines_;
    int binCount_ = 0;
};

} // namespace voren::views
