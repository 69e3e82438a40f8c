#pragma once
// Pictures of planes (grey or colour, a dose blended over a CT) and the
// isodose segments of a dose plane. Pictures are RGBA images whose row i shows
// row i of the plane; the views wrap them.
#include "dose/Slice.h"
#include "model/Records.h"
#include "model/RgbaImage.h"
#include "model/ColorLUT.h"

#include <cstdint>

namespace voren {

// Display window of the value range vmin..vmax given in percent:
// hi := vmax * highPct / 100, lo := vmin + lowPct * (vmax - vmin) / 100. A
// range narrower than 2 is taken as 0..1.7 * vmax first.
void PercentWindow(double vmin, double vmax, double lowPct, double highPct, double& lo, double& hi);

// Colour index 0..255 of value v in a window starting at tmin with the
// scale 1024 / range * 255.
int32_t WindowIndex(double v, double tmin, double scale);

// Draws the plane into Image (Wdt x Hgt) through the window minP..maxP percent
// of sMin..sMax; Inv turns the scale round. InColor: colours of the image
// table for values above 0, black otherwise; grey: the index, through the
// sigmoid 255 / (exp(-(k + beta) / alfa) + 1) when alfa is not 0. imageLUT
// null means the process-wide ImageLUT (a grey ramp when there is none).
// False, with Image unchanged, when the plane has no pixels.
bool CreateImage(const TSlice& plane, RgbaImage& Image, bool InColor, bool Inv, double minP, double maxP,
                 double alfa, double beta, const TColorLUT* imageLUT = nullptr);

// Draws the dose plane over ctSlice into Image at the CT plane's size: each
// CT pixel takes the dose pixel at the same position in cm (dose weight tf,
// 0.390625 when tf < 0; CT weight 1 - tf). Doses below the window or exactly 0
// show the pure CT colour unless ColorZeroFlg. False, with Image unchanged,
// when either plane has no pixels.
bool ShowCTBlended(const TSlice& dose, const TSlice& ctSlice, RgbaImage& Image, const TColorLUT& dLUT,
                   bool InColor, double tf, double minP, double maxP, double minCT, double maxCT, double alfa,
                   double beta, bool ColorZeroFlg, const TColorLUT* imageLUT = nullptr);

// The isodose segments of the plane (end points in cm, h the level's index)
// for every level of isotable, active or not: level i lies at
// sMin + Percentages[i] * (sMax - sMin) and is stored in isotable.Levels.
void SearchIsoCurves(const TSlice& plane, TIsoLUT& isotable, TSegArray& isopol, int32_t& niso);

} // namespace voren
