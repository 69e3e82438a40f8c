// Reads the input as a trajectory log and converts it: a refused file leaves
// nothing behind; a converted one gives two line lists of six header lines and
// one line per snapshot, each with the fields of every leaf.
#include "FuzzSupport.h"
#include "setup/MachineLogSet.h"
#include "setup/TrajectoryLog.h"

using namespace voren;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = fuzz::WriteInput("pat_Plan_F1_TX_20240101100000.bin", data, size);
    TTLog t({file}, "20000101000000");
    if (t.ttlstat != 0) {
        fuzz::Check(t.Files.empty() && t.Names.empty(), "a refused log left lines");
        return 0;
    }
    fuzz::Check(t.Files.size() == 1 && t.Names.size() == 2, "one file must give one pair");
    fuzz::Check(t.NLeaves >= 1 && t.NLeaves <= kTlogMaxLeaves, "leaves out of range");
    const auto& f = t.Files[0];
    fuzz::Check(f.BankA.size() == f.BankB.size() && f.BankA.size() >= 6, "banks differ");
    fuzz::Check(f.MU > 0.0, "a log without MU converted");
    for (size_t i = 6; i < f.BankA.size(); ++i) {
        const size_t want = 14 + 4 * static_cast<size_t>(t.NLeaves);
        fuzz::Check(SplitLogFields(f.BankA[i]).size() == want, "bank A line of the wrong width");
        fuzz::Check(SplitLogFields(f.BankB[i]).size() == want, "bank B line of the wrong width");
    }
    return 0;
}
