// The machine section of the project file: the linac, its beam and every
// field with its jaws, MLC leaves, cone, applicator, isocentre and angles.
// Lines are read back positionally in the order they are written; keys are
// only tested where a value is optional.
#include "Format.h"
#include "LinacCatalogue.h"
#include "Linacs.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

namespace voren {

namespace {

std::string FieldKey(int32_t fn, std::string_view suffix) {
    std::string k = "F(" + std::to_string(fn) + ")";
    k += suffix;
    return k;
}

// "F(fn)MLCabank(" or "F(fn)MLCbbank(": the key of a leaf line follows with "i)".
std::string BankPrefix(int32_t fn, char bank) {
    std::string k = FieldKey(fn, "MLC");
    k += bank;
    k += "bank(";
    return k;
}

// Reads the next line as a float into `v` (the list's last float when it does not convert).
void NextFloat(TStreamedList& Lines, double& v) {
    Lines.GetNextValue(stFloat);
    v = Lines.FValue;
}

void NextInt(TStreamedList& Lines, int32_t& v) {
    Lines.GetNextValue(stInteger);
    v = Lines.IValue;
}

void NextText(TStreamedList& Lines, std::string& v) {
    Lines.GetNextValue(stText);
    v = Lines.SValue;
}

bool NextFloatChecked(TStreamedList& Lines, double& v) {
    if (!Lines.GetNextValue(stFloat)) return false;
    v = Lines.FValue;
    return true;
}

} // namespace

// ---------------------------------------------------------------- parts

void TJaws::Textify(int32_t fn, TStreamedList& Lines) const {
    Lines.Add(Format("F(%d)JAWx1=%3.2f", {fn, x1}));
    Lines.Add(Format("F(%d)JAWx2=%3.2f", {fn, x2}));
    Lines.Add(Format("F(%d)JAWy1=%3.2f", {fn, y1}));
    Lines.Add(Format("F(%d)JAWy2=%3.2f", {fn, y2}));
}

bool TJaws::BuildFromText(int32_t fn, TStreamedList& Lines) {
    if (Lines.KeyIs(FieldKey(fn, "JAWx1"))) {
        NextFloat(Lines, x1);
        NextFloat(Lines, x2);
        NextFloat(Lines, y1);
        NextFloat(Lines, y2);
    }
    return true;
}

void TMLC::Textify(int32_t fn, TStreamedList& Lines) const {
    Lines.Add(Format("F(%d)MLC=%d", {fn, Code}));
    const int32_t n = std::clamp(NLeaves, 0, limits::MaxLeavesPerBank);
    // "F(%d)MLCabank(%d)=%3.8f " per leaf, built from its parts: a large plan
    // has 360,000 of these lines.
    for (char bank : {'a', 'b'}) {
        const mlcBank& b = bank == 'a' ? bA : bB;
        const std::string prefix = BankPrefix(fn, bank);
        // One buffer for every leaf's line; the prefix (at most 23 characters
        // for any int32 field number) stays in place.
        char line[48 + 16 + kFixedCharsRoom];
        std::memcpy(line, prefix.data(), prefix.size());
        char* const tail = line + prefix.size();
        for (int32_t i = 0; i < n; ++i) {
            char* e = std::to_chars(tail, tail + 11, i).ptr;
            *e++ = ')';
            *e++ = '=';
            const double v = b[static_cast<size_t>(i)];
            if (char* f = FloatToCharsF(v, 8, e)) {
                e = f;
                *e++ = ' ';
                Lines.AddLine(std::string_view(line, static_cast<size_t>(e - line)));
            } else {
                Lines.AddLine(std::string(line, e) + FloatToStrF(v, 8) + ' ');
            }
        }
    }
}

bool TMLC::BuildFromText(int32_t fn, TStreamedList& Lines) {
    if (!Lines.KeyIs(FieldKey(fn, "MLC"))) return false;
    int32_t code = 0;
    NextInt(Lines, code);
    Ancestor->ChangeMLC(code);
    const int32_t n = std::clamp(NLeaves, 0, limits::MaxLeavesPerBank);
    for (char bank : {'a', 'b'}) {
        mlcBank& b = bank == 'a' ? bA : bB;
        const std::string prefix = BankPrefix(fn, bank);
        // One buffer for every leaf's key; the prefix (at most 23 characters
        // for any int32 field number) stays in place.
        char key[48];
        std::memcpy(key, prefix.data(), prefix.size());
        char* const tail = key + prefix.size();
        for (int32_t i = 0; i < n; ++i) {
            char* e = std::to_chars(tail, tail + 11, i).ptr;
            *e++ = ')';
            const std::string_view k(key, static_cast<size_t>(e - key));
            double& leaf = b[static_cast<size_t>(i)];
            // The usual line, its key whole (a large plan has 360,000 of them);
            // otherwise the key check that also takes a key found inside it.
            if (Lines.NextFloatOfKey(k)) {
                leaf = Lines.FValue;
                continue;
            }
            if (!Lines.KeyIs(k)) return false;
            NextFloat(Lines, leaf);
        }
    }
    return true;
}

void TRSCone::Textify(int32_t fn, TStreamedList& Lines) const {
    Lines.Add(Format("F(%d)RSCONEcode=%d", {fn, Code}));
    Lines.Add(Format("F(%d)RSCONEname=%s", {fn, Name}));
    Lines.Add(Format("F(%d)RSCONEtop=%3.2f", {fn, Top}));
    Lines.Add(Format("F(%d)RSCONElen=%3.2f", {fn, Len}));
    Lines.Add(Format("F(%d)RSCONEnap=%3.3f", {fn, NomAp}));
}

bool TRSCone::BuildFromText(int32_t fn, TStreamedList& Lines) {
    Code = 0;
    if (Lines.KeyIs(FieldKey(fn, "RSCONEcode"))) {
        NextInt(Lines, Code);
        NextText(Lines, Name);
        NextFloat(Lines, Top);
        NextFloat(Lines, Len);
        NextFloat(Lines, NomAp);
    }
    return true;
}

void TApplicator::Textify(int32_t fn, TStreamedList& Lines) const {
    Lines.Add(Format("F(%d)EAPPLICATOR=%d", {fn, Code}));
}

bool TApplicator::BuildFromText(int32_t fn, TStreamedList& Lines) {
    if (!Lines.KeyIs(FieldKey(fn, "EAPPLICATOR"))) return false;
    int32_t code = 0;
    NextInt(Lines, code);
    Ancestor->ChangeApplicator(code);
    return true;
}

// ---------------------------------------------------------------- field

void TField::Textify(int32_t fn, TStreamedList& Lines) const {
    Lines.Add(Format("F(%d)BEAM=%d", {fn, beamg}));
    Lines.Add(Format("F(%d)STAT=%d", {fn, simStatus}));
    Lines.Add(Format("F(%d)WGHT=%3.8f", {fn, weight}));
    Lines.Add(Format("F(%d)BDOS=%4.2f", {fn, bdose}));
    Jaws.Textify(fn, Lines);
    MLC.Textify(fn, Lines);
    RSCone.Textify(fn, Lines);
    eAppl.Textify(fn, Lines);
    Lines.Add(Format("F(%d)ISOx=%3.2f", {fn, IsoPos.X}));
    Lines.Add(Format("F(%d)ISOy=%3.2f", {fn, IsoPos.Y}));
    Lines.Add(Format("F(%d)ISOz=%3.2f", {fn, IsoPos.Z}));
    Lines.Add(Format("F(%d)ANGc=%3.2f", {fn, Direction.C}));
    Lines.Add(Format("F(%d)ANGg=%3.2f", {fn, Direction.G}));
    Lines.Add(Format("F(%d)ANGt=%3.2f", {fn, Direction.T}));
}

bool TField::BuildFromText(int32_t fn, TStreamedList& Lines) {
    beamg = fn - 1;
    if (Lines.KeyIs(FieldKey(fn, "BEAM"))) NextInt(Lines, beamg);
    simStatus = 0;
    if (Lines.KeyIs(FieldKey(fn, "STAT"))) NextInt(Lines, simStatus);
    weight = 1.0;
    if (Lines.KeyIs(FieldKey(fn, "WGHT"))) NextFloat(Lines, weight);
    bdose = 1.0;
    if (Lines.KeyIs(FieldKey(fn, "BDOS"))) NextFloat(Lines, bdose);
    Jaws.BuildFromText(fn, Lines);
    if (!MLC.BuildFromText(fn, Lines)) return false;
    RSCone.BuildFromText(fn, Lines);
    if (!eAppl.BuildFromText(fn, Lines)) return false;
    if (Lines.KeyIs(FieldKey(fn, "ISOx"))) {
        NextFloat(Lines, IsoPos.X);
        NextFloat(Lines, IsoPos.Y);
        NextFloat(Lines, IsoPos.Z);
    }
    if (Lines.KeyIs(FieldKey(fn, "ANGc"))) {
        NextFloat(Lines, Direction.C);
        NextFloat(Lines, Direction.G);
        NextFloat(Lines, Direction.T);
    }
    return true;
}

// ---------------------------------------------------------------- beam

void TBeam::Textify(TStreamedList& Lines) const {
    Lines.Add("BEAMparticle=" + std::to_string(Particle));
    Lines.Add("BEAMeinitial=" + FloatToStrF(Einitial, 3));
    Lines.Add("BEAMefwhm=" + FloatToStrF(eFWHM, 3));
    Lines.Add("BEAMradius=" + FloatToStrF(Radius, 3));
    Lines.Add("BEAMrfwhm=" + FloatToStrF(rFWHM, 3));
    Lines.Add("BEAMx0=" + FloatToStrF(x0, 3));
    Lines.Add("BEAMy0=" + FloatToStrF(y0, 3));
    Lines.Add("BEAMz0=" + FloatToStrF(z0, 3));
    Lines.Add("BEAMu0=" + FloatToStrF(u0, 3));
    Lines.Add("BEAMv0=" + FloatToStrF(v0, 3));
    Lines.Add("BEAMw0=" + FloatToStrF(w0, 3));
    Lines.Add("BEAMPSF=" + PSFname);
}

bool TBeam::BuildFromText(TStreamedList& Lines) {
    if (!Lines.GetNextValue(stInteger)) return false;
    Particle = Lines.IValue;
    for (double* v : {&Einitial, &eFWHM, &Radius, &rFWHM, &x0, &y0, &z0, &u0, &v0, &w0})
        if (!NextFloatChecked(Lines, *v)) return false;
    PSFname.clear();
    if (Lines.KeyIs("BEAMPSF")) NextText(Lines, PSFname);
    return true;
}

// ---------------------------------------------------------------- machine

void TMachine::Textify(TStreamedList& Lines) const {
    Lines.Add("LINACname=" + Name);
    Lines.Add("LINACid=" + std::to_string(Id));
    Lines.Add("LINACmode=" + std::to_string(OpMode));
    Lines.Add("LINACenominal=" + std::to_string(EnergyList.GetSelection()));
    Lines.Add(Format("LINACscoreplane=%f", {ScorePlane[2]}));
    Lines.Add(VRIFOnTarget ? "LINACVRIF=Yes" : "LINACVRIF=No");
    Lines.Add(Format("LINACSID=%f", {exSID}));
    Lines.Add(Format("CISOx=%3.2f", {CommonIso.X}));
    Lines.Add(Format("CISOy=%3.2f", {CommonIso.Y}));
    Lines.Add(Format("CISOz=%3.2f", {CommonIso.Z}));
    Beam.Textify(Lines);
    Lines.Add(Format("AFIELD=%d", {actF}));
    Lines.Add(Format("NFIELDS=%d", {nFields()}));
    for (int32_t i = 0; i < nFields(); ++i) Field(i).Textify(i + 1, Lines);
    Lines.Add(ocuAppl ? "OCUAPPL=1" : "OCUAPPL=0");
    Lines.Add(Format("PLANUID=%s", {PlanUID}));
    Lines.Add(Format("PLANNAME=%s", {PlanName}));
    Lines.Add(Format("PLANFRACT=%d", {PlanFractions}));
}

bool TMachine::BuildFromText(TStreamedList& Lines) {
    NextText(Lines, Name);
    NextInt(Lines, Id);
    IdFromName();
    NextInt(Lines, OpMode);
    if (PhotonOnly()) OpMode = OpModePhoton;
    int32_t energy = 0;
    NextInt(Lines, energy);
    EnergyList.Select(energy);
    NextFloat(Lines, ScorePlane[2]);
    std::string vrif;
    NextText(Lines, vrif);
    VRIFOnTarget = vrif == "Yes";

    if (Lines.KeyIs("LINACSID")) NextFloat(Lines, exSID);
    CommonIso = T3DFPoint{};
    if (Lines.KeyIs("CISOx")) {
        NextFloat(Lines, CommonIso.X);
        NextFloat(Lines, CommonIso.Y);
        NextFloat(Lines, CommonIso.Z);
    }
    if (!Beam.BuildFromText(Lines)) return false;

    actF = 0;
    if (Lines.KeyIs("AFIELD")) NextInt(Lines, actF);
    int32_t n = 1;
    if (Lines.KeyIs("NFIELDS")) NextInt(Lines, n);
    // The plan holds at most 3000 fields: a larger (or negative) count is refused.
    if (n < 0 || n > limits::MaxFields) return false;
    std::vector<std::unique_ptr<TField>> fields;
    fields.reserve(static_cast<size_t>(n));
    for (int32_t fn = 1; fn <= n; ++fn) {
        auto f = std::make_unique<TField>(this);
        if (!f->BuildFromText(fn, Lines)) return false;
        fields.push_back(std::move(f));
    }
    Fields_ = std::move(fields);
    // The active field must name a field of the plan.
    actF = Fields_.empty() ? 0 : std::clamp(actF, 0, nFields() - 1);

    OutputPlane = ScreenPlane;
    if (OpMode == OpModeElectron && !Fields_.empty()) OutputPlane = ScreenPlane + Field(0).eAppl.Height;

    if (Lines.KeyIs("OCUAPPL")) {
        std::string v;
        NextText(Lines, v);
        ocuAppl = v == "1";
    }
    PlanUID.clear();
    if (Lines.KeyIs("PLANUID")) NextText(Lines, PlanUID);
    PlanName = "Plan1";
    if (Lines.KeyIs("PLANNAME")) NextText(Lines, PlanName);
    PlanFractions = 1;
    if (Lines.KeyIs("PLANFRACT")) NextInt(Lines, PlanFractions);

    nBeams = GetNumberOfBeams();
    return true;
}

} // namespace voren
