#pragma once
// The set-up of a phase-space analysis, the particle filters it defines and
// the per-type particle statistics.
//
// A particle's derived values (r², θ, φ) are computed once (TParticleGeo) and
// every set-up is tested by const reference (PassFilters). TStatistics counts
// particles, extremes and weighted mean energies; the uncertainty of a mean
// energy is a ratio estimator over histories (two standard deviations).
#include "phasespace/IAEAPhaseSpace.h"

#include <array>
#include <cstdint>
#include <string>

namespace voren::phasespace {

enum magTypes : int32_t { mtParticle, mtEnergy, mtKerma, mtWeight };
enum binTypes : int32_t { btSpatial, btEnergy, btAngle, btWeight };
enum normTypes : int32_t { ntDensity, ntCosine, ntStereo };
enum Regions : int32_t { srNone, srRectangular, srXProfile, srYProfile, srCircular, srRadial, srRing, srAll };
enum TFluenceTypes : int32_t { ftParticle, ftEnergy };

inline constexpr double DegPerRad = 57.29577951308232;

struct TSetUp {
    std::string Title;
    bool Done = false;
    bool Active = false;
    bool Partial = false;
    int32_t kPar = 0;
    double x1 = -10.1, y1 = -10.1, x2 = 10.1, y2 = 10.1;
    bool AutoEnergy = true;
    bool FiltAngle = false;
    double E1 = 0, E2 = 30;
    double Phi1 = 0, Phi2 = 360;
    double Theta1 = 0, Theta2 = 180;
    double Bin = 0.2;
    double EBin = 0.05;
    double ABin = 1;
    double RBin = 5;
    double R1 = 0, R2 = 5;
    magTypes mType = mtParticle;
    binTypes bType = btSpatial;
    normTypes normType = ntDensity;
    Regions SubRegion = srRectangular;
    uint32_t MatCode = 0xFFFFFFFFu;
    double R12 = 0, R22 = 0;
    double iBin = 0, iaBin = 0, ieBin = 0;
    double MaxPart = 10000000;

    // R12, R22 and the inverse bin widths, worked out when processing starts.
    void Prepare();
};

// Values of one particle that several tests and bins share, computed once.
struct TParticleGeo {
    double X = 0, Y = 0, E = 0;
    double r2 = 0;    // X² + Y²
    double theta = 0; // arccos(W), degrees
    double phi = 0;   // atan2(U, V) in [0, 360), degrees
    uint32_t OrgMat = 0;
    // withPhi false leaves phi 0 (no test reads it: every azimuth passes);
    // withTheta false leaves theta for ThetaOf when a test needs it.
    static TParticleGeo From(const TParticle& p, bool withPhi = true, bool withTheta = true);
    static double ThetaOf(const TParticle& p);
};

// The filters (inline: they run for every particle and every set-up).
inline bool PassRegion(const TSetUp& s, const TParticleGeo& g) {
    switch (s.SubRegion) {
    case srNone: return false;
    case srRectangular:
    case srXProfile:
    case srYProfile: return s.x1 <= g.X && g.X <= s.x2 && s.y1 <= g.Y && g.Y <= s.y2;
    case srCircular:
    case srRadial: return g.r2 < s.R22;
    case srRing: return s.R12 <= g.r2 && g.r2 < s.R22;
    case srAll: return true;
    }
    return false;
}

inline bool PassMaterial(const TSetUp& s, const TParticleGeo& g) { return (s.MatCode >> (g.OrgMat % 32u)) & 1u; }

inline bool PassEnergy(const TSetUp& s, const TParticleGeo& g) { return s.E1 <= g.E && g.E <= s.E2 + s.EBin; }

inline bool PassAngle(const TSetUp& s, const TParticleGeo& g) {
    if (!s.FiltAngle) return true;
    return s.Phi1 <= g.phi && g.phi <= s.Phi2 && s.Theta1 <= g.theta && g.theta <= s.Theta2;
}

// Whether a set-up reads the azimuth of a particle (an angle filter or an
// azimuthal interval narrower than 0 to 360 degrees).
inline bool NeedsAzimuth(const TSetUp& s) { return s.FiltAngle || !(s.Phi1 <= 0 && s.Phi2 >= 360); }

// Region, material, energy and angle tests in this order.
inline bool PassFilters(const TSetUp& s, const TParticleGeo& g) {
    return PassRegion(s, g) && PassMaterial(s, g) && PassEnergy(s, g) && PassAngle(s, g);
}

using T3PArr = std::array<double, 3>;

struct TSingleStats {
    std::array<int32_t, 3> Particles{};
    T3PArr MinWt{}, MaxWt{}, MeanWt{}, tWeight{}, tMeanWt{}, MinEnergy{}, MaxEnergy{};
    std::array<double, 4> MeanEnergy{};
    std::array<double, 4> SigMeanE{};
    T3PArr tMeanE{};
    double shCount = 0;
    T3PArr MinZ{}, MaxZ{};
};

struct TPSFStatistics {
    TSingleStats Prim, Sec, Total;
};

class TStatistics {
public:
    TStatistics() { InitProcessing(); }

    TPSFStatistics Stats;

    void InitProcessing();
    // One particle read from the file; Pass: it passed the statistics' filters.
    void ProcessParticle(const TParticle& P, bool Pass);
    // Closes the open histories. nShower >= 0 replaces the histories counted
    // here (the driver's count); the mean energies and their uncertainties
    // follow.
    void EndProcessing(double nShower = -1);

private:
    // Per history, per type (index 3: all types): s = Σ w·E, t = Σ w.
    struct Ratio {
        int64_t tag = -1;
        double s = 0, t = 0;
        double S = 0, T = 0, S2 = 0, T2 = 0, ST = 0;
        void add(int64_t hist, double w, double e);
        void close();
    };

public:
    // What one block of records adds, summed up apart (on any thread) and
    // added in file order by AddBlock. Histories are tagged by the new-history
    // marks counted from the start of the block (0: the history already open).
    struct TBlock {
        std::array<int32_t, 3> Particles{};
        T3PArr tWeight{}, MinWt{}, MaxWt{}, MinEnergy{}, MaxEnergy{}, MinZ{}, MaxZ{};
        // The first history's sums apart (it may have begun in an earlier
        // block); the histories after it as the accumulator keeps them.
        struct Part {
            int64_t h1 = 0;
            double s1 = 0, t1 = 0;
            bool seen = false, more = false;
            Ratio rest;
            void add(int64_t tag, double w, double e);
        };
        std::array<Part, 4> ratio{};
        void Clear();
        // A particle that passed the filters, in history `tag`.
        void Add(const TParticle& P, int64_t tag);
    };
    // Adds a block that held `news` new-history marks opening `histories` histories.
    void AddBlock(const TBlock& b, int64_t news, double histories);

private:
    std::array<Ratio, 4> ratio_{};
    int64_t serial_ = 0; // histories opened, the tag of the current one
};

} // namespace voren::phasespace
