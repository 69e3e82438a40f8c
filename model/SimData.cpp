#include "model/SimData.h"

#include "model/Format.h"

#include <cmath>
#include <string>

namespace voren {

TSimSetup DefaultSimSetup(Segments seg) {
    TSimSetup s;
    s.Active = seg == Segments::s1;
    switch (seg) {
    case Segments::s1:
        s.Splitting.Model = 2;
        s.Splitting.Times = 15;
        break;
    case Segments::s2:
        s.Splitting.Model = 7;
        s.Splitting.Times = 16;
        break;
    case Segments::s2e:
        s.Splitting.Model = 0;
        s.Splitting.Times = 1;
        break;
    case Segments::s3:
        s.Splitting.Model = 1;
        s.Splitting.Times = 1;
        break;
    }
    return s;
}

TSimData::TSimData(TTextStream* AClass) : TTextStream(AClass) {
    for (Segments s : AllSegments) Setup(s) = DefaultSimSetup(s);
}

void TSimData::Assign(const TTextStream& NewObj) {
    const auto* o = dynamic_cast<const TSimData*>(&NewObj);
    if (o) SimSetups = o->SimSetups;
}

void TSimData::SetDefaults() {
    for (Segments s : AllSegments) {
        const bool coarse = Setup(s).Coarse;
        Setup(s) = DefaultSimSetup(s);
        Setup(s).Coarse = coarse;
    }
}

void TSimData::Textify(TStreamedList& Lines) const {
    for (int32_t n = 1; n <= SegmentCount; ++n) {
        const TSimSetup& s = SimSetups[static_cast<std::size_t>(n - 1)];
        const std::string k = "SEGMENT(" + std::to_string(n) + ")";
        Lines.Add(k + "active=" + (s.Active ? "1" : "0"));
        Lines.Add(k + "simulated=" + (s.Simulated ? "1" : "0"));
        Lines.Add(k + "calculated=" + (s.Calculated ? "1" : "0"));
        Lines.Add(k + "seed1=" + std::to_string(s.Seed1));
        Lines.Add(k + "seed2=" + std::to_string(s.Seed2));
        Lines.Add(k + "stopmode=" + std::to_string(s.StopMode));
        Lines.Add(k + "histories=" + Format("%.0f", {s.nHistories}));
        Lines.Add(k + "ttime=" + Format("%.0f", {s.tTime}));
        Lines.Add(k + "refresh=" + std::to_string(s.tRefresh));
        Lines.Add(k + "splitting=" + (s.Splitting.Active ? "1" : "0"));
        Lines.Add(k + "splittingmodel=" + std::to_string(s.Splitting.Model));
        Lines.Add(k + "splittingparticle=" + std::to_string(s.Splitting.Particle));
        Lines.Add(k + "splittingtimes=" + std::to_string(s.Splitting.Times));
        Lines.Add(k + "SENGINE=" + std::to_string(s.SimEngine));
        Lines.Add(k + "COARSED=" + (s.Coarse ? "1" : "0"));
        Lines.Add(Format("SEGMENT(%d)EABS0=%3.3f", {n, s.Eabs[0]}));
        Lines.Add(Format("SEGMENT(%d)EABS1=%3.3f", {n, s.Eabs[1]}));
        Lines.Add(Format("SEGMENT(%d)EABS2=%3.3f", {n, s.Eabs[2]}));
    }
}

namespace {

// Positional reads whose results are not tested: a value that does not
// convert leaves the list's last converted value of its kind.
bool NextFlag(TStreamedList& Lines) {
    Lines.GetNextValue(stText);
    return Lines.SValue == "1";
}
int32_t NextInt(TStreamedList& Lines) {
    Lines.GetNextValue(stInteger);
    return Lines.IValue;
}
double NextFloat(TStreamedList& Lines) {
    Lines.GetNextValue(stFloat);
    return Lines.FValue;
}

} // namespace

bool TSimData::BuildFromText(TStreamedList& Lines) {
    for (int32_t n = 1; n <= SegmentCount; ++n) {
        TSimSetup& s = SimSetups[static_cast<std::size_t>(n - 1)];
        const std::string k = "SEGMENT(" + std::to_string(n) + ")";
        s.Active = NextFlag(Lines);
        s.Simulated = NextFlag(Lines);
        s.Calculated = NextFlag(Lines);
        s.Seed1 = NextInt(Lines);
        s.Seed2 = NextInt(Lines);
        s.StopMode = NextInt(Lines);
        s.nHistories = NextFloat(Lines);
        s.tTime = NextFloat(Lines);
        s.tRefresh = static_cast<uint32_t>(NextInt(Lines));
        s.Splitting.Active = NextFlag(Lines);
        s.Splitting.Model = NextInt(Lines);
        s.Splitting.Particle = NextInt(Lines);
        s.Splitting.Times = NextInt(Lines);
        s.SimEngine = Lines.KeyIs(k + "SENGINE") ? NextInt(Lines) : 0;
        s.Coarse = Lines.KeyIs(k + "COARSED") ? NextFlag(Lines) : false;
        if (Lines.KeyIs(k + "EABS0")) {
            for (double& e : s.Eabs) e = NextFloat(Lines);
        } else {
            s.Eabs = {0.0, 0.0, 0.0};
        }
    }
    return true;
}

double HistoriesForProcess(double N, double P, double K) {
    if (!(P >= 1.0)) P = 1.0;
    const double d = std::trunc(N / P);
    return K < P ? d : N - (P - 1.0) * d;
}

} // namespace voren
