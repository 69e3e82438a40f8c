/*
 * Checks the macro commands that create a project or change its linac, in memory and on disk.
 * new.project writes into the import folder and makes the result current, whereas config.linac
 * keeps the id and folder and resets the rest. Saved files are verified by loading them into a
 * project with other settings and comparing its text with one built directly through the model.
 * Refused lines must change nothing, and a failed save must leave the old project current.
 */
#include "macro_fixture.h"

#include "geometry/DicomHelpers.h"
#include "model/Format.h"

namespace fs = std::filesystem;
using namespace voren;
using namespace macrotest;

namespace {

TEST_F(MacroProjectTest, NewProjectCreatesAndSavesInTheImportFolder) {
    const fs::path repo = dir.path() / "repo";
    fs::create_directories(repo);
    // The repository line has to come first, because new.project takes its target folder from it.
    EXPECT_EQ(runner.Exec({"set.voren.repository \\path=" + repo.string(), "new.project \\id=Lin4 \\linac=7 \\mode=1"}),
              RunOutcome::Finished);
    EXPECT_TRUE(Has(Format("%-80s", {"New project"})));
    EXPECT_TRUE(Has("The new project was created and saved"));
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(last.Param1, 1);
    EXPECT_EQ(last.Param2, 1);
    EXPECT_EQ(last.dParam1, 1.0);
    // Read through CurrentProject() because the command puts a new object in place; the fixture's
    // own project is still P1.
    const TProject& p = CurrentProject();
    EXPECT_EQ(p.Id, "Lin4");
    // No name was given, so the id serves as the name.
    EXPECT_EQ(p.Name, "Lin4");
    EXPECT_TRUE(p.Notes.empty());
    EXPECT_EQ(fs::path(p.Path), repo / "Lin4");
    EXPECT_EQ(p.Linac().Id, 7);
    EXPECT_EQ(p.Linac().OpMode, 1);
    const fs::path file = repo / "Lin4" / "Lin4.vpj";
    ASSERT_TRUE(fs::exists(file));
    // With the DICOM reference data a dose export needs.
    dicom::DICOMInternalData data;
    // The path has no extension: the reference data share the folder and base name of the project
    // file.
    ASSERT_TRUE(dicom::LoadDICOMInternalData(repo / "Lin4" / "Lin4", data));
    EXPECT_EQ(data.ixPatientLName, "Anonymous");

    // The saved file reads back as the project built through the model.
    TProject read("x", "x", "x.vpj", 6, 2);
    // This object starts as linac 6 in mode 2, so equal text at the end can only come from the
    // file.
    ASSERT_TRUE(read.LoadFromFile(file.string()));
    TProject built("Lin4", "Lin4", "Lin4.vpj", 7, 1);
    // new.project leaves the notes empty, as checked above, so the model-built project has to drop
    // its own.
    built.Notes.clear();
    built.Path = (repo / "Lin4").string();
    built.IdToFilename();
    // Both objects get the same folder and derive their file names again, which keeps differences
    // of location out of the comparison.
    read.Path = built.Path;
    read.IdToFilename();
    EXPECT_EQ(TextOf(read), TextOf(built));

    // A second identical line finds the project and changes nothing.
    const auto before = fs::last_write_time(file);
    // The import folder set by the first run still holds, so this line meets the same file. The
    // unchanged write time shows that it was not written again.
    EXPECT_EQ(runner.Exec({"new.project \\id=Lin4 \\linac=7 \\mode=1"}), RunOutcome::Error);
    EXPECT_TRUE(Has("Error: The project " + file.string() + " already exist"));
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(fs::last_write_time(file), before);
}

// One refused macro line and the text it must print.
struct BadLine {
    const char* line;
    const char* error;
};

class NewProjectRefused : public MacroProjectTest, public ::testing::WithParamInterface<BadLine> {};

TEST_P(NewProjectRefused, LeavesProjectAndDiskAsTheyWere) {
    // Projects would be created in this folder, so one made by mistake shows up as an extra entry
    // in the count below.
    ProjectImportPath() = dir.path().string();
    const auto before = TextOf(project);
    const auto entries = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
    EXPECT_EQ(runner.Exec({GetParam().line}), RunOutcome::Error);
    EXPECT_TRUE(Has(GetParam().error)) << Command();
    // The engine keeps its own status, which has to agree with the outcome of Exec.
    EXPECT_EQ(MacroEngine().SCRIPTparams.SP_Macomm, script::Error);
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(TextOf(project), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), entries);
}

// The linac numbers 2 and 9 and the modes 0 and 3 are refused, while 7, 8 and modes 1 and 2 are
// accepted elsewhere in these tests. An id becomes a folder and file name, so separators, dots, a
// plus sign and letters outside ASCII are turned down. The escaped bytes c3 a9 are the UTF-8 form
// of an accented e.
INSTANTIATE_TEST_SUITE_P(
    Lines, NewProjectRefused,
    ::testing::Values(BadLine{"new.project \\id=A \\linac=2", "Error: Linac model is out of range"},
                      BadLine{"new.project \\id=A \\linac=9", "Error: Linac model is out of range"},
                      BadLine{"new.project \\id=A \\mode=0", "Error: Linac operating mode is out of range"},
                      BadLine{"new.project \\id=A \\mode=3", "Error: Linac operating mode is out of range"},
                      BadLine{"new.project \\id=../up", "Error: The project Id ../up is not valid"},
                      BadLine{"new.project \\id=a/b", "Error: The project Id a/b is not valid"},
                      BadLine{"new.project \\id=a.b", "Error: The project Id a.b is not valid"},
                      BadLine{"new.project \\id=a+b", "Error: The project Id a+b is not valid"},
                      BadLine{"new.project \\id=Caf\xc3\xa9", "Error: The project Id Caf\xc3\xa9 is not valid"},
                      BadLine{"config.linac \\linac=1", "Error: Linac model is out of range"},
                      BadLine{"config.linac \\mode=5", "Error: Linac operating mode is out of range"}));

TEST_F(MacroProjectTest, RelativeImportFolderIsTakenFromTheProjectFolder) {
    // Resolved against the folder of the current project, P1, and not against the working
    // directory.
    ProjectImportPath() = "sub";
    EXPECT_EQ(runner.Exec({"new.project \\id=Rel"}), RunOutcome::Finished) << Command();
    EXPECT_TRUE(fs::exists(dir.path() / "P1" / "sub" / "Rel" / "Rel.vpj"));
    // Linac 6 and mode 2 are the defaults when the line names neither.
    EXPECT_EQ(CurrentProject().Linac().Id, 6);
    EXPECT_EQ(CurrentProject().Linac().OpMode, 2);
}

TEST_F(MacroProjectTest, ConfigLinacResetsTheProjectToTheNewLinac) {
    project.Notes = {"kept?"};
    // Differs from the default of 1, so the reset can be seen.
    project.SimProcs = 7;
    EXPECT_EQ(runner.Exec({"config.linac \\linac=8 \\mode=1"}), RunOutcome::Finished) << Command();
    EXPECT_TRUE(Has(Format("%-80s", {"Linac configuration"})));
    EXPECT_TRUE(Has("Warning: All the project data have been reset to default"));
    EXPECT_TRUE(Has("Previous simulation results have been lost"));
    EXPECT_TRUE(Has("The project was saved"));
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(project.Id, "P1");
    EXPECT_EQ(fs::path(project.Path), dir.path() / "P1");
    EXPECT_EQ(project.Linac().Id, 8);
    EXPECT_EQ(project.Linac().OpMode, 1);
    EXPECT_EQ(project.SimProcs, 1);

    // Notes are not cleared here, unlike after new.project: the saved file has to match a freshly
    // constructed project as it is.
    TProject built("P1", "P1", "P1.vpj", 8, 1);
    built.Path = project.Path;
    built.IdToFilename();
    TProject read("x", "x", "x.vpj", 6, 2);
    ASSERT_TRUE(read.LoadFromFile((dir.path() / "P1" / "P1.vpj").string()));
    read.Path = built.Path;
    read.IdToFilename();
    EXPECT_EQ(TextOf(read), TextOf(built));
}

} // namespace

namespace {

// Every configuration command that saves, when the main window answers that
// the project could not be written: the run ends on that line, with the
// save's own error and without the command's "saved" and "OK" lines; a new
// project leaves the current one in place.
TEST_F(MacroProjectTest, CommandsWhoseSaveFailsEndTheRunWithoutTheirSavedLines) {
    // The last line is the command whose save fails; a line before it only prepares the ground.
    struct Case {
        std::vector<std::string> lines;
    };
    const fs::path repo = dir.path() / "repo";
    fs::create_directories(repo);
    fs::create_directories(project.Path);
    const std::vector<Case> cases = {
        {{"config.simu \\seg=s3 \\histories=1e5"}},
        {{"config.vr \\roulette \\split=3"}},
        {{"config.field \\field=1 \\jaws=4,4,5,5"}},
        {{"config.beam \\nominal=1"}},
        {{"config.linac \\linac=7 \\mode=2"}},
        {{"add.field"}},
        {{"remove.field \\field=1"}},
        {{"set.voren.repository \\path=" + repo.string(), "new.project \\id=Box1"}},
        {{"phantom \\mats=water \\thicks=10"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.back());
        // Two fields, so that one can be removed.
        project.Linac().ResetFields(2);
        // One beam per field keeps the plan static; with fewer beams the field commands would
        // refuse before they came to save.
        project.Linac().nBeams = 2;
        std::vector<std::string> macro = c.lines;
        // A marker: its output would show that the run went on after the failed save.
        macro.push_back("get.env");
        saveFails = true;
        const int savesBefore = saves;
        EXPECT_EQ(runner.Exec(macro), RunOutcome::Error) << Command();
        // The request itself is counted even though it fails, so this proves that the command
        // tried exactly once.
        EXPECT_EQ(saves, savesBefore + 1);
        EXPECT_TRUE(Has("Error: Cannot save the project: the disk is full")) << Command();
        for (const char* claim :
             {"saved", "created", "...OK", "added to the project", "Macro environment variables"})
            EXPECT_EQ(Command().find(claim), std::string::npos) << claim << "\n" << Command();
        // The edit is still unsaved, and the flag must keep saying so.
        EXPECT_TRUE(CurrentProject().Changed);
        EXPECT_EQ(CurrentProject().Id, "P1");
        EXPECT_EQ(fs::path(CurrentProject().Path), dir.path() / "P1");
        // Checked in each case, but it matters for new.project: no folder for Box1 may stay
        // behind.
        EXPECT_TRUE(fs::is_empty(repo));
        saveFails = false;
    }
}

} // namespace
