// Parses the input as a material table; the row count stays within the table.
#include "FuzzSupport.h"
#include "model/MaterialTable.h"

using namespace voren;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TMatTable t;
    t.dList = fuzz::Lines(data, size);
    t.StringsToTable();
    fuzz::Check(t.nMat >= 0 && t.nMat <= limits::MaxMaterialLines, "material row count out of range");
    if (!t.Error) {
        t.TableToStrings();
        TMatTable u;
        u.dList = t.dList;
        u.StringsToTable();
    }
    return 0;
}
