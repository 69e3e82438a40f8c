#include "shell/MacroSimCommands.h"

#include "model/Format.h"
#include "model/Project.h"
#include "model/SeedJumps.h"
#include "model/UiServices.h"
#include "shell/MacroCommandFrame.h"

#include <algorithm>
#include <thread>

namespace voren {

namespace {

using namespace macroframe;

void Text(const std::string& s) { MacroOutput(s, false, koText); }
void Warn(const std::string& s) { MacroOutput(s, false, koWarning); }

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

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

void ConfigSimuCommand() {
    Title("Simulation configuration");
    const TSCRIPTparams& prm = Params();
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
    // A project the engines cannot run is refused before anything changes.
    if (cpus < MacroMinProcesses || cpus > MacroMaxProcesses)
        return Fail("Error: The number of processes is out of range");
    if (refresh < MacroMinRefresh || refresh > MacroMaxRefresh)
        return Fail("Error: The refresh time is out of range");
    TProject& p = CurrentProject();
    SetActive(p, Segments::s1, choice->s1);
    SetActive(p, Segments::s2, choice->s2);
    SetActive(p, Segments::s3, choice->s3);
    Text(choice->line);

    // Step 2: the working record and the splitting records.
    TSimSetup work;
    for (Segments s : AllSegments)
        if (p.SimData.Setup(s).Active) {
            work = p.SimData.Setup(s);
            break;
        }
    std::array<TSplitting, SegmentCount> splitting;
    for (Segments s : AllSegments) splitting[SegIndex(s)] = p.SimData.Setup(s).Splitting;

    // Step 3: engine.
    int32_t engine = 0;
    if (engineText == "ZELVORAN") {
        engine = 0;
    } else if (engineText == "KXR") {
        if (seg == "S1") return Fail("Error: KXR cannot simulate segment s1 ");
        engine = 1;
    } else {
        return Fail("Error: Unknown simulation engine " + engineText);
    }
    work.SimEngine = engine;
    // Step 4: coarse.
    bool coarse = coarseAsked;
    if (coarse && engine == 0) {
        Warn("Warning: Coarse simulation is not valid for ZELVORAN. It was disabled!");
        coarse = false;
    }
    work.Coarse = coarse;
    // Step 5: seeds.
    if (newSeeds) {
        Text("A new sequence of the RNG was generated");
        work.Seed1 = JumpSeed1(work.Seed1, 1).value_or(work.Seed1);
        work.Seed2 = JumpSeed2(work.Seed2, 1).value_or(work.Seed2);
    }
    // Step 6: time and histories.
    if (time >= 0) work.tTime = time;
    if (histories >= 0) work.nHistories = histories;
    // Step 7: uncertainty only where the dose is scored.
    if (sigma > 0 && (seg == "S1" || seg == "S2" || seg == "S1S2")) {
        Warn("Warning: Stop condition based on uncertainty has beendisabled");
        sigma = 0;
    }
    // Step 8: stop mode.
    int32_t mode = 0;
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
        if (mode == smTimeOrHistories) {
            Warn("Warning: KXR cannot stop by time. The stop condition has been set to histories");
            mode = smHistories;
        } else if (mode == smTime || mode == smUncertainty) {
            return Fail("Error: KXR cannot stop by time or uncertainty");
        }
    }
    if (mode == 0) return Fail("Error: Wrong stop condition");
    work.StopMode = mode;
    // Step 10: refresh and processes.
    work.tRefresh = static_cast<uint32_t>(refresh);
    if (engine == 0 && cpus > MacroProcessorCount())
        Warn(Format("Warning: The number of processes requested (%d) exceeds the number of cores in the computer (%d)",
                    {cpus, MacroProcessorCount()}));
    // Step 11: lines.
    Text(engine == 1 ? "  Simulation engine = KXR" : "  Simulation engine = ZELVORAN");
    Text(coarse ? "  Coarse simulation = enabled" : "  Coarse simulation = disabled");
    Text(Format("  RNG seeds: %d, %d", {work.Seed1, work.Seed2}));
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
        Text(Format("   Uncertainty = %.1f %%", {sigma}));
        break;
    default:
        Text("  Stop condition = Time or Histories");
        Text(Format("   Time = %.0f seconds", {work.tTime}));
        Text(Format("   Histories = %.0f ", {work.nHistories}));
        break;
    }
    if (engine == 0) {
        Text(Format("  Refresh time = %d seconds", {refresh}));
        Text(Format("  Number of processes = %d", {cpus}));
    }
    // Step 12: the record into every active segment, each keeping its splitting.
    p.Patient.Sigma = sigma;
    p.SimProcs = cpus;
    for (Segments s : AllSegments) {
        TSimSetup& target = p.SimData.Setup(s);
        if (target.Active) {
            const bool simulated = target.Simulated, calculated = target.Calculated;
            target = work;
            target.Active = true;
            target.Simulated = simulated;
            target.Calculated = calculated;
        }
        target.Splitting = splitting[SegIndex(s)];
    }
    RequestSave();
    Text("The project was saved");
    Warn(LostWarning);
    Text("Simulation configuration...OK!");
    Text("");
    Succeed();
}

void ConfigVRCommand() {
    Title("Variance reduction configuration");
    const TSCRIPTparams& prm = Params();
    const int32_t force = prm.SP_Integers[0], flags = prm.SP_Integers[1], split = prm.SP_Integers[2];
    const double eabs = prm.SP_floats[0];
    TProject& p = CurrentProject();
    TSplitting s1 = p.SimData.Setup(Segments::s1).Splitting;
    TSplitting s2 = p.SimData.Setup(Segments::s2).Splitting;
    TSplitting s3 = p.SimData.Setup(Segments::s3).Splitting;
    if (force > 0) {
        s2.Active = true;
        s2.Model = 7;
        s2.Times = force;
        s1.Active = false;
        s1.Model = 0;
    } else {
        s2.Active = false;
        s2.Model = 0;
        static constexpr int32_t kModels[] = {0, 2, 5, 4, 6};
        if (flags < 0 || flags > 4) return Fail("Error: The splitting above jaws mode is wrong ");
        s1.Active = true;
        s1.Model = kModels[flags];
    }
    if (split > 1) {
        s3.Active = true;
        s3.Model = 1;
        s3.Times = split;
    } else {
        s3.Active = false;
        s3.Model = 0;
    }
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
    for (Segments s : AllSegments) p.SimData.Setup(s).Eabs.fill(0.0);
    p.SimData.Setup(Segments::s1).Eabs[0] = eabs;
    Text(eabs != 0 ? Format("Electron absorption energy in the linac[MeV] = %3.3f", {eabs})
                   : std::string("Electron absorption in the linac not enabled"));
    p.SimData.Setup(Segments::s1).Splitting = s1;
    p.SimData.Setup(Segments::s2).Splitting = s2;
    p.SimData.Setup(Segments::s3).Splitting = s3;
    RequestSave();
    Text("The project was saved");
    Text("Variance reduction configuration...OK!");
    Text("");
    Succeed();
}

void RegisterSimulationCommands(TMacroRunner& runner) { RegisterTable(runner, kSimulationCommands); }

} // namespace voren
