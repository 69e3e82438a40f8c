/*
 * Drives one simulation run from a dialog and shows its state. Once the window is visible,
 * WMRunSimulation starts run_; from then on the single-shot KXRTimer calls Tick, which passes the
 * elapsed time to run_, redraws through Refresh and rearms the timer until a result appears.
 * Widgets hold no state of the run: Refresh copies it from run_ each time. Each way out goes
 * through EndWith, which closes run_ and ends the dialog; started_ and closing_ make the start and
 * the end happen once per form.
 */
#include "run/ui/KXREngineForm.h"

#include "model/UiServices.h"
#include "model/ui/SlotGuard.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace voren::run {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// The log memo spans 205 to 440, so the long height shows it whole with 10 to spare, while the
// short one ends just below the buttons.
constexpr int ShortHeight = 210;
constexpr int LongHeight = 450;

// Headings on the button face, data on the window colour, and the progress
// bar under the text of column 4.
class ProgressDelegate : public QStyledItemDelegate {
public:
    ProgressDelegate(const TKXRRun& run, QObject* parent) : QStyledItemDelegate(parent), run_(run) {}

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QPalette& pal = option.palette;
        QRect r = option.rect;
        p->save();
        p->setFont(option.font);
        if (index.row() == 0) {
            p->fillRect(r.adjusted(-3, 0, 3, 0), pal.button());
            p->setPen(pal.buttonText().color());
        } else {
            p->fillRect(r.adjusted(-3, 0, 0, 0), pal.base());
            p->setPen(pal.text().color());
            if (index.column() == 4) {
                // The bar comes from run_.progress, not from the cell's text. The clamp keeps it
                // inside the cell, and multiplying before dividing keeps the precision: a cell 269
                // wide at 50 gives 261 * 50 / 100 = 130.
                const int w = static_cast<int>((r.width() - 8) * std::clamp(run_.progress, 0, 100) / 100);
                if (w > 0) p->fillRect(QRect(r.left() - 2, r.top() + 2, w, r.height() - 4), pal.highlight());
            }
        }
        // One line, shrunk to the cell where the font is wider than the grid.
        QFont f = p->font();
        const QString text = index.data().toString();
        // Works only with a font sized in pixels, as the grid's is: pixelSize() is -1 for one
        // sized in points and the loop would not run. It stops at 9 even if the text is still too
        // wide.
        while (f.pixelSize() > 9 && QFontMetrics(f).horizontalAdvance(text) > r.width() - 4)
            f.setPixelSize(f.pixelSize() - 1);
        p->setFont(f);
        p->drawText(r, Qt::AlignCenter, text);
        p->restore();
    }

private:
    // A reference to the form's own run_, so each repaint sees the current progress; it must not
    // be painted from after the form's run_ is gone.
    const TKXRRun& run_;
};

} // namespace

// Frames 0 to 7 are the turning ring; 9 is the white cross on red that Animate shows for an error.
QPixmap TFormKXREng::AnimationFrame(int frame) {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (frame == 9) {
        p.setBrush(QColor(200, 30, 30));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(2, 2, 28, 28));
        p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(10, 10), QPointF(22, 22));
        p.drawLine(QPointF(22, 10), QPointF(10, 22));
        return pm;
    }
    // Eight dots round a ring; the bright one walks with the frame.
    for (int i = 0; i < 8; ++i) {
        // Less 90 degrees puts dot 0 at the top; y grows downwards, so the dots follow clockwise.
        const double a = (i * 45.0 - 90.0) * M_PI / 180.0;
        // Steps since the bright spot was at dot i; adding 8 keeps it from going negative. At
        // frame 2, dot 2 has age 0, dot 1 age 1 and dot 3 age 7, so the green falls from 255 to
        // 255 - 7 * 28 = 59 as a tail behind the bright dot.
        const int age = (frame - i + 8) % 8;
        const int level = 255 - age * 28;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, level, 40));
        const double rad = age == 0 ? 4.5 : 3.2;
        p.drawEllipse(QPointF(16 + 11 * std::cos(a), 16 + 11 * std::sin(a)), rad, rad);
    }
    return pm;
}

TFormKXREng::TFormKXREng(KXRRunSettings settings, QWidget* parent) : QDialog(parent), run_(std::move(settings)) {
    setObjectName("FormKXREng");
    setWindowTitle(Q(kxr::Caption));
    setModal(true);
    QFont f("Tahoma");
    f.setPointSize(8);
    setFont(f);
    setFixedSize(788, ShortHeight);

    sgProg = new QTableWidget(2, 5, this);
    sgProg->setObjectName("sgProg");
    // Two rows of 20 fill the height, and the columns take 4 * 120 + 270 = 750 of the 752, so
    // nothing needs the scroll bars switched off below.
    sgProg->setGeometry(12, 10, 752, 40);
    sgProg->horizontalHeader()->hide();
    sgProg->verticalHeader()->hide();
    sgProg->setShowGrid(true);
    sgProg->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sgProg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sgProg->setFocusPolicy(Qt::NoFocus);
    sgProg->setSelectionMode(QAbstractItemView::NoSelection);
    sgProg->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgProg->setFrameShape(QFrame::NoFrame);
    QFont gf("Tahoma");
    gf.setPixelSize(13);
    sgProg->setFont(gf);
    // The view does not take ownership of a delegate; the parent sgProg deletes it.
    sgProg->setItemDelegate(new ProgressDelegate(run_, sgProg));
    for (int r = 0; r < 2; ++r) sgProg->setRowHeight(r, 20);

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setGeometry(12, 51, 700, 24);
    stLabel = new QLabel(Panel1);
    stLabel->setObjectName("stLabel");
    stLabel->setGeometry(4, 2, 690, 20);
    QFont lf("Verdana");
    lf.setPixelSize(13);
    stLabel->setFont(lf);

    ImgRad = new QLabel(this);
    ImgRad->setObjectName("ImgRad");
    ImgRad->setGeometry(730, 67, 32, 32);
    ImgRad->hide();

    btShowHide = new QPushButton("Show Log >>", this);
    btShowHide->setObjectName("btShowHide");
    btShowHide->setGeometry(14, 94, 110, 25);

    cbAutoClose = new QCheckBox("Close window when simulation has finished", this);
    cbAutoClose->setObjectName("cbAutoClose");
    cbAutoClose->setGeometry(420, 140, 300, 20);

    btCancel = new QPushButton("Reset", this);
    btCancel->setObjectName("btCancel");
    btCancel->setGeometry(600, 170, 80, 25);
    Button1 = new QPushButton("Exit", this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(690, 170, 80, 25);

    LogMemo = new QPlainTextEdit(this);
    LogMemo->setObjectName("LogMemo");
    LogMemo->setGeometry(12, 205, 764, 235);
    LogMemo->setReadOnly(true);
    LogMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    LogMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mf("Verdana");
    mf.setPointSize(8);
    LogMemo->setFont(mf);
    QPalette mp = LogMemo->palette();
    mp.setColor(QPalette::Base, Qt::black);
    mp.setColor(QPalette::Text, QColor(0, 255, 0));
    LogMemo->setPalette(mp);
    LogMemo->hide();

    KXRTimer = new QTimer(this);
    KXRTimer->setObjectName("KXRTimer");
    // Single shot, so each Tick rearms it with the interval the run wants at that moment.
    KXRTimer->setSingleShot(true);
    AnimateTimer = new QTimer(this);
    AnimateTimer->setObjectName("AnimateTimer");
    AnimateTimer->setInterval(500);

    connect(btShowHide, &QPushButton::clicked, this, [this] { model::SlotGuard([&] { btShowHideClick(); }); });
    connect(btCancel, &QPushButton::clicked, this, [this] { model::SlotGuard([&] { actResetExecute(); }); });
    connect(Button1, &QPushButton::clicked, this, [this] { model::SlotGuard([&] { ActExitExecute(); }); });
    connect(cbAutoClose, &QCheckBox::toggled, this, [this](bool on) { run_.SetAutoClose(on); });
    connect(KXRTimer, &QTimer::timeout, this, [this] { model::SlotGuard([&] { Tick(); }); });
    connect(AnimateTimer, &QTimer::timeout, this, [this] { model::SlotGuard([&] { Animate(1); }); });
    // The items must exist before the first Refresh, which skips missing cells.
    InitProgressGrid();
    Refresh();
}

TFormKXREng::~TFormKXREng() {
    // Also reached after EndWith has closed the run, so Close must bear a second call.
    run_.Close();
}

void TFormKXREng::InitProgressGrid() {
    const char* heads[5] = {"Control Point", "Elapsed time [sec]", "Simulated histories", "Uncertainty (2\u03c3) [%]",
                            "Progress"};
    for (int c = 0; c < 5; ++c) {
        sgProg->setColumnWidth(c, c == 4 ? 270 : 120);
        sgProg->setItem(0, c, new QTableWidgetItem(heads[c]));
        sgProg->setItem(1, c, new QTableWidgetItem());
    }
}

// Brings all widgets in line with run_; called after whatever may have changed the run.
void TFormKXREng::Refresh() {
    const auto& row = run_.GridRow();
    for (int c = 0; c < 5; ++c)
        if (auto* it = sgProg->item(1, c)) it->setText(Q(row[static_cast<size_t>(c)]));
    // The progress bar is painted from run_ and not from item data, so a changed value alone would
    // not cause a repaint.
    sgProg->viewport()->update();
    stLabel->setText(QString("Simulation status: ") + KXRStatusText(run_.status()));
    btCancel->setEnabled(run_.ResetEnabled() && started_);
    Button1->setEnabled(run_.ExitEnabled());
    if (run_.LogVersion() != logVersion_) {
        const auto& log = run_.Log();
        // A log shorter than what is shown is taken as restarted: with 120 lines shown and 3 in
        // the log, the memo is cleared and the 3 are added. Otherwise only the new lines are
        // appended.
        if (log.size() < logShown_) {
            LogMemo->clear();
            logShown_ = 0;
        }
        for (; logShown_ < log.size(); ++logShown_) LogMemo->appendPlainText(Q(log[logShown_]));
        logVersion_ = run_.LogVersion();
        if (LogMemo->isVisible()) LogMemo->verticalScrollBar()->setValue(LogMemo->verticalScrollBar()->maximum());
    }
    // The animation follows the status.
    if (run_.status() == ssRunning && run_.EngineRunning()) {
        // Only sets the animation going; once its timer runs, a Refresh must not push it a frame
        // further.
        if (!AnimateTimer->isActive()) Animate(1);
    } else if (run_.status() == ssError) {
        Animate(-1);
    } else if (frame_ >= 0) {
        Animate(0);
    }
}

// A positive step shows the next ring frame, zero stops and hides the picture, a negative one
// shows the error picture. The ring's timer of 500 ms gives a full turn in 4 seconds.
void TFormKXREng::Animate(int step) {
    if (step > 0) {
        if (!AnimateTimer->isActive()) AnimateTimer->start();
        animCount_ = (animCount_ + 1) % 8;
        frame_ = animCount_;
    } else if (step == 0) {
        AnimateTimer->stop();
        animCount_ = 0;
        frame_ = -1;
        ImgRad->hide();
        return;
    } else {
        AnimateTimer->stop();
        // Refresh comes here each time while the status is an error, so the picture is drawn once
        // only.
        if (frame_ == 9) return;
        frame_ = 9;
    }
    ImgRad->setPixmap(AnimationFrame(frame_));
    ImgRad->show();
}

void TFormKXREng::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // The run starts once the window is visible.
    if (!started_ && project_) QTimer::singleShot(0, this, [this] { model::SlotGuard([&] { WMRunSimulation(); }); });
}

void TFormKXREng::WMRunSimulation() {
    // Tested again because this call was queued: the form may have been closed, or the run
    // started, since showEvent asked for it.
    if (started_ || !project_ || closing_) return;
    started_ = true;
    LogMemo->hide();
    btShowHide->setText("Show Log >>");
    setFixedSize(788, ShortHeight);
    LogMemo->clear();
    logShown_ = 0;
    // Set whatever the caller's settings say, and before Start, so that the window stays
    // responsive.
    run_.Settings().workerThread = true;
    run_.SetAutoClose(cbAutoClose->isChecked());
    run_.Start(*project_);
    // Taken after Start, so the time spent starting is not counted in the first tick.
    last_ = std::chrono::steady_clock::now();
    Refresh();
    if (run_.TimerEnabled()) {
        const double scale = run_.Settings().timeScale > 0 ? run_.Settings().timeScale : 1.0;
        // timeScale shortens the real wait: an interval of 1000 at scale 0.01 waits 10 ms. The
        // minimum of 1 keeps the timer from firing without pause, and a scale of zero or less
        // counts as 1.
        KXRTimer->start(std::max(1, static_cast<int>(run_.TimerInterval() * scale)));
    }
}

void TFormKXREng::Tick() {
    const auto now = std::chrono::steady_clock::now();
    const double scale = run_.Settings().timeScale > 0 ? run_.Settings().timeScale : 1.0;
    // Undoes the scale, so the run sees its own time: 10 ms of real time at scale 0.01 are passed
    // on as 1000. Measuring in microseconds matters at small scales, where half a millisecond
    // already stands for 50.
    const int64_t ms =
        static_cast<int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - last_).count() / 1000.0 / scale);
    last_ = now;
    run_.tick(ms);
    Refresh();
    if (run_.Result() != KXRResult::None) {
        EndWith(run_.Result());
        return;
    }
    // When the run wants no more ticks the timer stays off, and the form remains open until the
    // user leaves it.
    if (run_.TimerEnabled()) KXRTimer->start(std::max(1, static_cast<int>(run_.TimerInterval() * scale)));
}

void TFormKXREng::actResetExecute() {
    if (!run_.ResetEnabled()) return;
    if (run_.EngineRunning() &&
        CurrentUi().AskQuestion(kxr::ResetQuestion, QuestionButtons::YesNo, Answer::No) != Answer::Yes)
        return;
    // Stopped only after a Yes, so a No leaves the run and its polling as they were; stopped
    // before Reset, so no tick meets a run being reset.
    KXRTimer->stop();
    run_.Reset();
    Refresh();
    EndWith(KXRResult::Abort);
}

void TFormKXREng::ActExitExecute() {
    if (!run_.ExitEnabled()) return;
    EndWith(KXRResult::Ok);
}

void TFormKXREng::btShowHideClick() {
    if (LogMemo->isVisible()) {
        btShowHide->setText("Show Log >>");
        LogMemo->hide();
        setFixedSize(788, ShortHeight);
    } else {
        btShowHide->setText("Hide Log <<");
        setFixedSize(788, LongHeight);
        LogMemo->show();
        // Refresh fills the memo while it is hidden but scrolls it only when visible, so the jump
        // to the newest line is made up for here.
        LogMemo->verticalScrollBar()->setValue(LogMemo->verticalScrollBar()->maximum());
    }
}

void TFormKXREng::EndWith(KXRResult r) {
    if (closing_) return;
    // Set before anything else, so that a close event or reject() arriving during the steps below
    // does not end the form again. result_ must be stored before done(), because RunModal returns
    // it as soon as exec() comes back.
    closing_ = true;
    KXRTimer->stop();
    AnimateTimer->stop();
    result_ = r;
    run_.Close();
    done(r == KXRResult::Ok ? QDialog::Accepted : r == KXRResult::Abort ? AbortResult : QDialog::Rejected);
}

// Closing the window is never refused, even during a run; it ends the run with Cancel.
void TFormKXREng::closeEvent(QCloseEvent* e) {
    if (!closing_) EndWith(KXRResult::Cancel);
    e->accept();
}

void TFormKXREng::reject() {
    if (!closing_) EndWith(KXRResult::Cancel);
    else QDialog::reject();
}

// The form keeps only a pointer, and must have it before exec(), since showEvent starts nothing
// without a project.
KXRResult TFormKXREng::RunModal(TProject& project) {
    project_ = &project;
    exec();
    return result_;
}

// Returns at once, so the project must stay alive as long as the form may use it.
void TFormKXREng::Open(TProject& project) {
    project_ = &project;
    show();
}

} // namespace voren::run
