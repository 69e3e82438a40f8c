#pragma once
// "Form3dView": a raw 256³ byte volume rendered by view-aligned slices of one
// 3-D texture, turned with the left mouse button. Each showing makes its own
// rendering context, texture, vertex array and buffer; closing releases them.
#include "views/VolumeSlicing.h"

#include <QDialog>
#include <QImage>
#include <QOpenGLFunctions_3_3_Compatibility>
#include <QOpenGLWidget>

#include <filesystem>

namespace voren::views {

class TView3DCanvas : public QOpenGLWidget, protected QOpenGLFunctions_3_3_Compatibility {
public:
    TView3DCanvas(QWidget* parent, View3DModel& model, std::filesystem::path volumeFile);
    ~TView3DCanvas() override;

    bool HasTexture() const { return textureID_ != 0; }
    bool Ready() const { return ready_; }
    // Vertices the last paint drew.
    int DrawnVertices() const { return drawn_; }
    // Deletes the texture, the vertex array and the buffer (context made current).
    void ReleaseGL();

protected:
    void initializeGL() override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void LoadVolumeTexture();
    void SetupBuffers();
    void UploadSlices();
    void SetupView();

    View3DModel& model_;
    std::filesystem::path file_;
    GLuint volumeVAO_ = 0, volumeVBO_ = 0, textureID_ = 0;
    bool ready_ = false;
    int drawn_ = 0;
};

class TForm3dView : public QDialog {
public:
    // `volumeFile`: the raw volume (a missing file leaves the slices untextured).
    TForm3dView(QWidget* parent, std::filesystem::path volumeFile);
    ~TForm3dView() override;

    View3DModel& Model() { return model_; }
    // The view of the current showing (null while hidden).
    TView3DCanvas* Canvas() const { return canvas_; }

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void Release();
    View3DModel model_;
    std::filesystem::path file_;
    TView3DCanvas* canvas_ = nullptr;
};

} // namespace voren::views
