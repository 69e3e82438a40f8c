#include "geometry/ui/DicomImportDialog.h"

#include "geometry/ui/DicomPreview.h"
#include "model/Format.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace voren {

namespace {
constexpr int kCell = 100; // thumbnail cell, pixels

// Shows the hourglass for the lifetime of the object.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};
} // namespace

DicomImportDialog::DicomImportDialog(ICTImportProject& project, QWidget* parent)
    : QDialog(parent), model_(project) {
    setWindowTitle("DICOM Image Import");
    grid_ = new QListWidget(this);
    grid_->setViewMode(QListView::IconMode);
    grid_->setIconSize(QSize(kCell, kCell));
    grid_->setGridSize(QSize(kCell + 8, kCell + 24));
    grid_->setResizeMode(QListView::Adjust);
    grid_->setMovement(QListView::Static);
    grid_->setSelectionMode(QAbstractItemView::NoSelection);
    memo_ = new QPlainTextEdit(this);
    memo_->setReadOnly(true);
    cbOrientation_ = new QComboBox(this);
    for (const PatientPosition& p : PatientPositions) cbOrientation_->addItem(p.Name);
    cbOrientation_->setEnabled(false);
    cbSize_ = new QCheckBox("Reduce the original slice size", this);
    cbGeo_ = new QCheckBox("Create the default simulation geometry", this);
    cbReduceSlices_ = new QCheckBox("Reduce by two the original number of slices ", this);
    lbSave_ = new QLabel("Creating the default simulation geometry...", this);
    lbSave_->hide();
    importBtn_ = new QPushButton("Import", this);
    importBtn_->setDefault(true);
    importBtn_->setEnabled(false);
    cancelBtn_ = new QPushButton("Cancel", this);

    auto* options = new QVBoxLayout;
    options->addWidget(cbOrientation_);
    options->addWidget(cbSize_);
    options->addWidget(cbReduceSlices_);
    options->addWidget(cbGeo_);
    options->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(memo_, 1);
    top->addLayout(options);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(lbSave_);
    buttons->addStretch();
    buttons->addWidget(importBtn_);
    buttons->addWidget(cancelBtn_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(grid_, 2);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);
    resize(900, 700);

    connect(importBtn_, &QPushButton::clicked, this, &DicomImportDialog::ImportBtnClick);
    connect(cancelBtn_, &QPushButton::clicked, this, &QDialog::reject);
}

DicomImportDialog::~DicomImportDialog() = default;

void DicomImportDialog::SetFiles(const QStringList& files) {
    model_.Files.clear();
    for (const QString& f : files) model_.Files.push_back(f.toStdString());
}

void DicomImportDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    model_.FormShow();
    cbSize_->setChecked(model_.Options.Reduce);
    cbReduceSlices_->setChecked(model_.Options.Compact);
    cbGeo_->setChecked(model_.Options.Segment);
    importBtn_->setEnabled(false);
    lbSave_->hide();
    grid_->clear();
    memo_->clear();
    // The files are read once the dialog is on the screen.
    QTimer::singleShot(0, this, &DicomImportDialog::StartImport);
}

void DicomImportDialog::ShowMemo() {
    memo_->clear();
    for (const auto& line : model_.Memo) memo_->appendPlainText(QString::fromStdString(line.Text));
}

void DicomImportDialog::StartImport() {
    try {
        BusyCursor busy;
        grid_->clear();
        model_.StartImport();
        cbOrientation_->setCurrentIndex(model_.OrientationIndex);
        if (model_.ImportOk) {
            for (int32_t i = 0; i < model_.imgCount && i < MaxImportImages; ++i) {
                const QImage img = dicom::ToQImage(model_.CellImage(i));
                auto* item = new QListWidgetItem(grid_);
                if (!img.isNull())
                    item->setIcon(QPixmap::fromImage(
                        img.scaled(kCell, kCell, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
                const auto& a = model_.dd[size_t(model_.ImgIndex[size_t(i)])]->Attrib;
                item->setText(QString::fromStdString(Format("%3.1f", {a.ipZ})));
            }
        }
        ShowMemo();
        importBtn_->setEnabled(model_.ImportOk);
    } catch (...) {
        importBtn_->setEnabled(false);
        memo_->appendPlainText("Error: The files could not be read");
    }
}

void DicomImportDialog::ImportBtnClick() {
    model_.Options.Reduce = cbSize_->isChecked();
    model_.Options.Compact = cbReduceSlices_->isChecked();
    model_.Options.Segment = cbGeo_->isChecked();
    bool ok = false;
    try {
        BusyCursor busy;
        lbSave_->show();
        ok = model_.ImportBtnClick();
    } catch (...) {
        ok = false;
    }
    lbSave_->hide();
    ShowMemo();
    done(ok ? QDialog::Accepted : QDialog::Rejected);
}

void DicomImportDialog::done(int result) {
    model_.FormClose();
    QDialog::done(result);
}

} // namespace voren
