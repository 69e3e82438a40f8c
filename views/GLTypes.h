#pragma once
// Colour types and pure geometry of the drawing kit (no OpenGL here).
#include "model/ColorLUT.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace voren {

using ARGB = uint32_t; // $AARRGGBB

struct TColorVector {
    float r = 0, g = 0, b = 0, a = 0;
    bool operator==(const TColorVector&) const = default;
};

struct TGLPointF {
    float X = 0, Y = 0;
    bool operator==(const TGLPointF&) const = default;
};
using TGLPointsF = std::vector<TGLPointF>;

TColorVector ARGBToColorVector(ARGB c);
TColorVector TColorToColorVector(TColor c, uint8_t alpha);
ARGB TColorToARGB(TColor c);
TColor ARGBToTColor(ARGB c);

// The line colour state of a canvas: the ARGB cache and the colour in use.
struct PenState {
    ARGB cachedARGB = 0;
    TColorVector color{};
    // SetPenColor: converts only when the value differs from the cache.
    void SetPenColor(ARGB value);
    // SetPenColorWin: the colour with the given alpha; Sync stores the opaque ARGB in the cache.
    void SetPenColorWin(TColor value, uint8_t alpha, bool sync);
};

enum class TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = uint8_t;

// A canvas font: face, cell height in pixels, styles and colour. Canvases
// build their glyphs from these values; Update tells the listener.
class TGLFont {
public:
    using TGLFontNotify = std::function<void()>;

    TGLFont(std::string name = "Tahoma", int32_t size = 14, TFontStyles styles = 0, int32_t charSet = 1,
            TGLFontNotify notify = {});

    void Update();
    void SetColor(ARGB value);

    std::string Name;
    int32_t Size;
    TFontStyles Styles;
    int32_t CharSet;
    TGLFontNotify NotifyChange;

    ARGB Color() const { return FColor; }
    const TColorVector& ColorVector() const { return FColorVector; }
    // Changes with every Update: canvases key their glyph caches on it.
    uint64_t Generation() const { return FGeneration; }

private:
    ARGB FColor = 0xFF000000;
    TColorVector FColorVector{0, 0, 0, 1};
    uint64_t FGeneration = 0;
};

// Control points of an elliptic arc as cubic Bezier pieces (3k + 1 points, k <= 4).
// Angles in degrees, counter-clockwise from +x; empty when nothing is drawn.
TGLPointsF ArcBezierPoints(float x, float y, float xRadius, float yRadius, float startAngle,
                           float sweepAngle);

// Flattens a chain of cubic Bezier pieces (count = 3k + 1) into a line strip
// with a tolerance of one unit; empty for any other count.
TGLPointsF FlattenPolyBezier(const TGLPointsF& points, int count);

// The quadrilateral of a three-dimensional layered image: four corners with
// their texture coordinates, chosen by the first equal corner coordinate (x, y, z).
struct TexVertex3D {
    double s, t;
    double x, y, z;
};
// False when no coordinate of the two corners is equal (nothing is drawn).
bool BlendPlaneQuad(double x, double y, double z, double x1, double y1, double z1,
                    std::array<TexVertex3D, 4>& quad);

// The part of a convex polygon with zlo <= z <= zhi (Sutherland-Hodgman on
// the two planes); fewer than three points when nothing remains.
std::vector<T3DFPoint> ClipPolygonToSlab(const std::vector<T3DFPoint>& poly, double zlo, double zhi);
// The outline segments (x1 y1 x2 y2 ...) of a polygon, or of each triangle of
// the fan around points[0], clipped to zlo <= z <= zhi. Polygons seen edge-on
// still give their edges.
std::vector<float> SlabOutlineSegments(const std::vector<T3DFPoint>& points, bool fan, double zlo, double zhi);

// A three-dimensional view on a canvas: a viewport (pixels, origin at the
// bottom left), an orthographic projection as glOrtho takes it and the
// model-view rotations (angle in degrees about an axis) applied in order.
struct View3D {
    int vx = 0, vy = 0, vw = 0, vh = 0;
    double left = -1, right = 1, bottom = -1, top = 1, zNear = -1, zFar = 1;
    std::vector<std::array<double, 4>> rotations;
    bool clearDepth = false;
};
enum class Prim3D { LineStrip, LineLoop, TriangleFan, Quads };

// The band range of a sphere with optional pole cuts; empty when first > last.
struct SphereBands {
    int first = 0;
    int last = -1;
};
SphereBands SphereBandRange(int divisions, double cutFraction);

} // namespace voren
