// The Help menu: the about box, the user's manual and the quick start guides.
#include "shell/commands/Commands.h"

#include "model/PathsConfig.h"
#include "model/UiServices.h"

#include <filesystem>
#include <string>

namespace voren::shell {

void ShellCommands::OpenDoc(const char* relative, const char* failText) {
    const std::filesystem::path file = std::filesystem::path(Paths().VORENPath) / "docs" / relative;
    // No program opens the document: the user is told where it is.
    if (!host_.OpenDocument(file.string())) ReportToUser(koError, std::string(failText) + "\r" + DocumentPlace(file));
}

std::string ShellCommands::DocumentPlace(const std::filesystem::path& file) {
    std::error_code ec;
    return (std::filesystem::is_regular_file(file, ec) ? "The document is " : "The document should be ") +
           file.string();
}

void ShellCommands::About() {
    if (e_.About) e_.About();
}

void ShellCommands::UserManual() {
    OpenDoc("usermanual.pdf", texts::ManualFailed);
}

void ShellCommands::QuickGuide() {
    OpenDoc("quickstart.pdf", texts::GuideFailed);
}

void ShellCommands::QuickGuideVersion() {
    OpenDoc("quickstartver031.pdf", texts::GuideVerFailed);
}

} // namespace voren::shell
