// Opens the input as a project file the way the program does: the file is
// read and decoded by the line list's reader (line ends, byte-order mark,
// Windows-1252) and parsed by the project. The reader's lines are those of the
// plain text reader; a failed open leaves the project as it was; an opened
// project is saved and opens again to the same lines.
#include "FuzzSupport.h"
#include "model/Limits.h"
#include "model/Project.h"
#include "model/TextFile.h"

using namespace voren;

namespace {
std::vector<std::string> LinesOf(const TProject& p) {
    TStreamedList l;
    p.Textify(l);
    return l.Strings;
}

// Saves the project's lines as `name` and opens that file into a new project.
std::vector<std::string> SaveAndOpen(const TProject& p, const std::string& name) {
    const auto file = fuzz::ScratchDir() / name;
    TStreamedList l;
    p.Textify(l);
    fuzz::Check(l.SaveToFile(file), "cannot save the project's lines");
    TProject q("P2", "Other", "", 7, 2);
    fuzz::Check(q.LoadFromFile(file), "a saved project does not open");
    return LinesOf(q);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = fuzz::WriteInput("in.vpj", data, size);

    // The list reader keeps the lines in one buffer; they are the lines of the plain reader.
    TStreamedList spans, plain;
    const bool read = spans.ReadFromFile(file);
    fuzz::Check(read == plain.LoadFromFile(file), "the two text readers disagree on the file");
    fuzz::Check(spans.Count() == plain.Count(), "the two text readers give different line counts");
    for (int32_t i = 0; i < spans.Count(); ++i)
        fuzz::Check(spans[static_cast<size_t>(i)] == plain.Strings[static_cast<size_t>(i)],
                    "the two text readers give different lines");
    std::vector<std::string> lines;
    fuzz::Check(ReadTextLines(file, lines) == read && lines == plain.Strings,
                "the line list and the text file reader disagree");

    TProject p("P1", "Fuzz", "", 1, 1);
    const auto before = LinesOf(p);
    if (!p.LoadFromFile(file)) {
        fuzz::Check(LinesOf(p) == before, "a failed open changed the project");
        return 0;
    }
    fuzz::Check(p.SimProcs >= 1 && p.SimProcs <= limits::MaxProcesses, "process count out of range");
    std::error_code ec;
    fuzz::Check(std::filesystem::equivalent(p.Path, fuzz::ScratchDir(), ec),
                "the project's folder is not the one it was opened from");
    fuzz::Check(!p.Changed, "an opened project is marked as changed");
    // Texts are made safe once; from then on a save and an open change nothing.
    const auto once = SaveAndOpen(p, "out1.vpj");
    TProject q("P3", "Again", "", 7, 2);
    fuzz::Check(q.LoadFromFile(fuzz::ScratchDir() / "out1.vpj"), "a saved project does not open");
    fuzz::Check(SaveAndOpen(q, "out2.vpj") == once, "the project changed through a save and an open");
    return 0;
}
