#pragma once
// The "DICOM-RT STRUCT Import" dialog: the form of TStrImport. Once shown it
// decodes the structure set and lists its ROIs (import and "Modify CT" check
// boxes, editable "HU"), the body choice, the air-outside-body option and a
// contour preview; "Import" imports the selected ROIs and closes the dialog
// with the Accepted result when the import succeeded.
#include "geometry/StructImport.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace voren::geometry {

class TStrImpDlg : public QDialog {
    Q_OBJECT
public:
    // The dialog owns the CT it is given (null: the project's CT is loaded).
    TStrImpDlg(IStructImportProject& project, const std::string& fileName, std::unique_ptr<TCTVolume> ct,
               QWidget* parent = nullptr);
    ~TStrImpDlg() override;

    TStrImport& Model() { return model_; }
    // Renders the model.
    void Refresh();

public slots:
    void StartImport();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private slots:
    void ItemChanged(QTableWidgetItem* item);
    void ImportClicked();

private:
    TStrImport model_;
    bool started_ = false;
    QTableWidget* grid_ = nullptr;
    QListWidget* preview_ = nullptr;
    QLabel* stID_ = nullptr;
    QCheckBox* cbAll_ = nullptr;
    QComboBox* cbbBODY_ = nullptr;
    QCheckBox* cbClearOutBody_ = nullptr;
    QProgressBar* pbImport_ = nullptr;
    QLabel* stImport_ = nullptr;
    QPushButton* importBtn_ = nullptr;
    QPushButton* cancelBtn_ = nullptr;
};

} // namespace voren::geometry
