#pragma once
// The dialogs of the phase-space window: the analysis set-up, the progress
// dialog that runs an analysis on a worker thread, and the distribution text
// dialog.
#include "phasespace/AnalysisCfg.h"
#include "phasespace/Analysis.h"

#include <QDialog>

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;

namespace voren::phasespace {

class TAnalysisCfgDlg : public QDialog {
public:
    explicit TAnalysisCfgDlg(QWidget* parent = nullptr);
    TAnalysisCfgModel& Model() { return model_; }
    // Shows the set-up of the model; the caller has called Model().Show.
    void Refresh();

private:
    TAnalysisCfgModel model_;
    std::array<QLineEdit*, TAnalysisCfgModel::FieldCount> edits_{};
    QCheckBox *cbFilter_, *cbAutoE_, *cbSource_, *cbFast_;
    QLabel *stRings_, *stPart_, *paErr_;
    QListWidget* clb1_;
    QPushButton *ok_, *cancel_;
    std::array<QWidget*, 2> energyLabels_{};
};

// "Calculating": runs DoAnalyze once per showing on a worker thread and polls
// it every 200 ms. Cancel (Abort) discards the run, Stop (OK) keeps the
// particles read so far.
class TAnalyzeDlg : public QDialog {
public:
    explicit TAnalyzeDlg(QWidget* parent = nullptr);
    ~TAnalyzeDlg() override;
    TAnalysis* AnalyzeEng = nullptr;
    bool Running() const { return worker_.joinable(); }

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void StartAnalysis();
    void ProcessTimerTimer();
    void FinishAnalysis();
    void Join();
    QLabel *lbProg_, *imgBird_;
    QProgressBar* pbAnalyze_;
    QTimer* timer_;
    std::thread worker_;
    std::atomic<bool> done_{false};
    bool abortReq_ = false, stopReq_ = false, started_ = false;
    int showing_ = 0; // a start posted for an earlier showing is dropped
    int bird_ = 3;
};

// "Save Probability Distribution": three pages and Save of the page on view.
class TShowPDDlg : public QDialog {
public:
    explicit TShowPDDlg(QWidget* parent = nullptr);
    void SetPages(const std::array<std::vector<std::string>, 3>& pages);
    // The file dialog (replaceable in tests): a name, or none when cancelled.
    std::function<std::optional<std::filesystem::path>()> ChooseFile;
    void SaveBtnClick();

protected:
    void showEvent(QShowEvent* e) override;

private:
    QTabWidget* pages_;
    std::array<QPlainTextEdit*, 3> memos_{};
};

} // namespace voren::phasespace
