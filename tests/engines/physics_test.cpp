// Plausibility of the stand-in engine's doses (they are not physics): shapes a
// medical physicist would recognise, and statistics that behave like a real
// engine's.
#include "engine_common.h"

namespace fs = std::filesystem;
using namespace etest;

namespace {

constexpr int N = 21, NZ = 30; // 1 cm voxels

struct Dose {
    std::vector<double> d, u;
    std::string report;
    double at(int i, int j, int k) const { return d[static_cast<size_t>(i + N * (j + N * k))]; }
    double unc(int i, int j, int k) const { return u[static_cast<size_t>(i + N * (j + N * k))]; }
};

double parse(const std::string& s) {
    double v = NAN;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

// `source`: the phase space (stem "source") the run starts from, copied into
// its folder; empty: the box source of the primary beam.
Dose simulate(const vtest::TempDir& tmp, const std::string& name, DynaOptions d, double histories,
              const std::string& vox, int64_t seed1 = 1, double energyEv = 6e6, const fs::path& source = {}) {
    const fs::path dir = tmp / name;
    d.geometryPath = tmp.path().string();
    LinvexOptions l;
    l.histories = histories;
    l.seed1 = seed1;
    l.energyEv = energyEv;
    l.psfSource = !source.empty();
    etest::prepare(dir, d, l, vox);
    if (!source.empty())
        for (const char* ext : {".IAEAheader", ".IAEAphsp"}) {
            fs::path from = source;
            from += ext;
            fs::copy_file(from, dir / (std::string("source") + ext));
        }
    EXPECT_EQ(runEngine(dir, fastEnv({{"STANDIN_SPEED", "1e12"}})), 0)
        << vtest::readFile(dir / "zelEasy.out");
    Dose out;
    out.report = vtest::readFile(dir / "voxel-dose.rep");
    for (const auto& l2 : dataLines(out.report)) {
        const size_t sp = l2.find(' ');
        out.d.push_back(parse(l2.substr(0, sp)));
        out.u.push_back(parse(l2.substr(sp + 1)));
    }
    EXPECT_EQ(out.d.size(), static_cast<size_t>(N * N * NZ));
    return out;
}

DynaOptions field(double half, bool electrons = false) {
    DynaOptions d;
    d.electrons = electrons;
    Field f;
    f.iso[0] = N / 2.0, f.iso[1] = N / 2.0, f.iso[2] = 10.0; // 10 cm deep, beam along +z
    f.jaws[0] = -half, f.jaws[1] = half, f.jaws[2] = -half, f.jaws[3] = half;
    f.applicator = 3; // 15 x 15 cm
    d.fields = {f};
    return d;
}

int maxDepth(const Dose& dose) {
    int best = 0;
    for (int k = 0; k < NZ; ++k)
        if (dose.at(10, 10, k) > dose.at(10, 10, best)) best = k;
    return best;
}

} // namespace

TEST(EnginePhysics, PhotonFieldHasBuildUpAttenuationAndPenumbra) {
    vtest::TempDir tmp;
    const Dose w = simulate(tmp, "W", field(5), 1e13, voxFile(N, N, NZ, 1.0));
    const int m = maxDepth(w);
    EXPECT_GE(m, 1);
    EXPECT_LE(m, 4);
    EXPECT_LT(w.at(10, 10, 0), w.at(10, 10, m));
    EXPECT_LT(w.at(10, 10, 25), 0.6 * w.at(10, 10, m));
    // Inside, at the edge and outside the 10 x 10 cm field at 10 cm depth.
    EXPECT_GT(w.at(12, 10, 10), 0.9 * w.at(10, 10, 10));
    EXPECT_LT(w.at(20, 10, 10), 0.05 * w.at(10, 10, 10));
    EXPECT_GT(w.at(20, 10, 10), 0.0);
    // Symmetric about the axis.
    EXPECT_NEAR(w.at(7, 10, 10), w.at(13, 10, 10), 1e-3 * w.at(10, 10, 10));
    EXPECT_NEAR(w.at(10, 7, 10), w.at(10, 13, 10), 1e-3 * w.at(10, 10, 10));

    // A denser slab from 5 cm on attenuates more.
    const Dose b = simulate(tmp, "B", field(5), 1e13, voxFile(N, N, NZ, 1.0, 5));
    EXPECT_NEAR(b.at(10, 10, 2), w.at(10, 10, 2), 1e-3 * w.at(10, 10, 2));
    EXPECT_LT(b.at(10, 10, 20), 0.9 * w.at(10, 10, 20));

    // A wider field and a gantry turned by 90 degrees.
    const Dose big = simulate(tmp, "Big", field(8), 1e13, voxFile(N, N, NZ, 1.0));
    EXPECT_GT(big.at(17, 10, 10), 0.8 * big.at(10, 10, 10));
    DynaOptions lateral = field(5);
    lateral.fields[0].rot[1] = 270; // gantry 90: beam along +x
    const Dose lat = simulate(tmp, "Lat", lateral, 1e13, voxFile(N, N, NZ, 1.0));
    EXPECT_GT(lat.at(3, 10, 10), lat.at(17, 10, 10));
    EXPECT_LT(lat.at(10, 10, 3), 0.05 * lat.at(10, 10, 10));
}

TEST(EnginePhysics, MlcBlocksHalfTheField) {
    vtest::TempDir tmp;
    DynaOptions d = field(5);
    d.fields[0].mlcCode = 1;
    d.fields[0].leaves = 40;
    // Leaves open from x = 0 to 5 only.
    d.fields[0].bankB.assign(40, 0.0);
    d.fields[0].bankA.assign(40, 5.0);
    const Dose m = simulate(tmp, "M", d, 1e13, voxFile(N, N, NZ, 1.0));
    EXPECT_GT(m.at(13, 10, 10), 10 * m.at(7, 10, 10));
}

// An s2s3 run from the upper linac's phase space: the jaws shape the dose as
// they shape the one-step run from the primary beam (the phase space itself is
// a round beam of about 17 cm at the isocentre).
TEST(EnginePhysics, PhaseSpaceOfTheUpperLinacIsCollimatedLikeTheOneStepRun) {
    vtest::TempDir tmp;
    const fs::path s1 = tmp / "S1";
    DynaOptions upper = field(4); // 8 x 8 cm
    upper.geometryPath = tmp.path().string();
    LinvexOptions l;
    l.dose = false;
    l.histories = 200000;
    l.tallyStem = "s1psf";
    prepare(s1, upper, l, voxFile(4, 4, 4, 1.0));
    ASSERT_EQ(runEngine(s1, fastEnv({{"STANDIN_SPEED", "1e6"}})), 0) << vtest::readFile(s1 / "zelEasy.out");

    const Dose one = simulate(tmp, "One", field(4), 1e13, voxFile(N, N, NZ, 1.0));
    const Dose two = simulate(tmp, "Two", field(4), 1e13, voxFile(N, N, NZ, 1.0), 1, 6e6, s1 / "s1psf");
    // Inside, at 6 cm (outside the field) and at 8 cm off the axis, 10 cm deep.
    EXPECT_GT(two.at(12, 10, 10), 0.8 * two.at(10, 10, 10));
    for (int i : {16, 18}) {
        SCOPED_TRACE(i);
        EXPECT_LT(two.at(i, 10, 10), 0.1 * two.at(10, 10, 10));
        EXPECT_LT(two.at(10, i, 10), 0.1 * two.at(10, 10, 10));
    }
    // The profiles of both runs across the field, relative to the axis.
    for (int i = 0; i < N; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(two.at(i, 10, 10) / two.at(10, 10, 10), one.at(i, 10, 10) / one.at(10, 10, 10), 0.15);
    }
}

TEST(EnginePhysics, ElectronsStopNearHalfTheirEnergyInCentimetres) {
    vtest::TempDir tmp;
    const Dose e = simulate(tmp, "E", field(10, true), 1e13, voxFile(N, N, NZ, 1.0), 1, 12e6);
    double maxD = 0;
    for (int k = 0; k < NZ; ++k) maxD = std::max(maxD, e.at(10, 10, k));
    EXPECT_GT(e.at(10, 10, 2), 0.8 * maxD);
    EXPECT_LT(e.at(10, 10, 8), 0.1 * maxD);
    // Outside the 15 x 15 cm applicator.
    EXPECT_LT(e.at(20, 10, 2), 0.1 * e.at(10, 10, 2));
}

TEST(EnginePhysics, UncertaintyFallsAsOneOverTheSquareRootOfTheHistories) {
    vtest::TempDir tmp;
    const Dose a = simulate(tmp, "A", field(5), 1e6, voxFile(N, N, NZ, 1.0), 3);
    const Dose b = simulate(tmp, "B", field(5), 4e6, voxFile(N, N, NZ, 1.0), 3);
    const double ua = numberAfter(a.report, "#   Average uncertainty (above 1/2 max score) in % [uncert]:");
    const double ub = numberAfter(b.report, "#   Average uncertainty (above 1/2 max score) in % [uncert]:");
    EXPECT_NEAR(ua / ub, 2.0, 1e-3);
    EXPECT_NEAR(a.unc(10, 10, 10) / b.unc(10, 10, 10), 2.0, 1e-4);
    // The noise is scaled, not redrawn: same seeds, same sign of the deviation.
    const Dose ref = simulate(tmp, "Ref", field(5), 1e13, voxFile(N, N, NZ, 1.0), 3);
    int agree = 0, total = 0;
    for (size_t i = 0; i < ref.d.size(); ++i) {
        if (ref.d[i] < 0.5 * ref.at(10, 10, 3)) continue;
        ++total;
        agree += (a.d[i] - ref.d[i]) * (b.d[i] - ref.d[i]) > 0;
        EXPECT_LT(std::fabs(a.d[i] - ref.d[i]), 4.5 * a.u[i] / 2) << i;
    }
    EXPECT_GT(total, 100);
    EXPECT_GT(agree, total * 95 / 100);
}

TEST(EnginePhysics, RequestedUncertaintyStopsTheRun) {
    vtest::TempDir tmp;
    const fs::path dir = tmp / "Proc1";
    DynaOptions d = field(5);
    d.geometryPath = tmp.path().string();
    LinvexOptions l;
    l.histories = 1e12;
    l.requestedUncertainty = 2.5;
    etest::prepare(dir, d, l, voxFile(N, N, NZ, 1.0));
    ASSERT_EQ(runEngine(dir, fastEnv({{"STANDIN_SPEED", "100000"}})), 0);
    const std::string rep = vtest::readFile(dir / "voxel-dose.rep");
    const double unc = numberAfter(rep, "#   Average uncertainty (above 1/2 max score) in % [uncert]:");
    const double n = numberAfter(rep, "#   No. of histories simulated [N]:");
    EXPECT_LE(unc, 2.5);
    // One history fewer would not have reached it.
    EXPECT_GT(unc * std::sqrt(n / (n - 1)), 2.5 - 1e-4);
    EXPECT_LT(n, 1e12);
    // Time and efficiency agree with the count.
    const double t = numberAfter(rep, "#   CPU time [t] (s):");
    EXPECT_NEAR(t, n / 100000, 0.01);
    EXPECT_NEAR(numberAfter(rep, "#   Absolute efficiency [t*uncert^2]^-1:") * t * unc * unc, 1.0, 1e-3);
}

TEST(EnginePhysics, LargeGridsKeepTheShape) {
    // 64 x 64 x 24 voxels of 0.5 cm: more than the engine computes voxel by voxel.
    constexpr int L = 64, LZ = 24;
    vtest::TempDir tmp;
    const fs::path dir = tmp / "Proc1";
    DynaOptions d = field(4);
    d.geometryPath = tmp.path().string();
    d.fields[0].iso[0] = 16, d.fields[0].iso[1] = 16, d.fields[0].iso[2] = 5;
    LinvexOptions l;
    l.histories = 1e13;
    etest::prepare(dir, d, l, voxFile(L, L, LZ, 0.5));
    ASSERT_EQ(runEngine(dir, fastEnv({{"STANDIN_SPEED", "1e12"}})), 0)
        << vtest::readFile(dir / "zelEasy.out");
    std::vector<double> dose;
    for (const auto& line : dataLines(vtest::readFile(dir / "voxel-dose.rep")))
        dose.push_back(parse(line.substr(0, line.find(' '))));
    ASSERT_EQ(dose.size(), static_cast<size_t>(L * L * LZ));
    auto at = [&](int i, int j, int k) { return dose[static_cast<size_t>(i + L * (j + L * k))]; };
    // Voxel 31/32 straddle the axis (x = 16 cm); 4 cm half field = 8 voxels.
    const double axis = at(31, 31, 10);
    EXPECT_GT(axis, 0);
    EXPECT_GT(at(31, 31, 4), at(31, 31, 0));  // build-up
    EXPECT_GT(at(31, 31, 4), at(31, 31, 23)); // attenuation
    EXPECT_GT(at(36, 31, 10), 0.85 * axis);   // inside the field
    EXPECT_LT(at(50, 31, 10), 0.1 * axis);    // outside
    EXPECT_NEAR(at(26, 31, 10), at(37, 31, 10), 0.02 * axis);
}
