#pragma once
// The three layer pictures of a slice panel (CT, dose, structures), built
// from planes into RGBA pictures that cover the laid-out plane with its
// margins. Pure functions: no GL, no Qt, one thread.
#include "dose/Slice.h"
#include "dose/StrucSlice.h"
#include "dose/StrucVolume.h"
#include "model/RgbaImage.h"
#include "views/GLTypes.h"
#include "views/ViewData.h"

#include <memory>

namespace voren::views {

// Picture width (height) for a plane of imgWdt columns (imgHgt rows) laid out
// in vp: the plane keeps its share of vp and the margins get pixels of the same size.
double gBinWidth(const ImageViewPort& vp, double imgWdt);
double gBinHeight(const ImageViewPort& vp, double imgHgt);

// Where a plane of W x H pixels lies in its layer picture.
struct LayerLayout {
    int width = 0, height = 0; // picture size
    int c0 = 0, r0 = 0;        // first plane column and row in the picture
    int W = 0, H = 0;          // plane size
    bool ok = false;           // false: no picture can be made
};
LayerLayout LayoutFor(const ImageViewPort& vp, int W, int H);

inline constexpr uint8_t WindowAlpha = 120;
inline constexpr uint8_t BlendAlpha = 190;
inline constexpr uint8_t GammaAlpha = 100;
inline constexpr uint8_t StructureAlpha = 150;

// The CT or dose layer through a colour window and a colour table (grey ramp
// when the table is in grey mode). contrast: the sigmoid curve of width 30 and
// offset -90 on indices above 0. keepLow off: values 0..tmin are transparent.
// zeroTransparent: a value of exactly 0 is transparent. Null without pixels.
std::unique_ptr<RgbaImage> MakeLayerBitmap(const TSlice& plane, const ImageViewPort& vp, const ColorWindow& w,
                                           const TColorLUT& table, bool contrast, bool keepLow,
                                           bool zeroTransparent);
// Calculated dose green and external dose magenta, weighted x and 1 - x.
std::unique_ptr<RgbaImage> MakeBlendBitmap(const TSlice& dose, const TSlice* external, const ImageViewPort& vp,
                                           const ColorWindow& w, double x);
// Gamma > 1 red, else blue; transparent at or below 0.1.
std::unique_ptr<RgbaImage> MakeGammaBitmap(const TSlice& plane, const ImageViewPort& vp);
// Active structures: the first colour of a pixel, every further one averaged in.
std::unique_ptr<RgbaImage> MakeStructureBitmap(const TStrucSlice& plane, const ImageViewPort& vp,
                                               const StructList& list, int32_t count);

} // namespace voren::views
