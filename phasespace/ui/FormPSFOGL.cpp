/*
 * Builds the phase-space window, runs an analysis from set-up to screen and keeps three maps and
 * three charts in step. Slots 0 to 2 hold the maps and 3 to 5 the charts; the ring, fluence type,
 * focus and engine they share live in model_. Mouse messages from the panels and the colour scale
 * meet in MouseActionMsg, which changes that state and redraws what depends on it. A new engine is
 * adopted only after both dialogs are accepted; then BuildMaps must run before UpdateMaps and
 * UpdateCurves, which pass raw pointers to the built maps on to the views.
 */
#include "phasespace/ui/FormPSFOGL.h"

#include "model/ColorLUT.h"
#include "model/FileUtils.h"
#include "model/Format.h"
#include "model/PathsConfig.h"
#include "model/Project.h"
#include "model/ResultFiles.h"
#include "model/UiServices.h"
#include "model/ui/SlotGuard.h"
#include "views/ui/ColorControl.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

namespace voren::phasespace {

using views::mflag::ColorScale;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Strips kept free at the right and at the bottom. margins() passes them to the layout, so a 1000
// x 750 window leaves 830 x 594 for the panels.
constexpr int kSetupWidth = 170, kInfoHeight = 156;

// The statistics grid's cells: centred, the current cell bold in the highlight colours.
class StatCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // Row 0 and column 0 hold the headings and are never highlighted. The grid is found through
    // parent(), so the delegate must be created with its table as the parent; with another parent
    // the cells are just centred.
    void initStyleOption(QStyleOptionViewItem* o, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(o, index);
        o->displayAlignment = Qt::AlignCenter;
        const auto* t = qobject_cast<const QTableWidget*>(parent());
        if (t && t->currentIndex() == index && index.row() > 0 && index.column() > 0) {
            o->font.setBold(true);
            o->state |= QStyle::State_Selected;
        }
    }
};

} // namespace

// ---- Panels --------------------------------------------------------------------------------------

TOGLDisplayPanel::TOGLDisplayPanel(QWidget* parent, int child0) : views::TOGLPanel(parent, child0, false, view_) {
    // The tag is written on both sides of Initialize: it is in place during the call and holds
    // child0 afterwards even if the call resets the state.
    view_.State().Tag = child0;
    view_.Initialize();
    view_.State().Tag = child0;
}

// Takes the slot number, so slots 3, 4 and 5 become curve types 0, 1 and 2. The axis titles set
// here are starting values; ApplyAxes renews them through the BeforeDraw hook.
TCurvPanel::TCurvPanel(QWidget* parent, int child0) : views::ChartViewPanel(parent, child0, true) {
    model_.Type = child0 - 3;
    views::TChartView* c = Chart();
    c->Axis(views::ChartAxisPos::Left).Title = model_.Axes.LeftTitle;
    c->Axis(views::ChartAxisPos::Left).Format = views::AxisFormatExp;
    c->Axis(views::ChartAxisPos::Left).Grid = true;
    c->Axis(views::ChartAxisPos::Bottom).Title = model_.Axes.BottomTitle;
    c->Axis(views::ChartAxisPos::Bottom).Grid = true;
    c->Axis(views::ChartAxisPos::Right).Visible = false;
    c->Axis(views::ChartAxisPos::Top).Visible = false;
    c->BeforeDraw = [this] { ApplyAxes(); };
}

// Copies the axis settings of the model to the chart just before drawing. The model's BeforeDraw
// has to run first, since it is told whether the chart is zoomed and the values in Axes are read
// after it.
void TCurvPanel::ApplyAxes() {
    views::TChartView* c = Chart();
    model_.BeforeDraw(c->Zoomed());
    views::ChartAxis& l = c->Axis(views::ChartAxisPos::Left);
    l.Title = model_.Axes.LeftTitle;
    l.Logarithmic = model_.Axes.Logarithmic;
    c->Axis(views::ChartAxisPos::Bottom).Title = model_.Axes.BottomTitle;
    // A zoomed chart keeps the limits the user dragged; the titles and the logarithmic flag above
    // are still brought up to date.
    if (c->Zoomed()) return;
    // Automatic and Fixed are opposites. Without fixed limits the old Minimum, Maximum and
    // Increment stay in the axis, but the automatic scale takes over.
    l.Automatic = !model_.Axes.Fixed;
    if (model_.Axes.Fixed) {
        l.Minimum = model_.Axes.Minimum;
        l.Maximum = model_.Axes.Maximum;
        l.Increment = model_.Axes.Increment;
    }
}

// Lets the model work out its series and then carries them to the chart. When the model returns
// false the chart is left as it is, zoom included.
void TCurvPanel::Force2Update() {
    if (!model_.Force2Update()) return;
    views::TChartView* c = Chart();
    // The zoom has to go before the redraw, or ApplyAxes would return early and keep limits that
    // belong to the previous curves.
    if (c->Zoomed()) c->UndoZoom();
    // The series objects stay while the ring colours do not change.
    if (builtRings_ != model_.nRings || builtRing_ != model_.sRing || c->SeriesCount() != TCurveModel::kSeriesCount) {
        // The series count in the test also catches the first call, when the chart is still empty.
        // Adding the series in model order keeps chart index i equal to Series[i], which the point
        // loop below relies on.
        c->ClearSeries();
        for (const TCurveSeries& s : model_.Series) {
            views::ChartSeriesStyle st;
            st.Title = s.Title;
            st.Colour = s.Colour;
            st.Width = 1;
            st.Kind = s.ErrorBars ? views::SeriesKind::ErrorBars : views::SeriesKind::Stairs;
            c->AddSeries(st);
        }
        // Remembers what the styles were built for, so a later call with the same ring count and
        // ring replaces just the points.
        builtRings_ = model_.nRings;
        builtRing_ = model_.sRing;
    }
    // A series that was empty and stays empty is left alone.
    for (int i = 0; i < TCurveModel::kSeriesCount; ++i) {
        const CurvePoints& p = model_.Series[static_cast<size_t>(i)].Points;
        // Both sides have to be empty to skip. A series that had points and has lost them still
        // goes through SetPoints, otherwise its old curve would stay on view.
        if (p.empty() && c->Points(i).empty()) continue;
        c->SetPoints(i, p);
    }
    c->Refresh();
}

// ---- Window --------------------------------------------------------------------------------------

TFormPSFOGL::TFormPSFOGL(QWidget* parent) : QWidget(parent) {
    setObjectName("FormPSFOGL");
    setWindowTitle("Phase Space Analysis");
    setMinimumSize(600, 450);
    // One handler serves the maps, the charts and the colour scale; MouseActionMsg tells the cases
    // apart by message code, flag and panel number.
    const auto notify = [this](const VORENMessage& m) { model::SlotGuard([&] { MouseActionMsg(m); }); };
    for (int i = 0; i < kSlots; ++i) {
        auto* f = new views::TOGLParentPanel(this, i, Q(model_.Captions[static_cast<size_t>(i)]));
        f->setObjectName(QString("Panel%1").arg(i));
        frames_[static_cast<size_t>(i)] = f;
        // The split at 3 recurs through the whole class: slot i is maps_[i] below 3 and curves_[i
        // - 3] from there on. Changing the order of the slots means changing each of those places.
        if (i < 3) {
            auto* m = new TOGLDisplayPanel(f, i);
            m->setObjectName(QString("MapPanel%1").arg(i));
            m->View().State().OnMouseAction = notify;
            m->View().CursorHook = [m](views::PanelCursor k) {
                m->setCursor(k == views::PanelCursor::Zoom ? views::ZoomCursor() : QCursor(Qt::ArrowCursor));
            };
            maps_[static_cast<size_t>(i)] = m;
        } else {
            auto* c = new TCurvPanel(f, i);
            c->setObjectName(QString("CurvePanel%1").arg(i - 3));
            c->State().OnMouseAction = notify;
            curves_[static_cast<size_t>(i - 3)] = c;
        }
    }

    // Set-up panel on the right.
    paSetup_ = new QWidget(this);
    paSetup_->setObjectName("paSetup");
    auto* sl = new QVBoxLayout(paSetup_);
    sl->setContentsMargins(4, 0, 4, 4);
    paColor_ = new QWidget(paSetup_);
    paColor_->setObjectName("paColor");
    paColor_->setFixedHeight(129);
    sl->addWidget(paColor_);
    colorScale_ = new views::TColorControl(paColor_, TRect{50, 10, 105, 120}, false);
    colorScale_->setObjectName("ColorScale");
    colorScale_->SetUserRange(0, 100, "%");
    colorScale_->SetUserWindow(0, 1);
    colorScale_->Model().OnMouseAction = notify;
    colorScale_->show();
    auto* gSpatial = new QGroupBox("Spatial distributions", paSetup_);
    auto* lsp = new QVBoxLayout(gSpatial);
    rbParticles_ = new QRadioButton("Particle", gSpatial);
    rbParticles_->setObjectName("rbParticles");
    rbEnergy_ = new QRadioButton("Energy", gSpatial);
    rbEnergy_->setObjectName("rbEnergy");
    lsp->addWidget(rbParticles_);
    lsp->addWidget(rbEnergy_);
    sl->addWidget(gSpatial);
    auto* gGraphs = new QGroupBox("Graphs", paSetup_);
    auto* lg = new QVBoxLayout(gGraphs);
    rbProfileDist_ = new QRadioButton("Profiles", gGraphs);
    rbProfileDist_->setObjectName("rbProfileDist");
    rbRProfile_ = new QRadioButton("Radial profile", gGraphs);
    rbRProfile_->setObjectName("rbRProfile");
    rbEnergyDist_ = new QRadioButton("Energy distribution", gGraphs);
    rbEnergyDist_->setObjectName("rbEnergyDist");
    rbAngleDist_ = new QRadioButton("Angle distribution", gGraphs);
    rbAngleDist_->setObjectName("rbAngleDist");
    cbSigma_ = new QCheckBox(QString::fromUtf8("Uncertainties (2\u03c3)"), gGraphs);
    cbSigma_->setObjectName("cbSigma");
    cbAllRings_ = new QCheckBox("Graph all rings", gGraphs);
    cbAllRings_->setObjectName("cbAllRings");
    for (QWidget* w : std::initializer_list<QWidget*>{rbProfileDist_, rbRProfile_, rbEnergyDist_, rbAngleDist_,
                                                      cbSigma_, cbAllRings_})
        lg->addWidget(w);
    sl->addWidget(gGraphs);
    auto* gRings = new QGroupBox("Rings", paSetup_);
    auto* lr = new QGridLayout(gRings);
    updoRings_ = new QSpinBox(gRings);
    updoRings_->setObjectName("updoRings");
    // There is one ring to choose and nothing to switch until an analysis has run;
    // ConfigureAndAnalyze sets the real range and enables the box when there is more than one
    // ring.
    updoRings_->setRange(1, 1);
    updoRings_->setEnabled(false);
    stRings_ = new QLabel("1", gRings);
    stRings_->setObjectName("stRings");
    btReprocess_ = new QPushButton("   Recalculate", gRings);
    btReprocess_->setObjectName("btReprocess");
    btReprocess_->setToolTip("Recalculate phase space data");
    lr->addWidget(updoRings_, 0, 0);
    lr->addWidget(stRings_, 0, 1);
    lr->addWidget(btReprocess_, 1, 0, 1, 2);
    sl->addWidget(gRings);
    sl->addStretch();

    // Information panel at the bottom.
    paInfo_ = new QWidget(this);
    paInfo_->setObjectName("paInfo");
    auto* il = new QVBoxLayout(paInfo_);
    il->setContentsMargins(0, 0, 0, 0);
    ViewPages_ = new QTabWidget(paInfo_);
    ViewPages_->setObjectName("ViewPages");
    sgStat_ = new QTableWidget(5, 9, ViewPages_);
    sgStat_->setObjectName("sgStat");
    sgWeight_ = new QTableWidget(5, 4, ViewPages_);
    sgWeight_->setObjectName("sgWeight");
    for (QTableWidget* g : {sgStat_, sgWeight_}) {
        g->horizontalHeader()->hide();
        g->verticalHeader()->hide();
        g->verticalHeader()->setDefaultSectionSize(20);
        g->setEditTriggers(QAbstractItemView::NoEditTriggers);
        QFont f = g->font();
        f.setPixelSize(11);
        g->setFont(f);
    }
    sgStat_->setRowHeight(0, 40);
    sgStat_->setItemDelegate(new StatCellDelegate(sgStat_));
    sgStat_->setSelectionMode(QAbstractItemView::SingleSelection);
    ViewPages_->addTab(sgStat_, "Statistics");
    ViewPages_->addTab(sgWeight_, "Weights");
    il->addWidget(ViewPages_);
    stShowers_ = new QLabel("Histories: ", paInfo_);
    stShowers_->setObjectName("stShowers");
    // The label is placed by hand, outside the layout, so that it can share the strip beside the
    // two tabs. The tab widget covers the same area, hence the raise below.
    stShowers_->move(312, 4);
    stShowers_->setMinimumWidth(500);
    stShowers_->raise();

    // Pop-up menu.
    popup_ = new QMenu(this);
    popup_->setObjectName("PopupMenu1");
    const auto act = [this](const char* text, const char* name) {
        auto* a = new QAction(text, this);
        a->setObjectName(name);
        return a;
    };
    AcMagnify_ = act("Maximize", "AcMagnify");
    AcRestore_ = act("Restore", "AcRestore");
    AcZoom_ = act("Activate zoom", "AcZoom");
    AcPan_ = act("Activate Pan", "AcPan");
    AcUnTr_ = act("Reset image", "AcUnTr");
    AcTextify_ = act("Save as text", "AcTextify");
    AcLog_ = act("Logaritmic scale", "AcLog");
    AcLog_->setCheckable(true);
    ActNormalize_ = act("Normalize to cosine", "ActNormalize");
    ActNormalize_->setCheckable(true);
    popup_->addAction(AcMagnify_);
    popup_->addAction(AcRestore_);
    popup_->addSeparator();
    popup_->addAction(AcZoom_);
    popup_->addAction(AcPan_);
    popup_->addAction(AcUnTr_);
    popup_->addSeparator();
    popup_->addAction(AcTextify_);
    popup_->addAction(AcLog_);
    popup_->addAction(ActNormalize_);
    // The ticks and enabled states are worked out each time the menu opens, so code that changes
    // the mode or the focus need not update the actions itself.
    connect(popup_, &QMenu::aboutToShow, this, [this] { UpdateActions(); });

    // The dialogs are made once and reused, so ConfigureAndAnalyze and Textify have to load them
    // with fresh data before each showing.
    cfgDlg_ = std::make_unique<TAnalysisCfgDlg>(this);
    analyzeDlg_ = std::make_unique<TAnalyzeDlg>(this);
    showPD_ = std::make_unique<TShowPDDlg>(this);
    // The dialogs are run through these replaceable callables. A false result from RunSetup or
    // RunAnalysis makes ConfigureAndAnalyze stop and keep the present engine.
    RunSetup = [](TAnalysisCfgDlg& d) { return d.exec() == QDialog::Accepted; };
    RunAnalysis = [](TAnalyzeDlg& d) { return d.exec() == QDialog::Accepted; };
    RunText = [](TShowPDDlg& d) { d.exec(); };
    // The form is tied to curveSave_ here, which is why Textify just fills curveSave_ before it
    // runs the form.
    curveForm_ = std::make_unique<views::TSaveCurveForm>(this, curveSave_);
    RunCurves = [](views::TSaveCurveForm& d) { d.exec(); };

    // Controls.
    connect(rbParticles_, &QRadioButton::toggled, this, [this](bool on) {
        // toggled also fires for the button that goes off, and it fires when code sets the button.
        // The second test keeps an unchanged fluence type from redrawing the maps and curves.
        if (!on || model_.FluenceType == ftParticle) return;
        model_.FluenceType = ftParticle;
        model::SlotGuard([&] { UpdateMaps(), UpdateCurves(); });
    });
    connect(rbEnergy_, &QRadioButton::toggled, this, [this](bool on) {
        if (!on || model_.FluenceType == ftEnergy) return;
        model_.FluenceType = ftEnergy;
        model::SlotGuard([&] { UpdateMaps(), UpdateCurves(); });
    });
    connect(rbProfileDist_, &QRadioButton::toggled, this, [this](bool on) {
        // The second argument is keepLog: profiles and the radial profile start on a linear scale,
        // while the energy and angle distributions keep the logarithmic setting each chart has.
        if (on) model::SlotGuard([&] { SetGraphMode(cmProfile, false); });
    });
    connect(rbRProfile_, &QRadioButton::toggled, this, [this](bool on) {
        if (on) model::SlotGuard([&] { SetGraphMode(cmRProfile, false); });
    });
    connect(rbEnergyDist_, &QRadioButton::toggled, this, [this](bool on) {
        if (on) model::SlotGuard([&] { SetGraphMode(cmEnergy, true); });
    });
    connect(rbAngleDist_, &QRadioButton::toggled, this, [this](bool on) {
        if (on) model::SlotGuard([&] { SetGraphMode(cmAngle, true); });
    });
    connect(cbAllRings_, &QCheckBox::toggled, this, [this](bool on) {
        model::SlotGuard([&] {
            for (TCurvPanel* c : curves_) {
                c->Model().ShowAllFlg = on;
                c->Force2Update();
            }
        });
    });
    connect(cbSigma_, &QCheckBox::toggled, this, [this](bool on) {
        model::SlotGuard([&] {
            for (TCurvPanel* c : curves_) {
                c->Model().ShowSigFlg = on;
                // Uncertainties and the logarithmic scale exclude each other. Changing this box
                // clears the logarithmic flag of the three charts, and AcLog clears the
                // uncertainties of the chart it acts on.
                c->Model().LogScaleFlg = false;
                c->Force2Update();
            }
        });
    });
    connect(updoRings_, &QSpinBox::valueChanged, this, [this](int v) { model::SlotGuard([&] { SetRing(v); }); });
    connect(btReprocess_, &QPushButton::clicked, this, [this] { model::SlotGuard([&] { ConfigureAndAnalyze(); }); });
    connect(AcMagnify_, &QAction::triggered, this, [this] { MaximizePanel(model_.FocusedPanel()); });
    connect(AcRestore_, &QAction::triggered, this, [this] { RestoreAll(); });
    connect(AcZoom_, &QAction::triggered, this, [this] {
        // Slots 3 to 5 give a null pointer here, so the zoom and pan actions do nothing while a
        // chart has the focus.
        if (TOGLDisplayPanel* m = FocusedMapPanel()) {
            m->View().State().dstate = views::dsZoom;
            m->setCursor(views::ZoomCursor());
        }
    });
    connect(AcPan_, &QAction::triggered, this, [this] {
        if (TOGLDisplayPanel* m = FocusedMapPanel()) {
            m->View().State().dstate = views::dsPan;
            m->setCursor(Qt::SizeAllCursor);
        }
    });
    connect(AcUnTr_, &QAction::triggered, this, [this] {
        for (TOGLDisplayPanel* m : maps_) {
            // Zoom factor 1 and no shift. The three maps are reset together because ZoomAll and
            // PanAll also move them together.
            m->View().iTr = views::MakeImage2DTransform(1, 0, 0);
            m->update();
        }
    });
    connect(AcTextify_, &QAction::triggered, this, [this] { model::SlotGuard([&] { Textify(); }); });
    connect(AcLog_, &QAction::triggered, this, [this](bool on) {
        model::SlotGuard([&] {
            if (TCurvPanel* c = FocusedCurve()) {
                c->Model().LogScaleFlg = on;
                c->Model().ShowSigFlg = false;
                c->Force2Update();
            }
        });
    });
    connect(ActNormalize_, &QAction::triggered, this, [this] { model::SlotGuard([&] { Normalize(); }); });
    resize(1000, 750);
}

// The curve panels are child widgets and are deleted in the QWidget destructor, after the members
// of this class are gone. Their raw engine pointers are cleared here so that none is left pointing
// at an engine that model_ has already released.
TFormPSFOGL::~TFormPSFOGL() {
    for (TCurvPanel* c : curves_) c->Model().PSFEngine = nullptr;
}

TMargins TFormPSFOGL::margins() const { return {0, 0, kSetupWidth, kInfoHeight}; }

void TFormPSFOGL::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    LayoutPanels();
    FitViewports(0, true);
}

// ShowViewer calls this with a null event to force a new layout, so e must not be read here; the
// sizes come from width() and height(). The panels are laid out before FitViewports, which works
// from their new sizes.
void TFormPSFOGL::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    const int w = width(), h = height();
    paInfo_->setGeometry(0, h - kInfoHeight, w, kInfoHeight);
    paSetup_->setGeometry(w - kSetupWidth, 0, kSetupWidth, h - kInfoHeight);
    FormatGrids();
    LayoutPanels();
    FitViewports(0, true);
}

// Places the frames in the rectangles the model gives for the present window size. Frames flagged
// Hidden stay out of sight.
void TFormPSFOGL::LayoutPanels() {
    const auto cells = model_.Layout(width(), height(), margins());
    for (int i = 0; i < kSlots; ++i) {
        views::TOGLParentPanel* f = frames_[static_cast<size_t>(i)];
        const TPanelRect& r = cells[static_cast<size_t>(i)];
        f->setGeometry(r.Left, r.Top, r.Width, r.Height);
        f->setVisible(!f->Hidden);
        // setVisible has just brought the other frames back, so a maximized one must be raised to
        // stay in front of them.
        if (!model_.Normal[static_cast<size_t>(i)]) f->raise();
    }
}

// Hands the frame's present rectangle to the model, which answers with the enlarged one;
// RestoreAll later asks the model where the frame goes back to. A slot number out of range is
// ignored. The other frames are hidden last, once the enlarged one is in place.
void TFormPSFOGL::MaximizePanel(int i) {
    if (i < 0 || i >= kSlots) return;
    views::TOGLParentPanel* f = frames_[static_cast<size_t>(i)];
    const TPanelRect r = model_.Maximize(i, {f->x(), f->y(), f->width(), f->height()}, width(), height(), margins());
    f->setGeometry(r.Left, r.Top, r.Width, r.Height);
    f->raise();
    FitViewports(i, false);
    for (int k = 0; k < kSlots; ++k)
        if (k != i) frames_[static_cast<size_t>(k)]->hide();
}

// Just the frames that are not Normal get a new rectangle. Then the frames MaximizePanel hid are
// shown again, except those whose own Hidden flag is set.
void TFormPSFOGL::RestoreAll() {
    for (int i = 0; i < kSlots; ++i) {
        if (model_.Normal[static_cast<size_t>(i)]) continue;
        const TPanelRect r = model_.Restore(i);
        views::TOGLParentPanel* f = frames_[static_cast<size_t>(i)];
        f->setGeometry(r.Left, r.Top, r.Width, r.Height);
        f->lower();
        FitViewports(i, false);
    }
    for (views::TOGLParentPanel* f : frames_)
        if (!f->Hidden) f->show();
}

// Fits the image area of one map, or of the three when all is set, to its panel. Charts have no
// image area, so a start of 3 or more does nothing, which lets MaximizePanel and RestoreAll pass
// whatever slot they have.
void TFormPSFOGL::FitViewports(int start, bool all) {
    if (!model_.AnEngine) return;
    const TSetUp& s = model_.AnEngine->iSetup;
    // Written as a negation so that a NaN bin is turned away together with zero and negative ones;
    // the divisions below need a positive bin.
    if (!(s.Bin > 0)) return;
    // Adding half a bin before the truncation rounds to the nearest whole number of bins. With x
    // from -10 to 10 and a bin of 0.3 this is 20.15 / 0.3 = 67.17, hence 67. The clamp keeps
    // extreme set-ups within 0 to 1048576.
    const int32_t W0 = ClampTruncToInt32((std::fabs(s.x2 - s.x1) + s.Bin * 0.5) / s.Bin, 0, 1 << 20);
    const int32_t H0 = ClampTruncToInt32((std::fabs(s.y2 - s.y1) + s.Bin * 0.5) / s.Bin, 0, 1 << 20);
    for (int i = all ? 0 : start; i <= (all ? kSlots : start); ++i) {
        if (i < 0 || i >= 3) continue;
        TOGLDisplayPanel* p = maps_[static_cast<size_t>(i)];
        p->View().SetClientSize(p->width(), p->height());
        const TFit f = FitMap(W0, H0, p->width(), p->height());
        p->View().SetImageViewPort(f.L, f.T, f.W, f.H);
        p->update();
    }
}

// Rebuilds the cells of both tables with headings and blank values, fits the columns to the window
// width and then puts the figures back through FillGrids. It runs on each resize, so text written
// straight into a cell does not last.
void TFormPSFOGL::FormatGrids() {
    const TStatGrids g = EmptyGrids();
    const auto setHeaders = [](QTableWidget* t, const auto& rows, int firstW, const std::vector<int>& widths, int pageW,
                               int scroll) {
        t->clearContents();
        for (int r = 0; r < t->rowCount(); ++r)
            for (int c = 0; c < t->columnCount(); ++c) {
                QString s = Q(rows[static_cast<size_t>(r)][static_cast<size_t>(c)]);
                // The heading texts mark their line breaks with a carriage return; the cells need
                // a line feed to break there.
                s.replace('\r', '\n');
                auto* it = new QTableWidgetItem(s);
                it->setTextAlignment(Qt::AlignCenter);
                if (r == 0 || c == 0) it->setBackground(t->palette().button());
                t->setItem(r, c, it);
            }
        t->setColumnWidth(0, firstW);
        int sum = firstW;
        for (int c = 1; c < t->columnCount(); ++c) {
            t->setColumnWidth(c, widths[static_cast<size_t>(c - 1)]);
            sum += widths[static_cast<size_t>(c - 1)];
        }
        // Spreads the spare width evenly over the columns. For the weights in a 1000 pixel window
        // the sum is 350, so extra is 640 and each of the 4 columns grows by 640 / 4 - 1 = 159.
        // The test below makes the quotient at least 1, so a column never shrinks.
        const int extra = pageW - (sum + scroll + 10);
        if (extra > t->columnCount())
            for (int c = 0; c < t->columnCount(); ++c)
                t->setColumnWidth(c, t->columnWidth(c) + extra / t->columnCount() - 1);
        // Leaves no current cell, so StatCellDelegate draws none in bold until the user picks one.
        t->setCurrentCell(-1, -1);
    };
    const int pageW = width();
    setHeaders(sgStat_, g.Stat, 50, {60, 60, 60, 60, 60, 80, 60, 60}, pageW,
               style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    setHeaders(sgWeight_, g.Weight, 50, {100, 100, 100}, pageW, 0);
    // The cells were just recreated, so the values must be written after setHeaders. Before the
    // first analysis this call returns at once and the tables stay blank.
    FillGrids();
}

void TFormPSFOGL::FillGrids() {
    if (!model_.IsOn || !model_.AnEngine) return;
    // The namespace is spelled out because the member of the same name hides the free function.
    // The ring is passed counted from 1, unlike the sRing fields of the views, which count from 0.
    const TStatGrids g = phasespace::FillGrids(*model_.AnEngine, model_.cRing);
    stShowers_->setText(Q(g.Histories));
    for (int r = 1; r < 5; ++r) {
        for (int c = 1; c < 9; ++c)
            if (QTableWidgetItem* it = sgStat_->item(r, c)) it->setText(Q(g.Stat[static_cast<size_t>(r)][static_cast<size_t>(c)]));
        for (int c = 1; c < 4; ++c)
            if (QTableWidgetItem* it = sgWeight_->item(r, c))
                it->setText(Q(g.Weight[static_cast<size_t>(r)][static_cast<size_t>(c)]));
    }
}

void TFormPSFOGL::ShowViewer() {
    // Set before the rest because the mouse handler, FillGrids and SetRing do nothing while IsOn
    // is false.
    model_.IsOn = true;
    show();
    // ResetViews.
    for (int i = 0; i < kSlots; ++i) {
        model_.Normal[static_cast<size_t>(i)] = true;
        frames_[static_cast<size_t>(i)]->show();
    }
    colorScale_->SetUserRange(0, 100, "%");
    colorScale_->SetUserWindow(0, 1);
    colorScale_->ChangeLUT(ImageLUT);
    ApplyColorWindow(0, 100);
    model_.cRing = 1;
    // show() sends no resize event when the size is unchanged, so the layout is asked for directly
    // after the Normal flags were reset.
    resizeEvent(nullptr);
    // As a user's clicks: only changes run their handlers.
    rbParticles_->setChecked(true);
    rbProfileDist_->setChecked(true);
    cbAllRings_->setChecked(false);
    cbSigma_->setChecked(false);
}

// Starts an analysis when the expected phase-space file differs from the one already loaded. When
// the names match, the results on view are kept and fabort is left as the caller set it; otherwise
// it becomes true if the user cancels or the file cannot be opened.
void TFormPSFOGL::PSFDropped(Segments seg, int32_t nF, bool& fabort) {
    if (!project_) return;
    model_.psfName = GetExpectedPSFName(*project_, seg, nF);
    if (!model_.AnEngine || !model_.AnEngine->PSF || model_.psfName != model_.AnEngine->PSF->Name)
        fabort = !ConfigureAndAnalyze();
}

// Prepares a new engine beside the current one and puts it into model_ once the set-up and the run
// are both accepted. Each earlier return false therefore leaves the current engine and its results
// in place.
bool TFormPSFOGL::ConfigureAndAnalyze() {
    // Held until the method returns. The curve models keep raw pointers to the old engine until
    // UpdateCurves replaces them, and ShowViewer can update the curves before that.
    std::shared_ptr<TAnalysis> prev = model_.AnEngine;
    std::string folder, name, ext;
    SplitFileName(model_.psfName, folder, name, ext);
    // A bare file name is looked for in the project folder.
    if (folder.empty() && project_) folder = project_->Path;
    std::shared_ptr<TAnalysis> a(TAnalysis::Create(folder, name).release());
    if (!a->PSF || a->PSF->Error < 0) {
        ReportToUser(koError, a->PSF ? a->PSF->ErrorMessage() : "Error: Cannot open the phase space");
        return false;
    }
    // Has to come before the set-up is shown, so that whatever the previous analysis passes on is
    // already in the dialog.
    if (prev) prev->UpdateSetup(*a);
    std::vector<TMaterialItem> mats;
    if (project_)
        for (int32_t i = 0; i < project_->MatSimTable.nMat && i < static_cast<int32_t>(project_->MatSimTable.SPTxM.size()); ++i)
            mats.push_back({project_->MatSimTable.SPTxM[static_cast<size_t>(i)].matName,
                            project_->MatSimTable.SPTxM[static_cast<size_t>(i)].Number});
    const TParticles& n = a->PSF->Particles;
    a->CopySetUp(a->iSetup); // AutoEnergy takes the file's maximum energy
    cfgDlg_->Model().Show(a->iSetup, static_cast<double>(n.Electrons + n.Photons + n.Positrons), mats);
    // Written after Show and before Refresh: Show fills the model for this file, and Refresh then
    // brings the warning to the dialog together with the rest.
    if (!a->Warning.empty()) cfgDlg_->Model().Error = "  " + a->Warning;
    cfgDlg_->Refresh();
    if (!RunSetup(*cfgDlg_)) return false;
    a->iSetup = cfgDlg_->Model().Setup;
    // The index is kept in a local until the run is accepted, because model_.rdn must belong to
    // the engine in model_; Textify uses it to look up the radial profile there.
    const int32_t rdn = BuildDistributions(*a);
    // The dialog borrows the engine for the run, and the pointer is taken back whether the run was
    // accepted or not. Ownership stays with the local shared pointer.
    analyzeDlg_->AnalyzeEng = a.get();
    const bool ok = RunAnalysis(*analyzeDlg_);
    analyzeDlg_->AnalyzeEng = nullptr;
    if (!ok) return false;
    model_.rdn = rdn;
    const int32_t rings = RingCount(a->iSetup);
    model_.AnEngine = a;
    model_.cRing = 1;
    {
        // Without the blocker a changed value would call SetRing, which would update the maps and
        // curves before BuildMaps has made those of the new engine.
        const QSignalBlocker b(updoRings_);
        // The lower bound of 1 keeps the range valid when the set-up yields no rings.
        updoRings_->setRange(1, std::max(1, rings));
        updoRings_->setValue(1);
        updoRings_->setEnabled(rings > 1);
    }
    stRings_->setText(Q(model_.RingText()));
    ViewPages_->setCurrentIndex(0);
    ShowViewer();
    FillGrids();
    // UpdateMaps and UpdateCurves below fetch their pointers from what this builds, so both must
    // follow it.
    model_.BuildMaps();
    {
        const QSignalBlocker b(rbParticles_);
        rbParticles_->setChecked(true);
    }
    UpdateMaps();
    UpdateCurves();
    FitViewports(0, true);
    return true;
}

// The curve models let go of their raw pointers before the shared pointer is reset, since the
// reset may destroy the engine. IsOn goes off first, which stops the mouse handler from acting on
// the views.
void TFormPSFOGL::CloseAnalysis() {
    model_.IsOn = false;
    for (TCurvPanel* c : curves_) c->Model().PSFEngine = nullptr;
    model_.AnEngine.reset();
}

// The pointer is kept, not a copy, so the project must live until the next call. Null is allowed:
// the users of project_ in this class test it first.
void TFormPSFOGL::RefreshProject(const TProject* project) {
    CloseAnalysis();
    project_ = project;
}

// Called after ImageLUT has changed. The maps and charts just need a redraw, whereas the colour
// scale has to be handed the new table.
void TFormPSFOGL::ChangeColorNotify() {
    if (!model_.IsOn) return;
    for (TOGLDisplayPanel* m : maps_) m->update();
    for (TCurvPanel* c : curves_) c->Repaint();
    colorScale_->ChangeLUT(ImageLUT);
    colorScale_->update();
}

const T2DProbDistrib* TFormPSFOGL::FocusedMap() const {
    const int f = model_.FocusedPanel();
    if (!model_.AnEngine || f < 0 || f > 2) return nullptr;
    // The 2D distributions lie in groups of three, one group per fluence type: a type of value 1
    // with map 2 gives index 5. An index past the end gives null instead of an access out of
    // range.
    const size_t i = static_cast<size_t>(3 * model_.FluenceType + f);
    return i < model_.AnEngine->Prob2D.size() ? model_.AnEngine->Prob2D[i].get() : nullptr;
}

// Points the three map views at the images of the present fluence type. It is needed after
// BuildMaps and after each change of fluence type or ring.
void TFormPSFOGL::UpdateMaps() {
    if (!model_.AnEngine) return;
    for (int t = 0; t < 3; ++t) {
        TMapView& v = maps_[static_cast<size_t>(t)]->View();
        v.FType = model_.FluenceType;
        v.dSetup = model_.AnEngine->iSetup;
        v.ProjectId = project_ ? project_->Id : std::string();
        v.SetImage(model_.maps[static_cast<size_t>(model_.FluenceType)][static_cast<size_t>(t)].get());
        // cRing counts from 1 as in the spin box, sRing from 0: ring 1 on screen is 0 in the view.
        v.sRing = model_.cRing - 1;
        maps_[static_cast<size_t>(t)]->update();
    }
}

// Gives each curve model the engine, the image with its uncertainties and the ring, then has it
// recalculate. The pointers are borrowed, so this must run again whenever the maps or the engine
// are replaced.
void TFormPSFOGL::UpdateCurves() {
    if (!model_.AnEngine) return;
    for (int t = 0; t < 3; ++t) {
        TCurveModel& c = curves_[static_cast<size_t>(t)]->Model();
        const TSlice* img = model_.maps[static_cast<size_t>(model_.FluenceType)][static_cast<size_t>(t)].get();
        c.FType = model_.FluenceType;
        c.PSFEngine = model_.AnEngine.get();
        c.dSetup = model_.AnEngine->iSetup;
        c.image = img;
        c.imagesig = model_.mapsig[static_cast<size_t>(model_.FluenceType)][static_cast<size_t>(t)].get();
        // Puts the profile point back in the middle of the image, so a change of ring or fluence
        // type drops a point the user had clicked. Without an image the old point stays.
        if (img) c.iPos = {static_cast<double>(img->Wdt / 2), static_cast<double>(img->Hgt / 2)};
        c.sRing = model_.cRing - 1;
        curves_[static_cast<size_t>(t)]->Force2Update();
    }
}

void TFormPSFOGL::SetRing(int ring) {
    if (!model_.IsOn) return;
    if (!model_.SetRing(ring)) {
        // The model refused the ring, so the box goes back to the valid one. The blocker keeps
        // that correction from calling SetRing again.
        const QSignalBlocker b(updoRings_);
        updoRings_->setValue(model_.cRing);
        return;
    }
    stRings_->setText(Q(model_.RingText()));
    FillGrids();
    UpdateMaps();
    UpdateCurves();
}

// The model is switched first because the captions copied to the frames below depend on the mode.
// With keepLog false the three charts return to a linear scale.
void TFormPSFOGL::SetGraphMode(TChartModes m, bool keepLog) {
    model_.SetGraphMode(m);
    for (int s = 3; s < 6; ++s) {
        views::TOGLParentPanel* f = frames_[static_cast<size_t>(s)];
        f->Caption = Q(model_.Captions[static_cast<size_t>(s)]);
        f->update();
        TCurvPanel* c = curves_[static_cast<size_t>(s - 3)];
        c->Model().ChartMode = m;
        if (!keepLog) c->Model().LogScaleFlg = false;
        c->Force2Update();
    }
}

// Moves the focus mark to slot n. Unless force is set, nothing is redrawn when the model reports
// no change, which matters because each mouse move over a panel comes through here.
void TFormPSFOGL::SetFocusPanel(int n, bool force) {
    const int old = model_.FocusedPanel();
    if (!model_.SetFocusPanel(n, force) && !force) return;
    for (int i = 0; i < kSlots; ++i) {
        const bool f = model_.Focus[static_cast<size_t>(i)] && !frames_[static_cast<size_t>(i)]->Hidden;
        frames_[static_cast<size_t>(i)]->DoFocus(f);
        if (i < 3) maps_[static_cast<size_t>(i)]->View().State().Focus = f;
        else curves_[static_cast<size_t>(i - 3)]->State().Focus = f;
    }
    // The flags were set for each slot above, but just the panel that lost the focus and the one
    // that gained it need a redraw.
    for (int i : {old, model_.FocusedPanel()}) {
        if (i < 3) maps_[static_cast<size_t>(i)]->update();
        else curves_[static_cast<size_t>(i - 3)]->Repaint();
    }
}

// A point picked in map i sets the profiles of chart i, the one paired with it. The number comes
// from a mouse message and may be a chart slot, 3 to 5, which is ignored.
void TFormPSFOGL::SetProfilePoint(int i, double x, double y) {
    if (i < 0 || i > 2) return;
    TCurvPanel* c = curves_[static_cast<size_t>(i)];
    c->Model().iPos = {x, y};
    c->Force2Update();
}

// The new factor is derived from the map being dragged and then given to the three of them, so
// they keep one common scale. An unchanged factor returns early and saves the redraws.
void TFormPSFOGL::ZoomAll(int i, double dy) {
    if (i < 0 || i > 2) return;
    const double z = DraggedZoom(maps_[static_cast<size_t>(i)]->View().iTr.zf, dy);
    if (z == maps_[static_cast<size_t>(i)]->View().iTr.zf) return;
    for (TOGLDisplayPanel* m : maps_) {
        m->View().iTr.zf = z;
        m->update();
    }
}

void TFormPSFOGL::PanAll(double dx, double dy) {
    for (TOGLDisplayPanel* m : maps_) {
        views::Image2DTransform& t = m->View().iTr;
        // The shift is kept in whole numbers, so the fraction of each step is dropped: from 10, a
        // dx of 2.5 gives 12. The vertical part is subtracted, so from 10 a dy of 2.5 gives 7.
        t.dx = static_cast<int32_t>(Trunc(t.dx + dx));
        t.dy = static_cast<int32_t>(Trunc(t.dy - dy));
        m->update();
    }
    for (TCurvPanel* c : curves_) c->Repaint();
}

// Gives the maps and charts the same limits. ShowViewer starts with 0 to 100, and releasing the
// mouse on the colour scale sends new ones.
void TFormPSFOGL::ApplyColorWindow(double low, double high) {
    for (TOGLDisplayPanel* m : maps_) {
        m->View().SetDoseWindow(low, high, false);
        m->update();
    }
    for (TCurvPanel* c : curves_) c->SetDoseWindow(low, high, false);
}

// Param1 says which action the mouse stands for and Param2 which slot it comes from. The meaning
// of dParam1 and dParam2 depends on the action: menu position, profile point, drag distance or
// colour limits.
void TFormPSFOGL::MouseActionMsg(const VORENMessage& msg) {
    if (!model_.IsOn) return;
    const int f = msg.Param1, i = msg.Param2;
    switch (msg.MsgCode) {
    case msg::MouseDown:
        // The focus moves first, because the menu and its actions work on the focused panel and
        // have to mean the one just clicked.
        SetFocusPanel(i, false);
        if (f == views::mflag::Context) {
            UpdateActions();
            popup_->popup(QPoint(static_cast<int>(Trunc(msg.dParam1)), static_cast<int>(Trunc(msg.dParam2))));
        } else if (f == views::mflag::Navigate) {
            SetProfilePoint(i, msg.dParam1, msg.dParam2);
        }
        break;
    case msg::MouseMove:
        // Moving the mouse without an action is enough to shift the focus to the panel under it.
        if (f == views::mflag::None) SetFocusPanel(i, false);
        else if (f == views::mflag::Zoom) ZoomAll(i, msg.dParam2);
        else if (f == views::mflag::Pan) PanAll(msg.dParam1, msg.dParam2);
        break;
    case msg::MouseUp:
        // The colour limits are applied when the button is released, not during the drag.
        if (f == ColorScale) ApplyColorWindow(msg.dParam1, msg.dParam2);
        break;
    default: break;
    }
}

TCurvPanel* TFormPSFOGL::FocusedCurve() const {
    const int f = model_.FocusedPanel();
    return f >= 3 && f < 6 ? curves_[static_cast<size_t>(f - 3)] : nullptr;
}

TOGLDisplayPanel* TFormPSFOGL::FocusedMapPanel() const {
    const int f = model_.FocusedPanel();
    return f >= 0 && f < 3 ? maps_[static_cast<size_t>(f)] : nullptr;
}

// Derives the menu from the focused slot: zoom, pan and reset are for maps, while text,
// logarithmic scale and normalization need a chart in a suitable mode.
void TFormPSFOGL::UpdateActions() {
    if (!model_.IsOn) return;
    const int f = model_.FocusedPanel();
    const bool map = f < 3;
    TCurvPanel* c = FocusedCurve();
    AcZoom_->setEnabled(map);
    AcPan_->setEnabled(map);
    AcUnTr_->setEnabled(map);
    // Maximize and restore are exact opposites, so one of the two is available for the focused
    // panel.
    AcMagnify_->setEnabled(model_.Normal[static_cast<size_t>(f)]);
    AcRestore_->setEnabled(!model_.Normal[static_cast<size_t>(f)]);
    AcTextify_->setEnabled(c != nullptr);
    AcLog_->setEnabled(c && c->Model().ChartMode != cmProfile);
    AcLog_->setChecked(c && c->Model().LogScaleFlg);
    ActNormalize_->setEnabled(c && c->Model().ChartMode == cmAngle);
    // One distribution can speak for the others because Normalize gives the angle distributions of
    // the rings the same normalization.
    const TProbDistrib* d = model_.Entry(AngleEntry(0), 0);
    ActNormalize_->setChecked(d && d->dSetup.normType == ntCosine);
}

// Saves what the focused chart shows. The energy, angle and radial modes look up an entry and show
// it as three pages of text; the profile mode has no such entry and goes through the curve dialog
// instead.
void TFormPSFOGL::Textify() {
    TCurvPanel* c = FocusedCurve();
    if (!c || !model_.AnEngine) return;
    const int r = model_.cRing - 1;
    int e = -1;
    switch (c->Model().ChartMode) {
    case cmEnergy: e = EnergyEntry(r); break;
    case cmAngle: e = AngleEntry(r); break;
    case cmRProfile: e = model_.rdn; break;
    case cmProfile:
        // The two profiles in the curve save dialog.
        curveSave_.crdflg = true;
        // The profiles are lent, not copied here; they stay with the curve model while the dialog
        // runs.
        curveSave_.xCrv = c->Model().Profiles[0].get();
        curveSave_.yCrv = c->Model().Profiles[1].get();
        curveSave_.zCrv = nullptr;
        curveSave_.cLeftSide = false;
        curveSave_.QName = "Prob. Dist.";
        curveSave_.Units = model_.FluenceType == ftEnergy ? "MeV per history/cm2" : "Part. per history/cm2";
        curveSave_.Project = project_;
        RunCurves(*curveForm_);
        return;
    default: return;
    }
    const std::array<const TProbDistrib*, 3> P = {model_.Entry(e, 0), model_.Entry(e, 1), model_.Entry(e, 2)};
    showPD_->SetPages(DistributionPages(model_.AnEngine.get(), P, project_ ? project_->Id : std::string(),
                                        project_ ? project_->Name : std::string(), GetFileVersionString()));
    RunText(*showPD_);
}

// Switches the angle distributions between cosine and density normalization. The first ring
// decides the direction and the rest follow it, so they end up alike even if they differed before.
void TFormPSFOGL::Normalize() {
    if (!model_.AnEngine) return;
    const TProbDistrib* first = model_.Entry(AngleEntry(0), 0);
    const normTypes nt = first && first->dSetup.normType == ntCosine ? ntDensity : ntCosine;
    for (int i = 0; i < model_.Rings(); ++i)
        for (int t = 0; t < 3; ++t) {
            // Each entry takes three consecutive places in Prob1D, so entry 4 has 12, 13 and 14.
            // Places past the end are skipped.
            const size_t k = static_cast<size_t>(3 * AngleEntry(i) + t);
            if (k < model_.AnEngine->Prob1D.size()) model_.AnEngine->Prob1D[k]->ReNormalize(nt);
        }
    for (TCurvPanel* c : curves_) c->Force2Update();
    // The click has already flipped the tick of the checkable action; this sets it again from the
    // data.
    UpdateActions();
}

} // namespace voren::phasespace
