/*
 * Runs the import of a DICOM RT plan as a chain of steps on the event loop. The first show queues
 * the decoding, the decoding builds a list of preview frames, and a single-shot timer paints them
 * one by one until the list ends and the final controls appear. Dialog and model share ImportOk,
 * the factor and the candidate lists, and the Import button also waits for the chain to end. A
 * plan found to be radiosurgery leads to the cone dialog instead of the MLC choice.
 */
#include "setup/ui/PlanImportDlg.h"

#include "dose/CTVolume.h"
#include "model/Format.h"
#include "model/Project.h"
#include "model/ui/SlotGuard.h"
#include "setup/ui/SRSConeDlg.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPolygonF>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace voren::setup {

bool TPlanImportDlg::SkipPreviewWait = false;

namespace {

constexpr int kPreviewSize = 250;
constexpr int kMaxPreviewMs = 2000; // the whole preview of a plan

QString Q(const std::string& s) { return QString::fromStdString(s); }

} // namespace

// Tests the whole step and drops it if refused, where QSpinBox would stop at the limit: at 5, a
// page step of -10 gives -5, below the minimum of 1, so the value stays 5. With no Allowed set,
// only the range counts.
void FactorSpinBox::stepBy(int steps) {
    const int next = value() + steps;
    if (next < minimum() || (Allowed && !Allowed(next))) return;
    QSpinBox::stepBy(steps);
}

// Typed text would reach the value without passing through stepBy, and so without the Allowed
// test.
void FactorSpinBox::LockText() { lineEdit()->setReadOnly(true); }

TPlanImportDlg::TPlanImportDlg(PlanImportModel& model, QWidget* parent) : QDialog(parent), m_(model) {
    setWindowTitle("Import a DICOM RT Plan");
    setObjectName("PlanImportDlg");
    auto* top = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    top->addLayout(left);
    imPreview = new QLabel;
    imPreview->setObjectName("imPreview");
    imPreview->setFrameStyle(QFrame::Box | QFrame::Plain);
    imPreview->setFixedSize(kPreviewSize + 2, kPreviewSize + 2);
    left->addWidget(imPreview);
    lbPlanID = new QLabel("Plan ID: ");
    lbPlanID->setObjectName("lbPlanID");
    left->addWidget(lbPlanID);
    auto* grid = new QGridLayout;
    left->addLayout(grid);
    lbMLC = new QLabel("Select the MLC model:");
    lbMLC->setObjectName("lbMLC");
    lbMLC->setToolTip("Change the automatically selected MLC model does not match the originally used in the Plan");
    cbMLC = new QComboBox;
    cbMLC->setObjectName("cbMLC");
    cbMLC->setToolTip(lbMLC->toolTip());
    grid->addWidget(lbMLC, 0, 0);
    grid->addWidget(cbMLC, 0, 1);
    lbFactor = new QLabel("Increase control points by factor:");
    lbFactor->setObjectName("lbFactor");
    udCP = new FactorSpinBox;
    udCP->setObjectName("udCP");
    udCP->setMinimum(1);
    udCP->setMaximum(100000);
    udCP->setKeyboardTracking(false);
    udCP->LockText();
    udCP->Allowed = [this](int f) { return m_.FactorAllowed(f); };
    grid->addWidget(lbFactor, 1, 0);
    grid->addWidget(udCP, 1, 1);
    lbCount = new QLabel;
    lbCount->setObjectName("lbCount");
    grid->addWidget(lbCount, 2, 1);
    lbWarn1 = new QLabel("Warning! This  representation of the fields might be not accurate.");
    lbWarn1->setObjectName("lbWarn1");
    lbWarn2 = new QLabel("The right MLC model must be chosen at the end of plan decoding");
    lbWarn2->setObjectName("lbWarn2");
    for (QLabel* l : {lbWarn1, lbWarn2}) {
        l->setWordWrap(true);
        l->setStyleSheet("color: #ff6a6a");
        left->addWidget(l);
    }
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    top->addLayout(right, 1);
    mmLog = new QPlainTextEdit;
    mmLog->setObjectName("mmLog");
    mmLog->setReadOnly(true);
    mmLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    mmLog->setMinimumWidth(420);
    right->addWidget(mmLog, 1);
    auto* buttons = new QHBoxLayout;
    right->addLayout(buttons);
    btcone = new QPushButton("Cone parameters");
    btcone->setObjectName("btcone");
    btCancel = new QPushButton("Cancel");
    btCancel->setObjectName("btCancel");
    btImport = new QPushButton("Import PLAN");
    btImport->setObjectName("btImport");
    buttons->addWidget(btcone);
    buttons->addStretch(1);
    buttons->addWidget(btCancel);
    buttons->addWidget(btImport);
    btImport->setAutoDefault(false);
    btCancel->setAutoDefault(false);
    btcone->setAutoDefault(false);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btImport, &QPushButton::clicked, this, [this] { model::SlotGuard([&] { ImportClicked(); }); });
    connect(btcone, &QPushButton::clicked, this, [this] { model::SlotGuard([&] { ConeClicked(); }); });
    connect(udCP, &QSpinBox::valueChanged, this, [this](int f) {
        model::SlotGuard([&] {
            m_.cpf = f;
            ShowCount();
        });
    });
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] { model::SlotGuard([&] { NextFrame(); }); });
    image_ = QImage(kPreviewSize, kPreviewSize, QImage::Format_RGB32);
    resize(860, 560);
    ResetPlanDialog();
}

void TPlanImportDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // A dialog hidden and shown again gets another show event; the flag keeps the plan from being
    // decoded twice.
    if (started_) return;
    started_ = true;
    // The work starts once the window is visible.
    QTimer::singleShot(0, this, [this] { model::SlotGuard([&] { DecodePlan(); }); });
}

void TPlanImportDlg::ResetPlanDialog() {
    decoded_ = false;
    // Blocked so that going back to 1 does not run the valueChanged handler, which writes cpf and
    // asks the model for a field count.
    udCP->blockSignals(true);
    udCP->setValue(1);
    udCP->blockSignals(false);
    for (QWidget* w : std::initializer_list<QWidget*>{lbFactor, udCP, lbCount, lbMLC, cbMLC, lbPlanID, lbWarn1,
                                                      lbWarn2, btcone})
        w->setVisible(false);
    mmLog->clear();
    cbMLC->clear();
    for (const TMLCItem& it : m_.Project().Linac().mlcList.Items()) cbMLC->addItem(Q(it.Name));
    cbMLC->setEnabled(false);
    btCancel->setEnabled(false);
    image_.fill(Qt::black);
    imPreview->setPixmap(QPixmap::fromImage(image_));
    m_.ResetPlanDialog();
    UpdateImport();
}

void TPlanImportDlg::DecodePlan() {
    if (!m_.Decode()) {
        mmLog->appendPlainText("Error: The file selected is not a DICOM RTPLAN formatted file");
        // Needed after a failure too, as this is where Cancel is enabled again.
        FinishDecoding();
        return;
    }
    lbWarn1->setVisible(true);
    lbWarn2->setVisible(true);
    // Runs before the log is built and the frames are painted, so both show the jaws after the
    // sign change.
    m_.InvertJawSigns();
    const std::vector<std::string> log = m_.BuildLog();
    for (size_t i = 0; i < log.size() && i < 9; ++i) mmLog->appendPlainText(Q(log[i]));
    mmLog->appendPlainText("");
    mmLog->appendPlainText("Decoding the plan...");
    // The frames of the preview: each logged control point, waiting its
    // normalised weight step; the whole plan at most 2 s.
    frames_.clear();
    const auto& beams = m_.dp->Attrib.Beams;
    const int32_t nb = std::max(m_.dp->Attrib.nbeams, 1);
    double total = 0;
    std::vector<double> waits;
    for (size_t b = 0; b < beams.size(); ++b) {
        if (!beams[b] || !PlanImportModel::IsTreatment(*beams[b])) continue;
        const auto& cp = beams[b]->CP;
        const int32_t n = m_.PointsOf(*beams[b]);
        // Weights are divided by the beam's last cumulative value; if that is not above zero, 1 is
        // used instead, which avoids a division by zero.
        const double final = n > 0 && cp[size_t(n - 1)].CumMetersetWeight > 0 ? cp[size_t(n - 1)].CumMetersetWeight : 1;
        // A frame needs the step to the next point, so the last point gets none and a beam with a
        // single point adds no frame.
        for (int32_t k = 0; k + 1 < n; ++k) {
            // A full beam takes 1000 ms divided by the number of beams: with 2 beams, a step from
            // 0.25 to 0.75 of the final weight waits 0.5 * 1000 / 2 = 250 ms. A falling weight
            // counts as no wait.
            const double w =
                std::max(0.0, (cp[size_t(k + 1)].CumMetersetWeight - cp[size_t(k)].CumMetersetWeight) / final) *
                1000 / nb;
            frames_.push_back({int32_t(b), k, 0});
            waits.push_back(w);
            total += w;
        }
    }
    // Shrinks the waits by one ratio when their sum is too long: 4000 ms gives a scale of 0.5, so
    // a wait of 250 ms becomes 125.
    const double scale = total > kMaxPreviewMs ? kMaxPreviewMs / total : 1.0;
    for (size_t i = 0; i < frames_.size(); ++i) frames_[i].waitMs = SkipPreviewWait ? 0 : int(waits[i] * scale);
    frame_ = 0;
    NextFrame();
}

// Paints one frame and restarts the timer, which calls this again. Control returns to the event
// loop between frames, even with a wait of 0, so the window goes on handling events. An empty
// frame list goes straight to the end.
void TPlanImportDlg::NextFrame() {
    if (frame_ >= frames_.size()) {
        const std::vector<std::string> log = m_.BuildLog();
        mmLog->clear();
        for (const std::string& s : log) mmLog->appendPlainText(Q(s));
        FinishDecoding();
        return;
    }
    const Frame f = frames_[frame_++];
    Paint(f.beam, f.point);
    timer_->start(f.waitMs);
}

void TPlanImportDlg::Paint(int32_t beam, int32_t point) {
    image_.fill(Qt::black);
    QPainter p(&image_);
    p.setRenderHint(QPainter::Antialiasing, false);
    for (const PreviewShape& s : m_.PreviewOf(beam, point, image_.width(), image_.height())) {
        QPolygonF poly;
        for (const auto& c : s.Corners) poly << QPointF(c[0], c[1]);
        p.setPen(QColor(s.Outline[0], s.Outline[1], s.Outline[2]));
        p.setBrush(s.Filled ? QBrush(QColor(s.Fill[0], s.Fill[1], s.Fill[2])) : QBrush(Qt::NoBrush));
        p.drawPolygon(poly);
    }
    // The painter has to let go of the image before it is copied to the pixmap.
    p.end();
    imPreview->setPixmap(QPixmap::fromImage(image_));
}

void TPlanImportDlg::FinishDecoding() {
    lbWarn2->setVisible(false);
    btCancel->setEnabled(true);
    decoded_ = true;
    // A plan without beams counts as a failure even if ImportOk was set; clearing the flag also
    // makes ImportClicked return at once.
    if (!m_.ImportOk || !m_.dp || m_.dp->Attrib.nbeams <= 0) {
        m_.ImportOk = false;
        UpdateImport();
        return;
    }
    lbPlanID->setText(Q("Plan ID: " + m_.dp->Attrib.ID));
    lbPlanID->setVisible(true);
    if (m_.MatchMLCModel()) {
        cbMLC->clear();
        // The order must stay that of CandidateCodes, because ImportClicked uses the combo index
        // to look up the code.
        for (const std::string& n : m_.CandidateNames) cbMLC->addItem(Q(n));
        cbMLC->setCurrentIndex(0);
        cbMLC->setEnabled(true);
        for (QWidget* w : std::initializer_list<QWidget*>{lbMLC, cbMLC, lbFactor, udCP, lbCount}) w->setVisible(true);
        ShowCount();
        m_.CheckPlan();
        if (m_.ImportOk && m_.DetectSRS()) {
            for (QWidget* w : std::initializer_list<QWidget*>{lbMLC, cbMLC, lbFactor, udCP, lbCount})
                w->setVisible(false);
            btcone->setVisible(true);
            // Comes before ConeClicked, which by default blocks in a modal dialog, so the buttons
            // behind it are already up to date.
            UpdateImport();
            ConeClicked();
        }
    } else {
        lbFactor->setVisible(true);
        udCP->setVisible(true);
        m_.ImportOk = false;
    }
    UpdateImport();
}

void TPlanImportDlg::ShowCount() {
    lbCount->setText(Q(Format("%d control points", {m_.FieldCount(udCP->value())})));
}

// SRScp is one less than the number of points shown: 20 points are kept as 19 and come back as 20
// next time, while a stored 0 opens with the minimum of 10. Cone and points are read back however
// the dialog was closed.
void TPlanImportDlg::ConeClicked() {
    const int32_t a = m_.AverageControlPoints();
    const QString note = a >= 10 ? Q(Format("The average No. of control points per arc is %d", {a}))
                                 : Q(Format("The average No. of control points per arc is %d.\rIt must be increased to "
                                            "at least 10",
                                            {a}));
    TFormSRS dlg(cone_, m_.SRSCone0, std::max(m_.SRScp + 1, 10), note, this);
    ShowCone(dlg);
    m_.SRSCone0 = cone_.Cone;
    m_.SRScp = cone_.acp - 1;
}

void TPlanImportDlg::ImportClicked() {
    if (!m_.ImportOk) return;
    const int i = cbMLC->currentIndex();
    // No selection, or an index past the list, gives code 0, the same value a radiosurgery plan
    // passes.
    const int32_t code = i >= 0 && size_t(i) < m_.CandidateCodes.size() ? m_.CandidateCodes[size_t(i)] : 0;
    m_.cpf = udCP->value();
    if (m_.DoImport(m_.SRSfound ? 0 : code)) accept();
}

void TPlanImportDlg::UpdateImport() {
    // Tests decoded_ too, so the button stays off during the preview whatever ImportOk says.
    btImport->setEnabled(m_.ImportOk && decoded_);
    btImport->setDefault(m_.ImportOk && decoded_);
}

std::function<bool(const std::string& file, const TCTVolume* ct)>
PlanImportEntry(QWidget* owner, std::function<TProject&()> project) {
    // The project is asked for on every run, so the import goes to the one current then. The model
    // is declared before the dialog, which holds a reference to it, and so outlives it.
    return [owner, project = std::move(project)](const std::string& file, const TCTVolume* ct) {
        PlanImportModel m(project());
        m.PlanFileName = file;
        m.CTVol = ct;
        TPlanImportDlg dlg(m, owner);
        return dlg.exec() == QDialog::Accepted;
    };
}

} // namespace voren::setup
