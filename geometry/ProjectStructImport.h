#pragma once
// The structure import's view of a project: folder, Id and linac material
// count, whether its segmentation is calculated, and the commit of the new
// files with the project file.
#include "geometry/StructImport.h"
#include "model/Project.h"

namespace voren {

class ProjectStructImport : public IStructImportProject {
public:
    explicit ProjectStructImport(TProject& project) : p_(project) {}

    ProjectGeometry Geometry() const override;
    bool SegmentationCalculated() const override;
    bool SegmentsChanged() override;
    // Commits with the project file (CommitStructureData). A changed CT under
    // a calculated segmentation is saved in macro mode through the save
    // request, as the main window saves a changed segment; else the project
    // file is written as it is.
    CTCommitResult CommitStructures(const StructCommit& c) override;

private:
    TProject& p_;
};

} // namespace voren
