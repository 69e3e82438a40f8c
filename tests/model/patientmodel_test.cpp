#include "model/PatientModel.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace voren;

TEST(Phantom, CalculateTable) {
    struct Case {
        phAxes axis;
        double size, bin;
        bool zShift;
        int32_t n;
        double min, max;
    } cases[] = {
        {aX, 40.5, 0.5, false, 81, -20.25, 20.25}, // whole number of bins up to rounding
        {aX, 40.4, 0.5, false, 80, -20.0, 20.0},   {aY, 10.0, 0.3, false, 33, -4.95, 4.95},
        {aZ, 30.0, 0.5, false, 60, 0.0, 30.0},     {aZ, 30.0, 0.5, true, 60, 0.25, 30.25},
        {aX, 10.0, 0.0, false, 1, 0.0, 0.0},   // no bin size: one bin of that size
        {aX, 10.0, -2.0, false, 1, 1.0, -1.0}, // as the rule says: max = bin/2, min = max - bin
        {aY, 0.3, 0.5, false, 1, -0.25, 0.25}, // smaller than one bin: still one bin
        {aZ, 0.2, 0.5, true, 1, 0.25, 0.75},
    };
    for (const auto& c : cases) {
        TPhantom p;
        p.zShift = c.zShift;
        p.Calculate(c.axis, c.size, c.bin);
        const int32_t n = c.axis == aX ? p.Nx : c.axis == aY ? p.Ny : p.Nz;
        const double mn = c.axis == aX ? p.Xmin : c.axis == aY ? p.Ymin : p.Zmin;
        const double mx = c.axis == aX ? p.Xmax : c.axis == aY ? p.Ymax : p.Zmax;
        EXPECT_EQ(n, c.n) << c.size << "/" << c.bin;
        EXPECT_NEAR(mn, c.min, 1e-12) << c.size << "/" << c.bin;
        EXPECT_NEAR(mx, c.max, 1e-12) << c.size << "/" << c.bin;
    }
}

TEST(Phantom, DefaultsAndGrid) {
    TPhantom p;
    EXPECT_EQ(p.SSD, 100.0);
    EXPECT_EQ(p.Nx, 81);
    EXPECT_EQ(p.Nz, 80);
    EXPECT_DOUBLE_EQ(p.GetSize(aX), 40.5);
    EXPECT_DOUBLE_EQ(p.GetBinSize(aX), 0.5 + 1e-6 / 81);
    EXPECT_DOUBLE_EQ(p.GetBinSize(aY), 0.5 + 1e-6 / 81);
    EXPECT_DOUBLE_EQ(p.GetBinSize(aZ), 0.5 + 1e-6 / 80);
    EXPECT_NEAR(p.GetOffset(aZ), 0.25, 1e-5); // refZ 1.0 on a bin boundary: half a bin
    EXPECT_NEAR(p.GetOffset(aX), 0.0, 1e-5);  // refX 0 at a bin centre
    p.refX = 0.1;
    EXPECT_NEAR(p.GetOffset(aX), -0.1, 1e-5);
}

TEST(Phantom, ConstructorFromSizes) {
    TPhantom p(90.0, 30.0, 20.0, 10.0, 1.0, 0.5, 0.25);
    EXPECT_EQ(p.SSD, 90.0);
    EXPECT_EQ(p.Nx, 30);
    EXPECT_EQ(p.Ny, 40);
    EXPECT_EQ(p.Nz, 40);
    EXPECT_DOUBLE_EQ(p.Xmin, -15.0);
    EXPECT_DOUBLE_EQ(p.Zmax, 10.0);
    EXPECT_FALSE(p.zShift);
    EXPECT_EQ(p.refZ, 1.0);
}

TEST(Phantom, ZeroBinCountsNeverDivideByZero) {
    TPhantom p;
    p.Nx = 0;
    p.Ny = -4;
    EXPECT_TRUE(std::isfinite(p.GetBinSize(aX)));
    EXPECT_DOUBLE_EQ(p.GetBinSize(aX), 40.5 + 1e-6);
    EXPECT_TRUE(std::isfinite(p.GetOffset(aY)));
}

TEST(PatientModel, SetDefaultsKeepsTheModelKind) {
    TPatientModel m(pmCT);
    m.Sigma = 3;
    m.Phantom.Nx = 7;
    m.SetDefaults();
    EXPECT_EQ(m.Model, pmCT);
    EXPECT_EQ(m.Sigma, 1.0);
    EXPECT_EQ(m.Phantom.Nx, 81);
    EXPECT_EQ(m.Ancestor, nullptr);
}

TEST(PatientModel, AssignCopiesEverything) {
    TPatientModel a(pmCT);
    a.Sigma = 2.5;
    a.Phantom = TPhantom(80, 10, 12, 14, 0.5, 0.4, 0.2);
    a.Phantom.refY = -3;
    a.Phantom.zShift = true;
    TPatientModel b;
    b.Assign(a);
    EXPECT_EQ(b.Model, pmCT);
    EXPECT_EQ(b.Sigma, 2.5);
    TStreamedList la, lb;
    a.Textify(la);
    b.Textify(lb);
    EXPECT_EQ(la.Strings, lb.Strings);
}

TEST(PatientModel, Lines) {
    TPatientModel m(pmCT);
    m.Sigma = 1.5;
    m.Phantom.zShift = true;
    m.Phantom.refX = -1.2346;
    TStreamedList l;
    m.Textify(l);
    const std::vector<std::string> expected = {
        "PATIENTsigma=1.50",   "PATIENTmodel=CTVolume", "PHANTOMssd=100.00",   "PHANTOMrefx=-1.235",
        "PHANTOMrefy=0.000",   "PHANTOMrefz=1.000",     "PHANTOMxmin=-20.250", "PHANTOMxmax=20.250",
        "PHANTOMymin=-20.250", "PHANTOMymax=20.250",    "PHANTOMzmin=0.000",   "PHANTOMzmax=40.000",
        "PHANTOMnx=81",        "PHANTOMny=81",          "PHANTOMnz=80",        "PHANTOMzsh=True",
    };
    EXPECT_EQ(l.Strings, expected);
    TPatientModel back;
    l.ResetIndex();
    ASSERT_TRUE(back.BuildFromText(l));
    EXPECT_EQ(l.StreamIndex, 16);
    EXPECT_EQ(back.Model, pmCT);
    EXPECT_EQ(back.Sigma, 1.5);
    EXPECT_TRUE(back.Phantom.zShift);
    EXPECT_DOUBLE_EQ(back.Phantom.refX, -1.235);
    TStreamedList again;
    back.Textify(again);
    EXPECT_EQ(again.Strings, expected);
}

TEST(PatientModel, BadLinesFailTheReadAndChangeNothing) {
    TPatientModel good(pmPhantom);
    TStreamedList base;
    good.Textify(base);
    struct Case {
        int line; // line to replace; -1: cut the list after `cut` lines
        const char* text;
        int cut;
    } cases[] = {
        {1, "PATIENTmodel=Water", 0},
        {1, "PATIENTmodel=ctvolume", 0}, // the word is matched exactly
        {12, "PHANTOMnx=0", 0},
        {13, "PHANTOMny=-3", 0},
        {14, "PHANTOMnz=many", 0},
        {2, "PHANTOMssd=1,5", 0},
        {0, "PATIENTsigma=", 0},
        {-1, nullptr, 10}, // truncated
        {-1, nullptr, 0},
    };
    for (const auto& c : cases) {
        TStreamedList l = base;
        if (c.line >= 0)
            l.Strings[static_cast<std::size_t>(c.line)] = c.text;
        else
            l.Strings.resize(static_cast<std::size_t>(c.cut));
        TPatientModel m(pmCT);
        m.Sigma = 4.0;
        m.Phantom.Nx = 11;
        EXPECT_FALSE(m.BuildFromText(l)) << (c.text ? c.text : "cut");
        EXPECT_EQ(m.Model, pmCT);
        EXPECT_EQ(m.Sigma, 4.0);
        EXPECT_EQ(m.Phantom.Nx, 11);
    }
    // The shift is "True" or "False", the keys are those written.
    for (const auto& [line, text] : {std::pair{15, "PHANTOMzsh=yes"}, std::pair{15, "PHANTOMzsh=true"},
                                     std::pair{3, "PHANTOMrefX=0.000"}, std::pair{0, "PATIENTsigmb=1.00"}}) {
        TStreamedList l = base;
        l.Strings[static_cast<std::size_t>(line)] = text;
        TPatientModel m;
        m.Phantom.zShift = true;
        EXPECT_FALSE(m.BuildFromText(l)) << text;
        EXPECT_EQ(l.Failure.Line, line) << text;
        EXPECT_TRUE(m.Phantom.zShift);
    }
}
