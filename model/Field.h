#pragma once
// The primary beam of a machine and the fields (control points) of its plan.
#include "Collimators.h"
#include "Records.h"
#include "TextStream.h"

#include <cstdint>
#include <string>

namespace voren {

class TMachine;

// Primary particle source of a machine.
class TBeam : public TTextStream {
public:
    explicit TBeam(TTextStream* AClass);
    TBeam(const TBeam&) = delete;
    TBeam& operator=(const TBeam&) = delete;

    int32_t Particle = 1;
    double Einitial = 1.0;               // MeV
    double eFWHM = 0.0;                  // MeV
    double Radius = 0.0;                 // focal spot radius, cm
    double rFWHM = 0.0;                  // cm
    double x0 = 0.0, y0 = 0.0, z0 = 0.0; // source position, cm
    double u0 = 0.0, v0 = 0.0, w0 = 1.0; // source direction cosines
    std::string PSFname;                 // phase-space file used as source; empty when none

    void Assign(const TTextStream& NewObj) override;
    void Textify(TStreamedList& Lines) const override;
    bool BuildFromText(TStreamedList& Lines) override;
    // Particle 1, the energy defaults of the owning machine's selected energy
    // (kept as they are when the machine has no row for it), source at the
    // origin pointing along +z, no phase-space file.
    void SetDefaults() override;

    void ChangeEnergy(double e1) { Einitial = e1; }
};

// One control point of the plan. Always created with its machine, which owns
// it; the field owns its four collimation parts.
class TField {
public:
    // Default parts: jaws (5, 5, 5, 5), MLC and applicator "None", cone
    // "None" 62.5 / 11.0 / 0.4.
    explicit TField(TMachine* AClass);
    // Parts copied from the given ones; a missing cone or applicator gives the default one.
    TField(TMachine* AClass, const TJaws& Jaws0, const TMLC& MLC0, const TRSCone* RSCone0,
           const TApplicator* eAppl0);
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    TMachine* Ancestor; // the machine, never null

    int32_t beamg = 0;   // 0-based index of the beam of this field
    double bdose = 1.0;  // monitor units of the beam, held by its first field
    double weight = 1.0; // relative weight of the control point
    TJaws Jaws;
    TMLC MLC;
    TRSCone RSCone;
    TApplicator eAppl;
    T3DFPoint IsoPos{};    // cm
    T3DAngles Direction{}; // collimator C, gantry G, table T, degrees
    int32_t simStatus = 0;

    // Copies everything but simStatus; the MLC and applicator through this
    // field's machine lists.
    void Assign(const TField& NewObj);
    // Defaults of the jaws, the MLC and the applicator; the rest stays.
    void SetDefaults();

    // Selects the MLC of that code in the machine's list (the selection stays
    // when the code is not listed) and copies the selected item's name, code,
    // leaf count and orientation into the MLC. Leaf positions are not touched.
    void ChangeMLC(int32_t NewMLC);
    // The same for the applicator (name, code, width, length, height).
    void ChangeApplicator(int32_t NewAppl);

    void SetIsocenter(double x0, double y0, double z0) { IsoPos = T3DFPoint{x0, y0, z0}; }
    // True when each angle lies in 0..360 inclusive.
    static bool ValidateRotations(double C, double G, double T);

    // Field lines with the field number fn (1-based) in every key.
    void Textify(int32_t fn, TStreamedList& Lines) const;
    bool BuildFromText(int32_t fn, TStreamedList& Lines);
};

} // namespace voren
