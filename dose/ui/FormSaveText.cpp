#include "dose/ui/FormSaveText.h"

#include "model/TextFile.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace voren::dose::ui {

TFormSaveText::TFormSaveText(QWidget* parent) : QDialog(parent) {
    setWindowTitle("DVH as Text");
    resize(720, 560);
    memTable_ = new QPlainTextEdit(this);
    memTable_->setLineWrapMode(QPlainTextEdit::NoWrap);
    memTable_->setTabChangesFocus(false);
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(12);
    memTable_->setFont(f);
    SaveBtn_ = new QPushButton("Save", this);
    SaveCancelBtn_ = new QPushButton("Cancel", this);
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
        QMessageBox::warning(this, windowTitle(), QString::fromStdString("Error: " + err));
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
        if (QFileInfo::exists(name)) {
            const auto answer =
                QMessageBox::warning(this, windowTitle(), "File:\n" + name + "\nexists\nOverwrite it?",
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            if (answer != QMessageBox::Yes) continue;
        }
        if (SaveDVHs(name)) accept();
        return;
    }
}

void ShowDVHsAsText(TFormSaveText& form, const std::vector<std::string>& lines) {
    form.TheText = lines;
    form.exec();
    form.TheText.clear();
}

} // namespace voren::dose::ui
