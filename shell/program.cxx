// The program itself: every window and subsystem, in the library the VOREN
// executable loads once it has set up its environment (shell/main.cxx).
#include "shell/ui/Startup.h"

extern "C" __attribute__((visibility("default"))) int voren_program_main(int argc, char** argv) {
    return voren::shell::VorenMain(argc, argv);
}
