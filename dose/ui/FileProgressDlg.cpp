#include "dose/ui/FileProgressDlg.h"

#include "model/ui/BusyLook.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>

#include <climits>
#include <cmath>

namespace voren::dose {

namespace {
constexpr int BirdX = 10, BirdY = 25;
constexpr int TextX = 86, TextWidth = TFileProgressModel::Width - TextX - 16;
} // namespace

const std::vector<QPixmap>& TFileProgressDlg::listbirds() {
    // A bird in flight: wings up (frame 3) and down (frame 4); the frames
    // before them are the resting pose.
    static const std::vector<QPixmap> frames = model::BirdFrames(
        {QRectF(16, 28, 32, 11), QRectF(44, 24, 11, 10), {QPointF(54, 28), QPointF(61, 30), QPointF(54, 32)},
         {QPointF(18, 33), QPointF(4, 27), QPointF(6, 40)}, QPointF(24, 32), 24, 4, 40},
        {0, 0, 0, -55, 30}, TFileProgressModel::FrameSize);
    return frames;
}

TFileProgressDlg::TFileProgressDlg(QWidget* parent) : QDialog(parent) {
    using M = TFileProgressModel;
    setObjectName("FileProgressDlg");
    setWindowTitle(QStringLiteral("Dose loading progress"));
    // The window is its panel.
    model::MakeBorderless(this, M::Width, M::Height, M::Height);
    setWindowOpacity(M::Alpha);
    Panel1 = model::MakePanel(this, M::Width, M::Height);

    imgBird = new QLabel(Panel1);
    imgBird->setObjectName("imgBird");
    imgBird->setGeometry(BirdX, BirdY, M::FrameSize, M::FrameSize);
    lbTitle = new QLabel(QStringLiteral("Loading dose file..."), Panel1);
    lbTitle->setObjectName("lbTitle");
    lbTitle->setGeometry(TextX, 32, TextWidth, 18);
    pbFile = new QProgressBar(Panel1);
    pbFile->setObjectName("pbFile");
    pbFile->setTextVisible(false);
    pbFile->setRange(0, 100);
    pbFile->setValue(0);
    pbFile->setGeometry(TextX, 58, TextWidth, 17);

    ProgressTimer = new QTimer(this);
    ProgressTimer->setObjectName("ProgressTimer");
    ProgressTimer->setInterval(M::TickMs);
    connect(ProgressTimer, &QTimer::timeout, this, &TFileProgressDlg::ProgressTimerTimer);
}

TFileProgressDlg::~TFileProgressDlg() {
    JoinWorker();
}

void TFileProgressDlg::JoinWorker() {
    if (worker_.joinable()) worker_.join();
}

int TFileProgressDlg::RunEngine(TProcessEngine& engine) {
    engine_ = &engine;
    finished_ = false;
    pbFile->setValue(0);
    if (QWidget* owner = parentWidget()) {
        move(owner->geometry().center() - rect().center());
    } else if (QScreen* s = QGuiApplication::primaryScreen()) {
        move(s->availableGeometry().center() - rect().center());
    }
    const int r = exec();
    JoinWorker();
    engine_ = nullptr;
    iAmActive_ = false;
    return r == TFileProgressModel::ResultOk ? TFileProgressModel::ResultOk : TFileProgressModel::ResultAbort;
}

void TFileProgressDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (iAmActive_) return;
    iAmActive_ = true;
    // The load starts once the window is on the screen.
    QTimer::singleShot(0, this, &TFileProgressDlg::StartFileTransfer);
}

void TFileProgressDlg::Refresh(const TFileProgressModel::View& v) {
    barScale_ = v.BarMax > INT_MAX ? v.BarMax / INT_MAX + 1 : 1;
    pbFile->setRange(0, static_cast<int>(v.BarMax / barScale_));
    pbFile->setValue(static_cast<int>(v.BarPos / barScale_));
    lbTitle->setText(QString::fromStdString(v.Caption));
    const auto& frames = listbirds();
    if (v.Frame >= 0 && v.Frame < static_cast<int>(frames.size()))
        imgBird->setPixmap(frames[static_cast<size_t>(v.Frame)]);
}

void TFileProgressDlg::StartFileTransfer() {
    if (!engine_) {
        done(TFileProgressModel::ResultAbort);
        return;
    }
    if (worker_.joinable()) return;
    const TFileProgressModel::Sample s = TFileProgressModel::SampleOf(*engine_);
    QPalette pal = lbTitle->palette();
    pal.setColor(QPalette::WindowText, palette().color(QPalette::Text));
    lbTitle->setPalette(pal);
    Refresh(model_.Start(engine_->Title, std::llround(std::max(1.0, s.MaxSize))));
    ProgressTimer->start();
    TProcessEngine* engine = engine_;
    worker_ = std::thread([this, engine] {
        engine->Execute();
        finished_ = true;
    });
}

void TFileProgressDlg::ProgressTimerTimer() {
    if (!engine_) return;
    TFileProgressModel::Sample s = TFileProgressModel::SampleOf(*engine_);
    // The load is over once its work has returned (its results are then complete).
    s.Stoped = finished_.load();
    const TFileProgressModel::View v = model_.Tick(s);
    Refresh(v);
    if (v.Done) StopFileTransfer(v.Result);
}

void TFileProgressDlg::StopFileTransfer(int result) {
    ProgressTimer->stop();
    if (!finished_.load()) {
        // An error seen before the work returned: the window closes once it has.
        QTimer::singleShot(TFileProgressModel::TickMs, this, [this, result] { StopFileTransfer(result); });
        return;
    }
    JoinWorker();
    done(result);
}

void TFileProgressDlg::closeEvent(QCloseEvent* e) {
    if (worker_.joinable() && !finished_.load()) {
        e->ignore(); // the load decides when the window closes
        return;
    }
    iAmActive_ = false;
    QDialog::closeEvent(e);
}

void TFileProgressDlg::reject() {
    if (worker_.joinable() && !finished_.load()) return;
    QDialog::reject();
}

void TFileProgressSink::Run(TProcessEngine& engine) {
    TFileProgressDlg dlg(QApplication::activeWindow());
    lastResult_ = dlg.RunEngine(engine);
}

TFileProgressSink& FileProgressSink() {
    static TFileProgressSink sink;
    return sink;
}

} // namespace voren::dose
