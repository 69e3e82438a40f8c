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

bool TSimData::BuildFromText(TStreamedList& Lines) {
    // Read into a copy: a failed read leaves the data as they were.
    std::array<TSimSetup, SegmentCount> read = SimSetups;
    auto& L = Lines;
    for (int32_t n = 1; n <= SegmentCount; ++n) {
        TSimSetup& s = read[static_cast<std::size_t>(n - 1)];
        const std::string k = "SEGMENT(" + std::to_string(n) + ")";
        if (!L.ExpectFlag(k + "active", "1", "0", s.Active) || !L.ExpectFlag(k + "simulated", "1", "0", s.Simulated) ||
            !L.ExpectFlag(k + "calculated", "1", "0", s.Calculated) || !L.ExpectInt(k + "seed1", s.Seed1) ||
            !L.ExpectInt(k + "seed2", s.Seed2) || !L.ExpectInt(k + "stopmode", s.StopMode) ||
            !L.ExpectFloat(k + "histories", s.nHistories) || !L.ExpectFloat(k + "ttime", s.tTime) ||
            !L.ExpectUInt32(k + "refresh", s.tRefresh) ||
            !L.ExpectFlag(k + "splitting", "1", "0", s.Splitting.Active) ||
            !L.ExpectInt(k + "splittingmodel", s.Splitting.Model) ||
            !L.ExpectInt(k + "splittingparticle", s.Splitting.Particle) ||
            !L.ExpectInt(k + "splittingtimes", s.Splitting.Times))
            return false;
        // Lines that files written before them do not have.
        s.SimEngine = 0;
        if (L.At(k + "SENGINE") && !L.ExpectInt(k + "SENGINE", s.SimEngine)) return false;
        s.Coarse = false;
        if (L.At(k + "COARSED") && !L.ExpectFlag(k + "COARSED", "1", "0", s.Coarse)) return false;
        s.Eabs = {0.0, 0.0, 0.0};
        if (L.At(k + "EABS0")) {
            for (int e = 0; e < 3; ++e)
                if (!L.ExpectFloat(k + "EABS" + std::to_string(e), s.Eabs[static_cast<std::size_t>(e)])) return false;
        }
    }
    SimSetups = read;
    return true;
}

double HistoriesForProcess(double N, double P, double K) {
    if (!(P >= 1.0)) P = 1.0;
    const double d = std::trunc(N / P);
    return K < P ? d : N - (P - 1.0) * d;
}

} // namespace voren
