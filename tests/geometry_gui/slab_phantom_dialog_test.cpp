// The slab phantom, material selection and phantom set-up dialogs, offscreen.
#include "geometry/geometry_testing.h"
#include "geometry/ui/PhantomSetupDialog.h"
#include "geometry/ui/SlabPhantomDialog.h"
#include "support/shots.h"
#include "support/waituntil.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

using namespace voren;
using namespace voren::geometry;
namespace fs = std::filesystem;

namespace {

// Answers the dialog's calls on its project: each confirmation, deletion and save gives true and
// no CT model is reported, so Ok runs to its end with nothing in the way. Only the iso centre is
// recorded, for the test to read back.
class Project : public ISlabPhantomProject {
public:
    explicit Project(fs::path folder) : folder_(std::move(folder)) {}
    ProjectGeometry Geometry() const override { return {folder_, "sp", 0}; }
    bool HasCTModel() const override { return false; }
    bool ConfirmDeleteCurrentCT() override { return true; }
    bool DeleteCurrentCTFiles() override { return true; }
    bool DeleteCurrentCTKeepJaws() override { return true; }
    void SetCommonIso(const T3DFPoint& iso) override { Iso = iso; }
    bool SaveProject() override { return true; }
    void ChangeIsoCenter() override {}
    bool RequestSave() override { return true; }
    T3DFPoint Iso{};

private:
    fs::path folder_;
};

// A missing child is recorded as a failure, yet null is still returned and the caller's next use
// of it would crash. ASSERT_TRUE cannot serve here, because it needs a function that returns void.
template <class T> T* Find(QWidget& w, const char* name) {
    T* c = w.findChild<T*>(name);
    EXPECT_TRUE(c) << name;
    return c;
}

// Picks the named database materials in turn.
struct Chooser {
    std::vector<std::string> names;
    size_t next = 0;
    // Gives false and leaves m alone once the names are used up or FormShow fails. The loop does
    // not stop at a match, so the last entry of that name wins. A name the database lacks leaves m
    // unchanged, but still uses up a turn and gives true.
    bool operator()(MaterialListData& m) {
        if (next >= names.size()) return false;
        TMaterialPick pick;
        if (!pick.FormShow()) return false;
        for (int32_t i = 0; i < pick.matList.Count; ++i)
            if (pick.matList.Entry[size_t(i)].Name == names[next]) m = pick.matList.Entry[size_t(i)];
        ++next;
        return true;
    }
};

} // namespace

TEST(SlabPhantomDialog, ShotBuildsTheThreeBandPhantom) {
    gtest_geo::ProgramFolder pf;
    gtest_geo::RecordingUi rec;
    vtest::TempDir dir;
    Project project(dir.path());
    TSlabPhantom model;
    TTFSlabs dlg(model, project);
    // Held by a shared pointer so that copies of the std::function below advance the same counter;
    // a chooser captured by value would count separately in each copy.
    auto chooser = std::make_shared<Chooser>(Chooser{{"Water", "Bone", "Water"}});
    dlg.ChooseMaterial = [chooser](MaterialListData& m) { return (*chooser)(m); };
    EXPECT_EQ(dlg.windowTitle(), "Slab phantom definition");
    dlg.show();
    auto* status = Find<QLabel>(dlg, "lbStatus");
    auto* ok = Find<QPushButton>(dlg, "NewOkBtn");
    auto* add = Find<QAction>(dlg, "ActnAdd");
    auto* grid = Find<QTableWidget>(dlg, "sgSlabs");
    ASSERT_TRUE(vtest::WaitUntil([&] { return !status->text().isEmpty(); }));
    // An empty slab list sums to 0, which is not enough: the total thickness has to be above 0
    // before Ok is enabled.
    EXPECT_EQ(status->text(), "The total thickness is lower than the minimum allowed 0.00");
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_EQ(Find<QLineEdit>(dlg, "leSizeX")->text(), "40.20");
    EXPECT_EQ(Find<QLineEdit>(dlg, "leBinZ")->text(), "0.200");
    for (int i = 0; i < 3; ++i) add->trigger();
    ASSERT_EQ(model.slabList.size(), 3u);
    EXPECT_EQ(grid->item(1, 1)->text(), "Bone");
    EXPECT_EQ(grid->item(1, 2)->text(), "1.8500");
    // A new slab is 10 thick, so the total becomes 10 + 2 + 10 = 22. The edit is handled inside
    // setText, hence no wait before the checks.
    grid->item(1, 0)->setText("2");
    EXPECT_EQ(Find<QLineEdit>(dlg, "leSizeZ")->text(), "22.00");
    EXPECT_TRUE(status->text().isEmpty());
    EXPECT_TRUE(ok->isEnabled());
    vtest::Shot(&dlg, "slab-phantom");
    ok->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(rec.Errors().empty());
    EXPECT_TRUE(fs::exists(dir / "sp.ctvh"));
    EXPECT_TRUE(fs::exists(dir / "sp.vox"));
    // The iso centre lies in the middle of the phantom's width: 40.20 / 2 = 20.1.
    EXPECT_DOUBLE_EQ(project.Iso.X, 20.1);
}

TEST(SlabPhantomDialog, EditsSlabsAndRefusesBadInput) {
    gtest_geo::ProgramFolder pf;
    gtest_geo::RecordingUi rec;
    vtest::TempDir dir;
    Project project(dir.path());
    TSlabPhantom model;
    TTFSlabs dlg(model, project);
    std::vector<std::string> names;
    // One name for each of the ten additions below, so that the chooser does not run dry before
    // the slab limit is reached.
    for (int i = 0; i < 10; ++i) names.push_back("Water");
    auto chooser = std::make_shared<Chooser>(Chooser{names});
    dlg.ChooseMaterial = [chooser](MaterialListData& m) { return (*chooser)(m); };
    dlg.show();
    auto* add = Find<QAction>(dlg, "ActnAdd");
    auto* cut = Find<QAction>(dlg, "ActnCut");
    auto* ok = Find<QPushButton>(dlg, "NewOkBtn");
    auto* grid = Find<QTableWidget>(dlg, "sgSlabs");
    EXPECT_FALSE(cut->isEnabled());
    for (int i = 0; i < 10; ++i) add->trigger();
    EXPECT_EQ(model.slabList.size(), 10u);
    EXPECT_FALSE(add->isEnabled());
    // A thickness that is no number: red cell, Ok held, old value kept.
    grid->item(2, 0)->setText("abc");
    EXPECT_FALSE(ok->isEnabled());
    // The model keeps 10.0 while the cell shows the typed text, so the two differ until a valid
    // number is entered.
    EXPECT_DOUBLE_EQ(model.slabList[2].thick, 10.0);
    EXPECT_EQ(grid->item(2, 0)->text(), "abc");
    grid->item(2, 0)->setText("4");
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_DOUBLE_EQ(model.slabList[2].thick, 4.0);
    // A voxel size of 0 is refused in the status line.
    auto* binX = Find<QLineEdit>(dlg, "leBinX");
    binX->clear();
    QTest::keyClicks(binX, "0");
    EXPECT_EQ(Find<QLabel>(dlg, "lbStatus")->text(), "The voxel size by X is lower than the minimum allowed 0.00");
    EXPECT_FALSE(ok->isEnabled());
    QTest::keyClicks(binX, ".2");
    EXPECT_TRUE(ok->isEnabled());
    // Deleting the selected row moves the later ones up.
    grid->setCurrentCell(2, 0);
    cut->trigger();
    EXPECT_EQ(model.slabList.size(), 9u);
    // Row 2 held the slab of 4.0; after the deletion index 2 is the former index 3, still at its
    // 10.0.
    EXPECT_DOUBLE_EQ(model.slabList[2].thick, 10.0);
    EXPECT_TRUE(add->isEnabled());
    // The grid keeps its tenth row when only nine slabs remain, but the row is blanked.
    EXPECT_TRUE(grid->item(9, 1)->text().isEmpty());
    EXPECT_TRUE(rec.Errors().empty());
}

TEST(MaterialListDialog, ShotListsTheDatabaseAndKeepsTheLastEntry) {
    gtest_geo::ProgramFolder pf;
    gtest_geo::RecordingUi rec;
    // Declared outside the first dialog's scope, so that the entry picked there outlives it and is
    // found by the second dialog.
    TMaterialPick pick;
    {
        TFormMatList dlg(pick);
        EXPECT_EQ(dlg.windowTitle(), "Select a material");
        dlg.show();
        auto* grid = Find<QTableWidget>(dlg, "sgMatProp");
        ASSERT_TRUE(vtest::WaitUntil([&] { return grid->rowCount() == 6; }));
        EXPECT_EQ(grid->item(3, 0)->text(), "Water");
        EXPECT_EQ(grid->item(3, 1)->text(), "1.0000");
        EXPECT_TRUE(pick.Entry.Name.empty());
        // Moving to a row stores its material in pick.Entry at once, before Ok is pressed.
        grid->setCurrentCell(4, 0);
        EXPECT_EQ(pick.Entry.Name, "Bone");
        vtest::Shot(&dlg, "material-list");
        Find<QPushButton>(dlg, "NewOkBtn")->click();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
    // Ok without a selection: the previous entry.
    TFormMatList again(pick);
    again.show();
    Find<QPushButton>(again, "NewOkBtn")->click();
    EXPECT_EQ(pick.Entry.Name, "Bone");
    EXPECT_TRUE(rec.Errors().empty());
}

TEST(MaterialListDialog, MissingDatabaseClosesWithCancel) {
    gtest_geo::ProgramFolder pf;
    gtest_geo::RecordingUi rec;
    fs::remove(pf.MatBase());
    TMaterialPick pick;
    TFormMatList dlg(pick);
    QTimer::singleShot(0, &dlg, [&] {});
    // exec() blocks until the dialog closes and the test presses nothing, so the dialog has to
    // reject itself when the database is gone; otherwise the test would hang here.
    EXPECT_EQ(dlg.exec(), QDialog::Rejected);
    EXPECT_EQ(rec.Errors().size(), 1u);
}

TEST(PhantomSetupDialog, ShotGridResultsAndOk) {
    gtest_geo::RecordingUi rec;
    TPhantom phantom;
    TPhantomSetup model;
    TPatientModelDlg dlg(model, phantom, 50.0, 50.1);
    EXPECT_EQ(dlg.windowTitle(), "Phantom Setup");
    dlg.show();
    auto* xyz = Find<QTableWidget>(dlg, "sgXYZ");
    auto* calc = Find<QTableWidget>(dlg, "sgCalc");
    auto* ok = Find<QPushButton>(dlg, "pmdOkBtn");
    // The item pointer is null until the first results are filled in, and the checks below
    // dereference it.
    ASSERT_TRUE(vtest::WaitUntil([&] { return calc->item(0, 2) != nullptr; }));
    EXPECT_EQ(Find<QLineEdit>(dlg, "edSSD")->text(), "100.00");
    EXPECT_EQ(calc->item(0, 2)->text(), "81");
    xyz->item(0, 0)->setText("30");
    xyz->item(0, 1)->setText("0.7");
    // 30 / 0.7 is 42.86, which gives 42 whole voxels. They span 42 x 0.7 = 29.4, centred on zero
    // from -14.7 to 14.7.
    EXPECT_EQ(calc->item(0, 2)->text(), "42");
    EXPECT_EQ(calc->item(0, 0)->text(), "-14.700");
    EXPECT_EQ(calc->item(0, 1)->text(), "14.700");
    Find<QCheckBox>(dlg, "cbshift")->setChecked(true);
    EXPECT_EQ(calc->item(2, 0)->text(), "0.250");
    // Compared with the model's own view and not with fixed text: this checks that the labels
    // follow the model, not how the offsets are worded.
    EXPECT_EQ(Find<QLabel>(dlg, "stOffsetxy")->text().toStdString(), model.GetView().OffsetXY);
    EXPECT_EQ(Find<QLabel>(dlg, "stOffsetZ")->text().toStdString(), model.GetView().OffsetZ);
    // Invalid: red, Ok disabled.
    xyz->item(1, 0)->setText("400.01");
    EXPECT_FALSE(ok->isEnabled());
    xyz->item(1, 0)->setText("40");
    EXPECT_TRUE(ok->isEnabled());
    auto* refZ = Find<QLineEdit>(dlg, "leRefZ");
    refZ->clear();
    QTest::keyClicks(refZ, "41");
    EXPECT_FALSE(ok->isEnabled());
    refZ->clear();
    QTest::keyClicks(refZ, "5");
    EXPECT_TRUE(ok->isEnabled());
    vtest::Shot(&dlg, "phantom-setup");
    ok->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(phantom.Nx, 42);
    EXPECT_DOUBLE_EQ(phantom.refZ, 5);
    EXPECT_TRUE(phantom.zShift);
    EXPECT_TRUE(rec.Errors().empty());
}
