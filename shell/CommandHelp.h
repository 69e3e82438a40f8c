#pragma once
// The macro command reference: built from the command table and the
// parameters the parser reads, shipped as "Macros/CommandHelp.rtf" in the
// program folder, and shown in the command console by the command "?".
#include "shell/MacroConsole.h"

#include <filesystem>
#include <string>

namespace voren {

class TMacroRunner;

// Writes the reference into `console` (after emptying it).
void WriteCommandHelp(TMacroConsole& console);
// The reference as rich text, as the help file holds it.
std::string CommandHelpRtf();

// "<program folder>/Macros/CommandHelp.rtf".
std::filesystem::path CommandHelpFile();

// The command "?": without `file` nothing is shown; otherwise the console is
// emptied and shows the file. A file that cannot be read or is not rich text
// gives "Error: Cannot load the help file" and "Script.Error", the console
// left as it was.
void HelpCommand(const std::filesystem::path& file, TMacroConsole& console);

// Registers "?" on `runner`, reading CommandHelpFile() into its command console.
void RegisterHelpCommand(TMacroRunner& runner);

} // namespace voren
