#include "model/Linacs.h"

#include <gtest/gtest.h>

#include <vector>

using namespace voren;

namespace {

// A Clinac 2300 photon plan whose fields carry the given beam indices.
void MakePlan(TMachine& m, const std::vector<int>& beams) {
    ASSERT_TRUE(m.ResetFields(static_cast<int32_t>(beams.size())));
    for (size_t i = 0; i < beams.size(); ++i) m.Field(static_cast<int32_t>(i)).beamg = beams[i];
    m.nBeams = m.GetNumberOfBeams();
}

} // namespace

TEST(Machine, NewElektaSL) {
    TElektaLinac m(nullptr, 1, 1);
    EXPECT_EQ(m.nFields(), 1);
    EXPECT_EQ(m.nBeams, 1);
    EXPECT_EQ(m.GetNumberOfBeams(), 1);
    EXPECT_FALSE(m.IsPlanDynamic());
    EXPECT_EQ(m.GetBeamDir(0), 0);
    EXPECT_FALSE(m.IsVMAT());
    EXPECT_FALSE(m.IsRotational());
    EXPECT_TRUE(m.AreFieldsGrouped());
}

TEST(Machine, PlanQueriesOnTwoBeams) {
    TCl2300Linac m(nullptr, 7, 2);
    MakePlan(m, {0, 0, 0, 1, 1});
    ASSERT_EQ(m.nBeams, 2);
    EXPECT_EQ(m.GetNumberOfBeams(), 2);
    EXPECT_TRUE(m.IsPlanDynamic());

    struct NewBeamRow {
        int f;
        bool isNew;
    };
    const NewBeamRow nb[] = {{-1, true}, {0, true}, {1, false}, {2, false}, {3, true}, {4, false}, {5, true}};
    for (const auto& r : nb) EXPECT_EQ(m.IsNewBeam(r.f), r.isNew) << r.f;

    struct CPRow {
        int b, first, last;
    };
    const CPRow cp[] = {{0, 0, 2}, {1, 3, 4}, {2, 0, 2}, {-1, 0, 2}};
    for (const auto& r : cp) {
        EXPECT_EQ(m.GetFirstCP(r.b), r.first) << r.b;
        EXPECT_EQ(m.GetLastCP(r.b), r.last) << r.b;
    }

    const double weights[] = {0.5, 1.5, 1.0, 2.0, 4.0};
    const double gantry[] = {181, 200, 220, 90, 90};
    for (int i = 0; i < 5; ++i) {
        m.Field(i).weight = weights[i];
        m.Field(i).Direction.G = gantry[i];
    }
    EXPECT_DOUBLE_EQ(m.GetTotalWeight(0), 3.0);
    EXPECT_DOUBLE_EQ(m.GetTotalWeight(1), 6.0);
    EXPECT_DOUBLE_EQ(m.GetTotalWeight(2), 0.0);
    EXPECT_DOUBLE_EQ(m.GetMaxWeight(0), 1.5);
    EXPECT_DOUBLE_EQ(m.GetMaxWeight(1), 4.0);
    EXPECT_DOUBLE_EQ(m.GetMaxWeight(-1), 0.0);
    m.Field(3).weight = -2.0;
    m.Field(4).weight = -1.0;
    EXPECT_DOUBLE_EQ(m.GetMaxWeight(1), 0.0); // starts from 0
    EXPECT_DOUBLE_EQ(m.GetStartAngle(0), 181.0);
    EXPECT_DOUBLE_EQ(m.GetEndAngle(0), 220.0);
    EXPECT_DOUBLE_EQ(m.GetStartAngle(1), 90.0);
    EXPECT_TRUE(m.IsVMAT());
    EXPECT_TRUE(m.IsRotational());
    EXPECT_EQ(m.GetBeamDir(0), -1); // 181 -> 200 rises
    EXPECT_EQ(m.GetBeamDir(1), 0);  // 90 -> 90
}

TEST(Machine, BeamDirectionAcrossZero) {
    struct Row {
        double g1, g2;
        int dir;
    };
    const Row rows[] = {{179, 181, 1}, {181, 179, -1}, {0, 359, 1},
                        {359, 0, -1},  {180, 180, 0},  {10, 20, -1}};
    for (const Row& r : rows) {
        TCl2300Linac m(nullptr, 7, 2);
        MakePlan(m, {0, 0, 1});
        m.Field(0).Direction.G = r.g1;
        m.Field(1).Direction.G = r.g2;
        EXPECT_EQ(m.GetBeamDir(0), r.dir) << r.g1 << " -> " << r.g2;
        // a one-field beam compares the angle with itself
        EXPECT_EQ(m.GetBeamDir(1), 0);
    }
    TCl2300Linac stat(nullptr, 7, 2);
    MakePlan(stat, {0, 1});
    stat.Field(0).Direction.G = 179;
    stat.Field(1).Direction.G = 181;
    EXPECT_EQ(stat.GetBeamDir(0), 0); // static plan
}

TEST(Machine, RotationAndGrouping) {
    struct Row {
        double c, g, t;
        bool rotational;
    };
    const Row rows[] = {
        {0, 0, 0, false}, {360, 360, 360, false}, {0, 0, 90, true}, {45, 0, 0, true}, {0, 0.5, 0, true}};
    for (const Row& r : rows) {
        TCl2300Linac m(nullptr, 7, 2);
        MakePlan(m, {0, 1, 2});
        m.Field(2).Direction = T3DAngles{r.c, r.g, r.t};
        EXPECT_EQ(m.IsRotational(), r.rotational);
    }
    TCl2300Linac m(nullptr, 7, 2);
    MakePlan(m, {0, 1, 2});
    EXPECT_TRUE(m.AreFieldsGrouped());
    m.Field(2).SetIsocenter(0, 0, 1e-9);
    EXPECT_FALSE(m.AreFieldsGrouped());
}

TEST(Machine, MaxFieldSize) {
    TCl2300Linac m(nullptr, 7, 2);
    MakePlan(m, {0, 1});
    m.Field(1).Jaws.Move(7, 3, 2, 9);
    double x1, x2, y1, y2;
    m.GetMaxFieldSize(x1, x2, y1, y2);
    EXPECT_EQ(x1, 7.0);
    EXPECT_EQ(x2, 5.0);
    EXPECT_EQ(y1, 5.0);
    EXPECT_EQ(y2, 9.0);
    m.Field(0).Jaws.Move(-30, -30, -30, -30);
    m.Field(1).Jaws.Move(-30, -30, -30, -26);
    m.GetMaxFieldSize(x1, x2, y1, y2);
    EXPECT_EQ(x1, -25.0);
    EXPECT_EQ(y2, -25.0);
}

TEST(Machine, EmptyPlanQueries) {
    TMachine m(nullptr, 7, 2);
    ASSERT_EQ(m.nFields(), 0);
    EXPECT_EQ(m.GetNumberOfBeams(), 0);
    EXPECT_EQ(m.GetFirstCP(0), 0);
    EXPECT_EQ(m.GetLastCP(0), 0);
    EXPECT_FALSE(m.IsVMAT());
    EXPECT_EQ(m.GetBeamDir(0), 0);
    EXPECT_EQ(m.GetStartAngle(0), 0.0);
    EXPECT_EQ(m.GetTotalWeight(0), 0.0);
    EXPECT_TRUE(m.AreFieldsGrouped());
    EXPECT_EQ(m.FieldAt(0), nullptr);
    double x1, x2, y1, y2;
    m.GetMaxFieldSize(x1, x2, y1, y2);
    EXPECT_EQ(x1 + x2 + y1 + y2, -100.0);
}

TEST(Machine, AddAndDeleteFields) {
    TCl2300Linac m(nullptr, 7, 2);
    ASSERT_TRUE(m.AddField());
    ASSERT_TRUE(m.AddField());
    EXPECT_EQ(m.nFields(), 3);
    EXPECT_EQ(m.nBeams, 3);
    EXPECT_EQ(m.Field(2).beamg, 2);
    EXPECT_EQ(m.Field(2).Ancestor, &m);
    m.Field(1).weight = 11;
    m.Field(2).weight = 22;
    ASSERT_TRUE(m.DeleteField(0));
    ASSERT_EQ(m.nFields(), 2);
    EXPECT_EQ(m.nBeams, 2);
    EXPECT_EQ(m.Field(0).beamg, 0);
    EXPECT_EQ(m.Field(1).beamg, 1);
    EXPECT_EQ(m.Field(0).weight, 11);
    EXPECT_EQ(m.Field(1).weight, 22);
    EXPECT_FALSE(m.DeleteField(2));
    EXPECT_FALSE(m.DeleteField(-1));
    ASSERT_TRUE(m.DeleteField(1));
    // the last remaining field is kept: every reader relies on field 0
    EXPECT_FALSE(m.DeleteField(0));
    EXPECT_EQ(m.nFields(), 1);
    EXPECT_EQ(m.nBeams, 1);
}

TEST(Machine, DeleteFieldRenumbersAsStaticPlan) {
    TCl2300Linac m(nullptr, 7, 2);
    MakePlan(m, {0, 0, 1, 1});
    ASSERT_TRUE(m.DeleteField(1));
    EXPECT_EQ(m.nBeams, 1);
    EXPECT_EQ(m.Field(1).beamg, 1);
    EXPECT_EQ(m.Field(2).beamg, 2);
}

TEST(Machine, FullPlanRefusesAnotherField) {
    TCl2300Linac m(nullptr, 7, 2);
    ASSERT_TRUE(m.ResetFields(limits::MaxFields));
    EXPECT_EQ(m.nBeams, limits::MaxFields);
    EXPECT_FALSE(m.AddField());
    EXPECT_EQ(m.nFields(), limits::MaxFields);
    EXPECT_EQ(m.nBeams, limits::MaxFields);
    EXPECT_FALSE(m.ResetFields(limits::MaxFields + 1));
    EXPECT_FALSE(m.ResetFields(-1));
    EXPECT_EQ(m.nFields(), limits::MaxFields);
}

TEST(Machine, ChangeFieldGivesTheFieldItsIndexAsBeam) {
    TCl2300Linac m(nullptr, 7, 2);
    MakePlan(m, {0, 0, 0});
    TField other(&m);
    other.beamg = 9;
    other.weight = 3.0;
    other.simStatus = 4;
    int changes = 0;
    m.OnChanged = [&] { ++changes; };
    m.ChangeField(other, 2);
    EXPECT_EQ(m.Field(2).beamg, 2);
    EXPECT_EQ(m.Field(2).weight, 3.0);
    EXPECT_EQ(m.Field(2).simStatus, 0);
    EXPECT_EQ(changes, 1);
    m.ChangeField(other, 3); // outside the plan: nothing
    m.ChangeField(m.Field(1), 1);
    EXPECT_EQ(m.Field(1).beamg, 1);
    m.ChangeENominal(2);
    m.ChangeBeam(m.Beam);
    EXPECT_EQ(changes, 4);
    ASSERT_TRUE(m.AddField()); // add and delete do not mark the project
    ASSERT_TRUE(m.DeleteField(3));
    EXPECT_EQ(changes, 4);
}

TEST(Machine, ChangeENominalAndBeam) {
    TCl2300Linac m(nullptr, 7, 2);
    m.ChangeENominal(3);
    EXPECT_EQ(m.EnergyList.GetSelection(), 3);
    m.ChangeENominal(6);
    EXPECT_EQ(m.EnergyList.GetSelection(), 3);
    m.ChangeENominal(-1);
    EXPECT_EQ(m.EnergyList.GetSelection(), 3);
    TBeam b(nullptr);
    b.Einitial = 12.5;
    b.PSFname = "src.IAEAphsp";
    m.ChangeBeam(b);
    EXPECT_EQ(m.Beam.Einitial, 12.5);
    EXPECT_EQ(m.Beam.PSFname, "src.IAEAphsp");
    EXPECT_EQ(m.Beam.Ancestor, &m);
}

TEST(Machine, SetDefaults) {
    TCl2300Linac m(nullptr, 7, 2);
    m.VRIFOnTarget = true;
    m.Beam.x0 = 4;
    m.Field(0).Jaws.Move(1, 1, 1, 1);
    m.SetDefaults();
    EXPECT_FALSE(m.VRIFOnTarget);
    EXPECT_EQ(m.Beam.x0, 0.0);
    EXPECT_EQ(m.Field(0).Jaws.x1, 5.0);
}

TEST(Machine, CatalogueQueries) {
    TCl2300Linac m(nullptr, 6, 2);
    m.Name = "Varian Clinac 2300";
    EXPECT_TRUE(m.IdFromName());
    EXPECT_EQ(m.Id, 7);
    m.Name = "varian clinac 2300";
    EXPECT_FALSE(m.IdFromName());
    EXPECT_EQ(m.Id, 7);
    EXPECT_EQ(m.gMLCName(999), "None");
    EXPECT_EQ(m.gMLCName(400), "HD 120 MLC");
    EXPECT_EQ(m.gMLCName(1), "None");
    EXPECT_EQ(TMachine::gMLCID(400), 4);
    EXPECT_EQ(TMachine::gMLCID(7), -1);
    EXPECT_DOUBLE_EQ(TMachine::gLWidth(4, 15), 0.25);
    EXPECT_DOUBLE_EQ(TMachine::gLWidth(3, 61), 0.0);
    TMachine base(nullptr, 7, 1);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    base.CalcFieldForAppl(x1, x2, y1, y2);
    EXPECT_EQ(x1, 5.0);
    EXPECT_EQ(y2, 5.0);
}

TEST(Machine, BaseMachineCreation) {
    TMachine m(nullptr, 4, 1);
    EXPECT_EQ(m.Name, "Varian Clinac 600CD");
    EXPECT_EQ(m.OpMode, 1);
    EXPECT_EQ(m.EnergyList.Count(), 0);
    EXPECT_EQ(m.EnergyList.GetSelection(), -1);
    ASSERT_EQ(m.eAppList.Count(), 1);
    EXPECT_EQ(m.eAppList[0].Name, "None");
    ASSERT_EQ(m.mlcList.Count(), 1);
    EXPECT_EQ(m.mlcList.GetSelection(), 0);
    EXPECT_EQ(m.ScreenPlane, 69.9);
    EXPECT_EQ(m.OutputPlane, 69.9);
    EXPECT_NEAR(m.ScorePlane[2], 70.0, 1e-12);
    EXPECT_EQ(m.nBeams, 0);
    EXPECT_EQ(m.CommonIso.X, 0.0);
    EXPECT_FALSE(m.ocuAppl);
}
