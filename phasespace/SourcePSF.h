#pragma once
// The history count of a project's source phase space. It lives beside the
// phase-space class because the model library does not link it.
#include "model/Project.h"

#include <string>

namespace voren {

// The number of histories simulated to produce the phase space PSFName, from
// its header. A name without a folder is looked for in the project folder
// (the whole text is the name); otherwise the folder part is used ("\" or "/")
// and the extension is dropped. The header is found whatever its letter case.
// -1.0 when the pair cannot be opened or its header read.
double SourcePSFHistories(const TProject& p, const std::string& PSFName);

} // namespace voren
