#pragma once
// "Profile": a two-dimensional distribution with a draggable cross-hair and
// the chart of its x and y profiles; "Save profiles as text".
#include "phasespace/DistProfileModel.h"

#include <QDialog>
#include <QFrame>

#include <filesystem>
#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QTabWidget;

namespace voren::views {
class TChartView;
class TFadingDialog;
} // namespace voren::views

namespace voren::phasespace {

// A cross-hair bar: reports presses, moves and releases in its own pixels.
class TDragLine : public QFrame {
public:
    TDragLine(QWidget* parent, bool vertical);
    std::function<void(QPoint)> Down, Move;
    std::function<void()> Up;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    bool vertical_;
};

class TProfTxtDlg : public QDialog {
public:
    TProfTxtDlg(QWidget* parent, ProfTxtModel& model);
    // The opener's profiles (not owned); shown when the dialog shows.
    const TProbDistrib* PxD = nullptr;
    const TProbDistrib* PyD = nullptr;
    // The file dialog (replaceable in tests): a name, or none when cancelled.
    std::function<std::optional<std::filesystem::path>()> ChooseFile;
    void SaveBtnClick();
    QTabWidget* Pages() const { return pages_; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    void Refresh();
    ProfTxtModel& model_;
    QTabWidget* pages_;
    QPlainTextEdit *memoX_, *memoY_;
};

class TProfileDlg : public QDialog {
public:
    TProfileDlg(QWidget* parent, DistProfileModel& model);
    ~TProfileDlg() override;

    // Renders the model.
    void Refresh();
    views::TChartView* Chart() const { return chart_; }
    views::TFadingDialog* HintWindow() const { return hint_; }
    QMenu* Popup() const { return popup_; }
    void ActnCopyExecute();
    void ActnTextExecute();
    void ChartClickSeries(int series, int index, QPoint client);

    // The modal run of the text window (replaceable in tests).
    std::function<void(TProfTxtDlg&)> RunText;
    ProfTxtModel& TextModel() { return txtModel_; }

protected:
    void showEvent(QShowEvent* e) override;
    // Every close frees the profiles.
    void done(int r) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    DistProfileModel& model_;
    ProfTxtModel txtModel_;
    QLabel* image_;
    TDragLine *lineX_, *lineY_;
    QLabel *xLabel_, *yLabel_;
    QFrame* shapeHi_;
    views::TChartView* chart_;
    QCheckBox *cbX_, *cbY_, *cbSTU_;
    QMenu* popup_;
    views::TFadingDialog* hint_;
};

} // namespace voren::phasespace
