#pragma once
// The "DVH as Text" window: shows a text table with tab stops and saves it,
// as shown (including the user's edits), to a file.
#include <QDialog>

#include <string>
#include <vector>

class QPlainTextEdit;
class QPushButton;

namespace voren::dose {

class TFormSaveText : public QDialog {
    Q_OBJECT
public:
    explicit TFormSaveText(QWidget* parent = nullptr);

    std::vector<std::string> TheText; // set by the caller before each showing

    QPlainTextEdit* memTable() const { return memTable_; }
    // Writes the lines of the table to FileName; false (and a message) when it cannot.
    bool SaveDVHs(const QString& FileName);
    // True when FileName does not exist or the user agrees to overwrite it.
    bool ConfirmOverwrite(const QString& FileName);

protected:
    void showEvent(QShowEvent* e) override;

private slots:
    void SaveBtnClick();

private:
    void SetTabs();
    QPlainTextEdit* memTable_;
    QPushButton* SaveBtn_;
    QPushButton* SaveCancelBtn_;
};

// Builds the DVH text and shows it in the window (modal).
void ShowDVHsAsText(TFormSaveText& form, const std::vector<std::string>& lines);

} // namespace voren::dose
