#pragma once
// The "DICOM Dose Import" dialog: the form of TDoseImport. Once shown it
// decodes the RT Dose file, shows the decoder's element report in its log
// and a preview of the imported planes (8 cells of 100 pixels per row), and
// "Import" closes it with the dose, which the caller takes over.
#include "geometry/DoseImport.h"

#include <QDialog>

#include <filesystem>
#include <memory>
#include <string>

class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace voren::geometry {

class TDoseImportDlg : public QDialog {
    Q_OBJECT
public:
    TDoseImportDlg(const TCTVolume& ct, std::filesystem::path file, QWidget* parent = nullptr);
    ~TDoseImportDlg() override;

    TDoseImport& Model() { return model_; }
    void Refresh();

    QPlainTextEdit* LogView() const { return ImpLog; }
    QTableWidget* Preview() const { return DrawGrid1; }
    QPushButton* ImportButton() const { return ImportBtn; }

public slots:
    void StartImport();

protected:
    void showEvent(QShowEvent* event) override;

private:
    TDoseImport model_;
    QPlainTextEdit* ImpLog = nullptr;
    QTableWidget* DrawGrid1 = nullptr;
    QPushButton* ImportBtn = nullptr;
    QPushButton* NewCancelBtn = nullptr;
};

// The interactive dose import: shows the dialog for `file` modally and hands
// over the imported dose (null when cancelled or refused), its units, its
// Dose Type and its Dose Summation Type.
std::unique_ptr<TDosVolume> RunDoseImportDialog(const TCTVolume& ct, const std::string& file, std::string* units,
                                                QWidget* parent = nullptr, std::string* type = nullptr,
                                                std::string* summation = nullptr);

} // namespace voren::geometry
