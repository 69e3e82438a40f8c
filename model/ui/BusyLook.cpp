#include "model/ui/BusyLook.h"

#include <QDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <algorithm>
#include <cmath>

namespace voren::model {

void MakeBorderless(QDialog* d, int w, int h, int panelHeight) {
    d->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    d->setModal(true);
    d->setFixedSize(w, h);
    // The window shows its panel only (platforms without masks show the whole window).
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        d->setMask(QRegion(0, 0, w, std::min(h, panelHeight)));
    }
}

QFrame* MakePanel(QWidget* owner, int w, int h) {
    auto* panel = new QFrame(owner);
    panel->setObjectName("Panel1");
    panel->setGeometry(0, 0, w, h);
    panel->setFrameShape(QFrame::Box);
    panel->setFrameShadow(QFrame::Plain);
    panel->setLineWidth(1);
    panel->setAutoFillBackground(true);
    panel->setBackgroundRole(QPalette::Base);
    return panel;
}

std::vector<QPixmap> BirdFrames(const BirdShape& s, const std::vector<double>& wingAngles, int size) {
    const auto triangle = [](const std::array<QPointF, 3>& t) {
        QPainterPath path;
        path.moveTo(t[0]);
        path.lineTo(t[1]);
        path.lineTo(t[2]);
        return path;
    };
    std::vector<QPixmap> v;
    for (double a : wingAngles) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Light on the dark panel.
        p.setBrush(QColor(205, 205, 215));
        p.drawEllipse(s.Body);
        p.drawEllipse(s.Head);
        p.drawPath(triangle(s.Beak));
        p.drawPath(triangle(s.Tail));
        const double r = a * 3.14159265358979 / 180.0;
        const QPointF root = s.WingRoot;
        p.setBrush(QColor(150, 160, 185));
        p.drawPath(triangle({root,
                             QPointF(root.x() + s.WingLength * std::cos(r) - s.WingTipShift,
                                     root.y() + s.WingLength * std::sin(r)),
                             QPointF(s.WingBackX, root.y())}));
        p.end();
        v.push_back(pm);
    }
    return v;
}

} // namespace voren::model
