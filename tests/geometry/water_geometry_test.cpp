#include "geometry/WaterGeometry.h"

#include "dose/CTVolume.h"
#include "geometry_testing.h"

#include <gtest/gtest.h>

using namespace voren;

TEST(WaterGeometry, WritesTheFilesOfAWaterOnlySegmentation) {
    gtest_geo::ProgramFolder program;
    gtest_geo::RecordingUi ui;
    vtest::TempDir project;
    auto ct = TCTVolume::CreateUniform(project.path().string(), "P1", TVolume::Bounds{-2, 2, -2, 2, 0, 3}, 4,
                                       4, 3, lbCT, -1000);
    ASSERT_EQ(ct->Error, 0);
    InstallGeometryServices();
    ASSERT_NE(GeometryServices(), nullptr);
    ASSERT_TRUE(GeometryServices()->WriteWaterGeometry({project.path().string(), "P1", 5}, *ct));
    for (const char* f : {"P1.seg", "P1.dspt", "P1.vox", "P1.vxh", "Material.bin", "Density.bin"})
        EXPECT_TRUE(std::filesystem::exists(project / f)) << f;
    const std::string seg = vtest::readFile(project / "P1.seg");
    EXPECT_NE(seg.find("Water"), std::string::npos);
    ShortMaterialList s;
    EXPECT_GE(FindWaterMaterial(s), 0);
    EXPECT_NE(s.Entry[0].Name.find("Water"), std::string::npos);
    SetGeometryServices(nullptr);
}

TEST(WaterGeometry, NoWaterInTheDatabaseWritesNothing) {
    gtest_geo::ProgramFolder program;
    gtest_geo::RecordingUi ui;
    vtest::writeFile(program.MatBase(), "# no water here\n");
    vtest::TempDir project;
    auto ct = TCTVolume::CreateUniform(project.path().string(), "P1", TVolume::Bounds{-2, 2, -2, 2, 0, 3}, 4,
                                       4, 3, lbCT, -1000);
    WaterGeometryServices services;
    EXPECT_FALSE(services.WriteWaterGeometry({project.path().string(), "P1", 5}, *ct));
    EXPECT_TRUE(std::filesystem::is_empty(project.path()));
}
