#include "phasespace/IAEAPhaseSpace.h"
#include "support/iaea_generator.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace voren;
namespace gen = vtest::iaea;
namespace fs = std::filesystem;

namespace {

// What a reader must give for a record: E positive, constants applied, W from
// U and V with the type byte's sign (U, V normalised when U² + V² ≥ 1).
struct Expected {
    int kPar;
    float E, X, Y, Z, U, V, W, Wt;
    bool newMark;
};

Expected expectedOf(const gen::Layout& L, const gen::Record& r) {
    const auto val = [&](int i, float stored) {
        return L.isStored(i) ? stored : static_cast<float>(L.constants[i]);
    };
    Expected e{};
    const int t = std::abs(static_cast<int>(r.type));
    e.kPar = t == 1 ? 1 : t == 2 ? 0 : t == 3 ? 2 : -1;
    e.E = std::fabs(r.E);
    e.newMark = std::signbit(r.E);
    e.X = val(0, r.X);
    e.Y = val(1, r.Y);
    e.Z = val(2, r.Z);
    e.U = val(3, r.U);
    e.V = val(4, r.V);
    e.Wt = val(6, r.Wt);
    const float d = e.U * e.U + e.V * e.V;
    if (d < 1.0f) {
        e.W = std::sqrt(1.0f - d);
    } else {
        const float s = std::sqrt(d);
        e.U /= s;
        e.V /= s;
        e.W = 0.0f;
    }
    if (r.type < 0) e.W = -e.W;
    return e;
}

std::unique_ptr<TIAEAPhaseSpace> openPair(const vtest::TempDir& dir, const gen::Layout& L,
                                          const std::vector<gen::Record>& recs, int64_t histories = 1000,
                                          const std::string& name = "ps") {
    gen::HeaderOptions h;
    h.origHistories = histories;
    gen::WritePair(dir.path(), name, L, recs, h);
    auto ps = TIAEAPhaseSpace::Create(dir.path(), name);
    EXPECT_EQ(ps->Error, 0) << ps->ErrorMessage();
    return ps;
}

gen::Record rec(int8_t type, float E, float U = 0, float V = 0) {
    gen::Record r;
    r.type = type;
    r.E = E;
    r.U = U;
    r.V = V;
    return r;
}

gen::Layout noHistoryLayout() {
    gen::Layout L;
    L.extraLongTypes = {2, 0};
    return L;
}

} // namespace

TEST(IAEARecords, DecodesEveryLayout) {
    struct Case {
        const char* name;
        gen::Layout layout;
    };
    std::vector<Case> cases;
    cases.push_back({"all stored, no extras", gen::Layout{}});
    cases.push_back({"linac", gen::Layout::Linac(79.8)});
    {
        gen::Layout l = gen::Layout::Linac(26.7);
        l.extraLongTypes.clear();
        cases.push_back({"limited", l});
    }
    {
        gen::Layout l;
        l.stored = {1, 1, 1, 0, 1, 1, 0};
        l.constants = {0, 0, 0, 0.6f, 0, 1, 0.25};
        l.extraLongTypes = {1};
        cases.push_back({"U and Weight constant", l});
    }
    {
        gen::Layout l;
        l.stored = {0, 0, 0, 0, 0, 0, 0};
        l.constants = {1.5, -2.5, 80, 0.3, -0.4, 1, 2};
        cases.push_back({"everything constant", l});
    }
    {
        gen::Layout l;
        l.extraFloatTypes = {1, 2, 3, 0, 0, 0, 0, 0, 0, 0};
        l.extraLongTypes = {2, 3, 0, 1, 0, 0, 0, 0, 0, 0};
        cases.push_back({"ten and ten extras, history number fourth", l});
    }
    {
        gen::Layout l;
        l.stored[5] = 0;
        l.extraFloatTypes = {0, 0, 0};
        l.extraLongTypes = {2, 1};
        cases.push_back({"W flagged constant, history number second", l});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::TempDir dir;
        gen::GenOptions o;
        o.histories = 3000;
        o.seed = 17;
        const auto recs = gen::Generate(c.layout, o);
        auto ps = openPair(dir, c.layout, recs, 3000);
        ASSERT_EQ(ps->Error, 0);
        const int hi = c.layout.histIndex();
        int64_t incSum = 0, nHistPrev = 1;
        size_t i = 0;
        for (; ps->GetNextParticle(); ++i) {
            ASSERT_LT(i, recs.size());
            const TParticle& p = ps->CurParticle;
            const Expected e = expectedOf(c.layout, recs[i]);
            ASSERT_EQ(p.kPar, e.kPar) << i;
            ASSERT_EQ(p.E, e.E) << i;
            ASSERT_EQ(p.X, e.X) << i;
            ASSERT_EQ(p.Y, e.Y) << i;
            ASSERT_EQ(p.Z, e.Z) << i;
            ASSERT_EQ(p.U, e.U) << i;
            ASSERT_EQ(p.V, e.V) << i;
            ASSERT_EQ(p.W, e.W) << i;
            ASSERT_EQ(p.Wt, e.Wt) << i;
            for (size_t k = 0; k < c.layout.extraFloatTypes.size(); ++k) ASSERT_EQ(p.Ef[k], recs[i].ef[k]);
            if (hi >= 0) {
                for (size_t k = 0; k < c.layout.extraLongTypes.size(); ++k) ASSERT_EQ(p.Ei[k], recs[i].el[k]);
                ASSERT_EQ(p.histInc, recs[i].el[hi]) << i;
                ASSERT_EQ(p.newShower, recs[i].el[hi] > 0) << i;
            } else {
                ASSERT_EQ(p.newShower, e.newMark) << i;
                ASSERT_EQ(p.Ei[0], p.histInc) << i;
                if (!p.newShower) {
                    ASSERT_EQ(p.histInc, 0) << i;
                }
            }
            ASSERT_EQ(p.nHist, nHistPrev + p.histInc) << i;
            nHistPrev = p.nHist;
            incSum += p.histInc;
            const size_t nl = c.layout.extraLongTypes.size();
            ASSERT_EQ(p.OrgMat, static_cast<uint32_t>(nl < 6 ? p.Ei[1] : p.Ei[5]));
        }
        EXPECT_EQ(i, recs.size());
        EXPECT_EQ(ps->Error, psf::ErrIO);
        EXPECT_EQ(ps->partrw, static_cast<double>(recs.size()));
        if (hi >= 0) {
            EXPECT_EQ(incSum, gen::Histories(c.layout, recs));
        } else {
            // Estimated: the increments add up to the histories, short of at most
            // the estimate for the particles after the last new history.
            EXPECT_NEAR(static_cast<double>(incSum), 3000.0, 1.0 + ps->showperpart * o.maxPerHistory);
        }
    }
}

TEST(IAEARecords, TypeSignGivesNegativeW) {
    vtest::TempDir dir;
    const gen::Layout L = noHistoryLayout();
    auto ps = openPair(dir, L, {rec(-1, -1.25f, 0.6f, 0.0f), rec(2, 0.5f, 0.0f, 0.6f)});
    ASSERT_TRUE(ps->GetNextParticle());
    EXPECT_EQ(ps->CurParticle.kPar, 1);
    EXPECT_FLOAT_EQ(ps->CurParticle.W, -0.8f);
    EXPECT_EQ(ps->CurParticle.RawStr(), "1,1.25,1.00,0.00,0.00,0.00,0.60,0.00,-0.80");
    ASSERT_TRUE(ps->GetNextParticle());
    EXPECT_EQ(ps->CurParticle.kPar, 0);
    EXPECT_FLOAT_EQ(ps->CurParticle.W, 0.8f);
}

TEST(IAEARecords, EnergySignMarksNewHistoryIncludingNegativeZero) {
    vtest::TempDir dir;
    const gen::Layout L = noHistoryLayout();
    auto ps = openPair(dir, L, {rec(1, -2.5f), rec(1, 2.5f), rec(3, -0.0f), rec(3, 0.0f)}, 4);
    const bool marks[4] = {true, false, true, false};
    for (bool m : marks) {
        ASSERT_TRUE(ps->GetNextParticle());
        EXPECT_EQ(ps->CurParticle.newShower, m);
        EXPECT_EQ(ps->CurParticle.E, std::fabs(ps->CurParticle.E));
    }
    EXPECT_FLOAT_EQ(ps->CurParticle.E, 0.0f);
    EXPECT_FALSE(std::signbit(ps->CurParticle.E));
}

TEST(IAEARecords, OtherTypesAreSkippedWithoutLosingHistories) {
    vtest::TempDir dir;
    const gen::Layout L = gen::Layout::Linac();
    std::vector<gen::Record> recs = {rec(1, -1), rec(4, -1), rec(2, 1), rec(5, -1), rec(0, -1), rec(3, -2)};
    const int32_t incs[6] = {1, 3, 0, 2, 1, 1};
    for (int i = 0; i < 6; ++i) recs[i].el[0] = incs[i];
    auto ps = openPair(dir, L, recs, 8);
    ASSERT_TRUE(ps->GetNextParticle());
    EXPECT_EQ(ps->CurParticle.nHist, 2);
    EXPECT_FALSE(ps->GetNextParticle());
    EXPECT_EQ(ps->Error, psf::ErrType);
    EXPECT_EQ(ps->partrw, 1);
    // The electron follows the skipped neutron: it carries that neutron's history.
    ASSERT_TRUE(ps->GetNextParticle());
    EXPECT_EQ(ps->CurParticle.kPar, 0);
    EXPECT_EQ(ps->CurParticle.histInc, 3);
    EXPECT_TRUE(ps->CurParticle.newShower);
    EXPECT_EQ(ps->CurParticle.nHist, 5);
    EXPECT_EQ(ps->partrw, 2);
    EXPECT_FALSE(ps->GetNextParticle());
    EXPECT_FALSE(ps->GetNextParticle());
    ASSERT_TRUE(ps->GetNextParticle());
    EXPECT_EQ(ps->CurParticle.histInc, 4);
    EXPECT_EQ(ps->CurParticle.nHist, 9);
    EXPECT_FALSE(ps->GetNextParticle());
    EXPECT_EQ(ps->Error, psf::ErrIO);
}

TEST(IAEARecords, SkippedParticlesAtTheEndStillCountTheirHistories) {
    vtest::TempDir dir;
    const gen::Layout L = gen::Layout::Linac();
    // The last two histories stored only neutrons and protons.
    std::vector<gen::Record> recs = {rec(1, -1), rec(2, -1), rec(4, -1), rec(5, 1), rec(5, -1)};
    const int32_t incs[5] = {1, 2, 3, 0, 1};
    for (int i = 0; i < 5; ++i) recs[i].el[0] = incs[i];
    auto ps = openPair(dir, L, recs, 7);
    int64_t read = 0;
    while (ps->GetNextParticle() || ps->Error == psf::ErrType) read += ps->Error == 0;
    EXPECT_EQ(read, 2);
    EXPECT_EQ(ps->Error, psf::ErrIO);
    EXPECT_EQ(ps->CurParticle.nHist - 1, 7); // every history of the file counted
    // Reading on past the end adds nothing more.
    EXPECT_FALSE(ps->GetNextParticle());
    EXPECT_EQ(ps->CurParticle.nHist - 1, 7);
}

TEST(IAEARecords, ConstantsTakePartInW) {
    vtest::TempDir dir;
    gen::Layout L;
    L.stored = {1, 1, 0, 0, 1, 1, 1};
    L.constants = {0, 0, 79.8, 0.6, 0, 1, 1};
    auto ps = openPair(dir, L, {rec(1, -1, 0.0f, 0.0f), rec(1, 1, 0.0f, 0.8f)});
    EXPECT_EQ(ps->sizeOfParticle, 21);
    ASSERT_TRUE(ps->GetNextParticle());
    EXPECT_FLOAT_EQ(ps->CurParticle.Z, 79.8f);
    EXPECT_FLOAT_EQ(ps->CurParticle.U, 0.6f);
    EXPECT_FLOAT_EQ(ps->CurParticle.W, 0.8f);
    // 0.6² + 0.8² reaches 1: U and V are normalised and W is 0.
    ASSERT_TRUE(ps->GetNextParticle());
    EXPECT_FLOAT_EQ(ps->CurParticle.U * ps->CurParticle.U + ps->CurParticle.V * ps->CurParticle.V, 1.0f);
    EXPECT_EQ(ps->CurParticle.W, 0.0f);
}

TEST(IAEARecords, GrazingDirectionKeepsTheTypeSign) {
    vtest::TempDir dir;
    auto ps = openPair(dir, noHistoryLayout(), {rec(-2, 1, 0.9f, 0.9f)});
    ASSERT_TRUE(ps->GetNextParticle());
    EXPECT_FLOAT_EQ(ps->CurParticle.U, std::sqrt(0.5f));
    EXPECT_FLOAT_EQ(ps->CurParticle.V, std::sqrt(0.5f));
    EXPECT_EQ(ps->CurParticle.W, 0.0f);
    EXPECT_TRUE(std::signbit(ps->CurParticle.W));
}

TEST(IAEARecords, EstimatedHistoryNumbers) {
    vtest::TempDir dir;
    const gen::Layout L = noHistoryLayout();
    {
        // 1000 histories, 400 particles: the first two, both new, get 3 and 6.
        std::vector<gen::Record> recs(400, rec(1, -1));
        auto ps = openPair(dir, L, recs, 1000);
        EXPECT_DOUBLE_EQ(ps->showperpart, 2.5);
        ASSERT_TRUE(ps->GetNextParticle());
        EXPECT_EQ(ps->CurParticle.nHist, 3);
        EXPECT_EQ(ps->CurParticle.Ei[0], 2);
        ASSERT_TRUE(ps->GetNextParticle());
        EXPECT_EQ(ps->CurParticle.nHist, 6);
        EXPECT_EQ(ps->CurParticle.Ei[0], 3);
    }
    struct Case {
        int64_t histories, particles;
    };
    // Every other particle starts a history: the increments still add up.
    for (const Case& c : {Case{1000, 2000}, Case{4000, 2000}, Case{2000, 2000}}) {
        SCOPED_TRACE(c.histories);
        std::vector<gen::Record> recs;
        for (int64_t k = 0; k < c.particles; ++k) recs.push_back(rec(2, k % 2 == 0 ? -1.0f : 1.0f));
        auto ps = openPair(dir, L, recs, c.histories, "alt");
        int64_t sum = 0, newOnes = 0, tag = 0;
        while (ps->GetNextParticle()) {
            const TParticle& p = ps->CurParticle;
            sum += p.histInc;
            newOnes += p.newShower;
            if (!p.newShower) {
                EXPECT_EQ(p.nHist, tag); // the history's particles share its tag
            }
            tag = p.nHist;
        }
        EXPECT_EQ(newOnes, c.particles / 2);
        EXPECT_NEAR(static_cast<double>(sum), static_cast<double>(c.histories),
                    1.0 + c.histories / c.particles);
        EXPECT_GT(sum, 0);
    }
}

TEST(IAEARecords, StoredIncrementsDecideNewHistories) {
    vtest::TempDir dir;
    gen::Layout L;
    L.extraLongTypes = {2, 1}; // LATCH first, the history number second
    std::vector<gen::Record> recs = {rec(1, 1), rec(1, -1), rec(2, -1)};
    recs[0].el = {77, 3};
    recs[1].el = {5, 0};
    recs[2].el = {-1, 2};
    auto ps = openPair(dir, L, recs, 5);
    ASSERT_TRUE(ps->GetNextParticle());
    EXPECT_TRUE(ps->CurParticle.newShower); // E positive, increment 3
    EXPECT_EQ(ps->CurParticle.nHist, 4);
    EXPECT_EQ(ps->CurParticle.Ei[0], 77); // extra longs stay as stored
    EXPECT_EQ(ps->CurParticle.OrgMat, 3u);
    ASSERT_TRUE(ps->GetNextParticle());
    EXPECT_FALSE(ps->CurParticle.newShower); // E negative, increment 0
    EXPECT_EQ(ps->CurParticle.nHist, 4);
    ASSERT_TRUE(ps->GetNextParticle());
    EXPECT_EQ(ps->CurParticle.nHist, 6);
    EXPECT_EQ(ps->CurParticle.Ei[0], -1);
}

TEST(IAEARecords, OriginMaterialFromTheSixthLongWhenSixOrMore) {
    vtest::TempDir dir;
    gen::Layout L;
    L.extraLongTypes = {1, 0, 0, 0, 0, 0};
    std::vector<gen::Record> recs = {rec(1, -1)};
    recs[0].el = {1, 11, 12, 13, 14, 15};
    auto ps = openPair(dir, L, recs, 1);
    ASSERT_TRUE(ps->GetNextParticle());
    EXPECT_EQ(ps->CurParticle.OrgMat, 15u);
}

TEST(IAEARecords, ReadingPastTheEndFailsRepeatedly) {
    vtest::TempDir dir;
    auto ps = openPair(dir, gen::Layout::Linac(), {rec(1, -1)}, 1);
    ASSERT_TRUE(ps->GetNextParticle());
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(ps->GetNextParticle());
        EXPECT_EQ(ps->Error, psf::ErrIO);
    }
}

TEST(IAEARecords, TruncatedLastRecordIsNotDecoded) {
    vtest::TempDir dir;
    const gen::Layout L = gen::Layout::Linac();
    const std::vector<gen::Record> recs = {rec(1, -1), rec(2, 1), rec(3, 1)};
    gen::WriteFile(dir / "ps.IAEAheader", gen::MakeHeader(L, recs));
    const std::string bytes = gen::Encode(L, recs);
    gen::WriteFile(dir / "ps.IAEAphsp", bytes.substr(0, bytes.size() - 3));
    auto ps = TIAEAPhaseSpace::Create(dir.path(), "ps");
    ASSERT_EQ(ps->Error, 0);
    EXPECT_FALSE(ps->SizeMatches());
    EXPECT_TRUE(ps->GetNextParticle());
    EXPECT_TRUE(ps->GetNextParticle());
    EXPECT_FALSE(ps->GetNextParticle());
    EXPECT_EQ(ps->Error, psf::ErrIO);
}

// Copies a source into a new file the way the import and the merge do.
TEST(IAEAWriter, RoundTripThroughPushTheParticle) {
    vtest::TempDir dir;
    const gen::Layout L = gen::Layout::Linac();
    gen::GenOptions o;
    o.histories = 5000;
    const auto recs = gen::Generate(L, o);
    auto src = openPair(dir, L, recs, 5000, "src");
    auto dst = TIAEAPhaseSpace::CreateNew(dir.path(), "dst", src->sizeOfParticle);
    ASSERT_EQ(dst->Error, 0);
    EXPECT_EQ(dst->Access, TIAEAPhaseSpace::WriteAccess);
    dst->CopyHeader(src->header());
    int64_t n[3] = {0, 0, 0};
    double maxE[3] = {0, 0, 0};
    int64_t histories = 0;
    while (src->GetNextParticle()) {
        const TParticle& p = src->CurParticle;
        ASSERT_TRUE(dst->PushTheParticle(src->partBuf()));
        ++n[p.kPar];
        maxE[p.kPar] = std::max(maxE[p.kPar], static_cast<double>(p.E));
        histories += p.histInc;
    }
    const int64_t total = n[0] + n[1] + n[2];
    ASSERT_EQ(total, static_cast<int64_t>(recs.size()));
    dst->SetCheckSum(static_cast<double>(total * dst->sizeOfParticle));
    dst->SetNHistories(static_cast<double>(histories));
    dst->SetNParticles(static_cast<double>(total));
    dst->SetEPP(static_cast<double>(n[0]), static_cast<double>(n[1]), static_cast<double>(n[2]));
    EXPECT_TRUE(dst->SetMaxEnergy(maxE[0], maxE[1], maxE[2]));
    ASSERT_TRUE(dst->Flush());
    ASSERT_TRUE(dst->SaveHeader());
    EXPECT_EQ(dst->Error, 0);
    // Complete on disk before the writer goes away.
    EXPECT_EQ(vtest::readFile(dir / "dst.IAEAphsp"), vtest::readFile(dir / "src.IAEAphsp"));
    const std::string headerText = vtest::readFile(dir / "dst.IAEAheader");
    EXPECT_NE(headerText.find("$CHECKSUM:\r\n"), std::string::npos);
    dst.reset();

    auto back = TIAEAPhaseSpace::Create(dir.path(), "dst");
    ASSERT_EQ(back->Error, 0) << back->ErrorMessage();
    EXPECT_TRUE(back->SizeMatches()) << back->SizeWarning();
    EXPECT_EQ(back->SrcParticles, histories);
    EXPECT_EQ(back->Particles.Electrons, n[0]);
    EXPECT_EQ(back->Particles.Photons, n[1]);
    EXPECT_EQ(back->Particles.Positrons, n[2]);
    EXPECT_DOUBLE_EQ(back->headerInfo.checksum, static_cast<double>(total * 29));
    EXPECT_NEAR(back->headerInfo.maxe[0], maxE[0], 5e-4);
    EXPECT_NEAR(back->headerInfo.maxe[1], maxE[1], 5e-4);
    EXPECT_NEAR(back->headerInfo.maxe[2], maxE[2], 5e-4);
    src = TIAEAPhaseSpace::Create(dir.path(), "src");
    while (src->GetNextParticle()) {
        ASSERT_TRUE(back->GetNextParticle());
        ASSERT_EQ(std::memcmp(&back->CurParticle, &src->CurParticle, offsetof(TParticle, Ef)), 0);
        ASSERT_EQ(back->CurParticle.Ei, src->CurParticle.Ei);
    }
    EXPECT_FALSE(back->GetNextParticle());
}

TEST(IAEAWriter, MoreRecordsThanTheCacheHoldsAreAllWrittenInOrder) {
    vtest::TempDir dir;
    const int32_t size = 25;
    const int64_t count = psf::CacheBytes / size + 1234;
    {
        auto w = TIAEAPhaseSpace::CreateNew(dir.path(), "big", size);
        ASSERT_EQ(w->Error, 0);
        MemBuffer buf(size);
        for (int64_t i = 0; i < count; ++i) {
            const uint32_t v = static_cast<uint32_t>(i);
            std::memcpy(buf.bpter() + 1, &v, 4);
            std::memcpy(buf.bpter() + 21, &v, 4);
            ASSERT_TRUE(w->PushTheParticle(&buf));
        }
        ASSERT_TRUE(w->Flush());
    }
    const std::string bytes = vtest::readFile(dir / "big.IAEAphsp");
    ASSERT_EQ(static_cast<int64_t>(bytes.size()), count * size);
    for (int64_t i = 0; i < count; i += 997) {
        uint32_t a, b;
        std::memcpy(&a, bytes.data() + i * size + 1, 4);
        std::memcpy(&b, bytes.data() + i * size + 21, 4);
        ASSERT_EQ(a, static_cast<uint32_t>(i));
        ASSERT_EQ(b, static_cast<uint32_t>(i));
    }
}

TEST(IAEAWriter, RawBlocksCopyWholeRecords) {
    vtest::TempDir dir;
    const gen::Layout L = gen::Layout::Linac();
    gen::GenOptions o;
    o.histories = 20000;
    const auto recs = gen::Generate(L, o);
    auto src = openPair(dir, L, recs, 20000, "src");
    // One particle first: raw reads go on after it.
    ASSERT_TRUE(src->GetNextParticle());
    auto dst = TIAEAPhaseSpace::CreateNew(dir.path(), "dst", src->sizeOfParticle);
    ASSERT_TRUE(dst->PushTheParticle(src->partBuf()));
    std::vector<uint8_t> block(29 * 1000 + 17);
    int64_t got = 0, n;
    while ((n = src->ReadRecords(block)) > 0) {
        got += n;
        ASSERT_TRUE(dst->WriteRecords(std::span<const uint8_t>(block.data(), static_cast<size_t>(n) * 29)));
    }
    EXPECT_EQ(got + 1, static_cast<int64_t>(recs.size()));
    EXPECT_EQ(src->Error, 0);
    EXPECT_EQ(src->partrw, 1);
    ASSERT_TRUE(dst->Flush());
    EXPECT_EQ(vtest::readFile(dir / "dst.IAEAphsp"), vtest::readFile(dir / "src.IAEAphsp"));
    EXPECT_FALSE(dst->WriteRecords(std::span<const uint8_t>(block.data(), 30)));
    EXPECT_EQ(dst->Error, psf::ErrIO);
}

TEST(IAEAWriter, RawReadDropsAPartialLastRecord) {
    vtest::TempDir dir;
    const gen::Layout L = gen::Layout::Linac();
    gen::GenOptions o;
    const auto recs = gen::Generate(L, o);
    gen::WriteFile(dir / "ps.IAEAheader", gen::MakeHeader(L, recs));
    const std::string bytes = gen::Encode(L, recs);
    gen::WriteFile(dir / "ps.IAEAphsp", bytes.substr(0, bytes.size() - 5));
    auto ps = TIAEAPhaseSpace::Create(dir.path(), "ps");
    std::vector<uint8_t> block(bytes.size());
    EXPECT_EQ(ps->ReadRecords(block), static_cast<int64_t>(recs.size()) - 1);
    EXPECT_EQ(ps->Error, psf::ErrIO);
    EXPECT_EQ(std::memcmp(block.data(), bytes.data(), (recs.size() - 1) * 29), 0);
}

TEST(IAEAWriter, FailuresAreReported) {
    vtest::TempDir dir;
    for (int32_t bad : {0, -29, 4, 200}) {
        auto w = TIAEAPhaseSpace::CreateNew(dir.path(), "bad", bad);
        EXPECT_EQ(w->Error, psf::ErrMemory) << bad;
        EXPECT_EQ(w->pCache(), nullptr);
        MemBuffer buf(29);
        EXPECT_FALSE(w->PushTheParticle(&buf));
        EXPECT_FALSE(w->Flush());
    }
    {
        auto w = TIAEAPhaseSpace::CreateNew(dir / "no" / "folder", "x", 29);
        EXPECT_EQ(w->Error, psf::ErrMemory);
    }
    {
        auto w = TIAEAPhaseSpace::CreateNew(dir.path(), "short", 29);
        MemBuffer small(10);
        EXPECT_FALSE(w->PushTheParticle(&small));
        EXPECT_EQ(w->Error, psf::ErrIO);
        EXPECT_FALSE(w->SaveHeader()); // no header copied
        EXPECT_EQ(w->Error, psf::ErrOpen);
    }
    // A full disk: the records cannot reach the file, and Flush says so.
    fs::create_symlink("/dev/full", dir / "full.IAEAphsp");
    testing::internal::CaptureStderr();
    {
        auto w = TIAEAPhaseSpace::CreateNew(dir.path(), "full", 29);
        ASSERT_EQ(w->Error, 0);
        MemBuffer buf(29);
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(w->PushTheParticle(&buf));
        EXPECT_FALSE(w->Flush());
        EXPECT_EQ(w->Error, psf::ErrIO);
    }
    testing::internal::GetCapturedStderr();
}

TEST(IAEAWriter, CopyRecordsFromSplitsAtHistoryBoundaries) {
    vtest::TempDir dir;
    const gen::Layout L = gen::Layout::Linac();
    gen::GenOptions o;
    o.histories = 30000;
    const auto recs = gen::Generate(L, o);
    auto src = openPair(dir, L, recs, 30000, "src");
    // Scan the increments in place and cut into two parts at a history start.
    std::vector<uint8_t> block(29 * 4096);
    const int32_t inc = src->Layout().histInc;
    ASSERT_GE(inc, 0);
    int64_t cut = -1, pos = 0, n;
    while (cut < 0 && (n = src->ReadRecords(block)) > 0) {
        for (int64_t i = 0; i < n; ++i) {
            int32_t v;
            std::memcpy(&v, block.data() + i * 29 + inc, 4);
            if (pos + i >= static_cast<int64_t>(recs.size()) / 2 && v > 0) {
                cut = pos + i;
                break;
            }
        }
        pos += n;
    }
    ASSERT_GT(cut, 0);
    EXPECT_EQ(src->RecordsRead(), pos);
    const int64_t total = static_cast<int64_t>(recs.size());
    for (int part = 0; part < 2; ++part) {
        auto w = TIAEAPhaseSpace::CreateNew(dir.path(), "part" + std::to_string(part), 29);
        const int64_t first = part == 0 ? 0 : cut, count = part == 0 ? cut : total - cut;
        ASSERT_TRUE(w->CopyRecordsFrom(*src, first, count));
        ASSERT_TRUE(w->Flush());
    }
    const std::string all = vtest::readFile(dir / "src.IAEAphsp");
    EXPECT_EQ(vtest::readFile(dir / "part0.IAEAphsp") + vtest::readFile(dir / "part1.IAEAphsp"), all);
    EXPECT_EQ(src->RecordsRead(), pos); // the reader goes on where it was
    auto bad = TIAEAPhaseSpace::CreateNew(dir.path(), "bad", 25);
    EXPECT_FALSE(bad->CopyRecordsFrom(*src, 0, 1));
    EXPECT_EQ(bad->Error, psf::ErrIO);
    auto past = TIAEAPhaseSpace::CreateNew(dir.path(), "past", 29);
    EXPECT_FALSE(past->CopyRecordsFrom(*src, total - 1, 2));
}

// Blocks appended straight to the file follow the records the window still
// held, in order, whatever their size (here larger than one write); a block
// of a partial record, or one the disk refuses, is not appended.
TEST(IAEAWriter, AppendRecordsFollowsTheWindow) {
    vtest::TempDir dir;
    std::string want;
    {
        auto w = TIAEAPhaseSpace::CreateNew(dir.path(), "out", 29);
        ASSERT_EQ(w->Error, 0);
        std::vector<uint8_t> record(29);
        for (int i = 0; i < 10; ++i) {
            for (int b = 0; b < 29; ++b) record[size_t(b)] = uint8_t(i * 29 + b);
            ASSERT_TRUE(w->PushTheParticle(record.data()));
            want.append(reinterpret_cast<const char*>(record.data()), 29);
        }
        // 2.6 MB of bytes without a period, so that a piece written from the wrong place shows.
        std::vector<uint8_t> block(size_t(29) * 90000);
        std::mt19937 rng(5);
        for (uint8_t& b : block) b = uint8_t(rng());
        ASSERT_TRUE(w->AppendRecords(block));
        want.append(reinterpret_cast<const char*>(block.data()), block.size());
        ASSERT_TRUE(w->PushTheParticle(record.data()));
        want.append(reinterpret_cast<const char*>(record.data()), 29);
        EXPECT_FALSE(w->AppendRecords(std::span<const uint8_t>(block.data(), 30)));
        EXPECT_EQ(w->Error, psf::ErrIO);
        ASSERT_TRUE(w->Flush());
    }
    EXPECT_TRUE(vtest::readFile(dir / "out.IAEAphsp") == want);
    fs::create_symlink("/dev/full", dir / "full.IAEAphsp");
    testing::internal::CaptureStderr();
    {
        auto w = TIAEAPhaseSpace::CreateNew(dir.path(), "full", 29);
        ASSERT_EQ(w->Error, 0);
        std::vector<uint8_t> block(29 * 100);
        EXPECT_FALSE(w->AppendRecords(block));
        EXPECT_EQ(w->Error, psf::ErrIO);
    }
    testing::internal::GetCapturedStderr();
}

namespace {

// Every record as GetNextParticle gives it (a record skipped for its type as
// kPar -1 with the history number so far), and the history number at the end.
std::vector<TParticle> oneByOne(TIAEAPhaseSpace& ps, int64_t& endHist) {
    std::vector<TParticle> out;
    for (;;) {
        if (ps.GetNextParticle()) {
            out.push_back(ps.CurParticle);
        } else if (ps.Error == psf::ErrType) {
            TParticle p;
            p.kPar = -1;
            p.nHist = ps.CurParticle.nHist;
            out.push_back(p);
        } else {
            break;
        }
    }
    endHist = ps.CurParticle.nHist;
    return out;
}

} // namespace

namespace {

struct BlockCase {
    const char* name;
    gen::Layout layout;
    int64_t histories;
    double otherTypes;
    size_t block;
};

// The layouts the block decoders are checked over.
std::vector<BlockCase> blockCases() {
    std::vector<BlockCase> cases;
    // Over 16 MB of records: the blocks cross many of the reader's windows.
    cases.push_back({"linac, several windows", gen::Layout::Linac(79.8), 420000, 0.0, 4096});
    cases.push_back({"linac with skipped types, odd blocks", gen::Layout::Linac(), 20000, 0.1, 7});
    cases.push_back({"no history number (estimated), skipped types", noHistoryLayout(), 20000, 0.1, 1000});
    // The shapes the block decoder has loops of their own for: every field
    // stored or Z constant, with none, one or two extra longs.
    {
        gen::Layout l = gen::Layout::Linac(79.8);
        l.extraLongTypes = {1, 2};
        cases.push_back({"Z constant, history number and LATCH", l, 20000, 0.05, 1000});
        l.extraLongTypes = {2};
        cases.push_back({"Z constant, LATCH only (estimated)", l, 20000, 0.05, 999});
        l.extraLongTypes = {3, 2};
        cases.push_back({"Z constant, two longs without history number", l, 20000, 0.05, 1001});
        l.extraLongTypes = {};
        cases.push_back({"Z constant, no extras", l, 20000, 0.05, 640});
    }
    {
        gen::Layout l;
        l.extraLongTypes = {1};
        cases.push_back({"all stored, history number", l, 20000, 0.05, 1000});
        l.extraLongTypes = {2, 1};
        cases.push_back({"all stored, LATCH and history number", l, 20000, 0.05, 1000});
        l.extraLongTypes = {2};
        cases.push_back({"all stored, LATCH only (estimated)", l, 20000, 0.05, 1000});
        l.extraLongTypes = {};
        cases.push_back({"all stored, no extras", l, 20000, 0.05, 1000});
    }
    {
        gen::Layout l;
        l.stored = {1, 1, 1, 0, 1, 1, 0};
        l.constants = {0, 0, 0, 0.6f, 0, 1, 0.25};
        l.extraLongTypes = {1};
        cases.push_back({"U and Weight constant, one record a block", l, 3000, 0.05, 1});
    }
    {
        gen::Layout l;
        l.extraFloatTypes = {1, 2, 3, 0, 0, 0, 0, 0, 0, 0};
        l.extraLongTypes = {2, 3, 0, 1, 0, 0, 0, 0, 0, 0};
        cases.push_back({"ten and ten extras, several windows", l, 120000, 0.02, 65536});
    }
    {
        gen::Layout l;
        l.stored = {0, 0, 0, 0, 0, 0, 0};
        l.constants = {1.5, -2.5, 80, 0.3, -0.4, 1, 2};
        cases.push_back({"everything constant", l, 5000, 0.1, 333});
    }
    return cases;
}

// Everything a decoded record gives (a skipped record: its type and history number).
void expectSameParticle(const TParticle& a, const TParticle& b, const gen::Layout& L, size_t i) {
    ASSERT_EQ(b.kPar, a.kPar) << i;
    ASSERT_EQ(b.nHist, a.nHist) << i;
    if (a.kPar < 0) return;
    ASSERT_EQ(b.E, a.E) << i;
    ASSERT_EQ(b.X, a.X) << i;
    ASSERT_EQ(b.Y, a.Y) << i;
    ASSERT_EQ(b.Z, a.Z) << i;
    ASSERT_EQ(b.U, a.U) << i;
    ASSERT_EQ(b.V, a.V) << i;
    ASSERT_EQ(b.W, a.W) << i;
    ASSERT_EQ(b.Wt, a.Wt) << i;
    ASSERT_EQ(b.newShower, a.newShower) << i;
    ASSERT_EQ(b.histInc, a.histInc) << i;
    ASSERT_EQ(b.OrgMat, a.OrgMat) << i;
    for (size_t e = 0; e < L.extraFloatTypes.size(); ++e) ASSERT_EQ(b.Ef[e], a.Ef[e]) << i;
    for (size_t e = 0; e < L.extraLongTypes.size(); ++e) ASSERT_EQ(b.Ei[e], a.Ei[e]) << i;
}

} // namespace

TEST(IAEARecords, BlockDecodingGivesWhatOneByOneGives) {
    for (const BlockCase& c : blockCases()) {
        SCOPED_TRACE(c.name);
        vtest::TempDir dir;
        gen::GenOptions o;
        o.histories = c.histories;
        o.seed = 23;
        o.otherTypes = c.otherTypes;
        const auto recs = gen::Generate(c.layout, o);
        int64_t wantEnd = 0;
        std::vector<TParticle> want;
        {
            auto ps = openPair(dir, c.layout, recs, c.histories);
            ASSERT_EQ(ps->Error, 0);
            want = oneByOne(*ps, wantEnd);
        }
        ASSERT_EQ(want.size(), recs.size());
        auto ps = TIAEAPhaseSpace::Create(dir.path(), "ps");
        ASSERT_EQ(ps->Error, 0);
        std::vector<TParticle> block(c.block);
        size_t i = 0;
        for (int64_t n; (n = ps->GetNextParticles(block)) > 0;) {
            ASSERT_LE(n, static_cast<int64_t>(block.size()));
            for (int64_t k = 0; k < n; ++k, ++i) {
                ASSERT_LT(i, want.size());
                ASSERT_NO_FATAL_FAILURE(
                    expectSameParticle(want[i], block[static_cast<size_t>(k)], c.layout, i));
            }
        }
        EXPECT_EQ(i, want.size());
        EXPECT_EQ(ps->Error, psf::ErrIO);
        EXPECT_EQ(ps->CurParticle.nHist, wantEnd) << "histories of skipped records at the end count too";
        EXPECT_EQ(ps->RecordsRead(), static_cast<int64_t>(recs.size()));
        EXPECT_EQ(ps->GetNextParticles(block), 0);
    }
}

TEST(IAEARecords, ParallelDecodingGivesWhatTheBlockReaderGives) {
    for (const BlockCase& c : blockCases()) {
        SCOPED_TRACE(c.name);
        vtest::TempDir dir;
        gen::GenOptions o;
        o.histories = c.histories;
        o.seed = 29;
        o.otherTypes = c.otherTypes;
        const auto recs = gen::Generate(c.layout, o);
        int64_t wantEnd = 0;
        std::vector<TParticle> want;
        {
            auto ps = openPair(dir, c.layout, recs, c.histories);
            ASSERT_EQ(ps->Error, 0);
            want = oneByOne(*ps, wantEnd);
        }
        ASSERT_EQ(want.size(), recs.size());
        const int64_t total = static_cast<int64_t>(recs.size());
        // Whole file; from a record read one by one; up to a limit; stopped by
        // the consumer after two blocks, the rest read by the block reader.
        struct Run {
            int32_t threads;
            int64_t skipFirst;
            int64_t maxRecords;
            int64_t stopAfterBlocks;
            bool numberAfterDecoding = false;
        };
        const int32_t blockRecords = static_cast<int32_t>(std::max<size_t>(c.block, 100));
        const std::vector<Run> runs = {{1, 0, -1, -1},        {2, 0, -1, -1},       {3, 1, -1, -1},
                                       {8, 0, total / 3, -1}, {5, 17, -1, 2},       {16, 0, -1, -1},
                                       {4, 0, total + 5, -1}, {3, 7, -1, -1, true}, {6, 0, -1, 3, true},
                                       {0, 0, -1, -1}};
        for (const Run& run : runs) {
            SCOPED_TRACE(::testing::Message()
                         << run.threads << " threads, from " << run.skipFirst << ", at most "
                         << run.maxRecords << ", stop after " << run.stopAfterBlocks
                         << (run.numberAfterDecoding ? ", numbered after decoding" : ""));
            auto ps = TIAEAPhaseSpace::Create(dir.path(), "ps");
            ASSERT_EQ(ps->Error, 0);
            size_t i = 0;
            for (; i < static_cast<size_t>(run.skipFirst); ++i) {
                if (!ps->GetNextParticle()) {
                    ASSERT_EQ(ps->Error, psf::ErrType);
                }
            }
            TParallelDecode d;
            d.threads = run.threads;
            d.maxRecords = run.maxRecords;
            d.blockRecords = blockRecords;
            d.numberAfterDecoding = run.numberAfterDecoding;
            const int32_t slots = TIAEAPhaseSpace::DecodeSlots(run.threads);
            std::vector<int64_t> prepared(static_cast<size_t>(slots), -1);
            std::atomic<int64_t> preparedCount{0};
            d.prepare = [&](const TDecodedBlock& b) {
                // Each slot holds one block at a time.
                prepared[static_cast<size_t>(b.slot)] = b.index;
                preparedCount.fetch_add(1);
            };
            int64_t blocks = 0;
            d.consume = [&](const TDecodedBlock& b) {
                EXPECT_EQ(b.index, blocks);
                EXPECT_LT(b.slot, slots);
                EXPECT_EQ(prepared[static_cast<size_t>(b.slot)], b.index);
                EXPECT_EQ(b.first, static_cast<int64_t>(i));
                for (const TParticle& p : b.particles) {
                    if (i >= want.size()) {
                        ADD_FAILURE() << "more records than the file holds";
                        return false;
                    }
                    expectSameParticle(want[i], p, c.layout, i);
                    if (::testing::Test::HasFatalFailure()) return false;
                    ++i;
                }
                ++blocks;
                return blocks != run.stopAfterBlocks;
            };
            const int64_t n = ps->DecodeParallel(d);
            EXPECT_EQ(ps->Error, 0);
            EXPECT_EQ(n, static_cast<int64_t>(i) - run.skipFirst);
            EXPECT_GE(preparedCount.load(), blocks);
            int64_t expectN = total - run.skipFirst;
            if (run.maxRecords >= 0) expectN = std::min(expectN, run.maxRecords);
            if (run.stopAfterBlocks > 0)
                expectN = std::min<int64_t>(expectN, run.stopAfterBlocks * blockRecords);
            EXPECT_EQ(n, expectN);
            EXPECT_EQ(ps->RecordsRead(), static_cast<int64_t>(i));
            if (i > 0 && want[i - 1].kPar >= 0) {
                EXPECT_EQ(ps->CurParticle.nHist, want[i - 1].nHist);
            }
            // The reader goes on where the parallel pass stopped, numbered alike.
            std::vector<TParticle> block(333);
            for (int64_t got; (got = ps->GetNextParticles(block)) > 0;)
                for (int64_t k = 0; k < got; ++k, ++i) {
                    ASSERT_LT(i, want.size());
                    ASSERT_NO_FATAL_FAILURE(
                        expectSameParticle(want[i], block[static_cast<size_t>(k)], c.layout, i));
                }
            EXPECT_EQ(i, want.size());
            EXPECT_EQ(ps->CurParticle.nHist, wantEnd);
        }
    }
}
