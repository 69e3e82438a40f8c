#include "geometry/ui/DoseImportDialog.h"

#include "geometry/ui/DicomPreview.h"
#include "model/ui/SlotGuard.h"
#include "model/ui/TaskControlTimer.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace voren::geometry {

namespace {
constexpr int kCell = 100; // preview cell, pixels

template <class W> W* Named(W* w, const char* name) {
    w->setObjectName(name);
    return w;
}
} // namespace

TDoseImportDlg::TDoseImportDlg(const TCTVolume& ct, std::filesystem::path file, QWidget* parent) : QDialog(parent) {
    model_.CTVol = &ct;
    model_.DCMFileName = std::move(file);
    setWindowTitle("DICOM Dose Import");
    DrawGrid1 = Named(new QTableWidget(4, TDoseImport::kPreviewColumns, this), "DrawGrid1");
    DrawGrid1->horizontalHeader()->hide();
    DrawGrid1->verticalHeader()->hide();
    DrawGrid1->horizontalHeader()->setDefaultSectionSize(kCell);
    DrawGrid1->verticalHeader()->setDefaultSectionSize(kCell);
    DrawGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DrawGrid1->setSelectionMode(QAbstractItemView::NoSelection);
    DrawGrid1->setShowGrid(false);
    DrawGrid1->setStyleSheet("QTableWidget { background: black; }");
    DrawGrid1->setMinimumWidth(TDoseImport::kPreviewColumns * kCell + 24);
    ImpLog = Named(new QPlainTextEdit(this), "ImpLog");
    ImpLog->setReadOnly(true);
    ImpLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* header = new QLabel("  DICOM file content", this);
    ImportBtn = Named(new QPushButton("Import", this), "ImportBtn");
    ImportBtn->setDefault(true);
    ImportBtn->setEnabled(false);
    NewCancelBtn = Named(new QPushButton("Cancel", this), "NewCancelBtn");

    auto* left = new QVBoxLayout;
    left->addWidget(header);
    left->addWidget(ImpLog, 1);
    auto* top = new QHBoxLayout;
    top->addLayout(left, 1);
    top->addWidget(DrawGrid1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ImportBtn);
    buttons->addWidget(NewCancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);
    resize(1240, 560);

    connect(ImportBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(NewCancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

TDoseImportDlg::~TDoseImportDlg() = default;

void TDoseImportDlg::Refresh() {
    ImportBtn->setEnabled(model_.exDosVol != nullptr && !model_.ImportError && !model_.OnInitia);
    QStringList lines;
    for (const auto& l : model_.ImpLog) lines << QString::fromStdString(l.Text);
    const QString text = lines.join('\n');
    if (ImpLog->toPlainText() != text) ImpLog->setPlainText(text);
    const int rows = model_.PreviewRows();
    double dx = 1, dy = 1;
    model_.CellPixelSize(dx, dy);
    DrawGrid1->clearContents();
    DrawGrid1->setRowCount(rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < TDoseImport::kPreviewColumns; ++c) {
            const QImage img = dicom::ToQImage(model_.CellImage(c + r * TDoseImport::kPreviewColumns));
            if (img.isNull()) continue;
            auto* cell = new QLabel;
            cell->setAlignment(Qt::AlignCenter);
            cell->setPixmap(QPixmap::fromImage(dicom::ScaledUndistorted(img, dx, dy, QSize(kCell, kCell), Qt::FastTransformation)));
            DrawGrid1->setCellWidget(r, c, cell);
        }
}

void TDoseImportDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    model_.FormShow();
    Refresh();
    // The file is decoded once the dialog is on the screen.
    QTimer::singleShot(0, this, &TDoseImportDlg::StartImport);
}

void TDoseImportDlg::StartImport() {
    const bool ok = model::SlotGuard(
        [&] {
            model::BusyScope busy;
            model_.DecodeDoseFile();
        },
        [&](const std::string&) { model_.ImportError = true; });
    if (!ok) model_.exDosVol.reset();
    Refresh();
    if (ImportBtn->isEnabled()) ImportBtn->setFocus();
}

std::unique_ptr<TDosVolume> RunDoseImportDialog(const TCTVolume& ct, const std::string& file, std::string* units,
                                                QWidget* parent, std::string* type, std::string* summation) {
    TDoseImportDlg dlg(ct, file, parent);
    if (dlg.exec() != QDialog::Accepted) return nullptr;
    if (units) *units = dlg.Model().exDoseUnits;
    if (type) *type = dlg.Model().exDoseType;
    if (summation) *summation = dlg.Model().exDoseSummation;
    return std::move(dlg.Model().exDosVol);
}

} // namespace voren::geometry
