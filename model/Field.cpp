#include "Field.h"

#include "LinacCatalogue.h"
#include "Machine.h"

#include <algorithm>
#include <span>

namespace voren {

// ---------------------------------------------------------------- TBeam

TBeam::TBeam(TTextStream* AClass) : TTextStream(AClass) {}

void TBeam::Assign(const TTextStream& NewObj) {
    const auto* src = dynamic_cast<const TBeam*>(&NewObj);
    if (!src || src == this) return;
    Particle = src->Particle;
    Einitial = src->Einitial;
    eFWHM = src->eFWHM;
    Radius = src->Radius;
    rFWHM = src->rFWHM;
    x0 = src->x0;
    y0 = src->y0;
    z0 = src->z0;
    u0 = src->u0;
    v0 = src->v0;
    w0 = src->w0;
    PSFname = src->PSFname;
}

namespace {

// Beam-default table of a model in an operation mode; empty for unknown models.
std::span<const TBeamDefaults> BeamTableOf(int32_t id, int32_t opMode) {
    const bool electrons = opMode == OpModeElectron;
    switch (id) {
    case 1:
    case 2:
        if (electrons) return ElektaElectronBeams;
        return ElektaPhotonBeams;
    case 3:
        return Clinac600Beams;
    case 4:
    case 5:
        return Clinac600CDBeams;
    case 6:
    case 7:
    case 9:
        if (electrons) return Clinac2300ElectronBeams;
        return Clinac2300PhotonBeams;
    case 8:
        return FakeBeamBeams;
    default:
        return {};
    }
}

} // namespace

void TBeam::SetDefaults() {
    const auto* machine = dynamic_cast<const TMachine*>(Ancestor);
    if (machine && !machine->EnergyList.Selected()) return; // no energy selected: nothing to default to
    Particle = 1;
    if (machine) {
        const int32_t s = machine->EnergyList.GetSelection();
        const std::span<const TBeamDefaults> table = BeamTableOf(machine->Id, machine->OpMode);
        // Model 8 in electron mode lists more energies than its table has rows:
        // without a row the energy values stay as they are.
        if (s >= 0 && static_cast<size_t>(s) < table.size()) {
            const TBeamDefaults& row = table[static_cast<size_t>(s)];
            ChangeEnergy(row.Einitial);
            eFWHM = row.eFWHM;
            Radius = row.Radius;
            rFWHM = row.rFWHM;
        }
    }
    x0 = y0 = z0 = 0.0;
    u0 = v0 = 0.0;
    w0 = 1.0;
    PSFname.clear();
}

// ---------------------------------------------------------------- TField

namespace {
constexpr const char* DefaultConeName = "None";
constexpr double DefaultConeTop = 62.5;
constexpr double DefaultConeLen = 11.0;
constexpr double DefaultConeNomAp = 0.4;
} // namespace

TField::TField(TMachine* AClass)
    : Ancestor(AClass), Jaws(this), MLC(this),
      RSCone(this, DefaultConeName, 0, DefaultConeTop, DefaultConeLen, DefaultConeNomAp), eAppl(this) {}

TField::TField(TMachine* AClass, const TJaws& Jaws0, const TMLC& MLC0, const TRSCone* RSCone0,
               const TApplicator* eAppl0)
    : Ancestor(AClass), Jaws(this, Jaws0.x1, Jaws0.x2, Jaws0.y1, Jaws0.y2),
      MLC(this, MLC0.Code, MLC0.Name, MLC0.bA, MLC0.bB, MLC0.NLeaves, MLC0.Orientation),
      RSCone(this, DefaultConeName, 0, DefaultConeTop, DefaultConeLen, DefaultConeNomAp), eAppl(this) {
    if (RSCone0) RSCone.Assign(*RSCone0);
    if (eAppl0) eAppl.Set(eAppl0->Name, eAppl0->Code, eAppl0->Width, eAppl0->Len, eAppl0->Height);
}

void TField::Assign(const TField& NewObj) {
    if (&NewObj == this) return;
    beamg = NewObj.beamg;
    weight = NewObj.weight;
    bdose = NewObj.bdose;
    Jaws.Assign(NewObj.Jaws);
    MLC.Assign(NewObj.MLC);
    RSCone.Assign(NewObj.RSCone);
    eAppl.Assign(NewObj.eAppl);
    IsoPos = NewObj.IsoPos;
    Direction = NewObj.Direction;
}

void TField::SetDefaults() {
    Jaws.SetDefaults();
    MLC.SetDefaults();
    eAppl.SetDefaults();
}

void TField::ChangeMLC(int32_t NewMLC) {
    TMLCList& list = Ancestor->mlcList;
    list.Select(list.IndexOfCode(NewMLC));
    const TMLCItem* item = list.Selected();
    if (!item) return;
    MLC.Name = item->Name;
    MLC.Code = item->Code;
    MLC.NLeaves = std::clamp(item->NLeaves, 0, limits::MaxLeavesPerBank);
    MLC.Orientation = item->Orientation;
}

void TField::ChangeApplicator(int32_t NewAppl) {
    TApplicatorList& list = Ancestor->eAppList;
    list.Select(list.IndexOfCode(NewAppl));
    const TApplicatorItem* item = list.Selected();
    if (!item) return;
    eAppl.Set(item->Name, item->Code, item->Width, item->Len, item->Height);
}

bool TField::ValidateRotations(double C, double G, double T) {
    auto ok = [](double a) { return a >= 0.0 && a <= 360.0; };
    return ok(C) && ok(G) && ok(T);
}

} // namespace voren
