// The Plan and Dose window model with fake panels and small real volumes.
#include "views/PlanDoseModel.h"

#include "model/Project.h"
#include "views/SetupDialogs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace voren;
using namespace voren::views;

namespace {

struct FakeSlice : PanelBase, ISlicePanel {
    SliceFields f;
    int repaints = 0, images = 0, inits = 0, cleans = 0;
    void Initialize() override {
        ++inits;
        PanelBase::Initialize();
    }
    void Clean() override { ++cleans; }
    void SetDoseWindow(double lo, double hi, bool) override {
        state_.ldose = lo;
        state_.hdose = hi;
    }
    void SetCTWindow(double wc, double ww, bool a, bool b) override { PanelBase::SetCTWindow(wc, ww, a, b); }
    PanelState& State() override { return state_; }
    void Repaint() override { ++repaints; }
    void SetImage(bool) override { ++images; }
    void SetImageViewPort(double, double, double, double) override {}
    SliceFields& Slice() override { return f; }
};

struct FakeBEV : PanelBase, IBEVPanel {
    BEVFields b;
    Image2DTransform t;
    int repaints = 0;
    std::vector<int32_t> shownCP;
    DRRTemplateNames tmpl = dtpNone;
    void Initialize() override { PanelBase::Initialize(); }
    void Clean() override {}
    void SetDoseWindow(double, double, bool) override {}
    void SetCTWindow(double wc, double ww, bool a, bool c) override { PanelBase::SetCTWindow(wc, ww, a, c); }
    PanelState& State() override { return state_; }
    void Repaint() override {
        ++repaints;
        shownCP.push_back(state_.fldd.sCP);
    }
    void SetDRRTemplate(DRRTemplateNames n, bool) override { tmpl = n; }
    int drrForced = 0;
    void UpdateDRR(bool force) override { drrForced += force ? 1 : 0; }
    void SetImageViewPort(double, double) override {}
    Image2DTransform& ImgTRF() override { return t; }
    BEVFields& BEV() override { return b; }
};

struct FakeDVH : PanelBase, IDVHPanel {
    DVHFields f;
    DVHArray arr{};
    int updates = 0;
    void Initialize() override { PanelBase::Initialize(); }
    void Clean() override {}
    void SetDoseWindow(double, double, bool) override {}
    void SetCTWindow(double wc, double ww, bool a, bool c) override { PanelBase::SetCTWindow(wc, ww, a, c); }
    PanelState& State() override { return state_; }
    void Repaint() override {}
    DVHFields& Fields() override { return f; }
    void UpdateCurves(bool) override { ++updates; }
    const DVHArray& DVHs() const override { return arr; }
};

struct Fake3D : PanelBase, I3DPanel {
    const TDosVolume* d = nullptr;
    const TStrucVolume* s = nullptr;
    bool slices = false, upd = false;
    double z = 0.5;
    ScenePlanes pl;
    int repaints = 0;
    void Initialize() override { PanelBase::Initialize(); }
    void Clean() override {}
    void SetDoseWindow(double, double, bool) override {}
    void SetCTWindow(double wc, double ww, bool a, bool c) override { PanelBase::SetCTWindow(wc, ww, a, c); }
    PanelState& State() override { return state_; }
    void Repaint() override { ++repaints; }
    const TDosVolume*& dVol() override { return d; }
    const TStrucVolume*& sVol() override { return s; }
    bool& showsliceflg() override { return slices; }
    bool& updatedoseflg() override { return upd; }
    double& zf() override { return z; }
    ScenePlanes& Planes() override { return pl; }
};

// nx x ny x nz voxels of 1 cm from (0, 0, 0); CT value i + 10 j + 100 k,
// dose j * j + 1 (a maximum on the last y plane), uncertainty 0.1 of it.
struct Fixture {
    FakeSlice ax, sg, co;
    FakeBEV bev;
    FakeDVH dvh;
    Fake3D p3d;
    std::vector<VORENMessage> sent;
    bool changed = false;
    int marked = 0;
    std::vector<bool> timer;
    std::vector<int32_t> menus;
    PlanDoseModel m;

    Fixture()
        : m(PlanDosePanels{{&ax, &sg, &co}, &bev, &dvh, &p3d},
            PlanDoseHost{[this](int32_t p, int32_t, int32_t) { menus.push_back(p); },
                         [this](const VORENMessage& x) { sent.push_back(x); },
                         [this](bool run) { timer.push_back(run); }, [this] { return changed; },
                         [this] { ++marked; }, {}, {}}) {}

    static std::unique_ptr<TCTVolume> CT(int nx, int ny, int nz) {
        const TVolume::Bounds b{0, double(nx), 0, double(ny), 0, double(nz)};
        auto ct = std::make_unique<TCTVolume>("", "ct", b, nx, ny, nz, lbCT, 0, TCTVolume::Margin::None);
        for (int k = 0; k < nz; ++k)
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i) ct->SetValueAtVoxel(i, j, k, i + 10 * j + 100 * k);
        ct->SetMaxMin();
        return ct;
    }
    static std::unique_ptr<TDosVolume> Dose(int nx, int ny, int nz, double scale) {
        const TVolume::Bounds b{0, double(nx), 0, double(ny), 0, double(nz)};
        auto d = std::make_unique<TDosVolume>("", "dose", b, nx, ny, nz, kodRaw);
        for (int k = 0; k < nz; ++k)
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i) d->SetValueAtVoxel(i, j, k, scale * (j * j + 1));
        d->SetMaxMin();
        return d;
    }
    bool Load(int nx, int ny, int nz, bool dose, int structures, uint64_t vis, std::unique_ptr<TMachine> linac = {}) {
        auto ct = CT(nx, ny, nz);
        std::unique_ptr<TStrucVolume> sv;
        if (structures >= 0) {
            sv = std::make_unique<TStrucVolume>(*ct, "", "s");
            for (int s = 0; s < structures; ++s) {
                sv->SetStrucValueAtVoxel(s, s, s, s, true);
                sv->StrList[size_t(s)].Name = "S" + std::to_string(s);
            }
            sv->StrCount = structures;
        }
        const bool ok = m.Adopt(std::move(ct), dose ? Dose(nx, ny, nz, 1) : nullptr,
                                dose ? Dose(nx, ny, nz, 0.1) : nullptr, std::move(sv), std::move(linac), vis);
        if (!ok) return false;
        m.SetupPanels();
        m.InitControls();
        return true;
    }
};

std::unique_ptr<TMachine> Beam(int cps) {
    auto l = std::make_unique<TMachine>(nullptr, 1, 2);
    l->ResetFields(cps);
    for (int f = 0; f < cps; ++f) l->Field(f).beamg = 0;
    l->nBeams = 1;
    return l;
}

} // namespace

TEST(PlanDoseModel, SetupPanelsAxisTable) {
    Fixture fx;
    ASSERT_TRUE(fx.Load(4, 101, 6, true, 0, 0));
    struct Row {
        int panel;
        Axes axis;
        int last;
        double pos, prev;
    };
    // Positions after the load's first redraw: PrevPos equals Pos once cut.
    for (const Row& r : {Row{pnAxial, AxisY, 100, 50.5, 50.5}, Row{pnSagittal, AxisX, 3, 2, 2},
                         Row{pnCoronal, AxisZ, 5, 3, 3}, Row{pnBEV, AxisY, 0, 0, -1},
                         Row{pnDVH, AxisXYZ, 0, 0, -1}, Row{pn3D, AxisY, 0, 0, -1}}) {
        SCOPED_TRACE(r.panel);
        const auto& v = fx.m.ViewPlanes[size_t(r.panel)];
        EXPECT_EQ(v.Axis, r.axis);
        EXPECT_EQ(v.FirstIndex, 0);
        EXPECT_EQ(v.LastIndex, r.last);
        EXPECT_DOUBLE_EQ(v.Pos, r.pos);
        EXPECT_DOUBLE_EQ(v.PrevPos, r.prev);
        EXPECT_EQ(v.Panel->State().Tag, r.panel);
    }
    EXPECT_TRUE(fx.m.ViewPlanes[0].Focused);
    EXPECT_EQ(fx.m.FocusedPanel(), 0);
    EXPECT_EQ(fx.ax.Slice().DosVol, fx.m.Dose());
    EXPECT_EQ(fx.bev.BEV().CTVol, fx.m.CT());
    EXPECT_EQ(fx.dvh.Fields().STUVOL, fx.m.Unc());
    EXPECT_EQ(fx.p3d.dVol(), fx.m.Dose());
}

TEST(PlanDoseModel, SetupPanelsStartsBetweenTheMiddlePlanes) {
    Fixture fx;
    auto ct = Fixture::CT(4, 101, 6);
    ASSERT_TRUE(fx.m.Adopt(std::move(ct), nullptr, nullptr, nullptr, nullptr, 0));
    fx.m.SetupPanels();
    EXPECT_DOUBLE_EQ(fx.m.ViewPlanes[pnAxial].Pos, 50.5);
    EXPECT_DOUBLE_EQ(fx.m.ViewPlanes[pnAxial].PrevPos, 49.5);
}

TEST(PlanDoseModel, InterpolatedPlaneMixesNeighbours) {
    auto d = Fixture::Dose(3, 101, 2, 1);
    auto s = SliceTheVolume(*d, AxisY, 50.3, 100);
    ASSERT_TRUE(s);
    // 0.7 of plane 50 (2501) plus 0.3 of plane 51 (2602)
    for (int64_t n = 0; n < s->PixelCount(); ++n) EXPECT_NEAR(s->dose()[n], 0.7 * 2501 + 0.3 * 2602, 1e-9);
    // between the last two planes: the lower one unchanged
    auto last = SliceTheVolume(*d, AxisY, 99.5, 100);
    ASSERT_TRUE(last);
    EXPECT_DOUBLE_EQ(last->dose()[0], 99 * 99 + 1);
    auto whole = SliceTheVolume(*d, AxisY, 100, 100);
    ASSERT_TRUE(whole);
    EXPECT_DOUBLE_EQ(whole->dose()[0], 100 * 100 + 1);
    EXPECT_FALSE(SliceTheVolume(*d, AxisY, 101, 100));
    EXPECT_FALSE(SliceTheVolume(*d, AxisY, -1, 100));
}

TEST(PlanDoseModel, LoadEdgeCases) {
    {
        SCOPED_TRACE("no dose");
        Fixture fx;
        ASSERT_TRUE(fx.Load(4, 5, 6, false, 2, ~0ull));
        EXPECT_FALSE(fx.m.flgDose);
        EXPECT_FALSE(fx.m.Hidden[pnBEV]);
        EXPECT_TRUE(fx.m.Hidden[pnDVH]);
        EXPECT_FALSE(fx.ax.State().ShowDoseFlg);
        EXPECT_EQ(fx.ax.State().imgD.pdose[AxisY], nullptr);
        EXPECT_FALSE(fx.m.CanToggleIsodose());
    }
    {
        SCOPED_TRACE("no structures");
        Fixture fx;
        ASSERT_TRUE(fx.Load(4, 5, 6, true, 0, ~0ull));
        EXPECT_FALSE(fx.m.flgSTR);
        EXPECT_EQ(fx.m.Structures(), nullptr);
        EXPECT_TRUE(fx.m.Hidden[pnBEV]);
        EXPECT_EQ(fx.ax.State().imgD.scount, 0);
    }
    {
        SCOPED_TRACE("all structures off");
        Fixture fx;
        ASSERT_TRUE(fx.Load(4, 5, 6, true, 3, 0));
        ASSERT_TRUE(fx.m.flgSTR);
        for (int s = 0; s < 3; ++s) EXPECT_FALSE(fx.m.Structures()->StrList[size_t(s)].IsActive);
    }
    {
        SCOPED_TRACE("visibility by index");
        Fixture fx;
        ASSERT_TRUE(fx.Load(4, 5, 6, true, 3, 0b101));
        EXPECT_TRUE(fx.m.Structures()->StrList[0].IsActive);
        EXPECT_FALSE(fx.m.Structures()->StrList[1].IsActive);
        EXPECT_TRUE(fx.m.Structures()->StrList[2].IsActive);
        EXPECT_NE(fx.ax.State().imgD.pstru[AxisY], nullptr);
    }
}

TEST(PlanDoseModel, CloseSendsOne1047OnlyWhenLoaded) {
    Fixture fx;
    fx.changed = true;
    fx.m.Close(); // nothing loaded: a failed load changed nothing
    EXPECT_TRUE(fx.sent.empty());
    EXPECT_FALSE(fx.m.Adopt(nullptr, nullptr, nullptr, nullptr, nullptr, 0));
    fx.m.Close();
    EXPECT_TRUE(fx.sent.empty());
    ASSERT_TRUE(fx.Load(4, 5, 6, true, 0, 0));
    fx.m.Close();
    ASSERT_EQ(fx.sent.size(), 1u);
    EXPECT_EQ(fx.sent[0].MsgCode, 1047);
    EXPECT_EQ(fx.sent[0].Param1, 1);
    EXPECT_EQ(fx.sent[0].Param2, 1);
    EXPECT_EQ(fx.sent[0].dParam1, 0.0);
    EXPECT_EQ(fx.marked, 1);
    EXPECT_FALSE(fx.m.IsOn());
    EXPECT_EQ(fx.m.CT(), nullptr);
    EXPECT_EQ(fx.ax.State().imgD.pimage[AxisY], nullptr);
    fx.m.Close();
    EXPECT_EQ(fx.sent.size(), 1u);
    // unchanged project: no message
    Fixture fy;
    ASSERT_TRUE(fy.Load(4, 5, 6, true, 0, 0));
    fy.m.Close();
    EXPECT_TRUE(fy.sent.empty());
}

TEST(PlanDoseModel, MessagesBeforeLoadIgnored) {
    Fixture fx;
    VORENMessage m;
    m.MsgCode = 1044;
    m.Param1 = mflag::Context;
    m.Param2 = 1;
    fx.m.MouseActionMsg(m);
    EXPECT_TRUE(fx.menus.empty());
    EXPECT_EQ(fx.m.FocusedPanel(), 0);
    EXPECT_FALSE(fx.m.ViewPlanes[1].Focused);
    EXPECT_FALSE(fx.m.WheelStep(1, -120));
    ASSERT_TRUE(fx.Load(4, 5, 6, true, 0, 0));
    fx.m.MouseActionMsg(m);
    EXPECT_EQ(fx.menus, std::vector<int32_t>{1});
    EXPECT_EQ(fx.m.FocusedPanel(), 1);
}

TEST(PlanDoseModel, NavigationEdgeTable) {
    struct Row {
        const char* name;
        int panel;
        double start;
        int delta;
        double pos;
        bool redrawn;
    };
    // sagittal has planes 0..3
    for (const Row& r : {Row{"away at 0", pnSagittal, 0, 120, 0, false},
                         Row{"towards at last-1", pnSagittal, 2, -120, 3, true},
                         Row{"towards at last", pnSagittal, 3, -120, 3, false},
                         Row{"away in the middle", pnSagittal, 2, 120, 1, true},
                         Row{"zero delta", pnSagittal, 2, 0, 2, false},
                         Row{"outside the slices", -1, 2, 120, 2, false},
                         Row{"BEV", pnBEV, 2, 120, 2, false}}) {
        SCOPED_TRACE(r.name);
        Fixture fx;
        ASSERT_TRUE(fx.Load(4, 5, 6, true, 0, 0));
        fx.m.ViewPlanes[pnSagittal].Pos = r.start;
        fx.m.RenderNextImage(true, false, false, false);
        const int before = fx.ax.repaints;
        EXPECT_EQ(fx.m.WheelStep(r.panel, r.delta), r.redrawn);
        EXPECT_DOUBLE_EQ(fx.m.ViewPlanes[pnSagittal].Pos, r.pos);
        EXPECT_EQ(fx.ax.repaints > before, r.redrawn);
    }
}

TEST(PlanDoseModel, CoronalClickMovesTheOtherTwo) {
    Fixture fx;
    ASSERT_TRUE(fx.Load(4, 5, 6, true, 0, 0));
    const double coronal = fx.m.ViewPlanes[pnCoronal].Pos;
    VORENMessage m;
    m.MsgCode = 1044;
    m.Param1 = mflag::Navigate;
    m.Param2 = pnCoronal;
    m.dParam1 = 1.25;
    m.dParam2 = 3.0;
    fx.m.MouseActionMsg(m);
    EXPECT_DOUBLE_EQ(fx.m.ViewPlanes[pnSagittal].Pos, 1.25);
    EXPECT_DOUBLE_EQ(fx.m.ViewPlanes[pnAxial].Pos, 3.0);
    EXPECT_DOUBLE_EQ(fx.m.ViewPlanes[pnCoronal].Pos, coronal);
    EXPECT_EQ(fx.m.FocusedPanel(), pnCoronal);
    // every panel's cross-hair position in its frame (x, y, z) = (1.25, 3, coronal)
    EXPECT_DOUBLE_EQ(fx.co.State().imgD.iPos.X, 1.25);
    EXPECT_DOUBLE_EQ(fx.co.State().imgD.iPos.Y, 3.0);
    EXPECT_DOUBLE_EQ(fx.ax.State().imgD.iPos.X, 1.25);
    EXPECT_DOUBLE_EQ(fx.ax.State().imgD.iPos.Z, 3.0);
    EXPECT_DOUBLE_EQ(fx.sg.State().imgD.iPos.Z, 1.25);
    // the sagittal plane at 1.25 interpolates CT columns 1 and 2
    const TSlice* s = fx.sg.State().imgD.pimage[AxisX];
    ASSERT_NE(s, nullptr);
    EXPECT_NEAR(s->GetValueAt(0, 0), 1.25, 1e-9);
    EXPECT_EQ(fx.m.edSagittal, "1.25");
    EXPECT_EQ(fx.m.edAxial, "3.00");
    // dose at (1.25, 3, coronal) and its uncertainty
    EXPECT_FALSE(fx.m.edDose.empty());
    EXPECT_NE(fx.m.edUnc.find("(10.00%)"), std::string::npos);
}

TEST(PlanDoseModel, ZoomClampsAndBEVAlone) {
    Fixture fx;
    ASSERT_TRUE(fx.Load(4, 5, 6, true, 0, 0));
    struct Row {
        int panel;
        double dy;
        double slices, bevz;
    };
    for (const Row& r : {Row{pnAxial, -50, 1.5, 1}, Row{pnSagittal, 10, 1.4, 1}, Row{pnCoronal, -10000, 8, 1},
                         Row{pnAxial, 10000, 0.125, 1}, Row{pnBEV, -30, 0.125, 1.3}, Row{pnBEV, -10000, 0.125, 8},
                         Row{pnDVH, 50, 0.125, 8}}) {
        fx.m.ZoomViews(r.panel, r.dy);
        for (auto* p : {&fx.ax, &fx.sg, &fx.co}) EXPECT_DOUBLE_EQ(p->iTr().zf, r.slices);
        EXPECT_DOUBLE_EQ(fx.bev.ImgTRF().zf, r.bevz);
    }
}

TEST(PlanDoseModel, PanLinkageTable) {
    struct Row {
        int panel;
        std::array<int, 6> expect; // ax dx dy, sg dx dy, co dx dy
    };
    for (const Row& r : {Row{pnAxial, {3, -5, 5, 0, 3, 0}}, Row{pnSagittal, {0, -3, 3, -5, 0, -5}},
                         Row{pnCoronal, {3, 0, 0, -5, 3, -5}}}) {
        SCOPED_TRACE(r.panel);
        Fixture fx;
        ASSERT_TRUE(fx.Load(4, 5, 6, true, 0, 0));
        fx.m.PanViews(r.panel, 3.7, 5.2);
        const std::array<int, 6> got{fx.ax.iTr().dx, fx.ax.iTr().dy, fx.sg.iTr().dx,
                                     fx.sg.iTr().dy, fx.co.iTr().dx, fx.co.iTr().dy};
        EXPECT_EQ(got, r.expect);
        EXPECT_EQ(fx.bev.ImgTRF().dx, 0);
    }
    Fixture fx;
    ASSERT_TRUE(fx.Load(4, 5, 6, true, 0, 0));
    fx.m.PanViews(pnBEV, 2, 4);
    EXPECT_EQ(fx.bev.ImgTRF().dx, 2);
    EXPECT_EQ(fx.bev.ImgTRF().dy, -4);
    EXPECT_EQ(fx.ax.iTr().dx, 0);
}

TEST(PlanDoseModel, ApplyOutOfRangeRewritesTheEdits) {
    Fixture fx;
    ASSERT_TRUE(fx.Load(4, 5, 6, true, 0, 0));
    const double sg = fx.m.ViewPlanes[pnSagittal].Pos, ax = fx.m.ViewPlanes[pnAxial].Pos;
    const std::string sgText = fx.m.edSagittal;
    EXPECT_TRUE(fx.m.ApplyPositions("1", "9.5", "2"));
    EXPECT_DOUBLE_EQ(fx.m.ViewPlanes[pnSagittal].Pos, sg);
    EXPECT_DOUBLE_EQ(fx.m.ViewPlanes[pnAxial].Pos, ax);
    EXPECT_EQ(fx.m.edSagittal, sgText);
    EXPECT_FALSE(fx.m.ApplyPositions("1", "x", "2"));
    EXPECT_TRUE(fx.m.ApplyPositions("1", "2.5", "4"));
    EXPECT_DOUBLE_EQ(fx.m.ViewPlanes[pnSagittal].Pos, 1);
    EXPECT_DOUBLE_EQ(fx.m.ViewPlanes[pnAxial].Pos, 2.5);
    EXPECT_DOUBLE_EQ(fx.m.ViewPlanes[pnCoronal].Pos, 4);
    EXPECT_EQ(fx.m.edAxial, "2.50");
    EXPECT_FALSE(fx.m.CanApplyPositions());
}

TEST(PlanDoseModel, CineOfFiveControlPoints) {
    Fixture fx;
    ASSERT_TRUE(fx.Load(4, 5, 6, false, 0, 0, Beam(5)));
    ASSERT_TRUE(fx.m.CanStartCine());
    fx.m.StartCine();
    EXPECT_TRUE(fx.m.InCine());
    EXPECT_TRUE(fx.bev.BEV().CineModeFlg);
    EXPECT_FALSE(fx.m.CanSetDRRTemplate());
    fx.bev.shownCP.clear();
    for (int t = 0; t < 10 && fx.m.InCine(); ++t) fx.m.CineTick();
    EXPECT_FALSE(fx.m.InCine());
    EXPECT_EQ(fx.timer, (std::vector<bool>{true, false}));
    // control points 2 to 5 (indexes 1..4), then back on the first
    EXPECT_EQ(fx.bev.shownCP, (std::vector<int32_t>{1, 2, 3, 4, 0}));
    for (auto* p : {&fx.ax.State(), &fx.sg.State(), &fx.bev.State()}) EXPECT_EQ(p->fldd.sCP, 0);
    // steps stay inside the beam
    EXPECT_FALSE(fx.m.CanStepLeft());
    for (int s = 0; s < 6; ++s) fx.m.StepCP(1);
    EXPECT_EQ(fx.bev.State().fldd.sCP, 4);
    EXPECT_EQ(fx.ax.State().fldd.sCP, 4);
    EXPECT_FALSE(fx.m.CanStepRight());
    fx.m.StepCP(-1);
    EXPECT_EQ(fx.bev.State().fldd.sCP, 3);
}

TEST(PlanDoseModel, CTWindowSkipsThe3DPanelWhileEditing) {
    Fixture fx;
    ASSERT_TRUE(fx.Load(4, 5, 6, true, 0, 0));
    VORENMessage m;
    m.MsgCode = 1027;
    m.Param1 = mflag::Window;
    m.Param2 = 1;
    m.dParam1 = 40;
    m.dParam2 = 400;
    fx.m.MouseActionMsg(m);
    EXPECT_DOUBLE_EQ(fx.ax.State().wc, 40);
    EXPECT_DOUBLE_EQ(fx.co.State().ww, 400);
    EXPECT_NE(fx.p3d.State().wc, 40);
    EXPECT_NE(fx.bev.State().wc, 40);
    EXPECT_NE(fx.dvh.State().wc, 40);
    m.Param2 = 0;
    fx.m.MouseActionMsg(m);
    EXPECT_DOUBLE_EQ(fx.p3d.State().wc, 40);
    EXPECT_NE(fx.bev.State().wc, 40);
}

TEST(PlanDoseModel, ActionEnablingTable) {
    struct Row {
        const char* name;
        bool dose;
        int structures;
        int cps;
        bool isoEdit, toggleIso, showStr, show3DDose, cineBar;
    };
    for (const Row& r : {Row{"dose, structures, static", true, 2, 0, false, true, true, true, false},
                         Row{"no dose, static beam", false, 0, 1, true, false, false, false, false},
                         Row{"no dose, dynamic beam", false, 1, 5, false, false, true, false, true},
                         Row{"dose hides the BEV", true, 0, 5, false, true, false, true, false}}) {
        SCOPED_TRACE(r.name);
        Fixture fx;
        ASSERT_TRUE(fx.Load(4, 5, 6, r.dose, r.structures, ~0ull, r.cps ? Beam(r.cps) : nullptr));
        EXPECT_EQ(fx.m.CanIsoRepositioning(), r.isoEdit);
        EXPECT_EQ(fx.m.CanToggleIsodose(), r.toggleIso);
        EXPECT_EQ(fx.m.CanShowStructures(), r.showStr);
        EXPECT_EQ(fx.m.CanShow3DDose(), r.show3DDose);
        EXPECT_EQ(fx.m.CineBarEnabled(), r.cineBar);
        EXPECT_EQ(fx.m.CanShowDoseScale(false), r.dose);
        EXPECT_FALSE(fx.m.CanShowDoseScale(true));
    }
}

TEST(PlanDoseModel, DisplaySwitches) {
    Fixture fx;
    ASSERT_TRUE(fx.Load(4, 5, 6, true, 0, 0));
    fx.m.ToggleIsodose();
    EXPECT_TRUE(fx.m.IsoMode());
    EXPECT_TRUE(fx.co.Slice().isoflg);
    fx.m.ShowDose(false);
    EXPECT_FALSE(fx.sg.State().ShowDoseFlg);
    EXPECT_FALSE(fx.bev.State().ShowDoseFlg);
    fx.m.FocusPanel(pnBEV, false);
    EXPECT_EQ(fx.m.FocusedPanel(), pnAxial); // the BEV parent is hidden with a dose
    fx.m.ZoomViews(pnAxial, -100);
    fx.m.ResetImage();
    EXPECT_DOUBLE_EQ(fx.sg.iTr().zf, 1.0);
    fx.m.FocusPanel(pn3D, false);
    fx.p3d.z = 3;
    fx.m.ResetImage();
    EXPECT_DOUBLE_EQ(fx.p3d.z, 0.5); // back to the 3-D panel's initial zoom
    EXPECT_DOUBLE_EQ(fx.sg.iTr().zf, 1.0);
    fx.m.ActivateZoom();
    EXPECT_EQ(fx.p3d.State().dstate, dsZoom);
    fx.m.SetDRRTemplate(dtpLung);
    EXPECT_EQ(fx.bev.tmpl, dtpLung);
    fx.m.MaxDose();
    EXPECT_DOUBLE_EQ(fx.m.ViewPlanes[pnAxial].Pos, 4);
}

TEST(PlanDoseModel, ChangeColorNotifyRebuildsSliceLayersWhenLoaded) {
    Fixture fx;
    fx.m.ChangeColorNotify(); // nothing loaded: nothing repainted
    EXPECT_EQ(fx.m.RepaintCount, 0);
    ASSERT_TRUE(fx.Load(4, 5, 6, true, 0, 0));
    for (FakeSlice* p : {&fx.ax, &fx.sg, &fx.co}) p->f.maprefresh = false;
    const int ax = fx.ax.repaints, bev = fx.bev.repaints, p3d = fx.p3d.repaints;
    fx.m.ChangeColorNotify();
    for (FakeSlice* p : {&fx.ax, &fx.sg, &fx.co}) EXPECT_TRUE(p->f.maprefresh);
    EXPECT_EQ(fx.ax.repaints, ax + 1);
    EXPECT_EQ(fx.bev.repaints, bev + 1);
    EXPECT_EQ(fx.p3d.repaints, p3d + 1);
}

namespace {

// A field dialog double: records the field it was given and, on OK, sets that
// field's weight in the machine.
struct FakeFieldDialog : IFieldDialog {
    bool ok = true;
    std::vector<int32_t>* calls;
    explicit FakeFieldDialog(std::vector<int32_t>* c) : calls(c) {}
    bool Execute(TMachine& orgLinac, int32_t eFn, bool) override {
        calls->push_back(eFn);
        if (!ok) return false;
        orgLinac.Field(eFn).weight = 0.25;
        return true;
    }
};

struct DialogScope {
    ~DialogScope() { InstallFieldDialog(nullptr); }
};

// Two beams of 3 and 2 control points (fields 0-2 and 3-4).
std::unique_ptr<TMachine> TwoDynamicBeams() {
    auto l = std::make_unique<TMachine>(nullptr, 1, 2);
    l->ResetFields(5);
    for (int f = 0; f < 5; ++f) {
        l->Field(f).beamg = f < 3 ? 0 : 1;
        l->Field(f).weight = 0.2;
    }
    l->nBeams = 2;
    return l;
}

} // namespace

TEST(PlanDoseModel, EditFieldParametersEditsTheSelectedBeamsFirstControlPoint) {
    DialogScope scope;
    std::vector<int32_t> calls;
    Fixture fx;
    TProject project{"Demo", "Demo", "", 1, 2};
    project.Linac().Assign(*TwoDynamicBeams());
    ASSERT_TRUE(fx.Load(4, 5, 6, false, 0, 0, TwoDynamicBeams()));
    // No dialog installed: the command waits.
    EXPECT_FALSE(fx.m.CanEditFieldParameters());
    EXPECT_FALSE(fx.m.EditFieldParameters(project));
    EXPECT_TRUE(calls.empty());

    InstallFieldDialog(std::make_unique<FakeFieldDialog>(&calls));
    ASSERT_TRUE(fx.m.CanEditFieldParameters());
    fx.m.SelectBeam(1, true, false);
    EXPECT_EQ(fx.m.SelectedBeam(), 1);
    EXPECT_EQ(fx.bev.State().fldd.sCP, 3);
    project.Changed = false;
    project.InvalidDose = 0;
    fx.sent.clear();
    ASSERT_TRUE(fx.m.EditFieldParameters(project));
    ASSERT_EQ(calls, (std::vector<int32_t>{3}));
    // Beam 1's first control point changed, beam 0's fields did not.
    EXPECT_DOUBLE_EQ(project.Linac().Field(3).weight, 0.25);
    for (int f : {0, 1, 2, 4}) EXPECT_DOUBLE_EQ(project.Linac().Field(f).weight, 0.2) << f;
    EXPECT_DOUBLE_EQ(fx.m.Linac()->Field(3).weight, 0.25);
    EXPECT_TRUE(project.Changed);
    EXPECT_EQ(project.InvalidDose, 1);
    ASSERT_EQ(fx.sent.size(), 1u);
    EXPECT_EQ(fx.sent[0].MsgCode, 1040);
    EXPECT_EQ(fx.sent[0].Param1, 0);
    EXPECT_EQ(fx.sent[0].Param2, 0);
    for (auto* p : {&fx.ax.State(), &fx.sg.State(), &fx.co.State(), &fx.bev.State()}) {
        EXPECT_EQ(p->fldd.sF, 1);
        EXPECT_EQ(p->fldd.sCP, 3);
    }
}

TEST(PlanDoseModel, EditFieldParametersCancelledChangesNothing) {
    DialogScope scope;
    std::vector<int32_t> calls;
    Fixture fx;
    TProject project{"Demo", "Demo", "", 1, 2};
    ASSERT_TRUE(fx.Load(4, 5, 6, false, 0, 0, Beam(1)));
    auto d = std::make_unique<FakeFieldDialog>(&calls);
    d->ok = false;
    InstallFieldDialog(std::move(d));
    project.Changed = false;
    fx.sent.clear();
    EXPECT_FALSE(fx.m.EditFieldParameters(project));
    EXPECT_EQ(calls, (std::vector<int32_t>{0}));
    EXPECT_FALSE(project.Changed);
    EXPECT_EQ(project.InvalidDose, 0);
    EXPECT_TRUE(fx.sent.empty());
}

TEST(PlanDoseModel, SelectBeamOutsideThePlanTakesBeamZero) {
    Fixture fx;
    ASSERT_TRUE(fx.Load(4, 5, 6, false, 0, 0, TwoDynamicBeams()));
    for (int32_t F : {1, 2, -1, 5}) {
        fx.m.SelectBeam(F, false, false);
        const int32_t want = F == 1 ? 1 : 0;
        EXPECT_EQ(fx.m.SelectedBeam(), want) << F;
        EXPECT_EQ(fx.ax.State().fldd.sCP, want == 1 ? 3 : 0) << F;
    }
}

namespace {

// A plan import double: remembers what it was given and, on OK, replaces the
// project's fields by two dynamic beams.
struct FakeImport : IPlanImportDialog {
    bool ok = true;
    int calls = 0;
    std::string file;
    const TCTVolume* ct = reinterpret_cast<const TCTVolume*>(1);
    bool Execute(TProject& project) override {
        ++calls;
        file = PlanFileName;
        ct = CTVol;
        EXPECT_FALSE(IamActive);
        if (ok) project.Linac().Assign(*TwoDynamicBeams());
        return ok;
    }
};

struct ImportScope {
    ~ImportScope() { InstallPlanImportDialog(nullptr); }
};

} // namespace

TEST(PlanDoseModel, ImportPlanFollowsTheReplacedLinac) {
    ImportScope scope;
    Fixture fx;
    TProject project{"Demo", "Demo", "", 1, 2};
    ASSERT_TRUE(fx.Load(4, 5, 6, false, 0, 0, Beam(1)));
    EXPECT_FALSE(fx.m.CanImportPlan());
    EXPECT_FALSE(fx.m.ImportPlan(project, "plan.dcm"));

    auto owned = std::make_unique<FakeImport>();
    FakeImport* d = owned.get();
    InstallPlanImportDialog(std::move(owned));
    ASSERT_TRUE(fx.m.CanImportPlan());
    fx.m.SelectBeam(0, false, false);
    ASSERT_TRUE(fx.m.EnableEditFlg);
    const int drrs = fx.bev.drrForced;
    ASSERT_TRUE(fx.m.ImportPlan(project, "plan.dcm"));
    EXPECT_EQ(d->file, "plan.dcm");
    EXPECT_EQ(d->ct, fx.m.CT());
    ASSERT_NE(fx.m.Linac(), nullptr);
    EXPECT_EQ(fx.m.Linac()->nBeams, 2);
    EXPECT_EQ(fx.m.Linac()->nFields(), 5);
    EXPECT_FALSE(fx.m.EnableEditFlg); // a dynamic plan is not edited
    EXPECT_EQ(fx.bev.drrForced, drrs + 1);
    EXPECT_TRUE(fx.p3d.upd);
    for (auto* p : {&fx.ax.State(), &fx.bev.State()}) {
        EXPECT_EQ(p->fldd.Linac, fx.m.Linac());
        EXPECT_EQ(p->fldd.sF, 0);
        EXPECT_EQ(p->fldd.sCP, 0);
    }

    // Cancelled: the window's plan stays.
    d->ok = false;
    const TMachine* before = fx.m.Linac();
    EXPECT_FALSE(fx.m.ImportPlan(project, "other.dcm"));
    EXPECT_EQ(fx.m.Linac(), before);
}

TEST(PlanDoseModel, ImportPlanWithNothingLoadedPassesNoCT) {
    ImportScope scope;
    Fixture fx;
    TProject project{"Demo", "Demo", "", 1, 2};
    auto owned = std::make_unique<FakeImport>();
    FakeImport* d = owned.get();
    InstallPlanImportDialog(std::move(owned));
    EXPECT_TRUE(fx.m.ImportPlan(project, "plan.dcm"));
    EXPECT_EQ(d->calls, 1);
    EXPECT_EQ(d->ct, nullptr);
    EXPECT_EQ(fx.m.Linac(), nullptr);
    EXPECT_EQ(project.Linac().nBeams, 2);
}

TEST(PlanDoseModel, StructureVisibilityByMaskAndByIndex) {
    Fixture fx;
    ASSERT_TRUE(fx.Load(48, 48, 48, true, 42, ~0ull));
    const auto active = [&](int s) { return fx.m.Structures()->StrList[size_t(s)].IsActive; };
    const int dvh0 = fx.dvh.updates;
    VORENMessage m;
    m.MsgCode = 1052;
    m.Param1 = -2;
    m.Param2 = 0;
    m.ddParam = int64_t(1) << 40;
    EXPECT_FALSE(fx.m.StructureVisibility(m));
    for (int s = 0; s < 42; ++s) EXPECT_EQ(active(s), s == 40) << s;
    EXPECT_GT(fx.dvh.updates, dvh0);
    // The last one off by index: none left.
    m.Param1 = -1;
    m.dParam1 = 40.7;
    m.Param2 = 0;
    EXPECT_TRUE(fx.m.StructureVisibility(m));
    EXPECT_FALSE(active(40));
    // One on by index, then all on.
    m.dParam1 = 3;
    m.Param2 = 1;
    EXPECT_FALSE(fx.m.StructureVisibility(m));
    EXPECT_TRUE(active(3));
    m.Param1 = -2;
    m.Param2 = 1;
    m.ddParam = 0;
    EXPECT_FALSE(fx.m.StructureVisibility(m));
    for (int s = 0; s < 42; ++s) EXPECT_TRUE(active(s)) << s;
    // An index outside the structures changes nothing.
    m.Param1 = -1;
    m.dParam1 = 50;
    m.Param2 = 0;
    EXPECT_FALSE(fx.m.StructureVisibility(m));
    for (int s = 0; s < 42; ++s) EXPECT_TRUE(active(s)) << s;
}

TEST(PlanDoseModel, StructureVisibilityIgnoredWithoutStructures) {
    Fixture fx;
    VORENMessage m;
    m.Param1 = -2;
    EXPECT_FALSE(fx.m.StructureVisibility(m)); // nothing loaded
    ASSERT_TRUE(fx.Load(4, 5, 6, true, -1, 0));
    EXPECT_FALSE(fx.m.StructureVisibility(m));
}
