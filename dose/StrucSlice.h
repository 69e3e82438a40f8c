#pragma once
// A plane of structure masks with, per structure, its outline in the plane as
// line segments in cm along the plane's width and height axes.
#include "dose/Slice.h"
#include "model/Limits.h"
#include "model/Records.h"

#include <array>
#include <cstdint>
#include <vector>

namespace voren {

struct SliceCtrItem {
    TSegArray Segs;
    int32_t nSeg() const { return static_cast<int32_t>(Segs.size()); }
};

using TSliceCtrs = std::array<SliceCtrItem, limits::MaxStructures>;

class TStrucSlice : public TSlice {
public:
    // A zero plane of kind lbStruct; Error 31 when it cannot be allocated.
    TStrucSlice(Axes axis0, int32_t W0, int32_t H0, double wRes0, double hRes0, int32_t orgW0, int32_t orgH0);

    TSliceCtrs sCtrs;
    bool cloudflg = false;

    // Bit ns (mod 64) of pixel (i, j); false outside the plane.
    bool GetStrucValueAt(int32_t i, int32_t j, int32_t ns) const;
    // Pixel (x, y) is in structure s and at least one of its eight neighbours
    // inside the plane is not.
    bool IsContour(int32_t x, int32_t y, int32_t s) const;
    // Traces the outer boundary of the first region of structure s0 (first
    // pixel in row order) by eight-neighbour boundary following; cpoly gets
    // the pixel positions (X column, Y row), empty without a pixel of s0.
    void GetContour(int32_t s0, std::vector<T2DFPoint>& cpoly) const;
    // The same from a known start pixel (the first of s0 in row order).
    void TraceContour(int32_t s0, int32_t startX, int32_t startY, std::vector<T2DFPoint>& cpoly) const;
    // Empties every outline.
    void ClearContours();
};

} // namespace voren
