// Reads the input as the simulation parameter table "<Id>.dspt" the way a run
// does before it makes the process folders: the material file names, in the
// table's order, are plain names without a folder, at most the limit, each
// the end of the second word of a line after the first, each naming a file
// (not blank, no control character).
#include "FuzzSupport.h"
#include "geometry/GeometryFiles.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"
#include "run/SimRunControl.h"

#include <algorithm>

using namespace voren;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = fuzz::WriteInput("in.dspt", data, size);
    std::vector<std::string> names{"left from before"};
    if (!ReadParameterTableNames(file, names)) {
        fuzz::Check(names.empty(), "a table that does not read gave names");
        return 0;
    }
    std::vector<std::string> all;
    fuzz::Check(ReadTextLines(file, all) && TransportTableEnd(all).has_value(), "a table without its end row read");
    fuzz::Check(names.size() <= static_cast<size_t>(MaxVoxelMaterialFiles), "more names than the limit");
    std::vector<std::string> lines;
    fuzz::Check(ReadTextLines(file, lines), "a table read once does not read again");
    size_t line = 1;
    for (const std::string& n : names) {
        fuzz::Check(n.find_first_of("/\\") == std::string::npos, "a name with a folder");
        fuzz::Check(!n.empty() && n != "." && n != ".." &&
                        std::none_of(n.begin(), n.end(), [](char c) { return uint8_t(c) < 0x20 || c == 0x7F; }) &&
                        n.find_first_not_of(" \t") != std::string::npos,
                    "a name that names no file");
        // The next line whose second word ends in the name.
        bool found = false;
        for (; line < lines.size() && !found; ++line) {
            const sList w = SplitWords(lines[line]);
            found = w.size() >= 2 && w[0] != "0" && w[1].size() >= n.size() &&
                    w[1].compare(w[1].size() - n.size(), n.size(), n) == 0;
        }
        fuzz::Check(found, "a name that is no second word of the table, in order");
    }
    return 0;
}
