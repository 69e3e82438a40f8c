#pragma once
// The "DVH as Text" window without Qt: the text it shows and its saving. The
// caller sets TheText before each showing; the window shows View().Text,
// lets the user edit it and saves what it shows.
#include <filesystem>
#include <string>
#include <vector>

namespace voren {

class TSaveTextModel {
public:
    std::vector<std::string> TheText; // set by the caller before each showing

    struct View {
        std::string Text; // the lines joined with "\n"
        int TabStops = 15;
        int TabChars = 15; // characters between tab stops
    };
    View GetView() const;

    // True when `file` does not exist or the user agrees to overwrite it (a
    // Yes/No question through the UI services).
    static bool ConfirmOverwrite(const std::filesystem::path& file);
    // Writes `lines` (the table as shown, edits included) to `file` with CR LF
    // line ends, atomically; false and a warning "Error: <reason>" when it cannot.
    static bool SaveDVHs(const std::filesystem::path& file, const std::vector<std::string>& lines);
};

} // namespace voren
