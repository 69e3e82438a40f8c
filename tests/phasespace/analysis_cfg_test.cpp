// The analysis set-up dialog's model: validity and messages at the
// boundaries, rings, derived plane, materials and the particle limit.
#include "phasespace/AnalysisCfg.h"

#include <gtest/gtest.h>

using namespace voren;
using namespace voren::phasespace;
using M = TAnalysisCfgModel;

namespace {

// Gives a model as it stands right after Show. The defaults mean a default set-up, no materials
// and -1 for the particle count, which leaves PartText empty.
M shown(const TSetUp& s = {}, double particles = -1, std::vector<TMaterialItem> mats = {}) {
    M m;
    m.Show(s, particles, mats);
    return m;
}

} // namespace

TEST(AnalysisCfg, DefaultsAreValidAndShowTheirDecimals) {
    M m = shown();
    EXPECT_TRUE(m.IsValid);
    EXPECT_TRUE(m.OkEnabled());
    EXPECT_EQ(m.Error, "");
    EXPECT_EQ(m.Text[M::fX1], "-10.10");
    EXPECT_EQ(m.Text[M::fBin], "0.200");
    EXPECT_EQ(m.Text[M::fEBin], "0.050");
    EXPECT_EQ(m.Text[M::fTh2], "180.00");
    EXPECT_EQ(m.Text[M::fR2], "5.00");
    EXPECT_EQ(m.Text[M::fRBin], "5.000");
    EXPECT_EQ(m.Text[M::fFast], "10.00");
    EXPECT_EQ(m.RingsText, "No. of rings: 1");
    EXPECT_EQ(m.PartText, "");
    // The default set-up has automatic energy on, which locks the energy fields.
    EXPECT_FALSE(m.EnergyEditsEnabled());
}

TEST(AnalysisCfg, EditsAtTheBoundaries) {
    // The edits run in order, and the last one names the field whose Red flag is checked. The
    // verdict and the message are expected separately: an E2 of exactly 30 is refused without a
    // message, while 35 under automatic energy shows one and is still accepted.
    struct Case {
        const char* name;
        std::vector<std::pair<M::Field, const char*>> edits;
        bool autoEnergy;
        bool valid;
        const char* message;
    } cases[] = {
        {"1800 angle bins", {{M::fABin, "0.05"}, {M::fTh2, "90"}}, true, true, ""},
        {"1820 angle bins", {{M::fABin, "0.05"}, {M::fTh2, "91"}}, true, false,
         "  Error: The number of angle bins is larger than 1800"},
        {"6000 energy bins", {{M::fEBin, "0.001"}, {M::fE2, "6"}}, false, false,
         "  Error: The number of energy bins is larger than 5000"},
        {"auto energy outside the limits", {{M::fE2, "35"}}, true, true, "  Error: The energy interval is out of range"},
        {"energy outside the limits", {{M::fE2, "35"}}, false, false, "  Error: The energy interval is out of range"},
        {"E2 of exactly 30", {{M::fE2, "30"}}, false, false, ""},
        {"E2 just below 30", {{M::fE2, "29.99"}}, false, true, ""},
        {"Theta2 of exactly Theta1 + 10 bins", {{M::fABin, "1"}, {M::fTh1, "10"}, {M::fTh2, "20"}}, true, false, ""},
        {"Theta2 below Theta1 + 10 bins", {{M::fTh1, "10"}, {M::fTh2, "19"}}, true, false,
         "  Error: The polar angle interval is out of range"},
        {"Phi1 equal to Phi2", {{M::fPhi1, "90"}, {M::fPhi2, "90"}}, true, false, ""},
        {"Phi2 over 360", {{M::fPhi2, "361"}}, true, false, "  Error: The azimuthal interval is out of range"},
        {"16 rings", {{M::fR2, "16"}, {M::fRBin, "1"}}, true, false, "  Error: Too many rings. Maximum is 15"},
        {"15 rings", {{M::fR2, "7.5"}, {M::fRBin, "0.5"}}, true, true, ""},
        {"no ring", {{M::fR2, "4"}}, true, false, "  Error: At least one ring is needed"},
        {"zero ring width", {{M::fRBin, "0"}}, true, false, "  Error: At least one ring is needed"},
        {"3001 spatial bins", {{M::fBin, "0.01"}, {M::fR2, "15"}, {M::fRBin, "1"}}, true, false,
         "  Error: The number of spatial bins is larger than 2048"},
        {"2047 spatial bins", {{M::fBin, "0.01"}, {M::fR2, "10.23"}, {M::fRBin, "10.23"}}, true, true, ""},
        {"zero spatial bin", {{M::fBin, "0"}}, true, false, "  Error: The number of spatial bins is larger than 2048"},
        {"not a number", {{M::fEBin, "0,1"}}, true, false, ""},
    };
    // Worked limits: 90 / 0.05 = 1800 angle bins pass and 91 / 0.05 = 1820 do not. Spatial bins
    // are 2 x R2 / bin, plus one when that is even: 2 x 15 / 0.01 = 3000 gives 3001, over 2048,
    // and 2 x 10.23 / 0.01 = 2046 gives 2047, which passes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSetUp s;
        s.AutoEnergy = c.autoEnergy;
        s.E2 = 6;
        M m = shown(s);
        for (const auto& [f, t] : c.edits) m.ValidateEdit(f, t);
        EXPECT_EQ(m.IsValid, c.valid);
        EXPECT_EQ(m.OkEnabled(), c.valid);
        EXPECT_EQ(m.Error, c.message);
        EXPECT_EQ(m.Red[static_cast<size_t>(c.edits.back().first)], !c.valid);
    }
}

TEST(AnalysisCfg, RingsTextAndDerivedPlane) {
    M m = shown();
    m.ValidateEdit(M::fR2, "12");
    EXPECT_EQ(m.RingsText, "No. of rings: 2");
    m.ValidateEdit(M::fRBin, "13");
    // 12 / 13 holds no whole ring, so the text goes empty; a width of 5 brings back two.
    EXPECT_EQ(m.RingsText, "");
    m.ValidateEdit(M::fRBin, "5");
    ASSERT_TRUE(m.Ok());
    // Ok cuts R2 down to whole rings, 2 x 5 = 10. The plane then takes 2 x 10 / 0.2 = 100 bins,
    // made odd as 101, and reaches 101 x 0.2 / 2 = 10.1 to either side.
    EXPECT_EQ(m.Setup.R1, 0);
    EXPECT_EQ(m.Setup.R2, 10);
    EXPECT_NEAR(m.Setup.x1, -10.1, 1e-12);
    EXPECT_NEAR(m.Setup.y2, 10.1, 1e-12);
    EXPECT_EQ(DerivedSpatialBins(m.Setup), 101);
    // An odd count stays: 7.5 cm in 0.5 cm rings with 0.3 cm bins gives 50 -> 51 cells.
    TSetUp s;
    s.R2 = 7.5, s.RBin = 0.5, s.Bin = 0.3;
    EXPECT_EQ(DerivedSpatialBins(s), 51);
    s.Bin = 0.7;
    // 15 / 0.7 = 21.4 is cut to 21, which is already odd.
    EXPECT_EQ(DerivedSpatialBins(s), 21);
}

TEST(AnalysisCfg, FilterTakesEffectOnOk) {
    M m = shown();
    // Filter waits in the model until Ok copies it into the set-up as FiltAngle.
    m.Filter = true;
    EXPECT_FALSE(m.Setup.FiltAngle);
    ASSERT_TRUE(m.Ok());
    EXPECT_TRUE(m.Setup.FiltAngle);
}

TEST(AnalysisCfg, MaterialsAndMask) {
    // Bit n of MatCode stands for material number n and bit 0 for the primary particles: 2 + 4 +
    // 32 + 1 = 39 = 0x27. Number 40 lies outside the 32 bits, so STEEL cannot be chosen.
    const std::vector<TMaterialItem> mats = {{"AIR", 1}, {"WATER", 2}, {"LEAD", 5}, {"STEEL", 40}};
    M m = shown({}, -1, mats);
    EXPECT_EQ(m.Setup.MatCode, 0x27u); // all: the primary particles and the project's materials
    EXPECT_EQ(m.MatMask, 0xFFFFFFFFu);
    EXPECT_TRUE(m.Source());
    EXPECT_TRUE(m.MaterialChecked(2));
    EXPECT_FALSE(m.MaterialChecked(3));
    EXPECT_FALSE(mats[3].Enabled());
    m.SetMaterial(3, true); // no bit for 40
    EXPECT_EQ(m.Setup.MatCode, 0x27u);
    m.DeselectAll();
    EXPECT_EQ(m.Setup.MatCode, 1u);
    m.SetSource(false);
    EXPECT_EQ(m.Setup.MatCode, 0u);
    EXPECT_FALSE(m.OkEnabled());
    EXPECT_FALSE(m.Ok());
    // The argument is the row in the list: row 1 is WATER with number 2, hence bit value 4.
    m.SetMaterial(1, true);
    EXPECT_EQ(m.Setup.MatCode, 4u);
    // Validity is set by hand here, so the Ok below shows just that a mask of 4 is accepted.
    m.IsValid = true;
    EXPECT_TRUE(m.Ok());
    m.SelectAll();
    EXPECT_EQ(m.Setup.MatCode, 0x27u);
    m.Cancel();
    // Cancel leaves a mask of all 32 bits, not the 0x27 that was set before it.
    EXPECT_EQ(m.Setup.MatCode, 0xFFFFFFFFu);
    EXPECT_TRUE(m.IsValid);
}

TEST(AnalysisCfg, ParticleLimit) {
    TSetUp s;
    s.MaxPart = 1234567;
    M m = shown(s, 2500000);
    EXPECT_EQ(m.PartText, "2.50 x10\xE2\x81\xB6 particles in the phase space");
    // The limit is edited in millions with two decimals, and the rounded value goes back into the
    // set-up: 1234567 shows as 1.23 and becomes 1230000.
    EXPECT_EQ(m.Text[M::fFast], "1.23");
    EXPECT_DOUBLE_EQ(m.Setup.MaxPart, 1230000);
    m.ValidateEdit(M::fFast, "0.5");
    m.SetFast(true);
    EXPECT_TRUE(m.Setup.Partial);
    EXPECT_DOUBLE_EQ(m.Setup.MaxPart, 500000);
    m.ValidateEdit(M::fFast, "x");
    m.SetFast(true);
    // Text that is no number falls back to 10 million, and the field is rewritten to match.
    EXPECT_DOUBLE_EQ(m.Setup.MaxPart, 10000000);
    EXPECT_EQ(m.Text[M::fFast], "10.00");
}

TEST(AnalysisCfg, AutoEnablesTheEnergyEdits) {
    M m = shown();
    m.SetAuto(false);
    EXPECT_TRUE(m.EnergyEditsEnabled());
    EXPECT_FALSE(m.Setup.AutoEnergy);
}
