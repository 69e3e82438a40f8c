/*
 * Looks up a back-scatter factor for a machine, starting from the passed-in factor and filling the
 * report values first, so that each early return still hands back a complete result.
 */
#include "evaluation/BSFEstimate.h"

#include "model/DoseCalib.h"
#include "model/LinacCatalogue.h"
#include "model/LinacCatalogueData.h"

#include <cmath>

namespace voren {

TBSFEstimate EstimateBSF(const TMachine& m, double current) {
    TBSFEstimate e;
    e.BSF = current;
    e.LinacName = m.Name;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    m.GetMaxFieldSize(x1, x2, y1, y2);
    e.X = std::fabs(x1) + std::fabs(x2);
    e.Y = std::fabs(y1) + std::fabs(y2);
    if (const TEnergyItem* sel = m.EnergyList.Selected()) e.Energy = sel->Value;

    if (m.Id < 6 || m.Id > 8 || m.OpMode != OpModePhoton) return e;
    const int32_t s = m.EnergyList.GetSelection();
    if (s < 0 || s >= static_cast<int32_t>(Clinac2300PhotonEnergies.size())) return e;
    const double mv = Clinac2300PhotonEnergies[static_cast<size_t>(s)].Value;
    const double bsf = InterpolateInTable(mv <= 10.0 ? BSFTableLowE : BSFTableHighE, e.X, e.Y);
    // A table result that is NaN, infinite, zero or negative is dropped, which leaves the
    // passed-in factor in place and Estimated false.
    if (!std::isfinite(bsf) || bsf <= 0.0) return e;
    e.BSF = bsf;
    e.Estimated = true;
    return e;
}

} // namespace voren
