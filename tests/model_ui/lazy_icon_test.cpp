/*
 * Checks that a LazyIcon puts off calling its maker until the icon is first queried, calls it
 * once, and then acts like the icon made directly. The second test compares standard icons of the
 * application's style with those of the style that FusionOf returns for it.
 */
#include "model/ui/LazyIcon.h"
#include "model/ui/Look.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QToolButton>

using namespace voren;

namespace {
// The two modes get different colours, so a lazy icon that ignored the mode would fail the
// comparison.
QIcon TwoModes() {
    QPixmap normal(16, 16), disabled(16, 16);
    normal.fill(QColor(200, 40, 40));
    disabled.fill(QColor(90, 90, 90));
    QIcon icon;
    icon.addPixmap(normal, QIcon::Normal);
    icon.addPixmap(disabled, QIcon::Disabled);
    return icon;
}
} // namespace

// Nothing is made until the icon is drawn or asked about; then the pictures,
// sizes and modes are those of the icon made directly, and copies share it.
TEST(LazyIconTest, MadeOnceWhenFirstAskedAndThenTheSameIcon) {
    int made = 0;
    QIcon lazy = model::LazyIcon([&] {
        ++made;
        return TwoModes();
    });
    QToolButton button;
    button.setIcon(lazy);
    // Copied while nothing is made yet, so the copy has to get its pictures through the same
    // single call.
    const QIcon copy = lazy;
    EXPECT_EQ(made, 0);
    const QIcon direct = TwoModes();
    // isNull is the first question that needs the real icon, so it triggers the maker.
    EXPECT_FALSE(lazy.isNull());
    EXPECT_EQ(made, 1);
    for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled}) {
        EXPECT_EQ(lazy.pixmap(16, mode).toImage(), direct.pixmap(16, mode).toImage());
        EXPECT_EQ(copy.pixmap(16, mode).toImage(), direct.pixmap(16, mode).toImage());
    }
    EXPECT_EQ(lazy.availableSizes(), direct.availableSizes());
    EXPECT_EQ(lazy.actualSize(QSize(32, 32)), direct.actualSize(QSize(32, 32)));
    QImage painted(16, 16, QImage::Format_ARGB32), want(16, 16, QImage::Format_ARGB32);
    painted.fill(Qt::transparent);
    want.fill(Qt::transparent);
    {
        // The block ends both painters before the images are compared.
        QPainter p(&painted);
        lazy.paint(&p, QRect(0, 0, 16, 16));
        QPainter q(&want);
        direct.paint(&q, QRect(0, 0, 16, 16));
    }
    EXPECT_EQ(painted, want);
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(model::LazyIcon([] { return QIcon(); }).isNull());
}

// The application's style hands out the standard icons of Fusion.
TEST(LazyIconTest, StandardIconsAreFusions) {
    const QStyle* style = QApplication::style();
    const QStyle* fusion = model::FusionOf(style);
    // Without two different styles the comparison below would hold trivially.
    ASSERT_NE(style, fusion);
    for (QStyle::StandardPixmap sp : {QStyle::SP_DirIcon, QStyle::SP_DialogOpenButton, QStyle::SP_BrowserStop,
                                      QStyle::SP_ToolBarHorizontalExtensionButton}) {
        const QIcon a = style->standardIcon(sp), b = fusion->standardIcon(sp);
        EXPECT_EQ(a.pixmap(24).toImage(), b.pixmap(24).toImage()) << sp;
        EXPECT_EQ(a.availableSizes(), b.availableSizes()) << sp;
    }
}
