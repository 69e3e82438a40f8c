#include "geometry/CTReplace.h"

#include "model/UiServices.h"

#include <system_error>
#include <vector>

namespace voren {

void ReportDeletedCTData() {
    MacroOutput(" Warning: The following data have been DELETED permanently:", false, koWarning);
    MacroOutput(" CT volume ", false, koWarning);
    MacroOutput(" Structures", false, koWarning);
    MacroOutput(" Dose distribution", false, koWarning);
    MacroOutput(" The field setup was reset to default.", false, koWarning);
}

bool MoveStagedFiles(const std::filesystem::path& staged, const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(staged, ec))
        if (e.is_regular_file()) files.push_back(e.path());
    bool ok = !ec;
    for (const auto& from : files) {
        std::filesystem::rename(from, folder / from.filename(), ec);
        if (ec) ok = false;
    }
    return ok;
}

} // namespace voren
