#pragma once
// A CT project ready for the fast engine, for the runner's tests.
#include "sim_support.h"

#include "dose/CTVolume.h"
#include "geometry/GeometryFiles.h"
#include "geometry/WaterGeometry.h"
#include "support/iaea_generator.h"

#include <gtest/gtest.h>

namespace simtest {

struct Grid {
    int32_t nx = 4, ny = 4, nz = 3;
    double rx = 1, ry = 1, rz = 1;
};

// A CT project whose simulation starts from a phase space: the CT, its
// segmentation (water), the voxel files when `voxels` and the source.
struct FastProject {
    vtest::TempDir tmp;
    fs::path dir;
    std::unique_ptr<voren::TProject> project;

    explicit FastProject(Grid g = {}, bool coarse = false, bool voxels = true, int64_t histories = 4000) {
        ProjectOptions o;
        o.s1 = false;
        dir = tmp / "project";
        project = MakeProject(dir, o);
        project->Patient.Model = voren::pmCT;
        project->SimData.Setup(voren::Segments::s3).Coarse = coarse;
        for (voren::Segments s : voren::AllSegments) project->SimData.Setup(s).SimEngine = 1;
        project->SimData.Setup(voren::Segments::s3).nHistories = 1e9;
        const voren::TVolume::Bounds b{-g.nx * g.rx / 2, g.nx * g.rx / 2, -g.ny * g.ry / 2, g.ny * g.ry / 2, 0, g.nz * g.rz};
        voren::TCTVolume ct(dir.string(), "proj", b, g.nx, g.ny, g.nz, voren::lbCT, 1000, voren::TCTVolume::Margin::None);
        // Some structure in the CT, so block means differ from the voxels.
        for (int32_t k = 0; k < g.nz; ++k)
            for (int32_t j = 0; j < g.ny; ++j)
                for (int32_t i = 0; i < g.nx; ++i)
                    ct.SetValueAtVoxel(i, j, k, 900 + (i * 7 + j * 3 + k) % 200);
        ct.SaveToFile();
        EXPECT_EQ(ct.Error, 0);
        voren::TCTCalibration calibration(true);
        voren::ShortMaterialList list;
        voren::ClearShortMaterialList(list);
        EXPECT_GE(voren::FindWaterMaterial(list), 0);
        list.Count = 1;
        list.Entry[0].slow = -1000;
        list.Entry[0].shi = 3000;
        const voren::ProjectGeometry where{dir, "proj", project->MatSimTable.nMat};
        EXPECT_TRUE(voren::WriteSegmentationFile(where, list, calibration));
        if (voxels) {
            EXPECT_TRUE(voren::WriteZelVoxFile(where, calibration, ct, list));
        }
        vtest::iaea::GenOptions go;
        go.histories = histories;
        const vtest::iaea::Layout L = vtest::iaea::Layout::Linac(project->Linac().ScreenPlane);
        const auto recs = vtest::iaea::Generate(L, go);
        vtest::iaea::HeaderOptions h;
        h.origHistories = go.histories;
        vtest::iaea::WriteFile(dir / "projs1.IAEAheader", vtest::iaea::MakeHeader(L, recs, h));
        vtest::iaea::WriteFile(dir / "projs1.IAEAphsp", vtest::iaea::Encode(L, recs));
        // The source is the project's, as the run that made it leaves it.
        project->ChangeStatus(voren::Segments::s1, voren::StatusSimulated, false);
    }
};

} // namespace simtest
