/*
 * Drives the import of DICOM structure sets through its dialog, on top of a CT that the fixture
 * first imports into a scratch folder. Both project objects use that folder and the name "sph",
 * which is how the dialog finds the CT. A test opens the dialog on a set, edits or checks its
 * widgets and presses ImportBtn. The results are then read back from disk, the CT before the
 * structures, because the structure volume is built on the CT volume.
 */
#include "geometry/CTImport.h"
#include "geometry/geometry_testing.h"
#include "geometry/ui/StrImpDialog.h"
#include "support/ctimportproject.h"
#include "support/shots.h"
#include "support/structproject.h"
#include "support/waituntil.h"
#include "support/uitest.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

using namespace voren;
using voren::geometry::TStrImpDlg;
namespace fs = std::filesystem;

namespace {

class CTProject : public vtest::ScratchCTProject {
public:
    explicit CTProject(fs::path folder) : ScratchCTProject(std::move(folder), "sph", 5) {}
};

fs::path Sets() {
    return vtest::fixturesDir() / "rtstruct";
}

class StrImpDlgTest : public vtest::UiFixture {
protected:
    gtest_geo::ProgramFolder pf;
    vtest::TempDir proj;
    // Declared after proj, whose path it takes: members are built in the order of their
    // declaration.
    vtest::StructImportProject project{proj.path(), "sph"};

    void SetUp() override {
        // Macro mode is on for the CT import only. It is switched off and the log emptied
        // afterwards, so that a test starts with the dialog's own questions and messages.
        Ui.SetMacroMode(true);
        CTProject p(proj.path());
        TDicomImport imp(p);
        ASSERT_TRUE(imp.Auto_Process({false, false, false}, Sets() / "sphere" / "hfs" / "ct"));
        Ui.SetMacroMode(false);
        Ui.ConsoleLog.Lines.clear();
    }

    std::unique_ptr<TStrImpDlg> Open(const fs::path& file) {
        auto dlg = std::make_unique<TStrImpDlg>(project, file.string(), nullptr);
        dlg->show();
        auto* grid = dlg->findChild<QTableWidget*>("StringGrid1");
        // The rows may arrive after show() returns. This is EXPECT_TRUE because a function
        // returning a value cannot use ASSERT_TRUE; a timeout therefore still hands the dialog to
        // the test.
        EXPECT_TRUE(vtest::WaitUntil([&] { return grid->rowCount() > 0; }));
        return dlg;
    }
};

} // namespace

TEST_F(StrImpDlgTest, PydicomSetListsItsROIsAndWarnsOfContoursOutsideTheCT) {
    auto dlg = Open(Sets() / "pydicom_rtstruct.dcm");
    auto* grid = dlg->findChild<QTableWidget*>("StringGrid1");
    ASSERT_EQ(grid->rowCount(), 3);
    EXPECT_EQ(grid->columnCount(), 9);
    EXPECT_EQ(grid->horizontalHeaderItem(7)->text(), "HU");
    EXPECT_EQ(grid->item(0, 3)->text(), "patient"); // DICOM texts without their padding
    EXPECT_EQ(grid->item(1, 5)->text(), "ISOCENTER");
    EXPECT_EQ(grid->item(0, 0)->checkState(), Qt::Checked);
    EXPECT_EQ(grid->item(0, 8)->text(), "17");
    EXPECT_EQ(dlg->findChild<QLabel*>("stID")->text(), "sep30");
    auto* body = dlg->findChild<QComboBox*>("cbbBODY");
    EXPECT_EQ(body->count(), 3);
    EXPECT_EQ(body->currentIndex(), 0);
    EXPECT_GT(dlg->findChild<QListWidget*>("DrawGrid1")->count(), 0);

    // A text that is no number in an HU cell: refused, the value stays.
    ExpectError("Value is out of range");
    grid->item(0, 7)->setText("abc");
    // The refused text is replaced by the old value in the cell itself, and the error is reported
    // while setText runs.
    EXPECT_EQ(grid->item(0, 7)->text(), "0");
    grid->item(0, 7)->setText("250");
    EXPECT_EQ(grid->item(0, 7)->text(), "250");

    // "Select all" off clears every row.
    QTest::mouseClick(dlg->findChild<QCheckBox*>("cbAll"), Qt::LeftButton);
    EXPECT_EQ(grid->item(2, 0)->checkState(), Qt::Unchecked);
    // Switched on again so that all three ROIs are imported, as the structure count at the end
    // requires.
    QTest::mouseClick(dlg->findChild<QCheckBox*>("cbAll"), Qt::LeftButton);

    auto* import = dlg->findChild<QPushButton*>("ImportBtn");
    ASSERT_TRUE(import->isEnabled());
    import->click();
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    bool warned = false;
    for (const auto& m : Ui.Messages)
        warned = warned || m.Text == "Warning: Some contours are out the CT range and were not imported";
    EXPECT_TRUE(warned);
    TCTVolume ct(proj.path().string(), "sph");
    ct.LoadFromFile();
    TStrucVolume sv(ct, proj.path().string(), "sph");
    sv.LoadFromFile();
    ASSERT_EQ(sv.Error, 0);
    EXPECT_EQ(sv.StrCount, 3);
    EXPECT_EQ(sv.StrList[0].HU, 1251); // the edited HU + 1001
}

TEST_F(StrImpDlgTest, SphereImportWithAirOutsideTheBody) {
    auto dlg = Open(Sets() / "sphere" / "hfs" / "rtss.dcm");
    dlg->findChild<QCheckBox*>("cbClearOutBody")->setChecked(true);
    QString last;
    int steps = 0;
    auto* bar = dlg->findChild<QProgressBar*>("pbImport");
    // The label is read at the moment of each progress change, so last ends up with the text shown
    // at the final step.
    QObject::connect(bar, &QProgressBar::valueChanged, [&](int) {
        ++steps;
        last = dlg->findChild<QLabel*>("stImport")->text();
    });
    // The click runs the whole import before it returns, so the answer to its question has to be
    // queued beforehand.
    Ui.Answers.push_back(Answer::No); // no new segmentation
    dlg->findChild<QPushButton*>("ImportBtn")->click();
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_GT(steps, 10);
    EXPECT_TRUE(last.startsWith("Importing structure 1... Foreground")) << last.toStdString();
    TCTVolume ct(proj.path().string(), "sph");
    ct.LoadFromFile();
    TStrucVolume sv(ct, proj.path().string(), "sph");
    sv.LoadFromFile();
    ASSERT_EQ(sv.StrCount, 1);
    int64_t inside = 0;
    for (int64_t n = 0; n < ct.VoxelCount(); ++n) {
        // Bit 0 of the mask belongs to the set's one structure. A voxel without it lies outside
        // the body and must have been set to 0.
        if (sv.MaskAt(n) & 1)
            ++inside;
        else
            ASSERT_EQ(ct.ct()[n], 0);
    }
    // Guards against an empty mask: with a CT cleared throughout, the loop above would pass
    // without any structure.
    EXPECT_GT(inside, 1000);
}

TEST_F(StrImpDlgTest, ShotStructureImport) {
    auto dlg = Open(Sets() / "sphere" / "hfs" / "rtss.dcm");
    // The set's one ROI, chosen for the import, and the preview of its contours.
    auto* grid = dlg->findChild<QTableWidget*>("StringGrid1");
    ASSERT_EQ(grid->rowCount(), 1);
    EXPECT_EQ(grid->item(0, 3)->text(), "Foreground");
    EXPECT_EQ(grid->item(0, 0)->checkState(), Qt::Checked);
    EXPECT_GT(dlg->findChild<QListWidget*>("DrawGrid1")->count(), 0);
    EXPECT_TRUE(dlg->findChild<QPushButton*>("ImportBtn")->isEnabled());
    vtest::Shot(dlg.get(), "structure-import");
}
