#include "geometry/ui/DicomPreview.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPixmap>

using namespace voren::dicom;

TEST(DicomPreviewGui, LabelShowsTheGreySlice) {
    CTAttributes a;
    a.nRows = 2;
    a.nCols = 2;
    a.bytesPerPix = 2;
    ByteBuffer px = {50, 0, 0, 0, 100, 0, 0xF6, 0xFF}; // 50, 0, 100, -10
    QLabel label;
    DrawCTSlice(&label, px, a, 0, 100);
    QImage img = label.pixmap().toImage().convertToFormat(QImage::Format_RGBA8888);
    ASSERT_EQ(img.width(), 2);
    ASSERT_EQ(img.height(), 2);
    EXPECT_EQ(qGray(img.pixel(0, 0)), 127);
    EXPECT_EQ(qRed(img.pixel(1, 0)), 0);
    EXPECT_EQ(qBlue(img.pixel(0, 1)), 255);
    EXPECT_EQ(qGreen(img.pixel(1, 1)), 0);

    QLabel untouched;
    DrawCTSlice(&untouched, ByteBuffer{}, a, 0, 100);
    EXPECT_TRUE(untouched.pixmap().isNull());
    EXPECT_TRUE(ToQImage(voren::RgbaImage()).isNull());
}
