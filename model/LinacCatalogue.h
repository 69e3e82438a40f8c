#pragma once
// The built-in linac catalogue: the nine models with their energies, beam
// defaults, applicators, MLCs, leaf widths, electron jaw tables, backscatter
// and leaf offset tables, and lookups over them.
#include "LinacCatalogueData.h"

#include <optional>
#include <string_view>

namespace voren {

inline constexpr int32_t FirstLinacId = 1;
inline constexpr int32_t LastLinacId = 9;

inline constexpr int32_t OpModeElectron = 1;
inline constexpr int32_t OpModePhoton = 2;

inline constexpr bool IsLinacId(int32_t id) {
    return id >= FirstLinacId && id <= LastLinacId;
}

// Catalogue name of a model code; empty for codes outside 1..9.
std::string_view LinacName(int32_t id);
// Planes of a model code; nothing for codes outside 1..9.
std::optional<TLinacPlanes> LinacPlanesOf(int32_t id);
// Machine class of a model code; nothing for codes outside 1..9.
std::optional<TLinacFamily> LinacFamilyOf(int32_t id);
// Display text of an operation mode ("Electron", "Photon"); empty otherwise.
std::string_view OpModeName(int32_t opMode);
// Default material table file of a model in an operation mode; empty for
// codes outside 1..9 or modes other than 1 and 2.
std::string_view DefMatTableFile(int32_t id, int32_t opMode);

// Index of the LeafWidthTable entry with the given MLC code; the last when
// several match; -1 when none.
int32_t LeafWidthIndexOfCode(int32_t code);
// Width (cm) of leaf `leaf` (1-based) of LeafWidthTable entry `entry`: the
// first group that holds the leaf; 0 when none or the entry does not exist.
double LeafWidthOf(int32_t entry, int32_t leaf);

// Offset (cm) of a leaf at position p (cm) by linear interpolation in a leaf
// offset table (21 nodes, then 21 offsets); the end offsets outside -20..20.
double LeafOffsetAt(const std::array<double, 42>& table, double p);

} // namespace voren
