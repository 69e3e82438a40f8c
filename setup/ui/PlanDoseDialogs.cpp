/*
 * Connects the "Plan and Dose" window's dialog interfaces to the set-up dialogs: each adapter
 * takes whichever window is active at the moment it opens as the parent, and hands back the
 * dialog's own result.
 */
#include "setup/ui/PlanDoseDialogs.h"

#include "setup/ui/FieldDlg.h"
#include "setup/ui/PlanImportDlg.h"
#include "views/SetupDialogs.h"

#include <QApplication>

namespace voren::setup {

namespace {

class FieldDialog : public views::IFieldDialog {
public:
    bool Execute(TMachine& orgLinac, int32_t eFn, bool ctModel) override {
        return RunFieldDlg(orgLinac, eFn, ctModel, QApplication::activeWindow());
    }
};

class PlanImportDialog : public views::IPlanImportDialog {
public:
    bool Execute(TProject& project) override {
        // The callback lends the caller's project by reference and lives only for this call.
        const auto run = PlanImportEntry(QApplication::activeWindow(), [&project]() -> TProject& { return project; });
        return run(PlanFileName, CTVol);
    }
};

} // namespace

void InstallPlanDoseDialogs() {
    views::InstallFieldDialog(std::make_unique<FieldDialog>());
    views::InstallPlanImportDialog(std::make_unique<PlanImportDialog>());
}

} // namespace voren::setup
