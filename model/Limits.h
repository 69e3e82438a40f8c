#pragma once
// Limits of the model and its files: checked wherever file data becomes an
// index or a count.
#include <cstdint>

namespace voren::limits {

inline constexpr int MaxFields = 3000;          // fields (control points) of one beam
inline constexpr int MaxProcesses = 240;        // parallel simulation processes
inline constexpr int MaxLeavesPerBank = 120;    // MLC leaves per bank
inline constexpr int MaxStructures = 64;        // structures of one structure set (bits of a mask)
inline constexpr int MaxWordsPerLine = 400;     // words a line splitter returns
inline constexpr int MaxMaterialLines = 50;     // rows of a material table
inline constexpr int MaxResultTables = 128;     // result tables of the data-exchange file

} // namespace voren::limits
