#include "model/Version.h"

#include "voren_version.h"

namespace voren {

const char* ProgramVersion() { return VOREN_VERSION_STRING; }

} // namespace voren
