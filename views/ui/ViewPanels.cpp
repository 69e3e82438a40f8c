/*
 * Connects Qt widgets to panel cores that know nothing of Qt. The parent panel paints a caption
 * bar, arranges the controls it has adopted and reports presses; the OpenGL panel sits below that
 * bar and follows the parent's size through an event filter. Size, paint and mouse events go down
 * to the core, while repaint and cursor requests come back through two hooks, which are set in the
 * constructor and cleared in the destructor.
 */
#include "views/ui/ViewPanels.h"

#include "model/ui/SlotGuard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>

#include <algorithm>
#include <vector>

namespace voren::views {

QCursor ZoomCursor() {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is handed to the cursor.
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        const auto lens = [&](const QPen& pen) {
            p.setPen(pen);
            p.drawEllipse(QPointF(12, 12), 8, 8);
            p.drawLine(QPointF(18, 18), QPointF(28, 28));
            p.drawLine(QPointF(8, 12), QPointF(16, 12));
            p.drawLine(QPointF(12, 8), QPointF(12, 16));
        };
        // The 4-pixel black pass lies under the 2-pixel white one and leaves an outline of 1 pixel
        // on either side, so the cursor shows on light and dark images. The hot spot (12, 12) is
        // the centre of the lens.
        lens(QPen(Qt::black, 4, Qt::SolidLine, Qt::RoundCap));
        lens(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    }
    return QCursor(pm, 12, 12);
}

// ---- Parent panel ---------------------------------------------------------------------------

TOGLParentPanel::TOGLParentPanel(QWidget* parent, int tag0, const QString& caption0, QComboBox* cb0,
                                 const ChkbList* cblist0, QToolButton* sb0, QToolButton* sb1, QToolButton* sb2,
                                 QLabel* leg0)
    : QFrame(parent), cb(cb0), sb(sb0), sbl(sb1), sbr(sb2), leg(leg0), Tag(tag0), Caption(caption0) {
    setMinimumSize(0, 0);
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(false);
    if (cblist0) CbList = *cblist0;
    // Reparenting makes this panel the owner, so the controls are deleted with it. Absent controls
    // are null and skipped.
    const auto adopt = [this](QWidget* w) {
        if (w) w->setParent(this);
    };
    adopt(cb);
    adopt(sb);
    adopt(sbl);
    adopt(sbr);
    adopt(leg);
    for (size_t i = 0; i < CbList.size(); ++i) {
        adopt(CbList[i].chbox);
        adopt(CbList[i].Shape);
        // Kept before PlaceChecks can put a short caption in its place; otherwise the whole one
        // could not be restored.
        if (CbList[i].chbox) captions_[i] = CbList[i].chbox->text();
    }
    DoFocus(false);
}

void TOGLParentPanel::DoFocus(bool s) {
    focused_ = s;
    update();
}

void TOGLParentPanel::PlaceControls() {
    const int W = width();
    // Controls nobody sized get their natural size before they are placed
    // (placing happens before the first show).
    for (QWidget* w : std::initializer_list<QWidget*>{cb, sb, sbl, sbr, leg})
        if (w && !w->testAttribute(Qt::WA_Resized)) w->adjustSize();
    if (sb) sb->move(W - sb->width() - 3, 5);
    if (cb) {
        cb->move(5, 1);
        // The check boxes are placed only beside a combo box and only if slot 0 is filled.
        if (CbList[0].chbox) PlaceChecks(cb->width(), (sb ? sb->x() : W) - 4);
    }
    if (leg) {
        // Right-aligned before the buttons on the right, never over the combo box.
        int right = sb ? sb->x() : W;
        // Repeats the x that sbl gets further down, because sbl has not been moved yet. With W =
        // 300 and sbl 20 wide that is 200, and the legend ends at 190.
        if (sbl) right = std::min(right, W - 4 * sbl->width() - 20);
        const int left = cb ? cb->x() + cb->width() + 8 : 5;
        leg->move(std::max(left, right - leg->width() - 10), 5);
    }
    if (sbl) {
        // sbr is placed by the width of sbl, so the two buttons should be equally wide.
        if (sbr) sbr->move(W - 3 * sbl->width() - 10, 5);
        sbl->move(W - 4 * sbl->width() - 20, 5);
    }
}

// The check boxes after the combo box of width `left`, left of `right`: at
// steps of 120 pixels where the bar holds them so; else packed one after the
// other, the last ones with their short captions where even that is too wide
// (the whole caption in the hint).
void TOGLParentPanel::PlaceChecks(int left, int right) {
    std::vector<size_t> used;
    for (size_t i = 0; i < CbList.size(); ++i)
        if (CbList[i].chbox) used.push_back(i);
    // Sets one caption and resizes the box, since the layouts below measure its width. A slot
    // without a Short text keeps its whole caption.
    const auto caption = [&](size_t i, bool shortened) {
        QCheckBox* b = CbList[i].chbox;
        const bool s = shortened && !CbList[i].Short.isEmpty();
        b->setText(s ? CbList[i].Short : captions_[i]);
        b->setToolTip(s ? captions_[i] : QString());
        b->adjustSize();
    };
    // Starts from the whole captions each time, so that a panel made wider gets them back.
    for (size_t i : used) caption(i, false);
    bool stepsFit = true;
    for (size_t k = 0; k < used.size(); ++k) {
        const size_t i = used[k];
        // Positions follow the slot number, so an empty slot leaves a gap. With left = 100, box 0
        // starts at 145; at 80 wide it ends at 225, before the swatch of slot 1 at 248, so it
        // fits.
        const int end = left + 120 * int(i) + 45 + CbList[i].chbox->width();
        const int next = k + 1 < used.size() ? left + 120 * int(used[k + 1]) + 28 : right;
        stepsFit = stepsFit && end <= next;
    }
    if (stepsFit) {
        for (size_t i : used) {
            CbList[i].chbox->move(left + 120 * int(i) + 45, 3);
            if (CbList[i].Shape) CbList[i].Shape->move(left + 120 * int(i) + 28, 8);
        }
        return;
    }
    // Each pass shortens one more caption from the end: with 3 boxes, pass 0 shortens none, pass 1
    // the last and pass 3 all. If even that is too wide, the last layout stays.
    for (size_t shortened = 0; shortened <= used.size(); ++shortened) {
        for (size_t k = 0; k < used.size(); ++k) caption(used[k], k + shortened >= used.size());
        int x = left + 12;
        for (size_t i : used) {
            if (CbList[i].Shape) CbList[i].Shape->move(x, 8);
            CbList[i].chbox->move(x + 14, 3);
            // right() is the last pixel inside the box, hence + 1; the 8 is the gap to the next
            // one, taken off again in the check below.
            x = CbList[i].chbox->geometry().right() + 1 + 8;
        }
        if (x - 8 <= right) return;
    }
}

void TOGLParentPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette pal = palette();
    // Fills the whole panel; what the bar and the view leave uncovered remains as a thin border in
    // the focus colour.
    p.fillRect(rect(), focused_ ? pal.color(QPalette::Active, QPalette::Highlight) : pal.color(QPalette::Mid));
    p.fillRect(QRect(QPoint(4, 1), QPoint(width() - 4, 24)), pal.color(QPalette::Light).darker(250));
    if (!cb) {
        p.setPen(pal.color(QPalette::WindowText));
        p.drawText(QRect(5, 3, width() - 10, 18), Qt::AlignLeft | Qt::AlignVCenter, Caption);
    }
}

void TOGLParentPanel::resizeEvent(QResizeEvent* e) {
    QFrame::resizeEvent(e);
    PlaceControls();
}

void TOGLParentPanel::mousePressEvent(QMouseEvent* e) {
    if (OnMouseAction) model::SlotGuard([&] { OnMouseAction(MakeVorenMessage(msg::MouseDown, 2, Tag)); });
    QFrame::mousePressEvent(e);
}

// ---- GL panel base --------------------------------------------------------------------------

TOGLPanel::TOGLPanel(QWidget* parent, int child0, bool thickcaption, PanelBase& core)
    : QOpenGLWidget(parent), core_(core), canvas_(this), top_(thickcaption ? 23 : 18) {
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    core_.State().Tag = child0;
    // Both hooks capture this, while the core lives on after the widget part is destroyed; the
    // destructor therefore clears them before it calls Clean.
    core_.RepaintHook = [this] { update(); };
    core_.CursorHook = [this](PanelCursor c) {
        if (c == PanelCursor::Zoom)
            setCursor(ZoomCursor());
        else
            unsetCursor();
    };
    if (parent) {
        parent->installEventFilter(this);
        FitToParent();
    }
    // The core gets its size before Initialize, after FitToParent has settled the geometry.
    core_.SetClientSize(width(), height());
    core_.Initialize();
}

TOGLPanel::~TOGLPanel() {
    core_.RepaintHook = nullptr;
    core_.CursorHook = nullptr;
    if (parentWidget()) parentWidget()->removeEventFilter(this);
    core_.Clean();
}

void TOGLPanel::FitToParent() {
    QWidget* p = parentWidget();
    if (!p) return;
    // A parent of 300 x 200 with top_ = 18 gives 298 x 181 at (1, 18), which leaves one pixel free
    // at the left, right and bottom. The clamp keeps a tiny parent from giving negative sizes.
    setGeometry(1, top_, std::max(0, p->width() - 2), std::max(0, p->height() - top_ - 1));
}

bool TOGLPanel::eventFilter(QObject* o, QEvent* e) {
    if (o == parentWidget() && e->type() == QEvent::Resize) FitToParent();
    return QOpenGLWidget::eventFilter(o, e);
}

void TOGLPanel::resizeGL(int w, int h) {
    (void)w;
    (void)h;
    // Uses the widget's own size, the same units as the mouse positions passed to the core.
    core_.SetClientSize(width(), height());
}

void TOGLPanel::paintGL() {
    model::SlotGuard([&] {
        core_.SetClientSize(width(), height());
        canvas_.Recreate();
        core_.Paint(canvas_);
    });
}

namespace {
MouseButton ButtonOf(Qt::MouseButton b) {
    // Every button other than left and right, side buttons included, counts as the middle one.
    return b == Qt::LeftButton ? MouseButton::Left : b == Qt::RightButton ? MouseButton::Right : MouseButton::Middle;
}
} // namespace

void TOGLPanel::mousePressEvent(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    // The core gets the press both in widget and in screen coordinates.
    const QPoint g = mapToGlobal(p);
    model::SlotGuard([&] { core_.MouseDown(ButtonOf(e->button()), p.x(), p.y(), g.x(), g.y()); });
}

void TOGLPanel::mouseMoveEvent(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    model::SlotGuard([&] { core_.MouseMove(p.x(), p.y()); });
}

void TOGLPanel::mouseReleaseEvent(QMouseEvent* e) {
    model::SlotGuard([&] { core_.MouseUp(ButtonOf(e->button())); });
}

// ---- Slice panel ------------------------------------------------------------------------------

TOGLDisplayPanel::TOGLDisplayPanel(QWidget* parent, int child0) : TOGLPanel(parent, child0, false, view_) {
    // The base constructor has already given view_ its hooks and client size by this point.
    view_.Initialize();
}

} // namespace voren::views
