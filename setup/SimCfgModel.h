#pragma once
// The simulation configuration dialog ("Simulation Configuration") without
// Qt: number of parallel processes, stop condition and its limits, refresh
// time, seeds, engine and coarse grid of the next run. It edits one working
// row taken from the first active segment and, on Apply, writes it into every
// active segment (each keeps its own Simulated and Calculated flags) together
// with the dose uncertainty and the number of processes.
//
// The three stop boxes are a small state machine: each click settles the
// boxes and the stop mode, and one condition always remains checked.
#include "model/EditCheck.h"
#include "model/Project.h"
#include "model/SimData.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace voren {

class SimCfgModel {
public:
    // Ranges of the edits (bounds included).
    static constexpr int32_t MaxProcs = limits::MaxProcesses;
    static constexpr double MinHistories = 1000;
    static constexpr double MaxHistories = 1e14;
    static constexpr double MaxTime = 1e14;
    static constexpr int64_t MinRefresh = 30;
    static constexpr int64_t MaxRefresh = 20000000;

    // The processor count of the machine (never below 1).
    static int32_t DetectCpuCount();
    // "Setup applied to simulation of segments: (1, 2, 3)" for the active flags
    // of s1, s2, s2e, s3.
    static std::string SegmentsText(const std::array<bool, SegmentCount>& active);
    // The fast engine may be chosen: s1 inactive, s2 and s3 active.
    static bool FastEngineAllowed(const std::array<bool, SegmentCount>& active);
    // "Stop condition is: " and the mode's name (nothing for another mode).
    static std::string StopModeText(int32_t mode);

    // The range checks of the edits; the macro command config.simu uses them too.
    static EditCheck CheckProcs(int64_t n);
    static EditCheck CheckHistories(double n);
    static EditCheck CheckTime(double seconds);
    static EditCheck CheckRefresh(int64_t seconds);
    // What Apply writes: `row` into every active segment (each keeps its own
    // Simulated and Calculated flags), every segment's `splitting` back, the
    // dose uncertainty and the number of processes. Changed is left alone.
    static void WriteRow(TProject& p, const TSimSetup& row, const std::array<TSplitting, SegmentCount>& splitting,
                         double sigma, int32_t procs);

    struct Edit {
        std::string Text;
        bool Enabled = true;
        bool Valid = true; // drawn red when not
        std::string Hint;  // while not valid: what is wrong and the valid range
    };
    struct View {
        std::string lbSegs;
        std::string stMaxCPU; // "( CPU cores detected: %d )"
        Edit edProcs, edHist, edTime, edSig, edRTime, eds1, eds2;
        bool ProcsEnabled = true;     // the process label and edit
        bool ProcsCollapsed = false;  // the "Simulation processes" category
        bool cbHist = false, cbTime = false, cbSig = false;
        bool cbTimeEnabled = true, cbSigEnabled = true;
        bool RefreshEnabled = true; // the refresh label and edit
        std::string panStop;        // the stop caption
        bool rbZel = true, rbKXR = false, rbKXREnabled = false;
        bool cbCoarse = false, cbCoarseEnabled = false;
        bool OkEnabled = false;
    };

    // Showing: the working copies from the project, the boxes from the stop
    // mode, the edits filled and validated. `cpuCount` below 1 counts as 1.
    void Begin(const TProject& p, int32_t cpuCount);

    // Edits: the text is kept, read and checked; every edit is then validated
    // in the dialog's order. The answer is the edit's own check.
    EditCheck SetProcs(std::string_view text);
    EditCheck SetHist(std::string_view text);
    EditCheck SetTime(std::string_view text);
    EditCheck SetSig(std::string_view text);
    EditCheck SetRTime(std::string_view text);
    EditCheck SetSeed1(std::string_view text);
    EditCheck SetSeed2(std::string_view text);

    // The stop boxes: the box's new state as the user clicked it (refused
    // while the box is disabled).
    EditCheck ClickHist(bool checked);
    EditCheck ClickTime(bool checked);
    EditCheck ClickSig(bool checked);
    // Engine radio buttons: 0 zelEasy, 1 the fast engine (refused when not allowed).
    EditCheck SetEngine(int32_t engine);
    EditCheck SetCoarse(bool on);
    // Both seeds moved past every stream the last run can have used (NewSeeds).
    void GenerateSeeds();

    // All edits convert and pass their checks.
    bool Validated() const { return validated_; }
    // The question asked before the dialog closes (OK or Cancel); empty when
    // none is asked (fast engine, or no more processes than processors).
    std::string CloseQuestion() const;
    // Asks the close question through the UI services: true when the dialog may close.
    bool MayClose() const;
    // Writes the configuration into the project; false (nothing written) when not validated.
    bool Apply(TProject& p) const;

    View GetView() const;

    // Working state, readable for callers and tests.
    const TSimSetup& Row() const { return acfg_; }
    int32_t StopMode() const { return acfg_.StopMode; }
    double Sigma() const { return asig_; }
    int32_t Procs() const { return aprocs_; }
    int32_t CpuCount() const { return cpus_; }

private:
    void ApplyBoxesFromMode();
    void HistClick(bool checked);
    void TimeClick(bool checked);
    void SigClick(bool checked);
    void EnableEngineControls();
    void Validate();
    bool SigEnabled() const;

    TSimSetup acfg_;
    std::array<TSplitting, SegmentCount> scfg_{};
    std::array<bool, SegmentCount> active_{};
    double asig_ = 1.0;
    int32_t aprocs_ = 1;
    int32_t cpus_ = 1;
    bool hist_ = false, time_ = false, sig_ = false;
    bool validated_ = false;
    Edit procs_, histE_, timeE_, sigE_, rtime_, seed1_, seed2_;
};

} // namespace voren
