#pragma once
// The commands of the macro environment: set.dicom.repository,
// set.voren.repository, get.env, trace.out, stop, "?" (shell/CommandHelp.h)
// and import.ct, which runs
// the CT import's automatic path on the current project.
#include "shell/MacroRunner.h"

namespace voren {

void SetDicomRepositoryCommand();
void SetVorenRepositoryCommand();
void GetEnvCommand();
void TraceOutCommand();
void StopCommand();
// import.ct on the process-wide project, from DicomImportPath.
void ImportCTMacroCommand();

// Registers the handlers above under their indexes.
void RegisterEnvironmentCommands(TMacroRunner& runner);

} // namespace voren
