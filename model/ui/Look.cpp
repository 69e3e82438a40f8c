#include "model/ui/Look.h"

#include "model/ui/LazyIcon.h"

#include <QApplication>
#include <QColor>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include <optional>

namespace voren::model {

namespace {

// Fusion, whose standard icons (read from image files) are made when first
// drawn: the menu bar, every tool bar and some buttons ask for them when they
// are built, most of them never shown in a batch.
class VorenStyle : public QProxyStyle {
public:
    explicit VorenStyle(QStyle* fusion) : QProxyStyle(fusion) {}
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const override {
        std::optional<QStyleOption> o;
        if (option) o = *option;
        QPointer<const QWidget> w(widget);
        QPointer<QStyle> base(baseStyle());
        return LazyIcon([base, icon, o, w] {
            return base ? base->standardIcon(icon, o ? &*o : nullptr, w.data()) : QIcon();
        });
    }
};

} // namespace

const QStyle* FusionOf(const QStyle* style) {
    if (const auto* proxy = qobject_cast<const QProxyStyle*>(style)) return proxy->baseStyle();
    return style;
}

QPalette VorenPalette() {
    const QColor window(53, 53, 53);
    const QColor base(35, 35, 35);
    const QColor text(220, 220, 220);
    const QColor disabled(127, 127, 127);
    const QColor accent(42, 130, 218);
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(45, 45, 45));
    p.setColor(QPalette::ToolTipBase, QColor(25, 25, 25));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabled);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(255, 80, 80));
    p.setColor(QPalette::Link, accent);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::Light, QColor(75, 75, 75));
    p.setColor(QPalette::Midlight, QColor(64, 64, 64));
    p.setColor(QPalette::Mid, QColor(40, 40, 40));
    p.setColor(QPalette::Dark, QColor(30, 30, 30));
    p.setColor(QPalette::Shadow, QColor(20, 20, 20));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(80, 80, 80));
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, disabled);
    p.setColor(QPalette::Disabled, QPalette::Base, window);
    return p;
}

void ApplyVorenLook(QApplication& app) {
    if (QStyle* fusion = QStyleFactory::create("Fusion")) app.setStyle(new VorenStyle(fusion));
    app.setPalette(VorenPalette());
}

} // namespace voren::model
