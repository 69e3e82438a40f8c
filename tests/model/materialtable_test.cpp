#include "model/LinacCatalogue.h"
#include "model/MaterialTable.h"
#include "model/PathsConfig.h"
#include "model/StringUtils.h"
#include "model/UiServices.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace voren;

namespace {

const char* kHeader =
    "MAT# FILE(max_20_char___) EABS(e-)     EABS(ph)  EABS(e+)     C1    C2    WCC          WCR      "
    "DSMAX DESCRIPTION";

std::string Row(int n, const std::string& file = "Water.mat", const std::string& third = "1E4",
                const std::string& extra = "") {
    return std::to_string(n) + " " + file + " 1E5 " + third + " 1E5 0.05 0.05 1E5 1E3 0.5 WATER" + extra;
}

fs::path ProgramFolder() {
    return vtest::fixturesDir() / "programfolder";
}

} // namespace

TEST(MatTable, RowLayoutWithPascalG) {
    SimParamTable r;
    r.Number = 7;
    r.Filename = "Water.mat";
    r.Eabs = {10000.0, 0.05, 0.00001};
    r.c1 = 0.05;
    r.c2 = 0.1;
    r.wcc = 200.0;
    r.wcr = 0.000001;
    r.dsmax = 1e30;
    r.matName = "PHANTOM";
    const std::string expected = std::string(" ") + " 7" + " " + "Water.mat           " + "  " + "1E4" +
                                 "  " + "0.05" + "  " + "0.00001" + "  " + "0.0500" + "  " + "0.1000" + "  " +
                                 "2E2  " + "  " + "1E-6 " + "  " + "1E30  " + "  " +
                                 "                  PHANTOM";
    EXPECT_EQ(TMatTable::RowText(r), expected);

    struct Case {
        double eabs, dsmax;
        const char* eabsText;
        const char* dsmaxText;
    } cases[] = {
        {200.0, 0.5, "200", "0.5   "},         {12345.0, 12345.0, "1.23E4", "12345 "},
        {100000.0, 100000.0, "1E5", "100000"}, {0.0001, 0.00001, "0.0001", "0.00001"},
        {0.0, 1234567.0, "0", "1234567"},      {1.5e6, 0.000001, "1.5E6", "1E-6  "},
    };
    for (const auto& c : cases) {
        SimParamTable s;
        s.Eabs = {c.eabs, 0, 0};
        s.dsmax = c.dsmax;
        s.matName = "X";
        s.Filename = "F";
        const sList w = SplitWords(TMatTable::RowText(s));
        ASSERT_EQ(w.size(), 11u);
        EXPECT_EQ(w[2], c.eabsText) << c.eabs;
        const std::string text = TMatTable::RowText(s);
        EXPECT_NE(text.find("  " + std::string(c.dsmaxText) + "  "), std::string::npos)
            << c.dsmax << ": " << text;
    }
    r.matName = "A_DESCRIPTION_LONGER_THAN_25_CHARACTERS";
    EXPECT_TRUE(
        TMatTable::RowText(r).ends_with("  A_DESCRIPTION_LONGER_THAN_25_CHARACTERS")); // written whole
}

TEST(MatTable, ParsesRowsAndSkipsOtherLines) {
    TMatTable t;
    t.dList = {kHeader,
               "",
               "1 Air.mat 1E5 1E4 1E5 0.1 0.1 1E5 1E4 1E30",    // 10 words: skipped
               Row(2, "Lead.mat", "2E4", " extra-word"),        // 12 words: the twelfth dropped
               "# 3 Steel.mat 1E5 1E4 1E5 0.1 0.1 1E5 1E4 1 X", // comment
               "   ",
               "  +5   Copper.mat   2.5e5 1E4 1E5  0.05 0.07 1E5 1E3 0.02 TARGET"};
    t.StringsToTable();
    EXPECT_FALSE(t.Error);
    ASSERT_EQ(t.nMat, 2);
    const SimParamTable& a = t.SPTxM[0];
    EXPECT_EQ(a.index, 3);
    EXPECT_EQ(a.Number, 2);
    EXPECT_EQ(a.Filename, "Lead.mat");
    EXPECT_EQ(a.Eabs[1], 2e4);
    EXPECT_EQ(a.matName, "WATER");
    const SimParamTable& b = t.SPTxM[1];
    EXPECT_EQ(b.index, 6);
    EXPECT_EQ(b.Number, 5);
    EXPECT_EQ(b.Eabs[0], 2.5e5);
    EXPECT_EQ(b.c2, 0.07);
    EXPECT_EQ(b.wcr, 1e3);
    EXPECT_EQ(b.dsmax, 0.02);
    EXPECT_EQ(b.matName, "TARGET");
    EXPECT_TRUE(t.Usable());
}

TEST(MatTable, LineLimitAndBadNumbers) {
    std::vector<std::string> fifty(50, "# comment");
    fifty[1] = Row(1);
    struct Case {
        std::vector<std::string> lines;
        bool error;
        int32_t nMat; // starting from 9
        int32_t firstNumber;
    } cases[] = {
        {fifty, false, 1, 1},
        {[&] {
             auto l = fifty;
             l.push_back(Row(2));
             return l;
         }(),
         true, 9, 99},                                              // 51 lines: rejected, nothing parsed
        {{}, true, 9, 99},                                          // no lines
        {{Row(1), Row(2, "Air.mat", "1,5E4"), Row(3)}, true, 9, 1}, // third word not a number: scan stops
        {{Row(1), "x Air.mat 1 1 1 1 1 1 1 1 Y"}, true, 9, 1},
        {{Row(1), "4\tGold.mat 1 1 1 1 1 1 1 1 X Y"}, true, 9, 1}, // a tab is no separator: "4<tab>Gold.mat"
        {{"# only comments", ""}, false, 0, 99},
    };
    for (const auto& c : cases) {
        TMatTable t;
        t.nMat = 9;
        t.SPTxM[0].Number = 99;
        t.dList = c.lines;
        t.StringsToTable();
        EXPECT_EQ(t.Error, c.error) << c.lines.size();
        EXPECT_EQ(t.nMat, c.nMat) << c.lines.size();
        EXPECT_EQ(t.SPTxM[0].Number, c.firstNumber) << c.lines.size();
        EXPECT_EQ(t.Usable(), !c.error && c.nMat > 0);
    }
}

TEST(MatTable, LoadAndSaveKeepTheFileAsItWas) {
    vtest::TempDir dir;
    TMatTable t;
    t.BuildFromText(ProgramFolder(), "Elekta.ZEL");
    ASSERT_FALSE(t.Error);
    EXPECT_EQ(t.nMat, 22);
    t.SaveToText(dir.path(), "case1.spt");
    EXPECT_FALSE(t.Error);
    EXPECT_EQ(vtest::readFile(dir / "case1.spt"), vtest::readFile(ProgramFolder() / "Elekta.ZEL"));
}

TEST(MatTable, TableToStringsRewritesOnlyRows) {
    TMatTable t;
    t.BuildFromText(ProgramFolder(), "elekta.zel"); // letter case ignored
    ASSERT_FALSE(t.Error);
    const auto before = t.dList;
    t.SPTxM[0].dsmax = 0.25;
    t.TableToStrings();
    ASSERT_EQ(t.dList.size(), before.size());
    int rows = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (IsCommentLine(before[i])) {
            EXPECT_EQ(t.dList[i], before[i]);
            continue;
        }
        ++rows;
        // Every row is now in the fixed layout and reads back to the same values.
        TMatTable one;
        one.dList = {t.dList[i]};
        one.StringsToTable();
        ASSERT_EQ(one.nMat, 1);
        EXPECT_EQ(TMatTable::RowText(one.SPTxM[0]), t.dList[i]);
    }
    EXPECT_EQ(rows, 22);
    EXPECT_NE(t.dList[2], before[2]);              // the changed row
    EXPECT_NE(t.dList[5], before[5]);              // a hand-aligned row changes its spacing
    EXPECT_EQ(SplitWords(t.dList[5]).size(), 11u); // and loses its twelfth word
    EXPECT_EQ(t.dList[3], before[3]);              // rows in the layout stay as they were
    TMatTable back;
    back.dList = t.dList;
    back.StringsToTable();
    EXPECT_EQ(back.SPTxM[0].dsmax, 0.25);
}

TEST(MatTable, MissingUnreadableAndUnwritableFiles) {
    vtest::TempDir dir;
    TMatTable t;
    t.BuildFromText(ProgramFolder(), "TBx.ZEL");
    ASSERT_TRUE(t.Usable());
    const auto lines = t.dList;
    t.BuildFromText(dir.path(), "missing.spt");
    EXPECT_TRUE(t.Error);
    EXPECT_EQ(t.nMat, 24); // left as it was
    EXPECT_EQ(t.dList, lines);
    t.Error = false;
    t.SaveToText(dir / "no-folder", "x.spt");
    EXPECT_TRUE(t.Error);

    vtest::writeFile(dir / "empty.spt", "");
    TMatTable e;
    e.BuildFromText(dir.path(), "empty.spt");
    EXPECT_TRUE(e.Error);
    EXPECT_EQ(e.nMat, 0);
    EXPECT_FALSE(e.Usable());
}

// A load is all or nothing: a file that does not parse leaves the table as
// it was, and the rows it holds still point at its own lines.
TEST(MatTable, AFailedLoadLeavesTheTableAsItWas) {
    vtest::TempDir dir;
    TMatTable t;
    t.BuildFromText(ProgramFolder(), "C2100x.ZEL");
    ASSERT_EQ(t.nMat, 23);
    const auto lines = t.dList;
    vtest::writeFile(dir / "short.spt", "# header\r\n1 Air.mat 1E5 x 1E5 0.1 0.1 1E5 1E4 1 AIR\r\n# end of table\r\n");
    t.BuildFromText(dir.path(), "short.spt");
    EXPECT_TRUE(t.Error);
    EXPECT_FALSE(t.Missing);
    EXPECT_EQ(t.ErrorText, "Error: The material table is damaged: " + (dir / "short.spt").string() +
                               ", line 2: a value of the material row is not a number");
    EXPECT_EQ(t.nMat, 23);
    EXPECT_EQ(t.dList, lines);
    t.TableToStrings();
    EXPECT_EQ(t.dList, lines);
}

// A table cut anywhere has lost its end line and is refused, naming the
// file; the table keeps what it held. Cutting only the last line end keeps
// the file whole. Without a file the table says it is missing.
TEST(MatTable, ACutTableIsRefused) {
    vtest::TempDir dir;
    const std::string whole = vtest::readFile(ProgramFolder() / "C2100x.ZEL");
    ASSERT_TRUE(whole.ends_with("\r\n# end of table\r\n"));
    std::vector<size_t> cuts;
    for (size_t n = whole.size() - 130; n <= whole.size(); ++n) cuts.push_back(n);
    for (size_t n = 0; n < whole.size() - 130; n += 43) cuts.push_back(n);
    TMatTable t;
    t.BuildFromText(ProgramFolder(), "TBx.ZEL");
    ASSERT_EQ(t.nMat, 24);
    const auto lines = t.dList;
    for (size_t n : cuts) {
        SCOPED_TRACE("cut after " + std::to_string(n) + " bytes");
        vtest::writeFile(dir / "cut.spt", whole.substr(0, n));
        TMatTable u = t;
        u.BuildFromText(dir.path(), "cut.spt");
        if (n >= whole.size() - 2) {
            EXPECT_FALSE(u.Error) << u.ErrorText;
            EXPECT_EQ(u.nMat, 23);
            continue;
        }
        EXPECT_TRUE(u.Error);
        EXPECT_FALSE(u.Missing);
        EXPECT_EQ(u.ErrorText.rfind("Error: The material table is incomplete: " + (dir / "cut.spt").string(), 0), 0u)
            << u.ErrorText;
        EXPECT_EQ(u.nMat, 24);
        EXPECT_EQ(u.dList, lines);
    }
    TMatTable m = t;
    m.BuildFromText(dir.path(), "absent.spt");
    EXPECT_TRUE(m.Error);
    EXPECT_TRUE(m.Missing);
    EXPECT_TRUE(m.ErrorText.empty());
    // The end line counts with letter case and blanks around it ignored.
    vtest::writeFile(dir / "end.spt", Row(1) + "\r\n  # End Of Table \r\n");
    m.BuildFromText(dir.path(), "end.spt");
    EXPECT_FALSE(m.Error) << m.ErrorText;
    EXPECT_EQ(m.nMat, 1);
}

// The writer adds the end line to lines that have none, so that what it
// writes reads back.
TEST(MatTable, SavedTablesEndWithTheEndLine) {
    vtest::TempDir dir;
    TMatTable t;
    t.dList = {kHeader, Row(1), Row(2, "Air.mat")};
    t.StringsToTable();
    ASSERT_EQ(t.nMat, 2);
    t.SaveToText(dir.path(), "made.spt");
    EXPECT_FALSE(t.Error);
    EXPECT_EQ(vtest::readFile(dir / "made.spt"),
              std::string(kHeader) + "\r\n" + Row(1) + "\r\n" + Row(2, "Air.mat") + "\r\n# end of table\r\n");
    TMatTable back;
    back.BuildFromText(dir.path(), "made.spt");
    EXPECT_FALSE(back.Error) << back.ErrorText;
    EXPECT_EQ(back.nMat, 2);
}

TEST(MatTable, AssignCopiesLinesRowsAndState) {
    TMatTable a;
    a.BuildFromText(ProgramFolder(), "C2100e.ZEL");
    a.Error = true;
    TMatTable b;
    b.nMat = 40;
    b.Assign(a);
    EXPECT_EQ(b.dList, a.dList);
    EXPECT_EQ(b.nMat, 17);
    EXPECT_TRUE(b.Error);
    for (int i = 0; i < 17; ++i) {
        EXPECT_EQ(b.SPTxM[i].index, a.SPTxM[i].index);
        EXPECT_EQ(TMatTable::RowText(b.SPTxM[i]), TMatTable::RowText(a.SPTxM[i]));
    }
}

TEST(ProgramFolder, EveryDefaultTableLoads) {
    const std::vector<std::string> materialFiles = {
        "Acrylic.mat",   "Air.mat",      "Aluminum.mat", "Beryllium.mat", "Brass.mat",
        "Cerrobend.mat", "Copper.mat",   "Gold.mat",     "Graphite.mat",  "Iron.mat",
        "Kapton.mat",    "Lead.mat",     "Mylar.mat",    "Nickel.mat",    "Polystyrene.mat",
        "Steel.mat",     "Titanium.mat", "Tungsten.mat", "Water.mat",     "ZincAlloy.mat"};
    for (int id = 1; id <= 9; ++id) {
        for (int mode = 1; mode <= 2; ++mode) {
            const std::string name(DefMatTableFile(id, mode));
            ASSERT_FALSE(name.empty());
            TMatTable t;
            t.BuildFromText(ProgramFolder(), name);
            EXPECT_TRUE(t.Usable()) << "model " << id << " mode " << mode << ": '" << name << "'";
            for (int i = 0; i < t.nMat; ++i)
                EXPECT_NE(std::find(materialFiles.begin(), materialFiles.end(), t.SPTxM[i].Filename),
                          materialFiles.end())
                    << name << ": " << t.SPTxM[i].Filename;
        }
    }
}

TEST(ProgramFolder, ConfigurationHasEveryKey) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    ASSERT_TRUE(LoadPathsConfig(ProgramFolder().string()));
    const ProgramPaths& p = Paths();
    for (const std::string* v : {&p.ZelLinvexName, &p.ZelLinvexOutPath, &p.CTMaterialsPath, &p.ZelLinvexInput,
                                 &p.ZelLinvexOut, &p.ZelLinvexPlus, &p.ZelEasyPath, &p.ZelEasyOut,
                                 &p.ZelEasyTallyDos, &p.ZelEasyTallyVoxDos, &p.ZelEasyTallyPS})
        EXPECT_FALSE(v->empty());
    EXPECT_EQ(p.ZelEasyPath, "/zelEasy");
    EXPECT_EQ(p.CTMaterialsPath, "/CTMaterials");
    EXPECT_EQ(p.ZelLinvexPath, ProgramFolder().string() + "/zelLinvex");
    // Without a folder, the program folder keys lead back to the same place.
    const fs::path old = fs::current_path();
    fs::current_path(ProgramFolder());
    ProgramPaths q;
    std::string msg;
    const bool ok = ReadPathsConfig("", q, msg);
    fs::current_path(old);
    ASSERT_TRUE(ok);
    EXPECT_EQ(fs::canonical(ProgramFolder() / q.VORENPath), fs::canonical(ProgramFolder()));
    EXPECT_EQ(q.ZelLinvexPath, "./zelLinvex");
}
