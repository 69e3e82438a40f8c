/*
 * Shows the data report model in a table without headers. The model decides through Look how each
 * cell appears, and the delegate asks it again at every paint. UpdateGrid lets the model set up
 * its layout, then reports the measured text sizes back, so that columns and rows can grow before
 * the window takes the model's size. It runs at construction, on every show and whenever a caller
 * has changed the report data.
 */
#include "evaluation/ui/DataReportForm.h"

#include <algorithm>

#include <QCloseEvent>
#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

namespace voren::evaluation {

namespace {

constexpr int kTextFlagsWrap = Qt::TextWordWrap;

// Draws a cell by the report's rules.
class ReportDelegate : public QStyledItemDelegate {
public:
    // The model is held by reference and belongs to the form; the delegate must not paint once it
    // is gone.
    ReportDelegate(DataReportModel& m, QObject* parent) : QStyledItemDelegate(parent), m_(m) {}
    void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& idx) const override {
        // Look takes the column first, the reverse of Qt's row and column order.
        const CellLook l = m_.Look(idx.column(), idx.row());
        const QPalette& pal = opt.palette;
        p->save();
        p->fillRect(opt.rect, l.Fixed ? pal.color(QPalette::Button) : pal.color(QPalette::Base));
        // A blank cell still gets its background, but no text.
        if (!l.Blank) {
            p->setPen(l.Fixed ? pal.color(QPalette::ButtonText) : pal.color(QPalette::Text));
            const int h = l.Align == CellAlign::Right ? Qt::AlignRight : Qt::AlignLeft;
            const int flags = l.WordWrap ? (h | Qt::AlignVCenter | kTextFlagsWrap) : (h | Qt::AlignVCenter);
            const QRect r = opt.rect.adjusted(2, 0, -2, 0);
            const QString text = QString::fromStdString(l.Text);
            if (!l.WordWrap) {
                // A line wider than its fixed column is drawn smaller, not cut.
                const int need = p->fontMetrics().horizontalAdvance(text);
                if (need > r.width() && r.width() > 0) {
                    QFont f = p->font();
                    // The font shrinks in proportion to the room: text 120 wide in 100 pixels
                    // gives 0.95 * 100 / 120 = 0.79, so 10 points become 7.9. The lower limits
                    // keep it readable, so extremely long text may still be cut.
                    const double k = 0.95 * r.width() / need; // hinting may widen the glyphs
                    // A QFont is sized either in points or in pixels and reports -1 for the other,
                    // so the one in use is scaled.
                    if (f.pointSizeF() > 0)
                        f.setPointSizeF(std::max(6.0, f.pointSizeF() * k));
                    else if (f.pixelSize() > 0)
                        f.setPixelSize(std::max(8, int(f.pixelSize() * k)));
                    p->setFont(f);
                }
            }
            p->drawText(r, flags, text);
        }
        // Also undoes the reduced font, which would otherwise carry over into the next cell.
        p->restore();
    }

private:
    DataReportModel& m_;
};

} // namespace

TFormDataReport::TFormDataReport(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), grid_(new QTableWidget(this)) {
    setObjectName("FormDataReport");
    setWindowOpacity(220.0 / 255.0);
    resize(458, 151);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(4, 4, 4, 4);
    lay->addWidget(grid_);
    grid_->setObjectName("SG");
    grid_->setFrameShape(QFrame::NoFrame);
    grid_->horizontalHeader()->hide();
    grid_->verticalHeader()->hide();
    grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid_->setSelectionMode(QAbstractItemView::NoSelection);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setFocusPolicy(Qt::NoFocus);
    grid_->setShowGrid(true);
    // A view does not take ownership of its delegate, so the grid is made its parent to have it
    // deleted.
    grid_->setItemDelegate(new ReportDelegate(model_, grid_));
    UpdateGrid();
}

void TFormDataReport::UpdateGrid() {
    // Comes first, since the counts, looks and sizes used below are read from the model after this
    // call.
    model_.UpdateGrid();
    const auto& d = model_.ReportData;
    setWindowTitle(QString::fromStdString(d.Title));
    grid_->clear();
    grid_->setColumnCount(d.ColCount);
    grid_->setRowCount(d.RowCount);
    const QFontMetrics fm(grid_->font());
    // A column is as wide as its widest figure and the longest word of its
    // wrapped header, so nothing is cut or drawn smaller.
    for (int c = 0; c < d.ColCount; ++c) {
        int need = 0;
        for (int r = 0; r < d.RowCount; ++r) {
            const CellLook l = model_.Look(c, r);
            const QString t = QString::fromStdString(l.Text);
            // Wrapped text can break at blanks and line feeds, so only its longest word sets the
            // width; other text needs its full length.
            if (l.WordWrap) {
                for (const QString& w : t.split(QRegularExpression("[ \n]"), Qt::SkipEmptyParts))
                    need = std::max(need, fm.horizontalAdvance(w) + 6);
            } else {
                // The delegate takes 2 pixels on each side, so 6 leaves 2 to spare: text 50 wide
                // asks for 56.
                need = std::max(need, fm.horizontalAdvance(t) + 6);
            }
        }
        model_.WidenColumn(c, need);
        // The width is read back from the model, which has the last word on it.
        grid_->setColumnWidth(c, model_.ColWidths[size_t(c)]);
    }
    for (int r = 0; r < d.RowCount; ++r) {
        for (int c = 0; c < d.ColCount; ++c) {
            const CellLook l = model_.Look(c, r);
            grid_->setItem(r, c, new QTableWidgetItem(QString::fromStdString(l.Text)));
            if (l.WordWrap && !l.Blank) {
                // Heights are measured only now that the column widths are final, because they
                // decide where lines break. The 4 pixels taken off are the delegate's side
                // margins, and 10000 is simply too tall to limit the text.
                const QRect need = fm.boundingRect(QRect(0, 0, model_.ColWidths[size_t(c)] - 4, 10000),
                                                   Qt::AlignHCenter | Qt::TextWordWrap,
                                                   QString::fromStdString(l.Text));
                model_.GrowRow(r, need.height() + 4);
            }
        }
    }
    // Done after all cells, as any wrapped cell of a row may have made it grow.
    for (int r = 0; r < d.RowCount; ++r) grid_->setRowHeight(r, model_.RowHeights[size_t(r)]);
    resize(model_.GridWidth, model_.GridHeight);
    // The grid starts at its first column whatever was scrolled before.
    grid_->horizontalScrollBar()->setValue(0);
    grid_->verticalScrollBar()->setValue(0);
}

void TFormDataReport::Relocate(QPoint position) {
    move(position);
    // Moving the window also puts back the grid's size if the user has changed it.
    resize(model_.GridWidth, model_.GridHeight);
}

void TFormDataReport::showEvent(QShowEvent* e) {
    // Picks up report data that was changed while the window was hidden.
    UpdateGrid();
    QWidget::showEvent(e);
}

void TFormDataReport::closeEvent(QCloseEvent* e) {
    // The model is told of every close event, whether it came from the title bar or from a call to
    // close().
    model_.Close();
    QWidget::closeEvent(e);
}

} // namespace voren::evaluation
