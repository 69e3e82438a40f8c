/*
 * Holds the filters, statistics and distributions of one analysis and fills them in a single pass
 * over the particle file. DoAnalyze turns the filter set-ups into a plan; decoder threads then sum
 * each block of records into the work slot of that block, and the consume step merges the slots
 * into the shared results. Entries that depend on the particles before them bypass the slots and
 * are fed record by record while merging. The plan points into StatSetups and the distributions,
 * so nothing may be added to the analysis during a run.
 */
#include "phasespace/Analysis.h"

#include "model/Format.h"
#include "phasespace/BlockSums.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

namespace voren::phasespace {

std::unique_ptr<TAnalysis> TAnalysis::Create(const std::filesystem::path& Path0, const std::string& Name0) {
    std::unique_ptr<TAnalysis> a(new TAnalysis());
    a->iSetup = TSetUp{};
    a->iSetup0 = a->iSetup;
    a->PSF = TIAEAPhaseSpace::Create(Path0, Name0);
    return a;
}

// Fills s from iSetup but keeps the Title, R12, R22, iBin, iaBin and ieBin that s already had.
// With AutoEnergy the interval in iSetup itself changes too, to 0 up to the header's maximum, so
// later copies start from it; without a positive maximum the interval stays and Warning is set.
void TAnalysis::CopySetUp(TSetUp& s) {
    if (PSF && iSetup.AutoEnergy) {
        if (PSF->MaxEnergy > 0) {
            iSetup.E1 = 0;
            iSetup.E2 = PSF->MaxEnergy;
        } else {
            Warning = kNoMaxEnergyWarning;
        }
    }
    const TSetUp keep = s;
    s = iSetup;
    s.Title = keep.Title;
    s.R12 = keep.R12;
    s.R22 = keep.R22;
    s.iBin = keep.iBin;
    s.iaBin = keep.iaBin;
    s.ieBin = keep.ieBin;
}

int32_t TAnalysis::AddStats() {
    TSetUp s;
    CopySetUp(s);
    return AddStats(s);
}

// Both vectors grow together, so the returned index names a statistics object and its filters
// alike.
int32_t TAnalysis::AddStats(const TSetUp& filters) {
    Statistics.push_back(std::make_unique<TStatistics>());
    StatSetups.push_back(filters);
    return nStats() - 1;
}

// Adds one distribution for each particle type and returns the entry number, not a vector index:
// the second call leaves six distributions and returns 1, which stands for elements 3 to 5.
int32_t TAnalysis::Add1D(const std::string& Title0, binTypes bType0, magTypes mType0, normTypes nType0) {
    TSetUp s;
    CopySetUp(s);
    s.Title = Title0;
    s.bType = bType0;
    s.mType = mType0;
    s.normType = nType0;
    for (int k = 0; k < 3; ++k) {
        s.kPar = k;
        auto d = std::make_unique<TProbDistrib>(s);
        d->KermaFactor = KermaFactor;
        Prob1D.push_back(std::move(d));
    }
    return n1D() - 1;
}

int32_t TAnalysis::Add2D(const std::string& Title0, magTypes mType0) {
    TSetUp s;
    CopySetUp(s);
    s.Title = Title0;
    s.bType = btSpatial;
    s.mType = mType0;
    for (int k = 0; k < 3; ++k) {
        s.kPar = k;
        Prob2D.push_back(std::make_unique<T2DProbDistrib>(s));
    }
    return n2D() - 1;
}

// The qualified call reaches the free function, which this member would otherwise hide; without a
// phase space nothing passes.
bool TAnalysis::PassFilters(const TSetUp& st) const {
    return PSF && phasespace::PassFilters(st, TParticleGeo::From(PSF->CurParticle));
}

int64_t TAnalysis::ParticlesToRead() const {
    if (!PSF || PSF->sizeOfParticle <= 0) return 0;
    std::error_code ec;
    const auto size = std::filesystem::file_size(PSF->PhspFileName(), ec);
    // Whole records only: 1000 bytes at 33 bytes a record give 30, and the 10 left over are
    // ignored. A file whose size cannot be read counts as empty.
    int64_t n = ec ? 0 : static_cast<int64_t>(size / static_cast<uintmax_t>(PSF->sizeOfParticle));
    // MaxPart is a double, so the comparison is made in double; if the truncation fails, n keeps
    // the full count.
    if (iSetup.Partial && iSetup.MaxPart > 0 && static_cast<double>(n) > iSetup.MaxPart) {
        int64_t m = 0;
        if (TruncToInt64(iSetup.MaxPart, m)) n = m;
    }
    return n;
}

// hardware_concurrency may return 0 when the number is unknown, which the lower bound turns into
// one thread.
int32_t TAnalysis::DefaultAnalysisThreads() {
    // Past eight threads the adding up in file order keeps no more threads busy.
    return static_cast<int32_t>(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1u, 8u));
}

namespace {

// A statistics object (0), a one-dimensional entry (1) or a map entry (2)
// with the set-up its particles are tested against.
struct TTarget {
    const TSetUp* setup;
    int32_t kind;
    // Entry number for kinds 1 and 2; the particle type comes in later, as 3 * index + k.
    int32_t index;
    bool thetaFirst = false; // its filters read the polar angle
    bool thetaAfter = false; // its bins do
};

// The targets a particle is tested against: every target that is not a ring,
// and of the rings only those of the ring that holds the particle's r² (found
// by a search when the rings do not overlap; otherwise all are tested).
struct TFilterPlan {
    std::vector<TTarget> always;
    std::vector<double> lo, hi; // ring intervals [R12, R22), ascending, disjoint
    std::vector<std::vector<TTarget>> rings;

    // Sorts the targets into always and rings. Equal intervals collapse to one, so the statistics,
    // energy and angle targets of a ring share a list. Touching rings such as [0, 1) and [1, 4)
    // count as disjoint; one empty or overlapping interval sends all ring targets to always, which
    // costs time but applies the same filters.
    void Build(const std::vector<TTarget>& targets) {
        std::vector<TTarget> ringed;
        for (const TTarget& t : targets) (t.setup->SubRegion == srRing ? ringed : always).push_back(t);
        std::vector<std::pair<double, double>> iv;
        for (const TTarget& t : ringed) iv.emplace_back(t.setup->R12, t.setup->R22);
        std::sort(iv.begin(), iv.end());
        iv.erase(std::unique(iv.begin(), iv.end()), iv.end());
        bool disjoint = true;
        for (size_t j = 0; j < iv.size(); ++j) {
            if (!(iv[j].first < iv[j].second)) disjoint = false;
            if (j + 1 < iv.size() && !(iv[j].second <= iv[j + 1].first)) disjoint = false;
        }
        if (!disjoint) {
            always.insert(always.end(), ringed.begin(), ringed.end());
            return;
        }
        for (const auto& [a, b] : iv) {
            lo.push_back(a);
            hi.push_back(b);
        }
        rings.resize(iv.size());
        for (const TTarget& t : ringed) {
            const size_t j = static_cast<size_t>(std::lower_bound(lo.begin(), lo.end(), t.setup->R12) - lo.begin());
            rings[j].push_back(t);
        }
    }

    // The polar angle (an arccos) is worked out only for a target that reads it.
    template <class F>
    void ForEach(const TParticle& P, TParticleGeo& g, F&& f) const {
        // Shared by all targets of this particle, so the arccos is taken once at most.
        bool theta = false;
        const auto test = [&](const TTarget& t) {
            if (t.thetaFirst && !theta) g.theta = TParticleGeo::ThetaOf(P), theta = true;
            if (!PassFilters(*t.setup, g)) return;
            if (t.thetaAfter && !theta) g.theta = TParticleGeo::ThetaOf(P), theta = true;
            f(t);
        };
        for (const TTarget& t : always) test(t);
        // An r2 below the innermost ring, or a plan without rings, ends the search; this also
        // keeps the subtraction below from going under zero.
        if (lo.empty() || !(g.r2 >= lo.front())) return;
        // Finds the last ring that starts at or below r2: with lo = {0, 1, 4} and r2 = 2,
        // upper_bound gives 2 and j is 1. Rings may leave gaps, so hi[j] is still tested.
        const size_t j = static_cast<size_t>(std::upper_bound(lo.begin(), lo.end(), g.r2) - lo.begin()) - 1;
        if (!(g.r2 < hi[j])) return;
        for (const TTarget& t : rings[j]) test(t);
    }
};

// What one block of records adds to every statistics object, entry and map.
// Each on cache lines of its own: the workers fill them side by side.
// A record whose energy, weight, position or direction is not a finite
// number (NaN or infinite) is skipped: it would poison every sum it entered.
bool FiniteRecord(const TParticle& P) {
    for (float v : {P.E, P.Wt, P.X, P.Y, P.Z, P.U, P.V, P.W})
        if (!std::isfinite(v)) return false;
    return true;
}

struct alignas(64) TBlockWork {
    int64_t skipped = 0;   // records of other types
    int64_t nonFinite = 0; // records with a value that is not a finite number
    int64_t news = 0;      // new-history marks
    int64_t histories = 0; // histories they open
    std::vector<TStatistics::TBlock> stats;
    std::vector<TBlockSums> entries;
    std::vector<std::vector<T2DProbDistrib::THit>> maps;
    bool failed = false;

    void Clear() {
        skipped = nonFinite = news = histories = 0;
        for (auto& s : stats) s.Clear();
        for (auto& e : entries) e.Clear();
        for (auto& m : maps) m.clear();
    }
};

} // namespace

void TAnalysis::DoAnalyze() {
    const int64_t N = ParticlesToRead();
    Process.MaxSize = N;
    Process.Progress = 0;
    Process.Aborted = false;
    Process.Stoped = false;
    Process.ErrorMsg.clear();
    SkippedRecords = 0;
    NonFiniteRecords = 0;
    nShower = 0;

    bool ok = PSF != nullptr && PSF->Error >= 0;
    for (auto& s : Statistics) s->InitProcessing();
    // Comes before plan.Build, which copies R12 and R22 out of the set-ups.
    for (auto& s : StatSetups) s.Prepare();
    for (auto& d : Prob1D)
        if (ok && !d->InitProcessing()) ok = false;
    for (auto& d : Prob2D)
        if (ok && !d->InitProcessing()) ok = false;

    const size_t nS = Statistics.size(), nE = Prob1D.size() / 3, nM = Prob2D.size() / 3;
    const int32_t threads = AnalysisThreads > 0 ? AnalysisThreads : DefaultAnalysisThreads();
    // Each block of records is summed up on the thread that decoded it; the
    // blocks' sums are added here in file order. The blocks are the same for
    // any number of threads, so are the results.
    std::vector<TBlockWork> work;
    TFilterPlan plan;
    std::vector<size_t> sequential; // entries that depend on the particles counted before
    bool phi = false;
    if (ok) {
        for (const auto& s : StatSetups) phi = phi || NeedsAzimuth(s);
        for (const auto& d : Prob1D) phi = phi || NeedsAzimuth(d->dSetup);
        for (const auto& d : Prob2D) phi = phi || NeedsAzimuth(d->dSetup);
        std::vector<TTarget> targets;
        for (size_t i = 0; i < nS; ++i) targets.push_back({&StatSetups[i], 0, static_cast<int32_t>(i)});
        for (size_t e = 0; e < nE; ++e) {
            // The first distribution of an entry answers for all three. Sequential entries stay
            // out of the plan and are fed in consume.
            if (Prob1D[3 * e]->SequentialOnly()) sequential.push_back(e);
            else targets.push_back({&Prob1D[3 * e]->dSetup, 1, static_cast<int32_t>(e)});
        }
        for (size_t e = 0; e < nM; ++e) targets.push_back({&Prob2D[3 * e]->dSetup, 2, static_cast<int32_t>(e)});
        for (TTarget& t : targets) {
            t.thetaFirst = t.setup->FiltAngle;
            t.thetaAfter = t.kind == 1 && t.setup->bType == btAngle;
        }
        try {
            plan.Build(targets);
            work.resize(static_cast<size_t>(TIAEAPhaseSpace::DecodeSlots(threads)));
            for (TBlockWork& w : work) {
                w.stats.resize(nS);
                w.entries.resize(Prob1D.size());
                for (size_t d = 0; d < Prob1D.size(); ++d) w.entries[d].Init(Prob1D[d]->MaxCount);
                w.maps.resize(Prob2D.size());
            }
        } catch (...) {
            ok = false;
        }
    }
    if (!ok) {
        Process.Aborted = true;
        Process.ErrorMsg = "Not enough memory to process the phase space";
    }

    if (ok) {
        TParallelDecode d;
        d.threads = threads;
        d.maxRecords = N;
        d.blockRecords = kAnalysisBlock;
        // Runs on the thread that decoded the block and collects everything in the work of its
        // slot; the distributions, shared by the threads, receive the sums only in consume.
        d.prepare = [&](const TDecodedBlock& b) {
            TBlockWork& w = work[static_cast<size_t>(b.slot)];
            try {
                w.Clear();
                // tag numbers the histories within the block. Records before the first new-history
                // mark carry 0, as they continue a history opened earlier; those after the second
                // mark carry 2. histories can grow faster than tag, since a mark adds histInc: one
                // mark with histInc 5 gives news 1 and histories 5.
                int64_t tag = 0, skipped = 0, nonFinite = 0, histories = 0;
                for (const TParticle& P : b.particles) {
                    if (P.kPar < 0) {
                        ++skipped;
                        continue;
                    }
                    if (P.newShower) {
                        ++tag;
                        histories += P.histInc;
                    }
                    // Its history counts; its values do not.
                    if (!FiniteRecord(P)) {
                        ++nonFinite;
                        continue;
                    }
                    // kPar picks the distribution in a group of three: entry 2 with kPar 1 goes to
                    // element 7.
                    const size_t k = static_cast<size_t>(P.kPar);
                    // The false leaves the polar angle out; ForEach fills it in when a target
                    // reads it.
                    TParticleGeo g = TParticleGeo::From(P, phi, false);
                    plan.ForEach(P, g, [&](const TTarget& t) {
                        const size_t i = static_cast<size_t>(t.index);
                        if (t.kind == 0) w.stats[i].Add(P, tag);
                        else if (t.kind == 1) Prob1D[3 * i + k]->AddToBlock(P, P.nHist, g, w.entries[3 * i + k]);
                        else if (T2DProbDistrib::THit h; Prob2D[3 * i + k]->Locate(P, h))
                            w.maps[3 * i + k].push_back(h);
                    });
                }
                w.news = tag;
                w.skipped = skipped;
                w.nonFinite = nonFinite;
                w.histories = histories;
            } catch (...) {
                // An exception must not leave the worker thread; consume sees the flag and aborts
                // the run.
                w.failed = true;
            }
        };
        int64_t c = 0;
        // Floating-point addition depends on the order of the terms, so the last digits would vary
        // with thread timing if prepare merged its own sums.
        d.consume = [&](const TDecodedBlock& b) {
            TBlockWork& w = work[static_cast<size_t>(b.slot)];
            if (w.failed) {
                Process.ErrorMsg = "Not enough memory to process the phase space";
                Process.Aborted = true;
                return false;
            }
            SkippedRecords += w.skipped;
            NonFiniteRecords += w.nonFinite;
            nShower += static_cast<double>(w.histories);
            for (size_t i = 0; i < nS; ++i)
                Statistics[i]->AddBlock(w.stats[i], w.news, static_cast<double>(w.histories));
            for (size_t i = 0; i < Prob1D.size(); ++i)
                if (!w.entries[i].Entries.empty() || w.entries[i].nPart > 0) Prob1D[i]->MergeBlock(w.entries[i]);
            for (size_t i = 0; i < Prob2D.size(); ++i) Prob2D[i]->ApplyHits(w.maps[i]);
            // These entries need the particles in file order, which the threads do not keep, so
            // the block is walked again here with the same records left out.
            for (const TParticle& P : b.particles) {
                if (sequential.empty()) break;
                if (P.kPar < 0 || !FiniteRecord(P)) continue;
                const TParticleGeo g = TParticleGeo::From(P, phi);
                for (size_t e : sequential)
                    if (phasespace::PassFilters(Prob1D[3 * e]->dSetup, g))
                        Prob1D[3 * e + static_cast<size_t>(P.kPar)]->ProcessParticle(P, P.nHist, g);
            }
            c += static_cast<int64_t>(b.particles.size());
            Process.Progress.store(c, std::memory_order_relaxed);
            return !Process.Aborted.load(std::memory_order_relaxed) &&
                   !Process.Stoped.load(std::memory_order_relaxed);
        };
        if (N > 0) PSF->DecodeParallel(d);
    }

    for (auto& s : Statistics) s->EndProcessing(nShower);
    for (auto& d : Prob1D) {
        d->nShower = nShower;
        d->EndProcessing();
    }
    for (auto& d : Prob2D) {
        d->nShower = nShower;
        d->EndProcessing();
    }
    if (!Process.Aborted && !Process.Stoped) Process.Stoped = true;
    Process.Stoped = true;
}

// Widens the range passed in and never narrows it, so the caller sets aMin and aMax first.
void TAnalysis::AbsoluteMinMax(double& aMin, double& aMax) {
    for (auto& d : Prob1D) {
        double lo = 0, hi = 0;
        d->GetMaxMin(lo, hi);
        aMin = std::min(aMin, lo);
        aMax = std::max(aMax, hi);
    }
}

void TAnalysis::Textify(std::vector<std::string>& Lines, const std::string& ProjectId,
                        const std::string& ProjectName) const {
    Lines.push_back("# Project ID  : " + ProjectId);
    Lines.push_back("# Project Name: " + ProjectName);
    if (PSF) PSF->Textify(Lines, false);
}

void TAnalysisEngine::DoProcess() {
    a_.DoAnalyze();
    StopProcess();
}

} // namespace voren::phasespace
