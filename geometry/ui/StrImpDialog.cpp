/*
 * Lets the user choose which structures of a DICOM structure set to import, and how each changes
 * the CT. The constructor gives the model its CT and builds the widgets; the first showing queues
 * StartImport, which decodes the set and fills the body choice and the previews. From then on the
 * model holds the state: a change in the grid goes to it through ItemChanged, and Refresh writes
 * the rows back with the grid's signals blocked. Exceptions from decoding, editing and importing
 * are reported to the user here. Closing passes through done, which tells the model first.
 */
#include "geometry/ui/StrImpDialog.h"

#include "geometry/ui/DicomPreview.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace voren::geometry {

namespace {
constexpr int kCell = 150; // preview cell, pixels
// Indexed together with kTitles. Refresh and ItemChanged use the same column numbers as literals
// (0 import, 6 modify CT, 7 HU), so moving a column means changing all of them.
constexpr int kColumnWidths[9] = {45, 40, 65, 135, 135, 120, 65, 60, 60};
const char* const kTitles[9] = {"Import", "ROI", "", "ID", "Name", "Type", "Modify CT", "HU", "Vertices"};

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}
} // namespace

TStrImpDlg::TStrImpDlg(IStructImportProject& project, const std::string& fileName, std::unique_ptr<TCTVolume> ct,
                       QWidget* parent)
    : QDialog(parent), model_(project) {
    setWindowTitle("DICOM-RT STRUCT Import");
    model_.FileName = fileName;
    // Without a CT from the caller the model loads one into CTVOL, and it is moved out so that
    // FormShow receives it the same way in both cases. It can still be null if LoadCT left CTVOL
    // empty.
    if (!ct) {
        model_.LoadCT();
        ct = std::move(model_.CTVOL);
    }
    model_.FormShow(std::move(ct));

    auto* idRow = new QHBoxLayout;
    idRow->addWidget(new QLabel("Structure set name:", this));
    stID_ = new QLabel(this);
    stID_->setObjectName("stID");
    idRow->addWidget(stID_, 1);
    cbAll_ = new QCheckBox("Select all", this);
    cbAll_->setObjectName("cbAll");
    // Ticked before toggled is connected, so setting the initial state does not call SelectAll.
    cbAll_->setChecked(true);
    idRow->addWidget(cbAll_);

    grid_ = new QTableWidget(0, 9, this);
    grid_->setObjectName("StringGrid1");
    for (int c = 0; c < 9; ++c) {
        grid_->setHorizontalHeaderItem(c, new QTableWidgetItem(kTitles[c]));
        grid_->setColumnWidth(c, kColumnWidths[c]);
    }
    grid_->verticalHeader()->hide();
    grid_->verticalHeader()->setDefaultSectionSize(20);

    preview_ = new QListWidget(this);
    preview_->setObjectName("DrawGrid1");
    preview_->setViewMode(QListView::IconMode);
    preview_->setIconSize(QSize(kCell, kCell));
    preview_->setGridSize(QSize(kCell + 6, kCell + 6));
    preview_->setResizeMode(QListView::Adjust);
    preview_->setMovement(QListView::Static);
    preview_->setSelectionMode(QAbstractItemView::NoSelection);

    auto* bodyRow = new QHBoxLayout;
    auto* bodyLabel = new QLabel("Identify body contour:", this);
    bodyLabel->setObjectName("StaticText1");
    cbbBODY_ = new QComboBox(this);
    cbbBODY_->setObjectName("cbbBODY");
    cbClearOutBody_ = new QCheckBox("Set to air any CT voxel outside body contour", this);
    cbClearOutBody_->setObjectName("cbClearOutBody");
    bodyRow->addWidget(bodyLabel);
    bodyRow->addWidget(cbbBODY_, 1);
    bodyRow->addWidget(cbClearOutBody_);

    pbImport_ = new QProgressBar(this);
    pbImport_->setObjectName("pbImport");
    pbImport_->hide();
    stImport_ = new QLabel(this);
    stImport_->setObjectName("stImport");
    stImport_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    stImport_->hide();
    importBtn_ = new QPushButton("Import", this);
    importBtn_->setObjectName("ImportBtn");
    importBtn_->setDefault(true);
    // Stays off until Refresh finds the model's ImportOk set.
    importBtn_->setEnabled(false);
    cancelBtn_ = new QPushButton("Cancel", this);
    cancelBtn_->setObjectName("NewCancelBtn");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(pbImport_, 1);
    buttons->addWidget(stImport_, 1);
    buttons->addStretch();
    buttons->addWidget(importBtn_);
    buttons->addWidget(cancelBtn_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(idRow);
    layout->addWidget(grid_, 2);
    layout->addLayout(bodyRow);
    layout->addWidget(preview_, 3);
    layout->addLayout(buttons);
    resize(900, 720);

    connect(grid_, &QTableWidget::itemChanged, this, &TStrImpDlg::ItemChanged);
    connect(cbAll_, &QCheckBox::toggled, this, [this](bool on) {
        model_.SelectAll(on);
        Refresh();
    });
    connect(cbbBODY_, &QComboBox::currentIndexChanged, this, [this](int i) { model_.BodyChoice = i; });
    connect(cbClearOutBody_, &QCheckBox::toggled, this, [this](bool on) { model_.ClearOutBody = on; });
    connect(importBtn_, &QPushButton::clicked, this, &TStrImpDlg::ImportClicked);
    // The maximum is kept at 1 or more because a range of 0 to 0 turns the bar into a busy
    // indicator. With total 0 the bar shows 0 of 1; with done 12 and total 10 it stops at 10.
    model_.Progress = [this](int32_t done, int32_t total, const std::string& text) {
        pbImport_->setMaximum(std::max(total, 1));
        pbImport_->setValue(std::min(done, total));
        stImport_->setText(Q(text));
    };
    connect(cancelBtn_, &QPushButton::clicked, this, &QDialog::reject);
}

TStrImpDlg::~TStrImpDlg() = default;

void TStrImpDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can get several show events, but decoding is started by the first one only. It is
    // queued so that the show event finishes before the work begins.
    if (!started_) {
        started_ = true;
        QTimer::singleShot(0, this, &TStrImpDlg::StartImport);
    }
}

// A failed decode is reported and the rest still runs, so the widgets show whatever the model
// holds at that point.
void TStrImpDlg::StartImport() {
    try {
        model_.StartImport();
    } catch (const std::exception& e) {
        ReportToUser(koError, std::string("Error: ") + e.what());
    }
    {
        // Unblocked, clear would store -1 in BodyChoice and the first addItem would store 0,
        // losing the model's choice before it is applied below.
        const QSignalBlocker b(cbbBODY_);
        cbbBODY_->clear();
        for (const auto& name : model_.BodyList()) cbbBODY_->addItem(Q(name));
        cbbBODY_->setCurrentIndex(model_.BodyChoice);
    }
    preview_->clear();
    for (int32_t c = 0; c < model_.PreviewCellCount(); ++c) {
        QPixmap pix = QPixmap::fromImage(dicom::ToQImage(model_.PreviewCell(c, kCell, kCell)));
        QPainter p(&pix);
        p.setPen(Qt::white);
        p.drawText(2, 12, Q(model_.PreviewCaption(c)));
        // Painting has to end before the pixmap is copied into the icon. The caption is part of
        // the picture, so the list item's own text stays empty.
        p.end();
        preview_->addItem(new QListWidgetItem(QIcon(pix), QString()));
    }
    Refresh();
}

// Existing items are updated in place, not replaced, so the item whose change led here through
// ItemChanged stays alive. The block is needed because setting text, flags or check state emits
// itemChanged again.
void TStrImpDlg::Refresh() {
    const QSignalBlocker b(grid_);
    // dd is null while no structure set is decoded; the name is then blank.
    stID_->setText(model_.dd ? Q(model_.dd->Attrib.ID) : QString());
    const auto rows = model_.Rows();
    grid_->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r) {
        const auto& row = rows[size_t(r)];
        auto cell = [&](int c, const std::string& text, bool editable) {
            auto* it = grid_->item(r, c);
            if (!it) {
                it = new QTableWidgetItem;
                grid_->setItem(r, c, it);
            }
            it->setText(Q(text));
            Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
            if (editable) f |= Qt::ItemIsEditable;
            it->setFlags(f);
            return it;
        };
        auto check = [&](int c, bool on) {
            auto* it = cell(c, "", false);
            // Replaces the flags that cell just set: a check box cell can be ticked but neither
            // selected nor edited as text.
            it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            it->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        };
        check(0, row.Import);
        cell(1, row.Number, false);
        cell(2, "", false)->setBackground(QColor(row.R, row.G, row.B));
        cell(3, row.ID, false);
        cell(4, row.Name, false);
        cell(5, row.Type, false);
        check(6, row.ModifyCT);
        cell(7, row.HU, true);
        cell(8, row.Vertices, false);
    }
    importBtn_->setEnabled(model_.ImportOk);
}

// Routes the change by column; a change in another column only leads to a repaint. The closing
// Refresh also runs after a refused HU or an exception, so the grid again shows the model's values
// and not the rejected input.
void TStrImpDlg::ItemChanged(QTableWidgetItem* item) {
    try {
        const int r = item->row(), c = item->column();
        if (c == 0) model_.SetActive(r, item->checkState() == Qt::Checked);
        if (c == 6) model_.SetModifyCT(r, item->checkState() == Qt::Checked);
        if (c == 7) {
            const EditCheck ok = model_.SetHU(r, item->text().toStdString());
            if (!ok) ReportToUser(koError, ok.Hint);
        }
    } catch (const std::exception& e) {
        ReportToUser(koError, std::string("Error: ") + e.what());
    }
    Refresh();
}

// ok becomes true only when ImportClick returns true, so a failed or throwing import leaves the
// dialog open for another try. Because the exception is caught here, the progress widgets are
// hidden and Cancel is enabled again on that path too.
void TStrImpDlg::ImportClicked() {
    bool ok = false;
    cancelBtn_->setEnabled(false);
    pbImport_->show();
    stImport_->setText("Importing...");
    stImport_->show();
    try {
        ok = model_.ImportClick();
    } catch (const std::exception& e) {
        ReportToUser(koError, std::string("Error: ") + e.what());
    }
    pbImport_->hide();
    stImport_->hide();
    cancelBtn_->setEnabled(true);
    Refresh();
    if (ok) accept();
}

// accept and reject both end up in done, so FormClose runs before the dialog closes whichever way
// the user leaves.
void TStrImpDlg::done(int result) {
    model_.FormClose();
    QDialog::done(result);
}

} // namespace voren::geometry
