// Reads the input as an MLC leaf-positions file the way the "Field Edit"
// dialog's "Load" does, with each MLC of a Clinac 2300 chosen in turn. A file
// that does not load leaves every leaf where it was and says why; one that
// loads holds exactly the MLC's leaves, each pair within the park positions
// and not overlapping, and says so.
#include "FuzzSupport.h"
#include "model/Linacs.h"
#include "model/UiServices.h"
#include "setup/FieldDlgModel.h"

#include <cmath>

using namespace voren;
using M = TFieldDlgModel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    const auto file = fuzz::WriteInput("leaves.txt", data, size);
    auto linac = CreateLinac(nullptr, 7, 2);
    linac->ResetFields(2);
    M model(*linac, 1, true);
    for (int32_t item = 0; item < static_cast<int32_t>(model.GetView().MLCItems.size()); ++item) {
        model.SetMLC(item);
        TMLC& mlc = model.WorkingMachine().Field(1).MLC;
        // Positions the file cannot hold, so that a partial load shows.
        for (int32_t i = 0; i < mlc.NLeaves; ++i) {
            mlc.bA[static_cast<size_t>(i)] = 20.5 + i;
            mlc.bB[static_cast<size_t>(i)] = -20.5 - i;
        }
        const mlcBank a = mlc.bA, b = mlc.bB;
        ui.Messages.clear();
        const M::LeafLoad r = model.LoadLeafPositions(file);
        fuzz::Check(ui.Messages.size() == 1, "a load without its one message");
        if (r != M::LeafLoad::Loaded) {
            fuzz::Check(ui.Messages[0].Kind == MessageKind::Error, "a failed load without an error");
            fuzz::Check(mlc.bA == a && mlc.bB == b, "a failed load moved leaves");
            continue;
        }
        fuzz::Check(mlc.NLeaves > 0 && ui.Messages[0].Text == M::MsgLeavesRead, "a load without its message");
        for (int32_t i = 0; i < mlc.NLeaves; ++i) {
            const double pa = mlc.bA[static_cast<size_t>(i)], pb = mlc.bB[static_cast<size_t>(i)];
            fuzz::Check(std::fabs(pa) <= TMLC::ParkPosition && std::fabs(pb) <= TMLC::ParkPosition,
                        "a leaf loaded beyond the park position");
            fuzz::Check(pa + pb >= 0, "an overlapping pair loaded");
        }
        for (size_t i = static_cast<size_t>(mlc.NLeaves); i < a.size(); ++i)
            fuzz::Check(mlc.bA[i] == a[i] && mlc.bB[i] == b[i], "a leaf beyond the MLC's changed");
    }
    return 0;
}
