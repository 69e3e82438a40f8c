#include "model/PatientModel.h"

#include "model/Format.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

namespace voren {

namespace {

constexpr double Tiny = 1e-6;

std::string Fixed(double v, int decimals) {
    return FloatToStrF(v, decimals);
}

} // namespace

TPhantom::TPhantom(double ssd0, double sizeX, double sizeY, double sizeZ, double bsizeX, double bsizeY,
                   double bsizeZ) {
    SSD = ssd0;
    zShift = false;
    Calculate(aX, sizeX, bsizeX);
    Calculate(aY, sizeY, bsizeY);
    Calculate(aZ, sizeZ, bsizeZ);
    refX = 0.0;
    refY = 0.0;
    refZ = 1.0;
}

void TPhantom::Assign(const TTextStream& NewObj) {
    const auto& o = dynamic_cast<const TPhantom&>(NewObj);
    SSD = o.SSD;
    refX = o.refX;
    refY = o.refY;
    refZ = o.refZ;
    Xmin = o.Xmin;
    Xmax = o.Xmax;
    Ymin = o.Ymin;
    Ymax = o.Ymax;
    Zmin = o.Zmin;
    Zmax = o.Zmax;
    Nx = o.Nx;
    Ny = o.Ny;
    Nz = o.Nz;
    zShift = o.zShift;
}

void TPhantom::SetDefaults() {
    TTextStream* owner = Ancestor;
    *this = TPhantom();
    Ancestor = owner;
}

void TPhantom::Calculate(phAxes C, double Size0, double bSize0) {
    int32_t n = 1;
    if (bSize0 > 0)
        n = std::max(1, ClampTruncToInt32((Size0 + Tiny) / bSize0, 1, std::numeric_limits<int32_t>::max()));
    const double c = n * bSize0;
    switch (C) {
    case aX:
        Nx = n;
        Xmax = c / 2;
        Xmin = Xmax - c;
        break;
    case aY:
        Ny = n;
        Ymax = c / 2;
        Ymin = Ymax - c;
        break;
    case aZ:
        Nz = n;
        Zmin = 0;
        Zmax = c;
        if (zShift) {
            Zmin = bSize0 / 2;
            Zmax = c + bSize0 / 2;
        }
        break;
    }
}

double TPhantom::GetSize(phAxes C) const {
    switch (C) {
    case aX:
        return Xmax - Xmin;
    case aY:
        return Ymax - Ymin;
    case aZ:
        return Zmax - Zmin;
    }
    return 0.0;
}

double TPhantom::GetBinSize(phAxes C) const {
    const int32_t n = C == aX ? Nx : C == aY ? Ny : Nz;
    return (GetSize(C) + Tiny) / std::max(n, 1);
}

double TPhantom::GetOffset(phAxes C) const {
    const double b = GetBinSize(C);
    const double r = C == aX ? refX : C == aY ? refY : refZ;
    const double m = C == aX ? Xmin : C == aY ? Ymin : Zmin;
    if (!(b > 0)) return 0.0;
    const double f = (r - m) / b;
    const double k = static_cast<double>(Trunc((r - m + Tiny) / b));
    return b / 2 - (f - k) * b;
}

void TPhantom::Textify(TStreamedList& Lines) const {
    Lines.Add("PHANTOMssd=" + Fixed(SSD, 2));
    Lines.Add("PHANTOMrefx=" + Fixed(refX, 3));
    Lines.Add("PHANTOMrefy=" + Fixed(refY, 3));
    Lines.Add("PHANTOMrefz=" + Fixed(refZ, 3));
    Lines.Add("PHANTOMxmin=" + Fixed(Xmin, 3));
    Lines.Add("PHANTOMxmax=" + Fixed(Xmax, 3));
    Lines.Add("PHANTOMymin=" + Fixed(Ymin, 3));
    Lines.Add("PHANTOMymax=" + Fixed(Ymax, 3));
    Lines.Add("PHANTOMzmin=" + Fixed(Zmin, 3));
    Lines.Add("PHANTOMzmax=" + Fixed(Zmax, 3));
    Lines.Add("PHANTOMnx=" + std::to_string(Nx));
    Lines.Add("PHANTOMny=" + std::to_string(Ny));
    Lines.Add("PHANTOMnz=" + std::to_string(Nz));
    Lines.Add(zShift ? "PHANTOMzsh=True" : "PHANTOMzsh=False");
}

bool TPhantom::BuildFromText(TStreamedList& Lines) {
    TPhantom p(*this);
    const std::pair<const char*, double*> floats[] = {
        {"PHANTOMssd", &p.SSD},   {"PHANTOMrefx", &p.refX}, {"PHANTOMrefy", &p.refY}, {"PHANTOMrefz", &p.refZ},
        {"PHANTOMxmin", &p.Xmin}, {"PHANTOMxmax", &p.Xmax}, {"PHANTOMymin", &p.Ymin}, {"PHANTOMymax", &p.Ymax},
        {"PHANTOMzmin", &p.Zmin}, {"PHANTOMzmax", &p.Zmax}};
    for (const auto& [key, v] : floats)
        if (!Lines.ExpectFloat(key, *v)) return false;
    const std::pair<const char*, int32_t*> counts[] = {{"PHANTOMnx", &p.Nx}, {"PHANTOMny", &p.Ny}, {"PHANTOMnz", &p.Nz}};
    for (const auto& [key, n] : counts) {
        if (!Lines.ExpectInt(key, *n)) return false;
        // A bin count below 1 would divide by zero in every grid computation.
        if (*n < 1) return Lines.Fail(Lines.StreamIndex - 1, std::string("\"") + key + "\" is not a positive bin count");
    }
    if (!Lines.ExpectFlag("PHANTOMzsh", "True", "False", p.zShift)) return false;
    Assign(p);
    return true;
}

void TPatientModel::Assign(const TTextStream& NewObj) {
    const auto& o = dynamic_cast<const TPatientModel&>(NewObj);
    Sigma = o.Sigma;
    Model = o.Model;
    Phantom.Assign(o.Phantom);
}

void TPatientModel::SetDefaults() {
    Phantom.SetDefaults();
    Sigma = 1.0;
}

void TPatientModel::Textify(TStreamedList& Lines) const {
    Lines.Add("PATIENTsigma=" + Fixed(Sigma, 2));
    Lines.Add(Model == pmCT ? "PATIENTmodel=CTVolume" : "PATIENTmodel=Phantom");
    Phantom.Textify(Lines);
}

bool TPatientModel::BuildFromText(TStreamedList& Lines) {
    double sigma = 0;
    std::string word;
    if (!Lines.ExpectFloat("PATIENTsigma", sigma) || !Lines.ExpectText("PATIENTmodel", word)) return false;
    PatientModels model = pmPhantom;
    if (word == "CTVolume")
        model = pmCT;
    else if (word != "Phantom")
        return Lines.Fail(Lines.StreamIndex - 1, "the patient model is neither \"CTVolume\" nor \"Phantom\": \"" +
                                                     word.substr(0, 60) + "\"");
    if (!Phantom.BuildFromText(Lines)) return false;
    Sigma = sigma;
    Model = model;
    return true;
}

} // namespace voren
