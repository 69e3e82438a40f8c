#pragma once
// The analysis of one phase-space file: its set-up, statistics objects and
// one-dimensional entries (three distributions each, one per particle type),
// fed in one pass over the file by DoAnalyze.
//
// DoAnalyze may run on a worker thread: Process holds atomics that another
// thread reads (Progress, MaxSize) or sets (Aborted, Stoped). A stopped run
// ends and normalises everything with the blocks of records read so far.
#include "model/ProcessEngine.h"
#include "phasespace/AnalysisSetup.h"
#include "phasespace/IAEAPhaseSpace.h"
#include "phasespace/ProbDistrib.h"
#include "phasespace/ProbDistrib2D.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace voren::phasespace {

struct TAnalysisProcess {
    std::atomic<int64_t> Progress{0}; // particles processed
    std::atomic<int64_t> MaxSize{0};  // particles to process
    std::atomic<bool> Aborted{false};
    std::atomic<bool> Stoped{true};
    std::string ErrorMsg; // read after the run
};

inline constexpr const char* kNoMaxEnergyWarning =
    "Warning: The phase space header gives no maximum energy; the energy interval of the set-up is used";

class TAnalysis {
public:
    // Opens the file; the caller tests PSF->Error.
    static std::unique_ptr<TAnalysis> Create(const std::filesystem::path& Path0, const std::string& Name0);

    TSetUp iSetup0;
    std::unique_ptr<TIAEAPhaseSpace> PSF;
    TAnalysisProcess Process;
    TSetUp iSetup;
    // Statistics object i with the filter set-up it uses.
    std::vector<std::unique_ptr<TStatistics>> Statistics;
    std::vector<TSetUp> StatSetups;
    // Entry e: electron, photon, positron distributions at 3e, 3e + 1, 3e + 2.
    std::vector<std::unique_ptr<TProbDistrib>> Prob1D;
    // Map entry e: electron, photon, positron maps at 3e, 3e + 1, 3e + 2.
    std::vector<std::unique_ptr<T2DProbDistrib>> Prob2D;
    double KermaFactor = 1.0;

    int32_t nStats() const { return static_cast<int32_t>(Statistics.size()); }
    int32_t n1D() const { return static_cast<int32_t>(Prob1D.size() / 3); }
    int32_t n2D() const { return static_cast<int32_t>(Prob2D.size() / 3); }

    // Threads that decode the file and sum up its blocks (0:
    // DefaultAnalysisThreads()); the results are the same bytes for any number.
    int32_t AnalysisThreads = 0;
    static int32_t DefaultAnalysisThreads();
    // Records decoded and summed up a block at a time (on any thread); the
    // blocks' sums are added in file order. A stop takes effect after a block.
    static constexpr int32_t kAnalysisBlock = 16384;

    // Results of the last run.
    int64_t SkippedRecords = 0; // records of another particle type
    int64_t NonFiniteRecords = 0; // records with a value that is not a finite number (NaN, infinite)
    double nShower = 0;         // histories read
    std::string Warning;        // set-up warning (no maximum energy in the header)

    // A statistics object filtered by the current set-up (CopySetUp).
    int32_t AddStats();
    int32_t AddStats(const TSetUp& filters);
    int32_t Add1D(const std::string& Title0, binTypes bType0, magTypes mType0, normTypes nType0);
    int32_t Add2D(const std::string& Title0, magTypes mType0);
    void CopySetUp(TSetUp& Setup0);
    void UpdateSetup(TAnalysis& Analysis0) { CopySetUp(Analysis0.iSetup); }
    void TransferSetup(const TSetUp& st) {
        iSetup0 = iSetup;
        iSetup = st;
    }
    void RestoreSetup() { iSetup = iSetup0; }
    // Whether the current particle passes the filters of st.
    bool PassFilters(const TSetUp& st) const;
    // Particles to analyse: the particle file's records, capped by MaxPart when Partial.
    int64_t ParticlesToRead() const;
    void DoAnalyze();
    void AbsoluteMinMax(double& aMin, double& aMax);
    void Textify(std::vector<std::string>& Lines, const std::string& ProjectId,
                 const std::string& ProjectName) const;

private:
    TAnalysis() = default;
};

// Runs an analysis under the progress-engine base.
class TAnalysisEngine : public TProcessEngine {
public:
    explicit TAnalysisEngine(TAnalysis& a) : TProcessEngine("Analysing the phase space", true), a_(a) {}
    void DoProcess() override;

private:
    TAnalysis& a_;
};

} // namespace voren::phasespace
