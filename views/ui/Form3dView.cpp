/*
 * Shows a cube of bytes as blended slices through one 3-D texture, in a fixed-size dialog. The
 * dialog owns the model and the file path; the canvas only refers to the model and lives from a
 * show event to the next hide or close. Qt calls initializeGL once the canvas has a context, which
 * loads the texture, prepares the model and fills the vertex buffer. Each paint sets the view
 * again, cuts new slices if the model reports a turn, and draws the buffer. Mouse events go to the
 * model, and a move that turns it asks for a repaint.
 */
#include "views/ui/Form3dView.h"

#include "model/ui/SlotGuard.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QVBoxLayout>

namespace voren::views {

// ---- the view

TView3DCanvas::TView3DCanvas(QWidget* parent, View3DModel& model, std::filesystem::path volumeFile)
    : QOpenGLWidget(parent), model_(model), file_(std::move(volumeFile)) {
    setObjectName("View3DCanvas");
    // The format must be set before the widget gets its context. The compatibility profile is
    // needed because the painting uses matrix stacks, texture generation and texture environments,
    // which the core profile lacks.
    QSurfaceFormat f = format();
    f.setProfile(QSurfaceFormat::CompatibilityProfile);
    f.setDepthBufferSize(24);
    f.setStencilBufferSize(8);
    setFormat(f);
}

TView3DCanvas::~TView3DCanvas() {
    ReleaseGL();
}

// May be called repeatedly: the first full pass clears ready_, and later calls return at once. The
// context is made current because GL names can only be deleted in a context that owns them.
void TView3DCanvas::ReleaseGL() {
    if (!ready_ || !context()) return;
    makeCurrent();
    if (volumeVAO_) glDeleteVertexArrays(1, &volumeVAO_);
    if (volumeVBO_) glDeleteBuffers(1, &volumeVBO_);
    if (textureID_) glDeleteTextures(1, &textureID_);
    volumeVAO_ = volumeVBO_ = textureID_ = 0;
    doneCurrent();
    ready_ = false;
}

void TView3DCanvas::initializeGL() {
    model::SlotGuard([&] {
        if (!initializeOpenGLFunctions()) return; // no 3.x entry points: the view stays empty
        LoadVolumeTexture();
        model_.Init();
        // SetupView reads the distance and angles, so it follows the model's Init; UploadSlices
        // writes into the buffer that SetupBuffers creates, so it comes last.
        SetupView();
        SetupBuffers();
        UploadSlices();
        ready_ = true;
    });
}

void TView3DCanvas::LoadVolumeTexture() {
    std::vector<uint8_t> data;
    if (!ReadRawVolume(file_, data)) return; // no texture; the slices are still drawn
    glEnable(GL_TEXTURE_3D);
    glGenTextures(1, &textureID_);
    glBindTexture(GL_TEXTURE_3D, textureID_);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_BASE_LEVEL, 0);
    // Limits the mipmap chain to levels 0 to 4; a side of 256 gives 256, 128, 64, 32 and 16.
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAX_LEVEL, 4);
    // The density is the opacity of white.
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_SWIZZLE_R, GL_ONE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_SWIZZLE_G, GL_ONE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_SWIZZLE_B, GL_ONE);
    // Alpha is read from the single stored channel, so a byte of 128 samples as white with an
    // alpha of about 0.5.
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_SWIZZLE_A, GL_RED);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // GL reads VolumeSide cubed bytes here, so data must hold at least that many.
    glTexImage3D(GL_TEXTURE_3D, 0, GL_R8, VolumeSide, VolumeSide, VolumeSide, 0, GL_RED, GL_UNSIGNED_BYTE,
                 data.data());
    glGenerateMipmap(GL_TEXTURE_3D);
    glBindTexture(GL_TEXTURE_3D, 0);
    glDisable(GL_TEXTURE_3D);
}

void TView3DCanvas::SetupBuffers() {
    glGenVertexArrays(1, &volumeVAO_);
    glGenBuffers(1, &volumeVBO_);
    glBindVertexArray(volumeVAO_);
    glBindBuffer(GL_ARRAY_BUFFER, volumeVBO_);
    // Reserves the largest size once, without contents; UploadSlices then overwrites only the
    // front part.
    glBufferData(GL_ARRAY_BUFFER, slicing::BufferVertices * GLsizeiptr(sizeof(TGLVectorf3)), nullptr,
                 GL_DYNAMIC_DRAW);
    // No shader program is used: in the compatibility profile attribute 0 serves as the vertex
    // position, so the fixed pipeline reads these tightly packed float triples as vertices.
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    glBindVertexArray(0);
}

void TView3DCanvas::UploadSlices() {
    const auto& v = model_.vTextureSlices;
    glBindBuffer(GL_ARRAY_BUFFER, volumeVBO_);
    if (!v.empty()) glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(v.size() * sizeof(TGLVectorf3)), v.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// The last call acts on a vertex first: turn about y, then about x, then shift by dist. With rY =
// 90, rX = 0 and dist = -2, the point (1, 0, 0) goes to (0, 0, -1) and then to (0, 0, -3).
void TView3DCanvas::SetupView() {
    // The rotation stays on the model-view, so the drawing shows the turned volume.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(0, 0, static_cast<GLfloat>(model_.dist));
    glRotatef(static_cast<GLfloat>(model_.rX), 1, 0, 0);
    glRotatef(static_cast<GLfloat>(model_.rY), 0, 1, 0);
    model_.SetupView();
}

void TView3DCanvas::paintGL() {
    model::SlotGuard([&] {
        // Reset first, so that a paint that stops early reports no vertices.
        drawn_ = 0;
        // The context's own functions work even if initializeGL stopped before the 3.3 functions
        // were set up, so the background is still cleared in that case.
        QOpenGLFunctions* f = context()->functions();
        f->glClearColor(0.5f, 0.5f, 1.0f, 1.0f);
        f->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        if (!ready_) return;
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        SetupView();
        // Without a turn the buffer still holds the slices of the last upload, and they are drawn
        // again as they are.
        if (model_.viewRotated) {
            model_.Slice();
            UploadSlices();
        }
        // White leaves the texture's values unchanged when the two are multiplied below.
        glColor4f(1, 1, 1, 1);
        glEnable(GL_BLEND);
        // The frame's own alpha stays 1, so that the widget composes opaque.
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
        if (textureID_) {
            // Texture coordinates from the position: s, t, r = x, y, z + 0.5.
            const GLfloat planes[3][4] = {{1, 0, 0, 0.5f}, {0, 1, 0, 0.5f}, {0, 0, 1, 0.5f}};
            const GLenum coords[3] = {GL_S, GL_T, GL_R};
            const GLenum gens[3] = {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R};
            // Object-linear generation uses the vertex before the model-view matrix, so the
            // texture turns with the volume. The vertex (-0.5, 0, 0.5) gets the coordinates (0,
            // 0.5, 1).
            for (int i = 0; i < 3; ++i) {
                glTexGeni(coords[i], GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
                glTexGenfv(coords[i], GL_OBJECT_PLANE, planes[i]);
                glEnable(gens[i]);
            }
            glEnable(GL_TEXTURE_3D);
            glBindTexture(GL_TEXTURE_3D, textureID_);
            // Combine, not modulate: modulate takes the alpha of a red-only texture from the fragment.
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
            for (GLenum mode : {GL_COMBINE_RGB, GL_COMBINE_ALPHA}) glTexEnvi(GL_TEXTURE_ENV, mode, GL_MODULATE);
            glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_RGB, GL_PRIMARY_COLOR);
            glTexEnvi(GL_TEXTURE_ENV, GL_SRC1_RGB, GL_TEXTURE);
            glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_ALPHA, GL_PRIMARY_COLOR);
            glTexEnvi(GL_TEXTURE_ENV, GL_SRC1_ALPHA, GL_TEXTURE);
        }
        glBindVertexArray(volumeVAO_);
        // The count is capped at the storage reserved in SetupBuffers, so the draw never reads
        // past the buffer.
        const int n = static_cast<int>(std::min<size_t>(model_.vTextureSlices.size(), slicing::BufferVertices));
        if (n > 0) glDrawArrays(GL_TRIANGLES, 0, n);
        drawn_ = n;
        glBindVertexArray(0);
        if (textureID_) {
            glBindTexture(GL_TEXTURE_3D, 0);
            glDisable(GL_TEXTURE_3D);
            for (GLenum g : {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R}) glDisable(g);
        }
        glDisable(GL_BLEND);
    });
}

void TView3DCanvas::mousePressEvent(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    model::SlotGuard([&] { model_.MouseDown(p.x(), p.y(), e->button() == Qt::LeftButton); });
}

// The flag starts false and is set only by the model's answer, so a move that turns nothing costs
// no repaint.
void TView3DCanvas::mouseMoveEvent(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    bool turned = false;
    model::SlotGuard([&] { turned = model_.MouseMove(p.x(), p.y()); });
    if (turned) update();
}

void TView3DCanvas::mouseReleaseEvent(QMouseEvent*) {
    model::SlotGuard([&] { model_.MouseUp(); });
}

// ---- the window

TForm3dView::TForm3dView(QWidget* parent, std::filesystem::path volumeFile)
    : QDialog(parent), file_(std::move(volumeFile)) {
    setObjectName("Form3dView");
    setWindowTitle("Form3dView");
    setFixedSize(667, 619);
    // showEvent reaches this layout through layout(), so it has to exist before the first showing.
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
}

// The canvas must go here: it refers to model_, which is destroyed before the QWidget base would
// delete its children.
TForm3dView::~TForm3dView() {
    Release();
}

// The null test keeps the present canvas if another show event arrives without a hide between
// them.
void TForm3dView::showEvent(QShowEvent* e) {
    if (!canvas_) {
        canvas_ = new TView3DCanvas(this, model_, file_);
        layout()->addWidget(canvas_);
    }
    QDialog::showEvent(e);
}

void TForm3dView::closeEvent(QCloseEvent* e) {
    Release();
    QDialog::closeEvent(e);
}

// Hiding need not come with a close event, so the canvas is released here too. After a close the
// second Release finds a null pointer and does nothing.
void TForm3dView::hideEvent(QHideEvent* e) {
    Release();
    QDialog::hideEvent(e);
}

// The GL objects go first, while the canvas is still whole; the null pointer then lets showEvent
// build a new canvas.
void TForm3dView::Release() {
    if (!canvas_) return;
    canvas_->ReleaseGL();
    delete canvas_;
    canvas_ = nullptr;
}

} // namespace voren::views
