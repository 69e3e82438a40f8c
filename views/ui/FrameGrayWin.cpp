/*
 * Ties a histogram chart, two sliders, two spin boxes and a preset menu to one GrayWindowModel.
 * User input is passed to the model, and its Changed callback runs Refresh, which copies the
 * model's state back into the widgets. Refresh blocks their signals, so an update from the model
 * does not come back as user input. An event filter reports mouse presses on the child controls,
 * which the frame's own mouse handlers would not see.
 */
#include "views/ui/FrameGrayWin.h"

#include "views/ui/ColorUtil.h"
#include "views/ui/HistogramBars.h"
#include "model/ui/SlotGuard.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

namespace voren::views {

namespace {
template <class F> void Guarded(F&& f) {
    model::SlotGuard(std::forward<F>(f));
}
} // namespace

TFrameGrayWin::TFrameGrayWin(QWidget* parent) : QWidget(parent) {
    setObjectName("FrameGrayWin");
    setFixedSize(190, 170);
    chart_ = new HistogramBars(this);
    chart_->setGeometry(0, 0, 190, 100);
    auto* panel = new QWidget(this);
    panel->setObjectName("Panel1");
    panel->setGeometry(0, 100, 190, 70);
    auto* l1 = new QLabel("WC:", panel);
    l1->move(4, 8);
    auto* l2 = new QLabel("WW:", panel);
    l2->move(4, 35);
    const auto slider = [&](const char* name, int y) {
        auto* s = new QSlider(Qt::Horizontal, panel);
        s->setObjectName(name);
        s->setGeometry(25, y, 90, 20);
        s->setTickPosition(QSlider::NoTicks);
        s->installEventFilter(this);
        return s;
    };
    const auto spin = [&](const char* name, int y) {
        auto* s = new QSpinBox(panel);
        s->setObjectName(name);
        s->setGeometry(115, y, 60, 22);
        s->setSingleStep(5);
        // valueChanged fires while typing, so entering 120 can report 1, 12 and 120 in turn.
        s->setKeyboardTracking(true);
        s->installEventFilter(this);
        // Clicks on the number go to the inner line edit and not to the spin box, so it needs the
        // filter as well.
        if (QLineEdit* e = s->findChild<QLineEdit*>()) {
            e->setMaxLength(5);
            e->installEventFilter(this);
        }
        return s;
    };
    tbWC_ = slider("tbWC", 6);
    seWC_ = spin("seWC", 7);
    tbWW_ = slider("tbWW", 35);
    seWW_ = spin("seWW", 35);
    connect(tbWC_, &QSlider::valueChanged, this, [this](int v) { Guarded([&] { model_.UserSetTbWC(v); }); });
    connect(tbWW_, &QSlider::valueChanged, this, [this](int v) { Guarded([&] { model_.UserSetTbWW(v); }); });
    connect(seWC_, &QSpinBox::valueChanged, this, [this](int v) { Guarded([&] { model_.UserSetSeWC(v); }); });
    connect(seWW_, &QSpinBox::valueChanged, this, [this](int v) { Guarded([&] { model_.UserSetSeWW(v); }); });
    chart_->OnBarClicked = [this](int bin) { Guarded([&] { model_.ChartClickBar(bin); }); };
    menu_ = new QMenu(this);
    menu_->setObjectName("PopupMenu1");
    for (const CTWindowPreset& p : CTWindowPresets) {
        QAction* a = menu_->addAction(p.menuText);
        a->setObjectName(p.action);
        // The handler runs long after this loop, so it keeps its own copy of the preset's value.
        const CTWinSeg seg = p.seg;
        connect(a, &QAction::triggered, this, [this, seg] { Guarded([&] { model_.SetCTWindow(seg); }); });
    }
    model_.Changed = [this] { Refresh(); };
    // Fills the widgets once by hand, since setting the callback does not call it.
    Refresh();
}

void TFrameGrayWin::Init(TCTVolume* vol, int32_t count0) {
    model_.Init(vol, count0);
    Refresh();
}

void TFrameGrayWin::Refresh() {
    const GrayWindowModel& m = model_;
    const auto set = [](auto* w, const GrayWindowModel::IntControl& c) {
        // The blocker lasts until the end of this call, so neither the range nor the value change
        // reaches the model.
        const QSignalBlocker b(w);
        // The upper end is raised to Min if it lies below, so Min 10 and Max 0 give the range 10
        // to 10. The range is set before the value because setValue clamps to it: 500 would become
        // 99 in an old range of 0 to 99.
        w->setRange(c.Min, std::max(c.Min, c.Max));
        w->setValue(c.Value);
    };
    set(tbWC_, m.tbWC);
    set(tbWW_, m.tbWW);
    set(seWC_, m.seWC);
    set(seWW_, m.seWW);
    std::vector<HistogramBars::Bar> bars;
    bars.reserve(m.Bars.size());
    for (const auto& b : m.Bars) bars.push_back({b.index, b.height, FromTColor(b.color)});
    chart_->SetBars(std::move(bars), m.BinCount());
    if (m.ghCurve)
        chart_->SetLines({{double(m.LimitLow), Qt::red, 2, false},
                          {double(m.LimitHigh), Qt::red, 2, false},
                          {double(m.LimitCentre), Qt::red, 2, true}});
    else
        chart_->SetLines({});
}

// The filter is installed on the sliders, the spin boxes and their line edits, so whatever is not
// a slider here belongs to a spin box. The base class returns false, which lets the event go on to
// the control.
bool TFrameGrayWin::eventFilter(QObject* o, QEvent* e) {
    const bool slider = o == tbWC_ || o == tbWW_;
    if (slider && e->type() == QEvent::MouseButtonPress) Guarded([&] { model_.FrameMouseDown(); });
    if (slider && e->type() == QEvent::MouseButtonRelease) Guarded([&] { model_.FrameMouseUp(); });
    if (!slider && e->type() == QEvent::MouseButtonPress) Guarded([&] { model_.SpinClick(); });
    return QWidget::eventFilter(o, e);
}

// Receives presses that no child accepts, such as those on the bare panel, and treats them like a
// press on a slider.
void TFrameGrayWin::mousePressEvent(QMouseEvent* e) {
    Guarded([&] { model_.FrameMouseDown(); });
    QWidget::mousePressEvent(e);
}

void TFrameGrayWin::mouseReleaseEvent(QMouseEvent* e) {
    Guarded([&] { model_.FrameMouseUp(); });
    QWidget::mouseReleaseEvent(e);
}

// popup returns at once; the choice arrives later through the action's triggered signal.
void TFrameGrayWin::contextMenuEvent(QContextMenuEvent* e) {
    menu_->popup(e->globalPos());
}

} // namespace voren::views
