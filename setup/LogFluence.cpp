/*
 * Paints the dose of one logged beam onto a pixel grid, once from expected and once from actual
 * leaf positions, and subtracts the two. CalcFluence sizes the maps from the largest jaw openings
 * in LogGlobals, assigns a leaf to each pixel row, then lets the record walk add the MU of each
 * record to the pixels open between both jaws and leaves. Only after the walk are the sums scaled
 * by the beam's largest dose and differenced. The leaf edges, jaws and pixel centres share one
 * frame centred on 20, so an offset changed in one place must change in all of them.
 */
#include "setup/LogFluence.h"

#include "model/Field.h"
#include "model/Format.h"
#include "model/LinacCatalogue.h"
#include "model/Machine.h"

#include <algorithm>
#include <cmath>

namespace voren {

std::vector<double> LeafEdges(const std::vector<double>& widths) {
    const size_t L = widths.size();
    std::vector<double> e(L, 0.0);
    if (L == 0) return e;
    double total = 0;
    for (double w : widths) total += w;
    // The stack is built downwards from its top edge. Widths 1, 1 and 2 give a total of 4 and
    // upper edges 19, 20 and 22.
    e[L - 1] = 20.0 + total / 2.0;
    for (size_t k = L - 1; k > 0; --k) e[k - 1] = e[k] - widths[k];
    return e;
}

std::vector<double> LeafWidthsOfCode(int32_t code, int32_t L) {
    const int32_t id = LeafWidthIndexOfCode(code);
    if (id < 0 || L <= 0) return {};
    std::vector<double> w;
    // The width table is asked with leaf numbers starting at 1, while the vector starts at 0.
    for (int32_t k = 0; k < L; ++k) w.push_back(LeafWidthOf(id, k + 1));
    return w;
}

int32_t LeafRowAt(const std::vector<double>& edges, double y) {
    for (size_t k = 1; k < edges.size(); ++k)
        if (edges[k - 1] < y && y <= edges[k]) return static_cast<int32_t>(k);
    return -1;
}

double Round2(double v) { return static_cast<double>(Round(v * 100.0)) / 100.0; }

void FluenceMap::MinMax(double& lo, double& hi) const {
    lo = hi = 0;
    if (v.empty()) return;
    const auto [a, b] = std::minmax_element(v.begin(), v.end());
    lo = *a;
    hi = *b;
}

namespace {

// Columns j with lo < X(j) < hi: [first, last], empty when first > last.
void OpenRange(const FluenceMap& m, double lo, double hi, int32_t& first, int32_t& last) {
    // The division gives a starting column that may be off by rounding, so the loops after it step
    // to the exact border using X(j) itself. The result may be m.W when no column lies right of
    // lo.
    first = ClampTruncToInt32(std::floor((lo - m.x0) / kFluencePixelX) - 1, 0, m.W);
    while (first < m.W && !(m.X(first) > lo)) ++first;
    while (first > 0 && m.X(first - 1) > lo) --first;
    last = ClampTruncToInt32(std::ceil((hi - m.x0) / kFluencePixelX) + 1, -1, m.W - 1);
    while (last >= 0 && !(m.X(last) < hi)) --last;
    while (last + 1 < m.W && m.X(last + 1) < hi) ++last;
}

// Bounds that cross, as when a leaf pair lies wholly behind a jaw, give first > last and add
// nothing.
void AddRange(FluenceMap& m, int32_t i, double lo, double hi, double w) {
    int32_t a = 0, b = -1;
    OpenRange(m, lo, hi, a, b);
    for (int32_t j = a; j <= b; ++j) m.at(i, j) += w;
}

} // namespace

bool CalcFluence(MachineLogSet& set, const LogGlobals& g, const TMachine& linac, int32_t slot,
                 const ReconstructOptions& o, const std::vector<double>& edges, BeamFluence& f) {
    f = BeamFluence{};
    f.mx = std::max(g.MaX1, g.MaX2) + 0.5;
    f.my = std::max(g.MaY1, g.MaY2) + 0.5;
    FluenceMap m;
    m.W = 2 * ClampTruncToInt32(f.mx / kFluencePixelX, 0, 100000);
    // Eight rows of 0.25 cm cover 1 cm on both sides of the axis. For my = 10.5 this gives 80
    // rows, from y = 30 down to 10.25.
    m.H = 8 * ClampTruncToInt32(f.my, 0, 10000);
    m.x0 = 20.0 - static_cast<double>(Trunc(f.mx));
    m.y0 = 20.0 + static_cast<double>(Trunc(f.my));
    m.v.assign(static_cast<size_t>(m.W) * static_cast<size_t>(m.H), 0.0);
    f.Expected = m;
    f.Actual = m;
    double sumMax = 0;
    for (double d : g.MaxDose) sumMax += d;
    const int32_t n = std::min(set.mlcNL, kLogMaxLeaves);
    std::vector<int32_t> rowLeaf(static_cast<size_t>(m.H));
    // The leaf of a row does not depend on the record, so it is looked up once instead of in each
    // callback.
    for (int32_t i = 0; i < m.H; ++i) rowLeaf[static_cast<size_t>(i)] = LeafRowAt(edges, m.Y(i));
    bool first = true;
    const bool ok = set.WalkRecords(
        slot, o.Step,
        [&](const LogRecord& r) {
            const double ylo = Round2(20 - r.Y1), yhi = Round2(20 + r.Y2);
            const double xlo = Round2(20 - r.X1), xhi = Round2(20 + r.X2);
            for (int32_t i = 0; i < m.H; ++i) {
                const double y = m.Y(i);
                const int32_t k = rowLeaf[static_cast<size_t>(i)];
                if (!(ylo <= y && y <= yhi) || k < 0 || k >= n) continue;
                const size_t K = static_cast<size_t>(k);
                AddRange(f.Expected, i, std::max(xlo, Round2(20 - r.ExpB[K])), std::min(xhi, Round2(20 + r.ExpA[K])), r.MU);
                if (!o.FromExpected) {
                    AddRange(f.Actual, i, std::max(xlo, Round2(20 - r.ActB[K])), std::min(xhi, Round2(20 + r.ActA[K])), r.MU);
                } else if (first) {
                    // The planned fields are painted during the first record only, as they do not
                    // change from record to record. They are cut by that record's jaws.
                    const int32_t b0 = linac.GetFirstCP(slot), b1 = linac.GetLastCP(slot);
                    for (int32_t fi = b0; fi >= 0 && fi <= b1 && fi < linac.nFields(); ++fi) {
                        const TField& fl = linac.Field(fi);
                        AddRange(f.Actual, i, std::max(xlo, Round2(20 - fl.MLC.bB[K])),
                                 std::min(xhi, Round2(20 + fl.MLC.bA[K])), fl.weight * sumMax);
                    }
                }
            }
            first = false;
        },
        o.ToleranceOn, o.Uniform, false);
    const double maxDose = slot < static_cast<int32_t>(g.MaxDose.size()) ? g.MaxDose[static_cast<size_t>(slot)] : 0.0;
    const double rw = slot < static_cast<int32_t>(set.RW.size()) ? set.RW[static_cast<size_t>(slot)] : 1.0;
    const double fe = maxDose > 0 ? rw / maxDose : 0.0;
    // Planned fields were weighted with the dose total of all beams and not with a record's MU, so
    // rw is left out here. A largest dose of 0 blanks both maps instead of dividing by zero.
    const double fa = maxDose > 0 ? (o.FromExpected ? 1.0 / maxDose : rw / maxDose) : 0.0;
    for (double& v : f.Expected.v) v *= fe;
    for (double& v : f.Actual.v) v *= fa;
    f.Difference = m;
    for (size_t p = 0; p < m.v.size(); ++p) f.Difference.v[p] = 100.0 * (f.Expected.v[p] - f.Actual.v[p]);
    double lo = 0, hi = 0;
    f.Difference.MinMax(lo, hi);
    f.DifferenceLabel = Format("Difference [%.1f%% ... %.1f%%] ", {lo, hi});
    return ok;
}

std::vector<double> FluenceRow(const FluenceMap& m, int32_t row) {
    if (row < 0 || row >= m.H) return {};
    return std::vector<double>(m.v.begin() + static_cast<std::ptrdiff_t>(row) * m.W,
                               m.v.begin() + static_cast<std::ptrdiff_t>(row + 1) * m.W);
}

int32_t MapColourIndex(double v, double lo, double hi) {
    if (!std::isfinite(v)) return -1;
    if (!(hi > lo)) lo = hi - 1;
    if (!(lo < 0 || v > lo)) return -1;
    // In the window 0..1 a value of 0.5 gives 130560, and 130560 / 1024 truncates to index 127.
    // Values outside the window clamp to 0 or 255.
    const int64_t t = Trunc((v - lo) * 255.0 * 1024.0 / (hi - lo));
    return static_cast<int32_t>(std::clamp<int64_t>(t / 1024, 0, 255));
}

} // namespace voren
