// Phase spaces of the main stand-in engine, read back through the program's
// own phase-space class and checked byte by byte.
#include "engine_common.h"
#include "phasespace/IAEAPhaseSpace.h"

#include <csignal>
#include <cstring>
#include <fstream>

namespace fs = std::filesystem;
using namespace etest;

namespace {

struct Record {
    int type;
    float e, x, y, u, v, wt;
    int32_t inc;
};

std::vector<Record> records(const fs::path& phsp) {
    const std::string bytes = vtest::readFile(phsp);
    std::vector<Record> out;
    for (size_t at = 0; at + 29 <= bytes.size(); at += 29) {
        Record r;
        r.type = static_cast<int8_t>(bytes[at]);
        float f[6];
        std::memcpy(f, bytes.data() + at + 1, 24);
        r.e = f[0], r.x = f[1], r.y = f[2], r.u = f[3], r.v = f[4], r.wt = f[5];
        std::memcpy(&r.inc, bytes.data() + at + 25, 4);
        out.push_back(r);
    }
    return out;
}

DynaOptions plan(const fs::path& geometry, double halfField) {
    DynaOptions d;
    d.geometryPath = geometry.string();
    d.fields[0].iso[0] = 5.5, d.fields[0].iso[1] = 5.5, d.fields[0].iso[2] = 3.0;
    d.fields[0].jaws[0] = -halfField, d.fields[0].jaws[1] = halfField;
    d.fields[0].jaws[2] = -halfField, d.fields[0].jaws[3] = halfField;
    return d;
}

LinvexOptions psfRun(double histories) {
    LinvexOptions l;
    l.dose = false;
    l.histories = histories;
    l.tallyStem = "tally";
    l.seed1 = 4242;
    l.seed2 = 2424;
    return l;
}

} // namespace

TEST(EnginePhaseSpace, BoxSourceFileIsReadableAndConsistent) {
    vtest::TempDir tmp;
    const fs::path dir = tmp / "Proc1";
    prepare(dir, plan(tmp.path(), 5), psfRun(20000), voxFile(4, 4, 4, 1.0));
    ASSERT_EQ(runEngine(dir, fastEnv({{"STANDIN_SPEED", "100000"}})), 0)
        << vtest::readFile(dir / "zelEasy.out");

    const auto recs = records(dir / "tally.IAEAphsp");
    ASSERT_EQ(vtest::readFile(dir / "tally.IAEAphsp").size(), recs.size() * 29);
    // About 0.6 particles per history, some histories empty.
    EXPECT_GT(recs.size(), 20000u * 0.5);
    EXPECT_LT(recs.size(), 20000u * 0.7);
    int64_t history = 0, photons = 0, electrons = 0, positrons = 0, skipped = 0;
    for (const auto& r : recs) {
        ASSERT_GT(r.type, 0);
        ASSERT_LE(r.type, 3);
        photons += r.type == 1, electrons += r.type == 2, positrons += r.type == 3;
        ASSERT_GE(r.inc, 0);
        // A new history has a negative energy and a positive increment.
        ASSERT_EQ(r.e<0, r.inc> 0);
        if (r.inc > 1) skipped += r.inc - 1;
        history += r.inc;
        ASSERT_LE(std::fabs(r.e), 6.0f + 1e-4f);
        ASSERT_LE(r.u * r.u + r.v * r.v, 1.0f);
        ASSERT_EQ(r.wt, 1.0f);
    }
    EXPECT_LE(history, 20000);
    EXPECT_GT(history, 19900);
    EXPECT_GT(skipped, 0) << "no empty histories";
    EXPECT_GT(photons, 20 * electrons);
    EXPECT_GT(electrons, positrons);

    // The report counts what the file holds.
    const std::string rep = vtest::readFile(dir / "psf-tally.rep");
    EXPECT_EQ(valueAfter(rep, "# No. of electrons/photons/positrons/total written to PSF:", 1),
              "#      " + std::to_string(electrons));
    EXPECT_EQ(valueAfter(rep, "# No. of electrons/photons/positrons/total written to PSF:", 2),
              "#      " + std::to_string(photons));
    EXPECT_EQ(valueAfter(rep, "# No. of electrons/photons/positrons/total written to PSF:", 3),
              "#      " + std::to_string(positrons));
    EXPECT_EQ(valueAfter(rep, "# No. of electrons/photons/positrons/total written to PSF:", 4),
              "#      " + std::to_string(recs.size()));

    // The program's phase-space class reads the pair.
    auto ps = voren::TIAEAPhaseSpace::Create(dir, "tally");
    ASSERT_EQ(ps->Error, 0) << ps->ErrorMessage();
    EXPECT_TRUE(ps->okRecFlg);
    EXPECT_TRUE(ps->SizeMatches()) << ps->SizeWarning();
    EXPECT_TRUE(ps->dnStored);
    EXPECT_EQ(ps->SrcParticles, 20000);
    EXPECT_EQ(ps->Particles.Photons, photons);
    EXPECT_EQ(ps->Particles.Electrons, electrons);
    EXPECT_EQ(ps->Particles.Positrons, positrons);
    EXPECT_EQ(ps->sizeOfParticle, 29);
    double el = 0, ph = 0, po = 0;
    ASSERT_TRUE(ps->GetMaxEnergy(el, ph, po));
    EXPECT_GT(ph, 5.0);
    EXPECT_LE(ph, 6.0);
    int64_t read = 0, newHistories = 0;
    while (ps->GetNextParticle()) {
        ++read;
        newHistories += ps->CurParticle.newShower;
        ASSERT_NEAR(ps->CurParticle.Z, 19.0f, 1e-4f);
        ASSERT_GT(ps->CurParticle.W, 0.0f);
    }
    EXPECT_EQ(read, static_cast<int64_t>(recs.size()));
    EXPECT_EQ(newHistories, 20000 - skipped - (20000 - history));
}

TEST(EnginePhaseSpace, SameSeedsGiveTheSameFileOtherSeedsAnother) {
    vtest::TempDir tmp;
    auto run = [&](const std::string& name, int64_t s1) {
        const fs::path dir = tmp / name;
        LinvexOptions l = psfRun(3000);
        l.seed1 = s1;
        prepare(dir, plan(tmp.path(), 5), l, voxFile(4, 4, 4, 1.0));
        EXPECT_EQ(runEngine(dir, fastEnv({{"STANDIN_SPEED", "100000"}})), 0);
        return vtest::readFile(dir / "tally.IAEAphsp");
    };
    const std::string a = run("A", 11), b = run("B", 11), c = run("C", 12);
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

TEST(EnginePhaseSpace, PhaseSpaceSourceIsShapedByTheJaws) {
    vtest::TempDir tmp;
    const fs::path src = tmp / "Source";
    prepare(src, plan(tmp.path(), 5), psfRun(20000), voxFile(4, 4, 4, 1.0));
    ASSERT_EQ(runEngine(src, fastEnv({{"STANDIN_SPEED", "100000"}})), 0);
    const size_t sourceRecords = records(src / "tally.IAEAphsp").size();

    auto through = [&](const std::string& name, double halfField, double histories) {
        const fs::path dir = tmp / name;
        LinvexOptions l = psfRun(histories);
        l.psfSource = true;
        l.sourceStem = "s1psf";
        l.tallyStem = "s2psf";
        prepare(dir, plan(tmp.path(), halfField), l, voxFile(4, 4, 4, 1.0));
        fs::copy_file(src / "tally.IAEAheader", dir / "s1psf.IAEAheader");
        fs::copy_file(src / "tally.IAEAphsp", dir / "s1psf.IAEAphsp");
        EXPECT_EQ(runEngine(dir, fastEnv({{"STANDIN_SPEED", "100000"}})), 0)
            << vtest::readFile(dir / "zelEasy.out");
        return dir;
    };
    const fs::path wide = through("Wide", 20, 20000), narrow = through("Narrow", 4, 20000);
    const auto w = records(wide / "s2psf.IAEAphsp"), n = records(narrow / "s2psf.IAEAphsp");
    // Wide jaws let almost everything through, narrow ones a small part.
    EXPECT_GT(w.size(), sourceRecords * 9 / 10);
    EXPECT_LE(w.size(), sourceRecords);
    EXPECT_LT(n.size(), w.size() / 4);
    // Moved below the collimators, inside the narrow aperture but for the transmission.
    auto ps = voren::TIAEAPhaseSpace::Create(narrow, "s2psf");
    ASSERT_EQ(ps->Error, 0) << ps->ErrorMessage();
    EXPECT_EQ(ps->SrcParticles, 20000);
    int64_t inside = 0, total = 0;
    while (ps->GetNextParticle()) {
        ++total;
        ASSERT_NEAR(ps->CurParticle.Z, 50.0f, 1e-4f);
        // The 8 x 8 cm field at 100 cm is 4 x 4 cm at 50 cm.
        inside += std::fabs(ps->CurParticle.X) < 2.5 && std::fabs(ps->CurParticle.Y) < 2.5;
    }
    EXPECT_GT(inside, total * 7 / 10);

    // More histories than the source holds: the source is used again from its start.
    const fs::path twice = through("Twice", 20, 45000);
    EXPECT_GT(records(twice / "s2psf.IAEAphsp").size(), sourceRecords * 2);
}

TEST(EnginePhaseSpace, KilledEngineLeavesAConsistentPair) {
    vtest::TempDir tmp;
    const fs::path dir = tmp / "Proc1";
    LinvexOptions l = psfRun(1e12);
    l.refresh = 1;
    prepare(dir, plan(tmp.path(), 5), l, voxFile(4, 4, 4, 1.0));
    Process p;
    ASSERT_TRUE(p.start(engineExe(), dir, dir / "Linvex.in", dir / "zelEasy.out",
                        fastEnv({{"STANDIN_TIME_SCALE", "0.05"}, {"STANDIN_SPEED", "2000"}})));
    ASSERT_TRUE(waitFor(
        [&] {
            return vtest::readFile(dir / "zelEasy.out").find("Report at engine time 3.00") !=
                   std::string::npos;
        },
        60));
    p.terminate(SIGKILL);
    ASSERT_TRUE(p.wait(60));
    auto ps = voren::TIAEAPhaseSpace::Create(dir, "tally");
    ASSERT_EQ(ps->Error, 0) << ps->ErrorMessage();
    EXPECT_TRUE(ps->SizeMatches()) << ps->SizeWarning();
    EXPECT_GE(ps->SrcParticles, 6000);
    EXPECT_GT(ps->Particles.tepp, 0);
}

TEST(EnginePhaseSpace, HeaderOnlyAtTheEndWithTheFault) {
    vtest::TempDir tmp;
    const fs::path dir = tmp / "Proc1";
    LinvexOptions l = psfRun(1e12);
    l.refresh = 1;
    prepare(dir, plan(tmp.path(), 5), l, voxFile(4, 4, 4, 1.0));
    Process p;
    ASSERT_TRUE(p.start(engineExe(), dir, dir / "Linvex.in", dir / "zelEasy.out",
                        fastEnv({{"STANDIN_TIME_SCALE", "0.05"}, {"STANDIN_FAULT", "no_psf_header"}})));
    ASSERT_TRUE(waitFor([&] { return fs::exists(dir / "psf-tally.rep"); }, 60));
    EXPECT_FALSE(fs::exists(dir / "tally.IAEAheader"));
    vtest::writeFile(dir / "Command.in", " 1\n 0\n");
    ASSERT_TRUE(p.wait(60));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(fs::exists(dir / "tally.IAEAheader"));
}

#include "support/iaea_generator.h"

// Phase spaces in the layouts outside writers use (constant variables, extra
// numbers, no stored history numbers, other particle types) as the source: every
// particle goes through wide jaws unchanged but for its move to the lower plane,
// in its own history.
TEST(EnginePhaseSpace, ReadsSourcesInOtherLayouts) {
    namespace gen = vtest::iaea;
    struct Case {
        const char* name;
        gen::Layout layout;
        double otherTypes;
    };
    gen::Layout linac = gen::Layout::Linac(100.0);
    gen::Layout plain;
    gen::Layout extras;
    extras.stored[5] = 0; // W flagged constant: a constant line, no record bytes
    extras.constants[5] = 1.0;
    extras.stored[6] = 0; // weight constant
    extras.constants[6] = 0.5;
    extras.extraFloatTypes = {1, 0};
    extras.extraLongTypes = {2, 1};
    const std::vector<Case> cases = {{"linac", linac, 0.0}, {"plain", plain, 0.0}, {"extras", extras, 0.05}};
    vtest::TempDir tmp;
    for (const auto& c : cases) {
        const fs::path dir = tmp / c.name;
        gen::GenOptions o;
        o.histories = 3000;
        o.seed = 7;
        o.otherTypes = c.otherTypes;
        const auto recs = gen::Generate(c.layout, o);
        const int64_t histories = gen::Histories(c.layout, recs);
        LinvexOptions l = psfRun(static_cast<double>(histories));
        l.psfSource = true;
        l.sourceStem = "src";
        l.tallyStem = "out";
        prepare(dir, plan(tmp.path(), 1000), l, voxFile(4, 4, 4, 1.0));
        gen::WritePair(dir, "src", c.layout, recs);
        ASSERT_EQ(runEngine(dir, fastEnv({{"STANDIN_SPEED", "100000"}})), 0)
            << c.name << "\n"
            << vtest::readFile(dir / "zelEasy.out");

        // Source particles of our kinds moving forward, with their history numbers.
        struct Src {
            float e;
            float wt;
            int64_t history;
        };
        std::vector<Src> eligible;
        int64_t history = 0;
        const int hi = c.layout.histIndex();
        for (const auto& r : recs) {
            if (hi >= 0)
                history += r.el[static_cast<size_t>(hi)];
            else if (std::signbit(r.E))
                ++history;
            if (r.type >= 1 && r.type <= 3) eligible.push_back({std::fabs(r.E), r.Wt, history});
        }
        auto ps = voren::TIAEAPhaseSpace::Create(dir, "out");
        ASSERT_EQ(ps->Error, 0) << c.name << ": " << ps->ErrorMessage();
        EXPECT_EQ(ps->SrcParticles, histories) << c.name;
        size_t at = 0, matched = 0;
        int64_t outHistory = 0;
        while (ps->GetNextParticle()) {
            outHistory += ps->CurParticle.histInc;
            while (at < eligible.size() && eligible[at].e != ps->CurParticle.E) ++at;
            ASSERT_LT(at, eligible.size()) << c.name << ": particle not from the source";
            EXPECT_EQ(outHistory, eligible[at].history) << c.name;
            EXPECT_EQ(ps->CurParticle.Wt, eligible[at].wt) << c.name;
            ASSERT_NEAR(ps->CurParticle.Z, 50.0f, 1e-4f);
            ++matched;
            ++at;
        }
        EXPECT_GT(matched, eligible.size() * 98 / 100) << c.name;
    }
}
