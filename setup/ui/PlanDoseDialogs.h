#pragma once
// Installs the set-up dialogs the "Plan and Dose" window opens (the field
// editor; the plan import once it exists). Called by the shell at start-up.
namespace voren::setup {

void InstallPlanDoseDialogs();

} // namespace voren::setup
