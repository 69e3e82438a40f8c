/*
 * Shows one of two faces over a VRDialogModel, chosen once at construction: variance reduction
 * controls or the material grid. User actions call a model setter and the face is then redrawn
 * from a fresh view, except for cell edits, which go to the model without a redraw. The grid's
 * texts are written only by FillGrid, while RefreshTransport adjusts just flags and enabled
 * states. The entry functions at the end start a model from the project, run the dialog and write
 * results back only when it was accepted.
 */
#include "setup/ui/VRDialog.h"

#include "model/Format.h"
#include "model/MaterialTable.h"
#include "model/PathsConfig.h"
#include "model/Project.h"
#include "model/ui/Forms.h"
#include "model/ui/SlotGuard.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace voren::setup {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// `range`: the hint an invalid edit shows.
void Render(QLineEdit* e, const VRDialogModel::Edit& v, const char* range) {
    // Skipping equal text keeps the cursor in place while the user types, since setText would move
    // it to the end.
    if (e->text().toStdString() != v.Text) e->setText(Q(v.Text));
    e->setEnabled(v.Enabled);
    model::MarkInvalid(e, !v.Valid, QString::fromLatin1(range));
}

// Each button's group id is its position in the list, and that id is what the model receives and
// returns, so reordering the items changes their meaning. With prefix "rgVR", the third item gets
// id 2 and object name "rgVR2".
QButtonGroup* AddRadios(QGroupBox* box, const QString& prefix, const QStringList& items) {
    auto* group = new QButtonGroup(box);
    auto* lay = new QVBoxLayout(box);
    for (int i = 0; i < items.size(); ++i) {
        auto* r = new QRadioButton(items[i]);
        r->setObjectName(prefix + QString::number(i));
        group->addButton(r, i);
        lay->addWidget(r);
    }
    return group;
}

} // namespace

// The widgets of the face that is not built stay null, so code touching them must test showAsVR_
// first. The button row has to exist before the first Refresh, because both refresh paths write to
// btOk.
TVRDialog::TVRDialog(VRDialogModel& model, bool showAsVR, QWidget* parent)
    : QDialog(parent), model_(model), showAsVR_(showAsVR) {
    setObjectName("VRDialog");
    setModal(true);
    auto* lay = new QVBoxLayout(this);
    pgVR = new QTabWidget;
    pgVR->setObjectName("pgVR");
    lay->addWidget(pgVR);
    // Only the chosen face is built and shown.
    auto* page = new QWidget;
    if (showAsVR_) {
        setWindowTitle("Variance Reduction Configuration");
        page->setObjectName("tsVR");
        BuildVR(page);
        pgVR->addTab(page, "Variance Reduction");
        resize(700, 400);
    } else {
        setWindowTitle("Transport Parameters Configuration");
        page->setObjectName("tsSP");
        BuildTransport(page);
        pgVR->addTab(page, "Transport Parameters");
        resize(820, 500);
    }
    const model::ButtonRow row = model::AddOkCancelRow(this, "btOk", "btCancel", false, "Ok");
    btOk = row.Ok;
    btCancel = row.Cancel;
    connect(btOk, &QPushButton::clicked, this, &TVRDialog::accept);
    lay->addWidget(row.Row);
    Refresh();
    if (!showAsVR_) {
        FillGrid();
        // A reject called directly here would come before exec has shown the dialog and would be
        // lost. The zero timer fires once the event loop runs, so exec then returns Rejected.
        if (model_.GetTransportView().CloseAtOnce) QTimer::singleShot(0, this, &QDialog::reject);
    }
}

void TVRDialog::BuildVR(QWidget* page) {
    auto* grid = new QGridLayout(page);
    rgVR = new QGroupBox("Splitting above jaws");
    rgVR->setObjectName("rgVR");
    rgVR->setToolTip("Select Splitting-Roulette for low energies and Rotational splitting for high energies");
    vrGroup = AddRadios(rgVR, "rgVR", {"None", "Simple", "Rotational splitting", "Splitting-Roulette"});
    grid->addWidget(rgVR, 0, 0, 2, 1);
    rgSize = new QGroupBox(" Size of splitting region ");
    rgSize->setObjectName("rgSize");
    rgSize->setToolTip("Selecting 'biggest' makes splitting valid for any field size");
    sizeGroup = AddRadios(rgSize, "rgSize", {"Biggest (slower)", "Fitted to the field size currently set in s2 (faster)"});
    grid->addWidget(rgSize, 0, 1);

    auto* force = new QGroupBox;
    auto* fg = new QGridLayout(force);
    cbForce = new QCheckBox("Forced interactions in the target");
    cbForce->setObjectName("cbForce");
    fg->addWidget(cbForce, 0, 0, 1, 2);
    leForce = model::AddLabelledEdit(fg, 1, "Forcing Factor", "leForce");
    leForce->setToolTip("Interaction forcing factor in the linac target");
    grid->addWidget(force, 1, 1);

    auto* split = new QGroupBox;
    auto* sg = new QGridLayout(split);
    cbSplit = new QCheckBox("Splitting in phantom or CT");
    cbSplit->setObjectName("cbSplit");
    sg->addWidget(cbSplit, 0, 0, 1, 2);
    leFactor = model::AddLabelledEdit(sg, 1, "Splitting Factor", "leFactor");
    leFactor->setToolTip("Splitting factor in the phantom or CT");
    grid->addWidget(split, 2, 0);

    auto* eabs = new QGroupBox;
    auto* eg = new QGridLayout(eabs);
    leEABS = model::AddLabelledEdit(eg, 0, "e- Eabs in linac (KXR)", "leEABS");
    leEABS->setToolTip("Absorption energy for electrons in the linac geometry. Set to zero to disable");
    eg->addWidget(new QLabel("MeV"), 0, 2);
    grid->addWidget(eabs, 2, 1);
    grid->setRowStretch(3, 1);

    // The handlers on this page use idClicked, clicked and textEdited, which fire for user input
    // only. The Refresh that follows can therefore set the controls without calling the model
    // again, and it shows whatever the model made of the click.
    connect(vrGroup, &QButtonGroup::idClicked, this, [this](int id) {
        model::SlotGuard([&] { model_.ClickVr(id); });
        Refresh();
    });
    connect(sizeGroup, &QButtonGroup::idClicked, this, [this](int id) {
        model::SlotGuard([&] { model_.ClickSize(id); });
        Refresh();
    });
    connect(cbForce, &QCheckBox::clicked, this, [this](bool on) {
        model::SlotGuard([&] { model_.ClickForce(on); });
        Refresh();
    });
    connect(cbSplit, &QCheckBox::clicked, this, [this](bool on) {
        model::SlotGuard([&] { model_.ClickSplit(on); });
        Refresh();
    });
    auto bind = [this](QLineEdit* e, EditCheck (VRDialogModel::*set)(std::string_view)) {
        connect(e, &QLineEdit::textEdited, this, [this, set](const QString& t) {
            model::SlotGuard([&] { (model_.*set)(t.toStdString()); });
            Refresh();
        });
    };
    bind(leForce, &VRDialogModel::SetForceFactor);
    bind(leFactor, &VRDialogModel::SetSplitFactor);
    bind(leEABS, &VRDialogModel::SetEabs);
}

void TVRDialog::BuildTransport(QWidget* page) {
    auto* lay = new QVBoxLayout(page);
    auto* top = new QHBoxLayout;
    cbEdit = new QCheckBox("Enable Editing");
    cbEdit->setObjectName("cbEdit");
    Btndef = new QPushButton("Load default values");
    Btndef->setObjectName("Btndef");
    top->addWidget(cbEdit);
    top->addWidget(Btndef);
    top->addStretch(1);
    lay->addLayout(top);
    // The table starts without rows; FillGrid creates them once the constructor has built the
    // button row.
    sgTable = new QTableWidget(0, VRDialogModel::GridColumns);
    sgTable->setObjectName("sgTable");
    QStringList headers;
    for (const char* h : VRDialogModel::Headers) headers << h;
    sgTable->setHorizontalHeaderLabels(headers);
    sgTable->verticalHeader()->hide();
    for (int c = 0; c < VRDialogModel::GridColumns; ++c)
        sgTable->setColumnWidth(c, VRDialogModel::Widths[static_cast<std::size_t>(c)]);
    sgTable->setColumnHidden(0, true);
    sgTable->setSelectionMode(QAbstractItemView::SingleSelection);
    sgTable->setEditTriggers(QAbstractItemView::AllEditTriggers);
    lay->addWidget(sgTable);

    connect(cbEdit, &QCheckBox::clicked, this, [this](bool on) {
        model::SlotGuard([&] { model_.SetEditMode(on); });
        Refresh();
    });
    connect(Btndef, &QPushButton::clicked, this, [this] {
        model::SlotGuard([&] {
            // The folder and file are read at the moment of the click, so the caller may set them
            // after construction. The grid is rebuilt only when LoadDefaults returns true;
            // otherwise the cells keep their texts.
            if (model_.LoadDefaults(DefaultFolder, DefaultFile)) FillGrid();
        });
        Refresh();
    });
    // itemChanged also fires when code changes an item's text or flags, which is why FillGrid and
    // RefreshTransport block the table's signals. Without that, filling the grid would write each
    // cell back into the model.
    connect(sgTable, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        model::SlotGuard([&] { model_.SetCell(item->row(), item->column(), item->text().toStdString()); });
    });
}

// Rebuilds all rows from the model's view. setItem hands each new item to the table, which deletes
// the one it replaces, so pointers to items must not be kept across a call.
void TVRDialog::FillGrid() {
    const VRDialogModel::TransportView v = model_.GetTransportView();
    const QSignalBlocker block(sgTable);
    sgTable->setRowCount(static_cast<int>(v.Rows.size()));
    for (int r = 0; r < static_cast<int>(v.Rows.size()); ++r) {
        const VRDialogModel::Row& row = v.Rows[static_cast<std::size_t>(r)];
        sgTable->setItem(r, 0, new QTableWidgetItem(Q(Format("%10d", {row.Number}))));
        sgTable->setItem(r, 1, new QTableWidgetItem(Q(row.Name)));
        // Columns 0 and 1 hold the number and name, so value column c shows Cells[c - 2]: column 2
        // shows Cells[0]. Each row must supply GridColumns - 2 cells.
        for (int c = 2; c < VRDialogModel::GridColumns; ++c)
            sgTable->setItem(r, c, new QTableWidgetItem(Q(row.Cells[static_cast<std::size_t>(c - 2)])));
    }
    // New items carry Qt's default flags, which allow editing, so the flags must be set again
    // after each fill. The nested blocker inside restores the earlier blocked state, so signals
    // stay off until this method returns.
    RefreshTransport();
    if (!v.Rows.empty()) sgTable->setCurrentCell(0, 2);
}

void TVRDialog::Refresh() {
    if (showAsVR_)
        RefreshVR();
    else
        RefreshTransport();
}

void TVRDialog::RefreshVR() {
    const VRDialogModel::VrView v = model_.GetVrView();
    const QSignalBlocker b1(vrGroup), b2(sizeGroup), b3(cbForce), b4(cbSplit);
    // An id without a button gives null, and the group then keeps its current choice.
    if (QAbstractButton* b = vrGroup->button(v.rgVR)) b->setChecked(true);
    if (QAbstractButton* b = sizeGroup->button(v.rgSize)) b->setChecked(true);
    rgVR->setEnabled(v.rgVREnabled);
    rgSize->setEnabled(v.rgSizeEnabled);
    cbForce->setChecked(v.cbForce);
    cbForce->setEnabled(v.cbForceEnabled);
    cbSplit->setChecked(v.cbSplit);
    cbSplit->setEnabled(v.cbSplitEnabled);
    Render(leForce, v.leForce, "Allowed: a whole number of at least 1");
    Render(leFactor, v.leFactor, "Allowed: a whole number of at least 1");
    Render(leEABS, v.leEABS, "Allowed: a number of at least 0 MeV (0 disables it)");
    btOk->setEnabled(v.OkEnabled);
}

// Sets the flags cell by cell. With editing on, column 1 stays merely enabled while column 2 also
// becomes selectable and editable; with editing off, all columns are only enabled.
void TVRDialog::RefreshTransport() {
    const VRDialogModel::TransportView v = model_.GetTransportView();
    const QSignalBlocker b1(cbEdit), b2(sgTable);
    cbEdit->setChecked(v.cbEdit);
    Btndef->setEnabled(v.DefaultsEnabled);
    sgTable->setEnabled(v.GridEnabled);
    for (int r = 0; r < sgTable->rowCount(); ++r)
        for (int c = 0; c < sgTable->columnCount(); ++c) {
            QTableWidgetItem* item = sgTable->item(r, c);
            if (!item) continue;
            Qt::ItemFlags f = Qt::ItemIsEnabled;
            if (c >= 2 && v.cbEdit) f |= Qt::ItemIsSelectable | Qt::ItemIsEditable;
            // setFlags reports a change to the table's model even for equal flags, so unchanged
            // items are skipped.
            if (item->flags() != f) item->setFlags(f);
        }
    // This face does not disable OK for bad cells; the decision falls in accept, through
    // ReadTable.
    btOk->setEnabled(true);
}

void TVRDialog::accept() {
    bool close = true;
    if (!showAsVR_) {
        // An open cell editor hands its text over first.
        if (QWidget* ed = QApplication::focusWidget(); ed && sgTable->isAncestorOf(ed))
            sgTable->setFocus();
        // The order matters: losing focus makes the cell editor commit, which raises itemChanged
        // and runs SetCell. Only then does ReadTable see the last typed value.
        model::SlotGuard([&] { close = model_.ReadTable(); });
    } else {
        // Asks for the same flag that enables the button, so an accept that arrives by another
        // route is held to the same rule.
        close = model_.GetVrView().OkEnabled;
    }
    if (close) QDialog::accept();
}

// The project is looked up each time the entry runs, not when it is created, so a project replaced
// in between is picked up. The owner is captured as a plain pointer and must outlive the returned
// function.
std::function<void()> VarianceReductionEntry(QWidget* owner, std::function<TProject&()> project) {
    return [owner, project = std::move(project)] {
        TProject& p = project();
        VRDialogModel m;
        m.BeginVR(p);
        TVRDialog dlg(m, true, owner);
        if (dlg.exec() == QDialog::Accepted) m.ApplyVR(p);
    };
}

// Returns true only after OK, when the caller's table is replaced and the project's Changed flag
// is taken from the model. Cancel and the close-at-once case return false and skip both
// assignments.
std::function<bool(TMatTable&)> TransportEntry(QWidget* owner, std::function<TProject&()> project) {
    return [owner, project = std::move(project)](TMatTable& table) {
        TProject& p = project();
        VRDialogModel m;
        m.BeginTransport(table, p.Changed);
        TVRDialog dlg(m, false, owner);
        dlg.DefaultFolder = Paths().VORENPath;
        dlg.DefaultFile = p.GetDefSPT();
        if (dlg.exec() != QDialog::Accepted) return false;
        table = m.Table();
        p.Changed = m.ChangedFlag();
        return true;
    };
}

} // namespace voren::setup
