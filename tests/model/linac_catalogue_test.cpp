// Guards every catalogue table with its row count and value sum. The expected
// sums were computed from the tables' text with a separate tool, not from the
// generated source.
#include "model/LinacCatalogue.h"

#include <gtest/gtest.h>

#include <numeric>
#include <span>
#include <string>

using namespace voren;

namespace {

template <size_t N> double Sum(const std::array<double, N>& a, size_t from = 0, size_t to = N) {
    return std::accumulate(a.begin() + static_cast<long>(from), a.begin() + static_cast<long>(to), 0.0);
}

struct EnergyCase {
    const char* name;
    std::span<const TEnergyEntry> energies;
    std::span<const TBeamDefaults> beams;
    size_t rows;
    int codeSum;
    double valueSum;
    double beamSum;
};

} // namespace

TEST(LinacCatalogue, ModelTable) {
    ASSERT_EQ(LinacNames.size(), 9u);
    size_t chars = 0;
    double planes = 0.0;
    for (int id = 1; id <= 9; ++id) {
        chars += LinacName(id).size();
        auto p = LinacPlanesOf(id);
        ASSERT_TRUE(p.has_value());
        planes += p->Screen + p->Score0 + p->Score1;
    }
    EXPECT_EQ(chars, 125u);
    EXPECT_NEAR(planes, 1663.1, 1e-9);
    EXPECT_EQ(LinacName(7), "Varian Clinac 2300");
    EXPECT_EQ(LinacName(0), "");
    EXPECT_EQ(LinacName(10), "");
    EXPECT_FALSE(LinacPlanesOf(0).has_value());
    EXPECT_EQ(LinacFamilyOf(1), TLinacFamily::Elekta);
    EXPECT_EQ(LinacFamilyOf(5), TLinacFamily::Clinac600);
    EXPECT_EQ(LinacFamilyOf(8), TLinacFamily::Clinac2300);
    EXPECT_FALSE(LinacFamilyOf(-1).has_value());
    for (int id = 1; id <= 9; ++id)
        EXPECT_EQ(LinacPhotonOnly[static_cast<size_t>(id - 1)], id >= 3 && id <= 5);
    for (const auto& n : LinacNames) EXPECT_LE(n.size(), 19u);
}

TEST(LinacCatalogue, OpModeNamesAndMaterialFiles) {
    EXPECT_EQ(OpModeName(1), "Electron");
    EXPECT_EQ(OpModeName(2), "Photon");
    EXPECT_EQ(OpModeName(3), "");
    struct Row {
        int id;
        const char* electron;
        const char* photon;
    };
    const Row rows[] = {{1, "Elekta.ZEL", "Elekta.ZEL"},
                        {2, "Elekta.ZEL", "Elekta.ZEL"},
                        {3, "C600C.ZEL ", "C600C.ZEL "},
                        {4, "C600C.ZEL ", "C600C.ZEL "},
                        {5, "C600C.ZEL ", "C600C.ZEL "},
                        {6, "C2100e.ZEL", "C2100x.ZEL"},
                        {7, "C2100e.ZEL", "C2100x.ZEL"},
                        {8, "TBx.ZEL", "TBx.ZEL"},
                        {9, "C2100e.ZEL", "TBFFx.ZEL"},
                        {0, "", ""},
                        {10, "", ""}};
    for (const Row& r : rows) {
        EXPECT_EQ(DefMatTableFile(r.id, 1), r.electron) << r.id;
        EXPECT_EQ(DefMatTableFile(r.id, 2), r.photon) << r.id;
    }
    EXPECT_EQ(DefMatTableFile(6, 0), "");
    EXPECT_EQ(DefMatTableFile(3, 2).back(), ' '); // the trailing blank is part of the name
}

TEST(LinacCatalogue, EnergyAndBeamTables) {
    const EnergyCase cases[] = {
        {"ElektaElectron", ElektaElectronEnergies, ElektaElectronBeams, 10, 124, 124.0, 135.1},
        {"ElektaPhoton", ElektaPhotonEnergies, ElektaPhotonBeams, 12, 1444, 164.0, 153.62},
        {"Clinac600", Clinac600Energies, Clinac600Beams, 2, 10, 10.0, 9.4},
        {"Clinac600CD", Clinac600Energies, Clinac600CDBeams, 2, 10, 10.0, 9.4},
        {"FakeBeam", FakeBeamEnergies, FakeBeamBeams, 2, 16, 16.0, 16.908},
        {"Clinac2300Electron", Clinac2300ElectronEnergies, Clinac2300ElectronBeams, 8, 118, 118.0, 131.07},
        {"Clinac2300Photon", Clinac2300PhotonEnergies, Clinac2300PhotonBeams, 6, 77, 77.0, 73.7},
    };
    for (const EnergyCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.energies.size(), c.rows);
        ASSERT_EQ(c.beams.size(), c.rows);
        int codes = 0;
        double values = 0.0, beams = 0.0;
        for (const auto& e : c.energies) {
            codes += e.Code;
            values += e.Value;
            EXPECT_LE(e.Name.size(), 11u);
        }
        for (const auto& b : c.beams) beams += b.Einitial + b.eFWHM + b.Radius + b.rFWHM;
        EXPECT_EQ(codes, c.codeSum);
        EXPECT_NEAR(values, c.valueSum, 1e-9);
        EXPECT_NEAR(beams, c.beamSum, 1e-9);
    }
    EXPECT_EQ(ElektaPhotonEnergies[4].Name, "10x6");
    EXPECT_EQ(ElektaPhotonEnergies[4].Code, 106);
    EXPECT_DOUBLE_EQ(Clinac2300PhotonBeams[3].Einitial, 14.3);
    EXPECT_DOUBLE_EQ(FakeBeamBeams[0].eFWHM, 0.058);
}

TEST(LinacCatalogue, ApplicatorsAndMLCs) {
    struct ApplCase {
        const char* name;
        std::span<const TApplicatorEntry> rows;
        size_t count;
        int codeSum;
        int sizeSum;
        double heightSum;
    };
    const ApplCase appl[] = {
        {"None", std::span<const TApplicatorEntry>(&NoApplicator, 1), 1, 0, 0, 27.1},
        {"Elekta", ElektaApplicators, 5, 7035, 150, 210.0},
        {"Clinac2300", Clinac2300Applicators, 6, 7746, 168, 162.6},
    };
    for (const ApplCase& c : appl) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.rows.size(), c.count);
        int codes = 0, sizes = 0;
        double heights = 0.0;
        for (const auto& a : c.rows) {
            codes += a.Code;
            sizes += a.Width + a.Len;
            heights += a.Height;
        }
        EXPECT_EQ(codes, c.codeSum);
        EXPECT_EQ(sizes, c.sizeSum);
        EXPECT_NEAR(heights, c.heightSum, 1e-9);
    }
    EXPECT_EQ(NoApplicator.Name, "None");
    EXPECT_EQ(Clinac2300Applicators[1].Name, "6x10");

    int mlcSum = 0;
    for (const auto& m : VarianMLCs) mlcSum += m.Code + m.NLeaves + m.Orientation;
    EXPECT_EQ(VarianMLCs.size(), 3u);
    EXPECT_EQ(mlcSum, 946);
    EXPECT_EQ(ElektaMLCs.Code + ElektaMLCs.NLeaves + ElektaMLCs.Orientation, 42);
    EXPECT_EQ(ElektaMLCs.Name, "40-pairs");
    EXPECT_EQ(NoMLC.Code + NoMLC.NLeaves + NoMLC.Orientation, 0);
    EXPECT_EQ(NoMLC.Name, "None");
    EXPECT_EQ(VarianMLCs[1].Name, "Millennium 120 MLC");
}

TEST(LinacCatalogue, LeafWidthTable) {
    ASSERT_EQ(LeafWidthTable.size(), 5u);
    double sum = 0.0;
    int groups = 0;
    for (size_t i = 0; i < LeafWidthTable.size(); ++i) {
        const auto& e = LeafWidthTable[i];
        ASSERT_GE(e.NGroups, 1);
        ASSERT_LE(e.NGroups, 3);
        sum += static_cast<double>(i) + e.Code;
        for (int g = 0; g < e.NGroups; ++g) {
            const auto& gr = e.Groups[static_cast<size_t>(g)];
            sum += gr.FirstLeaf + gr.LastLeaf + (gr.Present ? 1 : 0) + gr.Width;
            ++groups;
        }
        for (int g = e.NGroups; g < 3; ++g) { // unused slots repeat the first group
            EXPECT_EQ(e.Groups[static_cast<size_t>(g)].FirstLeaf, e.Groups[0].FirstLeaf);
            EXPECT_EQ(e.Groups[static_cast<size_t>(g)].LastLeaf, e.Groups[0].LastLeaf);
        }
    }
    EXPECT_EQ(groups, 11);
    EXPECT_NEAR(sum, 1599.75, 1e-9);
}

TEST(LinacCatalogue, LeafWidthLookup) {
    EXPECT_EQ(LeafWidthIndexOfCode(400), 4);
    EXPECT_EQ(LeafWidthIndexOfCode(1), 0);
    EXPECT_EQ(LeafWidthIndexOfCode(200), 2);
    EXPECT_EQ(LeafWidthIndexOfCode(999), -1);
    struct Row {
        int entry, leaf;
        double width;
    };
    const Row rows[] = {{4, 15, 0.25}, {4, 14, 0.5}, {4, 46, 0.25}, {4, 47, 0.5}, {3, 61, 0.0},
                        {3, 0, 0.0},   {3, 10, 1.0}, {3, 11, 0.5},  {3, 60, 1.0}, {1, 7, 1.0},
                        {1, 41, 0.0},  {5, 1, 0.0},  {-1, 1, 0.0}};
    for (const Row& r : rows)
        EXPECT_DOUBLE_EQ(LeafWidthOf(r.entry, r.leaf), r.width) << r.entry << "/" << r.leaf;
}

TEST(LinacCatalogue, ElectronJawTables) {
    struct Case {
        const char* name;
        const std::array<TApplJawRow, 50>& rows;
        double jawSum;
    };
    const Case cases[] = {{"SL", ElektaSLApplJaws, 2271.64}, {"MLCi", ElektaMLCiApplJaws, 2347.21}};
    const double energies[] = {4, 6, 8, 9, 10, 12, 15, 18, 20, 22};
    const int widths[] = {6, 10, 14, 20, 25};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double jaws = 0.0;
        for (size_t i = 0; i < c.rows.size(); ++i) {
            const auto& r = c.rows[i];
            EXPECT_EQ(r.Energy, energies[i / 5]);
            EXPECT_EQ(r.Width, widths[i % 5]);
            jaws += r.x1 + r.x2 + r.y1 + r.y2;
        }
        EXPECT_NEAR(jaws, c.jawSum, 1e-9);
    }
    EXPECT_DOUBLE_EQ(ElektaSLApplJaws[6].x2, 9.75);
    EXPECT_DOUBLE_EQ(ElektaMLCiApplJaws[28].x2, 12.01);
}

TEST(LinacCatalogue, BackscatterTables) {
    const double nodes[] = {1, 2, 3, 6, 10, 15, 25, 40};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(BSFTableLowE[i], nodes[i]);
        EXPECT_EQ(BSFTableHighE[i], nodes[i]);
    }
    EXPECT_NEAR(Sum(BSFTableLowE, 8), 64.032, 1e-9);
    EXPECT_NEAR(Sum(BSFTableHighE, 8), 64.081, 1e-9);
    // row = Y node, column = X node
    EXPECT_DOUBLE_EQ(BSFTableLowE[8 + 4 * 8 + 7], 1.002);
    EXPECT_DOUBLE_EQ(BSFTableHighE[8 + 7 * 8 + 0], 1.009);
}

TEST(LinacCatalogue, LeafOffsetTables) {
    for (const auto* t : {&LeafOffsetTable300, &LeafOffsetTable400})
        for (size_t i = 0; i < 21; ++i) EXPECT_EQ((*t)[i], -20.0 + 2.0 * static_cast<double>(i));
    EXPECT_NEAR(Sum(LeafOffsetTable300, 21), 2.81, 1e-9);
    EXPECT_NEAR(Sum(LeafOffsetTable400, 21), 4.42, 1e-9);
}

TEST(LinacCatalogue, LeafOffsetLookup) {
    struct Row {
        double p, offset300, offset400;
    };
    const Row rows[] = {{-25.0, 0.26, 0.39}, {-20.0, 0.26, 0.39}, {20.0, 0.37, 0.52}, {30.0, 0.37, 0.52},
                        {1.0, 0.02, 0.005},  {2.0, 0.04, 0.01},   {0.0, 0.0, 0.0},    {-19.0, 0.26, 0.38},
                        {19.0, 0.36, 0.51},  {-15.0, 0.105, 0.25}};
    for (const Row& r : rows) {
        EXPECT_NEAR(LeafOffsetAt(LeafOffsetTable300, r.p), r.offset300, 1e-12) << r.p;
        EXPECT_NEAR(LeafOffsetAt(LeafOffsetTable400, r.p), r.offset400, 1e-12) << r.p;
    }
}

TEST(LinacCatalogue, GeometryConstants) {
    struct Case {
        const char* name;
        const TSimGeoConstants& g;
        int sum;
    };
    const Case cases[] = {{"Elekta", ElektaSimGeo, 132},
                          {"Clinac600", Clinac600SimGeo, 150},
                          {"Clinac2300Electron", Clinac2300ElectronSimGeo, 114},
                          {"Clinac2300Photon", Clinac2300PhotonSimGeo, 164}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& g = c.g;
        EXPECT_EQ(g.TranspMat + g.AbsMat + g.TransfMat + g.Materials + g.AirMat + g.psfmats[0] +
                      g.psfmats[1] + g.psfmats[2] + g.RotSplMat,
                  c.sum);
        EXPECT_EQ(g.TransfMat, g.psfmats[2]);
    }
    EXPECT_EQ(ElektaPSFMats, ElektaSimGeo.psfmats);
    EXPECT_EQ(Clinac2300ElectronPSFMats, Clinac2300ElectronSimGeo.psfmats);
    EXPECT_EQ(Clinac2300PhotonPSFMats, Clinac2300PhotonSimGeo.psfmats);
    EXPECT_EQ(Clinac600PSFMats[0], 15);
    EXPECT_EQ(Clinac600PSFMats[1], 21);
    EXPECT_EQ(FakeBeamModelId, 8);
    EXPECT_EQ(FakeBeamPhotonMaterials, 24);
}

TEST(LinacCatalogue, Clinac2300JawTable) {
    ASSERT_EQ(Clinac2300ApplJaws.size(), 45u);
    double sum = 0.0;
    for (const auto& r : Clinac2300ApplJaws) sum += r.Jaw;
    EXPECT_NEAR(sum, 450.5, 1e-9);
    EXPECT_EQ(Clinac2300ApplJawDefault, 10.0);
}
