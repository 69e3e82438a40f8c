#include "model/DialogFolder.h"

#include <utility>

namespace voren {

namespace {

std::string& Folder() {
    static std::string folder;
    return folder;
}

} // namespace

void SetDialogFolder(std::string folder) {
    Folder() = std::move(folder);
}

const std::string& DialogFolder() {
    return Folder();
}

} // namespace voren
