#pragma once
// A canvas that records what is drawn instead of drawing it, so views can be
// tested without a display.
#include "views/Canvas.h"

#include <array>
#include <vector>

namespace voren {

struct CanvasCall {
    enum class Kind { Begin, End, Lines, FrameRect, Strip, Text, Bitmap, Blend, Blend3D, Outline3D, Slab, Fill, Begin3D, End3D, Prim3D, Points3D, Solid, Light };
    Kind kind = Kind::Begin;
    TColorVector color{};      // line colour, or font colour for text
    float width = 1;           // line width
    std::vector<float> coords; // segments (x1 y1 x2 y2 ...), strip points (x y ...), rectangle, background
    std::string text;
    int layers = 0;                    // pictures drawn (bitmap and blends)
    std::array<TexVertex3D, 4> quad{}; // the 3D plane of Blend3D
    bool coarse = false;
    int fontSize = 0; // Text: the font's size
    // Outline3D: the polygon as given (x y z ...), fan or not, the stipple in
    // force; coords then holds the outline segments of its slab cross-section
    // (x1 y1 x2 y2 ...). Slab: coords = zNear, zFar (empty after a reset).
    std::vector<double> raw;
    bool fan = false;
    int32_t stippleFactor = 0;
    uint16_t stipplePattern = 0xFFFF;
    // Begin3D: coords = viewport and projection (vx vy vw vh l r b t n f), raw =
    // rotations (a x y z ...). Prim3D: layers = the Prim3D, raw = points.
    // Points3D: layers = count, width = size, raw = the drawn points in order
    // (x y z), pixels = their colours. Solid: text = "sphere", "box" or
    // "cylinder", raw = its arguments. Light: layers = preset, fan = on.
    std::vector<uint8_t> pixels;
    bool blend = true; // the blend state when a 3-D call was made
    bool wire = false; // Prim3D: polygons as outlines

    static CanvasCall Of(Kind k) {
        CanvasCall c;
        c.kind = k;
        return c;
    }
};

class RecordingCanvas : public ICanvas {
public:
    RecordingCanvas(int width = 400, int height = 400) : width_(width), height_(height) {}

    std::vector<CanvasCall> calls;

    void Resize(int w, int h) {
        width_ = w;
        height_ = h;
    }
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    TGLFont& DefaultFont() override { return font_; }
    const PenState& Pen() const { return pen_; }

    ICanvas& RenderingBegin(TColor background) override;
    void RenderingEnd() override;
    bool Rendering() const override { return rendering_; }
    ICanvas& SetPenColor(ARGB value) override;
    ICanvas& SetPenColorWin(TColor value, uint8_t alpha, bool sync) override;
    ICanvas& SetPenWidth(float value) override;
    ICanvas& SetBlendState(bool value) override {
        blend_ = value;
        return *this;
    }
    bool BlendState() const { return blend_; }
    ICanvas& BeginLines() override;
    ICanvas& Lines(float x1, float y1, float x2, float y2) override;
    ICanvas& EndLines() override;
    ICanvas& FrameRect(int x1, int y1, int x2, int y2) override;
    ICanvas& Polyline(const TGLPointsF& points, int count) override;
    ICanvas& PolyBezier(const TGLPointsF& points, int count) override;
    ICanvas& TextOut(const std::string& text, int x, int y, TGLFont* font = nullptr) override;
    ICanvas& TextOutASCII(const std::string& text, int x, int y, TGLFont* font = nullptr) override;
    // Every character 0.6 of the font's size wide (no font is measured here).
    int TextWidth(const std::string& text, TGLFont* font = nullptr) override;
    ICanvas& DrawBitmapTex(const RgbaImage* bmp, double x, double y, double z, double w, double h,
                           bool coarse) override;
    ICanvas& Draw3BlendBitmapTex(const RgbaImage* bmp1, const RgbaImage* bmp2, const RgbaImage* bmp3,
                                 double x, double y, double z, double w, double h, bool coarse) override;
    ICanvas& Draw3BlendBitmapTex3D(const RgbaImage* bmp1, const RgbaImage* bmp2, const RgbaImage* bmp3,
                                   double x, double y, double z, double x1, double y1, double z1) override;
    ICanvas& SetDepthSlab(double zNear, double zFar) override;
    ICanvas& ResetProjection() override;
    ICanvas& PolygonOutline3D(const std::vector<T3DFPoint>& points, bool fan) override;
    ICanvas& SetLineStipple(int32_t factor, uint16_t pattern) override;
    ICanvas& FillPolygon(const TGLPointsF& points) override;
    ICanvas& Begin3D(const View3D& view) override;
    ICanvas& End3D() override;
    ICanvas& Primitive3D(Prim3D kind, const std::vector<T3DFPoint>& points) override;
    ICanvas& Points3D(const std::vector<float>& xyz, const std::vector<uint8_t>& rgba,
                      const std::vector<uint32_t>* order, float size) override;
    ICanvas& Sphere3D(double x, double y, double z, double radius, int divisions, double cut) override;
    ICanvas& Box3D(double x, double y, double z, double sx, double sy, double sz, double rx, double ry, double rz,
                   ARGB fill, ARGB line) override;
    ICanvas& Cylinder3D(double x, double y, double z, double radius, double length, double rx, double ry,
                        double rz, ARGB color, ARGB cap, bool alongX, bool alongY) override;
    ICanvas& SetLighting(int preset, bool on) override;
    ICanvas& SetWireframe(bool on) override;

private:
    int width_, height_;
    TGLFont font_;
    PenState pen_;
    float penWidth_ = 1;
    float penWidthFactor_ = 0;
    float glWidth_ = 1; // the width lines are drawn with: reset by every frame
    bool rendering_ = false;
    bool blend_ = true;
    bool inLines_ = false;
    bool slab_ = false;
    bool wire_ = false;
    double zNear_ = -1, zFar_ = 1;
    int32_t stippleFactor_ = 0;
    uint16_t stipplePattern_ = 0xFFFF;
};

} // namespace voren
