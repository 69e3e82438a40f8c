/*
 * Runs the simulation and links a phase space file for the macro language. Outcomes go back
 * through SP_Macomm in the engine's parameters, beside the output lines. SimulateCommand picks its
 * engine from the first active segment and hands the project over after the lock check.
 * LinkPsfCommand opens the file, copies its history count and path into the project and saves.
 */
#include "shell/MacroRunCommands.h"

#include "model/FileUtils.h"
#include "model/Messages.h"
#include "model/ProjectLock.h"
#include "model/UiServices.h"
#include "phasespace/IAEAPhaseSpace.h"
#include "shell/MacroCommandFrame.h"
#include "shell/MacroState.h"

#include <filesystem>
#include <system_error>

namespace voren {

namespace fs = std::filesystem;

namespace {

void SetResult(std::string_view r) {
    MacroEngine().SCRIPTparams.SP_Macomm = std::string(r);
}

void Fail(const std::string& text) {
    MacroOutput(text, false, koError);
    SetResult(script::Error);
}

} // namespace

// The order of AllSegments decides when several segments are active. An empty optional means that
// none is, which 0 could not express, as it is a valid engine number.
std::optional<int32_t> FirstActiveEngine(const TProject& project) {
    for (Segments s : AllSegments)
        if (project.SimData.Setup(s).Active) return project.SimData.Setup(s).SimEngine;
    return std::nullopt;
}

void SimulateCommand(TProject& project, const SimulateEngines& engines) {
    const std::optional<int32_t> engine = FirstActiveEngine(project);
    if (!engine) {
        Fail(simtext::NoActiveSegment);
        return;
    }
    // Points into the caller's engines, so the function is not copied. The engine and the lock are
    // settled before the call, which leaves the project untouched by a refused run.
    const std::function<SimulateResult(TProject&)>* path = nullptr;
    if (*engine == 0) {
        path = &engines.Manager;
    } else if (*engine == 1) {
        path = &engines.FastEngine;
        if (!*path) {
            Fail(simtext::NoFastEngine);
            return;
        }
    } else {
        Fail(simtext::UnknownEngine);
        return;
    }
    if (!*path) {
        Fail(simtext::UnknownEngine);
        return;
    }
    // A project another VOREN holds is not run here (nothing of it is touched).
    const fs::path projectFile = ProjectSaveFile(project.Path, project.Id);
    if (const std::string refusal = ProjectWriteRefusal(projectFile); !refusal.empty()) {
        Fail(ProjectRunRefusal(projectFile, refusal));
        return;
    }
    const SimulateResult r = (*path)(project);
    // The listener is told whatever the result was, since a failed run can leave logs as well.
    if (engines.LogsChanged) engines.LogsChanged();
    // A Stop of the Macro Mode window ends the run as stopped, not as failed.
    if (r == SimulateResult::Error && MacroEngine().Status == msExecute) SetResult(script::Error);
}

void LinkPsfCommand(TProject& project) {
    macroframe::Title("Phase space link");
    const TSCRIPTparams& p = MacroEngine().SCRIPTparams;
    const std::string written = p.SP_Strings.empty() ? std::string() : p.SP_Strings.front();
    std::string folder, name, ext;
    SplitFileName(written, folder, name, ext);
    // A bare file name is looked for in the project's folder.
    if (folder.empty()) folder = project.Path;
    const fs::path file = fs::path(folder) / (name + ext);
    std::unique_ptr<TIAEAPhaseSpace> psf;
    if (!name.empty()) psf = TIAEAPhaseSpace::Create(folder, name, TIAEAPhaseSpace::FirstWindow::Defer);
    // An empty name leaves psf null and counts as ErrOpen, so one test covers it together with a
    // file that fails to load. ErrEmpty is let through.
    const int32_t err = psf ? psf->Error : psf::ErrOpen;
    if (err < 0 && err != psf::ErrEmpty) {
        Fail(simtext::PsfNotLoaded + file.string());
        return;
    }
    const double histories = static_cast<double>(psf->SrcParticles);
    // The count is copied out first, then the phase space object is released before the project is
    // changed and saved.
    psf.reset();
    for (Segments s : AllSegments) project.SimData.Setup(s).nHistories = histories;
    // The stored path names the file whatever the current folder of a later run.
    std::error_code ec;
    // The error code form does not throw; if no absolute path can be made, the path is stored as
    // it stands.
    const fs::path absolute = fs::absolute(file, ec);
    project.Linac().Beam.PSFname = (ec ? file : absolute.lexically_normal()).string();
    project.ChangeStatusF(Segments::s1, false, true, true);
    for (Segments s : {Segments::s2, Segments::s2e, Segments::s3}) project.ChangeStatusF(s, false, false, false);
    project.SetChgFlg(Segments::s1, false);
    if (!RequestProjectSave(nullptr)) {
        SetResult(script::Error);
        return;
    }
    MacroOutput(" The PSF " + (fs::path(folder) / name).string() + " has been linked to the project", false,
                koText);
    MacroOutput(" The project was saved!", false, koText);
    MacroOutput("", false, koText);
    SetResult(script::OK);
}

void RegisterRunCommands(TMacroRunner& runner, SimulateEngines engines) {
    // The closure owns the engines, so they live as long as the handler. The project is looked up
    // when the command runs, not at registration.
    runner.Register(mc::Simulate, [engines = std::move(engines)] { SimulateCommand(CurrentProject(), engines); });
    runner.Register(mc::LinkPSF, [] { LinkPsfCommand(CurrentProject()); });
}

} // namespace voren
