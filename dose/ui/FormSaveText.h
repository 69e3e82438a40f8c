#pragma once
// The "DVH as Text" window: shows the text table of its model with tab stops
// and saves it, as shown (including the user's edits), to a file.
#include "dose/SaveTextModel.h"

#include <QDialog>

#include <string>
#include <vector>

class QPlainTextEdit;
class QPushButton;

namespace voren::dose {

class TFormSaveText : public QDialog {
    Q_OBJECT
public:
    explicit TFormSaveText(TSaveTextModel& model, QWidget* parent = nullptr);

    TSaveTextModel& Model() { return model_; }
    QPlainTextEdit* memTable() const { return memTable_; }
    // Shows the model's text (what FormShow does on each showing).
    void Refresh();
    // Writes the lines of the table to FileName; false (and a message) when it cannot.
    bool SaveDVHs(const QString& FileName);

protected:
    void showEvent(QShowEvent* e) override;

private slots:
    void SaveBtnClick();

private:
    TSaveTextModel& model_;
    QPlainTextEdit* memTable_;
    QPushButton* SaveBtn_;
    QPushButton* SaveCancelBtn_;
};

// Hands the DVH text to the window and shows it (modal).
void ShowDVHsAsText(TFormSaveText& form, const std::vector<std::string>& lines);

} // namespace voren::dose
