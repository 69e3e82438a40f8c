#pragma once
// Map of one particle type over the analysis plane: square cells of width Bin,
// accumulated history by history like TProbDistrib, normalised per history and
// per cm² with two-sigma uncertainties.
#include "model/ColorLUT.h"
#include "model/RgbaImage.h"
#include "phasespace/ProbDistrib.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace voren::phasespace {

class T2DProbDistrib {
public:
    explicit T2DProbDistrib(const TSetUp& Setup0);

    TSetUp dSetup;
    int32_t MaxCountX = 0, MaxCountY = 0;
    double nShower = 0;
    double nPart = 0;
    double nWPart = 0;
    bool ProcIsOn = false;
    double dMin = 1e30, dMax = -1e30;
    double fNorm = 1;

    // Cells allocated with the set-up (0 when the grid is empty or over the memory budget).
    int64_t CellCount() const { return cells_; }
    void Setup(const TSetUp& dSetup0);
    double GetValueAt(int64_t IndX, int64_t IndY) const;
    double GetSTUValueAt(int64_t IndX, int64_t IndY) const;
    void Clear();
    bool InitProcessing();
    void ProcessParticle(const TParticle& P, int64_t hist);
    void ProcessParticle(const TParticle& P) { ProcessParticle(P, P.nHist); }
    // The cell c and value v of a particle; false outside the map.
    bool Locate(const TParticle& P, int64_t& c, double& v) const;
    // A particle located (on any thread) and applied later, in file order:
    // the same sums as ProcessParticle.
    struct THit {
        int64_t cell = 0;
        int64_t hist = 0;
        double v = 0;
        float Wt = 0;
    };
    bool Locate(const TParticle& P, THit& h) const {
        h.hist = P.nHist;
        h.Wt = P.Wt;
        return Locate(P, h.cell, h.v);
    }
    void ApplyHits(const std::vector<THit>& hits);
    void EndProcessing();
    void Normalize();
    void ReNormalize(normTypes nType0);
    void GetMaxMin(double& aMin, double& aMax) const;
    // Row and column through the map; a position outside it gives zeros.
    std::unique_ptr<TProbDistrib> GetProfileAlongX(double Y) const;
    std::unique_ptr<TProbDistrib> GetProfileAlongY(double X) const;
    // The map as a picture, row of y1 on top; lut null: grey.
    RgbaImage Image(double WMin, double WMax, const TColorLUT* lut) const;
    void Textify(std::vector<std::string>& Lines) const;

private:
    int64_t cells_ = 0;
    std::unique_ptr<double[]> pD_, pSTU_, S_, Q_;
    // During a run, one cache-friendly record per cell: the history of the open
    // sum, the open sum and the closed sums of values and squares.
    struct Cell {
        int64_t hist;
        double batch, S, Q;
    };
    std::unique_ptr<Cell[]> acc_;
    int64_t index(int64_t IndX, int64_t IndY) const;
    void Apply(const THit& h);
    int64_t indexOf(double span) const;
};

} // namespace voren::phasespace
