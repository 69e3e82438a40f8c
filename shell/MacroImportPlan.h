#pragma once
// The macro command import.plan: the first RT Plan of the DICOM repository
// (or the project folder) becomes the fields of the project's linac, its
// isocentre placed through the project's CT.
namespace voren {

class TMacroRunner;

void ImportPlanCommand();
void RegisterPlanImportCommand(TMacroRunner& runner);

} // namespace voren
