#include "shell/ui/MainWindow.h"

#include "model/Version.h"

namespace voren::shell {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("VOREN %1").arg(QString::fromLatin1(ProgramVersion())));
    resize(1280, 800);
}

} // namespace voren::shell
