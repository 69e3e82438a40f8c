/*
 * Runs an import on a worker thread while the dialog stays responsive, and shows the property text
 * of a phase-space file in a second, independent dialog. A timer and a final queued call from the
 * worker both lead to Poll, which joins the thread once the model has finished and then settles
 * the result. worker_.joinable() serves as the running flag throughout: it holds from StartImport
 * until the join, and closing, the Ok button and the destructor depend on it. Widgets are touched
 * in the dialog's thread alone; the worker only runs the model and posts its call.
 */
#include "phasespace/ui/PSFImportDialog.h"

#include "model/ui/Forms.h"
#include "model/ui/SlotGuard.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace voren::phasespace {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QLabel* valueLabel(QWidget* parent, const QString& name) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setMinimumWidth(90);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    l->setFrameShape(QFrame::StyledPanel);
    return l;
}

} // namespace

TFormPSFImport::TFormPSFImport(TPSFImportModel& model, QWidget* parent) : QDialog(parent), model_(model) {
    setObjectName("FormPSFImport");
    setWindowTitle("Phase space import");
    auto* lay = new QVBoxLayout(this);

    auto* file = new QGridLayout;
    file->addWidget(new QLabel("File:", this), 0, 0);
    name_ = new QLabel(this);
    name_->setObjectName("IAEANameLbl");
    file->addWidget(name_, 0, 1, 1, 3);
    file->addWidget(new QLabel("Histories:", this), 1, 0);
    histories_ = valueLabel(this, "HistoriesLbl");
    file->addWidget(histories_, 1, 1);
    file->addWidget(new QLabel("Particles:", this), 1, 2);
    particles_ = valueLabel(this, "ParticlesLbl");
    file->addWidget(particles_, 1, 3);
    lay->addLayout(file);

    auto* counts = new QGridLayout;
    auto* head1 = new QLabel("Imported from current file", this);
    auto* head2 = new QLabel("Total imported", this);
    counts->addWidget(head1, 0, 1);
    counts->addWidget(head2, 0, 2);
    // The order is tied to the Current and Total arrays of the model's view, which Refresh reads
    // by the same index. Index 2, Electrons, lands in grid row 3 because row 0 holds the headings.
    static const char* const rows[5] = {"Histories", "Particles", "Electrons", "Photons", "Positrons"};
    for (int i = 0; i < 5; ++i) {
        counts->addWidget(new QLabel(QString(rows[i]) + ":", this), i + 1, 0);
        current_[i] = valueLabel(this, QString("Current%1").arg(rows[i]));
        total_[i] = valueLabel(this, QString("Total%1").arg(rows[i]));
        counts->addWidget(current_[i], i + 1, 1);
        counts->addWidget(total_[i], i + 1, 2);
    }
    counts->addWidget(new QLabel("Average z (cm):", this), 6, 0);
    avez_ = valueLabel(this, "AverageZLbl");
    counts->addWidget(avez_, 6, 1, 1, 2);
    counts->addWidget(new QLabel("zMin, zMax (cm):", this), 7, 0);
    zrange_ = valueLabel(this, "ZRangeLbl");
    counts->addWidget(zrange_, 7, 1, 1, 2);
    counts->addWidget(new QLabel("Discarded particles:", this), 8, 0);
    discard_ = valueLabel(this, "DiscardedLbl");
    counts->addWidget(discard_, 8, 1, 1, 2);
    lay->addLayout(counts);

    currentBar_ = new QProgressBar(this);
    currentBar_->setObjectName("CurrentBar");
    totalBar_ = new QProgressBar(this);
    totalBar_->setObjectName("TotalBar");
    for (QProgressBar* b : {currentBar_, totalBar_}) {
        // Progress is expected as 0 to 100; QProgressBar ignores a value outside its range and
        // keeps the one before.
        b->setRange(0, 100);
        b->setValue(0);
        lay->addWidget(b);
    }
    status_ = new QLabel(this);
    status_->setObjectName("StatusLbl");
    status_->setWordWrap(true);
    lay->addWidget(status_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancel_ = new QPushButton("Cancel", this);
    cancel_->setObjectName("cfgcancelBtn");
    ok_ = new QPushButton("Ok", this);
    ok_->setObjectName("cfgokBtn");
    ok_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(ok_);
    lay->addLayout(buttons);

    timer_ = new QTimer(this);
    timer_->setInterval(100);
    connect(timer_, &QTimer::timeout, this, [this] { model::SlotGuard([&] { Poll(); }); });
    connect(cancel_, &QPushButton::clicked, this, [this] { model::SlotGuard([&] { reject(); }); });
    // The status is asked again at the click, because the enabled state of the button dates from
    // the last Refresh.
    connect(ok_, &QPushButton::clicked, this, [this] {
        model::SlotGuard([&] {
            if (model_.Status() == ImportStatus::isSuccess) accept();
        });
    });
    Refresh();
}

// Destroying a std::thread that is still joinable ends the program, so a running import is
// cancelled and waited for here. The join also comes before the members and the QObject base go,
// which the worker still uses through this.
TFormPSFImport::~TFormPSFImport() {
    if (worker_.joinable()) {
        model_.Cancel();
        worker_.join();
    }
}

void TFormPSFImport::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Show events can come more than once, for instance after hiding; the import is started for
    // the first one only.
    if (started_) return;
    started_ = true;
    // Once the dialog is on screen.
    QTimer::singleShot(0, this, [this] { model::SlotGuard([&] { StartImport(); }); });
}

void TFormPSFImport::StartImport() {
    // Assigning to worker_ while it is joinable would terminate the program, so a second start is
    // turned away, as is one for a model that has already finished.
    if (model_.Finished() || worker_.joinable()) return;
    worker_ = std::thread([this] {
        model_.Run();
        // Queued, so that Poll runs in the dialog's thread and the end is noticed without waiting
        // for the next timer tick.
        QMetaObject::invokeMethod(this, [this] { model::SlotGuard([&] { Poll(); }); }, Qt::QueuedConnection);
    });
    timer_->start();
    Refresh();
}

void TFormPSFImport::Poll() {
    // Finished() is asked before joining so that the window does not freeze during the import. The
    // timer and the queued call may both arrive after the end: the first one joins, the second
    // finds nothing joinable and merely refreshes.
    if (worker_.joinable() && model_.Finished()) {
        worker_.join();
        timer_->stop();
        EndImport();
        return;
    }
    Refresh();
}

void TFormPSFImport::EndImport() {
    const ImportStatus s = model_.EndImport();
    Refresh();
    // After an error without a cancel request the dialog stays open with its status text. A cancel
    // request that came too late to stop the import still closes the dialog as rejected, even if
    // the status is isSuccess.
    if (s == ImportStatus::isAborted || closeWhenDone_) QDialog::reject();
}

// Cancel, Escape and the window frame all arrive here. During an import the dialog is not hidden;
// EndImport does that through QDialog::reject once the thread has been joined.
void TFormPSFImport::reject() {
    if (worker_.joinable()) {
        // The import stops at its next check; the dialog closes when it has returned.
        model_.Cancel();
        closeWhenDone_ = true;
        Refresh();
        return;
    }
    QDialog::reject();
}

void TFormPSFImport::Refresh() {
    const PsfImportView v = model_.View();
    name_->setText(Q(v.FileName));
    histories_->setText(Q(v.Histories));
    particles_->setText(Q(v.Particles));
    for (int i = 0; i < 5; ++i) {
        current_[i]->setText(Q(v.Current[i]));
        total_[i]->setText(Q(v.Total[i]));
    }
    avez_->setText(Q(v.AverageZ));
    zrange_->setText(Q(v.ZRange));
    discard_->setText(Q(v.Discarded));
    currentBar_->setValue(v.CurrentProgress);
    totalBar_->setValue(v.TotalProgress);
    status_->setText(Q(v.Status));
    // The view may already allow Ok while the thread is not yet joined; the button then stays
    // disabled until the Refresh in EndImport, which follows the join.
    ok_->setEnabled(v.OkEnabled && !worker_.joinable());
    cancel_->setEnabled(v.CancelEnabled);
}

// ---- properties

TPSFPropDlg::TPSFPropDlg(std::string psfName, bool isFullName, std::string projectFolder, QWidget* parent)
    : QDialog(parent), PSFName(std::move(psfName)), IsFullName(isFullName), folder_(std::move(projectFolder)) {
    setObjectName("PSFPropDlg");
    setWindowTitle("Phase Space Properties");
    auto* lay = new QVBoxLayout(this);
    memo_ = new QPlainTextEdit(this);
    memo_->setObjectName("Memo1");
    memo_->setReadOnly(true);
    memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    lay->addWidget(memo_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = new QPushButton("Ok", this);
    ok->setObjectName("cfgokBtn");
    ok->setDefault(true);
    buttons->addWidget(ok);
    lay->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    resize(520, 480);
}

void TPSFPropDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    model::SlotGuard([&] {
        // The old text goes first, so a failure while reading leaves an empty memo and not the
        // summary of an earlier showing.
        memo_->clear();
        QStringList lines;
        for (const std::string& l : PhaseSpaceProperties(PSFName, folder_)) lines << Q(l);
        memo_->setPlainText(lines.join('\n'));
    });
}

} // namespace voren::phasespace
