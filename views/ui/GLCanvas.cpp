/*
 * Draws 2-D shapes, text, textured pictures and simple 3-D solids with the fixed OpenGL pipeline.
 * A frame starts with RenderingBegin, which resets the GL state and sets a projection of one unit
 * per device pixel with the origin at the lower left, and ends with RenderingEnd. Begin3D puts a
 * view's own viewport, projection and depth test in place until End3D restores the flat one. The
 * object remembers the pen, the blend flag, the depth slab and the buffer size, so that calls
 * which disturb GL state can put it back. Drawing needs a current context, while text can be
 * measured without one.
 */
#include "views/ui/GLCanvas.h"

#include <QFont>
#include <QFontMetrics>
#include <QOpenGLContext>
#include <QPainter>
#include <QSurfaceFormat>

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>

namespace voren::views {

// Affects only contexts created afterwards, so it has to run before the first GL widget is set up.
// It starts from the present default and so keeps the fields it does not set.
void SetDefaultGLSurfaceFormat() {
    QSurfaceFormat fmt = QSurfaceFormat::defaultFormat();
    fmt.setRenderableType(QSurfaceFormat::OpenGL);
    fmt.setProfile(QSurfaceFormat::CompatibilityProfile);
    fmt.setVersion(2, 1);
    fmt.setDepthBufferSize(16);
    fmt.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    QSurfaceFormat::setDefaultFormat(fmt);
}

namespace {
void GLColor(const TColorVector& c) {
    glColor4f(c.r, c.g, c.b, c.a);
}

// The lead byte gives the length and the top bits, and each following byte adds six more. The
// bytes C3 A9 give 3, then 3 * 64 + 0x29 = 0xE9.
std::u32string DecodeUtf8(const std::string& s) {
    std::u32string out;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        int len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
        } else {
            // A byte that cannot start a sequence becomes one replacement character, and decoding
            // resumes at the next byte.
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // A sequence cut off by the end of the string becomes a single replacement character and
        // ends the decoding.
        if (i + static_cast<size_t>(len) > s.size()) {
            out.push_back(0xFFFD);
            break;
        }
        for (int k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0x3F);
        out.push_back(cp);
        i += static_cast<size_t>(len);
    }
    return out;
}

QFont MakeQFont(const TGLFont& f) {
    QFont q(QString::fromStdString(f.Name));
    q.setStyleHint(QFont::SansSerif);
    q.setBold(f.Styles & static_cast<uint8_t>(TFontStyle::fsBold));
    q.setItalic(f.Styles & static_cast<uint8_t>(TFontStyle::fsItalic));
    q.setUnderline(f.Styles & static_cast<uint8_t>(TFontStyle::fsUnderline));
    q.setStrikeOut(f.Styles & static_cast<uint8_t>(TFontStyle::fsStrikeOut));
    // Size is the character cell height: the largest pixel size whose line fits it.
    int px = std::max(1, f.Size);
    // Qt needs a pixel size above zero, hence the lower limit of 1. The loop below shrinks the
    // font while its line is taller than Size and stops at 1 even if that still does not fit.
    q.setPixelSize(px);
    while (px > 1 && QFontMetrics(q).height() > f.Size) q.setPixelSize(--px);
    return q;
}
} // namespace

TGLCanvas::TGLCanvas(QOpenGLWidget* control, bool antialiasing)
    : FControl(control), FAntialiasing(antialiasing) {
    // Used by the text methods whenever the caller passes no font.
    FDefaultFont = std::make_unique<TGLFont>("Tahoma", 14, 0, 1);
    FPen.SetPenColorWin(0x000000, 255, true);
}

TGLCanvas::~TGLCanvas() = default;

bool TGLCanvas::HasContext() const {
    return QOpenGLContext::currentContext() != nullptr;
}

// Without a context the colour is only remembered in the pen; RenderingBegin applies it later.
void TGLCanvas::ApplyCurrentColor() const {
    if (HasContext()) GLColor(FPen.color);
}

void TGLCanvas::Recreate() {
    const qreal dpr = FControl ? FControl->devicePixelRatioF() : 1.0;
    // Sizes are kept in device pixels: a width of 200 at a ratio of 1.25 gives 250. They are
    // updated before the context test, so they are current even when no GL call can be made.
    FBufferWidth = FControl ? static_cast<int>(std::lround(FControl->width() * dpr)) : 0;
    FBufferHeight = FControl ? static_cast<int>(std::lround(FControl->height() * dpr)) : 0;
    if (!HasContext()) return;
    // A full reset of the state every view relies on.
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_1D);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_TEXTURE_3D);
    glDisable(GL_TEXTURE_CUBE_MAP);
    glDepthFunc(GL_LESS);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glDisable(GL_LINE_STIPPLE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    FBlend = true;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (FAntialiasing) {
        glEnable(GL_POINT_SMOOTH);
        glEnable(GL_LINE_SMOOTH);
        glEnable(GL_POLYGON_SMOOTH);
        glHint(GL_POINT_SMOOTH_HINT, GL_NICEST);
        glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
        glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
    } else {
        glDisable(GL_POINT_SMOOTH);
        glDisable(GL_LINE_SMOOTH);
        glDisable(GL_POLYGON_SMOOTH);
        glHint(GL_POINT_SMOOTH_HINT, GL_FASTEST);
        glHint(GL_LINE_SMOOTH_HINT, GL_FASTEST);
        glHint(GL_POLYGON_SMOOTH_HINT, GL_FASTEST);
    }
    glLineWidth(1);
    glPointSize(1);
    glViewport(0, 0, FBufferWidth, FBufferHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // One unit is one device pixel and y grows upwards. The z range of -1 to 1 takes in the flat
    // drawing, which lies at z = 0.
    glOrtho(0, FBufferWidth, 0, FBufferHeight, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

ICanvas& TGLCanvas::RenderingBegin(TColor background) {
    // A nested call returns at once, so it neither clears what is already drawn nor resets the
    // state. Only RenderingEnd allows a new start.
    if (FRendering) return *this;
    FRendering = true;
    Recreate();
    if (!HasContext()) return *this;
    const TColorVector bg = TColorToColorVector(background, 255);
    // The alpha is fixed at 1 so that the widget's background is opaque.
    glClearColor(bg.r, bg.g, bg.b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    FPenWidthFactor = 1;
    GLColor(FPen.color);
    return *this;
}

void TGLCanvas::RenderingEnd() {
    // The widget flushes and presents the frame after paintGL returns.
    FRendering = false;
}

ICanvas& TGLCanvas::SetPenColor(ARGB value) {
    FPen.SetPenColor(value);
    ApplyCurrentColor();
    return *this;
}

ICanvas& TGLCanvas::SetPenColorWin(TColor value, uint8_t alpha, bool sync) {
    FPen.SetPenColorWin(value, alpha, sync);
    ApplyCurrentColor();
    return *this;
}

ICanvas& TGLCanvas::SetPenWidth(float value) {
    FPenWidth = value;
    const float w = value * FPenWidthFactor;
    // GL rejects widths of zero or less, so such a value is stored but the line and point sizes
    // stay as they were.
    if (HasContext() && w > 0) {
        glLineWidth(w);
        glPointSize(w);
    }
    return *this;
}

ICanvas& TGLCanvas::SetBlendState(bool value) {
    // Remembered because the picture methods switch blending themselves and afterwards restore it
    // from FBlend.
    FBlend = value;
    if (HasContext()) {
        if (value)
            glEnable(GL_BLEND);
        else
            glDisable(GL_BLEND);
    }
    return *this;
}

// glOrtho measures depth along negative z, so zNear = 2 and zFar = 3 keep only points with z from
// -3 to -2. The model-view matrix is cleared as well, so earlier rotations are lost. The limits
// are kept for PolygonOutline3D.
ICanvas& TGLCanvas::SetDepthSlab(double zNear, double zFar) {
    if (!HasContext()) return *this;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, FBufferWidth, 0, FBufferHeight, zNear, zFar);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    FSlabNear = zNear;
    FSlabFar = zFar;
    return *this;
}

// Returns to the flat projection, and resets the stored slab so that PolygonOutline3D uses the
// same depth range as GL.
ICanvas& TGLCanvas::ResetProjection() {
    if (!HasContext()) return *this;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, FBufferWidth, 0, FBufferHeight, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    FSlabNear = -1;
    FSlabFar = 1;
    return *this;
}

ICanvas& TGLCanvas::PolygonOutline3D(const std::vector<T3DFPoint>& points, bool fan) {
    if (points.size() < 3 || !HasContext()) return *this;
    // The cut is computed here rather than by polygon clipping in line mode:
    // drivers drop polygons seen edge-on, whose edges are the fan's sides.
    const std::vector<float> seg = SlabOutlineSegments(points, fan, -FSlabFar, -FSlabNear);
    if (seg.empty()) return *this;
    // Halfway through the slab, so that the depth limits do not clip the outline: near 2 and far 3
    // give z = -2.5.
    const double z = -(FSlabNear + FSlabFar) / 2;
    GLColor(FPen.color);
    glBegin(GL_LINES);
    // seg is a flat list of x, y pairs, and each two points make one line.
    for (size_t i = 0; i + 1 < seg.size(); i += 2) glVertex3d(seg[i], seg[i + 1], z);
    glEnd();
    return *this;
}

// A factor of zero or less turns the pattern off. Otherwise each bit covers factor pixels: factor
// 2 with the pattern 0x00FF draws 16 pixels and then skips 16.
ICanvas& TGLCanvas::SetLineStipple(int32_t factor, uint16_t pattern) {
    if (!HasContext()) return *this;
    if (factor > 0) {
        glEnable(GL_LINE_STIPPLE);
        glLineStipple(factor, pattern);
    } else {
        glDisable(GL_LINE_STIPPLE);
    }
    return *this;
}

// The fan spreads from the first point, which fills convex outlines correctly; a concave one can
// spill over its edge.
ICanvas& TGLCanvas::FillPolygon(const TGLPointsF& points) {
    if (points.size() < 3 || !HasContext()) return *this;
    GLColor(FPen.color);
    glBegin(GL_TRIANGLE_FAN);
    for (const TGLPointF& p : points) glVertex2f(p.X, p.Y);
    glEnd();
    return *this;
}

ICanvas& TGLCanvas::Begin3D(const View3D& v) {
    if (!HasContext()) return *this;
    glViewport(v.vx, v.vy, v.vw, v.vh);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(v.left, v.right, v.bottom, v.top, v.zNear, v.zFar);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Each rotation is multiplied on the right, so the last one in the list acts on the vertices
    // first.
    for (const auto& r : v.rotations) glRotated(r[0], r[1], r[2], r[3]);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glEnable(GL_ALPHA_TEST);
    // Fully transparent fragments are dropped before they can write depth and hide what is drawn
    // behind them later.
    glAlphaFunc(GL_GREATER, 0);
    // Without the clear, depth from an earlier view remains and the new drawing is hidden behind
    // it where it overlaps.
    if (v.clearDepth) {
        glClearDepth(1);
        glClear(GL_DEPTH_BUFFER_BIT);
    }
    return *this;
}

// Undoes Begin3D together with what was set inside the view: lighting, colour material and the
// line mode that SetWireframe or DrawBox can leave. Later flat drawing depends on this.
ICanvas& TGLCanvas::End3D() {
    if (!HasContext()) return *this;
    glDisable(GL_LIGHTING);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_ALPHA_TEST);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glViewport(0, 0, FBufferWidth, FBufferHeight);
    ResetProjection();
    return *this;
}

ICanvas& TGLCanvas::Primitive3D(Prim3D kind, const std::vector<T3DFPoint>& points) {
    if (points.empty() || !HasContext()) return *this;
    GLColor(FPen.color);
    GLenum mode = GL_LINE_STRIP;
    switch (kind) {
    case Prim3D::LineStrip: mode = GL_LINE_STRIP; break;
    case Prim3D::LineLoop: mode = GL_LINE_LOOP; break;
    case Prim3D::TriangleFan: mode = GL_TRIANGLE_FAN; break;
    case Prim3D::Quads: mode = GL_QUADS; break;
    }
    glBegin(mode);
    for (const T3DFPoint& p : points) glVertex3d(p.X, p.Y, p.Z);
    glEnd();
    return *this;
}

ICanvas& TGLCanvas::Points3D(const std::vector<float>& xyz, const std::vector<uint8_t>& rgba,
                             const std::vector<uint32_t>* order, float size) {
    // The shorter array decides: 30 floats make 10 points, but 36 colour bytes are enough for only
    // 9, so n is 9.
    const size_t n = std::min(xyz.size() / 3, rgba.size() / 4);
    if (n == 0 || !HasContext()) return *this;
    glDisable(GL_LIGHTING);
    glPointSize(size > 0 ? size : 1);
    // Each point passes the depth test, so they all blend in the order they are sent; order lets
    // the caller choose that order.
    glDepthFunc(GL_ALWAYS);
    // Square points: smoothing them costs llvmpipe two to four times the
    // frame, and at the cloud's low alpha the shape hardly shows.
    glDisable(GL_POINT_SMOOTH);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    // GL keeps only the addresses and reads the vectors during the draw call, so they must stay
    // unchanged until then.
    glVertexPointer(3, GL_FLOAT, 0, xyz.data());
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, rgba.data());
    // With order given, its length sets how many points are drawn, and each index must be below n.
    if (order)
        glDrawElements(GL_POINTS, GLsizei(order->size()), GL_UNSIGNED_INT, order->data());
    else
        glDrawArrays(GL_POINTS, 0, GLsizei(n));
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    // Puts back the depth test, point size and smoothing that the other drawing methods expect.
    glDepthFunc(GL_LESS);
    glPointSize(1);
    if (FAntialiasing) glEnable(GL_POINT_SMOOTH);
    // Drawing with a colour array leaves GL's current colour undefined, so the pen colour is set
    // again.
    GLColor(FPen.color);
    return *this;
}

ICanvas& TGLCanvas::Sphere3D(double x, double y, double z, double radius, int divisions, double cut) {
    if (!HasContext()) return *this;
    GLColor(FPen.color);
    DrawSphere(x, y, z, radius, divisions, cut);
    return *this;
}

ICanvas& TGLCanvas::Box3D(double x, double y, double z, double sx, double sy, double sz, double rx, double ry,
                          double rz, ARGB fill, ARGB line) {
    if (!HasContext()) return *this;
    // DrawBox loads the identity matrix before its own push, so its pop does not bring back the
    // caller's matrix; this outer pair does. For the same reason the box is turned by rx, ry and
    // rz alone and not by the rotations of Begin3D.
    glPushMatrix();
    DrawBox(*this, x, y, z, sx, sy, sz, rx, ry, rz, fill, line);
    glPopMatrix();
    return *this;
}

ICanvas& TGLCanvas::Cylinder3D(double x, double y, double z, double radius, double length, double rx, double ry,
                               double rz, ARGB color, ARGB cap, bool alongX, bool alongY) {
    if (!HasContext()) return *this;
    // As in Box3D, the outer pair saves the view's matrix from the identity that DrawCylinder
    // loads.
    glPushMatrix();
    DrawCylinder(x, y, z, radius, length, rx, ry, rz, color, cap, alongX, alongY);
    glPopMatrix();
    return *this;
}

ICanvas& TGLCanvas::SetWireframe(bool on) {
    if (HasContext()) glPolygonMode(GL_FRONT_AND_BACK, on ? GL_LINE : GL_FILL);
    return *this;
}

ICanvas& TGLCanvas::SetLighting(int preset, bool on) {
    if (!HasContext()) return *this;
    if (!on) {
        glDisable(GL_LIGHTING);
        return *this;
    }
    static const GLfloat pos[3][4] = {{0, 0.5f, 0.5f, 1}, {0, 0.5f, 0.5f, 1}, {0.5f, -0.5f, 0.5f, 1}};
    static const GLfloat amb[3][4] = {{0.4f, 0.4f, 0.4f, 1}, {0.5f, 0.5f, 0.5f, 1}, {0.7f, 0.7f, 0.7f, 1}};
    // Presets outside 0 to 2 take the nearest one, so 7 is used as 2.
    const int k = preset < 0 ? 0 : preset > 2 ? 2 : preset;
    // Lets glColor set the ambient and diffuse material, so the pen colour still shows on lit
    // surfaces.
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    // The light sits in the eye frame, whatever the scene's rotation.
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // GL transforms a light's position by the model-view matrix in force at this call, so it has
    // to be the identity here.
    glLoadIdentity();
    glLightfv(GL_LIGHT0, GL_POSITION, pos[k]);
    glPopMatrix();
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, amb[k]);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    return *this;
}

// Until EndLines, only calls that GL allows inside glBegin may follow, such as Lines and colour
// changes; a new pen width must be set beforehand. The caller must already have a current context.
ICanvas& TGLCanvas::BeginLines() {
    glBegin(GL_LINES);
    return *this;
}

ICanvas& TGLCanvas::Lines(float x1, float y1, float x2, float y2) {
    // Colour may change inside glBegin, so segments of one batch can differ in colour.
    GLColor(FPen.color);
    glVertex2f(x1, y1);
    glVertex2f(x2, y2);
    return *this;
}

ICanvas& TGLCanvas::EndLines() {
    glEnd();
    return *this;
}

ICanvas& TGLCanvas::FrameRect(int x1, int y1, int x2, int y2) {
    glBegin(GL_LINE_LOOP);
    glVertex2f(float(x1), float(y1));
    glVertex2f(float(x2), float(y1));
    glVertex2f(float(x2), float(y2));
    glVertex2f(float(x1), float(y2));
    glEnd();
    return *this;
}

ICanvas& TGLCanvas::Polyline(const TGLPointsF& points, int count) {
    // A single point makes no line, and a count larger than the vector draws nothing at all rather
    // than a part.
    if (count < 2 || count > static_cast<int>(points.size())) return *this;
    glBegin(GL_LINE_STRIP);
    for (int i = 0; i < count; ++i)
        glVertex2f(points[static_cast<size_t>(i)].X, points[static_cast<size_t>(i)].Y);
    glEnd();
    return *this;
}

// The curve is turned into short straight pieces first; fewer than two resulting points draw
// nothing.
ICanvas& TGLCanvas::PolyBezier(const TGLPointsF& points, int count) {
    TGLPointsF flat = FlattenPolyBezier(points, count);
    if (flat.size() >= 2) Polyline(flat, static_cast<int>(flat.size()));
    return *this;
}

// Returns the cached glyph, or draws it once with Qt and stores it. Only coverage is kept, not
// colour, so one entry serves text of every colour.
const TGLCanvas::Glyph& TGLCanvas::GlyphFor(const TGLFont& font, char32_t code) {
    // The separators keep neighbouring fields apart; without them the name "Arial1" with size 2
    // and "Arial" with size 12 would begin with the same key.
    std::string key = font.Name + '\x1f' + std::to_string(font.Size) + '\x1f' + std::to_string(font.Styles);
    auto& cache = FGlyphs[key];
    auto it = cache.find(code);
    if (it != cache.end()) return it->second;
    Glyph g;
    const QFont qf = MakeQFont(font);
    const QFontMetrics fm(qf);
    const QString s = QString::fromUcs4(&code, 1);
    const QRect br = fm.boundingRect(s);
    g.advance = fm.horizontalAdvance(s);
    // Characters without ink, such as a space, keep an empty bitmap and only their advance.
    if (br.width() > 0 && br.height() > 0) {
        // One spare pixel on each side leaves room for smoothed edges that reach past the bounding
        // box.
        const int pad = 1;
        QImage img(br.width() + 2 * pad, br.height() + 2 * pad, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        {
            QPainter p(&img);
            p.setFont(qf);
            p.setPen(Qt::white);
            // Moves the ink box to (pad, pad): with left = -1 and top = -10, the text starts at x
            // = 2 with its base line at y = 11.
            p.drawText(pad - br.left(), pad - br.top(), s);
        }
        g.width = img.width();
        g.height = img.height();
        g.left = br.left() - pad;
        // QRect's bottom is the last row inside the box, hence the + 1: with bottom = 2 the rows
        // 0, 1 and 2 lie below the base line, and with the padding that makes 4.
        g.descent = br.bottom() + 1 + pad; // rows of the bitmap below the base line
        g.alpha.resize(size_t(g.width) * size_t(g.height));
        for (int row = 0; row < g.height; ++row) {
            // Rows are stored from the bottom up, because glDrawPixels draws upwards from the
            // raster position.
            const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(g.height - 1 - row));
            for (int col = 0; col < g.width; ++col)
                g.alpha[size_t(row) * size_t(g.width) + size_t(col)] = uint8_t(qAlpha(line[col]));
        }
    }
    return cache.emplace(code, std::move(g)).first->second;
}

// Draws the glyphs along a base line that starts at (x, y), moving GL's raster position from one
// to the next. The start must lie inside the view volume, or GL marks the raster position invalid
// and ignores the drawing.
void TGLCanvas::DrawText(const std::u32string& text, int x, int y, const TGLFont& font) {
    if (text.empty() || !HasContext()) return;
    const TColorVector& c = font.ColorVector();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glColor4f(c.r, c.g, c.b, c.a);
    glRasterPos2i(x, y);
    // Coverage bitmaps become the font colour through the pixel transfer biases.
    glPixelTransferf(GL_RED_BIAS, c.r);
    glPixelTransferf(GL_GREEN_BIAS, c.g);
    glPixelTransferf(GL_BLUE_BIAS, c.b);
    // Alpha-only pixels have zero red, green and blue, so the biases supply the whole colour. The
    // scale fades the coverage: a byte of 128 in a font colour with alpha 0.5 gives about 0.25.
    glPixelTransferf(GL_ALPHA_SCALE, c.a);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Taken from GL itself and restored after the loop, since the glyph edges need blending
    // whatever the caller has set.
    const GLboolean blend = glIsEnabled(GL_BLEND);
    glEnable(GL_BLEND);
    for (char32_t code : text) {
        const Glyph& g = GlyphFor(font, code);
        if (!g.alpha.empty()) {
            // An empty bitmap draws nothing and only moves the raster position. With left 1,
            // descent 4 and advance 9 this moves by (1, -4) and the call after the drawing by (8,
            // 4), together (9, 0), so the next glyph starts on the base line.
            glBitmap(0, 0, 0, 0, float(g.left), float(-g.descent), nullptr);
            glDrawPixels(g.width, g.height, GL_ALPHA, GL_UNSIGNED_BYTE, g.alpha.data());
            glBitmap(0, 0, 0, 0, float(g.advance - g.left), float(g.descent), nullptr);
        } else {
            glBitmap(0, 0, 0, 0, float(g.advance), 0, nullptr);
        }
    }
    if (!blend) glDisable(GL_BLEND);
    // Pixel transfer settings also act on texture uploads, so leaving them set would tint the next
    // picture.
    glPixelTransferf(GL_RED_BIAS, 0);
    glPixelTransferf(GL_GREEN_BIAS, 0);
    glPixelTransferf(GL_BLUE_BIAS, 0);
    glPixelTransferf(GL_ALPHA_SCALE, 1);
    GLColor(FPen.color);
    glPopMatrix();
}

ICanvas& TGLCanvas::TextOut(const std::string& text, int x, int y, TGLFont* font) {
    DrawText(DecodeUtf8(text), x, y, font ? *font : *FDefaultFont);
    return *this;
}

// Adds up the same advances that DrawText moves by, so the result matches the drawn length. It
// needs no GL context, and an empty string gives 0.
int TGLCanvas::TextWidth(const std::string& text, TGLFont* font) {
    int w = 0;
    for (char32_t code : DecodeUtf8(text)) w += GlyphFor(font ? *font : *FDefaultFont, code).advance;
    return w;
}

// Bytes of 128 and above are left out, so each multi-byte UTF-8 character vanishes without a gap.
ICanvas& TGLCanvas::TextOutASCII(const std::string& text, int x, int y, TGLFont* font) {
    std::u32string ascii;
    for (char ch : text)
        if (static_cast<unsigned char>(ch) < 128) ascii.push_back(static_cast<char32_t>(ch));
    DrawText(ascii, x, y, font ? *font : *FDefaultFont);
    return *this;
}

// Returns a new texture that is still bound; the caller has to delete it. Only level 0 is
// uploaded, so filter must not be one of the mipmap filters. The picture must hold four bytes for
// each pixel, which the callers test with Drawable.
unsigned TGLCanvas::BuildTexture4(const RgbaImage& bmp, unsigned filter) {
    GLuint id = 0;
    glGenTextures(1, &id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(filter));
    // Row 0 of the picture is its top: upload bottom row first so t = 0 is the lower edge.
    const size_t rowBytes = size_t(bmp.width) * 4;
    std::vector<uint8_t> flipped(bmp.pixels.size());
    // With a height of 3, target row 0 takes source row 2, row 1 stays in place and row 2 takes
    // source row 0.
    for (int r = 0; r < bmp.height; ++r)
        std::copy_n(bmp.pixels.data() + size_t(bmp.height - 1 - r) * rowBytes, rowBytes,
                    flipped.data() + size_t(r) * rowBytes);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, bmp.width, bmp.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 flipped.data());
    return id;
}

namespace {
// Accepts a picture only if it is present, not empty and has enough bytes for its size, so that
// the copy in BuildTexture4 stays inside the pixel data.
bool Drawable(const RgbaImage* b) {
    return b && !b->empty() && b->pixels.size() >= size_t(b->width) * size_t(b->height) * 4;
}

void Rect2D(double x, double y, double z, double w, double h) {
    glBegin(GL_QUADS);
    glTexCoord2d(0, 1);
    glVertex3d(x, y + h, z);
    glTexCoord2d(0, 0);
    glVertex3d(x, y, z);
    glTexCoord2d(1, 0);
    glVertex3d(x + w, y, z);
    glTexCoord2d(1, 1);
    glVertex3d(x + w, y + h, z);
    glEnd();
}

void Quad3D(const std::array<TexVertex3D, 4>& q) {
    glBegin(GL_QUADS);
    for (const auto& v : q) {
        glTexCoord2d(v.s, v.t);
        glVertex3d(v.x, v.y, v.z);
    }
    glEnd();
}
} // namespace

ICanvas& TGLCanvas::DrawBitmapTex(const RgbaImage* bmp, double x, double y, double z, double w, double h,
                                  bool coarse) {
    if (!Drawable(bmp) || !HasContext()) return *this;
    // Under GL's default modulate mode the texture is multiplied by the current colour, so white
    // shows the picture unchanged.
    glColor4f(1, 1, 1, 1);
    // Blending is off, so the picture replaces what lies below it whatever its alpha.
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    GLuint id = BuildTexture4(*bmp, coarse ? GL_NEAREST : GL_LINEAR);
    glBegin(GL_QUADS);
    glTexCoord2d(0, 0);
    glVertex3d(x, y, z);
    glTexCoord2d(1, 0);
    glVertex3d(x + w, y, z);
    glTexCoord2d(1, 1);
    glVertex3d(x + w, y + h, z);
    glTexCoord2d(0, 1);
    glVertex3d(x, y + h, z);
    glEnd();
    // The texture lives only for this call, so each call uploads the picture again.
    glDeleteTextures(1, &id);
    glDisable(GL_TEXTURE_2D);
    // Passing the stored flag back restores the blending the caller had chosen.
    SetBlendState(FBlend);
    GLColor(FPen.color);
    return *this;
}

// Draws the first picture opaque and lays the other two over it by their alpha. Without a usable
// first picture nothing is drawn, while a missing second or third is just left out.
ICanvas& TGLCanvas::Draw3BlendBitmapTex(const RgbaImage* bmp1, const RgbaImage* bmp2, const RgbaImage* bmp3,
                                        double x, double y, double z, double w, double h, bool coarse) {
    if (!Drawable(bmp1) || !HasContext()) return *this;
    if (!Drawable(bmp2)) bmp2 = nullptr;
    if (!Drawable(bmp3)) bmp3 = nullptr;
    glColor4f(1, 1, 1, 1);
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    const GLuint filter = coarse ? GL_NEAREST : GL_LINEAR;
    GLuint t1 = BuildTexture4(*bmp1, filter);
    GLuint t2 = bmp2 ? BuildTexture4(*bmp2, filter) : 0;
    // The third picture is smoothed even when coarse is set.
    GLuint t3 = bmp3 ? BuildTexture4(*bmp3, GL_LINEAR) : 0;
    glBindTexture(GL_TEXTURE_2D, t1);
    Rect2D(x, y, z, w, h);
    // The overlays use the same corners as the first picture and so produce the same depth. With
    // the depth test on, GL_LESS would reject them, while GL_EQUAL lets them through only where
    // the first layer is visible.
    glDepthFunc(GL_EQUAL);
    for (GLuint t : {t2, t3}) {
        if (!t) continue;
        glEnable(GL_BLEND);
        // An overlay value of 1.0 with alpha 0.25 over 0.4 gives 0.25 + 0.3 = 0.55.
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glBindTexture(GL_TEXTURE_2D, t);
        Rect2D(x, y, z, w, h);
    }
    glDepthFunc(GL_LESS);
    for (GLuint t : {t1, t2, t3})
        if (t) glDeleteTextures(1, &t);
    glDisable(GL_TEXTURE_2D);
    SetBlendState(FBlend);
    GLColor(FPen.color);
    return *this;
}

ICanvas& TGLCanvas::Draw3BlendBitmapTex3D(const RgbaImage* bmp1, const RgbaImage* bmp2, const RgbaImage* bmp3,
                                          double x, double y, double z, double x1, double y1, double z1) {
    if (!Drawable(bmp1) || !HasContext()) return *this;
    std::array<TexVertex3D, 4> quad;
    // The corners and texture coordinates come from the two given points. If they yield no plane,
    // nothing is drawn, but the textures are still deleted and the state restored below.
    const bool plane = BlendPlaneQuad(x, y, z, x1, y1, z1, quad);
    if (!Drawable(bmp2)) bmp2 = nullptr;
    if (!Drawable(bmp3)) bmp3 = nullptr;
    glColor4f(1, 1, 1, 1);
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    GLuint t1 = BuildTexture4(*bmp1, GL_LINEAR);
    GLuint t2 = bmp2 ? BuildTexture4(*bmp2, GL_LINEAR) : 0;
    GLuint t3 = bmp3 ? BuildTexture4(*bmp3, GL_LINEAR) : 0;
    if (plane) {
        glBindTexture(GL_TEXTURE_2D, t1);
        Quad3D(quad);
        glDepthFunc(GL_EQUAL);
        for (GLuint t : {t2, t3}) {
            if (!t) continue;
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glBindTexture(GL_TEXTURE_2D, t);
            Quad3D(quad);
        }
    }
    glDepthFunc(GL_LESS);
    for (GLuint t : {t1, t2, t3})
        if (t) glDeleteTextures(1, &t);
    glDisable(GL_TEXTURE_2D);
    SetBlendState(FBlend);
    GLColor(FPen.color);
    return *this;
}

namespace {
// Leaves one pushed matrix that the caller has to pop. The shift acts on the object first, then
// the turns about z, y and x, so the object swings round the origin: X = 1 with RotZ = 90 puts its
// centre at (0, 1, 0).
void Place(double X, double Y, double Z, double RotX, double RotY, double RotZ) {
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glPushMatrix();
    glRotated(RotX, 1, 0, 0);
    glRotated(RotY, 0, 1, 0);
    glRotated(RotZ, 0, 0, 1);
    glTranslated(X, Y, Z);
}
} // namespace

void DrawBox(ICanvas& Canvas, double X, double Y, double Z, double SizeX, double SizeY, double SizeZ,
             double RotX, double RotY, double RotZ, ARGB FillColor, ARGB LineColor) {
    Canvas.SetPenWidth(2);
    Place(X, Y, Z, RotX, RotY, RotZ);
    const double hx = SizeX / 2, hy = SizeY / 2, hz = SizeZ / 2;
    // The first pass fills the faces and the second draws their edges in the line colour over
    // them.
    for (int pass = 0; pass < 2; ++pass) {
        Canvas.SetPenColor(pass == 0 ? FillColor : LineColor);
        glPolygonMode(GL_FRONT_AND_BACK, pass == 0 ? GL_FILL : GL_LINE);
        // Five pairs of corners run round the four sides; the last pair repeats the first to close
        // the ring. The two ends across z follow as separate quads.
        glBegin(GL_QUAD_STRIP);
        glNormal3d(0, 1, 0);
        glVertex3d(-hx, hy, -hz);
        glVertex3d(-hx, hy, hz);
        glVertex3d(hx, hy, -hz);
        glVertex3d(hx, hy, hz);
        glNormal3d(1, 0, 0);
        glVertex3d(hx, -hy, -hz);
        glVertex3d(hx, -hy, hz);
        glNormal3d(0, -1, 0);
        glVertex3d(-hx, -hy, -hz);
        glVertex3d(-hx, -hy, hz);
        glNormal3d(-1, 0, 0);
        glVertex3d(-hx, hy, -hz);
        glVertex3d(-hx, hy, hz);
        glEnd();
        glBegin(GL_QUADS);
        glNormal3d(0, 0, -1);
        glVertex3d(-hx, -hy, -hz);
        glVertex3d(-hx, hy, -hz);
        glVertex3d(hx, hy, -hz);
        glVertex3d(hx, -hy, -hz);
        glNormal3d(0, 0, 1);
        glVertex3d(-hx, -hy, hz);
        glVertex3d(-hx, hy, hz);
        glVertex3d(hx, hy, hz);
        glVertex3d(hx, -hy, hz);
        glEnd();
    }
    glPopMatrix();
}

// The body runs from its base at (X, Y, Z) for Length, so the point is the middle of the base and
// not of the whole. By default it points along +z; AlongX turns it to +x and wins if both flags
// are set, and AlongY turns it to -y.
void DrawCylinder(double X, double Y, double Z, double Radius, double Length, double RotX, double RotY,
                  double RotZ, ARGB Color, ARGB CapColor, bool AlongX, bool AlongY) {
    GLColor(ARGBToColorVector(Color));
    GLUquadric* q = gluNewQuadric();
    Place(X, Y, Z, RotX, RotY, RotZ);
    if (AlongX)
        glRotated(90, 0, 1, 0);
    else if (AlongY)
        glRotated(90, 1, 0, 0);
    // gluNewQuadric returns null when memory runs out; the solid is then skipped, but the matrix
    // pushed by Place is still popped.
    if (q) {
        gluCylinder(q, Radius, Radius, Length, 100, 20);
        // The half turn makes the disk that closes the base face outwards, away from the body.
        glRotated(180, 1, 0, 0);
        gluDisk(q, 0, Radius, 100, 20);
        gluDeleteQuadric(q);
    }
    GLColor(ARGBToColorVector(CapColor));
    glPopMatrix();
}

void DrawSphere(double X, double Y, double Z, double Radius, int Divisions, double CutFraction) {
    // Written as a negated comparison so that a radius that is not a number is refused too; the
    // division below needs Divisions above zero.
    if (!(Radius > 0) || Divisions <= 0) return;
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    // The angle step in both directions: 10 divisions give 18 degrees, so 10 bands from pole to
    // pole and 20 columns round the axis.
    const double g = 3.14159265358979323846 / Divisions;
    const SphereBands bands = SphereBandRange(Divisions, CutFraction);
    // Each band is one strip, and CutFraction narrows the range of bands. If last is below first,
    // nothing is drawn.
    for (int i = bands.first; i <= bands.last; ++i) {
        glBegin(GL_TRIANGLE_STRIP);
        // The loop includes 2 * Divisions, a full turn, so the strip ends where it began and
        // leaves no seam.
        for (int j = 0; j <= 2 * Divisions; ++j) {
            const double phi = j * g;
            // The two angles give the upper and lower edge of the band in turn, as a triangle
            // strip needs. On a unit sphere the direction is also the normal, so it is used for
            // both.
            for (double theta : {i * g, (i + 1) * g}) {
                const double nx = std::cos(phi) * std::sin(theta), ny = std::sin(phi) * std::sin(theta),
                             nz = std::cos(theta);
                glNormal3d(nx, ny, nz);
                glVertex3d(X + Radius * nx, Y + Radius * ny, Z + Radius * nz);
            }
        }
        glEnd();
    }
}

} // namespace voren::views
