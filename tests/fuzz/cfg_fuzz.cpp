// Reads the input as "VOREN.cfg". Every value is the first matching line's
// text without carriage returns and with "/" for "\"; the program folder is
// the one given.
#include "FuzzSupport.h"
#include "model/PathsConfig.h"
#include "model/TextFile.h"

using namespace voren;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::WriteInput(std::string(ConfigFileName), data, size);
    const std::string dir = fuzz::ScratchDir().string();
    ProgramPaths p;
    std::string message;
    fuzz::Check(ReadPathsConfig(dir, p, message) && message.empty(), "a readable configuration refused");
    fuzz::Check(p.VORENPath == dir && p.ZelLinvexPath == dir + "/zelLinvex", "the given folder not taken");
    std::vector<std::string> lines;
    ReadTextLines(fuzz::ScratchDir() / std::string(ConfigFileName), lines);
    fuzz::Check(p.ZelLinvexName == ConfigValue(lines, "[ZelLinvexName]") &&
                    p.ZelEasyTallyPS == ConfigValue(lines, "[zeleasytallyps]"),
                "a value differs from its key's lookup");
    for (const std::string* v : {&p.ZelLinvexName, &p.ZelLinvexOutPath, &p.CTMaterialsPath, &p.ZelLinvexInput,
                                 &p.ZelLinvexOut, &p.ZelLinvexPlus, &p.ZelEasyPath, &p.ZelEasyOut,
                                 &p.ZelEasyTallyDos, &p.ZelEasyTallyVoxDos, &p.ZelEasyTallyPS})
        fuzz::Check(v->find('\r') == std::string::npos && v->find('\\') == std::string::npos,
                    "a value keeps a carriage return or a backslash");
    // Without a folder the file is not read from here.
    ProgramPaths missing = p;
    fuzz::Check(!ReadPathsConfig(dir + "/none", missing, message) && !message.empty() &&
                    missing.ZelLinvexName == p.ZelLinvexName,
                "a missing configuration read or changed the folders");
    return 0;
}
