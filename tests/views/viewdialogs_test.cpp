// Models of the small view dialogs: curve pages and saving, the control-point
// grids and the isodose level editor.
#include "views/ViewDialogs.h"

#include "model/Machine.h"
#include "model/Project.h"
#include "model/TextFile.h"
#include "model/UiServices.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

using namespace voren;
using namespace voren::views;
namespace fs = std::filesystem;

namespace {
// Drives the dialog models without any window: each test feeds a model, then reads its view as
// text rows and flags. For curves, Show builds the pages from the curves that are set, and Save
// writes the active page after asking for a path and, where needed, for leave to overwrite. The
// control-point model fills its grids from a machine's fields, with the selected row choosing the
// leaf table. The isodose editor holds its edits until Apply copies them into the lookup table.
std::unique_ptr<TDoseCurve> Curve(const char* title, int n) {
    World3d w;
    w.xMin = 0;
    w.xMax = n;
    w.xbin = 1;
    w.axis = AxisX;
    auto c = std::make_unique<TDoseCurve>(title, w, n);
    for (int i = 0; i < n; ++i) c->pDose[size_t(i)] = i * 0.5;
    return c;
}

// The model gets plain pointers to the project and the curves, which this struct owns. Since m is
// declared last it is destroyed first, before anything it points to. The fixed clock keeps the
// date line of the pages predictable.
struct Curves {
    TProject project{"Demo", "Demo", "", 1, 2};
    std::unique_ptr<TDoseCurve> x = Curve("Lateral dose profile X", 4), y = Curve("Lateral dose profile Y", 4),
                                z = Curve("Depth dose profile Z", 5);
    SaveCurveModel m;
    Curves() {
        m.Project = &project;
        m.Now = [] { return std::string("2026-12-18 01:02:03"); };
        m.QName = "Dose";
        m.Units = "Gy";
    }
};
} // namespace

TEST(SaveCurveModel, PagesFollowTheCurves) {
    struct Case {
        bool x, y, z;
        std::array<bool, 3> visible;
        int active;
    };
    // A page shows only if its curve is set, and the first visible page becomes active: with y
    // alone that is page 1.
    for (const Case& c : {Case{true, true, true, {true, true, true}, 0}, Case{false, false, true, {false, false, true}, 2},
                          Case{false, true, false, {false, true, false}, 1}, Case{true, false, false, {true, false, false}, 0}}) {
        Curves k;
        k.m.xCrv = c.x ? k.x.get() : nullptr;
        k.m.yCrv = c.y ? k.y.get() : nullptr;
        k.m.zCrv = c.z ? k.z.get() : nullptr;
        k.m.Show();
        EXPECT_EQ(k.m.GetView().PageVisible, c.visible);
        EXPECT_EQ(k.m.GetView().ActivePage, c.active);
    }
    Curves k;
    k.m.zCrv = k.z.get();
    k.m.Show();
    const auto& lines = k.m.GetView().Pages[2];
    ASSERT_GT(lines.size(), 5u);
    EXPECT_EQ(lines[0].rfind("# VOREN version ", 0), 0u);
    // Three dots mean a version number of four parts.
    EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), '.'), 3);
    EXPECT_EQ(lines[1], "# Date: 2026-12-18 01:02:03");
    EXPECT_EQ(lines[2], "# Project: Demo");
    EXPECT_EQ(lines[3], "# ");
    std::vector<std::string> table;
    k.z->Textify(table, true, false, "Gy", "Dose");
    // Four heading lines come before the table, so the comparison with the curve's own text starts
    // at index 4.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()), table);
    // The low-end coordinate rebuilds the tables; unchecking restores them.
    k.m.SetCoord(true);
    std::vector<std::string> left;
    k.z->Textify(left, true, true, "Gy", "Dose");
    EXPECT_EQ(std::vector<std::string>(k.m.GetView().Pages[2].begin() + 4, k.m.GetView().Pages[2].end()), left);
    k.m.SetCoord(false);
    EXPECT_EQ(k.m.GetView().Pages[2], lines);
    k.m.crdflg = false;
    k.m.SetCoord(true);
    k.m.Show(); // showing resets the coordinate choice
    EXPECT_FALSE(k.m.cLeftSide);
    EXPECT_FALSE(k.m.GetView().CoordEnabled);
}

TEST(SaveCurveModel, OverwriteLoop) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    vtest::TempDir dir;
    Curves k;
    k.m.xCrv = k.x.get();
    k.m.zCrv = k.z.get();
    k.m.Show();
    k.m.SetActivePage(2);
    const fs::path existing = dir / "old.dat", fresh = dir / "new.dat";
    ASSERT_TRUE(SaveTextLines(existing, {"keep"}, LineEnd::LF));
    // No to the question: the file dialog comes again; then a new name is written.
    std::deque<std::optional<fs::path>> answers = {existing, fresh};
    // Save calls the path function once per round, so the queue needs one entry for each expected
    // round: the refused existing file, then the new name.
    int asked = 0;
    ui.Answers = {Answer::No};
    EXPECT_TRUE(k.m.Save([&] {
        ++asked;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }));
    EXPECT_EQ(asked, 2);
    ASSERT_EQ(ui.Questions.size(), 1u);
    // The parts of the question are parted by carriage returns, and No is the default, so the file
    // is kept unless the user chooses otherwise.
    EXPECT_EQ(ui.Questions[0].Text, "File:\r" + existing.string() + "\rexists\rOverwrite it?");
    EXPECT_EQ(ui.Questions[0].Default, Answer::No);
    std::vector<std::string> kept, written;
    ASSERT_TRUE(ReadTextLines(existing, kept));
    EXPECT_EQ(kept, std::vector<std::string>{"keep"});
    ASSERT_TRUE(ReadTextLines(fresh, written));
    EXPECT_EQ(written, k.m.GetView().Pages[2]); // the active page only
    // Yes overwrites; a cancelled dialog writes nothing.
    ui.Answers = {Answer::Yes};
    EXPECT_TRUE(k.m.Save([&] { return std::optional<fs::path>(existing); }));
    ASSERT_TRUE(ReadTextLines(existing, kept));
    EXPECT_EQ(kept, k.m.GetView().Pages[2]);
    EXPECT_FALSE(k.m.Save([] { return std::optional<fs::path>(); }));
    // A folder that cannot exist: reported, nothing written.
    EXPECT_FALSE(k.m.Save([&] { return std::optional<fs::path>(existing / "x.dat"); }));
    // The last path treats the regular file old.dat as a folder, so it cannot be opened for
    // writing. Save then returns false and leaves an error message.
    ASSERT_FALSE(ui.Messages.empty());
    EXPECT_EQ(ui.Messages.back().Kind, MessageKind::Error);
}

TEST(ControlPointsModel, Grids) {
    TMachine linac(nullptr, 1, 2);
    ControlPointsModel m;
    ASSERT_TRUE(linac.ResetFields(0));
    m.Show(linac);
    EXPECT_EQ(m.GetView().CP.size(), 2u); // heading and the empty row
    EXPECT_EQ(m.GetView().MLC.size(), 1u);
    ASSERT_TRUE(linac.ResetFields(5));
    for (int i = 0; i < 5; ++i) {
        linac.Field(i).weight = 0.2;
        linac.Field(i).MLC.NLeaves = 120;
        for (int l = 0; l < 120; ++l) {
            linac.Field(i).MLC.bA[size_t(l)] = l * 0.1;
            linac.Field(i).MLC.bB[size_t(l)] = -l * 0.1;
        }
    }
    linac.Field(3).Direction.G = 181.25;
    linac.Field(3).Jaws.Move(1, 2.5, 3, 4.125);
    m.Show(linac);
    const auto& v = m.GetView();
    // Five fields give seven rows: the heading, one row per field and the blank row at the end.
    EXPECT_EQ(v.CP.size(), 7u);
    EXPECT_EQ(v.CP[0], (std::vector<std::string>{"Field", "CP", "Gantry", "Jaw X1", "Jaw X2", "Jaw Y1", "Jaw Y2",
                                                 "Weight"}));
    // Grid row 4 holds field index 3: the first column counts from 1, the second from 0. Both
    // 181.25 and 4.125 are exact in binary and lie halfway between two printed values, so 181.3
    // and 4.13 show that halves round away from zero, not to the even digit.
    EXPECT_EQ(v.CP[4], (std::vector<std::string>{"4", "3", "181.3", "1.00", "2.50", "3.00", "4.13", "0.20000000"}));
    EXPECT_EQ(v.CP[6], std::vector<std::string>(8));
    EXPECT_EQ(v.TotalWeight, "1.00000000");
    EXPECT_EQ(v.MLC.size(), 61u);
    m.SelectRow(4); // field 3
    ASSERT_EQ(m.GetView().MLC.size(), 61u);
    // Each row pairs leaf r - 1 with leaf r + 59, so 120 leaves fill 60 rows below the heading.
    // The bB position comes before bA: leaf 60 shows -60 * 0.1 = -6.00, then 6.00.
    EXPECT_EQ(m.GetView().MLC[1], (std::vector<std::string>{"0", "0.00", "0.00", "60", "-6.00", "6.00"}));
    EXPECT_EQ(m.GetView().MLC[60], (std::vector<std::string>{"59", "-5.90", "5.90", "119", "-11.90", "11.90"}));
    m.SelectRow(6); // the empty last row changes nothing
    EXPECT_EQ(m.GetView().MLC[60][0], "59");
}

TEST(IsoLevelsModel, EditAndApply) {
    TIsoLUT lut;
    IsoLevelsModel m(lut, "Gy", 0, 2);
    EXPECT_EQ(m.GetView().LevelText[0], "4.0");
    // Levels are shown in percent but stored as fractions, and the value is that share of the
    // range 0..2: 0.04 * 2 = 0.08 Gy. Larger values print with fewer decimals, as 1.00 below.
    EXPECT_EQ(m.GetView().ValueText[0], "0.0800 Gy");
    EXPECT_TRUE(m.SetLevel(0, "50"));
    EXPECT_EQ(m.GetView().ValueText[0], "1.00 Gy");
    const EditCheck bad = m.SetLevel(1, "150");
    EXPECT_FALSE(bad.Ok);
    EXPECT_EQ(bad.Hint, "0 .. 100");
    EXPECT_FALSE(m.GetView().OkEnabled);
    EXPECT_FALSE(m.Apply(lut));
    // One invalid level blocks the whole Apply, so the valid 50 entered for level 0 has not
    // reached the table either.
    EXPECT_DOUBLE_EQ(lut.Percentages[0], 0.04); // untouched
    EXPECT_TRUE(m.SetLevel(1, "12.5"));
    m.SetActive(2, false);
    m.SetColor(3, 0x123456);
    // Correcting level 1 is enough to make Apply pass, and the earlier edit of level 0 is written
    // along with the later ones.
    EXPECT_TRUE(m.Apply(lut));
    EXPECT_DOUBLE_EQ(lut.Percentages[0], 0.5);
    EXPECT_DOUBLE_EQ(lut.Percentages[1], 0.125);
    EXPECT_EQ(lut.Status[2], 0);
    EXPECT_EQ(lut.Colors[3], 0x123456u);
    EXPECT_EQ(lut.GetActiveLevels(), 11);
}
