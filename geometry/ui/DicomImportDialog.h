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

namespace voren::geometry {

class DicomImportDialog : public QDialog {
    Q_OBJECT
public:
    explicit DicomImportDialog(ICTImportProject& project, QWidget* parent = nullptr);
    ~DicomImportDialog() override;

    // The file names chosen in the main window; read when the dialog is shown.
    void SetFiles(const QStringList& files);
    TDicomImport& Model() { return model_; }
    // Shows the model's View.
    void Refresh();

    QListWidget* Thumbnails() const { return DrawGrid1; }
    QPlainTextEdit* AttributeMemo() const { return AtrRMemo; }
    QComboBox* PositionBox() const { return cborientation; }
    QCheckBox* ReduceSizeBox() const { return cbSize; }
    QCheckBox* GeometryBox() const { return cbGeo; }
    QCheckBox* ReduceSlicesBox() const { return cbReduceSlices; }
    QPushButton* ImportButton() const { return ImportBtn; }

public slots:
    void StartImport();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private slots:
    void ImportBtnClick();

private:
    void ShowThumbnails(const TDicomImport::View& v);

    TDicomImport model_;
    QListWidget* DrawGrid1 = nullptr;
    QPlainTextEdit* AtrRMemo = nullptr;
    QComboBox* cborientation = nullptr;
    QCheckBox* cbSize = nullptr;
    QCheckBox* cbGeo = nullptr;
    QCheckBox* cbReduceSlices = nullptr;
    QPushButton* ImportBtn = nullptr;
    QPushButton* NewCancelBtn = nullptr;
    QLabel* lbSave = nullptr;
    int thumbnailsShown_ = -1; // cells of the last reading shown
};

} // namespace voren::geometry
