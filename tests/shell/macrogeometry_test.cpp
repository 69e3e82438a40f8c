// The macro command "phantom" through the run loop on a real project.
#include "macro_fixture.h"

#include "dose/CTVolume.h"
#include "model/Format.h"

namespace fs = std::filesystem;
using namespace voren;
using namespace macrotest;

namespace {

TEST_F(MacroProjectTest, PhantomBuildsTheSlabCTAndSavesTheProject) {
    fs::create_directories(project.Path);
    // The sizes checked below follow from these values: 40.2 / 0.2 gives 201 voxels in X and Y,
    // and slabs of 10 + 2 + 10 = 22 cm at 0.2 give 110 in Z.
    EXPECT_EQ(runner.Exec({"phantom \\dim=40.2,40.2 \\bin=0.2,0.2,0.2 \\mats=water,bone,water \\thicks=10,2,10"}),
              RunOutcome::Finished);
    EXPECT_TRUE(Has(Format("%-80s", {"Slab phantom creation"})));
    EXPECT_TRUE(Has("  - bone found as Bone with density 1.8500 g/cm3 "));
    EXPECT_TRUE(Has("Total phantom thicknes: 22.0 cm "));
    EXPECT_TRUE(Has("Slab phantom creation...OK!"));
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(last.Param1, 1);
    EXPECT_EQ(last.dParam1, 1.0);
    TCTVolume vol(project.Path, "P1");
    vol.LoadFromFile();
    // Stops the test if loading failed, since the sizes would then mean nothing.
    ASSERT_EQ(vol.Error, 0);
    EXPECT_EQ(vol.SizeX, 201);
    EXPECT_EQ(vol.SizeY, 201);
    EXPECT_EQ(vol.SizeZ, 110);
    for (const char* f : {"P1.vox", "P1.seg", "P1.dspt", "Material.bin", "Density.bin"})
        EXPECT_TRUE(fs::exists(fs::path(project.Path) / f)) << f;
    // Half of the 40.2 cm width: the common isocentre lies in the middle of the slab in X and Y
    // and at 0 in Z.
    EXPECT_DOUBLE_EQ(project.Linac().CommonIso.X, 20.1);
    EXPECT_DOUBLE_EQ(project.Linac().CommonIso.Y, 20.1);
    EXPECT_DOUBLE_EQ(project.Linac().CommonIso.Z, 0.0);
    for (int32_t i = 0; i < project.Linac().nFields(); ++i) EXPECT_DOUBLE_EQ(project.Linac().Field(i).IsoPos.X, 0);
}

TEST_F(MacroProjectTest, PhantomRefusesElevenSlabsBeforeDeletingAnything) {
    fs::create_directories(project.Path);
    const fs::path old = fs::path(project.Path) / "P1.ctvh";
    // The text is a marker: reading it back unchanged shows that the slab count was checked before
    // the old CT was touched.
    vtest::writeFile(old, "old");
    // Eleven materials with eleven thicknesses, so the lists match and only their number breaks
    // the limit.
    EXPECT_EQ(runner.Exec({"phantom \\mats=water,bone,water,bone,water,bone,water,bone,water,bone,water "
                           "\\thicks=1,1,1,1,1,1,1,1,1,1,1"}),
              RunOutcome::Error);
    EXPECT_TRUE(Has("Error: At most 10 slabs can be defined"));
    EXPECT_EQ(vtest::readFile(old), "old");
    EXPECT_EQ(saves, 0);
}

} // namespace
