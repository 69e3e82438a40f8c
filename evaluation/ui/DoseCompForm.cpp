/*
 * Displays a calculated and a measured dose curve with their difference, gamma index and gamma
 * histogram, and passes user input on to a CurveComparison model that does the computing. Showing
 * the dialog queues StartComparison; after that, actions that can end the dialog call the model
 * and then AfterAction, which closes the dialog or falls through to Refresh. Refresh copies the
 * model's state into the controls with their signals blocked and ends in DrawCharts, which reloads
 * the curves only when the model's DrawCount has moved. The cursor bands are placed in pixels, so
 * they are recomputed after each chart draw as well as when the evaluation position changes.
 */
#include "evaluation/ui/DoseCompForm.h"

#include "dose/ProjectVolumes.h"
#include "model/Format.h"
#include "model/Project.h"
#include "model/ui/FileFilters.h"
#include "model/ui/SlotGuard.h"
#include "run/ui/BusyWindows.h"
#include "views/ui/ChartView.h"

#include <QBrush>
#include <QCheckBox>
#include <QChart>
#include <QComboBox>
#include <QFileDialog>
#include <QGraphicsRectItem>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPen>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>
#include <QValidator>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace voren::evaluation {

using views::ChartAxisPos;
using views::ChartSeriesStyle;
using views::SeriesKind;
using views::TChartView;

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Packs a colour with red in the lowest byte, then green, then blue: Rgb(60, 200, 60) gives
// 0x3CC83C. Each part must stay within 0 to 255 or it spills into the next one.
constexpr TColor Rgb(uint32_t r, uint32_t g, uint32_t b) {
    return r | (g << 8) | (b << 16);
}

// The cursor band: drawn by exclusive or over the chart, so curves under it stay visible.
class XorRect : public QGraphicsRectItem {
public:
    using QGraphicsRectItem::QGraphicsRectItem;
    void paint(QPainter* p, const QStyleOptionGraphicsItem* o, QWidget* w) override {
        p->save();
        // The mode is set between save and restore so that items painted later are not combined by
        // exclusive or as well.
        p->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        QGraphicsRectItem::paint(p, o, w);
        p->restore();
    }
};

// Typing limited to `n` characters; texts the dialog writes may be longer.
class MaxChars : public QValidator {
public:
    MaxChars(int n, QObject* parent) : QValidator(parent), n_(n) {}
    // Invalid makes the line edit refuse the keystroke. Shorter and empty texts count as
    // Acceptable, so the check is about length alone and a number's form is left to the model.
    State validate(QString& s, int&) const override { return s.size() <= n_ ? Acceptable : Invalid; }

private:
    int n_;
};

// A read-only grid without a visible selection; `header` puts the column
// captions in the first row, the row captions go into the first column.
QTableWidget* MakeGrid(QWidget* parent, const char* name, int rows, int cols, const std::vector<int>& widths) {
    // The size is fixed to the cells plus 2 pixels for the frame, as the scroll bars are off:
    // widths of 220, 85 and 85 give 392, and 8 rows of 20 give 162. A column without an entry in
    // the width list keeps Qt's default and is not counted in the total.
    auto* g = new QTableWidget(rows, cols, parent);
    g->setObjectName(name);
    g->horizontalHeader()->hide();
    g->verticalHeader()->hide();
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setSelectionMode(QAbstractItemView::NoSelection);
    g->setFocusPolicy(Qt::NoFocus);
    QFont f = g->font();
    f.setPointSizeF(f.pointSizeF() * 0.9);
    g->setFont(f);
    g->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    g->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    int w = 2;
    for (int c = 0; c < cols && c < int(widths.size()); ++c) {
        g->setColumnWidth(c, widths[size_t(c)]);
        w += widths[size_t(c)];
    }
    for (int r = 0; r < rows; ++r) g->setRowHeight(r, 20);
    g->setFixedSize(w, rows * 20 + 2);
    return g;
}

// Widens the columns of a grid to their longest text (never narrows them) and
// fits the grid around them.
void FitGrid(QTableWidget* g) {
    const QFontMetrics fm(g->font());
    int w = 2;
    for (int c = 0; c < g->columnCount(); ++c) {
        // Starting from the present width is what prevents narrowing, so the layout does not jump
        // back as values change. A text of 100 pixels in a column of 85 widens it to 112, and a
        // shorter text later leaves it there.
        int need = g->columnWidth(c);
        for (int r = 0; r < g->rowCount(); ++r)
            if (const QTableWidgetItem* it = g->item(r, c)) need = std::max(need, fm.horizontalAdvance(it->text()) + 12);
        g->setColumnWidth(c, need);
        w += need;
    }
    g->setFixedWidth(w);
}

// Creates the item on the first write, since new table cells have none; the table then owns it.
// Later writes reuse the same item.
void SetCell(QTableWidget* g, int r, int c, const std::string& text) {
    QTableWidgetItem* it = g->item(r, c);
    if (!it) {
        it = new QTableWidgetItem;
        g->setItem(r, c, it);
    }
    it->setText(Q(text));
}

// Writes into the chart's own axis by reference. An automatic axis takes only the flag, and its
// earlier range, step and format stay as they were. The caller has to refresh the chart
// afterwards.
void ApplyAxis(TChartView* chart, ChartAxisPos pos, const CompAxis& a) {
    views::ChartAxis& ax = chart->Axis(pos);
    ax.Automatic = a.Automatic;
    if (a.Automatic) return;
    ax.Minimum = a.Min;
    ax.Maximum = a.Max;
    ax.Increment = a.Increment;
    ax.Format = a.Format;
}

} // namespace

// The model is held by reference and must outlive the dialog. The choosers and the busy runner
// installed here capture this dialog, so the model may call them only while it exists.
TDoseCompDlg::TDoseCompDlg(CurveComparison& model, QWidget* parent) : QDialog(parent), model_(model) {
    setObjectName("TDoseCompDlg");
    setWindowTitle("Dose curve comparison");
    auto* root = new QHBoxLayout(this);

    // Charts on the left.
    auto* left = new QVBoxLayout;
    root->addLayout(left, 1);
    lbFile = new QLabel(this);
    lbFile->setObjectName("lbFile");
    QFont bold = lbFile->font();
    bold.setBold(true);
    lbFile->setFont(bold);
    left->addWidget(lbFile);
    // The calculated curve's dose is outdated: said above the charts.
    lbOutdated = new QLabel(this);
    lbOutdated->setObjectName("lbOutdated");
    lbOutdated->setFont(bold);
    lbOutdated->setStyleSheet("color: #ff5050;");
    lbOutdated->setVisible(false);
    left->addWidget(lbOutdated);
    compChart = new TChartView(this);
    compChart->setObjectName("compChart");
    compChart->setMinimumSize(640, 380);
    // The numbers returned by AddSeries are kept as handles for SetPoints and for telling which
    // series was clicked. The two dose curves share the bottom and left axes, while the difference
    // has the top and right ones and so its own vertical scale.
    ccSeries_ = compChart->AddSeries({.Title = "Calculated", .Colour = Rgb(0, 0, 255), .Width = 2, .Kind = SeriesKind::Stairs});
    ceSeries_ = compChart->AddSeries({.Title = "Measured", .Colour = Rgb(255, 0, 0), .Width = 2, .Kind = SeriesKind::Stairs});
    dSeries_ = compChart->AddSeries({.Title = "Difference",
                                     .Colour = Rgb(60, 200, 60),
                                     .Width = 1,
                                     .Kind = SeriesKind::Stairs,
                                     .XAxis = ChartAxisPos::Top,
                                     .YAxis = ChartAxisPos::Right});
    gdSeries_ = compChart->AddSeries({.Title = "Gamma dose", .Colour = Rgb(255, 200, 0), .Width = 1});
    // DrawCharts still supplies this series with points while it is hidden, so making it visible
    // needs no extra loading.
    compChart->SetSeriesVisible(gdSeries_, false);
    compChart->Axis(ChartAxisPos::Bottom).Title = "Position (cm)";
    compChart->Axis(ChartAxisPos::Left).Title = "Dose (%)";
    compChart->Axis(ChartAxisPos::Right).Title = "Difference (%)";
    compChart->Axis(ChartAxisPos::Right).Visible = true;
    compChart->Axis(ChartAxisPos::Top).Visible = true;
    // The top axis is given the same range as the bottom one in DrawCharts, so its labels would
    // only repeat the positions.
    compChart->Axis(ChartAxisPos::Top).Labels = false;
    left->addWidget(compChart, 3);
    LabInt = new QLabel(this);
    LabInt->setObjectName("LabInt");
    labDelta = new QLabel(this);
    labDelta->setObjectName("labDelta");
    left->addWidget(LabInt);
    left->addWidget(labDelta);
    auto* lower = new QHBoxLayout;
    left->addLayout(lower, 2);
    gammaChart = new TChartView(this);
    gammaChart->setObjectName("gammaChart");
    gammaChart->setMinimumSize(380, 240);
    gSeries_ = gammaChart->AddSeries({.Title = "Gamma index", .Colour = Rgb(100, 255, 100), .Width = 2});
    unitySeries_ = gammaChart->AddSeries({.Title = "Unity", .Colour = Rgb(200, 200, 200), .Width = 1, .Dotted = true});
    gammaChart->Axis(ChartAxisPos::Bottom).Title = "Position (cm)";
    gammaChart->Axis(ChartAxisPos::Left).Title = "Gamma index";
    lower->addWidget(gammaChart, 3);
    hChart = new TChartView(this);
    hChart->setObjectName("hChart");
    hChart->setMinimumSize(300, 240);
    hSeries_ = hChart->AddSeries({.Title = "Gamma Index Histogram", .Colour = Rgb(168, 255, 168), .Width = 2,
                                  .Kind = SeriesKind::Stairs});
    hChart->Axis(ChartAxisPos::Bottom).Title = "Gamma index";
    hChart->Axis(ChartAxisPos::Left).Title = "Percentage of points";
    lower->addWidget(hChart, 2);
    for (TChartView* c : {gammaChart, hChart}) {
        c->Axis(ChartAxisPos::Top).Visible = false;
        c->Axis(ChartAxisPos::Right).Visible = false;
    }

    // Controls and grids on the right.
    auto* right = new QVBoxLayout;
    root->addLayout(right, 0);
    auto* ctl = new QGridLayout;
    right->addLayout(ctl);
    auto* normLabel = new QLabel("Normalization", this);
    ctl->addWidget(normLabel, 0, 0);
    cbnorm = new QComboBox(this);
    cbnorm->setObjectName("cbnorm");
    for (const auto& s : NormalizationItems()) cbnorm->addItem(Q(s));
    ctl->addWidget(cbnorm, 0, 1);
    btNormApply = new QPushButton("Apply", this);
    btNormApply->setObjectName("btNormApply");
    ctl->addWidget(btNormApply, 0, 2);
    cbShift = new QCheckBox("Center in CAX", this);
    cbShift->setObjectName("cbShift");
    ctl->addWidget(cbShift, 1, 0);
    cbSmooth = new QCheckBox("Denoise the dose", this);
    cbSmooth->setObjectName("cbSmooth");
    cbSmooth->setToolTip("Denoise the dose distribution previous to comparison");
    ctl->addWidget(cbSmooth, 1, 1, 1, 2);
    cbSample = new QCheckBox("Bin-centered sampling", this);
    cbSample->setObjectName("cbSample");
    cbSample->hide();

    auto* crit = new QGroupBox("Passing criteria", this);
    auto* cg = new QGridLayout(crit);
    cg->addWidget(new QLabel("Dose (%)", crit), 0, 0);
    cg->addWidget(new QLabel("Distance (mm)", crit), 0, 1);
    cbDose = new QComboBox(crit);
    cbDose->setObjectName("cbDose");
    cbdistance = new QComboBox(crit);
    cbdistance->setObjectName("cbdistance");
    // The list index is one less than the value shown: index 2 stands for 3 percent or 3 mm. The
    // model is given the index, not the value. The lists are filled before their signals are
    // connected, so filling them does not reach the model.
    for (int i = 1; i <= 10; ++i) {
        cbDose->addItem(QString::number(i));
        cbdistance->addItem(QString::number(i));
    }
    cg->addWidget(cbDose, 1, 0);
    cg->addWidget(cbdistance, 1, 1);
    ApplyBtn = new QPushButton("  Apply    ", crit);
    ApplyBtn->setObjectName("ApplyBtn");
    cg->addWidget(ApplyBtn, 1, 2);
    right->addWidget(crit);

    auto* ev = new QGridLayout;
    right->addLayout(ev);
    ev->addWidget(new QLabel("Evaluate at position ", this), 0, 0);
    leEvaluate = new QLineEdit(this);
    leEvaluate->setObjectName("leEvaluate");
    leEvaluate->setValidator(new MaxChars(5, leEvaluate));
    leEvaluate->setFixedWidth(70);
    ev->addWidget(leEvaluate, 0, 1);
    ev->addWidget(new QLabel("cm", this), 0, 2);
    ev->addWidget(new QLabel("Compare at", this), 1, 0);
    leComp = new QLineEdit(this);
    leComp->setObjectName("leComp");
    leComp->setValidator(new MaxChars(5, leComp));
    leComp->setFixedWidth(70);
    leComp->setToolTip("Compare curves at a percentage of maximum");
    ev->addWidget(leComp, 1, 1);
    ev->addWidget(new QLabel("%  dose", this), 1, 2);

    // The row counts of the first three grids include a caption row on top, so sgData has 7 rows
    // of values in its 8. The last two grids have no such row, and their values start at row 0.
    sgData = MakeGrid(this, "sgData", 8, 3, {220, 85, 85});
    sgComp = MakeGrid(this, "sgComp", 7, 3, {220, 85, 85});
    sgPerc = MakeGrid(this, "sgPerc", 4, 3, {220, 85, 85});
    sgGamma = MakeGrid(this, "sgGamma", 6, 2, {240, 122});
    sgEvaluate1 = MakeGrid(this, "sgEvaluate1", 6, 2, {240, 110});
    for (QTableWidget* g : {sgData, sgComp, sgPerc, sgGamma, sgEvaluate1}) right->addWidget(g);
    right->addStretch(1);

    auto* buttons = new QHBoxLayout;
    right->addLayout(buttons);
    LoadBtn = new QPushButton(" Load measured curve     ", this);
    LoadBtn->setObjectName("LoadBtn");
    BtnSave = new QPushButton("     Save analysis             ", this);
    BtnSave->setObjectName("BtnSave");
    NewOkBtn = new QPushButton("            Exit                      ", this);
    NewOkBtn->setObjectName("NewOkBtn");
    for (QPushButton* b : {LoadBtn, BtnSave, NewOkBtn}) {
        // Buttons in a QDialog are auto-default unless told otherwise, so Enter in a text field
        // could press one of these and, for instance, leave the dialog.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }

    // File choosers, unless the caller put its own.
    if (!model_.ChooseMeasured)
        model_.ChooseMeasured = [this](std::string& f) {
            // A cancelled chooser returns an empty string, so the caller's path is emptied and the
            // result is false.
            const QString s = QFileDialog::getOpenFileName(this, CompOpenTitle, model::StartFolder(),
                                                           model::QtFilter(CompFileFilter));
            f = s.toStdString();
            return !s.isEmpty();
        };
    if (!model_.ChooseSaveFile)
        model_.ChooseSaveFile = [this](std::string& f) {
            // The overwrite question is the model's own.
            const QString s = QFileDialog::getSaveFileName(this, CompSaveTitle, model::StartFolder(),
                                                           model::QtFilter(CompFileFilter), nullptr,
                                                           QFileDialog::DontConfirmOverwrite);
            f = s.toStdString();
            return !s.isEmpty();
        };
    if (!model_.Iron.Run)
        model_.Iron.Run = [this](const std::string& message, const std::function<bool()>& work) {
            // Runs the work under a modal busy window and returns once that window has closed.
            // Success is read from ExecErr, not from the result code of exec.
            run::TExecDlg dlg(this);
            dlg.MSGStr = message;
            dlg.func = work;
            dlg.exec();
            return !dlg.ExecErr();
        };

    // Controls.
    connect(cbnorm, QOverload<int>::of(&QComboBox::activated), this, [this](int i) {
        // The activated signal comes only from the user, and also when the same entry is picked
        // again, so a mode can be chosen anew.
        model::SlotGuard([&] {
            model_.DropDownNorm(); // the list still shows the mode chosen before
            model_.SelectNorm(i);
            AfterAction();
        });
    });
    connect(btNormApply, &QPushButton::clicked, this, [this] {
        model::SlotGuard([&] {
            model_.NormApply();
            AfterAction();
        });
    });
    connect(cbShift, &QCheckBox::toggled, this, [this](bool on) {
        model::SlotGuard([&] {
            // The toggled signal also fires when code changes the box, which is why Refresh blocks
            // it; otherwise showing the model's state would call SetShift again.
            model_.SetShift(on);
            AfterAction();
        });
    });
    connect(cbSmooth, &QCheckBox::toggled, this, [this](bool on) {
        model::SlotGuard([&] {
            model_.SetSmooth(on);
            AfterAction();
        });
    });
    connect(cbDose, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int i) {
        model::SlotGuard([&] {
            // Picking a criterion only tells the model the new index; ApplyCriteria waits for the
            // button. The refresh brings the button's enabled state up to date.
            model_.SetDoseIndex(i);
            Refresh();
        });
    });
    connect(cbdistance, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int i) {
        model::SlotGuard([&] {
            model_.SetDistIndex(i);
            Refresh();
        });
    });
    connect(ApplyBtn, &QPushButton::clicked, this, [this] {
        model::SlotGuard([&] {
            model_.ApplyCriteria();
            AfterAction();
        });
    });
    connect(leEvaluate, &QLineEdit::textEdited, this, [this](const QString& t) {
        model::SlotGuard([&] {
            // Since textEdited reports only the user's typing, a text written by Refresh does not
            // come back here.
            model_.SetEvaluateText(t.toStdString());
            Refresh();
        });
    });
    connect(leComp, &QLineEdit::textEdited, this, [this](const QString& t) {
        model::SlotGuard([&] {
            model_.SetCompText(t.toStdString());
            Refresh();
        });
    });
    connect(LoadBtn, &QPushButton::clicked, this, [this] {
        model::SlotGuard([&] {
            // Ends in AfterAction and not in a plain Refresh, because the model can ask for the
            // dialog to be closed through End.
            model_.OpenMeasuredAndAnalyze();
            AfterAction();
        });
    });
    connect(BtnSave, &QPushButton::clicked, this, [this] { model::SlotGuard([&] { model_.SaveAsText(); }); });
    connect(NewOkBtn, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });

    compChart->OnSeriesClick = [this](const views::ChartClick& k) {
        model::SlotGuard([&] {
            // While OnInit is set the comparison is not ready, so clicks are dropped. The
            // comparison chart passes on the index of the clicked point, the gamma chart its
            // position.
            if (model_.OnInit) return;
            model_.ClickComparison(k.Index);
            Refresh();
        });
    };
    gammaChart->OnSeriesClick = [this](const views::ChartClick& k) {
        model::SlotGuard([&] {
            // The unity line lies in the same chart and can be clicked too, but only points of the
            // gamma curve choose a position.
            if (model_.OnInit || k.Series != gSeries_) return;
            model_.ClickGamma(k.X);
            Refresh();
        });
    };
    // Zooming or resizing changes the mapping from centimetres to pixels, so the bands have to be
    // placed again after drawing.
    compChart->AfterDraw = [this] { DrawBand(compChart, compBand_, false); };
    gammaChart->AfterDraw = [this] { DrawBand(gammaChart, gammaBand_, true); };
    resize(1400, 900);
}

// Fills the fixed texts and fits the grids to them. In the three grids with column captions these
// start at column 1 of row 0 and the row captions at row 1, which leaves the corner cell empty.
void TDoseCompDlg::WriteCaptions() {
    for (int c = 0; c < 2; ++c) {
        SetCell(sgData, 0, c + 1, DataColCaptions()[size_t(c)]);
        SetCell(sgComp, 0, c + 1, CompColCaptions()[size_t(c)]);
        SetCell(sgPerc, 0, c + 1, CompColCaptions()[size_t(c)]);
    }
    for (int r = 0; r < 7; ++r) SetCell(sgData, r + 1, 0, DataRowCaptions()[size_t(r)]);
    for (int r = 0; r < 6; ++r) SetCell(sgComp, r + 1, 0, CompRowCaptions()[size_t(r)]);
    for (int r = 0; r < 3; ++r) SetCell(sgPerc, r + 1, 0, PercRowCaptions()[size_t(r)]);
    for (int r = 0; r < 6; ++r) {
        SetCell(sgGamma, r, 0, GammaRowCaptions()[size_t(r)]);
        SetCell(sgEvaluate1, r, 0, EvaluateRowCaptions()[size_t(r)]);
    }
    for (QTableWidget* g : {sgData, sgComp, sgPerc, sgGamma, sgEvaluate1}) FitGrid(g);
}

void TDoseCompDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    WriteCaptions();
    // Set before the start is queued, because events can arrive in between: clicks are then
    // ignored, and DrawCharts leaves the curves alone.
    model_.OnInit = true;
    // The work starts once the dialog is visible.
    QMetaObject::invokeMethod(this, [this] { StartComparison(); }, Qt::QueuedConnection);
}

void TDoseCompDlg::StartComparison() {
    model::SlotGuard([&] {
        {
            // Without the blocker, clearing the box would call SetSmooth and AfterAction before
            // the comparison has started.
            const QSignalBlocker b1(cbSmooth), b2(cbShift);
            cbSmooth->setChecked(false);
        }
        // Forgets the count of an earlier showing, so the curves are loaded again even if the
        // model's DrawCount happens to match it.
        drawn_ = -1;
        model_.StartComparison();
        AfterAction();
    });
}

// Carries out what the model asked for during the last action. End is reset before done, so one
// request closes the dialog once and does not affect a later showing. The two endings give
// different result codes, Rejected and AbortResult, and both skip Refresh because the dialog is
// going away.
void TDoseCompDlg::AfterAction() {
    switch (model_.End) {
    case CurveComparison::Ending::Close:
        model_.End = CurveComparison::Ending::None;
        done(QDialog::Rejected);
        return;
    case CurveComparison::Ending::Abort:
        model_.End = CurveComparison::Ending::None;
        done(AbortResult);
        return;
    default:
        break;
    }
    Refresh();
}

// The Exit button, the endings in AfterAction and QDialog's own reject all arrive here, so the
// model is closed however the user leaves. Code that hides the dialog by another route would miss
// that step.
void TDoseCompDlg::done(int r) {
    model_.Close();
    QDialog::done(r);
}

// Brings the controls in line with the model and can be called at any time, as it changes nothing
// in the model.
void TDoseCompDlg::Refresh() {
    const CurveComparison& m = model_;
    // The blockers last until the function returns. Without them, setting a list or a box would
    // call the model's setters while its state is still being copied, and those handlers would
    // call Refresh again.
    const QSignalBlocker b1(cbnorm), b2(cbShift), b3(cbSmooth), b4(cbDose), b5(cbdistance), b6(leEvaluate),
        b7(leComp);
    lbFile->setText(m.eCurve ? Q(m.FileLabel()) : QString());
    lbOutdated->setText(Q(m.OutdatedWarning()));
    lbOutdated->setVisible(!m.OutdatedWarning().empty());
    cbnorm->setCurrentIndex(m.NormMode);
    btNormApply->setEnabled(m.NormApplyEnabled());
    cbShift->setEnabled(m.ShiftEnabled);
    cbShift->setChecked(m.ShiftChecked);
    cbSmooth->setChecked(m.SmoothChecked);
    cbDose->setCurrentIndex(m.DoseIndex);
    cbdistance->setCurrentIndex(m.DistIndex);
    ApplyBtn->setEnabled(m.ApplyEnabled);
    // setText moves the caret to the end, so the field is written only when it differs; otherwise
    // typing in the middle of a number would be disturbed at each key.
    if (leEvaluate->text().toStdString() != m.EvaluateText) leEvaluate->setText(Q(m.EvaluateText));
    if (leComp->text().toStdString() != m.CompText) leComp->setText(Q(m.CompText));
    LabInt->setText(Q(m.LabInt));
    labDelta->setText(Q(m.LabDelta));
    // Both indices are shifted by one to pass the caption row and the caption column, so
    // Data[0][0] lands in cell (1, 1).
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 2; ++c) SetCell(sgData, r + 1, c + 1, m.Data[size_t(r)][size_t(c)]);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 2; ++c) SetCell(sgComp, r + 1, c + 1, m.Comp[size_t(r)][size_t(c)]);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 2; ++c) SetCell(sgPerc, r + 1, c + 1, m.Perc[size_t(r)][size_t(c)]);
    for (int r = 0; r < 6; ++r) {
        SetCell(sgGamma, r, 1, m.GammaGrid[size_t(r)]);
        SetCell(sgEvaluate1, r, 1, m.EvalGrid[size_t(r)]);
    }
    // Values can be longer than the captions the grids were first fitted to, so the widths are
    // checked again after each update.
    for (QTableWidget* g : {sgData, sgComp, sgPerc, sgGamma, sgEvaluate1}) FitGrid(g);
    DrawCharts();
}

// Reloads points and axes only when the model has counted up DrawCount. With drawn_ and DrawCount
// both at 3, typing a new evaluation position moves just the bands; once the model reaches 4, the
// curves are loaded and drawn_ becomes 4.
void TDoseCompDlg::DrawCharts() {
    const CurveComparison& m = model_;
    if (m.OnInit || drawn_ == m.DrawCount) {
        // The bands follow the evaluation position alone.
        DrawBand(compChart, compBand_, false);
        DrawBand(gammaChart, gammaBand_, true);
        return;
    }
    drawn_ = m.DrawCount;
    // A curve that is absent is set to an empty list of points, which removes what an earlier
    // comparison had drawn.
    auto put = [](TChartView* chart, int s, const std::optional<CurvePoints>& pts) {
        chart->SetPoints(s, pts ? *pts : CurvePoints{});
    };
    put(compChart, ccSeries_, m.cCurve ? GraphAsAHisto(*m.cCurve) : std::nullopt);
    put(compChart, ceSeries_, m.eCurve ? GraphAsAHisto(*m.eCurve) : std::nullopt);
    put(compChart, dSeries_, m.dCurve ? GraphAsAHisto(*m.dCurve) : std::nullopt);
    put(compChart, gdSeries_, m.gmdCurve ? Graph(*m.gmdCurve) : std::nullopt);
    put(gammaChart, gSeries_, m.gCurve ? GraphBySegments(*m.gCurve, m.GamSeg) : std::nullopt);
    put(hChart, hSeries_, m.hCurve ? GraphBySegments(*m.hCurve, m.gHistoSeg) : std::nullopt);

    const auto ca = m.ComparisonAxes();
    // A zoomed chart keeps the range the user chose, and only its points are replaced. Without a
    // measured curve the axes are left as they are.
    if (!compChart->Zoomed() && m.eCurve) {
        ApplyAxis(compChart, ChartAxisPos::Bottom, ca.Bottom);
        // The difference is plotted against the top axis, so this axis must have the bottom range
        // for it to line up with the two dose curves.
        ApplyAxis(compChart, ChartAxisPos::Top, ca.Bottom);
        ApplyAxis(compChart, ChartAxisPos::Left, ca.Left);
        compChart->Axis(ChartAxisPos::Left).Title = m.DoseAxisTitle();
        ApplyAxis(compChart, ChartAxisPos::Right, ca.Right);
        // Earlier lines are removed first, or each redraw would add another one with an outdated
        // height.
        compChart->ClearDashedLines();
        // With profiles the dose axis belongs at the centre: a line at 0.
        if (ca.ProfileLayout) compChart->AddDashedLine(0, ca.Left.Min, 0, ca.Left.Max, Rgb(160, 160, 160));
    }
    const auto ga = m.GammaAxes();
    if (!gammaChart->Zoomed() && m.gCurve) {
        ApplyAxis(gammaChart, ChartAxisPos::Bottom, ga.Bottom);
        ApplyAxis(gammaChart, ChartAxisPos::Left, ga.Left);
        // Two points at height 1 across the whole bottom range make the line that marks a gamma
        // index of 1. It has to be set again whenever that range changes.
        gammaChart->SetPoints(unitySeries_, {{ga.Bottom.Min, 1}, {ga.Bottom.Max, 1}});
        gammaChart->ClearDashedLines();
        if (ga.ProfileLayout) gammaChart->AddDashedLine(0, ga.Left.Min, 0, ga.Left.Max, Rgb(160, 160, 160));
    }
    const auto ha = m.HistogramAxes();
    if (!hChart->Zoomed() && m.hCurve) {
        ApplyAxis(hChart, ChartAxisPos::Bottom, ha.Bottom);
        ApplyAxis(hChart, ChartAxisPos::Left, ha.Left);
    }
    // This path does not call DrawBand itself; the bands rely on the AfterDraw hooks set in the
    // constructor.
    compChart->Refresh();
    gammaChart->Refresh();
    hChart->Refresh();
}

// Places the cursor band over the current evaluation position. The band is taken as a reference to
// the pointer, so the item created at the first call is stored in the dialog's member and reused.
// It is a child of the overlay layer, which owns it; while a chart has no such layer, nothing is
// done.
void TDoseCompDlg::DrawBand(TChartView* chart, QGraphicsRectItem*& band, bool gamma) {
    if (!chart->OverlayLayer()) return;
    if (!band) {
        band = new XorRect(chart->OverlayLayer());
        band->setBrush(QColor(0, 0, 255));
        band->setPen(QPen(QColor(0, 128, 255), 1));
        band->setZValue(10);
    }
    // The gamma chart needs its own curve as well, since a comparison may have a position to show
    // but no gamma result yet.
    const bool show = model_.BandVisible() && (!gamma || model_.gCurve);
    band->setVisible(show);
    if (!show) return;
    const auto b = model_.CursorBand(gamma);
    const views::AxisMap mx = chart->MapOf(ChartAxisPos::Bottom);
    double x1 = mx.ToPixel(b.x1), x2 = mx.ToPixel(b.x2);
    // A position that the axis cannot map to a finite pixel would make a meaningless rectangle, so
    // the band is hidden until a later call succeeds.
    if (!std::isfinite(x1) || !std::isfinite(x2)) {
        band->setVisible(false);
        return;
    }
    if (x2 < x1) std::swap(x1, x2);
    // Keeps a narrow band visible by giving it at least 2 pixels around its centre: edges at 100
    // and 100.5 become 99.25 and 101.25.
    if (x2 - x1 < 2) {
        const double c = (x1 + x2) / 2;
        x1 = c - 1;
        x2 = c + 1;
    }
    const QRectF pa = chart->chart()->plotArea();
    band->setRect(QRectF(QPointF(x1, pa.top()), QPointF(x2, pa.bottom())));
}

// Returns an action that can be run repeatedly, each time with a new model built from the project
// current at that moment. The owner is captured as a plain pointer and must still exist when the
// action runs. The model is declared before the dialog, so it is destroyed after it, as the
// dialog's reference requires.
std::function<void()> CompareCurvesEntry(QWidget* owner, std::function<TProject&()> project) {
    return [owner, project] {
        CurveComparison model(VolumeInfoOf(project()));
        TDoseCompDlg dlg(model, owner);
        dlg.exec();
    };
}

} // namespace voren::evaluation
