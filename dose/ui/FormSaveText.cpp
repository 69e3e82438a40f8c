#include "dose/ui/FormSaveText.h"

#include "model/TextFile.h"
#include "model/UiServices.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace voren::dose {

TFormSaveText::TFormSaveText(QWidget* parent) : QDialog(parent) {
    setWindowTitle("DVH as Text");
    resize(720, 560);
    memTable_ = new QPlainTextEdit(this);
    memTable_->setObjectName("memTable");
    memTable_->setLineWrapMode(QPlainTextEdit::NoWrap);
    memTable_->setTabChangesFocus(false);
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(12);
    memTable_->setFont(f);
    SaveBtn_ = new QPushButton("Save", this);
    SaveBtn_->setObjectName("SaveBtn");
    SaveCancelBtn_ = new QPushButton("Cancel", this);
    SaveCancelBtn_->setObjectName("SaveCancelBtn");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(SaveBtn_);
    buttons->addWidget(SaveCancelBtn_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(memTable_);
    layout->addLayout(buttons);
    connect(SaveBtn_, &QPushButton::clicked, this, &TFormSaveText::SaveBtnClick);
    connect(SaveCancelBtn_, &QPushButton::clicked, this, &QDialog::reject);
}

void TFormSaveText::showEvent(QShowEvent* e) {
    memTable_->clear();
    QStringList text;
    for (const auto& l : TheText) text << QString::fromStdString(l);
    memTable_->setPlainText(text.join('\n'));
    SetTabs();
    QDialog::showEvent(e);
}

void TFormSaveText::SetTabs() {
    // 15 evenly spaced tab stops, as wide as about 15 average characters each.
    memTable_->setTabStopDistance(QFontMetricsF(memTable_->font()).averageCharWidth() * 15);
}

bool TFormSaveText::SaveDVHs(const QString& FileName) {
    std::vector<std::string> lines;
    for (const QString& l : memTable_->toPlainText().split('\n')) lines.push_back(l.toStdString());
    std::string err;
    if (!SaveTextLines(FileName.toStdString(), lines, LineEnd::CRLF, &err)) {
        ReportToUser(koWarning, "Error: " + err);
        return false;
    }
    return true;
}

void TFormSaveText::SaveBtnClick() {
    for (;;) {
        const QString name = QFileDialog::getSaveFileName(this, "Save DVHs to a text file", QString(),
                                                          "Text Data File (*.dat);;Any file (*)", nullptr,
                                                          QFileDialog::DontConfirmOverwrite);
        if (name.isEmpty()) return;
        if (!ConfirmOverwrite(name)) continue;
        if (SaveDVHs(name)) accept();
        return;
    }
}

bool TFormSaveText::ConfirmOverwrite(const QString& FileName) {
    if (!QFileInfo::exists(FileName)) return true;
    const std::string text = "File:\n" + FileName.toStdString() + "\nexists\nOverwrite it?";
    return CurrentUi().AskQuestion(text, QuestionButtons::YesNo) == Answer::Yes;
}

void ShowDVHsAsText(TFormSaveText& form, const std::vector<std::string>& lines) {
    form.TheText = lines;
    form.exec();
    form.TheText.clear();
}

} // namespace voren::dose
