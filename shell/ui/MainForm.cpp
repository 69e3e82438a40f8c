/*
 * Builds the main window around model_, which has the form as its view, and keeps the widgets in
 * step with it. Commands from menus, tool bars and pop-ups end in Run, which checks them against
 * the model's state and hands them to ShellCommands; dialogs are reached through entries_, filled
 * here and by the workspaces. Until the first show, page, tree and tool area calls are only noted
 * in pending_; BuildShown makes the trees, tabs and status bar, and SettleFirstShow replays the
 * notes. UpdateActions renews the enabling from a timer, from bus messages and after commands.
 */
#include "shell/ui/MainForm.h"

#include "geometry/ProjectCTImport.h"
#include "dose/ProjectVolumes.h"
#include "evaluation/ui/DoseCompForm.h"
#include "geometry/DicomEncoder.h"
#include "geometry/ProjectStructImport.h"
#include "geometry/ui/DicomImportDialog.h"
#include "geometry/ui/SegmentationDialog.h"
#include "geometry/ui/SlabPhantomDialog.h"
#include "geometry/ui/StrImpDialog.h"
#include "model/ui/FileFilters.h"
#include "model/ui/TaskControlTimer.h"
#include "phasespace/ui/PSFImportDialog.h"
#include "run/ui/BusyWindows.h"
#include "shell/MacroState.h"
#include "setup/NewProjectModel.h"
#include "setup/ui/NewProjectDialog.h"
#include "setup/ui/DynaDecDlg.h"
#include "setup/ui/PlanImportDlg.h"
#include "setup/ui/SimCfgDialog.h"
#include "setup/ui/VRDialog.h"
#include "shell/ui/MainIcons.h"
#include "shell/ui/ProjectDialogEntry.h"
#include "shell/ui/DoseWorkspace.h"
#include "shell/ui/PlanDoseWorkspace.h"
#include "shell/ui/SetupWorkspace.h"
#include "model/PathsConfig.h"
#include "views/ui/Form3dView.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace voren::shell {

namespace {

// Index of the item's node in the model's project tree; it holds until the tree is rendered again.
constexpr int kNodeRole = Qt::UserRole + 1;
constexpr int kStructRole = Qt::UserRole + 2; // -1 root, else the structure index

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

QFont Verdana12() {
    QFont f("Verdana");
    f.setPixelSize(12);
    return f;
}

// A code path that must not let an exception out of a slot.
template <class F> void Guarded(F&& f) {
    // The caller goes on after a failure: Run, for one, still reaches its UpdateActions.
    try {
        f();
    } catch (const std::exception& e) {
        ReportToUser(koError, e.what());
    } catch (...) {
        ReportToUser(koError, "Unexpected error");
    }
}

} // namespace

// A status bar panel that paints its own text in sky blue.
class StatusPanel : public QWidget {
public:
    StatusPanel(int width, QWidget* parent) : QWidget(parent) {
        setFixedWidth(width);
        setMinimumHeight(20);
        setFont(Verdana12());
    }
    void SetText(const QString& t) {
        // UpdateActions sets the texts about ten times a second, so an unchanged text must not
        // cost a repaint.
        if (t == text_) return;
        text_ = t;
        setToolTip(hint_.isEmpty() ? t : hint_);
        update();
    }
    // The hint shown for the panel (its text when empty).
    void SetHint(const QString& h) {
        if (h == hint_) return;
        hint_ = h;
        setToolTip(hint_.isEmpty() ? text_ : hint_);
    }
    const QString& Text() const { return text_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette().brush(QPalette::Window));
        p.setPen(QColor(166, 202, 240));
        p.setFont(font());
        // A long path loses its middle, so that its end (the project, a
        // "viewing only" mark) stays in sight; the hint holds it whole.
        const QRect r(10, 2, width() - 10, height() - 2);
        p.drawText(r, Qt::AlignLeft | Qt::AlignTop, p.fontMetrics().elidedText(text_, Qt::ElideMiddle, r.width()));
    }

private:
    QString text_;
    QString hint_;
};

TMainForm::TMainForm(QWidget* parent)
    : QMainWindow(parent), model_(QDir::currentPath().toStdString()) {
    setObjectName("MainForm");
    model_.SetView(this);
    // Has to exist before WireEntryPoints and the workspaces, which call EntriesChanged and so
    // SyncEntries on it.
    commands_ = std::make_unique<ShellCommands>(model_, entries_, *this);
    resize(1198, 800);
    setMinimumSize(650, 650);

    // The actions come first: the menus and tool bars fetch them with Act, which gives null for a
    // command not yet made.
    BuildActions();
    BuildMenus();

    auto* central = new QWidget(this);
    auto* v = new QVBoxLayout(central);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    BuildToolBars();
    v->addWidget(ControlBar1);
    Splitter1 = new QSplitter(Qt::Horizontal, central);
    Splitter1->setObjectName("Splitter1");
    BuildTrees();
    BuildPages();
    Splitter1->addWidget(paTree);
    // The workspace area keeps its place while the pages are hidden.
    auto* work = new QWidget(Splitter1);
    work->setObjectName("paWork");
    auto* wl = new QVBoxLayout(work);
    wl->setContentsMargins(0, 0, 0, 0);
    wl->addWidget(ChildPages);
    Splitter1->addWidget(work);
    Splitter1->setCollapsible(1, false);
    Splitter1->setStretchFactor(1, 1);
    // The two widths add up to the 1198 of the resize above.
    Splitter1->setSizes({200, 998});
    v->addWidget(Splitter1, 1);
    v->addWidget(PanelPages);
    setCentralWidget(central);

    // F3 reaches the window from any child.
    auto* f3 = new QShortcut(QKeySequence(Qt::Key_F3), this);
    f3->setContext(Qt::WindowShortcut);
    connect(f3, &QShortcut::activated, this, [this] { Guarded([&] { model_.KeyF3(); }); });

    // Runs before the workspaces are made. They add entry points of their own, as TDoseWorkspace
    // does with DoseProperties and Calibration, and dock into the pages made by BuildPages.
    WireEntryPoints();
    new TSetupWorkspace(*this);    // page 0, owned as a child
    new TPlanDoseWorkspace(*this); // page 1, owned as a child
    new TDoseWorkspace(*this);     // page 2, owned as a child
    // The placeholder project: no tabs and no workspaces until one opens.
    ChildPages->setVisible(false);
    PanelPages->setVisible(false);
    model_.UpdateCaption();

    // The update is put off to the event loop, so it does not run inside the code that sent the
    // message. With this as its context, a pending call is dropped when the form is destroyed.
    bus_ = MessageManager::Default().Subscribe([this](const VORENMessage&) {
        QTimer::singleShot(0, this, [this] { UpdateActions(); });
    });
    ActionTimer = new QTimer(this);
    ActionTimer->setObjectName("ActionTimer");
    // Picks up, within a tenth of a second, changes of state that no message announces.
    ActionTimer->setInterval(100);
    connect(ActionTimer, &QTimer::timeout, this, &TMainForm::UpdateActions);
    ActionTimer->start();
    UpdateActions();
    if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}

TMainForm::~TMainForm() {
    // Everything that can call back into the form is cut before its members go: the bus
    // subscription first, then the entry points, whose functions capture the form, and last the
    // model's pointer to its view.
    bus_.Reset();
    entries_ = EntryPoints{};
    model_.SetView(nullptr);
}

// ---- actions, menus and tool bars

void TMainForm::BuildActions() {
    for (const CommandInfo& c : CommandTable()) {
        auto* a = new QAction(QString::fromUtf8(c.Caption), this);
        a->setObjectName(QString::fromLatin1(c.Name));
        a->setStatusTip(QString::fromUtf8(c.Hint));
        a->setToolTip(QString::fromUtf8(c.Hint));
        // An empty string means no shortcut; the pointer itself must not be null, as it is read
        // here.
        if (*c.Shortcut) a->setShortcut(QKeySequence(QString::fromLatin1(c.Shortcut)));
        if (c.OnBar != Bar::None) a->setIcon(CommandIcon(c.Id, 32));
        const Action id = c.Id;
        connect(a, &QAction::triggered, this, [this, id] { Run(id); });
        // Adding the action to the window too keeps its shortcut working while the bar or menu
        // that shows it is hidden.
        addAction(a);
        // The first entry of the list is the one Act returns. BuildMenus may add a second action
        // for the same command, and UpdateActions then enables both.
        actions_[id].push_back(a);
    }
    ActnWrkSim = new QAction("Simulation Setup  ", this);
    ActnWrkSim->setObjectName("ActnWrkSim");
    ActnWrkPhSp = new QAction("Phase Space Analysis   ", this);
    ActnWrkPhSp->setObjectName("ActnWrkPhSp");
    ActnWrkDose = new QAction("Dose Analysis   ", this);
    ActnWrkDose->setObjectName("ActnWrkDose");
    for (QAction* w : {ActnWrkSim, ActnWrkPhSp, ActnWrkDose}) w->setCheckable(true);
    connect(ActnWrkSim, &QAction::triggered, this, [this] { Guarded([&] { model_.ActnWrkSim(); }); });
    connect(ActnWrkPhSp, &QAction::triggered, this, [this] { Guarded([&] { model_.ActnWrkPhSp(); }); });
    connect(ActnWrkDose, &QAction::triggered, this, [this] { Guarded([&] { model_.ActnWrkDose(); }); });
}

QAction* TMainForm::Act(Action a) const {
    const auto it = actions_.find(a);
    return it == actions_.end() || it->second.empty() ? nullptr : it->second.front();
}

void TMainForm::BuildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu1");
    // A menu item whose caption differs from its action's gets its own action.
    auto item = [this](QMenu* m, Action a) {
        const CommandInfo& c = Command(a);
        if (!*c.MenuCaption) {
            m->addAction(Act(a));
            return;
        }
        auto* mi = new QAction(QString::fromUtf8(c.MenuCaption), m);
        mi->setObjectName(QStringLiteral("mi") + QString::fromLatin1(c.Name));
        mi->setStatusTip(QString::fromUtf8(c.Hint));
        // The key can belong to one of the two actions only: Qt treats a shortcut shared by two
        // active actions as ambiguous and triggers neither.
        if (*c.Shortcut) mi->setShortcut(QKeySequence(QString::fromLatin1(c.Shortcut)));
        // The shortcut belongs to the menu item; the tool bar's action keeps none.
        Act(a)->setShortcut({});
        connect(mi, &QAction::triggered, this, [this, a] { Run(a); });
        m->addAction(mi);
        actions_[a].push_back(mi);
    };
    QMenu* file = bar->addMenu("&File");
    file->setObjectName("File1");
    item(file, Action::New);
    item(file, Action::Open);
    file->addSeparator();
    item(file, Action::Save);
    item(file, Action::SaveAs);
    file->addSeparator();
    item(file, Action::CTImport);
    item(file, Action::ImpPh);
    item(file, Action::StrImport);
    item(file, Action::PlanImp);
    file->addSeparator();
    item(file, Action::Exit);
    QMenu* setup = bar->addMenu("Setup");
    setup->setObjectName("Setup1");
    item(setup, Action::Config);
    item(setup, Action::VRd);
    item(setup, Action::SP);
    setup->addSeparator();
    item(setup, Action::Seg);
    QMenu* sim = bar->addMenu("&Simulation");
    sim->setObjectName("Simulation1");
    item(sim, Action::Run);
    item(sim, Action::Comm);
    item(sim, Action::Reset);
    QMenu* analysis = bar->addMenu("Analysis");
    analysis->setObjectName("Analysis1");
    item(analysis, Action::Analyze);
    analysis->addSeparator();
    item(analysis, Action::Comp);
    QMenu* help = bar->addMenu("Help");
    help->setObjectName("Help1");
    item(help, Action::About);
    item(help, Action::Docu);
    item(help, Action::QGuide);
    item(help, Action::QGuideVer);

    pupProps = new QMenu(this);
    pupProps->setObjectName("pupProps");
    pupProps->addAction(Act(Action::ProjPP));
    pupPSF = new QMenu(this);
    pupPSF->setObjectName("pupPSF");
    pupPSF->addAction(Act(Action::PhspPP));
    pupPSF->addAction(Act(Action::PSFAnalyze));
    pupDose = new QMenu(this);
    pupDose->setObjectName("pupDose");
    pupDose->addAction(Act(Action::DosePP));
    pupDose->addAction(Act(Action::DoseAnalyze));
    pupDose->addAction(Act(Action::DoseExport));
}

void TMainForm::BuildToolBars() {
    ControlBar1 = new QWidget(this);
    ControlBar1->setObjectName("ControlBar1");
    ControlBar1->setAutoFillBackground(true);
    ControlBar1->setBackgroundRole(QPalette::Button);
    auto* h = new QHBoxLayout(ControlBar1);
    h->setContentsMargins(2, 2, 2, 2);
    h->setSpacing(6);
    // Makes one bar with a fixed 40 by 40 button for each command. The actions are the shared
    // ones, so enabling a command changes its button and its menu entry together.
    auto bar = [this, h](const char* name, std::initializer_list<Action> acts) {
        auto* b = new QToolBar(ControlBar1);
        b->setObjectName(name);
        b->setIconSize(QSize(32, 32));
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        b->setMovable(false);
        for (Action a : acts) {
            b->addAction(Act(a));
            if (QWidget* w = b->widgetForAction(Act(a))) {
                w->setFixedSize(40, 40);
                w->setObjectName(QStringLiteral("tb") + Act(a)->objectName());
            }
        }
        h->addWidget(b);
        return b;
    };
    tBarFile = bar("tBarFile", {Action::New, Action::Open, Action::Save, Action::ImpPh, Action::PSFLink,
                                Action::CTImport, Action::StrImport, Action::PlanImp, Action::DynaLog,
                                Action::NewSlabs, Action::Seg});
    tbarConf = bar("tbarConf", {Action::Config, Action::VRd, Action::SP, Action::Calib});
    tBarSimulation = bar("tBarSimulation", {Action::Run, Action::Comm, Action::Reset, Action::Stop});
    tbPSF = bar("tbPSF", {Action::Analyze, Action::Comp});
    cbColor = new QComboBox(ControlBar1);
    cbColor->setObjectName("cbColor");
    for (const char* item : MainModel::ColorItems) cbColor->addItem(QString::fromLatin1(item));
    cbColor->setToolTip("Change the color LUT");
    cbColor->setStatusTip("Change the color LUT");
    // Connected after the items are in, because the first item added makes index 0 current and
    // would be passed to ColorChange as if the user had chosen it.
    connect(cbColor, &QComboBox::currentIndexChanged, this,
            [this](int i) { Guarded([&] { model_.ColorChange(i); }); });
    h->addWidget(cbColor, 0, Qt::AlignVCenter);
    BitBtn1 = new QPushButton("3D", ControlBar1);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setVisible(false);
    connect(BitBtn1, &QPushButton::clicked, this, [this] { Run(Action::Show3D); });
    h->addWidget(BitBtn1);
    h->addStretch(1);
}

// ---- trees

void TMainForm::BuildTrees() {
    paTree = new QWidget(this);
    paTree->setObjectName("paTree");
    paTree->setMinimumWidth(120);
    auto* v = new QVBoxLayout(paTree);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
}

// The trees themselves: a tree's header measures its font once the event
// loop runs, which loads the system's fonts.
void TMainForm::BuildTreeViews() {
    // Relies on BuildTrees having given paTree its vertical layout.
    auto* v = static_cast<QVBoxLayout*>(paTree->layout());
    TreeViewPrj = new QTreeWidget(paTree);
    TreeViewPrj->setObjectName("TreeViewPrj");
    TreeViewPrj->setHeaderHidden(true);
    TreeViewPrj->setIndentation(19);
    TreeViewPrj->setFont(Verdana12());
    TreeViewPrj->setFixedHeight(200);
    TreeViewPrj->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TreeViewPrj->setIconSize(QSize(16, 16));
    // Mouse events of a scroll area go to its viewport, so the filter for the project tree sits
    // there. Key events go to the tree itself, which is why TStrTree below is filtered directly.
    TreeViewPrj->viewport()->installEventFilter(this);
    TStrTree = new QTreeWidget(paTree);
    TStrTree->setObjectName("TStrTree");
    TStrTree->setHeaderHidden(true);
    TStrTree->setFont(Verdana12());
    TStrTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TStrTree->setIconSize(QSize(16, 16));
    TStrTree->installEventFilter(this);
    connect(TStrTree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* it, int) {
        Guarded([&] { StructItemChanged(it); });
    });
    v->addWidget(TreeViewPrj);
    v->addWidget(TStrTree, 1);
    // Tab goes from the tool bar's last control to the trees, as when they
    // were made with the window.
    QWidget::setTabOrder(BitBtn1, TreeViewPrj);
    QWidget::setTabOrder(TreeViewPrj, TStrTree);
    // Shows the project at once; the structures come with the TreesChanged that SettleFirstShow
    // replays or a later one.
    RenderProjectTree();
}

void TMainForm::RenderProjectTree() {
    const QSignalBlocker block(TreeViewPrj);
    TreeViewPrj->clear();
    const auto& nodes = model_.ProjectTree().Nodes();
    std::vector<QTreeWidgetItem*> items;
    const QColor grey = palette().color(QPalette::Disabled, QPalette::Text);
    for (size_t i = 0; i < nodes.size(); ++i) {
        const TreeNode& n = nodes[i];
        // items runs parallel to nodes, so a parent has to stand before its children in the
        // model's list: for a node with Parent 1, items[1] must already be filled. A negative
        // Parent makes a top level item.
        QTreeWidgetItem* parent = n.Parent >= 0 ? items[static_cast<size_t>(n.Parent)] : nullptr;
        auto* it = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(TreeViewPrj);
        it->setText(0, Q(n.Caption));
        const QPixmap pm = TreePixmap(n.Image);
        it->setIcon(0, QIcon(n.Cut ? DimmedPixmap(pm) : pm));
        // The item is only drawn grey and still takes clicks, so ShowTreePopup tests Enabled
        // itself.
        if (!n.Enabled) it->setForeground(0, grey);
        it->setData(0, kNodeRole, static_cast<int>(i));
        items.push_back(it);
    }
    TreeViewPrj->expandAll();
}

void TMainForm::RenderStructTree() {
    // Filling items changes their data and check marks. While this is set, StructItemChanged does
    // not take such a change for a click.
    renderingStructs_ = true;
    const QSignalBlocker block(TStrTree);
    TStrTree->clear();
    const StructTreeModel& s = model_.StructTree();
    if (s.HasRoot()) {
        auto* root = new QTreeWidgetItem(TStrTree);
        root->setText(0, StructuresRootCaption);
        root->setIcon(0, QIcon(TreePixmap(10)));
        root->setData(0, kStructRole, -1);
        root->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        root->setCheckState(0, s.RootChecked() ? Qt::Checked : Qt::Unchecked);
        if (!s.RootEnabled()) root->setForeground(0, palette().color(QPalette::Disabled, QPalette::Text));
        const QColor window = palette().color(QPalette::Base);
        for (size_t i = 0; i < s.Items().size(); ++i) {
            const StructNode& n = s.Items()[i];
            auto* it = new QTreeWidgetItem(root);
            it->setText(0, Q(n.Caption));
            it->setIcon(0, QIcon(StructurePixmap(QColor(n.R, n.G, n.B), window)));
            it->setData(0, kStructRole, static_cast<int>(i));
            it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            it->setCheckState(0, n.Checked ? Qt::Checked : Qt::Unchecked);
        }
        TStrTree->expandAll();
        TStrTree->setCurrentItem(root);
    }
    renderingStructs_ = false;
}

void TMainForm::StructItemChanged(QTreeWidgetItem* item) {
    if (renderingStructs_ || !item) return;
    // A click on a check box: the model inverts and announces; the boxes show its state.
    const int idx = item->data(0, kStructRole).toInt();
    // The root carries -1 and the structures count from 0, so the sign alone tells them apart.
    if (idx < 0)
        model_.StructTree().ClickRoot(GlobalStructureVisibility());
    else
        model_.StructTree().ClickItem(idx, GlobalStructureVisibility());
    // The items stay (the view is still handling the click): only their boxes change.
    renderingStructs_ = true;
    const StructTreeModel& s = model_.StructTree();
    if (QTreeWidgetItem* root = TStrTree->topLevelItem(0)) {
        root->setCheckState(0, s.RootChecked() ? Qt::Checked : Qt::Unchecked);
        // Bounded by both counts, so neither a missing box nor a missing structure is touched if
        // tree and model differ in length.
        for (int i = 0; i < root->childCount() && i < static_cast<int>(s.Items().size()); ++i)
            root->child(i)->setCheckState(0, s.Items()[static_cast<size_t>(i)].Checked ? Qt::Checked : Qt::Unchecked);
    }
    renderingStructs_ = false;
}

QTreeWidgetItem* TMainForm::ItemOfNode(int32_t node) const {
    // The tree does not exist before the first show, and then no node has an item.
    if (!TreeViewPrj) return nullptr;
    for (QTreeWidgetItemIterator it(TreeViewPrj); *it; ++it)
        if ((*it)->data(0, kNodeRole).toInt() == node) return *it;
    return nullptr;
}

int32_t TMainForm::NodeOfItem(const QTreeWidgetItem* item) const {
    return item ? item->data(0, kNodeRole).toInt() : -1;
}

void TMainForm::GrowTree() {
    model_.GrowTree();
}

void TMainForm::TreesChanged() {
    // Noted once however often the model calls; the replay renders the state the model has by
    // then.
    if (!shown_) {
        pending_.trees = true;
        return;
    }
    RenderProjectTree();
    RenderStructTree();
}

void TMainForm::ShowTreePopup(QTreeWidgetItem* item, const QPoint& global) {
    const int32_t node = NodeOfItem(item);
    const TreeNode* n = model_.ProjectTree().Node(node);
    if (!n) return;
    // The pop-up's actions are the shared ones, so they are brought up to date before it opens.
    UpdateActions();
    if (n->Kind == NodeKind::Project) {
        pupProps->popup(global);
    } else if (n->Kind == NodeKind::PhaseSpace && n->Enabled) {
        TreeViewPrj->setCurrentItem(item);
        // Stored before popup(), which returns at once; the chosen command runs later and needs
        // the node by then. A right click on the project row leaves the selected node as it was.
        commands_->SelectedNode = node;
        pupPSF->popup(global);
    } else if (n->Kind == NodeKind::Dose && n->Enabled) {
        TreeViewPrj->setCurrentItem(item);
        commands_->SelectedNode = node;
        pupDose->popup(global);
    }
}

bool TMainForm::PointInWorkspace(const QPoint& global) const {
    // Works in the coordinates of the page stack and counts both edges in: with a width of 800, x
    // from 0 to 800 is inside. Hidden pages take no drop.
    const QPoint p = ChildPages->mapFromGlobal(global);
    return ChildPages->isVisible() && p.x() >= 0 && p.y() >= 0 && p.x() <= ChildPages->width() &&
           p.y() <= ChildPages->height();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* e) {
    if (watched == TStrTree && e->type() == QEvent::KeyPress) {
        // The structures tree takes no keys (no check box toggled by space).
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Space || k->key() == Qt::Key_Select) return true;
    }
    if (TreeViewPrj && watched == TreeViewPrj->viewport()) {
        auto* me = dynamic_cast<QMouseEvent*>(e);
        // Only mouse events matter below; painting, resizing and the rest go on to the viewport
        // untouched.
        if (!me) return QMainWindow::eventFilter(watched, e);
        const QPoint global = TreeViewPrj->viewport()->mapToGlobal(me->position().toPoint());
        if (e->type() == QEvent::MouseButtonPress) {
            QTreeWidgetItem* item = TreeViewPrj->itemAt(me->position().toPoint());
            if (me->button() == Qt::RightButton) {
                if (item) Guarded([&] { ShowTreePopup(item, global); });
                // Used up here even over empty space, so the tree does not change its selection on
                // a right click.
                return true;
            }
            if (me->button() == Qt::LeftButton && item) {
                TreeViewPrj->setCurrentItem(item);
                const int32_t node = NodeOfItem(item);
                commands_->SelectedNode = node;
                const int page = static_cast<int>(model_.ActivePage());
                // A left press starts a drag only away from page 0 and only if the model lets this
                // node be dropped on the active page. The press itself still goes on to the tree,
                // which handles it as usual.
                if (page != 0 && model_.ProjectTree().CanStartDrag(node, page)) {
                    model_.fDragging = true;
                    dragNode_ = node;
                    // Pushes one cursor on the application's stack. Moves replace it with
                    // changeOverrideCursor and the release takes it off once; a second push would
                    // leave the cursor stuck after the drop.
                    QApplication::setOverrideCursor(Qt::ForbiddenCursor);
                }
            }
        } else if (e->type() == QEvent::MouseMove && model_.fDragging) {
            // Qt keeps sending moves to the widget that was pressed, so this filter also sees the
            // mouse when it is over the workspace.
            QApplication::changeOverrideCursor(PointInWorkspace(global) ? Qt::DragMoveCursor : Qt::ForbiddenCursor);
            return true;
        } else if (e->type() == QEvent::MouseButtonRelease && model_.fDragging) {
            // The drag state and the cursor are put back before the drop is carried out, so a drop
            // that opens a dialog or fails leaves no drag behind.
            model_.fDragging = false;
            QApplication::restoreOverrideCursor();
            const int32_t node = dragNode_;
            dragNode_ = -1;
            if (PointInWorkspace(global)) Guarded([&] { model_.DropNode(node); });
            UpdateActions();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, e);
}

// ---- pages

void TMainForm::BuildPages() {
    ChildPages = new QStackedWidget(this);
    ChildPages->setObjectName("ChildPages");
    static const char* kPageNames[] = {"pgSetup", "pgPlan", "pgDose", "pgPSF", "pgMacro", "pgSim"};
    // A page's place in the stack is its Page value, which DockWindow and SelectPage use as the
    // index; the names above must keep that order.
    for (int i = 0; i < PageCount; ++i) {
        auto* page = new QWidget(ChildPages);
        page->setObjectName(kPageNames[i]);
        auto* l = new QVBoxLayout(page);
        l->setContentsMargins(0, 0, 0, 0);
        ChildPages->addWidget(page);
    }
    PanelPages = new QWidget(this);
    PanelPages->setObjectName("PanelPages");
    auto* h = new QHBoxLayout(PanelPages);
    h->setContentsMargins(0, 0, 0, 0);
    pgMain = new QTabBar(PanelPages);
    pgMain->setObjectName("pgMain");
    pgMain->setShape(QTabBar::RoundedSouth);
    pgMain->setIconSize(QSize(24, 24));
    pgMain->setExpanding(false);
    h->addWidget(pgMain);
    h->addStretch(1);
    // The tabs come when the window is first shown (BuildShown).
}

void TMainForm::DockWorkspace(Page page, QWidget* window, IWorkspace* ws) {
    // With a null window only the workspace is registered. A workspace can therefore claim its
    // page early and call again once its window is made, as TDoseWorkspace does.
    if (window) DockWindow(page, window);
    model_.Register(page, ws);
    UpdateActions();
}

void TMainForm::DockWindow(Page page, QWidget* window) {
    QWidget* host = ChildPages->widget(static_cast<int>(page));
    // The page becomes the window's parent and deletes it with the form.
    window->setParent(host);
    host->layout()->addWidget(window);
}

void TMainForm::WhenFirstShown(std::function<void()> build) {
    // Once the window has been shown, the work runs at once. Before that it is queued until
    // SettleFirstShow, where it runs after the noted page and trees are in place; BeforeFirstShown
    // queues for the earlier BuildShown.
    if (shown_) {
        Guarded(build);
        return;
    }
    firstShown_.push_back(std::move(build));
}

void TMainForm::setVisible(bool visible) {
    // Runs before the base class shows and lays out the window, so the trees and tabs are part of
    // its first layout.
    if (visible) BuildShown();
    QMainWindow::setVisible(visible);
}

// What only a window on screen needs: the trees' fonts, the tabs and the
// status bar measure their texts, and the first of them loads the system's
// fonts, which a batch that shows nothing has no use for.
void TMainForm::BuildShown() {
    if (builtShown_) return;
    // Set before the queued builds run, so one that calls BeforeFirstShown itself gets its work
    // done at once and not put in a list already taken.
    builtShown_ = true;
    BuildTreeViews();
    static const char* kTabs[] = {"Simulation Setup", "Plan and Dose", "Dose Evaluation", "Phase Space Analysis",
                                  "Macro Mode"};
    for (int i = 0; i < TabCount; ++i) pgMain->addTab(TabIcon(i), kTabs[i]);
    pgMain->setStyleSheet("QTabBar::tab { height: 35px; }");
    // Connected after the tabs are added: the first one becomes current and would otherwise call
    // SwitchTo for page 0. The tab's index is used as the Page value, so tabs and pages must keep
    // the same order.
    connect(pgMain, &QTabBar::currentChanged, this,
            [this](int i) { Guarded([&] { model_.SwitchTo(static_cast<Page>(i)); }); });
    BuildStatusBar();
    // The list is moved out first, so the loop does not run over a member that the called work
    // might change.
    auto builds = std::move(beforeShown_);
    beforeShown_.clear();
    for (auto& b : builds) Guarded(b);
}

void TMainForm::BeforeFirstShown(std::function<void()> build) {
    if (builtShown_) {
        Guarded(build);
        return;
    }
    beforeShown_.push_back(std::move(build));
}

void TMainForm::showEvent(QShowEvent* e) {
    SettleFirstShow();
    QMainWindow::showEvent(e);
}

void TMainForm::SettleFirstShow() {
    BuildShown();
    if (shown_) return;
    // Set before the replay, since the calls below would otherwise only note their request again.
    shown_ = true;
    const Pending p = pending_;
    // The page is chosen before the workspaces are made visible, so the first one on screen is the
    // right one.
    if (p.page) SelectPage(*p.page);
    if (p.toolArea) SetToolAreaVisible(*p.toolArea);
    if (p.workspaces) ShowWorkspaces();
    if (p.trees) TreesChanged();
    auto builds = std::move(firstShown_);
    firstShown_.clear();
    for (auto& b : builds) Guarded(b);
}

// Until the window is first shown, what the pages, trees and tool area show
// is only noted, and shown then: laying out hidden widgets (which making a
// child visible does) measures their texts and icons, which a batch that
// shows nothing has no use for.
void TMainForm::SelectPage(Page page) {
    // The check marks are set even before the first show; only the change of page waits. If
    // several pages are asked for until then, the last one is kept.
    ActnWrkSim->setChecked(page == Page::Setup);
    ActnWrkPhSp->setChecked(page == Page::PhaseSpace);
    ActnWrkDose->setChecked(false);
    if (!shown_) {
        pending_.page = page;
        return;
    }
    const int i = static_cast<int>(page);
    ChildPages->setCurrentIndex(i);
    // A page past the last tab is shown in the stack while the tab bar keeps its mark.
    if (i < TabCount) {
        // Moving the tab from code would emit currentChanged and send the model a second SwitchTo
        // for a page it has just chosen.
        const QSignalBlocker block(pgMain);
        pgMain->setCurrentIndex(i);
    }
}

void TMainForm::SetToolAreaVisible(bool visible) {
    if (!shown_) {
        // Holds the last value asked for. With none noted, the replay leaves the tool area as it
        // was built.
        pending_.toolArea = visible;
        return;
    }
    paTree->setVisible(visible);
    ControlBar1->setVisible(visible);
}

void TMainForm::ShowWorkspaces() {
    if (!shown_) {
        pending_.workspaces = true;
        return;
    }
    ChildPages->setVisible(true);
    PanelPages->setVisible(true);
}

void TMainForm::SetCaption(const std::string& caption) {
    setWindowTitle(Q(caption));
}

void TMainForm::Post(std::function<void()> work) {
    // The work runs from the event loop after the caller has returned. It is dropped if the form
    // is destroyed before that.
    QTimer::singleShot(0, this, [work = std::move(work)] { Guarded(work); });
}

// ---- status bar

void TMainForm::BuildStatusBar() {
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->setFont(Verdana12());
    // Texts and hints are kept apart from the widgets, so what was set before the bar existed
    // shows up here.
    for (size_t i = 0; i < panelTexts_.size(); ++i) {
        auto* p = new StatusPanel(i == 0 ? 200 : 500, StatusBar1);
        p->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        p->SetText(panelTexts_[i]);
        p->SetHint(panelHints_[i]);
        StatusBar1->addWidget(p);
        panels_.push_back(p);
    }
    setStatusBar(StatusBar1);
}

QString TMainForm::PanelText(int i) const {
    return i >= 0 && i < static_cast<int>(panelTexts_.size()) ? panelTexts_[static_cast<size_t>(i)] : QString();
}

void TMainForm::SetPanelText(size_t i, const QString& text) {
    panelTexts_[i] = text;
    // Without a status bar panels_ is empty and only the stored text changes, which PanelText can
    // still give back.
    if (i < panels_.size()) panels_[i]->SetText(text);
}

void TMainForm::StatusChanged() {
    // Panel 0 belongs to the hints under the mouse, so only panel 1, the project, and panel 2, the
    // macro, are set from the model.
    SetPanelText(1, Q(model_.ProjectPanelText()));
    // Why a project is open for viewing only, in the hint of its panel.
    panelHints_[1] = Q(model_.ProjectPanelHint());
    if (panels_.size() > 1) panels_[1]->SetHint(panelHints_[1]);
    SetPanelText(2, Q(model_.MacroPanelText(MacroMode(), MacroEngine().MacName)));
}

bool TMainForm::event(QEvent* e) {
    if (e->type() == QEvent::StatusTip) {
        // Hints of the control under the mouse go to the first panel.
        SetPanelText(0, static_cast<QStatusTipEvent*>(e)->tip());
        // The base class must not get the event, as it would put the hint as a temporary message
        // over the panels.
        return true;
    }
    return QMainWindow::event(e);
}

// ---- enabling

void TMainForm::UpdateActions() {
    Guarded([&] {
        const auto on = model_.Evaluate();
        const auto present = model_.Entries();
        for (auto& [a, list] : actions_) {
            const CommandInfo& c = Command(a);
            // Both sets hold one bit for each command, found by ActionIndex, so they are asked for
            // once and then read for all actions.
            const bool enabled = on.test(static_cast<size_t>(ActionIndex(a)));
            for (QAction* q : list) {
                if (q->isEnabled() != enabled) q->setEnabled(enabled);
                // A pop-up item without its entry point is hidden.
                if (c.InPopup != Popup::None && c.NeedsEntry)
                    q->setVisible(present.test(static_cast<size_t>(ActionIndex(a))));
            }
        }
        StatusChanged();
    });
}

void TMainForm::Run(Action a) {
    Guarded([&] {
        // Asked again at the moment of the call, because a button shows the state of the last
        // update, which may be a little old.
        if (!Enabled(a, model_.State())) return;
        if (a == Action::Exit) {
            close();
            return;
        }
        commands_->Execute(a);
    });
    // Stands outside the guard, so the enabling is renewed after a command that failed as well.
    UpdateActions();
}

void TMainForm::EntriesChanged() {
    // The commands take in the entry points first; only then can the enabling follow what is
    // present.
    commands_->SyncEntries();
    UpdateActions();
}

// ---- entry points wired here

void TMainForm::WireEntryPoints() {
    newProjectModel_ = std::make_unique<TNewProjectModel>();
    // The entries take the project from the model each time they run and not when they are wired,
    // so they work on the one open at that moment. The import entries answer true only for a
    // dialog the user accepted.
    entries_.ProjectDialog = [this](ProjectDialogForm form, ProjectDialogValues& v) {
        return RunProjectDialog(*DialogNewProject(), form, v);
    };
    entries_.About = AboutEntry(this);
    entries_.CTImport = [this](const std::vector<std::string>& files) {
        ProjectCTImport project(model_.Project());
        geometry::DicomImportDialog dlg(project, this);
        QStringList list;
        for (const auto& f : files) list << Q(f);
        dlg.SetFiles(list);
        return dlg.exec() == QDialog::Accepted;
    };
    entries_.SlabPhantom = [this] {
        ProjectSlabPhantom project(model_.Project());
        return geometry::RunSlabPhantomDialog(project, this);
    };
    entries_.VoxelGeometry = [this](double) {
        ProjectSegmentation project(model_.Project());
        geometry::RunSegmentationDialog(project, this);
    };
    entries_.PSFImport = [this](const std::vector<std::string>& files) {
        TPSFImportModel import(model_.Project(), files);
        phasespace::TFormPSFImport dlg(import, this);
        return dlg.exec() == QDialog::Accepted;
    };
    entries_.PhspProperties = [this](const std::string& psfName, bool isFullName) {
        phasespace::TPSFPropDlg dlg(psfName, isFullName, model_.Project().Path, this);
        dlg.exec();
    };
    entries_.StructImport = [this](const std::string& file, const TCTVolume* ct) {
        // Without a CT the dialog is not opened and the command is told that nothing was imported.
        if (!ct) return false; // the loader has shown why
        ProjectStructImport project(model_.Project());
        geometry::TStrImpDlg dlg(project, file, nullptr, this); // reads its own copy of the CT
        return dlg.exec() == QDialog::Accepted;
    };
    entries_.DoseExport = [this] {
        // The simulated dose is per history, not in Gy: written as RELATIVE.
        std::string message;
        if (ExportProjectRTDose(model_.Project(), false, message))
            ShowInfoMessage(message); // where it went, and in which units
        else
            ShowErrorMessage(message);
    };
    entries_.View3D = [this] {
        views::TForm3dView view(this, std::filesystem::path(Paths().VORENPath) / views::VolumeFileName);
        view.exec();
    };
    // Passed on as a function and not as a reference, so each dialog asks for the project when it
    // needs it. It captures only the form, so copies stay usable after this method has returned.
    auto project = [this]() -> TProject& { return model_.Project(); };
    entries_.Configure = setup::ConfigureEntry(this, project);
    entries_.VarianceReduction = setup::VarianceReductionEntry(this, project);
    entries_.Transport = setup::TransportEntry(this, project);
    entries_.PlanImport = setup::PlanImportEntry(this, project);
    entries_.CompareCurves = evaluation::CompareCurvesEntry(this, project);
    entries_.Dynalog = setup::DynalogEntry(this, project);
    // Last, so that one call takes in all the entries set above.
    EntriesChanged();
}

// One dialog over one model serves every request; after the first call the same pointer comes
// back, and the form keeps the ownership.
setup::TDialogNewProject* TMainForm::DialogNewProject() {
    // Made when first asked for: a batch never shows it.
    if (!newProjectDlg_) newProjectDlg_ = std::make_unique<setup::TDialogNewProject>(*newProjectModel_, this);
    return newProjectDlg_.get();
}

// ---- host services

bool TMainForm::ChooseProjectFile(std::string& file) {
    // The file argument is written only when something was chosen; after a cancel it keeps its old
    // value.
    std::vector<std::string> files;
    if (!ChooseFiles({"", "VOREN Project files (*.vpj)| *.vpj", "", false}, files) || files.empty())
        return false;
    file = files.front();
    return true;
}

bool TMainForm::ChooseFiles(const FileRequest& r, std::vector<std::string>& files) {
    // A chooser set from outside replaces the file dialogs fully: it fills the list and its answer
    // is returned as it is.
    if (FileChooser) return FileChooser(r, files);
    const QString dir = Q(model_.CurrentFolder());
    // What the caller had in the list is dropped, so the result holds this choice only.
    files.clear();
    if (r.Multi) {
        for (const QString& f : QFileDialog::getOpenFileNames(this, Q(r.Title), dir, model::QtFilter(r.Filter)))
            files.push_back(f.toStdString());
    } else {
        const QString f = QFileDialog::getOpenFileName(this, Q(r.Title), dir, model::QtFilter(r.Filter));
        // A cancelled dialog gives an empty name. It is left out, so the list stays empty and the
        // method answers false.
        if (!f.isEmpty()) files.push_back(f.toStdString());
    }
    return !files.empty();
}

bool TMainForm::OpenDocument(const std::string& file) {
    // An opener set from outside takes the place of the desktop; otherwise the path is made a file
    // URL and goes to the program the system has for it.
    if (DocumentOpener) return DocumentOpener(file);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(Q(file)));
}

void TMainForm::SetBusy(bool on) {
    if (on)
        model::TaskControlTimer().Enable();
    else
        model::TaskControlTimer().Disable();
}

} // namespace voren::shell
