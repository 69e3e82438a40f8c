/*
 * Lets the structure import read and change the segmentation status of a project and commit its
 * files.
 */
#include "geometry/ProjectStructImport.h"

#include "model/Messages.h"
#include "model/UiServices.h"

namespace voren {

ProjectGeometry ProjectStructImport::Geometry() const {
    return ProjectGeometry{p_.Path, p_.Id, p_.MatSimTable.nMat};
}

bool ProjectStructImport::SegmentationCalculated() const {
    return p_.QueryStatus(Segments::s3, StatusCalculated);
}

bool ProjectStructImport::SegmentsChanged() {
    p_.ChangeStatus(Segments::s2, StatusActive, true);
    p_.ChangeStatus(Segments::s3, StatusActive, true);
    // The main window saves the project (macro mode) or asks to.
    SendVorenMessage(this, msg::SaveRequest, 1, 1, MacroMode() ? 1.0 : 0.0);
    // The message's result is not used: a project still marked as changed counts as not saved.
    return !p_.Changed;
}

CTCommitResult ProjectStructImport::CommitStructures(const StructCommit& c) {
    // Evaluated before the commit starts, so the callback uses the status as it was beforehand.
    const bool discarding = c.CTChanged && SegmentationCalculated();
    return CommitStructureData(p_, c, [&] {
        if (!discarding || !MacroMode()) return p_.SaveToFile();
        p_.Changed = true;
        return RequestProjectSave(this);
    });
}

} // namespace voren
