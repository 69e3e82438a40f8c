#pragma once
// The "Dose Evaluation" workspace: three slice views and the curve view over
// a side bar with the dose, blending and inspection controls, the dose colour
// scale, the difference legend and the CT window frame. The form binds its
// controls to DoseEvalModel; it owns no volume itself.
#include "evaluation/DoseEvalModel.h"
#include "evaluation/SysDifAnalysis.h"
#include "model/ui/Forms.h"

#include <QDialog>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSlider;
class QToolButton;
class QVBoxLayout;

namespace voren {
class TProject;
}
namespace voren::views {
class TColorControl;
class TFrameGrayWin;
class TOGLDisplayPanel;
class TOGLParentPanel;
} // namespace voren::views

namespace voren::evaluation {

class TCurvPanel;
class TFormDifLeg;
class TGammaPage;

class TFormDose3D : public QWidget {
public:
    // `project`: the current project, asked for at every refresh.
    explicit TFormDose3D(std::function<const TProject&()> project, QWidget* parent = nullptr);
    ~TFormDose3D() override;

    DoseEvalModel& Model() { return *model_; }

    // Reloads everything from the current project; false (and the window
    // cleaned) when nothing could be loaded.
    bool RefreshAnalysis();
    // The project was replaced: everything is dropped until the next show.
    void RefreshProject();
    void CloseAnalysis();
    void ChangeColorNotify();
    bool IsOn() const { return model_ && model_->IsON(); }

    // Replaceable choices (tests): the external project file, the DICOM file,
    // and the DICOM import itself (the dose on the CT grid, its units and its
    // Dose Type, which stays "PHYSICAL" unless the import sets it).
    std::function<bool(std::string& file)> ChooseProject;
    std::function<bool(std::string& file)> ChooseDicom;
    std::function<std::unique_ptr<TDosVolume>(const TCTVolume& ct, const std::string& file, std::string* units,
                                              std::string* type)>
        ImportDicom;

    // The actions of the side bar and the pop-up menu (for commands and tests).
    QAction* Action(const QString& name) const;
    QMenu* PopupMenu() const { return PopupMenu1; }
    views::TOGLDisplayPanel* SlicePanel(int i) const { return slices_[size_t(i)]; }
    views::TOGLParentPanel* Parent(int i) const { return children_[size_t(i)]; }
    TCurvPanel* CurvePanel() const { return curves_; }
    views::TColorControl* DoseScale() const { return doseScale_; }
    TFormDifLeg* Legend() const { return legend_; }
    // Exports, shift, denoising and the difference analysis (FormDose3DTools.cpp).
    // Replaceable choices (tests): the save dialog (false when cancelled;
    // filterIndex is the chosen filter entry from 0) and the denoising run.
    std::function<bool(const std::string& title, const std::string& filter, const std::string& folder,
                       std::string& file, int& filterIndex)>
        ChooseSaveFile;
    std::function<bool(const std::string& message, const std::function<bool()>& work)> RunDenoising;
    void SaveDosePlaneAsText(bool wholeSlice, bool external);
    void SaveProfilesAsText(bool hu);
    const SysDifResult& SysDif() const;

    TGammaPage* GammaPage() const { return gammaPage_; }
    // Pushes the model's state into the controls.
    void Refresh();
    // Places the children, the side bar and the bottom bar from the model.
    void ApplyLayout();
    // The wheel at a point of this form (as the application filter hands it on).
    bool WheelAt(QPoint formPoint, int delta);

protected:
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void BuildSideBar();
    void BuildMenu();
    QAction* AddAction(const QString& name, const QString& caption, std::function<void()> run);
    void UpdateActions();
    void FitImage(int child);
    void PlaceScales(int child);
    void SyncLegend();
    void SyncScale();
    void LoadProjectDose();
    void LoadDicomDose();
    void Guard(const std::function<void()>& f);
    void BuildTools(QWidget* side, QVBoxLayout* v);
    void AddPlaneExports();
    void AddProfileExports();
    void RefreshTools();
    void UpdateToolActions();
    struct Tools;
    std::unique_ptr<Tools> tools_;

    std::function<const TProject&()> project_;
    std::array<views::TOGLParentPanel*, 4> children_{};
    std::array<views::TOGLDisplayPanel*, 3> slices_{};
    TCurvPanel* curves_ = nullptr;
    std::unique_ptr<DoseEvalModel> model_;
    views::TColorControl* doseScale_ = nullptr;
    TFormDifLeg* legend_ = nullptr;
    views::TFrameGrayWin* FrameGrayControl = nullptr;
    bool locked_ = true;
    bool sizing_ = false;

    // Curve parent.
    QComboBox* cbCurves = nullptr;
    QCheckBox *cbRef = nullptr, *cbExt = nullptr, *cbDif = nullptr, *cbSig = nullptr;
    QFrame *shpblue = nullptr, *shpred = nullptr, *shpgreen = nullptr, *shpaqua = nullptr;
    QToolButton* sbMin = nullptr;
    QToolButton* sbUp = nullptr;
    QLabel* legend = nullptr;

    // Side bar.
    QScrollArea* PanelMenu = nullptr;
    QToolButton* sbCollapseLat = nullptr;
    QWidget* sideContent_ = nullptr;
    QGroupBox* cpDose = nullptr;
    QGroupBox* cpBlend = nullptr;
    QGroupBox* cpInspect = nullptr;
    QLabel* stExt = nullptr;
    QLabel* stExtType = nullptr;
    QLabel* lbOutdated = nullptr;
    QLineEdit *edMU = nullptr, *edFractions = nullptr;
    QComboBox* cbNorm = nullptr;
    QRadioButton *rbBlend = nullptr, *rbSubs = nullptr, *rbGamma = nullptr;
    QSlider* tbIntensity = nullptr;
    QLabel *lbProj = nullptr, *lbeProj = nullptr, *lbIRef = nullptr, *lbIExt = nullptr;
    QPushButton* btEq = nullptr;
    QCheckBox* cbCoarse = nullptr;
    QLineEdit *edSag = nullptr, *edAx = nullptr, *edCor = nullptr;
    QLineEdit *edDose = nullptr, *edDoseSig = nullptr, *edeDose = nullptr, *edDosDif = nullptr;
    QLineEdit *edMax = nullptr, *edMin = nullptr;
    QComboBox* cbGRegion = nullptr;
    TGammaPage* gammaPage_ = nullptr;
    std::array<QLabel*, 6> stUnits{};
    QMenu* PopupMenu1 = nullptr;
    model::NamedActions actions_;
    MessageManager::Subscription sub_;
};

// "Dose Properties": the text lines of one dose tally report.
class TDosePropDlg : public QDialog {
public:
    TDosePropDlg(const std::string& folder, const std::string& doseName, QWidget* parent = nullptr);
    // False (the error shown) when the report cannot be read.
    bool Loaded() const { return loaded_; }
    QPlainTextEdit* Memo() const { return Memo1; }

private:
    QPlainTextEdit* Memo1 = nullptr;
    bool loaded_ = false;
};

// Shows the dialog modally (nothing when the report cannot be read).
void ShowDoseProperties(const std::string& folder, const std::string& doseName, QWidget* parent = nullptr);

} // namespace voren::evaluation
