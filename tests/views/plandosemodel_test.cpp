// The Plan and Dose window model with fake panels and small real volumes.
#include "views/PlanDoseModel.h"

#include "model/DoseCalib.h"
#include "model/Linacs.h"
#include "model/Project.h"
#include "model/TextFile.h"
#include "support/plandoseproject.h"
#include "support/testsupport.h"
#include "views/SetupDialogs.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace voren;
using namespace voren::views;
namespace fs = std::filesystem;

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
    std::vector<bool> timer;
    std::vector<int32_t> menus;
    TProject* project = nullptr;
    int replaced = 0;
    PlanDoseModel m;

    Fixture()
        : m(PlanDosePanels{{&ax, &sg, &co}, &bev, &dvh, &p3d},
            PlanDoseHost{[this](int32_t p, int32_t, int32_t) { menus.push_back(p); },
                         [this](const VORENMessage& x) { sent.push_back(x); },
                         [this](bool run) { timer.push_back(run); }, [this] { return changed; },
                         {}, {}, [this] { return project; }, {}, [this] { ++replaced; }}) {}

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
    ASSERT_NE(fx.m.Unc(), nullptr);
    EXPECT_EQ(fx.ax.Slice().UncVol, fx.m.Unc()); // the read-out's uncertainty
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
                         Row{pnDVH, 50, 0.125, 8}, Row{pnBEV, 10000, 0.125, 0.125}}) {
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
    EXPECT_EQ(fx.m.edMU, "200.0"); // two beams of bdose 1
    EXPECT_EQ(fx.m.edFractions, "1");
    EXPECT_TRUE(fx.m.FractionsChgFlg);
    EXPECT_EQ(fx.m.FieldRows.size(), 2u);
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

// ---- field grid and field commands

namespace {

// A static plan of n beams with distinct settings; beam b has gantry 10 b,
// collimator 5, couch 0, jaws (3, 4, 5, 6) and the isocentre (1, 2, 3).
std::unique_ptr<TMachine> StaticBeams(int n) {
    auto l = std::make_unique<TMachine>(nullptr, 1, 2);
    l->Name = "Linac A";
    l->ResetFields(n);
    for (int f = 0; f < n; ++f) {
        TField& F = l->Field(f);
        F.Direction = {5, 10.0 * f, 0};
        F.Jaws.Move(3, 4, 5, 6);
        F.IsoPos = {1, 2, 3};
        F.weight = 1;
    }
    return l;
}

// A loaded window on a project whose linac is `linac`, with headless services.
struct PlanFixture {
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    TProject project{"Demo", "Demo", "", 1, 2};
    Fixture fx;
    explicit PlanFixture(std::unique_ptr<TMachine> linac, bool dose = false) {
        project.Linac().Assign(*linac);
        project.Changed = false;
        fx.project = &project;
        EXPECT_TRUE(fx.Load(6, 7, 8, dose, 0, 0, std::move(linac)));
    }
    PlanDoseModel& m() { return fx.m; }
    const std::string& cell(int r, int c) { return fx.m.FieldRows[size_t(r)][size_t(c)]; }
};

} // namespace

TEST(PlanDoseFields, GridShowsOneRowPerBeam) {
    PlanFixture pf(StaticBeams(3));
    ASSERT_EQ(pf.m().FieldRows.size(), 3u);
    const FieldRow expect{"2",   "Linac A", "STATIC", "1.0000", "10.0", "10.0", "5.0",  "0.0", "3.0", "4.0",
                          "7.0", "5.0",     "6.0",    "11.0",   "None", "None", "1.00", "2.00", "3.00", "-"};
    EXPECT_EQ(pf.m().FieldRows[1], expect);
    // Read-only columns and limits
    for (int c = 0; c < FieldGridColumns; ++c) {
        const bool ro = c == 0 || c == 1 || c == 2 || c == 14 || c == 15 || c == 19;
        EXPECT_EQ(pf.m().CellEditable(c), !ro) << c;
    }
    EXPECT_DOUBLE_EQ(pf.m().FieldsAttr[3].LimLow, 0.0001);
    EXPECT_DOUBLE_EQ(pf.m().FieldsAttr[10].LimHi, 42);
    EXPECT_DOUBLE_EQ(pf.m().FieldsAttr[16].LimLow, -50);
}

TEST(PlanDoseFields, CommitTable) {
    struct Row {
        const char* name;
        int col;
        const char* text;
        bool applied;
        std::vector<std::pair<int, const char*>> cells; // grid cells of row 0 afterwards
        bool newDRR;
        const char* message;
    };
    const std::vector<Row> rows = {
        {"weight below range", 3, "0.00005", false, {{3, "1.0000"}}, false,
         "Value is out of range. Valid range is: [0.0, 1.0]"},
        {"not a number", 8, "abc", false, {{8, "3.0"}}, false, "Value is out of range. Valid range is: [0.0, 21.0]"},
        {"weight", 3, "0.5", true, {{3, "0.5000"}}, false, nullptr},
        {"aperture X", 10, "10", true, {{8, "5.0"}, {9, "5.0"}, {10, "10.0"}}, false, nullptr},
        {"aperture Y", 13, "8", true, {{11, "4.0"}, {12, "4.0"}}, false, nullptr},
        {"gantry start", 4, "45", true, {{4, "45.0"}, {5, "45.0"}}, true, nullptr},
        {"gantry end", 5, "30", true, {{4, "30.0"}, {5, "30.0"}}, true, nullptr},
        {"collimator only", 6, "30", true, {{6, "30.0"}}, false, nullptr},
        {"couch", 7, "90", true, {{7, "90.0"}}, true, nullptr},
        {"isocentre x", 16, "-49.5", true, {{16, "-49.50"}}, true, nullptr},
        {"isocentre above range", 18, "50.01", false, {{18, "3.00"}}, false,
         "Value is out of range. Valid range is: [-50.0, 50.0]"},
        {"read-only linac", 1, "X", false, {{1, "Linac A"}}, false, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PlanFixture pf(StaticBeams(2));
        const int drr = pf.fx.bev.drrForced, paints = pf.fx.ax.repaints;
        EXPECT_EQ(pf.m().CommitCell(0, r.col, r.text), r.applied);
        for (auto [c, t] : r.cells) EXPECT_EQ(pf.cell(0, c), t) << c;
        EXPECT_EQ(pf.fx.bev.drrForced > drr, r.newDRR);
        EXPECT_EQ(pf.project.Changed, r.applied);
        if (r.applied) { EXPECT_GT(pf.fx.ax.repaints, paints); }
        if (r.message) {
            ASSERT_EQ(pf.ui.Messages.size(), 1u);
            EXPECT_EQ(pf.ui.Messages[0].Text, r.message);
        } else {
            EXPECT_TRUE(pf.ui.Messages.empty());
        }
        // An edit outdates the dose as the save finds it; a refused one does not.
        EXPECT_EQ(pf.project.InvalidDose, r.applied ? 1 : 0);
    }
}

// The dose shown is outdated exactly as the save finds it: a grid edit
// outdates it, the value typed back makes it valid again.
TEST(PlanDoseFields, AGridEditTypedBackLeavesTheDoseValid) {
    PlanFixture pf(StaticBeams(2), true);
    pf.project.SimData.Setup(Segments::s3).Simulated = true;
    const std::string collimator = pf.cell(0, 6);
    ASSERT_TRUE(pf.m().CommitCell(0, 6, "30"));
    EXPECT_EQ(pf.project.InvalidDose, 1);
    EXPECT_TRUE(pf.project.segHasChanged(Segments::s3));
    ASSERT_TRUE(pf.m().CommitCell(0, 6, collimator));
    EXPECT_EQ(pf.project.InvalidDose, 0);
    EXPECT_EQ(pf.project.ChangedSegments(), (std::array<bool, 4>{}));
}

TEST(PlanDoseFields, CommitChangesTheFieldsOfTheRowsBeam) {
    PlanFixture pf(StaticBeams(2));
    ASSERT_TRUE(pf.m().CommitCell(1, 10, "10"));
    for (const TMachine* L : {pf.m().Linac(), static_cast<const TMachine*>(&pf.project.Linac())}) {
        EXPECT_DOUBLE_EQ(L->Field(1).Jaws.x1, 5);
        EXPECT_DOUBLE_EQ(L->Field(1).Jaws.x2, 5);
        EXPECT_DOUBLE_EQ(L->Field(0).Jaws.x1, 3); // the other beam keeps its jaws
    }
    EXPECT_EQ(pf.m().SelectedBeam(), 1);
    ASSERT_TRUE(pf.m().CommitCell(0, 4, "45"));
    EXPECT_DOUBLE_EQ(pf.project.Linac().Field(0).Direction.G, 45);
    ASSERT_TRUE(pf.m().CommitCell(0, 3, "0.25"));
    EXPECT_DOUBLE_EQ(pf.project.Linac().Field(0).weight, 0.25);
    // An out-of-range weight leaves the plan as it was.
    EXPECT_FALSE(pf.m().CommitCell(0, 3, "0.00005"));
    EXPECT_DOUBLE_EQ(pf.project.Linac().Field(0).weight, 0.25);
    EXPECT_EQ(pf.cell(0, 3), "0.2500");
}

TEST(PlanDoseFields, UnreadableCellSkipsTheRestOfItsField) {
    PlanFixture pf(StaticBeams(1));
    pf.m().FieldRows[0][7] = "x"; // couch
    pf.m().FieldRows[0][6] = "20";
    pf.m().FieldRows[0][8] = "9";
    pf.m().UpdateFieldsFromGrid(0);
    ASSERT_EQ(pf.ui.Messages.size(), 1u);
    EXPECT_EQ(pf.ui.Messages[0].Text, "Data conversion error");
    EXPECT_DOUBLE_EQ(pf.project.Linac().Field(0).Direction.C, 20); // read before the bad cell
    EXPECT_DOUBLE_EQ(pf.project.Linac().Field(0).Jaws.x1, 3);      // after it: skipped
}

TEST(PlanDoseFields, DynamicPlanIsReadOnly) {
    auto dyn = TwoDynamicBeams();
    dyn->Field(2).Direction.G = 40; // beam 0 turns: an arc
    PlanFixture pf(std::move(dyn));
    ASSERT_EQ(pf.m().FieldRows.size(), 2u);
    EXPECT_EQ(pf.cell(0, 2), "ARC");
    EXPECT_EQ(pf.cell(1, 2), "ARC");
    EXPECT_EQ(pf.cell(0, 3), "0.6000");
    EXPECT_TRUE(pf.m().FieldsAttr[3].IsReadOnly);
    for (int c = 0; c < FieldGridColumns; ++c) EXPECT_FALSE(pf.m().CellEditable(c)) << c;
    EXPECT_FALSE(pf.m().CommitCell(0, 6, "10"));
    EXPECT_FALSE(pf.m().CanAddField());
    EXPECT_FALSE(pf.m().CanDeleteField());
    EXPECT_FALSE(pf.m().CanIsoRepositioning());
    EXPECT_TRUE(pf.m().CanControlPoints());
    PlanFixture st(TwoDynamicBeams());
    EXPECT_EQ(st.cell(0, 2), "IMRT");
    PlanFixture one(StaticBeams(1));
    EXPECT_FALSE(one.m().CanControlPoints());
    EXPECT_TRUE(one.m().CanAddField());
    EXPECT_FALSE(one.m().CanDeleteField()); // a single field
}

TEST(PlanDoseFields, AddFieldCopiesTheLastField) {
    PlanFixture pf(StaticBeams(2));
    pf.project.Linac().Field(1).Direction.C = 33;
    ASSERT_TRUE(pf.m().AddField());
    const TMachine& L = pf.project.Linac();
    ASSERT_EQ(L.nFields(), 3);
    EXPECT_EQ(L.nBeams, 3);
    EXPECT_EQ(L.Field(2).beamg, 2);
    EXPECT_DOUBLE_EQ(L.Field(2).Direction.C, 33);
    EXPECT_DOUBLE_EQ(L.Field(2).Jaws.y2, 6);
    EXPECT_EQ(pf.m().Linac()->nFields(), 3);
    EXPECT_EQ(pf.m().FieldRows.size(), 3u);
    EXPECT_EQ(pf.m().SelectedBeam(), 2);
    EXPECT_EQ(pf.project.InvalidDose, 1);
    ASSERT_FALSE(pf.fx.sent.empty());
    EXPECT_EQ(pf.fx.sent.back().MsgCode, 1040);
}

TEST(PlanDoseFields, DeleteFieldAsksFirst) {
    PlanFixture pf(StaticBeams(3));
    pf.m().SelectBeam(1, true, false);
    pf.ui.Answers.push_back(Answer::No);
    EXPECT_FALSE(pf.m().DeleteField());
    ASSERT_EQ(pf.ui.Questions.size(), 1u);
    EXPECT_EQ(pf.ui.Questions[0].Text, "WARNING!\nThe Field 2 will be deleted permanently.     \nAre you sure?  ");
    EXPECT_EQ(pf.ui.Questions[0].Buttons, QuestionButtons::YesNo);
    EXPECT_EQ(pf.ui.Questions[0].Default, Answer::No);
    EXPECT_EQ(pf.project.Linac().nFields(), 3);
    EXPECT_TRUE(pf.fx.sent.empty());
    pf.ui.Answers.push_back(Answer::Yes);
    ASSERT_TRUE(pf.m().DeleteField());
    const TMachine& L = pf.project.Linac();
    ASSERT_EQ(L.nFields(), 2);
    EXPECT_DOUBLE_EQ(L.Field(1).Direction.G, 20); // beam 1 (gantry 10) went
    EXPECT_EQ(pf.m().FieldRows.size(), 2u);
    ASSERT_EQ(pf.fx.sent.size(), 1u);
    EXPECT_EQ(pf.fx.sent[0].MsgCode, 1040);
}

// The dose is invalid while the plan differs from the one it was computed
// for: "+ Field" and "- Field" of the new field give it back, and so does
// an isocentre moved there and back; another field deleted, a dose found
// invalid or a changed geometry keep it invalid.
TEST(PlanDoseFields, TheDoseIsValidAgainWhenThePlanIsTheOneItWasComputedFor) {
    const auto addAndDelete = [](PlanFixture& pf, int32_t deleted) {
        ASSERT_TRUE(pf.m().AddField());
        EXPECT_EQ(pf.project.InvalidDose, 1);
        pf.m().SelectBeam(deleted, true, false);
        pf.ui.Answers.push_back(Answer::Yes);
        ASSERT_TRUE(pf.m().DeleteField());
    };
    {
        SCOPED_TRACE("the added field deleted");
        PlanFixture pf(StaticBeams(2), true);
        addAndDelete(pf, 2);
        EXPECT_EQ(pf.project.Linac().nFields(), 2);
        EXPECT_EQ(pf.project.InvalidDose, 0);
        // The isocentre dragged away and back.
        ASSERT_TRUE(pf.m().ShiftIsocenter(1, 0, 0));
        EXPECT_EQ(pf.project.InvalidDose, 1);
        ASSERT_TRUE(pf.m().ShiftIsocenter(-1, 0, 0));
        EXPECT_EQ(pf.project.InvalidDose, 0);
    }
    {
        SCOPED_TRACE("another field deleted");
        PlanFixture pf(StaticBeams(2), true);
        addAndDelete(pf, 0);
        EXPECT_EQ(pf.project.InvalidDose, 1);
    }
    {
        SCOPED_TRACE("a dose found invalid");
        PlanFixture pf(StaticBeams(2), true);
        pf.project.InvalidDose = 1;
        addAndDelete(pf, 2);
        EXPECT_EQ(pf.project.InvalidDose, 1);
    }
    {
        SCOPED_TRACE("the geometry changed in between");
        PlanFixture pf(StaticBeams(2), true);
        ASSERT_TRUE(pf.m().AddField());
        pf.project.DoseOutdated();
        pf.m().SelectBeam(2, true, false);
        pf.ui.Answers.push_back(Answer::Yes);
        ASSERT_TRUE(pf.m().DeleteField());
        EXPECT_EQ(pf.project.InvalidDose, 1);
    }
    {
        SCOPED_TRACE("the plan reset in between, then made the noted one again");
        PlanFixture pf(StaticBeams(2), true);
        const std::unique_ptr<TMachine> computed = CloneLinac(pf.project.Linac());
        ASSERT_TRUE(pf.m().AddField()); // the plan noted
        pf.ui.Answers.push_back(Answer::Yes);
        ASSERT_TRUE(pf.m().ResetFields());
        pf.project.Linac().Assign(*computed);
        addAndDelete(pf, 2);
        EXPECT_EQ(pf.project.InvalidDose, 1);
    }
}

TEST(PlanDoseFields, ResetFieldsQuestionsAndResult) {
    {
        SCOPED_TRACE("without dose");
        PlanFixture pf(StaticBeams(3));
        EXPECT_FALSE(pf.m().ResetFields());
        ASSERT_EQ(pf.ui.Questions.size(), 1u);
        EXPECT_EQ(pf.ui.Questions[0].Text, "WARNING:\nAll the current fields will be deleted permanently \nAre you sure ?");
        EXPECT_EQ(pf.ui.Questions[0].Default, Answer::No);
        EXPECT_EQ(pf.project.Linac().nFields(), 3);
    }
    PlanFixture pf(StaticBeams(3), true);
    pf.project.Linac().PlanName = "Big plan";
    pf.project.Linac().PlanFractions = 30;
    pf.project.Linac().PlanUID = "1.2.3";
    ASSERT_TRUE(pf.m().flgDose);
    pf.ui.Answers.push_back(Answer::Yes);
    ASSERT_TRUE(pf.m().ResetFields());
    EXPECT_EQ(pf.ui.Questions[0].Text,
              "WARNING:\nAll the current fields and the dose distribution\nwill be deleted permanently \nAre you sure ?");
    const TMachine& L = pf.project.Linac();
    EXPECT_EQ(L.nFields(), 1);
    EXPECT_EQ(L.nBeams, 1);
    EXPECT_EQ(L.PlanName, "Plan1");
    EXPECT_EQ(L.PlanFractions, 1);
    EXPECT_TRUE(L.PlanUID.empty());
    EXPECT_FALSE(pf.m().flgDose);
    EXPECT_EQ(pf.m().Dose(), nullptr);
    EXPECT_EQ(pf.fx.ax.Slice().DosVol, nullptr);
    EXPECT_EQ(pf.fx.ax.Slice().UncVol, nullptr);
    EXPECT_EQ(pf.fx.ax.State().imgD.pdose[AxisY], nullptr);
    EXPECT_EQ(pf.fx.dvh.Fields().DOSVOL, nullptr);
    EXPECT_EQ(pf.fx.p3d.dVol(), nullptr);
    EXPECT_TRUE(pf.m().IsOn());
    EXPECT_EQ(pf.m().FieldRows.size(), 1u);
    EXPECT_TRUE(pf.project.segHasChanged(Segments::s3));
    EXPECT_EQ(pf.project.InvalidDose, 1);
    ASSERT_EQ(pf.fx.sent.size(), 1u);
    EXPECT_EQ(pf.fx.sent[0].MsgCode, 1047);
    EXPECT_EQ(pf.fx.sent[0].Param1, 0);
    EXPECT_EQ(pf.fx.sent[0].Param2, 1);
    EXPECT_EQ(pf.fx.sent[0].dParam1, 1.0);
    // Nothing left to reload.
    EXPECT_FALSE(pf.m().ReloadDose());
    EXPECT_FALSE(pf.m().CanDenoise());
    EXPECT_FALSE(pf.m().CanDoseInGy());
    EXPECT_TRUE(pf.ui.Messages.empty());
}

TEST(PlanDoseFields, IsocenterDragAndPlanesIntersection) {
    PlanFixture pf(StaticBeams(2));
    VORENMessage m;
    m.MsgCode = 1046;
    m.Param1 = mflag::IsoNav;
    m.Param2 = pnBEV;
    m.dParam1 = 1;
    m.dParam2 = 2;
    m.dParam3 = 0;
    const int drr = pf.fx.bev.drrForced;
    pf.m().MouseActionMsg(m);
    for (int f = 0; f < 2; ++f) {
        const T3DFPoint iso = pf.project.Linac().Field(f).IsoPos;
        EXPECT_DOUBLE_EQ(iso.X, 2);
        EXPECT_DOUBLE_EQ(iso.Y, 0);
        EXPECT_DOUBLE_EQ(iso.Z, 3);
        EXPECT_DOUBLE_EQ(pf.m().Linac()->Field(f).IsoPos.Y, 0);
    }
    EXPECT_GT(pf.fx.bev.drrForced, drr);
    EXPECT_EQ(pf.project.InvalidDose, 1);
    EXPECT_TRUE(pf.fx.sent.empty()); // a drag sends nothing
    EXPECT_EQ(pf.cell(0, 16), "2.00");

    // The planes cross at CT min + voxel size x Pos (CT from 0, 1 cm voxels).
    pf.m().ViewPlanes[pnSagittal].Pos = 2.5;
    pf.m().ViewPlanes[pnAxial].Pos = 4;
    pf.m().ViewPlanes[pnCoronal].Pos = 1;
    ASSERT_TRUE(pf.m().IsocenterAtPlanes());
    EXPECT_TRUE(pf.ui.Questions.empty()); // no dose: no question
    for (const TMachine* L : {pf.m().Linac(), static_cast<const TMachine*>(&pf.project.Linac())}) {
        EXPECT_DOUBLE_EQ(L->Field(1).IsoPos.X, 2.5);
        EXPECT_DOUBLE_EQ(L->Field(1).IsoPos.Y, 4);
        EXPECT_DOUBLE_EQ(L->Field(1).IsoPos.Z, 1);
    }
    ASSERT_EQ(pf.fx.sent.size(), 1u);
    EXPECT_EQ(pf.fx.sent[0].MsgCode, 1040);

    PlanFixture dose(StaticBeams(1), true);
    EXPECT_FALSE(dose.m().IsocenterAtPlanes()); // the question is answered No
    ASSERT_EQ(dose.ui.Questions.size(), 1u);
    EXPECT_DOUBLE_EQ(dose.project.Linac().Field(0).IsoPos.X, 1);
}

TEST(PlanDoseFields, SpareWidthRules) {
    // field rule: 20 columns of 10, page 400, scroll bar 10: spare 190 > 20: each + 190/20 - 1 = 8
    auto w = SpreadSpareWidth(std::vector<int32_t>(20, 10), 400, 10, true);
    EXPECT_EQ(w[0], 18);
    EXPECT_EQ(w[19], 18);
    // spare not above the count: unchanged
    EXPECT_EQ(SpreadSpareWidth(std::vector<int32_t>(20, 10), 230, 10, true)[0], 10);
    // structure rule: column 0 stays, the others + spare / 11
    auto s = SpreadSpareWidth(std::vector<int32_t>(11, 10), 300, 0, false);
    EXPECT_EQ(s[0], 10);
    EXPECT_EQ(s[1], 10 + 190 / 11);
}

// ---- dose read-outs, commands and exports

namespace {

// The window loaded from a small project on disk.
struct DiskFixture {
    HeadlessUiServices ui;
    ScopedUiServices scope{ui};
    vtest::TempDir dir;
    std::unique_ptr<TProject> project;
    Fixture fx;
    explicit DiskFixture(int structures = 2) {
        vtest::PlanDoseProjectSpec s;
        s.nx = 16;
        s.ny = 12;
        s.nz = 14;
        s.structures = structures;
        project = vtest::MakePlanDoseProject(dir.path() / "p", s);
        fx.project = project.get();
        GlobalStructureVisibility().SetMask(~0ull);
        EXPECT_TRUE(fx.m.LoadVolumes(*project));
        fx.m.SetupPanels();
        fx.m.InitControls();
    }
    PlanDoseModel& m() { return fx.m; }
    int64_t Zeros() const {
        int64_t n = 0;
        const TDosVolume* d = fx.m.Dose();
        for (int64_t i = 0; i < d->VoxelCount(); ++i) n += d->dose()[i] == 0;
        return n;
    }
};

std::vector<std::string> Lines(const std::filesystem::path& f) {
    std::vector<std::string> l;
    ReadTextLines(f, l);
    return l;
}

} // namespace

// A dose beside the project that its project file does not claim (s3 not
// calculated), or one that is a link, is not the project's dose: the window
// says why and shows the CT alone; claimed, the same file is its dose.
TEST(PlanDoseDose, OnlyADoseTheProjectFileClaimsIsLoaded) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    vtest::TempDir dir;
    vtest::PlanDoseProjectSpec s;
    s.nx = 8;
    s.ny = 6;
    s.nz = 4;
    auto project = vtest::MakePlanDoseProject(dir.path() / "p", s);
    const std::filesystem::path bin = dir.path() / "p" / "PDP-dose.bin";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"not claimed",
         [&] { project->ChangeStatus(Segments::s3, StatusClearSimulated, false); },
         "Error: The segment S3 of the project PDP is not calculated: the file " + bin.string() +
             " is not the project's dose"},
        {"claimed, a link",
         [&] {
             project->ChangeStatus(Segments::s3, StatusCalculated, false);
             std::filesystem::rename(bin, dir / "elsewhere.bin");
             std::filesystem::create_symlink(dir / "elsewhere.bin", bin);
         },
         "Error: The dose file " + bin.string() + " of the project PDP is a link: it is not read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        ui.Messages.clear();
        Fixture fx;
        fx.project = project.get();
        EXPECT_TRUE(fx.m.LoadVolumes(*project));
        EXPECT_TRUE(fx.m.flgCT);
        EXPECT_FALSE(fx.m.flgDose);
        EXPECT_EQ(fx.m.Dose(), nullptr);
        ASSERT_EQ(ui.Messages.size(), 1u);
        EXPECT_EQ(ui.Messages[0].Kind, MessageKind::Error);
        EXPECT_EQ(ui.Messages[0].Text, c.error);
    }
    std::filesystem::remove(bin);
    std::filesystem::rename(dir / "elsewhere.bin", bin);
    ui.Messages.clear();
    Fixture fx;
    fx.project = project.get();
    EXPECT_TRUE(fx.m.LoadVolumes(*project));
    EXPECT_TRUE(fx.m.flgDose);
    EXPECT_NE(fx.m.Dose(), nullptr);
    EXPECT_TRUE(ui.Messages.empty());
}

TEST(PlanDoseDose, UncertaintyReadouts) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    Fixture fx;
    auto d = Fixture::Dose(2, 2, 2, 0);
    auto u = Fixture::Dose(2, 2, 2, 0);
    for (int64_t i = 0; i < 8; ++i) {
        d->dose()[i] = i == 7 ? 2.0 : 1.0;
        u->dose()[i] = i == 3 ? 2.5 : 0.1 * d->dose()[i];
    }
    d->SetMaxMin();
    u->SetMaxMin();
    ASSERT_TRUE(fx.m.Adopt(Fixture::CT(2, 2, 2), std::move(d), std::move(u), nullptr, nullptr, 0));
    fx.m.SetupPanels();
    fx.m.InitControls();
    EXPECT_DOUBLE_EQ(fx.m.sigMax, 250);
    EXPECT_EQ(fx.m.edMaxUnc, "> 200 ");
    EXPECT_EQ(fx.m.edMinUnc, "10.00 ");
    EXPECT_EQ(fx.m.edAveUnc, "10.00 ");
    EXPECT_EQ(fx.m.edMinDose, "1.000");
    EXPECT_EQ(fx.m.edMinDoseUnc, "0.100 (10.0%)");
    EXPECT_EQ(fx.m.edMaxDose, "2.000");
    EXPECT_EQ(fx.m.edMaxDoseUnc, "0.200 (10.0%)");
    EXPECT_EQ(fx.m.ThresholdText, "50");
    EXPECT_TRUE(fx.m.DoseThrChanged);
    EXPECT_EQ(fx.m.ThresholdMin, 10);
}

// The uncertainty read-outs show no uncertainty where there is none: a dose
// of 0 has no relative uncertainty, a dose without an uncertainty volume (one
// whose uncertainty file could not be had) has none at all.
TEST(PlanDoseDose, NoUncertaintyWhereThereIsNone) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    struct Case {
        const char* what;
        bool withUnc;
        std::string minDoseUnc, maxDoseUnc, minUnc, pointUnc;
    };
    const Case cases[] = {
        {"a zero minimum and a point of zero dose", true, "0.000", "0.200 (10.0%)", "10.00 ", "0.0000"},
        {"no uncertainty volume", false, "N/A", "N/A", "N/A", "N/A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture fx;
        // Doses 0 in the plane k = 0, 2 in k = 1; uncertainties a tenth.
        auto d = Fixture::Dose(2, 2, 2, 0);
        auto u = Fixture::Dose(2, 2, 2, 0);
        for (int64_t i = 0; i < 8; ++i) {
            d->dose()[i] = i < 4 ? 0.0 : 2.0;
            u->dose()[i] = 0.1 * d->dose()[i];
        }
        d->SetMaxMin();
        u->SetMaxMin();
        ASSERT_TRUE(fx.m.Adopt(Fixture::CT(2, 2, 2), std::move(d), c.withUnc ? std::move(u) : nullptr,
                               nullptr, nullptr, 0));
        fx.m.SetupPanels();
        fx.m.InitControls();
        EXPECT_EQ(fx.m.edMinDose, "0.000");
        EXPECT_EQ(fx.m.edMinDoseUnc, c.minDoseUnc);
        EXPECT_EQ(fx.m.edMaxDoseUnc, c.maxDoseUnc);
        EXPECT_EQ(fx.m.edMinUnc, c.minUnc);
        // The read-out of a point in the plane of zero dose.
        ASSERT_TRUE(fx.m.ApplyPositions("0.5", "0.5", "0.5"));
        EXPECT_EQ(fx.m.edDose, "0.0000");
        EXPECT_EQ(fx.m.edUnc, c.pointUnc);
    }
}

// Without a calibration file the stand-in values 1 give the dose in "Gy":
// it says so in a warning and everywhere its unit is shown; with the file
// (even of values 1) it is Gy. The files keep "Gy".
// Doses of a few 1e-5 eV/g per history (a short run) keep three significant
// digits in every read-out and in the structure grid; they never read 0.000.
TEST(PlanDoseDose, TinyDosesKeepTheirDigits) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    Fixture fx;
    auto ct = Fixture::CT(2, 3, 2);
    auto sv = std::make_unique<TStrucVolume>(*ct, "", "s");
    sv->SetStrucValueAtVoxel(0, 0, 0, 0, true);
    sv->StrList[0].Name = sv->StrList[0].ID = "S0";
    sv->StrCount = 1;
    // Doses 1e-5 x (j^2 + 1): 1e-5, 2e-5, 5e-5; uncertainties a tenth of them.
    ASSERT_TRUE(fx.m.Adopt(std::move(ct), Fixture::Dose(2, 3, 2, 1e-5), Fixture::Dose(2, 3, 2, 1e-6), std::move(sv),
                           nullptr, 1));
    fx.m.SetupPanels();
    fx.m.InitControls();
    EXPECT_EQ(fx.m.edMinDose, "1.00E-5");
    EXPECT_EQ(fx.m.edMaxDose, "5.00E-5");
    EXPECT_EQ(fx.m.edMinDoseUnc, "1.00E-6 (10.0%)");
    EXPECT_EQ(fx.m.edMaxDoseUnc, "5.00E-6 (10.0%)");
    const auto rows = fx.m.StructureRows();
    ASSERT_EQ(rows.size(), 1u);
    for (size_t c = 5; c <= 7; ++c) EXPECT_EQ(rows[0].Cells[c], "1.00E-5 (1.00E-6)") << c;
    // The read-outs at the planes' intersection: a dose between 1e-5 and 5e-5.
    ASSERT_TRUE(fx.m.ApplyPositions("0.5", "1.5", "0.5"));
    EXPECT_NE(fx.m.edDose.find("E-5"), std::string::npos) << fx.m.edDose;
    EXPECT_NE(fx.m.edUnc.find("E-6 ("), std::string::npos) << fx.m.edUnc;
}

// A damaged calibration file is no calibration: the dose in Gy is shown as
// not calibrated and the warning names the file and the line; a value that
// converts but cannot be (0, negative) is a damaged line too.
TEST(PlanDoseDose, DoseInGyWithADamagedCalibrationSaysWhy) {
    struct Row {
        const char* line;
        const char* why;
    };
    for (const Row& r : {Row{"BSF=1.O5", "the value \"1.O5\" of BSF is not a number"},
                         Row{"BSF=0", "the value \"0\" of BSF is not above 0"},
                         Row{"BSF=-1.05", "the value \"-1.05\" of BSF is not above 0"}}) {
        SCOPED_TRACE(r.line);
        DiskFixture df;
        ASSERT_TRUE(SaveDoseCalibration(*df.project, TDoseCalib{}));
        const fs::path cal = DoseCalibrationFile(*df.project);
        std::string text = vtest::readFile(cal);
        text.replace(text.find("BSF=1.0000"), 10, r.line);
        vtest::writeFile(cal, text);
        const double raw = df.m().Dose()->fMax;
        ASSERT_TRUE(df.m().DoseInGy());
        EXPECT_EQ(df.m().UnitsLabel(), "Gy (not calibrated)");
        // 100 MU, one fraction, every calibration value 1.
        EXPECT_NEAR(df.m().Dose()->fMax, 100 * raw, 1e-9 * raw);
        ASSERT_EQ(df.ui.Messages.size(), 1u);
        EXPECT_EQ(df.ui.Messages[0].Kind, MessageKind::Warning);
        EXPECT_EQ(df.ui.Messages[0].Text, "Error: The dose calibration file is damaged: " + cal.string() +
                                              ", line 7: " + r.why +
                                              "\rThe dose in Gy was computed with every calibration value 1 and is "
                                              "not calibrated");
    }
}

TEST(PlanDoseDose, DoseInGyScalesOnceFromTheRawDose) {
    for (bool calibrated : {false, true}) {
        SCOPED_TRACE(calibrated ? "calibrated" : "no calibration file");
        DiskFixture df;
        if (calibrated) {
            ASSERT_TRUE(SaveDoseCalibration(*df.project, TDoseCalib{}));
        }
        ASSERT_TRUE(df.m().flgDose);
        EXPECT_EQ(df.m().edMU, "100.0"); // one beam of bdose 1: 100 MU
        EXPECT_EQ(df.m().edFractions, "1");
        ASSERT_TRUE(df.m().CanDoseInGy());
        const double raw = df.m().Dose()->fMax, rawU = df.m().Unc()->fMax;
        df.m().SetFractionsText("2");
        ASSERT_TRUE(df.m().DoseInGy());
        const std::string shown = calibrated ? "Gy" : "Gy (not calibrated)";
        EXPECT_EQ(df.m().DoseUnits, "Gy");
        EXPECT_EQ(df.m().UnitsLabel(), shown);
        EXPECT_NEAR(df.m().Dose()->fMax, 200 * raw, 1e-9 * raw);
        EXPECT_NEAR(df.m().Unc()->fMax, 200 * rawU, 1e-9 * rawU);
        EXPECT_FALSE(df.m().CanDoseInGy());
        EXPECT_EQ(df.fx.ax.State().imgD.DoseUnits, shown);
        EXPECT_EQ(df.fx.dvh.State().imgD.DoseUnits, shown);
        EXPECT_EQ(df.m().StructureHeaders()[6], "Dose Max.\n(2\u03c3) [" + shown + "]");
        if (calibrated) {
            EXPECT_TRUE(df.ui.Messages.empty());
        } else {
            ASSERT_EQ(df.ui.Messages.size(), 1u);
            EXPECT_EQ(df.ui.Messages[0].Kind, MessageKind::Warning);
            EXPECT_EQ(df.ui.Messages[0].Text, kNoDoseCalibration);
        }
        // Offered again after a change of "Fractions"; the same fractions give the same dose.
        df.m().SetFractionsText("2");
        ASSERT_TRUE(df.m().DoseInGy());
        EXPECT_NEAR(df.m().Dose()->fMax, 200 * raw, 1e-9 * raw);
        // A reload returns to eV/g, calibrated or not.
        ASSERT_TRUE(df.m().ReloadDose());
        EXPECT_EQ(df.m().UnitsLabel(), "eV/g");
        EXPECT_EQ(df.fx.ax.State().imgD.DoseUnits, "eV/g");
    }
}

namespace {

// Measured 2 Gy, calculated 4 eV/g, 80 reference MU, backscatter 1.5.
TDoseCalib SampleCalibration() {
    TDoseCalib cal;
    cal.D_ref_meas = 2;
    cal.D_ref_cal = 4;
    cal.MU_ref = 80;
    cal.BSF = 1.5;
    return cal;
}

} // namespace

TEST(PlanDoseDose, DoseInGyAppliesTheProjectsCalibration) {
    DiskFixture df;
    ASSERT_TRUE(SaveDoseCalibration(*df.project, SampleCalibration()));
    ASSERT_EQ(df.m().edMU, "100.0");
    const double raw = df.m().Dose()->fMax, rawU = df.m().Unc()->fMax;
    df.m().SetFractionsText("3");
    ASSERT_TRUE(df.m().DoseInGy());
    // fractions x MU x BSF x measured / reference MU / calculated
    const double factor = 3 * 100 * 1.5 * 2 / 80.0 / 4;
    EXPECT_NEAR(df.m().Dose()->fMax, factor * raw, 1e-9 * raw);
    EXPECT_NEAR(df.m().Unc()->fMax, factor * rawU, 1e-9 * rawU);
    EXPECT_TRUE(df.ui.Messages.empty());
}

// A calibration saved while the dose is shown in Gy is taken at once; a dose
// in eV/g stays as it is.
TEST(PlanDoseDose, ANewCalibrationConvertsADoseShownInGyAgain) {
    DiskFixture df;
    const double raw = df.m().Dose()->fMax;
    EXPECT_FALSE(df.m().CalibrationChanged());
    EXPECT_EQ(df.m().DoseUnits, "eV/g");
    EXPECT_DOUBLE_EQ(df.m().Dose()->fMax, raw);
    ASSERT_TRUE(df.m().DoseInGy()); // no file yet: factor 100 MU x 1, not calibrated
    EXPECT_EQ(df.m().UnitsLabel(), "Gy (not calibrated)");
    df.ui.Messages.clear();
    ASSERT_TRUE(SaveDoseCalibration(*df.project, SampleCalibration()));
    ASSERT_TRUE(df.m().CalibrationChanged());
    EXPECT_EQ(df.m().UnitsLabel(), "Gy");
    EXPECT_NEAR(df.m().Dose()->fMax, 100 * 1.5 * 2 / 80.0 / 4 * raw, 1e-9 * raw);
    EXPECT_EQ(df.fx.ax.State().imgD.DoseUnits, "Gy");
    EXPECT_TRUE(df.ui.Messages.empty());
}

TEST(PlanDoseDose, DoseInGyRefusesBadInput) {
    struct Row {
        const char* name;
        const char* mu;
        const char* fractions;
        double calRef; // D-REF-CAL beside the largest measured dose factor; 0 writes no file
        const char* message;
    };
    for (const Row& r : {Row{"fractions not a number", "100.0", "two", 0, "Error: MU and fractions must be positive numbers"},
                         Row{"zero fractions", "100.0", "0", 0, "Error: MU and fractions must be positive numbers"},
                         Row{"negative MU", "-5", "1", 0, "Error: MU and fractions must be positive numbers"},
                         Row{"a factor beyond the dose factors", "100.0", "1", 1, "Error: The dose calibration factor is not valid"}}) {
        SCOPED_TRACE(r.name);
        DiskFixture df;
        if (r.calRef > 0) {
            TDoseCalib cal;
            cal.D_ref_meas = kMaxDoseFactor;
            cal.D_ref_cal = r.calRef;
            // A calibration of its own; times the plan's MU no dose factor.
            vtest::writeFile(DoseCalibrationFile(*df.project), [&] {
                std::string t;
                for (const std::string& l : DoseCalibrationLines(cal)) t += l + "\r\n";
                return t;
            }());
        }
        const double raw = df.m().Dose()->fMax;
        df.m().edMU = r.mu;
        df.m().SetFractionsText(r.fractions);
        EXPECT_FALSE(df.m().DoseInGy());
        ASSERT_EQ(df.ui.Messages.size(), 1u);
        EXPECT_EQ(df.ui.Messages[0].Text, r.message);
        EXPECT_EQ(df.m().DoseUnits, "eV/g");
        EXPECT_DOUBLE_EQ(df.m().Dose()->fMax, raw);
    }
}

TEST(PlanDoseDose, ThresholdReloadSwapsEveryReferenceBeforeDrawing) {
    DiskFixture df;
    const int64_t at50 = df.Zeros();
    df.m().SetThresholdText("2");
    ASSERT_TRUE(df.m().CanApplyThreshold());
    ASSERT_TRUE(df.m().ApplyDoseThreshold());
    EXPECT_DOUBLE_EQ(df.m().dosethr, 0.02);
    EXPECT_GT(df.Zeros(), at50);
    EXPECT_FALSE(df.m().DoseThrChanged);
    EXPECT_FALSE(df.m().CanApplyThreshold());
    EXPECT_TRUE(df.m().FractionsChgFlg);
    EXPECT_EQ(df.fx.replaced, 1);
    // Every panel draws from the new volumes.
    EXPECT_EQ(df.fx.ax.Slice().DosVol, df.m().Dose());
    ASSERT_NE(df.m().Unc(), nullptr);
    EXPECT_EQ(df.fx.ax.Slice().UncVol, df.m().Unc());
    EXPECT_EQ(df.fx.bev.BEV().CTVol, df.m().CT());
    EXPECT_EQ(df.fx.p3d.dVol(), df.m().Dose());
    EXPECT_EQ(df.fx.dvh.Fields().CTVol, df.m().CT());
    EXPECT_EQ(df.fx.dvh.Fields().DOSVOL, df.m().Dose());
    EXPECT_EQ(df.fx.dvh.Fields().STUVOL, df.m().Unc());
    EXPECT_TRUE(df.fx.p3d.upd);
    // The next render reads the new planes.
    df.m().RenderNextImage(true, true, true, true);
    ASSERT_NE(df.fx.ax.State().imgD.pdose[AxisY], nullptr);
    EXPECT_EQ(df.fx.ax.State().imgD.pdose[AxisY], df.m().ViewPlanes[pnAxial].DoseSlice.get());
    EXPECT_TRUE(df.ui.Messages.empty());
    // Not a number: nothing happens.
    df.m().SetThresholdText("x");
    const TDosVolume* before = df.m().Dose();
    EXPECT_FALSE(df.m().ApplyDoseThreshold());
    EXPECT_EQ(df.m().Dose(), before);
}

TEST(PlanDoseDose, UntickingNullsWithTheLoadersLimit) {
    DiskFixture df;
    const int64_t at50 = df.Zeros();
    df.m().SetNullVoxels(false);
    EXPECT_EQ(df.m().ThresholdText, "0");
    EXPECT_DOUBLE_EQ(df.m().dosethr, 0);
    // The loader's limit of 300 % keeps voxels that 50 % nulled.
    EXPECT_LT(df.Zeros(), at50);
    EXPECT_FALSE(df.m().CanApplyThreshold()); // unticked
}

TEST(PlanDoseDose, ReloadMessagesInOrder) {
    DiskFixture df;
    ASSERT_TRUE(SaveDoseCalibration(*df.project, TDoseCalib{})); // no "not calibrated" warning
    IronHooks hooks;
    ASSERT_TRUE(df.m().CanDenoise());
    ASSERT_TRUE(df.m().DenoiseDose(hooks));
    ASSERT_TRUE(df.m().DenoiseDose(hooks));
    EXPECT_EQ(df.m().DoseSmoothed, 2);
    ASSERT_TRUE(df.m().DoseInGy());
    ASSERT_TRUE(df.m().ReloadDose());
    ASSERT_EQ(df.ui.Messages.size(), 1u);
    EXPECT_EQ(df.ui.Messages[0].Text, "Dose denoising has been lost. Dose calibration has been lost");
    EXPECT_EQ(df.m().DoseSmoothed, 0);
    EXPECT_EQ(df.m().DoseUnits, "eV/g");
    ASSERT_TRUE(df.m().DoseInGy());
    ASSERT_TRUE(df.m().ReloadDose());
    ASSERT_EQ(df.ui.Messages.size(), 2u);
    EXPECT_EQ(df.ui.Messages[1].Text, " Dose calibration has been lost");
    ASSERT_TRUE(df.m().ReloadDose());
    EXPECT_EQ(df.ui.Messages.size(), 2u); // nothing lost: no message
}

// "Reload dose" after a dose in Gy without a calibration says that there
// was none (the Gy was "not calibrated"), not that a calibration was lost.
TEST(PlanDoseDose, ReloadWithoutACalibrationSaysThereIsNone) {
    struct Case {
        const char* what;
        std::string file; // the calibration file ("" none)
        std::string lost;
    };
    const Case cases[] = {
        {"no calibration file", "", " The dose in Gy (not calibrated) has been lost: the project has no dose calibration"},
        {"a damaged calibration file", "# VOREN DOSE CALIBRATION FILE\r\nD-REF-MEAS=x\r\n# End-of-file\r\n",
         " The dose in Gy (not calibrated) has been lost: the project's dose calibration file was refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiskFixture df;
        if (!c.file.empty()) vtest::writeFile(DoseCalibrationFile(*df.project), c.file);
        ASSERT_TRUE(df.m().DoseInGy());
        ASSERT_FALSE(df.m().GyCalibrated);
        df.ui.Messages.clear();
        ASSERT_TRUE(df.m().ReloadDose());
        ASSERT_EQ(df.ui.Messages.size(), 1u);
        EXPECT_EQ(df.ui.Messages[0].Text, c.lost);
        EXPECT_EQ(df.m().DoseUnits, "eV/g");
        // Calibrated now: that calibration is lost with the next reload.
        ASSERT_TRUE(SaveDoseCalibration(*df.project, TDoseCalib{}));
        ASSERT_TRUE(df.m().DoseInGy());
        df.ui.Messages.clear();
        ASSERT_TRUE(df.m().ReloadDose());
        ASSERT_EQ(df.ui.Messages.size(), 1u);
        EXPECT_EQ(df.ui.Messages[0].Text, " Dose calibration has been lost");
    }
}

TEST(PlanDoseDose, StructureRows) {
    DiskFixture df;
    const auto rows = df.m().StructureRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Cells[1], " 1");
    EXPECT_EQ(rows[0].Cells[2], " PTV");
    EXPECT_EQ(rows[0].R, 255);
    EXPECT_NE(rows[0].Cells[5].find(" ("), std::string::npos);
    EXPECT_NE(rows[0].Cells[4], "-");
    const auto h = df.m().StructureHeaders();
    EXPECT_EQ(h[5], "Dose Min.\n(2\u03c3) [eV/g]");
    EXPECT_EQ(h[8], "Dose Min.\n(2\u03c3) [%]");
    // Without a dose every dose column shows "-".
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    Fixture fx;
    ASSERT_TRUE(fx.Load(4, 5, 6, false, 2, ~0ull));
    for (const StructureRow& r : fx.m.StructureRows())
        for (int c = 4; c < StructureGridColumns; ++c) EXPECT_EQ(r.Cells[size_t(c)], "-");
}

TEST(PlanDoseDose, DosePlaneNameAndOpgNormalisation) {
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    vtest::TempDir dir;
    Fixture fx;
    // y from 0.234 cm in 1 cm planes: plane 1 lies at 1.234 cm.
    const TVolume::Bounds b{0, 3, 0.234, 4.234, 0, 2};
    auto ct = std::make_unique<TCTVolume>("", "ct", b, 3, 4, 2, lbCT, 0, TCTVolume::Margin::None);
    auto d = std::make_unique<TDosVolume>("", "dose", b, 3, 4, 2, kodRaw);
    for (int64_t i = 0; i < d->VoxelCount(); ++i) d->dose()[i] = 0.5 + i;
    d->SetMaxMin();
    ASSERT_TRUE(fx.m.Adopt(std::move(ct), std::move(d), nullptr, nullptr, nullptr, 0));
    fx.m.SetupPanels();
    fx.m.InitControls();
    fx.m.ViewPlanes[pnAxial].Pos = 1.6;
    fx.m.RenderNextImage(true, true, false, false);
    std::string name;
    double c = 0;
    ASSERT_TRUE(fx.m.DosePlaneProposal(name, c));
    EXPECT_EQ(name, "axial-dose-plane-(123)");
    EXPECT_NEAR(c, 1.234, 1e-12);
    // Another panel focused: nothing to save.
    fx.m.FocusPanel(pn3D, true);
    ASSERT_EQ(fx.m.FocusedPanel(), pn3D);
    EXPECT_FALSE(fx.m.DosePlaneProposal(name, c));
    std::string written;
    EXPECT_FALSE(fx.m.SaveDosePlane((dir.path() / "x.opg").string(), 1, written));
    fx.m.FocusPanel(pnAxial, true);
    ASSERT_TRUE(fx.m.SaveDosePlane((dir.path() / "plane.txt").string(), 1, written));
    EXPECT_EQ(written, (dir.path() / "plane.opg").string());
    const auto l = Lines(written);
    EXPECT_NE(std::find(l.begin(), l.end(), "Data Unit:          1/10%"), l.end());
    std::string body;
    for (const auto& s : l) body += s + "\n";
    EXPECT_NE(body.find("100.000"), std::string::npos); // the plane's maximum
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_EQ(ui.Messages[0].Text, "The dose plane was saved in the file: " + written);
    // The shown dose plane itself is not normalised.
    EXPECT_GT(fx.m.ViewPlanes[pnAxial].DoseSlice->sMax, 1);
    // The text table.
    ASSERT_TRUE(fx.m.SaveDosePlane((dir.path() / "plane.opg").string(), 2, written));
    EXPECT_EQ(written, (dir.path() / "plane.dat").string());
    EXPECT_TRUE(std::filesystem::exists(written));
}

TEST(PlanDoseDose, ExportsFailWithoutWritingSuccess) {
    DiskFixture df;
    vtest::TempDir dir;
    // A parent path that is a regular file: nothing can be written there.
    const auto blocker = dir.path() / "file";
    { std::ofstream(blocker) << "x"; }
    df.m().FocusPanel(pnAxial, true);
    std::string written;
    EXPECT_FALSE(df.m().SaveDosePlane((blocker / "plane").string(), 1, written));
    EXPECT_FALSE(df.m().ExportDoseText((blocker / "dose.dat").string()));
    for (const auto& m : df.ui.Messages) EXPECT_EQ(m.Text.find("was saved"), std::string::npos);
    ASSERT_TRUE(df.m().ExportDoseText((dir.path() / "dose.dat").string()));
    EXPECT_FALSE(Lines(dir.path() / "dose.dat").empty());
}

// Every text export says the unit the window shows: "Gy (not calibrated)"
// for a dose in Gy without a calibration. The OmniPro file knows mGy only;
// the curve comparison reads a saved profile whatever its unit says.
TEST(PlanDoseDose, ExportsSayTheUnitShown) {
    for (bool calibrated : {false, true}) {
        SCOPED_TRACE(calibrated ? "calibrated" : "no calibration file");
        DiskFixture df;
        vtest::TempDir dir;
        if (calibrated) {
            ASSERT_TRUE(SaveDoseCalibration(*df.project, TDoseCalib{}));
        }
        ASSERT_TRUE(df.m().DoseInGy());
        const std::string shown = calibrated ? "Gy" : "Gy (not calibrated)";
        ASSERT_EQ(df.m().UnitsLabel(), shown);
        auto has = [](const std::vector<std::string>& l, const std::string& line) {
            return std::find(l.begin(), l.end(), line) != l.end();
        };
        // The dose as text.
        ASSERT_TRUE(df.m().ExportDoseText((dir.path() / "dose.dat").string()));
        EXPECT_TRUE(has(Lines(dir.path() / "dose.dat"), "# Dose units are " + shown));
        // The plane as text and as an OmniPro file (mGy, not normalised).
        df.m().FocusPanel(pnAxial, true);
        std::string written;
        ASSERT_TRUE(df.m().SaveDosePlane((dir.path() / "plane").string(), 2, written));
        const auto plane = Lines(written);
        EXPECT_TRUE(has(plane, "# Dose units are " + shown));
        EXPECT_TRUE(has(plane, "# x-index y-index X[cm] Y[cm] dose [" + shown + "]"));
        ASSERT_TRUE(df.m().SaveDosePlane((dir.path() / "plane").string(), 1, written));
        EXPECT_TRUE(has(Lines(written), "Data Unit:          mGy"));
        EXPECT_TRUE(has(Lines(written), "Data Type:          Abs. Dose"));
        // The DVHs as text: one curve for structure 0.
        World3d w;
        w.xMin = 0;
        w.xbin = df.m().Dose()->fMax / 4;
        auto dvh = std::make_unique<TDoseCurve>("1", w, 5);
        dvh->tag = 0;
        dvh->pDose = {100, 80, 50, 10, 0};
        df.fx.dvh.arr[0] = std::move(dvh);
        const auto text = df.m().DVHTextLines();
        EXPECT_TRUE(std::any_of(text.begin(), text.end(), [&](const std::string& l) {
            return l.rfind("# Max. Dose [" + shown + "]: ", 0) == 0;
        })) << shown;
        EXPECT_TRUE(has(text, "# Rel. Dose [%]\tDose [" + shown + "]\t" + df.m().VolumeAxisTitle()));
        // A profile through the curve-saving dialog, read back as a measured curve.
        World3d px;
        px.axis = AxisX;
        px.xMin = -2;
        px.xMax = 2;
        px.xbin = 1;
        px.yMin = px.yMax = 0.5;
        px.zMin = px.zMax = 3.5;
        std::array<std::unique_ptr<TDoseCurve>, 3> profiles;
        profiles[0] = std::make_unique<TDoseCurve>("Lateral dose profile X", px, 5);
        profiles[0]->pDose = {0.5, 1.5, 2.0, 1.5, 0.5};
        SaveCurveModel cm = df.m().ProfileSaveModel(profiles);
        EXPECT_EQ(cm.Units, shown);
        cm.Show();
        const fs::path saved = dir.path() / "profile.dat";
        ASSERT_TRUE(cm.SaveCurves(saved));
        const auto pl = Lines(saved);
        EXPECT_TRUE(std::any_of(pl.begin(), pl.end(), [&](const std::string& l) {
            return l.find(" Dose [" + shown + "]") != std::string::npos;
        })) << shown;
        TDoseCurve back("Measured curve", World3d{}, 100);
        int32_t err = 0;
        back.LoadFromFile(saved, err);
        ASSERT_EQ(err, 0);
        ASSERT_EQ(back.Count, 5);
        for (int32_t i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(back.GetValueAtIndex(i), profiles[0]->pDose[size_t(i)]);
    }
}

TEST(PlanDoseDose, VolumeAxisTitles) {
    Fixture fx;
    struct Row {
        DVHModes mode;
        bool abs;
        const char* title;
    };
    for (const Row& r : {Row{dmCumulative, true, "Volume [cm\u00b3]"}, Row{dmCumulative, false, "Volume [%]"},
                         Row{dmDifferential, true, "dV/dD [cm\u00b3/%]"}, Row{dmDifferential, false, "dV/dD [%/%]"}}) {
        fx.dvh.Fields().hmode = r.mode;
        fx.dvh.Fields().AbsVolFlg = r.abs;
        EXPECT_EQ(fx.m.VolumeAxisTitle(), r.title);
    }
}
