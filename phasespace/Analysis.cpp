#include "phasespace/Analysis.h"

#include "model/Format.h"

#include <algorithm>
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

int32_t TAnalysis::AddStats(const TSetUp& filters) {
    Statistics.push_back(std::make_unique<TStatistics>());
    StatSetups.push_back(filters);
    return nStats() - 1;
}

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

bool TAnalysis::PassFilters(const TSetUp& st) const {
    return PSF && phasespace::PassFilters(st, TParticleGeo::From(PSF->CurParticle));
}

int64_t TAnalysis::ParticlesToRead() const {
    if (!PSF || PSF->sizeOfParticle <= 0) return 0;
    std::error_code ec;
    const auto size = std::filesystem::file_size(PSF->PhspFileName(), ec);
    int64_t n = ec ? 0 : static_cast<int64_t>(size / static_cast<uintmax_t>(PSF->sizeOfParticle));
    if (iSetup.Partial && iSetup.MaxPart > 0 && static_cast<double>(n) > iSetup.MaxPart) {
        int64_t m = 0;
        if (TruncToInt64(iSetup.MaxPart, m)) n = m;
    }
    return n;
}

int32_t TAnalysis::DefaultAnalysisThreads() {
    // The summing thread is the bottleneck: two decoders keep ahead of it.
    return static_cast<int32_t>(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1u, 3u));
}

void TAnalysis::DoAnalyze() {
    const int64_t N = ParticlesToRead();
    Process.MaxSize = N;
    Process.Progress = 0;
    Process.Aborted = false;
    Process.Stoped = false;
    Process.ErrorMsg.clear();
    SkippedRecords = 0;
    nShower = 0;

    bool ok = PSF != nullptr && PSF->Error >= 0;
    for (auto& s : Statistics) s->InitProcessing();
    for (auto& s : StatSetups) s.Prepare();
    for (auto& d : Prob1D)
        if (ok && !d->InitProcessing()) ok = false;
    for (auto& d : Prob2D)
        if (ok && !d->InitProcessing()) ok = false;
    if (!ok) {
        Process.Aborted = true;
        Process.ErrorMsg = "Not enough memory to process the phase space";
    }

    if (ok) {
        const size_t nS = Statistics.size(), nE = Prob1D.size() / 3, nM = Prob2D.size() / 3;
        bool phi = false;
        for (const auto& s : StatSetups) phi = phi || NeedsAzimuth(s);
        for (const auto& d : Prob1D) phi = phi || NeedsAzimuth(d->dSetup);
        for (const auto& d : Prob2D) phi = phi || NeedsAzimuth(d->dSetup);
        // Records are decoded, and their derived values computed, a block at a
        // time on worker threads; the blocks are summed up here in file order,
        // so the results do not depend on the number of threads.
        const int32_t threads = AnalysisThreads > 0 ? AnalysisThreads : DefaultAnalysisThreads();
        std::vector<std::vector<TParticleGeo>> geo(
            static_cast<size_t>(TIAEAPhaseSpace::DecodeSlots(threads)));
        TParallelDecode d;
        d.threads = threads;
        d.maxRecords = N;
        d.blockRecords = kAnalysisBlock;
        d.prepare = [&](const TDecodedBlock& b) {
            std::vector<TParticleGeo>& g = geo[static_cast<size_t>(b.slot)];
            g.resize(b.particles.size());
            for (size_t i = 0; i < b.particles.size(); ++i)
                if (b.particles[i].kPar >= 0) g[i] = TParticleGeo::From(b.particles[i], phi);
        };
        int64_t c = 0;
        constexpr size_t kAhead = 12;
        d.consume = [&](const TDecodedBlock& b) {
            const std::vector<TParticleGeo>& gs = geo[static_cast<size_t>(b.slot)];
            const size_t n = b.particles.size();
            for (size_t k = 0; k < n; ++k) {
                // The block was written by another thread: its lines are fetched ahead.
                if (k + kAhead < n) {
                    __builtin_prefetch(&b.particles[k + kAhead]);
                    __builtin_prefetch(&gs[k + kAhead]);
                }
                const TParticle& P = b.particles[k];
                Process.Progress.store(++c, std::memory_order_relaxed);
                if (P.kPar < 0) {
                    ++SkippedRecords;
                    continue;
                }
                if (P.newShower) nShower += static_cast<double>(P.histInc);
                const TParticleGeo& g = gs[k];
                for (size_t i = 0; i < nS; ++i)
                    Statistics[i]->ProcessParticle(P, phasespace::PassFilters(StatSetups[i], g));
                for (size_t e = 0; e < nE; ++e)
                    if (phasespace::PassFilters(Prob1D[3 * e]->dSetup, g))
                        Prob1D[3 * e + static_cast<size_t>(P.kPar)]->ProcessParticle(P, P.nHist, g);
                for (size_t e = 0; e < nM; ++e)
                    if (phasespace::PassFilters(Prob2D[3 * e]->dSetup, g))
                        Prob2D[3 * e + static_cast<size_t>(P.kPar)]->ProcessParticle(P, P.nHist);
                if (Process.Aborted.load(std::memory_order_relaxed) ||
                    Process.Stoped.load(std::memory_order_relaxed))
                    return false;
            }
            return true;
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
