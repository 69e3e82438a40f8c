// Reads the input as the material database. A failed read empties the list
// and keeps its entries; a good one holds 1 to 200 named materials, each
// with its engine file.
#include "FuzzSupport.h"
#include "geometry/Materials.h"
#include "model/UiServices.h"

using namespace voren;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    const auto file = fuzz::WriteInput("MatBase.dat", data, size);
    static MaterialList list, before;
    list = MaterialList{};
    list.Count = 1;
    list.Entry[0].Name = "Kept";
    before = list;
    if (!LoadMaterialDatabase(file, list)) {
        fuzz::Check(list.Count == 0 && list.Entry[0].Name == "Kept", "a failed read changed the entries");
        fuzz::Check(!ui.Messages.empty(), "a failed read without a message");
        return 0;
    }
    fuzz::Check(list.Count >= 1 && list.Count <= MaxDatabaseMaterials, "material count out of range");
    for (int32_t i = 0; i < list.Count; ++i) {
        const MaterialListData& e = list.Entry[static_cast<size_t>(i)];
        fuzz::Check(!e.Name.empty() && !e.FileExt.empty(), "a material without a name or file");
    }
    ShortMaterialList shortList;
    if (SelectDefaultMaterials(shortList, list)) {
        fuzz::Check(CountUsedMaterials(shortList) >= 1, "default materials chosen but none used");
        fuzz::Check(LookupMaterialNames(list, shortList, CountUsedMaterials(shortList)),
                    "a default material is not found by its file");
    }
    return 0;
}
