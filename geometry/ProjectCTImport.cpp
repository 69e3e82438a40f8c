/*
 * Carries out on a TProject what the CT import and the slab phantom ask for, mostly by passing the
 * call to the project, its linac or the file functions. Both CommitCT methods give CommitCTData a
 * callback that saves the project; they differ only in macro mode, where the slab phantom goes
 * through RequestSave.
 */
#include "geometry/ProjectCTImport.h"

#include "model/ResultFiles.h"
#include "model/Messages.h"
#include "model/UiServices.h"

namespace voren {

ProjectGeometry ProjectCTImport::Geometry() const {
    return ProjectGeometry{p_.Path, p_.Id, p_.MatSimTable.nMat};
}

bool ProjectCTImport::HasCTModel() const {
    return p_.Patient.Model == 1;
}

bool ProjectCTImport::ConfirmDeleteCurrentCT() {
    // No and Cancel both count as a refusal.
    return CurrentUi().AskQuestion(DeleteCTFilesQuestion(), QuestionButtons::YesNoCancel, Answer::No) == Answer::Yes;
}

bool ProjectCTImport::DeleteCurrentCTFiles() {
    return voren::DeleteCurrentCTFiles(p_, false);
}

void ProjectCTImport::SetCommonIso(const T3DFPoint& iso) {
    p_.Linac().CommonIso = iso;
}

bool ProjectCTImport::SaveProject() {
    // Called once the CT is in place: the project's patient is the CT from now on.
    p_.Patient.Model = pmCT;
    return p_.SaveToFile();
}

bool ProjectCTImport::LoadReferenceData(dicom::DICOMInternalData& data) const {
    return dicom::LoadProjectDICOMInternalData(p_, data);
}

CTCommitResult ProjectCTImport::CommitCT(const CTCommit& c) {
    return CommitCTData(p_, c, [this] { return p_.SaveToFile(); });
}

bool ProjectSlabPhantom::DeleteCurrentCTKeepJaws() {
    const TField* first = p_.Linac().FieldAt(0);
    const bool keep = first != nullptr;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    // The jaw values are copied before the deletion and given to every field after it, so all
    // fields end up with the first field's opening. If the deletion fails, no jaw is moved.
    if (keep) {
        x1 = first->Jaws.x1;
        x2 = first->Jaws.x2;
        y1 = first->Jaws.y1;
        y2 = first->Jaws.y2;
    }
    if (!voren::DeleteCurrentCTFiles(p_, false)) return false;
    if (keep)
        for (int32_t i = 0; i < p_.Linac().nFields(); ++i) p_.Linac().Field(i).Jaws.Move(x1, x2, y1, y2);
    return true;
}

void ProjectSlabPhantom::ChangeIsoCenter() {
    for (int32_t i = 0; i < p_.Linac().nFields(); ++i) p_.Linac().Field(i).SetIsocenter(0, 0, 0);
}

bool ProjectSlabPhantom::RequestSave() {
    // Marked as changed before the save is requested.
    p_.Changed = true;
    return RequestProjectSave(nullptr);
}

CTCommitResult ProjectSlabPhantom::CommitCT(const CTCommit& c) {
    return CommitCTData(p_, c, [this] { return MacroMode() ? RequestSave() : p_.SaveToFile(); });
}

} // namespace voren
