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
// Numbered lines of chatter on standard output (the fault "chatty"), `bytes`
// in all, the last one shorter when they do not come out even.
void chatter(double bytes);

// Sleeps for real seconds (fractions allowed).
void sleepSeconds(double seconds);

// The engine clock: engine seconds since it was made, `scale` real seconds
// each. Waits end at a time of the real (monotonic) clock, so the time the
// work between two waits takes is not added to the next wait: on a busy
// machine the engine is late by one wake-up at most, never by the sum of its
// steps. Scale 0 never waits.
class EngineClock {
public:
    explicit EngineClock(double scale);
    // Sleeps until `engineSeconds` after the start; returns at once when that is past.
    void waitUntil(double engineSeconds) const;

private:
    double scale_;
    double origin_; // real seconds of the monotonic clock at the start
};
// Stays alive doing nothing for up to an hour (a hung program); a signal ends it.
[[noreturn]] void hangForever();
// Spins the CPU for at most an hour, then exits with code 124.
[[noreturn]] void spinForever();
// Ends the process abnormally without leaving a core file.
[[noreturn]] void crash();

} // namespace standin
