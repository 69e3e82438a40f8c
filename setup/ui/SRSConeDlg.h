#pragma once
// "SRS plan import": the cone of a radiosurgery plan and the control points
// per arc, edited through SRSConeModel. An invalid edit is painted red with
// white text; "Ok" keeps the last valid values.
#include "setup/SRSConeModel.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace voren::setup {

class TFormSRS : public QDialog {
    Q_OBJECT
public:
    // Shows `cone` and `acp` (the lowest accepted value); `note` goes into stacp.
    TFormSRS(SRSConeModel& model, const PlanCone& cone, int32_t acp, const QString& note, QWidget* parent = nullptr);

    QLineEdit* lezpos = nullptr;
    QLineEdit* leLen = nullptr;
    QLineEdit* leAp = nullptr;
    QLineEdit* lecp = nullptr;
    QLabel* stacp = nullptr;
    QPushButton* btOk = nullptr;

private:
    void Validate();
    SRSConeModel& m_;
};

} // namespace voren::setup
