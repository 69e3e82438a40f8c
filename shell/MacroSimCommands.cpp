/*
 * Carries out two macro commands that edit the current project: one sets segments, engine, seeds
 * and stop condition, the other variance reduction. Both take their parameters by position from
 * the current script line, prepare local records, and then write those into the project's
 * segments. A wrong value leaves through Fail; otherwise the project is saved, and Succeed is
 * called only when RequestSave returned true. The table of handlers near the top links both
 * functions to their command indexes for the runner.
 */
#include "shell/MacroSimCommands.h"

#include "model/Format.h"
#include "model/Project.h"
#include "model/SeedJumps.h"
#include "model/UiServices.h"
#include "setup/VRDialogModel.h"
#include "shell/MacroCommandFrame.h"

#include <algorithm>
#include <thread>

namespace voren {

namespace {

using namespace macroframe;

void Text(const std::string& s) { MacroOutput(s, false, koText); }
void Warn(const std::string& s) { MacroOutput(s, false, koWarning); }

// Changes ASCII letters only, whatever the locale; the bytes of other UTF-8 characters pass
// through unchanged. "s1s2" becomes "S1S2", the form in which the table below is written.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// One accepted segment word, the activity it gives s1, s2 and s3, and its console line. A
// combination without a row is refused: "S1S3" has none.
struct SegmentChoice {
    const char* text;
    bool s1, s2, s3;
    const char* line;
};

constexpr SegmentChoice kSegmentChoices[] = {
    {"S1", true, false, false, "Setting up segment s1"},
    {"S2", false, true, false, "Setting up segment s2"},
    {"S3", false, false, true, "Setting up segment s3"},
    {"S1S2", true, true, false, "Setting up segments s1 and s2"},
    {"S2S3", false, true, true, "Setting up segment s2 and s3"},
    {"S1S2S3", true, true, true, "Setting up segment s1, s2 and s3"},
};

void SetActive(TProject& p, Segments seg, bool on) {
    p.ChangeStatus(seg, on ? StatusActive : StatusClearActive, false);
}

constexpr MacroHandlerEntry kSimulationCommands[] = {
    {mc::ConfigSimu, ConfigSimuCommand},
    {mc::ConfigVR, ConfigVRCommand},
};

} // namespace

int32_t MacroProcessorCount() { return SimCfgModel::DetectCpuCount(); }

// The record `work` is a local copy; engine, seeds and stop condition gather in it and reach the
// project through WriteRow near the end. The slots are: texts for segment and engine, bools for
// coarse and new seeds, floats for time, histories and uncertainty, integers for refresh and
// processes.
void ConfigSimuCommand() {
    Title("Simulation configuration");
    const TSCRIPTparams& prm = Params();
    // A missing text becomes an empty string, which matches no segment and no engine and so ends
    // in the matching error.
    const std::string seg = Upper(prm.SP_Strings.size() > 0 ? prm.SP_Strings[0] : std::string());
    const std::string engineText = Upper(prm.SP_Strings.size() > 1 ? prm.SP_Strings[1] : std::string());
    const bool coarseAsked = prm.SP_bools[0], newSeeds = prm.SP_bools[1];
    const double time = prm.SP_floats[0], histories = prm.SP_floats[1];
    double sigma = prm.SP_floats[2];
    const int32_t refresh = prm.SP_Integers[0], cpus = prm.SP_Integers[1];

    // Step 1: segments.
    const SegmentChoice* choice = nullptr;
    for (const SegmentChoice& c : kSegmentChoices)
        if (seg == c.text) choice = &c;
    if (!choice) return Fail("Error: Wrong simulation segment " + seg);
    // A project the engines cannot run is refused before anything changes;
    // the limits are those of the simulation configuration dialog.
    if (!SimCfgModel::CheckProcs(cpus)) return Fail("Error: The number of processes is out of range");
    if (!SimCfgModel::CheckRefresh(refresh)) return Fail("Error: The refresh time is out of range");
    TProject& p = CurrentProject();
    SetActive(p, Segments::s1, choice->s1);
    SetActive(p, Segments::s2, choice->s2);
    SetActive(p, Segments::s3, choice->s3);
    Text(choice->line);

    // Step 2: the working record and the splitting records.
    TSimSetup work;
    // The first active segment supplies the starting values. What the macro line leaves open, such
    // as a negative time, therefore keeps the value of that segment.
    for (Segments s : AllSegments)
        if (p.SimData.Setup(s).Active) {
            work = p.SimData.Setup(s);
            break;
        }
    std::array<TSplitting, SegmentCount> splitting;
    std::array<bool, SegmentCount> active{};
    for (Segments s : AllSegments) {
        // Every segment's splitting is copied aside, because one common record is about to be
        // written over several segments.
        splitting[SegIndex(s)] = p.SimData.Setup(s).Splitting;
        // Activity is read back from the project, not from `choice`, so the engine check below
        // also counts segments this command did not set.
        active[SegIndex(s)] = p.SimData.Setup(s).Active;
    }

    // Step 3: engine.
    int32_t engine = 0;
    if (engineText == "ZELVORAN") {
        engine = 0;
    } else if (engineText == "KXR") {
        // The fast engine runs s2 and s3 together from s1's phase space, as
        // the configuration dialog allows it.
        if (choice->s1) return Fail("Error: KXR cannot simulate segment s1 ");
        if (!SimCfgModel::FastEngineAllowed(active)) return Fail("Error: KXR simulates segments s2 and s3 together");
        engine = 1;
    } else {
        return Fail("Error: Unknown simulation engine " + engineText);
    }
    work.SimEngine = engine;
    // Step 4: coarse.
    bool coarse = coarseAsked;
    // An unsuitable coarse request is only switched off with a warning, while an engine that does
    // not fit the segments ends the command.
    if (coarse && engine == 0) {
        Warn("Warning: Coarse simulation is not valid for ZELVORAN. It was disabled!");
        coarse = false;
    }
    work.Coarse = coarse;
    // Step 5: seeds.
    if (newSeeds) {
        Text("A new sequence of the RNG was generated");
        // The new pair is derived from the present one; without a result the seeds stay as they
        // are.
        if (const std::optional<SeedPair> s = NewSeeds({work.Seed1, work.Seed2})) {
            work.Seed1 = s->s1;
            work.Seed2 = s->s2;
        }
    }
    // Step 6: time and histories.
    if (time >= 0) work.tTime = time;
    // A negative value keeps the stored one, while 0 is stored and switches the condition off in
    // step 8. Time -1 with histories 0 thus leaves the stored time as the only one of these two
    // conditions.
    if (histories >= 0) work.nHistories = histories;
    // Step 7: uncertainty only where the dose is scored.
    if (sigma > 0 && (seg == "S1" || seg == "S2" || seg == "S1S2")) {
        Warn("Warning: Stop condition based on uncertainty has beendisabled");
        sigma = 0;
    }
    // Step 8: stop mode.
    int32_t mode = 0;
    // Uncertainty has priority over both other conditions. Sigma 2 with a time of 600 gives
    // smUncertainty; sigma 0 with 600 seconds and 1000000 histories gives smTimeOrHistories; 600
    // seconds alone gives smTime.
    if (sigma != 0)
        mode = smUncertainty;
    else if (work.nHistories != 0 && work.tTime != 0)
        mode = smTimeOrHistories;
    else if (work.nHistories != 0)
        mode = smHistories;
    else if (work.tTime != 0)
        mode = smTime;
    // Step 9: the fast engine stops by histories only.
    if (engine == 1) {
        // With both conditions set the time can be dropped and histories still end the run. With
        // time or uncertainty alone nothing would be left to stop by, so the command fails.
        if (mode == smTimeOrHistories) {
            Warn("Warning: KXR cannot stop by time. The stop condition has been set to histories");
            mode = smHistories;
        } else if (mode == smTime || mode == smUncertainty) {
            return Fail("Error: KXR cannot stop by time or uncertainty");
        }
    }
    // Reached with 0 when sigma, histories and time are all zero: the run would have no end.
    if (mode == 0) return Fail("Error: Wrong stop condition");
    // The limits the dialog puts on the conditions the run stops by.
    if ((mode == smHistories || mode == smTimeOrHistories) && !SimCfgModel::CheckHistories(work.nHistories))
        return Fail("Error: The number of histories is out of range");
    // Only the condition in use is checked; a stored time out of range does not matter when the
    // run stops by histories.
    if ((mode == smTime || mode == smTimeOrHistories) && !SimCfgModel::CheckTime(work.tTime))
        return Fail("Error: The time is out of range");
    work.StopMode = mode;
    // Step 10: refresh and processes.
    work.tRefresh = static_cast<uint32_t>(refresh);
    // Asking for more processes than cores, say 16 on 8, only warns; the hard limit was CheckProcs
    // above.
    if (engine == 0 && cpus > MacroProcessorCount())
        Warn(Format("Warning: The number of processes requested (%d) exceeds the number of cores in the computer (%d)",
                    {cpus, MacroProcessorCount()}));
    // Step 11: lines.
    Text(engine == 1 ? "  Simulation engine = KXR" : "  Simulation engine = ZELVORAN");
    Text(coarse ? "  Coarse simulation = enabled" : "  Coarse simulation = disabled");
    Text(Format("  RNG seeds: %d, %d", {work.Seed1, work.Seed2}));
    // Mode 0 has already been refused, so the default branch is left for smTimeOrHistories.
    switch (mode) {
    case smTime:
        Text("  Stop condition = Time");
        Text(Format("   Time = %.0f seconds", {work.tTime}));
        break;
    case smHistories:
        Text("  Stop condition = Histories");
        Text(Format("   Histories =  %.0f", {work.nHistories}));
        break;
    case smUncertainty:
        Text("  Stop condition = Uncertainty");
        Text(Format("   Uncertainty (2 sigma) = %.1f %%", {sigma}));
        break;
    default:
        Text("  Stop condition = Time or Histories");
        Text(Format("   Time = %.0f seconds", {work.tTime}));
        Text(Format("   Histories = %.0f ", {work.nHistories}));
        break;
    }
    // These two lines are left out for the fast engine, although both values are still stored.
    if (engine == 0) {
        Text(Format("  Refresh time = %d seconds", {refresh}));
        Text(Format("  Number of processes = %d", {cpus}));
    }
    // Step 12: the record into every active segment, each keeping its splitting.
    SimCfgModel::WriteRow(p, work, splitting, sigma, cpus);
    // Without a save the command ends here, before it prints that the project was saved and before
    // Succeed.
    if (!RequestSave()) return;
    Text("The project was saved");
    Warn(LostWarning);
    Text("Simulation configuration...OK!");
    Text("");
    Succeed();
}

// Works on copies of the three splittings and writes them back after every check has passed, so a
// refused value leaves the project as it was.
void ConfigVRCommand() {
    Title("Variance reduction configuration");
    const TSCRIPTparams& prm = Params();
    const int32_t force = prm.SP_Integers[0], flags = prm.SP_Integers[1], split = prm.SP_Integers[2];
    const double eabs = prm.SP_floats[0];
    TProject& p = CurrentProject();
    TSplitting s1 = p.SimData.Setup(Segments::s1).Splitting;
    TSplitting s2 = p.SimData.Setup(Segments::s2).Splitting;
    TSplitting s3 = p.SimData.Setup(Segments::s3).Splitting;
    // The electron absorption energy is checked as the dialog checks it, before anything is written.
    if (force <= 0 && (flags < 0 || flags > 4)) return Fail("Error: The splitting above jaws mode is wrong ");
    if (!VRDialogModel::CheckEabs(eabs)) return Fail("Error: The electron absorption energy is out of range");
    // Forced interactions and splitting in s1 exclude each other. A force of 20 gives s2 model 7
    // with Times 20 and turns s1 off; 0 or less turns s2 off and lets `flags` choose for s1.
    if (force > 0) {
        s2.Active = true;
        s2.Model = 7;
        s2.Times = force;
        s1.Active = false;
        s1.Model = 0;
    } else {
        s2.Active = false;
        s2.Model = 0;
        // The flags none, rotational, rotationalfull, roulette, roulettefull as the dialog's items.
        using VR = VRDialogModel;
        static constexpr std::array<std::array<int32_t, 2>, 5> kItems{{{VR::vrNone, VR::sizeBiggest},
                                                                      {VR::vrRotational, VR::sizeFitted},
                                                                      {VR::vrRotational, VR::sizeBiggest},
                                                                      {VR::vrRoulette, VR::sizeFitted},
                                                                      {VR::vrRoulette, VR::sizeBiggest}}};
        // The index is within 0 to 4 because the check above refused other flags whenever force is
        // 0 or less, the only way to this branch. Flags 3 picks roulette with the fitted size.
        const auto& item = kItems[static_cast<std::size_t>(flags)];
        s1.Active = true;
        s1.Model = VR::SplittingModel(item[0], item[1]);
    }
    // A factor of 1 would leave each particle single, so splitting starts at 2; anything lower
    // turns it off and leaves Times unchanged.
    if (split > 1) {
        s3.Active = true;
        s3.Model = 1;
        s3.Times = split;
    } else {
        s3.Active = false;
        s3.Model = 0;
    }
    // The console lines are taken from the finished records, not from the parameters, so they show
    // what will be stored.
    switch (s1.Model) {
    case 2: Text("Segment s1: Rotational splitting (fitted)"); break;
    case 4: Text("Segment s1: Splitting roulette (fitted)"); break;
    case 5: Text("Segment s1: Rotational splitting (biggest)"); break;
    case 6: Text("Segment s1: Splitting roulette (biggest)"); break;
    default: Text("Segment s1: Splitting disabled"); break;
    }
    Text(s2.Model == 7 ? Format("Segment s1: Forced interactions. Factor = %d", {s2.Times})
                       : std::string("Segment s1: Forced interactions disabled"));
    Text(s3.Model == 1 ? Format("Segment s3: Simple splitting. Factor = %d", {s3.Times})
                       : std::string("Segment s3: Splitting disabled"));
    // All segments are cleared first, which drops values of an earlier configuration. Afterwards
    // only entry 0 of s1 can differ from zero, and an eabs of 0 leaves absorption off.
    for (Segments s : AllSegments) p.SimData.Setup(s).Eabs.fill(0.0);
    p.SimData.Setup(Segments::s1).Eabs[0] = eabs;
    Text(eabs != 0 ? Format("Electron absorption energy in the linac[MeV] = %3.3f", {eabs})
                   : std::string("Electron absorption in the linac not enabled"));
    p.SimData.Setup(Segments::s1).Splitting = s1;
    p.SimData.Setup(Segments::s2).Splitting = s2;
    p.SimData.Setup(Segments::s3).Splitting = s3;
    if (!RequestSave()) return;
    Text("The project was saved");
    Text("Variance reduction configuration...OK!");
    Text("");
    Succeed();
}

void RegisterSimulationCommands(TMacroRunner& runner) { RegisterTable(runner, kSimulationCommands); }

} // namespace voren
