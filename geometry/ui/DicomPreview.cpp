#include "geometry/ui/DicomPreview.h"

#include <QLabel>
#include <QPixmap>

namespace voren::dicom {

QImage ToQImage(const RgbaImage& image) {
    if (image.empty()) return QImage();
    QImage wrapped(image.pixels.data(), image.width, image.height, image.width * 4, QImage::Format_RGBA8888);
    return wrapped.copy();
}

void DrawCTSlice(QLabel* control, const ByteBuffer& pixels, const CTAttributes& attrib, int32_t lo,
                 int32_t hi) {
    if (control == nullptr || pixels.empty()) return;
    QImage img = ToQImage(DrawCTSlice(pixels, attrib, lo, hi));
    if (img.isNull()) return;
    control->setPixmap(QPixmap::fromImage(img));
}

} // namespace voren::dicom
