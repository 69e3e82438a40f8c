#pragma once
// The model of the "Select a material" dialog: the material database as read
// at each opening and the entry of the row selected last (kept from one
// opening to the next, so that Ok without a selection gives the previous one).
#include "geometry/Materials.h"

#include <string>
#include <vector>

namespace voren {

class TMaterialPick {
public:
    // Reads the database; false (after the reader's message) when it fails.
    bool FormShow();
    // A data row (0-based) selected: its database entry becomes Entry.
    void SelectRow(int32_t row);

    struct Row {
        std::string Name, Density; // density "%2.4f"
    };
    std::vector<Row> Rows() const;

    MaterialList matList;
    MaterialListData Entry;
};

} // namespace voren
