// Plausibility of the stand-in engine's doses (they are not physics): shapes a
// medical physicist would recognise, and statistics that behave like a real
// engine's.
#include "engine_common.h"

#include <array>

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

    // A wider field.
    const Dose big = simulate(tmp, "Big", field(8), 1e13, voxFile(N, N, NZ, 1.0));
    EXPECT_GT(big.at(17, 10, 10), 0.8 * big.at(10, 10, 10));
}

namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

// Right-handed turn by `deg` about unit axis `n` (Rodrigues).
Mat3 turn(const Vec3& n, double deg) {
    const double a = deg * M_PI / 180, c = std::cos(a), s = std::sin(a), t = 1 - c;
    return {{{t * n[0] * n[0] + c, t * n[0] * n[1] - s * n[2], t * n[0] * n[2] + s * n[1]},
             {t * n[0] * n[1] + s * n[2], t * n[1] * n[1] + c, t * n[1] * n[2] - s * n[0]},
             {t * n[0] * n[2] - s * n[1], t * n[1] * n[2] + s * n[0], t * n[2] * n[2] + c}}};
}
Vec3 times(const Mat3& m, const Vec3& v) {
    Vec3 out{};
    for (size_t i = 0; i < 3; ++i) out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    return out;
}
Mat3 transposed(const Mat3& m) {
    Mat3 out{};
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j) out[i][j] = m[j][i];
    return out;
}

struct BeamCase {
    const char* name;
    double gantry, collimator, couch; // as the program holds them (degrees)
    bool electrons;
};

void PrintTo(const BeamCase& c, std::ostream* os) {
    *os << c.name;
}

class EngineBeamFrame : public ::testing::TestWithParam<BeamCase> {
protected:
    vtest::TempDir tmp_;
};

} // namespace

// Where the dose of a field lies against where IEC 61217 puts its source and
// jaws, in the voxel frame of a head-first supine CT (x towards the patient's
// left, y towards the feet, z posterior), as the program's views and its DRR
// place them. The program keeps the couch angle as 360 minus the IEC one, and
// writes 360 minus each angle into the engine's input. The field is open 6 cm
// towards X2 and Y2 and 1 cm towards X1 and Y1.
TEST_P(EngineBeamFrame, DoseEntersFromTheSourceAndOpensTowardsX2AndY2) {
    const BeamCase c = GetParam();
    // IEC: room X (the patient's left), Y (towards the gantry), Z (up); the
    // gantry turns about Y, the collimator about the beam axis (Z of the
    // gantry), the couch about the vertical; the source lies along +Z of the
    // gantry, X2 along +X and Y2 along +Y of the collimator.
    const Vec3 X{1, 0, 0}, Y{0, 1, 0}, Z{0, 0, 1};
    const Mat3 gantry = turn(Y, c.gantry), coll = turn(Z, c.collimator);
    const Mat3 roomToCouch = transposed(turn(Z, 360 - c.couch));
    // The couch's axes of a head-first supine patient: left, head, anterior.
    const auto voxelFrame = [&](const Vec3& room) {
        const Vec3 s = times(roomToCouch, room);
        return Vec3{s[0], -s[1], -s[2]};
    };
    const Vec3 toSource = voxelFrame(times(gantry, Z));
    const Vec3 x2 = voxelFrame(times(gantry, times(coll, X)));
    const Vec3 y2 = voxelFrame(times(gantry, times(coll, Y)));

    DynaOptions d = field(5, c.electrons);
    Field& f = d.fields[0];
    f.iso[0] = f.iso[1] = f.iso[2] = N / 2.0; // a voxel centre
    const double x1 = 1, x2open = 6, y1 = 1, y2open = 6;
    // As the program writes them: -x1, x2, -y2, y1.
    f.jaws[0] = -x1, f.jaws[1] = x2open, f.jaws[2] = -y2open, f.jaws[3] = y1;
    f.rot[0] = 360 - c.collimator, f.rot[1] = 360 - c.gantry, f.rot[2] = 360 - c.couch;
    const Dose dose = simulate(tmp_, c.name, d, 1e13, voxFile(N, N, NZ, 1.0), 1, c.electrons ? 12e6 : 6e6);
    // The dose of the voxel at iso + a * toSource + b * dir (cm; voxel centres).
    const auto at = [&](double a, const Vec3& dir, double b) {
        int idx[3];
        for (size_t k = 0; k < 3; ++k)
            idx[k] = static_cast<int>(std::floor(f.iso[k] + a * toSource[k] + b * dir[k]));
        return dose.at(idx[0], idx[1], idx[2]);
    };
    // On the beam's axis 6 cm before and beyond the isocentre.
    EXPECT_GT(at(6, toSource, 0), 1.5 * at(-6, toSource, 0)) << "the beam enters from the other side";
    // 3 cm off the axis, 6 cm before the isocentre (4.5 cm deep: electrons reach it).
    EXPECT_GT(at(6, x2, 3), 10 * at(6, x2, -3)) << "the open half is not towards X2";
    EXPECT_GT(at(6, y2, 3), 10 * at(6, y2, -3)) << "the open half is not towards Y2";
}

INSTANTIATE_TEST_SUITE_P(
    Positions, EngineBeamFrame,
    ::testing::Values(BeamCase{"G90", 90, 0, 0, false}, BeamCase{"G270", 270, 0, 0, false},
                      BeamCase{"C90", 0, 90, 0, false}, BeamCase{"G90_T90", 90, 0, 90, false},
                      BeamCase{"G90_C90_T90", 90, 90, 90, false},
                      BeamCase{"Electrons_G270_C90", 270, 90, 0, true}),
    [](const ::testing::TestParamInfo<BeamCase>& i) { return std::string(i.param.name); });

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
