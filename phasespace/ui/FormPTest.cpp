/*
 * Shows a measured profile and the calculated one in a chart, with their difference on a second
 * scale. Showing the dialog queues a call that asks for the file and hands it to the model;
 * success leads to Refresh, which puts the model's view into the chart, and failure or a cancelled
 * choice leads to reject(). Closing passes through done(), which closes the model first. The model
 * and the project are held by reference and must outlive the dialog.
 */
#include "phasespace/ui/FormPTest.h"

#include "model/ui/FileFilters.h"
#include "model/ui/SlotGuard.h"
#include "views/ui/ChartView.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QTimer>
#include <QVBoxLayout>

namespace voren::phasespace {

TFormPTest::TFormPTest(QWidget* parent, PTestModel& model, const TProject& project)
    : QDialog(parent), model_(model), project_(project) {
    setObjectName("FormPTest");
    setWindowTitle("Profile test");
    resize(760, 520);
    auto* lay = new QVBoxLayout(this);
    // The calculated profile's dose is outdated: said above the chart.
    lbOutdated_ = new QLabel(this);
    lbOutdated_->setObjectName("lbOutdated");
    lbOutdated_->setStyleSheet("color: #ff5050; font-weight: bold;");
    lbOutdated_->setVisible(false);
    lay->addWidget(lbOutdated_);
    compChart_ = new views::TChartView(this);
    compChart_->setObjectName("compChart");
    lay->addWidget(compChart_);
    compChart_->Axis(views::ChartAxisPos::Bottom).Title = "Position (cm)";
    compChart_->Axis(views::ChartAxisPos::Left).Title = "Dose (%)";
    compChart_->Axis(views::ChartAxisPos::Right).Title = "Difference (%)";
    compChart_->Axis(views::ChartAxisPos::Top).Title = "Z (cm)";
    compChart_->Axis(views::ChartAxisPos::Top).Visible = false;
    ccSeries_ = compChart_->AddSeries({.Title = "Calculated", .Colour = 0x0000FF});
    ceSeries_ = compChart_->AddSeries({.Title = "Measured", .Colour = 0x00C000});
    // The difference is drawn against the right axis, so small values are not flattened by the
    // dose scale on the left.
    dSeries_ = compChart_->AddSeries({.Title = "", .Colour = 0xFF8000, .YAxis = views::ChartAxisPos::Right});
    ChooseFile = [this]() -> std::optional<std::filesystem::path> {
        const QString f = QFileDialog::getOpenFileName(this, PTestModel::OpenTitle, model::StartFolder(),
                                                       "Text Data File (*.dat);;Any file (*)");
        if (f.isEmpty()) return std::nullopt;
        return std::filesystem::path(f.toStdString());
    };
}

void TFormPTest::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // The file is asked for once the window is on the screen.
    const int showing = ++showing_;
    QTimer::singleShot(0, this, [this, showing] {
        // A dialog hidden and shown again before the timer fires has two calls waiting: the first
        // holds 1 while showing_ is already 2, so it drops out and the file is asked for once.
        if (showing != showing_ || !isVisible()) return;
        bool ok = false;
        model::SlotGuard([&] {
            const auto f = ChooseFile ? ChooseFile() : std::nullopt;
            ok = f && model_.Run(*f, project_);
        });
        // ok turns true only when a file was chosen and Run accepted it; without a file Run is not
        // called.
        if (!ok) {
            reject();
            return;
        }
        Refresh();
    });
}

void TFormPTest::done(int r) {
    model::SlotGuard([&] { model_.Close(); });
    QDialog::done(r);
}

void TFormPTest::Refresh() {
    const PTestModel::View v = model_.Get();
    compChart_->SetPoints(ccSeries_, v.Calculated);
    compChart_->SetPoints(ceSeries_, v.Measured);
    compChart_->SetPoints(dSeries_, v.Difference);
    compChart_->Refresh();
    lbOutdated_->setText(QString::fromStdString(v.Outdated));
    lbOutdated_->setVisible(!v.Outdated.empty());
}

} // namespace voren::phasespace
