#pragma once
// One-dimensional distribution of one particle type (energy spectrum, polar
// angle, X/Y profile, ring or radial distribution), accumulated history by
// history: every bin keeps the sum of its current history (tagged with the
// history number) and closes it into S and Q when a later history reaches it.
// Normalised to densities per history with two-sigma uncertainties.
#include "phasespace/AnalysisSetup.h"
#include "phasespace/BlockSums.h"

#include <cstdint>
#include <string>
#include <vector>

namespace voren::phasespace {

struct TChartPoint {
    double x = 0, y = 0, err = 0;
};

class TProbDistrib {
public:
    explicit TProbDistrib(const TSetUp& Setup0);

    TSetUp dSetup;
    int32_t MaxCount = 0;
    double nShower = 0;
    double nPart = 0;
    double nWPart = 0;
    bool ProcIsOn = false;
    double dMin = 1e30, dMax = -1e30;
    double iMin = 0, iMax = 0; // positions of the smallest and largest bin
    double KermaFactor = 1.0;  // weight of mtKerma contributions

    void Setup(const TSetUp& dSetup0);
    double GetValueAt(int64_t Ind) const;
    double GetSTUValueAt(int64_t Ind) const;
    // Sets a normalised bin and its uncertainty (profiles taken from a map).
    void SetBin(int64_t Ind, double Value, double STU) {
        if (Ind >= 0 && Ind < MaxCount) pD_[Ind] = Value, pSTU_[Ind] = STU;
    }
    void Clear();
    bool InitProcessing();
    // A particle that passed the filters; hist is its history number.
    void ProcessParticle(const TParticle& P, int64_t hist);
    // The same with the particle's derived values already computed.
    void ProcessParticle(const TParticle& P, int64_t hist, const TParticleGeo& g);
    void ProcessParticle(const TParticle& P) { ProcessParticle(P, P.nHist); }
    // Where a particle goes: 0 not counted, 1 counted outside the bins, 2 into
    // bin i with value v. The weight-ordered kind depends on the particles
    // counted before (SequentialOnly).
    int Locate(const TParticle& P, const TParticleGeo& g, int64_t& i, double& v) const;
    bool SequentialOnly() const { return dSetup.bType == btWeight; }
    // A block's particles summed up apart (any thread; b sized by Init(MaxCount)),
    // then added in file order. Counts stay exact; the sums of values may differ
    // from ProcessParticle's by rounding only.
    void AddToBlock(const TParticle& P, int64_t hist, const TParticleGeo& g, TBlockSums& b) const;
    void MergeBlock(const TBlockSums& b);
    void EndProcessing();
    void Normalize();
    void ReNormalize(normTypes nType0);
    void GetMaxMin(double& aMin, double& aMax);

    // Lower edge and width of the bins.
    double Origin() const;
    double Width() const;
    // Chart points: (x, value or value/max) and (x or x + width/2, value, uncertainty).
    std::vector<TChartPoint> Graph(bool Norm) const;
    std::vector<TChartPoint> STUGraph(bool HalfBin) const;
    void Textify(std::vector<std::string>& Lines) const;

    const std::vector<double>& Values() const { return pD_; }
    const std::vector<double>& Uncertainties() const { return pSTU_; }

private:
    std::vector<double> pD_, pSTU_, fNorm_;
    std::vector<double> S_, Q_; // raw sums kept for ReNormalize
    std::vector<double> batch_;
    std::vector<int64_t> hist_;
};

// Bin count of a set-up (widths already made positive).
int32_t BinCount(const TSetUp& s);

// The text header's lines on the histories and the materials analysed.
void HistoriesAndMaterialsText(std::vector<std::string>& L, double nShower, uint32_t MatCode);

} // namespace voren::phasespace
