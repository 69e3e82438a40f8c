/*
 * Implements a canvas whose draw calls append CanvasCall records to the public list `calls`, in
 * call order. Setters for pen, width, blend, stipple and wireframe add no record; they change
 * member state, and later draw calls copy the parts they need into their own record. A setter
 * therefore has to run before the draw it should affect, and never alters records already made.
 * Most methods return the canvas itself so that calls can be chained.
 */
#include "views/RecordingCanvas.h"

#include <algorithm>

namespace voren {

// A begin inside an open frame is ignored, so it neither adds a second Begin record nor resets the
// line width. Pen colour, stipple, blend and depth slab carry over from the previous frame; only
// the width starts again at 1.
ICanvas& RecordingCanvas::RenderingBegin(TColor background) {
    if (rendering_) return *this;
    rendering_ = true;
    // The factor is 0 until the first frame begins, so from here on SetPenWidth can change the
    // drawn width.
    penWidthFactor_ = 1;
    glWidth_ = 1;
    CanvasCall c = CanvasCall::Of(CanvasCall::Kind::Begin);
    c.color = TColorToColorVector(background, 255);
    calls.push_back(std::move(c));
    return *this;
}

void RecordingCanvas::RenderingEnd() {
    rendering_ = false;
    calls.push_back(CanvasCall::Of(CanvasCall::Kind::End));
}

ICanvas& RecordingCanvas::SetPenColor(ARGB value) {
    pen_.SetPenColor(value);
    return *this;
}

ICanvas& RecordingCanvas::SetPenColorWin(TColor value, uint8_t alpha, bool sync) {
    pen_.SetPenColorWin(value, alpha, sync);
    return *this;
}

ICanvas& RecordingCanvas::SetPenWidth(float value) {
    penWidth_ = value;
    // A product of zero or less leaves the previous drawn width in force. Before the first frame
    // the factor is 0, so even SetPenWidth(3) keeps glWidth_ at 1; inside a frame the same call
    // makes it 3.
    if (value * penWidthFactor_ > 0) glWidth_ = value * penWidthFactor_;
    return *this;
}

// Adds no record itself; it only allows Lines to extend the last one. A new batch can even
// continue the previous batch's record if nothing was recorded in between and the colour is the
// same.
ICanvas& RecordingCanvas::BeginLines() {
    inLines_ = true;
    return *this;
}

// Outside BeginLines/EndLines every segment gets a record of its own. Within a batch, segments
// coloured red, red, blue give two records, with 8 and 4 coordinates.
ICanvas& RecordingCanvas::Lines(float x1, float y1, float x2, float y2) {
    // Consecutive segments of one colour share one record.
    if (calls.empty() || calls.back().kind != CanvasCall::Kind::Lines ||
        !(calls.back().color == pen_.color) || !inLines_) {
        CanvasCall c = CanvasCall::Of(CanvasCall::Kind::Lines);
        c.color = pen_.color;
        c.width = glWidth_;
        calls.push_back(std::move(c));
    }
    // Taken only after the possible push_back, which may reallocate `calls` and would invalidate
    // an earlier reference.
    auto& v = calls.back().coords;
    v.insert(v.end(), {x1, y1, x2, y2});
    return *this;
}

ICanvas& RecordingCanvas::FillPolygon(const TGLPointsF& points) {
    if (points.size() < 3) return *this;
    CanvasCall c = CanvasCall::Of(CanvasCall::Kind::Fill);
    c.color = pen_.color;
    for (const TGLPointF& p : points) c.coords.insert(c.coords.end(), {p.X, p.Y});
    calls.push_back(std::move(c));
    return *this;
}

ICanvas& RecordingCanvas::Begin3D(const View3D& v) {
    CanvasCall c = CanvasCall::Of(CanvasCall::Kind::Begin3D);
    c.coords = {float(v.vx),   float(v.vy),    float(v.vw),  float(v.vh),   float(v.left),
                float(v.right), float(v.bottom), float(v.top), float(v.zNear), float(v.zFar)};
    // The rotations are flattened one after another in the order given, so their sequence can be
    // read back from raw.
    for (const auto& r : v.rotations) c.raw.insert(c.raw.end(), r.begin(), r.end());
    calls.push_back(std::move(c));
    return *this;
}

ICanvas& RecordingCanvas::End3D() {
    // Wireframe ends with the 3D section, so the next one starts with filled polygons unless
    // SetWireframe is called again. Blend and stipple are left as they are.
    wire_ = false;
    calls.push_back(CanvasCall::Of(CanvasCall::Kind::End3D));
    return *this;
}

// Takes a snapshot of pen, width, blend, wireframe and stipple along with the points. Point count
// is not checked, so an empty list is recorded too.
ICanvas& RecordingCanvas::Primitive3D(Prim3D kind, const std::vector<T3DFPoint>& points) {
    CanvasCall c = CanvasCall::Of(CanvasCall::Kind::Prim3D);
    c.layers = static_cast<int>(kind);
    c.color = pen_.color;
    c.width = glWidth_;
    c.blend = blend_;
    c.wire = wire_;
    c.stippleFactor = stippleFactor_;
    c.stipplePattern = stipplePattern_;
    for (const T3DFPoint& p : points) c.raw.insert(c.raw.end(), {p.X, p.Y, p.Z});
    calls.push_back(std::move(c));
    return *this;
}

ICanvas& RecordingCanvas::Points3D(const std::vector<float>& xyz, const std::vector<uint8_t>& rgba,
                                   const std::vector<uint32_t>* order, float size) {
    CanvasCall c = CanvasCall::Of(CanvasCall::Kind::Points3D);
    // A point needs both a full position and a full colour; leftovers are dropped. With 10 floats
    // and 8 colour bytes, n is min(3, 2) = 2.
    const size_t n = std::min(xyz.size() / 3, rgba.size() / 4);
    c.width = size;
    const auto add = [&](size_t i) {
        // Indices from `order` may lie outside the data; those are skipped, while repeated ones
        // are recorded again. With n = 2, the order 1, 5, 1 yields point 1 twice.
        if (i >= n) return;
        c.raw.insert(c.raw.end(), {xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]});
        c.pixels.insert(c.pixels.end(), rgba.begin() + long(4 * i), rgba.begin() + long(4 * i + 4));
    };
    // A null order means all points in storage order; an empty one means no points, which still
    // leaves a record with layers 0.
    if (order)
        for (uint32_t i : *order) add(i);
    else
        for (size_t i = 0; i < n; ++i) add(i);
    // Counted from what was stored, so skipped indices are not included.
    c.layers = static_cast<int>(c.raw.size() / 3);
    calls.push_back(std::move(c));
    return *this;
}

ICanvas& RecordingCanvas::Sphere3D(double x, double y, double z, double radius, int divisions, double cut) {
    CanvasCall c = CanvasCall::Of(CanvasCall::Kind::Solid);
    // Sphere, box and cylinder share the kind Solid; this text is what tells them apart and so how
    // raw is to be read.
    c.text = "sphere";
    c.color = pen_.color;
    c.blend = blend_;
    c.raw = {x, y, z, radius, double(divisions), cut};
    calls.push_back(std::move(c));
    return *this;
}

ICanvas& RecordingCanvas::Box3D(double x, double y, double z, double sx, double sy, double sz, double rx, double ry,
                                double rz, ARGB fill, ARGB line) {
    CanvasCall c = CanvasCall::Of(CanvasCall::Kind::Solid);
    c.text = "box";
    c.color = ARGBToColorVector(fill);
    // The colours follow the geometry as numbers: fill at index 9, line at index 10. The pen plays
    // no part here.
    c.raw = {x, y, z, sx, sy, sz, rx, ry, rz, double(fill), double(line)};
    calls.push_back(std::move(c));
    return *this;
}

ICanvas& RecordingCanvas::Cylinder3D(double x, double y, double z, double radius, double length, double rx,
                                     double ry, double rz, ARGB color, ARGB cap, bool alongX, bool alongY) {
    CanvasCall c = CanvasCall::Of(CanvasCall::Kind::Solid);
    c.text = "cylinder";
    c.color = ARGBToColorVector(color);
    // The two flags are stored last as 1 or 0, at indices 10 and 11.
    c.raw = {x, y, z, radius, length, rx, ry, rz, double(color), double(cap), double(alongX), double(alongY)};
    calls.push_back(std::move(c));
    return *this;
}

// Unlike SetLighting this leaves no record; it shows up in the wire flag of later Primitive3D
// records, until End3D clears it.
ICanvas& RecordingCanvas::SetWireframe(bool on) {
    wire_ = on;
    return *this;
}

ICanvas& RecordingCanvas::SetLighting(int preset, bool on) {
    CanvasCall c = CanvasCall::Of(CanvasCall::Kind::Light);
    c.layers = preset;
    c.fan = on;
    calls.push_back(std::move(c));
    return *this;
}

ICanvas& RecordingCanvas::EndLines() {
    inLines_ = false;
    return *this;
}

ICanvas& RecordingCanvas::FrameRect(int x1, int y1, int x2, int y2) {
    CanvasCall c = CanvasCall::Of(CanvasCall::Kind::FrameRect);
    c.color = pen_.color;
    c.width = glWidth_;
    c.coords = {float(x1), float(y1), float(x2), float(y2)};
    calls.push_back(std::move(c));
    return *this;
}

ICanvas& RecordingCanvas::Polyline(const TGLPointsF& points, int count) {
    // A count beyond the supplied points rejects the whole strip instead of shortening it.
    if (count < 2 || count > static_cast<int>(points.size())) return *this;
    CanvasCall c = CanvasCall::Of(CanvasCall::Kind::Strip);
    c.color = pen_.color;
    c.width = glWidth_;
    for (int i = 0; i < count; ++i) {
        c.coords.push_back(points[static_cast<size_t>(i)].X);
        c.coords.push_back(points[static_cast<size_t>(i)].Y);
    }
    calls.push_back(std::move(c));
    return *this;
}

// The curve is flattened first and recorded by Polyline as a Strip, so it has no kind of its own
// and takes the pen's colour and width from there.
ICanvas& RecordingCanvas::PolyBezier(const TGLPointsF& points, int count) {
    TGLPointsF flat = FlattenPolyBezier(points, count);
    if (flat.size() >= 2) Polyline(flat, static_cast<int>(flat.size()));
    return *this;
}

ICanvas& RecordingCanvas::TextOut(const std::string& text, int x, int y, TGLFont* font) {
    if (text.empty()) return *this;
    CanvasCall c = CanvasCall::Of(CanvasCall::Kind::Text);
    // Text takes its colour from the font, not the pen; a null font means the canvas's default
    // font.
    c.color = (font ? *font : font_).ColorVector();
    c.fontSize = (font ? *font : font_).Size;
    c.coords = {float(x), float(y)};
    c.text = text;
    calls.push_back(std::move(c));
    return *this;
}

ICanvas& RecordingCanvas::TextOutASCII(const std::string& text, int x, int y, TGLFont* font) {
    std::string ascii;
    for (char ch : text)
        if (static_cast<unsigned char>(ch) < 128) ascii += ch;
    return TextOut(ascii, x, y, font);
}

int RecordingCanvas::TextWidth(const std::string& text, TGLFont* font) {
    int chars = 0;
    for (char ch : text)
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++chars; // not a UTF-8 continuation byte
    // Multiplies before dividing, since 6 / 10 alone would be 0 in integers. Three characters at
    // size 12 give 216 / 10, returned as 21.
    return chars * (font ? *font : font_).Size * 6 / 10;
}

ICanvas& RecordingCanvas::DrawBitmapTex(const RgbaImage* bmp, double x, double y, double z, double w,
                                        double h, bool coarse) {
    // Only the placement and the coarse flag are kept, not the image, so the record does not
    // depend on how long the bitmap lives.
    if (!bmp) return *this;
    CanvasCall c = CanvasCall::Of(CanvasCall::Kind::Bitmap);
    c.layers = 1;
    c.coarse = coarse;
    c.coords = {float(x), float(y), float(z), float(w), float(h)};
    calls.push_back(std::move(c));
    return *this;
}

ICanvas& RecordingCanvas::Draw3BlendBitmapTex(const RgbaImage* bmp1, const RgbaImage* bmp2,
                                              const RgbaImage* bmp3, double x, double y, double z, double w,
                                              double h, bool coarse) {
    if (!bmp1) return *this;
    CanvasCall c = CanvasCall::Of(CanvasCall::Kind::Blend);
    // The first picture is required, the other two are optional and independent: with bmp1 and
    // bmp3 alone the count is 2.
    c.layers = 1 + (bmp2 ? 1 : 0) + (bmp3 ? 1 : 0);
    c.coarse = coarse;
    c.coords = {float(x), float(y), float(z), float(w), float(h)};
    calls.push_back(std::move(c));
    return *this;
}

ICanvas& RecordingCanvas::Draw3BlendBitmapTex3D(const RgbaImage* bmp1, const RgbaImage* bmp2,
                                                const RgbaImage* bmp3, double x, double y, double z,
                                                double x1, double y1, double z1) {
    if (!bmp1) return *this;
    CanvasCall c = CanvasCall::Of(CanvasCall::Kind::Blend3D);
    // The corners are written straight into the record; when no quad results, the record is
    // discarded and nothing is added.
    if (!BlendPlaneQuad(x, y, z, x1, y1, z1, c.quad)) return *this;
    c.layers = 1 + (bmp2 ? 1 : 0) + (bmp3 ? 1 : 0);
    calls.push_back(std::move(c));
    return *this;
}

ICanvas& RecordingCanvas::SetDepthSlab(double zNear, double zFar) {
    slab_ = true;
    // Kept as doubles for PolygonOutline3D, while the record holds them as floats.
    zNear_ = zNear;
    zFar_ = zFar;
    CanvasCall c = CanvasCall::Of(CanvasCall::Kind::Slab);
    c.coords = {float(zNear), float(zFar)};
    calls.push_back(std::move(c));
    return *this;
}

ICanvas& RecordingCanvas::ResetProjection() {
    slab_ = false;
    zNear_ = -1;
    zFar_ = 1;
    // A Slab record without coordinates marks the reset.
    calls.push_back(CanvasCall::Of(CanvasCall::Kind::Slab));
    return *this;
}

ICanvas& RecordingCanvas::PolygonOutline3D(const std::vector<T3DFPoint>& points, bool fan) {
    if (points.size() < 3) return *this;
    CanvasCall c = CanvasCall::Of(CanvasCall::Kind::Outline3D);
    c.color = pen_.color;
    c.width = glWidth_;
    c.fan = fan;
    c.stippleFactor = stippleFactor_;
    c.stipplePattern = stipplePattern_;
    for (const T3DFPoint& p : points) c.raw.insert(c.raw.end(), {p.X, p.Y, p.Z});
    // Visible depths: -zFar .. -zNear (the canvas's own projection: -1 .. 1).
    c.coords = SlabOutlineSegments(points, fan, -zFar_, -zNear_);
    calls.push_back(std::move(c));
    return *this;
}

// Stays in force across frames until set again, and is copied only into Prim3D and Outline3D
// records.
ICanvas& RecordingCanvas::SetLineStipple(int32_t factor, uint16_t pattern) {
    stippleFactor_ = factor;
    stipplePattern_ = pattern;
    return *this;
}

} // namespace voren
