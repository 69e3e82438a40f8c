/*
 * Lays a modal form over a dialog model and passes data one way round: a user action calls the
 * model, then Refresh rewrites the widgets from the model's view. Text, combo and check handlers
 * run inside SlotGuard and hang on signals that Qt sends for user input only, so the rewriting
 * does not call the model again. The leaf board works on the model's own working machine, and
 * OpenMLCBoard settles its result there. RunFieldDlg owns model and dialog for one run and applies
 * the model only after the dialog is accepted.
 */
#include "setup/ui/FieldDlg.h"

#include "model/Field.h"
#include "model/Machine.h"
#include "model/ui/FileFilters.h"
#include "model/ui/Forms.h"
#include "model/ui/SlotGuard.h"
#include "setup/ui/MLCDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace voren::setup {

namespace {

using M = TFieldDlgModel;

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Starts from the application palette each time, so an edit that has become valid loses the red
// left by an earlier call.
void Paint(QLineEdit* e, bool ok) {
    QPalette p = QApplication::palette();
    if (!ok) {
        p.setColor(QPalette::Base, QColor(Qt::red));
        p.setColor(QPalette::Text, QColor(Qt::white));
    }
    e->setPalette(p);
}

// The count alone decides a rebuild: while it is unchanged the existing items stay and just the
// index moves. An index of -1 leaves the combo without a choice.
void FillCombo(QComboBox* c, const std::vector<std::string>& items, int index) {
    if (c->count() != static_cast<int>(items.size())) {
        c->clear();
        for (const auto& s : items) c->addItem(Q(s));
    }
    c->setCurrentIndex(index);
}

} // namespace

TFieldDlg::TFieldDlg(TFieldDlgModel& model, QWidget* parent) : QDialog(parent), model_(model) {
    setObjectName("FieldDlg");
    setWindowTitle(Q(std::string(M::Caption)));
    setModal(true);
    // The dialog returns an empty string on cancel, which LoadLeafPositions takes as nothing to
    // do. SetFileChooser can replace this default, and the leaf board is handed whichever chooser
    // is set.
    chooser_ = [](QWidget* p) {
        return QFileDialog::getOpenFileName(p, "Load positions from file", model::StartFolder());
    };
    auto* top = new QVBoxLayout(this);
    stField = new QLabel(this);
    stField->setObjectName("stField");
    QFont big = stField->font();
    big.setBold(true);
    stField->setFont(big);
    top->addWidget(stField);

    // The unit label goes two columns right of `col`, so a group at 0 uses columns up to 2 and a
    // second one can start at 3, as the jaws do. The edit is stored under its enum value; the
    // connect loop and Refresh walk all slots up to EditCount, so a new enum value needs its own
    // call here.
    auto addEdit = [&](QGridLayout* g, int row, M::Edit e, const QString& unit, int col = 0) {
        QLineEdit* ed = model::AddLabelledEdit(g, row, M::EditLabel(e), M::EditName(e), col);
        ed->setToolTip(M::EditHint(e));
        if (!unit.isEmpty()) g->addWidget(new QLabel(unit), row, col + 2);
        edits_[static_cast<size_t>(e)] = ed;
    };
    auto* row1 = new QHBoxLayout;
    const model::GroupGrid rot = model::AddGroupGrid(this, "Rotations", "gbRotations");
    addEdit(rot.Grid, 0, M::leGantry, "deg");
    addEdit(rot.Grid, 1, M::leColl, "deg");
    addEdit(rot.Grid, 2, M::leCouch, "deg");
    row1->addWidget(rot.Box);
    const model::GroupGrid iso = model::AddGroupGrid(this, "Isocenter", "gbIsocenter");
    addEdit(iso.Grid, 0, M::leIsoX, "cm");
    addEdit(iso.Grid, 1, M::leIsoY, "cm");
    addEdit(iso.Grid, 2, M::leIsoZ, "cm");
    cbGroup = new QCheckBox("Group all");
    cbGroup->setObjectName("cbGroup");
    cbGroup->setToolTip("Set all fields to this isocenter");
    iso.Grid->addWidget(cbGroup, 3, 1);
    addEdit(iso.Grid, 4, M::leSID, "cm");
    row1->addWidget(iso.Box);
    top->addLayout(row1);

    const model::GroupGrid jaws = model::AddGroupGrid(this, "Jaws", "gbJaws");
    addEdit(jaws.Grid, 0, M::leX, "cm", 0);
    addEdit(jaws.Grid, 1, M::lex1, "cm", 0);
    addEdit(jaws.Grid, 2, M::leX2, "cm", 0);
    addEdit(jaws.Grid, 0, M::leY, "cm", 3);
    addEdit(jaws.Grid, 1, M::leY1, "cm", 3);
    addEdit(jaws.Grid, 2, M::leY2, "cm", 3);
    top->addWidget(jaws.Box);

    const model::GroupGrid acc = model::AddGroupGrid(this, "Accesories", "gbAccesories");
    panCone = new QGroupBox("Radiosurgery cone");
    panCone->setObjectName("panCone");
    auto* cg = new QGridLayout(panCone);
    cbcone = new QCheckBox("Insert cone (in all fields)");
    cbcone->setObjectName("cbcone");
    cg->addWidget(cbcone, 0, 0, 1, 3);
    addEdit(cg, 1, M::lezpos, "cm");
    addEdit(cg, 2, M::leLen, "cm");
    addEdit(cg, 3, M::leAp, "cm");
    acc.Grid->addWidget(panCone, 0, 0, 1, 3);
    cbMLC = model::AddLabelledCombo(acc.Grid, 1, "MLC", "cbMLC");
    btLoadMLC = new QPushButton("Load positions from file");
    btLoadMLC->setObjectName("btLoadMLC");
    acc.Grid->addWidget(btLoadMLC, 1, 2);
    btMLCBoard = new QPushButton("MLC Configuration");
    btMLCBoard->setObjectName("btMLCBoard");
    acc.Grid->addWidget(btMLCBoard, 1, 3);
    cbAppl = model::AddLabelledCombo(acc.Grid, 2, "Applicator", "cbAppl");
    top->addWidget(acc.Box);

    auto* foot = new QHBoxLayout;
    BitBtn1 = new QPushButton("Opposite field");
    BitBtn1->setObjectName("BitBtn1");
    foot->addWidget(BitBtn1);
    top->addLayout(foot);
    const model::ButtonRow buttons = model::AddOkCancelRow(this, "okBtn", "cancelBtn");
    okBtn = buttons.Ok;
    okBtn->setText("Ok");
    cancelBtn = buttons.Cancel;
    top->addWidget(buttons.Row);

    // textEdited comes from typing and not from setText, so the texts written by Refresh do not
    // come back as input.
    for (int i = 0; i < M::EditCount; ++i) {
        const auto e = static_cast<M::Edit>(i);
        connect(edits_[static_cast<size_t>(i)], &QLineEdit::textEdited, this, [this, e](const QString& t) {
            model::SlotGuard([&] {
                model_.SetText(e, t.toStdString());
                Refresh();
            });
        });
    }
    // activated reports a user's choice, even of the item already current, and stays silent when
    // Refresh sets the index.
    connect(cbMLC, &QComboBox::activated, this, [this](int i) {
        model::SlotGuard([&] {
            model_.SetMLC(i);
            Refresh();
        });
    });
    connect(cbAppl, &QComboBox::activated, this, [this](int i) {
        model::SlotGuard([&] {
            model_.SetAppl(i);
            Refresh();
        });
    });
    connect(cbcone, &QCheckBox::clicked, this, [this](bool on) {
        model::SlotGuard([&] {
            model_.SetCone(on);
            Refresh();
        });
    });
    connect(cbGroup, &QCheckBox::clicked, this, [this](bool on) {
        model::SlotGuard([&] {
            model_.SetGroup(on);
            Refresh();
        });
    });
    connect(BitBtn1, &QPushButton::clicked, this, [this] {
        model::SlotGuard([&] {
            model_.OppositeField();
            Refresh();
        });
    });
    connect(btLoadMLC, &QPushButton::clicked, this, [this] { model::SlotGuard([&] { LoadLeafPositions(); }); });
    connect(btMLCBoard, &QPushButton::clicked, this, [this] { model::SlotGuard([&] { OpenMLCBoard(); }); });
    // Must come last: Refresh uses the widgets created above without testing them for null.
    Refresh();
}

void TFieldDlg::Refresh() {
    const M::View& v = model_.GetView();
    // Held to the end of the method, so filling the combos and setting the checks notifies nobody
    // halfway through the update.
    const QSignalBlocker b1(cbMLC), b2(cbAppl), b3(cbcone), b4(cbGroup);
    stField->setText(Q(v.Title));
    for (int i = 0; i < M::EditCount; ++i) {
        QLineEdit* e = edits_[static_cast<size_t>(i)];
        const QSignalBlocker b(e);
        // Writing an equal text would still move the cursor to the end; the comparison keeps it in
        // place while the user types in the middle.
        if (e->text() != Q(v.Text[static_cast<size_t>(i)])) e->setText(Q(v.Text[static_cast<size_t>(i)]));
        e->setEnabled(v.Enabled[static_cast<size_t>(i)]);
        Paint(e, v.Ok[static_cast<size_t>(i)]);
    }
    FillCombo(cbMLC, v.MLCItems, v.MLCIndex);
    FillCombo(cbAppl, v.ApplItems, v.ApplIndex);
    cbMLC->setEnabled(v.MLCEnabled);
    cbAppl->setEnabled(v.ApplEnabled);
    panCone->setEnabled(v.ConePanelEnabled);
    cbcone->setChecked(v.ConeChecked);
    cbGroup->setEnabled(v.GroupEnabled);
    cbGroup->setChecked(v.GroupChecked);
    okBtn->setEnabled(v.OkEnabled);
    btLoadMLC->setEnabled(v.LoadEnabled);
    btMLCBoard->setEnabled(model_.BoardEnabled());
}

void TFieldDlg::LoadLeafPositions() {
    // A cleared chooser and a cancelled choice both give an empty name, and the model is then left
    // alone.
    const QString file = chooser_ ? chooser_(this) : QString();
    if (file.isEmpty()) return;
    model_.LoadLeafPositions(file.toStdString());
    Refresh();
}

// The board edits the edited field of the working copy; Ok there keeps its
// leaves here until this dialog's own Ok or Cancel.
void TFieldDlg::OpenMLCBoard() {
    if (!model_.BoardEnabled()) return;
    TMachine& m = model_.WorkingMachine();
    // Read before the board opens, to tell afterwards whether the user picked another MLC there.
    const int32_t before = m.mlcList.GetSelection();
    TMLCBoardModel board(m, model_.FieldIndex());
    TMLCDlgForm dlg(board, this);
    dlg.SetFileChooser(chooser_);
    // A rejected board undoes itself through Cancel; the model is not told of a change and nothing
    // is redrawn.
    if (dlg.exec() != QDialog::Accepted) {
        board.Cancel();
        return;
    }
    if (board.MLCIndex() != before && m.mlcList.IsValidIndex(board.MLCIndex())) {
        // Another MLC: every field takes it, as the MLC list here does; the
        // edited field keeps the board's leaves.
        TField edited(&m);
        // The copy has to be taken before SetMLC, which acts on the fields of the machine, the
        // edited one included.
        edited.Assign(m.Field(model_.FieldIndex()));
        model_.SetMLC(board.MLCIndex());
        TField& f = m.Field(model_.FieldIndex());
        // The board's field goes back only if it carries the same MLC code as the field now has;
        // otherwise the field stays as SetMLC left it.
        if (f.MLC.Code == edited.MLC.Code) f.Assign(edited);
    }
    model_.FieldChanged();
    Refresh();
}

// The model is declared before the dialog, which keeps a reference to it, so it is destroyed after
// the dialog.
bool RunFieldDlg(TMachine& orgLinac, int32_t eFn, bool ctModel, QWidget* parent) {
    TFieldDlgModel model(orgLinac, eFn, ctModel);
    TFieldDlg dlg(model, parent);
    if (dlg.exec() != QDialog::Accepted) return false;
    model.Ok();
    return true;
}

} // namespace voren::setup
