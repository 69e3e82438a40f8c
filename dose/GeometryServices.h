#pragma once
// What the volume loaders use of the patient geometry services: writing the
// geometry files of a project whose phantom is water only. The geometry
// subsystem installs its implementation at start-up; without one the
// conversion fails cleanly.
#include "dose/Volume.h"

#include <string>

namespace voren {

// The project files the writers produce are named by its folder and Id.
struct ProjectFiles {
    std::string Path;
    std::string Id;
    int32_t LinacMaterials = 0; // material rows of the linac's geometry (voxel materials follow them)
};

class IGeometryServices {
public:
    virtual ~IGeometryServices() = default;
    // The segmentation ("<Id>.seg"), transport table ("<Id>.dspt", for the
    // voxel size resZ of Vol) and voxel geometry ("<Id>.vox" with its binary
    // files) of a segmentation of one material: the first material of the
    // database ("MatBase.dat") whose name contains "Water" (letter case as
    // written), covering CT numbers 0 up to the CT number that the default
    // calibration curve ("DefCTDen.dat") gives density 1.0 (the curve may be
    // extended for it). False, with nothing written, when the database cannot
    // be read or holds no such material; false when a file cannot be written.
    virtual bool WriteWaterGeometry(const ProjectFiles& project, const TVolume& Vol) = 0;
};

// The installed services (null when none is installed).
IGeometryServices* GeometryServices();
// Installs `services` (not owned); null removes them.
void SetGeometryServices(IGeometryServices* services);

} // namespace voren
