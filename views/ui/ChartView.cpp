/*
 * Draws line, stair and error-bar series on a Qt chart with four axes, and handles point clicks,
 * rubber-band zoom and copying as an image. The points stay unscaled in series_; FillLine turns
 * them into one Qt line per colour run, divided by the power of ten that ApplyAxis keeps in
 * scale_. ApplyAxes settles the axis kind, ranges, ticks, margins and titles in that order.
 * UpdateOverlays then draws error bars and dashed lines in pixels, using the ranges in shown_,
 * which the mouse code reads as well.
 */
#include "views/ui/ChartView.h"

#include "views/ViewPanel.h"
#include "views/ui/ColorUtil.h"

#include <QCategoryAxis>
#include <QClipboard>
#include <QFontMetrics>
#include <QGraphicsLayout>
#include <QGraphicsPathItem>
#include <QGraphicsRectItem>
#include <QGraphicsTextItem>
#include <QGuiApplication>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QMouseEvent>
#include <QRubberBand>

#include <cmath>

namespace voren::views {

namespace {

// Serves both as the border around the plot area where a click still counts and as the reach given
// to NearestPoint.
constexpr double ClickTolerance = 6; // pixels
constexpr double BarCap = 3;         // half width of an error bar's caps, pixels

Qt::Alignment AlignOf(ChartAxisPos a) {
    switch (a) {
    case ChartAxisPos::Left:
        return Qt::AlignLeft;
    case ChartAxisPos::Bottom:
        return Qt::AlignBottom;
    case ChartAxisPos::Right:
        return Qt::AlignRight;
    default:
        return Qt::AlignTop;
    }
}

bool IsX(ChartAxisPos a) {
    return a == ChartAxisPos::Bottom || a == ChartAxisPos::Top;
}

// A category axis lets ApplyAxis set each tick and its text itself. OnValue puts a label at its
// tick instead of between two ticks.
QAbstractAxis* NewLinearAxis() {
    auto* ax = new QCategoryAxis;
    ax->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    return ax;
}

// The runs of equal point colour; each run after the first starts at the last
// point of the one before, so the line stays connected.
// Values are divided by fx and fy (the axes' scale factors).
std::vector<std::pair<TColor, QList<QPointF>>> ColourRuns(const CurvePoints& pts, double fx, double fy) {
    std::vector<std::pair<TColor, QList<QPointF>>> runs;
    for (size_t i = 0; i < pts.size(); ++i) {
        const QPointF p(pts[i].x / fx, pts[i].y / fy);
        // Points coloured A, A, B give the runs {p0, p1} and {p1, p2}, so the segment leading to a
        // point has that point's colour.
        if (runs.empty() || runs.back().first != pts[i].colour) {
            QList<QPointF> l;
            if (!runs.empty()) l.append(runs.back().second.back());
            runs.emplace_back(pts[i].colour, std::move(l));
        }
        runs.back().second.append(p);
    }
    return runs;
}

} // namespace

TChartView::TChartView(QWidget* parent) : QChartView(parent) {
    setRubberBand(QChartView::NoRubberBand);
    setRenderHint(QPainter::Antialiasing);
    setFrameShape(QFrame::NoFrame);
    auto* c = chart();
    c->legend()->hide();
    c->setMargins(QMargins(4, 4, 18, 4)); // room for the last top label
    c->setBackgroundRoundness(0);
    c->layout()->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < 4; ++i) {
        qaxes_[size_t(i)] = NewLinearAxis();
        c->addAxis(qaxes_[size_t(i)], AlignOf(ChartAxisPos(i)));
    }
    axes_[size_t(ChartAxisPos::Left)].Grid = true;
    axes_[size_t(ChartAxisPos::Bottom)].Grid = true;
    // An undrawn two-point line keeps the top and right axes attached to a series even while no
    // data uses them.
    dummy_ = new QLineSeries;
    dummy_->append(0, 0);
    dummy_->append(0.001, 0);
    dummy_->setPen(Qt::NoPen);
    c->addSeries(dummy_);
    dummy_->attachAxis(qaxes_[size_t(ChartAxisPos::Top)]);
    dummy_->attachAxis(qaxes_[size_t(ChartAxisPos::Right)]);
    SetBackground(0x333333);
    // Parent of the error bars and dashed lines. Its rectangle follows the plot area, so whatever
    // runs past the axes is cut off.
    clip_ = new QGraphicsRectItem(c);
    clip_->setPen(Qt::NoPen);
    clip_->setFlag(QGraphicsItem::ItemClipsChildrenToShape);
    clip_->setZValue(10);
    band_ = new QRubberBand(QRubberBand::Rectangle, viewport());
    // The overlays are held in pixels, so they must be recomputed whenever the layout moves the
    // plot area, even without a call to ApplyAxes.
    connect(c, &QChart::plotAreaChanged, this, [this] { UpdateOverlays(); });
    ApplyAxes();
}

TChartView::~TChartView() = default;

void TChartView::SetBackground(TColor col) {
    chart()->setBackgroundBrush(FromTColor(col));
    chart()->setPlotAreaBackgroundVisible(false);
    setBackgroundBrush(FromTColor(col));
}

int TChartView::AddSeries(const ChartSeriesStyle& style) {
    Series s;
    s.style = style;
    // An axis of the wrong direction falls back to Left or Bottom. Map and FillLine rely on XAxis
    // being horizontal and YAxis vertical.
    if (s.style.YAxis != ChartAxisPos::Right) s.style.YAxis = ChartAxisPos::Left;
    if (s.style.XAxis != ChartAxisPos::Top) s.style.XAxis = ChartAxisPos::Bottom;
    if (style.Kind == SeriesKind::ErrorBars) {
        s.bars = new QGraphicsPathItem(clip_);
        s.bars->setPen(QPen(FromTColor(style.Colour), style.Width));
        s.bars->setZValue(10);
    }
    series_.push_back(std::move(s));
    // The index is the caller's handle for SetPoints, SetSeriesVisible and ToClient. It holds
    // until ClearSeries, after which counting starts at 0 again.
    return int(series_.size()) - 1;
}

QLineSeries* TChartView::TakeLine(ChartAxisPos x, ChartAxisPos y) {
    QLineSeries* l = nullptr;
    if (!spare_.empty()) {
        l = spare_.back();
        spare_.pop_back();
        // A reused line may still hang on the axes of another series. Its pen, name and visibility
        // are also left over; FillLine sets them anew.
        for (QAbstractAxis* a : l->attachedAxes()) l->detachAxis(a);
    } else {
        l = new QLineSeries;
        chart()->addSeries(l);
    }
    l->attachAxis(qaxes_[size_t(x)]);
    l->attachAxis(qaxes_[size_t(y)]);
    return l;
}

// Adding series to a chart is slow: released ones stay on it, hidden and empty.
void TChartView::Release(QLineSeries* l) {
    l->setVisible(false);
    l->clear();
    spare_.push_back(l);
}

void TChartView::FillLine(Series& s) {
    // The old lines go back to spare_ first, so that TakeLine below can hand the same ones out
    // again.
    for (QLineSeries* l : s.lines) Release(l);
    s.lines.clear();
    CurvePoints pts = s.style.Kind == SeriesKind::Stairs ? ExpandStairs(s.points) : s.points;
    // Changes the copy, so the stored points keep their values for a later return to a linear
    // axis.
    if (s.style.YAxis == ChartAxisPos::Left && leftLog_) pts = ForLogAxis(pts);
    // Has to come before ColourRuns, so that points marked clSeriesColor and points that name the
    // series colour outright share one run.
    for (CurvePoint& p : pts)
        if (p.colour == clSeriesColor) p.colour = s.style.Colour;
    auto runs = ColourRuns(pts, std::pow(10.0, scale_[size_t(s.style.XAxis)]),
                           std::pow(10.0, scale_[size_t(s.style.YAxis)]));
    // A series without points still holds one empty line, which keeps it attached to its axes.
    if (runs.empty()) runs.emplace_back(s.style.Colour, QList<QPointF>{});
    for (auto& [col, list] : runs) {
        QLineSeries* l = TakeLine(s.style.XAxis, s.style.YAxis);
        l->setName(QString::fromStdString(s.style.Title));
        // For error bars the connecting line is not drawn; UpdateOverlays paints the bars
        // themselves.
        if (s.style.Kind == SeriesKind::ErrorBars)
            l->setPen(Qt::NoPen);
        else
            l->setPen(QPen(FromTColor(col), s.style.Width, s.style.Dotted ? Qt::DotLine : Qt::SolidLine));
        l->replace(list);
        l->setVisible(s.visible);
        s.lines.push_back(l);
    }
}

// Draws with the range and scale now in force. An automatic range takes in the new points at the
// next ApplyAxes outside a zoom, for example through Refresh. An unknown index is ignored.
void TChartView::SetPoints(int s, const CurvePoints& pts) {
    if (s < 0 || s >= SeriesCount()) return;
    Series& ser = series_[size_t(s)];
    ser.points = pts;
    FillLine(ser);
    UpdateOverlays();
}

// A hidden series also drops out of ValuesOn and ClickAt, so automatic ranges may shrink at the
// next ApplyAxes; nothing is refitted here.
void TChartView::SetSeriesVisible(int s, bool on) {
    if (s < 0 || s >= SeriesCount()) return;
    Series& ser = series_[size_t(s)];
    ser.visible = on;
    for (QLineSeries* l : ser.lines) l->setVisible(on);
    if (ser.bars) ser.bars->setVisible(on);
}

bool TChartView::SeriesVisible(int s) const {
    return s >= 0 && s < SeriesCount() && series_[size_t(s)].visible;
}

void TChartView::ClearSeries() {
    for (Series& s : series_) {
        // Lines are kept for reuse, while the bar items are deleted, which also takes them out of
        // the scene.
        for (QLineSeries* l : s.lines) Release(l);
        delete s.bars;
    }
    series_.clear();
    ClearDashedLines();
}

// The ends are values on the bottom and left axes. UpdateOverlays turns them into pixels, so the
// line follows zooming and resizing.
void TChartView::AddDashedLine(double x1, double y1, double x2, double y2, TColor col) {
    auto* item = new QGraphicsPathItem(clip_);
    QPen pen(FromTColor(col), 1, Qt::DashLine);
    item->setPen(pen);
    lines_.push_back({x1, y1, x2, y2, item});
    UpdateOverlays();
}

void TChartView::ClearDashedLines() {
    for (Dashed& d : lines_) delete d.item;
    lines_.clear();
}

AxisRange TChartView::Shown(ChartAxisPos a) const {
    return shown_[size_t(a)];
}

// Collects the unscaled values an automatic range on this axis has to cover, from visible series
// attached to it. An error bar adds both of its ends: y = 5 with err = 2 gives 5, 3 and 7.
std::vector<double> TChartView::ValuesOn(ChartAxisPos a) const {
    std::vector<double> v;
    for (const Series& s : series_) {
        if (!s.visible) continue;
        const bool x = IsX(a);
        if ((x && s.style.XAxis != a) || (!x && s.style.YAxis != a)) continue;
        for (const CurvePoint& p : s.points) {
            if (x) {
                v.push_back(p.x);
            } else {
                v.push_back(p.y);
                if (s.style.Kind == SeriesKind::ErrorBars && p.err != 0) {
                    v.push_back(p.y - p.err);
                    v.push_back(p.y + p.err);
                }
            }
        }
    }
    return v;
}

void TChartView::EnsureLeftAxisKind() {
    const bool log = axes_[size_t(ChartAxisPos::Left)].Logarithmic;
    if (log == leftLog_) return;
    // FillLine, ApplyAxis and Map read leftLog_ and not the setting, so the conversion of values
    // changes together with the axis object.
    leftLog_ = log;
    auto* c = chart();
    QAbstractAxis* old = qaxes_[size_t(ChartAxisPos::Left)];
    QAbstractAxis* ax = nullptr;
    if (log) {
        auto* l = new QLogValueAxis;
        l->setBase(10);
        l->setLabelFormat("%g");
        ax = l;
    } else {
        ax = NewLinearAxis();
    }
    // removeAxis hands ownership back to the caller, hence the delete.
    c->removeAxis(old);
    delete old;
    qaxes_[size_t(ChartAxisPos::Left)] = ax;
    c->addAxis(ax, Qt::AlignLeft);
    for (QLineSeries* l : spare_) {
        for (QAbstractAxis* a : l->attachedAxes()) l->detachAxis(a);
        l->attachAxis(qaxes_[size_t(ChartAxisPos::Bottom)]);
        l->attachAxis(ax);
    }
    // Needs the new axis in qaxes_ and the new leftLog_ already in place. The lines still use the
    // old scale here; ApplyAxis, which follows in ApplyAxes, refills them if the exponent changes.
    for (Series& s : series_) FillLine(s);
}

// Brings one Qt axis in line with its settings. With setRange false the range in shown_ stays, as
// needed during a zoom and when just the title, labels or visibility are laid out again.
void TChartView::ApplyAxis(ChartAxisPos a, bool setRange) {
    const ChartAxis& st = axes_[size_t(a)];
    QAbstractAxis* ax = qaxes_[size_t(a)];
    const bool log = a == ChartAxisPos::Left && leftLog_;
    AxisRange r = shown_[size_t(a)];
    if (setRange) {
        if (st.Automatic) {
            r = AutoRange(ValuesOn(a), log);
        } else {
            r = {st.Minimum, st.Maximum};
            // An empty or reversed range, or one with a NaN or infinite end, is handed to
            // AutoRange as if its ends were data. The negated comparison catches NaN too.
            if (!(r.hi > r.lo) || !std::isfinite(r.lo) || !std::isfinite(r.hi)) r = AutoRange({r.lo, r.hi}, log);
            // A logarithmic axis cannot start at zero or below, so the fixed range gives way to
            // one fitted to the data.
            if (log && !(r.lo > 0)) r = AutoRange(ValuesOn(a), true);
        }
    }
    shown_[size_t(a)] = r;
    const int e = log ? 0 : AxisScaleExponent(r);
    // FillLine divides by scale_, so the new exponent is stored first. With e = -5 a value of
    // 0.00003 is handed to Qt as 3. The lines are refilled just when the exponent changes.
    if (e != scale_[size_t(a)]) {
        scale_[size_t(a)] = e;
        for (Series& s : series_)
            if (s.style.XAxis == a || s.style.YAxis == a) FillLine(s);
    }
    const double f = std::pow(10.0, e);
    // An exponent label format shows the values themselves.
    const bool expLabels = std::string_view(st.Format).ends_with("x10^");
    // Ticks are in scaled units and lf turns them back for exponent labels: with e = -3 a tick at
    // 2 is formatted from 2 * 0.001 = 0.002. Otherwise lf is 1 and the title carries the factor.
    const double lf = expLabels ? f : 1;
    const std::string title = st.Title + (expLabels || !st.Labels ? std::string() : AxisScaleSuffix(e));
    QString shownTitle = QString::fromStdString(title);
    if (const int room = titleRoom_[size_t(a)]; room > 0) {
        // "Dose" over "[Gy (not calibrated)] x10^-5", each part broken
        // between words where longer than the room (the title is rich text).
        const QFontMetrics fm(ax->titleFont());
        QStringList lines;
        const qsizetype unit = shownTitle.indexOf(QStringLiteral(" ["));
        // left(unit) stops before the blank and mid(unit + 1) starts at the bracket, so the unit
        // begins a line of its own.
        for (const QString& part : {shownTitle.left(unit), shownTitle.mid(unit + 1)}) {
            QString line;
            for (const QString& w : part.split(' ', Qt::SkipEmptyParts)) {
                const QString longer = line.isEmpty() ? w : line + ' ' + w;
                // A break needs a line that already holds a word, so a single word wider than the
                // room stands alone and unbroken.
                if (!line.isEmpty() && fm.horizontalAdvance(longer) > room) {
                    lines << line.toHtmlEscaped();
                    line = w;
                } else {
                    line = longer;
                }
            }
            if (!line.isEmpty()) lines << line.toHtmlEscaped();
        }
        shownTitle = lines.join(QStringLiteral("<br>"));
    }
    ax->setVisible(st.Visible && !(a == ChartAxisPos::Top && compactTop_));
    ax->setLineVisible(true);
    ax->setLinePen(QPen(FromTColor(st.LineColour), 1));
    ax->setLabelsVisible(st.Labels);
    ax->setLabelsColor(FromTColor(st.LabelColour));
    ax->setGridLineVisible(st.Grid);
    ax->setGridLinePen(QPen(FromTColor(st.GridColour), 1, Qt::DashLine));
    ax->setMinorGridLineVisible(false);
    ax->setTitleText(shownTitle);
    ax->setTitleBrush(FromTColor(st.LabelColour));
    ax->setTitleVisible(st.Visible && !title.empty()); // a hidden axis keeps its title hidden too
    if (auto* cat = qobject_cast<QCategoryAxis*>(ax)) {
        for (const QString& l : cat->categoriesLabels()) cat->remove(l);
        const double len = IsX(a) ? chart()->plotArea().width() : chart()->plotArea().height();
        const QFontMetrics fm(ax->labelsFont());
        const double lo = r.lo / f, hi = r.hi / f;
        // The widest label at a step decides how far apart the labels must be;
        // a finer step needs more decimals, so the step is fitted twice.
        const auto minPxAt = [&](double step) {
            return IsX(a) ? fm.horizontalAdvance(QString::fromStdString(FormatAxisValue(
                                std::max(std::fabs(lo), std::fabs(hi)) * lf, st.Format, step * lf))) + 24
                          : fm.height() + 14;
        };
        double minPx = minPxAt(0);
        // A fixed increment is divided by f because the axis works in scaled units. Without one,
        // 600 pixels at 60 per label ask NiceStep for 10 parts, and never for fewer than 2.
        double inc = FitIncrement(st.Increment > 0 ? st.Increment / f : NiceStep(hi - lo, std::max(2, int(len / minPx))),
                                  hi - lo, len, minPx);
        minPx = minPxAt(inc);
        inc = FitIncrement(inc, hi - lo, len, minPx);
        cat->setRange(lo, hi);
        // Each category runs from the previous value to its own. Starting a hair below lo, at
        // -1e-8 for 0 to 10, gives a first tick exactly at lo a category of some width.
        cat->setStartValue(lo - (hi - lo) * 1e-9);
        for (double t : AxisTicks(lo, hi, inc)) {
            // QCategoryAxis needs unique labels, so a repeated text gets trailing blanks: a second
            // "1" becomes "1 " and still looks the same.
            QString label = QString::fromStdString(FormatAxisValue(t * lf, st.Format, inc * lf));
            while (cat->categoriesLabels().contains(label)) label += ' ';
            cat->append(label, t);
        }
    } else if (auto* lg = qobject_cast<QLogValueAxis*>(ax)) {
        lg->setRange(r.lo, r.hi);
    }
}

void TChartView::ApplyAxes() {
    // Comes first because it may replace the left axis object that ApplyAxis then sets up.
    EnsureLeftAxisKind();
    // The labels are spaced for the plot's size, which the labels and titles
    // change in turn: again until the plot holds still.
    for (int pass = 0; pass < 3; ++pass) {
        const QRectF before = chart()->plotArea();
        // During a zoom shown_ holds the range picked by ZoomToRect, which must not be fitted to
        // the data again.
        for (int i = 0; i < 4; ++i) ApplyAxis(ChartAxisPos(i), !zoomed_);
        FitMargins();
        FitAxesToHeight();
        FitSideTitles();
        chart()->layout()->activate();
        // Stops once a pass leaves the plot area as it was. The limit of three passes ends a
        // layout that swings between two sizes.
        if (chart()->plotArea() == before) break;
    }
    // Called outright, since a range can change while the plot area stays the same and sends no
    // signal.
    UpdateOverlays();
}

// Without a top axis the highest label of the side axes stands half above the
// plot area: the top margin holds that half. The last label of the top and
// bottom axes stands half right of it: the right margin holds that half.
void TChartView::FitMargins() {
    const auto& top = axes_[size_t(ChartAxisPos::Top)];
    int m = 4;
    // A label 15 pixels high asks for 15 / 2 + 3 = 10 pixels; the margin never falls below 4.
    if (!top.Visible || !top.Labels || compactTop_)
        for (ChartAxisPos a : {ChartAxisPos::Left, ChartAxisPos::Right})
            if (axes_[size_t(a)].Visible && axes_[size_t(a)].Labels)
                m = std::max(m, QFontMetrics(qaxes_[size_t(a)]->labelsFont()).height() / 2 + 3);
    int r = 18;
    for (ChartAxisPos a : {ChartAxisPos::Top, ChartAxisPos::Bottom}) {
        auto* cat = qobject_cast<QCategoryAxis*>(qaxes_[size_t(a)]);
        if (!cat || !cat->isVisible() || !axes_[size_t(a)].Labels || cat->categoriesLabels().isEmpty())
            continue;
        // Trimmed because the blanks ApplyAxis appends to tell equal labels apart must not count
        // in the width.
        const QString last = cat->categoriesLabels().last().trimmed();
        r = std::max(r, QFontMetrics(cat->labelsFont()).horizontalAdvance(last) / 2 + 4);
    }
    QMargins mg = chart()->margins();
    // Margins are set just when they differ, so a settled chart is not laid out again.
    if (mg.top() != m || mg.right() != r) {
        mg.setTop(m);
        mg.setRight(r);
        chart()->setMargins(mg);
    }
}

// Qt gives the axes above and below the plot at most 40 % of the chart's
// height, shared between them, and shortens their labels and titles to "..."
// beyond that. A chart too short for both shows the bottom axis alone, which
// carries the unit.
void TChartView::FitAxesToHeight() {
    const ChartAxis& top = axes_[size_t(ChartAxisPos::Top)];
    const bool was = compactTop_;
    // ApplyAxis and FitMargins read compactTop_, so it is cleared and a top axis hidden earlier is
    // brought back before measuring. Its text has to be laid out to show whether it fits now;
    // otherwise it would stay hidden after the chart has grown.
    compactTop_ = false;
    if (top.Visible && (top.Labels || !top.Title.empty())) {
        if (was) {
            ApplyAxis(ChartAxisPos::Top, false);
            FitMargins();
        }
        chart()->layout()->activate();
        compactTop_ = AxisTextShortened();
    }
    if (compactTop_) {
        ApplyAxis(ChartAxisPos::Top, false);
        FitMargins();
        chart()->layout()->activate();
    }
}

// A side axis's title that Qt would shorten to "..." in a low chart takes
// lines as long as the plot is high, its unit from the second on.
void TChartView::FitSideTitles() {
    for (ChartAxisPos a : {ChartAxisPos::Left, ChartAxisPos::Right}) {
        const ChartAxis& st = axes_[size_t(a)];
        const int was = titleRoom_[size_t(a)];
        // Wrapping is undone first so that the test below sees the title on one line; a chart that
        // has grown then gets its unbroken title back.
        titleRoom_[size_t(a)] = 0;
        if (!st.Visible || st.Title.find(" [") == std::string::npos) continue;
        if (was > 0) ApplyAxis(a, false);
        chart()->layout()->activate();
        if (!TitleShortened(a)) continue;
        // A side title runs along the plot's height, so this is its line length: a height of 108
        // leaves 100 pixels. The minimum is 1 because 0 means no wrapping.
        titleRoom_[size_t(a)] = std::max(1, int(chart()->plotArea().height()) - 8);
        ApplyAxis(a, false);
        chart()->layout()->activate();
    }
}

bool TChartView::TitleShortened(ChartAxisPos a) const {
    if (!scene()) return false;
    const QString title = QString::fromStdString(axes_[size_t(a)].Title);
    for (QGraphicsItem* it : scene()->items()) {
        if (!it->isVisible()) continue;
        const auto* t = dynamic_cast<const QGraphicsTextItem*>(it);
        if (!t) continue;
        const QString s = t->toPlainText();
        // "Dose [G..." without its last three characters is "Dose [G", which the title starts
        // with. That tells this title from other shortened texts.
        if (s.endsWith(QStringLiteral("...")) && title.startsWith(s.chopped(3))) return true;
    }
    return false;
}

// Reads the texts as laid out in the scene, so the layout must be activated before the call. One
// shortened label or title on whichever axis is enough.
bool TChartView::AxisTextShortened() const {
    if (!scene()) return false;
    for (QGraphicsItem* it : scene()->items()) {
        if (!it->isVisible()) continue;
        const auto* t = dynamic_cast<const QGraphicsTextItem*>(it);
        if (t && t->toPlainText().endsWith(QStringLiteral("..."))) return true;
    }
    return false;
}

// Maps between values and pixels in chart coordinates. It uses the unscaled shown_, so callers
// pass original values, not those divided for Qt. On side axes p0 is the bottom edge, because
// pixel y grows downwards while values grow upwards.
AxisMap TChartView::Map(ChartAxisPos a) const {
    const QRectF pa = chart()->plotArea();
    AxisMap m;
    m.lo = shown_[size_t(a)].lo;
    m.hi = shown_[size_t(a)].hi;
    m.log = a == ChartAxisPos::Left && leftLog_;
    if (IsX(a)) {
        m.p0 = pa.left();
        m.p1 = pa.right();
    } else {
        m.p0 = pa.bottom();
        m.p1 = pa.top();
    }
    return m;
}

void TChartView::UpdateOverlays() {
    if (!clip_) return;
    clip_->setRect(chart()->plotArea());
    for (Series& s : series_) {
        if (!s.bars) continue;
        const AxisMap mx = Map(s.style.XAxis), my = Map(s.style.YAxis);
        QPainterPath path;
        for (const CurvePoint& p : s.points) {
            const double x = mx.ToPixel(p.x);
            const double y0 = my.ToPixel(p.y - p.err), y1 = my.ToPixel(p.y + p.err);
            // A bar is left out whole when its x or either end has no finite pixel position, so
            // that no such coordinate enters the path.
            if (!std::isfinite(x) || !std::isfinite(y0) || !std::isfinite(y1)) continue;
            path.moveTo(x, y0);
            path.lineTo(x, y1);
            path.moveTo(x - BarCap, y0);
            path.lineTo(x + BarCap, y0);
            path.moveTo(x - BarCap, y1);
            path.lineTo(x + BarCap, y1);
        }
        s.bars->setPath(path);
    }
    const AxisMap mx = Map(ChartAxisPos::Bottom), my = Map(ChartAxisPos::Left);
    for (Dashed& d : lines_) {
        QPainterPath path;
        path.moveTo(mx.ToPixel(d.x1), my.ToPixel(d.y1));
        path.lineTo(mx.ToPixel(d.x2), my.ToPixel(d.y2));
        d.item->setPath(path);
    }
    // Runs last, when the clip rectangle and overlays match the plot. SetPoints and AddDashedLine
    // lead back to this function, so a callback that calls them unconditionally would recurse.
    if (AfterDraw) AfterDraw();
}

QGraphicsItem* TChartView::OverlayLayer() const {
    return clip_;
}

void TChartView::ZoomToRect(const QRectF& r) {
    // From viewport pixels through the scene to chart coordinates, the system Map works in.
    const QPointF a = chart()->mapFromScene(mapToScene(r.topLeft().toPoint()));
    const QPointF b = chart()->mapFromScene(mapToScene(r.bottomRight().toPoint()));
    for (int i = 0; i < 4; ++i) {
        const AxisMap m = Map(ChartAxisPos(i));
        const bool x = IsX(ChartAxisPos(i));
        // For side axes the lower corner b comes first, since the greater pixel y belongs to the
        // smaller value.
        double u = m.FromPixel(x ? a.x() : b.y()), v = m.FromPixel(x ? b.x() : a.y());
        if (u > v) std::swap(u, v);
        if (!(v > u)) return;
        shown_[size_t(i)] = {u, v};
    }
    // Set before ApplyAxes, which would otherwise replace the new ranges with the ordinary ones.
    zoomed_ = true;
    ApplyAxes();
}

// Earlier ranges are not stored. Refresh works them out again from the settings and the data, so
// several zooms in a row are undone in one step.
void TChartView::UndoZoom() {
    if (!zoomed_) return;
    zoomed_ = false;
    Refresh();
}

void TChartView::Refresh() {
    // Runs before the axes are fitted, so points or settings it changes still count in this pass.
    // A resize goes straight to ApplyAxes and does not call it.
    if (BeforeDraw) BeforeDraw();
    ApplyAxes();
    viewport()->update();
}

// The way back from ClickAt: value to chart pixel, to scene, to viewport. An unknown series gives
// the point (0, 0).
QPointF TChartView::ToClient(int s, double x, double y) const {
    if (s < 0 || s >= SeriesCount()) return {};
    const Series& ser = series_[size_t(s)];
    const QPointF c(Map(ser.style.XAxis).ToPixel(x), Map(ser.style.YAxis).ToPixel(y));
    return mapFromScene(chart()->mapToScene(c));
}

std::optional<ChartClick> TChartView::ClickAt(QPointF client) const {
    const QPointF c = chart()->mapFromScene(mapToScene(client.toPoint()));
    if (!chart()->plotArea().adjusted(-ClickTolerance, -ClickTolerance, ClickTolerance, ClickTolerance).contains(c))
        return std::nullopt;
    std::vector<PixelPoint> pts;
    for (size_t i = 0; i < series_.size(); ++i) {
        const Series& s = series_[i];
        if (!s.visible) continue;
        const AxisMap mx = Map(s.style.XAxis), my = Map(s.style.YAxis);
        // Goes through the points as given to SetPoints, not the expanded stairs or colour runs,
        // so the index in the result fits the caller's own data.
        for (size_t j = 0; j < s.points.size(); ++j) {
            const CurvePoint& p = s.points[j];
            PixelPoint q{int(i), int(j), mx.ToPixel(p.x), my.ToPixel(p.y)};
            if (s.style.Kind == SeriesKind::ErrorBars) {
                q.bar = true;
                q.ey0 = my.ToPixel(p.y - p.err);
                q.ey1 = my.ToPixel(p.y + p.err);
                // Without finite ends the bar shrinks to its point, which can then still be
                // clicked.
                if (!std::isfinite(q.ey0) || !std::isfinite(q.ey1)) q.ey0 = q.ey1 = q.py;
            }
            pts.push_back(q);
        }
    }
    const auto n = NearestPoint(pts, c.x(), c.y(), ClickTolerance);
    if (!n) return std::nullopt;
    const CurvePoint& p = series_[size_t(n->series)].points[size_t(n->index)];
    return ChartClick{n->series, n->index, p.x, p.y, p.err, int(client.x()), int(client.y())};
}

QImage TChartView::ToImage() {
    return grab().toImage();
}

void TChartView::CopyToClipboard() {
    QGuiApplication::clipboard()->setImage(ToImage());
}

void TChartView::mousePressEvent(QMouseEvent* e) {
    // Buttons other than right and middle are reported as Left, yet just the real left button goes
    // on to pick a point or start a zoom.
    const MouseButton b = e->button() == Qt::RightButton    ? MouseButton::Right
                          : e->button() == Qt::MiddleButton ? MouseButton::Middle
                                                             : MouseButton::Left;
    if (OnMouseDown) OnMouseDown(b, e->position().toPoint(), e->globalPosition().toPoint());
    if (e->button() != Qt::LeftButton) return;
    // A hit on a point ends the press here, so no rubber band starts from it.
    if (auto k = ClickAt(e->position())) {
        if (OnSeriesClick) OnSeriesClick(*k);
        return;
    }
    banding_ = true;
    bandOrigin_ = e->position().toPoint();
    band_->setGeometry(QRect(bandOrigin_, QSize()));
    band_->show();
}

void TChartView::mouseMoveEvent(QMouseEvent* e) {
    if (banding_) band_->setGeometry(QRect(bandOrigin_, e->position().toPoint()).normalized());
}

void TChartView::mouseReleaseEvent(QMouseEvent* e) {
    if (!banding_ || e->button() != Qt::LeftButton) return;
    banding_ = false;
    band_->hide();
    const QPoint end = e->position().toPoint();
    const QPoint d = end - bandOrigin_;
    // A drag under 4 pixels in either direction is dropped, so a plain click on empty ground does
    // not zoom.
    if (std::abs(d.x()) < 4 || std::abs(d.y()) < 4) return;
    // Dragging up and to the left undoes the zoom: from (100, 100) to (60, 50) d is (-40, -50).
    // Ending at (160, 50) gives (60, -50) and zooms to that 60 by 50 rectangle.
    if (d.x() < 0 && d.y() < 0)
        UndoZoom();
    else
        ZoomToRect(QRectF(bandOrigin_, end).normalized());
}

void TChartView::resizeEvent(QResizeEvent* e) {
    QChartView::resizeEvent(e);
    // Tick spacing, margins and title breaks depend on the plot size, so they are fitted after the
    // base class has resized the chart. A zoom survives, as ApplyAxes keeps its ranges.
    ApplyAxes();
}

} // namespace voren::views
