#include "Machine.h"

#include "LinacCatalogue.h"

#include <algorithm>

namespace voren {

TMachine::TMachine(TTextStream* AClass, int32_t Model, int32_t OpMode0)
    : TTextStream(AClass), Name(LinacName(Model)), Id(Model), OpMode(OpMode0), Beam(this) {
    eAppList.Add().Update(NoApplicator.Name, NoApplicator.Code, NoApplicator.Width, NoApplicator.Len,
                          NoApplicator.Height);
    eAppList.Select(0);
    mlcList.Add().Update(NoMLC.Name, NoMLC.Code, NoMLC.NLeaves, NoMLC.Orientation);
    mlcList.Select(0);
    const TLinacPlanes planes = LinacPlanesOf(Model).value_or(TLinacPlanes{0.0, 0.0, 0.0});
    ScreenPlane = planes.Screen;
    OutputPlane = planes.Screen;
    ScorePlane = {planes.Score0, planes.Score1, planes.Screen + 0.1};
}

TMachine::~TMachine() = default;

TField* TMachine::FieldAt(int32_t i) {
    if (i < 0 || i >= nFields()) return nullptr;
    return Fields_[static_cast<size_t>(i)].get();
}

const TField* TMachine::FieldAt(int32_t i) const {
    if (i < 0 || i >= nFields()) return nullptr;
    return Fields_[static_cast<size_t>(i)].get();
}

bool TMachine::ResetFields(int32_t n) {
    if (n < 0 || n > limits::MaxFields) return false;
    std::vector<std::unique_ptr<TField>> fields;
    fields.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        fields.push_back(std::make_unique<TField>(this));
        fields.back()->beamg = i;
    }
    Fields_ = std::move(fields);
    nBeams = n;
    return true;
}

TField& TMachine::AppendField(std::unique_ptr<TField> f) {
    f->Ancestor = this;
    Fields_.push_back(std::move(f));
    ++nBeams;
    return *Fields_.back();
}

void TMachine::MarkChanged() {
    if (OnChanged) OnChanged();
}

// ---------------------------------------------------------------- copying

void TMachine::Assign(const TTextStream& NewObj) {
    const auto* src = dynamic_cast<const TMachine*>(&NewObj);
    if (!src || src == this) return;
    Id = src->Id;
    Name = src->Name;
    OpMode = src->OpMode;
    exSID = src->exSID;
    VRIFOnTarget = src->VRIFOnTarget;
    EnergyList.Assign(src->EnergyList);
    EnergyList.Select(src->EnergyList.GetSelection());
    eAppList.Assign(src->eAppList);
    mlcList.Assign(src->mlcList);
    ScreenPlane = src->ScreenPlane;
    OutputPlane = src->OutputPlane;
    ScorePlane = src->ScorePlane;
    PlanUID = src->PlanUID;
    PlanName = src->PlanName;
    PlanFractions = src->PlanFractions;
    Beam.Assign(src->Beam);
    nBeams = src->nBeams;
    // New fields owned by this machine; their MLC and applicator come from
    // this machine's lists, which were copied above.
    std::vector<std::unique_ptr<TField>> fields;
    fields.reserve(src->Fields_.size());
    for (const auto& f : src->Fields_) {
        fields.push_back(std::make_unique<TField>(this));
        fields.back()->Assign(*f);
    }
    Fields_ = std::move(fields);
    ocuAppl = src->ocuAppl;
    CommonIso = src->CommonIso;
    SimGeoData = src->SimGeoData;
}

void TMachine::SetDefaults() {
    VRIFOnTarget = false;
    Beam.SetDefaults();
    for (auto& f : Fields_) f->SetDefaults();
}

// ---------------------------------------------------------------- plan editing

void TMachine::ChangeENominal(int32_t NewENominal) {
    EnergyList.Select(NewENominal);
    MarkChanged();
}

void TMachine::ChangeBeam(const TBeam& NewBeam) {
    Beam.Assign(NewBeam);
    MarkChanged();
}

void TMachine::ChangeField(const TField& NewField, int32_t fn) {
    TField* f = FieldAt(fn);
    if (!f) return;
    f->Assign(NewField);
    f->beamg = fn;
    MarkChanged();
}

bool TMachine::AddField() {
    if (nFields() >= limits::MaxFields) return false;
    TField& f = AppendField(std::make_unique<TField>(this));
    f.beamg = nFields() - 1;
    return true;
}

bool TMachine::DeleteField(int32_t n) {
    if (n < 0 || n >= nFields() || nFields() <= 1) return false;
    Fields_.erase(Fields_.begin() + n);
    for (int32_t i = n; i < nFields(); ++i) Field(i).beamg = i;
    nBeams = std::max(nBeams - 1, 0);
    return true;
}

// ---------------------------------------------------------------- plan queries

int32_t TMachine::GetNumberOfBeams() const {
    if (Fields_.empty()) return 0;
    int32_t n = 1;
    for (int32_t i = 1; i < nFields(); ++i)
        if (Field(i).beamg != Field(i - 1).beamg) ++n;
    return n;
}

bool TMachine::IsNewBeam(int32_t f) const {
    if (f <= 0 || f >= nFields()) return true;
    return Field(f).beamg != Field(f - 1).beamg;
}

int32_t TMachine::GetFirstCP(int32_t b) const {
    if (b < 0 || b >= nBeams || Fields_.empty()) return 0;
    for (int32_t i = 0; i < nFields(); ++i)
        if (Field(i).beamg == b) return i;
    return 0;
}

int32_t TMachine::GetLastCP(int32_t b) const {
    int32_t i = GetFirstCP(b) + 1;
    while (!IsNewBeam(i)) ++i;
    return i - 1;
}

bool TMachine::IsVMAT() const {
    if (Fields_.empty()) return false;
    return Field(GetFirstCP(0)).Direction.G != Field(GetLastCP(0)).Direction.G;
}

bool TMachine::IsRotational() const {
    auto turned = [](double a) { return a != 0.0 && a != 360.0; };
    for (const auto& f : Fields_)
        if (turned(f->Direction.C) || turned(f->Direction.G) || turned(f->Direction.T)) return true;
    return false;
}

int32_t TMachine::GetBeamDir(int32_t b) const {
    if (nBeams == nFields() || Fields_.empty()) return 0;
    const int32_t f = GetFirstCP(b);
    double g1 = Field(f).Direction.G;
    double g2 = IsNewBeam(f + 1) ? g1 : Field(f + 1).Direction.G;
    // angles of 180 or less are raised by 360: the scale runs from above 180 to 540
    if (g1 <= 180.0) g1 += 360.0;
    if (g2 <= 180.0) g2 += 360.0;
    if (g1 > g2) return 1;
    if (g1 < g2) return -1;
    return 0;
}

double TMachine::GetStartAngle(int32_t b) const {
    if (Fields_.empty()) return 0.0;
    return Field(GetFirstCP(b)).Direction.G;
}

double TMachine::GetEndAngle(int32_t b) const {
    if (Fields_.empty()) return 0.0;
    return Field(GetLastCP(b)).Direction.G;
}

double TMachine::GetTotalWeight(int32_t b) const {
    if (b < 0 || b >= nBeams || Fields_.empty()) return 0.0;
    double sum = 0.0;
    for (int32_t i = GetFirstCP(b), last = GetLastCP(b); i <= last; ++i) sum += Field(i).weight;
    return sum;
}

double TMachine::GetMaxWeight(int32_t b) const {
    if (b < 0 || b >= nBeams || Fields_.empty()) return 0.0;
    double m = 0.0;
    for (int32_t i = GetFirstCP(b), last = GetLastCP(b); i <= last; ++i) m = std::max(m, Field(i).weight);
    return m;
}

bool TMachine::AreFieldsGrouped() const {
    if (nFields() <= 1) return true;
    const T3DFPoint& p0 = Field(0).IsoPos;
    for (const auto& f : Fields_)
        if (f->IsoPos.X != p0.X || f->IsoPos.Y != p0.Y || f->IsoPos.Z != p0.Z) return false;
    return true;
}

void TMachine::GetMaxFieldSize(double& x1, double& x2, double& y1, double& y2) const {
    x1 = x2 = y1 = y2 = -25.0;
    for (const auto& f : Fields_) {
        x1 = std::max(x1, f->Jaws.x1);
        x2 = std::max(x2, f->Jaws.x2);
        y1 = std::max(y1, f->Jaws.y1);
        y2 = std::max(y2, f->Jaws.y2);
    }
}

// ---------------------------------------------------------------- catalogue queries

bool TMachine::IdFromName() {
    for (int32_t id = FirstLinacId; id <= LastLinacId; ++id) {
        if (Name == LinacName(id)) {
            Id = id;
            return true;
        }
    }
    return false;
}

int32_t TMachine::gMLCID(int32_t Code) {
    return LeafWidthIndexOfCode(Code);
}

double TMachine::gLWidth(int32_t MLCID, int32_t L) {
    return LeafWidthOf(MLCID, L);
}

std::string TMachine::gMLCName(int32_t Code) const {
    const int32_t i = mlcList.IndexOfCode(Code);
    if (i < 0) return "None";
    return mlcList[i].Name;
}

void TMachine::CalcFieldForAppl(double& x1, double& x2, double& y1, double& y2) {
    x1 = x2 = y1 = y2 = 5.0;
}

} // namespace voren
