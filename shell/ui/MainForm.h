#pragma once
// The main window: menu, tool bars with the colour table, the project and
// structures trees, the six workspace pages with the five tabs, and the
// painted status bar. It renders MainModel and runs its commands through
// ShellCommands; workspace windows dock into its pages and dialogs plug into
// its entry points.
#include "model/Messages.h"
#include "shell/MainModel.h"
#include "shell/commands/Commands.h"
#include "shell/commands/EntryPoints.h"

#include <QMainWindow>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QStatusBar;
class QTabBar;
class QTimer;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace voren {
class TNewProjectModel;
namespace setup {
class TDialogNewProject;
}
} // namespace voren

namespace voren::shell {

class StatusPanel;

class TMainForm : public QMainWindow, public IMainView, public IShellHost {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    MainModel& Model() { return model_; }
    ShellCommands& Commands() { return *commands_; }
    EntryPoints& Entries() { return entries_; }

    // Puts a workspace window into page `page` and registers its interface
    // (without a window: the interface only, the window comes later).
    void DockWorkspace(Page page, QWidget* window, IWorkspace* ws);
    // Puts a window made later into page `page`.
    void DockWindow(Page page, QWidget* window);
    // Runs `build` when the main window is first shown, or at once when it
    // has been: windows a batch never shows are made then.
    void WhenFirstShown(std::function<void()> build);
    // Runs `build` just before the window is first shown (ahead of its first
    // layout), or at once when that has happened: parts of docked windows a
    // batch never shows are made then.
    void BeforeFirstShown(std::function<void()> build);
    // After entry points were set or cleared.
    void EntriesChanged();
    // One pass of the enabling rules over every action.
    void UpdateActions();
    // Rebuilds both trees from the current project.
    void GrowTree();
    bool DirectOpen(const std::string& file) { return commands_->DirectOpen(file); }
    bool DirectNewProject(const std::string& file, int32_t linac, int32_t mode) {
        return commands_->DirectNewProject(file, linac, mode);
    }
    // The action (the tool bar's and pop-up's) of a command.
    QAction* Act(Action a) const;
    // Workspace selections the program calls.
    QAction* ActnWrkSim = nullptr;
    QAction* ActnWrkPhSp = nullptr;
    QAction* ActnWrkDose = nullptr;

    // ---- IMainView
    void SelectPage(Page page) override;
    void SetToolAreaVisible(bool visible) override;
    void ShowWorkspaces() override;
    void SetCaption(const std::string& caption) override;
    void TreesChanged() override;
    void StatusChanged() override;
    void Post(std::function<void()> work) override;

    // ---- IShellHost (the three open dialogs, the document opener, the busy timer)
    bool ChooseProjectFile(std::string& file) override;
    bool ChooseFiles(const FileRequest& request, std::vector<std::string>& files) override;
    bool OpenDocument(const std::string& file) override;
    void SetBusy(bool on) override;
    // Tests replace the file dialogs and the document opener.
    std::function<bool(const FileRequest&, std::vector<std::string>&)> FileChooser;
    std::function<bool(const std::string&)> DocumentOpener;

    // ---- controls (object names as the design names them)
    QWidget* ControlBar1 = nullptr;
    QToolBar* tBarFile = nullptr;
    QToolBar* tbarConf = nullptr;
    QToolBar* tBarSimulation = nullptr;
    QToolBar* tbPSF = nullptr;
    QComboBox* cbColor = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QWidget* paTree = nullptr;
    QTreeWidget* TreeViewPrj = nullptr;
    QTreeWidget* TStrTree = nullptr;
    QSplitter* Splitter1 = nullptr;
    QStackedWidget* ChildPages = nullptr;
    QWidget* PanelPages = nullptr;
    QTabBar* pgMain = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QMenu* pupProps = nullptr;
    QMenu* pupPSF = nullptr;
    QMenu* pupDose = nullptr;
    QTimer* ActionTimer = nullptr;
    // The project dialog behind New, Properties and Save As (made when first asked for).
    setup::TDialogNewProject* DialogNewProject();
    // Builds what only a window on screen needs (trees' fonts, tabs, status
    // bar); done before the window is first shown.
    void BuildShown();
    // Builds and shows now what the window keeps for its first showing (done
    // when it is first shown; simulation mode, which hides parts of it, first).
    void SettleFirstShow();
    void setVisible(bool visible) override;
    // The text of status panel i.
    QString PanelText(int i) const;
    // The project tree item of a node, and the node of an item (-1 when none).
    QTreeWidgetItem* ItemOfNode(int32_t node) const;
    int32_t NodeOfItem(const QTreeWidgetItem* item) const;

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    std::vector<std::function<void()>> firstShown_;
    std::vector<std::function<void()>> beforeShown_;
    bool shown_ = false;
    // What the view was told before it was first shown.
    struct Pending {
        std::optional<Page> page;
        std::optional<bool> toolArea;
        bool workspaces = false;
        bool trees = false;
    } pending_;
    void BuildActions();
    void BuildMenus();
    void BuildToolBars();
    void BuildTrees();
    void BuildTreeViews();
    void BuildPages();
    void BuildStatusBar();
    void WireEntryPoints();
    void Run(Action a);
    void RenderProjectTree();
    void RenderStructTree();
    void StructItemChanged(QTreeWidgetItem* item);
    void ShowTreePopup(QTreeWidgetItem* item, const QPoint& global);
    bool PointInWorkspace(const QPoint& global) const;

    MainModel model_;
    EntryPoints entries_;
    std::unique_ptr<ShellCommands> commands_;
    std::map<Action, std::vector<QAction*>> actions_;
    std::vector<StatusPanel*> panels_;
    std::array<QString, 3> panelTexts_;
    std::array<QString, 3> panelHints_; // empty: the panel's text
    bool builtShown_ = false;
    void SetPanelText(size_t i, const QString& text);
    MessageManager::Subscription bus_;
    std::unique_ptr<TNewProjectModel> newProjectModel_;
    std::unique_ptr<setup::TDialogNewProject> newProjectDlg_;
    bool renderingStructs_ = false;
    int32_t dragNode_ = -1;
};

} // namespace voren::shell
