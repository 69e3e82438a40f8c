#include "model/Linacs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

using namespace voren;

namespace {

TStreamedList Lines(const TMachine& m) {
    TStreamedList l;
    m.Textify(l);
    return l;
}

int Find(const TStreamedList& l, const std::string& line) {
    auto it = std::find(l.Strings.begin(), l.Strings.end(), line);
    return it == l.Strings.end() ? -1 : static_cast<int>(it - l.Strings.begin());
}

void Erase(TStreamedList& l, const std::string& prefix) {
    std::erase_if(l.Strings, [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
}

} // namespace

TEST(MachineText, WritesTheMachineSection) {
    TCl2300Linac m(nullptr, 7, 2);
    ASSERT_TRUE(m.AddField());
    m.Field(1).ChangeMLC(300);
    m.Field(1).MLC.Park();
    m.Field(1).MLC.bA[0] = -1.5;
    const TStreamedList l = Lines(m);
    const std::vector<std::string> head = {"LINACname=Varian Clinac 2300",
                                           "LINACid=7",
                                           "LINACmode=2",
                                           "LINACenominal=0",
                                           "LINACscoreplane=70.00",
                                           "LINACVRIF=No",
                                           "LINACSID=100.00",
                                           "CISOx=0.00",
                                           "CISOy=0.00",
                                           "CISOz=0.00",
                                           "BEAMparticle=1",
                                           "BEAMeinitial=5.400",
                                           "BEAMefwhm=0.000",
                                           "BEAMradius=0.000",
                                           "BEAMrfwhm=0.000",
                                           "BEAMx0=0.000",
                                           "BEAMy0=0.000",
                                           "BEAMz0=0.000",
                                           "BEAMu0=0.000",
                                           "BEAMv0=0.000",
                                           "BEAMw0=1.000",
                                           "BEAMPSF=",
                                           "AFIELD=0",
                                           "NFIELDS=2",
                                           "F(1)BEAM=0",
                                           "F(1)STAT=0",
                                           "F(1)WGHT=1.00000000",
                                           "F(1)BDOS=1.00",
                                           "F(1)JAWx1=5.00",
                                           "F(1)JAWx2=5.00",
                                           "F(1)JAWy1=5.00",
                                           "F(1)JAWy2=5.00",
                                           "F(1)MLC=0",
                                           "F(1)RSCONEcode=0",
                                           "F(1)RSCONEname=None",
                                           "F(1)RSCONEtop=62.50",
                                           "F(1)RSCONElen=11.00",
                                           "F(1)RSCONEnap=0.400",
                                           "F(1)EAPPLICATOR=0",
                                           "F(1)ISOx=0.00",
                                           "F(1)ISOy=0.00",
                                           "F(1)ISOz=0.00",
                                           "F(1)ANGc=0.00",
                                           "F(1)ANGg=0.00",
                                           "F(1)ANGt=0.00",
                                           "F(2)BEAM=1"};
    ASSERT_GE(l.Strings.size(), head.size());
    for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(l.Strings[i], head[i]) << i;
    EXPECT_EQ(l.Strings[static_cast<size_t>(Find(l, "F(2)MLC=300")) + 1], "F(2)MLCabank(0)=-1.50000000 ");
    EXPECT_GE(Find(l, "F(2)MLCbbank(59)=20.00000000 "), 0);
    const size_t n = l.Strings.size();
    EXPECT_EQ(l.Strings[n - 4], "OCUAPPL=0");
    EXPECT_EQ(l.Strings[n - 3], "PLANUID=");
    EXPECT_EQ(l.Strings[n - 2], "PLANNAME=Plan1");
    EXPECT_EQ(l.Strings[n - 1], "PLANFRACT=1");
    // 46 machine and field-1 lines, 21 for field 2 plus 120 leaves, 4 plan lines
    EXPECT_EQ(n, 24u + 21u + 21u + 120u + 4u);
}

TEST(MachineText, RoundTrip) {
    TCl2300Linac src(nullptr, 9, 1);
    src.VRIFOnTarget = true;
    src.exSID = 80.0;
    src.CommonIso = T3DFPoint{1.25, -2.5, 3.75};
    src.ChangeENominal(3);
    src.Beam.SetDefaults();
    src.Beam.PSFname = "beam.IAEAphsp";
    src.Beam.x0 = 0.125;
    src.ocuAppl = true;
    src.PlanUID = "1234";
    src.PlanName = "Prostate";
    src.PlanFractions = 28;
    ASSERT_TRUE(src.AddField());
    ASSERT_TRUE(src.AddField());
    src.Field(1).beamg = 1;
    src.Field(2).beamg = 1;
    src.nBeams = 2;
    src.actF = 2;
    for (int f = 0; f < 3; ++f) {
        TField& fl = src.Field(f);
        fl.ChangeMLC(f == 0 ? 0 : 400);
        fl.ChangeApplicator(f == 0 ? 1010 : 0);
        for (int i = 0; i < fl.MLC.NLeaves; ++i) {
            fl.MLC.bA[static_cast<size_t>(i)] = 0.12345678 * i;
            fl.MLC.bB[static_cast<size_t>(i)] = -0.5 + i;
        }
        fl.simStatus = f;
        fl.weight = 0.33333333 * (f + 1);
        fl.bdose = 100.25 + f;
        fl.Jaws.Move(1.5, 2.5, 3.5, 4.5 + f);
        fl.SetIsocenter(f, -f, 0.5);
        fl.Direction = T3DAngles{10.0 * f, 180.0 + f, 350.0};
    }
    src.Field(2).RSCone.Assign(TRSCone(&src.Field(2), "Cone 10", 10, 60.25, 9.5, 1.0));
    src.SetDefaults(); // only to be sure SetDefaults leaves fields readable
    for (int f = 0; f < 3; ++f) src.Field(f).ChangeMLC(f == 0 ? 0 : 400);
    src.Field(0).ChangeApplicator(1010);

    TStreamedList l = Lines(src);
    TCl2300Linac dst(nullptr, 9, 1);
    ASSERT_TRUE(dst.BuildFromText(l));
    EXPECT_EQ(l.StreamIndex, l.Count());
    EXPECT_EQ(dst.Name, src.Name);
    EXPECT_EQ(dst.Id, 9);
    EXPECT_EQ(dst.OpMode, 1);
    EXPECT_EQ(dst.EnergyList.GetSelection(), 3);
    EXPECT_FALSE(dst.VRIFOnTarget); // SetDefaults cleared it
    EXPECT_EQ(dst.exSID, 80.0);
    EXPECT_EQ(dst.CommonIso.Z, 3.75);
    EXPECT_DOUBLE_EQ(dst.Beam.Einitial, src.Beam.Einitial);
    EXPECT_TRUE(dst.Beam.PSFname.empty());
    EXPECT_TRUE(dst.ocuAppl);
    EXPECT_EQ(dst.PlanUID, "1234");
    EXPECT_EQ(dst.PlanName, "Prostate");
    EXPECT_EQ(dst.PlanFractions, 28);
    EXPECT_EQ(dst.actF, 2);
    ASSERT_EQ(dst.nFields(), 3);
    EXPECT_EQ(dst.nBeams, 2);
    // electron mode: output plane from the first field's applicator
    EXPECT_NEAR(dst.OutputPlane, 69.9 + 27.1, 1e-12);
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        const TField& a = src.Field(f);
        const TField& b = dst.Field(f);
        EXPECT_EQ(b.beamg, a.beamg);
        EXPECT_EQ(b.simStatus, a.simStatus);
        EXPECT_NEAR(b.weight, a.weight, 5e-9);
        EXPECT_NEAR(b.bdose, a.bdose, 5e-3);
        EXPECT_EQ(b.Jaws.y2, a.Jaws.y2);
        EXPECT_EQ(b.MLC.Code, a.MLC.Code);
        EXPECT_EQ(b.MLC.NLeaves, a.MLC.NLeaves);
        for (int i = 0; i < a.MLC.NLeaves; ++i) {
            EXPECT_NEAR(b.MLC.bA[static_cast<size_t>(i)], a.MLC.bA[static_cast<size_t>(i)], 5e-9);
            EXPECT_NEAR(b.MLC.bB[static_cast<size_t>(i)], a.MLC.bB[static_cast<size_t>(i)], 5e-9);
        }
        EXPECT_EQ(b.RSCone.Code, a.RSCone.Code);
        EXPECT_EQ(b.RSCone.Name, a.RSCone.Name);
        EXPECT_NEAR(b.RSCone.Top, a.RSCone.Top, 5e-3);
        EXPECT_EQ(b.eAppl.Code, a.eAppl.Code);
        EXPECT_EQ(b.eAppl.Height, a.eAppl.Height);
        EXPECT_EQ(b.IsoPos.Y, a.IsoPos.Y);
        EXPECT_EQ(b.Direction.G, a.Direction.G);
    }
    TStreamedList again = Lines(dst);
    EXPECT_EQ(again.Strings, l.Strings);
}

TEST(MachineText, NameOverridesTheModelCode) {
    TCl600Linac m(nullptr, 3, 2);
    TStreamedList l = Lines(m);
    l.Strings[0] = "LINACname=Elekta SL";
    ASSERT_TRUE(m.BuildFromText(l));
    EXPECT_EQ(m.Id, 1);
}

TEST(MachineText, OldFilesWithoutOptionalLines) {
    TCl2300Linac src(nullptr, 7, 2);
    ASSERT_TRUE(src.AddField());
    ASSERT_TRUE(src.AddField());
    src.Field(2).RSCone.Code = 5;
    src.exSID = 90.0;
    src.CommonIso = T3DFPoint{1, 2, 3};
    TStreamedList l = Lines(src);
    for (const char* p :
         {"F(1)BEAM", "F(2)BEAM", "F(3)BEAM", "F(3)RSCONE", "F(1)RSCONE", "F(2)RSCONE", "LINACSID", "CISO",
          "PLANNAME", "PLANFRACT", "PLANUID", "BEAMPSF", "AFIELD", "F(2)JAW", "F(2)ISO"})
        Erase(l, p);
    TCl2300Linac dst(nullptr, 7, 2);
    dst.CommonIso = T3DFPoint{9, 9, 9};
    dst.PlanName = "x";
    dst.PlanFractions = 9;
    ASSERT_TRUE(dst.BuildFromText(l));
    EXPECT_EQ(dst.exSID, 100.0);
    EXPECT_EQ(dst.CommonIso.X, 0.0);
    EXPECT_EQ(dst.PlanName, "Plan1");
    EXPECT_EQ(dst.PlanFractions, 1);
    ASSERT_EQ(dst.nFields(), 3);
    EXPECT_EQ(dst.nBeams, 3);
    for (int f = 0; f < 3; ++f) {
        EXPECT_EQ(dst.Field(f).beamg, f);
        EXPECT_EQ(dst.Field(f).RSCone.Code, 0);
    }
    EXPECT_EQ(dst.Field(1).Jaws.x1, 5.0);
}

TEST(MachineText, MissingNFieldsReadsOneField) {
    TCl2300Linac src(nullptr, 7, 2);
    TStreamedList l = Lines(src);
    Erase(l, "NFIELDS");
    TCl2300Linac dst(nullptr, 7, 2);
    ASSERT_TRUE(dst.AddField());
    ASSERT_TRUE(dst.BuildFromText(l));
    EXPECT_EQ(dst.nFields(), 1);
}

TEST(MachineText, BrokenFilesFail) {
    struct Case {
        const char* name;
        std::function<void(TStreamedList&)> spoil;
    };
    const Case cases[] = {
        {"missing MLC line", [](TStreamedList& l) { Erase(l, "F(2)MLC="); }},
        {"missing leaf line", [](TStreamedList& l) { Erase(l, "F(2)MLCbbank(17)"); }},
        {"missing applicator line", [](TStreamedList& l) { Erase(l, "F(1)EAPPLICATOR"); }},
        {"beam value", [](TStreamedList& l) { l.Strings[15] = "BEAMx0=1,5"; }},
        {"too many fields", [](TStreamedList& l) { l.Strings[Find(l, "NFIELDS=2")] = "NFIELDS=3001"; }},
        {"negative field count", [](TStreamedList& l) { l.Strings[Find(l, "NFIELDS=2")] = "NFIELDS=-1"; }},
        {"truncated in a field", [](TStreamedList& l) { l.Strings.resize(60); }},
        {"truncated in the beam", [](TStreamedList& l) { l.Strings.resize(14); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCl2300Linac src(nullptr, 7, 2);
        ASSERT_TRUE(src.AddField());
        src.Field(1).ChangeMLC(300);
        TStreamedList l = Lines(src);
        c.spoil(l);
        TCl2300Linac dst(nullptr, 7, 2);
        EXPECT_FALSE(dst.BuildFromText(l));
    }
}

// A leaf line must carry its own key, whole, and a number: a value that
// does not convert, or a key found only inside the wanted one, fails the
// read (it never takes the last float read).
TEST(MachineText, UnusualLeafLines) {
    struct Case {
        const char* line; // replaces "F(2)MLCabank(5)=..."
        bool builds;
        double leaf5; // bank A leaf 5 when it builds
    };
    const Case cases[] = {
        {"F(2)MLCabank(5)=7.25", true, 7.25},
        {"F(2)MLCabank(5)=-0.5 ", true, -0.5},
        {"F(2)MLCabank(5)= 1.5", true, 1.5},
        {"F(2)MLCabank(5)=abc ", false, 0},
        {"F(2)MLCabank(5)=3.5=1", false, 0},
        {"F(2)MLCabank(5)=", false, 0},
        {"MLCabank(5)=3.5", false, 0},
        {"F(2)MLCabank(=2.5", false, 0},
        {"F(2)MLCabank(5) =3.5", false, 0},
        {"F(2)MLCabank(50)=3.5", false, 0},
        {"F(2)MLCabank(6)=3.5", false, 0},
        {"F(2)MLCbbank(5)=3.5", false, 0},
        {"F(2)MLCabank(5)", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TCl2300Linac src(nullptr, 7, 2);
        ASSERT_TRUE(src.AddField());
        src.Field(1).ChangeMLC(300);
        TMLC& sm = src.Field(1).MLC;
        for (int i = 0; i < 60; ++i) {
            sm.bA[static_cast<size_t>(i)] = i;
            sm.bB[static_cast<size_t>(i)] = -i;
        }
        sm.bA[4] = 4.25;
        sm.bA[5] = 5.5;
        sm.bA[6] = 6.5;
        TStreamedList l = Lines(src);
        const int at = Find(l, "F(2)MLCabank(5)=5.50000000 ");
        ASSERT_GE(at, 0);
        l.Strings[static_cast<size_t>(at)] = c.line;
        TCl2300Linac dst(nullptr, 7, 2);
        ASSERT_EQ(dst.BuildFromText(l), c.builds);
        if (!c.builds) continue;
        const TMLC& m = dst.Field(1).MLC;
        EXPECT_EQ(m.bA[4], 4.25);
        EXPECT_EQ(m.bA[5], c.leaf5);
        EXPECT_EQ(m.bA[6], 6.5);
        EXPECT_EQ(m.bB[59], -59.0);
    }
}

TEST(MachineText, ZeroFieldsAndActiveFieldClamp) {
    TCl2300Linac src(nullptr, 7, 2);
    ASSERT_TRUE(src.AddField());
    src.actF = 1;
    TStreamedList l = Lines(src);
    l.Strings[Find(l, "AFIELD=1")] = "AFIELD=57";
    TCl2300Linac dst(nullptr, 7, 2);
    ASSERT_TRUE(dst.BuildFromText(l));
    EXPECT_EQ(dst.actF, 1);

    TStreamedList z = Lines(TCl2300Linac(nullptr, 7, 2));
    const int nf = Find(z, "NFIELDS=1");
    const int ocu = Find(z, "OCUAPPL=0");
    z.Strings.erase(z.Strings.begin() + nf + 1, z.Strings.begin() + ocu);
    z.Strings[static_cast<size_t>(nf)] = "NFIELDS=0";
    ASSERT_TRUE(dst.BuildFromText(z));
    EXPECT_EQ(dst.nFields(), 0);
    EXPECT_EQ(dst.nBeams, 0);
    EXPECT_EQ(dst.actF, 0);
}
