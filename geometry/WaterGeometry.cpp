#include "geometry/WaterGeometry.h"

#include "dose/CTVolume.h"
#include "geometry/GeometryFiles.h"
#include "geometry/Materials.h"

namespace voren {

int32_t FindWaterMaterial(ShortMaterialList& Short) {
    MaterialList db;
    if (!LoadMaterialDatabase(db)) return -1;
    for (int32_t i = 0; i < db.Count && i < MaxDatabaseMaterials; ++i)
        if (db.Entry[static_cast<size_t>(i)].Name.find("Water") != std::string::npos) {
            Short.Entry[0] = db.Entry[static_cast<size_t>(i)];
            return i;
        }
    return -1;
}

bool WaterGeometryServices::WriteWaterGeometry(const ProjectFiles& project, const TVolume& Vol) {
    const auto* ct = dynamic_cast<const TCTVolume*>(&Vol);
    if (!ct || !ct->ct()) return false;
    TCTCalibration calibration(true);
    ShortMaterialList list;
    ClearShortMaterialList(list);
    if (FindWaterMaterial(list) < 0) return false;
    list.Count = 1;
    list.Entry[0].slow = 0;
    list.Entry[0].shi = calibration.GetHU(1.0, true);
    const ProjectGeometry where{project.Path, project.Id, project.LinacMaterials};
    return WriteSegmentationFile(where, list, calibration) && WriteTransportTable(where, Vol.resZ, list) &&
           WriteZelVoxFile(where, calibration, *ct, list);
}

void InstallGeometryServices() {
    static WaterGeometryServices services;
    SetGeometryServices(&services);
}

} // namespace voren
