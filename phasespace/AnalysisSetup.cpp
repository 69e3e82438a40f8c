#include "phasespace/AnalysisSetup.h"

#include <cmath>

namespace voren::phasespace {

void TSetUp::Prepare() {
    R12 = R1 * R1;
    R22 = R2 * R2;
    iBin = Bin != 0 ? 1.0 / Bin : 0.0;
    iaBin = ABin != 0 ? 1.0 / ABin : 0.0;
    ieBin = EBin != 0 ? 1.0 / EBin : 0.0;
}

TParticleGeo TParticleGeo::From(const TParticle& p, bool withPhi) {
    TParticleGeo g;
    g.X = p.X;
    g.Y = p.Y;
    g.E = p.E;
    g.r2 = g.X * g.X + g.Y * g.Y;
    const double w = std::fmax(-1.0, std::fmin(1.0, static_cast<double>(p.W)));
    g.theta = std::acos(w) * DegPerRad;
    if (withPhi) {
        double phi = std::atan2(static_cast<double>(p.U), static_cast<double>(p.V));
        if (phi < 0) phi += 2 * M_PI;
        g.phi = phi * DegPerRad;
    }
    g.OrgMat = p.OrgMat;
    return g;
}

void TStatistics::Ratio::close() {
    S += s;
    T += t;
    S2 += s * s;
    T2 += t * t;
    ST += s * t;
    s = t = 0;
}

void TStatistics::Ratio::add(int64_t hist, double w, double e) {
    if (hist != tag) {
        close();
        tag = hist;
    }
    s += w * e;
    t += w;
}

void TStatistics::InitProcessing() {
    TSingleStats& p = Stats.Prim;
    p = TSingleStats{};
    for (int k = 0; k < 3; ++k) {
        p.MinWt[k] = 1e30;
        p.MaxWt[k] = 1e-30;
        p.MinEnergy[k] = 1e30;
        p.MinZ[k] = 1e10;
        p.MaxZ[k] = -1e10;
    }
    ratio_ = {};
    serial_ = 0;
}

void TStatistics::ProcessParticle(const TParticle& P, bool Pass) {
    TSingleStats& p = Stats.Prim;
    if (P.newShower) {
        p.shCount += static_cast<double>(P.histInc);
        ++serial_;
    }
    if (!Pass) return;
    const int k = P.kPar;
    if (k < 0 || k > 2) return;
    const double wt = P.Wt, e = P.E, z = P.Z;
    p.Particles[k] += 1;
    p.tWeight[k] += wt;
    if (e < p.MinEnergy[k]) p.MinEnergy[k] = e;
    if (e > p.MaxEnergy[k]) p.MaxEnergy[k] = e;
    if (wt < p.MinWt[k]) p.MinWt[k] = wt;
    if (wt > p.MaxWt[k]) p.MaxWt[k] = wt;
    if (z < p.MinZ[k]) p.MinZ[k] = z;
    if (z > p.MaxZ[k]) p.MaxZ[k] = z;
    p.MeanWt[k] += wt;
    ratio_[k].add(serial_, wt, e);
    ratio_[3].add(serial_, wt, e);
}

void TStatistics::EndProcessing(double nShower) {
    TSingleStats& p = Stats.Prim;
    if (nShower >= 0) p.shCount = nShower;
    const double N = p.shCount;
    for (int k = 0; k < 4; ++k) {
        Ratio& r = ratio_[k];
        r.close();
        double mean = 0, sig = 0;
        if (r.T > 0) {
            mean = r.S / r.T;
            if (N > 1) {
                // Σ_h (s_h − R t_h)² over the N histories (empty ones add 0).
                const double ss = std::fabs(r.S2 - 2 * mean * r.ST + mean * mean * r.T2);
                sig = 2 * std::sqrt(N / (r.T * r.T) * ss / (N - 1));
            }
        }
        p.MeanEnergy[k] = mean;
        p.SigMeanE[k] = sig;
    }
    for (int k = 0; k < 3; ++k) {
        if (p.Particles[k] == 0) p.MinEnergy[k] = 0;
        if (p.Particles[k] > 0) p.MeanWt[k] /= p.Particles[k];
        p.tMeanE[k] = 0;
        p.tMeanWt[k] = 0;
    }
}

} // namespace voren::phasespace
