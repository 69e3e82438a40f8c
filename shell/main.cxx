// VOREN start-up: VOREN [project-file [macro-file]]
#include "shell/ui/MainWindow.h"
#include "views/ui/GLCanvas.h"

#include <QApplication>

int main(int argc, char** argv) {
    voren::views::SetDefaultGLSurfaceFormat();
    QApplication app(argc, argv);
    QApplication::setApplicationName("VOREN");
    voren::shell::MainWindow w;
    w.show();
    return app.exec();
}
