#include "model/LinacCatalogue.h"
#include "model/Linacs.h"

#include <gtest/gtest.h>

#include <string>

using namespace voren;

namespace {

enum class Cls { Elekta, Cl600, Cl2300 };

struct ModelCase {
    int model;
    int modeIn;
    Cls cls;
    int modeOut;
    int energies;
    const char* firstEnergy;
    int applicators;
    int mlcs;
    int mlcSelected;
    int fieldLeaves;
    double applHeight;
    double outputPlane;
    double score0;
    double score2;
    double einitial;
    double efwhm;
    double radius;
    int materials;
    int transpMat;
    int psf0;
};

const ModelCase kModels[] = {
    {1, 1, Cls::Elekta, 1, 10, "4", 6, 1, 0, 0, 27.1, 53.0, 25.7, 53.1, 4.5, 0.5, 0.6, 22, 11, 16},
    {1, 2, Cls::Elekta, 2, 12, "4", 6, 1, 0, 0, 27.1, 53.0, 25.7, 53.1, 4.0, 0.0, 0.0, 22, 11, 16},
    {2, 1, Cls::Elekta, 1, 10, "4", 6, 2, 1, 40, 27.1, 53.0, 25.7, 53.1, 4.5, 0.5, 0.6, 22, 11, 16},
    {2, 2, Cls::Elekta, 2, 12, "4", 6, 2, 1, 40, 27.1, 53.0, 25.7, 53.1, 4.0, 0.0, 0.0, 22, 11, 16},
    {3, 1, Cls::Cl600, 2, 2, "4", 1, 4, 0, 0, 0.0, 69.9, 25.5, 70.0, 4.0, 0.0, 0.0, 22, 9, 15},
    {3, 2, Cls::Cl600, 2, 2, "4", 1, 4, 0, 0, 0.0, 69.9, 25.5, 70.0, 4.0, 0.0, 0.0, 22, 9, 15},
    {4, 1, Cls::Cl600, 2, 2, "4", 1, 4, 0, 0, 0.0, 69.9, 25.5, 70.0, 4.0, 0.0, 0.0, 22, 9, 15},
    {4, 2, Cls::Cl600, 2, 2, "4", 1, 4, 0, 0, 0.0, 69.9, 25.5, 70.0, 4.0, 0.0, 0.0, 22, 9, 15},
    {5, 1, Cls::Cl600, 2, 2, "4", 1, 4, 0, 0, 0.0, 69.9, 25.5, 70.0, 4.0, 0.0, 0.0, 22, 9, 15},
    {5, 2, Cls::Cl600, 2, 2, "4", 1, 4, 0, 0, 0.0, 69.9, 25.5, 70.0, 4.0, 0.0, 0.0, 22, 9, 15},
    {6, 1, Cls::Cl2300, 1, 8, "6", 7, 4, 0, 0, 27.1, 97.0, 25.5, 97.1, 6.85, 0.0, 0.0, 17, 10, 17},
    {6, 2, Cls::Cl2300, 2, 6, "6", 7, 4, 0, 0, 27.1, 69.9, 25.5, 70.0, 5.4, 0.0, 0.0, 23, 9, 23},
    {7, 1, Cls::Cl2300, 1, 8, "6", 7, 4, 0, 0, 27.1, 97.0, 25.5, 97.1, 6.85, 0.0, 0.0, 17, 10, 17},
    {7, 2, Cls::Cl2300, 2, 6, "6", 7, 4, 0, 0, 27.1, 69.9, 25.5, 70.0, 5.4, 0.0, 0.0, 23, 9, 23},
    {8, 1, Cls::Cl2300, 1, 8, "6", 7, 4, 0, 0, 27.1, 97.0, 25.5, 97.1, 5.8, 0.058, 0.0, 17, 10, 17},
    {8, 2, Cls::Cl2300, 2, 2, "6FFF", 7, 4, 0, 0, 27.1, 69.9, 25.5, 70.0, 5.8, 0.058, 0.0, 24, 9, 23},
    {9, 1, Cls::Cl2300, 1, 8, "6", 7, 4, 0, 0, 27.1, 97.0, 25.5, 97.1, 6.85, 0.0, 0.0, 17, 10, 17},
    {9, 2, Cls::Cl2300, 2, 6, "6", 7, 4, 0, 0, 27.1, 69.9, 25.5, 70.0, 5.4, 0.0, 0.0, 23, 9, 23},
};

bool IsClass(const TMachine& m, Cls c) {
    switch (c) {
    case Cls::Elekta:
        return dynamic_cast<const TElektaLinac*>(&m) != nullptr;
    case Cls::Cl600:
        return dynamic_cast<const TCl600Linac*>(&m) != nullptr;
    case Cls::Cl2300:
        return dynamic_cast<const TCl2300Linac*>(&m) != nullptr;
    }
    return false;
}

} // namespace

TEST(LinacModels, EveryModelInBothModes) {
    for (const ModelCase& c : kModels) {
        SCOPED_TRACE("model " + std::to_string(c.model) + " mode " + std::to_string(c.modeIn));
        auto m = CreateLinac(nullptr, c.model, c.modeIn);
        ASSERT_TRUE(m);
        EXPECT_TRUE(IsClass(*m, c.cls));
        EXPECT_EQ(m->Id, c.model);
        EXPECT_EQ(m->Name, LinacName(c.model));
        EXPECT_EQ(m->OpMode, c.modeOut);
        EXPECT_EQ(m->Ancestor, nullptr);
        EXPECT_DOUBLE_EQ(m->exSID, 100.0);
        EXPECT_FALSE(m->VRIFOnTarget);
        EXPECT_EQ(m->PlanName, "Plan1");
        EXPECT_EQ(m->PlanFractions, 1);
        EXPECT_TRUE(m->PlanUID.empty());
        EXPECT_EQ(m->actF, 0);

        ASSERT_EQ(m->EnergyList.Count(), c.energies);
        EXPECT_EQ(m->EnergyList.GetSelection(), 0);
        EXPECT_EQ(m->EnergyList[0].Name, c.firstEnergy);
        ASSERT_EQ(m->eAppList.Count(), c.applicators);
        EXPECT_EQ(m->eAppList.GetSelection(), 0);
        EXPECT_EQ(m->eAppList[0].Name, "None");
        EXPECT_DOUBLE_EQ(m->eAppList[0].Height, 27.1);
        ASSERT_EQ(m->mlcList.Count(), c.mlcs);
        EXPECT_EQ(m->mlcList.GetSelection(), c.mlcSelected);
        EXPECT_EQ(m->mlcList[0].Name, "None");

        EXPECT_DOUBLE_EQ(m->ScreenPlane, c.model <= 2 ? 53.0 : 69.9);
        EXPECT_NEAR(m->OutputPlane, c.outputPlane, 1e-12);
        EXPECT_DOUBLE_EQ(m->ScorePlane[0], c.score0);
        EXPECT_DOUBLE_EQ(m->ScorePlane[1], 93.1);
        EXPECT_NEAR(m->ScorePlane[2], c.score2, 1e-12);

        EXPECT_EQ(m->Beam.Particle, 1);
        EXPECT_DOUBLE_EQ(m->Beam.Einitial, c.einitial);
        EXPECT_DOUBLE_EQ(m->Beam.eFWHM, c.efwhm);
        EXPECT_DOUBLE_EQ(m->Beam.Radius, c.radius);
        EXPECT_DOUBLE_EQ(m->Beam.w0, 1.0);

        ASSERT_EQ(m->nFields(), 1);
        EXPECT_EQ(m->nBeams, 1);
        const TField& f = m->Field(0);
        EXPECT_EQ(f.Ancestor, m.get());
        EXPECT_EQ(f.beamg, 0);
        EXPECT_DOUBLE_EQ(f.Jaws.x1 + f.Jaws.x2 + f.Jaws.y1 + f.Jaws.y2, 20.0);
        EXPECT_EQ(f.MLC.NLeaves, c.fieldLeaves);
        EXPECT_EQ(f.MLC.Name, m->mlcList[c.mlcSelected].Name);
        for (int i = 0; i < f.MLC.NLeaves; ++i) {
            EXPECT_EQ(f.MLC.bA[static_cast<size_t>(i)], 20.0);
            EXPECT_EQ(f.MLC.bB[static_cast<size_t>(i)], 20.0);
        }
        EXPECT_EQ(f.RSCone.Code, 0);
        EXPECT_EQ(f.eAppl.Name, "None");
        EXPECT_DOUBLE_EQ(f.eAppl.Height, c.applHeight);

        EXPECT_EQ(m->SimGeoData.Id, c.model);
        EXPECT_EQ(m->SimGeoData.Materials, c.materials);
        EXPECT_EQ(m->SimGeoData.TranspMat, c.transpMat);
        EXPECT_EQ(m->SimGeoData.psfmats[0], c.psf0);
        EXPECT_EQ(m->SimGeoData.TransfMat, m->SimGeoData.psfmats[2]);
        EXPECT_EQ(m->SimGeoData.IFmat, 0);
        EXPECT_TRUE(m->SimGeoData.FileName.empty());
    }
}

TEST(LinacModels, UnknownModelCodeGivesNoMachine) {
    EXPECT_EQ(CreateLinac(nullptr, 0, 2), nullptr);
    EXPECT_EQ(CreateLinac(nullptr, 10, 1), nullptr);
}

TEST(LinacModels, Model2PhotonMLC) {
    TElektaLinac m(nullptr, 2, 2);
    const TMLC& mlc = m.Field(0).MLC;
    EXPECT_EQ(mlc.Name, "40-pairs");
    EXPECT_EQ(mlc.Code, 1);
    EXPECT_EQ(mlc.Orientation, 1);
    EXPECT_EQ(mlc.NLeaves, 40);
}

TEST(LinacModels, ElektaJawOpeningForApplicator) {
    struct Row {
        int model;
        int energy;     // index in the energy list
        int applicator; // index in the applicator list
        double x1, x2, y1, y2;
    };
    // model 1 / 2, 6 MeV (index 1), 10x10 (index 2); 22 MeV takes the shared last rows
    const Row rows[] = {{1, 1, 2, 9.73, 9.75, 12.09, 12.1},
                        {2, 1, 2, 9.8, 9.8, 11.0, 11.0},
                        {1, 9, 5, 14.44, 14.43, 15.14, 15.15},
                        {2, 5, 4, 11.5, 12.01, 13.01, 13.01}};
    for (const Row& r : rows) {
        TElektaLinac m(nullptr, r.model, 1);
        m.ChangeENominal(r.energy);
        m.eAppList.Select(r.applicator);
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        m.CalcFieldForAppl(x1, x2, y1, y2);
        EXPECT_DOUBLE_EQ(x1, r.x1);
        EXPECT_DOUBLE_EQ(x2, r.x2);
        EXPECT_DOUBLE_EQ(y1, r.y1);
        EXPECT_DOUBLE_EQ(y2, r.y2);
    }
    // "None" (width 0) has no row: the values stay
    TElektaLinac none(nullptr, 1, 1);
    double x1 = 1, x2 = 2, y1 = 3, y2 = 4;
    none.CalcFieldForAppl(x1, x2, y1, y2);
    EXPECT_EQ(x1 + x2 * 10 + y1 * 100 + y2 * 1000, 4321.0);
    // photon mode does nothing
    TElektaLinac photons(nullptr, 1, 2);
    photons.eAppList.Select(2);
    photons.CalcFieldForAppl(x1, x2, y1, y2);
    EXPECT_EQ(x1 + x2 * 10 + y1 * 100 + y2 * 1000, 4321.0);
}

TEST(LinacModels, Clinac2300JawOpeningForApplicator) {
    struct Row {
        int energy;     // index in Clinac2300ElectronEnergies
        int applicator; // index in the applicator list
        double jaw;
    };
    const Row rows[] = {
        {2, 4, 8.5},  // 12 MeV, 15x15
        {4, 0, 10.0}, // 16 MeV, None: not listed
        {0, 5, 12.5}, // 6 MeV, 20x20
        {1, 6, 15.0}, // 9 MeV, 25x25
        {2, 2, 5.5},  // 12 MeV, 6x10 takes the width-6 column
        {7, 6, 13.5}, // 22 MeV, 25x25
        {4, 5, 11.5}, // 16 MeV, 20x20
    };
    for (const Row& r : rows) {
        TCl2300Linac m(nullptr, 7, 1);
        m.ChangeENominal(r.energy);
        m.eAppList.Select(r.applicator);
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        m.CalcFieldForAppl(x1, x2, y1, y2);
        EXPECT_DOUBLE_EQ(x1, r.jaw) << r.energy << "/" << r.applicator;
        EXPECT_DOUBLE_EQ(x2, r.jaw);
        EXPECT_DOUBLE_EQ(y1, r.jaw);
        EXPECT_DOUBLE_EQ(y2, r.jaw);
    }
    TCl2300Linac photons(nullptr, 7, 2);
    photons.eAppList.Select(4);
    double x1 = 1, x2 = 2, y1 = 3, y2 = 4;
    photons.CalcFieldForAppl(x1, x2, y1, y2);
    EXPECT_EQ(x1 + x2 * 10 + y1 * 100 + y2 * 1000, 4321.0);
    TCl600Linac c600(nullptr, 3, 2);
    c600.CalcFieldForAppl(x1, x2, y1, y2);
    EXPECT_EQ(x1 + x2 + y1 + y2, 20.0);
}

TEST(LinacModels, FakeBeamElectronsKeepTheBeamWithoutATableRow) {
    TCl2300Linac m(nullptr, 8, 1);
    ASSERT_EQ(m.EnergyList.Count(), 8);
    m.ChangeENominal(1);
    m.Beam.SetDefaults();
    EXPECT_DOUBLE_EQ(m.Beam.Einitial, 10.8);
    m.Beam.x0 = 3.0;
    m.Beam.PSFname = "ps.IAEAphsp";
    m.ChangeENominal(5); // no row in the two-row table
    m.Beam.SetDefaults();
    EXPECT_DOUBLE_EQ(m.Beam.Einitial, 10.8);
    EXPECT_DOUBLE_EQ(m.Beam.rFWHM, 0.1);
    EXPECT_EQ(m.Beam.x0, 0.0);
    EXPECT_TRUE(m.Beam.PSFname.empty());
}

TEST(LinacModels, BeamDefaultsFollowTheSelectedEnergy) {
    TCl2300Linac m(nullptr, 7, 2);
    m.ChangeENominal(3);
    m.Beam.w0 = 0.5;
    m.Beam.PSFname = "x";
    m.Beam.Particle = 2;
    m.Beam.SetDefaults();
    EXPECT_DOUBLE_EQ(m.Beam.Einitial, 14.3);
    EXPECT_EQ(m.Beam.eFWHM + m.Beam.Radius + m.Beam.rFWHM, 0.0);
    EXPECT_EQ(m.Beam.w0, 1.0);
    EXPECT_EQ(m.Beam.Particle, 1);
    EXPECT_TRUE(m.Beam.PSFname.empty());
}

TEST(LinacModels, BeamDefaultsWithoutSelectedEnergyChangeNothing) {
    TMachine bare(nullptr, 7, 2); // no energies: selection -1
    ASSERT_EQ(bare.EnergyList.GetSelection(), -1);
    bare.Beam.Einitial = 7.0;
    bare.Beam.Particle = 3;
    bare.Beam.x0 = 2.0;
    bare.Beam.SetDefaults();
    EXPECT_EQ(bare.Beam.Einitial, 7.0);
    EXPECT_EQ(bare.Beam.Particle, 3);
    EXPECT_EQ(bare.Beam.x0, 2.0);
}

TEST(LinacModels, CloneIsAnIndependentEqualCopy) {
    TCl2300Linac src(nullptr, 9, 2);
    ASSERT_TRUE(src.AddField());
    src.Field(1).ChangeMLC(400);
    src.Field(1).MLC.Park();
    src.Field(1).MLC.bA[7] = -1.25;
    src.Field(1).Jaws.Move(1, 2, 3, 4);
    src.Field(1).Direction = T3DAngles{10, 20, 30};
    src.Field(1).IsoPos = T3DFPoint{1, 2, 3};
    src.ChangeENominal(2);
    src.Beam.SetDefaults();
    src.CommonIso = T3DFPoint{4, 5, 6};
    src.PlanName = "Arc";

    auto clone = CloneLinac(src);
    ASSERT_TRUE(clone);
    EXPECT_NE(dynamic_cast<TCl2300Linac*>(clone.get()), nullptr);
    EXPECT_EQ(clone->Ancestor, nullptr);
    EXPECT_EQ(clone->Id, 9);
    EXPECT_EQ(clone->OpMode, 2);
    EXPECT_EQ(clone->EnergyList.GetSelection(), 2);
    EXPECT_EQ(clone->EnergyList.Count(), src.EnergyList.Count());
    EXPECT_EQ(clone->mlcList.Count(), src.mlcList.Count());
    EXPECT_EQ(clone->eAppList.Count(), src.eAppList.Count());
    EXPECT_DOUBLE_EQ(clone->Beam.Einitial, src.Beam.Einitial);
    EXPECT_DOUBLE_EQ(clone->OutputPlane, src.OutputPlane);
    EXPECT_EQ(clone->SimGeoData, src.SimGeoData);
    EXPECT_EQ(clone->CommonIso.Z, 6.0);
    EXPECT_EQ(clone->PlanName, "Arc");
    ASSERT_EQ(clone->nFields(), 2);
    EXPECT_EQ(clone->nBeams, 2);
    const TField& f = clone->Field(1);
    EXPECT_EQ(f.Ancestor, clone.get());
    EXPECT_EQ(f.MLC.Ancestor, &f);
    EXPECT_EQ(f.eAppl.Ancestor, &f);
    EXPECT_EQ(f.MLC.Name, "HD 120 MLC");
    EXPECT_EQ(f.MLC.NLeaves, 60);
    EXPECT_EQ(f.MLC.bA[7], -1.25);
    EXPECT_EQ(f.MLC.bB[59], 20.0);
    EXPECT_EQ(f.Jaws.y2, 4.0);
    EXPECT_EQ(f.Direction.T, 30.0);
    EXPECT_EQ(f.IsoPos.Y, 2.0);
    // independent: changing the clone leaves the source alone
    clone->Field(1).MLC.bA[7] = 5.0;
    clone->Field(1).ChangeMLC(0);
    EXPECT_EQ(src.Field(1).MLC.bA[7], -1.25);
    EXPECT_EQ(src.Field(1).MLC.NLeaves, 60);

    TMachine bad(nullptr, 12, 2);
    EXPECT_EQ(CloneLinac(bad), nullptr);
}

TEST(LinacModels, AssignReleasesExtraFieldsAndKeepsActiveField) {
    TElektaLinac src(nullptr, 2, 2);
    TElektaLinac dst(nullptr, 2, 2);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(dst.AddField());
    dst.actF = 3;
    dst.Field(0).simStatus = 5;
    src.actF = 0;
    dst.Assign(src);
    EXPECT_EQ(dst.nFields(), 1);
    EXPECT_EQ(dst.nBeams, 1);
    EXPECT_EQ(dst.actF, 3); // not copied
    EXPECT_EQ(dst.Field(0).simStatus, 0);
    EXPECT_EQ(dst.Field(0).Ancestor, &dst);
}
