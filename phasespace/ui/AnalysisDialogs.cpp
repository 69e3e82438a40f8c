#include "phasespace/ui/AnalysisDialogs.h"

#include "model/Format.h"
#include "model/UiServices.h"
#include "model/ui/FileFilters.h"
#include "model/ui/Forms.h"
#include "model/ui/SlotGuard.h"
#include "phasespace/PSFWindowModel.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace voren::phasespace {

using M = TAnalysisCfgModel;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

} // namespace

// ---- Set-up ------------------------------------------------------------------------------------

TAnalysisCfgDlg::TAnalysisCfgDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("AnalysisCfgDlg");
    setWindowTitle("Phase Space Analysis Setup");
    setModal(true);
    auto* lay = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    top->addLayout(left);
    top->addLayout(right);
    lay->addLayout(top);

    const auto edit = [&](QGridLayout* g, int row, int col, const QString& label, const char* name, M::Field f,
                          int maxLen) {
        QLineEdit* e = model::AddLabelledEdit(g, row, label, name, col);
        e->setMaxLength(maxLen);
        edits_[static_cast<size_t>(f)] = e;
        connect(e, &QLineEdit::textEdited, this, [this, f](const QString& t) {
            model::SlotGuard([&] { model_.ValidateEdit(f, t.toStdString()); });
            Refresh();
        });
        return e;
    };
    auto plane = model::AddGroupGrid(this, "Plane", "gbPlane");
    for (auto [row, col, label, name, f] :
         {std::tuple{0, 0, "X1", "leX1", M::fX1}, std::tuple{0, 2, "X2", "leX2", M::fX2},
          std::tuple{1, 0, "Y1", "leY1", M::fY1}, std::tuple{1, 2, "Y2", "leY2", M::fY2}})
        edit(plane.Grid, row, col, label, name, f, 10)->setReadOnly(true);
    left->addWidget(plane.Box);
    auto bins = model::AddGroupGrid(this, "Bin sizes", "gbBins");
    edit(bins.Grid, 0, 0, "Spatial ", "leBin", M::fBin, 4);
    edit(bins.Grid, 1, 0, "Energy", "leEBin", M::fEBin, 5);
    edit(bins.Grid, 2, 0, "Angle", "leABin", M::fABin, 5);
    left->addWidget(bins.Box);
    auto ang = model::AddGroupGrid(this, "Angular interval", "gbAngle");
    ang.Grid->addWidget(new QLabel("Polar", ang.Box), 0, 0, 1, 2);
    ang.Grid->addWidget(new QLabel("Azimuthal", ang.Box), 0, 2, 1, 2);
    edit(ang.Grid, 1, 0, QString::fromUtf8("\xCE\x98" "1"), "leTh1", M::fTh1, 6);
    edit(ang.Grid, 2, 0, QString::fromUtf8("\xCE\x98" "2"), "leTh2", M::fTh2, 6);
    edit(ang.Grid, 1, 2, QString::fromUtf8("\xCE\xA6" "1"), "lePhi1", M::fPhi1, 6);
    edit(ang.Grid, 2, 2, QString::fromUtf8("\xCE\xA6" "2"), "lePhi2", M::fPhi2, 6);
    cbFilter_ = new QCheckBox("Filter", ang.Box);
    cbFilter_->setObjectName("cbFilter");
    ang.Grid->addWidget(cbFilter_, 3, 0, 1, 4);
    left->addWidget(ang.Box);
    auto en = model::AddGroupGrid(this, "Energy interval", "gbEnergy");
    edit(en.Grid, 0, 0, "E1", "lbE1", M::fE1, 6);
    edit(en.Grid, 1, 0, "E2", "lbE2", M::fE2, 6);
    energyLabels_ = {en.Box->findChild<QWidget*>("lbE1Label"), en.Box->findChild<QWidget*>("lbE2Label")};
    cbAutoE_ = new QCheckBox("Auto", en.Box);
    cbAutoE_->setObjectName("cbAutoE");
    en.Grid->addWidget(cbAutoE_, 2, 0, 1, 2);
    right->addWidget(en.Box);
    auto rings = model::AddGroupGrid(this, "Rings ", "gbRings");
    edit(rings.Grid, 0, 0, "Maximum Radius ", "leR2", M::fR2, 6);
    edit(rings.Grid, 1, 0, "Radial Increment ", "ledR", M::fRBin, 6);
    stRings_ = new QLabel(rings.Box);
    stRings_->setObjectName("stRings");
    rings.Grid->addWidget(stRings_, 2, 0, 1, 2);
    right->addWidget(rings.Box);
    auto mat = model::AddGroupGrid(this, "Material", "gbMaterial");
    mat.Box->setToolTip("Only particles originated on selected materials are included in analysis");
    cbSource_ = new QCheckBox("Source (primary particles)", mat.Box);
    cbSource_->setObjectName("cbSource");
    mat.Grid->addWidget(cbSource_, 0, 0, 1, 2);
    clb1_ = new QListWidget(mat.Box);
    clb1_->setObjectName("clb1");
    clb1_->setToolTip("Accept particles produced in the materials selected");
    clb1_->setSelectionMode(QAbstractItemView::SingleSelection);
    clb1_->setMinimumHeight(90);
    mat.Grid->addWidget(clb1_, 1, 0, 1, 2);
    auto* tbAny = new QToolButton(mat.Box);
    tbAny->setObjectName("tbAny");
    tbAny->setText("Select all ");
    auto* tbNone = new QToolButton(mat.Box);
    tbNone->setObjectName("tbNone");
    tbNone->setText("Deselect all");
    mat.Grid->addWidget(tbAny, 2, 0);
    mat.Grid->addWidget(tbNone, 2, 1);
    right->addWidget(mat.Box);

    auto* fast = new QHBoxLayout;
    cbFast_ = new QCheckBox("Consider only the first", this);
    cbFast_->setObjectName("cbFast");
    fast->addWidget(cbFast_);
    auto* leFast = new QLineEdit(this);
    leFast->setObjectName("leFast");
    leFast->setMaxLength(7);
    leFast->setMaximumWidth(70);
    edits_[M::fFast] = leFast;
    connect(leFast, &QLineEdit::textEdited, this, [this](const QString& t) {
        model::SlotGuard([&] { model_.ValidateEdit(M::fFast, t.toStdString()); });
        Refresh();
    });
    fast->addWidget(leFast);
    fast->addWidget(new QLabel(QString::fromUtf8("x10\xE2\x81\xB6 particles of"), this));
    stPart_ = new QLabel(this);
    stPart_->setObjectName("stPart");
    fast->addWidget(stPart_);
    fast->addStretch();
    lay->addLayout(fast);
    paErr_ = new QLabel(this);
    paErr_->setObjectName("paErr");
    paErr_->setStyleSheet("color: #ff6060");
    paErr_->setMinimumHeight(20);
    lay->addWidget(paErr_);
    const model::ButtonRow br = model::AddOkCancelRow(this, "NewOkBtn", "NewCancelBtn", false, "Ok");
    lay->addWidget(br.Row);
    ok_ = br.Ok;
    cancel_ = br.Cancel;
    disconnect(cancel_, nullptr, this, nullptr);

    connect(ok_, &QPushButton::clicked, this, [this] {
        bool close = false;
        model::SlotGuard([&] { close = model_.Ok(); });
        Refresh();
        if (close) accept();
    });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        model::SlotGuard([&] { model_.Cancel(); });
        reject();
    });
    connect(cbFilter_, &QCheckBox::toggled, this, [this](bool on) { model_.Filter = on; });
    connect(cbAutoE_, &QCheckBox::toggled, this, [this](bool on) {
        model_.SetAuto(on);
        Refresh();
    });
    connect(cbFast_, &QCheckBox::toggled, this, [this](bool on) {
        model::SlotGuard([&] { model_.SetFast(on); });
        Refresh();
    });
    connect(cbSource_, &QCheckBox::toggled, this, [this](bool on) {
        model_.SetSource(on);
        Refresh();
    });
    connect(clb1_, &QListWidget::itemChanged, this, [this](QListWidgetItem* it) {
        model_.SetMaterial(static_cast<size_t>(clb1_->row(it)), it->checkState() == Qt::Checked);
        Refresh();
    });
    connect(tbAny, &QToolButton::clicked, this, [this] {
        model_.SelectAll();
        Refresh();
    });
    connect(tbNone, &QToolButton::clicked, this, [this] {
        model_.DeselectAll();
        Refresh();
    });
}

void TAnalysisCfgDlg::Refresh() {
    for (int f = 0; f < M::FieldCount; ++f) {
        QLineEdit* e = edits_[static_cast<size_t>(f)];
        if (!e) continue;
        const QSignalBlocker b(e);
        const QString t = Q(model_.Text[static_cast<size_t>(f)]);
        if (e->text() != t) e->setText(t);
        e->setStyleSheet(model_.Red[static_cast<size_t>(f)] ? "color: red" : "");
    }
    const bool ee = model_.EnergyEditsEnabled();
    edits_[M::fE1]->setEnabled(ee);
    edits_[M::fE2]->setEnabled(ee);
    for (QWidget* l : energyLabels_)
        if (l) l->setEnabled(ee);
    const auto check = [](QCheckBox* c, bool on) {
        const QSignalBlocker b(c);
        c->setChecked(on);
    };
    check(cbFilter_, model_.Filter);
    check(cbAutoE_, model_.Setup.AutoEnergy);
    check(cbFast_, model_.Setup.Partial);
    check(cbSource_, model_.Source());
    {
        const QSignalBlocker b(clb1_);
        if (clb1_->count() != static_cast<int>(model_.MatList.size())) {
            clb1_->clear();
            for (const TMaterialItem& m : model_.MatList) {
                auto* it = new QListWidgetItem(Q(m.Name), clb1_);
                if (!m.Enabled()) it->setFlags(it->flags() & ~Qt::ItemIsEnabled);
            }
        }
        for (int i = 0; i < clb1_->count(); ++i) {
            QListWidgetItem* it = clb1_->item(i);
            it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
            it->setCheckState(model_.MaterialChecked(static_cast<size_t>(i)) ? Qt::Checked : Qt::Unchecked);
        }
    }
    stRings_->setText(Q(model_.RingsText));
    stPart_->setText(Q(model_.PartText));
    paErr_->setText(Q(model_.Error));
    ok_->setEnabled(model_.OkEnabled());
}

// ---- Progress ----------------------------------------------------------------------------------

namespace {

QPixmap birdPicture(int k) {
    QPixmap p(64, 64);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(QColor(70, 130, 200), 4));
    const int wing = k == 3 ? 14 : -10;
    g.drawLine(8, 34, 32, 34 - wing);
    g.drawLine(32, 34 - wing, 32, 34);
    g.drawLine(32, 34, 56, 34 - wing);
    g.setBrush(QColor(70, 130, 200));
    g.drawEllipse(QPoint(32, 36), 5, 4);
    return p;
}

} // namespace

TAnalyzeDlg::TAnalyzeDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("AnalyzeDlg");
    setWindowTitle("Calculating");
    setWindowFlag(Qt::FramelessWindowHint);
    setWindowOpacity(240.0 / 255.0);
    setModal(true);
    auto* lay = new QHBoxLayout(this);
    imgBird_ = new QLabel(this);
    imgBird_->setObjectName("imgBird");
    imgBird_->setFixedSize(64, 64);
    imgBird_->setPixmap(birdPicture(3));
    lay->addWidget(imgBird_);
    auto* col = new QVBoxLayout;
    lbProg_ = new QLabel("Calculating...", this);
    lbProg_->setObjectName("lbProg");
    lbProg_->setMinimumWidth(320);
    col->addWidget(lbProg_);
    pbAnalyze_ = new QProgressBar(this);
    pbAnalyze_->setObjectName("pbAnalyze");
    pbAnalyze_->setRange(0, 100);
    col->addWidget(pbAnalyze_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* abort = new QPushButton("Cancel", this);
    abort->setObjectName("AbortBtn");
    auto* stop = new QPushButton("Stop", this);
    stop->setObjectName("btStop");
    buttons->addWidget(abort);
    buttons->addWidget(stop);
    col->addLayout(buttons);
    lay->addLayout(col);
    timer_ = new QTimer(this);
    timer_->setInterval(200);
    connect(timer_, &QTimer::timeout, this, [this] { ProcessTimerTimer(); });
    connect(abort, &QPushButton::clicked, this, [this] {
        abortReq_ = true;
        if (AnalyzeEng) AnalyzeEng->Process.Aborted = true;
        if (timer_->isActive()) timer_->start(20);
    });
    connect(stop, &QPushButton::clicked, this, [this] {
        stopReq_ = true;
        if (AnalyzeEng) AnalyzeEng->Process.Stoped = true;
        if (timer_->isActive()) timer_->start(20);
    });
}

TAnalyzeDlg::~TAnalyzeDlg() {
    if (AnalyzeEng && worker_.joinable()) AnalyzeEng->Process.Aborted = true;
    Join();
}

void TAnalyzeDlg::Join() {
    if (worker_.joinable()) worker_.join();
}

void TAnalyzeDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    pbAnalyze_->setValue(0);
    if (!started_) {
        started_ = true;
        abortReq_ = stopReq_ = false;
        // Once per showing, after the dialog is on screen.
        const int showing = ++showing_;
        QTimer::singleShot(0, this, [this, showing] {
            if (showing == showing_ && started_ && isVisible()) StartAnalysis();
        });
    }
}

void TAnalyzeDlg::closeEvent(QCloseEvent* e) {
    // Closing the window is Cancel; the run must return first.
    e->ignore();
    abortReq_ = true;
    if (AnalyzeEng) AnalyzeEng->Process.Aborted = true;
    if (timer_->isActive()) timer_->start(20);
}

void TAnalyzeDlg::StartAnalysis() {
    lbProg_->setText("Calculating...");
    pbAnalyze_->setMaximum(100);
    bird_ = 3;
    if (!AnalyzeEng) {
        FinishAnalysis();
        return;
    }
    done_ = false;
    TAnalysis* a = AnalyzeEng;
    a->Process.Stoped = false;
    a->Process.Aborted = false;
    a->Process.ErrorMsg.clear();
    worker_ = std::thread([this, a] {
        try {
            a->DoAnalyze();
        } catch (...) {
            a->Process.ErrorMsg = "Not enough memory to process the phase space";
            a->Process.Aborted = true;
        }
        done_ = true;
        // Finish at once instead of at the next tick.
        QMetaObject::invokeMethod(this, [this] { ProcessTimerTimer(); }, Qt::QueuedConnection);
    });
    timer_->start(abortReq_ || stopReq_ ? 20 : 200);
}

void TAnalyzeDlg::ProcessTimerTimer() {
    if (!started_) return; // a late call after the dialog finished
    if (!AnalyzeEng) {
        FinishAnalysis();
        return;
    }
    TAnalysisProcess& p = AnalyzeEng->Process;
    // Requests are made again until the run has seen them (it resets the flags when it starts).
    if (abortReq_) p.Aborted = true;
    if (stopReq_) p.Stoped = true;
    if (done_) {
        FinishAnalysis();
        return;
    }
    if (abortReq_ || stopReq_) return;
    const int64_t n = p.Progress.load(), max = p.MaxSize.load();
    pbAnalyze_->setValue(max > 0 ? static_cast<int>(Trunc(static_cast<double>(n) * 100 / max)) : 0);
    lbProg_->setText(Q(Format("Calculating: %12.0n particles processed", {n})));
    imgBird_->setPixmap(birdPicture(bird_));
    bird_ = bird_ >= 4 ? 3 : bird_ + 1;
}

void TAnalyzeDlg::FinishAnalysis() {
    timer_->stop();
    Join(); // the run ends after the particle being processed
    started_ = false;
    ++showing_;
    const bool aborted = abortReq_ || !AnalyzeEng || AnalyzeEng->Process.Aborted.load();
    if (aborted) {
        if (AnalyzeEng && !AnalyzeEng->Process.ErrorMsg.empty())
            model::SlotGuard([&] { ReportToUser(koError, AnalyzeEng->Process.ErrorMsg); });
        done(QDialog::Rejected);
    } else {
        done(QDialog::Accepted);
    }
}

// ---- Text --------------------------------------------------------------------------------------

TShowPDDlg::TShowPDDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("ShowPDDlg");
    setWindowTitle("Save Probability Distribution");
    setModal(true);
    resize(640, 520);
    auto* lay = new QVBoxLayout(this);
    pages_ = new QTabWidget(this);
    pages_->setObjectName("PageControl");
    static const char* const kNames[3] = {"MemoEle", "MemoPho", "MemoPos"};
    static const char* const kTabs[3] = {"Electrons", "Photons", "Positrons"};
    for (int i = 0; i < 3; ++i) {
        auto* m = new QPlainTextEdit(pages_);
        m->setObjectName(kNames[i]);
        m->setReadOnly(true);
        m->setLineWrapMode(QPlainTextEdit::NoWrap);
        m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        QFont f("DejaVu Sans Mono");
        f.setPixelSize(12);
        m->setFont(f);
        memos_[static_cast<size_t>(i)] = m;
        pages_->addTab(m, kTabs[i]);
    }
    lay->addWidget(pages_);
    const model::ButtonRow br = model::AddOkCancelRow(this, "SaveBtn", "SaveCancelBtn", false, "Save");
    lay->addWidget(br.Row);
    connect(br.Ok, &QPushButton::clicked, this, [this] {
        model::SlotGuard([&] { SaveBtnClick(); });
        accept(); // closes whether or not a file was written
    });
    ChooseFile = [this]() -> std::optional<std::filesystem::path> {
        const QString f = QFileDialog::getSaveFileName(
            this, "Save Probability Distributions as text file", model::StartFolder(),
            "Text Data File (*.dat);;Any file (*.*)", nullptr, QFileDialog::DontConfirmOverwrite);
        if (f.isEmpty()) return std::nullopt;
        return std::filesystem::path(f.toStdString());
    };
}

void TShowPDDlg::SetPages(const std::array<std::vector<std::string>, 3>& pages) {
    for (int i = 0; i < 3; ++i) {
        QStringList lines;
        for (const std::string& l : pages[static_cast<size_t>(i)]) lines << Q(l);
        memos_[static_cast<size_t>(i)]->setPlainText(lines.join('\n'));
    }
}

void TShowPDDlg::showEvent(QShowEvent* e) {
    pages_->setCurrentIndex(0);
    QDialog::showEvent(e);
}

void TShowPDDlg::SaveBtnClick() {
    for (;;) {
        const auto f = ChooseFile ? ChooseFile() : std::nullopt;
        if (!f) return;
        std::error_code ec;
        if (std::filesystem::exists(*f, ec)) {
            const Answer a = CurrentUi().AskQuestion("File:\r" + f->string() + "\rexists\rOverwrite it?",
                                                     QuestionButtons::YesNo, Answer::No);
            if (a != Answer::Yes) continue;
        }
        const int page = pages_->currentIndex();
        if (page < 0 || page > 2) return;
        std::vector<std::string> lines;
        for (const QString& l : memos_[static_cast<size_t>(page)]->toPlainText().split('\n')) lines.push_back(l.toStdString());
        if (!SaveDistrib(f->string(), lines, nullptr)) ReportToUser(koError, "Error: Cannot write the file: " + f->string());
        return;
    }
}

} // namespace voren::phasespace
