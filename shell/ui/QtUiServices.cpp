#include "shell/ui/QtUiServices.h"

#include "dose/ui/FileProgressDlg.h"
#include "run/ui/BusyWindows.h"

#include <QApplication>
#include <algorithm>
#include <QEventLoop>
#include <QTimer>
#include <QMessageBox>

namespace voren::shell {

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

Answer TQtUiServices::AskQuestion(const std::string& text, QuestionButtons buttons, Answer defaultButton) {
    const bool cancel = buttons == QuestionButtons::YesNoCancel;
    const auto choices = cancel ? (QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)
                                : (QMessageBox::Yes | QMessageBox::No);
    const QMessageBox::StandardButton enter = defaultButton == Answer::Yes                ? QMessageBox::Yes
                                              : defaultButton == Answer::Cancel && cancel ? QMessageBox::Cancel
                                                                                           : QMessageBox::No;
    const auto r = QMessageBox::question(QApplication::activeWindow(), QStringLiteral("VOREN"),
                                         QString::fromStdString(text), choices, enter);
    if (r == QMessageBox::Yes) return Answer::Yes;
    if (r == QMessageBox::No) return Answer::No;
    return buttons == QuestionButtons::YesNo ? Answer::No : Answer::Cancel;
}

void TQtUiServices::ProcessPendingEvents() {
    QCoreApplication::processEvents();
}

void TQtUiServices::WaitUntil(const std::function<bool()>& done, const std::function<void()>& step,
                              int64_t periodMs) {
    if (done()) return;
    QEventLoop loop;
    QTimer timer;
    timer.setInterval(static_cast<int>(std::clamp<int64_t>(periodMs, 1, 1000)));
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        try {
            if (step) step();
        } catch (...) {
        }
        if (done()) loop.quit();
    });
    timer.start();
    loop.exec();
}

IProgressSink& TQtUiServices::WindowProgress() {
    return run::ProgressWindowSink();
}

IProgressSink& TQtUiServices::FileProgress() {
    return dose::FileProgressSink();
}

} // namespace voren::shell
