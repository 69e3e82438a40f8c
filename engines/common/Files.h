#pragma once
// File and process helpers of the stand-in engines.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace standin {

// Whole file, or nothing when it cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& p);
// Everything on standard input up to its end.
std::string readStdin();
// Writes "<name>.tmp" in the same folder, then renames it over `p`, so a reader
// never sees half a file. False on any write error.
bool writeAtomic(const std::filesystem::path& p, std::string_view bytes);
// Plain write (truncate). False on any write error.
bool writeWhole(const std::filesystem::path& p, std::string_view bytes);
// The entry of `dir` whose name equals `name` without regard to letter case;
// the exact name wins when both exist.
std::optional<std::filesystem::path> findNoCase(const std::filesystem::path& dir, std::string_view name);

// Standard output, unbuffered in effect: every call writes through.
void out(std::string_view text);
void outLine(std::string_view line);

// Sleeps for real seconds (fractions allowed).
void sleepSeconds(double seconds);
// Stays alive doing nothing for up to an hour (a hung program); a signal ends it.
[[noreturn]] void hangForever();
// Spins the CPU for at most an hour, then exits with code 124.
[[noreturn]] void spinForever();
// Ends the process abnormally without leaving a core file.
[[noreturn]] void crash();

} // namespace standin
