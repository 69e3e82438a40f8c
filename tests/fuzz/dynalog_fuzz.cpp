// Reads the input as both files of a Dynalog pair against a one-field plan of
// 60 leaves: the set is refused with an error, or every walk ends with all
// records passed or a format error, and emits no more records than it has.
#include "FuzzSupport.h"
#include "model/Field.h"
#include "model/Machine.h"
#include "setup/MachineLogSet.h"

using namespace voren;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TMachine* linac = [] {
        auto* m = new TMachine(nullptr, 1, 2);
        m->ResetFields(1);
        m->nBeams = 1;
        m->Field(0).MLC.NLeaves = 60;
        m->PlanUID = "1234";
        return m;
    }();
    const auto a = fuzz::WriteInput("A20240101100000_PAT01.dlg", data, size);
    const auto b = fuzz::WriteInput("B20240101100000_PAT01.dlg", data, size);
    MachineLogSet set;
    int32_t errors = 0;
    set.OnMessage = [&](LogMsgKind k, const std::string&) { errors += k == LogMsgKind::Error; };
    if (!set.SelectFiles({a, b}) || !set.LoadLogs(*linac)) {
        fuzz::Check(errors > 0, "a refused set without an error");
        return 0;
    }
    fuzz::Check(set.nF2 == 1 && set.mlcNL >= 1 && set.mlcNL <= kLogMaxLeaves, "a set out of its limits");
    for (int uniform = 0; uniform < 2; ++uniform) {
        int32_t n = 0;
        errors = 0;
        const bool ok = set.WalkRecords(0, 2, [&](const LogRecord& r) {
            fuzz::Check(r.Index == n, "emitted records out of order");
            fuzz::Check(r.MaxErrorLeaf >= 1 && r.MaxErrorLeaf <= set.mlcNL, "a leaf outside the bank");
            ++n;
        }, true, uniform == 1, false);
        fuzz::Check(ok || errors == 1, "a failed walk without one error");
        fuzz::Check(n <= set.Records(0), "more records emitted than read");
    }
    return 0;
}
