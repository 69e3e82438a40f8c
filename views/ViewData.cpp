/*
 * Turns window settings into a lower bound and a scale, from which a value's colour index from 0
 * to 255 follows.
 */
#include "views/ViewData.h"

#include "dose/PlaneImage.h"

namespace voren::views {

double ComputeColorWindow(ColorWindow& W, double vlo, double vhi, double a, double b, bool ctMode) {
    if (ctMode) {
        W.wmin = a - b / 2;
        W.wmax = W.wmin + b;
    } else {
        if (vlo == vhi) {
            if (vlo == 0) {
                vhi = 100;
            } else {
                vhi = vlo;
                vlo = vlo - 500;
            }
        }
        W.wmin = vlo + a * (vhi - vlo) / 100;
        W.wmax = vhi - (100 - b) * (vhi - vlo) / 100;
    }
    W.range = W.wmax - W.wmin;
    W.tmin = W.wmin;
    if (!(W.range > 0)) {
        W.range = 1;
        W.tmin = W.wmax - 1;
    }
    // With a range of 600 scalef is 435.2, so a value 300 above tmin gives 300 * 435.2 / 1024 =
    // 127.5, index 127.
    W.scalef = 1024 / W.range * 255;
    return W.scalef;
}

int32_t ColorIndex(const ColorWindow& W, double v) {
    if (!(v > W.tmin)) return 0;
    return WindowIndex(v, W.tmin, W.scalef);
}

} // namespace voren::views
