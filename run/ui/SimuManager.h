#pragma once
// The "Simulation Manager" workspace: the process grid, the overall grid with
// the beam animation, the log of the selected process and the status line of
// a run of TSimRunControl. The window drives the control's ticks with one
// timer while a run is in progress, repaints only the rows that changed and
// shows the in-flight change dialog for the control.
#include "run/SimRunControl.h"

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWidget>

#include <array>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QSplitter;
class QTableView;

namespace voren::run {

// The frame `frame` (0 to 7) of the beam animation, 32 x 32 pixels.
QImage BeamFrame(int frame);

// One row per process of the run.
class ProcessGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ProcessGridModel(const TSimRunControl& control, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // New cores: every row anew.
    void Rebuild();
    // Recomputes the texts; only rows that changed are signalled. Returns their count.
    int Refresh();

private:
    const TSimRunControl& control_;
    std::vector<std::array<std::string, 7>> rows_;
    std::vector<double> prog_;
};

// The overall row.
class OverallGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit OverallGridModel(const TSimRunControl& control, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    void Clear();
    void Refresh();
    // Only the elapsed time of a run in progress, which goes on between the
    // displays of the other figures.
    void RefreshElapsed();

private:
    const TSimRunControl& control_;
    std::array<std::string, 9> texts_;
    std::array<bool, 9> active_{};
    double prog_ = 0;
};

// Draws a grid cell: the progress bar, aqua texts of ended processes, grey
// texts of inactive columns, the frame of the selected row.
class GridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    GridDelegate(int progressColumn, QObject* parent = nullptr);
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int progressColumn_;
};

class TFSimuManager : public QWidget, public IRunControlView {
    Q_OBJECT
public:
    TFSimuManager(TSimRunControl& control, QWidget* parent = nullptr);
    ~TFSimuManager() override;

    // Makes the grids, the log and the status line (once); the window does
    // when it is first shown or a run first needs them.
    void Build();
    void setVisible(bool visible) override;

    // Starts a run; runFinished follows when it has ended.
    bool StartRun(TProject& project, int32_t processes);

    // IRunControlView
    void RunStarted() override;
    void Display() override;
    void StateChanged() override;

    // The height that shows `processes` rows of the process grid without a
    // scroll, the overall figures and the log below them.
    int HeightFor(int processes);

    // Grids, status line and log view from the control now.
    void RefreshAll(bool forceLog);
    int SelectedRow() const { return selRow_; }
    void SelectRow(int row);

    TSimRunControl& Control() { return control_; }
    ProcessGridModel* CpuModel() { return cpuModel_; }

    QLabel* panTitle = nullptr;
    QTableView* sgCPUs = nullptr;
    QWidget* Panel1 = nullptr;
    QLabel* panTitleTot = nullptr;
    QTableView* sgOverall = nullptr;
    QWidget* Panel3 = nullptr;
    QLabel* imgBeam = nullptr;
    QSplitter* Splitter1 = nullptr;
    QWidget* Panel2 = nullptr;
    QLabel* panLogTitle = nullptr;
    QPlainTextEdit* Output = nullptr;
    QWidget* panStatus = nullptr;
    QLabel* stStatus = nullptr;
    QProgressBar* pbStatus = nullptr;

signals:
    void runFinished(bool ok);

protected:
    void showEvent(QShowEvent* e) override;

private:
    void Tick();
    void UpdateTimer();
    void RefreshLog(bool force);
    void RefreshStatus();
    void ScheduleRefresh();

    TSimRunControl& control_;
    ProcessGridModel* cpuModel_ = nullptr;
    OverallGridModel* overallModel_ = nullptr;
    QTimer tickTimer_;
    QElapsedTimer clock_;
    int selRow_ = 0;
    int logRow_ = -1;
    size_t logShown_ = 0;
    bool refreshQueued_ = false;
    bool built_ = false;
    int lastAnim_ = -1;
};

} // namespace voren::run
