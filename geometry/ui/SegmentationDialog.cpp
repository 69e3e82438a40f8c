/*
 * Lets the user split a CT volume's number range into coloured material bands and edit the curve
 * that turns CT numbers into densities, with a live preview of one slice. The dialog and its three
 * chart widgets work on one shared TSegmentation: an input handler changes the model, then Refresh
 * or RefreshCurve rebuilds the tables and repaints. showEvent loads the volume first, and a
 * non-null vol_ marks that this succeeded. The chosen plane is held twice, as CT numbers in
 * oSlice_ and as densities in dSlice_, and the second must be recomputed whenever the plane or the
 * curve changes. Ok saves through the model and closes the dialog if that worked.
 */
#include "geometry/ui/SegmentationDialog.h"

#include "geometry/ui/DicomPreview.h"
#include "geometry/ui/SlabPhantomDialog.h"
#include "model/Format.h"
#include "model/ui/FileFilters.h"
#include "model/ui/Forms.h"
#include "model/ui/SlotGuard.h"
#include "views/ChartRules.h"

#include <QAction>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QSplitter>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace voren::geometry {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// TColor keeps red in the lowest byte, then green, then blue, so 0x0000ff gives pure red. Reading
// it as the usual RRGGBB would swap red and blue.
QColor ToQColor(TColor c) { return QColor(int(c & 0xff), int((c >> 8) & 0xff), int((c >> 16) & 0xff)); }

// Returns the same pointer with its type kept, so a widget or action can be created, named and
// stored in one expression.
template <class W> W* Named(W* w, const char* name) {
    w->setObjectName(name);
    return w;
}

// setFlags replaces the default flags of a new item, which include editing, so a cell can be
// edited only when asked for here.
QTableWidgetItem* Cell(const QString& text, bool editable) {
    auto* item = new QTableWidgetItem(text);
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (editable) f |= Qt::ItemIsEditable;
    item->setFlags(f);
    return item;
}

} // namespace

namespace {

// ---- axis scales

// Ticks of a linear scale from lo to hi at a 1-2-5 step leaving room for labels.
std::vector<double> ScaleTicks(double lo, double hi, double lengthPx, double minPx) {
    // An empty or reversed range, or no room at all, gives the single tick lo. Written with
    // negations, the test also catches NaN.
    if (!(hi > lo) || !(lengthPx > 0)) return {lo};
    // The number of steps that fit, at least 1: 400 px at 50 px per label gives 8, and 30 px gives
    // 1 instead of 0. The next line caps it at 8 however wide the chart is.
    const int most = std::max(1, int(lengthPx / std::max(1.0, minPx)));
    const double step = views::NiceStep(hi - lo, std::min(most, 8));
    return views::AxisTicks(lo, hi, step);
}

QString TickText(double v) {
    // Small fractional values keep decimals and the rest are shown whole: 2.5 takes the pattern
    // "0.0#", while 12.5 and 3 take "0".
    return Q(views::FormatAxisValue(v, std::fabs(v) < 10 && v != std::floor(v) ? "0.0#" : "0"));
}

// The histogram: bars over the top, CT numbers written below them, the
// powers of ten of the (logarithmic) voxel counts at the left inside.
constexpr int HistoScaleH = 16;

// Computes the label boxes without drawing them. paintEvent and HistogramScale both call it, so
// the reported boxes match the painted ones for the same font and size. The CT labels go in first
// and the count labels after them, which the overlap test below relies on.
std::vector<AxisLabel> HistogramLabels(const TSegmentation& m, const QFontMetrics& fm, int w, int h) {
    std::vector<AxisLabel> out;
    if (m.HistoCount.empty() || w <= 0) return out;
    const double lo = m.hMin, hi = m.hMin + m.Range();
    for (double v : ScaleTicks(lo, hi, w, fm.horizontalAdvance("-00000") + 12)) {
        const QString t = TickText(v);
        const int tw = fm.horizontalAdvance(t);
        // Linear position in the widget: with a range of -1000 to 3000 and a width of 400, CT 0
        // lands at x = 100.
        const int x = int((v - lo) / (hi - lo) * w);
        // The label is centred on its tick but pushed inwards at both ends, so the first and last
        // numbers are not cut off.
        out.push_back({t, QRect(std::clamp(x - tw / 2, 0, std::max(0, w - tw)), h - HistoScaleH + 1, tw, fm.height())});
    }
    int64_t top = 1;
    for (int64_t c : m.HistoCount) top = std::max(top, c);
    // Adding 1 before the logarithm gives an empty bin height 0 and a single voxel a visible bar.
    // As top is at least 1, lt is at least log10(2), so the divisions by it are valid.
    const double lt = std::log10(double(top) + 1);
    const int plot = h - HistoScaleH - 4;
    // Powers of ten up to the highest count. With top = 999, lt is 3 and the label 100 sits at
    // log10(101) / 3, about 67% of the plot height.
    for (double c = 1; c <= double(top); c *= 10) {
        const QString t = TickText(c);
        const int y = h - HistoScaleH - int(plot * std::log10(c + 1) / lt);
        const QRect box(3, y - fm.height() / 2, fm.horizontalAdvance(t), fm.height());
        // Larger counts lie higher still, so once one label passes the top edge the rest would
        // too.
        if (box.top() < 0) break;
        // Compares with the last accepted label only. That is enough because the labels climb
        // steadily, and for the first count it is the rightmost CT label.
        if (!out.empty() && out.back().Box.intersects(box)) continue;
        out.push_back({t, box});
    }
    return out;
}

// The calibration chart: the plot box with CT numbers under it and densities at its left.
struct CurveFrame {
    QRect plot;
    // Lower limits for the axis ends. They keep the divisions by cMax and dMax valid when the
    // curve has no points or holds only zeros.
    double cMax = 1, dMax = 0.1;
    std::vector<AxisLabel> labels;
};

// Places the plot box and all its labels. The width of the density labels decides where the plot
// starts, so the density ticks are worked out twice: first for an estimated height to get that
// width, then for the real plot height.
CurveFrame CurveLayout(const TSegmentation& m, const QFontMetrics& fm, int w, int h) {
    CurveFrame f;
    for (int i = 0; i < m.dPoints; ++i) {
        f.cMax = std::max(f.cMax, m.CT[size_t(i)]);
        f.dMax = std::max(f.dMax, m.Density[size_t(i)]);
    }
    const int titleW = fm.height() + 6; // the rotated axis title
    const auto dTicks = [&](int len) { return ScaleTicks(0, f.dMax, len, fm.height() + 6); };
    int labelW = 0;
    // The estimated height differs slightly from the final one, which is enough here because only
    // the widest label text is taken from this pass.
    for (double v : dTicks(h - 44 - fm.height())) labelW = std::max(labelW, fm.horizontalAdvance(TickText(v)));
    const int left = titleW + labelW + 6;
    // The minimum of 10 px each way keeps the plot from getting a zero or negative size in a very
    // small widget.
    f.plot = QRect(left, 20, std::max(10, w - left - 14), std::max(10, h - 24 - 2 * fm.height() - 8));
    for (double v : ScaleTicks(0, f.cMax, f.plot.width(), fm.horizontalAdvance("00000") + 12)) {
        const QString t = TickText(v);
        const int tw = fm.horizontalAdvance(t);
        const int x = f.plot.left() + int(f.plot.width() * v / f.cMax);
        // The label at the right end is moved left so that it ends inside the widget.
        f.labels.push_back({t, QRect(std::min(x - tw / 2, w - tw), f.plot.bottom() + 4, tw, fm.height())});
    }
    for (double v : dTicks(f.plot.height())) {
        const QString t = TickText(v);
        const int tw = fm.horizontalAdvance(t);
        // Screen y grows downwards, so a higher density is subtracted from the bottom edge.
        const int y = f.plot.bottom() - int(f.plot.height() * v / f.dMax);
        f.labels.push_back({t, QRect(f.plot.left() - 4 - tw, y - fm.height() / 2, tw, fm.height())});
    }
    return f;
}

} // namespace

// ---- the histogram, coloured by band

class THistogramView : public QWidget {
public:
    explicit THistogramView(TSegDlg1& dlg) : QWidget(&dlg), dlg_(dlg) {
        setObjectName("hChart");
        // Without tracking, Qt sends move events only while a button is held, and the hover box
        // would not follow the mouse.
        setMouseTracking(true);
        setMinimumHeight(160);
    }
    int Hovered() const { return hovered_; }
    // Turns a mouse x into a bin index, the reverse of the bar positions in paintEvent: with 256
    // bins on 400 px, x = 100 gives bin 64. It returns -1 without a histogram, and an x outside
    // the widget is clamped to the first or last bin.
    int BinAt(int x) const {
        const auto& m = dlg_.Model();
        const int bins = int(m.HistoCount.size());
        if (bins == 0 || width() <= 0) return -1;
        return std::clamp(x * bins / std::max(1, width()), 0, bins - 1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Base));
        const auto& m = dlg_.Model();
        const int bins = int(m.HistoCount.size());
        if (bins == 0) return;
        int64_t top = 1;
        for (int64_t c : m.HistoCount) top = std::max(top, c);
        const double lt = std::log10(double(top) + 1);
        const int base = height() - HistoScaleH; // the bars stand on the scale
        const int h = base - 4;
        for (int b = 0; b < bins; ++b) {
            if (m.HistoCount[size_t(b)] == 0) continue;
            // Grey stays for bins below every segment start. The loop does not stop at a match, so
            // the last segment starting at or below the bin's CT number wins, which is the right
            // band as long as hSegs is ordered by rising StartCT.
            TColor c = 0x808080;
            for (const auto& s : m.hSegs)
                if (s.StartCT <= m.HistoCT[size_t(b)]) c = s.Color;
            // Each bar is at least 1 px wide. With 1000 bins on 400 px many bins round to zero
            // width and would vanish otherwise.
            const int x0 = b * width() / bins, x1 = std::max(x0 + 1, (b + 1) * width() / bins);
            // Must use the same logarithm and the same plot height as HistogramLabels, or the bars
            // would not match the count labels.
            const int bh = int(h * std::log10(double(m.HistoCount[size_t(b)]) + 1) / lt);
            p.fillRect(x0, base - bh, x1 - x0, bh, ToQColor(c));
        }
        // The scales.
        p.setPen(palette().color(QPalette::Text));
        p.drawLine(0, base, width(), base);
        for (const AxisLabel& l : HistogramLabels(m, fontMetrics(), width(), height())) {
            p.drawText(l.Box, Qt::AlignCenter, l.Text);
            // Only the CT labels lie below the base line, so the box position tells which labels
            // get a tick mark.
            if (l.Box.top() > base) p.drawLine(l.Box.center().x(), base, l.Box.center().x(), base + 2);
        }
        // The upper check matters because the histogram can change between the mouse move that set
        // hovered_ and this repaint.
        if (hovered_ >= 0 && hovered_ < bins) {
            const int x = (hovered_ + 1) * width() / bins;
            const int bh = int(h * std::log10(double(m.HistoCount[size_t(hovered_)]) + 1) / lt);
            const QRect box(x + 2, std::max(0, base - bh - 17), 51, 15);
            p.fillRect(box, Qt::white);
            p.setPen(Qt::black);
            p.drawText(box, Qt::AlignCenter,
                       Q(Format("CT: %d", {Round(m.HistoCT[size_t(hovered_)])})));
        }
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        hovered_ = BinAt(int(e->position().x()));
        update();
    }
    void leaveEvent(QEvent*) override {
        hovered_ = -1;
        update();
    }
    void mousePressEvent(QMouseEvent* e) override {
        const int b = BinAt(int(e->position().x()));
        if (b < 0) return;
        model::SlotGuard([&] {
            // The click is passed on as the CT number of its bin, with true for the right button
            // and false for any other.
            dlg_.Model().HistogramClick(dlg_.Model().HistoCT[size_t(b)], e->button() == Qt::RightButton);
        });
        dlg_.Refresh();
    }

private:
    TSegDlg1& dlg_;
    // Bin under the mouse, or -1 when the mouse is outside or there is no histogram.
    int hovered_ = -1;
};

// ---- the marker strip

class TMarkerStrip : public QWidget {
public:
    explicit TMarkerStrip(TSegDlg1& dlg) : QWidget(&dlg), dlg_(dlg) {
        setObjectName("TheTracker");
        // The drawing code derives the band height from this value: 77 - 56 leaves 21 px, with the
        // two label rows above and below.
        setFixedHeight(77);
        setMouseTracking(true);
    }
    int W() const { return width() - 2; }
    // Percentages holds fractions of 1, not hundredths: 0.25 on a strip with W() = 400 gives x =
    // 100.
    int XOf(int k) const { return int(dlg_.Model().cScale.Percentages[size_t(k)] * W()); }
    // Inner marker under x, -1 for none (the end markers cannot be grabbed).
    int SliderAt(int x) const {
        // n materials have n + 1 markers, 0 to n, so the inner ones run from 1 to n - 1. A marker
        // is drawn 4 px wide and can be grabbed 2 px to either side as well. Where two overlap,
        // the lower index is taken.
        const int n = dlg_.Model().Materials();
        for (int k = 1; k < n; ++k)
            if (x >= XOf(k) - 2 && x <= XOf(k) + 5) return k;
        return -1;
    }

    // The boundary labels: "0" below the first marker, then each marker's CT
    // number alternately above and below the strip, centred on its marker (the
    // last one left of it), kept inside the strip. A label that would touch
    // its neighbour in its row goes to the other row, or is left out when
    // both rows are taken there (the material grid lists every range).
    std::vector<AxisLabel> Labels() const {
        const auto& m = dlg_.Model();
        const int n = m.Materials();
        const QFontMetrics fm = fontMetrics();
        const int H = height() - 56;
        // Text baselines of the two rows: index 0 lies above the coloured band, index 1 below it.
        const int baselines[2] = {12, H + 32 + 12};
        std::vector<AxisLabel> out;
        // Far enough left that the first label of either row fits, even at x = 0.
        int rowEnd[2] = {-1000, -1000}; // right edge of the last label of each row
        // Remembers only the right edge of the last label in each row, so labels must be placed
        // from left to right. If a row ends at 40, a label starting at 42 is too close with the 3
        // px gap and tries the other row. A dropped label leaves both edges as they were.
        const auto place = [&](const QString& text, int left, int row) {
            const int tw = fm.horizontalAdvance(text);
            left = std::clamp(left, 0, std::max(0, width() - tw));
            constexpr int gap = 3;
            if (left < rowEnd[row] + gap) {
                row = 1 - row;
                if (left < rowEnd[row] + gap) return;
            }
            rowEnd[row] = left + tw;
            out.push_back({text, QRect(left, baselines[row] - fm.ascent(), tw, fm.height())});
        };
        // Takes the lower row first, which is why the odd markers after it start in the upper row.
        place("0", XOf(0) + 4, 1);
        for (int k = 1; k <= n; ++k) {
            // The number is padded with spaces to four characters, and the measured width includes
            // that padding.
            const QString label = QString("%1").arg(m.FractionToCT(m.cScale.Percentages[size_t(k)]), 4);
            const int tw = fm.horizontalAdvance(label);
            place(label, k == n ? XOf(k) - tw - 2 : XOf(k) - tw / 2, k % 2 == 1 ? 0 : 1);
        }
        return out;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const auto& m = dlg_.Model();
        const int n = m.Materials();
        const int H = height() - 56;
        p.fillRect(rect(), palette().color(QPalette::Window));
        p.setPen(palette().color(QPalette::WindowText));
        p.fillRect(XOf(0), 0, 2, H + 52, palette().color(QPalette::WindowText));
        for (int k = 1; k <= n; ++k) {
            const int x0 = XOf(k - 1), x1 = XOf(k) + 1;
            // Band k - 1 fills the space between markers k - 1 and k. The width is held at 0 or
            // more for markers that lie on top of each other.
            p.fillRect(x0 + 2, 28, std::max(0, x1 - x0 - 2), H, ToQColor(m.cScale.Colors[size_t(k - 1)]));
            // The last marker is narrower and drawn left of its position, so it stays inside the
            // strip.
            p.fillRect(XOf(k) - (k == n ? 2 : 0), 0, k == n ? 2 : 4, H + 52,
                       palette().color(QPalette::Highlight));
        }
        for (const AxisLabel& l : Labels())
            p.drawText(l.Box.left(), l.Box.top() + p.fontMetrics().ascent(), l.Text);
    }
    void mousePressEvent(QMouseEvent* e) override {
        // Gives -1 when no inner marker is hit, and the move and release handlers then treat the
        // mouse as not dragging.
        drag_ = SliderAt(int(e->position().x()));
        lastX_ = e->position().x();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (drag_ < 0) {
            setCursor(SliderAt(int(e->position().x())) > 0 ? Qt::SizeHorCursor : Qt::ArrowCursor);
            return;
        }
        // The marker moves by the distance the mouse has travelled, not to the mouse itself, so it
        // does not jump when grabbed off centre. A move of 10 px with W() = 400 adds 0.025.
        const double p = dlg_.Model().cScale.Percentages[size_t(drag_)] + (e->position().x() - lastX_) / W();
        bool moved = false;
        model::SlotGuard([&] { moved = dlg_.Model().DragMarker(drag_, p); });
        // When the model refuses the move, lastX_ stays as it was. The next move is then measured
        // from the last accepted position, and the marker does not drift away from the mouse.
        if (!moved) return;
        lastX_ = e->position().x();
        update();
        // During a drag just the strip, the histogram and the images are redrawn. The material
        // table waits for the Refresh on release.
        dlg_.hChart->update();
        dlg_.UpdateImage();
    }
    void mouseReleaseEvent(QMouseEvent*) override {
        if (drag_ < 0) return;
        drag_ = -1;
        // Must come before Refresh, which reads the model's range texts and rebuilds the table
        // from them.
        model::SlotGuard([&] { dlg_.Model().IntervalsFromSliders(); });
        dlg_.Refresh();
    }

private:
    TSegDlg1& dlg_;
    int drag_ = -1;
    double lastX_ = 0;
};

// ---- the calibration chart

class TCurveView : public QWidget {
public:
    explicit TCurveView(TSegmentation& m, QWidget* parent) : QWidget(parent), m_(m) {
        setObjectName("dChart");
        setMinimumSize(220, 160);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Base));
        p.setPen(palette().color(QPalette::Text));
        p.drawText(QRect(0, 0, width(), 16), Qt::AlignCenter, "CT scanner calibration curve");
        const CurveFrame f = CurveLayout(m_, fontMetrics(), width(), height());
        const QRect plot = f.plot;
        p.drawRect(plot);
        p.drawText(QRect(0, height() - fontMetrics().height() - 2, width(), fontMetrics().height()), Qt::AlignCenter,
                   "CT number");
        // The labels of both axes share one list. Those below the plot belong to the CT axis and
        // get a tick downwards, the others get one to the left.
        for (const AxisLabel& l : f.labels) {
            p.drawText(l.Box, Qt::AlignCenter, l.Text);
            if (l.Box.top() > plot.bottom())
                p.drawLine(l.Box.center().x(), plot.bottom(), l.Box.center().x(), plot.bottom() + 3);
            else
                p.drawLine(plot.left() - 3, l.Box.center().y(), plot.left(), l.Box.center().y());
        }
        // The origin moves to the middle of the left edge and turns by -90 degrees, so the title
        // reads upwards. Without the restore, the curve would be drawn rotated as well.
        p.save();
        p.translate(2 + fontMetrics().height() / 2, plot.center().y());
        p.rotate(-90);
        p.drawText(QRect(-plot.height() / 2, -fontMetrics().height() / 2, plot.height(), fontMetrics().height()),
                   Qt::AlignCenter, "Mass density (g/cm3)");
        p.restore();
        // With no points, the axes and titles stand alone.
        if (m_.dPoints < 1) return;
        const double cMax = f.cMax, dMax = f.dMax;
        QPolygonF line;
        for (int i = 0; i < m_.dPoints; ++i)
            line << QPointF(plot.left() + plot.width() * m_.CT[size_t(i)] / cMax,
                            plot.bottom() - plot.height() * m_.Density[size_t(i)] / dMax);
        p.setPen(QPen(QColor(80, 170, 255), 2));
        p.drawPolyline(line);
        for (const QPointF& pt : line) p.drawEllipse(pt, 2.5, 2.5);
    }

private:
    TSegmentation& m_;
};

// ---- the dialog

TSegDlg1::TSegDlg1(TSegmentation& model, ISegmentationProject& project, QWidget* parent)
    : QDialog(parent), model_(model), project_(project) {
    // Builds the widgets and connections once, without a volume. The tables, slider range and
    // images are filled in showEvent.
    setWindowTitle("CT Volume Segmentation");
    setMinimumSize(950, 690);
    // Stored as a replaceable callback, like ChooseSegFile below. False means that nothing was
    // picked, either because the dialog was cancelled or because the entry has no name.
    ChooseMaterial = [this](MaterialListData& m) {
        TFormMatList dlg(pick_, this);
        if (dlg.exec() != QDialog::Accepted) return false;
        m = pick_.Entry;
        return !m.Name.empty();
    };
    // A cancelled file dialog yields an empty string, and the import handler then loads nothing.
    ChooseSegFile = [this] {
        return QFileDialog::getOpenFileName(this, "Select a segmentation file", model::StartFolder(),
                                            "Segmentation Data File (*.seg);;Any file (*)")
            .toStdString();
    };

    hChart = new THistogramView(*this);
    TheTracker = new TMarkerStrip(*this);

    auto* matBar = Named(new QToolBar(this), "MatToolBar");
    ActnAddMat = Named(matBar->addAction("+"), "ActnAddMat");
    ActnAddMat->setToolTip("Add a material");
    ActRemMat = Named(matBar->addAction("-"), "ActRemMat");
    ActRemMat->setToolTip("Delete selected material");
    sgMatProp = Named(new QTableWidget(0, 3, this), "sgMatProp");
    sgMatProp->setHorizontalHeaderLabels({" Material", " Density", " CT Range"});
    sgMatProp->setColumnWidth(0, 100);
    sgMatProp->setColumnWidth(1, 60);
    sgMatProp->horizontalHeader()->setStretchLastSection(true);
    sgMatProp->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgMatProp->setSelectionMode(QAbstractItemView::SingleSelection);
    // Material rows cannot be typed into. They change through the actions and the charts, and
    // Refresh rewrites them.
    sgMatProp->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgMatProp->verticalHeader()->hide();

    auto* curveBar = Named(new QToolBar(this), "CurveToolBar");
    curveBar->setStyleSheet("QToolButton { padding: 0px 2px; }");
    ActnDef = Named(curveBar->addAction("Default"), "ActnDef");
    ActnDef->setToolTip("Load the default calibration curve");
    ActnDel = Named(curveBar->addAction("Delete"), "ActnDel");
    ActnDel->setToolTip("Delete selected value");
    ActnAdd = Named(curveBar->addAction("Add"), "ActnAdd");
    ActnAdd->setToolTip("Add new value");
    ActnSave = Named(curveBar->addAction("Save"), "ActnSave");
    ActnSave->setToolTip("Save the curve as default");
    sgDensity = Named(new QTableWidget(0, 2, this), "sgDensity");
    sgDensity->setHorizontalHeaderLabels({" CT Number", " Mass Density (g/cm3)"});
    sgDensity->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    sgDensity->horizontalHeader()->setStretchLastSection(true);
    sgDensity->verticalHeader()->hide();
    // Lets eventFilter see the Enter key before the table does.
    sgDensity->installEventFilter(this);
    dChart = new TCurveView(model_, this);

    ImgBlended = Named(new QLabel(this), "ImgBlended");
    ImgBlended->setMinimumSize(240, 240);
    ImgBlended->setAlignment(Qt::AlignCenter);
    // Needed for the read-out under the image, which should follow the mouse with no button held.
    ImgBlended->setMouseTracking(true);
    ImgBlended->installEventFilter(this);
    ImgUp = Named(new QLabel(this), "ImgUp");
    ImgDown = Named(new QLabel(this), "ImgDown");
    for (QLabel* l : {ImgUp, ImgDown}) {
        l->setMinimumSize(120, 120);
        l->setAlignment(Qt::AlignCenter);
    }
    stImg = Named(new QLabel(this), "stImg");
    stImgProps = Named(new QLabel(" ", this), "stImgProps");
    tbBlend = Named(new QSlider(Qt::Horizontal, this), "tbBlend");
    tbBlend->setRange(0, 100);
    tbBlend->setToolTip("Scroll left to foreground density, scroll right to foreground materials ");
    tbSlice = Named(new QSlider(Qt::Horizontal, this), "tbSlice");
    tbSlice->setToolTip("Scroll the CT volume");

    LoadBtn = Named(new QPushButton("Import", this), "LoadBtn");
    btDefault = Named(new QPushButton("Default", this), "btDefault");
    panelsave = Named(new QWidget(this), "panelsave");
    stSave = Named(new QLabel(panelsave), "stSave");
    pbVol = Named(new QProgressBar(panelsave), "pbVol");
    pbVol->setRange(0, 100);
    auto* save = new QHBoxLayout(panelsave);
    save->setContentsMargins(0, 0, 0, 0);
    save->addWidget(stSave);
    save->addWidget(pbVol, 1);
    panelsave->hide();
    const model::ButtonRow row = model::AddOkCancelRow(this, "NewOkBtn", "NewCancelBtn", false, "Ok");
    NewOkBtn = row.Ok;
    NewCancelBtn = row.Cancel;

    // Layout: left the histogram, markers, materials and curve; right the images.
    auto* left = new QVBoxLayout;
    left->addWidget(hChart, 2);
    left->addWidget(TheTracker);
    auto* bars = new QHBoxLayout;
    bars->addWidget(matBar);
    bars->addStretch();
    bars->addWidget(curveBar);
    bars->addStretch();
    left->addLayout(bars);
    auto* mid = new QHBoxLayout;
    mid->addWidget(sgMatProp, 4);
    mid->addWidget(sgDensity, 3);
    mid->addWidget(dChart, 3);
    left->addLayout(mid, 3);
    auto* segButtons = new QHBoxLayout;
    segButtons->addWidget(LoadBtn);
    segButtons->addWidget(btDefault);
    segButtons->addStretch();
    left->addLayout(segButtons);
    auto* small = new QVBoxLayout;
    small->addWidget(ImgUp, 1);
    small->addWidget(ImgDown, 1);
    auto* imgs = new QHBoxLayout;
    imgs->addLayout(small, 1);
    imgs->addWidget(ImgBlended, 2);
    auto* right = new QVBoxLayout;
    right->addLayout(imgs, 1);
    right->addWidget(stImg);
    right->addWidget(stImgProps);
    auto* sliders = new QGridLayout;
    sliders->addWidget(new QLabel("Blend", this), 0, 0);
    sliders->addWidget(tbBlend, 0, 1);
    sliders->addWidget(new QLabel("Slice", this), 1, 0);
    sliders->addWidget(tbSlice, 1, 1);
    right->addLayout(sliders);
    auto* top = new QHBoxLayout;
    top->addLayout(left, 3);
    top->addLayout(right, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addWidget(panelsave);
    layout->addWidget(row.Row);
    resize(1084, 797);

    connect(ActnAddMat, &QAction::triggered, this, [this] {
        model::SlotGuard([&] {
            MaterialListData m;
            if (ChooseMaterial && ChooseMaterial(m)) model_.InsertListEntry(m);
        });
        Refresh();
    });
    connect(ActRemMat, &QAction::triggered, this, [this] {
        model::SlotGuard([&] {
            const int r = sgMatProp->currentRow();
            // The material is identified by the name shown in column 0, so that cell must hold the
            // model's name unchanged.
            if (r >= 0 && sgMatProp->item(r, 0)) model_.DeleteMaterial(sgMatProp->item(r, 0)->text().toStdString());
        });
        Refresh();
    });
    connect(ActnAdd, &QAction::triggered, this, [this] {
        // currentRow is -1 when no cell is current. The insertion then uses row 0.
        model::SlotGuard([&] { model_.InsertDensity(std::max(0, sgDensity->currentRow())); });
        RefreshCurve();
    });
    connect(ActnDel, &QAction::triggered, this, [this] {
        model::SlotGuard([&] { model_.DeleteDensity(sgDensity->currentRow()); });
        RefreshCurve();
    });
    connect(ActnDef, &QAction::triggered, this, [this] {
        model::SlotGuard([&] { model_.OpenDefaultCalCurve(); });
        RefreshCurve();
    });
    connect(ActnSave, &QAction::triggered, this, [this] {
        model::SlotGuard([&] { model_.SaveCalCurve(); });
        RefreshCurve();
    });
    // Only notes which row was touched. CT number and density form one curve point, so the row is
    // applied as a whole, on Enter or when another row is entered.
    connect(sgDensity, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) { editingRow_ = item->row(); });
    connect(sgDensity, &QTableWidget::currentCellChanged, this, [this](int r, int, int, int) {
        // Moving between the two cells of the edited row does not apply it, so both values can be
        // changed first.
        if (editingRow_ >= 0 && r != editingRow_) ApplyEditedRow();
    });
    connect(tbBlend, &QSlider::valueChanged, this, [this](int v) {
        tf_ = v / 100.0;
        UpdateImage();
    });
    connect(tbSlice, &QSlider::valueChanged, this, [this](int v) { SetPlane(v); });
    connect(LoadBtn, &QPushButton::clicked, this, [this] {
        model::SlotGuard([&] {
            const std::string file = ChooseSegFile ? ChooseSegFile() : std::string();
            if (!file.empty()) model_.LoadSegmentationLocal(project_.Geometry(), file);
        });
        Refresh();
        RefreshCurve();
    });
    connect(btDefault, &QPushButton::clicked, this, [this] {
        model::SlotGuard([&] { model_.DefaultSegmentation(project_.Geometry()); });
        Refresh();
        RefreshCurve();
    });
    connect(NewOkBtn, &QPushButton::clicked, this, [this] {
        // Without a volume there is nothing to save, and the lambda below dereferences vol_.
        if (!vol_) return;
        bool ok = false;
        stSave->setText(TSegmentation::SavingText);
        panelsave->show();
        // The save runs inside this handler, so a normal queued repaint would come too late to
        // show the text. repaint draws it at once.
        panelsave->repaint();
        model::SlotGuard([&] { ok = model_.SaveAsZelVoxLocal(project_, *vol_, [this](int32_t p) { pbVol->setValue(p); }); });
        panelsave->hide();
        // After a failed save ok is still false and the dialog stays open with its settings.
        if (ok) accept();
    });
    connect(NewCancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

TSegDlg1::~TSegDlg1() = default;

// Loads the project's volume and hands it to the model. Each failure path resets vol_, so
// elsewhere in the dialog a non-null vol_ means that both steps succeeded.
bool TSegDlg1::OpenVolume() {
    const ProjectGeometry where = project_.Geometry();
    vol_ = std::make_unique<TCTVolume>(where.Folder.string(), where.Id);
    vol_->LoadFromFile();
    if (vol_->Error != 0 || !vol_->ct()) {
        vol_->ShowError();
        vol_.reset();
        return false;
    }
    if (!model_.Open(*vol_, where)) {
        vol_.reset();
        return false;
    }
    return true;
}

void TSegDlg1::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (vol_) return; // focus back from a child dialog
    editingRow_ = -1;
    panelsave->hide();
    bool ok = false;
    model::SlotGuard([&] { ok = OpenVolume(); });
    if (!ok) {
        // Rejecting is put off until the event loop runs again, so the dialog is not closed in the
        // middle of its own show event.
        QTimer::singleShot(0, this, &QDialog::reject);
        return;
    }
    // Starts at the volume's jOrg plane, limited to existing planes: jOrg = 120 in a volume of 100
    // planes gives 99.
    cImage_ = std::clamp(vol_->jOrg, 0, vol_->SizeY - 1);
    {
        // Setting the sliders would otherwise call their handlers before the first plane has been
        // read, and would replace tf_ with the rounded slider value. The slider shows 58, while
        // tf_ keeps 0.5859375 until the user moves it.
        QSignalBlocker a(tbBlend), b(tbSlice);
        tf_ = 0.5859375;
        tbBlend->setValue(int(tf_ * 100));
        tbSlice->setRange(0, vol_->SizeY - 1);
        tbSlice->setValue(cImage_);
    }
    // Must come before RefreshCurve, which computes dSlice_ from oSlice_. The images first appear
    // there, since UpdateImage does nothing while the two slices differ in size.
    oSlice_ = TSegmentation::PlaneAt(*vol_, cImage_);
    Refresh();
    RefreshCurve();
}

namespace {
// A grid at least as wide as its columns, so no header or value is cut.
// The columns' own widths, not the header's length, which a stretched last
// section makes as wide as the grid already is.
void FitWidthToColumns(QTableWidget* grid) {
    const QFontMetrics fm = grid->fontMetrics();
    // Adds the style's focus margin plus 1 px on both sides of the text, and 2 px to spare.
    const int margin = 2 * (grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1) + 2;
    int w = 0;
    for (int c = 0; c < grid->columnCount(); ++c) {
        int cells = 0;
        for (int r = 0; r < grid->rowCount(); ++r)
            if (const QTableWidgetItem* it = grid->item(r, c))
                cells = std::max(cells, fm.horizontalAdvance(it->text()) + margin);
        // A column needs the wider of its header and its widest cell.
        w += std::max(grid->horizontalHeader()->sectionSizeHint(c), cells);
    }
    // Room for the vertical scroll bar is included even while it is hidden, so its appearance does
    // not cover a column.
    grid->setMinimumWidth(w + 2 * grid->frameWidth() + grid->verticalScrollBar()->sizeHint().width());
}
} // namespace

// Brings everything that depends on the materials up to date. It does not recompute dSlice_, so a
// change to the curve needs RefreshCurve as well.
void TSegDlg1::Refresh() {
    const auto ranges = model_.RangeTexts();
    sgMatProp->setRowCount(model_.Materials());
    for (int r = 0; r < model_.Materials(); ++r) {
        const MaterialListData& m = model_.smList.Entry[size_t(r)];
        // Row r of the table, entry r of smList and colour r of cScale belong together. A material
        // without a range text gets an empty cell.
        const QString texts[3] = {Q(m.Name), Q(Format("%2.4f", {m.density})),
                                  r < int(ranges.size()) ? Q(ranges[size_t(r)]) : QString()};
        for (int c = 0; c < 3; ++c) {
            auto* item = Cell(texts[c], false);
            item->setBackground(ToQColor(model_.cScale.Colors[size_t(r)]));
            item->setForeground(Qt::white);
            // The table takes ownership and deletes the item it replaces, so pointers to cells
            // must not be kept across a Refresh.
            sgMatProp->setItem(r, c, item);
        }
    }
    sgMatProp->resizeColumnsToContents();
    FitWidthToColumns(sgMatProp);
    ActnAddMat->setEnabled(model_.CanAddMaterial());
    ActRemMat->setEnabled(model_.CanDeleteMaterial());
    TheTracker->update();
    hChart->update();
    UpdateImage();
}

void TSegDlg1::RefreshCurve() {
    {
        // Filling the cells emits itemChanged, which would mark a row as edited by the user.
        QSignalBlocker b(sgDensity);
        sgDensity->setRowCount(model_.dPoints);
        for (int r = 0; r < model_.dPoints; ++r) {
            // ApplyEditedRow sends these texts back to the model, so an edited row carries the
            // precision shown here: whole CT numbers, and densities with three decimals.
            sgDensity->setItem(r, 0, Cell(Q(Format("%3.0f", {model_.CT[size_t(r)]})), true));
            sgDensity->setItem(r, 1, Cell(Q(Format("%2.3f", {model_.Density[size_t(r)]})), true));
        }
        FitWidthToColumns(sgDensity);
    }
    // The cells were just rewritten from the model, so an edit not yet applied is dropped.
    editingRow_ = -1;
    ActnAdd->setEnabled(model_.CanInsertDensity());
    ActnDel->setEnabled(model_.CanDeleteDensity());
    ActnDef->setEnabled(model_.Modified);
    ActnSave->setEnabled(model_.Modified);
    dChart->update();
    // The densities of the plane follow from the curve, so they are recomputed before the images
    // are drawn.
    model_.CalcDensitySlice(oSlice_, dSlice_);
    UpdateImage();
}

void TSegDlg1::ApplyEditedRow() {
    const int r = editingRow_;
    // Cleared before the model is called, so the same edit cannot be applied a second time from a
    // nested signal. After a refused edit the row is no longer pending until a cell in it changes
    // again.
    editingRow_ = -1;
    if (r < 0 || !sgDensity->item(r, 0) || !sgDensity->item(r, 1)) return;
    bool ok = false;
    model::SlotGuard([&] {
        ok = model_.DoAfterEditingTable(r, sgDensity->item(r, 0)->text().toStdString(),
                                        sgDensity->item(r, 1)->text().toStdString());
    });
    if (!ok) {
        // Changing a cell's background also emits itemChanged, and unblocked it would mark the
        // refused row as edited again.
        QSignalBlocker b(sgDensity);
        sgDensity->item(r, 0)->setBackground(QColor(200, 40, 40));
        sgDensity->item(r, 1)->setBackground(QColor(200, 40, 40));
        return;
    }
    RefreshCurve();
}

// Reads plane j and derives its densities before redrawing. The slider is not moved from here, so
// callers go through tbSlice to keep the two in step.
void TSegDlg1::SetPlane(int32_t j) {
    if (!vol_ || j < 0 || j >= vol_->SizeY) return;
    cImage_ = j;
    oSlice_ = TSegmentation::PlaneAt(*vol_, cImage_);
    model_.CalcDensitySlice(oSlice_, dSlice_);
    UpdateImage();
}

void TSegDlg1::UpdateImage() {
    if (!vol_) return;
    stImg->setText(Q(Format("Slice: %d ", {cImage_})));
    const int w = vol_->SizeX, h = vol_->SizeZ;
    // Both slices must hold exactly one value per pixel, or the loops below would read past their
    // ends. Otherwise the previous images stay. The product is taken in 64 bits so that it cannot
    // overflow an int.
    if (int64_t(dSlice_.size()) != int64_t(w) * h || oSlice_.size() != dSlice_.size()) return;
    double dMin = dSlice_.empty() ? 0 : dSlice_[0], dMax = dMin;
    for (double d : dSlice_) {
        dMin = std::min(dMin, d);
        dMax = std::max(dMax, d);
    }
    // The grey scale covers 10% to 80% of the plane's density range, and values outside become
    // black or white. For densities from 0 to 2 it runs from 0.2 to 1.6, so 0.9 comes out as mid
    // grey.
    const double lo = dMin + 0.1 * (dMax - dMin), hi = dMin + 0.8 * (dMax - dMin);
    QImage up(w, h, QImage::Format_RGB32), down(w, h, QImage::Format_RGB32), blend(w, h, QImage::Format_RGB32);
    for (int k = 0; k < h; ++k)
        for (int i = 0; i < w; ++i) {
            const size_t n = size_t(k) * size_t(w) + size_t(i);
            // A plane of uniform density has no range to scale by and is drawn in mid grey.
            const double g = hi > lo ? std::clamp((dSlice_[n] - lo) / (hi - lo), 0.0, 1.0) : 0.5;
            const int grey = int(g * 255);
            // Maps the CT range onto 256 colour entries: with hMin = -1000 and a range of 4000, CT
            // 0 gives entry 64. The top of the range would give 256, which the clamp brings back
            // to 255.
            const int idx = std::clamp(int((oSlice_[n] - model_.hMin) / model_.Range() * 256), 0, 255);
            const QColor mc = ToQColor(model_.matLUT[size_t(idx)]);
            up.setPixel(i, k, qRgb(grey, grey, grey));
            down.setPixel(i, k, mc.rgb());
            // tf_ = 0 shows pure density and 1 pure material colour. With tf_ = 0.25, grey 200 and
            // red 100 mix to 175.
            blend.setPixel(i, k, qRgb(int(grey * (1 - tf_) + mc.red() * tf_), int(grey * (1 - tf_) + mc.green() * tf_),
                                      int(grey * (1 - tf_) + mc.blue() * tf_)));
        }
    // The plane's x and z lengths keep their ratio.
    auto show = [this](QLabel* l, const QImage& img) {
        const QSize box(std::max(16, l->width() - 4), std::max(16, l->height() - 4));
        l->setPixmap(QPixmap::fromImage(
            dicom::ScaledUndistorted(img, vol_->resX, vol_->resZ, box, Qt::FastTransformation)));
    };
    show(ImgUp, up);
    show(ImgDown, down);
    show(ImgBlended, blend);
}

// The images are pixmaps already scaled to their labels, so a new size means building them again.
void TSegDlg1::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    UpdateImage();
}

void TSegDlg1::wheelEvent(QWheelEvent* event) {
    if (!vol_) return;
    const int d = event->angleDelta().y();
    // One plane per wheel event, however large the turn. Going through the slider updates its
    // handle and calls SetPlane, and at either end the value does not change, so nothing is
    // redrawn.
    if (d > 0) tbSlice->setValue(std::max(0, cImage_ - 1));
    else if (d < 0) tbSlice->setValue(std::min(vol_->SizeY - 1, cImage_ + 1));
    event->accept();
}

bool TSegDlg1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ImgBlended && vol_) {
        if (event->type() == QEvent::MouseMove) {
            const auto* e = static_cast<QMouseEvent*>(event);
            const QPixmap pm = ImgBlended->pixmap();
            if (pm.isNull()) return false;
            // The pixmap is centred in its label, so half of the spare space lies on each side.
            // With a label of 400 px and a pixmap of 300 px, mouse x = 200 is pixmap x = 150,
            // which is column 256 of 512.
            const int ox = (ImgBlended->width() - pm.width()) / 2, oy = (ImgBlended->height() - pm.height()) / 2;
            const int x = int(e->position().x()) - ox, y = int(e->position().y()) - oy;
            // Over the border around the image the last read-out stays. It is cleared when the
            // mouse leaves the label.
            if (x < 0 || y < 0 || x >= pm.width() || y >= pm.height()) return false;
            const int i = vol_->SizeX * x / pm.width(), k = vol_->SizeZ * y / pm.height();
            // Same row-by-row order as in UpdateImage, with x running fastest.
            const size_t n = size_t(k) * size_t(vol_->SizeX) + size_t(i);
            if (n < oSlice_.size() && n < dSlice_.size())
                stImgProps->setText(Q(model_.ReadOut(x, y, oSlice_[n], dSlice_[n])));
        } else if (event->type() == QEvent::Leave) {
            stImgProps->setText(" ");
        }
    }
    if (watched == sgDensity && event->type() == QEvent::KeyPress) {
        const auto* k = static_cast<QKeyEvent*>(event);
        if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && editingRow_ >= 0) {
            ApplyEditedRow();
            // The key is used up here, so it does not travel on to the dialog, where Enter could
            // press a default button. With no edit waiting, Enter is handled as usual.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

bool RunSegmentationDialog(ISegmentationProject& project, QWidget* parent) {
    // Declared before the dialog because the dialog holds a reference to it, and locals are
    // destroyed in reverse order.
    TSegmentation model;
    TSegDlg1 dlg(model, project, parent);
    return dlg.exec() == QDialog::Accepted;
}

// Recomputes the labels for the chart's current size and font instead of storing those last
// painted, so it also works before the first paint.
std::vector<AxisLabel> TSegDlg1::HistogramScale() const {
    return HistogramLabels(model_, hChart->fontMetrics(), hChart->width(), hChart->height());
}

std::vector<AxisLabel> TSegDlg1::CurveScale() const {
    return CurveLayout(model_, dChart->fontMetrics(), dChart->width(), dChart->height()).labels;
}

std::vector<AxisLabel> TSegDlg1::MarkerScale() const {
    return TheTracker->Labels();
}

// Handed out as a plain QWidget, because the chart class is defined in this source file.
QWidget* TSegDlg1::HistogramChart() const { return hChart; }

QWidget* TSegDlg1::CurveChart() const { return dChart; }

} // namespace voren::geometry
