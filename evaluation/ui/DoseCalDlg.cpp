/*
 * Shows the calibration values in a small grid and lets the user edit one column, while the rules
 * about which edits count live in DoseCalModel. The grid's delegate passes keys and typed text to
 * the model, and Refresh then copies the model's values, marks and factor text back to the
 * controls, so the cells show what the model holds. The project is asked for through a callback at
 * each load, estimate and save. Two flags steer reentrancy: moving_ while the code itself moves
 * the current cell, and destroying_ while the grid is being torn down.
 */
#include "evaluation/ui/DoseCalDlg.h"

#include "model/ui/SlotGuard.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPen>
#include <QPushButton>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QTableWidget>

namespace voren::evaluation {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Folds Qt key codes into the few kinds the model tells apart. Qt reports Shift+Tab as
// Key_Backtab, so it needs its own case to count as Tab, and the keypad's Enter is a code separate
// from Return.
GridKey KeyOf(int key) {
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return GridKey::Enter;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return GridKey::Tab;
    case Qt::Key_Up: return GridKey::Up;
    case Qt::Key_PageUp: return GridKey::PageUp;
    case Qt::Key_Down: return GridKey::Down;
    case Qt::Key_PageDown: return GridKey::PageDown;
    default: return GridKey::Other;
    }
}

const QColor kMarkColour(230, 40, 40);

// Draws the cells and edits the value column by the model's commit rules.
class CalibDelegate : public QStyledItemDelegate {
public:
    // Borrows the model by reference, so the delegate must be gone before the model is. The grid
    // is its Qt parent and deletes it.
    CalibDelegate(DoseCalModel& m, QTableWidget* grid, std::function<void()> refresh)
        : QStyledItemDelegate(grid), m_(m), grid_(grid), refresh_(std::move(refresh)) {}

    void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& idx) const override {
        const QPalette& pal = opt.palette;
        const int col = idx.column();
        // The grid runs without selection, so the highlight is worked out here from its current
        // cell instead of from the selected state in the style option.
        const bool current = idx.row() == grid_->currentRow() && col == grid_->currentColumn();
        p->save();
        QFont f = opt.font;
        f.setPointSize(9);
        QColor fill = pal.color(QPalette::Base);
        int align = Qt::AlignHCenter;
        if (col == 0) {
            fill = pal.color(QPalette::Button);
            align = Qt::AlignRight;
        } else if (current) {
            fill = pal.color(QPalette::Highlight);
            f.setBold(true);
        }
        if (col == 3) align = Qt::AlignLeft;
        p->fillRect(opt.rect, fill);
        // A text wider than its cell is drawn smaller rather than cut by the row height.
        const QRect r = opt.rect.adjusted(2, 0, -2, 0);
        // The font starts at 9 points and shrinks step by step to 7 at the least. A text still too
        // wide at 7 points is left to word wrapping in drawText.
        const QString text = idx.data().toString();
        while (f.pointSize() > 7 && QFontMetrics(f).horizontalAdvance(text) > r.width()) f.setPointSize(f.pointSize() - 1);
        p->setFont(f);
        // A value that is neither in the file nor entered: a red frame, and the file's text in red.
        const bool marked = col == DoseCalValueCol && m_.Marked(idx.row());
        if (marked) {
            // The pen is 2 pixels wide and centred on its path, so the frame is moved in by 1
            // pixel to lie inside the cell and not be painted over by its neighbours.
            p->setPen(QPen(kMarkColour, 2));
            p->drawRect(QRectF(opt.rect).adjusted(1, 1, -1, -1));
        }
        p->setPen(col == 3 ? QColor(0, 255, 255) : marked ? kMarkColour : pal.color(QPalette::WindowText));
        p->drawText(r, align | Qt::AlignVCenter | Qt::TextWordWrap, text);
        p->restore();
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& opt, const QModelIndex& idx) const override {
        QWidget* e = QStyledItemDelegate::createEditor(parent, opt, idx);
        if (e) e->setObjectName("sgCalibEditor");
        // Called as each editor opens, before any key reaches KeyDown.
        m_.GetEditText();
        return e;
    }

    // Leaves the Qt item model untouched: the text goes to DoseCalModel, and refresh_ writes back
    // whatever value the model then holds. An entry the model does not take therefore disappears
    // from the cell.
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& idx) const override {
        model::SlotGuard([&] {
            auto* le = qobject_cast<QLineEdit*>(editor);
            if (!le) return;
            // Committed only after a leaving key; anything else keeps the stored value.
            m_.SetEditText(idx.row(), idx.column(), le->text().toStdString());
            refresh_();
        });
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        // The key must reach the model before the base class sees it, because the base filter can
        // commit and close the editor on this same event, and SetEditText depends on the last key.
        if (e->type() == QEvent::KeyPress) m_.KeyDown(KeyOf(static_cast<QKeyEvent*>(e)->key()));
        return QStyledItemDelegate::eventFilter(o, e);
    }

private:
    DoseCalModel& m_;
    QTableWidget* grid_;
    std::function<void()> refresh_;
};

// Tab and Shift+Tab go to the value of the next or previous row (the only
// editable column), not to a read-only cell beside the value; past the last
// or first row they leave the grid.
class CalibGrid : public QTableWidget {
public:
    using QTableWidget::QTableWidget;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override {
        if (action != MoveNext && action != MovePrevious) return QTableWidget::moveCursor(action, modifiers);
        // With no current cell the row is -1, so Tab goes to row 0 while Shift+Tab gives -2 and an
        // invalid index.
        const int row = currentIndex().row() + (action == MoveNext ? 1 : -1);
        if (row < 0 || row >= rowCount()) return {};
        return model()->index(row, DoseCalValueCol);
    }
};

} // namespace

TDoseCalDlg::TDoseCalDlg(std::function<const TProject&()> project, QWidget* parent)
    : QDialog(parent), project_(std::move(project)) {
    setObjectName("DoseCalDlg");
    setWindowTitle("Dose calibration");
    setFixedSize(DoseCalWidth, DoseCalHeight);

    sgCalib = new CalibGrid(DoseCalRows, DoseCalCols, this);
    sgCalib->setObjectName("sgCalib");
    sgCalib->setGeometry(16, 8, 748, 87);
    sgCalib->horizontalHeader()->hide();
    sgCalib->verticalHeader()->hide();
    sgCalib->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sgCalib->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sgCalib->setSelectionMode(QAbstractItemView::NoSelection);
    // Editing starts as soon as a cell becomes current, so the value can be typed without a double
    // click.
    sgCalib->setEditTriggers(QAbstractItemView::AllEditTriggers);
    sgCalib->setTabKeyNavigation(true);
    QFont gf("Verdana");
    gf.setPointSize(8);
    sgCalib->setFont(gf);
    for (int r = 0; r < DoseCalRows; ++r) {
        sgCalib->setRowHeight(r, 20);
        for (int c = 0; c < DoseCalCols; ++c) {
            auto* it = new QTableWidgetItem;
            // Read-only cells stay enabled, so a click can still try to make them current;
            // OnCurrentCellChanged sends the cursor back.
            Qt::ItemFlags fl = Qt::ItemIsEnabled;
            if (!DoseCalReadOnly[size_t(c)]) fl |= Qt::ItemIsSelectable | Qt::ItemIsEditable;
            it->setFlags(fl);
            sgCalib->setItem(r, c, it);
        }
        sgCalib->item(r, 0)->setText(DoseCalLabels[size_t(r)]);
        sgCalib->item(r, 2)->setText(DoseCalUnits[size_t(r)]);
        sgCalib->item(r, 3)->setText(DoseCalDescriptions[size_t(r)]);
    }
    for (int c = 0; c < DoseCalCols; ++c) sgCalib->setColumnWidth(c, DoseCalColWidths[size_t(c)]);
    // Deleting the grid can commit an open editor, which lands here; Refresh would then write to a
    // grid that is half destroyed.
    sgCalib->setItemDelegate(new CalibDelegate(model_, sgCalib, [this] {
        if (!destroying_) Refresh();
    }));
    connect(sgCalib, &QTableWidget::currentCellChanged, this, &TDoseCalDlg::OnCurrentCellChanged);

    fcal = new QLabel(this);
    fcal->setObjectName("fcal");
    QFont ff("Verdana");
    ff.setPixelSize(13);
    fcal->setFont(ff);
    fcal->setGeometry(52, 120, 500, 20);

    BitBtn1 = new QPushButton("Estimate", this);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setGeometry(16, 70, 65, 25);
    btOK = new QPushButton("Ok", this);
    btOK->setObjectName("btOK");
    btOK->setGeometry(DoseCalWidth - 2 * 88 - 8, 128, 80, 28);
    btOK->setDefault(true);
    btCancel = new QPushButton("Cancel", this);
    btCancel->setObjectName("btCancel");
    btCancel->setGeometry(DoseCalWidth - 88 - 8, 128, 80, 28);

    connect(BitBtn1, &QPushButton::clicked, this, [this] {
        model::SlotGuard([&] {
            model_.Estimate(project_());
            Refresh();
        });
    });
    connect(btOK, &QPushButton::clicked, this, [this] {
        model::SlotGuard([&] {
            // The refresh also runs when Ok refuses, so that the values and marks it leaves behind
            // become visible. After accept the dialog is only hidden, so its controls can still be
            // written.
            if (model_.Ok(project_())) accept();
            Refresh();
        });
    });
    connect(btCancel, &QPushButton::clicked, this, [this] {
        model_.Cancel();
        // Goes straight to the base class, because the overridden reject could refuse to close
        // when CanClose says no.
        QDialog::reject();
    });
}

// The grid goes first, while the model lives: an open cell editor commits
// into it as it closes.
TDoseCalDlg::~TDoseCalDlg() {
    destroying_ = true;
    // Left to the QWidget destructor, the grid would outlive model_, since members are destroyed
    // before the base class.
    delete sgCalib;
    sgCalib = nullptr;
}

void TDoseCalDlg::Load() {
    model::SlotGuard([&] {
        model_.Show(project_());
        // The position comes from the model, so moving_ keeps the change signal from reporting it
        // back through SelectCell.
        moving_ = true;
        sgCalib->setCurrentCell(model_.Row, model_.Col);
        moving_ = false;
        Refresh();
    });
}

void TDoseCalDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Restoring a minimised window sends a spontaneous show event; loading then would replace
    // values the user is still editing.
    if (!e->spontaneous()) Load();
}

void TDoseCalDlg::Refresh() {
    for (int r = 0; r < DoseCalRows; ++r) {
        QTableWidgetItem* it = sgCalib->item(r, DoseCalValueCol);
        const QString t = Q(model_.Values[size_t(r)]);
        // Writes only real differences, because setText signals a data change that can make the
        // view reload an open editor.
        if (it->text() != t) it->setText(t);
        const QString tip = Q(model_.Marks[size_t(r)]);
        if (it->toolTip() != tip) it->setToolTip(tip);
    }
    fcal->setText(Q(model_.FactorText));
    // Whether a cell is marked comes from the model at paint time, so a repaint is needed even
    // when no text has changed.
    sgCalib->viewport()->update();
}

// Offers the new position to the model and moves back when it is refused. Going from cell (1, 1)
// to a refused cell (1, 0) restores (1, 1); with no previous cell Qt passes -1, and the model's
// own position is used.
void TDoseCalDlg::OnCurrentCellChanged(int row, int col, int prevRow, int prevCol) {
    if (moving_) return;
    model::SlotGuard([&] {
        if (!model_.SelectCell(row, col)) {
            // Read-only cells cannot become current.
            moving_ = true;
            sgCalib->setCurrentCell(prevRow >= 0 ? prevRow : model_.Row, prevCol >= 0 ? prevCol : model_.Col);
            moving_ = false;
        }
        Refresh();
    });
}

void TDoseCalDlg::reject() {
    // The close box and Escape: closing waits for valid values after "Ok".
    if (!model_.CanClose()) return;
    QDialog::reject();
}

bool RunDoseCalibration(std::function<const TProject&()> project, QWidget* parent) {
    // Stays false unless the dialog ends as accepted, so a cancelled run reports that nothing was
    // saved.
    bool saved = false;
    model::SlotGuard([&] {
        TDoseCalDlg dlg(std::move(project), parent);
        saved = dlg.exec() == QDialog::Accepted;
    });
    return saved;
}

} // namespace voren::evaluation
