/*
 * Keeps the installed dialogs and busy runner in function-local statics, created on first use, so
 * installing works at any point of start-up.
 */
#include "views/SetupDialogs.h"

namespace voren::views {

namespace {
std::unique_ptr<IFieldDialog>& FieldSlot() {
    static std::unique_ptr<IFieldDialog> d;
    return d;
}
std::unique_ptr<IPlanImportDialog>& ImportSlot() {
    static std::unique_ptr<IPlanImportDialog> d;
    return d;
}
BusyRun& BusySlot() {
    static BusyRun r;
    return r;
}
} // namespace

void InstallBusyRunner(BusyRun run) { BusySlot() = std::move(run); }
const BusyRun& BusyRunner() { return BusySlot(); }

void InstallFieldDialog(std::unique_ptr<IFieldDialog> d) { FieldSlot() = std::move(d); }
// The slot keeps ownership: the pointer dies with the next install.
IFieldDialog* FieldDialog() { return FieldSlot().get(); }
void InstallPlanImportDialog(std::unique_ptr<IPlanImportDialog> d) { ImportSlot() = std::move(d); }
IPlanImportDialog* PlanImportDialog() { return ImportSlot().get(); }

} // namespace voren::views
