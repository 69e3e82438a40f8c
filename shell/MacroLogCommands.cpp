/*
 * Rebuilds the plan of the current linac from machine logs, in stages that stop at the first
 * failure: find and load the logs, derive the global parameters, count the records to keep,
 * convert, then assign and save. The conversion fills a separate TMachine, which is assigned to
 * the project's linac once no abort or error is left. The log set reports and polls for an abort
 * through the two callbacks of Attach, which are set before the search begins.
 */
#include "shell/MacroLogCommands.h"

#include "model/Format.h"
#include "model/Machine.h"
#include "model/Project.h"
#include "model/UiServices.h"
#include "setup/LogReconstruction.h"
#include "setup/MachineLogSet.h"
#include "shell/MacroCommandFrame.h"
#include "shell/MacroState.h"

#include <cmath>

namespace voren {

namespace {

using namespace macroframe;

void Text(const std::string& s) { MacroOutput(s, false, koText); }

constexpr MacroHandlerEntry kLogCommands[] = {
    {mc::ImportDynalogs, ImportDynalogsCommand},
};

// Every console line of the log set.
void Attach(MachineLogSet& set) {
    set.OnMessage = [](LogMsgKind k, const std::string& s) {
        MacroOutput(s, false, k == LogMsgKind::Error ? koError : k == LogMsgKind::Warning ? koWarning : koText);
    };
    // The counter lives in the closure. Pending events are handled on calls 128, 256 and so on,
    // which keeps the window responsive at little cost, while the abort status is read on each
    // call.
    set.KeepGoing = [n = 0]() mutable {
        if (++n % 128 == 0) CurrentUi().ProcessPendingEvents();
        return MacroEngine().Status != msAbort;
    };
}

} // namespace

void ImportDynalogsCommand() {
    Title("Dynalog/trajectory files decoding");
    const TSCRIPTparams& p = Params();
    const bool uniform = p.SP_bools[0], resetAngles = p.SP_bools[1], fromExpected = p.SP_bools[2];
    const double samplingTime = p.SP_floats[0], tolerance = p.SP_floats[1];
    TProject& project = CurrentProject();
    MachineLogSet set;
    Attach(set);
    const std::string folder = DicomImportPath().empty() ? project.Path : DicomImportPath();
    if (!set.FindLogFiles(folder) || !set.LoadLogs(project.Linac())) {
        Params().SetError();
        return;
    }
    // The sampling time becomes a whole number of log steps, rounded down: 50 with a timeres of 20
    // gives 2.5, so delta is 2 and the line below reports 40 ms. A sampling time under one step, a
    // negative one or an unset timeres gives 1.
    int32_t delta = set.timeres > 0 ? static_cast<int32_t>(Trunc(samplingTime / set.timeres)) : 1;
    if (delta <= 1) delta = 1;
    // The sign is dropped and 0.1 is the floor: -2 becomes 2, and 0 becomes 0.1.
    set.Tolerance = std::max(0.1, std::fabs(tolerance));
    LogGlobals g;
    if (!GetGlobalParams(set, g)) {
        Params().SetError();
        return;
    }
    for (const auto& line : GlobalParamLines(g)) Text(line);
    // The two flags must agree with Uniform and ToleranceOn in the options below, or the count
    // checked here would not be that of the conversion. A negative count means failure.
    const int32_t realSeg = set.UpdateRealSegs(delta, !uniform, uniform);
    if (realSeg < 0) {
        Params().SetError();
        return;
    }
    Text(Format("Actual records in reconstruction: %d", {realSeg}));
    if (realSeg > kMaxPlanFields) {
        MacroOutput(Format("The number of actual records exceeds the maximum allowed to reconstruct the plan (%d)",
                           {kMaxPlanFields}),
                    false, koError);
        Fail("Increase the sampling time or the leaf error tolerance. ");
        return;
    }
    if (uniform) Text(Format("Uniform reconstruction with time resolution: %d ms", {delta * set.timeres}));
    else Text(Format("Reconstruction by segment plus records exceding tolerance: %.2f mm", {set.Tolerance}));
    if (resetAngles) Text("All angles were reset to 0 degrees");
    if (set.ArbitraryPlanFlg)
        Text("The table angle was set to 0 degrees and the isocenter was positioned at (0,0,0) cm");
    ReconstructOptions o;
    o.Step = delta;
    o.Uniform = uniform;
    o.ToleranceOn = !uniform;
    o.ResetAngles = resetAngles;
    o.FromExpected = fromExpected;
    BeginProgressLine("Reconstructing: ");
    // About ten progress updates in a run: 250 records give one per 25. With fewer than ten the
    // division yields 0, and the floor of 1 keeps the modulo below from dividing by zero.
    const int32_t every = std::max(realSeg / 10, 1);
    std::unique_ptr<TMachine> out;
    const auto r = DoConvert(set, g, project.Linac(), o, out, [&](int32_t n) {
        if (n % every == 0) UpdateProgressLine(Format(" %d control points", {n}), "", "", -1);
    });
    // The engine status is tested too, so an abort that arrives as the conversion ends still
    // discards the result. The project's linac has not been assigned yet.
    if (r == ReconstructResult::Aborted || MacroEngine().Status == msAbort) {
        EndProgressLine();
        Text("Reconstruction sucessful!");
        MacroOutput("Abort command received! The plan was not modified!", false, koError);
        return;
    }
    if (r != ReconstructResult::Done) {
        EndProgressLine();
        if (r == ReconstructResult::TooManyRecords)
            MacroOutput(Format("The number of actual records exceeds the maximum allowed to reconstruct the plan (%d)",
                               {kMaxPlanFields}),
                        false, koError);
        Params().SetError();
        return;
    }
    // From here the project changes. It is marked changed and its dose outdated before the save is
    // requested.
    project.Linac().Assign(*out);
    project.Changed = true;
    project.DoseOutdated();
    // The line is finished before the save, whose own progress lines would close it.
    UpdateProgressLine(Format(" %d control points", {project.Linac().nFields()}), "", "", -1);
    EndProgressLine();
    if (!RequestSave()) return;
    Text("The plan was modified and saved!");
    Text("Plan reconstruction from dynalog/trajectory files...OK");
    Text("");
    Succeed();
}

void RegisterLogCommands(TMacroRunner& runner) { RegisterTable(runner, kLogCommands); }

} // namespace voren
