#pragma once
// The view panel widgets: the captioned container of a view, the OpenGL
// panel base that hosts a Qt-free panel core, and the slice panel.
#include "model/Messages.h"
#include "views/SliceView.h"
#include "views/ViewPanel.h"
#include "views/ui/GLCanvas.h"

#include <QCursor>
#include <QFrame>
#include <QOpenGLWidget>

#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QToolButton;

namespace voren::views {

// The zoom tool's cursor: a magnifier with a plus.
QCursor ZoomCursor();

struct ColorCheck {
    QCheckBox* chbox = nullptr;
    QFrame* Shape = nullptr; // the colour swatch
    QString Short;           // the caption where the bar is too narrow for the whole one
};
using ChkbList = std::array<ColorCheck, 4>;

// The captioned container of one view: a thin caption bar holding the view's
// small controls. A press anywhere on it sends 1044 with flag 2.
class TOGLParentPanel : public QFrame {
public:
    TOGLParentPanel(QWidget* parent, int tag0, const QString& caption0, QComboBox* cb0 = nullptr,
                    const ChkbList* cblist0 = nullptr, QToolButton* sb0 = nullptr, QToolButton* sb1 = nullptr,
                    QToolButton* sb2 = nullptr, QLabel* leg0 = nullptr);

    QComboBox* cb = nullptr;
    QToolButton* sb = nullptr;
    QToolButton* sbl = nullptr;
    QToolButton* sbr = nullptr;
    ChkbList CbList{};
    QLabel* leg = nullptr;
    bool Hidden = false;
    VORENNotifyProc OnMouseAction;
    int Tag = 0;
    QString Caption;

    // The caption in the active (true) or the inactive colour.
    void DoFocus(bool s);
    bool Focused() const { return focused_; }
    // Places the controls in the caption bar.
    void PlaceControls();

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    void PlaceChecks(int left, int right);
    bool focused_ = false;
    std::array<QString, 4> captions_; // the check boxes' whole captions
};

// The OpenGL panel base: a QOpenGLWidget with its canvas, hosting a Qt-free
// panel core that keeps the state and draws. It fills its parent with the
// margins that keep the parent's caption bar visible.
class TOGLPanel : public QOpenGLWidget, public virtual IViewPanel {
public:
    TOGLPanel(QWidget* parent, int child0, bool thickcaption, PanelBase& core);
    ~TOGLPanel() override;

    // IViewPanel
    void Initialize() override { core_.Initialize(); }
    void Clean() override { core_.Clean(); }
    void SetDoseWindow(double low, double hi, bool iso) override { core_.SetDoseWindow(low, hi, iso); }
    void SetCTWindow(double wc, double ww, bool windflag, bool addflg) override {
        core_.SetCTWindow(wc, ww, windflag, addflg);
    }
    PanelState& State() override { return core_.State(); }
    void Repaint() override { update(); }

    PanelBase& Core() { return core_; }
    TGLCanvas& Canvas() { return canvas_; }
    int TopMargin() const { return top_; }

protected:
    void paintGL() override;
    void resizeGL(int w, int h) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void FitToParent();
    PanelBase& core_;
    TGLCanvas canvas_;
    int top_;
};

struct SliceViewHolder {
    SliceView view_;
};

// The slice panel: one plane with CT, dose, structures, cross-hair, overlay
// text, orientation marker and field projections.
class TOGLDisplayPanel : private SliceViewHolder, public TOGLPanel, public ISlicePanel {
public:
    TOGLDisplayPanel(QWidget* parent, int child0);

    void SetImage(bool chgScr) override { view_.SetImage(chgScr); }
    void SetImageViewPort(double L0, double T0, double W0, double H0) override {
        view_.SetImageViewPort(L0, T0, W0, H0);
    }
    SliceFields& Slice() override { return view_.Slice(); }
    SliceView& View() { return view_; }
};

} // namespace voren::views
