/*
 * Creates a project or resets the current one for another linac. Both commands check model and
 * mode first, build a fresh project aside and copy it into the process-wide object with Assign, so
 * that references to that object stay valid. IdToFilename then runs before the save is requested.
 * new.project also checks the Id and the target folder, and keeps a copy of the old project to
 * return to.
 */
#include "shell/MacroProjectCommands.h"

#include "geometry/DicomHelpers.h"
#include "model/FileUtils.h"
#include "model/Format.h"
#include "model/Messages.h"
#include "model/Project.h"
#include "model/UiServices.h"
#include "setup/NewProjectModel.h"
#include "shell/MacroCommandFrame.h"
#include "shell/MacroState.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace voren {

namespace {

using namespace macroframe;

// The linac model and operation mode of integers 0 and 1; false after the error line.
bool LinacChecks(int32_t& model, int32_t& mode) {
    model = Params().SP_Integers[0];
    mode = Params().SP_Integers[1];
    // Models run from 3 to 8, the codes that list prints; the mode is 1 or 2. Both outputs are
    // already written when a check fails, so callers must not use them after false.
    if (model < 3 || model > 8) {
        Fail("Error: Linac model is out of range");
        return false;
    }
    if (mode < 1 || mode > 2) {
        Fail("Error: Linac operating mode is out of range");
        return false;
    }
    return true;
}

constexpr MacroHandlerEntry kProjectCommands[] = {
    {mc::NewProject, NewProjectCommand},
    {mc::ConfigLinac, ConfigLinacCommand},
};

} // namespace

std::string MacroProjectParent() {
    const fs::path import = ProjectImportPath();
    // With the project in /data/p1, an import path of ../new gives /data/new. An absolute path, or
    // a project without a folder, leaves the path as it was set.
    if (import.is_relative() && !CurrentProject().Path.empty())
        return (fs::path(CurrentProject().Path) / import).lexically_normal().string();
    return import.string();
}

void NewProjectCommand() {
    Title("New project");
    int32_t model = 0, mode = 0;
    if (!LinacChecks(model, mode)) return;
    const std::string id = Params().SP_Strings.empty() ? std::string() : Params().SP_Strings.front();
    // The Id names a folder and files: only what the new-project dialog accepts.
    if (!IsValidProjectId(id) || !CheckNewProjectId(id)) {
        Fail(Format("Error: The project Id %s is not valid", {id}));
        return;
    }
    const fs::path folder = fs::path(MacroProjectParent()) / id;
    const fs::path file = folder / (id + ".vpj");
    // An existing project file is refused before anything changes, so a new project cannot
    // overwrite it.
    if (FindExistingFile(folder, id + ".vpj")) {
        Fail(Format("Error: The project %s already exist", {file.string()}));
        return;
    }
    TProject fresh(id, id, id + ".vpj", model, mode);
    fresh.Notes.clear();
    fresh.Path = folder.string();
    TProject& p = CurrentProject();
    // The current project comes back when the new one cannot be saved.
    TProject previous(p.Id, p.Name, p.Filename, p.Linac().Id, p.Linac().OpMode);
    previous.Assign(p);
    // The flag is kept apart and put back after Assign, so that a failed save leaves it as it was
    // before the command.
    const bool previousChanged = p.Changed;
    p.Assign(fresh);
    p.IdToFilename();
    if (!RequestSave()) {
        p.Assign(previous);
        p.Changed = previousChanged;
        return;
    }
    // Its DICOM reference data (exports need them) came with its save; made
    // here only when that save could not bring them.
    if (!p.Path.empty()) dicom::EnsureDICOMInternalData(fs::path(p.Path) / p.Id);
    MacroOutput("The new project was created and saved", false, koText);
    MacroOutput("", false, koText);
    Succeed();
}

void ConfigLinacCommand() {
    Title("Linac configuration");
    int32_t model = 0, mode = 0;
    if (!LinacChecks(model, mode)) return;
    TProject& p = CurrentProject();
    // Id and folder survive, the name becomes the Id, and the rest takes the defaults of the new
    // model and mode. The constructor is given no folder, so Path has to be copied before Assign
    // replaces the project's contents.
    TProject fresh(p.Id, p.Id, p.Id + ".vpj", model, mode);
    fresh.Path = p.Path;
    p.Assign(fresh);
    p.IdToFilename();
    if (!RequestSave()) return;
    MacroOutput("Warning: All the project data have been reset to default", false, koWarning);
    MacroOutput("Previous simulation results have been lost", false, koWarning);
    MacroOutput("The project was saved", false, koText);
    MacroOutput("", false, koText);
    Succeed();
}

void RegisterProjectCommands(TMacroRunner& runner) {
    RegisterTable(runner, kProjectCommands);
}

} // namespace voren
