// The pinned look of the tests and the picture comparison.
#include "model/ui/Look.h"
#include "support/shots.h"
#include "support/testsupport.h"

#include <QLabel>
#include <QPainter>
#include <QStyle>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>

// Checks the fixed look the tests run under and the picture comparison built on it. The first test
// reads the application's style, palette and font configuration. The comparison tests then go from
// in-memory images with known differences to a rendered label checked against a golden saved in a
// temporary folder.
TEST(VorenLook, TestsRunWithFusionAndTheDarkPalette) {
    EXPECT_EQ(voren::model::FusionOf(QApplication::style())->name().toLower(), "fusion");
    const QPalette p = QApplication::palette();
    EXPECT_EQ(p.color(QPalette::Window), voren::model::VorenPalette().color(QPalette::Window));
    EXPECT_LT(p.color(QPalette::Window).lightness(), 80);
    EXPECT_GT(p.color(QPalette::WindowText).lightness(), 180);
    EXPECT_TRUE(qgetenv("FONTCONFIG_FILE").endsWith("tests/fixtures/shots/fonts.conf"));
}

namespace {
// The left half stays the same red, so two results can differ only in the right 400 of 800 pixels.
QImage Squares(QColor second) {
    QImage img(40, 20, QImage::Format_ARGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    p.fillRect(0, 0, 20, 20, QColor(200, 30, 30));
    p.fillRect(20, 0, 20, 20, second);
    return img;
}
} // namespace

TEST(PictureDiff, CountsPixelsBeyondTheTolerance) {
    const QImage a = Squares(QColor(30, 30, 200));
    EXPECT_EQ(vtest::DiffFraction(a, a), 0.0);
    // Blue 200 against 190 is off by 10, within the tolerance of 16, so no pixel counts.
    EXPECT_EQ(vtest::DiffFraction(a, Squares(QColor(30, 30, 190)), 16), 0.0);
    EXPECT_DOUBLE_EQ(vtest::DiffFraction(a, Squares(QColor(30, 200, 30)), 16), 0.5);
    // Pictures of different size count as wholly different.
    EXPECT_EQ(vtest::DiffFraction(a, a.scaled(20, 10)), 1.0);
}

TEST(PictureDiff, AGoldenComparisonFailsOnAChangedColour) {
    if (const char* up = std::getenv("VOREN_UPDATE_SHOTS"); up && std::string(up) == "1")
        GTEST_SKIP() << "golden pictures are being rewritten";
    QLabel label("Dose");
    label.setObjectName("lbDose");
    label.resize(80, 24);
    label.show();
    const QImage good = vtest::Shot(&label, "picture-diff-label");
    // The same picture with one colour changed, as a golden: the check must fail.
    QImage changed = good;
    for (int y = 0; y < changed.height(); ++y)
        for (int x = 0; x < changed.width() / 2; ++x) changed.setPixel(x, y, qRgb(255, 255, 0));
    vtest::TempDir goldens;
    ASSERT_TRUE(changed.save(QString::fromStdString((goldens / "label.png").string())));
    // The expected failure is caught here, and the test fails if it does not occur.
    EXPECT_NONFATAL_FAILURE(vtest::ExpectMatchesGolden(good, "label", 0.002, 16, goldens.path()),
                            "differs from its golden picture");
    // The golden matches itself, so the failure above came from the colour, not from an unreadable
    // file.
    vtest::ExpectMatchesGolden(changed, "label", 0.002, 16, goldens.path());
}
