/*
 * Builds the dose evaluation page and keeps its widgets in step with one DoseEvalModel. User
 * events go through Guard into a model call, and most of them end in Refresh, which copies the
 * model's state back into the widgets while their signals are blocked. The model answers through
 * two sets of callbacks, for the layout, the scales, the legend and the busy cursor.
 * RefreshAnalysis fills the page from the current project and CloseAnalysis empties it; between
 * the two, locked_ tells resizeEvent whether the slice images may be fitted. A small read-only
 * dialog for the text report of a dose follows at the end.
 */
#include "evaluation/ui/FormDose3D.h"

#include "dose/PlaneInterp.h"
#include "evaluation/ui/CurvPanel.h"
#include "evaluation/ui/DifLegForm.h"
#include "evaluation/ui/FormDose3DTools.h"
#include "evaluation/ui/GammaPage.h"
#include "geometry/ui/DoseImportDialog.h"
#include "model/ColorLUT.h"
#include "model/Project.h"
#include "model/ui/FileFilters.h"
#include "model/ui/SlotGuard.h"
#include "views/ui/ColorControl.h"
#include "views/ui/FrameGrayWin.h"
#include "views/ui/ViewPanels.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <filesystem>

namespace voren::evaluation {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// `text` (lines apart at "\n") with its lines broken between words to be at
// most `width` pixels wide (a word wider than that alone on its line).
QString WrapToWidth(const QString& text, const QFontMetrics& fm, int width) {
    // Words are added greedily: with a width of 100, words of 40 and a space of 5, two words
    // measure 85 and share a line, while a third would make 130 and starts the next one. Runs of
    // spaces shrink to one, but blank lines stay, and an empty text gives an empty text.
    QStringList out;
    for (const QString& line : text.split('\n')) {
        QString l;
        for (const QString& word : line.split(' ', Qt::SkipEmptyParts)) {
            const QString longer = l.isEmpty() ? word : l + ' ' + word;
            // The test for an empty line keeps a first word that is too wide from putting a blank
            // line above itself.
            if (!l.isEmpty() && fm.horizontalAdvance(longer) > width) {
                out << l;
                l = word;
            } else {
                l = longer;
            }
        }
        out << l;
    }
    return out.join('\n');
}

QFrame* Swatch(QWidget* parent, const char* name, QColor c) {
    auto* f = new QFrame(parent);
    f->setObjectName(name);
    f->setFixedSize(10, 10);
    // Without this the frame would not paint the Window colour that is set in its palette below.
    f->setAutoFillBackground(true);
    QPalette p = f->palette();
    p.setColor(QPalette::Window, c);
    f->setPalette(p);
    return f;
}

QLineEdit* ReadOnly(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setReadOnly(true);
    // The same width as the typed position fields, so both kinds line up in one column of the
    // inspection grid.
    e->setFixedWidth(76);
    return e;
}

} // namespace

// The project is held as a function and asked for at each use, so the page follows whatever
// project is current. The order below matters: the panels come before the model that is built on
// them, and the model before the side bar and the menu, which bind to it.
TFormDose3D::TFormDose3D(std::function<const TProject&()> project, QWidget* parent)
    : QWidget(parent), project_(std::move(project)) {
    setObjectName("FormDose3D");
    setMinimumSize(401, 401);

    // The curve parent's controls.
    cbCurves = new QComboBox(this);
    cbCurves->setObjectName("cbCurves");
    cbCurves->setFixedWidth(170);
    // Filled in the loop below and handed to the curve parent panel, so it has to be complete
    // before Child3 is made.
    views::ChkbList checks{};
    const struct {
        QCheckBox** box;
        QFrame** shape;
        const char *name, *shapeName, *caption, *shortCaption;
        QColor colour;
    } boxes[] = {{&cbRef, &shpblue, "cbRef", "shpblue", "Reference", "Ref.", QColor(0, 0, 255)},
                 {&cbExt, &shpred, "cbExt", "shpred", "External", "Ext.", QColor(255, 0, 0)},
                 {&cbDif, &shpgreen, "cbDif", "shpgreen", "Difference", "Diff.", QColor(0, 128, 0)},
                 {&cbSig, &shpaqua, "cbSig", "shpaqua", "Uncertainties (2\u03c3)", "Unc. (2\u03c3)",
                  QColor(0, 128, 128)}};
    // Each row holds the address of a member pointer, so the assignment through it sets cbRef,
    // shpblue and the others directly. The order of the rows is also the order in which the panel
    // gets the check boxes.
    for (size_t i = 0; i < 4; ++i) {
        *boxes[i].box = new QCheckBox(boxes[i].caption, this);
        (*boxes[i].box)->setObjectName(boxes[i].name);
        *boxes[i].shape = Swatch(this, boxes[i].shapeName, boxes[i].colour);
        checks[i] = {*boxes[i].box, *boxes[i].shape, boxes[i].shortCaption};
    }
    sbMin = new QToolButton(this);
    sbMin->setObjectName("sbMin");
    sbMin->setText("_");
    sbMin->setToolTip("Minimize");
    legend = new QLabel(CurvesLegendText, this);
    legend->setObjectName("legend");
    legend->hide();

    static const char* captions[] = {"AXIAL", "SAGITTAL", "CORONAL", "Curves"};
    // The numbers 0 to 2 are the slice views and 3 is the curves. The same number indexes
    // children_, the model's rectangles, window states and visibility, and for the slices also
    // slices_ and ViewPlanes.
    for (int i = 0; i < 3; ++i) {
        children_[size_t(i)] = new views::TOGLParentPanel(this, i, captions[i]);
        children_[size_t(i)]->setObjectName(QString("Child%1").arg(i));
        slices_[size_t(i)] = new views::TOGLDisplayPanel(children_[size_t(i)], i);
        slices_[size_t(i)]->setObjectName(QString("SlicePanel%1").arg(i));
    }
    children_[3] = new views::TOGLParentPanel(this, 3, captions[3], cbCurves, &checks, sbMin, nullptr, nullptr,
                                              legend);
    children_[3]->setObjectName("Child3");
    curves_ = new TCurvPanel(children_[3], 3);
    curves_->setObjectName("CurvPanel");

    sbUp = new QToolButton(this);
    sbUp->setObjectName("sbUp");
    sbUp->setText("^");
    sbUp->setToolTip("Show the curves");
    sbUp->hide();

    // These callbacks use model_, which is still null until make_unique returns, so the model must
    // not call them from its own constructor.
    DoseViewsHost vh;
    vh.LayoutChanged = [this] { ApplyLayout(); };
    vh.ParentFocus = [this](int32_t c, bool f) {
        // A view number outside 0 to 3 is ignored instead of indexing past the four children.
        if (c >= 0 && c < 4) children_[size_t(c)]->DoFocus(f);
    };
    vh.FitImage = [this](int32_t c) { FitImage(c); };
    vh.PlaceScales = [this](int32_t c) { PlaceScales(c); };
    vh.PopupMenu = [this](int32_t, int32_t x, int32_t y) {
        // The enabled states are taken from the model just before the menu opens, so it can't show
        // those of an earlier moment. popup takes screen coordinates, so x and y have to be such.
        UpdateActions();
        PopupMenu1->popup(QPoint(x, y));
    };
    DoseEvalHost eh;
    // Qt keeps override cursors on a stack: each Busy(true) needs its own Busy(false), or the wait
    // cursor stays over the whole application.
    eh.Busy = [](bool on) {
        if (on) QApplication::setOverrideCursor(Qt::WaitCursor);
        else QApplication::restoreOverrideCursor();
    };
    eh.LegendChanged = [this] { SyncLegend(); };
    eh.ScaleChanged = [this] { SyncScale(); };
    model_ = std::make_unique<DoseEvalModel>(
        std::array<views::ISlicePanel*, 3>{slices_[0], slices_[1], slices_[2]}, curves_, std::move(vh),
        std::move(eh));
    for (int i = 0; i < 4; ++i)
        children_[size_t(i)]->OnMouseAction = [this](const VORENMessage& m) {
            // A click or drag in a view can change the position, the dose values and the
            // selection, so the texts are refreshed after each message.
            Guard([&] {
                model_->Views.MouseActionMsg(m);
                Refresh();
            });
        };
    for (auto* s : slices_)
        s->Core().CursorHook = [s](views::PanelCursor k) {
            // Only the zoom tool has its cursor set here; any other kind falls back to the
            // inherited cursor. The pan cursor is set by the AcPan action itself.
            if (k == views::PanelCursor::Zoom) s->setCursor(views::ZoomCursor());
            else s->unsetCursor();
        };

    // Only a starting place. PlaceScales moves the bar onto a view later and keeps the size of 55
    // by 200 pixels.
    doseScale_ = new views::TColorControl(this, TRect{300, 20, 355, 220}, true);
    doseScale_->setObjectName("doseScale");
    doseScale_->Model().OnMouseAction = [this](const VORENMessage& m) {
        // Unlike the views' messages, these are passed on with no Refresh after them.
        Guard([&] { model_->Views.MouseActionMsg(m); });
    };
    doseScale_->setVisible(false);
    legend_ = new TFormDifLeg(this);
    legend_->hide();

    BuildSideBar();
    BuildMenu();

    // Connected after the widgets are built. Refresh sets this index too, but under a signal
    // blocker, so only a choice by the user or an outside call gets here.
    connect(cbCurves, &QComboBox::currentIndexChanged, this, [this](int i) {
        Guard([&] {
            model_->CurvesChange(i);
            Refresh();
        });
    });
    connect(cbRef, &QCheckBox::toggled, this, [this](bool on) { Guard([&] { model_->ShowRef(on); }); });
    connect(cbExt, &QCheckBox::toggled, this, [this](bool on) { Guard([&] { model_->ShowExt(on); }); });
    connect(cbDif, &QCheckBox::toggled, this, [this](bool on) { Guard([&] { model_->ShowDif(on); }); });
    connect(cbSig, &QCheckBox::toggled, this, [this](bool on) { Guard([&] { model_->ShowSig(on); }); });
    connect(sbMin, &QToolButton::clicked, this, [this] {
        Guard([&] {
            model_->Views.MinimizeCurves();
            Refresh();
        });
    });
    connect(sbUp, &QToolButton::clicked, this, [this] {
        Guard([&] {
            model_->Views.RestoreCurves();
            Refresh();
        });
    });

    // Other messages of the default manager are dropped here. The subscription captures this,
    // which is why the destructor resets it.
    sub_ = MessageManager::Default().Subscribe([this](const VORENMessage& m) {
        if (m.MsgCode == msg::StructureVisibilityChanged) Guard([&] { model_->OnStructureVisibilityMsg(m); });
    });
    // The filter sits on the application because a wheel event goes to the innermost widget under
    // the pointer and might never reach this page.
    qApp->installEventFilter(this);
    // From here on resizeEvent may fit the slice images; FitImage still does nothing as long as
    // there is no CT.
    locked_ = false;
    Refresh();
}

// The event filter and the subscription go first, so neither can enter the model while it is
// cleaned up. CleanUp runs here because the panels the model points to are still alive: Qt deletes
// the child widgets only after this body and the members are done.
TFormDose3D::~TFormDose3D() {
    qApp->removeEventFilter(this);
    sub_.Reset();
    if (model_) model_->CleanUp();
}

// The common way from this class's slots and callbacks to model::SlotGuard, so its handling
// applies to them alike.
void TFormDose3D::Guard(const std::function<void()>& f) {
    model::SlotGuard([&] { f(); });
}

// Wraps the work so that Refresh follows it; the functions passed in need not refresh by
// themselves. If the work throws, Refresh is skipped. The name is the key by which UpdateActions
// finds the action again.
QAction* TFormDose3D::AddAction(const QString& name, const QString& caption, std::function<void()> run) {
    return actions_.Add(this, name, caption, [this, run = std::move(run)] {
        Guard([&] {
            run();
            Refresh();
        });
    });
}

QAction* TFormDose3D::Action(const QString& name) const {
    return actions_.Find(name);
}

// Needs model_ to exist, since the gamma page binds to it. The actions are made first because the
// buttons further down are built from them.
void TFormDose3D::BuildSideBar() {
    PanelMenu = new QScrollArea(this);
    PanelMenu->setObjectName("PanelMenu");
    PanelMenu->setWidgetResizable(true);
    PanelMenu->setFrameShape(QFrame::NoFrame);
    PanelMenu->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made without a parent: setWidget below hands it to the scroll area, which then owns and
    // deletes it.
    sideContent_ = new QWidget;
    auto* v = new QVBoxLayout(sideContent_);
    v->setContentsMargins(2, 2, 2, 2);
    PanelMenu->setWidget(sideContent_);
    sbCollapseLat = new QToolButton(this);
    sbCollapseLat->setObjectName("sbCollapseLat");
    sbCollapseLat->setArrowType(Qt::RightArrow);
    connect(sbCollapseLat, &QToolButton::clicked, this, [this] {
        Guard([&] {
            model_->Views.ToggleSideBar();
            Refresh();
        });
    });

    auto* ActLoadDose = AddAction("ActLoadDose", "VOREN project", [this] { LoadProjectDose(); });
    auto* ActLoadDICOM = AddAction("ActLoadDICOM", "DICOM file", [this] { LoadDicomDose(); });
    // The flag is cleared before the conversion, so it is already false for anything the
    // conversion causes to be redrawn. Curve() may be null, in which case only the dose is
    // converted.
    auto* ActGy = AddAction("ActGy", "Dose in Gy", [this] {
        if (auto* c = model_->Views.Curve()) c->Fields().DVHUpdatedFlg = false;
        model_->ConvertDoseToGy(project_());
    });
    auto* ActNorm = AddAction("ActNorm", "Apply", [this] { model_->Normalize(cbNorm->currentIndex()); });
    // The order is sagittal, axial, coronal, like the rows X, Y, Z of the fields. It differs from
    // the order of the views, where axial is 0 and sagittal is 1.
    auto* ActInspect = AddAction("ActInspect", "Apply", [this] {
        model_->InspectAt(edSag->text().toStdString(), edAx->text().toStdString(), edCor->text().toStdString());
    });
    auto* ActMaxGo = AddAction("ActMaxGo", "Max. dose difference", [this] { model_->MaxGo(); });
    auto* ActMinGo = AddAction("ActMinGo", "Min. dose difference", [this] { model_->MinGo(); });
    auto* ActRegion = AddAction("ActRegion", "Apply", [this] { model_->ApplyRegion(); });

    // "Dose": external doses, calibration and normalisation.
    cpDose = new QGroupBox("Dose", sideContent_);
    cpDose->setObjectName("cpDose");
    auto* g = new QGridLayout(cpDose);
    g->addWidget(new QLabel("Load external dose from:"), 0, 0, 1, 2);
    g->addWidget(model::ActionButton(cpDose, ActLoadDose, "btVOREN"), 1, 0);
    g->addWidget(model::ActionButton(cpDose, ActLoadDICOM, "btTPS"), 1, 1);
    stExt = new QLabel("(None)", cpDose);
    stExt->setObjectName("stExt");
    // The Dose Type of a DICOM dose under its name.
    stExtType = new QLabel(cpDose);
    stExtType->setObjectName("stExtType");
    // The doses shown that are outdated, and what to do.
    lbOutdated = new QLabel(cpDose);
    lbOutdated->setObjectName("lbOutdated");
    lbOutdated->setStyleSheet("color: #ff5050; font-weight: bold;");
    lbOutdated->setVisible(false);
    auto* names = new QVBoxLayout;
    names->setSpacing(0);
    names->addWidget(stExt);
    names->addWidget(stExtType);
    names->addWidget(lbOutdated);
    g->addLayout(names, 2, 0, 1, 2);
    auto* cal = new QGroupBox("Calibration", cpDose);
    cal->setObjectName("gbCalibration");
    auto* cg = new QGridLayout(cal);
    cg->addWidget(new QLabel("MU:"), 0, 0);
    edMU = new QLineEdit(cal);
    edMU->setObjectName("edMU");
    // Shown only: Refresh fills it from the model, while the fractions below can be typed.
    edMU->setReadOnly(true);
    cg->addWidget(edMU, 0, 1);
    cg->addWidget(new QLabel("Fractions:"), 1, 0);
    edFractions = new QLineEdit(cal);
    edFractions->setObjectName("edFractions");
    cg->addWidget(edFractions, 1, 1);
    cg->addWidget(model::ActionButton(cal, ActGy, "btGy"), 2, 0, 1, 2);
    g->addWidget(cal, 3, 0, 1, 2);
    g->addWidget(new QLabel("Normalize:"), 4, 0, 1, 2);
    cbNorm = new QComboBox(cpDose);
    cbNorm->setObjectName("cbNorm");
    // The position of an entry is what Normalize receives and what the model's cbNorm holds, so
    // entries can't be reordered or inserted without changing the model as well.
    cbNorm->addItems({"None", "To common maximum", "At planes intersection"});
    g->addWidget(cbNorm, 5, 0);
    g->addWidget(model::ActionButton(cpDose, ActNorm, "btNorm"), 5, 1);
    v->addWidget(cpDose);
    // textEdited comes from typing and not from setText. The model thus has each keystroke at
    // once, and Refresh finds both texts equal and leaves the field alone.
    connect(edFractions, &QLineEdit::textEdited, this, [this](const QString& t) { model_->edFractions = t.toStdString(); });

    // "Blending": display mode and blend weight.
    cpBlend = new QGroupBox("Blending", sideContent_);
    cpBlend->setObjectName("cpBlend");
    auto* b = new QGridLayout(cpBlend);
    rbBlend = new QRadioButton("Blended", cpBlend);
    rbBlend->setObjectName("rbBlend");
    rbSubs = new QRadioButton("Difference", cpBlend);
    rbSubs->setObjectName("rbSubs");
    rbGamma = new QRadioButton("Gamma index", cpBlend);
    rbGamma->setObjectName("rbGamma");
    // Starts disabled, and UpdateActions itself does not change that. Refresh checks the button
    // when the model is in gamma mode.
    rbGamma->setEnabled(false);
    auto* modes = new QButtonGroup(cpBlend);
    modes->addButton(rbBlend);
    modes->addButton(rbSubs);
    modes->addButton(rbGamma);
    auto* modeCol = new QVBoxLayout;
    modeCol->addWidget(rbBlend);
    modeCol->addWidget(rbSubs);
    modeCol->addWidget(rbGamma);
    b->addLayout(modeCol, 0, 0, 1, 3);
    lbProj = new QLabel("Monte Carlo", cpBlend);
    lbProj->setObjectName("lbProj");
    lbIRef = new QLabel("100%", cpBlend);
    lbIRef->setObjectName("lbIRef");
    lbeProj = new QLabel("External", cpBlend);
    lbeProj->setObjectName("lbeProj");
    lbIExt = new QLabel("0%", cpBlend);
    lbIExt->setObjectName("lbIExt");
    b->addWidget(lbProj, 1, 0);
    b->addWidget(lbIRef, 2, 0);
    b->addWidget(lbeProj, 1, 2, Qt::AlignRight);
    b->addWidget(lbIExt, 2, 2, Qt::AlignRight);
    tbIntensity = new QSlider(Qt::Horizontal, cpBlend);
    tbIntensity->setObjectName("tbIntensity");
    tbIntensity->setRange(0, 100);
    // The full weight on the left-hand dose, in agreement with the labels' starting texts of 100%
    // and 0%. It is set before the slider is connected, so the model isn't called during
    // construction.
    tbIntensity->setValue(100);
    b->addWidget(tbIntensity, 3, 0, 1, 3);
    btEq = new QPushButton("Equalize", cpBlend);
    btEq->setObjectName("btEq");
    b->addWidget(btEq, 4, 0);
    cbCoarse = new QCheckBox("Coarse", cpBlend);
    cbCoarse->setObjectName("cbCoarse");
    b->addWidget(cbCoarse, 4, 2);
    v->addWidget(cpBlend);
    // A change of mode sends toggled twice, once from the button that goes off and once from the
    // one that goes on. Only the latter may set the mode, hence the test of on.
    connect(rbBlend, &QRadioButton::toggled, this, [this](bool on) {
        if (on) Guard([&] {
                model_->SetBlend();
                Refresh();
            });
    });
    connect(rbSubs, &QRadioButton::toggled, this, [this](bool on) {
        if (on) Guard([&] {
                model_->SetDifference();
                // The dose scale, and the legend if it is shown, go to the axial view.
                PlaceScales(0);
                Refresh();
            });
    });
    connect(tbIntensity, &QSlider::valueChanged, this, [this](int p) {
        Guard([&] {
            // Refresh then writes the weight the model kept back into the slider and the percent
            // labels. The slider's signals are blocked there, so this slot does not call itself.
            model_->SetIntensity(p);
            Refresh();
        });
    });
    connect(btEq, &QPushButton::clicked, this, [this] {
        Guard([&] {
            model_->Equalize();
            Refresh();
        });
    });
    connect(cbCoarse, &QCheckBox::toggled, this, [this](bool on) {
        Guard([&] {
            model_->SetCoarse(on);
            Refresh();
        });
    });

    // Inspection: typed positions, values at the cursor, extreme differences, region.
    cpInspect = new QGroupBox("Dose inspection", sideContent_);
    cpInspect->setObjectName("cpInspect");
    auto* ig = new QGridLayout(cpInspect);
    ig->setHorizontalSpacing(4);
    ig->setContentsMargins(6, 6, 6, 6);
    // Adds one row of label, field and unit to the inspection grid and returns the field, which
    // Refresh fills with the current position.
    const auto posEdit = [&](const char* label, const char* name, int row) {
        ig->addWidget(new QLabel(label), row, 0);
        auto* e = new QLineEdit(cpInspect);
        e->setObjectName(name);
        e->setFixedWidth(76);
        ig->addWidget(e, row, 1);
        ig->addWidget(new QLabel("cm"), row, 2);
        return e;
    };
    edSag = posEdit("X (sagittal):", "edSag", 0);
    edAx = posEdit("Y (axial):", "edAx", 1);
    edCor = posEdit("Z (coronal):", "edCor", 2);
    ig->addWidget(model::ActionButton(cpInspect, ActInspect, "btInspect"), 3, 1);
    // Like posEdit, but for a value that can't be typed and whose unit label changes. The unit
    // counts from 0 while the object name counts from 1: unit 0 is stUnits[0], named "stUnits1".
    // Refresh writes the units by the same index.
    const auto valueRow = [&](const char* label, const char* name, int row, int unit) {
        ig->addWidget(new QLabel(label), row, 0);
        auto* e = ReadOnly(cpInspect, name);
        ig->addWidget(e, row, 1);
        stUnits[size_t(unit)] = new QLabel("eV/g", cpInspect);
        stUnits[size_t(unit)]->setObjectName(QString("stUnits%1").arg(unit + 1));
        ig->addWidget(stUnits[size_t(unit)], row, 2);
        return e;
    };
    edDose = valueRow("Monte Carlo:", "edDose", 4, 0);
    edDoseSig = valueRow("Unc. (2\u03c3):", "edDoseSig", 5, 1);
    edeDose = valueRow("External:", "edeDose", 6, 2);
    edDosDif = valueRow("Difference:", "edDosDif", 7, 3);
    // The extreme differences: each button on its own row, its value and unit
    // below it in the columns of the others, so the unit column has the room
    // of its longest unit ("Gy (not calibrated)") beside the short labels.
    ig->addWidget(model::ActionButton(cpInspect, ActMaxGo, "btMaxGo"), 8, 0, 1, 3, Qt::AlignLeft);
    edMax = ReadOnly(cpInspect, "edMax");
    ig->addWidget(edMax, 9, 1);
    stUnits[4] = new QLabel("eV/g", cpInspect);
    stUnits[4]->setObjectName("stUnits5");
    ig->addWidget(stUnits[4], 9, 2);
    ig->addWidget(model::ActionButton(cpInspect, ActMinGo, "btMinGo"), 10, 0, 1, 3, Qt::AlignLeft);
    edMin = ReadOnly(cpInspect, "edMin");
    ig->addWidget(edMin, 11, 1);
    stUnits[5] = new QLabel("eV/g", cpInspect);
    stUnits[5]->setObjectName("stUnits6");
    ig->addWidget(stUnits[5], 11, 2);
    // Runs after all six labels exist, as the loop would otherwise meet null pointers. It keeps
    // the column from shrinking under a short unit.
    for (QLabel* u : stUnits) u->setMinimumWidth(34);
    ig->setColumnStretch(2, 1);
    ig->addWidget(new QLabel("Restrict the analysis to:"), 12, 0, 1, 3);
    cbGRegion = new QComboBox(cpInspect);
    cbGRegion->setObjectName("cbGRegion");
    ig->addWidget(cbGRegion, 13, 0);
    ig->addWidget(model::ActionButton(cpInspect, ActRegion, "btRegion"), 13, 1);
    v->addWidget(cpInspect);
    connect(cbGRegion, &QComboBox::currentIndexChanged, this, [this](int i) {
        Guard([&] {
            // A choice only passes its index to the model; the Apply button beside the list calls
            // ApplyRegion as a step of its own.
            model_->SetRegionItem(i);
            Refresh();
        });
    });
    // The gamma page, the exports, the shift of the external dose and the
    // denoising take their places below.
    gammaPage_ = new TGammaPage(*model_, project_, sideContent_);
    // Refresh also calls the gamma page's Refresh, so the page may use this hook after an action
    // but never from within its own Refresh, or the two would call each other without end.
    gammaPage_->FormRefresh = [this] { Refresh(); };
    // The other direction: the model can start the gamma calculation without knowing the page. The
    // hook reads gammaPage_ when it is called, so the page has to exist by then.
    model_->GammaRegionHook = [this] { gammaPage_->Model().ActGammaExecute(); };
    v->addWidget(gammaPage_);
    BuildTools(sideContent_, v);

    FrameGrayControl = new views::TFrameGrayWin(sideContent_);
    FrameGrayControl->setObjectName("FrameGrayControl");
    FrameGrayControl->SetOnMouseAction([this](const VORENMessage& m) {
        Guard([&] { model_->Views.MouseActionMsg(m); });
    });
    v->addWidget(FrameGrayControl);
    // Takes up the spare height, so the groups stay at the top at their natural size.
    v->addStretch(1);
}

void TFormDose3D::BuildMenu() {
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    // The menu's functions keep this reference, so model_ must not be replaced by another object
    // once the menu is built.
    auto& vm = model_->Views;
    PopupMenu1->addAction(AddAction("AcMagnify", "Maximize", [&vm] { vm.MaximizeChild(vm.GetSelected()); }));
    PopupMenu1->addAction(AddAction("AcRestore", "Restore", [&vm] { vm.RestoreAnyChild(); }));
    PopupMenu1->addSeparator();
    PopupMenu1->addAction(AddAction("AcZoom", "Activate zoom", [this, &vm] {
        vm.SetZoomTool();
        // With the curves selected, which is view 3, the cursor goes to slice panel 2, as the
        // curve view has no slice panel.
        if (auto* s = SlicePanel(std::min(vm.GetSelected(), 2))) s->setCursor(views::ZoomCursor());
    }));
    PopupMenu1->addAction(AddAction("AcPan", "Activate Pan", [this, &vm] {
        vm.SetPanTool();
        if (auto* s = SlicePanel(std::min(vm.GetSelected(), 2))) s->setCursor(Qt::SizeAllCursor);
    }));
    PopupMenu1->addAction(AddAction("AcUnTr", "Reset image", [&vm] { vm.ResetImage(); }));
    PopupMenu1->addSeparator();
    // The new state is the opposite of the model's and not the tick Qt has just toggled. The
    // Refresh after the action sets the tick from the model, so the two agree even if the model
    // declines.
    auto* show = AddAction("ActShowColor", "Show dose scale", [this] { model_->ShowDoseScale(!model_->Scale.Visible); });
    show->setCheckable(true);
    PopupMenu1->addAction(show);
    auto* dif = AddAction("ActDifColor", "Show difference color scale",
                          [this] { model_->ShowDifferenceLegend(!model_->Legend.Visible); });
    dif->setCheckable(true);
    PopupMenu1->addAction(dif);
    PopupMenu1->addSeparator();
    AddPlaneExports();
    PopupMenu1->addSeparator();
    PopupMenu1->addAction(AddAction("ActDVH", "Cumulative DVHs", [this] { model_->ToggleDVHMode(); }));
    PopupMenu1->addSeparator();
    AddProfileExports();
}

// Asks the model's Can functions anew on each call; nothing is remembered between calls. While the
// model is not on, all actions are simply disabled and those questions are not asked.
void TFormDose3D::UpdateActions() {
    if (!model_->IsON()) {
        for (QAction* a : actions_.All()) a->setEnabled(false);
        return;
    }
    const DoseEvalModel& m = *model_;
    // A name that was never added is skipped, so the list below may hold more names than there are
    // actions.
    const auto set = [this](const char* n, bool on) {
        if (QAction* a = Action(n)) a->setEnabled(on);
    };
    set("ActLoadDose", m.CanLoadDose());
    set("ActLoadDICOM", m.CanLoadDICOM());
    set("ActGy", m.CanGy());
    set("ActNorm", m.CanNorm());
    set("ActInspect", m.CanInspect());
    set("ActMaxGo", m.CanMaxGo());
    set("ActMinGo", m.CanMinGo());
    set("ActRegion", m.CanRegion());
    set("AcMagnify", m.Views.CanMagnify());
    set("AcRestore", m.Views.CanRestore());
    set("AcZoom", true);
    set("AcPan", true);
    set("AcUnTr", true);
    set("ActShowColor", m.CanShowColor());
    set("ActDifColor", m.CanDifColor());
    set("ActDVH", m.CanDVH());
    // These three use the found action without a null test, so BuildMenu must have added them
    // before the model can be on.
    Action("ActShowColor")->setChecked(m.Scale.Visible);
    Action("ActDifColor")->setChecked(m.Legend.Visible);
    Action("ActDVH")->setText(Q(m.DVHCaption()));
    cbNorm->setEnabled(m.CanNorm());
    rbSubs->setEnabled(m.CanDiff());
    cpBlend->setEnabled(true);
    tbIntensity->setEnabled(m.BlendPanelEnabled());
    btEq->setEnabled(m.BlendPanelEnabled());
    cbRef->setEnabled(m.CanShowRef());
    cbExt->setEnabled(m.CanShowExt());
    cbDif->setEnabled(m.CanShowDif());
    cbGRegion->setEnabled(m.Ext() && m.flgStr);
    UpdateToolActions();
}

// Goes one way only, from the model to the widgets, and can be called at any time and repeatedly.
// Before the model exists it does nothing.
void TFormDose3D::Refresh() {
    if (!model_) return;
    const DoseEvalModel& m = *model_;
    {
        // Setting an index, a check mark or a value emits the same signals as the user's hand.
        // Unblocked, they would run the slots, which change the model and call Refresh again. The
        // blockers last until the closing brace of this block.
        const QSignalBlocker b1(cbCurves), b2(cbRef), b3(cbExt), b4(cbDif), b5(cbSig), b6(cbNorm), b7(rbBlend),
            b8(rbSubs), b9(tbIntensity), b10(cbCoarse), b11(cbGRegion), b12(edFractions);
        if (cbCurves->count() != int(m.cbCurvesItems.size())) {
            cbCurves->clear();
            for (const auto& s : m.cbCurvesItems) cbCurves->addItem(Q(s));
        }
        // Set after any refill, because clear() drops the current index to -1.
        cbCurves->setCurrentIndex(m.cbCurves);
        cbRef->setChecked(m.cbRef);
        cbExt->setChecked(m.cbExt);
        cbDif->setChecked(m.cbDif);
        cbSig->setChecked(m.cbSig);
        // The profile check boxes and the legend label exclude each other: either the boxes and
        // their swatches are visible or the label is.
        for (QWidget* w : std::initializer_list<QWidget*>{cbRef, cbExt, cbDif, cbSig, shpblue, shpred, shpgreen,
                                                          shpaqua})
            w->setVisible(m.ProfileControls);
        legend->setVisible(!m.ProfileControls);
        stExt->setText(Q(m.stExt));
        stExt->setToolTip(Q(m.stExt));
        stExtType->setText(Q(m.stExtType));
        stExtType->setVisible(!m.stExtType.empty());
        // In lines as wide as the side bar (broken here: a label that wraps
        // itself makes the scroll area squeeze the groups below it).
        const QString outdated =
            WrapToWidth(Q(m.lbOutdated), lbOutdated->fontMetrics(), std::max(sideContent_->width() - 40, 160));
        // Refresh runs on each mouse action, so the label and the layout are touched only on a
        // change. isHidden is used because isVisible would also be false while the page itself is
        // not on screen. The wrap width is the side bar's less 40, but at least 160: 300 gives
        // 260, 180 gives 160.
        if (outdated != lbOutdated->text() || lbOutdated->isHidden() != m.lbOutdated.empty()) {
            lbOutdated->setText(outdated);
            lbOutdated->setVisible(!m.lbOutdated.empty());
            // The side bar's height for its width is kept by its layout: asked anew.
            sideContent_->layout()->invalidate();
        }
        edMU->setText(Q(m.edMU));
        // setText would move the text cursor to the end, which would disturb typing in the middle
        // of the number, so equal texts are left alone.
        if (edFractions->text().toStdString() != m.edFractions) edFractions->setText(Q(m.edFractions));
        cbNorm->setCurrentIndex(m.cbNorm);
        // In an exclusive group the checked button can't be unchecked directly. On a change from
        // blending to difference the first line has no effect, and checking rbSubs is what
        // releases rbBlend.
        rbBlend->setChecked(m.DoseCompMode == views::dcmBlend);
        rbSubs->setChecked(m.DoseCompMode == views::dcmSubstract);
        rbGamma->setChecked(m.DoseCompMode == views::dcmGamma);
        tbIntensity->setValue(m.tbIntensity);
        lbIRef->setText(Q(m.lbIRef));
        lbIExt->setText(Q(m.lbIExt));
        lbProj->setText(Q(m.lbProj));
        lbeProj->setText(Q(m.lbeProj));
        cbCoarse->setChecked(m.cbCoarse);
        edSag->setText(Q(m.Views.edSag));
        edAx->setText(Q(m.Views.edAx));
        edCor->setText(Q(m.Views.edCor));
        edDose->setText(Q(m.Views.edDose));
        edDoseSig->setText(Q(m.Views.edDoseSig));
        edeDose->setText(Q(m.Views.edeDose));
        edDosDif->setText(Q(m.Views.edDosDif));
        // The stored extremes are shown only while the matching button can be used, so an old
        // value does not stay in the field.
        edMax->setText(Q(m.CanMaxGo() ? m.edMax : "N/A"));
        edMin->setText(Q(m.CanMinGo() ? m.edMin : "N/A"));
        if (cbGRegion->count() != int(m.cbGRegionItems.size())) {
            cbGRegion->clear();
            for (const auto& s : m.cbGRegionItems) cbGRegion->addItem(Q(s));
        }
        cbGRegion->setCurrentIndex(m.cbGRegion);
        // Monte Carlo, its uncertainty, external, difference, the extreme differences.
        const std::string units[6] = {m.UnitsLabel(),    m.UnitsLabel(),    m.ExtUnitsLabel(),
                                      m.DifUnitsLabel(), m.DifUnitsLabel(), m.DifUnitsLabel()};
        for (size_t i = 0; i < stUnits.size(); ++i) {
            stUnits[i]->setText(Q(units[i]));
            // The tool tip repeats the unit in case the narrow column cuts it off.
            stUnits[i]->setToolTip(Q(units[i]));
        }
    }
    // The arrow points the way the side bar will move: right to collapse it when wide, left to
    // open it again.
    sbCollapseLat->setArrowType(m.Views.SIZESIDEBAR == SideBarWide ? Qt::RightArrow : Qt::LeftArrow);
    RefreshTools();
    UpdateActions();
    if (gammaPage_) gammaPage_->Refresh();
}

// Copies the rectangles already computed by the model's Views into the widgets. It computes no
// layout itself; a change of size needs ReLocateChildren, which leads back here through
// LayoutChanged.
void TFormDose3D::ApplyLayout() {
    const auto& v = model_->Views;
    for (int i = 0; i < 4; ++i) {
        const ChildRect& r = v.Current[size_t(i)];
        children_[size_t(i)]->setGeometry(r.L, r.T, r.W, r.H);
        children_[size_t(i)]->setVisible(v.Visible[size_t(i)]);
        // A view that isn't in its restored state is put above its siblings, as their rectangles
        // may overlap it.
        if (!v.WinStates[size_t(i)].Restored) children_[size_t(i)]->raise();
    }
    const int side = v.SIZESIDEBAR;
    // The button takes the first 12 pixels of the side bar's width and the panel the rest. In a
    // page 1000 wide with a side of 260 the button starts at 740 and the panel at 752, 248 wide.
    sbCollapseLat->setGeometry(width() - side, 0, 12, 24);
    sbCollapseLat->raise();
    PanelMenu->setGeometry(width() - side + 12, 0, std::max(0, side - 12), height());
    PanelMenu->setVisible(side > SideBarNarrow);
    sbUp->setGeometry(0, height() - BottomBarMin, std::max(0, width() - side), BottomBarMin);
    // The button that brings the curves back needs both a bottom bar with some height and a dose.
    sbUp->setVisible(v.SIZEBOTBAR > 0 && v.Src.flgDose);
    // Raising a child above may have covered the scale, so it is brought to the front again.
    if (doseScale_->isVisible()) doseScale_->raise();
}

void TFormDose3D::FitImage(int child) {
    const TCTVolume* ct = model_->CT();
    if (!ct || child < 0 || child > 2) return;
    auto* p = slices_[size_t(child)];
    auto* parent = children_[size_t(child)];
    // Leaves room for the frame and for the panel's top margin. In a very small window the
    // difference would be negative, so it stops at 0.
    const int w = std::max(0, parent->width() - 2), h = std::max(0, parent->height() - p->TopMargin() - 1);
    p->Core().SetClientSize(w, h);
    double L = 0, T = 0, W = 0, H = 0;
    // The extents are voxel count times voxel size, so the image keeps its true proportions when
    // the voxels are not cubes: 200 voxels of 0.25 are as long as 100 voxels of 0.5. The plane's
    // axis decides which two extents are used.
    FitPlaneToBox(L, T, W, H, w, h, ct->SizeX * ct->resX, ct->SizeY * ct->resY, ct->SizeZ * ct->resZ,
                  model_->Views.ViewPlanes[size_t(child)].Axis, true);
    p->SetImageViewPort(L, T, W, H);
    p->update();
}

void TFormDose3D::PlaceScales(int child) {
    if (child < 0 || child > 2) return;
    const QRect r = children_[size_t(child)]->geometry();
    // Along the right edge of the view: with a right edge at 799 and a top at 0 the bar covers 739
    // to 794 across and 20 to 220 down.
    doseScale_->Relocate(TRect{r.right() - 60, r.top() + 20, r.right() - 5, r.top() + 220});
    if (doseScale_->isVisible()) doseScale_->raise();
    const int sel = model_->Views.GetSelected();
    if (legend_->isVisible()) {
        // This asks for the selected view and not for the child passed in. While the curves are
        // selected the legend is hidden instead of moved.
        if (sel < 3) {
            auto* p = slices_[size_t(child)];
            // The legend is placed in screen coordinates, unlike the dose scale, which lies inside
            // this page.
            const QPoint g = p->mapToGlobal(QPoint(p->width() - legend_->width() - 5, 5));
            legend_->Relocate(g);
        } else {
            legend_->hide();
        }
    }
}

void TFormDose3D::SyncLegend() {
    const LegendState& L = model_->Legend;
    if (!L.Visible) {
        legend_->hide();
        return;
    }
    legend_->Model().DoseUnits = L.Units;
    const TDosVolume* v = L.Volume;
    // Without a volume the legend gets a null pointer together with a count of 0, so the two
    // always agree.
    legend_->SetDifMinMax(v ? v->dose() : nullptr, v ? v->VoxelCount() : 0, L.ColMin, L.ColMax, L.PMin, L.PMax);
    // A legend shown while the page is hidden would stand alone on the screen. The placing comes
    // after show because PlaceScales moves only a visible legend.
    if (isVisible()) legend_->show();
    PlaceScales(0);
}

void TFormDose3D::SyncScale() {
    const DoseScaleState& s = model_->Scale;
    if (YellowLUT) {
        // Gray and Green are kept opposite, so exactly one of the two ramps is on. The table is
        // handed over again after the change so that the scale works with the new flags.
        YellowLUT->Gray = s.GrayRamp;
        YellowLUT->Green = !s.GrayRamp;
        doseScale_->ChangeLUT(YellowLUT);
    }
    doseScale_->SetUserRange(s.Min, s.Max, s.Unit);
    doseScale_->SetUserWindow(s.WinLow, s.WinHigh);
    doseScale_->setVisible(s.Visible);
    if (s.Visible) {
        // With the curves selected, view 3, the scale goes to the coronal view.
        PlaceScales(std::min(model_->Views.GetSelected(), 2));
        doseScale_->raise();
    }
    doseScale_->update();
}

// Loads the current project's dose into the page and returns whether the model accepted it; the
// result stays false if the work ends early. The page is locked meanwhile, so a resize can't fit
// images to a volume that is just being replaced.
bool TFormDose3D::RefreshAnalysis() {
    bool ok = false;
    Guard([&] {
        locked_ = true;
        // The model lays out its views from these sizes, so they are set before it starts.
        model_->Views.ClientW = width();
        model_->Views.ClientH = height();
        model_->DoseThr = 0.7;
        const TProject& project = project_();
        // The slices get a pointer and no copy, so the project must stay alive as long as they
        // show it.
        for (auto* s : slices_) s->Slice().Project = &project;
        ok = model_->RefreshAnalysis(project);
        gammaPage_->Model().ReInit();
        if (ok && FrameGrayControl && model_->CT()) {
            FrameGrayControl->Init(const_cast<TCTVolume*>(model_->CT()), 200);
        }
        // Unlocked before the layout is redone. The images are fitted after ReLocateChildren,
        // because FitImage reads the new sizes of the child panels.
        locked_ = false;
        model_->Views.ReLocateChildren();
        for (int i = 0; i < 3; ++i) FitImage(i);
        Refresh();
    });
    return ok;
}

void TFormDose3D::RefreshProject() {
    // Only closes the present analysis; the page stays empty until RefreshAnalysis is called.
    CloseAnalysis();
}

void TFormDose3D::CloseAnalysis() {
    Guard([&] {
        // The gray control was given the CT itself, so it lets go before CleanUp. IsON also has to
        // be asked first, while the model still has its state.
        if (model_->IsON() && FrameGrayControl) FrameGrayControl->Clear();
        model_->CleanUp();
        // Stays locked until the next RefreshAnalysis, so resizing an empty page only moves its
        // panels.
        locked_ = true;
        Refresh();
    });
}

void TFormDose3D::ChangeColorNotify() {
    if (!model_->IsON()) return;
    for (auto* s : slices_) {
        // maprefresh() returns a reference to the flag. It is set before update so that the coming
        // paint already finds it.
        s->maprefresh() = true;
        s->update();
    }
}

void TFormDose3D::LoadProjectDose() {
    std::string file;
    // A ChooseProject that has been set takes the place of the file dialog. Either way false means
    // cancelled, and nothing is loaded; the dialog reports a cancel as an empty name.
    const auto choose = ChooseProject ? ChooseProject : [this](std::string& f) {
        const QString s = QFileDialog::getOpenFileName(this, ProjectTitle, model::StartFolder(),
                                                       model::QtFilter(ProjectFilter));
        f = s.toStdString();
        return !s.isEmpty();
    };
    if (!choose(file)) return;
    model_->LoadExternalProject(file);
}

void TFormDose3D::LoadDicomDose() {
    const TCTVolume* ct = model_->CT();
    // The import needs the CT to build the dose on, so without one the user isn't even asked for a
    // file.
    if (!ct) return;
    std::string file;
    const auto choose = ChooseDicom ? ChooseDicom : [this](std::string& f) {
        const QString s =
            QFileDialog::getOpenFileName(this, {}, model::StartFolder(), model::QtFilter(DicomDoseFilter));
        f = s.toStdString();
        return !s.isEmpty();
    };
    if (!choose(file)) return;
    // Starting values that hold unless the import overwrites them. ImportDicom has no argument for
    // the summation, so on that path it stays "PLAN".
    std::string units, type = "PHYSICAL", summation = "PLAN";
    std::unique_ptr<TDosVolume> dose =
        ImportDicom ? ImportDicom(*ct, file, &units, &type)
                    : geometry::RunDoseImportDialog(*ct, file, &units, this, &type, &summation);
    if (!dose) return; // cancelled or refused in the dialog
    // The model takes over the dose and gets only the last part of the path as its name:
    // "/data/rd.dcm" becomes "rd.dcm".
    model_->LoadExternalDicom(std::move(dose), units, std::filesystem::path(file).filename().string(), project_(),
                              type, summation);
}

void TFormDose3D::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // Moving the children can lead back here before the first call has finished; such a nested
    // call is left to the outer one.
    if (sizing_) return;
    sizing_ = true;
    Guard([&] {
        model_->Views.ClientW = width();
        model_->Views.ClientH = height();
        model_->Views.ReLocateChildren();
        if (!locked_) {
            for (int i = 0; i < 3; ++i) FitImage(i);
            const int sel = model_->Views.GetSelected();
            // The scale follows a selected slice view that is not in its restored state. In all
            // other cases, the curves included, it goes to the axial view.
            PlaceScales(sel < 3 && !model_->Views.WinStates[size_t(sel)].Restored ? sel : 0);
        }
    });
    sizing_ = false;
}

void TFormDose3D::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Applies the last computed rectangles and visibility again, without computing a new layout.
    ApplyLayout();
}

bool TFormDose3D::WheelAt(QPoint p, int delta) {
    bool drawn = false;
    Guard([&] {
        drawn = model_->Views.StepPlaneByWheel(delta, p.x(), p.y());
        // Refreshes only if a plane was really drawn; at the end of the stack nothing has changed
        // and the result is false.
        if (drawn) Refresh();
    });
    return drawn;
}

bool TFormDose3D::eventFilter(QObject* o, QEvent* e) {
    // While a dose is shown a wheel turn over a slice view steps its planes
    // (taken also at its last plane); elsewhere, the side bar included, the
    // wheel goes where it points.
    if (e->type() == QEvent::Wheel && model_ && model_->IsON() && isVisible()) {
        // An application filter also sees objects that are not widgets. The cast gives null for
        // them, and the event passes on untouched.
        auto* target = qobject_cast<QWidget*>(o);
        if (target && (target == this || isAncestorOf(target))) {
            auto* w = static_cast<QWheelEvent*>(e);
            // ChildAtPoint works in the page's own coordinates, so the screen position is
            // converted first.
            const QPoint at = mapFromGlobal(w->globalPosition().toPoint());
            const int32_t view = model_->Views.ChildAtPoint(at.x(), at.y());
            if (view >= 0 && view <= 2) {
                // One notch of a common mouse gives 120, and the sign tells the direction. The
                // result is ignored: the event counts as used even if no plane was left, so
                // nothing behind it scrolls.
                WheelAt(at, w->angleDelta().y());
                return true;
            }
        }
    }
    return QWidget::eventFilter(o, e);
}

// ---- dose properties

TDosePropDlg::TDosePropDlg(const std::string& folder, const std::string& doseName, QWidget* parent)
    : QDialog(parent) {
    // Builds the dialog and reads the report at once. If reading fails, the error is shown here
    // and the constructor returns with the dialog not marked as loaded, so the caller has to ask
    // Loaded() before exec().
    setObjectName("DosePropDlg");
    setWindowTitle(Q("Dose properties( " + doseName + " )"));
    auto* v = new QVBoxLayout(this);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A long report line stays whole and is reached by scrolling sideways.
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    v->addWidget(Memo1);
    auto* ok = new QPushButton("Ok", this);
    ok->setObjectName("cfgokBtn");
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(ok);
    v->addLayout(row);
    resize(520, 420);
    // A placeholder grid: only the report's text lines are read.
    TDosVolume vol(folder, doseName, TVolume::Bounds{-5, 5, -5, 5, 0, 5}, 20, 20, 20, kodRaw);
    std::vector<std::string> lines;
    vol.Textify(lines);
    // Textify gives no result of its own; a failure is found in Error afterwards, before any of
    // the lines are used.
    if (vol.Error != 0) {
        vol.ShowError();
        return;
    }
    QStringList text;
    for (const auto& l : lines) text << Q(l);
    Memo1->setPlainText(text.join('\n'));
    // Set as the very last step, so it stands for a report that is completely in place.
    loaded_ = true;
}

void ShowDoseProperties(const std::string& folder, const std::string& doseName, QWidget* parent) {
    // A free function has no Guard of the page, so it uses SlotGuard directly. The dialog lives on
    // the stack, and exec blocks until it is closed; after a failed read it is destroyed without
    // ever being shown.
    model::SlotGuard([&] {
        TDosePropDlg dlg(folder, doseName, parent);
        if (dlg.Loaded()) dlg.exec();
    });
}

} // namespace voren::evaluation
