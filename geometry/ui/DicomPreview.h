#pragma once
// The CT slice preview on a widget: the grey picture of DrawCTSlice as a QImage.
#include "geometry/DicomHelpers.h"

#include <QImage>

class QLabel;

namespace voren::dicom {

// A copy of the picture as a QImage (empty picture: null image).
QImage ToQImage(const RgbaImage& image);
// `image`, whose pixels are `dx` wide and `dy` high, scaled to the largest
// undistorted picture that `box` holds (FitPreview).
QImage ScaledUndistorted(const QImage& image, double dx, double dy, QSize box,
                         Qt::TransformationMode mode = Qt::SmoothTransformation);
// Draws the slice into the label's picture; nothing happens for an empty buffer.
void DrawCTSlice(QLabel* control, const ByteBuffer& pixels, const CTAttributes& attrib, int32_t lo,
                 int32_t hi);

} // namespace voren::dicom
