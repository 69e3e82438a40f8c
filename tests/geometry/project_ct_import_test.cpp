// The CT import on a real project: the macro command end to end.
#include "geometry/ProjectCTImport.h"

#include "dose/CTVolume.h"
#include "geometry_testing.h"
#include "model/MacroScript.h"

#include <gtest/gtest.h>

using namespace voren;
namespace fs = std::filesystem;

TEST(ProjectCTImport, ImportsASeriesIntoAProject) {
    gtest_geo::ProgramFolder program;
    gtest_geo::RecordingUi rec(true);
    vtest::TempDir folder;
    TProject project("lung", "Lung", (folder / "lung.vpj").string(), 6, 2);
    project.Path = folder.path().string();
    ProjectCTImport adapter(project);
    EXPECT_EQ(adapter.Geometry().Id, "lung");
    EXPECT_EQ(adapter.Geometry().Folder, folder.path());
    EXPECT_FALSE(adapter.HasCTModel());

    TSCRIPTparams params;
    ScopedScriptParams scope(params);
    params.SP_Macomm = std::string(script::OK);
    params.SP_bools[0] = false; // keep the full resolution
    params.SP_bools[1] = true;  // segment
    params.SP_bools[2] = true;
    ASSERT_TRUE(ImportCTCommand(adapter, vtest::fixturesDir() / "ctseries" / "hfs"));
    EXPECT_EQ(params.SP_Macomm, script::OK);
    TCTVolume vol(folder.path().string(), "lung");
    vol.LoadFromFile();
    EXPECT_EQ(vol.Error, 0);
    EXPECT_TRUE(fs::exists(folder / "lung.vox"));
    EXPECT_TRUE(fs::exists(folder / "lung.vpj")) << "the project was saved";

    // The question before replacing a CT: only Yes deletes.
    rec.ui.Answers = {Answer::No};
    EXPECT_FALSE(adapter.ConfirmDeleteCurrentCT());
    rec.ui.Answers = {Answer::Yes};
    EXPECT_TRUE(adapter.ConfirmDeleteCurrentCT());
}
