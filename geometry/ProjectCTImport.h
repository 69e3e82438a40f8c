#pragma once
// The CT import's view of a project: folder, Id and linac material count,
// the question before the current CT is replaced, its deletion, the common
// isocentre and the save.
#include "geometry/CTImport.h"
#include "geometry/Segmentation.h"
#include "geometry/SlabPhantom.h"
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
    // Those waiting for the project's next save, else its file's.
    bool LoadReferenceData(dicom::DICOMInternalData& data) const override;
    // Commits with the project file (CommitCTData), saved as SaveProject does.
    CTCommitResult CommitCT(const CTCommit& c) override;

private:
    TProject& p_;
};

// The slab phantom's view of a project.
class ProjectSlabPhantom : public ISlabPhantomProject {
public:
    explicit ProjectSlabPhantom(TProject& project) : p_(project), ct_(project) {}

    ProjectGeometry Geometry() const override { return ct_.Geometry(); }
    bool HasCTModel() const override { return ct_.HasCTModel(); }
    bool ConfirmDeleteCurrentCT() override { return ct_.ConfirmDeleteCurrentCT(); }
    bool DeleteCurrentCTFiles() override { return ct_.DeleteCurrentCTFiles(); }
    void SetCommonIso(const T3DFPoint& iso) override { ct_.SetCommonIso(iso); }
    bool SaveProject() override { return ct_.SaveProject(); }
    bool DeleteCurrentCTKeepJaws() override;
    void ChangeIsoCenter() override;
    bool RequestSave() override;
    // Commits with the project file (CommitCTData): in macro mode through the
    // save request, else as SaveProject does.
    CTCommitResult CommitCT(const CTCommit& c) override;

private:
    TProject& p_;
    ProjectCTImport ct_;
};

// The segmentation dialog's view of a project.
class ProjectSegmentation : public ISegmentationProject {
public:
    explicit ProjectSegmentation(TProject& project) : p_(project) {}
    ProjectGeometry Geometry() const override { return ProjectCTImport(p_).Geometry(); }
    void SetInvalidDose() override { p_.DoseOutdated(); }
    bool SaveProject() override { return p_.SaveToFile(); }

private:
    TProject& p_;
};

} // namespace voren
