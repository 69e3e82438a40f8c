#pragma once
// The "DICOM Image Import" dialog: the form of TDicomImport. Once shown it
// reads the chosen files, shows a thumbnail per image and one attribute line
// per image, and "Import" builds the project's CT. The dialog closes with
// the Accepted result only when the import succeeded.
#include "geometry/CTImport.h"

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace voren {

class DicomImportDialog : public QDialog {
    Q_OBJECT
public:
    explicit DicomImportDialog(ICTImportProject& project, QWidget* parent = nullptr);
    ~DicomImportDialog() override;

    // The file names chosen in the main window; read when the dialog is shown.
    void SetFiles(const QStringList& files);
    TDicomImport& Model() { return model_; }

    QListWidget* Thumbnails() const { return grid_; }
    QPlainTextEdit* AttributeMemo() const { return memo_; }
    QComboBox* PositionBox() const { return cbOrientation_; }
    QCheckBox* ReduceSizeBox() const { return cbSize_; }
    QCheckBox* GeometryBox() const { return cbGeo_; }
    QCheckBox* ReduceSlicesBox() const { return cbReduceSlices_; }
    QPushButton* ImportButton() const { return importBtn_; }

public slots:
    void StartImport();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private slots:
    void ImportBtnClick();

private:
    void ShowMemo();

    TDicomImport model_;
    QListWidget* grid_ = nullptr;
    QPlainTextEdit* memo_ = nullptr;
    QComboBox* cbOrientation_ = nullptr;
    QCheckBox* cbSize_ = nullptr;
    QCheckBox* cbGeo_ = nullptr;
    QCheckBox* cbReduceSlices_ = nullptr;
    QPushButton* importBtn_ = nullptr;
    QPushButton* cancelBtn_ = nullptr;
    QLabel* lbSave_ = nullptr;
};

} // namespace voren
