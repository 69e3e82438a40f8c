// VOREN start-up: VOREN [project-file [macro-file]]
#include "geometry/WaterGeometry.h"
#include "model/ui/Look.h"
#include "shell/MacroState.h"
#include "shell/ui/MainForm.h"
#include "shell/ui/QtUiServices.h"
#include "shell/ui/SimulationWorkspace.h"
#include "views/ui/GLCanvas.h"

#include <QApplication>

int main(int argc, char** argv) {
    voren::views::SetDefaultGLSurfaceFormat();
    QApplication app(argc, argv);
    QApplication::setApplicationName("VOREN");
    voren::model::ApplyVorenLook(app);
    voren::InstallGeometryServices();
    voren::shell::TQtUiServices ui;
    voren::ScopedUiServices uiScope(ui);
    voren::InitMacroEngine();
    voren::shell::TMainForm w;
    voren::shell::DockSimulationManager(w);
    w.show();
    const int result = app.exec();
    voren::DoneMacroEngine();
    return result;
}
