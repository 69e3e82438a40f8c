#pragma once
// The drawing interface of every view: a two-dimensional canvas in pixels of
// the view with the origin at the bottom-left corner and y upwards. The
// OpenGL canvas draws; the recording canvas records the calls for tests.
#include "model/RgbaImage.h"
#include "views/GLTypes.h"

#include <string>

namespace voren {

class ICanvas {
public:
    virtual ~ICanvas() = default;

    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual TGLFont& DefaultFont() = 0;

    // Frame bracketing; a second RenderingBegin inside an open frame does nothing.
    virtual ICanvas& RenderingBegin(TColor background) = 0;
    virtual void RenderingEnd() = 0;
    virtual bool Rendering() const = 0;

    virtual ICanvas& SetPenColor(ARGB value) = 0;
    virtual ICanvas& SetPenColorWin(TColor value, uint8_t alpha, bool sync) = 0;
    virtual ICanvas& SetPenWidth(float value) = 0;
    virtual ICanvas& SetBlendState(bool value) = 0;

    virtual ICanvas& BeginLines() = 0;
    virtual ICanvas& Lines(float x1, float y1, float x2, float y2) = 0;
    virtual ICanvas& EndLines() = 0;
    virtual ICanvas& FrameRect(int x1, int y1, int x2, int y2) = 0;
    virtual ICanvas& Polyline(const TGLPointsF& points, int count) = 0;
    virtual ICanvas& PolyBezier(const TGLPointsF& points, int count) = 0;
    ICanvas& Arc(float x, float y, float xRadius, float yRadius, float startAngle, float sweepAngle) {
        TGLPointsF pts = ArcBezierPoints(x, y, xRadius, yRadius, startAngle, sweepAngle);
        if (!pts.empty()) PolyBezier(pts, static_cast<int>(pts.size()));
        return *this;
    }

    // Text with its base line starting at (x, y); UTF-8. TextOutASCII draws
    // only the characters 0..127 and skips the others.
    virtual ICanvas& TextOut(const std::string& text, int x, int y, TGLFont* font = nullptr) = 0;
    virtual ICanvas& TextOutASCII(const std::string& text, int x, int y, TGLFont* font = nullptr) = 0;

    // Pictures (row 0 at the top) drawn upright on rectangles.
    virtual ICanvas& DrawBitmapTex(const RgbaImage* bmp, double x, double y, double z, double w, double h,
                                   bool coarse) = 0;
    virtual ICanvas& Draw3BlendBitmapTex(const RgbaImage* bmp1, const RgbaImage* bmp2, const RgbaImage* bmp3,
                                         double x, double y, double z, double w, double h, bool coarse) = 0;
    virtual ICanvas& Draw3BlendBitmapTex3D(const RgbaImage* bmp1, const RgbaImage* bmp2,
                                           const RgbaImage* bmp3, double x, double y, double z, double x1,
                                           double y1, double z1) = 0;

    // Depth slab: an orthographic projection over the canvas (0..Width, 0..Height)
    // in which only vertices with -zFar <= z <= -zNear are visible (near and far
    // as glOrtho takes them), so 3-D outlines show as their cross-sections with
    // the slab. ResetProjection returns to the canvas's own projection.
    virtual ICanvas& SetDepthSlab(double zNear, double zFar) = 0;
    virtual ICanvas& ResetProjection() = 0;
    // Outline, front and back, of a 3-D polygon, or with fan of the triangle
    // fan around points[0] (each triangle outlined), clipped to the depth slab.
    virtual ICanvas& PolygonOutline3D(const std::vector<T3DFPoint>& points, bool fan) = 0;
    // Stippled lines (factor 0: solid), as glLineStipple.
    virtual ICanvas& SetLineStipple(int32_t factor, uint16_t pattern) = 0;
};

} // namespace voren
