#pragma once
// The machine logs of tests/fixtures/machinelogs/dlg/order312 (dynalogs of
// three beams of 60 leaves) and the plan they were recorded for.
#include "model/Machine.h"
#include "support/testsupport.h"

#include <filesystem>
#include <vector>

namespace vtest {

// The .dlg files of the fixture.
inline std::vector<std::filesystem::path> DlgLogFiles() {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(fixturesDir() / "machinelogs" / "dlg" / "order312"))
        if (e.path().extension() == ".dlg") files.push_back(e.path());
    return files;
}

// Makes the plan of `L` the one the logs were recorded for: three beams of
// 60 leaves, of weight 1, its plan's UID.
inline void SetDlgLogPlan(voren::TMachine& L) {
    L.ResetFields(3);
    L.nBeams = 3;
    L.PlanUID = "1.2.826.0.1.3680043.9.7777.1.2";
    for (int i = 0; i < 3; ++i) {
        L.Field(i).ChangeMLC(400);
        L.Field(i).MLC.NLeaves = 60;
        L.Field(i).weight = 1.0;
    }
}

} // namespace vtest
