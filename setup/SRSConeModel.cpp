/*
 * Carries the cone values to the edits and back: Show sets the lowest accepted number of control
 * points, and Validate stores a new cone only when its three groups pass together.
 */
#include "setup/SRSConeModel.h"

#include "model/Format.h"

namespace voren {

SRSConeModel::Texts SRSConeModel::Show(const PlanCone& cone, int32_t cp) {
    OnShow = true;
    Cone = cone;
    acp = cp;
    acp0 = cp;
    Texts t{Format("%3.2f", {cone.Top}), Format("%3.2f", {cone.Len}), Format("%3.2f", {cone.NomAp}),
            Format("%d", {cp})};
    OnShow = false;
    return t;
}

SRSConeModel::Result SRSConeModel::Validate(const Texts& t) {
    Result r;
    if (OnShow) return r;
    double top = 0, len = 0, ap = 0;
    int32_t cp = 0;
    if (!ParseDouble(t.Top, top) || !ParseDouble(t.Len, len) || !ParseDouble(t.Ap, ap) || !ParseInt(t.Cp, cp))
        return r;
    r.Parsed = true;
    // The default cone gives 62.5 + 11.0 = 73.5 cm, inside the 79.9 cm limit.
    r.Distance = DistanceOk(top, len);
    r.Aperture = ApertureOk(ap);
    r.Points = PointsOk(cp);
    if (r.All()) {
        Cone = PlanCone{top, len, ap};
        acp = cp;
    }
    return r;
}

} // namespace voren
