#include "dose/ui/FormSaveText.h"

#include "model/ui/FileFilters.h"
#include "model/ui/Forms.h"
#include "model/ui/SlotGuard.h"

#include <QFileDialog>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace voren::dose {

TFormSaveText::TFormSaveText(TSaveTextModel& model, QWidget* parent) : QDialog(parent), model_(model) {
    setWindowTitle("DVH as Text");
    resize(720, 560);
    memTable_ = new QPlainTextEdit(this);
    memTable_->setObjectName("memTable");
    memTable_->setLineWrapMode(QPlainTextEdit::NoWrap);
    memTable_->setTabChangesFocus(false);
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(12);
    memTable_->setFont(f);
    const model::ButtonRow row = model::AddOkCancelRow(this, "SaveBtn", "SaveCancelBtn", false, tr("Save"));
    row.Row->setObjectName("Panel4");
    SaveBtn_ = row.Ok;
    SaveCancelBtn_ = row.Cancel;
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(memTable_);
    layout->addWidget(row.Row);
    connect(SaveBtn_, &QPushButton::clicked, this, &TFormSaveText::SaveBtnClick);
}

void TFormSaveText::showEvent(QShowEvent* e) {
    Refresh();
    QDialog::showEvent(e);
}

void TFormSaveText::Refresh() {
    const TSaveTextModel::View v = model_.GetView();
    memTable_->setPlainText(QString::fromStdString(v.Text));
    // Evenly spaced tab stops, each as wide as about v.TabChars average characters.
    memTable_->setTabStopDistance(QFontMetricsF(memTable_->font()).averageCharWidth() * v.TabChars);
}

bool TFormSaveText::SaveDVHs(const QString& FileName) {
    std::vector<std::string> lines;
    for (const QString& l : memTable_->toPlainText().split('\n')) lines.push_back(l.toStdString());
    return TSaveTextModel::SaveDVHs(FileName.toStdString(), lines);
}

void TFormSaveText::SaveBtnClick() {
    model::SlotGuard([&] {
        for (;;) {
            const QString name = QFileDialog::getSaveFileName(
                this, "Save DVHs to a text file", model::StartFolder(),
                "Text Data File (*.dat);;Any file (*)", nullptr, QFileDialog::DontConfirmOverwrite);
            if (name.isEmpty()) return;
            if (!TSaveTextModel::ConfirmOverwrite(name.toStdString())) continue;
            if (SaveDVHs(name)) accept();
            return;
        }
    });
}

void ShowDVHsAsText(TFormSaveText& form, const std::vector<std::string>& lines) {
    form.Model().TheText = lines;
    form.exec();
    form.Model().TheText.clear();
}

} // namespace voren::dose
