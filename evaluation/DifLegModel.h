#pragma once
// The difference legend without Qt: the scale, the histogram of a difference
// volume drawn inside the bar, the bar image and the tick labels.
#include "model/ColorLUT.h"

#include <cstdint>
#include <string>
#include <vector>

namespace voren::evaluation {

struct LegendTick {
    int Offset = 0; // pixels from the centre line, negative above it
    std::string Left;  // dose-unit label
    std::string Right; // percent label
};

class DifLegModel {
public:
    static constexpr int Width = 44;   // image width in pixels
    static constexpr int Height = 206; // image height in pixels
    static constexpr int ClientWidth = 131;
    static constexpr int ClientHeight = 236;
    static constexpr int ImageLeft = 46;
    static constexpr int ImageTop = 23;

    double ColMin = -10, ColMax = 10;
    double PMin = 0, PMax = 0;
    int Ticks = 4;
    std::string DoseUnits;
    std::vector<double> Histogram = std::vector<double>(Height + 1, 0.0);
    double HistoMax = 0;

    // Sets the scale and bins the non-zero values of `values` (nullptr: the
    // scale only); a scale whose occupied bins do not reach both ends is made
    // symmetric around them and binned again.
    void SetDifMinMax(const double* values, int64_t count, double ColMin0, double ColMax0, double PMin0,
                      double PMax0);
    // The colour-table entry of bar row r (0 at the top).
    static int ColorIndex(int r);
    // The bar as 0xAARRGGBB pixels, row by row from the top (Width × Height).
    std::vector<uint32_t> BuildColorMap(const TColorLUT& polar) const;
    // The centre and the ticks above and below it with their labels.
    std::vector<LegendTick> TickLabels() const;

private:
    double BinWidth() const { return (ColMax - ColMin) / Height; }
    void Fill(const double* values, int64_t count);
};

} // namespace voren::evaluation
