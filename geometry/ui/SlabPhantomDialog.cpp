/*
 * Shows a table of material slabs with the phantom's sizes and voxel sizes, and a small list from
 * which a slab's material is picked. The widgets hold little state of their own: an edit goes to
 * the model inside SlotGuard, then Refresh reads a fresh view and repaints the table, the status
 * and the buttons. FormShow has to run before that view is read, so both dialogs call it in
 * showEvent. Repainting blocks the table's signals, which would otherwise lead back into the
 * handlers. What the model returns from Ok decides whether the slab dialog closes.
 */
#include "geometry/ui/SlabPhantomDialog.h"

#include "model/ui/Forms.h"
#include "model/ui/SlotGuard.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace voren::geometry {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Returns the widget or action it was given, so that creating and naming fit in one expression;
// findChild can then find the object by that name.
template <class W> W* Named(W* w, const char* name) {
    w->setObjectName(name);
    return w;
}

// The new item has no owner until setItem hands it to a table, which then deletes it when it is
// replaced.
QTableWidgetItem* Cell(const QString& text, bool editable) {
    auto* item = new QTableWidgetItem(text);
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (editable) f |= Qt::ItemIsEditable;
    item->setFlags(f);
    return item;
}

} // namespace

// ---- "Select a material"

TFormMatList::TFormMatList(TMaterialPick& model, QWidget* parent) : QDialog(parent), model_(model) {
    setWindowTitle("Select a material");
    sgMatProp = Named(new QTableWidget(0, 2, this), "sgMatProp");
    sgMatProp->setHorizontalHeaderLabels({" Material", " Density (g/cm3)"});
    sgMatProp->verticalHeader()->hide();
    sgMatProp->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgMatProp->setSelectionMode(QAbstractItemView::SingleSelection);
    sgMatProp->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgMatProp->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    sgMatProp->setColumnWidth(0, 180);
    sgMatProp->horizontalHeader()->setStretchLastSection(true);
    sgMatProp->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sgMatProp, 1);
    const model::ButtonRow row = model::AddOkCancelRow(this, "NewOkBtn", "NewCancelBtn", true, "Ok");
    NewOkBtn = row.Ok;
    NewCancelBtn = row.Cancel;
    layout->addWidget(row.Row);
    setFixedSize(329, 455);
    // Mouse and arrow keys both move the current cell, so this one connection covers either way of
    // selecting. The row is -1 when no cell is current.
    connect(sgMatProp, &QTableWidget::currentCellChanged, this,
            [this](int r, int, int, int) { model::SlotGuard([&] { model_.SelectRow(r); }); });
}

void TFormMatList::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Starts as false so that only a FormShow that returned true keeps the dialog open.
    bool ok = false;
    model::SlotGuard([&] { ok = model_.FormShow(); });
    Refresh();
    // The reject is queued because exec starts its event loop only after the dialog is shown;
    // closing from inside the show event would come before there is a loop to end.
    if (!ok) QTimer::singleShot(0, this, &QDialog::reject);
}

void TFormMatList::Refresh() {
    // Without the block, clearing the current cell below would reach SelectRow with row -1 as a
    // side effect of repainting.
    QSignalBlocker block(sgMatProp);
    const auto rows = model_.Rows();
    sgMatProp->setRowCount(int(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        sgMatProp->setItem(int(i), 0, Cell(Q(rows[i].Name), false));
        sgMatProp->setItem(int(i), 1, Cell(Q(rows[i].Density), false));
    }
    sgMatProp->clearSelection();
    sgMatProp->setCurrentCell(-1, -1);
}

// ---- "Slab phantom definition"

TTFSlabs::TTFSlabs(TSlabPhantom& model, ISlabPhantomProject& project, QWidget* parent)
    : QDialog(parent), model_(model), project_(project) {
    setWindowTitle("Slab phantom definition");
    // A default that a caller may replace after construction. An accepted pick with an empty name
    // counts as cancelled, so AddSlab never sees a nameless material from here.
    ChooseMaterial = [this](MaterialListData& m) {
        TFormMatList dlg(pick_, this);
        if (dlg.exec() != QDialog::Accepted) return false;
        m = pick_.Entry;
        return !m.Name.empty();
    };

    auto* sizes = new QGridLayout;
    leSizeX = model::AddLabelledEdit(sizes, 0, "Size X (cm)", "leSizeX");
    leSizeY = model::AddLabelledEdit(sizes, 1, "Size Y (cm)", "leSizeY");
    leSizeZ = model::AddLabelledEdit(sizes, 2, "Size Z (cm)", "leSizeZ");
    // Z is not typed: it has no setter in the table of edits below, and Refresh writes it from the
    // model's view.
    leSizeZ->setEnabled(false);
    leBinX = model::AddLabelledEdit(sizes, 0, "Voxel size  X (cm)", "leBinX", 2);
    leBinY = model::AddLabelledEdit(sizes, 1, "Voxel size  Y (cm)", "leBinY", 2);
    leBinZ = model::AddLabelledEdit(sizes, 2, "Voxel size  Z (cm)", "leBinZ", 2);
    lbStatus = Named(new QLabel(this), "lbStatus");
    lbStatus->setStyleSheet("color: #e05050;");

    ToolBar1 = Named(new QToolBar(this), "ToolBar1");
    ActnAdd = Named(ToolBar1->addAction("+"), "ActnAdd");
    ActnAdd->setToolTip("Add a slab");
    ActnCut = Named(ToolBar1->addAction("-"), "ActnCut");
    ActnCut->setToolTip("Delete a Slab");

    // All MaxSlabs rows exist from the start and the row count never changes; Refresh switches off
    // the rows beyond the last slab.
    sgSlabs = Named(new QTableWidget(MaxSlabs, 3, this), "sgSlabs");
    sgSlabs->setHorizontalHeaderLabels({" Thickness (cm)", " Material", " Mass Density (g/cm3)"});
    for (int c = 0; c < 3; ++c) sgSlabs->setColumnWidth(c, 130);
    sgSlabs->horizontalHeader()->setStretchLastSection(true);
    sgSlabs->setSelectionMode(QAbstractItemView::SingleSelection);
    sgSlabs->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                             QAbstractItemView::AnyKeyPressed);

    Panel3 = Named(new QWidget(this), "Panel3");
    stSave = Named(new QLabel("Saving the geometry...", Panel3), "stSave");
    pbSave = Named(new QProgressBar(Panel3), "pbSave");
    pbSave->setRange(0, 100);
    auto* save = new QHBoxLayout(Panel3);
    save->setContentsMargins(0, 0, 0, 0);
    save->addWidget(stSave);
    save->addWidget(pbSave, 1);
    Panel3->hide();

    const model::ButtonRow row = model::AddOkCancelRow(this, "NewOkBtn", "NewCancelBtn", false, "Ok");
    NewOkBtn = row.Ok;
    NewCancelBtn = row.Cancel;

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(sizes);
    layout->addWidget(lbStatus);
    layout->addWidget(ToolBar1);
    layout->addWidget(sgSlabs, 1);
    layout->addWidget(Panel3);
    layout->addWidget(row.Row);
    resize(464, 451);

    // Pairs each editable field with its model setter. textEdited fires for typing but not for
    // setText, so filling the fields in showEvent does not run the setters.
    const std::pair<QLineEdit*, EditCheck (TSlabPhantom::*)(const std::string&)> edits[] = {
        {leSizeX, &TSlabPhantom::SetSizeX}, {leSizeY, &TSlabPhantom::SetSizeY}, {leBinX, &TSlabPhantom::SetBinX},
        {leBinY, &TSlabPhantom::SetBinY},   {leBinZ, &TSlabPhantom::SetBinZ}};
    for (const auto& [edit, setter] : edits)
        connect(edit, &QLineEdit::textEdited, this, [this, e = edit, s = setter] { EditChanged(e, s); });
    // Only the thickness column can be edited. The item's row and text are read before Refresh,
    // which may replace and so delete the item; nothing may use it afterwards.
    connect(sgSlabs, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (item->column() != 0) return;
        model::SlotGuard([&] { model_.SetThickness(item->row(), item->text().toStdString()); });
        Refresh();
    });
    // The table has more rows than there are slabs: with 2 slabs, rows 0 and 1 are passed on,
    // while row 5 becomes -1, no selection.
    connect(sgSlabs, &QTableWidget::currentCellChanged, this,
            [this](int r, int, int, int) { model_.SelectedRow = r < int(model_.slabList.size()) ? r : -1; });
    connect(ActnAdd, &QAction::triggered, this, &TTFSlabs::AddSlab);
    connect(ActnCut, &QAction::triggered, this, &TTFSlabs::CutSlab);
    connect(NewOkBtn, &QPushButton::clicked, this, &TTFSlabs::OkClick);
}

// The five editable fields are filled here and not in Refresh, which runs after every keystroke
// and would overwrite the text being typed. Marks left from an earlier showing are cleared too.
void TTFSlabs::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    model::SlotGuard([&] { model_.FormShow(); });
    const auto v = model_.GetView();
    leSizeX->setText(Q(v.SizeX));
    leSizeY->setText(Q(v.SizeY));
    leBinX->setText(Q(v.BinX));
    leBinY->setText(Q(v.BinY));
    leBinZ->setText(Q(v.BinZ));
    for (QLineEdit* e : {leSizeX, leSizeY, leBinX, leBinY, leBinZ}) model::MarkInvalid(e, false, {});
    Panel3->hide();
    Refresh();
}

// Hands the text to the field's setter and marks the field when it is refused. The range in the
// hint depends on the field: leSizeX and leSizeY get 200 cm, so a refusal in leBinY shows 10 cm.
// Refresh follows because Size Z, the status and the Ok button come from the model.
void TTFSlabs::EditChanged(QLineEdit* edit, EditCheck (TSlabPhantom::*setter)(const std::string&)) {
    model::SlotGuard([&] {
        const EditCheck r = (model_.*setter)(edit->text().toStdString());
        // The sizes and the voxel sizes the phantom accepts.
        const bool size = edit == leSizeX || edit == leSizeY;
        const QString range = size ? "Allowed: above 0 up to 200 cm" : "Allowed: above 0 up to 10 cm";
        model::MarkInvalid(edit, !r.Ok, QString::fromStdString(r.Hint) + "\n" + range);
    });
    Refresh();
}

void TTFSlabs::Refresh() {
    const auto v = model_.GetView();
    leSizeZ->setText(Q(v.SizeZ));
    lbStatus->setText(Q(v.Status));
    {
        // Setting items, flags and backgrounds emits itemChanged, whose handler calls Refresh
        // again. The inner scope ends the block as soon as the rows are done.
        QSignalBlocker block(sgSlabs);
        for (int r = 0; r < MaxSlabs; ++r) {
            const bool used = r < int(v.Rows.size());
            QTableWidgetItem* thick = sgSlabs->item(r, 0);
            // Needs an existing item: on the first pass the cell is still null and has to be
            // created even for a bad row, since the background is set on it below.
            const bool editing = thick && used && v.Rows[size_t(r)].Bad;
            // A refused text stays in its red cell until it is corrected.
            if (!editing) sgSlabs->setItem(r, 0, Cell(used ? Q(v.Rows[size_t(r)].Thickness) : QString(), used));
            sgSlabs->setItem(r, 1, Cell(used ? Q(v.Rows[size_t(r)].Material) : QString(), false));
            sgSlabs->setItem(r, 2, Cell(used ? Q(v.Rows[size_t(r)].Density) : QString(), false));
            // An unused row can be neither selected nor edited. The continue also keeps the line
            // below from indexing past the end of v.Rows.
            if (!used) {
                for (int c = 0; c < 3; ++c) sgSlabs->item(r, c)->setFlags(Qt::NoItemFlags);
                continue;
            }
            sgSlabs->item(r, 0)->setBackground(v.Rows[size_t(r)].Bad ? QBrush(QColor(200, 40, 40)) : QBrush());
        }
    }
    ActnAdd->setEnabled(v.AddEnabled);
    ActnCut->setEnabled(v.CutEnabled);
    NewOkBtn->setEnabled(v.OkEnabled);
}

void TTFSlabs::AddSlab() {
    model::SlotGuard([&] {
        MaterialListData m;
        // This leaves the lambda only, so Refresh below still runs after a cancelled pick.
        if (!ChooseMaterial || !ChooseMaterial(m)) return;
        model_.AddSlabChecked(m);
    });
    Refresh();
}

void TTFSlabs::CutSlab() {
    model::SlotGuard([&] {
        // Read from the table again because the current cell can stay put while the list shrinks.
        // After the last of 3 slabs is deleted, row 2 is still current but the list has 2 entries,
        // so the next cut gets -1.
        model_.SelectedRow = sgSlabs->currentRow() < int(model_.slabList.size()) ? sgSlabs->currentRow() : -1;
        model_.DeleteSlab();
    });
    Refresh();
}

// Built closes the dialog as accepted and Declined as rejected; Failed, also the starting value,
// leaves it open with the input kept. The progress panel is visible only while the model works.
void TTFSlabs::OkClick() {
    TSlabPhantom::OkResult result = TSlabPhantom::OkResult::Failed;
    Panel3->show();
    pbSave->setValue(0);
    model::SlotGuard([&] { result = model_.Ok(project_, [this](int32_t p) { pbSave->setValue(p); }); });
    Panel3->hide();
    Refresh();
    if (result == TSlabPhantom::OkResult::Built) accept();
    else if (result == TSlabPhantom::OkResult::Declined) reject();
}

bool RunSlabPhantomDialog(ISlabPhantomProject& project, QWidget* parent) {
    // Declared before the dialog, which keeps a reference to it, and therefore destroyed after it.
    TSlabPhantom model;
    TTFSlabs dlg(model, project, parent);
    return dlg.exec() == QDialog::Accepted;
}

} // namespace voren::geometry
