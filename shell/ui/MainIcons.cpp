#include "shell/ui/MainIcons.h"

#include "model/ui/LazyIcon.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cstring>

namespace voren::shell {

namespace {

// Picture themes: a base colour and a glyph.
enum class Glyph { Page, Folder, Disk, Import, Link, Log, Slabs, Cube, Gear, Sigma, Path, Ruler, Play,
                   Pencil, Reset, Door, Chart, Compare, Info, Book, ThreeD };

struct Look {
    Glyph glyph;
    QColor colour;
    const char* letter;
};

Look LookOf(Action a) {
    switch (a) {
    case Action::New: return {Glyph::Page, QColor(230, 230, 240), ""};
    case Action::Open: return {Glyph::Folder, QColor(232, 190, 80), ""};
    case Action::Save:
    case Action::SaveAs: return {Glyph::Disk, QColor(90, 150, 230), ""};
    case Action::ImpPh: return {Glyph::Import, QColor(120, 200, 120), "P"};
    case Action::PSFLink: return {Glyph::Link, QColor(120, 200, 120), ""};
    case Action::CTImport: return {Glyph::Import, QColor(200, 200, 200), "CT"};
    case Action::StrImport: return {Glyph::Import, QColor(240, 120, 120), "S"};
    case Action::PlanImp: return {Glyph::Import, QColor(240, 200, 90), "RP"};
    case Action::DynaLog: return {Glyph::Log, QColor(180, 140, 230), ""};
    case Action::NewSlabs: return {Glyph::Slabs, QColor(150, 190, 230), ""};
    case Action::Seg: return {Glyph::Cube, QColor(110, 200, 210), ""};
    case Action::Config: return {Glyph::Gear, QColor(200, 200, 210), ""};
    case Action::VRd: return {Glyph::Sigma, QColor(230, 160, 90), ""};
    case Action::SP: return {Glyph::Path, QColor(120, 200, 230), ""};
    case Action::Calib: return {Glyph::Ruler, QColor(230, 210, 120), ""};
    case Action::Run: return {Glyph::Play, QColor(90, 210, 110), ""};
    case Action::Comm: return {Glyph::Pencil, QColor(240, 190, 80), ""};
    case Action::Reset: return {Glyph::Reset, QColor(230, 90, 80), ""};
    case Action::Stop: return {Glyph::Door, QColor(200, 200, 210), ""};
    case Action::Analyze: return {Glyph::Chart, QColor(110, 180, 240), ""};
    case Action::Comp: return {Glyph::Compare, QColor(240, 140, 90), ""};
    case Action::About: return {Glyph::Info, QColor(110, 170, 240), ""};
    case Action::Docu:
    case Action::QGuide:
    case Action::QGuideVer: return {Glyph::Book, QColor(200, 160, 110), ""};
    case Action::Show3D: return {Glyph::ThreeD, QColor(200, 200, 200), ""};
    default: return {Glyph::Page, QColor(200, 200, 200), ""};
    }
}

void DrawGlyph(QPainter& p, const Look& look, double s) {
    const QColor c = look.colour;
    const QColor dark = c.darker(170);
    p.setPen(QPen(dark, s * 0.05, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(c);
    auto R = [s](double x, double y, double w, double h) { return QRectF(x * s, y * s, w * s, h * s); };
    switch (look.glyph) {
    case Glyph::Page: {
        QPainterPath path;
        path.moveTo(0.22 * s, 0.1 * s);
        path.lineTo(0.62 * s, 0.1 * s);
        path.lineTo(0.8 * s, 0.28 * s);
        path.lineTo(0.8 * s, 0.9 * s);
        path.lineTo(0.22 * s, 0.9 * s);
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(QPointF(0.62 * s, 0.1 * s), QPointF(0.62 * s, 0.28 * s));
        p.drawLine(QPointF(0.62 * s, 0.28 * s), QPointF(0.8 * s, 0.28 * s));
        break;
    }
    case Glyph::Folder:
        p.drawRect(R(0.1, 0.3, 0.8, 0.55));
        p.drawRect(R(0.1, 0.2, 0.35, 0.12));
        break;
    case Glyph::Disk:
        p.drawRoundedRect(R(0.15, 0.15, 0.7, 0.7), 0.05 * s, 0.05 * s);
        p.setBrush(QColor(240, 240, 240));
        p.drawRect(R(0.3, 0.15, 0.4, 0.25));
        p.drawRect(R(0.28, 0.55, 0.44, 0.3));
        break;
    case Glyph::Import: {
        p.drawRoundedRect(R(0.12, 0.35, 0.76, 0.55), 0.06 * s, 0.06 * s);
        QPainterPath arrow;
        arrow.moveTo(0.5 * s, 0.42 * s);
        arrow.lineTo(0.3 * s, 0.22 * s);
        arrow.lineTo(0.42 * s, 0.22 * s);
        arrow.lineTo(0.42 * s, 0.05 * s);
        arrow.lineTo(0.58 * s, 0.05 * s);
        arrow.lineTo(0.58 * s, 0.22 * s);
        arrow.lineTo(0.7 * s, 0.22 * s);
        arrow.closeSubpath();
        p.drawPath(arrow);
        break;
    }
    case Glyph::Link:
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(c, s * 0.1, Qt::SolidLine, Qt::RoundCap));
        p.drawRoundedRect(R(0.1, 0.35, 0.45, 0.3), 0.15 * s, 0.15 * s);
        p.drawRoundedRect(R(0.45, 0.35, 0.45, 0.3), 0.15 * s, 0.15 * s);
        break;
    case Glyph::Log:
        p.drawRect(R(0.2, 0.1, 0.6, 0.8));
        for (int i = 0; i < 4; ++i) p.drawLine(QPointF(0.3 * s, (0.28 + 0.15 * i) * s), QPointF(0.7 * s, (0.28 + 0.15 * i) * s));
        break;
    case Glyph::Slabs:
        for (int i = 0; i < 4; ++i) {
            p.setBrush(i % 2 ? c : c.darker(130));
            p.drawRect(R(0.15, 0.15 + 0.18 * i, 0.7, 0.16));
        }
        break;
    case Glyph::Cube: {
        QPolygonF front({QPointF(0.15 * s, 0.35 * s), QPointF(0.65 * s, 0.35 * s), QPointF(0.65 * s, 0.85 * s),
                         QPointF(0.15 * s, 0.85 * s)});
        QPolygonF top({QPointF(0.15 * s, 0.35 * s), QPointF(0.35 * s, 0.15 * s), QPointF(0.85 * s, 0.15 * s),
                       QPointF(0.65 * s, 0.35 * s)});
        QPolygonF side({QPointF(0.65 * s, 0.35 * s), QPointF(0.85 * s, 0.15 * s), QPointF(0.85 * s, 0.65 * s),
                        QPointF(0.65 * s, 0.85 * s)});
        p.drawPolygon(front);
        p.setBrush(c.lighter(120));
        p.drawPolygon(top);
        p.setBrush(c.darker(130));
        p.drawPolygon(side);
        break;
    }
    case Glyph::Gear: {
        p.save();
        p.translate(0.5 * s, 0.5 * s);
        for (int i = 0; i < 8; ++i) {
            p.drawRect(QRectF(-0.07 * s, -0.42 * s, 0.14 * s, 0.2 * s));
            p.rotate(45);
        }
        p.drawEllipse(QPointF(0, 0), 0.27 * s, 0.27 * s);
        p.setBrush(QColor(60, 60, 60));
        p.drawEllipse(QPointF(0, 0), 0.1 * s, 0.1 * s);
        p.restore();
        break;
    }
    case Glyph::Sigma: {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(c, s * 0.1, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        QPolygonF z({QPointF(0.75 * s, 0.18 * s), QPointF(0.25 * s, 0.18 * s), QPointF(0.55 * s, 0.5 * s),
                     QPointF(0.25 * s, 0.82 * s), QPointF(0.75 * s, 0.82 * s)});
        p.drawPolyline(z);
        break;
    }
    case Glyph::Path: {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(c, s * 0.07, Qt::SolidLine, Qt::RoundCap));
        QPolygonF track({QPointF(0.1 * s, 0.85 * s), QPointF(0.3 * s, 0.5 * s), QPointF(0.5 * s, 0.65 * s),
                         QPointF(0.65 * s, 0.3 * s), QPointF(0.9 * s, 0.15 * s)});
        p.drawPolyline(track);
        p.setBrush(c);
        for (const QPointF& q : track) p.drawEllipse(q, 0.05 * s, 0.05 * s);
        break;
    }
    case Glyph::Ruler:
        p.drawRect(R(0.1, 0.35, 0.8, 0.3));
        for (int i = 1; i < 8; ++i) p.drawLine(QPointF((0.1 + 0.1 * i) * s, 0.35 * s), QPointF((0.1 + 0.1 * i) * s, (i % 2 ? 0.45 : 0.52) * s));
        break;
    case Glyph::Play: {
        QPolygonF tri({QPointF(0.28 * s, 0.15 * s), QPointF(0.82 * s, 0.5 * s), QPointF(0.28 * s, 0.85 * s)});
        p.drawPolygon(tri);
        break;
    }
    case Glyph::Pencil: {
        p.save();
        p.translate(0.5 * s, 0.5 * s);
        p.rotate(-45);
        p.drawRect(QRectF(-0.1 * s, -0.35 * s, 0.2 * s, 0.55 * s));
        QPolygonF tip({QPointF(-0.1 * s, 0.2 * s), QPointF(0.1 * s, 0.2 * s), QPointF(0, 0.38 * s)});
        p.setBrush(QColor(240, 220, 180));
        p.drawPolygon(tip);
        p.restore();
        break;
    }
    case Glyph::Reset:
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(c, s * 0.1, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(R(0.2, 0.2, 0.6, 0.6), 60 * 16, 300 * 16);
        p.setBrush(c);
        p.drawPolygon(QPolygonF({QPointF(0.62 * s, 0.08 * s), QPointF(0.8 * s, 0.25 * s), QPointF(0.56 * s, 0.3 * s)}));
        break;
    case Glyph::Door:
        p.drawRect(R(0.25, 0.1, 0.45, 0.8));
        p.setBrush(dark);
        p.drawEllipse(QPointF(0.6 * s, 0.5 * s), 0.04 * s, 0.04 * s);
        break;
    case Glyph::Chart:
        for (int i = 0; i < 4; ++i) {
            const double h = 0.2 + 0.17 * ((i * 3) % 4);
            p.drawRect(R(0.12 + 0.2 * i, 0.88 - h, 0.15, h));
        }
        break;
    case Glyph::Compare: {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(c, s * 0.07, Qt::SolidLine, Qt::RoundCap));
        QPainterPath a;
        a.moveTo(0.1 * s, 0.8 * s);
        a.cubicTo(0.35 * s, 0.8 * s, 0.4 * s, 0.15 * s, 0.9 * s, 0.2 * s);
        p.drawPath(a);
        p.setPen(QPen(QColor(230, 230, 230), s * 0.04, Qt::DashLine));
        QPainterPath b;
        b.moveTo(0.1 * s, 0.7 * s);
        b.cubicTo(0.4 * s, 0.7 * s, 0.45 * s, 0.3 * s, 0.9 * s, 0.3 * s);
        p.drawPath(b);
        break;
    }
    case Glyph::Info:
        p.drawEllipse(R(0.12, 0.12, 0.76, 0.76));
        p.setPen(QPen(QColor(255, 255, 255), s * 0.1, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0.5 * s, 0.45 * s), QPointF(0.5 * s, 0.7 * s));
        p.drawPoint(QPointF(0.5 * s, 0.3 * s));
        break;
    case Glyph::Book:
        p.drawRect(R(0.2, 0.12, 0.6, 0.76));
        p.setBrush(dark);
        p.drawRect(R(0.2, 0.12, 0.1, 0.76));
        break;
    case Glyph::ThreeD:
        p.drawRect(R(0.15, 0.15, 0.7, 0.7));
        break;
    }
    if (*look.letter) {
        QFont f = p.font();
        f.setBold(true);
        f.setPixelSize(static_cast<int>(s * (std::strlen(look.letter) > 1 ? 0.24 : 0.3)));
        p.setFont(f);
        p.setPen(QColor(20, 20, 20));
        p.drawText(R(0.12, 0.45, 0.76, 0.45), Qt::AlignCenter, QString::fromLatin1(look.letter));
    }
}

QPixmap Greyed(const QPixmap& src) {
    QImage img = src.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const int g = qGray(row[x]) / 2 + 50;
            row[x] = qRgba(g, g, g, qAlpha(row[x]) / 2);
        }
    }
    return QPixmap::fromImage(img);
}

} // namespace

QPixmap CommandPixmap(Action a, int size, bool disabled) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        DrawGlyph(p, LookOf(a), size);
    }
    return disabled ? Greyed(pm) : pm;
}

QIcon CommandIcon(Action a, int size) {
    // Drawn when first shown: the tool bars of a batch never are.
    return model::LazyIcon([a, size] {
        QIcon icon;
        icon.addPixmap(CommandPixmap(a, size, false), QIcon::Normal);
        icon.addPixmap(CommandPixmap(a, size, true), QIcon::Disabled);
        return icon;
    });
}

QIcon TabIcon(int page) {
    QPixmap pm(24, 24);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colours[] = {QColor(200, 200, 210), QColor(232, 190, 80), QColor(240, 140, 90),
                              QColor(110, 180, 240), QColor(180, 140, 230)};
    const Glyph glyphs[] = {Glyph::Gear, Glyph::Cube, Glyph::Compare, Glyph::Chart, Glyph::Log};
    const int i = std::clamp(page, 0, 4);
    DrawGlyph(p, Look{glyphs[i], colours[i], ""}, 24);
    p.end();
    return QIcon(pm);
}

QPixmap TreePixmap(int index) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    Look look{Glyph::Page, QColor(200, 200, 200), ""};
    switch (index) {
    case 0: look = {Glyph::Folder, QColor(232, 190, 80), ""}; break;
    case 2: look = {Glyph::Gear, QColor(180, 190, 210), ""}; break;
    case 3: look = {Glyph::Info, QColor(110, 170, 240), ""}; break;
    case 4: look = {Glyph::Play, QColor(240, 220, 90), ""}; break;
    case 5: look = {Glyph::Cube, QColor(110, 200, 210), ""}; break;
    case 6: look = {Glyph::Chart, QColor(120, 200, 120), ""}; break;
    case 7: look = {Glyph::Slabs, QColor(240, 120, 90), ""}; break;
    case 10: look = {Glyph::Import, QColor(240, 120, 120), ""}; break;
    default: break;
    }
    DrawGlyph(p, look, 16);
    p.end();
    return pm;
}

QPixmap DimmedPixmap(const QPixmap& src) {
    QPixmap pm(src.size());
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setOpacity(0.4);
    p.drawPixmap(0, 0, src);
    return pm;
}

QPixmap StructurePixmap(QColor colour, QColor window) {
    QPixmap pm(16, 16);
    pm.fill(window);
    QPainter p(&pm);
    p.fillRect(QRect(QPoint(5, 3), QPoint(14, 12)), colour);
    return pm;
}

} // namespace voren::shell
