/*
 * Bins a difference volume into a histogram and turns it into a coloured legend bar with tick
 * labels. SetDifMinMax sets the scale, counts through Fill and may narrow the scale and count
 * again. BuildColorMap and TickLabels read the resulting scale and counts, so they follow it.
 */
#include "evaluation/DifLegModel.h"

#include "model/Format.h"
#include "model/ShownValues.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace voren::evaluation {

void DifLegModel::Fill(const double* values, int64_t count) {
    std::fill(Histogram.begin(), Histogram.end(), 0.0);
    HistoMax = 0;
    const double w = BinWidth();
    if (!values || !(w > 0) || !std::isfinite(w)) return;
    // Per-thread counts merged at the end: a 256^3 volume takes two passes.
    std::array<int64_t, Height + 1> total{};
    const double lo = ColMin;
#pragma omp parallel
    {
        std::array<int64_t, Height + 1> local{};
#pragma omp for schedule(static) nowait
        for (int64_t n = 0; n < count; ++n) {
            const double v = values[n];
            if (v == 0 || !std::isfinite(v)) continue;
            // On a scale of -10 to 10 the value 5 gives f = 15 * 206 / 20 = 154.5 and falls into
            // bin 154. The extra bin at index Height takes values from ColMax up to one bin width
            // above it.
            const double f = (v - lo) / w;
            if (f < 1 || f >= Height + 1) continue; // bin 0 and beyond the top are not counted
            ++local[size_t(int(f))];
        }
#pragma omp critical
        // Each thread adds its own counts under the lock, so the counting loop itself shares
        // nothing that is written.
        for (size_t b = 0; b < local.size(); ++b) total[b] += local[b];
    }
    for (size_t b = 0; b < total.size() && b < Histogram.size(); ++b) Histogram[b] = double(total[b]);
    HistoMax = *std::max_element(Histogram.begin(), Histogram.end());
}

void DifLegModel::SetDifMinMax(const double* values, int64_t count, double ColMin0, double ColMax0,
                               double PMin0, double PMax0) {
    ColMin = ColMin0;
    ColMax = ColMax0;
    PMin = PMin0;
    PMax = PMax0;
    if (!values) {
        std::fill(Histogram.begin(), Histogram.end(), 0.0);
        return;
    }
    Fill(values, count);
    if (HistoMax <= 0) return;
    // A bin counts as occupied when its bar would be longer than one pixel: with a peak of 4400,
    // more than 100 values.
    const double thr = HistoMax / Width;
    int first = 0, last = Height;
    for (int b = 0; b <= Height; ++b)
        if (Histogram[size_t(b)] > thr) { first = b; break; }
    for (int b = Height; b >= 0; --b)
        if (Histogram[size_t(b)] > thr) { last = b; break; }
    if (first > last) std::swap(first, last);
    if (first > 0 || last < Height) {
        const double w = BinWidth();
        // The upper edge of the last occupied bin, so its values stay on the new scale.
        const double R = std::max(std::fabs(ColMin + first * w), std::fabs(ColMin + std::min(last + 1, Height) * w));
        if (!(R > 0)) return; // a zero span keeps the given scale
        const double ratio = ColMax0 != 0 ? PMax0 / ColMax0 : 0;
        ColMax = R;
        ColMin = -R;
        PMin = ratio * ColMin;
        PMax = ratio * ColMax;
        // The bin width has changed, so the old counts no longer fit the scale.
        Fill(values, count);
    }
}

int DifLegModel::ColorIndex(int r) {
    // Row 0 gives 255, row 103 gives 128 and the last row, 205, gives 2.
    return 255 - int(Trunc(double(r) * 255 * 1024 / Height) / 1024);
}

std::vector<uint32_t> DifLegModel::BuildColorMap(const TColorLUT& polar) const {
    std::vector<uint32_t> img(size_t(Width) * Height, 0u);
    if (!(HistoMax > 0)) return img;
    for (int r = 0; r < Height; ++r) {
        const TColor c = polar.GetColor(ColorIndex(r));
        // Swaps the first and third colour bytes and sets full opacity.
        const uint32_t rgb = 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
        // The top row shows bin 205 and the bottom row bin 0.
        const double cnt = Histogram[size_t(Height - r - 1)];
        const double L = std::max(1.0, cnt * Width / HistoMax);
        // Bars grow leftwards from the right edge; the peak bin starts at column 0, and an empty
        // one still gets its marker pixel in the last column.
        const int start = std::max(0, Width - int(Trunc(L)));
        uint32_t* row = img.data() + size_t(r) * Width;
        row[start] = 0xFFC8C805u;
        for (int x = start + 1; x < Width; ++x) row[x] = rgb;
    }
    return img;
}

std::vector<LegendTick> DifLegModel::TickLabels() const {
    std::vector<LegendTick> out;
    out.push_back({0, "0.0", "0.0"});
    if (Ticks <= 0) return out;
    const int step = Height / Ticks;
    for (int i = 1; i <= Ticks / 2; ++i) {
        // With 4 ticks and ColMax 10, the offsets -51 and -102 stand for 5 and 10.
        if (ColMax > 0)
            out.push_back({-i * step, "+" + ShownDose(i * ColMax / 2), Format("+%2.1f", {i * PMax / 2})});
        if (ColMin < 0)
            out.push_back({i * step, ShownDose(i * ColMin / 2), Format("%2.1f", {i * PMin / 2})});
    }
    return out;
}

} // namespace voren::evaluation
