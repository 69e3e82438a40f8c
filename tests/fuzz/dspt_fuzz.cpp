// Reads the input as a project's transport table ("Id.dspt") while the
// material lines of the engine input are built: its rows between the first
// line and the end row follow the linac's materials, each renumbered in
// order; a table without its end row is refused.
#include "FuzzSupport.h"
#include "geometry/GeometryFiles.h"
#include "model/TextFile.h"
#include "run/EngineInputs.h"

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
    ReadTextLines(file, table);
    // The rows end at the end row; a table without one was cut.
    const std::optional<size_t> end = TransportTableEnd(table);
    const bool whole = table.size() >= 3 && end.has_value();
    if (!ok) {
        fuzz::Check(lines.empty() && !why.empty(), "a refused table without a reason");
        if (whole) std::fprintf(stderr, "%s\n", why.c_str());
        fuzz::Check(!whole, "a whole table of three lines refused");
        return 0;
    }
    fuzz::Check(whole, "a cut table or one of fewer than three lines taken");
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
