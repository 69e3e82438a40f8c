// The "Plan and Dose" page: the field and structure grids of the bottom
// panel, the field commands and the dose commands and exports.
#include "views/ui/PlanDoseView.h"

#include "dose/ui/FormSaveText.h"
#include "model/Project.h"
#include "model/ui/SlotGuard.h"
#include "model/ui/TaskControlTimer.h"
#include "views/SetupDialogs.h"
#include "views/ui/BEVPanel.h"
#include "views/ui/ColorControl.h"
#include "views/ui/DVHPanel.h"
#include "views/ui/FrameGrayWin.h"
#include "views/ui/ViewDialogs.h"
#include "views/ui/ViewPanels.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>

namespace voren::views {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Item data role for a structure's colour: FillStructureGrid stores it on column 0 and
// StructureDelegate reads it. It lies above Qt::UserRole, clear of the roles Qt uses itself.
constexpr int SwatchRole = Qt::UserRole + 1;

// Field grid cells: the current cell highlighted and bold, read-only columns
// grey, text centred and wrapped; a committed edit goes to the window.
class FieldDelegate : public QStyledItemDelegate {
public:
    // readOnly may be empty, which paint checks for; commit is called without a check and so has
    // to be set.
    FieldDelegate(QObject* parent, std::function<bool(int)> readOnly, std::function<void(int, int, QString)> commit)
        : QStyledItemDelegate(parent), readOnly_(std::move(readOnly)), commit_(std::move(commit)) {}

    void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override {
        const auto* view = qobject_cast<const QAbstractItemView*>(o.widget);
        // Taken from the view's current index and not from the option's state, so the highlight
        // does not depend on focus or selection.
        const bool current = view && view->currentIndex() == i;
        const QPalette& pal = o.palette;
        p->save();
        // Column 0 (the beam number) is drawn like the header.
        const bool fixed = i.column() == 0;
        p->fillRect(o.rect, current ? pal.color(QPalette::Highlight)
                            : fixed ? pal.color(QPalette::Midlight)
                                    : pal.color(QPalette::Base));
        QFont f = o.font;
        f.setBold(current);
        p->setFont(f);
        QColor text = o.palette.color(QPalette::Text);
        // The current cell comes first, so a read-only cell is still drawn in the highlight's text
        // colour while it is current. Column 0 never turns grey.
        if (current)
            text = pal.color(QPalette::HighlightedText);
        else if (!fixed && readOnly_ && readOnly_(i.column()))
            text = pal.color(QPalette::Disabled, QPalette::Text);
        p->setPen(text);
        p->drawText(o.rect.adjusted(2, 0, -2, 0), Qt::AlignCenter | Qt::TextWordWrap, i.data().toString());
        p->restore();
    }
    // The commit point of an edit: the window acts on it after the editor closed.
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& i) const override {
        // The item model is left untouched. The cell keeps its old text until FillFieldGrid
        // rewrites it from FieldRows, so the grid shows what the model made of the input and not
        // the raw text.
        if (auto* e = qobject_cast<QLineEdit*>(editor)) commit_(i.row(), i.column(), e->text());
    }

private:
    std::function<bool(int)> readOnly_;
    std::function<void(int, int, QString)> commit_;
};

// Structure grid cells: column 0 a swatch of the structure's colour, columns
// 0-2 left-aligned, the others centred, all wrapped.
class StructureDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override {
        p->save();
        p->fillRect(o.rect, o.palette.color(QPalette::Base));
        const QVariant sw = i.data(SwatchRole);
        // Without a stored colour, column 0 falls through to the text branch. The inset leaves a
        // strip about 8 pixels high in a row of 20.
        if (i.column() == 0 && sw.isValid()) {
            p->fillRect(o.rect.adjusted(8, 6, -8, -6), sw.value<QColor>());
        } else {
            p->setFont(o.font);
            p->setPen(o.palette.color(QPalette::Text));
            const Qt::Alignment a = (i.column() <= 2 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
            p->drawText(o.rect.adjusted(3, 0, -3, 0), int(a) | Qt::TextWordWrap, i.data().toString());
        }
        p->restore();
    }
};

// Verdana 8 pt where installed; the narrow fallback keeps the columns' texts on one line.
QFont GridFont() {
    QFont f("Verdana");
    // A size in pixels does not grow with the screen's DPI, which matters because both grids use
    // fixed row heights of 18 and 20 pixels.
    f.setPixelSize(10);
    return f;
}

QString GridStyle(bool gradient) {
    return gradient ? QStringLiteral("QHeaderView::section { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
                                     "stop:0 palette(light), stop:1 palette(midlight)); padding: 0 3px; "
                                     "border: 1px solid palette(mid); }")
                    : QStringLiteral("QHeaderView::section { background: palette(midlight); padding: 0 3px; "
                                     "border: 1px solid palette(mid); }");
}

} // namespace

// Searches the whole child tree by object name; the result is null when no button has that name.
QPushButton* TOGLView::Button(const QString& name) const {
    return findChild<QPushButton*>(name);
}

// ---- field grid

void TOGLView::BuildFieldGrid() {
    sgFields->setColumnCount(FieldGridColumns);
    sgFields->setFont(GridFont());
    sgFields->verticalHeader()->hide();
    sgFields->setShowGrid(true);
    sgFields->setSelectionMode(QAbstractItemView::SingleSelection);
    sgFields->setSelectionBehavior(QAbstractItemView::SelectItems);
    sgFields->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                              QAbstractItemView::AnyKeyPressed);
    sgFields->horizontalHeader()->setStyleSheet(GridStyle(false));
    sgFields->horizontalHeader()->setFixedHeight(60);
    sgFields->horizontalHeader()->setHighlightSections(false);
    sgFields->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    sgFields->horizontalHeader()->setDefaultAlignment(Qt::Alignment::fromInt(int(Qt::AlignCenter) | int(Qt::TextWordWrap)));
    // setItemDelegate does not take ownership; the delegate is freed through its parent, the grid.
    // The range test protects the FieldsAttr index, and the attribute is read at each paint, so a
    // change there shows at the next repaint.
    sgFields->setItemDelegate(new FieldDelegate(
        sgFields, [this](int c) { return c >= 0 && c < FieldGridColumns && model_->FieldsAttr[size_t(c)].IsReadOnly; },
        [this](int r, int c, QString t) {
            // Acted on once the editor has closed: a message may then be shown safely.
            QTimer::singleShot(0, this, [this, r, c, t] { CommitCell(r, c, t); });
        }));
    connect(sgFields, &QTableWidget::currentCellChanged, this, [this](int row, int, int prevRow, int) {
        // A refill can move the current cell as well, and that must neither send row messages nor
        // select a beam.
        if (fillingGrid_) return;
        model::SlotGuard([&] {
            // Going from row 2 to row 3 sends 2, then 3, and then selects beam 3 if the model is
            // on. A move within row 3 sends only 3 and leaves the beam selection alone. prevRow is
            // -1 when there was no current cell before.
            if (row != prevRow && prevRow >= 0) SendGridRow(prevRow);
            if (row >= 0) SendGridRow(row);
            if (row != prevRow && row >= 0 && model_->IsOn()) model_->SelectBeam(row, true, false);
        });
        sgFields->viewport()->update();
        UpdateActions();
    });
    // Mouse events arrive at the viewport and key events at the grid itself, so the filter is
    // installed on both.
    sgFields->viewport()->installEventFilter(this);
    sgFields->installEventFilter(this);
}

void TOGLView::SendGridRow(int row) {
    VORENMessage m;
    m.MsgCode = msg::RedrawGridRow;
    m.Param1 = row;
    MessageManager::Default().Send(sgFields, m);
}

// Lays out the columns and then fills the cells. The widths depend on the page's width at the time
// of the call, so this has to run again when the page is resized; FillFieldGrid alone is enough
// when only the texts changed.
void TOGLView::SetupFieldGrid() {
    std::vector<int32_t> widths;
    QStringList headers;
    for (const FieldColumnSpec& c : FieldColumns()) {
        widths.push_back(c.Width);
        headers << QString::fromUtf8(c.Header);
    }
    const int sb = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    widths = SpreadSpareWidth(widths, ViewPages->width(), sb, true);
    {
        const QSignalBlocker b(sgFields);
        fillingGrid_ = true;
        sgFields->setHorizontalHeaderLabels(headers);
        for (int c = 0; c < FieldGridColumns; ++c) sgFields->setColumnWidth(c, widths[size_t(c)]);
        fillingGrid_ = false;
    }
    // Reset before the fill: if an open editor makes FillFieldGrid return early, -1 remains and
    // the grid is not recorded as showing the current version.
    fieldsShown_ = -1;
    FillFieldGrid();
    // Clears the selection only. The current cell stays, and FieldDelegate goes on highlighting
    // it.
    sgFields->clearSelection();
}

void TOGLView::FillFieldGrid() {
    PlanDoseModel& m = *model_;
    // An open cell editor keeps its edit.
    for (const QLineEdit* e : sgFields->viewport()->findChildren<QLineEdit*>())
        if (e->isVisible()) return;
    // Recorded after the editor check, so a skipped fill leaves the old number in place.
    fieldsShown_ = m.FieldGridVersion;
    const QSignalBlocker b(sgFields);
    fillingGrid_ = true;
    // Read before the row count changes, because removing rows can move the current cell.
    const int cur = sgFields->currentRow(), curCol = sgFields->currentColumn();
    sgFields->setRowCount(int(m.FieldRows.size()));
    for (int r = 0; r < int(m.FieldRows.size()); ++r) {
        for (int c = 0; c < FieldGridColumns; ++c) {
            QTableWidgetItem* it = sgFields->item(r, c);
            if (!it) {
                it = new QTableWidgetItem;
                sgFields->setItem(r, c, it);
            }
            it->setText(Q(m.FieldRows[size_t(r)][size_t(c)]));
            Qt::ItemFlags fl = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
            // Asked again at every fill, since existing items are reused and would otherwise keep
            // their earlier flags.
            if (m.CellEditable(c)) fl |= Qt::ItemIsEditable;
            it->setFlags(fl);
        }
        sgFields->setRowHeight(r, 18);
    }
    // If row 4 was current and only 3 rows remain, nothing is restored. Signals are still blocked
    // here, so putting the cell back does not select the beam again.
    if (cur >= 0 && cur < sgFields->rowCount()) sgFields->setCurrentCell(cur, curCol);
    fillingGrid_ = false;
    sgFields->viewport()->update();
}

void TOGLView::CommitCell(int row, int col, const QString& text) {
    model::SlotGuard([&] {
        // The current row is passed beside the edited one because the commit runs late: row 2 may
        // have been edited while row 3 is already current.
        model_->CommitCell(row, col, text.toStdString(), sgFields->currentRow());
        // Needs the cell editor to be closed, otherwise the fill returns at once; the deferred
        // call set up in BuildFieldGrid provides for that.
        FillFieldGrid();
    });
    UpdateActions();
}

// ---- structure grid

void TOGLView::BuildStructureGrid() {
    sgStructures->setColumnCount(StructureGridColumns);
    sgStructures->setFont(GridFont());
    sgStructures->verticalHeader()->hide();
    // The grid is for display only: no selection, no editing and no keyboard focus. Mouse input is
    // still seen by the event filter on the viewport.
    sgStructures->setSelectionMode(QAbstractItemView::NoSelection);
    sgStructures->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgStructures->setFocusPolicy(Qt::NoFocus);
    sgStructures->horizontalHeader()->setStyleSheet(GridStyle(true));
    sgStructures->horizontalHeader()->setFixedHeight(50);
    sgStructures->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    sgStructures->horizontalHeader()->setDefaultAlignment(Qt::Alignment::fromInt(int(Qt::AlignCenter) | int(Qt::TextWordWrap)));
    sgStructures->setItemDelegate(new StructureDelegate(sgStructures));
    sgStructures->viewport()->installEventFilter(this);
}

void TOGLView::FillStructureGrid() {
    PlanDoseModel& m = *model_;
    // Recorded before the early return, so a grid hidden for want of structures also counts as up
    // to date with this dose.
    doseShown_ = m.DoseVersion;
    if (!m.flgSTR) {
        sgStructures->hide();
        sgStructures->setRowCount(0);
        return;
    }
    sgStructures->show();
    // Minimum widths in pixels. The loops below index them up to StructureGridColumns, so a new
    // column needs an entry here too.
    static constexpr int base[] = {40, 120, 80, 55, 55, 85, 85, 85, 85, 85, 85};
    std::vector<int32_t> widths(std::begin(base), std::end(base));
    QStringList headers;
    for (const std::string& h : m.StructureHeaders()) headers << Q(h);
    const auto rows = m.StructureRows();
    // A column is never narrower than its heading's lines and its values on
    // one line (the rows are one line high); the page's spare width is shared.
    {
        const QFontMetrics hf = sgStructures->horizontalHeader()->fontMetrics(),
                           cf = sgStructures->fontMetrics();
        const int pad =
            2 * sgStructures->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, sgStructures) + 4;
        for (int c = 0; c < StructureGridColumns && c < int(headers.size()); ++c) {
            int need = 0;
            // Heading lines are measured one by one. With a header margin of 4, pad is 12, so
            // lines of 60 and 40 pixels need 72, and a column of 55 grows to 72.
            for (const QString& line : headers[c].split('\n'))
                need = std::max(need, hf.horizontalAdvance(line) + pad);
            for (const auto& row : rows)
                need = std::max(need, cf.horizontalAdvance(Q(row.Cells[size_t(c)])) + pad);
            widths[size_t(c)] = std::max(widths[size_t(c)], need);
        }
    }
    widths =
        SpreadSpareWidth(widths, ViewPages->width(), style()->pixelMetric(QStyle::PM_ScrollBarExtent), false);
    sgStructures->setHorizontalHeaderLabels(headers);
    for (int c = 0; c < StructureGridColumns; ++c) sgStructures->setColumnWidth(c, widths[size_t(c)]);
    sgStructures->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r) {
        for (int c = 0; c < StructureGridColumns; ++c) {
            QTableWidgetItem* it = sgStructures->item(r, c);
            if (!it) {
                it = new QTableWidgetItem;
                sgStructures->setItem(r, c, it);
            }
            it->setFlags(Qt::ItemIsEnabled);
            it->setText(Q(rows[size_t(r)].Cells[size_t(c)]));
            // The role is written at every fill, so a reused item takes the colour of the
            // structure now in its row.
            if (c == 0) it->setData(SwatchRole, QColor(rows[size_t(r)].R, rows[size_t(r)].G, rows[size_t(r)].B));
        }
        sgStructures->setRowHeight(r, 20);
    }
    // A column is at least as wide as its widest value (a dose with its
    // uncertainty in three significant digits each).
    const QFontMetrics fm(sgStructures->font());
    // Runs after the spare width was shared out, so any widening here is not balanced elsewhere
    // and can make the grid wider than the page. Column 0 is skipped because it shows the swatch.
    for (int c = 1; c < StructureGridColumns; ++c) {
        int need = widths[size_t(c)];
        for (const StructureRow& r : rows)
            need = std::max(need, fm.horizontalAdvance(Q(r.Cells[size_t(c)])) + 10);
        sgStructures->setColumnWidth(c, need);
    }
    sgStructures->viewport()->update();
}

// The grids follow the page's width.
void TOGLView::RebuildGrids() {
    if (!model_->IsOn()) return;
    // The model's setup goes first, since the view's own SetupFieldGrid copies the model's
    // FieldRows into the cells.
    model_->SetupFieldGrid(true);
    SetupFieldGrid();
    FillStructureGrid();
}

// ---- field commands

void TOGLView::AddField() {
    if (model_->AddField()) {
        SetupFieldGrid();
        update();
    }
}

void TOGLView::DeleteField() {
    if (model_->DeleteField()) {
        SetupFieldGrid();
        update();
    }
}

void TOGLView::ResetFields() {
    // Keep both grids after Layout: they size their columns from the width ViewPages has at the
    // time of the call.
    if (!model_->ResetFields()) return;
    ShowDoseScale(false);
    InitControls();
    bev->update();
    PlaceSideAndInfo();
    Layout();
    SetupFieldGrid();
    FillStructureGrid();
}

void TOGLView::IsocenterAtPlanes() {
    // Only cell texts are refreshed here; the column layout stays as it is.
    if (model_->IsocenterAtPlanes()) FillFieldGrid();
}

void TOGLView::ShowControlPoints() {
    const TMachine* l = model_->Linac();
    if (!l) return;
    // Declared before the dialog, so that it is destroyed after it.
    ControlPointsModel cm;
    TFormCP dlg(this, cm);
    dlg.ShowMachine(*l);
    dlg.exec();
}

// ---- dose commands

void TOGLView::AfterReload() {
    // Returns the scale to 0 to 100 %, replacing a range in dose units that ConvertToGy may have
    // set. doseScale can be null.
    if (doseScale) doseScale->SetUserRange(0, 100, "%");
    FillStructureGrid();
    update();
}

void TOGLView::ApplyThreshold() {
    if (model_->ApplyDoseThreshold()) AfterReload();
}

void TOGLView::ReloadDose() {
    if (model_->ReloadDose()) AfterReload();
}

void TOGLView::DenoiseDose() {
    IronHooks hooks;
    // The run hook is replaced only when a runner is installed; otherwise hooks keeps its default.
    // The busy scope below lasts until DenoiseDose returns.
    if (const BusyRun& run = BusyRunner()) hooks.Run = run;
    model::BusyScope busy;
    model_->DenoiseDose(hooks);
}

void TOGLView::DoseInGy() {
    ConvertToGy([this] { return model_->DoseInGy(); });
}

void TOGLView::CalibrationChanged() {
    ConvertToGy([this] { return model_->CalibrationChanged(); });
}

// Shared by the conversion command and a changed calibration. The override cursor is a stack in
// Qt, so the restore must match the set and stand before the early return. ok becomes true only if
// convert returns true; otherwise scale and grid keep their old units. With a maximum of 2.5 the
// scale then runs from 0 to 2.5.
void TOGLView::ConvertToGy(const std::function<bool()>& convert) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    bool ok = false;
    model::SlotGuard([&] { ok = convert(); });
    QApplication::restoreOverrideCursor();
    if (!ok) return;
    if (doseScale && model_->Dose()) doseScale->SetUserRange(0, model_->Dose()->fMax, model_->UnitsLabel());
    FillStructureGrid();
    UpdateActions();
}

void TOGLView::SaveDosePlane() {
    std::string name;
    double c = 0;
    if (!model_->DosePlaneProposal(name, c)) return;
    // project_ may be unset or return null; the dialog then gets an empty start path.
    const TProject* p = project_ ? project_() : nullptr;
    int filter = 1;
    const QString file =
        ChooseSaveFile("Save the dose plane as a text file",
                       {"OmniPro ImRT ASCII (*.opg)", " VOREN text data file (*.dat)", "Any file (*.*)"}, Q(name),
                       p ? Q(p->Path) : QString(), filter);
    if (file.isEmpty()) return;
    std::string written;
    // The filter number chosen in the dialog goes along with the file name, so the order of the
    // filter list above and its reading in SaveDosePlane have to agree.
    model_->SaveDosePlane(file.toStdString(), filter, written);
}

void TOGLView::ExportDose() {
    // Tested before the dialog opens, so nobody picks a file name for a dose that cannot be saved.
    if (!model_->CanSaveDose()) return;
    int filter = 1;
    const QString file = ChooseSaveFile("Save the dose distribution as a text file",
                                        {"Text Data File (*.dat)", "Any file (*.*)"}, QString(), QString(), filter);
    if (file.isEmpty()) return;
    model_->ExportDoseText(file.toStdString());
}

void TOGLView::SaveCurves() {
    if (!model_->CanSaveDose()) return;
    // The curve type shown in the panel decides the form: the three profiles go to the curve form
    // and the DVH to the text form. With another type the command does nothing.
    const CurveTypes k = dvh->curvtype();
    if (k == ctProfileX || k == ctProfileY || k == ctProfileZ) {
        SaveCurveModel cm = model_->ProfileSaveModel(dvh->Profiles());
        // Without a project source, Project keeps the value that ProfileSaveModel gave it.
        if (project_) cm.Project = project_();
        TSaveCurveForm f(this, cm);
        f.exec();
    } else if (k == ctDVH) {
        // The form is built on tm, so tm is declared first and outlives it.
        TSaveTextModel tm;
        dose::TFormSaveText f(tm, this);
        dose::ShowDVHsAsText(f, model_->DVHTextLines());
    }
}

} // namespace voren::views
