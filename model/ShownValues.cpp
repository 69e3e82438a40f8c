#include "model/ShownValues.h"

#include "model/DoseCalib.h"
#include "model/Format.h"

#include <algorithm>
#include <cmath>

namespace voren {

namespace {

constexpr int kSignificant = 3;

} // namespace

std::string ShownDose(double v, int decimals) {
    decimals = std::clamp(decimals, 0, 17);
    if (!std::isfinite(v)) return FloatToStrF(v, decimals);
    if (v == 0) return FloatToStrF(0.0, decimals);
    const double a = std::fabs(v);
    int e = int(std::floor(std::log10(a)));
    const int needed = kSignificant - 1 - e;
    if (needed <= decimals) return FloatToStrF(v, decimals);
    if (e >= -3) return FloatToStrF(v, needed);
    double m = v / std::pow(10.0, e);
    // 9.996E-6 rounds to 1.00E-5, not to 10.00E-6.
    if (std::fabs(std::round(m * 100) / 100) >= 10) {
        m /= 10;
        ++e;
    }
    return FloatToStrF(m, kSignificant - 1) + "E" + Format("%d", {e});
}

std::string ShownLevel(double v, std::string_view units) {
    if (units == "%") return FloatToStrF(v, 1);
    return ShownDose(v, IsGyUnits(units) ? 2 : 1);
}

int StepDecimals(double step, int most) {
    if (!(step > 0) || !std::isfinite(step) || step >= 1 || most <= 0) return 0;
    // The decimal of the step's first significant digit; a round step (0.002,
    // 0.0025) needs at most two more, and rounding noise of a computed one
    // (0.30000000000000004) does not count. A step that is not round (a dose
    // axis tied to a percent axis: 0.4414...) shows two significant digits.
    const int first = int(std::ceil(-std::log10(step) - 1e-9));
    for (int d = 1; d <= std::min(most, first + 2); ++d) {
        const double scaled = step * std::pow(10.0, d);
        if (std::fabs(scaled - std::round(scaled)) <= 1e-6 * scaled) return d;
    }
    return std::min(most, first + 1);
}

} // namespace voren
