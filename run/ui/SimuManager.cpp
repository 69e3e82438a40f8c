/*
 * Shows a simulation run as two tables, a log pane and a status line, and supplies the timer that
 * moves the run forward. Tick measures real time and passes it to the control; the control answers
 * through RunStarted, Display and StateChanged, which refresh the models and the widgets. The two
 * table models keep copies of the texts and raw progress values taken from the control, and
 * GridDelegate paints from those copies. The selected process is held as a number counted from 1,
 * with 0 for none, and it decides which log and status line are shown. Widgets are made late by
 * Build, so methods that touch them call it first.
 */
#include "run/ui/SimuManager.h"

#include "model/Format.h"
#include "setup/ui/SimCmdDlg.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace voren::run {

namespace {

// Private data roles between the models and GridDelegate: the first carries the progress as a
// number for the bar, the second tells whether an overall column is active.
constexpr int ProgressRole = Qt::UserRole + 1;
constexpr int ActiveRole = Qt::UserRole + 2;
const QColor TitleColour(216, 228, 248);
const QColor FrameColour(44, 177, 211);
const QColor Aqua(0, 255, 255);

// The position in these arrays is the column number. The process model and its delegate use the
// literals 7 (column count) and 6 (progress column), so adding or moving a column means changing
// those as well as the widths and samples.
const std::array<const char*, 7> CpuHeadings = {" CPU", " Elapsed", " Estimated", " Histories",
                                                " Speed (hist/s)", " Status", " Progress"};
const std::array<int, 7> CpuWidths = {50, 80, 80, 100, 90, 245, 188};
const std::array<const char*, 9> OverallHeadings = {" Elapsed", " Histories", " Electrons in PSF",
                                                    " Photons in PSF", " Positrons in PSF", " Speed (hist/s)",
                                                    " Unc. 2\u03c3 (%)", " Eff. (1/s)", " Progress"};
const std::array<int, 9> OverallWidths = {80, 100, 85, 85, 85, 80, 70, 60, 188};
// The log pane's height below the grids when a run starts.
constexpr int LogHeight = 180;

// The widest texts a cell shows, column by column.
const std::array<const char*, 7> CpuSamples = {"  240", " 000:00:00", " 000:00:00", " 10000000000",
                                               " 9999999.9", "", " 100%"};
const std::array<const char*, 9> OverallSamples = {" 000:00:00", " 10000000000", " 1000000000", " 1000000000",
                                                   " 1000000000", " 9999999.9", " 100.0", " 9.99E-999", " 100%"};

// Column widths: the given width, or the width the heading or the widest
// figure needs; the last column takes what the grid has left.
template <size_t N>
void FitColumns(QTableView* t, const std::array<const char*, N>& heads, const std::array<int, N>& widths,
                const std::array<const char*, N>& samples) {
    const QFontMetrics fm = t->fontMetrics();
    // Room beside the text: the style's margin on both sides plus 2 pixels, taken from the style
    // so that the fit holds under other themes. Headings and cells have different margins, hence
    // the two values.
    const int headPad = 2 * t->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, t->horizontalHeader()) + 2;
    const int cellPad = 2 * (t->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, t) + 1) + 2;
    const auto need = [&](size_t c) {
        return std::max(fm.horizontalAdvance(QString::fromLatin1(heads[c])) + headPad,
                        fm.horizontalAdvance(QString::fromLatin1(samples[c])) + cellPad);
    };
    // The loop stops before the last column, which gets just what its texts need and is then
    // stretched. With a given width of 80, a column whose heading needs 95 pixels becomes 95 wide,
    // and one that needs 60 stays at 80.
    for (size_t c = 0; c + 1 < N; ++c) t->setColumnWidth(static_cast<int>(c), std::max(widths[c], need(c)));
    t->setColumnWidth(static_cast<int>(N - 1), need(N - 1));
    t->horizontalHeader()->setStretchLastSection(true);
}

QLabel* TitlePanel(const QString& text, const QString& name) {
    auto* l = new QLabel(text);
    l->setObjectName(name);
    // A label leaves its background unpainted by default, so without this the title colour from
    // the palette would not show.
    l->setAutoFillBackground(true);
    QPalette p = l->palette();
    p.setColor(QPalette::Window, TitleColour);
    p.setColor(QPalette::WindowText, Qt::black);
    l->setPalette(p);
    l->setFixedHeight(20);
    return l;
}

QTableView* Grid(const QString& name) {
    auto* t = new QTableView;
    t->setObjectName(name);
    t->verticalHeader()->hide();
    t->verticalHeader()->setDefaultSectionSize(18);
    // The minimum is lowered along with the default, since a style's own minimum could otherwise
    // force taller rows. HeightFor counts on this row height.
    t->verticalHeader()->setMinimumSectionSize(18);
    t->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    t->horizontalHeader()->setFixedHeight(18);
    // Headings stay in the plain font whatever row is selected (bold ones would not fit).
    t->horizontalHeader()->setHighlightSections(false);
    t->setShowGrid(true);
    t->setWordWrap(false);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return t;
}

} // namespace

// ---- the beam animation ---------------------------------------------------------

QImage BeamFrame(int frame) {
    // Brings any count into 0 to 7, negative ones too: -1 % 8 is -1 in C++, plus 8 gives 7, and 9
    // becomes 1. Callers can therefore pass a counter that keeps growing.
    frame = ((frame % 8) + 8) % 8;
    QImage img(32, 32, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The head of the linac.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(170, 180, 195));
    p.drawRoundedRect(QRectF(9, 1, 14, 7), 2, 2);
    p.setBrush(QColor(90, 100, 115));
    p.drawRect(QRectF(13, 8, 6, 3));
    // The beam: a cone whose brightness pulses down from the target.
    QPainterPath cone;
    cone.moveTo(16, 11);
    cone.lineTo(5, 31);
    cone.lineTo(27, 31);
    cone.closeSubpath();
    QLinearGradient g(16, 11, 16, 31);
    for (int i = 0; i <= 8; ++i) {
        const double t = i / 8.0;
        // Two brightness waves lie along the cone and move down by a sixteenth of its length per
        // frame, so the pattern repeats after 8 frames. Adding 2.0 keeps the argument of fmod
        // positive (the lowest case, t = 0 at frame 7, gives 1.125). At frame 4 and t = 0.25 the
        // phase is 0 and alpha is 60 + 150 = 210; at phase 0.5 it is 60 + 18 = 78.
        const double phase = std::fmod(t * 2.0 - frame / 8.0 + 2.0, 1.0);
        const int a = 60 + static_cast<int>(150 * std::pow(1.0 - phase, 3));
        g.setColorAt(t, QColor(255, 200, 40, a));
    }
    p.setBrush(g);
    p.drawPath(cone);
    // Particles travelling down the beam.
    p.setBrush(QColor(255, 250, 220));
    for (int k = 0; k < 3; ++k) {
        // Three dots a third of a cycle apart fall 2.5 pixels per frame and wrap within 12 to 31,
        // which keeps their centres inside the cone.
        const double y = 12 + std::fmod((frame + k * 8.0 / 3.0) * 2.5, 19.0);
        // Half the cone's width at this height, growing from 0 at y = 11 to 11 at y = 31. The dots
        // run left, centre and right at 0.6 of it: for k = 0 at frame 4, y is 22, half is 6.05 and
        // x is about 12.4.
        const double half = (y - 11) * 11.0 / 20.0;
        p.drawEllipse(QPointF(16 + (k - 1) * half * 0.6, y), 1.3, 1.3);
    }
    return img;
}

// ---- process grid ----------------------------------------------------------------

ProcessGridModel::ProcessGridModel(const TSimRunControl& control, QObject* parent)
    : QAbstractTableModel(parent), control_(control) {}

int ProcessGridModel::rowCount(const QModelIndex& parent) const {
    // A table has no child rows, so a valid parent must answer 0.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ProcessGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 7;
}

QVariant ProcessGridModel::data(const QModelIndex& index, int role) const {
    // The row is checked against the stored copies, not against the control, whose process count
    // can differ until the next Refresh or Rebuild.
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    if (role == Qt::DisplayRole) return QString::fromStdString(rows_[index.row()][index.column()]);
    if (role == ProgressRole && index.column() == 6) return prog_[index.row()];
    return {};
}

QVariant ProcessGridModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 7)
        return QString(CpuHeadings[section]);
    return {};
}

Qt::ItemFlags ProcessGridModel::flags(const QModelIndex& index) const {
    // Rows beyond the processes of the run cannot be selected.
    if (!index.isValid() || index.row() >= control_.ActProcs()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void ProcessGridModel::Rebuild() {
    // The reset makes attached views drop their selection, so a caller that wants a selected row
    // must select it afterwards, as RunStarted does.
    beginResetModel();
    rows_.clear();
    prog_.clear();
    for (int32_t i = 0; i < control_.ChildCount(); ++i) {
        rows_.push_back(ProcessRowTexts(control_.Core(i).subProcInfo, i + 1));
        // Capped at 100 here and again in Refresh in the same way; otherwise a value above 100
        // would make the row look changed at each Refresh.
        prog_.push_back(std::min(control_.Core(i).subProcInfo.prog, 100.0));
    }
    endResetModel();
}

int ProcessGridModel::Refresh() {
    // A different number of processes cannot be told to the view by dataChanged, so the whole
    // model is reset and all rows count as changed.
    if (static_cast<int32_t>(rows_.size()) != control_.ChildCount()) {
        Rebuild();
        return static_cast<int>(rows_.size());
    }
    int changed = 0;
    for (int32_t i = 0; i < control_.ChildCount(); ++i) {
        const SimuProcInfo& pi = control_.Core(i).subProcInfo;
        auto texts = ProcessRowTexts(pi, i + 1);
        const double prog = std::min(pi.prog, 100.0);
        // The raw progress is compared as well as the texts because the bar is drawn from the
        // number, not from the printed figure.
        if (texts == rows_[i] && prog == prog_[i]) continue;
        rows_[i] = std::move(texts);
        prog_[i] = prog;
        ++changed;
        emit dataChanged(index(i, 0), index(i, 6));
    }
    return changed;
}

// ---- overall grid -------------------------------------------------------------------

OverallGridModel::OverallGridModel(const TSimRunControl& control, QObject* parent)
    : QAbstractTableModel(parent), control_(control) {
    // Fills the texts and active flags at once, so that a view can ask for them before a run has
    // started.
    Clear();
}

int OverallGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 1;
}

int OverallGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 9;
}

QVariant OverallGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole) return QString::fromStdString(texts_[index.column()]);
    // This role always yields a valid bool here, while the process model yields an empty variant
    // for it. GridDelegate tells the two grids apart that way.
    if (role == ActiveRole) return active_[index.column()];
    if (role == ProgressRole && index.column() == 8) return prog_;
    return {};
}

QVariant OverallGridModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 9)
        return QString(OverallHeadings[section]);
    return {};
}

void OverallGridModel::Clear() {
    beginResetModel();
    texts_ = ClearedOverallRowTexts();
    // The flags are taken from the control's present overall figures, so the greyed columns are
    // right even while the texts are blank.
    for (int c = 0; c < 9; ++c) active_[c] = OverallColumnActive(control_.Overall(), c);
    prog_ = 0;
    endResetModel();
}

void OverallGridModel::Refresh() {
    const OverallFigures& f = control_.Overall();
    texts_ = OverallRowTexts(f);
    for (int c = 0; c < 9; ++c) active_[c] = OverallColumnActive(f, c);
    prog_ = f.progress;
    emit dataChanged(index(0, 0), index(0, 8));
}

void OverallGridModel::RefreshElapsed() {
    if (!control_.InProgress()) return;
    // The full row is computed but just the first text is kept; the other columns go on showing
    // what the last Refresh stored, so the row never mixes in figures that were not displayed.
    texts_[0] = OverallRowTexts(control_.Overall())[0];
    emit dataChanged(index(0, 0), index(0, 0));
}

// ---- cells ------------------------------------------------------------------------------

GridDelegate::GridDelegate(int progressColumn, QObject* parent)
    : QStyledItemDelegate(parent), progressColumn_(progressColumn) {}

void GridDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QPalette& pal = option.palette;
    const QRect r = option.rect;
    // The cell is painted entirely here, without the base class, from back to front: background,
    // bar, text, frame. The text must follow the bar or it would be covered by it. The painter is
    // shared by the cells, so its state is saved and restored.
    p->save();
    p->fillRect(r, pal.color(QPalette::Base));
    if (index.column() == progressColumn_) {
        // A model that does not answer the role gives 0 and thus no bar. The clamp keeps the bar
        // inside the cell; an inner width of 186 at 50 percent gives 93 pixels.
        const double prog = std::clamp(index.data(ProgressRole).toDouble(), 0.0, 100.0);
        const QRect inner = r.adjusted(1, 1, -1, -1);
        const int w = static_cast<int>(inner.width() * prog / 100.0);
        if (w > 0) p->fillRect(QRect(inner.left(), inner.top(), w, inner.height()), pal.color(QPalette::Highlight));
    }
    const QString text = index.data(Qt::DisplayRole).toString();
    QColor colour = pal.color(QPalette::Text);
    const QVariant active = index.data(ActiveRole);
    // Inactive columns turn grey first; the test for ended processes applies to the rest.
    // Searching for "omplete" matches the word with a capital or a small first letter. The match
    // is on the displayed text, so rewording a status text changes the colour too.
    if (active.isValid() && !active.toBool())
        colour = QColor(128, 128, 128);
    else if (text.contains("omplete") || text.contains("halted"))
        colour = Aqua;
    p->setPen(colour);
    p->drawText(r.adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    // The selected row: one frame over the full width of the grid.
    if (option.state & QStyle::State_Selected) {
        p->setPen(FrameColour);
        const int last = index.model()->columnCount() - 1;
        p->drawLine(r.topLeft(), r.topRight());
        p->drawLine(r.bottomLeft(), r.bottomRight());
        // Neighbouring cells each add their top and bottom edge; the sides are drawn in the
        // outermost columns alone, so no line separates the cells of the selected row.
        if (index.column() == 0) p->drawLine(r.topLeft(), r.bottomLeft());
        if (index.column() == last) p->drawLine(r.topRight(), r.bottomRight());
    }
    p->restore();
}

// ---- the window ------------------------------------------------------------------------

TFSimuManager::TFSimuManager(TSimRunControl& control, QWidget* parent) : QWidget(parent), control_(control) {
    setObjectName("FSimuManager");
    setWindowTitle("Simulation Manager");
    // From here on the control calls back into this window. The destructor withdraws the view, the
    // driven flag and the dialog callback again.
    control_.SetView(this);
    control_.SetDriven(true);
    control_.Settings().workerThread = true;
    // The dialog is modal and runs its own event loop, so timers and repaints go on while the
    // control waits for the answer. On cancel the request is left untouched; on OK just csP and
    // comStop are written back.
    control_.SetInFlightDialog([this](InFlightRequest& r) {
        SimCmdModel model;
        model.Begin(r.csP, r.csigma, r.upTimeOnly);
        setup::TSimCmdDlg dlg(model, this);
        if (dlg.exec() != QDialog::Accepted) return false;
        r.csP = model.csP;
        r.comStop = model.comStop;
        return true;
    });

    // The models exist from construction on, unlike the grids, so they can be attached whenever
    // Build runs.
    cpuModel_ = new ProcessGridModel(control_, this);
    overallModel_ = new OverallGridModel(control_, this);
    // A coarse timer may fire a little early or late, which does no harm because Tick measures the
    // time that has really passed.
    tickTimer_.setTimerType(Qt::CoarseTimer);
    connect(&tickTimer_, &QTimer::timeout, this, &TFSimuManager::Tick);
}

// The grids, the log and the status line are made when the window is first
// shown or a run first needs them: sizing the grids' columns and laying out
// their texts loads the system's fonts, which a batch nobody sees has no use for.
void TFSimuManager::Build() {
    if (built_) return;
    // Set before any widget is made, so that a call arriving in the middle of the work returns at
    // once and nothing is built twice.
    built_ = true;
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    Splitter1 = new QSplitter(Qt::Vertical);
    Splitter1->setObjectName("Splitter1");
    Splitter1->setHandleWidth(5);
    root->addWidget(Splitter1);

    // The processes.
    auto* panList = new QWidget;
    panList->setObjectName("panList");
    panList->setMinimumHeight(140);
    auto* listLay = new QVBoxLayout(panList);
    listLay->setContentsMargins(0, 0, 0, 0);
    listLay->setSpacing(0);
    panTitle = TitlePanel("  Processes", "panTitle");
    listLay->addWidget(panTitle);
    sgCPUs = Grid("sgCPUs");
    // The model must be set before FitColumns, since a header without sections ignores the widths,
    // and before the selection model is used below, since setModel creates a new one.
    sgCPUs->setModel(cpuModel_);
    // The view does not take ownership of a delegate, so the grid is made its parent.
    sgCPUs->setItemDelegate(new GridDelegate(6, sgCPUs));
    sgCPUs->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgCPUs->setSelectionMode(QAbstractItemView::SingleSelection);
    FitColumns(sgCPUs, CpuHeadings, CpuWidths, CpuSamples);
    listLay->addWidget(sgCPUs, 1);

    // The overall figures and the beam.
    Panel1 = new QWidget;
    Panel1->setObjectName("Panel1");
    Panel1->setFixedHeight(60);
    auto* p1 = new QHBoxLayout(Panel1);
    p1->setContentsMargins(0, 0, 0, 0);
    p1->setSpacing(0);
    auto* totals = new QVBoxLayout;
    totals->setSpacing(0);
    panTitleTot = TitlePanel("  Overall", "panTitleTot");
    totals->addWidget(panTitleTot);
    sgOverall = Grid("sgOverall");
    sgOverall->setModel(overallModel_);
    sgOverall->setItemDelegate(new GridDelegate(8, sgOverall));
    sgOverall->setSelectionMode(QAbstractItemView::NoSelection);
    sgOverall->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sgOverall->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FitColumns(sgOverall, OverallHeadings, OverallWidths, OverallSamples);
    totals->addWidget(sgOverall);
    p1->addLayout(totals, 1);
    Panel3 = new QWidget;
    Panel3->setObjectName("Panel3");
    Panel3->setFixedWidth(40);
    auto* p3 = new QVBoxLayout(Panel3);
    p3->setContentsMargins(4, 4, 4, 4);
    imgBeam = new QLabel;
    imgBeam->setObjectName("imgBeam");
    imgBeam->setFixedSize(32, 32);
    imgBeam->setVisible(false);
    p3->addWidget(imgBeam);
    p3->addStretch(1);
    p1->addWidget(Panel3);
    listLay->addWidget(Panel1);
    Splitter1->addWidget(panList);

    // The log and the status line.
    Panel2 = new QWidget;
    Panel2->setObjectName("Panel2");
    auto* p2 = new QVBoxLayout(Panel2);
    p2->setContentsMargins(0, 0, 0, 0);
    p2->setSpacing(0);
    panLogTitle = TitlePanel("  Log file (Process: 0)", "panLogTitle");
    p2->addWidget(panLogTitle);
    Output = new QPlainTextEdit;
    Output->setObjectName("Output");
    Output->setReadOnly(true);
    Output->setLineWrapMode(QPlainTextEdit::NoWrap);
    Output->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette op = Output->palette();
    op.setColor(QPalette::Base, Qt::black);
    op.setColor(QPalette::Text, QColor(220, 220, 220));
    Output->setPalette(op);
    QFont mono("DejaVu Sans Mono");
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSize(8);
    Output->setFont(mono);
    p2->addWidget(Output, 1);
    panStatus = new QWidget;
    panStatus->setObjectName("panStatus");
    auto* ps = new QHBoxLayout(panStatus);
    ps->setContentsMargins(4, 2, 4, 2);
    pbStatus = new QProgressBar;
    pbStatus->setObjectName("pbStatus");
    pbStatus->setFixedWidth(150);
    pbStatus->setTextVisible(false);
    pbStatus->setVisible(false);
    ps->addWidget(pbStatus);
    stStatus = new QLabel;
    stStatus->setObjectName("stStatus");
    stStatus->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ps->addWidget(stStatus, 1);
    p2->addWidget(panStatus);
    Splitter1->addWidget(Panel2);
    // Extra height goes to the process pane when the window grows, while the log keeps its size.
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    Splitter1->setSizes({300, LogHeight});
    // A new size is accepted while more than 40 pixels stay above it.
    connect(Splitter1, &QSplitter::splitterMoved, this, [this] {
        const QList<int> s = Splitter1->sizes();
        // Example: in a window 500 high, a log dragged to 465 leaves 35 above it, so the sizes are
        // put back to 41 and 459. The max keeps the log's size from going negative in a window
        // lower than 41.
        if (s.size() == 2 && height() - s[1] <= 40) Splitter1->setSizes({41, std::max(0, height() - 41)});
    });

    connect(sgCPUs->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& cur) {
                // With no current row the last selection is kept, so the log and status line stay
                // on that process.
                if (!cur.isValid()) return;
                const int old = selRow_;
                // Model rows count from 0 and process numbers from 1. The new number must be
                // stored before the log and status line are refreshed, as both read it.
                selRow_ = cur.row() + 1;
                // Has the row that lost the selection repainted in full, so that no part of its
                // frame remains. The check covers 0 (nothing selected before) and a row that has
                // since gone.
                if (old >= 1 && old <= cpuModel_->rowCount())
                    emit cpuModel_->dataChanged(cpuModel_->index(old - 1, 0), cpuModel_->index(old - 1, 6));
                RefreshLog(true);
                RefreshStatus();
            });

}

void TFSimuManager::setVisible(bool visible) {
    if (visible) Build(); // before the first layout
    QWidget::setVisible(visible);
}

void TFSimuManager::showEvent(QShowEvent* e) {
    Build(); // shown with a parent that was shown
    QWidget::showEvent(e);
}

TFSimuManager::~TFSimuManager() {
    // The control is held by reference and not owned, so it must not keep a pointer to this window
    // or a callback that captures it.
    tickTimer_.stop();
    control_.SetView(nullptr);
    control_.SetDriven(false);
    control_.SetInFlightDialog({});
}

bool TFSimuManager::StartRun(TProject& project, int32_t processes) {
    // The return value is the control's answer to the start request; the outcome of the run comes
    // separately through the signal.
    return control_.Run(project, processes, [this](bool ok) { emit runFinished(ok); });
}

void TFSimuManager::UpdateTimer() {
    if (!control_.NeedsTicks()) {
        tickTimer_.stop();
        return;
    }
    // The time scale stretches or shortens real time: at 0.5 an interval of 1000 ms becomes 500
    // ms. Zero or a negative value counts as 1, which also protects the division in Tick.
    const double scale = control_.Settings().timeScale > 0 ? control_.Settings().timeScale : 1.0;
    // At least 1 ms, because a timer with interval 0 fires whenever the event loop is idle.
    const int ms = std::max(1, static_cast<int>(control_.TickInterval() * scale));
    if (!tickTimer_.isActive()) {
        // The clock starts with the timer, so that idle time before the run is not handed to the
        // control by the first tick.
        clock_.start();
        tickTimer_.start(ms);
    } else if (tickTimer_.interval() != ms) {
        tickTimer_.setInterval(ms);
    }
}

void TFSimuManager::Tick() {
    const double scale = control_.Settings().timeScale > 0 ? control_.Settings().timeScale : 1.0;
    const double realMs = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
    // The reverse of the scaling in UpdateTimer: at a scale of 0.5, 250 real milliseconds are
    // passed on as 500.
    const int64_t ms = static_cast<int64_t>(realMs / scale);
    // When less than one whole millisecond has built up, the clock runs on so that the fraction is
    // not lost. It is restarted before tick, so the time spent in that call counts towards the
    // next one.
    if (ms > 0) {
        clock_.restart();
        control_.tick(ms);
    }
    // The tick can change whether further ticks are needed and how far apart, so both are read
    // again.
    UpdateTimer();
    Build();
    // Bar of the file work of the worker.
    const WorkProgress w = control_.Progress();
    pbStatus->setVisible(w.barVisible);
    if (w.barVisible) {
        // The bar takes int values, so the 64-bit figures are capped. A maximum of 0 gives the
        // range 0 to 0, which Qt shows as a busy indicator.
        pbStatus->setRange(0, static_cast<int>(std::min<int64_t>(w.barMax, INT32_MAX)));
        pbStatus->setValue(static_cast<int>(std::min<int64_t>(w.barPos, INT32_MAX)));
    }
    // An empty text leaves the line as RefreshStatus last set it.
    if (!w.text.empty()) stStatus->setText(QString::fromStdString(w.text));
}

int TFSimuManager::HeightFor(int processes) {
    Build();
    // Example for 4 processes: heading 18 plus 4 rows of 18 is 90, and title 20, overall panel 60,
    // handle 5 and log 180 add 265, so 355 plus the grid's frame on both edges. Zero processes
    // still get room for one row.
    const int grid = sgCPUs->horizontalHeader()->height() +
                     std::max(1, processes) * sgCPUs->verticalHeader()->defaultSectionSize() + 2 * sgCPUs->frameWidth();
    return panTitle->height() + grid + Panel1->height() + Splitter1->handleWidth() + LogHeight;
}

void TFSimuManager::RunStarted() {
    Build();
    Panel2->setMinimumHeight(0);
    Splitter1->setSizes({std::max(41, height() - LogHeight), LogHeight});
    pbStatus->setVisible(false);
    Output->clear();
    // Forgets which log is shown, so that lines of the new run are not appended to those of the
    // last one.
    logRow_ = -1;
    logShown_ = 0;
    selRow_ = 0;
    overallModel_->Clear();
    // Must come before selectRow: the rows have to exist, and the reset would drop a selection
    // made earlier.
    cpuModel_->Rebuild();
    // No animation count has been drawn yet, so the next RefreshAll that shows the beam draws its
    // frame.
    lastAnim_ = -1;
    imgBeam->setVisible(false);
    // This goes through the currentRowChanged handler, which sets selRow_ to 1 and loads the log.
    // Without processes selRow_ stays 0 and the log stays empty.
    if (control_.ActProcs() > 0) sgCPUs->selectRow(0);
    UpdateTimer();
    RefreshStatus();
}

void TFSimuManager::Display() {
    // Not forced, so log lines already on screen are kept and new ones are appended.
    RefreshAll(false);
}

void TFSimuManager::StateChanged() {
    // The timer is adjusted at once, while the repaint waits for the event loop.
    UpdateTimer();
    ScheduleRefresh();
}

void TFSimuManager::ScheduleRefresh() {
    // Several state changes before the event loop runs again lead to one refresh. The log and the
    // overall figures other than the elapsed time are left to Display.
    if (refreshQueued_) return;
    refreshQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the work, so that a change reported during the refresh queues another
        // one.
        refreshQueued_ = false;
        cpuModel_->Refresh();
        overallModel_->RefreshElapsed();
        RefreshStatus();
    });
}

void TFSimuManager::RefreshAll(bool forceLog) {
    Build();
    cpuModel_->Refresh();
    overallModel_->Refresh();
    RefreshStatus();
    RefreshLog(forceLog);
    const bool beam = control_.InProgress() && control_.Phase() != RunPhase::Merging;
    imgBeam->setVisible(beam);
    // The frame is drawn again when the control's count has moved on, not at each refresh.
    // BeamFrame wraps the count into its 8 frames.
    if (beam && control_.AnimCount() != lastAnim_) {
        lastAnim_ = control_.AnimCount();
        imgBeam->setPixmap(QPixmap::fromImage(BeamFrame(lastAnim_)));
    }
}

void TFSimuManager::SelectRow(int row) {
    Build();
    // Takes the process number counted from 1; numbers outside the active processes are ignored
    // and the selection stays.
    if (row >= 1 && row <= control_.ActProcs()) sgCPUs->selectRow(row - 1);
}

void TFSimuManager::RefreshStatus() {
    Build();
    stStatus->setText(QString::fromStdString(control_.StatusLine(selRow_)));
}

void TFSimuManager::RefreshLog(bool force) {
    Build();
    // Covers both no selection (0) and a selected process that the control no longer has; the pane
    // then keeps its text.
    if (selRow_ < 1 || selRow_ > control_.ChildCount()) return;
    const TSimCore& core = control_.Core(selRow_ - 1);
    const std::vector<std::string>& log = core.logList;
    panLogTitle->setText(QString::fromStdString(Format("  Log file (Process: %d)", {selRow_})));
    // The text is loaded afresh when asked for, when another process is selected, or when the log
    // has become shorter than what was shown, since appending would then be wrong.
    if (force || logRow_ != selRow_ || log.size() < logShown_) {
        QString all;
        for (const std::string& l : log) all += QString::fromStdString(l) + '\n';
        // appendPlainText starts a new paragraph by itself, so a line break left at the end would
        // show as an empty line before the next entry.
        if (all.endsWith('\n')) all.chop(1);
        Output->setPlainText(all);
        logRow_ = selRow_;
        logShown_ = log.size();
        Output->verticalScrollBar()->setValue(Output->verticalScrollBar()->maximum());
        return;
    }
    // Returns without touching the scroll bar, so a reader's position holds while nothing new
    // arrives.
    if (log.size() == logShown_) return;
    // Only what is new is appended.
    for (size_t i = logShown_; i < log.size(); ++i) Output->appendPlainText(QString::fromStdString(log[i]));
    // The count marks where the next call continues: with 10 lines shown and 12 in the log,
    // entries 10 and 11 are appended and the count becomes 12.
    logShown_ = log.size();
    Output->verticalScrollBar()->setValue(Output->verticalScrollBar()->maximum());
}

} // namespace voren::run
