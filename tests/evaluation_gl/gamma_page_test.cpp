// The "Gamma" and "Gamma Exp." pages of the Dose Evaluation window for real:
// the defaults, "Apply" and its enabling, the per-structure grid, the PDF
// report, the self-test and the point-list gamma.
#include "evaluation/ui/FormDose3D.h"
#include "evaluation/ui/GammaPage.h"

#include "dose/CTVolume.h"
#include "dose/DoseReport.h"
#include "dose/DoseShift.h"
#include "dose/StrucVolume.h"
#include "model/ColorLUT.h"
#include "model/Format.h"
#include "model/Messages.h"
#include "model/Project.h"
#include "support/clipped.h"
#include "support/runtool.h"
#include "support/shots.h"
#include "support/slicescene.h"
#include "support/testsupport.h"
#include "support/uitest.h"
#include "views/ui/ViewPanels.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QHeaderView>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace voren;
using namespace voren::evaluation;
namespace fs = std::filesystem;

namespace {

constexpr int NX = 30, NY = 30, NZ = 20;

double BeamDose(int i, int j, int k) {
    const double x = i - 14.5, y = j - 14.5;
    const double r2 = x * x + y * y;
    return (r2 < 36 ? 1.0 : 0.05) * std::exp(-0.03 * k) * 1e-15;
}

// The beam dose on the grid of `ct` as a DICOM dose would bring it, `shift`
// voxels along x.
std::unique_ptr<TDosVolume> BeamDoseOn(const TCTVolume& ct, int shift) {
    auto e = std::make_unique<TDosVolume>("", "rtdose", ct.GetBounds(), ct.SizeX, ct.SizeY, ct.SizeZ, kodRaw);
    for (int k = 0; k < ct.SizeZ; ++k)
        for (int j = 0; j < ct.SizeY; ++j)
            for (int i = 0; i < ct.SizeX; ++i) e->SetValueAtVoxel(i, j, k, BeamDose(i, j, k));
    if (shift != 0) parallel_shvox(*e, 0, shift);
    e->SetMaxMin();
    return e;
}

// A water phantom with a beam dose and, when asked, the structures CTV
// (ROI type CTV, the beam's core) and PTV (the beam), as in a plan.
struct GammaProject {
    vtest::TempDir dir;
    std::unique_ptr<TProject> p;
    // `types`: the structures' ROI types (their IDs "CTV" and "PTV" by default).
    GammaProject(const std::string& id, bool structures, double leftScale = 1.0,
                 std::array<const char*, 2> types = {"CTV", "PTV"}) {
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
        std::vector<double> dose, u;
        for (int k = 0; k < NZ; ++k)
            for (int j = 0; j < NY; ++j)
                for (int i = 0; i < NX; ++i) {
                    dose.push_back(BeamDose(i, j, k) * (i < 15 ? leftScale : 1.0));
                    u.push_back(0.02 * dose.back());
                }
        const DoseReportGrid g{NX, NY, NZ, -15, -15, 0, 1, 1, 1};
        EXPECT_TRUE(WriteTallyReport(dir / (id + "-dose.f0"), g, dose, u, 100000));
        p->ChangeStatus(Segments::s3, StatusCalculated, false); // the project's dose
        EXPECT_TRUE(p->SaveToFile());
        if (!structures) return;
        TCTVolume ct(p->Path, id, {-15, 15, -15, 15, 0, double(NZ)}, NX, NY, NZ, lbCT, 1000,
                     TCTVolume::Margin::None);
        TStrucVolume sv(ct, p->Path, id);
        for (int k = 2; k < NZ - 2; ++k)
            for (int j = 0; j < NY; ++j)
                for (int i = 0; i < NX; ++i) {
                    const double x = i - 14.5, y = j - 14.5;
                    if (x * x + y * y < 9) sv.SetStrucValueAtVoxel(i, j, k, 0, true);
                    if (x * x + y * y < 25) sv.SetStrucValueAtVoxel(i, j, k, 1, true);
                }
        sv.StrCount = 2;
        const char* ids[] = {"CTV", "PTV"};
        for (int s = 0; s < 2; ++s) {
            auto& it = sv.StrList[size_t(s)];
            it.ID = it.Name = ids[s];
            it.ROIType = types[size_t(s)];
            it.IsActive = true;
            it.ColorR = s ? 230 : 40;
            it.ColorG = s ? 60 : 200;
            it.ColorB = s ? 50 : 90;
        }
        sv.SaveToFile();
    }
};

class GammaPageTest : public vtest::UiFixture {
protected:
    void SetUp() override {
        const fs::path pf = fs::path(VOREN_FIXTURES_DIR) / "programfolder";
        vtest::LoadSceneTables(pf);
        if (!YellowLUT) LoadYellowLUT(pf);
    }
    std::unique_ptr<TFormDose3D> Open(const TProject& p) {
        auto f = std::make_unique<TFormDose3D>([&p]() -> const TProject& { return p; });
        f->resize(1300, 900);
        f->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(f.get(), 60000));
        EXPECT_TRUE(f->RefreshAnalysis());
        QCoreApplication::processEvents();
        return f;
    }
    void LoadExternal(TFormDose3D& f, const TProject& e) {
        f.ChooseProject = [&e](std::string& file) {
            file = e.Filename;
            return true;
        };
        Find<QPushButton>(&f, "btVOREN")->click();
        ASSERT_TRUE(f.Model().Ext());
    }
    template <class T>
    static T* Find(QWidget* w, const char* name) {
        T* c = w->findChild<T*>(name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
};

TEST_F(GammaPageTest, DefaultsAndApplyEnabledOnlyAfterAChange) {
    GammaProject d("WATER", false);
    GammaProject e("OTHER", false, 0.9);
    auto f = Open(*d.p);
    EXPECT_EQ(Find<QLineEdit>(f.get(), "edGDose")->text(), "3.0");
    EXPECT_EQ(Find<QLineEdit>(f.get(), "edDTA")->text(), "0.3");
    EXPECT_EQ(Find<QLineEdit>(f.get(), "edg1dose")->text(), "3.0");
    EXPECT_EQ(Find<QLineEdit>(f.get(), "edg1dta")->text(), "0.3");
    EXPECT_EQ(Find<QSpinBox>(f.get(), "seGUnc")->value(), 70);
    EXPECT_EQ(Find<QSpinBox>(f.get(), "seDosTh")->value(), 1);
    EXPECT_EQ(Find<QSpinBox>(f.get(), "seEDosTh")->value(), 0);
    EXPECT_TRUE(Find<QRadioButton>(f.get(), "rgrefMC")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>(f.get(), "cbgLocal")->isChecked());
    EXPECT_EQ(Find<QLineEdit>(f.get(), "edPPassed")->text(), ""); // no gamma yet
    auto* apply = Find<QPushButton>(f.get(), "btRestr");
    auto* report = Find<QPushButton>(f.get(), "btReport");
    EXPECT_FALSE(apply->isEnabled()); // no external dose
    EXPECT_FALSE(report->isEnabled());
    EXPECT_FALSE(Find<QSpinBox>(f.get(), "seGUnc")->isEnabled());
    EXPECT_FALSE(Find<QGroupBox>(f.get(), "cpExtended")->isEnabled()); // no structures

    LoadExternal(*f, *e.p);
    EXPECT_EQ(Find<QLineEdit>(f.get(), "edPPassed")->text(), ""); // still none
    EXPECT_TRUE(apply->isEnabled());
    apply->click();
    const auto& r = f->GammaPage()->Model().GResults;
    ASSERT_GT(r.ganalyzed, 0);
    EXPECT_LT(r.gpass, r.ganalyzed);
    EXPECT_EQ(f->Model().DoseCompMode, views::dcmGamma);
    EXPECT_TRUE(Find<QRadioButton>(f.get(), "rbGamma")->isChecked());
    EXPECT_EQ(Find<QLineEdit>(f.get(), "edPPassed")->text().toStdString(),
              Format("%2.2f", {100.0 * r.gpass / r.ganalyzed}));
    EXPECT_EQ(Find<QLabel>(f.get(), "stGammaStr")->text(), "Whole CT volume");
    EXPECT_EQ(Find<QLabel>(f.get(), "stgLocal")->text(), "(Global)");
    EXPECT_TRUE(Find<QGroupBox>(f.get(), "cpExtended")->isEnabled()); // the pass rate shows
    EXPECT_FALSE(Find<QTableWidget>(f.get(), "sgResults")->isVisible()); // no structure rows
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_TRUE(report->isEnabled());
    // Each setting enables "Apply" again.
    Find<QSpinBox>(f.get(), "seGUnc")->setValue(50);
    EXPECT_TRUE(apply->isEnabled());
    apply->click();
    EXPECT_DOUBLE_EQ(f->GammaPage()->Model().GUncThr, 0.5);
    EXPECT_FALSE(apply->isEnabled());
    QTest::mouseClick(Find<QCheckBox>(f.get(), "cbgLocal"), Qt::LeftButton);
    EXPECT_TRUE(apply->isEnabled());
    apply->click();
    EXPECT_EQ(Find<QLabel>(f.get(), "stgLocal")->text(), "(Local)");
    QTest::mouseClick(Find<QRadioButton>(f.get(), "rgrefExt"), Qt::LeftButton);
    EXPECT_FALSE(f->GammaPage()->Model().GRefMC);
    EXPECT_TRUE(apply->isEnabled());
    apply->click();
    // A criterion that is not a number: red, and "Apply" stays off.
    auto* dose = Find<QLineEdit>(f.get(), "edGDose");
    dose->selectAll();
    QTest::keyClicks(dose, "3,x");
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_EQ(dose->palette().color(QPalette::Text), QColor(Qt::red));
    dose->selectAll();
    QTest::keyClicks(dose, "2.5");
    EXPECT_TRUE(apply->isEnabled());
    apply->click();
    EXPECT_DOUBLE_EQ(f->GammaPage()->Model().GDos, 2.5);
    // A refresh puts the defaults back, the reference included.
    ASSERT_TRUE(f->RefreshAnalysis());
    EXPECT_TRUE(Find<QRadioButton>(f.get(), "rgrefMC")->isChecked());
    EXPECT_TRUE(f->GammaPage()->Model().GRefMC);
    EXPECT_EQ(Find<QLineEdit>(f.get(), "edGDose")->text(), "3.0");
}

// Structures none of whose ROI types the table takes leave it empty: the
// page says why, as the report does; a table with rows says nothing.
TEST_F(GammaPageTest, AnEmptyTableSaysWhichRoiTypesItTakes) {
    for (bool typed : {false, true}) {
        SCOPED_TRACE(typed ? "a PTV" : "untyped");
        GammaProject d("WATER", true, 1.0, {"", typed ? "PTV" : "CONTROL"});
        GammaProject e("OTHER", false, 0.95);
        auto f = Open(*d.p);
        LoadExternal(*f, *e.p);
        auto* note = Find<QLabel>(f.get(), "stResultsNote");
        EXPECT_FALSE(note->isVisible()); // before the analysis
        Find<QPushButton>(f.get(), "btRestr")->click();
        auto* grid = Find<QTableWidget>(f.get(), "sgResults");
        EXPECT_EQ(grid->rowCount(), typed ? 1 : 0);
        auto* side = f->findChild<QScrollArea*>("PanelMenu");
        ASSERT_NE(side, nullptr);
        side->ensureWidgetVisible(grid);
        EXPECT_EQ(note->isVisible(), !typed);
        if (!typed) {
            EXPECT_EQ(note->text().toStdString(), EmptyTableNote);
            side->ensureWidgetVisible(note);
            for (const std::string& c : vtest::ClippedTexts(note)) ADD_FAILURE() << c;
            vtest::Shot(Find<QGroupBox>(f.get(), "cpExtended"), "doseeval-gamma-untyped-rois");
        }
        // Another external dose forgets the rows and the note.
        LoadExternal(*f, *e.p);
        f->Refresh();
        EXPECT_FALSE(note->isVisible());
    }
}

TEST_F(GammaPageTest, OnlyThePTVGetsARowAndTheMaskGoesOut) {
    GammaProject d("WATER", true);
    GammaProject e("OTHER", false, 0.95);
    auto f = Open(*d.p);
    LoadExternal(*f, *e.p);
    std::vector<int64_t> masks;
    auto sub = MessageManager::Default().Subscribe([&](const VORENMessage& m) {
        if (m.MsgCode == msg::StructuresChanged) masks.push_back(m.ddParam);
    });
    Find<QPushButton>(f.get(), "btRestr")->click();
    ASSERT_EQ(masks.size(), 1u);
    EXPECT_EQ(masks[0], 2); // PTV only
    auto* grid = Find<QTableWidget>(f.get(), "sgResults");
    ASSERT_EQ(grid->rowCount(), 1);
    EXPECT_EQ(grid->item(0, 0)->text(), "PTV");
    const auto& g = f->GammaPage()->Model().GResults;
    ASSERT_GT(g.analyzed[1], 0);
    EXPECT_EQ(grid->item(0, 2)->text().toStdString(), Format("%2.2f", {100.0 * g.passed[1] / g.analyzed[1]}));
    const double pa = grid->item(0, 1)->text().toDouble();
    EXPECT_GT(pa, 80);
    EXPECT_LT(pa, 100);
    EXPECT_EQ(grid->horizontalHeaderItem(1)->text(), "PA [%]");
    EXPECT_FALSE(f->Model().Structures()->StrList[0].IsActive);
    // Region PTV: the pass rate of the PTV alone.
    f->Model().SetRegionItem(2);
    f->Refresh();
    Find<QPushButton>(f.get(), "btRestr")->click();
    EXPECT_EQ(Find<QLabel>(f.get(), "stGammaStr")->text(), "PTV");
    EXPECT_EQ(g.ganalyzed, g.analyzed[1]);

    // The report: "<folder>/<Id>-dose_report.pdf", and the mask again.
    masks.clear();
    Ui.Messages.clear();
    Find<QPushButton>(f.get(), "btReport")->click();
    const fs::path pdf = d.dir / "WATER-dose_report.pdf";
    ASSERT_TRUE(fs::exists(pdf));
    // The user is told where the file went.
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Kind, MessageKind::Information);
    EXPECT_EQ(Ui.Messages[0].Text, "The report has been saved in the file: " + pdf.string());
    EXPECT_EQ(vtest::readFile(pdf).substr(0, 5), "%PDF-");
    ASSERT_EQ(masks.size(), 1u);
    EXPECT_EQ(masks[0], 2);
    DoseReportData data = f->GammaPage()->Model().ReportData(d.p->Path, d.p->Id);
    EXPECT_EQ(data.report_name, pdf.string());
    EXPECT_EQ(data.doseunits, "eV/g per history");
    EXPECT_EQ(data.exprojname, "OTHER");
    EXPECT_EQ(data.greg, 1);
    EXPECT_TRUE(data.IsVoren);
    // The pass rate from the report's own counts (the left half fails).
    EXPECT_EQ(data.gtotal, g.ganalyzed);
    EXPECT_EQ(data.gpass, g.gpass);
    ASSERT_GT(data.gpass, 0);
    ASSERT_LT(data.gpass, data.gtotal);
    ASSERT_TRUE(data.grate);
    EXPECT_DOUBLE_EQ(*data.grate, 100.0 * data.gpass / data.gtotal);
}

namespace {

// The report's text as pdftotext reads it; empty without the tool.
std::string ReportText(const fs::path& pdf) {
    const fs::path tool = "/usr/bin/pdftotext";
    if (!fs::exists(tool)) return {};
    const vtest::ToolResult r = vtest::RunTool(tool.string(), {pdf.string(), "-"}, pdf.parent_path());
    return r.exitCode == 0 ? r.output : std::string();
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

} // namespace

// Project A with project B (with its uncertainty) as external dose, gamma,
// report; then project C with a DICOM RT Dose, gamma, report: C's report
// names C and the DICOM file, and prints no uncertainty of an external dose
// (a DICOM dose has none; B's must not be left over).
TEST_F(GammaPageTest, AReportAfterASequenceOfLoadsNamesOnlyItsOwnDoses) {
    if (!fs::exists("/usr/bin/pdftotext")) GTEST_SKIP() << "poppler-utils are not installed";
    GammaProject a("A", false), b("B", false, 0.95), c("C", false);
    const TProject* current = a.p.get();
    auto f = std::make_unique<TFormDose3D>([&]() -> const TProject& { return *current; });
    f->resize(1300, 900);
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get(), 60000));
    ASSERT_TRUE(f->RefreshAnalysis());
    const char* uncertainty = "Average dose standard uncertainty";

    LoadExternal(*f, *b.p);
    Find<QPushButton>(f.get(), "btRestr")->click();
    ASSERT_TRUE(Find<QPushButton>(f.get(), "btReport")->isEnabled());
    Find<QPushButton>(f.get(), "btReport")->click();
    const std::string first = ReportText(a.dir / "A-dose_report.pdf");
    ASSERT_NE(first.find("Reference project ID: A"), std::string::npos) << first;
    ASSERT_NE(first.find("External project ID or file: B"), std::string::npos) << first;
    ASSERT_EQ(Count(first, uncertainty), 2u) << first; // A's and B's

    current = c.p.get();
    ASSERT_TRUE(f->RefreshAnalysis());
    f->ChooseDicom = [](std::string& file) {
        file = "/some/where/rtdose.dcm";
        return true;
    };
    f->ImportDicom = [](const TCTVolume& ct, const std::string&, std::string* units, std::string*) {
        auto d = std::make_unique<TDosVolume>("", "rtdose", ct.GetBounds(), ct.SizeX, ct.SizeY, ct.SizeZ, kodRaw);
        for (int k = 0; k < ct.SizeZ; ++k)
            for (int j = 0; j < ct.SizeY; ++j)
                for (int i = 0; i < ct.SizeX; ++i) d->SetValueAtVoxel(i, j, k, 0.97 * BeamDose(i, j, k));
        d->SetMaxMin();
        if (units) *units = "RELATIVE";
        return d;
    };
    Find<QPushButton>(f.get(), "btTPS")->click();
    ASSERT_TRUE(f->Model().Ext());
    ASSERT_TRUE(Find<QPushButton>(f.get(), "btRestr")->isEnabled());
    Find<QPushButton>(f.get(), "btRestr")->click();
    ASSERT_TRUE(Find<QPushButton>(f.get(), "btReport")->isEnabled());
    Find<QPushButton>(f.get(), "btReport")->click();
    const std::string second = ReportText(c.dir / "C-dose_report.pdf");
    EXPECT_NE(second.find("Reference project ID: C"), std::string::npos) << second;
    EXPECT_NE(second.find("External project ID or file: rtdose.dcm"), std::string::npos) << second;
    EXPECT_EQ(Count(second, uncertainty), 1u) << second; // C's only
    // C's own figure: 2 % (two standard deviations) of every voxel, printed as one standard deviation.
    EXPECT_NE(second.find("uncertainty (1\u03c3, %): 1.00"), std::string::npos) << second;
    Ui.Messages.clear(); // the undetermined units of the DICOM dose
}

TEST_F(GammaPageTest, SelfTestMarksTheWindowUntilTheNextRefresh) {
    GammaProject d("WATER", false);
    GammaProject e("OTHER", false);
    auto f = Open(*d.p);
    LoadExternal(*f, *e.p);
    const std::string text = f->GammaPage()->Model().TestGamma(7);
    f->Refresh();
    EXPECT_EQ(text.rfind("mean: 100.0   sd: ", 0), 0u) << text;
    ASSERT_FALSE(Ui.Messages.empty());
    EXPECT_EQ(Ui.Messages.back().Text, text);
    EXPECT_TRUE(f->Model().TestData);
    EXPECT_EQ(f->Model().DoseCompMode, views::dcmGamma);
    EXPECT_NEAR(f->Model().Ext()->fMax, 104, 1e-12);
    EXPECT_FALSE(Find<QPushButton>(f.get(), "btReport")->isEnabled());
    EXPECT_FALSE(f->Model().CanSavePlane(false)); // no export of synthetic doses
    EXPECT_FALSE(f->Model().CanSaveProfiles());
    ASSERT_TRUE(f->RefreshAnalysis());
    EXPECT_FALSE(f->Model().TestData);
    EXPECT_TRUE(f->Model().CanSavePlane(false));
    EXPECT_LT(f->Model().Dose()->fMax, 1e-10);
}

TEST_F(GammaPageTest, PointListGammaFromAFile) {
    GammaProject d("WATER", false);
    auto f = Open(*d.p);
    vtest::TempDir tmp;
    const fs::path points = tmp / "points.txt";
    fs::copy_file(fs::path(VOREN_FIXTURES_DIR) / "gamma" / "points.txt", points);
    auto* page = f->GammaPage();
    page->ChoosePointFile = [&](std::string& file) {
        file = points.string();
        return true;
    };
    EXPECT_FALSE(Find<QPushButton>(f.get(), "btgsave")->isEnabled());
    ASSERT_TRUE(Find<QPushButton>(f.get(), "btG1Apply")->isEnabled());
    Find<QPushButton>(f.get(), "btG1Apply")->click();
    auto* grid = Find<QTableWidget>(f.get(), "sgg1");
    for (int c = 0; c < grid->columnCount(); ++c)
        EXPECT_GE(grid->columnWidth(c), grid->horizontalHeader()->sectionSizeHint(c)) << "a whole header caption";
    ASSERT_EQ(grid->rowCount(), 3);
    EXPECT_EQ(grid->item(0, 0)->text(), "1");
    EXPECT_EQ(grid->item(0, 2)->text(), "Passed");
    EXPECT_EQ(grid->item(1, 2)->text(), "Failed");
    EXPECT_EQ(grid->item(2, 2)->text(), "Passed");
    EXPECT_EQ(Find<QLineEdit>(f.get(), "edg1")->text(), "66.67");
    // Failed rows red, passed rows green.
    grid->show();
    const QImage img = grid->viewport()->grab().toImage();
    const QRect r1 = grid->visualItemRect(grid->item(1, 0));
    const QRect r0 = grid->visualItemRect(grid->item(0, 0));
    EXPECT_EQ(img.pixelColor(r1.left() + 3, r1.center().y()), QColor(Qt::red));
    EXPECT_EQ(img.pixelColor(r0.left() + 3, r0.center().y()), QColor(Qt::green));
    ASSERT_TRUE(Find<QPushButton>(f.get(), "btgsave")->isEnabled());
    Find<QPushButton>(f.get(), "btgsave")->click();
    EXPECT_TRUE(fs::exists(tmp / "points-gamma.dat"));
    // "External" needs an external dose.
    Find<QRadioButton>(f.get(), "rgg1Ext")->click();
    EXPECT_FALSE(Find<QPushButton>(f.get(), "btG1Apply")->isEnabled());
}

// The form with its OpenGL panels painted in.
QImage Compose(TFormDose3D& f) {
    QCoreApplication::processEvents();
    QImage img = f.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QPainter p(&img);
    for (int i = 0; i < 3; ++i) {
        auto* s = f.SlicePanel(i);
        if (!s->isVisible()) continue;
        p.drawImage(s->mapTo(&f, QPoint(0, 0)), s->grabFramebuffer().convertToFormat(QImage::Format_RGB888));
    }
    return img;
}

// The picture of the form with the side bar scrolled down to the gamma results.
void SaveGammaShot(TFormDose3D& f, const char* name) {
    if (auto* side = f.findChild<QScrollArea*>("PanelMenu")) {
        QWidget* target = f.GammaPage()->GammaBox();
        side->verticalScrollBar()->setValue(target->mapTo(side->widget(), QPoint(0, 0)).y() + 200);
        side->horizontalScrollBar()->setValue(0);
    }
    const QImage img = Compose(f);
    fs::path out = vtest::ShotsDir();
    if (const char* s = std::getenv("VOREN_SCREENSHOTS"); s && *s) out = s;
    fs::create_directories(out);
    EXPECT_TRUE(img.save(QString::fromStdString((out / name).string())));
}

// Gamma mode against a shifted copy of the project's dose (the project of
// VOREN_SHOT_PROJECT when set): pass rate, structure grid and DVHs.
TEST_F(GammaPageTest, ShotGammaAnalysis) {
    GammaProject d("WATER", true);
    std::unique_ptr<TProject> other;
    const TProject* shown = d.p.get();
    if (const char* pj = std::getenv("VOREN_SHOT_PROJECT"); pj && *pj) {
        other = std::make_unique<TProject>("", "", "", 7, 2);
        ASSERT_TRUE(other->LoadFromFile(pj));
        shown = other.get();
    }
    auto f = Open(*shown);
    LoadExternal(*f, *shown);
    // The copy moved by 3 quarter voxels along x and 2 along z.
    auto* ext = const_cast<TDosVolume*>(f->Model().Ext());
    parallel_shvox(*ext, 0, 3);
    parallel_shvox(*ext, 2, 2);
    ext->SetMaxMin();
    Find<QPushButton>(f.get(), "btRestr")->click();
    ASSERT_EQ(f->Model().DoseCompMode, views::dcmGamma);
    Ui.Messages.clear();
    f->Refresh();
    SaveGammaShot(*f, "doseeval-gamma.png");
}

// An external dose loaded and no gamma run yet: the pass rate shows nothing.
TEST_F(GammaPageTest, ShotGammaPageBeforeAnyGamma) {
    GammaProject d("WATER", true);
    GammaProject e("OTHER", false, 0.95);
    auto f = Open(*d.p);
    LoadExternal(*f, *e.p);
    Ui.Messages.clear();
    f->Refresh();
    EXPECT_NE(f->Model().DoseCompMode, views::dcmGamma);
    EXPECT_EQ(Find<QLineEdit>(f.get(), "edPPassed")->text(), "");
    SaveGammaShot(*f, "doseeval-gamma-none-yet.png");
}

// After another external dose is loaded the emptied pass rate has nothing of
// the gamma before beside it: neither the rate of the dose where its file put
// it nor the region and mode of that analysis. Written as a picture too.
TEST_F(GammaPageTest, ShotAnotherExternalDoseEmptiesEveryResultBesideThePassRate) {
    GammaProject d("WATER", false);
    auto f = Open(*d.p);
    f->ChooseDicom = [](std::string& file) {
        file = "/some/where/rtdose.dcm";
        return true;
    };
    int shift = 2; // the first dose 5 mm off along x, the next where the project's is
    f->ImportDicom = [&shift](const TCTVolume& ct, const std::string&, std::string* units, std::string*) {
        *units = "RELATIVE";
        return BeamDoseOn(ct, shift);
    };
    Find<QPushButton>(f.get(), "btTPS")->click();
    ASSERT_TRUE(f->Model().Ext());
    Find<QPushButton>(f.get(), "btRestr")->click();
    auto* rate = Find<QLineEdit>(f.get(), "edPPassed");
    auto* filePass = Find<QLabel>(f.get(), "stFilePass");
    ASSERT_FALSE(rate->text().isEmpty());
    ASSERT_TRUE(filePass->isVisibleTo(f.get()));
    ASSERT_TRUE(filePass->text().startsWith("As in its file: "));
    ASSERT_FALSE(Find<QLabel>(f.get(), "stGammaStr")->text().isEmpty());

    shift = 0;
    Find<QPushButton>(f.get(), "btTPS")->click();
    Ui.Messages.clear();
    EXPECT_EQ(rate->text().toStdString(), "");
    EXPECT_EQ(filePass->text().toStdString(), "");
    EXPECT_FALSE(filePass->isVisibleTo(f.get()));
    EXPECT_EQ(Find<QLabel>(f.get(), "stGammaStr")->text().toStdString(), "");
    EXPECT_EQ(Find<QLabel>(f.get(), "stgLocal")->text().toStdString(), "");
    SaveGammaShot(*f, "doseeval-gamma-another-dose.png");
}

// A DICOM dose (Dose Type EFFECTIVE) half a voxel (1 cm voxels) off the
// project's dose along x: its type shows under its name, the alignment's move is a warning
// in mm, and after "Apply" the pass rate of the dose where its file puts it
// stands beside the aligned one. Written as a picture too.
TEST_F(GammaPageTest, ShotGammaOfAMovedDicomDose) {
    GammaProject d("WATER", true);
    auto f = Open(*d.p);
    f->ChooseDicom = [](std::string& file) {
        file = "/some/where/rtdose.dcm";
        return true;
    };
    f->ImportDicom = [](const TCTVolume& ct, const std::string&, std::string* units, std::string* type) {
        *units = "RELATIVE";
        *type = "EFFECTIVE";
        return BeamDoseOn(ct, 2); // 5 mm along x
    };
    Find<QPushButton>(f.get(), "btTPS")->click();
    ASSERT_TRUE(f->Model().Ext());
    EXPECT_EQ(Find<QLabel>(f.get(), "stExtType")->text(), "Dose type: EFFECTIVE");
    EXPECT_TRUE(Find<QLabel>(f.get(), "stExtType")->isVisibleTo(f.get()));
    // The move back along x, in mm, as the warning names it.
    const std::array<int32_t, 3> a = f->Model().Aligned;
    EXPECT_LT(a[0], 0);
    EXPECT_EQ(a[1], 0);
    EXPECT_EQ(a[2], 0);
    const std::string moved = Format("x %.2f mm, y 0.00 mm, z 0.00 mm", {a[0] * 2.5});
    bool warned = false;
    for (const auto& m : Ui.Messages)
        warned = warned || (m.Kind == MessageKind::Warning &&
                            m.Text.rfind("Warning: The alignment moved the external dose by ", 0) == 0 &&
                            m.Text.find("(along the volume's axes " + moved + ")") != std::string::npos);
    EXPECT_TRUE(warned);
    EXPECT_FALSE(Find<QLabel>(f.get(), "stFilePass")->isVisibleTo(f.get()));
    Find<QPushButton>(f.get(), "btRestr")->click();
    ASSERT_EQ(f->Model().DoseCompMode, views::dcmGamma);
    const GammaPageModel& g = f->GammaPage()->Model();
    ASSERT_TRUE(g.FileMoved);
    auto* label = Find<QLabel>(f.get(), "stFilePass");
    EXPECT_TRUE(label->isVisibleTo(f.get()));
    // The move in the patient's terms (a shift along x: towards the patient's left or right), then along
    // the volume's axes.
    const std::string shown = label->text().toStdString();
    EXPECT_EQ(
        shown.rfind(
            "As in its file: " + Format("%2.2f", {100.0 * g.FileResults.gpass / g.FileResults.ganalyzed}) +
                " %\nmoved by " + Format("%.2f mm towards the patient's ", {std::fabs(a[0] * 2.5)}),
            0),
        0u)
        << shown;
    EXPECT_NE(shown.find(" (along the volume's axes " + moved + ")"), std::string::npos) << shown;
    Ui.Messages.clear();
    f->Refresh();
    SaveGammaShot(*f, "doseeval-gamma-dicom.png");
}

} // namespace
