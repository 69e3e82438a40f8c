/*
 * Lays out the results of an analysis: BuildDistributions adds a fixed sequence of entries for the
 * rings, and after a run FillGrids reads them back into two text grids that StatisticsReport turns
 * into lines. FillGrids looks up a ring's energy distribution by its entry number, so the order in
 * which the entries are added must not change on one side alone.
 */
#include "phasespace/AnalysisLayout.h"

#include "model/Format.h"

#include <algorithm>

namespace voren::phasespace {

// Counts whole rings and drops a partial one: R2 = 5 with RBin = 2 gives 2. A width that is not
// positive or is NaN, a failed conversion or a negative quotient gives 0.
int32_t RingCount(const TSetUp& s) {
    if (!(s.RBin > 0)) return 0;
    int32_t n = 0;
    if (!TruncToInt32(s.R2 / s.RBin, n) || n < 0) return 0;
    return n;
}

namespace {

// Changes the three distributions after they are added, because Add1D copies the general set-up
// and knows nothing of rings.
void setRegion(TAnalysis& a, int32_t entry, double r1, double r2, Regions region) {
    for (int t = 0; t < 3; ++t) {
        TSetUp& s = a.Prob1D[static_cast<size_t>(3 * entry + t)]->dSetup;
        s.R1 = r1;
        s.R2 = r2;
        s.SubRegion = region;
    }
}

} // namespace

// Each ring adds a statistics object, an energy entry and an angular entry, in that order; one
// radial entry follows them all. Starting from an empty analysis with 3 rings, entries 0 to 5
// belong to the rings and 6, the radial one, is returned.
int32_t BuildDistributions(TAnalysis& a) {
    a.iSetup.R1 = 0;
    const int32_t n = RingCount(a.iSetup);
    const double w = a.iSetup.RBin;
    double r = 0;
    for (int32_t i = 0; i < n; ++i) {
        TSetUp st;
        a.CopySetUp(st);
        st.R1 = r;
        st.R2 = r + w;
        st.SubRegion = srRing;
        a.AddStats(st);
        setRegion(a, a.Add1D("Energy Distribution", btEnergy, mtParticle, ntDensity), r, r + w, srRing);
        setRegion(a, a.Add1D("Angular Distribution", btAngle, mtParticle, ntCosine), r, r + w, srRing);
        r += w;
    }
    const int32_t rdn = a.Add1D("Radial distribution", btSpatial, mtEnergy, ntDensity);
    setRegion(a, rdn, 0, kRadialMax, srRadial);
    a.Add2D("Spatial Distribution", mtParticle);
    a.Add2D("Spatial Distribution of Energy", mtEnergy);
    return rdn;
}

// Row 0 holds the column headings and column 0 the row names; the carriage returns inside headings
// are turned into blanks by StatisticsReport.
TStatGrids EmptyGrids() {
    TStatGrids g;
    static const char* const kStat[9] = {"",
                                         "  Number of \rparticles",
                                         "  Particles per \rhistory",
                                         " Minimum \renergy [MeV]",
                                         " Maximum \renergy [MeV]",
                                         " Most Probable \renergy [MeV]",
                                         " Mean energy \r\xC2\xB1 2\xCF\x83 [MeV]",
                                         " Minimum \rz-position [cm]",
                                         " Maximum \rz-position [cm]"};
    static const char* const kWeight[4] = {"", " Minimum Weight", " Maximum Weight", " Mean Weight"};
    static const char* const kRows[4] = {" Electrons", " Photons", " Positrons", " Total"};
    static const char* const kWRows[4] = {"   Electrons", "   Photons", "   Positrons", "   "};
    for (int c = 0; c < 9; ++c) g.Stat[0][static_cast<size_t>(c)] = kStat[c];
    for (int c = 0; c < 4; ++c) g.Weight[0][static_cast<size_t>(c)] = kWeight[c];
    for (int r = 0; r < 4; ++r) {
        g.Stat[static_cast<size_t>(r + 1)][0] = kRows[r];
        g.Weight[static_cast<size_t>(r + 1)][0] = kWRows[r];
    }
    g.Histories = "Histories: ";
    return g;
}

TStatGrids FillGrids(TAnalysis& a, int32_t cRing) {
    TStatGrids g = EmptyGrids();
    // Rings count from 1. Any other number gives the empty grids, and past this test Statistics[0]
    // exists for the weights below.
    if (cRing < 1 || cRing > a.nStats()) return g;
    const TSingleStats& S = a.Statistics[static_cast<size_t>(cRing - 1)]->Stats.Prim;
    const double N = S.shCount;
    g.Histories = Format("Histories: %.0f", {N});
    if (a.SkippedRecords > 0)
        g.Histories += Format("   (%d records of other particle types skipped)", {a.SkippedRecords});
    if (a.NonFiniteRecords > 0)
        g.Histories += Format("   (%d records with values that are not finite numbers skipped)", {a.NonFiniteRecords});
    const auto perHistory = [N](double v) { return N > 0 ? Format("%6.6f", {v / N}) : std::string("-"); };
    const auto f3 = [](double v) { return Format("%6.3f", {v}); };
    const auto mean = [](double m, double s) { return Format("%6.3f \xC2\xB1 %6.3f", {m, s}); };
    double mostProbable = 0;
    for (int t = 0; t < 3; ++t) {
        auto& row = g.Stat[static_cast<size_t>(t + 1)];
        row[1] = " " + Format("%d", {int64_t{S.Particles[t]}});
        row[2] = perHistory(S.tWeight[t]);
        // A type without particles has no energies or positions to show, so columns 3 to 8 get
        // dashes.
        if (S.Particles[t] < 1) {
            for (int c = 3; c <= 8; ++c) row[static_cast<size_t>(c)] = "-";
            continue;
        }
        double mp = 0;
        // Distributions lie in threes, so t picks the type within the ring's energy entry; if that
        // entry was never built, mp stays 0.
        const size_t d = static_cast<size_t>(3 * EnergyEntry(cRing - 1) + t);
        if (d < a.Prob1D.size()) mp = a.Prob1D[d]->iMax;
        mostProbable = std::max(mostProbable, mp);
        row[3] = f3(S.MinEnergy[t]);
        row[4] = f3(S.MaxEnergy[t]);
        row[5] = f3(mp);
        row[6] = mean(S.MeanEnergy[t], S.SigMeanE[t]);
        row[7] = f3(S.MinZ[t]);
        row[8] = f3(S.MaxZ[t]);
    }
    auto& tot = g.Stat[4];
    // The total is the truncated sum of the weights, not of the counts above: 2.5 + 1.2 + 0 gives
    // 3.
    const int64_t total = Trunc(S.tWeight[0] + S.tWeight[1] + S.tWeight[2]);
    tot[1] = " " + Format("%d", {total});
    tot[2] = perHistory(static_cast<double>(total));
    if (total <= 0) {
        for (int c = 3; c <= 8; ++c) tot[static_cast<size_t>(c)] = "-";
    } else {
        tot[3] = f3(std::min({S.MinEnergy[0], S.MinEnergy[1], S.MinEnergy[2]}));
        tot[4] = f3(std::max({S.MaxEnergy[0], S.MaxEnergy[1], S.MaxEnergy[2]}));
        tot[5] = f3(mostProbable);
        tot[6] = mean(S.MeanEnergy[3], S.SigMeanE[3]);
        tot[7] = f3(std::min({S.MinZ[0], S.MinZ[1], S.MinZ[2]}));
        tot[8] = f3(std::max({S.MaxZ[0], S.MaxZ[1], S.MaxZ[2]}));
    }
    // The weights shown are those of ring 1 whatever cRing is. The reference is not const because
    // a minimum above the maximum is lowered to it in the statistics object itself.
    TSingleStats& W = a.Statistics[0]->Stats.Prim;
    for (int t = 0; t < 3; ++t) {
        W.MinWt[t] = std::min(W.MinWt[t], W.MaxWt[t]);
        auto& row = g.Weight[static_cast<size_t>(t + 1)];
        row[1] = Format("%6.6f", {W.MinWt[t]});
        row[2] = Format("%6.6f", {W.MaxWt[t]});
        row[3] = Format("%6.6f", {W.MeanWt[t]});
    }
    return g;
}

std::vector<std::string> StatisticsReport(const TStatGrids& g) {
    std::vector<std::string> out;
    // Makes a cell fit on one line: carriage returns become blanks and leading blanks go; a cell
    // of blanks only becomes empty.
    const auto cell = [](std::string s) {
        std::replace(s.begin(), s.end(), '\r', ' ');
        const auto b = s.find_first_not_of(' ');
        return b == std::string::npos ? std::string() : s.substr(b);
    };
    out.push_back(g.Histories);
    for (const auto& row : g.Stat) {
        std::string l;
        for (size_t c = 0; c < row.size(); ++c) l += (c ? " | " : "") + cell(row[c]);
        out.push_back(l);
    }
    out.push_back("Weights of ring 1:");
    for (const auto& row : g.Weight) {
        std::string l;
        for (size_t c = 0; c < row.size(); ++c) l += (c ? " | " : "") + cell(row[c]);
        out.push_back(l);
    }
    return out;
}

} // namespace voren::phasespace
