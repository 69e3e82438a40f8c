// Reads the input as a project's transport table ("Id.dspt") while the
// material lines of the engine input are built: its rows between the first
// line and the end row follow the linac's materials, each renumbered in
// order; a table without its end row, or with a row that is not a number, a
// file name and eight numbers, or whose file name names no file, is refused.
#include "FuzzSupport.h"
#include "geometry/GeometryFiles.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"
#include "run/EngineInputs.h"

#include <algorithm>

#include <cstdlib>
#include <sstream>

using namespace voren;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TProject* project = [] {
        auto* p = new TProject("in", "Fuzz", "", 1, 1);
        p->Path = fuzz::ScratchDir().string();
        p->MatSimTable.dList = {"# table", " 1 Air.mat 1E5 1E4 1E5 0.1 0.1 1E5 1E4 1E30 AIR",
                                " 2 Lead.mat 2E4 1E4 1E5 0.1 0.1 1E5 1E4 1E30 LEAD"};
        p->MatSimTable.Error = false;
        p->MatSimTable.StringsToTable();
        fuzz::Check(p->MatSimTable.Usable(), "the linac's material table is not usable");
        return p;
    }();
    const auto file = fuzz::WriteInput("in.dspt", data, size);
    std::vector<std::string> lines, table;
    std::string why;
    const bool ok = EngineMaterialLines(*project, lines, &why);
    const bool readable = ReadTextLines(file, table);
    // The rows end at the end row; a table without one was cut.
    const std::optional<size_t> end = readable ? TransportTableEnd(table) : std::nullopt;
    const bool whole = end.has_value() && *end >= 2;
    // A material row: at least ten words.
    auto words = [](const std::string& row) {
        std::istringstream in(row);
        size_t n = 0;
        for (std::string w; in >> w;) ++n;
        return n;
    };
    if (!ok) {
        fuzz::Check(lines.empty() && !why.empty(), "a refused table without a reason");
        if (!whole) return 0;
        // A whole table is refused only for one of its rows, named by its line.
        const std::string mark = ", line ";
        const size_t at = why.rfind(mark);
        fuzz::Check(at != std::string::npos && why.find("a material row is", at) != std::string::npos,
                    "a whole table refused for no row of it");
        const size_t line = std::strtoul(why.c_str() + at + mark.size(), nullptr, 10);
        fuzz::Check(line >= 2 && line <= *end, "a whole table refused for a line that is not a row");
        return 0;
    }
    fuzz::Check(readable && end.has_value() && *end >= 2, "a cut table or one without a row taken");
    for (size_t i = 1; i < *end; ++i) {
        fuzz::Check(words(table[i]) >= 10, "a row of fewer than ten words taken");
        // The file name: the second word between blanks, no control character in it.
        const sList w = SplitWords(table[i]);
        fuzz::Check(w.size() >= 2 && std::none_of(w[1].begin(), w[1].end(),
                                                  [](char c) { return uint8_t(c) < 0x20 || c == 0x7F; }),
                    "a row whose file name holds a control character taken");
    }
    const size_t linac = static_cast<size_t>(project->MatSimTable.nMat);
    fuzz::Check(lines.size() == linac + *end - 1, "voxel materials lost or added");
    for (size_t i = linac; i < lines.size(); ++i) {
        const std::string number = " " + std::to_string(i + 1);
        fuzz::Check(lines[i].compare(0, number.size(), number) == 0, "a voxel material not renumbered");
        const std::string& row = table[i - linac + 1];
        fuzz::Check(lines[i].substr(number.size()) == (row.size() > 3 ? row.substr(3) : std::string()),
                    "a voxel material's row changed");
    }
    return 0;
}
