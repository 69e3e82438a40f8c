// The analysis driver over generated phase-space files.
#include "phasespace/Analysis.h"
#include "support/iaea_generator.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace voren;
using namespace voren::phasespace;
namespace gen = vtest::iaea;

namespace {

struct Fixture {
    vtest::TempDir dir;
    gen::Layout L = gen::Layout::Linac();
    std::vector<gen::Record> recs;

    explicit Fixture(int64_t histories, double otherTypes = 0.0, uint32_t seed = 3) {
        gen::GenOptions o;
        o.histories = histories;
        o.seed = seed;
        o.otherTypes = otherTypes;
        recs = gen::Generate(L, o);
    }
    std::unique_ptr<TAnalysis> open(const gen::HeaderOptions& h = {}) {
        gen::WritePair(dir.path(), "psf", L, recs, h);
        auto a = TAnalysis::Create(dir.path(), "psf");
        EXPECT_GE(a->PSF->Error, 0);
        return a;
    }
};

// The default layout of the window: one ring with its statistics, energy and angle entries.
void addRing(TAnalysis& a) {
    a.iSetup.SubRegion = srAll;
    a.AddStats();
    a.Add1D("Energy", btEnergy, mtParticle, ntDensity);
    a.Add1D("Angle", btAngle, mtParticle, ntDensity);
}

// An analysis on `threads` threads stopped (or, with `cancel`, cancelled) from
// another thread once it is under way. On a busy machine the whole file can be
// read before the other thread runs: such a run proves nothing, so it is tried
// again.
std::unique_ptr<TAnalysis> InterruptedRun(Fixture& f, int32_t threads, bool cancel) {
    std::unique_ptr<TAnalysis> a;
    for (int attempt = 0; attempt < 8; ++attempt) {
        a = f.open();
        a->AnalysisThreads = threads;
        addRing(*a);
        TAnalysis* run = a.get();
        std::thread interrupter([run, cancel] {
            while (run->Process.Progress.load() < 1000 && !(run->Process.Stoped && run->Process.Progress > 0))
                std::this_thread::yield();
            (cancel ? run->Process.Aborted : run->Process.Stoped) = true;
        });
        a->Process.Stoped = false;
        a->DoAnalyze();
        interrupter.join();
        if (a->Process.Progress.load() < static_cast<int64_t>(f.recs.size())) break;
    }
    return a;
}

} // namespace

TEST(Analysis, StatisticsOfTheWholeFile) {
    Fixture f(2000);
    auto a = f.open();
    addRing(*a);
    a->DoAnalyze();
    EXPECT_TRUE(a->Process.Stoped);
    EXPECT_FALSE(a->Process.Aborted);
    const gen::Tally t = gen::Count(f.recs);
    const TSingleStats& p = a->Statistics[0]->Stats.Prim;
    // Internal order electron, photon, positron; the tally's photons, electrons, positrons.
    EXPECT_EQ(p.Particles[0], t.count[1]);
    EXPECT_EQ(p.Particles[1], t.count[0]);
    EXPECT_EQ(p.Particles[2], t.count[2]);
    EXPECT_EQ(a->nShower, static_cast<double>(gen::Histories(f.L, f.recs)));
    EXPECT_EQ(p.shCount, a->nShower);
    double sw = 0, swe = 0;
    for (const auto& r : f.recs) {
        sw += r.Wt;
        swe += double(r.Wt) * double(std::fabs(r.E));
    }
    EXPECT_NEAR(p.MeanEnergy[3], swe / sw, 1e-9);
    EXPECT_GT(p.SigMeanE[3], 0);
    // Every distribution has the driver's history count; AutoEnergy spans 0 to the maximum.
    for (const auto& d : a->Prob1D) EXPECT_EQ(d->nShower, a->nShower);
    EXPECT_EQ(a->Prob1D[0]->dSetup.E1, 0);
    EXPECT_FLOAT_EQ(static_cast<float>(a->Prob1D[0]->dSetup.E2), a->PSF->MaxEnergy);
    EXPECT_TRUE(a->Warning.empty());
    // The photon spectrum integrates to the photons per history and cm² of the plane.
    double sum = 0;
    const TProbDistrib& ph = *a->Prob1D[1];
    for (int i = 0; i < ph.MaxCount; ++i) sum += ph.GetValueAt(i) * ph.dSetup.EBin;
    // (the particles at the file's maximum fall in the bin past the last one)
    EXPECT_LE(sum * 20.2 * 20.2, double(p.tWeight[1]) / a->nShower + 1e-12);
    EXPECT_NEAR(sum * 20.2 * 20.2, double(p.tWeight[1]) / a->nShower, 1e-3);
}

TEST(Analysis, PartialReadsTheFirstParticles) {
    Fixture f(500);
    const int64_t all = static_cast<int64_t>(f.recs.size());
    for (double maxPart : {10.0, double(all) + 100}) {
        auto a = f.open();
        a->iSetup.Partial = true;
        a->iSetup.MaxPart = maxPart;
        addRing(*a);
        a->DoAnalyze();
        const int64_t want = std::min<int64_t>(all, static_cast<int64_t>(maxPart));
        EXPECT_EQ(a->Process.Progress, want);
        const TSingleStats& p = a->Statistics[0]->Stats.Prim;
        EXPECT_EQ(p.Particles[0] + p.Particles[1] + p.Particles[2], want);
    }
}

TEST(Analysis, OtherTypesAreSkippedAndCounted) {
    Fixture f(1000, 0.1);
    int64_t others = 0;
    for (const auto& r : f.recs) others += std::abs(int(r.type)) > 3;
    ASSERT_GT(others, 0);
    auto a = f.open();
    addRing(*a);
    a->DoAnalyze();
    EXPECT_EQ(a->SkippedRecords, others);
    EXPECT_EQ(a->Process.Progress, static_cast<int64_t>(f.recs.size()));
    const TSingleStats& p = a->Statistics[0]->Stats.Prim;
    EXPECT_EQ(p.Particles[0] + p.Particles[1] + p.Particles[2], static_cast<int64_t>(f.recs.size()) - others);
}

TEST(Analysis, NoMaximumEnergyKeepsTheInterval) {
    Fixture f(100);
    gen::HeaderOptions h;
    h.maxE = std::array<double, 3>{0, 0, 0};
    auto a = f.open(h);
    a->iSetup.E2 = 7;
    addRing(*a);
    EXPECT_EQ(a->Warning, kNoMaxEnergyWarning);
    EXPECT_EQ(a->Prob1D[0]->dSetup.E2, 7);
    a->DoAnalyze();
    EXPECT_FALSE(a->Process.Aborted);
}

TEST(Analysis, StopFromAnotherThreadKeepsAPartialResult) {
    Fixture f(200000);
    for (int32_t threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        const auto a = InterruptedRun(f, threads, false);
        EXPECT_TRUE(a->Process.Stoped);
        EXPECT_FALSE(a->Process.Aborted);
        ASSERT_LT(a->Process.Progress.load(), static_cast<int64_t>(f.recs.size()));
        // The results are those of the records counted, no more.
        int64_t read = 0;
        for (int64_t i = 0; i < a->Process.Progress.load(); ++i) read += f.recs[size_t(i)].el[0];
        EXPECT_EQ(a->nShower, static_cast<double>(read));
        const TSingleStats& p = a->Statistics[0]->Stats.Prim;
        EXPECT_EQ(p.Particles[0] + p.Particles[1] + p.Particles[2], a->Process.Progress.load());
        for (const auto& d : a->Prob1D) EXPECT_EQ(d->nShower, a->nShower);
    }
}

TEST(Analysis, CancelEndsTheRunAsAborted) {
    Fixture f(200000);
    for (int32_t threads : {1, 8}) {
        SCOPED_TRACE(threads);
        const auto a = InterruptedRun(f, threads, true);
        EXPECT_TRUE(a->Process.Aborted);
        EXPECT_TRUE(a->Process.Stoped);
        EXPECT_LT(a->Process.Progress.load(), static_cast<int64_t>(f.recs.size()));
    }
}

TEST(Analysis, MissingFileAndTextHeader) {
    vtest::TempDir dir;
    auto a = TAnalysis::Create(dir.path(), "none");
    EXPECT_LT(a->PSF->Error, 0);
    addRing(*a);
    a->DoAnalyze();
    EXPECT_TRUE(a->Process.Aborted);
    std::vector<std::string> L;
    a->Textify(L, "P1", "Linac");
    ASSERT_GE(L.size(), 2u);
    EXPECT_EQ(L[0], "# Project ID  : P1");
    EXPECT_EQ(L[1], "# Project Name: Linac");
}

TEST(Analysis, MapsShareTheHistoriesAndHoldEveryParticleOfThePlane) {
    Fixture f(1500);
    auto a = f.open();
    addRing(*a);
    a->Add2D("Particle fluence", mtParticle);
    a->Add2D("Energy fluence", mtEnergy);
    ASSERT_EQ(a->n2D(), 2);
    a->DoAnalyze();
    EXPECT_FALSE(a->Process.Aborted);
    const TSingleStats& p = a->Statistics[0]->Stats.Prim;
    for (const auto& m : a->Prob2D) {
        EXPECT_EQ(m->nShower, a->nShower);
        EXPECT_EQ(m->MaxCountX, 101);
        EXPECT_FALSE(m->ProcIsOn);
    }
    // Each particle map integrates to the particles per history of its type.
    for (int k = 0; k < 3; ++k) {
        const T2DProbDistrib& m = *a->Prob2D[k];
        EXPECT_EQ(m.dSetup.kPar, k);
        double sum = 0;
        for (int y = 0; y < m.MaxCountY; ++y)
            for (int x = 0; x < m.MaxCountX; ++x) sum += m.GetValueAt(x, y) * m.dSetup.Bin * m.dSetup.Bin;
        EXPECT_NEAR(sum, double(p.tWeight[k]) / a->nShower, 1e-9 * (1 + sum)) << k;
    }
    EXPECT_EQ(a->Prob2D[4]->dSetup.mType, mtEnergy);
}
