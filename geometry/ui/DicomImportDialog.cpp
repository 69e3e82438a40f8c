#include "geometry/ui/DicomImportDialog.h"

#include "geometry/ui/DicomPreview.h"
#include "model/ui/SlotGuard.h"
#include "model/ui/TaskControlTimer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace voren::geometry {

namespace {
constexpr int kCell = 100; // thumbnail cell, pixels

template <class W> W* Named(W* w, const char* name) {
    w->setObjectName(name);
    return w;
}
} // namespace

DicomImportDialog::DicomImportDialog(ICTImportProject& project, QWidget* parent)
    : QDialog(parent), model_(project) {
    setWindowTitle("DICOM Image Import");
    DrawGrid1 = Named(new QListWidget(this), "DrawGrid1");
    DrawGrid1->setViewMode(QListView::IconMode);
    DrawGrid1->setIconSize(QSize(kCell, kCell));
    DrawGrid1->setGridSize(QSize(kCell + 8, kCell + 24));
    DrawGrid1->setResizeMode(QListView::Adjust);
    DrawGrid1->setMovement(QListView::Static);
    DrawGrid1->setSelectionMode(QAbstractItemView::NoSelection);
    AtrRMemo = Named(new QPlainTextEdit(this), "AtrRMemo");
    AtrRMemo->setReadOnly(true);
    cborientation = Named(new QComboBox(this), "cborientation");
    for (const PatientPosition& p : PatientPositions) cborientation->addItem(p.Name);
    cborientation->setEnabled(false);
    cbSize = Named(new QCheckBox("Reduce the original slice size", this), "cbSize");
    cbGeo = Named(new QCheckBox("Create the default simulation geometry", this), "cbGeo");
    cbReduceSlices = Named(new QCheckBox("Reduce by two the original number of slices ", this), "cbReduceSlices");
    lbSave = Named(new QLabel("Creating the default simulation geometry...", this), "lbSave");
    lbSave->hide();
    ImportBtn = Named(new QPushButton("Import", this), "ImportBtn");
    ImportBtn->setDefault(true);
    ImportBtn->setEnabled(false);
    NewCancelBtn = Named(new QPushButton("Cancel", this), "NewCancelBtn");

    auto* options = new QVBoxLayout;
    options->addWidget(cborientation);
    options->addWidget(cbSize);
    options->addWidget(cbReduceSlices);
    options->addWidget(cbGeo);
    options->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(AtrRMemo, 1);
    top->addLayout(options);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(lbSave);
    buttons->addStretch();
    buttons->addWidget(ImportBtn);
    buttons->addWidget(NewCancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(DrawGrid1, 2);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);
    resize(900, 700);

    connect(cbSize, &QCheckBox::toggled, this, [this](bool on) {
        model_.SetReduce(on);
        Refresh();
    });
    connect(cbGeo, &QCheckBox::toggled, this, [this](bool on) {
        model_.SetSegment(on);
        Refresh();
    });
    connect(cbReduceSlices, &QCheckBox::toggled, this, [this](bool on) {
        model_.SetCompact(on);
        Refresh();
    });
    connect(ImportBtn, &QPushButton::clicked, this, &DicomImportDialog::ImportBtnClick);
    connect(NewCancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

DicomImportDialog::~DicomImportDialog() = default;

void DicomImportDialog::SetFiles(const QStringList& files) {
    model_.Files.clear();
    for (const QString& f : files) model_.Files.push_back(f.toStdString());
}

void DicomImportDialog::Refresh() {
    const TDicomImport::View v = model_.GetView();
    const QSignalBlocker b1(cbSize), b2(cbGeo), b3(cbReduceSlices), b4(cborientation);
    cbSize->setChecked(v.Options.Reduce);
    cbGeo->setChecked(v.Options.Segment);
    cbReduceSlices->setChecked(v.Options.Compact);
    cborientation->setCurrentIndex(v.OrientationIndex);
    ImportBtn->setEnabled(v.ImportEnabled);
    QStringList memo;
    for (const auto& line : v.Memo) memo << QString::fromStdString(line.Text);
    if (AtrRMemo->toPlainText() != memo.join('\n')) {
        AtrRMemo->clear();
        for (const QString& l : memo) AtrRMemo->appendPlainText(l);
    }
    ShowThumbnails(v);
}

void DicomImportDialog::ShowThumbnails(const TDicomImport::View& v) {
    // The thumbnails change only when the files are read again.
    const int n = static_cast<int>(v.CellTitles.size());
    if (n == thumbnailsShown_ && DrawGrid1->count() == n) return;
    DrawGrid1->clear();
    thumbnailsShown_ = n;
    for (int i = 0; i < n; ++i) {
        const QImage img = dicom::ToQImage(model_.CellImage(i));
        auto* item = new QListWidgetItem(DrawGrid1);
        double dx = 1, dy = 1;
        model_.CellPixelSize(i, dx, dy);
        if (!img.isNull())
            item->setIcon(QPixmap::fromImage(dicom::ScaledUndistorted(img, dx, dy, QSize(kCell, kCell))));
        item->setText(QString::fromStdString(v.CellTitles[size_t(i)]));
    }
}

void DicomImportDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    model_.FormShow();
    lbSave->hide();
    thumbnailsShown_ = -1;
    Refresh();
    // The files are read once the dialog is on the screen.
    QTimer::singleShot(0, this, &DicomImportDialog::StartImport);
}

void DicomImportDialog::StartImport() {
    const bool ok = model::SlotGuard([&] {
        model::BusyScope busy;
        thumbnailsShown_ = -1;
        model_.StartImport();
    }, [&](const std::string&) { model_.ImportOk = false; });
    Refresh();
    if (!ok) {
        ImportBtn->setEnabled(false);
        AtrRMemo->appendPlainText("Error: The files could not be read");
    }
}

void DicomImportDialog::ImportBtnClick() {
    bool ok = false;
    model::SlotGuard([&] {
        model::BusyScope busy;
        lbSave->show();
        ok = model_.ImportBtnClick();
    }, [&](const std::string&) { ok = false; });
    lbSave->hide();
    Refresh();
    done(ok ? QDialog::Accepted : QDialog::Rejected);
}

void DicomImportDialog::done(int result) {
    model_.FormClose();
    QDialog::done(result);
}

} // namespace voren::geometry
