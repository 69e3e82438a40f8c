#include "geometry/geometry_testing.h"
#include "geometry/ui/DicomImportDialog.h"
#include "support/ctimportproject.h"
#include "support/shots.h"
#include "support/waituntil.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>

using namespace voren;
using namespace voren::geometry;
namespace fs = std::filesystem;

namespace {

class Project : public vtest::ScratchCTProject {
public:
    explicit Project(fs::path folder) : ScratchCTProject(std::move(folder), "lung", 0) {}
};

QStringList SeriesFiles(const std::string& name) {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(vtest::fixturesDir() / "ctseries" / name))
        files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    QStringList out;
    for (const auto& f : files) out << QString::fromStdString(f);
    return out;
}

// Shows the dialog and lets the queued reading run.
void ShowAndRead(DicomImportDialog& dlg) {
    dlg.show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return dlg.isVisible() && !dlg.Model().OnInit; }));
}

} // namespace

TEST(DicomImportDialog, ReadsOnShowAndImports) {
    gtest_geo::ProgramFolder pf;
    gtest_geo::RecordingUi rec;
    vtest::TempDir proj;
    Project project(proj.path());
    DicomImportDialog dlg(project);
    dlg.SetFiles(SeriesFiles("hfp"));
    ShowAndRead(dlg);
    EXPECT_TRUE(dlg.ImportButton()->isEnabled());
    EXPECT_EQ(dlg.Thumbnails()->count(), 14);
    EXPECT_FALSE(dlg.Thumbnails()->item(0)->icon().isNull());
    EXPECT_FALSE(dlg.PositionBox()->isEnabled());
    EXPECT_EQ(dlg.PositionBox()->currentText(), "Head First Prone");
    EXPECT_TRUE(dlg.ReduceSizeBox()->isChecked());
    EXPECT_TRUE(dlg.GeometryBox()->isChecked());
    EXPECT_FALSE(dlg.ReduceSlicesBox()->isChecked());
    EXPECT_TRUE(dlg.AttributeMemo()->toPlainText().endsWith("Ok to import!"));

    dlg.ReduceSizeBox()->setChecked(false);
    dlg.ImportButton()->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(vtest::readFile(proj / "lung.ctvb"),
              vtest::readFile(vtest::fixturesDir() / "ctseries" / "hfp-expected.raw"));
    EXPECT_TRUE(fs::exists(proj / "lung.vox"));
}

TEST(DicomImportDialog, RefusedSeriesKeepsImportDisabled) {
    gtest_geo::ProgramFolder pf;
    gtest_geo::RecordingUi rec;
    vtest::TempDir proj;
    Project project(proj.path());
    DicomImportDialog dlg(project);
    QStringList files = SeriesFiles("hfs");
    files.removeLast();
    files << QString::fromStdString(
        (vtest::fixturesDir() / "ctseries" / "variants" / "otherstudy.dcm").string());
    dlg.SetFiles(files);
    ShowAndRead(dlg);
    EXPECT_FALSE(dlg.ImportButton()->isEnabled());
    EXPECT_EQ(dlg.Thumbnails()->count(), 0);
    EXPECT_TRUE(dlg.AttributeMemo()->toPlainText().contains("Error: Images don't belong to the same study"));
}

TEST(DicomImportDialog, ControlsCarryTheirNamesAndOptionsGoThroughTheModel) {
    gtest_geo::ProgramFolder pf;
    gtest_geo::RecordingUi rec;
    vtest::TempDir proj;
    Project project(proj.path());
    DicomImportDialog dlg(project);
    dlg.SetFiles(SeriesFiles("hfs"));
    ShowAndRead(dlg);
    for (const char* name : {"DrawGrid1", "AtrRMemo", "cborientation", "cbSize", "cbGeo", "cbReduceSlices",
                             "ImportBtn", "NewCancelBtn", "lbSave"})
        EXPECT_NE(dlg.findChild<QWidget*>(name), nullptr) << name;
    auto* compact = dlg.findChild<QCheckBox*>("cbReduceSlices");
    QTest::mouseClick(compact, Qt::LeftButton);
    EXPECT_TRUE(dlg.Model().Options.Compact);
    QTest::mouseClick(dlg.findChild<QCheckBox*>("cbSize"), Qt::LeftButton);
    EXPECT_FALSE(dlg.Model().Options.Reduce);
    EXPECT_EQ(dlg.Model().GetView().CellTitles.size(), 14u);
    EXPECT_EQ(dlg.Thumbnails()->item(0)->text().toStdString(), dlg.Model().GetView().CellTitles[0]);
}

TEST(DicomImportDialog, ShotDicomImport) {
    gtest_geo::ProgramFolder pf;
    gtest_geo::RecordingUi rec;
    vtest::TempDir proj;
    Project project(proj.path());
    DicomImportDialog dlg(project);
    dlg.SetFiles(SeriesFiles("hfs"));
    ShowAndRead(dlg);
    ASSERT_TRUE(dlg.ImportButton()->isEnabled());
    vtest::Shot(&dlg, "dicom-import");
}

// The thumbnails keep the lengths the slices show, pixel spacing included:
// 24 x 20 pixels of 16 mm are 384 x 320 mm, of 12.5 x 10 mm 300 x 200 mm.
TEST(DicomImportDialog, ThumbnailsKeepTheSlicesProportions) {
    gtest_geo::ProgramFolder pf;
    gtest_geo::RecordingUi rec;
    struct Case {
        const char* series;
        double widthMm, heightMm;
    };
    for (const Case& c : {Case{"hfs", 384, 320}, Case{"hfs-wide", 300, 200}}) {
        SCOPED_TRACE(c.series);
        vtest::TempDir proj;
        Project project(proj.path());
        DicomImportDialog dlg(project);
        dlg.SetFiles(SeriesFiles(c.series));
        ShowAndRead(dlg);
        ASSERT_EQ(dlg.Thumbnails()->count(), 14);
        const QSize cell = dlg.Thumbnails()->iconSize();
        for (int i = 0; i < dlg.Thumbnails()->count(); ++i) {
            const QList<QSize> sizes = dlg.Thumbnails()->item(i)->icon().availableSizes();
            ASSERT_EQ(sizes.size(), 1) << i;
            const QSize s = sizes.front();
            // As large as the cell allows along the longer side, the other in proportion.
            EXPECT_EQ(s.width(), cell.width()) << i;
            EXPECT_NEAR(s.height(), cell.width() * c.heightMm / c.widthMm, 0.5) << i;
        }
        if (std::string(c.series) == "hfs-wide") vtest::Shot(&dlg, "dicom-import-wide-pixels");
    }
}
