#pragma once
// Numbers as windows, consoles and reports show them (files keep their own
// formats, model/Format.h): doses with the significant digits their
// magnitude needs, and the decimals a run of axis ticks needs.
#include <string>
#include <string_view>

namespace voren {

// A dose value as shown: `decimals` decimals (the window's usual form, "2.345"
// or "0.000" for zero) while they give three significant digits; more
// decimals down to 0.001 ("0.0123", "0.00123"); below that the exponent form
// with three significant digits ("1.23E-5", "-4.07E-16").
std::string ShownDose(double v, int decimals = 3);

// A level of a dose colour scale in `units`: percent with one decimal; a
// dose as ShownDose with two decimals in Gy, one in other units.
std::string ShownLevel(double v, std::string_view units);

// The decimals that tell ticks `step` apart: 0 for a step of 1 or more, all
// the decimals of a round step (3 for 0.002, 4 for 0.0025), two significant
// digits of another (2 for 0.4414...); at most `most`.
int StepDecimals(double step, int most = 12);

} // namespace voren
