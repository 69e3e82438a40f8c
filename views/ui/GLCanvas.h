#pragma once
// The OpenGL canvas: a two-dimensional drawing surface on a QOpenGLWidget
// (compatibility profile, OpenGL 1.x immediate mode). All calls belong in the
// widget's paintGL, where Qt has made its context current.
#include "views/Canvas.h"

#include <QImage>
#include <QOpenGLWidget>

#include <memory>
#include <unordered_map>

namespace voren::views {

// Call once before the QApplication exists: a compatibility-profile context
// for every OpenGL widget.
void SetDefaultGLSurfaceFormat();

class TGLCanvas : public ICanvas {
public:
    explicit TGLCanvas(QOpenGLWidget* control, bool antialiasing = true);
    ~TGLCanvas() override;
    TGLCanvas(const TGLCanvas&) = delete;
    TGLCanvas& operator=(const TGLCanvas&) = delete;

    // Binds the canvas to the control's current size and resets the GL state.
    void Recreate();

    int Width() const override { return FBufferWidth; }
    int Height() const override { return FBufferHeight; }
    TGLFont& DefaultFont() override { return *FDefaultFont; }

    ICanvas& RenderingBegin(TColor background) override;
    void RenderingEnd() override;
    bool Rendering() const override { return FRendering; }
    ICanvas& SetPenColor(ARGB value) override;
    ICanvas& SetPenColorWin(TColor value, uint8_t alpha, bool sync) override;
    ICanvas& SetPenWidth(float value) override;
    ICanvas& SetBlendState(bool value) override;
    ICanvas& BeginLines() override;
    ICanvas& Lines(float x1, float y1, float x2, float y2) override;
    ICanvas& EndLines() override;
    ICanvas& FrameRect(int x1, int y1, int x2, int y2) override;
    ICanvas& Polyline(const TGLPointsF& points, int count) override;
    ICanvas& PolyBezier(const TGLPointsF& points, int count) override;
    ICanvas& TextOut(const std::string& text, int x, int y, TGLFont* font = nullptr) override;
    ICanvas& TextOutASCII(const std::string& text, int x, int y, TGLFont* font = nullptr) override;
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

    // Uploads a picture as a 2-D texture (rows flipped so the picture's bottom row is at t = 0).
    unsigned BuildTexture4(const RgbaImage& bmp, unsigned filter);

    const PenState& Pen() const { return FPen; }
    float PenWidth() const { return FPenWidth; }

private:
    struct Glyph {
        int width = 0, height = 0; // bitmap size
        int left = 0;              // bitmap's left edge relative to the pen
        int descent = 0;           // rows below the base line
        int advance = 0;
        std::vector<uint8_t> alpha; // coverage, bottom row first
    };
    const Glyph& GlyphFor(const TGLFont& font, char32_t code);
    void DrawText(const std::u32string& text, int x, int y, const TGLFont& font);
    void ApplyCurrentColor() const;
    bool HasContext() const;

    QOpenGLWidget* FControl;
    int FBufferWidth = -1;
    int FBufferHeight = -1;
    bool FRendering = false;
    bool FBlend = true;
    bool FAntialiasing;
    float FPenWidth = 1;
    float FPenWidthFactor = 0;
    double FSlabNear = -1, FSlabFar = 1; // the projection's near and far
    PenState FPen;
    std::unique_ptr<TGLFont> FDefaultFont;
    // Glyphs per font (name, size, styles, generation) and code point.
    std::unordered_map<std::string, std::unordered_map<char32_t, Glyph>> FGlyphs;
};

// Solid objects of the three-dimensional view (OpenGL with GLU). DrawBox and
// DrawCylinder leave the identity in the model-view matrix.
void DrawBox(ICanvas& Canvas, double X, double Y, double Z, double SizeX, double SizeY, double SizeZ,
             double RotX, double RotY, double RotZ, ARGB FillColor, ARGB LineColor);
void DrawCylinder(double X, double Y, double Z, double Radius, double Length, double RotX, double RotY,
                  double RotZ, ARGB Color, ARGB CapColor, bool AlongX, bool AlongY);
void DrawSphere(double X, double Y, double Z, double Radius, int Divisions, double CutFraction);

} // namespace voren::views
