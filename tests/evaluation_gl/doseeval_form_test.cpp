// The Dose Evaluation window for real (OpenGL under Xvfb): a water-phantom
// project opens with its dose, the project itself as external dose, the
// normalisation, the conversion to Gy, the menus and the screenshots.
#include "evaluation/ui/FormDose3D.h"

#include "dose/DoseReport.h"
#include "evaluation/ui/CurvPanel.h"
#include "evaluation/ui/DifLegForm.h"
#include "model/ColorLUT.h"
#include "model/DoseCalib.h"
#include "model/Format.h"
#include "model/Project.h"
#include "support/clipped.h"
#include "support/shots.h"
#include "support/waituntil.h"
#include "support/slicescene.h"
#include "support/testsupport.h"
#include "support/uitest.h"
#include "views/ui/ColorControl.h"
#include "views/ui/ViewPanels.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace voren;
using namespace voren::evaluation;
namespace fs = std::filesystem;

namespace {

constexpr int NX = 30, NY = 30, NZ = 20;

// The dose of the test project: a beam along z, 6 cm wide, falling with depth.
double BeamDose(int i, int j, int k) {
    const double x = i - 14.5, y = j - 14.5;
    const double r2 = x * x + y * y;
    return (r2 < 36 ? 1.0 : 0.05) * std::exp(-0.03 * k) * 1e-15;
}

struct DoseProject {
    vtest::TempDir dir;
    std::unique_ptr<TProject> p;
    std::vector<double> dose;
    explicit DoseProject(const std::string& id) {
        p = std::make_unique<TProject>(id, "Water " + id, id + ".vpj", 7, 2);
        p->Path = dir.path().string();
        p->Id = id;
        p->IdToFilename();
        p->Patient.Model = pmPhantom;
        auto& ph = p->Patient.Phantom;
        ph.Xmin = -15;
        ph.Xmax = 15;
        ph.Ymin = -15;
        ph.Ymax = 15;
        ph.Zmin = 0;
        ph.Zmax = NZ;
        ph.Nx = NX;
        ph.Ny = NY;
        ph.Nz = NZ;
        p->Linac().ResetFields(1);
        p->Linac().Field(0).weight = 1;
        std::vector<double> u;
        for (int k = 0; k < NZ; ++k)
            for (int j = 0; j < NY; ++j)
                for (int i = 0; i < NX; ++i) {
                    dose.push_back(BeamDose(i, j, k));
                    u.push_back(0.02 * BeamDose(i, j, k));
                }
        const DoseReportGrid g{NX, NY, NZ, -15, -15, 0, 1, 1, 1};
        EXPECT_TRUE(WriteTallyReport(dir / (id + "-dose.f0"), g, dose, u, 100000));
        p->ChangeStatus(Segments::s3, StatusCalculated, false); // the project's dose
        EXPECT_TRUE(p->SaveToFile());
    }
    double At(int i, int j, int k) const { return dose[size_t(i + NX * (j + NY * k))]; }
};

class DoseEvalForm : public vtest::UiFixture {
protected:
    void SetUp() override {
        const fs::path pf = fs::path(VOREN_FIXTURES_DIR) / "programfolder";
        vtest::LoadSceneTables(pf);
        if (!YellowLUT) LoadYellowLUT(pf);
    }
    std::unique_ptr<TFormDose3D> Open(const TProject& p) {
        auto f = std::make_unique<TFormDose3D>([&p]() -> const TProject& { return p; });
        f->resize(1300, 820);
        f->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(f.get(), 60000));
        EXPECT_TRUE(f->RefreshAnalysis());
        QCoreApplication::processEvents();
        return f;
    }
    // The form's own MC dose imported as a DICOM external dose in relative units.
    void ImportOwnDoseAsDicom(TFormDose3D& f) {
        f.ChooseDicom = [](std::string& file) {
            file = "rtdose.dcm";
            return true;
        };
        f.ImportDicom = [&f](const TCTVolume&, const std::string&, std::string* units, std::string*) {
            *units = "RELATIVE";
            return CopyDose(*f.Model().Dose());
        };
        Find<QPushButton>(&f, "btTPS")->click();
        Ui.Messages.clear();
    }
    template <class T>
    static T* Find(QWidget* w, const char* name) {
        T* c = w->findChild<T*>(name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
};

// The form with its OpenGL panels painted in.
QImage Compose(TFormDose3D& f) {
    QCoreApplication::processEvents();
    QImage img = f.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QPainter p(&img);
    for (int i = 0; i < 3; ++i) {
        auto* s = f.SlicePanel(i);
        if (!s->isVisible()) continue;
        // The panel shows opaque on screen: its frame buffer's alpha is not composed.
        p.drawImage(s->mapTo(&f, QPoint(0, 0)), s->grabFramebuffer().convertToFormat(QImage::Format_RGB888));
    }
    if (f.DoseScale()->isVisible()) p.drawImage(f.DoseScale()->mapTo(&f, QPoint(0, 0)), f.DoseScale()->grab().toImage());
    if (f.Legend()->isVisible())
        p.drawImage(f.mapFromGlobal(f.Legend()->mapToGlobal(QPoint(0, 0))), f.Legend()->grab().toImage());
    return img;
}

void SaveShot(const QImage& img, const std::string& name) {
    const fs::path dir = vtest::ShotsDir();
    fs::create_directories(dir);
    EXPECT_TRUE(img.save(QString::fromStdString((dir / (name + ".png")).string())));
    if (const char* out = std::getenv("VOREN_SCREENSHOTS"); out && *out) {
        fs::create_directories(out);
        EXPECT_TRUE(img.save(QString::fromStdString((fs::path(out) / (name + ".png")).string())));
    }
}

} // namespace

TEST_F(DoseEvalForm, OpensWithTheDoseOverItsCT) {
    DoseProject d("WATER");
    auto f = Open(*d.p);
    ASSERT_TRUE(f->IsOn());
    EXPECT_EQ(f->Model().DoseUnits, "eV/g");
    EXPECT_EQ(Find<QLabel>(f.get(), "stExt")->text(), "(None)");
    // The read-out at the cursor equals the report's value there.
    auto* edSag = Find<QLineEdit>(f.get(), "edSag");
    auto* edAx = Find<QLineEdit>(f.get(), "edAx");
    auto* edCor = Find<QLineEdit>(f.get(), "edCor");
    edSag->setText("0");
    edAx->setText("1");
    edCor->setText("4");
    f->Action("ActInspect")->trigger();
    const auto& v = f->Model().Views;
    EXPECT_DOUBLE_EQ(v.ViewPlanes[1].Position, 15);
    EXPECT_DOUBLE_EQ(v.ViewPlanes[0].Position, 16);
    EXPECT_DOUBLE_EQ(v.ViewPlanes[2].Position, 4);
    // The dose there, exp(-0.12) x 1e-15 eV/g, with its three significant digits.
    ASSERT_NEAR(d.At(15, 16, 4), 8.869e-16, 1e-19);
    EXPECT_EQ(Find<QLineEdit>(f.get(), "edDose")->text().toStdString(), "8.87E-16");
    EXPECT_EQ(Find<QLineEdit>(f.get(), "edMax")->text(), "N/A");
    // Without an external dose the difference actions are off.
    EXPECT_FALSE(f->Action("ActMaxGo")->isEnabled());
    EXPECT_FALSE(Find<QRadioButton>(f.get(), "rbSubs")->isEnabled());
    EXPECT_TRUE(f->Action("ActGy")->isEnabled());
    // Pixel probes of the axial view (plane y = 16): inside the beam against outside it.
    auto* ax = f->SlicePanel(0);
    ASSERT_TRUE(vtest::WaitUntil([&] { return !ax->grabFramebuffer().isNull(); }));
    const QImage img = ax->grabFramebuffer();
    const QColor centre = img.pixelColor(img.width() / 2, img.height() / 2);
    const QColor edge = img.pixelColor(img.width() / 2 + int(img.width() * 0.4), img.height() / 2);
    EXPECT_NE(centre, edge);
    EXPECT_GT(centre.red() + centre.green() + centre.blue(), 0);
}

TEST_F(DoseEvalForm, TheProjectItselfAsExternalDose) {
    DoseProject d("WATER");
    TDoseCalib cal;
    cal.D_ref_meas = 2;
    cal.D_ref_cal = 0.5;
    cal.MU_ref = 100;
    ASSERT_TRUE(SaveDoseCalibration(*d.p, cal));
    auto f = Open(*d.p);
    f->ChooseProject = [&](std::string& file) {
        file = (d.dir / "WATER.vpj").string();
        return true;
    };
    Find<QPushButton>(f.get(), "btVOREN")->click();
    EXPECT_EQ(Find<QLabel>(f.get(), "stExt")->text(), "WATER");
    EXPECT_EQ(Find<QLineEdit>(f.get(), "edMax")->text(), "0.0000");
    EXPECT_EQ(Find<QLineEdit>(f.get(), "edMin")->text(), "0.0000");
    EXPECT_EQ(Find<QLabel>(f.get(), "lbIRef")->text(), "50 %");
    EXPECT_EQ(Find<QSlider>(f.get(), "tbIntensity")->value(), 50);
    // Difference display: zero everywhere, the legend shown.
    Find<QRadioButton>(f.get(), "rbSubs")->click();
    EXPECT_EQ(f->Model().DoseCompMode, views::dcmSubstract);
    EXPECT_EQ(Find<QLineEdit>(f.get(), "edDosDif")->text(), "0.0000");
    EXPECT_TRUE(f->Model().Legend.Visible);
    EXPECT_TRUE(f->Legend()->isVisible());
    // Normalise to the common maximum.
    Find<QComboBox>(f.get(), "cbNorm")->setCurrentIndex(1);
    Find<QPushButton>(f.get(), "btNorm")->click();
    EXPECT_EQ(Find<QLabel>(f.get(), "stUnits1")->text(), "Rel.");
    EXPECT_FALSE(Find<QPushButton>(f.get(), "btGy")->isEnabled());
    // Back to none, then to Gy with the project's ".cal" file (F = 1, MU 100).
    Find<QComboBox>(f.get(), "cbNorm")->setCurrentIndex(0);
    Find<QPushButton>(f.get(), "btNorm")->click();
    ASSERT_TRUE(Find<QPushButton>(f.get(), "btGy")->isEnabled());
    auto* fr = Find<QLineEdit>(f.get(), "edFractions");
    fr->setText("1");
    f->Model().edFractions = "1";
    f->Model().edMU = "100";
    Find<QPushButton>(f.get(), "btGy")->click();
    EXPECT_EQ(Find<QLabel>(f.get(), "stUnits1")->text(), "Gy");
    const double factor = 1 * 100 * 1 * 2 / 100.0 / 0.5;
    EXPECT_NEAR(f->Model().Dose()->fMax, 1e-15 * factor, 1e-24);
    EXPECT_EQ(Find<QLineEdit>(f.get(), "edMax")->text(), "0.0000");
}

// A calibration file with a BSF of 0 is damaged: "Gy" gives the dose in
// "Gy (not calibrated)" with the warning naming the file's line, not a dose
// of 0 Gy nor a silent eV/g.
TEST_F(DoseEvalForm, GyWithACalibrationThatCannotBeSaysWhy) {
    DoseProject d("WATER");
    vtest::writeFile(DoseCalibrationFile(*d.p), "# VOREN DOSE CALIBRATION FILE\r\nD-REF-MEAS=2\r\nD-REF-CAL=0.5\r\n"
                                                "MU-REF=100\r\nBSF=0\r\n# End-of-file\r\n");
    auto f = Open(*d.p);
    f->Model().edFractions = "1";
    f->Model().edMU = "100";
    Ui.Messages.clear();
    Find<QPushButton>(f.get(), "btGy")->click();
    EXPECT_EQ(Find<QLabel>(f.get(), "stUnits1")->text(), "Gy (not calibrated)");
    EXPECT_NEAR(f->Model().Dose()->fMax, 1e-15 * 100, 1e-24);
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Kind, MessageKind::Warning);
    EXPECT_NE(Ui.Messages[0].Text.find(DoseCalibrationFile(*d.p).string() +
                                       ", line 5: the value \"0\" of BSF is not above 0"),
              std::string::npos)
        << Ui.Messages[0].Text;
    Ui.Messages.clear();
}

// Right after another project's dose is loaded, in eV/g per history: the
// curve view shows the external profile and the difference without a click
// in a slice, and the read-outs keep the digits of doses of 1e-15.
TEST_F(DoseEvalForm, ShotDoseEvaluationExternalInEVPerGram) {
    DoseProject d("WATER"), e("OTHER");
    // The other dose 10 % lower in the depth.
    std::vector<double> dose, u;
    for (int k = 0; k < NZ; ++k)
        for (int j = 0; j < NY; ++j)
            for (int i = 0; i < NX; ++i) {
                dose.push_back(BeamDose(i, j, k) * (1 - 0.01 * k));
                u.push_back(0.02 * dose.back());
            }
    ASSERT_TRUE(WriteTallyReport(e.dir / "OTHER-dose.f0", DoseReportGrid{NX, NY, NZ, -15, -15, 0, 1, 1, 1}, dose, u,
                                 100000));
    auto f = Open(*d.p);
    f->ChooseProject = [&](std::string& file) {
        file = (e.dir / "OTHER.vpj").string();
        return true;
    };
    Find<QPushButton>(f.get(), "btVOREN")->click();
    ASSERT_TRUE(f->Model().Ext());
    f->Refresh();
    const auto& series = f->CurvePanel()->Curves().Series;
    const auto shown = [&](CurvRole role) {
        for (const CurvSeries& c : series)
            if (c.Role == role && c.Active && !c.Points.empty()) return true;
        return false;
    };
    EXPECT_TRUE(shown(CurvRole::ExtProfile));
    EXPECT_TRUE(shown(CurvRole::DifProfile));
    // Differences of up to a fifth of 1e-15 eV/g, doses of 1e-15.
    for (const char* name : {"edMax", "edDose", "edeDose", "edDosDif"})
        EXPECT_NE(Find<QLineEdit>(f.get(), name)->text().indexOf("E-1"), -1)
            << name << ": " << Find<QLineEdit>(f.get(), name)->text().toStdString();
    SaveShot(Compose(*f), "doseeval-external-evg");
}

TEST_F(DoseEvalForm, MenuWheelAndLayout) {
    DoseProject d("WATER");
    auto f = Open(*d.p);
    auto& v = f->Model().Views;
    // Maximise the coronal view from the menu, then restore it.
    v.SelectChild(2, false);
    f->Action("AcMagnify")->trigger();
    EXPECT_TRUE(f->Parent(2)->isVisible());
    EXPECT_FALSE(f->Parent(0)->isVisible());
    EXPECT_EQ(f->Parent(2)->width(), 1300 - SideBarWide);
    f->Action("AcRestore")->trigger();
    EXPECT_TRUE(f->Parent(0)->isVisible());
    // The menu in its order.
    QStringList items;
    for (QAction* a : f->PopupMenu()->actions())
        if (!a->isSeparator()) items << a->text();
    EXPECT_EQ(items, (QStringList{"Maximize", "Restore", "Activate zoom", "Activate Pan", "Reset image",
                                  "Show dose scale", "Show difference color scale", "Save MC dose plane as text",
                                  "Save external dose plane as text", "Save MC dose slice as text",
                                  "Save external dose slice as text", "Differential DVHs",
                                  "Save dose profiles as text", "Save HU profile as text"}));
    // The wheel over the axial view steps its plane; over the side bar nothing moves.
    const double before = v.ViewPlanes[0].Position;
    EXPECT_TRUE(f->WheelAt(f->Parent(0)->geometry().center(), -120));
    EXPECT_DOUBLE_EQ(v.ViewPlanes[0].Position, before + 1);
    EXPECT_FALSE(f->WheelAt(QPoint(f->width() - 100, 300), -120));
    // Curves minimised and back.
    f->findChild<QToolButton*>("sbMin")->click();
    EXPECT_FALSE(f->Parent(3)->isVisible());
    EXPECT_TRUE(f->findChild<QToolButton*>("sbUp")->isVisible());
    f->findChild<QToolButton*>("sbUp")->click();
    EXPECT_TRUE(f->Parent(3)->isVisible());
    // The dose scale from the menu.
    f->Action("ActShowColor")->trigger();
    EXPECT_TRUE(f->DoseScale()->isVisible());
    f->CloseAnalysis();
    EXPECT_FALSE(f->IsOn());
}

// A wheel turn over the side bar scrolls it and leaves the planes; over a
// slice view it steps that view's plane.
TEST_F(DoseEvalForm, TheWheelScrollsTheSideBar) {
    DoseProject d("WATER");
    auto f = Open(*d.p);
    auto& v = f->Model().Views;
    auto* side = Find<QScrollArea>(f.get(), "PanelMenu");
    QScrollBar* bar = side->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the side bar fits without scrolling";
    ASSERT_EQ(bar->value(), 0);
    // A sent wheel event does not go on to the parents: it is sent where a
    // turn over the side bar's groups ends up, its viewport.
    const auto turn = [](QWidget* w, QPoint at) {
        QWheelEvent wheel(QPointF(at), QPointF(w->mapToGlobal(at)), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &wheel);
    };
    const double planes[3] = {v.ViewPlanes[0].Position, v.ViewPlanes[1].Position, v.ViewPlanes[2].Position};
    turn(side->viewport(), QPoint(4, side->viewport()->height() / 2));
    EXPECT_GT(bar->value(), 0);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(v.ViewPlanes[size_t(i)].Position, planes[i]) << i;
    // Over the axial view.
    turn(f->SlicePanel(0), f->SlicePanel(0)->rect().center());
    EXPECT_DOUBLE_EQ(v.ViewPlanes[0].Position, planes[0] + 1);
}

TEST_F(DoseEvalForm, DosePropertiesShowsTheReportLines) {
    DoseProject d("WATER");
    TDosePropDlg dlg(d.p->Path, "WATER-dose.f0");
    EXPECT_TRUE(dlg.Loaded());
    EXPECT_EQ(dlg.windowTitle(), "Dose properties( WATER-dose.f0 )");
    EXPECT_FALSE(dlg.Memo()->toPlainText().isEmpty());
    ExpectError("");
    TDosePropDlg missing(d.p->Path, "NONE-dose.f0");
    EXPECT_FALSE(missing.Loaded());
}

TEST_F(DoseEvalForm, ShotDoseEvaluation) {
    DoseProject d("WATER");
    std::unique_ptr<TProject> other;
    const TProject* shown = d.p.get();
    // tools/screenshots.sh doseeval <project> shows that project instead.
    if (const char* pj = std::getenv("VOREN_SHOT_PROJECT"); pj && *pj) {
        other = std::make_unique<TProject>("", "", "", 7, 2);
        ASSERT_TRUE(other->LoadFromFile(pj));
        shown = other.get();
    }
    // Doses of 2 Gy at the maximum: 100 MU, one fraction.
    TDoseCalib cal;
    cal.D_ref_meas = 2e15;
    cal.MU_ref = 100;
    if (!other) { ASSERT_TRUE(SaveDoseCalibration(*d.p, cal)); }
    auto f = Open(*shown);
    f->Model().edMU = "100";
    f->Model().edFractions = "1";
    Find<QPushButton>(f.get(), "btGy")->click();
    Ui.Messages.clear();
    f->Model().Views.GoToVoxel(f->Model().CT()->SizeX / 2, f->Model().CT()->SizeY / 2, 3);
    f->Refresh();
    SaveShot(Compose(*f), "doseeval");
    // The same with an external dose in difference mode.
    f->ChooseProject = [&](std::string& file) {
        file = (d.dir / "WATER.vpj").string();
        return true;
    };
    if (!other) {
        DoseProject e("OTHER");
        // A second dose 5 % lower in the beam's left half.
        f->ChooseProject = [&](std::string& file) {
            file = (e.dir / "OTHER.vpj").string();
            return true;
        };
        std::vector<double> dose, u;
        for (int k = 0; k < NZ; ++k)
            for (int j = 0; j < NY; ++j)
                for (int i = 0; i < NX; ++i) {
                    dose.push_back(BeamDose(i, j, k) * (i < 15 ? 0.95 : 1.0));
                    u.push_back(0.02 * dose.back());
                }
        const DoseReportGrid g{NX, NY, NZ, -15, -15, 0, 1, 1, 1};
        ASSERT_TRUE(WriteTallyReport(e.dir / "OTHER-dose.f0", g, dose, u, 100000));
        ASSERT_TRUE(SaveDoseCalibration(*e.p, cal));
        Find<QPushButton>(f.get(), "btVOREN")->click();
        Find<QPushButton>(f.get(), "btGy")->click();
        Find<QRadioButton>(f.get(), "rbSubs")->click();
        f->Model().Views.GoToVoxel(8, 15, 3);
        f->Refresh();
        ASSERT_TRUE(f->Model().Difference());
        EXPECT_GT(f->Model().Difference()->fMax, 0);
        SaveShot(Compose(*f), "doseeval-difference");
    }
}

// Doses that no longer fit their plan or geometry are shown, and the side bar
// says which and what to do: the project's own dose (a new segmentation of
// its CT), then also the external project's (its file marks it).
TEST_F(DoseEvalForm, ShotDoseEvaluationOutdatedDoses) {
    DoseProject d("WATER");
    DoseProject e("OTHER");
    for (TProject* p : {d.p.get(), e.p.get()}) {
        p->DoseOutdated();
        ASSERT_TRUE(p->SaveToFile());
    }
    auto f = Open(*d.p);
    auto* note = Find<QLabel>(f.get(), "lbOutdated");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    const auto said = [&] { return note->text().replace('\n', ' ').toStdString(); };
    EXPECT_EQ(said(), OutdatedDoseWarning());
    f->ChooseProject = [&](std::string& file) {
        file = (e.dir / "OTHER.vpj").string();
        return true;
    };
    Find<QPushButton>(f.get(), "btVOREN")->click();
    ASSERT_EQ(f->Model().stExt, "OTHER");
    EXPECT_EQ(said(), OutdatedDoseWarning() + " " + OutdatedDoseWarning("the external project OTHER"));
    f->Model().Views.GoToVoxel(f->Model().CT()->SizeX / 2, f->Model().CT()->SizeY / 2, 3);
    f->Refresh();
    // The side bar makes room for the lines: every control keeps its height.
    auto* cal = Find<QGroupBox>(f.get(), "gbCalibration");
    QWidget* side = Find<QScrollArea>(f.get(), "PanelMenu")->widget();
    EXPECT_TRUE(vtest::WaitUntil([&] {
        return side->height() >= side->minimumSizeHint().height() && cal->height() >= cal->sizeHint().height();
    })) << cal->height() << " " << cal->sizeHint().height();
    const QImage composed = Compose(*f);
    EXPECT_GE(cal->height(), cal->sizeHint().height());
    SaveShot(composed, "doseeval-outdated");
    // A project whose dose is valid: no word of it.
    d.p->InvalidDose = 0;
    ASSERT_TRUE(d.p->SaveToFile());
    ASSERT_FALSE(d.p->DoseIsOutdated());
    ASSERT_TRUE(f->RefreshAnalysis());
    f->Refresh();
    EXPECT_FALSE(note->isVisible());
}

// A TPS dose in Gy beside a Monte Carlo dose converted without a calibration:
// the external dose's read-outs say Gy, the Monte Carlo dose's and the
// difference's say "Gy (not calibrated)", the profiles' shared axis says which
// dose is not calibrated.
TEST_F(DoseEvalForm, ShotDoseEvaluationTPSDoseInGy) {
    DoseProject d("WATER"); // no calibration file
    auto f = Open(*d.p);
    f->Model().edMU = "100";
    f->Model().edFractions = "1";
    f->ChooseDicom = [](std::string& file) {
        file = "rtdose.dcm";
        return true;
    };
    f->ImportDicom = [&](const TCTVolume&, const std::string&, std::string* units, std::string*) {
        *units = "GY";
        auto e = CopyDose(*f->Model().Dose());
        const double k = 2.0 / e->fMax; // 2 Gy at the maximum
        for (int64_t i = 0; i < e->VoxelCount(); ++i) e->dose()[i] *= k;
        e->SetMaxMin();
        return e;
    };
    Find<QPushButton>(f.get(), "btTPS")->click();
    Ui.Messages.clear();
    ASSERT_TRUE(f->Model().Ext());
    Find<QComboBox>(f.get(), "cbCurves")->setCurrentIndex(2); // the depth profile
    f->Model().Views.GoToVoxel(NX / 2, NY / 2, 3);
    f->Refresh();
    EXPECT_EQ(Find<QLabel>(f.get(), "stUnits1")->text().toStdString(), kGyNotCalibrated); // Monte Carlo
    EXPECT_EQ(Find<QLabel>(f.get(), "stUnits2")->text().toStdString(), kGyNotCalibrated); // its uncertainty
    EXPECT_EQ(Find<QLabel>(f.get(), "stUnits3")->text(), "Gy");                          // External
    for (const char* n : {"stUnits4", "stUnits5", "stUnits6"})                             // differences
        EXPECT_EQ(Find<QLabel>(f.get(), n)->text().toStdString(), kGyNotCalibrated) << n;
    EXPECT_FALSE(Find<QLineEdit>(f.get(), "edeDose")->text().isEmpty());
    auto& view = f->SlicePanel(0)->View();
    view.BuildOverlayText();
    bool ext = false;
    for (const std::string& l : view.OvLines)
        if (l.rfind(" External dose:", 0) == 0) {
            ext = true;
            EXPECT_NE(l.find(" Gy ("), std::string::npos) << l;
            EXPECT_EQ(l.find("not calibrated"), std::string::npos) << l;
        }
    EXPECT_TRUE(ext);
    EXPECT_EQ(f->CurvePanel()->Model().Axes.Left.Title, "Dose [Gy (Monte Carlo not calibrated)]");
    SaveShot(Compose(*f), "doseeval-tps-gy");
}

TEST_F(DoseEvalForm, ShotToolsAfterExportsShiftDenoisingAndAnalysis) {
    DoseProject d("WATER");
    auto f = Open(*d.p);
    vtest::TempDir out;
    std::string title, proposed, folder;
    int chosenFilter = 0;
    std::string chosenName;
    f->ChooseSaveFile = [&](const std::string& t, const std::string&, const std::string& dir, std::string& file,
                            int& filter) {
        title = t;
        proposed = file;
        folder = dir;
        file = (out / chosenName).string();
        filter = chosenFilter;
        return true;
    };
    // The axial plane of the MC dose at y = 0.
    f->Model().Views.SelectChild(0, true);
    f->Refresh();
    ASSERT_TRUE(f->Action("ActSaveDose")->isEnabled());
    EXPECT_FALSE(f->Action("ActSaveeDose")->isEnabled());
    EXPECT_FALSE(f->Action("ActSaveProf")->isEnabled());
    chosenName = "plane.opg";
    f->Action("ActSaveDose")->trigger();
    EXPECT_EQ(title, "Save the MC dose plane as a text file");
    EXPECT_EQ(proposed, "axial-dose-plane-(0)-MC");
    EXPECT_EQ(folder, d.p->Path);
    ASSERT_TRUE(fs::exists(out / "plane.opg"));
    ASSERT_FALSE(Ui.Messages.empty());
    EXPECT_EQ(Ui.Messages.back().Text, "The MC dose plane was saved in the file: " + (out / "plane.opg").string());
    chosenName = "slice";
    chosenFilter = 1;
    f->Action("Actsds")->trigger();
    EXPECT_TRUE(fs::exists(out / "slice.dat"));
    chosenFilter = 0;

    // A DICOM external dose: the project's own dose, shifted by the alignment back.
    ImportOwnDoseAsDicom(*f);
    ASSERT_TRUE(f->Model().ExtUnshifted());
    auto* cbCurves = Find<QComboBox>(f.get(), "cbCurves");
    cbCurves->setCurrentIndex(0); // the x profile
    auto* udsx = Find<QSpinBox>(f.get(), "udsx");
    auto* udsy = Find<QSpinBox>(f.get(), "udsy");
    EXPECT_TRUE(udsx->isEnabled());
    EXPECT_FALSE(udsy->isEnabled());
    udsx->setValue(2);
    EXPECT_EQ(Find<QLineEdit>(f.get(), "editsx")->text(), "0.50");
    EXPECT_EQ(f->Model().Shifts[0], 2);
    Find<QPushButton>(f.get(), "btShift")->click();
    bool moved = false;
    for (int64_t i = 0; i < f->Model().Ext()->VoxelCount(); ++i)
        moved |= f->Model().Ext()->dose()[i] != f->Model().ExtUnshifted()->dose()[i];
    EXPECT_TRUE(moved);

    // The profiles of the x axis.
    ASSERT_TRUE(f->Action("ActSaveProf")->isEnabled());
    chosenName = "profiles.txt";
    f->Action("ActSaveProf")->trigger();
    EXPECT_EQ(title, "Select the text file to save the dose profiles");
    const std::string prof = vtest::readFile(out / "profiles.txt");
    EXPECT_NE(prof.find("Monte Carlo Dose"), std::string::npos);
    EXPECT_NE(prof.find("External Dose"), std::string::npos);
    chosenName = "hu.txt";
    f->Action("SaveHUprofileastext1")->trigger();
    EXPECT_NE(vtest::readFile(out / "hu.txt").find("HU profile [HU]"), std::string::npos);

    // Denoising straight through.
    f->RunDenoising = [](const std::string&, const std::function<bool()>& work) { return work(); };
    auto* lbnsmth = Find<QLabel>(f.get(), "lbnsmth");
    EXPECT_EQ(lbnsmth->text(), "(0)");
    ASSERT_TRUE(f->Action("ActDenoise")->isEnabled());
    Find<QPushButton>(f.get(), "btDenoise")->click();
    EXPECT_EQ(lbnsmth->text(), "(1)");

    // The difference analysis.
    auto* results = Find<QGroupBox>(f.get(), "cpResults");
    EXPECT_FALSE(results->isEnabled());
    EXPECT_EQ(Find<QLabel>(f.get(), "stThr")->text(), "50 %");
    Find<QSpinBox>(f.get(), "udThr")->setValue(20);
    EXPECT_EQ(Find<QLabel>(f.get(), "stThr")->text(), "20 %");
    Find<QPushButton>(f.get(), "btSysDif")->click();
    EXPECT_TRUE(results->isEnabled());
    EXPECT_EQ(Find<QLabel>(f.get(), "stRegion")->text(), "Whole dose distribution");
    EXPECT_FALSE(Find<QLineEdit>(f.get(), "edVoxels")->text().isEmpty());
    EXPECT_EQ(f->SysDif().edVoxels, Find<QLineEdit>(f.get(), "edVoxels")->text().toStdString());
    auto* side = Find<QScrollArea>(f.get(), "PanelMenu");
    vtest::Shot(side->widget(), "doseeval-sidebar-tools");
}

// Every figure of the side bar belongs to the doses shown: another external
// dose empties the difference analysis' results, and a project without a
// dose opened after one with a dose shows no value of it in the dose
// inspection (nor its position). Written as a picture too.
TEST_F(DoseEvalForm, ShotNoFigureOfTheDosesShownBeforeStays) {
    DoseProject d("WATER"), e("OTHER"), none("NODOSE");
    fs::remove(none.dir / "NODOSE-dose.f0");
    const TProject* current = d.p.get();
    auto f = std::make_unique<TFormDose3D>([&]() -> const TProject& { return *current; });
    f->resize(1300, 820);
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get(), 60000));
    ASSERT_TRUE(f->RefreshAnalysis());
    f->ChooseProject = [&](std::string& file) {
        file = e.p->Filename;
        return true;
    };
    Find<QPushButton>(f.get(), "btVOREN")->click();
    ASSERT_TRUE(f->Model().Ext());
    Find<QLineEdit>(f.get(), "edSag")->setText("0");
    Find<QLineEdit>(f.get(), "edAx")->setText("1");
    Find<QLineEdit>(f.get(), "edCor")->setText("4");
    f->Action("ActInspect")->trigger();
    const char* readOuts[] = {"edSag", "edAx", "edCor", "edDose", "edDoseSig", "edeDose", "edDosDif"};
    for (const char* n : readOuts) ASSERT_FALSE(Find<QLineEdit>(f.get(), n)->text().isEmpty()) << n;
    auto* results = Find<QGroupBox>(f.get(), "cpResults");
    Find<QPushButton>(f.get(), "btSysDif")->click();
    ASSERT_TRUE(results->isVisibleTo(f.get()));
    ASSERT_FALSE(Find<QLineEdit>(f.get(), "edVoxels")->text().isEmpty());

    // Another external dose: the analysis of the one before is gone.
    ImportOwnDoseAsDicom(*f);
    ASSERT_EQ(f->Model().DoseOrigin, doTPS);
    EXPECT_FALSE(results->isVisibleTo(f.get()));
    EXPECT_EQ(Find<QLineEdit>(f.get(), "edVoxels")->text().toStdString(), "");
    EXPECT_EQ(f->SysDif().edVoxels, "");

    // A project without a dose: no read-out of the doses before.
    current = none.p.get();
    ASSERT_TRUE(f->RefreshAnalysis());
    ASSERT_FALSE(f->Model().flgDose);
    for (const char* n : readOuts) EXPECT_EQ(Find<QLineEdit>(f.get(), n)->text().toStdString(), "") << n;
    if (auto* side = f->findChild<QScrollArea*>("PanelMenu")) {
        QWidget* inspect = Find<QGroupBox>(f.get(), "cpInspect");
        side->verticalScrollBar()->setValue(inspect->mapTo(side->widget(), QPoint(0, 0)).y() - 20);
    }
    SaveShot(Compose(*f), "doseeval-project-without-dose");
}

// The side bar's captions, buttons and read-outs can be read at the default
// size and maximised on a 1920 x 1080 screen; the external dose's name
// ("stExt") shows its whole text in its hint.
// In the states a user sees: the dose alone, the dose in Gy without a
// calibration ("Gy (not calibrated)"), and a comparison with an external dose
// in difference mode.
TEST_F(DoseEvalForm, NoTextIsCutAtTheDefaultSizeOrMaximised) {
    DoseProject d("WATER");
    DoseProject e("OTHER");
    auto f = Open(*d.p);
    f->ChooseProject = [&](std::string& file) {
        file = (e.dir / "OTHER.vpj").string();
        return true;
    };
    const auto check = [&](const char* state) {
        for (QSize size : {QSize(1300, 820), QSize(1920, 1080)}) {
            f->resize(size);
            ASSERT_TRUE(vtest::WaitUntil([&] { return f->size() == size; }));
            auto* side = f->findChild<QScrollArea*>("PanelMenu");
            ASSERT_NE(side, nullptr);
            // Every group of the side bar, from its top to its bottom.
            for (int y : {0, side->widget()->height()}) {
                side->ensureVisible(0, y);
                for (const std::string& c : vtest::ClippedTexts(f.get(), {{"stExt"}}))
                    ADD_FAILURE() << state << ", " << size.width() << "x" << size.height() << ": " << c;
            }
        }
    };
    check("dose");
    f->Model().edMU = "100";
    f->Model().edFractions = "1";
    Find<QPushButton>(f.get(), "btGy")->click();
    ASSERT_EQ(Find<QLabel>(f.get(), "stUnits1")->text().toStdString(), kGyNotCalibrated);
    f->Model().Views.GoToVoxel(NX / 2, NY / 2, 3);
    f->Refresh();
    check("Gy (not calibrated)");
    f->resize(1300, 820);
    ASSERT_TRUE(vtest::WaitUntil([&] { return f->size() == QSize(1300, 820); }));
    f->findChild<QScrollArea*>("PanelMenu")->ensureVisible(0, Find<QWidget>(f.get(), "cpInspect")->y() + 200);
    // The dose scale's labels and unit fit the bar.
    f->Model().ShowDoseScale(true);
    f->Refresh();
    auto* scale = Find<views::TColorControl>(f.get(), "doseScale");
    ASSERT_TRUE(scale->isVisible());
    EXPECT_EQ(scale->Model().sUnits, kGyNotCalibrated);
    EXPECT_LE(scale->NeededWidth(), scale->width());
    SaveShot(Compose(*f), "doseeval-uncalibrated");
    Find<QPushButton>(f.get(), "btVOREN")->click();
    ASSERT_TRUE(f->Model().Ext());
    Find<QRadioButton>(f.get(), "rbSubs")->click();
    f->Model().Views.GoToVoxel(8, 15, 3);
    f->Refresh();
    check("comparison");
    Ui.Messages.clear();
}
