/*
 * Shows the set-up workspace of a three-segment simulation: segment switches beside a picture of
 * the machine, pages for beam, fields and patient model, and the segment logs. The widgets hold no
 * state of their own that counts; handlers change the model, and the Render methods copy its view
 * back with signals blocked where an echo would reach the model. Refresh redraws everything except
 * the logs, which InitLogs reloads separately. A timer keeps the enabled states in step with the
 * project between user actions. The field and control-point dialogs are reached through
 * replaceable function members.
 */
#include "setup/ui/FormSetupPh.h"

#include <algorithm>

#include "model/Project.h"
#include "model/ui/SlotGuard.h"
#include "setup/ui/FieldDlg.h"
#include "views/ViewDialogs.h"
#include "views/ui/ViewDialogs.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace voren::setup {

namespace {

using M = TSetupModel;

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Header texts break at "\r".
QString CellText(const std::string& s) {
    QString t = Q(s);
    t.replace(QChar('\r'), QChar('\n'));
    return t;
}

// Size in pixels of the picture. The bands and the drawing coordinates below are absolute
// positions inside it, so they have to change together with it.
constexpr int PicW = 170, PicH = 300;
// Bands of the picture: s1 the head above the jaws, s2 the collimators, s3 the patient.
constexpr std::array<QRect, 3> kBands{QRect(20, 8, 130, 112), QRect(20, 124, 130, 76), QRect(8, 206, 154, 86)};

// Paints back to front in fixed coordinates. The beam and the phantom come last and are partly
// transparent, so the parts behind them still show through.
QPixmap DrawLinac(bool photon) {
    QPixmap pm(PicW, PicH);
    pm.fill(QColor(30, 34, 40));
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor metal(150, 158, 170), dark(90, 96, 108), beam(255, 210, 90, 150);
    // gun and accelerating guide
    p.fillRect(QRect(70, 12, 30, 40), dark);
    p.fillRect(QRect(76, 52, 18, 18), metal);
    // target or scattering foil
    p.setPen(Qt::NoPen);
    p.setBrush(photon ? QColor(220, 120, 60) : QColor(90, 170, 230));
    p.drawRect(QRect(72, 72, 26, 6));
    // primary collimator and flattening filter or second foil
    p.setBrush(metal);
    p.drawRect(QRect(50, 82, 22, 26));
    p.drawRect(QRect(98, 82, 22, 26));
    QPainterPath cone;
    cone.moveTo(74, 108);
    cone.lineTo(85, 92);
    cone.lineTo(96, 108);
    cone.closeSubpath();
    p.setBrush(photon ? QColor(200, 200, 210) : QColor(120, 190, 240));
    p.drawPath(cone);
    // jaws and MLC (photons) or applicator (electrons)
    p.setBrush(metal);
    p.drawRect(QRect(36, 130, 40, 14));
    p.drawRect(QRect(94, 130, 40, 14));
    if (photon) {
        for (int i = 0; i < 6; ++i) {
            // Odd leaves are 6 pixels shorter, while the outer edges stay at x = 40 and x = 130.
            // For i = 0 the left leaf ends at 74 and the right one starts at 96; for i = 1 they
            // end at 68 and start at 102. Both gaps are centred on x = 85, the axis of the beam.
            p.drawRect(QRect(40, 152 + i * 7, 34 - (i % 2) * 6, 5));
            p.drawRect(QRect(96 + (i % 2) * 6, 152 + i * 7, 34 - (i % 2) * 6, 5));
        }
    } else {
        // The two walls run from 44 to 54 and from 116 to 126; the plate below spans 44 to 126 and
        // closes them at their outer edges.
        p.drawRect(QRect(44, 154, 10, 40));
        p.drawRect(QRect(116, 154, 10, 40));
        p.drawRect(QRect(44, 190, 82, 4));
    }
    // beam
    QPainterPath fan;
    // The apex lies at the lower edge of the target, y = 72 + 6 = 78, and the base at y = 250 lies
    // inside the phantom, which begins at 240.
    fan.moveTo(85, 78);
    fan.lineTo(62, 250);
    fan.lineTo(108, 250);
    fan.closeSubpath();
    p.setBrush(beam);
    p.drawPath(fan);
    // phantom or patient
    p.setBrush(QColor(70, 140, 200, 200));
    p.drawRect(QRect(30, 240, 110, 44));
    p.setPen(QColor(230, 230, 230));
    p.drawText(QRect(30, 240, 110, 44), Qt::AlignCenter, photon ? "Photons" : "Electrons");
    return pm;
}

// Only the band is painted and the rest stays transparent, so the label can lie over the machine
// picture of the same size. `seg` indexes kBands and must be 0 to 2; the caption counts from one,
// so 0 is drawn as "s1".
QPixmap DrawHighlight(int seg, bool photon) {
    QPixmap pm(PicW, PicH);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    const QColor c = photon ? QColor(255, 170, 0) : QColor(0, 200, 255);
    p.setPen(QPen(c, 2, Qt::DashLine));
    QColor fill = c;
    fill.setAlpha(40);
    p.setBrush(fill);
    p.drawRoundedRect(kBands[static_cast<size_t>(seg)], 6, 6);
    p.setPen(c);
    p.drawText(kBands[static_cast<size_t>(seg)].adjusted(4, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop,
               QStringLiteral("s%1").arg(seg + 1));
    return pm;
}

QIcon Indicator(QColor c, bool lit) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(20, 20, 20));
    p.setBrush(lit ? c : QColor(120, 120, 120));
    p.drawEllipse(QRect(2, 2, 12, 12));
    QIcon icon;
    icon.addPixmap(pm, QIcon::Normal);
    // The same pixmap serves the disabled state, because Qt would otherwise derive a greyed one.
    // RenderEnabled disables unlit buttons, and the colour alone then tells lit from unlit.
    icon.addPixmap(pm, QIcon::Disabled);
    return icon;
}

// The string-grid look: fixed cells in button face widened by 3 pixels, the
// current cell highlighted and bold, centred word-wrapped text.
class GridDelegate : public QStyledItemDelegate {
public:
    // The grid is the delegate's parent and so deletes it; grid_ is kept to ask for the current
    // cell while painting.
    GridDelegate(QTableWidget* grid, bool fixedCol) : QStyledItemDelegate(grid), grid_(grid), fixedCol_(fixedCol) {}
    void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& idx) const override {
        const QPalette& pal = opt.palette;
        // Row 0 is the heading in both grids; column 0 joins it only where the grid asked for a
        // fixed column.
        const bool fixed = idx.row() == 0 || (fixedCol_ && idx.column() == 0);
        QRect r = opt.rect;
        QFont f = opt.font;
        // The painter is shared by the cells of the view, so pen and font have to be put back
        // before the next one is drawn.
        p->save();
        if (fixed) {
            p->fillRect(r.adjusted(-3, -3, 3, 3).intersected(opt.rect.adjusted(-3, -3, 3, 3)), pal.color(QPalette::Button));
            p->setPen(pal.color(QPalette::ButtonText));
        } else if (idx.row() == grid_->currentRow() && idx.column() == grid_->currentColumn()) {
            p->fillRect(r, pal.color(QPalette::Highlight));
            p->setPen(pal.color(QPalette::HighlightedText));
            f.setBold(true);
            // Moved after the background is filled, so only the text area grows 3 pixels to the
            // left; the highlight keeps to the cell.
            r.setLeft(r.left() - 3);
        } else {
            p->fillRect(r, pal.color(QPalette::Base));
            p->setPen(pal.color(QPalette::Text));
            r.setLeft(r.left() - 3);
        }
        p->setFont(f);
        p->drawText(r, Qt::AlignCenter | Qt::TextWordWrap, idx.data().toString());
        p->restore();
    }

private:
    QTableWidget* grid_;
    bool fixedCol_;
};

// Both header views are hidden because the headings are ordinary cells in row 0, drawn by the
// delegate. Selection is switched off too: the highlight follows the current cell, which the
// delegate checks for itself.
QTableWidget* MakeGrid(QWidget* parent, const char* name, int cols, bool fixedCol) {
    auto* g = new QTableWidget(parent);
    g->setObjectName(name);
    g->setColumnCount(cols);
    g->horizontalHeader()->hide();
    g->verticalHeader()->hide();
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setSelectionMode(QAbstractItemView::NoSelection);
    g->setItemDelegate(new GridDelegate(g, fixedCol));
    g->setShowGrid(true);
    return g;
}

// Creates the item on first use and afterwards changes just its text; the table owns the item. The
// row must already exist, so callers set the row count first.
void SetCell(QTableWidget* g, int r, int c, const std::string& s) {
    QTableWidgetItem* it = g->item(r, c);
    if (!it) {
        it = new QTableWidgetItem;
        g->setItem(r, c, it);
    }
    it->setText(CellText(s));
}

// The field grid's row heights and the room a cell's text leaves at its sides.
constexpr int kHeaderRow = 45, kFieldRow = 30, kCellPad = 6;

// The narrowest width in which `text`, wrapped at blanks, fits `height`.
int WrappedWidth(const QFontMetrics& fm, const QString& text, int height) {
    // The longest word is the lower limit, since wrapping happens between words only.
    int word = 0;
    for (const QString& w : text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
        word = std::max(word, fm.horizontalAdvance(w));
    const int whole = fm.horizontalAdvance(text);
    // Tries widths in steps of 2 pixels from the longest word up to the unwrapped text. With a
    // word of 30 and a whole of 75 it tests 30, 32, 34 and so on; if 42 is the first whose wrapped
    // height fits, 42 is returned, and if none fits, 75. The rectangle's height of 10000 leaves
    // the wrapping free to run as deep as it needs. An empty text skips the loop and gives 0.
    for (int w = word; w < whole; w += 2)
        if (fm.boundingRect(QRect(0, 0, w, 10000), Qt::AlignCenter | Qt::TextWordWrap, text).height() <= height)
            return w;
    return std::max(word, whole);
}

// The spare-width rule: columns grow when the panel has more than `cols` pixels to spare.
void ShareSpare(QTableWidget* g, int panelWidth, int cols) {
    int sum = 0;
    for (int c = 0; c < cols; ++c) sum += g->columnWidth(c);
    // Room for a vertical scroll bar is kept back. With a panel of 800, ten columns summing to 700
    // and a bar of 16, 84 pixels are spare and each column grows by 84 / 10 - 1 = 7, together 70.
    // The test below ensures a quotient of at least 1, so a column never shrinks here, and the
    // rounding down keeps the total within the spare width.
    const int spare = panelWidth - sum - g->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    if (spare > cols)
        for (int c = 0; c < cols; ++c) g->setColumnWidth(c, g->columnWidth(c) + spare / cols - 1);
}

} // namespace

TFormSetupPh::TFormSetupPh(TSetupModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("FormSetupPh");
    // Docked among the workspaces, its column of segments and picture must not
    // hold the main window above the compact size of simulation mode.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // The dialogs are reached through function members so that they can be replaced; both callers
    // test for an empty function first. The default runs the field dialog with this widget as
    // parent.
    FieldEditor = [this](TMachine& m, int32_t fn, bool ct) { return RunFieldDlg(m, fn, ct, this); };
    // Model and dialog live on the stack for one modal run; nothing is kept after exec returns.
    ControlPoints = [this](const TMachine& m) {
        views::ControlPointsModel cpm;
        views::TFormCP dlg(this, cpm);
        dlg.ShowMachine(m);
        dlg.exec();
    };
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Vertical, this);
    root->addWidget(split);
    auto* upper = new QWidget(split);
    auto* h = new QHBoxLayout(upper);
    h->setContentsMargins(2, 2, 2, 2);

    // ---- segments
    auto* left = new QWidget(upper);
    left->setObjectName("PanelSegments");
    auto* lv = new QVBoxLayout(left);
    lv->setContentsMargins(0, 0, 0, 0);
    auto* segTitle = new QLabel("  Simulation Segments", left);
    segTitle->setObjectName("lbSegments");
    QFont tf = segTitle->font();
    tf.setBold(true);
    segTitle->setFont(tf);
    lv->addWidget(segTitle);
    // The segment panels with the picture below them: the set-up pages keep
    // the width for the field grid's 19 columns.
    auto* segRow = new QVBoxLayout;
    auto* boxes = new QVBoxLayout;
    static const char* kNames[] = {"Panels1", "Panels2", "Panels3"};
    for (int i = 0; i < 3; ++i) {
        auto* panel = new QFrame(left);
        panel->setObjectName(kNames[i]);
        panel->setFrameShape(QFrame::StyledPanel);
        auto* pl = new QHBoxLayout(panel);
        ActS[static_cast<size_t>(i)] = new QAction(QStringLiteral("Active S%1").arg(i + 1), this);
        ActS[static_cast<size_t>(i)]->setObjectName(QStringLiteral("ActS%1").arg(i + 1));
        ActS[static_cast<size_t>(i)]->setCheckable(true);
        CheckBoxes[static_cast<size_t>(i)] = new QCheckBox(ActS[static_cast<size_t>(i)]->text(), panel);
        CheckBoxes[static_cast<size_t>(i)]->setObjectName(QStringLiteral("CheckBox%1").arg(i + 1));
        pl->addWidget(CheckBoxes[static_cast<size_t>(i)]);
        pl->addStretch(1);
        SimInd[static_cast<size_t>(i)] = new QToolButton(panel);
        SimInd[static_cast<size_t>(i)]->setObjectName(QStringLiteral("btSim%1").arg(i + 1));
        SimInd[static_cast<size_t>(i)]->setToolTip("This segment has been simulated");
        CalcInd[static_cast<size_t>(i)] = new QToolButton(panel);
        CalcInd[static_cast<size_t>(i)]->setObjectName(QStringLiteral("btCalc%1").arg(i + 1));
        CalcInd[static_cast<size_t>(i)]->setToolTip("This segment has produced simulation results");
        pl->addWidget(SimInd[static_cast<size_t>(i)]);
        pl->addWidget(CalcInd[static_cast<size_t>(i)]);
        Panels[static_cast<size_t>(i)] = panel;
        boxes->addWidget(panel);
        if (i == 1) {
            Panels2e = new QFrame(left);
            Panels2e->setObjectName("Panels2e");
            Panels2e->hide();
            boxes->addWidget(Panels2e);
        }
        // A click passes through the action, and a disabled action ignores the trigger. The box
        // has already toggled when clicked is sent, so the handler reads the new state from it.
        // Refresh then sets box and action from the model, which has the last word if it keeps
        // another value.
        connect(CheckBoxes[static_cast<size_t>(i)], &QCheckBox::clicked, ActS[static_cast<size_t>(i)], &QAction::trigger);
        connect(ActS[static_cast<size_t>(i)], &QAction::triggered, this, [this, i] {
            model::SlotGuard([&] {
                model_.SetSegmentActive(i, CheckBoxes[static_cast<size_t>(i)]->isChecked());
                Refresh();
            });
        });
    }
    segRow->addLayout(boxes);
    PanelImage = new QWidget(left);
    PanelImage->setObjectName("PanelImage");
    PanelImage->setFixedSize(PicW, PicH);
    // The labels share one rectangle in PanelImage, so a later one lies above an earlier one. They
    // let the mouse through to the panel.
    auto makeImg = [&](const char* name, const QPixmap& pm) {
        auto* l = new QLabel(PanelImage);
        l->setObjectName(name);
        l->setPixmap(pm);
        l->setGeometry(0, 0, PicW, PicH);
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        return l;
    };
    // The two machine pictures must be made before the highlights, or they would cover them.
    // Refresh decides which of the labels are visible.
    ImgLinacPh = makeImg("ImgLinacPh", DrawLinac(true));
    ImgLinacEl = makeImg("ImgLinacEl", DrawLinac(false));
    for (int i = 0; i < 3; ++i) {
        // The temporary byte array lives until the call ends, and by then makeImg has turned the
        // name into a QString, so the pointer is not kept.
        ImgLinacPhs[static_cast<size_t>(i)] =
            makeImg(QStringLiteral("ImgLinacPhs%1").arg(i + 1).toUtf8().constData(), DrawHighlight(i, true));
        ImgLinacEls[static_cast<size_t>(i)] =
            makeImg(QStringLiteral("ImgLinacEls%1").arg(i + 1).toUtf8().constData(), DrawHighlight(i, false));
    }
    segRow->addWidget(PanelImage, 0, Qt::AlignHCenter | Qt::AlignTop);
    segRow->addStretch(1);
    lv->addLayout(segRow, 1);
    h->addWidget(left);

    // ---- set-up pages
    auto* right = new QWidget(upper);
    auto* rv = new QVBoxLayout(right);
    rv->setContentsMargins(0, 0, 0, 0);
    auto* setTitle = new QLabel("  Segment Setup", right);
    setTitle->setFont(tf);
    rv->addWidget(setTitle);
    pcSetup = new QTabWidget(right);
    pcSetup->setObjectName("pcSetup");
    rv->addWidget(pcSetup, 1);
    h->addWidget(right, 1);

    PanelS1 = new QWidget;
    PanelS1->setObjectName("PanelS1");
    PanelS1->setToolTip(Q(std::string(M::PageHint)));
    auto* g1 = new QGridLayout(PanelS1);
    lbNomEnergy = new QLabel(PanelS1);
    lbNomEnergy->setObjectName("lbNomEnergy");
    NomEList = new QComboBox(PanelS1);
    NomEList->setObjectName("NomEList");
    g1->addWidget(lbNomEnergy, 0, 0);
    g1->addWidget(NomEList, 0, 1);
    // The order has to match M::S1Edit: the index is cast to that enum on typing, passed to
    // S1Hint, and used by RenderS1 for the text and its validity.
    static const char* kS1[] = {"InEnergy", "EWidth", "InRadius", "edTheta"};
    static const char* kS1Label[] = {"Initial energy (MeV):", "Energy FWHM (MeV):", "Focal spot FWHM (cm):",
                                     "Beam divergence (deg):"};
    for (int i = 0; i < 4; ++i) {
        auto* e = new QLineEdit(PanelS1);
        e->setObjectName(kS1[i]);
        e->setToolTip(M::S1Hint(i));
        auto* l = new QLabel(kS1Label[i], PanelS1);
        l->setBuddy(e);
        g1->addWidget(l, i + 1, 0);
        g1->addWidget(e, i + 1, 1);
        S1Edits[static_cast<size_t>(i)] = e;
        // Typing redraws this page alone. It lets the validity colours follow each keystroke
        // without rebuilding the grids.
        connect(e, &QLineEdit::textEdited, this, [this, i](const QString& t) {
            model::SlotGuard([&] {
                model_.SetS1Text(static_cast<M::S1Edit>(i), t.toStdString());
                RenderS1();
            });
        });
    }
    ActnDef = new QAction("Apply Defaults", this);
    ActnDef->setObjectName("ActnDef");
    auto* defBtn = new QToolButton(PanelS1);
    defBtn->setObjectName("btDefaults");
    // The button takes text and tool tip from the action and triggers it when pressed, so the
    // handler is connected to the action alone.
    defBtn->setDefaultAction(ActnDef);
    defBtn->setToolButtonStyle(Qt::ToolButtonTextOnly);
    g1->addWidget(defBtn, 5, 1, Qt::AlignLeft);
    // Row 6 and column 2 are empty and take up the surplus space, which keeps the edits together
    // at the top left.
    g1->setRowStretch(6, 1);
    g1->setColumnStretch(2, 1);
    pcSetup->addTab(PanelS1, "Primary Beam");

    auto* pageS2 = new QWidget;
    pageS2->setObjectName("PanelS2");
    auto* v2 = new QVBoxLayout(pageS2);
    auto* bar = new QToolBar(pageS2);
    bar->setObjectName("tbFields");
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Takes the member pointer by reference, so one call creates the action, stores it and puts it
    // on the bar in call order.
    auto act = [&](QAction*& a, const char* name, const char* text, const char* hint) {
        a = new QAction(text, this);
        a->setObjectName(name);
        a->setToolTip(hint);
        bar->addAction(a);
    };
    act(ActnfAdd, "ActnfAdd", "+ Field", "Add a new field");
    act(ActnfDel, "ActnfDel", "-Field", "Delete selected field");
    act(ActnEdit, "ActnEdit", "Edit Field", "Edit selected field");
    act(ActCP, "ActCP", "Control Points", "Control Points");
    v2->addWidget(bar);
    sgS2 = MakeGrid(pageS2, "sgS2", M::FieldCols, false);
    {
        // A compact grid font: the 19 columns fit the page beside the segments.
        QFont f("Verdana");
        f.setPixelSize(9);
        sgS2->setFont(f);
    }
    // The filter watches for focus changes, on which the current row has to be repainted.
    sgS2->installEventFilter(this);
    v2->addWidget(sgS2, 1);
    pcSetup->addTab(pageS2, "Fields");

    auto* pageS3 = new QWidget;
    pageS3->setObjectName("PanelS3");
    auto* v3 = new QVBoxLayout(pageS3);
    sgs3 = MakeGrid(pageS3, "sgs3", M::PatientCols, true);
    // The row count is fixed, so RenderS3 can fill cells straight away, whereas RenderS2 sets the
    // count on each call.
    sgs3->setRowCount(M::PatientRows);
    sgs3->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sgs3->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    v3->addWidget(sgs3, 1);
    pcSetup->addTab(pageS3, "Patient model");

    // ---- logs
    pgLogs = new QTabWidget(split);
    pgLogs->setObjectName("pgLogs");
    for (int i = 0; i < 3; ++i) {
        auto* memo = new QPlainTextEdit(pgLogs);
        memo->setObjectName(QStringLiteral("Memo%1").arg(i + 1));
        memo->setReadOnly(true);
        memo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        memo->setLineWrapMode(QPlainTextEdit::NoWrap);
        memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        Memos[static_cast<size_t>(i)] = memo;
        // A provisional caption; RenderLogs replaces it when the model supplies one.
        pgLogs->addTab(memo, QStringLiteral("s%1.log").arg(i + 1));
    }
    split->addWidget(upper);
    split->addWidget(pgLogs);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);

    connect(NomEList, &QComboBox::activated, this, [this](int i) {
        model::SlotGuard([&] {
            model_.NomEListChange(i);
            Refresh();
        });
    });
    connect(ActnDef, &QAction::triggered, this, [this] {
        model::SlotGuard([&] {
            model_.ApplyDefaults();
            Refresh();
        });
    });
    connect(ActnfAdd, &QAction::triggered, this, [this] {
        model::SlotGuard([&] {
            model_.AddField();
            Refresh();
        });
    });
    connect(ActnfDel, &QAction::triggered, this, [this] {
        model::SlotGuard([&] {
            model_.DeleteField();
            Refresh();
        });
    });
    connect(ActnEdit, &QAction::triggered, this, [this] { model::SlotGuard([&] { EditField(); }); });
    connect(ActCP, &QAction::triggered, this, [this] {
        model::SlotGuard([&] {
            if (ControlPoints) ControlPoints(model_.Project().Linac());
        });
    });
    // The row is passed on as the grid counts it, with the heading as 0 and the first field as 1.
    // RenderS2 hands the model's SelectedRow back to the grid in the same count, so no offset is
    // applied on either side.
    connect(sgS2, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) {
        model::SlotGuard([&] { model_.SelectRow(row); });
    });
    // The model learns the page first, then only the page coming into view is drawn again. Refresh
    // blocks this signal when it sets the page itself.
    connect(pcSetup, &QTabWidget::currentChanged, this, [this](int page) {
        model::SlotGuard([&] {
            model_.SetPage(page);
            if (page == 0) RenderS1();
            if (page == 1) RenderS2();
            if (page == 2) RenderS3();
        });
    });
    // The enabled rules follow the project on idle.
    IdleTimer = new QTimer(this);
    IdleTimer->setObjectName("IdleTimer");
    // Five times a second only the enabled states, checks and indicators are renewed. Edits and
    // grids are left out, so a text being typed or a chosen cell is not disturbed.
    IdleTimer->setInterval(200);
    connect(IdleTimer, &QTimer::timeout, this, [this] {
        model::SlotGuard([&] {
            model_.UpdateEnabled();
            RenderEnabled();
        });
    });
    IdleTimer->start();
    resize(1000, 640);
    // Runs after the last widget is created, as the Render methods use their pointers untested.
    // The logs need their own call because Refresh leaves them out.
    Refresh();
    RenderLogs();
}

void TFormSetupPh::RefreshProject(TProject& project) {
    model_.RefreshProject(project);
    Refresh();
}

// The wait cursor covers both the model's loading and the filling of the memos. After construction
// this is the path by which the log texts change on screen.
void TFormSetupPh::InitLogs() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    model_.InitLogs();
    RenderLogs();
    QApplication::restoreOverrideCursor();
}

void TFormSetupPh::Refresh() {
    const M::View& v = model_.GetView();
    {
        // Without the blocker setCurrentIndex would send currentChanged, whose handler writes the
        // page back to the model and draws it an extra time. The inner scope lifts the block as
        // soon as the page is set.
        const QSignalBlocker b(pcSetup);
        pcSetup->setCurrentIndex(v.ActivePage);
    }
    Panels[1]->setMinimumHeight(v.PhotonMode ? 132 : 0);
    ImgLinacPh->setVisible(v.PhotonMode);
    ImgLinacEl->setVisible(!v.PhotonMode);
    for (size_t i = 0; i < 3; ++i) {
        // A highlight needs both its own beam mode and its flag. In photon mode with Highlight[1]
        // set, the second photon overlay shows above the photon picture while its electron twin
        // stays hidden.
        ImgLinacPhs[i]->setVisible(v.PhotonMode && v.Highlight[i]);
        ImgLinacEls[i]->setVisible(!v.PhotonMode && v.Highlight[i]);
    }
    RenderEnabled();
    RenderS1();
    RenderS2();
    RenderS3();
}

// Copies the states the view already holds and does not work them out; the timer calls
// UpdateEnabled before coming here. Besides Refresh, RenderS2 ends with this call too.
void TFormSetupPh::RenderEnabled() {
    const M::View& v = model_.GetView();
    for (size_t i = 0; i < 3; ++i) {
        const QSignalBlocker b(CheckBoxes[i]);
        CheckBoxes[i]->setChecked(v.Segments[i].Checked);
        // setChecked on an action sends toggled but not triggered, so the handler that changes the
        // segment in the model does not run.
        ActS[i]->setChecked(v.Segments[i].Checked);
        CheckBoxes[i]->setEnabled(v.Segments[i].Enabled);
        ActS[i]->setEnabled(v.Segments[i].Enabled);
        SimInd[i]->setEnabled(v.Segments[i].SimulatedLit);
        SimInd[i]->setIcon(Indicator(QColor(60, 200, 90), v.Segments[i].SimulatedLit));
        CalcInd[i]->setEnabled(v.Segments[i].CalculatedLit);
        CalcInd[i]->setIcon(Indicator(QColor(240, 160, 40), v.Segments[i].CalculatedLit));
    }
    ActnEdit->setEnabled(v.EditEnabled);
    ActnfAdd->setEnabled(v.AddEnabled);
    ActnfDel->setEnabled(v.DelEnabled);
    ActCP->setEnabled(v.CPEnabled);
}

void TFormSetupPh::RenderS1() {
    const M::View& v = model_.GetView();
    const QSignalBlocker b(NomEList);
    // A list of the same length gets its texts replaced in place; another length rebuilds it.
    // Either way the index is set afterwards, since clearing the combo loses it.
    if (NomEList->count() != static_cast<int>(v.NomEItems.size())) {
        NomEList->clear();
        for (const auto& s : v.NomEItems) NomEList->addItem(Q(s));
    } else {
        for (int i = 0; i < NomEList->count(); ++i) NomEList->setItemText(i, Q(v.NomEItems[static_cast<size_t>(i)]));
    }
    NomEList->setCurrentIndex(v.NomEIndex);
    lbNomEnergy->setText(Q(v.NomELabel));
    for (size_t i = 0; i < 4; ++i) {
        QLineEdit* e = S1Edits[i];
        const QSignalBlocker be(e);
        // Skipping an equal text keeps the cursor where the user is typing, because this method
        // runs after every keystroke.
        if (e->text() != Q(v.S1Text[i])) e->setText(Q(v.S1Text[i]));
        // Built afresh from the application palette, so a value that has become valid drops its
        // red background.
        QPalette p = QApplication::palette();
        if (!v.S1Ok[i]) {
            p.setColor(QPalette::Base, QColor(Qt::red));
            p.setColor(QPalette::Text, QColor(Qt::white));
        }
        e->setPalette(p);
    }
}

void TFormSetupPh::RenderS2() {
    const M::View& v = model_.GetView();
    // Changing the row count or the current cell would otherwise send currentCellChanged and make
    // the model select a row in the middle of the redraw.
    const QSignalBlocker b(sgS2);
    const int rows = static_cast<int>(v.FieldRows.size());
    // There is at least one row under the heading: three fields give 4 rows, none gives 2.
    sgS2->setRowCount(1 + (rows > 0 ? rows : 1));
    for (int c = 0; c < M::FieldCols; ++c) SetCell(sgS2, 0, c, M::FieldHeaders()[static_cast<size_t>(c)]);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < M::FieldCols; ++c)
            SetCell(sgS2, r + 1, c, v.FieldRows[static_cast<size_t>(r)][static_cast<size_t>(c)]);
    // With no fields left the single row may still hold the texts of the last deleted one, so its
    // cells are emptied.
    if (rows == 0)
        for (int c = 0; c < M::FieldCols; ++c) SetCell(sgS2, 1, c, "");
    // Each column as narrow as its texts allow, wrapped into the header's and
    // the rows' heights, so the 19 columns fit the page; then the spare width.
    // A value is measured in bold, as it is drawn when its cell is current.
    {
        const QFontMetrics fm(sgS2->font());
        QFont bold = sgS2->font();
        bold.setBold(true);
        const QFontMetrics bm(bold);
        for (int c = 0; c < M::FieldCols; ++c) {
            int w = 0;
            for (int r = 0; r < sgS2->rowCount(); ++r)
                if (const QTableWidgetItem* it = sgS2->item(r, c))
                    w = std::max(w,
                                 WrappedWidth(r == 0 ? fm : bm, it->text(), r == 0 ? kHeaderRow : kFieldRow));
            sgS2->setColumnWidth(c, w + kCellPad);
        }
    }
    // ShareSpare takes off the width of a scroll bar, so it is added here to cancel that out. For
    // a grid 900 wide with a frame of 1 and a bar of 16, 914 is passed and the columns share what
    // 898 leaves over. The widths were measured anew just above, so the growth does not pile up
    // over repeated calls.
    ShareSpare(sgS2, sgS2->width() - 2 * sgS2->frameWidth() + sgS2->style()->pixelMetric(QStyle::PM_ScrollBarExtent),
               M::FieldCols);
    sgS2->setRowHeight(0, kHeaderRow);
    for (int r = 1; r < sgS2->rowCount(); ++r) sgS2->setRowHeight(r, kFieldRow);
    // The row comes from the model; the column stays where the user had it, or becomes 0 while
    // there is no current cell.
    sgS2->setCurrentCell(v.SelectedRow, sgS2->currentColumn() < 0 ? 0 : sgS2->currentColumn());
    // Needed because a page change or a resize calls this method without the rest of Refresh.
    RenderEnabled();
}

void TFormSetupPh::RenderS3() {
    const M::View& v = model_.GetView();
    // Each call starts again from equal shares, rounded down, so what ShareSpare adds is not
    // carried into the next resize.
    const int w = sgs3->width() / M::PatientCols;
    for (int c = 0; c < M::PatientCols; ++c) sgs3->setColumnWidth(c, w);
    ShareSpare(sgs3, pcSetup->width(), M::PatientCols);
    for (int r = 0; r < M::PatientRows; ++r)
        for (int c = 0; c < M::PatientCols; ++c)
            SetCell(sgs3, r, c, v.Patient[static_cast<size_t>(r)][static_cast<size_t>(c)]);
    sgs3->setRowHeight(0, 40);
    for (int r = 1; r < M::PatientRows; ++r) sgs3->setRowHeight(r, v.CtRowHeights ? 20 : 28);
}

void TFormSetupPh::RenderLogs() {
    const M::View& v = model_.GetView();
    for (size_t i = 0; i < 3; ++i) {
        Memos[i]->setPlainText(Q(v.Logs[i].Text));
        // An empty caption falls back to the segment's number, so index 0 becomes "s1.log".
        pgLogs->setTabText(static_cast<int>(i), Q(v.Logs[i].Caption.empty() ? "s" + std::to_string(i + 1) + ".log"
                                                                          : v.Logs[i].Caption));
        // Single tabs are hidden without being removed, so a tab's index stays equal to its
        // segment's; LogsShown hides the whole pane.
        pgLogs->setTabVisible(static_cast<int>(i), v.Logs[i].Visible);
    }
    pgLogs->setVisible(v.LogsShown);
}

void TFormSetupPh::EditField() {
    const int32_t fn = model_.EditFieldIndex();
    // A negative index means there is no field to edit. It is checked before the project is
    // touched.
    if (fn < 0 || !FieldEditor) return;
    TProject& p = model_.Project();
    // The editor works on the project's own machine and returns true once it has changed it. Only
    // then is the model told and everything redrawn; a cancelled edit leaves both as they were.
    if (FieldEditor(p.Linac(), fn, p.Patient.Model == pmCT)) {
        model_.FieldEdited();
        Refresh();
    }
}

void TFormSetupPh::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // Both grids derive their column widths from the space available, so they are laid out again
    // after each change of size, even while their page is hidden.
    model::SlotGuard([&] {
        RenderS2();
        RenderS3();
    });
}

bool TFormSetupPh::eventFilter(QObject* watched, QEvent* e) {
    if (watched == sgS2 && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)) {
        const int row = sgS2->currentRow();
        // The zero timer puts the repaint after the focus event has been handled. The row is
        // captured now, as it was at the time of the event, and having `this` as context drops the
        // call if the widget is gone by then.
        QTimer::singleShot(0, this, [this, row] {
            // The cell in column 0 supplies only top and height; the strip repainted spans the
            // whole viewport, so every visible cell of the row is covered.
            const QRect r = sgS2->visualRect(sgS2->model()->index(row, 0));
            sgS2->viewport()->update(QRect(0, r.top(), sgS2->viewport()->width(), r.height()));
        });
    }
    // The event is only observed: the base class's answer is returned, so the grid still handles
    // its focus change itself.
    return QWidget::eventFilter(watched, e);
}

} // namespace voren::setup
