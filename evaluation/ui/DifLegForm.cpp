/*
 * Paints a small frameless legend: a colour bar with dose-unit ticks on its left and percent ticks
 * on its right. SetDifMinMax passes the values and limits to the model and asks for a repaint;
 * paintEvent then fetches the bar's pixels and the tick labels from the model anew. The colour
 * table is read at each paint and not owned, so a table given to the constructor has to outlive
 * the window.
 */
#include "evaluation/ui/DifLegForm.h"

#include <QPainter>

namespace voren::evaluation {

TFormDifLeg::TFormDifLeg(QWidget* parent, const TColorLUT* polar)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), polar_(polar) {
    setObjectName("FormDifLeg");
    setWindowOpacity(180.0 / 255.0);
    setFixedSize(DifLegModel::ClientWidth, DifLegModel::ClientHeight);
}

void TFormDifLeg::SetDifMinMax(const double* values, int64_t count, double ColMin0, double ColMax0,
                               double PMin0, double PMax0) {
    model_.SetDifMinMax(values, count, ColMin0, ColMax0, PMin0, PMax0);
    update();
}

void TFormDifLeg::AssignParent(QWidget* parent0) {
    const bool vis = isVisible();
    // Changing the parent hides a widget, and without the flags it would become an ordinary
    // embedded child, so they are passed on and a visible legend is shown again.
    setParent(parent0, windowFlags());
    if (vis) show();
}

void TFormDifLeg::paintEvent(QPaintEvent*) {
    using M = DifLegModel;
    TColorLUT gray;
    // The window's own table wins, then the process-wide one; with neither, a default-constructed
    // table is used.
    const TColorLUT& lut = polar_ ? *polar_ : (PolarLUT ? *PolarLUT : gray);
    const auto px = model_.BuildColorMap(lut);
    colorMap_ = QImage(M::Width, M::Height, QImage::Format_ARGB32);
    // Copied row by row, since the image decides itself where each of its lines starts.
    for (int r = 0; r < M::Height; ++r)
        std::copy_n(px.data() + size_t(r) * M::Width, M::Width, reinterpret_cast<uint32_t*>(colorMap_.scanLine(r)));

    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    p.drawImage(M::ImageLeft, M::ImageTop, colorMap_);
    p.setPen(QPen(QColor(128, 128, 128), 1));
    const int L = M::ImageLeft, R = M::ImageLeft + M::Width, T = M::ImageTop, B = M::ImageTop + M::Height;
    p.drawLine(L - 2, T, L - 2, B);
    p.drawLine(R + 1, T, R + 1, B);
    QFont f = font();
    f.setPixelSize(9);
    p.setFont(f);
    const QColor text(192, 192, 192);
    p.setPen(text);
    p.drawText(QRect(0, 3, L - 7, 15), Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(model_.DoseUnits));
    p.drawText(QRect(R, 3, 40, 15), Qt::AlignLeft | Qt::AlignVCenter, "%");
    const int centre = T + M::Height / 2;
    for (const LegendTick& t : model_.TickLabels()) {
        // Offsets count from the middle of the bar and grow downwards, so -20 lies 20 pixels above
        // the centre.
        const int y = centre + t.Offset;
        p.setPen(QColor(128, 128, 128));
        p.drawLine(L - 6, y, L - 2, y);
        p.drawLine(R + 1, y, R + 6, y);
        p.setPen(text);
        // The box is 10 pixels high and starts 5 above the tick, which centres the text on it.
        p.drawText(QRect(0, y - 5, L - 7, 10), Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(t.Left));
        p.drawText(QRect(R + 7, y - 5, 33, 10), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(t.Right));
    }
}

} // namespace voren::evaluation
