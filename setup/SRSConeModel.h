#pragma once
// The cone dialog of a radiosurgery plan import: the cone's source-to-cone
// distance, length and nominal aperture (cm) and the control points per arc,
// validated in three groups on every change. Only a state where all three
// groups are valid is stored; otherwise the last valid values stay.
#include "setup/PlanImportModel.h"

#include <cstdint>
#include <string>

namespace voren {

class SRSConeModel {
public:
    PlanCone Cone;
    int32_t acp = 10;  // control points per arc
    int32_t acp0 = 10; // the value when shown: the lowest accepted
    bool OnShow = false;

    struct Texts {
        std::string Top, Len, Ap, Cp;
    };
    // Remembers acp as the minimum and gives the edits' texts.
    Texts Show(const PlanCone& cone, int32_t cp);

    // Validity of each group after a change; Parsed is false when a text did
    // not convert (then nothing is painted and nothing stored).
    struct Result {
        bool Parsed = false;
        bool Distance = true; // paints the distance and the length edit
        bool Aperture = true;
        bool Points = true;
        bool All() const { return Parsed && Distance && Aperture && Points; }
    };
    Result Validate(const Texts& t);

    static bool DistanceOk(double top, double len) { return top >= 57 && top + len <= 79.9 + 1e-9; }
    static bool ApertureOk(double ap) { return ap > 0 && ap <= 5; }
    bool PointsOk(int32_t cp) const { return cp >= acp0 && cp <= 120; }
};

} // namespace voren
