/*
 * Drives the leaf board and margin dialog models without a window and compares what they hold with
 * values worked out by hand. A board test builds its own machine, sets leaves and jaws on field 0,
 * and only then constructs the board, which edits a working state of its own: the machine's leaves
 * change on Ok, not before. Mouse tests take their pixels from the board's own leaf rectangles, so
 * they hold for any scale. Leaf positions count outward from the centre line in both banks, so a
 * pair's gap is the sum of its two positions and a negative sum means overlap.
 */
#include "dose/StrucVolume.h"
#include "model/Field.h"
#include "model/Format.h"
#include "model/Linacs.h"
#include "model/Machine.h"
#include "model/UiServices.h"
#include "setup/FieldDlgModel.h"
#include "setup/MLCBoardModel.h"
#include "setup/StrMarginModel.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace voren;
using B = TMLCBoardModel;

namespace {

// A Clinac 2300 with the MLC of list entry `item` on field 0.
std::unique_ptr<TMachine> Varian(int32_t item) {
    auto m = CreateLinac(nullptr, 7, 2);
    m->Field(0).ChangeMLC(m->mlcList[item].Code);
    // The arguments run X1, X2, Y1, Y2, each a distance outward from the centre, so this opens 10
    // x 10 cm.
    m->Field(0).Jaws.Move(5, 5, 5, 5);
    return m;
}

// Bank 1 goes to a and bank 2 to b. The leaf range includes both ends, hence NLeaves - 1. Call it
// before constructing a board, which takes its positions from the field.
void SetAll(TField& f, double a, double b) {
    f.MLC.PosLeaves(1, 0, f.MLC.NLeaves - 1, a);
    f.MLC.PosLeaves(2, 0, f.MLC.NLeaves - 1, b);
}

// Board pixel of the centre of a leaf.
void Centre(const B& m, int32_t bnk, int32_t leaf, double& x, double& y) {
    // The rectangle moves with the leaf, so the centre has to be taken after the positions are set
    // and again after any move.
    const BoardRect r = m.LeafRect(bnk, leaf);
    x = r.x + r.w / 2;
    y = r.y + r.h / 2;
}

} // namespace

TEST(MLCBoard, ShowsTheListAndHidesLeavesWithoutAnMlc) {
    // List entry 0 stands for no MLC: it is a valid choice with index 0, but there are no leaves
    // to show.
    auto none = Varian(0);
    B a(*none, 0);
    EXPECT_EQ(a.MLCItems().size(), 4u);
    EXPECT_EQ(a.MLCItems()[2], "Millennium 120 MLC");
    EXPECT_EQ(a.MLCIndex(), 0);
    EXPECT_FALSE(a.LeavesVisible());
    a.ChooseMLC("HD 120 MLC");
    EXPECT_EQ(a.MLCIndex(), 3);
    EXPECT_TRUE(a.LeavesVisible());
    EXPECT_EQ(a.LeafCount(), 60);
    // Leaves of a newly chosen MLC start parked at 20 cm. The text is padded to six characters
    // with two decimals, so columns line up.
    EXPECT_EQ(a.Position(1, 0), 20.0);
    EXPECT_EQ(a.PositionText(2, 59), " 20.00");
    // An unknown name is ignored and the previous choice stays, rather than falling back to entry
    // 0.
    a.ChooseMLC("no such MLC");
    EXPECT_EQ(a.MLCIndex(), 3);
}

// Close is offered unless every leaf is already at 0, Park unless every leaf is at 20, and MoveTo
// only with a selection. With one bank at 0 and the other at 20, both Close and Park still have
// work to do.
TEST(MLCBoard, EnabledStatesOfCloseParkAndMoveTo) {
    struct Case {
        double a, b;
        bool select;
        bool close, park, move;
    } cases[] = {
        {0, 0, false, false, true, false},
        {20, 20, false, true, false, false},
        {20, 20, true, true, false, true},
        {0, 20, false, true, true, false},
    };
    for (const Case& c : cases) {
        auto m = Varian(2);
        SetAll(m->Field(0), c.a, c.b);
        B b(*m, 0);
        if (c.select) b.SelectRow(1, 3);
        EXPECT_EQ(b.CloseEnabled(), c.close) << c.a << " " << c.b;
        EXPECT_EQ(b.ParkEnabled(), c.park) << c.a << " " << c.b;
        EXPECT_EQ(b.MoveEnabled(), c.move);
    }
}

TEST(MLCBoard, FieldOpensLeavesInsideTheJaws) {
    // Millennium (orientation 0): rows inside -Y1..Y2 open to X1 / X2.
    auto v = Varian(2);
    // X1 = 3, X2 = 4, Y1 = 2, Y2 = 6: the four values differ so that a swapped jaw or bank shows
    // up in the results.
    v->Field(0).Jaws.Move(3, 4, 2, 6);
    B b(*v, 0);
    b.Field();
    // Rows from the top (Y2 = +20): leaves 0-9 are 1 cm, 10-49 0.5 cm.
    // Centre of leaf i (10..49): 10 - 0.5 (i - 10) - 0.25.
    for (int i = 0; i < 60; ++i) {
        const double c = i < 10 ? 20 - i - 0.5 : (i < 50 ? 10 - 0.5 * (i - 10) - 0.25 : -10 - (i - 50) - 0.5);
        // A leaf counts as inside by its centre. With these jaws leaves 18 to 33 open, 16 leaves
        // of 0.5 cm, which is the full 8 cm between -2 and 6. No centre falls exactly on a jaw
        // edge, so the strict comparison is not put to the test.
        const bool in = c > -2 && c < 6;
        EXPECT_EQ(b.Position(1, i), in ? 3.0 : 0.0) << i;
        EXPECT_EQ(b.Position(2, i), in ? 4.0 : 0.0) << i;
    }
    EXPECT_EQ(b.Position(1, 17), 0.0);  // centre 6.25
    EXPECT_EQ(b.Position(1, 18), 3.0);  // centre 5.75
    EXPECT_EQ(b.Position(1, 33), 3.0);  // centre -1.75
    EXPECT_EQ(b.Position(1, 34), 0.0);  // centre -2.25

    // Elekta 40 pairs (orientation 1): columns inside -X1..X2 open to Y2 / Y1.
    auto e = CreateLinac(nullptr, 2, 2);
    ASSERT_EQ(e->Field(0).MLC.NLeaves, 40);
    ASSERT_EQ(e->Field(0).MLC.Orientation, 1);
    // Here X1 = 5 and X2 = 2 pick the columns, leaves 15 (centre -4.5) to 21 (centre 1.5), while
    // bank 1 opens to Y2 = 8 and bank 2 to Y1 = 7.
    e->Field(0).Jaws.Move(5, 2, 7, 8);
    B d(*e, 0);
    d.Field();
    for (int i = 0; i < 40; ++i) {
        const double c = -20 + i + 0.5; // leaf 0 on the X1 side
        const bool in = c > -5 && c < 2;
        EXPECT_EQ(d.Position(1, i), in ? 8.0 : 0.0) << i;
        EXPECT_EQ(d.Position(2, i), in ? 7.0 : 0.0) << i;
    }
}

TEST(MLCBoard, MoveToClampsAndPushesBack) {
    auto m = Varian(2);
    SetAll(m->Field(0), 5, 5);
    // Two closer partners inside the range to be moved: the nearest one, leaf 12 at 2, decides how
    // far the whole range may go.
    m->Field(0).MLC.bB[12] = 2;
    m->Field(0).MLC.bB[13] = 3;
    B b(*m, 0);
    b.SelectRow(1, 10);
    b.Press(0, 0, false); // outside: clears
    EXPECT_EQ(b.Bank, -1);
    b.SelectRow(1, 10);
    // Selecting the same row again must not toggle it off, since the moves below need bank 1 still
    // selected.
    b.SelectRow(1, 10);
    // The range is set directly on the board: Leaf1 is 10 from the row selection, so leaves 10 to
    // 14 move together.
    b.Leaf2 = 14;
    b.RangeSel = true;
    // -4 against B leaves at 5, 2 and 3: pushed back until no pair overlaps.
    EXPECT_TRUE(b.MoveTo("-4"));
    // Leaf 12 allows no less than -2 against its partner at 2. The range keeps one common
    // position, so leaves facing 5 stop at -2 too, although -4 would have left them a gap of 1.
    for (int i = 10; i <= 14; ++i) EXPECT_DOUBLE_EQ(b.Position(1, i), -2) << i;
    EXPECT_EQ(b.EdLeafText(), " -2.00");
    EXPECT_DOUBLE_EQ(b.Position(1, 9), 5);
    // Beyond the parked position: all to 20.
    EXPECT_TRUE(b.MoveTo("25"));
    for (int i = 10; i <= 14; ++i) EXPECT_EQ(b.Position(1, i), 20.0);
    EXPECT_EQ(b.EdLeafText(), " 20.00");
    // Text that is no number is refused and the leaves stay where they were.
    EXPECT_FALSE(b.MoveTo("x"));
    EXPECT_EQ(b.Position(1, 10), 20.0);
    // 7.125 is exact in binary, so this is a true tie: the display rounds it away from zero, where
    // rounding to even would give 7.12.
    EXPECT_TRUE(b.MoveTo("7.125"));
    EXPECT_EQ(b.EdLeafText(), "  7.13");
}

TEST(MLCBoard, ShiftSelectionOrdersTheEnds) {
    auto m = Varian(2);
    B b(*m, 0);
    double x, y;
    Centre(b, 2, 20, x, y);
    b.Press(x, y, false);
    EXPECT_EQ(b.Bank, 2);
    EXPECT_TRUE(b.MoveActive);
    b.Release();
    Centre(b, 2, 10, x, y);
    // The shift press extends from leaf 20 up to leaf 10. The ends are stored in ascending order
    // whatever the click order, and extending does not start a drag.
    b.Press(x, y, true);
    EXPECT_EQ(b.Leaf1, 10);
    EXPECT_EQ(b.Leaf2, 20);
    EXPECT_TRUE(b.RangeSel);
    EXPECT_FALSE(b.MoveActive);
    EXPECT_TRUE(b.IsSelected(2, 15));
    EXPECT_FALSE(b.IsSelected(1, 15));
    // A press inside the range drags; a press on the other bank selects it.
    Centre(b, 2, 12, x, y);
    b.Press(x, y, false);
    EXPECT_TRUE(b.MoveActive);
    EXPECT_EQ(b.Leaf1, 10);
    EXPECT_EQ(b.Leaf2, 20);
    Centre(b, 1, 5, x, y);
    // A range cannot span banks, so even with shift held this starts a new single selection at
    // leaf 5.
    b.Press(x, y, true);
    EXPECT_EQ(b.Bank, 1);
    EXPECT_EQ(b.Leaf1, 5);
    EXPECT_EQ(b.Leaf2, 5);
}

TEST(MLCBoard, DragsFollowTheMouseWithinTheLimits) {
    struct Case {
        int bank;
        // Positions are in cm and dx in pixels; the default board has 10 pixels per cm, so 10
        // pixels move a leaf by 1 cm. From 19.5 that would be 20.5, cut to 20; from 0.5 it would
        // be -0.5, pushed back to 0 against a partner at 0 and to 0.2 against one at -0.2.
        double start, opposite, dx, expect;
    } cases[] = {
        {1, 10, 10, +10, 9},   // A closes when dragged right
        {1, 10, 10, -10, 11},  // and opens when dragged left
        {2, 10, 10, +10, 11},  // B the other way
        {2, 10, 10, -10, 9},
        {1, 19.5, 10, -10, 20}, // limited by the parked position
        {2, 19.5, 10, +10, 20},
        {1, 0.5, 0, +10, 0},    // pushed back by the overlap
        {2, 0.5, 0, -10, 0},
        {1, 0.5, -0.2, +10, 0.2},
    };
    for (const Case& c : cases) {
        auto m = Varian(2);
        TMLC& mlc = m->Field(0).MLC;
        mlc.PosLeaves(c.bank, 0, 59, c.start);
        // 3 - bank gives the opposite bank: 1 becomes 2 and 2 becomes 1.
        mlc.PosLeaves(3 - c.bank, 0, 59, c.opposite);
        B b(*m, 0);
        double x, y;
        Centre(b, c.bank, 30, x, y);
        b.Press(x, y, false);
        ASSERT_EQ(b.Bank, c.bank);
        // The 3 pixels across the leaf must have no effect, as only movement along its travel
        // counts.
        b.Drag(x + c.dx, y + 3);
        b.Release();
        EXPECT_NEAR(b.Position(c.bank, 30), c.expect, 1e-9) << c.bank << " " << c.start << " " << c.dx;
        EXPECT_EQ(b.Position(c.bank, 29), c.start);
        b.Drag(x, y); // no drag after release
        EXPECT_NEAR(b.Position(c.bank, 30), c.expect, 1e-9);
    }
    // Orientation 1 drags along y.
    auto e = CreateLinac(nullptr, 2, 2);
    e->Field(0).MLC.PosLeaves(1, 0, 39, 10);
    e->Field(0).MLC.PosLeaves(2, 0, 39, 10);
    B d(*e, 0);
    double x, y;
    Centre(d, 1, 3, x, y);
    d.Press(x, y, false);
    // The 50 pixels along x are ignored here. Bank 1 lies at the top, so 10 pixels down close it
    // from 10 to 9.
    d.Drag(x + 50, y + 10);
    EXPECT_NEAR(d.Position(1, 3), 9, 1e-9);
}

TEST(MLCBoard, BoardGeometryPerLeafWidthGroup) {
    struct Case {
        int model, item;
        int n;
        std::vector<std::pair<int, double>> widths; // leaf, cm
    } cases[] = {
        {7, 1, 26, {{0, 1.0}, {10, 1.0}, {25, 1.0}}},
        {7, 2, 60, {{0, 1.0}, {9, 1.0}, {10, 0.5}, {49, 0.5}, {50, 1.0}, {59, 1.0}}},
        {7, 3, 60, {{0, 0.5}, {13, 0.5}, {14, 0.25}, {45, 0.25}, {46, 0.5}, {59, 0.5}}},
        {2, 1, 40, {{0, 1.0}, {39, 1.0}}},
    };
    for (const Case& c : cases) {
        auto m = CreateLinac(nullptr, c.model, 2);
        m->Field(0).ChangeMLC(m->mlcList[c.item].Code);
        m->Field(0).MLC.PosLeaves(1, 0, c.n - 1, 20);
        m->Field(0).MLC.PosLeaves(2, 0, c.n - 1, 5);
        B b(*m, 0, 440, 480);
        ASSERT_EQ(b.LeafCount(), c.n);
        const bool tr = b.Orientation() == 1;
        // One scale both ways: the 40 cm of the field in the shorter side
        // less its two margins, (440 - 80) / 40 = 9 px per cm.
        const double s = (440 - 2 * 40) / 40.0;
        for (auto [leaf, w] : c.widths) {
            const BoardRect r = b.LeafRect(2, leaf);
            const double across = tr ? r.w : r.h;
            // Widths stay fractional: a 0.25 cm leaf is 2.25 pixels at this scale. Rounding to
            // whole pixels would break the contiguous stack checked below.
            EXPECT_DOUBLE_EQ(across, w * s) << c.model << " " << leaf;
            EXPECT_DOUBLE_EQ(tr ? r.h : r.w, 20 * s) << "a leaf is 20 cm long";
        }
        if (!tr) {
            const BoardRect a0 = b.LeafRect(1, 0);
            EXPECT_DOUBLE_EQ(a0.x + a0.w, 220 - 20 * s); // parked tip at the field's edge
            EXPECT_DOUBLE_EQ(b.LeafRect(2, 0).x, 220 + 5 * s);
            // The stack is centred and contiguous.
            double total = 0;
            for (int i = 0; i < c.n; ++i) total += b.LeafRect(2, i).h;
            // For the 60 leaves of entry 2 the widths add up to 40 cm or 360 pixels, so the stack
            // runs from 60 to 420 on the 480 pixel height.
            EXPECT_NEAR(b.LeafRect(2, 0).y, 240 - total / 2, 1e-9);
            EXPECT_NEAR(b.LeafRect(2, c.n - 1).y + b.LeafRect(2, c.n - 1).h, 240 + total / 2, 1e-9);
        } else {
            // Transposed: bank A at the top, its parked tip on the field's top edge.
            const BoardRect a0 = b.LeafRect(1, 0);
            // This gives 60, not the 40 pixel margin: the scale comes from the shorter side, and
            // the spare height is shared above and below.
            EXPECT_DOUBLE_EQ(a0.y + a0.h, 240 - 20 * s);
            EXPECT_DOUBLE_EQ(a0.x, 220 - 20 * s); // 40 cm of leaves across the field
            EXPECT_DOUBLE_EQ(b.LeafRect(2, 0).y, 240 + 5 * s);
        }
    }
}

// An 8 x 8 cm opening of jaws and leaves is square on boards of any shape,
// both ways round: the same number of pixels per cm along x and y.
TEST(MLCBoard, ASquareOpeningIsSquareOnAnyBoard) {
    for (auto [w, h] : std::vector<std::pair<int, int>>{{400, 400}, {700, 420}, {360, 640}})
        for (int model : {7, 2}) { // leaves along x, and along y (transposed)
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " model " + std::to_string(model));
            auto m = CreateLinac(nullptr, model, 2);
            m->Field(0).ChangeMLC(m->mlcList[1].Code);
            TJaws& j = m->Field(0).Jaws;
            j.x1 = j.x2 = j.y1 = j.y2 = 4;
            B b(*m, 0, w, h);
            b.Field(); // the leaves inside the jaws open to them
            // The jaw indices run X1, X2, Y2, Y1, with Y2 at the top of the board. The opening is
            // measured between the inner edges of opposite jaws.
            const BoardRect x1 = b.JawRect(0), x2 = b.JawRect(1), y2 = b.JawRect(2), y1 = b.JawRect(3);
            const double openW = x2.x - (x1.x + x1.w), openH = y1.y - (y2.y + y2.h);
            EXPECT_NEAR(openW, openH, 1e-9);
            // The three boards give 8, 8.5 and 7 pixels per cm, so the openings are 64, 68 and 56
            // pixels.
            EXPECT_NEAR(openW, 8 * (std::min(w, h) - 80) / 40.0, 1e-9);
            // The opening lies at the board's centre.
            EXPECT_NEAR(x1.x + x1.w + openW / 2, w / 2.0, 1e-9);
            EXPECT_NEAR(y2.y + y2.h + openH / 2, h / 2.0, 1e-9);
            // The gap between the tips of an open pair of leaves is the jaw opening.
            const int mid = b.LeafCount() / 2;
            const BoardRect a = b.LeafRect(1, mid), bb = b.LeafRect(2, mid);
            const double gap = b.Orientation() == 0 ? bb.x - (a.x + a.w) : bb.y - (a.y + a.h);
            EXPECT_NEAR(gap, openW, 1e-9);
        }
}

TEST(MLCBoard, OkWritesTheFieldAndCancelRestoresTheChoice) {
    auto m = Varian(2);
    SetAll(m->Field(0), 7, 7);
    {
        B b(*m, 0);
        EXPECT_EQ(b.sSel, 2);
        // Both the MLC choice and the closed leaves have to be undone by Cancel: the list
        // selection returns to 2, and the field keeps its code and its leaves at 7.
        b.ChooseMLC("HD 120 MLC");
        b.Close();
        b.Cancel();
        EXPECT_EQ(m->mlcList.GetSelection(), 2);
        EXPECT_EQ(m->Field(0).MLC.Code, 300);
        EXPECT_EQ(m->Field(0).MLC.bA[0], 7.0);
    }
    {
        B b(*m, 0);
        b.SelectRow(2, 4);
        EXPECT_TRUE(b.MoveTo("3.5"));
        b.Ok();
        EXPECT_EQ(m->Field(0).MLC.bB[4], 3.5);
        EXPECT_EQ(m->Field(0).MLC.bB[5], 7.0);
    }
}

TEST(MLCBoard, LoadReadsTheFileIntoTheWorkingFieldOrChangesNothing) {
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    vtest::TempDir dir;
    using FM = TFieldDlgModel;
    // n lines; line `word` starts with a word, line `pair` closes past its partner.
    auto body = [](int n, int word, int pair) {
        // The file starts with a comment line that the reader must skip. In the bad pair -4.5 +
        // 1.25 = -3.25, an overlap, so the whole file is refused.
        std::string s = "# leaf  A  B\n";
        for (int i = 0; i < n; ++i) {
            const std::string a = i == pair ? "-4.5" : (i < 10 ? "4.5" : "2");
            s += (i == word ? std::string("x") : std::to_string(i)) + " " + a + " 1.25\n";
        }
        return s;
    };
    struct Case {
        const char* name;
        std::string text;
        bool loaded;
        std::string_view message;
    } cases[] = {
        {"good.txt", body(60, -1, -1), true, FM::MsgLeavesRead},
        {"short.txt", body(59, -1, -1), false, FM::MsgLeafCount},
        {"word.txt", body(60, 17, -1), false, FM::MsgBadFormat},
        {"pair.txt", body(60, -1, 3), false, FM::MsgBadFormat},
    };
    for (const Case& c : cases) {
        vtest::writeFile(dir.path() / c.name, c.text);
        auto m = Varian(2); // Millennium 120: 60 leaves per bank
        SetAll(m->Field(0), 7, 7);
        B b(*m, 0);
        b.SelectRow(1, 3);
        // The message store is shared by all cases, so it is emptied to count just the one message
        // that this load must give.
        ui.Messages.clear();
        EXPECT_EQ(b.Load(dir.path() / c.name), c.loaded) << c.name;
        ASSERT_EQ(ui.Messages.size(), 1u) << c.name;
        EXPECT_EQ(ui.Messages[0].Text, c.message) << c.name;
        // The selection survives a load, whether or not it succeeds.
        EXPECT_EQ(b.Bank, 1);
        EXPECT_EQ(b.Leaf1, 3);
        for (int i = 0; i < 60; ++i) {
            EXPECT_EQ(b.Position(1, i), c.loaded ? (i < 10 ? 4.5 : 2.0) : 7.0) << c.name << " " << i;
            EXPECT_EQ(b.Position(2, i), c.loaded ? 1.25 : 7.0) << c.name << " " << i;
            EXPECT_EQ(m->Field(0).MLC.bA[i], 7.0) << "the machine waits for Ok";
        }
        if (c.loaded) {
            b.Ok();
            EXPECT_EQ(m->Field(0).MLC.bA[0], 4.5);
            EXPECT_EQ(m->Field(0).MLC.bB[59], 1.25);
        }
    }
    auto m = Varian(2);
    B b(*m, 0);
    ui.Messages.clear();
    EXPECT_FALSE(b.Load(dir.path() / "missing.txt"));
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_EQ(ui.Messages[0].Text, std::string(FM::MsgCannotOpen) + (dir.path() / "missing.txt").string());
}

TEST(StrMargin, MarginValidation) {
    struct Case {
        // The margin runs from 0 inclusive to 80 exclusive, and empty text is invalid.
        const char* text;
        bool ok;
    } cases[] = {{"0", true}, {"79.99", true}, {"80", false}, {"x", false}, {"-0.01", false}, {"", false}};
    for (const Case& c : cases) {
        TStrMarginModel s;
        s.sMargin = 1.5;
        s.Show();
        EXPECT_EQ(s.GetView().MarginText, "1.50");
        EXPECT_EQ(bool(s.SetMargin(c.text)), c.ok) << c.text;
        EXPECT_EQ(s.GetView().OkEnabled, c.ok);
        EXPECT_EQ(s.GetView().MarginOk, c.ok);
        // Ok is refused while the text is invalid and leaves sMargin at its earlier 1.5; SetMargin
        // alone reports validity.
        EXPECT_EQ(s.Ok(), c.ok);
        if (c.ok) {
            double v = 0;
            ParseDouble(c.text, v);
            EXPECT_EQ(s.sMargin, v);
        } else {
            EXPECT_EQ(s.sMargin, 1.5);
        }
    }
}

TEST(StrMargin, ListKeepsAValidIndexAndTheMarginRowFollowsSeeMargin) {
    TStrucVolume vol("/nonexistent", "s");
    vol.StrCount = 4;
    for (int i = 0; i < 4; ++i) vol.StrList[static_cast<size_t>(i)].Name = "S" + std::to_string(i);
    TStrMarginModel s;
    s.stVol = &vol;
    s.DlgCaption = "Target";
    s.Show();
    EXPECT_EQ(s.GetView().Caption, "Target");
    ASSERT_EQ(s.GetView().Items.size(), 4u);
    EXPECT_EQ(s.GetView().Index, 0);
    s.SelectStructure(3);
    // Showing the dialog again keeps the chosen structure as long as its index still exists.
    s.Show();
    EXPECT_EQ(s.GetView().Index, 3);
    EXPECT_EQ(s.GetView().FormHeight, 190);
    EXPECT_TRUE(s.GetView().MarginVisible);
    // Index 3 is now past the end of two entries, so the next Show falls back to the first one,
    // not to the last.
    vol.StrCount = 2;
    s.seeMargin = false;
    s.Show();
    EXPECT_EQ(s.GetView().Items.size(), 2u);
    EXPECT_EQ(s.GetView().Index, 0);
    // Without the margin row the form is 50 lower, 140 instead of 190.
    EXPECT_EQ(s.GetView().FormHeight, 140);
    EXPECT_FALSE(s.GetView().MarginVisible);
}
