#include "LinacCatalogue.h"

#include <cmath>

namespace voren {

std::string_view LinacName(int32_t id) {
    if (!IsLinacId(id)) return {};
    return LinacNames[static_cast<size_t>(id - 1)];
}

std::optional<TLinacPlanes> LinacPlanesOf(int32_t id) {
    if (!IsLinacId(id)) return std::nullopt;
    return LinacPlanes[static_cast<size_t>(id - 1)];
}

std::optional<TLinacFamily> LinacFamilyOf(int32_t id) {
    if (!IsLinacId(id)) return std::nullopt;
    return LinacFamilies[static_cast<size_t>(id - 1)];
}

std::string_view OpModeName(int32_t opMode) {
    if (opMode != OpModeElectron && opMode != OpModePhoton) return {};
    return OpModeNames[static_cast<size_t>(opMode - 1)];
}

std::string_view DefMatTableFile(int32_t id, int32_t opMode) {
    if (!IsLinacId(id) || (opMode != OpModeElectron && opMode != OpModePhoton)) return {};
    return DefMatTableFiles[static_cast<size_t>(id - 1)][static_cast<size_t>(opMode - 1)];
}

int32_t LeafWidthIndexOfCode(int32_t code) {
    int32_t found = -1;
    for (size_t i = 0; i < LeafWidthTable.size(); ++i)
        if (LeafWidthTable[i].Code == code) found = static_cast<int32_t>(i);
    return found;
}

double LeafWidthOf(int32_t entry, int32_t leaf) {
    if (entry < 0 || static_cast<size_t>(entry) >= LeafWidthTable.size()) return 0.0;
    for (const TLeafGroup& g : LeafWidthTable[static_cast<size_t>(entry)].Groups)
        if (g.FirstLeaf <= leaf && leaf <= g.LastLeaf) return g.Width;
    return 0.0;
}

double LeafOffsetAt(const std::array<double, 42>& table, double p) {
    constexpr size_t n = 21;
    const double* node = table.data();
    const double* offset = table.data() + n;
    if (std::isnan(p)) return 0.0;
    if (p <= node[0]) return offset[0];
    if (p >= node[n - 1]) return offset[n - 1];
    size_t i = 1;
    while (i < n - 1 && p > node[i]) ++i;
    return offset[i] + (offset[i] - offset[i - 1]) / (node[i] - node[i - 1]) * (p - node[i]);
}

} // namespace voren
