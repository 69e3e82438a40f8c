/*
 * Keeps three small dialogs alive while something else is busy. For the progress and busy windows,
 * showEvent queues the start through a zero-delay timer, the start hands the work to a
 * TBackgroundWork, and a Tick on the GUI thread polls it, joins it and accepts the dialog. Until
 * then closeEvent and reject turn the user away, so the poll alone decides when the window goes.
 * The info window starts no work and polls only a flag in its model.
 */
#include "run/ui/BusyWindows.h"

#include "model/ui/BusyLook.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>

#include <cmath>

namespace voren::run {

using model::MakeBorderless;
using model::MakePanel;

// ---- progress window ----

TProgDlg::TProgDlg(QWidget* parent) : QDialog(parent) {
    using M = TProgDlgModel;
    MakeBorderless(this, M::Width, M::Height, M::PanelHeight);
    setWindowOpacity(M::Alpha);
    Panel1 = MakePanel(this, M::Width, M::PanelHeight);
    lbProg = new QLabel(QStringLiteral("Calculating..."), Panel1);
    lbProg->setObjectName("lbProg");
    lbProg->setGeometry(M::LabelX, M::LabelY, M::BarWidth, 16);
    pbProgress = new QProgressBar(Panel1);
    pbProgress->setObjectName("pbProgress");
    pbProgress->setRange(0, 100);
    pbProgress->setValue(0);
    pbProgress->setTextVisible(false);
    pbProgress->setGeometry(M::BarX, M::BarY, M::BarWidth, M::BarHeight);
    ProgTimer = new QTimer(this);
    ProgTimer->setInterval(M::TickMs);
    connect(ProgTimer, &QTimer::timeout, this, &TProgDlg::Tick);
}

TProgDlg::~TProgDlg() {
    work_.reset(); // waits for a work that is still running
}

// PrEng must be set before exec(), because the start queued by showEvent reads it and closes the
// window at once when it is null. It is cleared only after work_ is gone, so the engine has to
// live until this call returns.
void TProgDlg::RunEngine(TProcessEngine& engine) {
    PrEng = &engine;
    lbProg->setText(QString::fromStdString(engine.Title));
    pbProgress->hide();
    exec();
    work_.reset();
    PrEng = nullptr;
}

void TProgDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // The flag stays set, so only the first showing of a dialog object starts an engine.
    if (iamActive_) return;
    iamActive_ = true;
    // Start once the window is visible.
    QTimer::singleShot(0, this, &TProgDlg::StartEngine);
}

void TProgDlg::Refresh(const TProgDlgModel::View& v) {
    pbProgress->setVisible(v.BarVisible);
    pbProgress->setValue(v.Bar);
    lbProg->move(TProgDlgModel::LabelX, v.LabelTop);
    lbProg->setText(QString::fromStdString(v.Label));
}

void TProgDlg::StartEngine() {
    if (!PrEng) {
        accept();
        return;
    }
    if (work_) return;
    Refresh(TProgDlgModel::Start(*PrEng));
    ProgTimer->start();
    // The worker captures the engine pointer itself, so it never reads this dialog's members.
    TProcessEngine* engine = PrEng;
    work_ = std::make_unique<TBackgroundWork>([engine] { engine->Execute(); });
}

void TProgDlg::Tick() {
    if (!PrEng || !work_) return;
    if (work_->Finished()) {
        // Execute has returned: the engine is stopped and its results are complete.
        ProgTimer->stop();
        work_->Join();
        pbProgress->setValue(0);
        accept();
        return;
    }
    // This reads the engine on the GUI thread while Execute may still be changing it on the
    // worker.
    Refresh(TProgDlgModel::Tick(*PrEng));
}

void TProgDlg::closeEvent(QCloseEvent* e) {
    if (work_ && !work_->Finished()) {
        e->ignore(); // the work decides when the window closes
        return;
    }
    QDialog::closeEvent(e);
}

// QDialog turns Escape into reject() rather than a close event, so the test of closeEvent is
// needed here too.
void TProgDlg::reject() {
    if (work_ && !work_->Finished()) return;
    QDialog::reject();
}

// Makes a new dialog for each engine, since a TProgDlg starts only on its first showing.
void TProgressWindowSink::Run(TProcessEngine& engine) {
    TProgDlg dlg(QApplication::activeWindow());
    dlg.RunEngine(engine);
}

TProgressWindowSink& ProgressWindowSink() {
    static TProgressWindowSink sink;
    return sink;
}

// ---- busy window ----

const std::vector<QPixmap>& TExecDlg::listbirds() {
    // A bird in flight: the wings beat through five positions.
    static const std::vector<QPixmap> frames = model::BirdFrames(
        {QRectF(18, 28, 30, 11), QRectF(44, 25, 10, 9), {QPointF(53, 28), QPointF(60, 30), QPointF(53, 32)},
         {QPointF(20, 32), QPointF(6, 26), QPointF(8, 38)}, QPointF(26, 31), 22, 6, 40},
        {-50, -20, 10, 35, 10}, TExecDlgModel::FrameSize);
    // Ties the five wing angles above to the model's frame count; change both together.
    static_assert(TExecDlgModel::Frames == 5);
    return frames;
}

TExecDlg::TExecDlg(QWidget* parent) : QDialog(parent) {
    using M = TExecDlgModel;
    MakeBorderless(this, M::Width, M::Height, M::PanelHeight);
    setWindowTitle(QStringLiteral("Progress"));
    Panel1 = MakePanel(this, M::Width, M::PanelHeight);
    imgBird = new QLabel(Panel1);
    imgBird->setObjectName("imgBird");
    // With frames of 64 the picture spans 8 to 72, and the label starts at 80; its width of
    // M::Width - 88 leaves 8 free at the right.
    imgBird->setGeometry(8, 5, M::FrameSize, M::FrameSize);
    lbProg = new QLabel(QStringLiteral("Executing denoiser...."), Panel1);
    lbProg->setObjectName("lbProg");
    // Two lines, so the denoiser's long message and its dots fit.
    lbProg->setGeometry(80, 5, M::Width - 88, M::FrameSize);
    lbProg->setWordWrap(true);
    lbProg->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Timer1 = new QTimer(this);
    Timer1->setInterval(M::TickMs);
    connect(Timer1, &QTimer::timeout, this, &TExecDlg::Tick);
}

TExecDlg::~TExecDlg() {
    // The worker writes result_, which is declared after work_ and so destroyed before it; the
    // wait must therefore happen here, not in the member destructors.
    work_.reset();
}

// Runs on the worker thread. An exception is turned into false here, so it reaches the model as a
// failed result instead of leaving the thread's function.
bool TExecDlg::Execute() {
    if (!func) return false;
    try {
        return func();
    } catch (...) {
        return false;
    }
}

void TExecDlg::Stop() {
    Timer1->stop();
    work_.reset();
    accept();
}

void TExecDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Every showing asks for a start; a run that is going is not started again.
    QTimer::singleShot(0, this, &TExecDlg::StartWork);
}

void TExecDlg::StartWork() {
    // Taken over at each start, so a message set after construction still counts.
    model_.MSGStr = MSGStr;
    if (!model_.Start()) return;
    ++runs_;
    Refresh();
    Timer1->start();
    // Cleared before the worker exists, so it cannot overwrite a new result.
    result_ = false;
    work_ = std::make_unique<TBackgroundWork>([this] { result_ = Execute(); });
}

void TExecDlg::Tick() {
    if (!model_.EndExec && work_ && work_->Finished()) {
        // Join comes before the load, so result_ is final when the model gets it. The model's own
        // Tick then decides when the window closes.
        work_->Join();
        model_.Finished(result_.load());
    }
    int frame = 0;
    if (model_.Tick(frame)) {
        Stop();
        return;
    }
    Refresh(frame);
}

// A frame outside the list, such as the default -1, changes only the label and leaves the picture
// as it is.
void TExecDlg::Refresh(int frame) {
    const auto& frames = listbirds();
    if (frame >= 0 && frame < static_cast<int>(frames.size()))
        imgBird->setPixmap(frames[static_cast<std::size_t>(frame)]);
    lbProg->setText(QString::fromStdString(model_.Label));
}

void TExecDlg::closeEvent(QCloseEvent* e) {
    if (model_.Running()) {
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

void TExecDlg::reject() {
    if (model_.Running()) return;
    QDialog::reject();
}

// ---- info window ----

TInfoDlg::TInfoDlg(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setModal(true);
    setFixedSize(TInfoDlgModel::Width, TInfoDlgModel::Height);
    setWindowTitle(QString::fromStdString(Model.InfoMsg));
    lbInfo = new QLabel(QString::fromStdString(Model.InfoMsg), this);
    lbInfo->setObjectName("lbInfo");
    lbInfo->setAlignment(Qt::AlignCenter);
    lbInfo->setFrameShape(QFrame::Box);
    lbInfo->setGeometry(0, 0, TInfoDlgModel::Width, TInfoDlgModel::Height);
    Timer1 = new QTimer(this);
    Timer1->setInterval(TInfoDlgModel::TickMs);
    connect(Timer1, &QTimer::timeout, this, [this] {
        // The flag is atomic, so another thread may set it; the window closes at the next tick.
        if (!Model.CloseDlg.load()) return;
        Timer1->stop();
        accept();
    });
}

void TInfoDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    lbInfo->setText(QString::fromStdString(Model.InfoMsg));
    Timer1->start();
}

} // namespace voren::run
