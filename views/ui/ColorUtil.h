#pragma once
// Colour conversions at the Qt edge: TColor is $00BBGGRR (red in the low
// byte), ARGB is $AARRGGBB.
#include "views/GLTypes.h"

#include <QColor>

namespace voren::views {

inline QColor FromTColor(TColor c) {
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

inline TColor ToTColor(const QColor& c) {
    return TColor(c.red()) | (TColor(c.green()) << 8) | (TColor(c.blue()) << 16);
}

inline QColor FromARGB(ARGB c) {
    return QColor(int((c >> 16) & 0xFF), int((c >> 8) & 0xFF), int(c & 0xFF), int(c >> 24));
}

} // namespace voren::views
