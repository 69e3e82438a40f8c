#pragma once
// The "Phantom Setup" dialog (TPatientModelDlg) over TPhantomSetup: SSD,
// scoring grid, Z half-bin shift and depth of measurement of the project's
// water phantom. Invalid fields are red and disable "Ok".
#include "geometry/PhantomSetup.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace voren {
class TProject;
}

namespace voren::geometry {

class TPatientModelDlg : public QDialog {
    Q_OBJECT
public:
    // Edits a copy of `phantom`; "Ok" writes it back when valid.
    TPatientModelDlg(TPhantomSetup& model, TPhantom& phantom, double outputPlane, double scorePlane,
                     QWidget* parent = nullptr);
    TPhantomSetup& Model() { return model_; }
    void Refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OkClick();

    TPhantomSetup& model_;
    TPhantom& phantom_;
    double outputPlane_, scorePlane_;
    QLineEdit* edSSD = nullptr;
    QTableWidget* sgXYZ = nullptr;
    QTableWidget* sgCalc = nullptr;
    QCheckBox* cbshift = nullptr;
    QLineEdit* leRefZ = nullptr;
    QLabel* stOffsetxy = nullptr;
    QLabel* stOffsetZ = nullptr;
    QPushButton* pmdOkBtn = nullptr;
    QPushButton* pmdCancelBtn = nullptr;
};

// Shows the dialog on the project's phantom; true when "Ok" stored it.
bool RunPatientModelDialog(TProject& project, QWidget* parent = nullptr);

} // namespace voren::geometry
