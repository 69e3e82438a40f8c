#pragma once
// The "Phase Space Analysis" window: three map panels and three curve panels
// in captioned frames, the colour scale, map kind, graph modes, rings and
// the statistics grids; its set-up, progress and text dialogs.
#include "model/Messages.h"
#include "model/SimData.h"
#include "phasespace/MapView.h"
#include "phasespace/PSFWindowModel.h"
#include "phasespace/ui/AnalysisDialogs.h"
#include "views/ViewDialogs.h"
#include "views/ui/ChartViewPanel.h"
#include "views/ui/ViewDialogs.h"
#include "views/ui/ViewPanels.h"

#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableWidget;
class QTabWidget;

namespace voren {
class TProject;
}
namespace voren::views {
class TColorControl;
}

namespace voren::phasespace {

struct MapViewHolder {
    TMapView view_;
};

// The map panel: a GL panel hosting TMapView.
class TOGLDisplayPanel : private MapViewHolder, public views::TOGLPanel {
public:
    TOGLDisplayPanel(QWidget* parent, int child0);
    TMapView& View() { return view_; }
};

// The curve panel: the chart helper filled from TCurveModel; series objects
// are kept and only their points replaced unless the ring colours change.
class TCurvPanel : public views::ChartViewPanel {
public:
    TCurvPanel(QWidget* parent, int child0);
    TCurveModel& Model() { return model_; }
    void Force2Update();

private:
    void ApplyAxes();
    TCurveModel model_;
    int builtRings_ = -1, builtRing_ = -1;
};

class TFormPSFOGL : public QWidget {
public:
    explicit TFormPSFOGL(QWidget* parent = nullptr);
    ~TFormPSFOGL() override;

    // Main-window entry points.
    void PSFDropped(Segments seg, int32_t nF, bool& fabort);
    bool ConfigureAndAnalyze();
    void CloseAnalysis();
    void RefreshProject(const TProject* project);
    // The project whose files, materials and names the window uses (not owned).
    void SetProject(const TProject* project) { project_ = project; }
    void RefreshAnalysis() {}
    void ChangeColorNotify();
    bool HoldsAnalysis() const { return model_.AnEngine != nullptr; }
    bool IsOn() const { return model_.IsOn; }
    // The two-dimensional distribution of the focused map panel (none without one).
    const T2DProbDistrib* FocusedMap() const;
    void ShowViewer();

    TPSFWindowModel& Model() { return model_; }
    TOGLDisplayPanel* MapPanel(int t) const { return maps_[static_cast<size_t>(t)]; }
    TCurvPanel* CurvePanel(int t) const { return curves_[static_cast<size_t>(t)]; }
    views::TOGLParentPanel* Frame(int i) const { return frames_[static_cast<size_t>(i)]; }
    QMenu* Popup() const { return popup_; }
    void UpdateActions();
    void MouseActionMsg(const VORENMessage& msg);
    void SetRing(int ring);
    void MaximizePanel(int i);
    void RestoreAll();

    // Replaceable in tests: the modal runs of the set-up, progress and text dialogs.
    std::function<bool(TAnalysisCfgDlg&)> RunSetup;
    std::function<bool(TAnalyzeDlg&)> RunAnalysis;
    std::function<void(TShowPDDlg&)> RunText;
    std::function<void(views::TSaveCurveForm&)> RunCurves;
    views::SaveCurveModel& CurveSaveModel() { return curveSave_; }
    TShowPDDlg& TextDialog() { return *showPD_; }

protected:
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void LayoutPanels();
    void FitViewports(int start, bool all);
    void FormatGrids();
    void FillGrids();
    void UpdateMaps();
    void UpdateCurves();
    void SetGraphMode(TChartModes m, bool keepLog);
    void SetFocusPanel(int n, bool force);
    void SetProfilePoint(int i, double x, double y);
    void ZoomAll(int i, double dy);
    void PanAll(double dx, double dy);
    void ApplyColorWindow(double low, double high);
    void Textify();
    void Normalize();
    TCurvPanel* FocusedCurve() const;
    TOGLDisplayPanel* FocusedMapPanel() const;

    TPSFWindowModel model_;
    const TProject* project_ = nullptr;
    std::array<views::TOGLParentPanel*, kSlots> frames_{};
    std::array<TOGLDisplayPanel*, 3> maps_{};
    std::array<TCurvPanel*, 3> curves_{};
    QWidget *paSetup_, *paInfo_, *paColor_;
    views::TColorControl* colorScale_;
    QRadioButton *rbParticles_, *rbEnergy_, *rbProfileDist_, *rbRProfile_, *rbEnergyDist_, *rbAngleDist_;
    QCheckBox *cbSigma_, *cbAllRings_;
    QSpinBox* updoRings_;
    QLabel *stRings_, *stShowers_;
    QPushButton* btReprocess_;
    QTabWidget* ViewPages_;
    QTableWidget *sgStat_, *sgWeight_;
    QMenu* popup_;
    QAction *AcMagnify_, *AcRestore_, *AcZoom_, *AcPan_, *AcUnTr_, *AcTextify_, *AcLog_, *ActNormalize_;
    std::unique_ptr<TAnalysisCfgDlg> cfgDlg_;
    std::unique_ptr<TAnalyzeDlg> analyzeDlg_;
    std::unique_ptr<TShowPDDlg> showPD_;
    views::SaveCurveModel curveSave_;
    std::unique_ptr<views::TSaveCurveForm> curveForm_;
    TMargins margins() const;
};

} // namespace voren::phasespace
