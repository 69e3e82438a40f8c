#pragma once
// The geometry services the volume loaders call: the geometry files of a
// water-only segmentation for a project whose phantom became a CT volume.
#include "dose/GeometryServices.h"
#include "geometry/Materials.h"

namespace voren {

class WaterGeometryServices : public IGeometryServices {
public:
    bool WriteWaterGeometry(const ProjectFiles& project, const TVolume& Vol) override;
};

// Index of the first material of the database whose name contains "Water"
// (letter case as written), copied into entry 0 of Short; -1 when there is
// none or the database cannot be read.
int32_t FindWaterMaterial(ShortMaterialList& Short);

// Installs the process-wide geometry services (start-up).
void InstallGeometryServices();

} // namespace voren
