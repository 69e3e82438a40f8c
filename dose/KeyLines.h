#pragma once
// Telling a damaged key line of a text file of the program ("Key=value")
// from a line of another kind: a file whose key line was changed by a byte
// or two, or cut in two by a line end, is damaged, not a file without that key.
#include <span>
#include <string_view>

namespace voren {

// Whether `line`, which is none of the key lines `keys` (keys without the
// "="), looks like one of them damaged, without regard to case: its key (the
// text before the first "=") one or two bytes off a key (one for keys of
// fewer than ten characters), or without its "=" the start of such a line,
// or a piece of a key line (a text of a key, or a line beginning with "=").
// Blank lines look like none.
bool LooksLikeDamagedKeyLine(std::string_view line, std::span<const std::string_view> keys);

} // namespace voren
