#pragma once
// The measured-versus-calculated profile window: once visible it asks for a
// measured profile file and puts it and the project's dose along the same
// points into one chart; any failure closes it with Cancel.
#include "phasespace/PTestModel.h"

#include <QDialog>
#include <QLabel>

#include <filesystem>
#include <functional>
#include <optional>

namespace voren {
class TProject;
}
namespace voren::views {
class TChartView;
}

namespace voren::phasespace {

class TFormPTest : public QDialog {
public:
    TFormPTest(QWidget* parent, PTestModel& model, const TProject& project);

    // The open dialog (replaceable in tests): a name, or none when cancelled.
    std::function<std::optional<std::filesystem::path>()> ChooseFile;
    views::TChartView* Chart() const { return compChart_; }
    void Refresh();

protected:
    void showEvent(QShowEvent* e) override;
    // Every close (OK, Cancel, the frame) frees the profiles and the dose.
    void done(int r) override;

private:
    void Start();
    PTestModel& model_;
    const TProject& project_;
    views::TChartView* compChart_;
    QLabel* lbOutdated_ = nullptr;
    int ccSeries_ = -1, ceSeries_ = -1, dSeries_ = -1;
    int showing_ = 0;
};

} // namespace voren::phasespace
