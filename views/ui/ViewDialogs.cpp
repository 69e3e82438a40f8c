/*
 * Builds three Qt dialogs around data kept elsewhere: a hint that copies its Hint field into two
 * labels, and two forms that each work on a model held by reference, which must outlive the form.
 * In both forms a user action goes to the model first, and Refresh then rewrites the widgets from
 * the model's view. Refresh blocks widget signals while it writes, because the same signals carry
 * user input back to the model and would start another round.
 */
#include "views/ui/ViewDialogs.h"

#include "model/ui/FileFilters.h"
#include "model/ui/SlotGuard.h"

#include <QCheckBox>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegion>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace voren::views {

namespace {
template <class F> void Guarded(F&& f) {
    model::SlotGuard(std::forward<F>(f));
}
} // namespace

// ---- Hint -------------------------------------------------------------------------------------

TFadingDialog::TFadingDialog(QWidget* parent) : QDialog(parent, Qt::FramelessWindowHint | Qt::Tool) {
    setObjectName("FadingDialog");
    setModal(false);
    setFixedSize(185, 91);
    // Qt takes opacity from 0 to 1, so 200 of 255 gives about 0.78.
    setWindowOpacity(200.0 / 255.0);
    panel_ = new QWidget(this);
    panel_->setObjectName("Panel1");
    panel_->setGeometry(0, 0, 185, 91);
    panel_->setAutoFillBackground(true);
    QPalette pal = panel_->palette();
    pal.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
    panel_->setPalette(pal);
    // Without tracking, moves arrive only while a button is held, and the hint would not close on
    // a plain pass of the pointer.
    panel_->setMouseTracking(true);
    // The panel covers the whole dialog and so receives the mouse moves in its place; the filter
    // lets the dialog see them.
    panel_->installEventFilter(this);
    curveName_ = new QLabel(panel_);
    curveName_->setObjectName("CurveName");
    curveName_->setGeometry(5, 1, 174, 16);
    valueText_ = new QLabel(panel_);
    valueText_->setObjectName("ValueText");
    valueText_->setGeometry(5, 16, 174, 41);
    valueText_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    for (QLabel* l : {curveName_, valueText_}) {
        l->setStyleSheet("color: white;");
        // Moves over the text must fall through to panel_, the only object the event filter
        // checks.
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // The visible hint: the upper part of the form with rounded corners.
    QPainterPath path;
    // The mask keeps 91 - 45 = 46 pixels of height. The value label runs from y = 16 to 57, so
    // only its upper 30 pixels can be seen.
    path.addRoundedRect(QRectF(0, 0, 185, 91 - 45), 5, 5);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

// Only the texts are set here. The position is read in showEvent, so Hint has to be filled in
// completely before this call.
void TFadingDialog::ShowHint() {
    curveName_->setText(QString::fromStdString(Hint.CurveName));
    valueText_->setText(QString::fromStdString(Hint.ValueText));
    show();
}

void TFadingDialog::showEvent(QShowEvent* e) {
    move(Hint.PosX, Hint.PosY);
    QDialog::showEvent(e);
}

// Closes the hint through accept() on the first move over the panel. The event is still handed on
// to the base class and not swallowed.
bool TFadingDialog::eventFilter(QObject* o, QEvent* e) {
    if (o == panel_ && e->type() == QEvent::MouseMove) accept();
    return QDialog::eventFilter(o, e);
}

// ---- Save curves ------------------------------------------------------------------------------

TSaveCurveForm::TSaveCurveForm(QWidget* parent, SaveCurveModel& model) : QDialog(parent), model_(model) {
    setObjectName("SaveCurveForm");
    setWindowTitle("Save curves as text");
    resize(624, 539);
    auto* lay = new QVBoxLayout(this);
    auto* top = new QWidget(this);
    top->setFixedHeight(41);
    auto* topLay = new QHBoxLayout(top);
    cbCoord_ = new QCheckBox("Save the coordinate of the low end of the bin", top);
    cbCoord_->setObjectName("cbCoord");
    topLay->addWidget(cbCoord_);
    topLay->addStretch();
    lay->addWidget(top);
    pages_ = new QTabWidget(this);
    pages_->setObjectName("PageControl1");
    const char* memoNames[3] = {"MemoEle", "MemoPho", "MemoPos"};
    for (int i = 0; i < 3; ++i) {
        auto* m = new QPlainTextEdit;
        m->setObjectName(memoNames[i]);
        m->setReadOnly(true);
        m->setLineWrapMode(QPlainTextEdit::NoWrap);
        m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        QFont f("DejaVu Sans Mono");
        f.setPixelSize(12);
        m->setFont(f);
        memos_[size_t(i)] = m;
        tabs_[size_t(i)] = m;
        // The tab widget takes ownership of the page. Tab index i stays equal to the model's page
        // index, which Refresh and the currentChanged handler rely on.
        pages_->addTab(m, SaveCurveModel::PageNames[i]);
    }
    lay->addWidget(pages_);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("CancelBtn");
    auto* save = new QPushButton("Save", this);
    save->setObjectName("SaveBtn");
    save->setDefault(true);
    bottom->addWidget(cancel);
    bottom->addWidget(save);
    lay->addLayout(bottom);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, [this] {
        // ChooseFile is read at the click, so a function assigned after construction is the one
        // used.
        Guarded([&] { model_.Save(ChooseFile); });
        accept(); // closes as "Save" whether or not a file was written
    });
    connect(cbCoord_, &QCheckBox::toggled, this, [this](bool on) {
        Guarded([&] { model_.SetCoord(on); });
        // Reads everything back, so that the check box and the page texts show the state the model
        // really holds after the call.
        Refresh();
    });
    // Connected after the pages were added: the first addTab already changes the current tab and
    // would otherwise reach the model during construction.
    connect(pages_, &QTabWidget::currentChanged, this, [this](int i) {
        model_.SetActivePage(i);
    });
    ChooseFile = [this]() -> std::optional<std::filesystem::path> {
        const QString f = QFileDialog::getSaveFileName(
            this, "Save dose curves in a text file", model::StartFolder(),
            "Text Data File (*.dat);;Any file (*)", nullptr, QFileDialog::DontConfirmOverwrite);
        // Qt returns an empty name when the dialog is cancelled. The dialog's own overwrite
        // question is switched off, so the name of an existing file comes back without a prompt.
        if (f.isEmpty()) return std::nullopt;
        return std::filesystem::path(f.toStdString());
    };
}

// The model is brought up to date before the widgets are filled, so each opening starts from its
// current data and not from the texts of the last one.
void TSaveCurveForm::showEvent(QShowEvent* e) {
    Guarded([&] { model_.Show(); });
    Refresh();
    QDialog::showEvent(e);
}

void TSaveCurveForm::Refresh() {
    const SaveCurveModel::View& v = model_.GetView();
    {
        // setChecked would emit toggled, whose handler calls SetCoord and then Refresh again.
        const QSignalBlocker b(cbCoord_);
        cbCoord_->setChecked(v.CoordChecked);
        cbCoord_->setEnabled(v.CoordEnabled);
    }
    // Hiding the current tab makes Qt select another one. Unblocked, that choice would go to the
    // model as if the user had made it.
    const QSignalBlocker b(pages_);
    for (int i = 0; i < 3; ++i) {
        QStringList lines;
        for (const std::string& l : v.Pages[size_t(i)]) lines << QString::fromStdString(l);
        memos_[size_t(i)]->setPlainText(lines.join('\n'));
        pages_->setTabVisible(i, v.PageVisible[size_t(i)]);
    }
    // Comes after the visibility loop, since hiding tabs there can move the current index.
    pages_->setCurrentIndex(v.ActivePage);
}

// ---- Control points ---------------------------------------------------------------------------

TFormCP::TFormCP(QWidget* parent, ControlPointsModel& model) : QDialog(parent), model_(model) {
    setObjectName("FormCP");
    setWindowTitle("Control Points");
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setWindowOpacity(240.0 / 255.0);
    setModal(true);
    resize(709, 609);
    auto* lay = new QVBoxLayout(this);
    auto* grids = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    sgCP_ = new QTableWidget(this);
    sgCP_->setObjectName("sgCP");
    sgCP_->setMinimumSize(406, 526);
    sgMLC_ = new QTableWidget(this);
    sgMLC_->setObjectName("sgMLC");
    sgMLC_->setMinimumSize(290, 526);
    for (QTableWidget* t : {sgCP_, sgMLC_}) {
        t->setSelectionBehavior(QAbstractItemView::SelectRows);
        t->setSelectionMode(QAbstractItemView::SingleSelection);
        t->setEditTriggers(QAbstractItemView::NoEditTriggers);
        t->verticalHeader()->hide();
        // The row height belongs to the vertical header and applies even though that header is
        // hidden.
        t->verticalHeader()->setDefaultSectionSize(16);
        QFont f = t->font();
        f.setPixelSize(11);
        t->setFont(f);
        t->horizontalHeader()->setFont(f);
    }
    left->addWidget(sgCP_);
    auto* tw = new QHBoxLayout;
    tw->addWidget(new QLabel("Total weight:", this));
    edTW_ = new QLineEdit(this);
    edTW_->setObjectName("edTW");
    edTW_->setReadOnly(true);
    edTW_->setAlignment(Qt::AlignRight);
    tw->addWidget(edTW_);
    tw->addStretch();
    left->addLayout(tw);
    grids->addLayout(left);
    grids->addWidget(sgMLC_);
    lay->addLayout(grids);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    auto* close = new QPushButton("Close", this);
    close->setObjectName("CloseBtn");
    bottom->addWidget(close);
    lay->addLayout(bottom);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(sgCP_, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) {
        // Table row 0 becomes model row 1. With no current cell Qt reports -1, which becomes 0.
        Guarded([&] { model_.SelectRow(row + 1); }); // the model counts the heading row
        Refresh();
    });
}

// Fills the model and the tables but does not open the window; that is left to the caller.
void TFormCP::ShowMachine(const TMachine& linac) {
    model_.Show(linac);
    Refresh();
}

void TFormCP::Refresh() {
    const ControlPointsModel::View& v = model_.GetView();
    // Copies a block of text rows into a table. rows[0] becomes the column headings and the rest
    // the data, so 5 rows give 4 table rows.
    const auto fill = [](QTableWidget* t, const std::vector<std::vector<std::string>>& rows, int cols) {
        // Changing the row count can move the current cell; in sgCP_ that would call SelectRow and
        // re-enter Refresh while the table is half filled.
        const QSignalBlocker b(t);
        t->setColumnCount(cols);
        // The empty case is taken apart because the subtraction would give -1 rows.
        t->setRowCount(rows.empty() ? 0 : int(rows.size()) - 1);
        if (!rows.empty()) {
            QStringList head;
            for (const std::string& h : rows[0]) head << QString::fromStdString(h);
            t->setHorizontalHeaderLabels(head);
        }
        for (size_t r = 1; r < rows.size(); ++r)
            for (int c = 0; c < cols && c < int(rows[r].size()); ++c) {
                auto* item = new QTableWidgetItem(QString::fromStdString(rows[r][size_t(c)]));
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                // The table takes ownership of the item and deletes the one it replaces.
                t->setItem(int(r) - 1, c, item);
            }
    };
    // The design's column widths, widened where the text needs more.
    const auto widths = [](QTableWidget* t, int cols, const auto& width) {
        // Must run after fill, as it measures the texts. With a design width of 45, contents
        // needing 60 give 60, and contents needing 30 stay at 45.
        for (int c = 0; c < cols; ++c) {
            t->resizeColumnToContents(c);
            t->setColumnWidth(c, std::max(width(c), t->columnWidth(c)));
        }
    };
    fill(sgCP_, v.CP, ControlPointsModel::CPColumns);
    widths(sgCP_, ControlPointsModel::CPColumns, [](int c) { return ControlPointsModel::CPWidths[size_t(c)]; });
    fill(sgMLC_, v.MLC, ControlPointsModel::MLCColumns);
    widths(sgMLC_, ControlPointsModel::MLCColumns, [](int) { return 45; });
    edTW_->setText(QString::fromStdString(v.TotalWeight));
}

} // namespace voren::views
