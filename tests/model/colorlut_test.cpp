/*
 * Checks the colour tables: lookup in gray, green and table mode, loading from text files, the iso
 * levels, and the tables the program shares. A colour is packed with red in the low byte, then
 * green, then blue. The last test works on shared pointers such as ImageLUT and DoseLUT, which
 * keep their values after it. There the image table is created first, because the dose table falls
 * back to it.
 */
#include "model/ColorLUT.h"

#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace voren;

TEST(ColorLUT, GetColorModesAndRange) {
    TColorLUT t;
    t.FillColor(10, 20, 30, 255);
    // A position outside 0 to 255 gives 0 in these modes, and Gray wins where Green is set too. In
    // table mode entry 255 holds 10, 20, 30, that is 0x0A, 0x14, 0x1E, and so packs to 0x1E140A;
    // entry 3 was not filled and gives 0.
    struct Case {
        bool gray, green;
        int pos;
        TColor expected;
    } cases[] = {
        {true, false, -1, 0},         {true, false, 256, 0},         {false, true, -1, 0},
        {false, false, 256, 0},       {true, false, 255, 0xFFFFFF},  {true, true, 255, 0xFFFFFF},
        {false, true, 255, 0x00FF00}, {false, false, 255, 0x1E140A}, {false, false, 3, 0},
    };
    for (const auto& c : cases) {
        t.Gray = c.gray;
        t.Green = c.green;
        EXPECT_EQ(t.GetColor(c.pos), c.expected) << c.gray << c.green << " " << c.pos;
    }
}

TEST(ColorLUT, NewTableIsGrayWithBlackEntries) {
    TColorLUT t;
    EXPECT_TRUE(t.Gray);
    EXPECT_FALSE(t.Green);
    // In gray mode the position itself would be the colour; switching it off shows the entries.
    t.Gray = false;
    for (int i = 0; i < 256; ++i) ASSERT_EQ(t.GetColor(i), 0u);
    t.FillColor(1, 2, 3, 256); // ignored
    t.FillColor(1, 2, 3, -1);
    t.FillGray();
    EXPECT_TRUE(t.Gray);
    EXPECT_EQ(t.LUT[77].Green, 77);
}

TEST(ColorLUT, LoadPatchesEntriesAndSkipsCommentsAndBadLines) {
    vtest::TempDir dir;
    auto f = dir / "t.lut";
    vtest::writeFile(f, "# header\r\n"
                        "0 255 0 0\r\n"
                        "\r\n"
                        "   7 1 2 3  # a comment on the data line\r\n"
                        "12 300 0 0 99 extra\r\n"
                        "13 1 2\r\n"
                        "14 1 x 2\r\n"
                        "999 1 1 1\r\n"
                        "14\t1 2 3\r\n"
                        "255 0 0 255\r\n"
                        "# trailing comment\r\n"
                        "\r\n");
    TColorLUT t;
    // Gives each entry its own index as gray, so an entry the file leaves alone is recognised: 13
    // stays 0x0D0D0D.
    t.FillGray();
    int32_t err = -5;
    t.LoadFromFile(f, err);
    EXPECT_EQ(err, 0);
    EXPECT_FALSE(t.Gray) << "a file ending with a comment or blank line is valid";
    EXPECT_EQ(t.GetColor(0), 0x0000FFu);
    EXPECT_EQ(t.GetColor(255), 0xFF0000u);
    EXPECT_EQ(t.GetColor(7), 0x070707u) << "the line holding '#' is skipped";
    EXPECT_EQ(t.LUT[12].Red, 300);
    // 300 is 0x12C, whose low byte 0x2C is 44.
    EXPECT_EQ(t.GetColor(12), 44u) << "300 shows as its low byte";
    EXPECT_EQ(t.GetColor(13), 0x0D0D0Du) << "short line skipped, not filled from the previous one";
    EXPECT_EQ(t.GetColor(14), 0x0E0E0Eu);
    EXPECT_EQ(t.GetColor(100), 0x646464u) << "untouched entries keep their values";
    EXPECT_EQ(t.SkippedLines, (std::vector<int>{6, 7, 9}));
}

TEST(ColorLUT, MissingFileGivesErrorAndGrayMode) {
    TColorLUT t;
    t.Gray = false;
    int32_t err = 0;
    t.LoadFromFile("/nonexistent/Rainbow.lut", err);
    EXPECT_EQ(err, 2);
    EXPECT_TRUE(t.Gray);
}

TEST(IsoLUT, DefaultsAndActiveLevels) {
    TIsoLUT iso;
    EXPECT_EQ(iso.nLevels, 12);
    EXPECT_EQ(iso.GetActiveLevels(), 12);
    EXPECT_DOUBLE_EQ(iso.Percentages[11], 0.04 + 0.08 * 11);
    EXPECT_EQ(iso.Colors[0], 0xFF0000u);
    EXPECT_EQ(iso.Names[4], "MedGray");
    iso.Status[3] = 0;
    EXPECT_EQ(iso.GetActiveLevels(), 11);
    iso.Status[3] = 2;
    // Only a status of 1 counts as active here; 2 is left out just as 0 is.
    EXPECT_EQ(iso.GetActiveLevels(), 11);
    iso.nLevels = 0;
    EXPECT_EQ(iso.GetActiveLevels(), 0);
    iso.SetName(1, "a name longer than twenty characters");
    EXPECT_EQ(iso.Names[1].size(), 20u);
}

TEST(ColorLUT, StartupTablesFromProgramFolder) {
    const auto folder = vtest::fixturesDir() / "programfolder";
    CreateGrayLUT();
    ASSERT_TRUE(LoadRainbowLUT(folder));
    CreateIsoLUT();
    EXPECT_TRUE(LoadPolarLUT(folder));
    EXPECT_TRUE(LoadYellowLUT(folder));
    EXPECT_TRUE(ImageLUT->Gray);
    EXPECT_FALSE(DoseLUT->Gray);
    EXPECT_NE(DoseLUT, ImageLUT);
    EXPECT_TRUE(YellowLUT->Green);
    EXPECT_FALSE(YellowLUT->Gray);
    EXPECT_EQ(IsoLUT->nLevels, 12);
    // The shipped ramps are complete and smooth.
    for (const char* name : {"Rainbow.lut", "Polar.lut", "Blue.lut", "Yellow.lut"}) {
        TColorLUT t;
        int32_t err = 1;
        t.LoadFromFile(folder / name, err);
        EXPECT_EQ(err, 0) << name;
        EXPECT_TRUE(t.SkippedLines.empty()) << name;
        for (int i = 1; i < 256; ++i) {
            // An entry missing from a ramp would show as a jump between neighbours.
            EXPECT_LE(std::abs(t.LUT[i].Red - t.LUT[i - 1].Red), 24) << name << i;
            EXPECT_LE(std::abs(t.LUT[i].Blue - t.LUT[i - 1].Blue), 24) << name << i;
        }
    }
    // A missing Rainbow table: the dose wash uses the image table.
    vtest::TempDir empty;
    EXPECT_FALSE(LoadRainbowLUT(empty.path()));
    UseImageLUTForDose();
    EXPECT_EQ(DoseLUT, ImageLUT);
    EXPECT_FALSE(LoadYellowLUT(empty.path()));
    // Green mode is set even when the file is missing, so the table still gives a usable ramp.
    EXPECT_TRUE(YellowLUT->Green);
    EXPECT_FALSE(YellowLUT->Gray);
}
