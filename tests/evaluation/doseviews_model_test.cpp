// The Dose Evaluation views without widgets: tiles, cutting, navigation,
// zoom, pan, panel feeding and read-outs, with recording panels.
#include "doseeval_fakes.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace dosetest;

namespace {

struct Views {
    FakeSlice ax, sg, co;
    FakeCurves cv;
    std::vector<std::pair<int, bool>> focus;
    std::vector<int> menus;
    int layouts = 0;
    DoseViewsModel m{{&ax, &sg, &co},
                     &cv,
                     DoseViewsHost{[this] { ++layouts; }, [this](int32_t c, bool f) { focus.push_back({c, f}); },
                                   {}, {}, [this](int32_t c, int32_t, int32_t) { menus.push_back(c); }}};
    std::unique_ptr<TCTVolume> ct;
    std::unique_ptr<TDosVolume> dose, ext, unc;

    // CT nx x ny x nz; dose = 1 + i + 10 j + 100 k (linear, so interpolation is exact).
    void Load(int nx, int ny, int nz, bool withDose = true) {
        ct = MakeCT(nx, ny, nz);
        m.Src.CT = ct.get();
        if (withDose) {
            dose = MakeDose(nx, ny, nz, [](int i, int j, int k) { return 1.0 + i + 10.0 * j + 100.0 * k; });
            unc = MakeDose(nx, ny, nz, [](int, int, int) { return 0.5; });
            m.Src.Dose = dose.get();
            m.Src.Unc = unc.get();
            m.Src.flgDose = true;
        }
        m.ReInitiate();
        m.IsON = true;
        m.RenderNextImage(true, true, false, true);
    }
    const ViewPlane& P(int i) const { return m.ViewPlanes[size_t(i)]; }
};

VORENMessage Msg(int32_t code, int32_t flag, int32_t child, double d1 = 0, double d2 = 0) {
    VORENMessage x;
    x.MsgCode = code;
    x.Param1 = flag;
    x.Param2 = child;
    x.dParam1 = d1;
    x.dParam2 = d2;
    return x;
}

} // namespace

TEST(DoseViewsModel, ReInitiateSetsAxesRangesAndTheFirstCut) {
    Views v;
    v.Load(4, 100, 6);
    struct Row {
        int child, axis, max;
        double pos;
    };
    for (const Row& r : {Row{0, 1, 99, 50}, Row{1, 0, 3, 2}, Row{2, 2, 5, 3}}) {
        SCOPED_TRACE(r.child);
        EXPECT_EQ(v.P(r.child).Axis, r.axis);
        EXPECT_EQ(v.P(r.child).MinIndex, 0);
        EXPECT_EQ(v.P(r.child).MaxIndex, r.max);
        EXPECT_DOUBLE_EQ(v.P(r.child).Position, r.pos);
        EXPECT_DOUBLE_EQ(v.P(r.child).LastPosition, r.pos); // cut once
        EXPECT_TRUE(v.P(r.child).CTSlice);
        EXPECT_TRUE(v.P(r.child).DoseSlice);
    }
    EXPECT_EQ(v.P(3).Axis, 3);
    EXPECT_TRUE(v.P(0).Selected);
    EXPECT_FALSE(v.m.Hidden[CrvChild]);
    EXPECT_EQ(v.cv.c.DosVol, v.dose.get());
    EXPECT_EQ(v.cv.c.stuVol, v.unc.get());
    EXPECT_GE(v.cv.updates, 1); // profiles follow every render
}

TEST(DoseViewsModel, WithoutDoseTheCurveViewIsHidden) {
    Views v;
    v.Load(4, 4, 4, false);
    EXPECT_TRUE(v.m.Hidden[CrvChild]);
    EXPECT_FALSE(v.m.CurveShown);
    EXPECT_FALSE(v.P(0).DoseSlice);
    EXPECT_EQ(v.m.edDose, ""); // no read-outs without a dose
}

TEST(DoseViewsModel, TilesForFourAndThreeVisibleChildren) {
    Views v;
    v.Load(4, 4, 4);
    v.m.ClientW = 900 + SideBarWide;
    v.m.ClientH = 800;
    v.m.ReLocateChildren();
    // Three slice views on one row, the curve view below over the full width.
    EXPECT_EQ(v.m.Current[0], (ChildRect{0, 0, 300, 400}));
    EXPECT_EQ(v.m.Current[1], (ChildRect{300, 0, 300, 400}));
    EXPECT_EQ(v.m.Current[2], (ChildRect{600, 0, 300, 400}));
    EXPECT_EQ(v.m.Current[3], (ChildRect{0, 400, 900, 400}));
    // Curve view minimised: one row over the height less the bottom bar.
    v.m.MinimizeCurves();
    EXPECT_EQ(v.m.SIZEBOTBAR, 12);
    EXPECT_FALSE(v.m.Visible[3]);
    EXPECT_EQ(v.m.Current[0], (ChildRect{0, 0, 300, 788}));
    EXPECT_EQ(v.m.Current[2], (ChildRect{600, 0, 300, 788}));
    v.m.RestoreCurves();
    EXPECT_TRUE(v.m.Visible[3]);
    EXPECT_EQ(v.m.Current[3], (ChildRect{0, 400, 900, 400}));
    // Side bar collapsed: 12 px.
    v.m.ToggleSideBar();
    const int32_t narrowW = (900 + SideBarWide - 12) / 3;
    EXPECT_EQ(v.m.Current[1], (ChildRect{narrowW, 0, narrowW, 400}));
    v.m.ToggleSideBar();
    EXPECT_EQ(v.m.SIZESIDEBAR, SideBarWide);
}

TEST(DoseViewsModel, MaximisedChildKeepsTheAreaWhileResized) {
    Views v;
    v.Load(4, 4, 4);
    v.m.ClientW = 900 + SideBarWide;
    v.m.ClientH = 800;
    v.m.ReLocateChildren();
    v.m.SelectChild(1, false);
    ASSERT_TRUE(v.m.CanMagnify());
    v.m.MaximizeChild(1);
    EXPECT_FALSE(v.m.WinStates[1].Restored);
    EXPECT_TRUE(v.m.CanRestore());
    EXPECT_EQ(v.m.Current[1], (ChildRect{0, 0, 900, 800}));
    for (int i : {0, 2, 3}) EXPECT_FALSE(v.m.Visible[size_t(i)]) << i;
    // The form grows: still maximised over the new area.
    v.m.ClientW = 1200 + SideBarWide;
    v.m.ClientH = 1000;
    v.m.ReLocateChildren();
    EXPECT_EQ(v.m.Current[1], (ChildRect{0, 0, 1200, 1000}));
    EXPECT_FALSE(v.m.Visible[0]);
    // Restored: its tile of the new layout.
    v.m.RestoreAnyChild();
    EXPECT_TRUE(v.m.WinStates[1].Restored);
    EXPECT_EQ(v.m.Current[1], (ChildRect{400, 0, 400, 500}));
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(v.m.Visible[size_t(i)]) << i;
}

TEST(DoseViewsModel, CutRuleInterpolatesCoarseAndLastPlane) {
    Views v;
    v.Load(4, 100, 3);
    struct Row {
        double pos;
        bool coarse;
        double expectJ; // the dose's j of the shown plane (linear dose: j enters as 10 j)
    };
    // Between the last two planes (98 and 99 of 100) the screen interpolates too.
    for (const Row& r : {Row{57.5, false, 57.5}, Row{57.5, true, 57}, Row{98.5, false, 98.5}, Row{98.25, false, 98.25},
                         Row{98.5, true, 98}, Row{99, false, 99}, Row{12, false, 12}}) {
        SCOPED_TRACE(r.pos);
        v.m.Src.Coarse = r.coarse;
        auto& p = v.m.ViewPlanes[0];
        p.Position = r.pos;
        v.m.SliceChild(0, true);
        ASSERT_TRUE(p.DoseSlice);
        // Axial plane: width x, height z; pixel (x = 1, z = 2).
        const double got = p.DoseSlice->GetValueAt(1, 2);
        EXPECT_DOUBLE_EQ(got, 1 + 1 + 10 * r.expectJ + 200);
        EXPECT_DOUBLE_EQ(p.CTSlice->GetValueAt(1, 2), 1 + 10 * r.expectJ + 200);
    }
}

TEST(DoseViewsModel, PlanesAreCutAgainOnlyOnAChangeOrByForce) {
    Views v;
    v.Load(4, 10, 3);
    const TSlice* before = v.P(0).CTSlice.get();
    v.m.SliceChild(0, false);
    EXPECT_EQ(v.P(0).CTSlice.get(), before);
    v.m.SliceChild(0, true);
    EXPECT_NE(v.P(0).CTSlice.get(), before);
}

TEST(DoseViewsModel, PositionsAreClampedToTheGrid) {
    Views v;
    v.Load(4, 10, 6);
    // A curve-view click far outside the grid.
    v.m.MouseActionMsg(Msg(msg::MoveSlices, 0, 0, 50.0)); // Param2: the axis
    EXPECT_DOUBLE_EQ(v.P(1).Position, 3); // x: last index
    v.m.SetPlaneAtCoordinate(0, -7);
    EXPECT_DOUBLE_EQ(v.P(1).Position, 0);
    ASSERT_TRUE(v.P(1).CTSlice);
    // Inside: the fractional index of the coordinate.
    v.m.SetPlaneAtCoordinate(2, 2.25);
    EXPECT_DOUBLE_EQ(v.P(2).Position, 2.25);
}

TEST(DoseViewsModel, NavigationMap) {
    struct Row {
        int child;
        double ax, sg, co; // positions after a click at (1.5, 2.5)
    };
    for (const Row& r : {Row{0, 5, 1.5, 2.5}, Row{1, 2.5, 2, 1.5}, Row{2, 2.5, 1.5, 3}}) {
        SCOPED_TRACE(r.child);
        Views v;
        v.Load(4, 10, 6);
        v.m.MouseActionMsg(Msg(msg::MouseDown, views::mflag::Navigate, r.child, 1.5, 2.5));
        EXPECT_DOUBLE_EQ(v.P(0).Position, r.ax);
        EXPECT_DOUBLE_EQ(v.P(1).Position, r.sg);
        EXPECT_DOUBLE_EQ(v.P(2).Position, r.co);
        EXPECT_TRUE(v.P(r.child).Selected);
    }
}

TEST(DoseViewsModel, ZoomIsClampedAndShared) {
    Views v;
    v.Load(4, 4, 4);
    v.m.Zooming(0, 0, -1000); // zf + 10
    for (FakeSlice* p : {&v.ax, &v.sg, &v.co}) EXPECT_DOUBLE_EQ(p->iTr().zf, 8.0);
    v.m.Zooming(1, 0, 2000);
    for (FakeSlice* p : {&v.ax, &v.sg, &v.co}) EXPECT_DOUBLE_EQ(p->iTr().zf, 0.125);
    const int before = v.ax.repaints;
    v.m.Zooming(2, 0, 10); // already at the lower end: nothing
    EXPECT_EQ(v.ax.repaints, before);
    v.m.Zooming(3, 0, -50); // the curve view does not zoom slices
    EXPECT_DOUBLE_EQ(v.ax.iTr().zf, 0.125);
}

TEST(DoseViewsModel, PanMovesTheViewsThatShareAnAxis) {
    struct Row {
        int child;
        int ax[2], sg[2], co[2]; // dx, dy after a pan of (3, 5)
    };
    for (const Row& r : {Row{0, {3, -5}, {5, 0}, {3, 0}}, Row{1, {0, -3}, {3, -5}, {0, -5}},
                         Row{2, {3, 0}, {0, -5}, {3, -5}}}) {
        SCOPED_TRACE(r.child);
        Views v;
        v.Load(4, 4, 4);
        v.m.MouseActionMsg(Msg(msg::MouseMove, views::mflag::Pan, r.child, 3, 5));
        EXPECT_EQ(v.ax.iTr().dx, r.ax[0]);
        EXPECT_EQ(v.ax.iTr().dy, r.ax[1]);
        EXPECT_EQ(v.sg.iTr().dx, r.sg[0]);
        EXPECT_EQ(v.sg.iTr().dy, r.sg[1]);
        EXPECT_EQ(v.co.iTr().dx, r.co[0]);
        EXPECT_EQ(v.co.iTr().dy, r.co[1]);
    }
}

TEST(DoseViewsModel, FeedPanelsPermutesTheGeometry) {
    Views v;
    v.ct = nullptr;
    auto ct = std::make_unique<TCTVolume>("", "ct", TVolume::Bounds{-2, 2, 0, 6, 10, 18}, 4, 3, 2, lbCT, 0,
                                          TCTVolume::Margin::None);
    v.m.Src.CT = ct.get();
    v.m.ReInitiate();
    v.m.ViewPlanes[1].Position = 1; // x
    v.m.ViewPlanes[0].Position = 2; // y
    v.m.ViewPlanes[2].Position = 0.5; // z
    v.m.FeedPanels();
    struct Row {
        FakeSlice* p;
        T3DFPoint size, min, pos;
    };
    for (const Row& r : {Row{&v.sg, {2, 3, 4}, {10, 0, -2}, {0.5, 2, 1}},
                         Row{&v.ax, {4, 2, 3}, {-2, 10, 0}, {1, 0.5, 2}},
                         Row{&v.co, {4, 3, 2}, {-2, 0, 10}, {1, 2, 0.5}}}) {
        const auto& d = r.p->State().imgD;
        EXPECT_DOUBLE_EQ(d.Size3D.X, r.size.X);
        EXPECT_DOUBLE_EQ(d.Size3D.Y, r.size.Y);
        EXPECT_DOUBLE_EQ(d.Size3D.Z, r.size.Z);
        EXPECT_DOUBLE_EQ(d.Min3D.X, r.min.X);
        EXPECT_DOUBLE_EQ(d.Min3D.Y, r.min.Y);
        EXPECT_DOUBLE_EQ(d.Min3D.Z, r.min.Z);
        EXPECT_DOUBLE_EQ(d.iPos.X, r.pos.X);
        EXPECT_DOUBLE_EQ(d.iPos.Y, r.pos.Y);
        EXPECT_DOUBLE_EQ(d.iPos.Z, r.pos.Z);
    }
    // The curve view gets the cursor in x, y, z order.
    const auto& c = v.cv.State().imgD;
    EXPECT_DOUBLE_EQ(c.iPos.X, 1);
    EXPECT_DOUBLE_EQ(c.iPos.Y, 2);
    EXPECT_DOUBLE_EQ(c.iPos.Z, 0.5);
}

TEST(DoseViewsModel, DisplayModesFillTheSlots) {
    Views v;
    v.Load(4, 4, 4);
    v.ext = MakeDose(4, 4, 4, [](int, int, int) { return 500.0; });
    auto sub = MakeDose(4, 4, 4, [](int i, int, int) { return i - 2.0; });
    v.m.Src.Ext = v.ext.get();
    v.m.Src.Sub = sub.get();
    v.m.RenderNextImage(true, true, false, false);
    // Blend: both planes, common range.
    auto& d = v.ax.State().imgD;
    ASSERT_TRUE(d.pdose[1] && d.pdose[4]);
    EXPECT_DOUBLE_EQ(d.pdose[1]->sMax, 500);
    EXPECT_DOUBLE_EQ(d.pdose[4]->sMin, 1);
    EXPECT_DOUBLE_EQ(d.ComMax, 500);
    // Difference: the difference plane, symmetric range, no second plane.
    v.m.Src.Mode = views::dcmSubstract;
    v.m.RenderNextImage(true, true, false, false);
    ASSERT_TRUE(d.pdose[1]);
    EXPECT_EQ(d.pdose[4], nullptr);
    EXPECT_DOUBLE_EQ(d.pdose[1]->sMin, -2);
    EXPECT_DOUBLE_EQ(d.pdose[1]->sMax, 2);
    EXPECT_EQ(v.ax.DoseDispMode(), views::dcmSubstract);
}

TEST(DoseViewsModel, ValueTextReadsVoxelCentres) {
    auto d = MakeDose(5, 5, 5, [](int i, int j, int k) { return i == 2 && j == 3 && k == 1 ? 7.0 : 1.0; });
    auto e = MakeDose(5, 5, 5, [](int, int, int) { return 0.25; });
    // At a whole index the voxel itself, in both modes.
    EXPECT_EQ(ValueText(d.get(), nullptr, false, false, 2, 3, 1), "7.000");
    EXPECT_EQ(ValueText(d.get(), nullptr, true, false, 2.7, 3.2, 1.9), "7.000");
    // Half-way between voxels 2 and 3 along x: their mean.
    EXPECT_EQ(ValueText(d.get(), nullptr, false, false, 2.5, 3, 1), "4.000");
    EXPECT_EQ(ValueText(d.get(), e.get(), false, true, 2, 3, 1), "6.7500");
    EXPECT_EQ(ValueText(nullptr, nullptr, false, false, 0, 0, 0), "N/A");
    EXPECT_EQ(ValueText(d.get(), nullptr, false, true, 0, 0, 0), "N/A");
}

TEST(DoseViewsModel, ReadoutsFollowTheCursor) {
    Views v;
    v.Load(5, 6, 7);
    v.m.GoToVoxel(2, 3, 4);
    EXPECT_EQ(v.m.edSag, "2.00");
    EXPECT_EQ(v.m.edAx, "3.00");
    EXPECT_EQ(v.m.edCor, "4.00");
    EXPECT_EQ(v.m.edDose, "433.000");
    EXPECT_EQ(v.m.edDoseSig, "0.500");
    EXPECT_EQ(v.m.edeDose, "N/A");
    EXPECT_EQ(v.m.edDosDif, "N/A");
}

TEST(DoseViewsModel, WheelStepsTheViewUnderTheMouse) {
    Views v;
    v.Load(4, 10, 6);
    v.m.ClientW = 900 + SideBarWide;
    v.m.ClientH = 800;
    v.m.ReLocateChildren();
    // Over the coronal view (x 600..900): towards lower planes for a positive delta.
    EXPECT_TRUE(v.m.StepPlaneByWheel(120, 700, 100));
    EXPECT_DOUBLE_EQ(v.P(2).Position, 2);
    // At the last plane it stays there.
    v.m.ViewPlanes[2].Position = 5;
    EXPECT_FALSE(v.m.StepPlaneByWheel(-120, 700, 100));
    EXPECT_DOUBLE_EQ(v.P(2).Position, 5);
    // Outside every slice view (the curve view, the side bar): nothing.
    EXPECT_FALSE(v.m.StepPlaneByWheel(120, 100, 500));
    EXPECT_FALSE(v.m.StepPlaneByWheel(120, 910, 100));
    EXPECT_EQ(v.m.ChildAtPoint(910, 100), -1);
    EXPECT_EQ(v.m.ChildAtPoint(300, 0), 0); // edges included, first child wins
}

TEST(DoseViewsModel, MouseProtocolDispatch) {
    Views v;
    v.Load(4, 4, 4);
    v.m.MouseActionMsg(Msg(msg::MouseMove, views::mflag::None, 2));
    EXPECT_TRUE(v.P(2).Selected);
    EXPECT_EQ(v.m.GetSelected(), 2);
    v.m.MouseActionMsg(Msg(msg::MouseDown, views::mflag::Context, 1, 40, 50));
    ASSERT_EQ(v.menus.size(), 1u);
    EXPECT_EQ(v.menus[0], 1);
    v.m.MouseActionMsg(Msg(msg::CTWindowChanged, views::mflag::Window, 0, 1040, 400));
    EXPECT_DOUBLE_EQ(v.co.State().wc, 1040);
    EXPECT_DOUBLE_EQ(v.co.State().ww, 400);
    v.m.MouseActionMsg(Msg(msg::MouseUp, views::mflag::ColorScale, 0, 10, 90));
    EXPECT_DOUBLE_EQ(v.sg.lo, 10);
    EXPECT_DOUBLE_EQ(v.sg.hi, 90);
    v.m.MouseActionMsg(Msg(msg::MouseUp, views::mflag::ColorScale, 1, 20, 30)); // iso levels: repaint only
    EXPECT_DOUBLE_EQ(v.sg.lo, 10);
    // Nothing while the window is off.
    v.m.IsON = false;
    v.m.MouseActionMsg(Msg(msg::MouseMove, views::mflag::None, 0));
    EXPECT_EQ(v.m.GetSelected(), 1);
}

TEST(DoseViewsModel, CenterPlanesAndResetImage) {
    Views v;
    v.Load(5, 10, 7);
    v.m.CenterPlanes();
    EXPECT_DOUBLE_EQ(v.P(0).Position, 5.5);
    EXPECT_DOUBLE_EQ(v.P(1).Position, 3);
    EXPECT_DOUBLE_EQ(v.P(2).Position, 4);
    v.ax.iTr() = {2.0, 5, 6};
    v.m.ResetImage();
    EXPECT_DOUBLE_EQ(v.ax.iTr().zf, 1.0);
    EXPECT_EQ(v.ax.iTr().dx, 0);
}
