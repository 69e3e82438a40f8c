#pragma once
// Widget test helpers: screenshots and their comparison with golden pictures
// (waiting on a condition: support/waituntil.h).
//
// Shot(widget, name) writes <test temp>/shots/<name>.png and, when the
// environment names a folder in VOREN_SCREENSHOTS (tools/screenshots.sh), a
// copy <folder>/<name>.png. Golden pictures live in tests/fixtures/shots/;
// VOREN_UPDATE_SHOTS=1 rewrites them from the current pictures.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QString>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vtest {

// Folder of the current test's pictures: <VOREN_TEST_TMP>/shots.
inline std::filesystem::path ShotsDir() {
    std::filesystem::path base;
    if (const char* t = std::getenv("VOREN_TEST_TMP"); t && *t)
        base = t;
    else
        base = std::filesystem::temp_directory_path() / "voren-tests";
    return base / "shots";
}

// Grabs `w` (focus cleared, so no focus frame or caret shows) and writes the
// picture as shots/<name>.png; returns it.
inline QImage Shot(QWidget* w, const std::string& name) {
    w->ensurePolished();
    QCoreApplication::processEvents();
    if (QWidget* f = QApplication::focusWidget()) f->clearFocus();
    if (QWidget* f = w->window()->focusWidget()) f->clearFocus();
    const QImage img = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QString file = QString::fromStdString(name) + ".png";
    const std::filesystem::path dir = ShotsDir();
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(img.save(QString::fromStdString((dir / name).string()) + ".png")) << name;
    if (const char* out = std::getenv("VOREN_SCREENSHOTS"); out && *out) {
        QDir().mkpath(QString::fromLocal8Bit(out));
        EXPECT_TRUE(img.save(QDir(QString::fromLocal8Bit(out)).filePath(file))) << name;
    }
    return img;
}

// Share of pixels (0 to 1) where a colour channel differs by more than
// `tolerance`; 1 when the sizes differ.
inline double DiffFraction(const QImage& a, const QImage& b, int tolerance = 0) {
    if (a.size() != b.size() || a.isNull()) return 1.0;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    qint64 differ = 0;
    for (int r = 0; r < x.height(); ++r) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(r));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(r));
        for (int c = 0; c < x.width(); ++c) {
            const bool same = std::abs(qRed(p[c]) - qRed(q[c])) <= tolerance &&
                              std::abs(qGreen(p[c]) - qGreen(q[c])) <= tolerance &&
                              std::abs(qBlue(p[c]) - qBlue(q[c])) <= tolerance &&
                              std::abs(qAlpha(p[c]) - qAlpha(q[c])) <= tolerance;
            if (!same) ++differ;
        }
    }
    return double(differ) / (double(x.width()) * x.height());
}

// The folder of golden pictures: tests/fixtures/shots.
inline std::filesystem::path GoldenDir() {
    return std::filesystem::path(VOREN_FIXTURES_DIR) / "shots";
}

// Compares `img` with the golden picture <dir>/<name>.png: at most
// `maxFraction` of the pixels may differ by more than `tolerance`.
// VOREN_UPDATE_SHOTS=1 writes the golden instead.
inline void ExpectMatchesGolden(const QImage& img, const std::string& name, double maxFraction = 0.002,
                                int tolerance = 16, const std::filesystem::path& dir = GoldenDir()) {
    const std::filesystem::path golden = dir / (name + ".png");
    const QString file = QString::fromStdString(golden.string());
    if (const char* up = std::getenv("VOREN_UPDATE_SHOTS"); up && std::string(up) == "1") {
        std::filesystem::create_directories(golden.parent_path());
        EXPECT_TRUE(img.save(file)) << golden;
        return;
    }
    QImage want(file);
    ASSERT_FALSE(want.isNull()) << "no golden picture " << golden << " (make it with VOREN_UPDATE_SHOTS=1)";
    const double d = DiffFraction(img, want, tolerance);
    EXPECT_LE(d, maxFraction) << name << " differs from its golden picture (" << img.width() << "x"
                              << img.height() << " against " << want.width() << "x" << want.height()
                              << "); the new one is in " << ShotsDir() << " when Shot() took it";
}

} // namespace vtest
