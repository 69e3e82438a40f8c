#pragma once
// The two set-up dialogs the "Plan and Dose" window opens: the field editor
// and the plan import. The window layer may not link them, so the shell
// installs implementations at start-up; until then the window's commands that
// need them stay disabled. Tests install doubles.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace voren {
class TCTVolume;
class TMachine;
class TProject;
} // namespace voren

namespace voren::views {

class IFieldDialog {
public:
    virtual ~IFieldDialog() = default;
    // Shows the editor modally for field eFn of orgLinac (a copy is edited);
    // on OK orgLinac receives the copy and the result is true, otherwise
    // orgLinac is left unchanged.
    virtual bool Execute(TMachine& orgLinac, int32_t eFn, bool ctModel) = 0;
};

class IPlanImportDialog {
public:
    virtual ~IPlanImportDialog() = default;
    std::string PlanFileName;          // the DICOM RT Plan file
    const TCTVolume* CTVol = nullptr; // the caller's CT, may be null
    bool IamActive = false;
    // Shows the dialog modally; true when the plan replaced the fields of the
    // project's linac.
    virtual bool Execute(TProject& project) = 0;
};

// The installed dialogs (null: none). Installing replaces the previous one;
// installing null removes it.
void InstallFieldDialog(std::unique_ptr<IFieldDialog> d);
IFieldDialog* FieldDialog();
void InstallPlanImportDialog(std::unique_ptr<IPlanImportDialog> d);
IPlanImportDialog* PlanImportDialog();

// The busy window that long dose work (denoising) runs under: shows `message`
// and runs `work` on a worker thread, returning its result. Empty: the work
// runs straight through on the calling thread.
using BusyRun = std::function<bool(const std::string& message, const std::function<bool()>& work)>;
void InstallBusyRunner(BusyRun run);
const BusyRun& BusyRunner();

} // namespace voren::views
