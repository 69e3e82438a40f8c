#pragma once
// The look of every window: the Fusion style and the dark palette.
#include <QPalette>

class QApplication;
class QStyle;

namespace voren::model {

// The dark palette of the application.
QPalette VorenPalette();

// The Fusion style under the application's style (which passes everything
// to Fusion but makes its standard icons when first drawn).
const QStyle* FusionOf(const QStyle* style);

// Sets the Fusion style and the dark palette on `app`. Called once at start-up,
// by every test main and by the screenshot runs, so pictures show what users see.
void ApplyVorenLook(QApplication& app);

} // namespace voren::model
