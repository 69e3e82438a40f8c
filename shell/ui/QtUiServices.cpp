#include "shell/ui/QtUiServices.h"

#include "run/ui/BusyWindows.h"

#include <QApplication>
#include <QMessageBox>

namespace voren {

void TQtUiServices::ShowMessage(MessageKind kind, const std::string& text) {
    QWidget* parent = QApplication::activeWindow();
    const QString t = QString::fromStdString(text);
    const QString title = QStringLiteral("VOREN");
    switch (kind) {
    case MessageKind::Information:
        QMessageBox::information(parent, title, t);
        break;
    case MessageKind::Warning:
        QMessageBox::warning(parent, title, t);
        break;
    case MessageKind::Error:
        QMessageBox::critical(parent, title, t);
        break;
    }
}

Answer TQtUiServices::AskQuestion(const std::string& text, QuestionButtons buttons) {
    const auto choices = buttons == QuestionButtons::YesNo
                             ? (QMessageBox::Yes | QMessageBox::No)
                             : (QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    const auto r = QMessageBox::question(QApplication::activeWindow(), QStringLiteral("VOREN"),
                                         QString::fromStdString(text), choices);
    if (r == QMessageBox::Yes) return Answer::Yes;
    if (r == QMessageBox::No) return Answer::No;
    return buttons == QuestionButtons::YesNo ? Answer::No : Answer::Cancel;
}

void TQtUiServices::ProcessPendingEvents() {
    QCoreApplication::processEvents();
}

IProgressSink& TQtUiServices::WindowProgress() {
    return ProgressWindowSink();
}

} // namespace voren
