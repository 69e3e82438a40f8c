/*
 * Draws leaf positions on a board and edits them through a shared model, with a separate dialog
 * for choosing a structure and a margin. Input goes to the model first; FillLists then copies the
 * positions into the two bank tables, and Refresh copies selection, enabled states and edit text
 * and repaints the board. The board keeps no leaf data of its own: its mouse handlers call the
 * model and emit Changed, which the form answers with the same two calls. FillLists comes before
 * Refresh because Refresh selects table rows that must already exist. Models are held by reference
 * and must outlive their forms.
 */
#include "setup/ui/MLCDlg.h"

#include "model/Format.h"
#include "model/ui/FileFilters.h"
#include "model/ui/Forms.h"
#include "model/ui/SlotGuard.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace voren::setup {

// ---------------------------------------------------------------- board

TMLCBoard::TMLCBoard(TMLCBoardModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("Board");
    setMinimumSize(240, 240);
    // With tracking off, move events arrive only while a button is held, which is when a drag can
    // be under way.
    setMouseTracking(false);
}

// The model hands out rectangles and takes hits in widget pixels, so it needs the new size before
// the next mouse event.
void TMLCBoard::resizeEvent(QResizeEvent*) {
    model_.SetBoardSize(width(), height());
}

// Paints back to front: jaws, centre lines, side labels, then leaves on top. The size is passed on
// again first, so that the rectangles fit the area being painted.
void TMLCBoard::paintEvent(QPaintEvent*) {
    model::SlotGuard([&] {
        model_.SetBoardSize(width(), height());
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), Qt::white);
        auto q = [](const BoardRect& r) { return QRectF(r.x, r.y, r.w, r.h); };
        p.setPen(Qt::NoPen);
        // Alpha 150 of 255 is about 59% opaque, so jaws that overlap show as a darker area.
        p.setBrush(QColor(200, 200, 200, 150));
        for (int j = 0; j < 4; ++j) p.drawRect(q(model_.JawRect(j)));
        QPen dash(Qt::darkGray);
        dash.setStyle(Qt::DashLine);
        p.setPen(dash);
        p.drawLine(QPointF(width() / 2.0, 0), QPointF(width() / 2.0, height()));
        p.drawLine(QPointF(0, height() / 2.0), QPointF(width(), height() / 2.0));
        p.setPen(Qt::black);
        // The label boxes keep 4 pixels from the edges: on a 400 pixel wide board the right one
        // runs from 360 to 396.
        p.drawText(QRectF(4, 0, 36, height()), Qt::AlignVCenter | Qt::AlignLeft, "X1");
        p.drawText(QRectF(width() - 40, 0, 36, height()), Qt::AlignVCenter | Qt::AlignRight, "X2");
        p.drawText(QRectF(0, 4, width(), 30), Qt::AlignHCenter | Qt::AlignTop, "Y2 (Gantry)");
        p.drawText(QRectF(0, height() - 34, width(), 30), Qt::AlignHCenter | Qt::AlignBottom, "Y1 (Table)");
        // Without leaves the board still shows the jaws, the axes and the labels.
        if (!model_.LeavesVisible()) return;
        // Banks count from 1 and leaves from 0, here and in the model calls. Selected leaves are
        // filled, the others are outlines.
        for (int b = 1; b <= 2; ++b) {
            const QColor c = b == 1 ? QColor(Qt::blue) : QColor(Qt::red);
            for (int i = 0; i < model_.LeafCount(); ++i) {
                p.setPen(c);
                p.setBrush(model_.IsSelected(b, i) ? QBrush(c) : Qt::NoBrush);
                p.drawRoundedRect(q(model_.LeafRect(b, i)), 2, 2);
            }
        }
    });
}

// Shift is handed to the model along with the position. Changed is emitted whatever the press hit,
// so the form follows any change of selection.
void TMLCBoard::mousePressEvent(QMouseEvent* e) {
    model::SlotGuard([&] {
        if (e->button() != Qt::LeftButton) return;
        const QPointF pt = e->position();
        model_.Press(pt.x(), pt.y(), e->modifiers() & Qt::ShiftModifier);
        emit Changed();
    });
}

void TMLCBoard::mouseMoveEvent(QMouseEvent* e) {
    model::SlotGuard([&] {
        // Moves with another button held also arrive here; MoveActive lets through those that
        // belong to a drag in the model.
        if (!model_.MoveActive) return;
        model_.Drag(e->position().x(), e->position().y());
        emit Changed();
    });
}

void TMLCBoard::mouseReleaseEvent(QMouseEvent*) {
    model::SlotGuard([&] {
        model_.Release();
        emit Changed();
    });
}

// Qt delivers the second press of a double click here instead of to mousePressEvent. Bank and leaf
// start at -1, and a bank still at -1 after the hit test means no leaf was under the cursor. The
// drag is released before the signal goes out, because the receiver opens a modal prompt.
void TMLCBoard::mouseDoubleClickEvent(QMouseEvent* e) {
    model::SlotGuard([&] {
        int32_t b = -1, l = -1;
        model_.HitTest(e->position().x(), e->position().y(), b, l);
        model_.Release();
        if (b != -1) emit LeafDoubleClicked(b, l);
    });
}

// ---------------------------------------------------------------- positioning

TMLCPosDlg::TMLCPosDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("MLCPosDlg");
    setWindowTitle("MLC leaf positioning");
    auto* grid = new QGridLayout(this);
    smsg = new QLabel(this);
    smsg->setObjectName("smsg");
    grid->addWidget(smsg, 0, 0, 1, 2);
    leds = model::AddLabelledEdit(grid, 1, "Enter the new position", "leds");
    const model::ButtonRow row = model::AddOkCancelRow(this, "OkBtn", "CancelBtn", false);
    grid->addWidget(row.Row, 2, 0, 1, 2);
    // The text goes back into eds on Ok alone; after a cancel the caller still finds what it put
    // there.
    connect(row.Ok, &QPushButton::clicked, this, [this] {
        eds = leds->text();
        accept();
    });
}

// The caller sets eds and msg before exec(); they reach the widgets here, so one dialog object can
// serve leaf after leaf.
void TMLCPosDlg::showEvent(QShowEvent* e) {
    leds->setText(eds);
    smsg->setText(msg);
    QDialog::showEvent(e);
}

// ---------------------------------------------------------------- configuration

namespace {

// Builds an empty two-column table for one bank; FillLists adds the rows. Cells can't be typed
// into, since a position has to go through the model's MoveTo.
QTableWidget* ValueList(QWidget* parent, const QString& name) {
    auto* t = new QTableWidget(0, 2, parent);
    t->setObjectName(name);
    t->setHorizontalHeaderLabels({"Leaf #", "Position (cm)"});
    t->verticalHeader()->hide();
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setMinimumWidth(150);
    return t;
}

QToolButton* Tool(QWidget* parent, const QString& text, const QString& name) {
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setObjectName(name);
    return b;
}

} // namespace

TMLCDlgForm::TMLCDlgForm(TMLCBoardModel& model, QWidget* parent) : QDialog(parent), model_(model) {
    setObjectName("MLCDlgForm");
    setWindowTitle(QString::fromUtf8(TMLCBoardModel::Caption.data(), TMLCBoardModel::Caption.size()));
    // The default asks the user with a file dialog, which returns an empty string on cancel.
    // SetFileChooser can replace it.
    chooser_ = [](QWidget* p) {
        return QFileDialog::getOpenFileName(p, "Load positions from file", model::StartFolder());
    };
    auto* top = new QVBoxLayout(this);
    auto* head = new QGridLayout;
    QStringList names;
    // The combo keeps the model's order, so Refresh can use MLCIndex() directly as the row.
    for (const std::string& s : model_.MLCItems()) names << QString::fromStdString(s);
    cbMLC = model::AddLabelledCombo(head, 0, "MLC model", "cbMLC", names);
    top->addLayout(head);

    auto* tools = new QHBoxLayout;
    btClose = Tool(this, "Close", "ActnClose");
    btPark = Tool(this, "Park", "ActnPark");
    btField = Tool(this, "Field", "ActnField");
    btLoad = Tool(this, "Load", "ActnLoad");
    btMove = Tool(this, "MoveTo", "ActnMove");
    edLeaf = new QLineEdit("0.00", this);
    edLeaf->setObjectName("edLeaf");
    edLeaf->setMaximumWidth(80);
    for (QToolButton* b : {btClose, btPark, btField, btLoad}) tools->addWidget(b);
    tools->addSpacing(12);
    tools->addWidget(edLeaf);
    tools->addWidget(btMove);
    tools->addStretch();
    top->addLayout(tools);

    panLeaves = new QWidget(this);
    panLeaves->setObjectName("panLeaves");
    auto* grid = new QGridLayout(panLeaves);
    grid->setContentsMargins(0, 0, 0, 0);
    auto* la = new QLabel("Bank A", panLeaves);
    auto* lb = new QLabel("Bank B", panLeaves);
    la->setAlignment(Qt::AlignCenter);
    lb->setAlignment(Qt::AlignCenter);
    edBankA = ValueList(panLeaves, "edBankA");
    edBankB = ValueList(panLeaves, "edBankB");
    Board = new TMLCBoard(model_, panLeaves);
    grid->addWidget(la, 0, 0);
    grid->addWidget(new QWidget(panLeaves), 0, 1);
    grid->addWidget(lb, 0, 2);
    grid->addWidget(edBankA, 1, 0);
    grid->addWidget(Board, 1, 1);
    grid->addWidget(edBankB, 1, 2);
    grid->setColumnStretch(1, 1);
    top->addWidget(panLeaves, 1);

    const model::ButtonRow row = model::AddOkCancelRow(this, "OkBtn", "CancelBtn", false, "Ok");
    top->addWidget(row.Row);
    PosDlg = new TMLCPosDlg(this);

    // The model is told before the dialog closes, so its state is settled when exec() returns to
    // the caller.
    connect(row.Ok, &QPushButton::clicked, this, [this] {
        model::SlotGuard([&] { model_.Ok(); });
        accept();
    });
    connect(row.Cancel, &QPushButton::clicked, this, [this] {
        model::SlotGuard([&] { model_.Cancel(); });
        reject();
    });
    // textActivated comes from a user's choice and not from setCurrentIndex, so Refresh doesn't
    // choose the model again. A new choice may change the leaf count, hence the refill of the
    // lists.
    connect(cbMLC, &QComboBox::textActivated, this, [this](const QString& t) {
        model::SlotGuard([&] {
            model_.ChooseMLC(t.toStdString());
            FillLists();
            Refresh();
        });
    });
    // Joins a tool button to a model action followed by a full update. The action is captured by
    // value because this helper's locals are gone by the time of a click.
    auto act = [this](QToolButton* b, auto fn) {
        connect(b, &QToolButton::clicked, this, [this, fn] {
            model::SlotGuard([&] {
                fn();
                FillLists();
                Refresh();
            });
        });
    };
    act(btClose, [this] { model_.Close(); });
    act(btPark, [this] { model_.Park(); });
    act(btField, [this] { model_.Field(); });
    act(btLoad, [this] { Load(); });
    act(btMove, [this] {
        // A refused entry beeps, and the Refresh that follows replaces it with the model's own
        // text.
        if (!model_.MoveTo(edLeaf->text().toStdString())) QApplication::beep();
    });
    connect(Board, &TMLCBoard::Changed, this, [this] {
        model::SlotGuard([&] {
            FillLists();
            Refresh();
        });
    });
    connect(Board, &TMLCBoard::LeafDoubleClicked, this, [this](int b, int l) { AskPosition(b, l); });
    for (int bank = 1; bank <= 2; ++bank) {
        QTableWidget* t = bank == 1 ? edBankA : edBankB;
        // Table rows are leaf numbers, so the clicked row goes to the model unchanged. Selecting
        // moves no leaf, and Refresh alone is enough.
        connect(t, &QTableWidget::cellClicked, this, [this, bank](int r, int) {
            model::SlotGuard([&] {
                model_.SelectRow(bank, r);
                Refresh();
            });
        });
    }
    FillLists();
    Refresh();
    resize(760, 560);
}

// An empty name, from a cancel or an unset chooser, loads nothing. The caller's wrapper updates
// the lists and the board afterwards.
void TMLCDlgForm::Load() {
    const QString file = chooser_ ? chooser_(this) : QString();
    if (!file.isEmpty()) model_.Load(file.toStdString());
}

// Brings both tables to the model's leaf count and rewrites their texts, reusing existing cells.
// Shrinking the row count deletes the surplus cells.
void TMLCDlgForm::FillLists() {
    for (int bank = 1; bank <= 2; ++bank) {
        QTableWidget* t = bank == 1 ? edBankA : edBankB;
        const QSignalBlocker block(t);
        t->setRowCount(model_.LeafCount());
        for (int i = 0; i < model_.LeafCount(); ++i) {
            auto set = [&](int col, const QString& s) {
                QTableWidgetItem* it = t->item(i, col);
                // Rows just added by setRowCount have no items yet; the table owns those set here.
                if (!it) {
                    it = new QTableWidgetItem;
                    t->setItem(i, col, it);
                }
                it->setText(s);
            };
            set(0, QString::number(i));
            set(1, QString::fromStdString(model_.PositionText(bank, i)));
        }
    }
}

void TMLCDlgForm::Refresh() {
    {
        const QSignalBlocker b(cbMLC);
        cbMLC->setCurrentIndex(model_.MLCIndex());
    }
    panLeaves->setVisible(model_.LeavesVisible());
    btClose->setEnabled(model_.CloseEnabled());
    btPark->setEnabled(model_.ParkEnabled());
    btField->setEnabled(model_.LeavesVisible());
    btLoad->setEnabled(model_.LeavesVisible());
    btMove->setEnabled(model_.MoveEnabled());
    // This overwrites whatever was typed in the edit, so a handler must read the text before it
    // calls Refresh.
    edLeaf->setText(QString::fromStdString(model_.EdLeafText()).trimmed());
    for (int bank = 1; bank <= 2; ++bank) {
        QTableWidget* t = bank == 1 ? edBankA : edBankB;
        const QSignalBlocker block(t);
        t->clearSelection();
        // The selection lies in one bank, and a negative Leaf1 means there is none; the table
        // passed over here stays cleared.
        if (model_.Bank != bank || model_.Leaf1 < 0) continue;
        // In single selection each selectRow would replace the one before. With Leaf1 = 3 and
        // Leaf2 = 5 the wider mode keeps rows 3, 4 and 5, and switching back makes user clicks
        // pick one row again.
        t->setSelectionMode(QAbstractItemView::MultiSelection);
        for (int i = model_.Leaf1; i <= model_.Leaf2; ++i) t->selectRow(i);
        t->setSelectionMode(QAbstractItemView::SingleSelection);
        if (QTableWidgetItem* it = t->item(model_.Leaf1, 0)) t->scrollToItem(it);
    }
    Board->update();
}

void TMLCDlgForm::AskPosition(int bank, int leaf) {
    model::SlotGuard([&] {
        // MoveTo takes no leaf argument and acts on the model's selection, so the leaf is selected
        // before the prompt opens. After a cancel it stays selected with its position unchanged.
        model_.SelectRow(bank, leaf);
        Refresh();
        PosDlg->msg = QString::fromStdString(Format(bank == 1 ? "Bank A, leaf %d" : "Bank B, leaf %d", {leaf}));
        PosDlg->eds = QString::fromStdString(model_.PositionText(bank, leaf)).trimmed();
        if (PosDlg->exec() != QDialog::Accepted) return;
        if (!model_.MoveTo(PosDlg->eds.toStdString())) QApplication::beep();
        FillLists();
        Refresh();
    });
}

// ---------------------------------------------------------------- fit to structure

TFormStrMarg::TFormStrMarg(TStrMarginModel& model, QWidget* parent) : QDialog(parent), model_(model) {
    setObjectName("FormStrMarg");
    auto* top = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    cbStr = model::AddLabelledCombo(grid, 0, "Target structure", "cbStr");
    leMargin = model::AddLabelledEdit(grid, 1, "Margin [cm]", "leMargin");
    // The helper returns just the edit, so its label is looked up by object name. Refresh copes
    // with a null result.
    leMarginLabel = findChild<QLabel*>("leMarginLabel");
    top->addLayout(grid);
    top->addStretch();
    const model::ButtonRow row = model::AddOkCancelRow(this, "OkBtn", "CancelBtn", false, "Ok");
    okBtn = row.Ok;
    top->addWidget(row.Row);
    // The flag starts false, so the dialog stays open unless the model reports success.
    connect(okBtn, &QPushButton::clicked, this, [this] {
        bool ok = false;
        model::SlotGuard([&] { ok = model_.Ok(); });
        if (ok) accept();
    });
    // textEdited reports typing but not setText, so filling the edit in showEvent doesn't count as
    // user input.
    connect(leMargin, &QLineEdit::textEdited, this, [this](const QString& t) {
        model::SlotGuard([&] {
            model_.SetMargin(t.toStdString());
            Refresh();
        });
    });
    connect(cbStr, &QComboBox::currentIndexChanged, this,
            [this](int i) { model::SlotGuard([&] { model_.SelectStructure(i); }); });
}

void TFormStrMarg::showEvent(QShowEvent* e) {
    model::SlotGuard([&] {
        model_.Show();
        const TStrMarginModel::View& v = model_.GetView();
        // clear() and addItem() move the combo's current index, first to -1 and then to 0.
        // Unblocked, those moves would reach SelectStructure and could replace the model's choice
        // before v.Index is applied.
        const QSignalBlocker b1(cbStr);
        const QSignalBlocker b2(leMargin);
        cbStr->clear();
        for (const std::string& s : v.Items) cbStr->addItem(QString::fromStdString(s));
        cbStr->setCurrentIndex(v.Index);
        leMargin->setText(QString::fromStdString(v.MarginText));
        Refresh();
    });
    QDialog::showEvent(e);
}

// Leaves the margin text and the structure list alone, so it can run on each keystroke without
// moving the cursor.
void TFormStrMarg::Refresh() {
    const TStrMarginModel::View& v = model_.GetView();
    setWindowTitle(QString::fromStdString(v.Caption));
    leMargin->setVisible(v.MarginVisible);
    if (leMarginLabel) leMarginLabel->setVisible(v.MarginVisible);
    // A valid margin keeps the theme's text colour (black on a light theme).
    QPalette pal = palette();
    // The palette is copied afresh from the dialog each time, so red goes away once the margin is
    // valid.
    if (!v.MarginOk) pal.setColor(QPalette::Text, Qt::red);
    leMargin->setPalette(pal);
    okBtn->setEnabled(v.OkEnabled);
    setFixedHeight(v.FormHeight);
}

} // namespace voren::setup
