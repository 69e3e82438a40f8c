/*
 * Prepares the values the filters read and gathers particle counts, extremes and weighted mean
 * energies for each particle type. Particles arrive one at a time through ProcessParticle, or
 * presummed in blocks that AddBlock joins in file order; both ways feed the same ratio sums,
 * tagged with a running history number. InitProcessing has to come first and EndProcessing once at
 * the end, since it divides MeanWt in place.
 */
#include "phasespace/AnalysisSetup.h"

#include <cmath>

namespace voren::phasespace {

void TSetUp::Prepare() {
    R12 = R1 * R1;
    R22 = R2 * R2;
    // A zero width gives an inverse of 0 instead of infinity; EBin 0.05 gives 20.
    iBin = Bin != 0 ? 1.0 / Bin : 0.0;
    iaBin = ABin != 0 ? 1.0 / ABin : 0.0;
    ieBin = EBin != 0 ? 1.0 / EBin : 0.0;
}

double TParticleGeo::ThetaOf(const TParticle& p) {
    // Rounding can leave W just outside [-1, 1], where acos would return NaN.
    const double w = std::fmax(-1.0, std::fmin(1.0, static_cast<double>(p.W)));
    return std::acos(w) * DegPerRad;
}

TParticleGeo TParticleGeo::From(const TParticle& p, bool withPhi, bool withTheta) {
    TParticleGeo g;
    g.X = p.X;
    g.Y = p.Y;
    g.E = p.E;
    g.r2 = g.X * g.X + g.Y * g.Y;
    if (withTheta) g.theta = ThetaOf(p);
    if (withPhi) {
        double phi = std::atan2(static_cast<double>(p.U), static_cast<double>(p.V));
        // atan2 returns -180 to 180 degrees; U = -1, V = 0 gives -90, which becomes 270.
        if (phi < 0) phi += 2 * M_PI;
        g.phi = phi * DegPerRad;
    }
    g.OrgMat = p.OrgMat;
    return g;
}

namespace {
// The extremes before any particle (of TSingleStats and of a block's sums).
template <class S> void OpenExtremes(S& s) {
    // MaxEnergy is not set here: both callers have just zeroed it.
    for (int k = 0; k < 3; ++k) {
        s.MinWt[k] = 1e30;
        s.MaxWt[k] = 1e-30;
        s.MinEnergy[k] = 1e30;
        s.MinZ[k] = 1e10;
        s.MaxZ[k] = -1e10;
    }
}
// A particle of type k that passed the filters, counted into s.
template <class S> void Count(S& s, int k, double wt, double e, double z) {
    s.Particles[k] += 1;
    s.tWeight[k] += wt;
    if (e < s.MinEnergy[k]) s.MinEnergy[k] = e;
    if (e > s.MaxEnergy[k]) s.MaxEnergy[k] = e;
    if (wt < s.MinWt[k]) s.MinWt[k] = wt;
    if (wt > s.MaxWt[k]) s.MaxWt[k] = wt;
    if (z < s.MinZ[k]) s.MinZ[k] = z;
    if (z > s.MaxZ[k]) s.MaxZ[k] = z;
}
} // namespace

// Squares and products are taken of whole-history sums, as particles of one history are
// correlated: parts 2 and 3 add 25 to S2, not 13. Closing an empty history adds nothing.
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
    OpenExtremes(p);
    ratio_ = {};
    serial_ = 0;
}

void TStatistics::ProcessParticle(const TParticle& P, bool Pass) {
    TSingleStats& p = Stats.Prim;
    // Counted before the Pass test, so histories whose particles are all rejected still enter N.
    if (P.newShower) {
        p.shCount += static_cast<double>(P.histInc);
        ++serial_;
    }
    if (!Pass) return;
    const int k = P.kPar;
    if (k < 0 || k > 2) return;
    const double wt = P.Wt, e = P.E;
    Count(p, k, wt, e, P.Z);
    p.MeanWt[k] += wt;
    ratio_[k].add(serial_, wt, e);
    ratio_[3].add(serial_, wt, e);
}

void TStatistics::TBlock::Clear() {
    *this = TBlock{};
    OpenExtremes(*this);
}

// For tags 0, 0, 1, 2 the first history stays in s1 and t1, history 1 is closed inside rest, and
// history 2 stays open there.
void TStatistics::TBlock::Part::add(int64_t tag, double w, double e) {
    if (!seen) {
        seen = true;
        h1 = tag;
    }
    if (!more) {
        if (tag == h1) {
            s1 += w * e;
            t1 += w;
            return;
        }
        more = true;
        rest.tag = tag;
    }
    rest.add(tag, w, e);
}

void TStatistics::TBlock::Add(const TParticle& P, int64_t tag) {
    const int k = P.kPar;
    if (k < 0 || k > 2) return;
    const double wt = P.Wt, e = P.E;
    Count(*this, k, wt, e, P.Z);
    ratio[k].add(tag, wt, e);
    ratio[3].add(tag, wt, e);
}

// Block tags are relative to serial_, which therefore advances only after the merge. With serial_
// 10 and three marks, tag 0 continues history 10, tag 2 becomes 12, and the next block starts from
// 13.
void TStatistics::AddBlock(const TBlock& b, int64_t news, double histories) {
    TSingleStats& p = Stats.Prim;
    for (int k = 0; k < 3; ++k) {
        p.Particles[k] += b.Particles[k];
        p.tWeight[k] += b.tWeight[k];
        p.MeanWt[k] += b.tWeight[k];
        if (b.MinEnergy[k] < p.MinEnergy[k]) p.MinEnergy[k] = b.MinEnergy[k];
        if (b.MaxEnergy[k] > p.MaxEnergy[k]) p.MaxEnergy[k] = b.MaxEnergy[k];
        if (b.MinWt[k] < p.MinWt[k]) p.MinWt[k] = b.MinWt[k];
        if (b.MaxWt[k] > p.MaxWt[k]) p.MaxWt[k] = b.MaxWt[k];
        if (b.MinZ[k] < p.MinZ[k]) p.MinZ[k] = b.MinZ[k];
        if (b.MaxZ[k] > p.MaxZ[k]) p.MaxZ[k] = b.MaxZ[k];
    }
    for (int k = 0; k < 4; ++k) {
        const TBlock::Part& q = b.ratio[static_cast<size_t>(k)];
        if (!q.seen) continue;
        Ratio& r = ratio_[static_cast<size_t>(k)];
        if (r.tag != serial_ + q.h1) {
            r.close();
            r.tag = serial_ + q.h1;
        }
        r.s += q.s1;
        r.t += q.t1;
        if (q.more) {
            // A later history in the block proves the first one is complete.
            r.close();
            r.S += q.rest.S;
            r.T += q.rest.T;
            r.S2 += q.rest.S2;
            r.T2 += q.rest.T2;
            r.ST += q.rest.ST;
            r.s = q.rest.s;
            r.t = q.rest.t;
            r.tag = serial_ + q.rest.tag;
        }
    }
    serial_ += news;
    p.shCount += histories;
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
                // Histories (s, t) of (1, 1) and (3, 1) give mean 2, ss = 10 - 16 + 8 = 2 and sig
                // = 2 * sqrt(2 / 4 * 2 / 1) = 2.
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
