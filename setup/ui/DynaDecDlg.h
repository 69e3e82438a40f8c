#pragma once
// "Dynalog decoding": once visible on its first showing the dialog asks for
// the machine logs of a treatment, shows what they hold, counts the records
// of the chosen sampling, analyses the selected beam (fluence maps with the
// profiles of a clicked leaf row, per-leaf RMS, the records, error
// histograms, error by gantry angle) and rebuilds the plan through
// DynaDecModel ("Create Plan from dynalogs").
#include "setup/DynaDecModel.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QWidget>

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTableView;

namespace voren {
class TProject;
}

namespace voren::views {
class TChartView;
}

namespace voren::setup {

// The fluence picture; a press reports its row.
class FluencePicture : public QWidget {
public:
    explicit FluencePicture(QWidget* parent = nullptr);
    void SetImage(const QImage& image);
    const QImage& Image() const { return image_; }
    std::function<void(int y)> OnClick;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    QImage image_;
};

// Bars around a circle, one per degree, angle 0 at the top.
class PolarBars : public QWidget {
public:
    explicit PolarBars(const QString& title, QWidget* parent = nullptr);
    // Values by degree (361); values at most `skipBelow` are left out.
    void SetValues(std::vector<double> values, double skipBelow);
    const std::vector<double>& Values() const { return values_; }
    int Drawn() const { return drawn_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QString title_;
    std::vector<double> values_;
    double skip_ = -1;
    int drawn_ = 0;
};

class TDynaDecDlg : public QDialog {
    Q_OBJECT
public:
    TDynaDecDlg(DynaDecModel& model, QWidget* parent = nullptr);
    ~TDynaDecDlg() override;

    // The file choice (tests replace it); an empty list cancels.
    std::function<std::vector<std::filesystem::path>()> ChooseFiles;

    // Frame.
    QLineEdit *edPatName = nullptr, *edPatID = nullptr, *edVersion = nullptr, *edPlanUID = nullptr,
              *edDate = nullptr, *edLeaves = nullptr, *edTotalRec = nullptr, *edActualRec = nullptr,
              *edBeamRec = nullptr, *edMaxDose = nullptr, *edRMS = nullptr, *edMaxErr = nullptr,
              *edErrLeaf = nullptr, *edErrRec = nullptr;
    QPushButton* btShow = nullptr;
    QComboBox* cbBeam = nullptr;
    QRadioButton *rbExpected = nullptr, *rbActual = nullptr, *rbUniform = nullptr, *rbSegment = nullptr;
    QSpinBox* seSampling = nullptr;
    QCheckBox* chkTolerance = nullptr;
    QLineEdit* edTolerance = nullptr;
    QCheckBox* chkResetAngles = nullptr;
    QPushButton *btRefresh = nullptr, *btCreate = nullptr, *btCancel = nullptr;
    QPlainTextEdit* pnError = nullptr;
    QProgressBar* pbProgress = nullptr;
    QLabel* lbProgress = nullptr;
    QTabWidget* pcPages = nullptr;
    // Fluence.
    QLabel *lbExpected = nullptr, *lbActualMap = nullptr, *lbDifference = nullptr;
    FluencePicture* imFluence = nullptr;
    views::TChartView* chProfiles = nullptr;
    QPushButton* btSaveTxt = nullptr;
    // RMS, Data, Error, Error vs Angle.
    views::TChartView *chRmsA = nullptr, *chRmsB = nullptr;
    QTableView* dgData = nullptr;
    views::TChartView *chErrA = nullptr, *chErrB = nullptr;
    QCheckBox* chkLog = nullptr;
    PolarBars *plA = nullptr, *plB = nullptr;
    QRadioButton *rbMaxErr = nullptr, *rbAvgErr = nullptr, *rbRmsErr = nullptr;

    // The start ran (files chosen and loaded, or the choice cancelled).
    bool StartDone() const { return startDone_; }
    int Showings() const { return showtimes_; }

public slots:
    void done(int r) override;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void StartLogs();
    void Refresh();
    void RenderProgress();
    void DrawPages();
    void DrawFluence();
    void DrawProfiles();
    void DrawCharts();
    void Run(const std::function<void()>& body);
    bool Pump();

    DynaDecModel& m_;
    class GridModel;
    GridModel* grid_ = nullptr;
    QElapsedTimer pump_;
    int showtimes_ = 0;
    bool startDone_ = false;
};

// The main window's Dynalog tool: the dialog on the project; true when the plan was rebuilt.
std::function<bool()> DynalogEntry(QWidget* owner, std::function<TProject&()> project);

} // namespace voren::setup
