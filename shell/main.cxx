// VOREN start-up: VOREN [project-file [macro-file]]
#include "shell/ui/Startup.h"

int main(int argc, char** argv) {
    return voren::shell::VorenMain(argc, argv);
}
