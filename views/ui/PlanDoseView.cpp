/*
 * Builds and drives a frameless plan and dose window: six tiled view panels, a collapsible side
 * menu on the right and a collapsible info panel with two grids at the bottom. The constructor
 * makes the panels first, hands them with a set of callbacks to the model, then builds the
 * controls that call the model. Showing the window queues a load, which fills the panels, resets
 * the controls and lays out the tiles. Commands change the model or a panel, and UpdateActions
 * then copies their state back into the controls. While locked_ is set, Layout does nothing, so
 * the tiles wait for a complete load.
 */
#include "views/ui/PlanDoseView.h"
#include "views/SetupDialogs.h"

#include "dose/PlaneInterp.h"
#include "model/ColorLUT.h"
#include "model/Format.h"
#include "model/Project.h"
#include "model/ui/FileFilters.h"
#include "model/ui/SlotGuard.h"
#include "model/ui/TaskControlTimer.h"
#include "views/ui/BEVPanel.h"
#include "views/ui/ColorControl.h"
#include "views/ui/DVHPanel.h"
#include "views/ui/FrameGrayWin.h"
#include "views/ui/Scene3DPanel.h"
#include "views/ui/ViewPanels.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QSignalBlocker>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace voren::views {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Keeps letters and digits only, so " Calibration " would give "Calibration" and "3D View" gives
// "3DView". The result goes into object names, so two captions that differ only in blanks or
// punctuation end up with the same name.
QString NameOf(const QString& caption) {
    QString n;
    for (QChar c : caption)
        if (c.isLetterOrNumber()) n += c;
    return n;
}

// The slide image lists of the collapse buttons: image 0 open, 1 collapsed;
// horizontal 10 x 15 (side menu), vertical 15 x 10 (bottom panel).
QIcon SlideGlyph(bool horizontal, int index) {
    // The two shapes are drawn in fixed coordinates that fit these sizes, and the buttons set the
    // same icon sizes, 10 x 15 and 15 x 10. A change of size here needs new triangle points as
    // well.
    const QSize size = horizontal ? QSize(10, 15) : QSize(15, 10);
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(70, 70, 70));
    QPolygonF t;
    if (horizontal) {
        // open: points right (folds the menu to the right edge); collapsed: points left
        if (index == 0)
            t << QPointF(2, 2) << QPointF(8, 7.5) << QPointF(2, 13);
        else
            t << QPointF(8, 2) << QPointF(2, 7.5) << QPointF(8, 13);
    } else {
        if (index == 0)
            t << QPointF(2, 2) << QPointF(13, 2) << QPointF(7.5, 8);
        else
            t << QPointF(2, 8) << QPointF(13, 8) << QPointF(7.5, 2);
    }
    p.drawPolygon(t);
    // The painter is ended before the icon takes the pixmap, so the drawing is finished and the
    // pixmap is free to be shared.
    p.end();
    return QIcon(pm);
}

} // namespace

// ---- category panel

TCategoryPanel::TCategoryPanel(QWidget* parent, const QString& caption) : QWidget(parent) {
    // The panel, its header and its body get names built from the same caption, such as "catDose",
    // "catDoseHeader" and "catDoseBody". That keeps them apart for findChild and style sheets.
    setObjectName("cat" + NameOf(caption));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    header_ = new QToolButton(this);
    header_->setObjectName("cat" + NameOf(caption) + "Header");
    header_->setText(caption);
    header_->setCheckable(true);
    header_->setChecked(true);
    header_->setArrowType(Qt::DownArrow);
    header_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    header_->setAutoRaise(true);
    v->addWidget(header_);
    body_ = new QWidget(this);
    body_->setObjectName("cat" + NameOf(caption) + "Body");
    v->addWidget(body_);
    connect(header_, &QToolButton::toggled, this, [this](bool on) { SetExpanded(on); });
}

// Serves both a click on the header and calls from code. The header's signals are blocked because
// setChecked would otherwise emit toggled and enter this method a second time. Arrow and body are
// set on every call, so they stay in step with the check state.
void TCategoryPanel::SetExpanded(bool on) {
    const QSignalBlocker b(header_);
    header_->setChecked(on);
    header_->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
    body_->setVisible(on);
}

bool TCategoryPanel::Expanded() const {
    // The header's check state is the one record of whether the category is open. Asking the body
    // for its visibility would give false whenever the window or its tab is hidden, even for an
    // open category.
    return header_->isChecked();
}

// ---- the window

TOGLView::TOGLView(std::function<TProject*()> project, QWidget* parent)
    : QWidget(parent), project_(std::move(project)) {
    setObjectName("OGLView");
    setWindowFlag(Qt::FramelessWindowHint);
    setMinimumSize(401, 401);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    QFont f("Tahoma");
    f.setPixelSize(11);
    setFont(f);

    // The panels must exist before the model, which receives their pointers. The callbacks below
    // also use widgets made later, such as CineTimer, PanelInfo and FrameGrayControl, so they may
    // run only once the constructor has built those.
    BuildPanels();
    PlanDosePanels panels{{slices[0], slices[1], slices[2]}, bev, dvh, p3d};
    PlanDoseHost host;
    // The actions are brought up to date before the menu opens, so its entries are enabled for the
    // current state. The position goes straight to popup, which takes global screen coordinates. A
    // panel number without a menu does nothing.
    host.PopupMenu = [this](int32_t panel, int32_t x, int32_t y) {
        if (QMenu* m = MenuOf(panel)) {
            UpdateActions();
            m->popup(QPoint(x, y));
        }
    };
    host.Send = [this](const VORENMessage& m) { MessageManager::Default().Send(this, m); };
    // While cine runs, the info panel with its two grids is disabled, so no row can be edited
    // between ticks. Stopping the timer enables it again, together with the side menu.
    host.CineTimer = [this](bool run) {
        if (run) {
            CineTimer->start();
            PanelInfo->setEnabled(false);
        } else {
            CineTimer->stop();
            PanelInfo->setEnabled(true);
            PanelMenu->setEnabled(true);
        }
    };
    host.ProjectChanged = [this] {
        const TProject* p = project_ ? project_() : nullptr;
        return p && p->Changed;
    };
    // Sets the flag only. The panel appears or disappears at the next layout, which reads Hidden.
    // Numbers outside the six panels are ignored.
    host.ParentHidden = [this](int32_t i, bool hidden) {
        if (i >= 0 && i < PlanDosePanelCount) children[size_t(i)]->Hidden = hidden;
    };
    host.ParentFocus = [this](int32_t i, bool active) {
        if (i >= 0 && i < PlanDosePanelCount) children[size_t(i)]->DoFocus(active);
    };
    host.Project = [this] { return project_ ? project_() : nullptr; };
    host.GridRow = [this](int32_t row) { SendGridRow(row); };
    // The CT window frame follows a reload without being set up again.
    host.VolumesReplaced = [this] { FrameGrayControl->Model().pVol = model_->CT(); };
    model_ = std::make_unique<PlanDoseModel>(panels, std::move(host));
    // Asks for a file to save and returns an empty string when the user cancels, leaving
    // filterIndex as it was. On success filterIndex counts from one: the second filter in the list
    // gives 2, and a filter not found in the list gives 0, since indexOf returns -1. It is a
    // function member, so the dialog can be replaced by another chooser.
    ChooseSaveFile = [this](const QString& title, const QStringList& filters, const QString& proposal,
                            const QString& dir, int& filterIndex) {
        QFileDialog d(this, title, model::StartFolder(dir));
        d.setOption(QFileDialog::DontUseNativeDialog);
        d.setAcceptMode(QFileDialog::AcceptSave);
        d.setNameFilters(filters);
        d.selectNameFilter(filters.value(0));
        if (!proposal.isEmpty()) d.selectFile(proposal);
        if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return QString();
        filterIndex = int(filters.indexOf(d.selectedNameFilter())) + 1;
        return d.selectedFiles().front();
    };

    CineTimer = new QTimer(this);
    CineTimer->setObjectName("CineTimer");
    // One tick every 100 ms, at most ten a second. Each tick is followed by a control refresh, so
    // the step buttons and read-outs follow the running cine.
    CineTimer->setInterval(100);
    connect(CineTimer, &QTimer::timeout, this, [this] {
        model::SlotGuard([&] { model_->CineTick(); });
        UpdateActions();
    });

    BuildSideMenu();
    BuildInfoPanel();
    BuildMenus();
    OnStructureVisibility = [this](const VORENMessage& m) {
        // The combo box reports only a user's choice through activated, so setCurrentIndex alone
        // would leave the chart unchanged; SetCurve has to be called as well. The count test makes
        // sure that entry 1 exists.
        if (model_->StructureVisibility(m) && cbCurves->count() > 1) {
            // No structure left: the first profile.
            cbCurves->setCurrentIndex(1);
            SetCurve(1);
        }
        UpdateActions();
    };
    // Ends quietly without a project, when the import dialog is missing or declined, or when no
    // file is chosen. The field grid is rebuilt only while a plan is loaded. UpdateActions enables
    // the import button only while this function is set.
    ActPlanImpExecute = [this] {
        TProject* p = project_ ? project_() : nullptr;
        if (!p || !PlanImportDialog()) return;
        QFileDialog d(this, {}, model::StartFolder());
        d.setOption(QFileDialog::DontUseNativeDialog);
        d.setFileMode(QFileDialog::ExistingFile);
        if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return;
        if (model_->ImportPlan(*p, d.selectedFiles().front().toStdString())) {
            if (model_->IsOn()) SetupFieldGrid();
            update();
        }
    };

    // The bus: grid rows redrawn on request; structure visibility for the structure grid.
    sub1038_ = MessageManager::Default().Subscribe([this](const void* s, const VORENMessage& m) {
        if (m.MsgCode == msg::RedrawGridRow) OnBus(s, m);
    });
    sub1052_ = MessageManager::Default().Subscribe([this](const void* s, const VORENMessage& m) {
        if (m.MsgCode == msg::StructureVisibilityChanged) OnBus(s, m);
    });

    // State can change without a command of this window, so the controls are compared with the
    // model four times a second. UpdateActions therefore has to be cheap when nothing has changed,
    // and it is skipped while the window is hidden.
    auto* idle = new QTimer(this);
    idle->setInterval(250);
    connect(idle, &QTimer::timeout, this, [this] {
        if (isVisible()) UpdateActions();
    });
    idle->start();
    // Gives both bars their place before the first show. The view panels stay hidden until a load
    // has succeeded.
    PlaceSideAndInfo();
}

TOGLView::~TOGLView() {
    // Wheel events and bus messages are cut off before the model is cleaned up, because their
    // handlers use the model and the grids. Keep CleanUp last.
    WatchWheel(false);
    sub1038_.Reset();
    sub1052_.Reset();
    model_->CleanUp();
}

void TOGLView::BuildPanels() {
    static const char* captions[] = {" AXIAL", " SAGITTAL", " CORONAL", " BEV VIEW", " DVHs", " 3D VIEW"};
    // Must be created before the loop, since the parent panel of the DVH view takes it as an
    // argument.
    cbCurves = new QComboBox(this);
    cbCurves->setObjectName("cbCurves");
    // The loop index is the panel number used throughout: it selects the entry in children,
    // WinStates and the captions, and the model's callbacks pass the same number. The order of the
    // captions must match the pn constants.
    for (int i = 0; i < PlanDosePanelCount; ++i) {
        auto* p = new TOGLParentPanel(this, i, QString::fromLatin1(captions[i]), i == pnDVH ? cbCurves : nullptr);
        p->setObjectName(QStringLiteral("ParentPanel%1").arg(i));
        p->OnMouseAction = [this](const VORENMessage& m) {
            model_->MouseActionMsg(m);
            UpdateActions();
        };
        // Hidden until ApplyPlacement shows it, so an empty window has only its black background.
        p->hide();
        children[size_t(i)] = p;
    }
    for (int i = 0; i < 3; ++i) {
        slices[size_t(i)] = new TOGLDisplayPanel(children[size_t(i)], i);
        slices[size_t(i)]->setObjectName(QStringLiteral("SlicePanel%1").arg(i));
    }
    bev = new TBEVPanel(children[pnBEV], pnBEV);
    bev->setObjectName("panelBEV");
    dvh = new TDVHPanel(children[pnDVH], pnDVH);
    dvh->setObjectName("PanelDVH");
    p3d = new TOGL3DPanel(children[pn3D], pn3D);
    p3d->setObjectName("Panel3D");
    // Connected to activated, which fires for a choice by the user and not for setCurrentIndex.
    // Code that changes the entry must call SetCurve itself, as InitControls does.
    connect(cbCurves, qOverload<int>(&QComboBox::activated), this,
            [this](int i) { model::SlotGuard([&] { SetCurve(i); }); });
}

// Creates an action and files it under the caption given here. That key stays the same when the
// visible text changes: the action "Differential DVH" is later shown as "Cumulative DVHs" but is
// still found under its first caption. Without a function the action is made disabled. Using a
// caption twice would replace the earlier entry in the map.
QAction* TOGLView::NewAction(const QString& caption, std::function<void()> run, bool checkable) {
    auto* a = new QAction(caption, this);
    a->setObjectName("act" + NameOf(caption));
    a->setCheckable(checkable);
    if (run)
        connect(a, &QAction::triggered, this, [this, run = std::move(run)] {
            model::SlotGuard(run);
            UpdateActions();
        });
    else
        a->setEnabled(false);
    actions_[caption] = a;
    return a;
}

// The caption must match the registered one exactly, including case: the lung template is filed
// with a capital T in "Template", the bone template with a small one. An unknown caption gives
// null, and several callers use the result without a test.
QAction* TOGLView::Act(const QString& caption) const {
    const auto it = actions_.find(caption);
    return it == actions_.end() ? nullptr : it->second;
}

TCategoryPanel* TOGLView::Category(const QString& caption) const {
    const auto it = categories_.find(caption);
    return it == categories_.end() ? nullptr : it->second;
}

// Creates the actions first and the menus after them, because the menu helper looks its entries up
// by caption. The side menu is built earlier, but its buttons look up actions only when clicked,
// so that order works.
void TOGLView::BuildMenus() {
    // The lambdas below keep this reference after the method has returned. It names the object
    // held by model_, so that object must stay the same for the life of the window.
    PlanDoseModel& m = *model_;
    NewAction("Edit Field parameters", [this] {
        if (TProject* p = project_ ? project_() : nullptr) {
            if (model_->EditFieldParameters(*p)) {
                SetupFieldGrid();
                update();
            }
        }
    });
    NewAction("Maximize", [this] { MagnifyPanel(model_->FocusedPanel()); });
    NewAction("Restore", [this] { RestorePanels(); });
    NewAction("Activate zoom", [&m] { m.ActivateZoom(); });
    NewAction("Activate Pan", [&m] { m.ActivatePan(); });
    NewAction("Reset image", [&m] { m.ResetImage(); });
    NewAction("Toggle isodose/color wash", [this] {
        model_->ToggleIsodose();
        if (doseScale) doseScale->SetColorMode(model_->IsoMode() ? cmIso : cmWash);
    });
    NewAction("Show dose scale", [this] { ShowDoseScale(true); });
    NewAction("Denoise dose", [this] { DenoiseDose(); });
    NewAction("Save dose plane as text", [this] { SaveDosePlane(); });
    NewAction("Show 3D dose", [this] {
        // The command passes the opposite of the panel's present flag, so the flag in the panel
        // decides, not the tick of the action. The structure and jaw commands below work in the
        // same way.
        model_->Show3DDose(!p3d->State().ShowDoseFlg);
    });
    NewAction("Toggle slice display", [&m] { m.ToggleSliceDisplay(); });
    NewAction("Set DRR template - Bone", [&m] { m.SetDRRTemplate(dtpBones); });
    NewAction("Set DRR template Soft Tissue + Bone", [&m] { m.SetDRRTemplate(dtpSoft); });
    NewAction("Set DRR template - Phantom", [&m] { m.SetDRRTemplate(dtpPhantom); });
    NewAction("Set DRR Template - Lung", [&m] { m.SetDRRTemplate(dtpLung); });
    NewAction("Invert color scale", [&m] { m.InvertBEVColors(); });
    NewAction("Show structures", [this] { model_->SetBEVStructures(!bev->BEV().ShowStrFlg); });
    NewAction("Toggle jaw display", [this] { model_->SetBEVJaws(!bev->BEV().ShowJawFlg); });
    NewAction("Activate isocenter repositioning", [&m] { m.ActivateIsoRepositioning(); });
    // The BEV and DVH panels share one tile: show the other one.
    NewAction("Hide DVHs/profiles", [this] { ExchangeBEVAndDVH(); });
    NewAction("Differential DVH", [this] {
        // The mode is switched and UpdateDVHFlg cleared before the curves are updated;
        // AbsoluteVolume keeps the same order. The uncertainty command further down changes only
        // what is drawn and leaves that flag alone.
        dvh->hmode() = dvh->hmode() == dmCumulative ? dmDifferential : dmCumulative;
        dvh->UpdateDVHFlg() = false;
        dvh->UpdateCurves(true);
    });
    // The menu item toggles the check box; both then run one command, which reads the box.
    NewAction("Absolute volume", [this] {
        // setChecked does not emit clicked, the signal the box's command is connected to, so
        // AbsoluteVolume has to be called here. It runs once either way.
        chbAbsVolume->setChecked(!chbAbsVolume->isChecked());
        AbsoluteVolume();
    }, true);
    NewAction("Show uncertainties", [this] {
        dvh->ShowSigFlg() = !dvh->ShowSigFlg();
        dvh->UpdateCurves(false);
    }, true);
    NewAction("Save DVHs/Profiles as text", [this] { SaveCurves(); });

    // The menus share their actions: "Maximize" is one object that appears in all four menus, so
    // enabling or renaming it once changes it everywhere. "-" stands for a separator, and the
    // other strings must be captions already registered.
    const auto menu = [this](const char* name, std::initializer_list<const char*> items) {
        auto* mn = new QMenu(this);
        mn->setObjectName(name);
        for (const char* it : items) {
            if (QString(it) == "-")
                mn->addSeparator();
            else
                mn->addAction(Act(QString::fromUtf8(it)));
        }
        connect(mn, &QMenu::aboutToShow, this, [this] { UpdateActions(); });
        return mn;
    };
    SliceMenu = menu("SliceMenu", {"Maximize", "Restore", "-", "Activate zoom", "Activate Pan", "Reset image", "-",
                                   "Toggle isodose/color wash", "-", "Show dose scale", "-", "Denoise dose", "-",
                                   "Save dose plane as text"});
    Menu3D = menu("Menu3D", {"Maximize", "Restore", "-", "Activate zoom", "Reset image", "-", "Show 3D dose",
                             "Toggle slice display"});
    BEVMenu = menu("BEVMenu", {"Maximize", "Restore", "-", "Activate zoom", "Activate Pan", "Reset image", "-",
                               "Set DRR template - Bone", "Set DRR template Soft Tissue + Bone",
                               "Set DRR template - Phantom", "Set DRR Template - Lung", "-", "Invert color scale",
                               "-", "Show structures", "Toggle jaw display", "-",
                               "Activate isocenter repositioning", "-", "Hide DVHs/profiles"});
    DVHMenu = menu("DVHMenu", {"Maximize", "Restore", "-", "Hide DVHs/profiles", "Differential DVH",
                               "Absolute volume", "-", "Show uncertainties", "-", "Save DVHs/Profiles as text"});
}

// Panels 0 to 2 are the slices and share one menu. Any other number outside the known panels gives
// null, which the popup callback tests for.
QMenu* TOGLView::MenuOf(int32_t panel) const {
    if (panel >= 0 && panel < 3) return SliceMenu;
    if (panel == pnBEV) return BEVMenu;
    if (panel == pnDVH) return DVHMenu;
    if (panel == pn3D) return Menu3D;
    return nullptr;
}

void TOGLView::BuildCineBar(QWidget* parent) {
    CineBar = new QToolBar(parent);
    CineBar->setObjectName("CineBar");
    CineBar->setIconSize(QSize(24, 24));
    QStyle* s = style();
    // The buttons are made through NewAction, so UpdateActions can enable them by caption and each
    // press ends with a control refresh.
    const auto add = [&](const QString& caption, QStyle::StandardPixmap icon, std::function<void()> run) {
        QAction* a = NewAction(caption, std::move(run));
        a->setIcon(s->standardIcon(icon));
        CineBar->addAction(a);
    };
    add("Step left", QStyle::SP_MediaSeekBackward, [this] { model_->StepCP(-1); });
    add("Start cine mode", QStyle::SP_MediaPlay, [this] { model_->StartCine(); });
    add("Stop cine mode", QStyle::SP_MediaStop, [this] { model_->StopCine(); });
    add("Step right", QStyle::SP_MediaSeekForward, [this] { model_->StepCP(1); });
}

void TOGLView::BuildSideMenu() {
    PanelMenu = new QWidget(this);
    PanelMenu->setObjectName("PanelMenu");
    PanelMenu->setAutoFillBackground(true);
    PanelMenu->setPalette(QApplication::palette());
    auto* h = new QHBoxLayout(PanelMenu);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    sbCollapseLat = new QToolButton(PanelMenu);
    sbCollapseLat->setObjectName("sbCollapseLat");
    sbCollapseLat->setFixedWidth(12);
    sbCollapseLat->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    sbCollapseLat->setIconSize(QSize(10, 15));
    sbCollapseLat->setIcon(SlideGlyph(true, 0));
    h->addWidget(sbCollapseLat);
    pcMenu = new QTabWidget(PanelMenu);
    pcMenu->setObjectName("pcMenu");
    h->addWidget(pcMenu, 1);
    // The new width is stored first because PlaceSideAndInfo and, through Margins, Layout both
    // read it. The pages are shown only at the open width of 240; in the collapsed state just the
    // narrow button remains.
    connect(sbCollapseLat, &QToolButton::clicked, this, [this] {
        SIZESIDEBAR = ToggleBar(SIZESIDEBAR);
        sbCollapseLat->setIcon(SlideGlyph(true, SIZESIDEBAR == BarOpen ? 0 : 1));
        pcMenu->setVisible(SIZESIDEBAR == 240);
        PlaceSideAndInfo();
        Layout();
    });

    // Adds a tab with a scroll area and returns the widget inside it, not the scroll area. Callers
    // put their categories into that widget's layout, so the layout must remain a QVBoxLayout for
    // the casts that follow.
    const auto page = [this](const QString& title) {
        auto* scroll = new QScrollArea(pcMenu);
        scroll->setObjectName("ts" + NameOf(title));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* body = new QWidget(scroll);
        auto* v = new QVBoxLayout(body);
        v->setContentsMargins(2, 2, 2, 2);
        v->setSpacing(2);
        scroll->setWidget(body);
        pcMenu->addTab(scroll, title);
        return body;
    };
    const auto category = [this](QWidget* pageBody, const QString& caption) {
        auto* c = new TCategoryPanel(pageBody, caption);
        static_cast<QVBoxLayout*>(pageBody->layout())->addWidget(c);
        // Filed under its caption for Category(), whose result is mostly used without a null test.
        // Renaming a category means changing those lookups too.
        categories_[caption] = c;
        return c;
    };
    const auto button = [this](QWidget* parent, const QString& caption, const QString& name,
                               std::function<void()> run) {
        auto* b = new QPushButton(caption, parent);
        b->setObjectName(name);
        connect(b, &QPushButton::clicked, this, [this, run = std::move(run)] {
            model::SlotGuard(run);
            UpdateActions();
        });
        return b;
    };
    // Uses clicked and not toggled: only the user's click runs the command. UpdateActions can then
    // set ticks from the model without starting commands, whether or not the signals are blocked.
    const auto check = [this](QWidget* parent, const QString& caption, const QString& name,
                              std::function<void(bool)> run) {
        auto* c = new QCheckBox(caption, parent);
        c->setObjectName(name);
        connect(c, &QCheckBox::clicked, this, [this, run = std::move(run)](bool on) {
            model::SlotGuard([&] { run(on); });
            UpdateActions();
        });
        return c;
    };

    // ---- "Fields"
    QWidget* fields = page("Fields");
    {
        TCategoryPanel* c = category(fields, "Field Setup");
        auto* v = new QVBoxLayout(c->Body());
        v->setContentsMargins(4, 2, 4, 2);
        chbShowFields = check(c->Body(), "Show fields ", "chbShowFields", [this](bool on) { model_->ShowFields(on); });
        v->addWidget(chbShowFields);
        chbEnableEdit = check(c->Body(), "Enable plan editing", "chbEnableEdit",
                              [this](bool on) {
            // The flag is set before the grid is filled again, so the fill already finds the new
            // editing state.
            model_->EnableEditFlg = on;
            FillFieldGrid();
        });
        v->addWidget(chbEnableEdit);
        btImportPlan = new QPushButton(style()->standardIcon(QStyle::SP_DialogOpenButton), "Import Plan", c->Body());
        btImportPlan->setObjectName("btImportPlan");
        connect(btImportPlan, &QPushButton::clicked, this, [this] {
            if (ActPlanImpExecute) model::SlotGuard(ActPlanImpExecute);
            UpdateActions();
        });
        v->addWidget(btImportPlan);
        v->addWidget(button(c->Body(), "+ Field", "btAddField", [this] { AddField(); }));
        v->addWidget(button(c->Body(), "- Field", "btDeleteField", [this] { DeleteField(); }));
        v->addWidget(button(c->Body(), "Edit Field parameters", "btEditField", [this] {
            // Goes through the action, so button and menu entry run one command. A disabled action
            // ignores trigger, which puts the button under the same enabling rule.
            if (QAction* a = Act("Edit Field parameters")) a->trigger();
        }));
        v->addWidget(button(c->Body(), "Reset fields", "btResetFields", [this] { ResetFields(); }));
        v->addWidget(button(c->Body(), "Move view planes to isocenter", "btIsocenter",
                            [this] { model_->MoveToIsocenter(); }));
        // The side menu's width holds this caption on two lines.
        v->addWidget(button(c->Body(), "Set isocenter position\nat planes intersection", "btIsoAtPlanes",
                            [this] { IsocenterAtPlanes(); }));
        auto* cp = button(c->Body(), "Control Points", "btControlPoints", [this] { ShowControlPoints(); });
        cp->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
        v->addWidget(cp);
    }
    {
        TCategoryPanel* c = category(fields, "BEV View");
        auto* g = new QGridLayout(c->Body());
        g->setContentsMargins(4, 2, 4, 2);
        static const char* names[] = {"Bone", "Soft Tissue + Bone", "Phantom", "Lung", "Breast"};
        static const int order[] = {0, 1, 3, 4, 2}; // Bone, Soft Tissue + Bone, Lung, Breast, Phantom
        auto* group = new QButtonGroup(c);
        // k is the row on screen and t the template number. Row 2, for example, takes t = 3, is
        // labelled "Lung" and sends dtpBones + 3. rbTemplates is indexed by t, because
        // UpdateActions compares the current template with dtpBones + t.
        for (int k = 0; k < 5; ++k) {
            const int t = order[k];
            auto* rb = new QRadioButton(QString::fromLatin1(names[t]), c->Body());
            rb->setObjectName("rb" + NameOf(names[t]));
            group->addButton(rb);
            rbTemplates[size_t(t)] = rb;
            g->addWidget(rb, k, 0, 1, 2);
            connect(rb, &QRadioButton::clicked, this, [this, t] {
                model::SlotGuard([&] { model_->SetDRRTemplate(dtpBones + t); });
                UpdateActions();
            });
        }
        // The command inverts the present state and ignores the tick. UpdateActions then sets the
        // box from the view's InvertFlg, so the two agree again.
        chbInvert = check(c->Body(), "Invert color scale", "chbInvert", [this](bool) { model_->InvertBEVColors(); });
        chbJaws = check(c->Body(), "Jaw display", "chbJaws", [this](bool on) { model_->SetBEVJaws(on); });
        chbStructures =
            check(c->Body(), "Show structures", "chbStructures", [this](bool on) { model_->SetBEVStructures(on); });
        chbSolidMLC = check(c->Body(), "Solid MLC", "chbSolidMLC", [this](bool on) { model_->SetSolidMLC(on); });
        g->addWidget(chbInvert, 5, 0, 1, 2);
        g->addWidget(chbJaws, 6, 0, 1, 2);
        g->addWidget(chbStructures, 7, 0, 1, 2);
        g->addWidget(chbSolidMLC, 8, 0, 1, 2);
        g->addWidget(button(c->Body(), "Activate isocenter repositioning", "btIsoRepositioning",
                            [this] { model_->ActivateIsoRepositioning(); }),
                     9, 0, 1, 2);
        BuildCineBar(c->Body());
        g->addWidget(CineBar, 10, 0, 1, 2);
    }
    {
        TCategoryPanel* c = category(fields, "3D View");
        auto* v = new QVBoxLayout(c->Body());
        v->setContentsMargins(4, 2, 4, 2);
        chbShow3DDose = check(c->Body(), "Show 3D dose", "chbShow3DDose", [this](bool on) { model_->Show3DDose(on); });
        v->addWidget(chbShow3DDose);
        v->addWidget(button(c->Body(), "Toggle slice display", "btSliceDisplay",
                            [this] { model_->ToggleSliceDisplay(); }));
    }
    {
        TCategoryPanel* c = category(fields, "CT Window");
        auto* v = new QVBoxLayout(c->Body());
        v->setContentsMargins(0, 0, 0, 0);
        FrameGrayControl = new TFrameGrayWin(c->Body());
        FrameGrayControl->setObjectName("FrameGrayControl");
        FrameGrayControl->setMinimumHeight(200);
        v->addWidget(FrameGrayControl);
    }
    // The stretch takes the free height at the bottom, so collapsed categories stay together at
    // the top of the page.
    static_cast<QVBoxLayout*>(fields->layout())->addStretch(1);

    // ---- "Dose"
    QWidget* dose = page("Dose");
    {
        TCategoryPanel* c = category(dose, "Dose");
        // Four columns: the label in 0, the read-out in 1 and 2, the unit in 3. Row numbers are
        // given by hand, so a new line means moving the rows after it.
        auto* g = new QGridLayout(c->Body());
        // Tight: the unit column stays clear of the page's scroll bar.
        g->setContentsMargins(1, 2, 1, 2);
        g->setHorizontalSpacing(2);
        g->setColumnStretch(1, 1);
        chbShowDose = check(c->Body(), "Show dose", "chbShowDose", [this](bool on) { model_->ShowDose(on); });
        chbDoseScale = check(c->Body(), "Show dose scale", "chbDoseScale", [this](bool on) { ShowDoseScale(on); });
        g->addWidget(chbShowDose, 0, 0, 1, 3);
        g->addWidget(chbDoseScale, 1, 0, 1, 3);
        g->addWidget(button(c->Body(), " Toggle isodose/color wash", "btToggleIsodose",
                            [this] { Act("Toggle isodose/color wash")->trigger(); }),
                     3, 0, 1, 4);
        g->addWidget(button(c->Body(), "Min. dose", "btMinDose", [this] { model_->MinDose(); }), 4, 0);
        g->addWidget(button(c->Body(), "Max. dose", "btMaxDose", [this] { model_->MaxDose(); }), 4, 1, 1, 3);
        // The label in the first column and the edit in the next two; a long
        // label takes the edit's first column as well; a short one ("±")
        // leaves the edit the label column too (an uncertainty with its
        // percentage, "4.92E-7 (2.51%)", is the longest read-out).
        enum class LabelForm { Normal, Long, Short };
        const auto edit = [&](const QString& label, const QString& name, int row, bool readOnly,
                              LabelForm form = LabelForm::Normal) {
            auto* l = new QLabel(label, c->Body());
            l->setObjectName(name + "Label");
            auto* e = new QLineEdit(c->Body());
            e->setObjectName(name);
            e->setReadOnly(readOnly);
            l->setBuddy(e);
            // Read-outs give way to a long unit beside them.
            e->setMinimumWidth(40);
            e->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
            if (form == LabelForm::Long) {
                e->setMinimumWidth(50);
                g->addWidget(l, row, 0, 1, 2);
                g->addWidget(e, row, 2);
            } else if (form == LabelForm::Short) {
                auto* h = new QHBoxLayout;
                h->setContentsMargins(0, 0, 0, 0);
                h->setSpacing(g->horizontalSpacing());
                h->addWidget(l);
                h->addWidget(e, 1);
                g->addLayout(h, row, 0, 1, 3);
            } else {
                g->addWidget(l, row, 0);
                g->addWidget(e, row, 1, 1, 2);
            }
            // textEdited fires for typing and not for setText, so the read-outs written by
            // UpdateActions do not set the flag. Only the three position edits are writable and
            // get this connection.
            if (!readOnly)
                connect(e, &QLineEdit::textEdited, this, [this] { model_->ActMoveFlg = true; });
            return e;
        };
        edSagittal = edit("Sagittal", "edSagittal", 5, false);
        edAxial = edit("Axial", "edAxial", 6, false);
        edCoronal = edit("Coronal", "edCoronal", 7, false);
        auto* apply = button(c->Body(), "Apply", "btApplyPositions", [this] {
            // The texts are passed in the order sagittal, axial, coronal, which is the order on
            // screen and not that of the panel numbers, where axial is 0.
            model_->ApplyPositions(edSagittal->text().toStdString(), edAxial->text().toStdString(),
                                   edCoronal->text().toStdString());
        });
        g->addWidget(apply, 8, 1, 1, 2);
        edDose = edit("Dose", "edDose", 10, true);
        edUnc = edit(QString::fromUtf8("\u00b12\u03c3"), "edUnc", 11, true, LabelForm::Short);
        auto* n = new QLabel("(0)", c->Body());
        n->setObjectName("lbnsmth");
        // The units beside the dose read-outs.
        const auto unit = [&](int k, int row) {
            auto* l = new QLabel("eV/g", c->Body());
            l->setObjectName(QStringLiteral("lbUnits%1").arg(k + 1));
            // "Gy (not calibrated)" takes two lines beside its value, a little smaller.
            l->setWordWrap(true);
            // A font is sized either in pixels or in points, and pixelSize gives -1 for the second
            // kind, so both cases are handled. With 11 pixels the result is 11 * 17 / 20 = 9 in
            // whole numbers; the lower bound keeps it from reaching 0.
            QFont f = l->font();
            if (f.pixelSize() > 0)
                f.setPixelSize(std::max(1, f.pixelSize() * 17 / 20));
            else
                f.setPointSizeF(f.pointSizeF() * 0.85);
            l->setFont(f);
            unitLabels[size_t(k)] = l;
            g->addWidget(l, row, 3);
        };
        unit(0, 10);
        unit(1, 11);
        g->addWidget(button(c->Body(), "Denoise dose", "btDenoise", [this] { Act("Denoise dose")->trigger(); }), 12, 0,
                     1, 2);
        g->addWidget(n, 12, 2);
        // Every uncertainty says its coverage: the dose files hold 2 sigma.
        static const char* info[] = {"Min. unc. (2\u03c3)", "Max. unc. (2\u03c3)", "Ave. unc. (2\u03c3)", "Min. dose",
                                     "\u00b12\u03c3", "Max. dose", "\u00b12\u03c3"};
        static const char* names[] = {"edMinUnc", "edMaxUnc", "edAveUnc", "edMinDose", "edMinDoseUnc", "edMaxDose",
                                      "edMaxDoseUnc"};
        // Rows 13 to 19. The first three are percentages with a fixed "%" label. The last four are
        // doses and take unit labels 2 to 5 (k - 1), following labels 0 and 1 in rows 10 and 11.
        // UpdateActions fills doseInfo in this same order.
        for (int k = 0; k < 7; ++k) {
            doseInfo[size_t(k)] = edit(QString::fromUtf8(info[k]), names[k], 13 + k, true,
                                       k < 3 ? LabelForm::Long : k == 4 || k == 6 ? LabelForm::Short : LabelForm::Normal);
            if (k < 3) {
                auto* pc = new QLabel("%", c->Body());
                g->addWidget(pc, 13 + k, 3);
            } else {
                unit(k - 1, 13 + k);
            }
        }
        chbNullDose = check(c->Body(), QString::fromUtf8("Null dose voxels with a 2\u03c3"), "chbNullDose", [this](bool on) {
            // Ticking the box only records the choice in the model. Unticking it also runs
            // AfterReload.
            model_->SetNullVoxels(on);
            if (!on) AfterReload();
        });
        g->addWidget(chbNullDose, 20, 0, 1, 4);
        g->addWidget(new QLabel("uncertainty higher than", c->Body()), 21, 0, 1, 3);
        seThreshold = new QSpinBox(c->Body());
        seThreshold->setObjectName("seThreshold");
        // The range is set before the signal is connected: it lifts the spin box from its initial
        // 0 to 2, and that change should not reach the model as if the user had made it.
        seThreshold->setRange(2, 99);
        // valueChanged also fires when code sets the value. InitControls and UpdateActions
        // therefore block the box's signals while they write to it, otherwise the value would be
        // sent straight back to the model.
        connect(seThreshold, &QSpinBox::valueChanged, this, [this](int v) {
            model_->SetThresholdText(std::to_string(v));
            UpdateActions();
        });
        // The percent sign within the box, which stands in the unit column:
        // the columns of the read-outs then keep the room a long unit needs.
        seThreshold->setSuffix(" %");
        g->addWidget(seThreshold, 21, 3);
        g->addWidget(button(c->Body(), "Apply", "btApplyThreshold", [this] { ApplyThreshold(); }), 22, 0);
        g->addWidget(button(c->Body(), "Reload dose", "btReloadDose", [this] { ReloadDose(); }), 22, 1, 1, 3);
        auto* cal = new QGroupBox(" Calibration ", c->Body());
        cal->setObjectName("gbCalibration");
        auto* cg = new QGridLayout(cal);
        cg->setContentsMargins(4, 2, 4, 2);
        edMU = new QLineEdit(cal);
        edMU->setObjectName("edMU");
        edMU->setReadOnly(true);
        edFractions = new QLineEdit(cal);
        edFractions->setObjectName("edFractions");
        // Each keystroke goes to the model at once, and the refresh that follows compares the edit
        // with the model's text. Setting the text from code does not come through here.
        connect(edFractions, &QLineEdit::textEdited, this, [this](const QString& t) {
            model_->SetFractionsText(t.toStdString());
            UpdateActions();
        });
        cg->addWidget(new QLabel("MU", cal), 0, 0);
        cg->addWidget(edMU, 0, 1);
        cg->addWidget(new QLabel("Fractions", cal), 1, 0);
        cg->addWidget(edFractions, 1, 1);
        cg->addWidget(button(cal, "Dose in Gy", "btDoseInGy", [this] { DoseInGy(); }), 2, 0, 1, 2);
        g->addWidget(cal, 23, 0, 1, 4);
        g->addWidget(button(c->Body(), "Export the dose to a text file", "btExportDose", [this] { ExportDose(); }), 24,
                     0, 1, 4);
    }
    {
        TCategoryPanel* c = category(dose, "DVHs");
        auto* v = new QVBoxLayout(c->Body());
        v->setContentsMargins(4, 2, 4, 2);
        v->addWidget(button(c->Body(), "Differential DVHs", "btDifferentialDVH",
                            [this] { Act("Differential DVH")->trigger(); }));
        chbAbsVolume = check(c->Body(), "Absolute volume", "chbAbsVolume", [this](bool) { AbsoluteVolume(); });
        v->addWidget(chbAbsVolume);
    }
    {
        TCategoryPanel* c = category(dose, "Dose profiles");
        auto* v = new QVBoxLayout(c->Body());
        v->setContentsMargins(4, 2, 4, 2);
        // The tick itself is not used: the action flips the flag in the DVH panel, and
        // UpdateActions sets both the box and the menu entry from that flag.
        chbShowSig = check(c->Body(), QString::fromUtf8("Show uncertainties (2\u03c3)"), "chbShowSig", [this](bool) { Act("Show uncertainties")->trigger(); });
        v->addWidget(chbShowSig);
    }
    static_cast<QVBoxLayout*>(dose->layout())->addStretch(1);
    // The side menu keeps its width: long captions are clipped rather than
    // widening the pages past it, and edits shrink to what is left.
    for (QScrollArea* sa : pcMenu->findChildren<QScrollArea*>()) {
        sa->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        for (QPushButton* b : sa->widget()->findChildren<QPushButton*>()) {
            // With the Ignored policy the caption's width no longer counts in the layout, so a
            // long caption cannot push the page wider than the menu. The vertical policy is kept.
            b->setSizePolicy(QSizePolicy::Ignored, b->sizePolicy().verticalPolicy());
            // A clipped caption can still be read in full as a tooltip. A tooltip that was set
            // earlier is left alone.
            if (b->toolTip().isEmpty()) b->setToolTip(b->text());
        }
        // Replaces the minimum widths of 40 and 50 from the edit helper, so this loop has to run
        // after the pages are built.
        for (QLineEdit* e : sa->widget()->findChildren<QLineEdit*>()) e->setMinimumWidth(30);
        for (QCheckBox* c : sa->widget()->findChildren<QCheckBox*>())
            c->setSizePolicy(QSizePolicy::Ignored, c->sizePolicy().verticalPolicy());
    }
}

// Builds the bottom bar in the same way as the side menu: a narrow button that collapses it and a
// tab widget with the field and structure grids. Both grids must exist before their build methods
// are called.
void TOGLView::BuildInfoPanel() {
    PanelInfo = new QWidget(this);
    PanelInfo->setObjectName("PanelInfo");
    PanelInfo->setAutoFillBackground(true);
    PanelInfo->setPalette(QApplication::palette());
    auto* v = new QVBoxLayout(PanelInfo);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    sbVertCollapse = new QToolButton(PanelInfo);
    sbVertCollapse->setObjectName("sbVertCollapse");
    sbVertCollapse->setFixedHeight(12);
    sbVertCollapse->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    sbVertCollapse->setIconSize(QSize(15, 10));
    sbVertCollapse->setIcon(SlideGlyph(false, 0));
    v->addWidget(sbVertCollapse);
    ViewPages = new QTabWidget(PanelInfo);
    ViewPages->setObjectName("ViewPages");
    v->addWidget(ViewPages, 1);
    sgFields = new QTableWidget(ViewPages);
    sgFields->setObjectName("sgFields");
    sgStructures = new QTableWidget(ViewPages);
    sgStructures->setObjectName("sgStructures");
    ViewPages->addTab(sgFields, "Fields");
    ViewPages->addTab(sgStructures, "Structures");
    BuildFieldGrid();
    BuildStructureGrid();
    connect(sbVertCollapse, &QToolButton::clicked, this, [this] {
        // The new height is stored before the placement that reads it. The grids are rebuilt at
        // the end, once the info panel has its new geometry, as after a resize of the window.
        SIZEINFOPANEL = ToggleBar(SIZEINFOPANEL);
        sbVertCollapse->setIcon(SlideGlyph(false, SIZEINFOPANEL == BarOpen ? 0 : 1));
        ViewPages->setVisible(SIZEINFOPANEL == 240);
        PlaceSideAndInfo();
        Layout();
        RebuildGrids();
    });
}

// ---- bus

void TOGLView::OnBus(const void* sender, const VORENMessage& m) {
    model::SlotGuard([&] {
        // The sender tells which grid is meant, since both use the same message code. A row
        // outside the grid is ignored, and only the strip of that row is repainted, across the
        // full width of the viewport.
        if (m.MsgCode == msg::RedrawGridRow) {
            for (QTableWidget* g : {sgFields, sgStructures})
                if (sender == g && m.Param1 >= 0 && m.Param1 < g->rowCount()) {
                    const int h = g->rowHeight(m.Param1);
                    g->viewport()->update(0, g->rowViewportPosition(m.Param1), g->viewport()->width(), h);
                }
        } else if (m.MsgCode == msg::StructureVisibilityChanged) {
            // Structure messages count only while a plan with structures is loaded; at other times
            // there is nothing to redraw.
            if (model_->IsOn() && model_->flgSTR && OnStructureVisibility) OnStructureVisibility(m);
        }
    });
}

// ---- loading

void TOGLView::RefreshAnalysis() {
    if (loading_) return;
    // Stops a second load from starting inside the first, for instance from an event handled while
    // this one is working. Every way out must clear it, including the failure branch.
    loading_ = true;
    model::SlotGuard([&] {
        TProject* project = project_ ? project_() : nullptr;
        bool ok = false;
        // A reload frees the volumes the CT window frame still refers to.
        if (model_->IsOn()) ForgetCT();
        // The dose is shown outdated as the save finds it, after edits made elsewhere too.
        if (project) {
            project->PlanEditing();
            project->PlanEdited();
        }
        {
            model::BusyScope busy;
            ok = project && model_->LoadVolumes(*project);
            if (ok) {
                // Holds back Layout and the magnify and restore placement until the controls are
                // filled. It is released just before the Layout call below, which then places
                // everything once.
                locked_ = true;
                for (TOGLDisplayPanel* s : slices) s->View().Slice().Project = project;
                model_->SetupPanels();
                // Every report goes through the window, which refreshes its controls after it.
                const auto wire = [this](VORENNotifyProc& p) {
                    p = [this](const VORENMessage& m) {
                        model::SlotGuard([&] { model_->MouseActionMsg(m); });
                        UpdateActions();
                    };
                };
                for (auto& v : model_->ViewPlanes)
                    if (v.Panel) wire(v.Panel->State().OnMouseAction);
                // The scale of an earlier load is removed before a new one is made; on the first
                // load the pointer is null and delete does nothing. The new scale starts hidden,
                // and wiring it afresh is needed because it is a new object.
                delete doseScale;
                doseScale = new TColorControl(this, TRect{300, 20, 355, 220}, true);
                doseScale->setObjectName("doseScale");
                wire(doseScale->Model().OnMouseAction);
                doseScale->SetUserRange(0, 100, "%");
                doseScale->SetUserWindow(0.02, 1);
                doseScale->setVisible(false);
                FrameGrayControl->Init(model_->CT(), 200);
                VORENNotifyProc f;
                wire(f);
                FrameGrayControl->SetOnMouseAction(f);
            }
        }
        if (!ok) {
            // Cleared before closing, because this return leaves only the lambda and the window
            // may be asked to load again.
            loading_ = false;
            CloseWindow();
            return;
        }
        // The model's controls are set up before the window's, because the window copies the curve
        // list, threshold, MU and fraction texts from the model.
        model_->InitControls();
        InitControls();
        locked_ = false;
        Layout();
    });
    loading_ = false;
    UpdateActions();
}

// Brings the controls to their starting state after a load. Signals are blocked wherever a change
// would otherwise run a command. With a dose the DVH side of the shared tile is the starting
// choice, without one the beam's-eye view, which is why the BEV category is open only when there
// is no dose.
void TOGLView::InitControls() {
    PlanDoseModel& m = *model_;
    const bool dose = m.flgDose, str = m.flgSTR;
    {
        const QSignalBlocker b1(chbShowFields), b2(chbShowDose), b3(chbShow3DDose);
        chbShowFields->setChecked(true);
        chbShowDose->setChecked(dose);
        chbShow3DDose->setChecked(dose);
    }
    pcMenu->setTabEnabled(1, dose);
    Category("Dose")->SetExpanded(dose);
    Category("DVHs")->SetExpanded(dose && str);
    Category("BEV View")->SetExpanded(!dose);
    Category("BEV View")->setEnabled(!dose);
    Act("Hide DVHs/profiles")->setText(dose ? "Show Beam-Eye-View" : "Show DVHs/profiles");
    Category("Dose profiles")->SetExpanded(false);
    Category("Dose profiles")->setEnabled(false);
    if (QAction* a = Act("Absolute volume")) a->setChecked(false);
    {
        const QSignalBlocker b(chbAbsVolume);
        chbAbsVolume->setChecked(false);
    }
    {
        // Clearing and filling the list changes the current entry several times; the block keeps
        // those changes silent. SetCurve is then called once with force, since the chart needs new
        // data even if the kind of curve is the same as before.
        const QSignalBlocker b(cbCurves);
        cbCurves->clear();
        for (const std::string& s : m.CurveList()) cbCurves->addItem(Q(s));
        cbCurves->setCurrentIndex(m.InitialCurve());
    }
    SetCurve(cbCurves->currentIndex(), true);
    pcMenu->setCurrentIndex(0);
    ViewPages->setCurrentIndex(0);
    if (QLabel* l = findChild<QLabel*>("lbnsmth")) l->setText("(0)");
    {
        const QSignalBlocker b1(chbNullDose), b2(seThreshold), b3(edFractions);
        chbNullDose->setChecked(m.NullVoxels);
        int t = 50;
        ParseInt(m.ThresholdText, t);
        // The range comes before the value, because the spin box clamps to its range. The lower
        // limit gives way to a smaller stored threshold: with a ThresholdMin of 2 and a text of
        // "1" the range becomes 1 to 99 and the 1 is shown as it is.
        seThreshold->setRange(std::min(m.ThresholdMin, t), 99);
        seThreshold->setValue(t);
        edMU->setText(Q(m.edMU));
        edFractions->setText(Q(m.edFractions));
    }
    SetupFieldGrid();
    FillStructureGrid();
    model_->ActMoveFlg = true;
}

// Switches the chart to the kind of curve behind the list entry. Without force nothing more
// happens when the kind stays the same. The two categories exclude each other: "DVHs" is open for
// histograms, "Dose profiles" for the X, Y and Z profiles, and both are closed for any other kind.
void TOGLView::SetCurve(int index, bool force) {
    const CurveTypes k = model_->CurveOf(index);
    const bool changed = force || dvh->curvtype() != k;
    dvh->curvtype() = k;
    if (!changed) return;
    if (model_->IsOn() || !locked_) dvh->UpdateCurves(force);
    const bool profile = k == ctProfileX || k == ctProfileY || k == ctProfileZ;
    Category("DVHs")->setEnabled(k == ctDVH);
    Category("DVHs")->SetExpanded(k == ctDVH);
    Category("Dose profiles")->setEnabled(profile);
    Category("Dose profiles")->SetExpanded(profile);
}

// "Absolute volume": the DVH panel takes the check box's tick.
void TOGLView::AbsoluteVolume() {
    const bool on = chbAbsVolume->isChecked();
    // Ends early when the panel already agrees with the box, so a repeated call costs no update.
    // With no plan loaded the flag is still stored, and only the drawing is left out.
    if (dvh->AbsVolFlg() == on) return;
    dvh->AbsVolFlg() = on;
    dvh->UpdateDVHFlg() = false;
    if (model_->IsOn()) dvh->UpdateCurves(true);
}

// The CT window frame lets go of the volume (its histogram cleared).
void TOGLView::ForgetCT() {
    FrameGrayControl->Init(nullptr, 200);
    FrameGrayControl->Clear();
}

// Returns the window to its empty state. It also serves as the way out of a failed load, so it
// must work when nothing was loaded.
void TOGLView::CloseWindow(bool askToSave) {
    model::SlotGuard([&] {
        // Read before Close, which may change the answer. The CT frame is told to let go only if a
        // plan was really open.
        const bool wasOn = model_->IsOn();
        model_->Close(askToSave);
        if (wasOn) ForgetCT();
    });
    locked_ = true;
    WatchWheel(false);
    for (TOGLDisplayPanel* s : slices) s->View().Slice().Project = nullptr;
    for (TOGLParentPanel* p : children) p->hide();
    delete doseScale;
    // The other methods test this pointer, so it must be null once the scale is gone;
    // ShowDoseScale and PlaceDoseScale then simply return.
    doseScale = nullptr;
    FillFieldGrid();
    sgStructures->setRowCount(0);
    UpdateActions();
}

// ---- events

void TOGLView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // A spontaneous show comes from the window system, for instance when a minimised window
    // returns. The plan is still loaded then, so only the wheel filter is put back.
    if (e->spontaneous()) {
        WatchWheel(model_->IsOn());
        return;
    }
    model_->dosethr = 0.5;
    // The load is queued so that the show event can finish first and the window has its size. By
    // the time it runs the window may have been hidden again, hence the visibility test. The wheel
    // is watched only if the load succeeded.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!isVisible()) return;
            RefreshAnalysis();
            WatchWheel(model_->IsOn());
        },
        Qt::QueuedConnection);
}

void TOGLView::hideEvent(QHideEvent* e) {
    // The filter sits on the whole application, so it is taken off as soon as the window cannot be
    // seen.
    WatchWheel(false);
    QWidget::hideEvent(e);
}

// The bars are placed first, then the tiles in the space they leave, then the grids, which depend
// on the info panel's new size.
void TOGLView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    PlaceSideAndInfo();
    Layout();
    RebuildGrids();
}

void TOGLView::contextMenuEvent(QContextMenuEvent* e) {
    // Only the window's own background: the panels report their right clicks themselves.
    if (childAt(e->pos())) return;
    model::SlotGuard([&] {
        UpdateActions();
        SliceMenu->popup(e->globalPos());
    });
}

// wheel_ records whether the filter is installed, so repeated calls with the same value change
// nothing. The filter goes on the application object because wheel events arrive at whatever child
// widget is under the pointer.
void TOGLView::WatchWheel(bool on) {
    if (on == wheel_) return;
    wheel_ = on;
    if (on)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool TOGLView::eventFilter(QObject* o, QEvent* e) {
    // The grids do not scroll with the wheel.
    if (e->type() == QEvent::Wheel && (o == sgFields->viewport() || o == sgStructures->viewport())) return true;
    // Entering and leaving the field grid redraw its current row.
    if (o == sgFields && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)) {
        if (sgFields->currentRow() >= 0) SendGridRow(sgFields->currentRow());
        return QWidget::eventFilter(o, e);
    }
    if (e->type() != QEvent::Wheel || !model_->IsOn() || !isVisible()) return QWidget::eventFilter(o, e);
    auto* w = qobject_cast<QWidget*>(o);
    // Wheel events of this window only; other pages and dialogs keep theirs.
    if (!w || (w != this && !isAncestorOf(w))) return QWidget::eventFilter(o, e);
    auto* we = static_cast<QWheelEvent*>(e);
    const int delta = we->angleDelta().y();
    const QPoint p = mapFromGlobal(we->globalPosition().toPoint());
    // Stays at -1 when the pointer is over none of the three slice panels, and WheelStep is called
    // with that value as well.
    int32_t panel = -1;
    for (int i = 0; i < 3 && panel < 0; ++i) {
        const TOGLParentPanel* c = children[size_t(i)];
        // The rectangle is widened by one pixel at the right and the bottom: a panel at x = 0 with
        // width 100 then covers 0 to 100 instead of 0 to 99. Where two panels meet, the lower
        // number wins, because the loop stops at the first hit.
        if (c->isVisible() && c->geometry().adjusted(0, 0, 1, 1).contains(p)) panel = i;
    }
    model::SlotGuard([&] { model_->WheelStep(panel, delta); });
    UpdateActions();
    e->accept();
    return true;
}

// ---- layout

void TOGLView::PlaceSideAndInfo() {
    // With a window of 1000 x 800 and both bars at 240, the side menu starts at x = 760 over the
    // full height, and the info panel starts at y = 560 and is 760 wide. The width is kept from
    // going negative in a very narrow window.
    const int w = width(), h = height();
    PanelMenu->setGeometry(w - SIZESIDEBAR, 0, SIZESIDEBAR, h);
    PanelInfo->setGeometry(0, h - SIZEINFOPANEL, std::max(0, w - SIZESIDEBAR), SIZEINFOPANEL);
}

PanelMargins TOGLView::Margins() const { return {0, 0, SIZESIDEBAR, SIZEINFOPANEL}; }

// Turns the stored tiles and flags into positions on screen. It reads WinStates without changing
// them, so MagnifyPanel and RestorePanels can switch a flag and call it without a new tiling.
// PlacePanels decides bounds, visibility and stacking for each panel.
void TOGLView::ApplyPlacement() {
    std::vector<TileRect> tiles(PlanDosePanelCount);
    std::vector<bool> hidden(PlanDosePanelCount), restored(PlanDosePanelCount);
    for (size_t i = 0; i < size_t(PlanDosePanelCount); ++i) {
        const WinState& s = model_->WinStates[i];
        tiles[i] = {s.X, s.Y, s.W, s.H};
        hidden[i] = children[i]->Hidden;
        restored[i] = s.Restored;
    }
    const auto place = PlacePanels(tiles, hidden, restored, PanelArea(width(), height(), Margins()));
    for (size_t i = 0; i < place.size(); ++i) {
        TOGLParentPanel* c = children[i];
        const TileRect& b = place[i].Bounds;
        c->setGeometry(b.X, b.Y, b.W, b.H);
        c->setVisible(place[i].Visible);
        if (place[i].Front)
            c->raise();
        else
            c->lower();
    }
}

void TOGLView::Layout() {
    if (locked_) return;
    std::vector<bool> hidden(PlanDosePanelCount);
    for (size_t i = 0; i < size_t(PlanDosePanelCount); ++i) hidden[i] = children[i]->Hidden;
    const auto tiles = TilePanels(width(), height(), Margins(), hidden);
    // No tiles means there is nothing to place, so the panels are hidden and the stored tiles keep
    // their last values.
    if (tiles.empty()) {
        for (TOGLParentPanel* c : children) c->hide();
        return;
    }
    // The tiles are stored before ApplyPlacement, which reads them back from WinStates.
    // FitViewports comes after that, since it measures the panels' new sizes, and the dose scale
    // comes last so that it lies on top.
    for (size_t i = 0; i < tiles.size(); ++i) {
        WinState& s = model_->WinStates[i];
        s.X = tiles[i].X;
        s.Y = tiles[i].Y;
        s.W = tiles[i].W;
        s.H = tiles[i].H;
    }
    ApplyPlacement();
    FitViewports(-1);
    std::vector<bool> restored(PlanDosePanelCount);
    for (size_t i = 0; i < restored.size(); ++i) restored[i] = model_->WinStates[i].Restored;
    PlaceDoseScale(DoseScalePanel(model_->FocusedPanel(), restored));
}

// Fits the images to their panels. The argument selects which: -1 means the three slices and the
// beam's-eye view, 0 to 2 one slice, pnBEV the beam's-eye view with a repaint, and -2 the
// beam's-eye view with a repaint only if its viewport changed. Other panel numbers change nothing.
// Without a CT volume the method returns.
void TOGLView::FitViewports(int32_t first) {
    const TCTVolume* ct = model_->CT();
    if (!ct) return;
    static constexpr int axis[] = {1, 0, 2}; // panel 0 y, 1 x, 2 z
    for (int i = 0; i < 3; ++i) {
        if (first != -1 && first != i) continue;
        const TOGLParentPanel* c = children[size_t(i)];
        // The drawing area is the panel less two pixels of width, and less the top margin and one
        // pixel of height. With a margin of 20, a panel of 402 x 321 gives 400 x 300. A panel too
        // small for its margin gives 0, not a negative size.
        const int w = std::max(0, c->width() - 2), h = std::max(0, c->height() - slices[size_t(i)]->TopMargin() - 1);
        double L = 0, T = 0, W = 0, H = 0;
        // Sizes are passed as voxel count times resolution, so voxels that are not square keep
        // their true proportions: 512 voxels of 0.1 count as 51.2.
        FitPlaneToBox(L, T, W, H, w, h, ct->SizeX * ct->resX, ct->SizeY * ct->resY, ct->SizeZ * ct->resZ, axis[i],
                      true);
        slices[size_t(i)]->Core().SetClientSize(w, h);
        slices[size_t(i)]->SetImageViewPort(L, T, W, H);
        slices[size_t(i)]->SetImage(true);
        slices[size_t(i)]->update();
    }
    if (first == -1 || first == -2 || first == pnBEV) {
        // The beam's-eye view fits the DRR of its selected beam, when there is one.
        if (const TSlice* d = bev->View().DRR()) {
            const TOGLParentPanel* c = children[pnBEV];
            const int w = std::max(0, c->width() - 2), h = std::max(0, c->height() - bev->TopMargin() - 1);
            double L = 0, T = 0, W = 0, H = 0;
            // The DRR is a flat image, so its width and height go in as the first two extents with
            // a depth of 0, and axis 2 picks the plane they span.
            FitPlaneToBox(L, T, W, H, w, h, d->Wdt * d->wRes, d->Hgt * d->hRes, 0, 2, false);
            BEVView& v = bev->View();
            // The old viewport is kept for comparison, because UpdateActions comes through here
            // with -2 on every refresh. Repainting without a change would redraw the view four
            // times a second.
            const ImageViewPort before = v.ImgVP;
            v.SetClientSize(w, h);
            v.SetImageViewPort(L, T);
            if (first == pnBEV || v.ImgVP.L != before.L || v.ImgVP.T != before.T || v.ImgVP.W != before.W ||
                v.ImgVP.H != before.H)
                bev->update();
        }
    }
}

void TOGLView::PlaceDoseScale(int32_t i) {
    // The scale belongs to the slice panels. For any other panel it stays where it was.
    if (!doseScale || i < 0 || i > 2) return;
    const QRect g = children[size_t(i)]->geometry();
    doseScale->Relocate(DoseScaleBounds(TileRect{g.left(), g.top(), g.width(), g.height()}));
    // ApplyPlacement raises and lowers panels, which can cover the scale, so it is brought to the
    // front again.
    doseScale->raise();
    doseScale->update();
}

void TOGLView::MagnifyPanel(int32_t i) {
    if (i < 0 || i >= PlanDosePanelCount || children[size_t(i)]->Hidden) return;
    // Restored is false for the magnified panel and true for the rest, so at most one is
    // magnified. The flags are set even while the layout is locked and take effect at the next
    // placement.
    for (int32_t k = 0; k < PlanDosePanelCount; ++k) model_->WinStates[size_t(k)].Restored = k != i;
    if (locked_) return;
    ApplyPlacement();
    FitViewports(i);
    PlaceDoseScale(i);
    UpdateActions();
}

void TOGLView::RestorePanels() {
    bool any = false;
    for (auto& s : model_->WinStates) {
        // The flags are reset in every case, but the placement is repeated only if some panel was
        // in fact magnified.
        any = any || !s.Restored;
        s.Restored = true;
    }
    if (locked_ || !any) return;
    ApplyPlacement();
    FitViewports(-1);
    PlaceDoseScale(0);
    UpdateActions();
}

void TOGLView::ExchangeBEVAndDVH() {
    // The panel to show is the one hidden now. The choice is written to the model, to both parent
    // panels and to the BEV panel's own flag; these must agree, because the layout reads the
    // parents.
    const bool showBEV = children[pnBEV]->Hidden;
    model_->Hidden[pnBEV] = !showBEV;
    model_->Hidden[pnDVH] = showBEV;
    children[pnBEV]->Hidden = !showBEV;
    children[pnDVH]->Hidden = showBEV;
    bev->BEV().Hidden = !showBEV;
    // A panel that goes out of the layout is no longer magnified.
    model_->WinStates[size_t(showBEV ? pnDVH : pnBEV)].Restored = true;
    Act("Hide DVHs/profiles")->setText(showBEV ? "Show DVHs/profiles" : "Show Beam-Eye-View");
    Category("BEV View")->SetExpanded(showBEV);
    Category("BEV View")->setEnabled(showBEV);
    // The DRR is computed only when the view has none yet, so switching back and forth does not
    // repeat the work. It must come before the layout, which fits the view to it.
    if (showBEV && model_->IsOn() && !bev->View().DRR()) bev->UpdateDRR(false);
    Layout();
    FitViewports(showBEV ? pnBEV : pnDVH);
    UpdateActions();
}

void TOGLView::ShowDoseScale(bool on) {
    if (!doseScale) return;
    doseScale->setVisible(on);
    if (on) doseScale->raise();
    UpdateActions();
}

// ---- enabling

void TOGLView::UpdateActions() {
    model::SlotGuard([&] {
        PlanDoseModel& m = *model_;
        const bool on = m.IsOn();
        const bool scale = doseScale && doseScale->isVisible();
        // Commands without an enabling rule stay enabled; the others follow the model.
        const auto set = [&](const char* caption, bool enabled) {
            if (QAction* a = Act(QString::fromUtf8(caption))) a->setEnabled(enabled);
        };
        set("Toggle isodose/color wash", on && m.CanToggleIsodose());
        set("Show dose scale", on && m.CanShowDoseScale(scale));
        set("Show structures", on && m.CanShowStructures());
        set("Activate isocenter repositioning", on && m.CanIsoRepositioning());
        set("Show 3D dose", on && m.CanShow3DDose());
        // The template commands differ from the others: they stay enabled while no plan is loaded,
        // and follow the model only once one is.
        for (const char* t : {"Set DRR template - Bone", "Set DRR template Soft Tissue + Bone",
                              "Set DRR template - Phantom", "Set DRR Template - Lung"})
            set(t, !on || m.CanSetDRRTemplate());
        set("Start cine mode", on && m.CanStartCine());
        set("Stop cine mode", on && m.CanStopCine());
        set("Step left", on && m.CineBarEnabled() && m.CanStepLeft());
        set("Step right", on && m.CineBarEnabled() && m.CanStepRight());
        CineBar->setEnabled(on && m.CineBarEnabled());
        if (!m.flgDose) Act("Hide DVHs/profiles")->setText("Show DVHs/profiles");
        set("Hide DVHs/profiles", on && m.flgDose);
        {
            // The set-up dialogs come from the shell; without them their commands wait.
            const bool editOk = m.CanEditFieldParameters();
            set("Edit Field parameters", editOk);
            if (QPushButton* b = findChild<QPushButton*>("btEditField")) {
                b->setEnabled(editOk);
                b->setToolTip(FieldDialog() ? QString() : "The field edit dialog is not available");
            }
            const bool importOk = m.CanImportPlan() && ActPlanImpExecute;
            btImportPlan->setEnabled(importOk);
            btImportPlan->setToolTip(importOk ? QString() : "The plan import dialog is not available");
            const QSignalBlocker b(chbEnableEdit);
            // Plan editing is offered only for a loaded plan whose machine exists and which is not
            // dynamic. The tick comes from the model's flag, and the block keeps it from being
            // taken for a click.
            const bool dynamic = m.Linac() && m.Linac()->IsPlanDynamic();
            chbEnableEdit->setEnabled(on && m.Linac() && !dynamic);
            chbEnableEdit->setChecked(m.EnableEditFlg);
        }
        // A DRR computed since the last layout gets its viewport.
        if (on && !locked_ && !children[pnBEV]->Hidden) FitViewports(-2);
        {
            // The BEV category follows the BEV panel's place in the layout.
            const bool bevShown = !children[pnBEV]->Hidden;
            TCategoryPanel* c = Category("BEV View");
            // Acts only when the category and the panel disagree. Setting it on each refresh would
            // reopen a category that the user had just collapsed.
            if (c->isEnabled() != bevShown) {
                c->setEnabled(bevShown);
                c->SetExpanded(bevShown);
            }
        }
        const int32_t fp = m.FocusedPanel();
        // A focus outside the six panels counts as restored. "Restore" is then disabled, and
        // "Maximize" is held back by its own range test.
        const bool fpRestored = fp < 0 || fp >= PlanDosePanelCount || m.WinStates[size_t(fp)].Restored;
        set("Maximize", on && fp >= 0 && fp < PlanDosePanelCount && fpRestored);
        set("Restore", on && !fpRestored);
        if (QAction* a = Act("Show 3D dose")) {
            a->setCheckable(true);
            a->setChecked(m.flgDose && p3d->State().ShowDoseFlg);
        }
        if (QAction* a = Act("Absolute volume")) a->setChecked(dvh->AbsVolFlg());
        if (QAction* a = Act("Show uncertainties")) a->setChecked(dvh->ShowSigFlg());

        const QSignalBlocker b1(chbDoseScale), b2(chbJaws), b3(chbStructures), b4(chbSolidMLC), b5(chbInvert),
            b6(chbShow3DDose);
        chbDoseScale->setEnabled(m.flgDose);
        chbDoseScale->setChecked(scale);
        chbJaws->setChecked(bev->BEV().ShowJawFlg);
        chbStructures->setEnabled(m.CanShowStructures());
        chbStructures->setChecked(bev->BEV().ShowStrFlg);
        chbSolidMLC->setEnabled(m.CanSolidMLC());
        chbSolidMLC->setChecked(bev->BEV().solidMLCFlg);
        chbInvert->setChecked(bev->BEV().InvertFlg);
        chbShow3DDose->setEnabled(m.CanShow3DDose());
        if (QPushButton* b = findChild<QPushButton*>("btIsoRepositioning")) b->setEnabled(m.CanIsoRepositioning());
        if (QPushButton* b = findChild<QPushButton*>("btToggleIsodose")) b->setEnabled(m.CanToggleIsodose());
        if (QPushButton* b = findChild<QPushButton*>("btApplyPositions")) b->setEnabled(m.CanApplyPositions());
        // Only the button of the current template is checked; the button group clears the one
        // checked before. The index is the template number, not the row on screen.
        for (int t = 0; t < 5; ++t) {
            rbTemplates[size_t(t)]->setEnabled(m.CanSetDRRTemplate());
            const QSignalBlocker b(rbTemplates[size_t(t)]);
            if (bev->View().DRRTName == dtpBones + t) rbTemplates[size_t(t)]->setChecked(true);
        }
        // The edits the model rewrote.
        const auto text = [](QLineEdit* e, const std::string& s) {
            if (e->text() != Q(s)) {
                const QSignalBlocker b(e);
                e->setText(Q(s));
            }
        };
        // The position edits are open to typing, so they cannot be compared with the model on each
        // refresh: a half-typed number would be overwritten within 250 ms. They are copied only
        // when the model's counter shows that it has written new values.
        if (m.EditsWritten != editsShown_) {
            editsShown_ = m.EditsWritten;
            for (auto [e, s] : {std::pair{edSagittal, &m.edSagittal}, {edAxial, &m.edAxial}, {edCoronal, &m.edCoronal}}) {
                const QSignalBlocker b(e);
                e->setText(Q(*s));
            }
        }
        text(edDose, m.edDose);
        text(edUnc, m.edUnc);

        // The field editor.
        const auto btn = [&](const char* name, bool en) {
            if (QPushButton* b = Button(QString::fromLatin1(name))) b->setEnabled(en);
        };
        btn("btAddField", m.CanAddField());
        btn("btDeleteField", m.CanDeleteField());
        btn("btResetFields", on);
        btn("btIsoAtPlanes", on);
        btn("btControlPoints", m.CanControlPoints());
        // The grid is filled again only when the model's version differs from the one shown, which
        // spares a rebuild on each refresh.
        if (m.FieldGridVersion != fieldsShown_) FillFieldGrid();

        // The dose commands and the chart's controls.
        set("Denoise dose", m.CanDenoise());
        set("Save dose plane as text", m.CanSaveDose());
        set("Save DVHs/Profiles as text", m.CanSaveDose());
        btn("btDenoise", m.CanDenoise());
        btn("btApplyThreshold", m.CanApplyThreshold());
        btn("btDoseInGy", m.CanDoseInGy());
        const CurveTypes k = dvh->curvtype();
        const bool profile = k == ctProfileX || k == ctProfileY || k == ctProfileZ;
        // The caption names the mode that the command switches to, not the present one: while the
        // cumulative histogram is shown it reads "Differential DVHs".
        const QString diff = dvh->hmode() == dmCumulative ? "Differential DVHs" : "Cumulative DVHs";
        const bool diffOk = on && m.flgDose && k == ctDVH;
        set("Differential DVH", diffOk);
        Act("Differential DVH")->setText(diff);
        if (QPushButton* b = Button("btDifferentialDVH")) {
            b->setText(diff);
            b->setEnabled(diffOk);
        }
        const bool sigOk = on && m.flgDose && profile;
        set("Show uncertainties", sigOk);
        {
            const QSignalBlocker bs(chbShowSig), bn(chbNullDose), bt(seThreshold);
            chbShowSig->setEnabled(sigOk);
            chbShowSig->setChecked(dvh->ShowSigFlg());
            chbNullDose->setChecked(m.NullVoxels);
            int t = 0;
            // A text that is not a number leaves the spin box as it is. Otherwise the range is
            // widened before the value is set, as in InitControls, so a threshold below the usual
            // minimum is not clamped.
            if (ParseInt(m.ThresholdText, t) && (t != seThreshold->value() || seThreshold->minimum() > t)) {
                seThreshold->setRange(std::min(m.ThresholdMin, t), 99);
                seThreshold->setValue(t);
            }
        }
        edMU->setEnabled(m.EnableEditFlg);
        text(edMU, m.edMU);
        text(edFractions, m.edFractions);
        // The label wraps at the blanks only: "eV/g" is never broken after its slash.
        const QString units = Q(m.UnitsLabel()).replace('/', QStringLiteral("/\u2060"));
        for (QLabel* l : unitLabels)
            if (l->text() != units) {
                // Runs only when the unit changes. The label's width is then fixed to its longest
                // word: "Gy (not calibrated)" splits into "Gy", "(not" and "calibrated)", and the
                // last of these sets the width.
                l->setText(units);
                // Room for the longest word (and the rounding of its advance).
                int widest = 0;
                for (const QString& w : l->text().split(' '))
                    widest = std::max(widest, l->fontMetrics().horizontalAdvance(w) + 1);
                l->setFixedWidth(widest);
            }
        // The order must match the rows that BuildSideMenu created in doseInfo: three
        // uncertainties, then minimum and maximum dose, each followed by its own uncertainty.
        const std::array<const std::string*, 7> info{&m.edMinUnc,  &m.edMaxUnc,     &m.edAveUnc,   &m.edMinDose,
                                                     &m.edMinDoseUnc, &m.edMaxDose, &m.edMaxDoseUnc};
        for (size_t i = 0; i < info.size(); ++i) text(doseInfo[i], *info[i]);
        if (QLabel* l = findChild<QLabel*>("lbnsmth")) {
            const QString n = QStringLiteral("(%1)").arg(m.DoseSmoothed);
            if (l->text() != n) l->setText(n);
        }
        // The structure grid is filled again when the model's dose version differs from the one
        // last shown, so a reloaded or changed dose reaches it without a call of its own.
        if (on && m.DoseVersion != doseShown_) FillStructureGrid();
    });
}

} // namespace voren::views
