#pragma once
// The difference legend: a borderless translucent window with the Polar bar,
// the histogram of the differences inside it and dose-unit and percent ticks.
#include "evaluation/DifLegModel.h"

#include <QImage>
#include <QWidget>

namespace voren::evaluation {

class TFormDifLeg : public QWidget {
public:
    // `polar` is the colour table of the bar (the process-wide Polar table when null).
    explicit TFormDifLeg(QWidget* parent = nullptr, const TColorLUT* polar = nullptr);
    DifLegModel& Model() { return model_; }
    // Sets the scale and bins the difference values, then repaints.
    void SetDifMinMax(const double* values, int64_t count, double ColMin0, double ColMax0, double PMin0,
                      double PMax0);
    void Relocate(QPoint position) { move(position); }
    void AssignParent(QWidget* parent0);
    // The bar as last painted.
    const QImage& ColorMap() const { return colorMap_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    DifLegModel model_;
    const TColorLUT* polar_;
    QImage colorMap_;
};

} // namespace voren::evaluation
