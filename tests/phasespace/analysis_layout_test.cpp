// The window's analysis layout and the statistics grids' texts.
#include "model/Format.h"
#include "phasespace/AnalysisLayout.h"
#include "support/iaea_generator.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

using namespace voren;
using namespace voren::phasespace;
namespace gen = vtest::iaea;
namespace fs = std::filesystem;

namespace {

// Makes one record at z = 100. A negative energy marks the first particle of a history, and el[0]
// holds 1 for it and 0 for the ones that follow. The default position (0.5, 0.5) lies at r = 0.71,
// inside the innermost ring of the 5 cm set-ups.
gen::Record particle(int8_t type, float e, float wt, bool newHistory, float x = 0.5f, float y = 0.5f) {
    gen::Record r;
    r.type = type;
    r.E = newHistory ? -e : e;
    r.Wt = wt;
    r.X = x;
    r.Y = y;
    r.Z = 100;
    r.el[0] = newHistory ? 1 : 0;
    return r;
}

// Writes the records as a file pair "ps" in dir and runs a whole analysis on them. The radii have
// to be set before BuildDistributions, which lays out the statistics and entries from them, and
// DoAnalyze then fills that layout. The energy range is fixed with an E2 of 6 instead of being
// found automatically.
std::unique_ptr<TAnalysis> analyse(const vtest::TempDir& dir, const std::vector<gen::Record>& recs,
                                   double R2 = 5, double RBin = 5) {
    const gen::Layout L = gen::Layout::Linac();
    gen::WritePair(dir.path(), "ps", L, recs);
    auto a = TAnalysis::Create(dir.path(), "ps");
    EXPECT_GE(a->PSF->Error, 0);
    a->iSetup.AutoEnergy = false;
    a->iSetup.E2 = 6;
    a->iSetup.R2 = R2;
    a->iSetup.RBin = RBin;
    BuildDistributions(*a);
    a->DoAnalyze();
    return a;
}

} // namespace

TEST(AnalysisLayout, RingCounts) {
    struct Case {
        double R2, RBin;
        int32_t rings;
    } cases[] = {{5, 5, 1}, {7.5, 0.5, 15}, {12, 5, 2}, {4.9, 5, 0}, {5, 0, 0}, {5, -1, 0}, {1e300, 1e-300, 0}};
    // The count is R2 / RBin cut to a whole number: 12 / 5 = 2.4 gives 2 and 4.9 / 5 gives 0.
    // Widths of zero or less give 0, and so does 1e300 / 1e-300, which overflows a double to
    // infinity and has no value as an int32_t.
    for (const Case& c : cases) {
        TSetUp s;
        s.R2 = c.R2;
        s.RBin = c.RBin;
        EXPECT_EQ(RingCount(s), c.rings) << c.R2 << " / " << c.RBin;
    }
}

TEST(AnalysisLayout, EntriesOfTheRings) {
    vtest::TempDir dir;
    // No file named "none" is written: the layout is built from the set-up alone.
    auto a = TAnalysis::Create(dir.path(), "none");
    // A start radius of 3 shows that BuildDistributions puts R1 back to 0, so the rings start at
    // the centre.
    a->iSetup.R1 = 3;
    a->iSetup.R2 = 7.5;
    a->iSetup.RBin = 2.5;
    // The result is the index of the radial entry, which comes after an energy and an angle entry
    // for each ring: 7.5 / 2.5 gives 3 rings, 3 x 2 = 6 entries come first, and there are 7 in
    // all.
    const int32_t rdn = BuildDistributions(*a);
    EXPECT_EQ(a->iSetup.R1, 0);
    EXPECT_EQ(a->nStats(), 3);
    EXPECT_EQ(rdn, 6);
    EXPECT_EQ(a->n1D(), 7);
    EXPECT_EQ(a->n2D(), 2);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(a->StatSetups[static_cast<size_t>(r)].SubRegion, srRing);
        EXPECT_EQ(a->StatSetups[static_cast<size_t>(r)].R1, 2.5 * r);
        EXPECT_EQ(a->StatSetups[static_cast<size_t>(r)].R2, 2.5 * r + 2.5);
        // An entry is three distributions in a row, one for each particle type, so type t of entry
        // e sits at 3 x e + t.
        for (int t = 0; t < 3; ++t) {
            const TSetUp& e = a->Prob1D[static_cast<size_t>(3 * EnergyEntry(r) + t)]->dSetup;
            const TSetUp& g = a->Prob1D[static_cast<size_t>(3 * AngleEntry(r) + t)]->dSetup;
            EXPECT_EQ(e.Title, "Energy Distribution");
            EXPECT_EQ(e.bType, btEnergy);
            EXPECT_EQ(e.kPar, t);
            EXPECT_EQ(g.Title, "Angular Distribution");
            EXPECT_EQ(g.normType, ntCosine);
            EXPECT_EQ(e.SubRegion, srRing);
            EXPECT_EQ(g.R1, 2.5 * r);
        }
    }
    const TSetUp& rad = a->Prob1D[static_cast<size_t>(3 * rdn)]->dSetup;
    EXPECT_EQ(rad.SubRegion, srRadial);
    EXPECT_EQ(rad.mType, mtEnergy);
    EXPECT_EQ(rad.R2, 7.0);
    EXPECT_EQ(a->Prob1D[static_cast<size_t>(3 * rdn)]->MaxCount, 101);
    EXPECT_EQ(a->Prob2D[3 * kParticleMap]->dSetup.Title, "Spatial Distribution");
    EXPECT_EQ(a->Prob2D[3 * kEnergyMap]->dSetup.mType, mtEnergy);
    EXPECT_EQ(a->Prob2D[0]->MaxCountX, 101);
}

TEST(AnalysisLayout, NoRingsGiveOnlyTheRadialEntryAndEmptyGrids) {
    vtest::TempDir dir;
    // R2 = 4 is narrower than one ring of 5, so there are no statistics, yet the history is still
    // counted.
    auto a = analyse(dir, {particle(1, 1, 1, true)}, 4, 5);
    EXPECT_EQ(a->nStats(), 0);
    EXPECT_EQ(a->n1D(), 1);
    EXPECT_EQ(a->nShower, 1);
    // Asking for ring 1 when there is none leaves the cells blank and keeps the column headings.
    const TStatGrids g = FillGrids(*a, 1);
    EXPECT_EQ(g.Histories, "Histories: ");
    EXPECT_EQ(g.Stat[1][1], "");
    EXPECT_EQ(g.Stat[0][6], " Mean energy \r\xC2\xB1 2\xCF\x83 [MeV]");
}

TEST(AnalysisLayout, GridsOfHalfWeights) {
    // Ten photons of weight 0.5 in ten histories, no electrons or positrons.
    std::vector<gen::Record> recs;
    // Five photons of 1 MeV and five of 2 MeV, each opening its own history.
    for (int i = 0; i < 10; ++i) recs.push_back(particle(1, i < 5 ? 1.0f : 2.0f, 0.5f, true));
    vtest::TempDir dir;
    auto a = analyse(dir, recs);
    const TStatGrids g = FillGrids(*a, 1);
    EXPECT_EQ(g.Histories, "Histories: 10");
    EXPECT_EQ(g.Stat[2][0], " Photons");
    EXPECT_EQ(g.Stat[2][1], " 10");
    // Weight per history: 10 x 0.5 / 10.
    EXPECT_EQ(g.Stat[2][2], "0.500000");
    EXPECT_EQ(g.Stat[2][3], " 1.000");
    EXPECT_EQ(g.Stat[2][4], " 2.000");
    EXPECT_EQ(g.Stat[2][5], " 1.000"); // lower edge of the highest bin (the first of two equal ones)
    // The mean is (5 x 1 + 5 x 2) / 10 = 1.5. The squared deviations sum to 10 x 0.25 = 2.5, so
    // the sigma of the mean is sqrt(2.5 / 9 / 10) = 0.167, and the grid shows twice that.
    EXPECT_EQ(g.Stat[2][6], " 1.500 \xC2\xB1  0.333");
    EXPECT_EQ(g.Stat[2][7], "100.000");
    // Rows 1 and 3 are the types without particles: their counts and weights show as zero, and the
    // columns that need at least one particle show a dash.
    for (int row : {1, 3}) {
        EXPECT_EQ(g.Stat[static_cast<size_t>(row)][1], " 0");
        EXPECT_EQ(g.Stat[static_cast<size_t>(row)][2], "0.000000");
        for (int c = 3; c <= 8; ++c) EXPECT_EQ(g.Stat[static_cast<size_t>(row)][static_cast<size_t>(c)], "-");
    }
    // The total row gives the summed weight, 10 x 0.5 = 5, where the rows above give particle
    // counts.
    EXPECT_EQ(g.Stat[4][1], " 5");
    EXPECT_EQ(g.Stat[4][2], "0.500000");
    EXPECT_EQ(g.Stat[4][3], " 0.000"); // types without particles hold 0
    EXPECT_EQ(g.Stat[4][4], " 2.000");
    EXPECT_EQ(g.Stat[4][8], "100.000");
    EXPECT_EQ(g.Weight[1][1], "0.000000");
    EXPECT_EQ(g.Weight[1][2], "0.000000");
    EXPECT_EQ(g.Weight[2][1], "0.500000");
    EXPECT_EQ(g.Weight[2][3], "0.500000");
    EXPECT_EQ(a->Statistics[0]->Stats.Prim.MinWt[0], 1e-30); // written back
    const auto report = StatisticsReport(g);
    ASSERT_GE(report.size(), 6u);
    EXPECT_EQ(report[0], "Histories: 10");
    EXPECT_EQ(report[3], "Photons | 10 | 0.500000 | 1.000 | 2.000 | 1.000 | 1.500 \xC2\xB1  0.333 | 100.000 | 100.000");
}

TEST(AnalysisLayout, GridsWithoutHistoriesAndWithSkippedRecords) {
    vtest::TempDir dir;
    // A neutron, then a photon of weight 0 (no weight in the ring).
    auto a = analyse(dir, {particle(4, 1, 1, true), particle(1, 1, 0, false)});
    EXPECT_EQ(a->SkippedRecords, 1);
    // The neutron is passed over, but the history it opens still counts, so the line reads 1.
    TStatGrids g = FillGrids(*a, 1);
    EXPECT_EQ(g.Histories, "Histories: 1   (1 records of other particle types skipped)");
    EXPECT_EQ(g.Stat[4][1], " 0");
    for (int c = 3; c <= 8; ++c) EXPECT_EQ(g.Stat[4][static_cast<size_t>(c)], "-");
    // Zero histories are set by hand: the weight per history then shows a dash instead of the
    // result of a division by zero.
    a->Statistics[0]->Stats.Prim.shCount = 0;
    g = FillGrids(*a, 1);
    EXPECT_EQ(g.Stat[2][2], "-");
    EXPECT_EQ(g.Stat[4][2], "-");
    // A million is written out in full, without an exponent; the 19 characters take in the blank
    // before the note on skipped records.
    a->Statistics[0]->Stats.Prim.shCount = 1000000;
    EXPECT_EQ(FillGrids(*a, 1).Histories.substr(0, 19), "Histories: 1000000 ");
    EXPECT_EQ(FillGrids(*a, 2).Histories, "Histories: ");
}

// Records whose weight or energy is NaN or infinite are skipped and counted;
// their histories still count, and no statistic or bin becomes NaN. The
// header is that of finite stand-ins; the records get the bad values after.
TEST(AnalysisLayout, NonFiniteRecordsAreSkippedAndCounted) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    constexpr float kE = 2.75f, kW = 0.625f; // stand-ins replaced by `bad`
    const struct {
        const char* what;
        std::vector<gen::Record> recs;
        float badE, badW;
        int64_t nonFinite;
        double histories;
        int32_t photons;
    } cases[] = {
        {"finite", {particle(1, 1, 1, true), particle(1, 2, 1, true)}, kE, kW, 0, 2, 2},
        {"NaN weight", {particle(1, 1, 1, true), particle(1, 2, kW, true), particle(1, 3, 1, false)}, kE, nan, 1, 2, 2},
        {"infinite energy", {particle(1, kE, 1, true), particle(1, 2, 1, true)}, inf, kW, 1, 2, 1},
        {"NaN energy, -inf weight", {particle(1, kE, 1, true), particle(1, 2, kW, false), particle(1, 2, 1, true)},
         nan, -inf, 2, 2, 1},
    };
    // In the NaN weight case, for example, the second record opens history 2 and is dropped, while
    // the third belongs to that history and is kept: 2 histories, 2 photons, 1 record skipped.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vtest::TempDir dir;
        const gen::Layout L = gen::Layout::Linac();
        gen::WritePair(dir.path(), "ps", L, c.recs);
        // The stand-ins (an energy keeps its history sign) become the bad values.
        std::string bytes = vtest::readFile(dir / "ps.IAEAphsp");
        // Swaps the four bytes of one float for those of another throughout the file, so record
        // lengths stay as they are. The search resumes behind the replaced bytes, which lets it
        // end even when both values are equal, as in the finite case.
        const auto replace = [&](float from, float to) {
            std::string f(4, '\0'), t(4, '\0');
            std::memcpy(f.data(), &from, 4);
            std::memcpy(t.data(), &to, 4);
            for (size_t at = bytes.find(f); at != std::string::npos; at = bytes.find(f, at + 4)) bytes.replace(at, 4, t);
        };
        // Both signs are replaced, because the records that open a history hold the energy
        // negated.
        replace(-kE, -c.badE);
        replace(kE, c.badE);
        replace(kW, c.badW);
        vtest::writeFile(dir / "ps.IAEAphsp", bytes);
        auto a = TAnalysis::Create(dir.path(), "ps");
        ASSERT_GE(a->PSF->Error, 0);
        a->iSetup.AutoEnergy = false;
        a->iSetup.E2 = 6;
        a->iSetup.R2 = 5;
        a->iSetup.RBin = 5;
        BuildDistributions(*a);
        a->DoAnalyze();
        EXPECT_EQ(a->NonFiniteRecords, c.nonFinite);
        EXPECT_EQ(a->nShower, c.histories);
        const TSingleStats& S = a->Statistics[0]->Stats.Prim;
        EXPECT_EQ(S.Particles[1], c.photons);
        EXPECT_TRUE(std::isfinite(S.MeanEnergy[1]));
        EXPECT_TRUE(std::isfinite(S.SigMeanE[1]));
        EXPECT_TRUE(std::isfinite(S.tWeight[1]));
        for (const auto& d : a->Prob1D)
            for (double v : d->Values()) EXPECT_TRUE(std::isfinite(v)) << d->dSetup.Title;
        for (const auto& d : a->Prob2D)
            for (int32_t j = 0; j < d->MaxCountY; ++j)
                for (int32_t i = 0; i < d->MaxCountX; ++i) ASSERT_TRUE(std::isfinite(d->GetValueAt(i, j)));
        const TStatGrids g = FillGrids(*a, 1);
        const std::string note = Format("   (%d records with values that are not finite numbers skipped)", {c.nonFinite});
        // The note must be there exactly when records were dropped, so the finite case checks that
        // it is absent.
        EXPECT_EQ(g.Histories.find(note) != std::string::npos, c.nonFinite > 0) << g.Histories;
        for (const auto& row : g.Stat)
            for (const auto& cell : row) EXPECT_EQ(cell.find("NAN"), std::string::npos) << cell;
    }
}

TEST(AnalysisLayout, RingChoosesTheStatistics) {
    // One photon at r = 1 (ring 1), two at r = 6 (ring 2 of 5 cm rings).
    vtest::TempDir dir;
    // The points (6, 0) and (0, 6) both lie at r = 6, between 5 and 10. The third record continues
    // the second one's history.
    auto a = analyse(dir, {particle(1, 1, 1, true, 1, 0), particle(1, 3, 1, true, 6, 0), particle(1, 3, 1, false, 0, 6)},
                     10, 5);
    ASSERT_EQ(a->nStats(), 2);
    EXPECT_EQ(FillGrids(*a, 1).Stat[2][1], " 1");
    EXPECT_EQ(FillGrids(*a, 2).Stat[2][1], " 2");
    EXPECT_EQ(FillGrids(*a, 2).Stat[2][3], " 3.000");
    EXPECT_EQ(FillGrids(*a, 2).Weight[2][1], "1.000000"); // ring 1's weights
}

namespace {

// Every number a run leaves: statistics, entries and maps, bit for bit.
std::vector<double> everyResult(TAnalysis& a) {
    // The order of the values is fixed by the layout, so two runs of one set-up can be compared
    // place by place. Counts go in as doubles, which hold whole numbers exactly up to 2^53.
    std::vector<double> v = {a.nShower, static_cast<double>(a.SkippedRecords),
                             static_cast<double>(a.Process.Progress.load())};
    const auto add3 = [&v](const std::array<double, 3>& x) { v.insert(v.end(), x.begin(), x.end()); };
    for (const auto& s : a.Statistics)
        for (const TSingleStats* t : {&s->Stats.Prim, &s->Stats.Sec, &s->Stats.Total}) {
            for (int32_t n : t->Particles) v.push_back(n);
            for (const auto* x : {&t->MinWt, &t->MaxWt, &t->MeanWt, &t->tWeight, &t->tMeanWt, &t->MinEnergy,
                                  &t->MaxEnergy, &t->tMeanE, &t->MinZ, &t->MaxZ})
                add3(*x);
            // MeanEnergy and SigMeanE have a fourth value, so they do not fit add3, which takes
            // arrays of three.
            v.insert(v.end(), t->MeanEnergy.begin(), t->MeanEnergy.end());
            v.insert(v.end(), t->SigMeanE.begin(), t->SigMeanE.end());
            v.push_back(t->shCount);
        }
    for (const auto& d : a.Prob1D) {
        v.insert(v.end(), d->Values().begin(), d->Values().end());
        v.insert(v.end(), d->Uncertainties().begin(), d->Uncertainties().end());
        v.push_back(d->nPart);
        v.push_back(d->nWPart);
    }
    for (const auto& m : a.Prob2D) {
        for (int64_t x = 0; x < m->MaxCountX; ++x)
            for (int64_t y = 0; y < m->MaxCountY; ++y) {
                v.push_back(m->GetValueAt(x, y));
                v.push_back(m->GetSTUValueAt(x, y));
            }
        v.push_back(m->nPart);
    }
    return v;
}

// Compares bytes instead of values: 0.0 and -0.0 count as different, and a NaN equals another with
// the same bits. The sizes are compared first, or memcmp could read past the shorter vector.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// A few histories, some longer than a block of records, over a few cells and
// bins, so that bins and cells are reached by one history in several blocks.
std::vector<gen::Record> longHistories() {
    std::vector<gen::Record> recs;
    const int32_t B = TAnalysis::kAnalysisBlock;
    // A history of 3 x B + 5 records reaches over at least four blocks, and the odd sizes shift
    // where later histories start within a block. Together they come to 6 x B + 5414 records.
    const int32_t sizes[] = {100, 3 * B + 5, 7, 5000, 1, 2 * B, 1, 1, B - 1, 300};
    // A small generator with a fixed seed, so each run gets the same records. Unsigned arithmetic
    // wraps without undefined behaviour, and the low 8 bits are dropped because they repeat with
    // short periods.
    uint32_t s = 7;
    const auto next = [&s] {
        s = s * 1103515245u + 12345u;
        return (s >> 8) & 0xffffu;
    };
    for (int32_t n : sizes)
        for (int32_t i = 0; i < n; ++i) {
            const auto type = static_cast<int8_t>(1 + next() % 3);
            // Energies run from 0.1 to 5.0 in 50 values. With x from -2 to 2 and y at 0, 2 or 4
            // there are 15 positions, the farthest at r = 4.47.
            const float e = 0.1f + static_cast<float>(next() % 50) * 0.1f;
            const float x = static_cast<float>(next() % 5) - 2.0f, y = static_cast<float>(next() % 3) * 2.0f;
            gen::Record r = particle(type, e, 0.5f + static_cast<float>(next() % 4) * 0.25f, i == 0, x, y);
            r.U = static_cast<float>(next() % 9) * 0.05f;
            r.V = static_cast<float>(next() % 7) * 0.05f;
            recs.push_back(r);
        }
    return recs;
}

} // namespace

TEST(AnalysisLayout, ResultsDoNotDependOnTheDecodingThreads) {
    gen::Layout estimated;
    estimated.extraLongTypes = {2, 0};
    struct Case {
        const char* name;
        gen::Layout layout;
        double otherTypes;
        double maxPart;                // 0: the whole file
        std::vector<gen::Record> recs; // empty: generated
        int64_t cut = 0;               // bytes cut off the end of the particle file
    } cases[] = {{"stored history numbers, skipped types", gen::Layout::Linac(), 0.05, 0, {}},
                 {"estimated history numbers, skipped types", estimated, 0.05, 0, {}},
                 {"the first particles only, ending inside a block", gen::Layout::Linac(), 0.0, 2.5 * TAnalysis::kAnalysisBlock + 57, {}},
                 {"histories longer than a block", gen::Layout::Linac(), 0.0, 0, longHistories()},
                 {"histories longer than a block, estimated numbers", estimated, 0.0, 0, longHistories()},
                 {"a file cut short inside a record", gen::Layout::Linac(), 0.0, 0, {}, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::TempDir dir;
        std::vector<gen::Record> recs = c.recs;
        // Cases without records of their own get generated ones; the fixed seed keeps them the
        // same from run to run.
        if (recs.empty()) {
            gen::GenOptions o;
            o.histories = 60000;
            o.seed = 41;
            o.otherTypes = c.otherTypes;
            recs = gen::Generate(c.layout, o);
        }
        gen::HeaderOptions h;
        h.origHistories = 60000;
        gen::WritePair(dir.path(), "ps", c.layout, recs, h);
        const fs::path phsp = dir.path() / "ps.IAEAphsp";
        // The cut leaves a broken record at the end, while the header, written before it, stays as
        // it was. The whole-number division below drops the broken record from the expected count.
        if (c.cut > 0) fs::resize_file(phsp, fs::file_size(phsp) - static_cast<uintmax_t>(c.cut));
        const int64_t whole = static_cast<int64_t>(fs::file_size(phsp)) / c.layout.recordLength();
        const int64_t want = c.maxPart > 0 ? static_cast<int64_t>(c.maxPart) : whole;
        // With more than two blocks there is work for several threads to share.
        ASSERT_GT(want, int64_t{2} * TAnalysis::kAnalysisBlock);
        ASSERT_NE(want % TAnalysis::kAnalysisBlock, 0); // the last block is not full
        std::vector<double> serial;
        std::vector<std::string> serialReport;
        int32_t serialError = 0;
        // One thread has to come first: its results are kept, and the runs with 2, 3 and 8 threads
        // are compared with them.
        for (int32_t threads : {1, 2, 3, 8}) {
            SCOPED_TRACE(threads);
            auto a = TAnalysis::Create(dir.path(), "ps");
            ASSERT_GE(a->PSF->Error, 0);
            a->AnalysisThreads = threads;
            a->iSetup.R2 = 7.5;
            a->iSetup.RBin = 0.5;
            a->iSetup.Partial = c.maxPart > 0;
            a->iSetup.MaxPart = c.maxPart;
            BuildDistributions(*a);
            a->DoAnalyze();
            EXPECT_FALSE(a->Process.Aborted);
            // Progress counts the records read, the skipped types among them, so it ends at want.
            EXPECT_EQ(a->Process.Progress.load(), want);
            const std::vector<double> got = everyResult(*a);
            std::vector<std::string> report;
            for (int32_t ring = 1; ring <= a->nStats(); ++ring)
                for (const std::string& l : StatisticsReport(FillGrids(*a, ring))) report.push_back(l);
            if (threads == 1) {
                serial = got;
                serialReport = report;
                serialError = a->PSF->Error;
                EXPECT_GT(a->nShower, 0);
                continue;
            }
            EXPECT_TRUE(sameBits(got, serial));
            EXPECT_EQ(report, serialReport);
            EXPECT_EQ(a->PSF->Error, serialError);
        }
    }
}

namespace {

// The record-by-record sums of the same set-ups (every particle in file order
// through ProcessParticle), as the analysis summed before blocks.
struct Reference {
    std::vector<std::unique_ptr<TStatistics>> stats;
    std::vector<std::unique_ptr<TProbDistrib>> d1;
    std::vector<std::unique_ptr<T2DProbDistrib>> d2;
    double nShower = 0;
    int64_t skipped = 0;

    // Copies the entries of an analysis that is laid out but not yet run. dSetup is assigned again
    // after construction so that the copy holds exactly the entry's own set-up, and InitProcessing
    // comes last, before the first particle.
    explicit Reference(const TAnalysis& a) {
        for (size_t i = 0; i < a.Statistics.size(); ++i) stats.push_back(std::make_unique<TStatistics>());
        for (const auto& d : a.Prob1D) {
            d1.push_back(std::make_unique<TProbDistrib>(d->dSetup));
            d1.back()->dSetup = d->dSetup;
            d1.back()->KermaFactor = d->KermaFactor;
            d1.back()->InitProcessing();
        }
        for (const auto& d : a.Prob2D) {
            d2.push_back(std::make_unique<T2DProbDistrib>(d->dSetup));
            d2.back()->dSetup = d->dSetup;
            d2.back()->InitProcessing();
        }
    }
    void run(TAnalysis& a, TIAEAPhaseSpace& psf) {
        std::vector<TParticle> buf(777);
        std::vector<TParticle> all;
        // Reads until GetNextParticles returns 0 or less; a short read adds n particles, not the
        // whole buffer.
        for (int64_t n; (n = psf.GetNextParticles(buf)) > 0;) all.insert(all.end(), buf.begin(), buf.begin() + n);
        for (const TParticle& P : all) {
            if (P.kPar < 0) {
                ++skipped;
                continue;
            }
            // A new shower can stand for several histories, so the sum grows by histInc rather
            // than by 1.
            if (P.newShower) nShower += static_cast<double>(P.histInc);
            const TParticleGeo g = TParticleGeo::From(P);
            // The statistics get each particle that was not skipped, along with the filter's
            // verdict, while the distributions below get just those that pass.
            for (size_t i = 0; i < stats.size(); ++i) stats[i]->ProcessParticle(P, PassFilters(a.StatSetups[i], g));
            // The filter of the first of three distributions decides for its triple, and kPar then
            // picks the one of the particle's type.
            for (size_t e = 0; e < d1.size() / 3; ++e)
                if (PassFilters(d1[3 * e]->dSetup, g)) d1[3 * e + static_cast<size_t>(P.kPar)]->ProcessParticle(P, P.nHist, g);
            for (size_t e = 0; e < d2.size() / 3; ++e)
                if (PassFilters(d2[3 * e]->dSetup, g)) d2[3 * e + static_cast<size_t>(P.kPar)]->ProcessParticle(P, P.nHist);
        }
        // The final nShower is needed here, so these calls have to follow the last particle.
        for (auto& s : stats) s->EndProcessing(nShower);
        for (auto& d : d1) d->nShower = nShower, d->EndProcessing();
        for (auto& d : d2) d->nShower = nShower, d->EndProcessing();
    }
};

// Allows a difference of 1e-12 of the larger magnitude: values near 1000 may differ by 1e-9. The
// added 1e-300 matters just for values that are almost zero.
void expectClose(double a, double b, const std::string& what) {
    EXPECT_LE(std::fabs(a - b), 1e-12 * std::fmax(std::fabs(a), std::fabs(b)) + 1e-300) << what << ": " << a << " " << b;
}

} // namespace

TEST(AnalysisLayout, BlocksAgreeWithTheRecordByRecordSums) {
    // Counts exact, the maps bit for bit, the weighted sums within rounding;
    // one energy entry with more bins than a block reaches is summed sparsely.
    for (bool generated : {true, false}) {
        SCOPED_TRACE(generated);
        vtest::TempDir dir;
        const gen::Layout L = gen::Layout::Linac();
        std::vector<gen::Record> recs = generated ? std::vector<gen::Record>{} : longHistories();
        if (generated) {
            gen::GenOptions o;
            o.histories = 30000;
            o.seed = 5;
            o.otherTypes = 0.05;
            o.maxPerHistory = 9;
            recs = gen::Generate(L, o);
        }
        gen::WritePair(dir.path(), "ps", L, recs);
        auto a = TAnalysis::Create(dir.path(), "ps");
        ASSERT_GE(a->PSF->Error, 0);
        a->AnalysisThreads = 3;
        a->iSetup.R2 = 7.5;
        a->iSetup.RBin = 2.5;
        BuildDistributions(*a);
        // Changed after BuildDistributions, so the fine bins go to the entries added from here on,
        // and the ones already laid out keep theirs.
        a->iSetup.EBin = 0.00005;
        a->iSetup.SubRegion = srAll;
        a->Add1D("Fine energy", btEnergy, mtEnergy, ntDensity);
        ASSERT_GT(a->Prob1D.back()->MaxCount, 65536);
        a->Add1D("Kerma", btSpatial, mtKerma, ntDensity);
        // Add1D appends three distributions, so the last three are those of the Kerma entry; the
        // other entries keep their regions.
        for (int t = 0; t < 3; ++t) a->Prob1D[a->Prob1D.size() - 1 - static_cast<size_t>(t)]->dSetup.SubRegion = srXProfile;
        // Made after the last change to the entries and before DoAnalyze, so both sides start from
        // the same empty layout.
        Reference ref(*a);
        a->DoAnalyze();
        // A second reader starts at the first record; the analysis has used up its own.
        auto psf = TIAEAPhaseSpace::Create(dir.path(), "ps");
        ref.run(*a, *psf);
        EXPECT_EQ(a->nShower, ref.nShower);
        EXPECT_EQ(a->SkippedRecords, ref.skipped);
        for (size_t i = 0; i < ref.stats.size(); ++i) {
            const TSingleStats& p = a->Statistics[i]->Stats.Prim;
            const TSingleStats& q = ref.stats[i]->Stats.Prim;
            EXPECT_EQ(p.Particles, q.Particles);
            EXPECT_EQ(p.MinEnergy, q.MinEnergy);
            EXPECT_EQ(p.MaxEnergy, q.MaxEnergy);
            EXPECT_EQ(p.MinWt, q.MinWt);
            EXPECT_EQ(p.MaxWt, q.MaxWt);
            EXPECT_EQ(p.MinZ, q.MinZ);
            EXPECT_EQ(p.MaxZ, q.MaxZ);
            EXPECT_EQ(p.shCount, q.shCount);
            for (int k = 0; k < 4; ++k) {
                expectClose(p.MeanEnergy[k], q.MeanEnergy[k], "MeanEnergy");
                // A square root of a difference of sums: within rounding of the sums.
                EXPECT_NEAR(p.SigMeanE[k], q.SigMeanE[k], 1e-9 * (q.SigMeanE[k] + q.MeanEnergy[k])) << k;
            }
            for (int k = 0; k < 3; ++k) {
                expectClose(p.tWeight[k], q.tWeight[k], "tWeight");
                expectClose(p.MeanWt[k], q.MeanWt[k], "MeanWt");
            }
        }
        for (size_t d = 0; d < ref.d1.size(); ++d) {
            const TProbDistrib& x = *a->Prob1D[d];
            const TProbDistrib& y = *ref.d1[d];
            ASSERT_EQ(x.MaxCount, y.MaxCount);
            EXPECT_EQ(x.nPart, y.nPart);
            expectClose(x.nWPart, y.nWPart, "nWPart");
            for (int32_t i = 0; i < x.MaxCount; ++i) {
                expectClose(x.GetValueAt(i), y.GetValueAt(i), "value");
                // The uncertainty is a difference of sums: within rounding of the sums.
                EXPECT_NEAR(x.GetSTUValueAt(i), y.GetSTUValueAt(i), 1e-9 * (y.GetSTUValueAt(i) + x.GetValueAt(i)));
            }
        }
        for (size_t d = 0; d < ref.d2.size(); ++d) {
            const T2DProbDistrib& x = *a->Prob2D[d];
            const T2DProbDistrib& y = *ref.d2[d];
            EXPECT_EQ(x.nPart, y.nPart);
            // Exact here, unlike the one-dimensional entries, whose weight sums may differ by
            // rounding.
            EXPECT_EQ(x.nWPart, y.nWPart);
            for (int64_t cy = 0; cy < x.MaxCountY; ++cy)
                for (int64_t cx = 0; cx < x.MaxCountX; ++cx) {
                    EXPECT_EQ(x.GetValueAt(cx, cy), y.GetValueAt(cx, cy));
                    EXPECT_EQ(x.GetSTUValueAt(cx, cy), y.GetSTUValueAt(cx, cy));
                }
        }
    }
}
