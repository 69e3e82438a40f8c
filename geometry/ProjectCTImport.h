#pragma once
// The CT import's view of a project: folder, Id and linac material count,
// the question before the current CT is replaced, its deletion, the common
// isocentre and the save.
#include "geometry/CTImport.h"
#include "model/Project.h"

namespace voren {

class ProjectCTImport : public ICTImportProject {
public:
    explicit ProjectCTImport(TProject& project) : p_(project) {}

    ProjectGeometry Geometry() const override;
    bool HasCTModel() const override;
    bool ConfirmDeleteCurrentCT() override;
    bool DeleteCurrentCTFiles() override;
    void SetCommonIso(const T3DFPoint& iso) override;
    bool SaveProject() override;

private:
    TProject& p_;
};

} // namespace voren
