#pragma once
// The "Plan and Dose" page: six captioned panels (three slices, beam's-eye
// view, DVH chart, 3-D scene) over PlanDoseModel, the side menu with its
// category panels, the bottom information panel, the four pop-up menus, the
// dose colour scale and the cine tool bar.
#include "model/Messages.h"
#include "views/PanelLayout.h"
#include "views/PlanDoseModel.h"

#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QTimer;
class QToolBar;
class QToolButton;

namespace voren {
class TProject;
}

namespace voren::views {

class TBEVPanel;
class TColorControl;
class TDVHPanel;
class TFrameGrayWin;
class TOGL3DPanel;
class TOGLDisplayPanel;
class TOGLParentPanel;

// A titled section of the side menu that folds open and shut.
class TCategoryPanel : public QWidget {
public:
    TCategoryPanel(QWidget* parent, const QString& caption);
    QWidget* Body() const { return body_; }
    void SetExpanded(bool on);
    bool Expanded() const;
    QToolButton* Header() const { return header_; }

private:
    QToolButton* header_;
    QWidget* body_;
};

class TOGLView : public QWidget {
public:
    // `project` gives the current project (null: none).
    explicit TOGLView(std::function<TProject*()> project, QWidget* parent = nullptr);
    ~TOGLView() override;

    // ---- entry points of the main window
    void RefreshAnalysis();
    // The project was replaced or set up anew (opened, created, a run
    // recorded): the window lets go of what it showed without asking about
    // changes. A project just opened has none; changes the user made stay
    // marked unsaved and are asked about where they are left (another
    // project, the program's end).
    void RefreshProject() { CloseWindow(false); }
    void ChangeColorNotify() { model_->ChangeColorNotify(); }
    // The close rules (close query, 1047 unless not `askToSave`, CleanUp) and the layout lock.
    void CloseWindow(bool askToSave = true);
    // The window's plan import; filled by the field editor.
    std::function<void()> ActPlanImpExecute;
    // The structure-visibility handler (1052), run when loaded with structures.
    std::function<void(const VORENMessage&)> OnStructureVisibility;

    PlanDoseModel& Model() { return *model_; }
    bool IsOn() const { return model_->IsOn(); }
    bool ShowsDose() const { return model_->IsOn() && model_->flgDose; }

    // ---- controls (object names as below)
    std::array<TOGLParentPanel*, PlanDosePanelCount> children{};
    std::array<TOGLDisplayPanel*, 3> slices{};
    TBEVPanel* bev = nullptr;
    TDVHPanel* dvh = nullptr;
    TOGL3DPanel* p3d = nullptr;
    TColorControl* doseScale = nullptr; // re-created by every load
    QComboBox* cbCurves = nullptr;
    QWidget* PanelMenu = nullptr;
    QToolButton* sbCollapseLat = nullptr;
    QTabWidget* pcMenu = nullptr;
    QWidget* PanelInfo = nullptr;
    QToolButton* sbVertCollapse = nullptr;
    QTabWidget* ViewPages = nullptr;
    QTableWidget* sgFields = nullptr;
    QTableWidget* sgStructures = nullptr;
    TFrameGrayWin* FrameGrayControl = nullptr;
    QTimer* CineTimer = nullptr;
    QToolBar* CineBar = nullptr;
    QLineEdit *edSagittal = nullptr, *edAxial = nullptr, *edCoronal = nullptr, *edDose = nullptr,
              *edUnc = nullptr;
    QCheckBox *chbShowDose = nullptr, *chbDoseScale = nullptr, *chbShowFields = nullptr, *chbInvert = nullptr,
              *chbJaws = nullptr, *chbEnableEdit = nullptr, *chbStructures = nullptr, *chbSolidMLC = nullptr, *chbShow3DDose = nullptr;
    QPushButton* btImportPlan = nullptr;
    QSpinBox* seThreshold = nullptr;
    QCheckBox *chbNullDose = nullptr, *chbAbsVolume = nullptr, *chbShowSig = nullptr;
    QLineEdit *edMU = nullptr, *edFractions = nullptr;
    // "Min. dose unc.", "Max. dose unc.", "Ave. dose unc.", "Min. dose", its "±", "Max. dose", its "±".
    std::array<QLineEdit*, 7> doseInfo{};
    std::array<QLabel*, 6> unitLabels{};
    QPushButton* Button(const QString& name) const;
    // The save dialogs (replaceable in tests): the chosen file, empty when
    // cancelled; filterIndex gets the 1-based index of the chosen filter.
    std::function<QString(const QString& title, const QStringList& filters, const QString& proposal,
                          const QString& dir, int& filterIndex)>
        ChooseSaveFile;
    // The field grid: columns, widths, rules and rows from the model.
    void SetupFieldGrid();
    void FillFieldGrid();
    void FillStructureGrid();
    // The commands of the field editor and the dose tab.
    void AddField();
    void DeleteField();
    void ResetFields();
    void IsocenterAtPlanes();
    void ShowControlPoints();
    void ApplyThreshold();
    void ReloadDose();
    void DenoiseDose();
    void DoseInGy();
    // The project's calibration was saved: a dose shown in Gy takes it.
    void CalibrationChanged();
    void SaveDosePlane();
    void ExportDose();
    void SaveCurves();
    std::array<QRadioButton*, 5> rbTemplates{}; // Bone, Soft Tissue + Bone, Phantom, Lung, Breast
    QMenu *SliceMenu = nullptr, *Menu3D = nullptr, *BEVMenu = nullptr, *DVHMenu = nullptr;
    // The window's actions by caption (the menus' items, the buttons' commands).
    QAction* Act(const QString& caption) const;
    TCategoryPanel* Category(const QString& caption) const;

    // The menu a panel's right click opens.
    QMenu* MenuOf(int32_t panel) const;
    // Runs the enabling rules of every action and control.
    void UpdateActions();
    // Layout: tiles the parent panels, fits the image viewports, places the scale.
    void Layout();
    void MagnifyPanel(int32_t i);
    void RestorePanels();
    // "Hide DVHs/profiles": the BEV and DVH panels exchange their tile.
    void ExchangeBEVAndDVH();
    // The margins of the panel area: (0, 0, side bar, bottom panel).
    PanelMargins Margins() const;
    bool Locked() const { return locked_; }

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void BuildPanels();
    void BuildSideMenu();
    void BuildInfoPanel();
    void BuildMenus();
    void BuildCineBar(QWidget* parent);
    QAction* NewAction(const QString& caption, std::function<void()> run, bool checkable = false);
    void InitControls();
    // Panel `first` only, every panel for -1, the BEV when its DRR's fit changed for -2.
    void FitViewports(int32_t first);
    // Gives the parent panels their tile or the whole area, shows and stacks them.
    void ApplyPlacement();
    void PlaceDoseScale(int32_t i);
    void PlaceSideAndInfo();
    void SetCurve(int index, bool force = false);
    void AbsoluteVolume();
    void BuildFieldGrid();
    void BuildStructureGrid();
    void CommitCell(int row, int col, const QString& text);
    void SendGridRow(int row);
    void AfterReload();
    // Runs a conversion of the dose to Gy and shows its units.
    void ConvertToGy(const std::function<bool()>& convert);
    void RebuildGrids();
    void ShowDoseScale(bool on);
    void WatchWheel(bool on);
    void ForgetCT();
    void OnBus(const void* sender, const VORENMessage& m);

    std::function<TProject*()> project_;
    std::unique_ptr<PlanDoseModel> model_;
    std::map<QString, QAction*> actions_;
    std::map<QString, TCategoryPanel*> categories_;
    MessageManager::Subscription sub1038_, sub1052_;
    int32_t SIZESIDEBAR = 240, SIZEINFOPANEL = 240;
    bool locked_ = true;
    bool wheel_ = false;
    bool loading_ = false;
    int32_t editsShown_ = -1;
    int32_t fieldsShown_ = -1, doseShown_ = -1;
    bool fillingGrid_ = false;
};

} // namespace voren::views
