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
    // The width in pixels TextOut gives `text` (the default font when `font` is null).
    virtual int TextWidth(const std::string& text, TGLFont* font = nullptr) = 0;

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
    // A filled convex polygon in the pen colour.
    virtual ICanvas& FillPolygon(const TGLPointsF& points) = 0;

    // Three-dimensional scenes. Begin3D sets the view (depth test with
    // GL_LESS, alpha test > 0); End3D returns to the canvas's own projection
    // over the whole canvas with depth test, alpha test and lighting off.
    virtual ICanvas& Begin3D(const View3D& view) = 0;
    virtual ICanvas& End3D() = 0;
    // A primitive in the pen colour (line strips and loops in the pen width and stipple).
    virtual ICanvas& Primitive3D(Prim3D kind, const std::vector<T3DFPoint>& points) = 0;
    // Square points from one vertex array (x y z per point) with their colours
    // (r g b a bytes per point), drawn over everything before them (depth test
    // always), in `order` when given (indices), else first to last.
    virtual ICanvas& Points3D(const std::vector<float>& xyz, const std::vector<uint8_t>& rgba,
                              const std::vector<uint32_t>* order, float size) = 0;
    // Solids in the pen colour (spheres) or the given colours; see DrawSphere,
    // DrawBox and DrawCylinder of the OpenGL canvas.
    virtual ICanvas& Sphere3D(double x, double y, double z, double radius, int divisions, double cut) = 0;
    virtual ICanvas& Box3D(double x, double y, double z, double sx, double sy, double sz, double rx, double ry,
                           double rz, ARGB fill, ARGB line) = 0;
    virtual ICanvas& Cylinder3D(double x, double y, double z, double radius, double length, double rx, double ry,
                                double rz, ARGB color, ARGB cap, bool alongX, bool alongY) = 0;
    // Polygons as outlines (glPolygonMode GL_LINE, front and back) or filled.
    virtual ICanvas& SetWireframe(bool on) = 0;
    // Lighting presets: 0 figure, 1 structures, 2 linac icon; off: no lighting.
    virtual ICanvas& SetLighting(int preset, bool on) = 0;
};

} // namespace voren
