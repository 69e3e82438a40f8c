// Writes the macro command reference of the program folder:
//   voren_commandhelp <program folder>/Macros/CommandHelp.rtf
#include "model/TextFile.h"
#include "shell/CommandHelp.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: voren_commandhelp <file>\n", stderr);
        return 2;
    }
    const std::filesystem::path file(argv[1]);
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    std::string error;
    if (!voren::SaveFileAtomic(file, voren::CommandHelpRtf(), &error)) {
        std::fputs(("voren_commandhelp: " + error + "\n").c_str(), stderr);
        return 1;
    }
    return 0;
}
