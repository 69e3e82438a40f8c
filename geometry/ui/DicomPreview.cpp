#include "geometry/ui/DicomPreview.h"

#include <QLabel>
#include <QPixmap>

namespace voren::dicom {

QImage ToQImage(const RgbaImage& image) {
    if (image.empty()) return QImage();
    QImage wrapped(image.pixels.data(), image.width, image.height, image.width * 4, QImage::Format_RGBA8888);
    return wrapped.copy();
}

QImage ScaledUndistorted(const QImage& image, double dx, double dy, QSize box, Qt::TransformationMode mode) {
    if (image.isNull()) return image;
    const PreviewSize s = FitPreview(image.width(), image.height(), dx, dy, box.width(), box.height());
    if (s.Width < 1 || s.Height < 1) return QImage();
    return image.scaled(s.Width, s.Height, Qt::IgnoreAspectRatio, mode);
}

void DrawCTSlice(QLabel* control, const ByteBuffer& pixels, const CTAttributes& attrib, int32_t lo,
                 int32_t hi) {
    if (control == nullptr || pixels.empty()) return;
    QImage img = ToQImage(DrawCTSlice(pixels, attrib, lo, hi));
    if (img.isNull()) return;
    control->setPixmap(QPixmap::fromImage(img));
}

} // namespace voren::dicom
