// VOREN start-up: VOREN [project-file [macro-file]]
#include "geometry/WaterGeometry.h"
#include "shell/ui/MainWindow.h"
#include "views/ui/GLCanvas.h"

#include <QApplication>

int main(int argc, char** argv) {
    voren::views::SetDefaultGLSurfaceFormat();
    QApplication app(argc, argv);
    QApplication::setApplicationName("VOREN");
    voren::InstallGeometryServices();
    voren::shell::MainWindow w;
    w.show();
    return app.exec();
}
