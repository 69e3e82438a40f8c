// The machine section of the project file: the linac, its beam and every
// field with its jaws, MLC leaves, cone, applicator, isocentre and angles.
// Lines are read back in the order they are written, each with the key its
// reader expects (TStreamedList::Expect...): a line of another key or a value
// that does not convert fails the read at that line. Lines and groups that
// older files do not have are optional.
#include "Format.h"
#include "LinacCatalogue.h"
#include "Linacs.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>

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

} // namespace

// ---------------------------------------------------------------- parts

void TJaws::Textify(int32_t fn, TStreamedList& Lines) const {
    Lines.Add(Format("F(%d)JAWx1=%3.2f", {fn, x1}));
    Lines.Add(Format("F(%d)JAWx2=%3.2f", {fn, x2}));
    Lines.Add(Format("F(%d)JAWy1=%3.2f", {fn, y1}));
    Lines.Add(Format("F(%d)JAWy2=%3.2f", {fn, y2}));
}

bool TJaws::BuildFromText(int32_t fn, TStreamedList& Lines) {
    if (!Lines.At(FieldKey(fn, "JAWx1"))) return true;
    double v[4];
    const char* keys[] = {"JAWx1", "JAWx2", "JAWy1", "JAWy2"};
    for (int i = 0; i < 4; ++i)
        if (!Lines.ExpectFloat(FieldKey(fn, keys[i]), v[i])) return false;
    x1 = v[0];
    x2 = v[1];
    y1 = v[2];
    y2 = v[3];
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
    int32_t code = 0;
    if (!Lines.ExpectInt(FieldKey(fn, "MLC"), code)) return false;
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
            if (!Lines.ExpectFloat(k, b[static_cast<size_t>(i)])) return false;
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
    if (!Lines.At(FieldKey(fn, "RSCONEcode"))) return true;
    int32_t code = 0;
    std::string name;
    double top = 0, len = 0, nap = 0;
    if (!Lines.ExpectInt(FieldKey(fn, "RSCONEcode"), code) || !Lines.ExpectText(FieldKey(fn, "RSCONEname"), name) ||
        !Lines.ExpectFloat(FieldKey(fn, "RSCONEtop"), top) || !Lines.ExpectFloat(FieldKey(fn, "RSCONElen"), len) ||
        !Lines.ExpectFloat(FieldKey(fn, "RSCONEnap"), nap))
        return false;
    Code = code;
    Name = std::move(name);
    Top = top;
    Len = len;
    NomAp = nap;
    return true;
}

void TApplicator::Textify(int32_t fn, TStreamedList& Lines) const {
    Lines.Add(Format("F(%d)EAPPLICATOR=%d", {fn, Code}));
}

bool TApplicator::BuildFromText(int32_t fn, TStreamedList& Lines) {
    int32_t code = 0;
    if (!Lines.ExpectInt(FieldKey(fn, "EAPPLICATOR"), code)) return false;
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
    // Optional lines: files written before them read with the creation values.
    auto optional = [&](const char* suffix, auto& v) {
        const std::string k = FieldKey(fn, suffix);
        if (!Lines.At(k)) return true;
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, double>)
            return Lines.ExpectFloat(k, v);
        else
            return Lines.ExpectInt(k, v);
    };
    // A group: present when its first line is; then every line of it.
    auto group = [&](const char* first, std::initializer_list<std::pair<const char*, double*>> lines) {
        if (!Lines.At(FieldKey(fn, first))) return true;
        for (const auto& [suffix, v] : lines)
            if (!Lines.ExpectFloat(FieldKey(fn, suffix), *v)) return false;
        return true;
    };
    beamg = fn - 1;
    simStatus = 0;
    weight = 1.0;
    bdose = 1.0;
    if (!optional("BEAM", beamg) || !optional("STAT", simStatus) || !optional("WGHT", weight) ||
        !optional("BDOS", bdose))
        return false;
    if (!Jaws.BuildFromText(fn, Lines) || !MLC.BuildFromText(fn, Lines) || !RSCone.BuildFromText(fn, Lines) ||
        !eAppl.BuildFromText(fn, Lines))
        return false;
    return group("ISOx", {{"ISOx", &IsoPos.X}, {"ISOy", &IsoPos.Y}, {"ISOz", &IsoPos.Z}}) &&
           group("ANGc", {{"ANGc", &Direction.C}, {"ANGg", &Direction.G}, {"ANGt", &Direction.T}});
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
    int32_t particle = 0;
    double v[10];
    std::string psf;
    if (!Lines.ExpectInt("BEAMparticle", particle)) return false;
    const char* keys[] = {"BEAMeinitial", "BEAMefwhm", "BEAMradius", "BEAMrfwhm", "BEAMx0",
                          "BEAMy0",       "BEAMz0",    "BEAMu0",     "BEAMv0",    "BEAMw0"};
    for (int i = 0; i < 10; ++i)
        if (!Lines.ExpectFloat(keys[i], v[i])) return false;
    if (Lines.At("BEAMPSF") && !Lines.ExpectText("BEAMPSF", psf)) return false;
    Particle = particle;
    double* fields[] = {&Einitial, &eFWHM, &Radius, &rFWHM, &x0, &y0, &z0, &u0, &v0, &w0};
    for (int i = 0; i < 10; ++i) *fields[i] = v[i];
    PSFname = std::move(psf);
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
    auto& L = Lines;
    int32_t energy = 0;
    bool vrif = false;
    if (!L.ExpectText("LINACname", Name) || !L.ExpectInt("LINACid", Id)) return false;
    IdFromName();
    if (!L.ExpectInt("LINACmode", OpMode) || !L.ExpectInt("LINACenominal", energy) ||
        !L.ExpectFloat("LINACscoreplane", ScorePlane[2]) || !L.ExpectFlag("LINACVRIF", "Yes", "No", vrif))
        return false;
    if (PhotonOnly()) OpMode = OpModePhoton;
    EnergyList.Select(energy);
    VRIFOnTarget = vrif;

    // Optional lines and groups: files written before them read without them.
    if (L.At("LINACSID") && !L.ExpectFloat("LINACSID", exSID)) return false;
    CommonIso = T3DFPoint{};
    if (L.At("CISOx") && !(L.ExpectFloat("CISOx", CommonIso.X) && L.ExpectFloat("CISOy", CommonIso.Y) &&
                           L.ExpectFloat("CISOz", CommonIso.Z)))
        return false;
    if (!Beam.BuildFromText(L)) return false;

    actF = 0;
    if (L.At("AFIELD") && !L.ExpectInt("AFIELD", actF)) return false;
    int32_t n = 1;
    const int32_t countLine = L.StreamIndex;
    if (L.At("NFIELDS") && !L.ExpectInt("NFIELDS", n)) return false;
    // The plan holds at most 3000 fields: a larger (or negative) count is refused.
    if (n < 0 || n > limits::MaxFields)
        return L.Fail(countLine, "the number of fields " + std::to_string(n) + " is not 0 to " +
                                     std::to_string(limits::MaxFields));
    std::vector<std::unique_ptr<TField>> fields;
    fields.reserve(static_cast<size_t>(n));
    for (int32_t fn = 1; fn <= n; ++fn) {
        auto f = std::make_unique<TField>(this);
        if (!f->BuildFromText(fn, L)) return false;
        fields.push_back(std::move(f));
    }
    Fields_ = std::move(fields);
    // The active field must name a field of the plan.
    actF = Fields_.empty() ? 0 : std::clamp(actF, 0, nFields() - 1);

    OutputPlane = ScreenPlane;
    if (OpMode == OpModeElectron && !Fields_.empty()) OutputPlane = ScreenPlane + Field(0).eAppl.Height;

    if (L.At("OCUAPPL") && !L.ExpectFlag("OCUAPPL", "1", "0", ocuAppl)) return false;
    PlanUID.clear();
    if (L.At("PLANUID") && !L.ExpectText("PLANUID", PlanUID)) return false;
    PlanName = "Plan1";
    if (L.At("PLANNAME") && !L.ExpectText("PLANNAME", PlanName)) return false;
    PlanFractions = 1;
    if (L.At("PLANFRACT") && !L.ExpectInt("PLANFRACT", PlanFractions)) return false;

    nBeams = GetNumberOfBeams();
    return true;
}

} // namespace voren
