#pragma once
// The variance reduction / transport parameters dialog: the form of
// VRDialogModel with one of its two faces shown. "Variance Reduction
// Configuration" (700 x 400) holds the splitting, forcing and absorption
// controls; "Transport Parameters Configuration" (820 x 500) the grid of the
// material table, whose columns 0 and 1 are never selectable and the others
// only while editing is enabled. The caller applies the model after OK.
#include "setup/VRDialogModel.h"

#include <QDialog>

#include <filesystem>
#include <functional>
#include <string>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTabWidget;

namespace voren {
class TMatTable;
class TProject;
} // namespace voren

namespace voren::setup {

class TVRDialog : public QDialog {
    Q_OBJECT
public:
    // `showAsVR` picks the face; the model must have been begun for it.
    TVRDialog(VRDialogModel& model, bool showAsVR, QWidget* parent = nullptr);

    void Refresh();

    // Where "Load default values" reads the linac's default table.
    std::filesystem::path DefaultFolder;
    std::string DefaultFile;

    QTabWidget* pgVR = nullptr;
    // variance reduction
    QGroupBox* rgVR = nullptr;
    QGroupBox* rgSize = nullptr;
    QButtonGroup* vrGroup = nullptr;
    QButtonGroup* sizeGroup = nullptr;
    QCheckBox* cbForce = nullptr;
    QLineEdit* leForce = nullptr;
    QCheckBox* cbSplit = nullptr;
    QLineEdit* leFactor = nullptr;
    QLineEdit* leEABS = nullptr;
    // transport
    QCheckBox* cbEdit = nullptr;
    QPushButton* Btndef = nullptr;
    QTableWidget* sgTable = nullptr;

    QPushButton* btOk = nullptr;
    QPushButton* btCancel = nullptr;

public slots:
    void accept() override;

private:
    void BuildVR(QWidget* page);
    void BuildTransport(QWidget* page);
    void RefreshVR();
    void RefreshTransport();
    void FillGrid();

    VRDialogModel& model_;
    bool showAsVR_;
};

// The main window's entry points. Variance reduction edits the project the
// function returns; transport edits the caller's copy of the table, taking
// the default table's place from that project, and sets its Changed flag.
std::function<void()> VarianceReductionEntry(QWidget* owner, std::function<TProject&()> project);
std::function<bool(TMatTable&)> TransportEntry(QWidget* owner, std::function<TProject&()> project);

} // namespace voren::setup
