#include "geometry/ProjectCTImport.h"

#include "model/ResultFiles.h"
#include "model/UiServices.h"

namespace voren {

ProjectGeometry ProjectCTImport::Geometry() const {
    return ProjectGeometry{p_.Path, p_.Id, p_.MatSimTable.nMat};
}

bool ProjectCTImport::HasCTModel() const {
    return p_.Patient.Model == 1;
}

bool ProjectCTImport::ConfirmDeleteCurrentCT() {
    return CurrentUi().AskQuestion(DeleteCTFilesQuestion(), QuestionButtons::YesNoCancel) == Answer::Yes;
}

bool ProjectCTImport::DeleteCurrentCTFiles() {
    return voren::DeleteCurrentCTFiles(p_, false);
}

void ProjectCTImport::SetCommonIso(const T3DFPoint& iso) {
    p_.Linac().CommonIso = iso;
}

bool ProjectCTImport::SaveProject() {
    return p_.SaveToFile();
}

} // namespace voren
