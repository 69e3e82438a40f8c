#pragma once
// The "Gamma" and "Gamma Exp." pages of the Dose Evaluation window's side
// bar: gamma criteria, restrictions and reference, "Apply", the PDF report,
// the pass rates with the per-structure grid, and the point-list gamma.
#include "evaluation/GammaPageModel.h"
#include "model/ui/Forms.h"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableWidget;

namespace voren {
class TProject;
}

namespace voren::evaluation {

class TGammaPage : public QWidget {
public:
    TGammaPage(DoseEvalModel& m, std::function<const TProject&()> project, QWidget* parent = nullptr);

    GammaPageModel& Model() { return model_; }
    QAction* Action(const QString& name) const;
    // Pushes the model's state into the controls and the actions.
    void Refresh();
    // Called after an action so that the whole window follows.
    std::function<void()> FormRefresh;
    // Replaceable (tests): the point file, and the report writer.
    std::function<bool(std::string& file)> ChoosePointFile;
    DoseReportWriter ReportWriter;

    QGroupBox* GammaBox() const { return TabSheet2; }
    QGroupBox* PointBox() const { return Gamma1; }

private:
    QAction* AddAction(const QString& name, const QString& caption, std::function<void()> run);
    void AfterAction();

    GammaPageModel model_;
    DoseEvalModel& m_;
    std::function<const TProject&()> project_;
    model::NamedActions actions_;

    QGroupBox* TabSheet2 = nullptr;
    QLineEdit *edGDose = nullptr, *edDTA = nullptr;
    QCheckBox* cbgLocal = nullptr;
    QSpinBox *seGUnc = nullptr, *seDosTh = nullptr, *seEDosTh = nullptr;
    QGroupBox* rgref = nullptr;
    QRadioButton *rgrefMC = nullptr, *rgrefExt = nullptr;
    QGroupBox* cpExtended = nullptr;
    QLineEdit* edPPassed = nullptr;
    QLabel *stGammaStr = nullptr, *stgLocal = nullptr, *stFilePass = nullptr;
    QLabel* stResultsNote = nullptr; // why the table is empty
    QTableWidget* sgResults = nullptr;

    QGroupBox* Gamma1 = nullptr;
    QLineEdit *edg1dose = nullptr, *edg1dta = nullptr, *edg1 = nullptr;
    QRadioButton *rgg1MC = nullptr, *rgg1Ext = nullptr;
    QTableWidget* sgg1 = nullptr;
};

} // namespace voren::evaluation
