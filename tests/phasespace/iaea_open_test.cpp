// Opening a phase space with its first window deferred: what a reader sees
// must not depend on when that window is read.
#include "model/Format.h"
#include "phasespace/IAEAPhaseSpace.h"
#include "support/iaea_generator.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace voren;
namespace gen = vtest::iaea;
namespace fs = std::filesystem;

namespace {

using Window = TIAEAPhaseSpace::FirstWindow;

void ExpectSameOpen(const TIAEAPhaseSpace& a, const TIAEAPhaseSpace& b) {
    EXPECT_EQ(b.Error, a.Error);
    EXPECT_EQ(b.ErrorMessage(), a.ErrorMessage());
    EXPECT_EQ(b.sizeOfParticle, a.sizeOfParticle);
    EXPECT_EQ(b.okRecFlg, a.okRecFlg);
    EXPECT_EQ(b.dnStored, a.dnStored);
    EXPECT_EQ(b.SrcParticles, a.SrcParticles);
    EXPECT_EQ(b.Particles.tepp, a.Particles.tepp);
    EXPECT_EQ(b.Particles.Photons, a.Particles.Photons);
    EXPECT_EQ(b.SizeMatches(), a.SizeMatches());
    EXPECT_EQ(b.SizeWarning(), a.SizeWarning());
    EXPECT_EQ(b.header(), a.header());
    EXPECT_EQ(b.RecordsRead(), a.RecordsRead());
}

// A record skipped for its type is compared by its history number only.
bool SameParticle(const TParticle& a, const TParticle& b) {
    if (a.kPar < 0 || b.kPar < 0) return a.kPar == b.kPar && a.nHist == b.nHist;
    return a.kPar == b.kPar && a.nHist == b.nHist && a.E == b.E && a.X == b.X && a.Y == b.Y && a.Z == b.Z &&
           a.U == b.U && a.V == b.V && a.W == b.W && a.Wt == b.Wt && a.newShower == b.newShower &&
           a.histInc == b.histInc && a.Ef == b.Ef && a.Ei == b.Ei && a.OrgMat == b.OrgMat;
}

// Every record one by one: the particle or the type error, as decoded.
std::vector<TParticle> OneByOne(TIAEAPhaseSpace& ps) {
    std::vector<TParticle> v;
    for (;;) {
        const bool ok = ps.GetNextParticle();
        if (!ok && ps.Error != psf::ErrType) break;
        if (ok) {
            v.push_back(ps.CurParticle);
        } else {
            TParticle p;
            p.kPar = -1;
            p.nHist = ps.CurParticle.nHist;
            v.push_back(p);
        }
    }
    return v;
}

} // namespace

TEST(IAEAOpen, DeferredFirstWindowGivesTheSameFileAndRecords) {
    struct Case {
        const char* name;
        gen::Layout layout;
        int64_t histories;
        double otherTypes;
    };
    gen::Layout plain; // every variable stored, no history numbers
    const std::vector<Case> cases = {
        // Over 16 MB of records: the reads cross many of the reader's windows.
        {"linac, several windows", gen::Layout::Linac(), 420000, 0.0},
        {"skipped types", gen::Layout::Linac(), 5000, 0.1},
        {"no history numbers", plain, 3000, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::TempDir dir;
        gen::GenOptions o;
        o.histories = c.histories;
        o.seed = 31;
        o.otherTypes = c.otherTypes;
        const auto recs = gen::Generate(c.layout, o);
        gen::HeaderOptions h;
        h.origHistories = c.histories;
        gen::WritePair(dir.path(), "ps", c.layout, recs, h);
        const std::string bytes = vtest::readFile(dir / "ps.IAEAphsp");

        auto loaded = TIAEAPhaseSpace::Create(dir.path(), "ps");
        auto deferred = TIAEAPhaseSpace::Create(dir.path(), "ps", Window::Defer);
        ASSERT_EQ(loaded->Error, 0) << loaded->ErrorMessage();
        ExpectSameOpen(*loaded, *deferred);
        ASSERT_NE(deferred->pCache(), nullptr);
        EXPECT_EQ(deferred->pCache()->windowLength(), 0) << "no record is read at open";
        EXPECT_EQ(deferred->pCache()->fsize(), static_cast<int64_t>(bytes.size()));

        // One by one.
        const std::vector<TParticle> want = OneByOne(*loaded);
        const std::vector<TParticle> got = OneByOne(*deferred);
        ASSERT_EQ(got.size(), want.size());
        ASSERT_EQ(want.size(), recs.size());
        for (size_t i = 0; i < want.size(); ++i) ASSERT_TRUE(SameParticle(got[i], want[i])) << i;
        EXPECT_EQ(deferred->CurParticle.nHist, loaded->CurParticle.nHist);
        EXPECT_EQ(deferred->RecordsRead(), loaded->RecordsRead());

        // In blocks.
        auto blocks = TIAEAPhaseSpace::Create(dir.path(), "ps", Window::Defer);
        std::vector<TParticle> block(4099);
        size_t i = 0;
        for (int64_t n; (n = blocks->GetNextParticles(block)) > 0;)
            for (int64_t k = 0; k < n; ++k, ++i) {
                ASSERT_LT(i, want.size());
                ASSERT_TRUE(SameParticle(block[static_cast<size_t>(k)], want[i])) << i;
            }
        EXPECT_EQ(i, want.size());

        // Raw blocks, and records copied into a new file as the split and the merge do.
        auto raw = TIAEAPhaseSpace::Create(dir.path(), "ps", Window::Defer);
        std::vector<uint8_t> buf(static_cast<size_t>(raw->sizeOfParticle) * 1000);
        std::string read;
        for (int64_t n; (n = raw->ReadRecords(buf)) > 0;)
            read.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n * raw->sizeOfParticle));
        EXPECT_TRUE(read == bytes);
        auto from = TIAEAPhaseSpace::Create(dir.path(), "ps", Window::Defer);
        const int64_t records = static_cast<int64_t>(recs.size());
        {
            auto to = TIAEAPhaseSpace::CreateNew(dir.path(), "copy", from->sizeOfParticle);
            ASSERT_TRUE(to->CopyRecordsFrom(*from, records / 3, records - records / 3));
            ASSERT_TRUE(to->Flush());
        }
        EXPECT_TRUE(vtest::readFile(dir / "copy.IAEAphsp") ==
                    bytes.substr(static_cast<size_t>(records / 3 * from->sizeOfParticle)));
        // The copy leaves the reader at its start.
        ASSERT_TRUE(from->GetNextParticle());
        EXPECT_TRUE(SameParticle(from->CurParticle, want[0]));
    }
}

TEST(IAEAOpen, DeferredFirstWindowFindsTheSameFaults) {
    const gen::Layout L = gen::Layout::Linac();
    gen::GenOptions o;
    const auto recs = gen::Generate(L, o);
    const std::string bytes = gen::Encode(L, recs);
    struct Case {
        const char* name;
        size_t cut;           // bytes cut from the particle file
        bool particles = true; // the particle file is there
    };
    const std::vector<Case> cases = {
        {"whole", 0},
        {"one record missing", 29},
        {"partial record", 10},
        {"no particles", bytes.size()},
        {"particle file missing", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vtest::TempDir dir;
        gen::WriteFile(dir / "ps.IAEAheader", gen::MakeHeader(L, recs, {}));
        if (c.particles) gen::WriteFile(dir / "ps.IAEAphsp", bytes.substr(0, bytes.size() - c.cut));
        auto loaded = TIAEAPhaseSpace::Create(dir.path(), "ps");
        auto deferred = TIAEAPhaseSpace::Create(dir.path(), "ps", Window::Defer);
        ExpectSameOpen(*loaded, *deferred);
        EXPECT_EQ(deferred->pCache() == nullptr, loaded->pCache() == nullptr);
        const std::vector<TParticle> want = OneByOne(*loaded);
        const std::vector<TParticle> got = OneByOne(*deferred);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(SameParticle(got[i], want[i])) << i;
        EXPECT_EQ(deferred->Error, loaded->Error);
    }
}

TEST(IAEAOpen, AnUnsyncedHeaderHoldsTheSameLines) {
    vtest::TempDir dir;
    const gen::Layout L = gen::Layout::Linac();
    const auto recs = gen::Generate(L, {});
    gen::WritePair(dir.path(), "ps", L, recs);
    auto src = TIAEAPhaseSpace::Create(dir.path(), "ps", Window::Defer);
    ASSERT_EQ(src->Error, 0) << src->ErrorMessage();
    for (const bool sync : {true, false}) {
        const std::string name = sync ? "synced" : "unsynced";
        auto w = TIAEAPhaseSpace::CreateNew(dir.path(), name, src->sizeOfParticle);
        EXPECT_FALSE(w->SaveHeader(sync)) << "no header copied yet";
        EXPECT_EQ(w->Error, psf::ErrOpen);
        w->CopyHeader(src->header());
        w->SetNParticles(12);
        ASSERT_TRUE(w->SaveHeader(sync));
    }
    const std::string synced = vtest::readFile(dir / "synced.IAEAheader");
    EXPECT_EQ(vtest::readFile(dir / "unsynced.IAEAheader"), synced);
    EXPECT_NE(synced.find("\r\n"), std::string::npos);
    auto back = TIAEAPhaseSpace::Create(dir.path(), "unsynced", Window::Defer);
    EXPECT_EQ(back->header(), [&] {
        auto h = src->header();
        for (size_t i = 0; i + 1 < h.size(); ++i)
            if (h[i] == "$PARTICLES:") h[i + 1] = Format("%12.0f", {12.0});
        return h;
    }());
}
