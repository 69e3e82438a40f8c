#pragma once
// "Field Edit": the form of TFieldDlgModel. Modal; Ok leaves the result in
// the model (the caller's runner assigns it), Cancel drops it.
#include "setup/FieldDlgModel.h"

#include <QDialog>

#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace voren::setup {

// Picks a leaf-positions file: empty when cancelled.
using LeafFileChooser = std::function<QString(QWidget*)>;

class TFieldDlg : public QDialog {
    Q_OBJECT
public:
    explicit TFieldDlg(TFieldDlgModel& model, QWidget* parent = nullptr);

    void Refresh();
    void SetFileChooser(LeafFileChooser chooser) { chooser_ = std::move(chooser); }
    TFieldDlgModel& Model() { return model_; }
    QLineEdit* Edit(TFieldDlgModel::Edit e) const { return edits_[static_cast<size_t>(e)]; }

    QLabel* stField = nullptr;
    QCheckBox* cbGroup = nullptr;
    QCheckBox* cbcone = nullptr;
    QGroupBox* panCone = nullptr;
    QComboBox* cbMLC = nullptr;
    QPushButton* btLoadMLC = nullptr;
    QPushButton* btMLCBoard = nullptr; // "MLC Configuration"
    QComboBox* cbAppl = nullptr;
    QPushButton* BitBtn1 = nullptr; // "Opposite field"
    QPushButton* okBtn = nullptr;
    QPushButton* cancelBtn = nullptr;

private:
    void LoadLeafPositions();
    void OpenMLCBoard();

    TFieldDlgModel& model_;
    std::array<QLineEdit*, TFieldDlgModel::EditCount> edits_{};
    LeafFileChooser chooser_;
};

// Shows the dialog for field `eFn` of `orgLinac`; on Ok the machine receives
// the working copy and the result is true.
bool RunFieldDlg(TMachine& orgLinac, int32_t eFn, bool ctModel, QWidget* parent = nullptr);

} // namespace voren::setup
