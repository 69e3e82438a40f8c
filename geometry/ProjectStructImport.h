#pragma once
// The structure import's view of a project: folder, Id and linac material
// count, whether its segmentation is calculated, and the segments marked
// changed (with the save request to the main window) when the CT changed.
#include "geometry/StructImport.h"
#include "model/Project.h"

namespace voren {

class ProjectStructImport : public IStructImportProject {
public:
    explicit ProjectStructImport(TProject& project) : p_(project) {}

    ProjectGeometry Geometry() const override;
    bool SegmentationCalculated() const override;
    bool SegmentsChanged() override;

private:
    TProject& p_;
};

} // namespace voren
