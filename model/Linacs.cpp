#include "Linacs.h"

#include "Format.h"
#include "LinacCatalogue.h"

#include <algorithm>
#include <span>

namespace voren {

namespace {

void AddEnergies(TEnergyList& list, std::span<const TEnergyEntry> entries) {
    for (const TEnergyEntry& e : entries) list.Add().Update(e.Name, e.Code, e.Value);
}

void AddApplicators(TApplicatorList& list, std::span<const TApplicatorEntry> entries) {
    for (const TApplicatorEntry& a : entries) list.Add().Update(a.Name, a.Code, a.Width, a.Len, a.Height);
}

void AddMLCs(TMLCList& list, std::span<const TMLCEntry> entries) {
    for (const TMLCEntry& m : entries) list.Add().Update(m.Name, m.Code, m.NLeaves, m.Orientation);
}

TSimGeoData SimGeoOf(int32_t model, const TSimGeoConstants& c) {
    TSimGeoData g;
    g.Id = model;
    g.TranspMat = c.TranspMat;
    g.AbsMat = c.AbsMat;
    g.TransfMat = c.TransfMat;
    g.Materials = c.Materials;
    g.AirMat = c.AirMat;
    g.psfmats = c.psfmats;
    g.RotSplMat = c.RotSplMat;
    return g;
}

// Field 1 of a new machine: default jaws, the selected MLC with every leaf
// parked, the default cone, and the selected applicator item or the default
// applicator.
std::unique_ptr<TField> NewFirstField(TMachine* m, bool selectedApplicator) {
    auto f = std::make_unique<TField>(m);
    if (const TMLCItem* item = m->mlcList.Selected()) {
        TMLC& mlc = f->MLC;
        mlc.Code = item->Code;
        mlc.Name = item->Name;
        mlc.NLeaves = std::clamp(item->NLeaves, 0, limits::MaxLeavesPerBank);
        mlc.Orientation = mlc.NLeaves != 0 ? item->Orientation : 0;
        mlc.Park();
    }
    if (selectedApplicator)
        if (const TApplicatorItem* a = m->eAppList.Selected())
            f->eAppl.Set(a->Name, a->Code, a->Width, a->Len, a->Height);
    return f;
}

} // namespace

// ---------------------------------------------------------------- Elekta

TElektaLinac::TElektaLinac(TTextStream* AClass, int32_t Model, int32_t OpMode0)
    : TMachine(AClass, Model, OpMode0) {
    if (OpMode == OpModeElectron)
        AddEnergies(EnergyList, ElektaElectronEnergies);
    else
        AddEnergies(EnergyList, ElektaPhotonEnergies);
    EnergyList.Select(0);
    Beam.SetDefaults();
    AddApplicators(eAppList, ElektaApplicators);
    eAppList.Select(0);
    if (Model == 2) {
        AddMLCs(mlcList, std::span<const TMLCEntry>(&ElektaMLCs, 1));
        mlcList.Select(1);
    }
    AppendField(NewFirstField(this, true));
    SimGeoData = SimGeoOf(Model, ElektaSimGeo);
}

void TElektaLinac::CalcFieldForAppl(double& x1, double& x2, double& y1, double& y2) {
    if (OpMode == OpModePhoton) return;
    const TEnergyItem* energy = EnergyList.Selected();
    const TApplicatorItem* appl = eAppList.Selected();
    if (!energy || !appl) return;
    int32_t e = 0;
    if (!TruncToInt32(energy->Value, e)) return;
    const auto& table = Id == 1 ? ElektaSLApplJaws : ElektaMLCiApplJaws;
    for (const TApplJawRow& r : table) {
        if (r.Energy == e && r.Width == appl->Width) {
            x1 = r.x1;
            x2 = r.x2;
            y1 = r.y1;
            y2 = r.y2;
        }
    }
}

// ---------------------------------------------------------------- Clinac 600

TCl600Linac::TCl600Linac(TTextStream* AClass, int32_t Model, int32_t OpMode0)
    : TMachine(AClass, Model, OpMode0) {
    OpMode = OpModePhoton; // photon-only models
    AddEnergies(EnergyList, Clinac600Energies);
    EnergyList.Select(0);
    Beam.SetDefaults();
    AddMLCs(mlcList, VarianMLCs);
    mlcList.Select(0);
    AppendField(NewFirstField(this, false));
    TSimGeoConstants c = Clinac600SimGeo;
    c.psfmats = {Clinac600PSFMats[0], Clinac600PSFMats[1], Clinac600PSFMats[1]};
    SimGeoData = SimGeoOf(Model, c);
}

// ---------------------------------------------------------------- Clinac 2300

TCl2300Linac::TCl2300Linac(TTextStream* AClass, int32_t Model, int32_t OpMode0)
    : TMachine(AClass, Model, OpMode0) {
    if (OpMode == OpModeElectron)
        AddEnergies(EnergyList, Clinac2300ElectronEnergies);
    else if (Model == FakeBeamModelId)
        AddEnergies(EnergyList, FakeBeamEnergies);
    else
        AddEnergies(EnergyList, Clinac2300PhotonEnergies);
    EnergyList.Select(0);
    Beam.SetDefaults();
    AddMLCs(mlcList, VarianMLCs);
    mlcList.Select(0);
    AddApplicators(eAppList, Clinac2300Applicators);
    eAppList.Select(0);
    TField& f = AppendField(NewFirstField(this, true));
    if (OpMode == OpModeElectron) {
        OutputPlane += f.eAppl.Height;
        ScorePlane[2] = OutputPlane + 0.1;
        SimGeoData = SimGeoOf(Model, Clinac2300ElectronSimGeo);
    } else {
        SimGeoData = SimGeoOf(Model, Clinac2300PhotonSimGeo);
        if (Model == FakeBeamModelId) SimGeoData.Materials = FakeBeamPhotonMaterials;
    }
}

void TCl2300Linac::CalcFieldForAppl(double& x1, double& x2, double& y1, double& y2) {
    if (OpMode == OpModePhoton) return;
    const TEnergyItem* energy = EnergyList.Selected();
    const TApplicatorItem* appl = eAppList.Selected();
    if (!energy || !appl) return;
    int32_t e = 0;
    if (!TruncToInt32(energy->Value, e)) return;
    double jaw = Clinac2300ApplJawDefault;
    for (const TClinacApplJaw& r : Clinac2300ApplJaws)
        if (r.Energy == e && r.Width == appl->Width) jaw = r.Jaw;
    x1 = x2 = y1 = y2 = jaw;
}

// ---------------------------------------------------------------- factory

std::unique_ptr<TMachine> CreateLinac(TTextStream* AClass, int32_t Model, int32_t OpMode0) {
    const auto family = LinacFamilyOf(Model);
    if (!family) return nullptr;
    switch (*family) {
    case TLinacFamily::Elekta:
        return std::make_unique<TElektaLinac>(AClass, Model, OpMode0);
    case TLinacFamily::Clinac600:
        return std::make_unique<TCl600Linac>(AClass, Model, OpMode0);
    case TLinacFamily::Clinac2300:
        return std::make_unique<TCl2300Linac>(AClass, Model, OpMode0);
    }
    return nullptr;
}

std::unique_ptr<TMachine> CloneLinac(const TMachine& src) {
    std::unique_ptr<TMachine> m = CreateLinac(nullptr, src.Id, src.OpMode);
    if (m) m->Assign(src);
    return m;
}

} // namespace voren
