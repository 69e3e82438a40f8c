#include "model/Linacs.h"

#include <gtest/gtest.h>

using namespace voren;

TEST(Jaws, Validate) {
    struct Row {
        double x1, x2, y1, y2;
        bool ok;
    };
    const Row rows[] = {
        {20, 20, 20, 20, true}, {20.01, 5, 5, 5, false}, {-2, 2, -2, 2, true},   {-2, 1, 5, 5, false},
        {5, 5, 5, 5, true},     {-2.01, 5, 5, 5, false}, {5, 5, 5, 20.5, false}, {5, 5, -2, 1, false},
        {0, 0, 0, 0, true},     {5, 5, 20, 20, true},
    };
    for (const Row& r : rows) {
        TElektaLinac m(nullptr, 1, 2);
        TJaws& j = m.Field(0).Jaws;
        j.Move(r.x1, r.x2, r.y1, r.y2);
        EXPECT_EQ(j.Validate(), r.ok) << r.x1 << " " << r.x2 << " " << r.y1 << " " << r.y2;
        EXPECT_DOUBLE_EQ(j.FieldsizeX(), r.x1 + r.x2);
        EXPECT_DOUBLE_EQ(j.FieldsizeY(), r.y1 + r.y2);
    }
}

class MLCTest : public ::testing::Test {
protected:
    TCl2300Linac m{nullptr, 6, 2};
    TMLC& mlc() { return m.Field(0).MLC; }
    void SetUp() override {
        m.Field(0).ChangeMLC(300);
        for (int i = 0; i < 60; ++i) {
            mlc().bA[static_cast<size_t>(i)] = i;
            mlc().bB[static_cast<size_t>(i)] = -i;
        }
    }
};

TEST_F(MLCTest, PosLeavesRangeRules) {
    struct Row {
        int bnk, l1, l2;
        bool changes;
    };
    const Row rows[] = {{1, 0, 60, false}, {1, 59, 0, false}, {3, 0, 5, false},  {0, 0, 5, false},
                        {1, -1, 5, false}, {1, 0, 59, true},  {2, 10, 10, true}, {2, 58, 59, true}};
    for (const Row& r : rows) {
        SetUp();
        const mlcBank a = mlc().bA, b = mlc().bB;
        mlc().PosLeaves(r.bnk, r.l1, r.l2, 3.0);
        const mlcBank& bank = r.bnk == 2 ? mlc().bB : mlc().bA;
        const mlcBank& other = r.bnk == 2 ? mlc().bA : mlc().bB;
        if (!r.changes) {
            EXPECT_EQ(mlc().bA, a) << r.bnk << " " << r.l1 << " " << r.l2;
            EXPECT_EQ(mlc().bB, b);
            continue;
        }
        EXPECT_EQ(other, r.bnk == 2 ? a : b);
        for (int i = 0; i < 60; ++i) {
            const bool inside = i >= r.l1 && i <= r.l2;
            const double before = r.bnk == 2 ? -i : i;
            EXPECT_EQ(bank[static_cast<size_t>(i)], inside ? 3.0 : before) << i;
        }
    }
}

TEST_F(MLCTest, MoveAddsWithTheSameRules) {
    mlc().Move(1, 2, 4, 0.5);
    EXPECT_EQ(mlc().bA[1], 1.0);
    EXPECT_EQ(mlc().bA[2], 2.5);
    EXPECT_EQ(mlc().bA[4], 4.5);
    EXPECT_EQ(mlc().bA[5], 5.0);
    mlc().Move(2, 0, 60, 1.0);
    EXPECT_EQ(mlc().bB[0], 0.0);
}

TEST_F(MLCTest, ParkAndClose) {
    mlc().Park();
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(mlc().bA[static_cast<size_t>(i)], 20.0);
        EXPECT_EQ(mlc().bB[static_cast<size_t>(i)], 20.0);
    }
    EXPECT_EQ(mlc().bA[60], 0.0); // beyond the leaf count
    mlc().Close();
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(mlc().bA[static_cast<size_t>(i)] + mlc().bB[static_cast<size_t>(i)], 0.0);

    TCl2300Linac none(nullptr, 6, 2);
    TMLC& n = none.Field(0).MLC;
    n.bA[0] = 3.0;
    n.Park(); // no leaves: nothing changes
    EXPECT_EQ(n.bA[0], 3.0);
}

TEST_F(MLCTest, GetMostOpened) {
    int l = 99;
    double d = 0;
    mlc().GetMostOpened(1, 0, 59, l, d);
    EXPECT_EQ(l, 59);
    EXPECT_DOUBLE_EQ(d, 20.0 - 59.0);
    mlc().bA[3] = 20.0;
    mlc().bA[5] = 20.0;
    mlc().GetMostOpened(1, 0, 10, l, d);
    EXPECT_EQ(l, 3); // the first of equal leaves
    EXPECT_DOUBLE_EQ(d, 0.0);
    mlc().GetMostOpened(2, 0, 59, l, d);
    EXPECT_EQ(l, 0);
    EXPECT_DOUBLE_EQ(d, 20.0);
    // ranges outside the bank are clamped to it
    mlc().GetMostOpened(1, -10, 500, l, d);
    EXPECT_EQ(l, 59);
    mlc().GetMostOpened(1, 70, 80, l, d);
    EXPECT_EQ(l, -1);
    EXPECT_EQ(d, 1e30);
    mlc().GetMostOpened(3, 0, 10, l, d);
    EXPECT_EQ(l, -1);
}

TEST_F(MLCTest, GetOverlap) {
    auto setSums = [&](double s0, double s1, double s2) {
        mlc().bB[0] = s0 - mlc().bA[0];
        mlc().bB[1] = s1 - mlc().bA[1];
        mlc().bB[2] = s2 - mlc().bA[2];
    };
    int leaf = 42;
    double ov = -1;
    setSums(-0.5, 0.2, -0.1);
    mlc().GetOverlap(0, 2, leaf, ov);
    EXPECT_EQ(leaf, 2);
    EXPECT_NEAR(ov, 0.1, 1e-12);
    setSums(0.2, 0.3, 0.1);
    leaf = 42;
    mlc().GetOverlap(0, 2, leaf, ov);
    EXPECT_EQ(leaf, 42);
    EXPECT_EQ(ov, 0.0);
    setSums(-0.3, -0.3, 1.0);
    mlc().GetOverlap(0, 2, leaf, ov);
    EXPECT_EQ(leaf, 0);
    EXPECT_NEAR(ov, 0.3, 1e-12);
    // clamped: indices past the bank are never read
    mlc().bB[59] = -mlc().bA[59] - 0.7;
    leaf = 42;
    mlc().GetOverlap(50, 119 + 50, leaf, ov);
    EXPECT_EQ(leaf, 59);
    EXPECT_NEAR(ov, 0.7, 1e-12);
}

TEST_F(MLCTest, ApplyLeafOffsets) {
    mlc().bA[0] = 1.0;
    mlc().bB[0] = 20.0;
    mlc().bA[1] = 25.0;
    mlc().bB[1] = -20.0;
    mlcBank a, b;
    a.fill(-7.0);
    b.fill(-7.0);
    mlc().applyLOT(a, b);
    EXPECT_NEAR(a[0], 1.025, 1e-12);
    EXPECT_NEAR(b[0], 20.375, 1e-12);
    EXPECT_NEAR(a[1], 25.375, 1e-12);
    EXPECT_NEAR(b[1], -20.0 + 0.26 + 0.005, 1e-12);
    EXPECT_EQ(a[60], -7.0); // entries from the leaf count on are not written
    EXPECT_EQ(b[119], -7.0);

    m.Field(0).ChangeMLC(400);
    mlc().bA[0] = 1.0;
    mlc().applyLOT(a, b);
    EXPECT_NEAR(a[0], 1.0 + 0.005 + 0.005, 1e-12);

    TElektaLinac elekta(nullptr, 2, 2);
    TMLC& e = elekta.Field(0).MLC;
    e.bA[0] = 1.0;
    e.bB[39] = -3.5;
    elekta.Field(0).MLC.applyLOT(a, b);
    EXPECT_EQ(a[0], 1.0);
    EXPECT_EQ(b[39], -3.5);
    EXPECT_EQ(a[5], 20.0);
}

TEST(Field, NewFieldDefaults) {
    TCl2300Linac m(nullptr, 6, 2);
    TField f(&m);
    EXPECT_EQ(f.Jaws.FieldsizeX(), 10.0);
    EXPECT_EQ(f.Jaws.FieldsizeY(), 10.0);
    EXPECT_EQ(f.Jaws.x1, 5.0);
    EXPECT_EQ(f.MLC.Name, "None");
    EXPECT_EQ(f.MLC.NLeaves, 0);
    EXPECT_EQ(f.eAppl.Name, "None");
    EXPECT_EQ(f.eAppl.Height, 0.0);
    EXPECT_EQ(f.RSCone.Name, "None");
    EXPECT_EQ(f.RSCone.Code, 0);
    EXPECT_EQ(f.RSCone.Top, 62.5);
    EXPECT_EQ(f.RSCone.Len, 11.0);
    EXPECT_EQ(f.RSCone.NomAp, 0.4);
    EXPECT_EQ(f.weight, 1.0);
    EXPECT_EQ(f.bdose, 1.0);
    EXPECT_EQ(f.simStatus, 0);
    EXPECT_EQ(f.beamg, 0);
    EXPECT_EQ(f.Jaws.Ancestor, &f);
    EXPECT_EQ(f.RSCone.Ancestor, &f);
}

TEST(Field, CreateWithParts) {
    TCl2300Linac m(nullptr, 6, 2);
    TField src(&m);
    src.ChangeMLC(100);
    src.MLC.Park();
    src.MLC.bB[25] = -1.0;
    src.Jaws.Move(1, 2, 3, 4);
    src.RSCone.Assign(src.RSCone); // self-assignment is harmless
    TRSCone cone(&src, "Cone 7.5", 75, 60.0, 10.0, 0.75);
    TApplicator appl(&src, "10x10", 1010, 10, 10, 27.1);
    TField f(&m, src.Jaws, src.MLC, &cone, &appl);
    EXPECT_EQ(f.Jaws.y2, 4.0);
    EXPECT_EQ(f.MLC.Code, 100);
    EXPECT_EQ(f.MLC.Name, "MLC-52");
    EXPECT_EQ(f.MLC.NLeaves, 26);
    EXPECT_EQ(f.MLC.bB[25], -1.0);
    EXPECT_EQ(f.MLC.Ancestor, &f);
    EXPECT_EQ(f.RSCone.Name, "Cone 7.5");
    EXPECT_EQ(f.RSCone.NomAp, 0.75);
    EXPECT_EQ(f.eAppl.Code, 1010);
    TField g(&m, src.Jaws, src.MLC, nullptr, nullptr);
    EXPECT_EQ(g.RSCone.Top, 62.5);
    EXPECT_EQ(g.eAppl.Name, "None");
}

TEST(Field, ChangeMLCSelectsInTheMachineList) {
    TCl2300Linac m(nullptr, 6, 2); // Clinac 2100
    TField& f = m.Field(0);
    f.MLC.bA[3] = 7.0;
    f.ChangeMLC(300);
    EXPECT_EQ(f.MLC.Name, "Millennium 120 MLC");
    EXPECT_EQ(f.MLC.NLeaves, 60);
    EXPECT_EQ(f.MLC.Code, 300);
    EXPECT_EQ(m.mlcList.GetSelection(), 2);
    EXPECT_EQ(f.MLC.bA[3], 7.0); // positions untouched
    f.ChangeMLC(1);              // not in this machine's list: the selection stays, its item is applied
    EXPECT_EQ(m.mlcList.GetSelection(), 2);
    EXPECT_EQ(f.MLC.Name, "Millennium 120 MLC");
    EXPECT_EQ(f.MLC.Code, 300);
}

TEST(Field, ChangeApplicatorSelectsInTheMachineList) {
    TCl2300Linac m(nullptr, 7, 1);
    TField& f = m.Field(0);
    f.ChangeApplicator(1515);
    EXPECT_EQ(f.eAppl.Name, "15x15");
    EXPECT_EQ(f.eAppl.Width, 15);
    EXPECT_EQ(f.eAppl.Len, 15);
    EXPECT_EQ(f.eAppl.Height, 27.1);
    EXPECT_EQ(m.eAppList.GetSelection(), 4);
    f.ChangeApplicator(4242);
    EXPECT_EQ(m.eAppList.GetSelection(), 4);
    EXPECT_EQ(f.eAppl.Code, 1515);
    f.eAppl.SetDefaults();
    EXPECT_EQ(f.eAppl.Name, "None");
    EXPECT_EQ(f.eAppl.Height, 27.1);
    EXPECT_EQ(m.eAppList.GetSelection(), 0);
}

TEST(Field, AssignKeepsSimStatusAndGoesThroughTheLists) {
    TCl2300Linac m(nullptr, 6, 2);
    ASSERT_TRUE(m.AddField());
    TField& a = m.Field(0);
    TField& b = m.Field(1);
    a.ChangeMLC(400);
    a.MLC.Park();
    a.MLC.bA[59] = -2.0;
    a.simStatus = 3;
    a.beamg = 4;
    a.weight = 0.25;
    a.bdose = 120.0;
    a.RSCone.Code = 12;
    a.SetIsocenter(1, 2, 3);
    a.Direction = T3DAngles{90, 180, 270};
    b.simStatus = 7;
    b.Assign(a);
    EXPECT_EQ(b.simStatus, 7);
    EXPECT_EQ(b.beamg, 4);
    EXPECT_EQ(b.weight, 0.25);
    EXPECT_EQ(b.bdose, 120.0);
    EXPECT_EQ(b.MLC.Name, "HD 120 MLC");
    EXPECT_EQ(b.MLC.bA[59], -2.0);
    EXPECT_EQ(b.RSCone.Code, 12);
    EXPECT_EQ(b.IsoPos.Z, 3.0);
    EXPECT_EQ(b.Direction.G, 180.0);
}

TEST(Field, MLCAssignFromACodeNotInTheList) {
    TElektaLinac elekta(nullptr, 2, 2);
    elekta.Field(0).MLC.bA[0] = 4.0;
    TCl2300Linac varian(nullptr, 6, 2);
    varian.Field(0).ChangeMLC(100); // selects MLC-52 in the Varian list
    // the Elekta MLC (code 1) is not listed: identity from the selected item
    varian.Field(0).MLC.Assign(elekta.Field(0).MLC);
    const TMLC& mlc = varian.Field(0).MLC;
    EXPECT_EQ(mlc.Code, 100);
    EXPECT_EQ(mlc.Name, "MLC-52");
    EXPECT_EQ(mlc.NLeaves, 26);
    EXPECT_EQ(mlc.Orientation, 0);
    EXPECT_EQ(mlc.bA[0], 4.0);
}

TEST(Field, SetDefaultsResetsJawsMLCAndApplicatorOnly) {
    TCl2300Linac m(nullptr, 6, 1);
    TField& f = m.Field(0);
    f.Jaws.Move(1, 1, 1, 1);
    f.ChangeMLC(300);
    f.ChangeApplicator(66);
    f.RSCone.Code = 3;
    f.weight = 2.0;
    f.beamg = 5;
    f.SetDefaults();
    EXPECT_EQ(f.Jaws.x1, 5.0);
    EXPECT_EQ(f.MLC.Name, "None");
    EXPECT_EQ(f.MLC.NLeaves, 0);
    EXPECT_EQ(f.eAppl.Name, "None");
    EXPECT_EQ(f.RSCone.Code, 3);
    EXPECT_EQ(f.weight, 2.0);
    EXPECT_EQ(f.beamg, 5);
}

TEST(Field, ValidateRotations) {
    struct Row {
        double c, g, t;
        bool ok;
    };
    const Row rows[] = {{0, 360, 0, true},       {-0.1, 0, 0, false}, {0, 0, 360.5, false},
                        {359.9, 0.1, 180, true}, {0, -1, 0, false},   {0, 0, 0, true}};
    for (const Row& r : rows) EXPECT_EQ(TField::ValidateRotations(r.c, r.g, r.t), r.ok) << r.c << r.g << r.t;
}
