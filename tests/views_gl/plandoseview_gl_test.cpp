// The "Plan and Dose" window on a project on disk: loading, the panels'
// cross-hairs after a click, the mouse wheel, the pop-up menus, the close
// rules, and the screenshots.
#include "views/ui/PlanDoseView.h"

#include "dose/ui/FormSaveText.h"

#include "model/DoseCalib.h"
#include "model/Format.h"
#include "model/StringUtils.h"
#include "model/UiServices.h"
#include "support/clipped.h"
#include "support/plandoseproject.h"
#include "support/shots.h"
#include "support/waituntil.h"
#include "support/slicescene.h"
#include "support/testsupport.h"
#include "support/uitest.h"
#include "views/SetupDialogs.h"
#include "views/ui/BEVPanel.h"
#include "views/ui/ColorControl.h"
#include "views/ui/DVHPanel.h"
#include "views/ui/FrameGrayWin.h"
#include "views/ui/Scene3DPanel.h"
#include "views/ui/ViewPanels.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QMenu>
#include <QOpenGLWidget>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <array>
#include <set>

using namespace voren;
using namespace voren::views;

namespace {

class PlanDoseViewGL : public vtest::UiFixture {
protected:
    vtest::TempDir dir;
    std::unique_ptr<TProject> project;
    std::unique_ptr<TOGLView> view;
    std::vector<VORENMessage> sent;
    MessageManager::Subscription sub;

    void SetUp() override {
        vtest::LoadSceneTables(std::filesystem::path(VOREN_FIXTURES_DIR) / "programfolder");
        GlobalStructureVisibility().AllVisible = true;
        GlobalStructureVisibility().SetMask(~0ull);
        sub = MessageManager::Default().Subscribe([this](const VORENMessage& m) {
            if (m.MsgCode == msg::SaveRequest) sent.push_back(m);
        });
    }
    void TearDown() override {
        view.reset();
        vtest::UiFixture::TearDown();
    }

    // Opens the window on a project made from `spec` and waits for the load.
    void Open(const vtest::PlanDoseProjectSpec& spec = {}, bool expectLoad = true) {
        project = vtest::MakePlanDoseProject(dir.path() / "p", spec);
        view = std::make_unique<TOGLView>([this] { return project.get(); });
        view->resize(1200, 820);
        view->show();
        if (expectLoad) { ASSERT_TRUE(vtest::WaitUntil([&] { return view->IsOn(); })); }
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), 60000));
        for (TOGLDisplayPanel* s : view->slices) {
            if (s->isVisible()) {
                ASSERT_TRUE(vtest::WaitUntil([&] { return s->isValid(); }));
            }
        }
        QTest::qWait(50);
    }

    QImage Frame(int i) {
        return view->slices[size_t(i)]->grabFramebuffer().convertToFormat(QImage::Format_ARGB32);
    }

    // The window's picture as the X server shows it (the OpenGL panels composed in).
    QImage Picture(QWidget* w) {
        QCoreApplication::processEvents();
        QScreen* screen = w->screen();
        const QPoint at = w->mapToGlobal(QPoint(0, 0));
        return screen->grabWindow(0, at.x(), at.y(), w->width(), w->height())
            .toImage()
            .convertToFormat(QImage::Format_ARGB32);
    }

    void Save(const QImage& img, const std::string& name) {
        const std::filesystem::path d = vtest::ShotsDir();
        std::filesystem::create_directories(d);
        EXPECT_TRUE(img.save(QString::fromStdString((d / (name + ".png")).string())));
        if (const char* out = std::getenv("VOREN_SCREENSHOTS"); out && *out) {
            std::filesystem::create_directories(out);
            EXPECT_TRUE(img.save(QString::fromStdString((std::filesystem::path(out) / (name + ".png")).string())));
        }
    }

    void Wheel(QWidget* target, int delta) {
        const QPointF local(target->width() / 2.0, target->height() / 2.0);
        const QPointF global = target->mapToGlobal(local);
        QWheelEvent e(local, global, QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
        QApplication::sendEvent(target, &e);
    }

    static QStringList Items(const QMenu* m) {
        QStringList l;
        for (const QAction* a : m->actions()) l << (a->isSeparator() ? QString("-") : a->text());
        return l;
    }

    static int Brightness(QRgb c) { return qRed(c) + qGreen(c) + qBlue(c); }

    // Distinct colours in `r` of `img` (every second pixel of every second row).
    static size_t Colours(const QImage& img, const QRect& r) {
        std::set<QRgb> c;
        for (int y = r.top(); y <= r.bottom(); y += 2)
            for (int x = r.left(); x <= r.right(); x += 2) c.insert(img.pixel(x, y));
        return c.size();
    }

    // Where `c` lies in the coordinates of `w` (not always its parent).
    static QRect In(QWidget* w, QWidget* c) {
        return QRect(c->mapToGlobal(QPoint(0, 0)) - w->mapToGlobal(QPoint(0, 0)), c->size());
    }

    // The picture of `w` once every OpenGL panel in it shows on the screen
    // what it draws (the dose scale, a widget over a slice panel, left out
    // of the comparison).
    QImage PictureOnceShown(QWidget* w) {
        std::vector<QOpenGLWidget*> gl;
        if (auto* g = qobject_cast<QOpenGLWidget*>(w)) gl.push_back(g);
        for (QOpenGLWidget* g : w->findChildren<QOpenGLWidget*>())
            if (g->isVisible()) gl.push_back(g);
        EXPECT_FALSE(gl.empty());
        QImage img;
        const bool shown = vtest::WaitUntil([&] {
            img = Picture(w);
            for (QOpenGLWidget* g : gl) {
                const QRect r = In(w, g);
                if (!img.rect().contains(r)) return false;
                QImage onScreen = img.copy(r);
                QImage drawn = g->grabFramebuffer().convertToFormat(QImage::Format_ARGB32);
                if (view->doseScale && view->doseScale->isVisible()) {
                    const QRect over = In(w, view->doseScale).intersected(r).translated(-r.topLeft());
                    for (QImage* i : {&onScreen, &drawn}) QPainter(i).fillRect(over, Qt::black);
                }
                if (vtest::DiffFraction(onScreen, drawn, 8) > 0.002) return false;
            }
            // The dose scale over the panels, as it paints itself.
            if (view->doseScale && view->doseScale->isVisible() && w->isAncestorOf(view->doseScale)) {
                const QImage scale = view->doseScale->grab().toImage().convertToFormat(QImage::Format_ARGB32);
                if (vtest::DiffFraction(img.copy(In(w, view->doseScale)), scale, 8) > 0.002) return false;
            }
            return true;
        });
        EXPECT_TRUE(shown) << "the screen does not show what the panels draw";
        return img;
    }
};

TEST_F(PlanDoseViewGL, LoadsTheProjectWithPlanesThroughTheCentre) {
    Open();
    PlanDoseModel& m = view->Model();
    EXPECT_TRUE(m.flgCT && m.flgDose && m.flgSTUs && m.flgSTR);
    EXPECT_DOUBLE_EQ(m.ViewPlanes[pnAxial].Pos, 20);    // 40 planes along y
    EXPECT_DOUBLE_EQ(m.ViewPlanes[pnSagittal].Pos, 32); // 64 along x
    EXPECT_DOUBLE_EQ(m.ViewPlanes[pnCoronal].Pos, 24);  // 48 along z
    for (int i : {pnAxial, pnSagittal, pnCoronal, pnDVH, pn3D}) EXPECT_TRUE(view->children[size_t(i)]->isVisible()) << i;
    EXPECT_FALSE(view->children[pnBEV]->isVisible()); // the DVH panel has its tile
    // Three slice panels in the top row, DVH and 3-D side by side below.
    const QRect a = view->children[0]->geometry(), d = view->children[pnDVH]->geometry(),
                s = view->children[pn3D]->geometry();
    EXPECT_EQ(view->children[1]->geometry().top(), a.top());
    EXPECT_EQ(d.top(), a.bottom() + 1);
    EXPECT_EQ(s.top(), d.top());
    EXPECT_EQ(d.width(), s.width());
    EXPECT_EQ(QStringList({"DVHs", "Lateral dose profile X", "Lateral dose profile Y", "Lateral dose profile Z"}),
              [&] {
                  QStringList l;
                  for (int i = 0; i < view->cbCurves->count(); ++i) l << view->cbCurves->itemText(i);
                  return l;
              }());
    EXPECT_EQ(view->cbCurves->currentIndex(), 0);
    EXPECT_EQ(view->dvh->curvtype(), ctDVH);
    EXPECT_TRUE(view->pcMenu->isTabEnabled(1));
    ASSERT_NE(view->doseScale, nullptr);
    EXPECT_EQ(view->edAxial->text().toStdString(), Format("%3.2f", {m.CT()->yMin + 20 * m.CT()->resY}));
    EXPECT_FALSE(view->edDose->text().isEmpty());
    EXPECT_TRUE(m.ViewPlanes[pnAxial].Focused);
    EXPECT_TRUE(view->children[0]->Focused());
}

TEST_F(PlanDoseViewGL, WithoutDoseTheBEVPanelTakesTheLowerTile) {
    vtest::PlanDoseProjectSpec spec;
    spec.dose = false;
    spec.structures = 0;
    Open(spec);
    EXPECT_FALSE(view->Model().flgDose);
    EXPECT_TRUE(view->children[pnBEV]->isVisible());
    EXPECT_FALSE(view->children[pnDVH]->isVisible());
    EXPECT_FALSE(view->pcMenu->isTabEnabled(1));
    EXPECT_EQ(view->cbCurves->count(), 3);
    EXPECT_EQ(view->cbCurves->currentIndex(), 2);
    EXPECT_EQ(view->Act("Hide DVHs/profiles")->text(), "Show DVHs/profiles");
    EXPECT_FALSE(view->Act("Toggle isodose/color wash")->isEnabled());
    view->UpdateActions();
    EXPECT_FALSE(view->Act("Hide DVHs/profiles")->isEnabled());
    EXPECT_TRUE(view->Category("BEV View")->isEnabled());
}

TEST_F(PlanDoseViewGL, ClickInTheAxialPanelMovesTheOtherCrossHairs) {
    Open();
    PlanDoseModel& m = view->Model();
    const QImage sagBefore = Frame(pnSagittal), corBefore = Frame(pnCoronal);
    const double sag0 = m.ViewPlanes[pnSagittal].Pos, cor0 = m.ViewPlanes[pnCoronal].Pos;
    TOGLDisplayPanel* ax = view->slices[pnAxial];
    QTest::mouseClick(ax, Qt::LeftButton, {}, QPoint(ax->width() / 2 - 60, ax->height() / 2 + 45));
    ASSERT_TRUE(vtest::WaitUntil([&] { return m.ViewPlanes[pnSagittal].Pos != sag0; }));
    EXPECT_LT(m.ViewPlanes[pnSagittal].Pos, sag0); // left of the centre: lower x
    EXPECT_NE(m.ViewPlanes[pnCoronal].Pos, cor0);
    EXPECT_DOUBLE_EQ(m.ViewPlanes[pnAxial].Pos, 20); // its own plane stays
    // The edits follow the planes.
    EXPECT_EQ(view->edSagittal->text().toStdString(),
              Format("%3.2f", {m.CT()->xMin + m.ViewPlanes[pnSagittal].Pos * m.CT()->resX}));
    EXPECT_EQ(view->edCoronal->text().toStdString(),
              Format("%3.2f", {m.CT()->zMin + m.ViewPlanes[pnCoronal].Pos * m.CT()->resZ}));
    QTest::qWait(50);
    // Probe the vertical cross-hair line: in the coronal panel (x across) it
    // moved to the new sagittal plane, in the sagittal panel (z across) to the
    // new coronal plane: a thin line brighter than the pixels beside it, which
    // was not there before the click.
    for (int i : {pnCoronal, pnSagittal}) {
        SCOPED_TRACE(i);
        const QImage before = i == pnCoronal ? corBefore : sagBefore;
        const QImage after = Frame(i);
        SliceView& v = view->slices[size_t(i)]->View();
        const ImageViewData& d = v.State().imgD;
        const T2DFPoint now = v.ImageToScreen({d.iPos.X, d.iPos.Y});
        const T2DFPoint top = v.ImageToScreen({0, 0}), bottom = v.ImageToScreen({d.Size3D.X, d.Size3D.Y});
        const int x = int(std::lround(now.X));
        const auto line = [&](const QImage& img, int y) {
            int best = 0;
            for (int dx = -1; dx <= 1; ++dx) best = std::max(best, Brightness(img.pixel(x + dx, y)));
            return best - std::max(Brightness(img.pixel(x - 4, y)), Brightness(img.pixel(x + 4, y))) > 40;
        };
        int litAfter = 0, litBefore = 0, rows = 0;
        for (int r = int(std::min(top.Y, bottom.Y)) + 2; r < int(std::max(top.Y, bottom.Y)) - 2; ++r) {
            const int y = after.height() - r;
            if (std::abs(r - int(now.Y)) < 3) continue;
            ++rows;
            litAfter += line(after, y);
            litBefore += line(before, y);
        }
        ASSERT_GT(rows, 50);
        EXPECT_GT(litAfter, rows * 3 / 4) << litAfter << " of " << rows;
        EXPECT_LT(litBefore, rows / 4) << litBefore << " of " << rows;
    }
}

TEST_F(PlanDoseViewGL, WheelStepsTheCoronalPlaneAndStopsAtTheEnds) {
    Open();
    PlanDoseModel& m = view->Model();
    Wheel(view->slices[pnCoronal], 120); // away from the user: one plane down
    EXPECT_DOUBLE_EQ(m.ViewPlanes[pnCoronal].Pos, 23);
    Wheel(view->slices[pnCoronal], -120);
    Wheel(view->slices[pnCoronal], -120);
    EXPECT_DOUBLE_EQ(m.ViewPlanes[pnCoronal].Pos, 25);
    // The sagittal plane at 0 turned away from the user: nothing moves.
    m.NavigateTo(pnAxial, 0, 24);
    const int repaints = m.RepaintCount;
    Wheel(view->slices[pnSagittal], 120);
    EXPECT_DOUBLE_EQ(m.ViewPlanes[pnSagittal].Pos, 0);
    EXPECT_EQ(m.RepaintCount, repaints);
    // Over the side menu the wheel is consumed but moves nothing.
    const double axial = m.ViewPlanes[pnAxial].Pos, coronal = m.ViewPlanes[pnCoronal].Pos;
    Wheel(view->PanelMenu, 120);
    EXPECT_DOUBLE_EQ(m.ViewPlanes[pnAxial].Pos, axial);
    EXPECT_DOUBLE_EQ(m.ViewPlanes[pnCoronal].Pos, coronal);
    // A control outside the window keeps its wheel.
    QSpinBox other;
    other.setRange(0, 100);
    other.setValue(50);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, 60000));
    Wheel(&other, 120);
    EXPECT_EQ(other.value(), 51);
}

TEST_F(PlanDoseViewGL, RightClickOpensThePanelsMenus) {
    Open();
    TOGLDisplayPanel* ax = view->slices[pnAxial];
    QTest::mouseClick(ax, Qt::RightButton, {}, QPoint(ax->width() / 2, ax->height() / 2));
    ASSERT_TRUE(vtest::WaitUntil([&] { return view->SliceMenu->isVisible(); }));
    EXPECT_EQ(Items(view->SliceMenu),
              QStringList({"Maximize", "Restore", "-", "Activate zoom", "Activate Pan", "Reset image", "-",
                           "Toggle isodose/color wash", "-", "Show dose scale", "-", "Denoise dose", "-",
                           "Save dose plane as text"}));
    view->SliceMenu->hide();
    EXPECT_EQ(Items(view->Menu3D), QStringList({"Maximize", "Restore", "-", "Activate zoom", "Reset image", "-",
                                                "Show 3D dose", "Toggle slice display"}));
    EXPECT_EQ(Items(view->DVHMenu).size(), 10);
    EXPECT_EQ(Items(view->BEVMenu).size(), 20);
    // The 3-D panel's right click focuses it and opens its menu.
    QTest::mouseClick(view->p3d, Qt::RightButton, {}, QPoint(20, 20));
    ASSERT_TRUE(vtest::WaitUntil([&] { return view->Menu3D->isVisible(); }));
    EXPECT_EQ(view->Model().FocusedPanel(), pn3D);
    view->Menu3D->hide();
    // "Reset image" on the 3-D panel returns to its initial zoom.
    view->p3d->zf() = 2;
    view->Act("Reset image")->trigger();
    EXPECT_DOUBLE_EQ(view->p3d->zf(), 0.5);
    // "Show dose scale" shows the scale on the axial panel.
    view->Act("Show dose scale")->trigger();
    EXPECT_TRUE(view->doseScale->isVisible());
    EXPECT_TRUE(view->children[pnAxial]->geometry().contains(view->doseScale->geometry()));
    EXPECT_FALSE(view->Act("Show dose scale")->isEnabled());
}

TEST_F(PlanDoseViewGL, BackgroundRightClickOpensTheSliceMenu) {
    Open();
    view->MagnifyPanel(pnAxial); // the others hidden: the area right of nothing is background
    view->children[pnAxial]->hide();
    const QPoint p(10, 10);
    ASSERT_EQ(view->childAt(p), nullptr);
    QContextMenuEvent e(QContextMenuEvent::Mouse, p, view->mapToGlobal(p));
    QApplication::sendEvent(view.get(), &e);
    ASSERT_TRUE(vtest::WaitUntil([&] { return view->SliceMenu->isVisible(); }));
    view->SliceMenu->hide();
}

TEST_F(PlanDoseViewGL, CloseSendsOneSaveRequestOnlyWhenLoaded) {
    Open();
    project->Changed = true;
    view->CloseWindow();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Param1, 1);
    EXPECT_EQ(sent[0].Param2, 1);
    EXPECT_EQ(sent[0].dParam1, 0.0);
    // Closing outdates no results: the set-up decides, and it is the one they had.
    EXPECT_EQ(project->ChangedSegments(), (std::array<bool, 4>{}));
    EXPECT_FALSE(view->IsOn());
    EXPECT_EQ(view->FrameGrayControl->Model().pVol, nullptr); // the freed CT is forgotten
    for (TOGLParentPanel* c : view->children) EXPECT_FALSE(c->isVisible());
    view->CloseWindow(); // closed already: nothing more
    EXPECT_EQ(sent.size(), 1u);
    // A reload (message 1041) brings everything back.
    view->RefreshAnalysis();
    EXPECT_TRUE(view->IsOn());
    EXPECT_TRUE(view->children[pnAxial]->isVisible());
    EXPECT_EQ(view->FrameGrayControl->Model().pVol, view->Model().CT());
    // The project replaced (RefreshProject): let go without a question, whatever it holds.
    project->Changed = true;
    view->RefreshProject();
    EXPECT_FALSE(view->IsOn());
    EXPECT_EQ(sent.size(), 1u);
    view->RefreshAnalysis();
    ASSERT_TRUE(view->IsOn());
    // A reload that finds no CT any more leaves the frame without the old volume.
    std::filesystem::remove(dir.path() / "p" / "PDP.ctvh");
    ExpectError("Unable to load the volume data");
    view->RefreshAnalysis();
    EXPECT_FALSE(view->IsOn());
    EXPECT_EQ(view->FrameGrayControl->Model().pVol, nullptr);
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(PlanDoseViewGL, AFailedLoadLeavesTheProjectAlone) {
    project = std::make_unique<TProject>("NOCT", "No CT", (dir.path() / "NOCT.vpj").string(), 1, 2);
    project->Path = dir.path().string();
    project->Patient.Model = pmCT;
    project->Changed = true;
    ExpectError("Unable to load the volume data"); // the loader reports the missing CT
    view = std::make_unique<TOGLView>([this] { return project.get(); });
    view->resize(900, 700);
    view->show();
    // The load has failed once it said so.
    ASSERT_TRUE(vtest::WaitUntil([&] {
        for (const auto& m : Ui.Messages)
            if (m.Text.find("Unable to load the volume data") != std::string::npos) return true;
        for (const auto& l : Ui.ConsoleLog.Lines)
            if (l.Text.find("Unable to load the volume data") != std::string::npos) return true;
        return false;
    }));
    EXPECT_FALSE(view->IsOn());
    view->CloseWindow();
    EXPECT_TRUE(sent.empty());
    for (TOGLParentPanel* c : view->children) EXPECT_FALSE(c->isVisible());
    // Panel messages before a load are ignored.
    view->Model().MouseActionMsg(MakeVorenMessage(msg::MouseDown, mflag::Navigate, pnAxial, 1, 1));
    EXPECT_EQ(view->Model().RepaintCount, 0);
}

TEST_F(PlanDoseViewGL, CinePlaysTheBeamOnceAndStopsOnItsFirstControlPoint) {
    vtest::PlanDoseProjectSpec spec;
    spec.dose = false; // the BEV panel in the lower row
    spec.structures = 0;
    spec.cps = 5;
    Open(spec);
    ASSERT_TRUE(view->children[pnBEV]->isVisible());
    view->UpdateActions();
    ASSERT_TRUE(view->Act("Start cine mode")->isEnabled());
    EXPECT_FALSE(view->Act("Stop cine mode")->isEnabled());
    EXPECT_FALSE(view->Act("Step left")->isEnabled());
    EXPECT_TRUE(view->Act("Step right")->isEnabled());
    std::vector<int32_t> shown;
    view->Act("Start cine mode")->trigger();
    EXPECT_TRUE(view->Model().InCine());
    EXPECT_FALSE(view->PanelInfo->isEnabled());
    EXPECT_TRUE(view->Act("Stop cine mode")->isEnabled());
    ASSERT_TRUE(vtest::WaitUntil(
        [&] {
            const int32_t cp = view->bev->State().fldd.sCP;
            if (shown.empty() || shown.back() != cp) shown.push_back(cp);
            return !view->Model().InCine();
        }));
    EXPECT_EQ(shown, std::vector<int32_t>({0, 1, 2, 3, 4, 0}));
    EXPECT_TRUE(view->PanelInfo->isEnabled());
    EXPECT_FALSE(view->CineTimer->isActive());
    for (TOGLDisplayPanel* s : view->slices) EXPECT_EQ(s->State().fldd.sCP, 0);
    view->Act("Step right")->trigger();
    EXPECT_EQ(view->bev->State().fldd.sCP, 1);
    EXPECT_EQ(view->slices[0]->State().fldd.sCP, 1);
}

TEST_F(PlanDoseViewGL, MaximizeSurvivesAResizeAndRestoreReturnsEveryPanel) {
    Open();
    view->Act("Show dose scale")->trigger();
    TOGLDisplayPanel* sag = view->slices[pnSagittal];
    QTest::mouseClick(sag, Qt::RightButton, {}, QPoint(sag->width() / 2, sag->height() / 2));
    ASSERT_TRUE(vtest::WaitUntil([&] { return view->SliceMenu->isVisible(); }));
    EXPECT_EQ(view->Model().FocusedPanel(), pnSagittal);
    EXPECT_TRUE(view->Act("Maximize")->isEnabled());
    EXPECT_FALSE(view->Act("Restore")->isEnabled());
    view->SliceMenu->hide();
    view->Act("Maximize")->trigger();
    const auto magnified = [&](int w, int h) {
        const QRect g = view->children[pnSagittal]->geometry();
        EXPECT_EQ(g, QRect(0, 0, w - 240, h - 240));
        for (int i = 0; i < PlanDosePanelCount; ++i)
            if (i != pnSagittal) { EXPECT_FALSE(view->children[size_t(i)]->isVisible()) << i; }
        // The scale at the top right of the magnified panel.
        EXPECT_EQ(view->doseScale->geometry().left(), g.left() + g.width() - 60);
        EXPECT_EQ(view->doseScale->width(), 55);
        EXPECT_EQ(view->doseScale->geometry().top(), g.top() + 20);
    };
    magnified(1200, 820);
    EXPECT_FALSE(view->Act("Maximize")->isEnabled());
    EXPECT_TRUE(view->Act("Restore")->isEnabled());
    view->resize(1400, 900);
    ASSERT_TRUE(vtest::WaitUntil([&] { return view->width() == 1400 && view->height() == 900; }));
    magnified(1400, 900);
    EXPECT_FALSE(view->Model().WinStates[pnSagittal].Restored);

    view->Act("Restore")->trigger();
    std::vector<bool> hidden(PlanDosePanelCount);
    for (size_t i = 0; i < hidden.size(); ++i) hidden[i] = view->children[i]->Hidden;
    const auto tiles = TilePanels(1400, 900, PanelMargins{0, 0, 240, 240}, hidden);
    for (size_t i = 0; i < tiles.size(); ++i) {
        EXPECT_EQ(view->children[i]->isVisible(), !hidden[i]) << i;
        if (!hidden[i]) { EXPECT_EQ(view->children[i]->geometry(), QRect(tiles[i].X, tiles[i].Y, tiles[i].W, tiles[i].H)) << i; }
        EXPECT_TRUE(view->Model().WinStates[i].Restored) << i;
    }
    EXPECT_TRUE(view->children[pnAxial]->geometry().contains(view->doseScale->geometry()));
    EXPECT_FALSE(view->Act("Restore")->isEnabled());
}

TEST_F(PlanDoseViewGL, CollapseButtonsWidenTheTiles) {
    Open();
    const int w0 = view->children[pnAxial]->width(), h0 = view->children[pnAxial]->height();
    EXPECT_EQ(view->Margins(), (PanelMargins{0, 0, 240, 240}));
    QTest::mouseClick(view->sbCollapseLat, Qt::LeftButton);
    EXPECT_EQ(view->Margins(), (PanelMargins{0, 0, 12, 240}));
    EXPECT_EQ(view->PanelMenu->width(), 12);
    EXPECT_EQ(view->PanelMenu->x(), view->width() - 12);
    EXPECT_EQ(view->children[pnAxial]->width(), (view->width() - 12) / 3);
    EXPECT_GT(view->children[pnAxial]->width(), w0);
    EXPECT_FALSE(view->pcMenu->isVisible());
    QTest::mouseClick(view->sbVertCollapse, Qt::LeftButton);
    EXPECT_EQ(view->Margins(), (PanelMargins{0, 0, 12, 12}));
    EXPECT_EQ(view->PanelInfo->height(), 12);
    EXPECT_EQ(view->children[pnAxial]->height(), (view->height() - 12) / 2);
    EXPECT_GT(view->children[pnAxial]->height(), h0);
    EXPECT_EQ(view->sbVertCollapse->iconSize(), QSize(15, 10));
    EXPECT_EQ(view->sbCollapseLat->iconSize(), QSize(10, 15));
    // Both open again: the tiles of the start.
    QTest::mouseClick(view->sbCollapseLat, Qt::LeftButton);
    QTest::mouseClick(view->sbVertCollapse, Qt::LeftButton);
    EXPECT_EQ(view->Margins(), (PanelMargins{0, 0, 240, 240}));
    EXPECT_EQ(view->children[pnAxial]->size(), QSize(w0, h0));
    EXPECT_TRUE(view->pcMenu->isVisible());
}

TEST_F(PlanDoseViewGL, HideDVHsExchangesTheBEVAndDVHPanels) {
    Open();
    QAction* a = view->Act("Hide DVHs/profiles");
    view->UpdateActions();
    EXPECT_TRUE(a->isEnabled());
    EXPECT_EQ(a->text(), "Show Beam-Eye-View");
    EXPECT_FALSE(view->Category("BEV View")->isEnabled());
    const QRect tile = view->children[pnDVH]->geometry();
    a->trigger();
    EXPECT_TRUE(view->children[pnBEV]->isVisible());
    EXPECT_FALSE(view->children[pnDVH]->isVisible());
    EXPECT_EQ(view->children[pnBEV]->geometry(), tile);
    EXPECT_EQ(a->text(), "Show DVHs/profiles");
    EXPECT_TRUE(view->Category("BEV View")->isEnabled());
    EXPECT_TRUE(view->Category("BEV View")->Expanded());
    // The DRR of the selected beam is fitted into the panel, centred.
    ASSERT_NE(view->bev->View().DRR(), nullptr);
    const ImageViewPort vp = view->bev->View().ImgVP;
    EXPECT_GT(vp.W, 0);
    EXPECT_GT(vp.H, 0);
    EXPECT_NEAR(vp.L * 2 + vp.W, view->children[pnBEV]->width() - 2, 1e-6);
    view->UpdateActions(); // the idle update keeps the state
    EXPECT_EQ(a->text(), "Show DVHs/profiles");
    EXPECT_TRUE(view->Category("BEV View")->isEnabled());
    a->trigger();
    EXPECT_FALSE(view->children[pnBEV]->isVisible());
    EXPECT_TRUE(view->children[pnDVH]->isVisible());
    EXPECT_EQ(a->text(), "Show Beam-Eye-View");
    EXPECT_FALSE(view->Category("BEV View")->isEnabled());
    EXPECT_FALSE(view->Category("BEV View")->Expanded());
}

namespace {
struct CountingFieldDialog : IFieldDialog {
    int* calls;
    explicit CountingFieldDialog(int* c) : calls(c) {}
    bool Execute(TMachine&, int32_t, bool) override {
        ++*calls;
        return false;
    }
};
struct NoImport : IPlanImportDialog {
    bool Execute(TProject&) override { return false; }
};
} // namespace

TEST_F(PlanDoseViewGL, FieldSetupCommandsWaitForTheShellsDialogs) {
    InstallFieldDialog(nullptr);
    InstallPlanImportDialog(nullptr);
    Open();
    view->UpdateActions();
    auto* edit = view->findChild<QPushButton*>("btEditField");
    ASSERT_NE(edit, nullptr);
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_EQ(edit->toolTip(), "The field edit dialog is not available");
    EXPECT_FALSE(view->Act("Edit Field parameters")->isEnabled());
    EXPECT_FALSE(view->btImportPlan->isEnabled());
    EXPECT_EQ(view->btImportPlan->toolTip(), "The plan import dialog is not available");
    // A static plan: editing allowed and ticked.
    EXPECT_TRUE(view->chbEnableEdit->isEnabled());
    EXPECT_TRUE(view->chbEnableEdit->isChecked());
    QTest::mouseClick(view->chbEnableEdit, Qt::LeftButton);
    EXPECT_FALSE(view->Model().EnableEditFlg);

    int calls = 0;
    InstallFieldDialog(std::make_unique<CountingFieldDialog>(&calls));
    view->UpdateActions();
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_TRUE(edit->toolTip().isEmpty());
    QTest::mouseClick(edit, Qt::LeftButton);
    EXPECT_EQ(calls, 1);
    InstallFieldDialog(nullptr);

    InstallPlanImportDialog(std::make_unique<NoImport>());
    view->UpdateActions();
    EXPECT_TRUE(view->btImportPlan->isEnabled());
    EXPECT_TRUE(view->btImportPlan->toolTip().isEmpty());
    InstallPlanImportDialog(nullptr);
}

TEST_F(PlanDoseViewGL, SwitchingOffTheLastStructureTurnsTheChartToProfileX) {
    Open();
    ASSERT_EQ(view->cbCurves->currentIndex(), 0);
    VORENMessage m;
    m.MsgCode = msg::StructureVisibilityChanged;
    m.Param1 = -2;
    m.Param2 = 0;
    m.ddParam = 0;
    MessageManager::Default().Send(nullptr, m);
    EXPECT_EQ(view->cbCurves->currentText(), "Lateral dose profile X");
    EXPECT_EQ(view->dvh->curvtype(), ctProfileX);
    for (int s = 0; s < view->Model().Structures()->StrCount; ++s)
        EXPECT_FALSE(view->Model().Structures()->StrList[size_t(s)].IsActive) << s;
}

TEST_F(PlanDoseViewGL, ShotPlanDoseMagnified) {
    Open();
    view->Model().FocusPanel(pnCoronal, true);
    view->MagnifyPanel(pnCoronal);
    view->Act("Show dose scale")->trigger();
    // The coronal panel alone, over the whole panel area, with the scale at its top right.
    const QRect g = view->children[pnCoronal]->geometry();
    EXPECT_EQ(g, QRect(0, 0, view->width() - 240, view->height() - 240));
    for (int i = 0; i < PlanDosePanelCount; ++i)
        if (i != pnCoronal) { EXPECT_FALSE(view->children[size_t(i)]->isVisible()) << i; }
    ASSERT_TRUE(view->doseScale->isVisible());
    EXPECT_TRUE(g.contains(view->doseScale->geometry()));
    const QImage img = PictureOnceShown(view.get());
    // CT and dose wash in the panel, the colour bar in the scale.
    EXPECT_GT(Colours(img, In(view.get(), view->slices[pnCoronal])), 100u);
    EXPECT_GT(Colours(img, In(view.get(), view->doseScale)), 20u);
    Save(img, "PlanDoseMagnified");
}

TEST_F(PlanDoseViewGL, ShotPlanDoseBEV) {
    Open();
    view->Act("Hide DVHs/profiles")->trigger();
    ASSERT_TRUE(view->children[pnBEV]->isVisible());
    ASSERT_NE(view->bev->View().DRR(), nullptr);
    const QImage img = PictureOnceShown(view->children[pnBEV]);
    // The DRR: grey levels in the middle of the panel.
    const QRect bev = In(view->children[pnBEV], view->bev);
    int grey = 0;
    for (int y = bev.top() + bev.height() * 3 / 8; y < bev.top() + bev.height() * 5 / 8; ++y)
        for (int x = bev.left() + bev.width() * 3 / 8; x < bev.left() + bev.width() * 5 / 8; ++x) {
            const QRgb c = img.pixel(x, y);
            grey += qRed(c) == qGreen(c) && qGreen(c) == qBlue(c) && qRed(c) > 40;
        }
    EXPECT_GT(grey, 50);
    Save(img, "PlanDoseBEV");
}

TEST_F(PlanDoseViewGL, ShotPlanDose) {
    Open();
    view->Act("Show dose scale")->trigger();
    const QImage img = PictureOnceShown(view.get());
    // CT and dose wash in each slice panel.
    for (int i : {pnAxial, pnSagittal, pnCoronal})
        EXPECT_GT(Colours(img, In(view.get(), view->slices[size_t(i)])), 100u) << i;
    ASSERT_TRUE(view->doseScale->isVisible());
    EXPECT_GT(Colours(img, In(view.get(), view->doseScale)), 20u);
    Save(img, "PlanDose");
    // One panel in isodose mode: the axial panel after the toggle, its
    // picture no longer the colour wash.
    const QImage wash = img.copy(In(view.get(), view->children[pnAxial]));
    view->Act("Toggle isodose/color wash")->trigger();
    EXPECT_TRUE(view->Model().IsoMode());
    const QImage iso = PictureOnceShown(view->children[pnAxial]);
    EXPECT_GT(vtest::DiffFraction(iso, wash, 8), 0.05);
    Save(iso, "PlanDoseIsodose");
}

// An outdated dose is shown, with "Invalid dose!" over it and beside it why
// and what to do; the text export says so too.
TEST_F(PlanDoseViewGL, ShotPlanDoseOutdatedDose) {
    Open();
    // Pixels of the axial panel that turned to the note's yellow, at its left
    // edge, between `low` and `high` pixels above the panel's bottom.
    const QImage before = Frame(pnAxial);
    const auto turned = [&](const QImage& f, int low, int high) {
        int n = 0;
        for (int y = f.height() - high; y < f.height() - low; ++y)
            for (int x = 100; x < f.width(); ++x) {
                const QRgb c = f.pixel(x, y);
                n += c != before.pixel(x, y) && qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) < 80;
            }
        return n;
    };
    project->DoseOutdated(); // a new segmentation of the CT
    for (TOGLDisplayPanel* s : view->slices) s->update();
    QImage after;
    ASSERT_TRUE(vtest::WaitUntil([&] {
        after = Frame(pnAxial);
        return turned(after, 26, 50) > 20;
    })) << "Invalid dose!";
    EXPECT_GT(turned(after, 50, 100), 20) << "why the dose is invalid, above the note";
    const QImage img = PictureOnceShown(view.get());
    Save(img, "PlanDoseOutdatedDose");
    Ui.Messages.clear();
    ASSERT_TRUE(view->Model().ExportDoseText((dir.path() / "dose.txt").string()));
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Text, OutdatedDoseWarning());
    Ui.Messages.clear();
}

} // namespace

// ---- field grid, structure grid and dose commands

namespace {

QTableWidget* Grid(TOGLView& v, const char* name) {
    return v.findChild<QTableWidget*>(name);
}

QString Cell(QTableWidget* g, int r, int c) {
    const QTableWidgetItem* it = g->item(r, c);
    return it ? it->text() : QString();
}

// The open cell editor of a grid.
QLineEdit* Editor(QTableWidget* g) {
    for (QLineEdit* e : g->viewport()->findChildren<QLineEdit*>())
        if (e->isVisible()) return e;
    return nullptr;
}

// Types `text` into cell (r, c) and presses Enter.
void TypeIntoCell(QTableWidget* g, int r, int c, const QString& text) {
    g->setCurrentCell(r, c);
    g->editItem(g->item(r, c));
    QLineEdit* e = Editor(g);
    ASSERT_NE(e, nullptr);
    e->selectAll();
    QTest::keyClicks(e, text);
    QTest::keyClick(e, Qt::Key_Return);
}

} // namespace

TEST_F(PlanDoseViewGL, GridEditOfTheApertureMovesBothJaws) {
    Open();
    QTableWidget* g = Grid(*view, "sgFields");
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->columnCount(), 20);
    ASSERT_EQ(g->rowCount(), 1);
    EXPECT_EQ(g->horizontalHeaderItem(10)->text(), "Aperture\nX\n(cm)");
    EXPECT_EQ(g->horizontalHeader()->height(), 60);
    EXPECT_EQ(g->rowHeight(0), 18);
    EXPECT_FALSE(g->item(0, 1)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(g->item(0, 10)->flags() & Qt::ItemIsEditable);
    ASSERT_EQ(Cell(g, 0, 8), "5.0");
    TypeIntoCell(g, 0, 10, "8");
    ASSERT_TRUE(vtest::WaitUntil([&] { return Cell(g, 0, 8) == "4.0"; }));
    EXPECT_EQ(Cell(g, 0, 9), "4.0");
    EXPECT_EQ(Cell(g, 0, 10), "8.0");
    EXPECT_DOUBLE_EQ(project->Linac().Field(0).Jaws.x1, 4);
    EXPECT_DOUBLE_EQ(project->Linac().Field(0).Jaws.x2, 4);
    EXPECT_DOUBLE_EQ(view->Model().Linac()->Field(0).Jaws.x1, 4);
    EXPECT_TRUE(project->Changed);

    // Out of range: the message, and the row as it was.
    TypeIntoCell(g, 0, 3, "0.00005");
    ASSERT_TRUE(vtest::WaitUntil([&] { return !Ui.Messages.empty(); }));
    EXPECT_EQ(Ui.Messages.back().Text, "Value is out of range. Valid range is: [0.0, 1.0]");
    ASSERT_TRUE(vtest::WaitUntil([&] { return Cell(g, 0, 3) == "1.0000"; }));
    EXPECT_DOUBLE_EQ(project->Linac().Field(0).weight, 1);

    // An edit dropped with Escape changes nothing.
    g->setCurrentCell(0, 6);
    g->editItem(g->item(0, 6));
    QLineEdit* e = Editor(g);
    ASSERT_NE(e, nullptr);
    e->setText("77");
    QTest::keyClick(e, Qt::Key_Escape);
    QTest::qWait(20);
    EXPECT_EQ(Cell(g, 0, 6), "0.0");
    EXPECT_DOUBLE_EQ(project->Linac().Field(0).Direction.C, 0);
}

TEST_F(PlanDoseViewGL, FieldButtonsFollowThePlan) {
    Open();
    QTableWidget* g = Grid(*view, "sgFields");
    auto* add = view->findChild<QPushButton*>("btAddField");
    auto* del = view->findChild<QPushButton*>("btDeleteField");
    auto* cps = view->findChild<QPushButton*>("btControlPoints");
    ASSERT_TRUE(add && del && cps);
    view->UpdateActions();
    EXPECT_TRUE(add->isEnabled());
    EXPECT_FALSE(del->isEnabled()); // one field
    EXPECT_FALSE(cps->isEnabled()); // a static plan
    QTest::mouseClick(add, Qt::LeftButton);
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_EQ(g->rowCount(), 3);
    EXPECT_EQ(project->Linac().nFields(), 3);
    EXPECT_TRUE(del->isEnabled());
    // Editing off: nothing can be typed, added or deleted.
    auto* edit = view->findChild<QCheckBox*>("chbEnableEdit");
    QTest::mouseClick(edit, Qt::LeftButton);
    EXPECT_FALSE(view->Model().EnableEditFlg);
    EXPECT_FALSE(add->isEnabled());
    EXPECT_FALSE(del->isEnabled());
    ASSERT_TRUE(vtest::WaitUntil([&] { return !(g->item(0, 10)->flags() & Qt::ItemIsEditable); }));
    QTest::mouseClick(edit, Qt::LeftButton);
    ASSERT_TRUE(vtest::WaitUntil([&] { return bool(g->item(0, 10)->flags() & Qt::ItemIsEditable); }));

    // The panels follow the grid's row.
    g->setCurrentCell(2, 4);
    EXPECT_EQ(view->Model().SelectedBeam(), 2);
    EXPECT_EQ(view->bev->State().fldd.sF, 2);
}

// "+ Field" marks the dose invalid ("Invalid dose!" over the slices) and
// "- Field" of that new field takes the plan back to the one the dose was
// computed for: the note goes, the slices are drawn as before.
TEST_F(PlanDoseViewGL, AFieldAddedAndDeletedAgainLeavesTheDoseValid) {
    Open();
    QTableWidget* g = Grid(*view, "sgFields");
    auto* add = view->findChild<QPushButton*>("btAddField");
    auto* del = view->findChild<QPushButton*>("btDeleteField");
    ASSERT_TRUE(add && del);
    ASSERT_TRUE(view->ShowsDose());
    ASSERT_EQ(project->InvalidDose, 0);
    // The axial slice as it is drawn now (grabbing the panel draws it).
    const auto axial = [&] {
        g->setCurrentCell(0, 4); // the same beam shown each time
        return Frame(0);
    };
    // "Invalid dose!" stands at (100, 30) from the panel's lower left corner.
    const auto note = [](const QImage& img) { return img.copy(QRect(95, img.height() - 55, 170, 35)); };
    const QImage before = axial();
    view->UpdateActions();
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_EQ(g->rowCount(), 2);
    EXPECT_EQ(project->InvalidDose, 1);
    QImage invalid;
    EXPECT_TRUE(vtest::WaitUntil([&] {
        invalid = axial();
        return vtest::DiffFraction(note(before), note(invalid), 16) > 0.02;
    }));
    EXPECT_GT(vtest::DiffFraction(note(before), note(invalid), 16), 0.02) << "the note shows";
    Save(invalid, "plandose-invalid-dose");
    g->setCurrentCell(1, 4);
    view->UpdateActions();
    ASSERT_TRUE(del->isEnabled());
    Ui.Answers.push_back(Answer::Yes);
    QTest::mouseClick(del, Qt::LeftButton);
    ASSERT_EQ(g->rowCount(), 1);
    EXPECT_EQ(project->InvalidDose, 0);
    QImage after;
    EXPECT_TRUE(vtest::WaitUntil([&] {
        after = axial();
        return vtest::DiffFraction(note(before), note(after), 16) < 0.002;
    }));
    EXPECT_LT(vtest::DiffFraction(note(before), note(after), 16), 0.002) << "the note went";
    Save(after, "plandose-dose-valid-again");
}

TEST_F(PlanDoseViewGL, DoseInGyAndTheStructureGrid) {
    Open();
    QTableWidget* s = Grid(*view, "sgStructures");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->columnCount(), 11);
    ASSERT_EQ(s->rowCount(), 2);
    EXPECT_EQ(s->horizontalHeader()->height(), 50);
    EXPECT_EQ(s->rowHeight(0), 20);
    EXPECT_EQ(s->horizontalHeaderItem(5)->text(), QString::fromUtf8("Dose Min.\n(2\u03c3) [eV/g]"));
    auto* gy = view->findChild<QPushButton*>("btDoseInGy");
    auto* fr = view->findChild<QLineEdit*>("edFractions");
    ASSERT_TRUE(gy && fr);
    view->UpdateActions();
    EXPECT_EQ(view->findChild<QLineEdit*>("edMU")->text(), "100.0");
    EXPECT_TRUE(gy->isEnabled());
    const double raw = view->Model().Dose()->fMax;
    fr->clear();
    QTest::keyClicks(fr, "2");
    QTest::mouseClick(gy, Qt::LeftButton);
    EXPECT_NEAR(view->Model().Dose()->fMax, 200 * raw, 1e-9 * raw);
    EXPECT_FALSE(gy->isEnabled());
    // The project has no calibration file: the warning, and no plain "Gy" anywhere.
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Kind, MessageKind::Warning);
    EXPECT_EQ(Ui.Messages[0].Text, kNoDoseCalibration);
    EXPECT_EQ(s->horizontalHeaderItem(5)->text(), QString::fromUtf8("Dose Min.\n(2\u03c3) [Gy (not calibrated)]"));
    for (QLabel* l : view->unitLabels) EXPECT_EQ(l->text(), "Gy (not calibrated)");
    EXPECT_EQ(view->doseScale->Model().sUnits, "Gy (not calibrated)");
    // With the project's calibration it is Gy.
    ASSERT_TRUE(SaveDoseCalibration(*project, TDoseCalib{}));
    fr->clear();
    QTest::keyClicks(fr, "1");
    QTest::mouseClick(gy, Qt::LeftButton);
    EXPECT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(s->horizontalHeaderItem(5)->text(), QString::fromUtf8("Dose Min.\n(2\u03c3) [Gy]"));
    for (QLabel* l : view->unitLabels) EXPECT_EQ(l->text(), "Gy");
    EXPECT_EQ(view->doseScale->Model().sUnits, "Gy");
    // A BSF of 0 damages the calibration file: the dose is not calibrated, and the warning names the line.
    std::string cal = vtest::readFile(DoseCalibrationFile(*project));
    cal.replace(cal.find("BSF=1.0000"), 10, "BSF=0");
    vtest::writeFile(DoseCalibrationFile(*project), cal);
    Ui.Messages.clear();
    fr->clear();
    QTest::keyClicks(fr, "2");
    QTest::mouseClick(gy, Qt::LeftButton);
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Kind, MessageKind::Warning);
    EXPECT_NE(Ui.Messages[0].Text.find(", line 7: the value \"0\" of BSF is not above 0"), std::string::npos)
        << Ui.Messages[0].Text;
    EXPECT_NEAR(view->Model().Dose()->fMax, 200 * raw, 1e-9 * raw);
    for (QLabel* l : view->unitLabels) EXPECT_EQ(l->text(), "Gy (not calibrated)");
    EXPECT_EQ(view->doseScale->Model().sUnits, "Gy (not calibrated)");
    // No fractions: no Gy; the message says why and the dose stays as it was.
    Ui.Messages.clear();
    fr->clear();
    QTest::keyClicks(fr, "0");
    QTest::mouseClick(gy, Qt::LeftButton);
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Kind, MessageKind::Error);
    EXPECT_EQ(Ui.Messages[0].Text, "Error: MU and fractions must be positive numbers");
    EXPECT_NEAR(view->Model().Dose()->fMax, 200 * raw, 1e-9 * raw);
    Ui.Messages.clear();
}

TEST_F(PlanDoseViewGL, CurveListEnablesItsCategory) {
    Open();
    const auto dvhs = [&] { return view->Category("DVHs"); };
    const auto prof = [&] { return view->Category("Dose profiles"); };
    ASSERT_EQ(view->cbCurves->currentIndex(), 0); // structures shown: the DVHs
    EXPECT_TRUE(dvhs()->isEnabled());
    EXPECT_FALSE(prof()->isEnabled());
    view->cbCurves->setCurrentIndex(2);
    emit view->cbCurves->activated(2);
    EXPECT_FALSE(dvhs()->isEnabled());
    EXPECT_TRUE(prof()->isEnabled());
    EXPECT_TRUE(prof()->Expanded());
    view->UpdateActions();
    EXPECT_TRUE(view->Act("Show uncertainties")->isEnabled());
    EXPECT_FALSE(view->Act("Differential DVH")->isEnabled());
    view->cbCurves->setCurrentIndex(0);
    emit view->cbCurves->activated(0);
    view->UpdateActions();
    EXPECT_EQ(view->Act("Differential DVH")->text(), "Differential DVHs");
    view->Act("Differential DVH")->trigger();
    EXPECT_EQ(view->Act("Differential DVH")->text(), "Cumulative DVHs");
    EXPECT_EQ(view->dvh->hmode(), dmDifferential);
    // The menu item and the check box are one command.
    view->Act("Absolute volume")->trigger();
    EXPECT_TRUE(view->chbAbsVolume->isChecked());
    EXPECT_TRUE(view->dvh->AbsVolFlg());
}

TEST_F(PlanDoseViewGL, GridsFollowTheWindowWidth) {
    Open();
    QTableWidget* g = Grid(*view, "sgFields");
    const int before = g->columnWidth(1);
    view->resize(1800, 820);
    ASSERT_TRUE(vtest::WaitUntil([&] { return g->columnWidth(1) > before; }));
    EXPECT_EQ(g->rowCount(), 1);
}

TEST_F(PlanDoseViewGL, ShotPlanDoseFieldGrid) {
    Open();
    for (int i = 0; i < 2; ++i) QTest::mouseClick(view->findChild<QPushButton*>("btAddField"), Qt::LeftButton);
    QTableWidget* g = Grid(*view, "sgFields");
    ASSERT_EQ(g->rowCount(), 3);
    g->setCurrentCell(1, 4);
    // The second of the three fields selected, its gantry cell current.
    EXPECT_EQ(g->currentRow(), 1);
    EXPECT_EQ(g->currentColumn(), 4);
    EXPECT_TRUE(g->isVisible());
    Save(view->ViewPages->grab().toImage(), "PlanDoseFieldGrid");
}

// A dose of 2e-5 eV/g per history at its maximum, then in Gy without a
// calibration (2e-3 "Gy (not calibrated)"): every read-out, the structure grid
// and the chart keep the dose's digits and unit.
TEST_F(PlanDoseViewGL, ShotPlanDoseSmallDoseInEVPerGramAndUncalibratedGy) {
    vtest::PlanDoseProjectSpec spec;
    spec.doseScale = 1e-5;
    Open(spec);
    view->Act("Show dose scale")->trigger();
    view->pcMenu->setCurrentIndex(1);
    QTest::mouseClick(view->findChild<QPushButton*>("btMaxDose"), Qt::LeftButton);
    const auto readouts = [&](const char* units) {
        for (const char* name : {"edMaxDose", "edMaxDoseUnc"}) {
            const std::string t = view->findChild<QLineEdit*>(name)->text().toStdString();
            double v = 0;
            ASSERT_TRUE(ParseDouble(SplitWords(t).at(0), v)) << name << ": " << t;
            EXPECT_GT(v, 0) << name << ": " << t;
        }
        for (QLabel* l : view->unitLabels) {
            // A word joiner after the slash: "eV/g" is never broken over two lines.
            EXPECT_EQ(QString(l->text()).remove(QChar(0x2060)).toStdString(), units);
            if (std::string_view(units).find('/') != std::string_view::npos) {
                EXPECT_TRUE(l->text().contains(QString::fromUtf8("/\u2060"))) << l->text().toStdString();
            }
        }
        QTableWidget* g = Grid(*view, "sgStructures");
        for (int c = 5; c <= 7; ++c) EXPECT_EQ(Cell(g, 0, c).indexOf("0.000 (0.000)"), -1) << Cell(g, 0, c).toStdString();
    };
    readouts("eV/g");
    // Every uncertainty says its coverage (the dose files hold 2 sigma), whole in its place.
    for (const char* n : {"edMinUncLabel", "edMaxUncLabel", "edAveUncLabel", "edUncLabel", "edMinDoseUncLabel",
                          "edMaxDoseUncLabel"}) {
        auto* l = view->findChild<QLabel*>(n);
        ASSERT_NE(l, nullptr) << n;
        EXPECT_TRUE(l->text().contains(QString::fromUtf8("2\u03c3"))) << n;
    }
    for (const std::string& c : vtest::ClippedTexts(view->PanelMenu)) ADD_FAILURE() << c;
    Save(PictureOnceShown(view.get()), "PlanDoseEVPerGramPerHistory");
    Save(view->PanelMenu->grab().toImage(), "PlanDoseDoseTabEVPerGram");
    view->ViewPages->setCurrentIndex(1);
    QCoreApplication::processEvents();
    Save(view->ViewPages->grab().toImage(), "PlanDoseStructureGridEVPerGram");
    // 100 MU, one fraction, no calibration file: 2e-3 at the maximum.
    view->UpdateActions();
    QTest::mouseClick(view->findChild<QPushButton*>("btDoseInGy"), Qt::LeftButton);
    Ui.Messages.clear();
    QTest::mouseClick(view->findChild<QPushButton*>("btMaxDose"), Qt::LeftButton);
    readouts("Gy (not calibrated)");
    view->ViewPages->setCurrentIndex(0);
    Save(PictureOnceShown(view.get()), "PlanDoseGyNotCalibrated");
    Save(view->PanelMenu->grab().toImage(), "PlanDoseDoseTabGyNotCalibrated");
    view->ViewPages->setCurrentIndex(1);
    QCoreApplication::processEvents();
    Save(view->ViewPages->grab().toImage(), "PlanDoseStructureGridGyNotCalibrated");
}

TEST_F(PlanDoseViewGL, ShotPlanDoseStructureGrid) {
    vtest::PlanDoseProjectSpec spec;
    spec.structures = 5;
    Open(spec);
    // Two fractions typed, as a user would, then the dose in Gy.
    auto* fr = view->findChild<QLineEdit*>("edFractions");
    fr->clear();
    QTest::keyClicks(fr, "2");
    QTest::mouseClick(view->findChild<QPushButton*>("btDoseInGy"), Qt::LeftButton);
    view->ViewPages->setCurrentIndex(1);
    // A row for each of the five structures, their doses in Gy.
    QTableWidget* s = Grid(*view, "sgStructures");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->isVisible());
    EXPECT_EQ(s->rowCount(), 5);
    EXPECT_EQ(s->horizontalHeaderItem(5)->text(), QString::fromUtf8("Dose Min.\n(2\u03c3) [Gy (not calibrated)]"));
    // The page laid out: the header and every row in view.
    EXPECT_TRUE(vtest::WaitUntil([&] {
        return s->viewport()->height() >= s->rowViewportPosition(4) + s->rowHeight(4) && s->rowViewportPosition(4) > 0 &&
               s->width() > view->ViewPages->width() / 2;
    })) << s->width() << " x " << s->height();
    Save(view->ViewPages->grab().toImage(), "PlanDoseStructureGrid");
    view->pcMenu->setCurrentIndex(1);
    EXPECT_TRUE(fr->isVisible());
    EXPECT_EQ(fr->text(), "2");
    Save(view->PanelMenu->grab().toImage(), "PlanDoseDoseTab");
}

TEST_F(PlanDoseViewGL, SaveDVHsAsTextInTheFourModes) {
    Open();
    ASSERT_EQ(view->dvh->curvtype(), ctDVH);
    struct Row {
        DVHModes mode;
        bool abs;
        const char* type;
        const char* title;
    };
    for (const Row& r : {Row{dmCumulative, false, "Cumulative", "Volume [%]"},
                         Row{dmCumulative, true, "Cumulative", "Volume [cm\u00b3]"},
                         Row{dmDifferential, false, "Differential", "dV/dD [%/%]"},
                         Row{dmDifferential, true, "Differential", "dV/dD [cm\u00b3/%]"}}) {
        SCOPED_TRACE(r.title);
        if (view->dvh->hmode() != r.mode) view->Act("Differential DVH")->trigger();
        if (view->chbAbsVolume->isChecked() != r.abs) view->Act("Absolute volume")->trigger();
        ASSERT_EQ(view->dvh->AbsVolFlg(), r.abs);
        QString text;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* f = qobject_cast<dose::TFormSaveText*>(QApplication::activeModalWidget())) {
                text = f->memTable()->toPlainText();
                f->reject();
            }
        });
        poll.start();
        view->Act("Save DVHs/Profiles as text")->trigger();
        poll.stop();
        EXPECT_TRUE(text.contains(QString("# Type: ") + r.type));
        EXPECT_TRUE(text.contains(QString::fromUtf8("Dose [eV/g]\t") + QString::fromUtf8(r.title))) << text.toStdString();
    }
}

TEST_F(PlanDoseViewGL, SaveDosePlaneProposesTheAxialName) {
    Open();
    QString proposed, title;
    QStringList filters;
    const auto target = dir.path() / "out" / "plane.opg";
    std::filesystem::create_directories(target.parent_path());
    view->ChooseSaveFile = [&](const QString& t, const QStringList& f, const QString& p, const QString&, int& idx) {
        title = t;
        filters = f;
        proposed = p;
        idx = 1;
        return QString::fromStdString(target.string());
    };
    view->Model().FocusPanel(pnAxial, true);
    view->Act("Save dose plane as text")->trigger();
    EXPECT_EQ(title, "Save the dose plane as a text file");
    ASSERT_EQ(filters.size(), 3);
    EXPECT_EQ(filters[0], "OmniPro ImRT ASCII (*.opg)");
    const TDosVolume* d = view->Model().Dose();
    const double c = d->yMin + d->resY * std::trunc(view->Model().ViewPlanes[pnAxial].Pos);
    EXPECT_EQ(proposed.toStdString(), Format("axial-dose-plane-(%d)", {Trunc(100 * c)}));
    EXPECT_TRUE(std::filesystem::exists(target));
    ASSERT_FALSE(Ui.Messages.empty());
    EXPECT_EQ(Ui.Messages.back().Text, "The dose plane was saved in the file: " + target.string());
    // Cancelled: nothing written, nothing said.
    std::filesystem::remove(target);
    const size_t said = Ui.Messages.size();
    view->ChooseSaveFile = [](const QString&, const QStringList&, const QString&, const QString&, int&) {
        return QString();
    };
    view->Act("Save dose plane as text")->trigger();
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_EQ(Ui.Messages.size(), said);
}

TEST_F(PlanDoseViewGL, ResetFieldsDropsTheDoseAndShowsTheBEV) {
    Open();
    QTest::mouseClick(view->findChild<QPushButton*>("btAddField"), Qt::LeftButton);
    ASSERT_EQ(Grid(*view, "sgFields")->rowCount(), 2);
    ASSERT_TRUE(view->children[pnBEV]->Hidden);
    Ui.Answers.push_back(Answer::Yes);
    QTest::mouseClick(view->findChild<QPushButton*>("btResetFields"), Qt::LeftButton);
    ASSERT_EQ(Ui.Questions.size(), 1u);
    EXPECT_NE(Ui.Questions[0].Text.find("and the dose distribution"), std::string::npos);
    EXPECT_FALSE(view->Model().flgDose);
    EXPECT_EQ(Grid(*view, "sgFields")->rowCount(), 1);
    EXPECT_EQ(project->Linac().nFields(), 1);
    EXPECT_FALSE(view->children[pnBEV]->Hidden);
    EXPECT_TRUE(view->children[pnDVH]->Hidden);
    EXPECT_TRUE(view->children[pnBEV]->isVisible());
    EXPECT_FALSE(view->pcMenu->isTabEnabled(1));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().Param1, 0);
    EXPECT_EQ(sent.back().Param2, 1);
}

namespace {

// Grey DRR pixels in the middle of the beam's-eye view (the cross-hair, the
// jaw opening and the labels are coloured, the captions lie at the edges).
int DRRPixels(TBEVPanel& bev) {
    const QImage f = bev.grabFramebuffer().convertToFormat(QImage::Format_ARGB32);
    int n = 0;
    for (int y = f.height() * 3 / 8; y < f.height() * 5 / 8; ++y)
        for (int x = f.width() * 3 / 8; x < f.width() * 5 / 8; ++x) {
            const QRgb c = f.pixel(x, y);
            if (qRed(c) == qGreen(c) && qGreen(c) == qBlue(c) && qRed(c) > 40) ++n;
        }
    return n;
}

} // namespace

TEST_F(PlanDoseViewGL, WithoutDoseTheBEVShowsTheDRROnOpeningAndAfterReset) {
    vtest::PlanDoseProjectSpec spec;
    spec.dose = false;
    spec.structures = 0;
    Open(spec);
    ASSERT_TRUE(view->children[pnBEV]->isVisible());
    ASSERT_NE(view->bev->View().DRR(), nullptr);
    EXPECT_GT(view->bev->View().ImgVP.W, 0);
    EXPECT_TRUE(vtest::WaitUntil([&] { return DRRPixels(*view->bev) > 50; })) << DRRPixels(*view->bev);

    Ui.Answers.push_back(Answer::Yes);
    QTest::mouseClick(view->findChild<QPushButton*>("btResetFields"), Qt::LeftButton);
    ASSERT_EQ(Ui.Questions.size(), 1u);
    ASSERT_NE(view->bev->View().DRR(), nullptr);
    EXPECT_TRUE(vtest::WaitUntil([&] { return DRRPixels(*view->bev) > 50; })) << DRRPixels(*view->bev);
}

// Red pixels of the beam's-eye view: the cross-hair and the jaw opening.
int OverlayPixels(TBEVPanel& bev) {
    const QImage f = bev.grabFramebuffer().convertToFormat(QImage::Format_ARGB32);
    int n = 0;
    for (int y = 0; y < f.height(); ++y)
        for (int x = 0; x < f.width(); ++x) {
            const QRgb c = f.pixel(x, y);
            if (qRed(c) > 120 && qRed(c) > 2 * qGreen(c) + 20 && qRed(c) > 2 * qBlue(c) + 20) ++n;
        }
    return n;
}

// A field added with "+ Field" is shown in the beam's-eye view with its DRR,
// cross-hair and jaws, and so is every field selected again in the grid; a
// field deleted before it leaves no DRR of another field under its number.
TEST_F(PlanDoseViewGL, EveryFieldSelectedShowsItsDRRAndOverlays) {
    vtest::PlanDoseProjectSpec spec;
    spec.dose = false;
    spec.structures = 0;
    Open(spec);
    ASSERT_TRUE(view->children[pnBEV]->isVisible());
    ASSERT_TRUE(vtest::WaitUntil([&] { return DRRPixels(*view->bev) > 50; }));
    QTest::mouseClick(view->findChild<QPushButton*>("btAddField"), Qt::LeftButton);
    QTableWidget* g = Grid(*view, "sgFields");
    ASSERT_EQ(g->rowCount(), 2);
    ASSERT_EQ(view->bev->State().fldd.sF, 1);
    ASSERT_NE(view->bev->View().DRR(), nullptr);
    EXPECT_TRUE(vtest::WaitUntil([&] { return DRRPixels(*view->bev) > 50 && OverlayPixels(*view->bev) > 50; }))
        << DRRPixels(*view->bev) << " " << OverlayPixels(*view->bev);
    // Back to the first field and again to the new one in the grid.
    for (int row : {0, 1}) {
        g->setCurrentCell(row, 4);
        ASSERT_EQ(view->bev->State().fldd.sF, row);
        ASSERT_NE(view->bev->View().DRR(), nullptr) << row;
        EXPECT_TRUE(vtest::WaitUntil([&] { return DRRPixels(*view->bev) > 50 && OverlayPixels(*view->bev) > 50; }))
            << row << ": " << DRRPixels(*view->bev) << " " << OverlayPixels(*view->bev);
    }
    // A third field turned to 90 degrees, then the second deleted: the field
    // now numbered 2 shows the DRR of its own gantry angle.
    QTest::mouseClick(view->findChild<QPushButton*>("btAddField"), Qt::LeftButton);
    ASSERT_EQ(g->rowCount(), 3);
    TypeIntoCell(g, 2, 4, "90");
    ASSERT_TRUE(vtest::WaitUntil([&] { return Cell(g, 2, 4) == "90.0"; }));
    const auto values = [](const TSlice* d) {
        std::vector<double> v;
        if (d)
            for (int64_t i = 0; i < d->PixelCount(); ++i) v.push_back(d->GetValueAtOffset(i));
        return v;
    };
    const std::vector<double> expected = values(view->bev->View().DRR());
    ASSERT_FALSE(expected.empty());
    g->setCurrentCell(1, 4);
    Ui.Answers.push_back(Answer::Yes);
    QTest::mouseClick(view->findChild<QPushButton*>("btDeleteField"), Qt::LeftButton);
    ASSERT_EQ(g->rowCount(), 2);
    g->setCurrentCell(0, 4);
    g->setCurrentCell(1, 4);
    ASSERT_EQ(view->bev->State().fldd.sF, 1);
    ASSERT_NE(view->bev->View().DRR(), nullptr);
    EXPECT_TRUE(values(view->bev->View().DRR()) == expected);
}

TEST_F(PlanDoseViewGL, AfterResetWithADoseTheBEVShowsTheDRR) {
    Open();
    ASSERT_TRUE(view->children[pnBEV]->Hidden);
    Ui.Answers.push_back(Answer::Yes);
    QTest::mouseClick(view->findChild<QPushButton*>("btResetFields"), Qt::LeftButton);
    ASSERT_TRUE(view->children[pnBEV]->isVisible());
    ASSERT_NE(view->bev->View().DRR(), nullptr);
    EXPECT_TRUE(vtest::WaitUntil([&] { return DRRPixels(*view->bev) > 50; })) << DRRPixels(*view->bev);
}

// Without a dose the "Dose" tab is disabled; the plane and field switches of
// the field editor sit in "Field Setup" and work.
TEST_F(PlanDoseViewGL, FieldSetupHoldsTheIsocenterAndFieldSwitchesWithoutADose) {
    vtest::PlanDoseProjectSpec spec;
    spec.dose = false;
    Open(spec);
    ASSERT_FALSE(view->pcMenu->isTabEnabled(1));
    TCategoryPanel* setup = view->Category("Field Setup");
    auto* iso = view->findChild<QPushButton*>("btIsocenter");
    auto* fields = view->findChild<QCheckBox*>("chbShowFields");
    ASSERT_NE(iso, nullptr);
    ASSERT_NE(fields, nullptr);
    EXPECT_TRUE(setup->isAncestorOf(iso));
    EXPECT_TRUE(setup->isAncestorOf(fields));
    view->UpdateActions();
    EXPECT_TRUE(iso->isEnabled());
    EXPECT_TRUE(fields->isEnabled());
    EXPECT_TRUE(fields->isChecked());

    // The planes go through the isocentre of the shown field.
    PlanDoseModel& m = view->Model();
    const TField& f = *m.Linac()->FieldAt(0);
    const TCTVolume& ct = *m.CT();
    QTest::mouseClick(iso, Qt::LeftButton);
    EXPECT_NEAR(m.ViewPlanes[pnSagittal].Pos, (f.IsoPos.X - ct.xMin) / ct.resX, 1e-9);
    EXPECT_NEAR(m.ViewPlanes[pnAxial].Pos, (f.IsoPos.Y - ct.yMin) / ct.resY, 1e-9);
    EXPECT_NEAR(m.ViewPlanes[pnCoronal].Pos, (f.IsoPos.Z - ct.zMin) / ct.resZ, 1e-9);

    QTest::mouseClick(fields, Qt::LeftButton, {}, QPoint(8, fields->height() / 2));
    EXPECT_FALSE(fields->isChecked());
    for (int i : {pnAxial, pnSagittal, pnCoronal, pnBEV, pn3D})
        EXPECT_FALSE(m.ViewPlanes[size_t(i)].Panel->State().ShowFieldFlg) << i;
}

// Every caption of the side menu, every header of the grids and every title
// and label of the chart can be read at the window's size and at the size it
// has in the main window (1198 x 800 less the tree, bars and tab strip),
// without a dose, with a dose and its DVHs, and with the dose in Gy.
TEST_F(PlanDoseViewGL, NoTextIsCutAtTheDefaultSize) {
    const auto check = [&](const std::string& state) {
        for (QSize size : {QSize(1200, 820), QSize(993, 668)}) {
            view->resize(size);
            ASSERT_TRUE(vtest::WaitUntil([&] { return view->size() == size; }));
            for (int tab = 0; tab < view->pcMenu->count(); ++tab) {
                if (!view->pcMenu->isTabEnabled(tab)) continue;
                view->pcMenu->setCurrentIndex(tab);
                for (const char* name :
                     {"Field Setup", "BEV View", "3D View", "CT Window", "Dose", "DVHs", "Dose profiles"})
                    if (TCategoryPanel* c = view->Category(name); c && c->isEnabled()) c->SetExpanded(true);
                ASSERT_TRUE(vtest::WaitUntil([&] { return view->pcMenu->currentWidget()->isVisible(); }));
                QCoreApplication::processEvents();
                for (const std::string& c : vtest::ClippedTexts(view.get()))
                    ADD_FAILURE() << state << ", " << size.width() << "x" << size.height() << ", tab " << tab
                                  << ": " << c;
            }
        }
    };
    // Doses of about 2 and of 2e-5 per history (the read-outs' longest texts).
    for (double scale : {0.0, 1.0, 1e-5}) {
        const bool dose = scale > 0;
        vtest::PlanDoseProjectSpec spec;
        spec.dose = dose;
        spec.doseScale = dose ? scale : 1;
        Open(spec);
        const std::string state = !dose ? "no dose" : scale == 1 ? "dose" : "dose of 2e-5";
        if (dose) QTest::mouseClick(view->findChild<QPushButton*>("btMaxDose"), Qt::LeftButton);
        check(state);
        if (dose) {
            view->pcMenu->setCurrentIndex(0);
            if (scale == 1) Save(PictureOnceShown(view.get()), "PlanDoseInTheMainWindow");
            view->UpdateActions();
            auto* gy = view->findChild<QPushButton*>("btDoseInGy");
            ASSERT_TRUE(gy && gy->isEnabled());
            QTest::mouseClick(gy, Qt::LeftButton);
            Ui.Messages.clear();
            check(state + " in Gy");
        }
        view.reset();
    }
}
