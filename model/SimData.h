#pragma once
// Simulation set-up of the four segments of a run and the parameters one
// engine process of a parallel run is given.
//
// Segments: s1 the upper linac down to the phase-space plane above the
// collimators, s2 the lower linac with jaws and MLC, s2e the electron
// applicator block (electron mode only), s3 the phantom or patient. The phase
// space of one segment is the source of the next.
#include "model/TextStream.h"

#include <array>
#include <cstdint>

namespace voren {

enum class Segments : int32_t { s1 = 0, s2 = 1, s2e = 2, s3 = 3 };

inline constexpr int32_t SegmentCount = 4;
inline constexpr std::array<Segments, SegmentCount> AllSegments{Segments::s1, Segments::s2, Segments::s2e,
                                                                Segments::s3};
inline constexpr std::size_t SegIndex(Segments s) {
    return static_cast<std::size_t>(s);
}

// Stop conditions of a segment.
enum StopModes : int32_t {
    smTime = 1,        // the time limit stops the run
    smHistories = 2,   // the history count stops it
    smUncertainty = 3, // the dose uncertainty stops it (only with s3 active)
    smTimeOrHistories = 4
};

// Splitting (variance reduction) of a segment.
struct TSplitting {
    bool Active = false;
    int32_t Model = 0;
    int32_t Particle = 2;
    int32_t Times = 1; // splitting factor

    bool operator==(const TSplitting&) const = default;
};

// How one segment is simulated and what state it is in.
struct TSimSetup {
    bool Simulated = false;  // results of the segment exist
    bool Active = false;     // the next run simulates the segment
    bool Calculated = false; // the results are complete
    int32_t Seed1 = 1;       // seed of the first generator component
    int32_t Seed2 = 1;       // seed of the second generator component
    int32_t StopMode = smTimeOrHistories;
    double nHistories = 1e9;
    double tTime = 4000000.0; // time limit, s
    uint32_t tRefresh = 60;   // engine report refresh interval, s
    TSplitting Splitting;
    int32_t SimEngine = 0;        // 0 the main Monte Carlo engine, 1 the fast KXR dose engine
    std::array<double, 3> Eabs{}; // absorption energies: electrons, photons, positrons (eV)
    bool Coarse = false;          // coarse dose grid (0.25 cm voxels) of the fast engine

    bool operator==(const TSimSetup&) const = default;
};

// The defaults of a segment (Coarse False).
TSimSetup DefaultSimSetup(Segments seg);

class TSimData : public TTextStream {
public:
    explicit TSimData(TTextStream* AClass = nullptr);
    TSimData(const TSimData& o) : TTextStream(o), SimSetups(o.SimSetups) {}
    TSimData& operator=(const TSimData& o) {
        SimSetups = o.SimSetups;
        return *this;
    }

    std::array<TSimSetup, SegmentCount> SimSetups{};

    TSimSetup& Setup(Segments s) { return SimSetups[SegIndex(s)]; }
    const TSimSetup& Setup(Segments s) const { return SimSetups[SegIndex(s)]; }

    // Copies the four records whole.
    void Assign(const TTextStream& NewObj) override;
    // 18 lines per segment, "SEGMENT(1)active=" .. "SEGMENT(4)EABS2=".
    void Textify(TStreamedList& Lines) const override;
    // Reads the 4 x 18 lines in order, each with its own key; SENGINE, COARSED
    // and the EABS group are optional (0, False, 0). A line with another key
    // or a value that does not convert (flags are "1" or "0") fails the read
    // with the line recorded in Lines.Failure, the data unchanged.
    bool BuildFromText(TStreamedList& Lines) override;
    // Every segment to its defaults; Coarse keeps its value.
    void SetDefaults() override;
};

// What one engine process is given.
struct TSimParams {
    double sTime = 0.0; // time limit, s
    double sHist = 0.0; // histories
    double uTime = 0.0; // report refresh interval, s
    int32_t ssMode = 0; // stop mode
    int32_t s1 = 0;     // seed of the first generator component
    int32_t s2 = 0;     // seed of the second generator component

    bool operator==(const TSimParams&) const = default;
};

// Histories of process K (1-based) of P when N are shared out: d = trunc(N / P)
// for K < P, and the remainder N - (P - 1) * d for K >= P. P below 1 counts as 1.
double HistoriesForProcess(double N, double P, double K);

// Values that make only the other condition stop a process.
inline constexpr double UnlimitedHistories = 1e14;
inline constexpr double UnlimitedTime = 1e8; // s

} // namespace voren
