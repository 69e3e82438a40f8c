/*
 * Holds the database read at each opening and copies the chosen entry out of it, so a later reload
 * does not disturb the choice.
 */
#include "geometry/MaterialPick.h"

#include "model/Format.h"

namespace voren {

bool TMaterialPick::FormShow() {
    matList.Count = 0;
    return LoadMaterialDatabase(matList);
}

void TMaterialPick::SelectRow(int32_t row) {
    if (row < 0 || row >= matList.Count || row >= MaxDatabaseMaterials) return;
    Entry = matList.Entry[size_t(row)];
    // The copy starts without a CT interval or colour, whatever the database entry held.
    Entry.slow = Entry.shi = 0;
    Entry.mColor = 0;
}

std::vector<TMaterialPick::Row> TMaterialPick::Rows() const {
    std::vector<Row> out;
    for (int32_t i = 0; i < matList.Count && i < MaxDatabaseMaterials; ++i)
        out.push_back({matList.Entry[size_t(i)].Name, Format("%2.4f", {matList.Entry[size_t(i)].density})});
    return out;
}

} // namespace voren
