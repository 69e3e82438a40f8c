#include "phasespace/SourcePSF.h"

#include "model/FileUtils.h"
#include "phasespace/IAEAPhaseSpace.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>

namespace fs = std::filesystem;

namespace voren {

double SourcePSFHistories(const TProject& p, const std::string& PSFName) {
    std::string folder, name, ext;
    SplitFileName(PSFName, folder, name, ext);
    if (folder.empty()) {
        folder = p.Path;
        name = PSFName;
    } else {
        std::replace(folder.begin(), folder.end(), '\\', '/');
    }
    if (folder.empty() || name.empty()) return -1.0;

    // The stem of the header as it is spelt in the folder.
    constexpr std::string_view headerExt = ".IAEAheader";
    fs::path dir(folder);
    if (const std::optional<fs::path> found = FindExistingFile(dir, name + std::string(headerExt))) {
        const std::string file = found->filename().string();
        if (file.size() > headerExt.size()) {
            dir = found->parent_path();
            name = file.substr(0, file.size() - headerExt.size());
        }
    }
    const std::unique_ptr<TIAEAPhaseSpace> ps = TIAEAPhaseSpace::Create(dir, name, TIAEAPhaseSpace::FirstWindow::Defer);
    if (ps->Error < 0 && ps->Error != psf::ErrEmpty) return -1.0;
    return static_cast<double>(ps->SrcParticles);
}

} // namespace voren
