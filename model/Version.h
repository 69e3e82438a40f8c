#pragma once

namespace voren {

// The program version ("major.minor.patch"), from the build.
const char* ProgramVersion();

} // namespace voren
