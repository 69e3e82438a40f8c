// The import and properties dialogs, offscreen.
#include "phasespace/ui/PSFImportDialog.h"
#include "support/iaea_generator.h"
#include "support/shots.h"
#include "support/waituntil.h"
#include "support/testsupport.h"
#include "support/uitest.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <thread>

using namespace voren;
namespace gen = vtest::iaea;
namespace fs = std::filesystem;

namespace {

// Runs the import dialog and the properties dialog on generated phase spaces. The sources are
// written to the temporary folder itself and the project lives in its subfolder prj, so whatever
// appears there comes from the import. Showing the import dialog starts the import on a thread of
// its own, and the tests wait with Ended or for the dialog to close before they look at files and
// project. The outcomes covered are success, cancelling and too few particles, each with its
// effect on the buttons and the stored histories.
class PsfImportDialogTest : public vtest::UiFixture {
protected:
    vtest::TempDir dir;
    std::unique_ptr<TProject> project;
    void SetUp() override {
        // The folder has to exist before anything is written into the project.
        fs::create_directories(dir / "prj");
        project = std::make_unique<TProject>("P", "Import", (dir / "prj" / "P.vpj").string(), 7, 2);
        project->Path = (dir / "prj").string();
        // A marker value: 5 still there means the import left the project alone, and another
        // number means it was stored.
        for (auto& s : project->SimData.SimSetups) s.nHistories = 5;
    }
    // Writes a generated pair outside the project folder and returns the path of its header, the
    // form in which the import takes its files.
    std::string source(const std::string& stem, int64_t histories, uint32_t seed) {
        gen::Layout L = gen::Layout::Linac();
        gen::GenOptions o;
        o.histories = histories;
        o.seed = seed;
        auto recs = gen::Generate(L, o);
        gen::HeaderOptions h;
        // The histories stated in the header are what the import adds up, so they are set to the
        // number generated.
        h.origHistories = histories;
        gen::WritePair(dir.path(), stem, L, recs, h);
        return (dir / (stem + ".IAEAheader")).string();
    }
    static QString text(QWidget& w, const char* name) { return w.findChild<QLabel*>(name)->text(); }
    // The status line can show the outcome while the import's thread is still
    // returning: the import has ended once the dialog has joined it.
    static bool Ended(phasespace::TFormPSFImport& dlg, const QString& status) {
        return !dlg.Running() && text(dlg, "StatusLbl").startsWith(status);
    }
};

TEST_F(PsfImportDialogTest, ImportsTwoFilesAndClosesWithOk) {
    TPSFImportModel model(*project, {source("a", 1000, 1), source("b", 2000, 2)});
    phasespace::TFormPSFImport dlg(model);
    auto* ok = dlg.findChild<QPushButton*>("cfgokBtn");
    ASSERT_TRUE(ok);
    // OK is locked until the import has succeeded.
    EXPECT_FALSE(ok->isEnabled());
    dlg.show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return Ended(dlg, "Imported successfully!"); }))
        << text(dlg, "StatusLbl").toStdString();
    EXPECT_TRUE(ok->isEnabled());
    // The sum over both files, 1000 + 2000, while the name and the histories below belong to the
    // last file read.
    EXPECT_EQ(text(dlg, "TotalHistories"), "3000");
    EXPECT_EQ(text(dlg, "IAEANameLbl"), "b");
    EXPECT_EQ(text(dlg, "HistoriesLbl"), "2000");
    EXPECT_EQ(dlg.findChild<QProgressBar*>("TotalBar")->value(), 100);
    // The total replaces the 5 in every set-up of the project.
    for (const auto& s : project->SimData.SimSetups) EXPECT_EQ(s.nHistories, 3000);
    // The imported pair is named after the project ID P and the segment s1.
    EXPECT_TRUE(fs::exists(dir / "prj" / "Ps1.IAEAheader"));
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(PsfImportDialogTest, CancelDuringTheImportKeepsTheOldPair) {
    gen::Layout L = gen::Layout::Linac();
    gen::GenOptions o;
    o.histories = 300;
    gen::WritePair(dir / "prj", "Ps1", L, gen::Generate(L, o), {});
    // The old contents are kept in full, so that a changed byte shows and not only a missing file.
    const std::string oldHeader = vtest::readFile(dir / "prj" / "Ps1.IAEAheader");
    const std::string oldPhsp = vtest::readFile(dir / "prj" / "Ps1.IAEAphsp");
    const std::string a = source("a", 2000, 3);
    // The same source three times, so that work is left when the import is held after the first
    // file.
    TPSFImportModel model(*project, {a, a, a});
    // Written on the import's thread and read by the test's, hence atomic.
    std::atomic<bool> held{false};
    // The import waits after its first file until Cancel has been pressed.
    model.Observer = [&](const PsfImportCounts& c) {
        // Lets the reports before the first finished file pass, and holds just once so that the
        // later ones do not wait again.
        if (c.ncopy == 0 || held) return;
        held = true;
        // A limit on the wait, so that a Cancel that never arrives fails the test and does not
        // hang it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!model.Cancelling() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    phasespace::TFormPSFImport dlg(model);
    dlg.show();
    // Makes sure the import is in the middle of its work before Cancel is pressed.
    ASSERT_TRUE(vtest::WaitUntil([&] { return held.load(); }));
    EXPECT_TRUE(dlg.Running());
    QTest::mouseClick(dlg.findChild<QPushButton*>("cfgcancelBtn"), Qt::LeftButton);
    ASSERT_TRUE(vtest::WaitUntil([&] { return !dlg.isVisible(); }));
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(model.Status(), ImportStatus::isAborted);
    EXPECT_EQ(vtest::readFile(dir / "prj" / "Ps1.IAEAheader"), oldHeader);
    EXPECT_EQ(vtest::readFile(dir / "prj" / "Ps1.IAEAphsp"), oldPhsp);
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "prj")) ++n;
    // Just the old header and data file: the cancelled import has left no partial or temporary
    // file behind.
    EXPECT_EQ(n, 2u);
    for (const auto& s : project->SimData.SimSetups) EXPECT_EQ(s.nHistories, 5);
}

TEST_F(PsfImportDialogTest, AnErrorStaysUntilCancel) {
    gen::Layout L = gen::Layout::Linac();
    gen::GenOptions o;
    // Few enough histories to stay below the 100 particles the import requires.
    o.histories = 40;
    auto recs = gen::Generate(L, o);
    gen::WritePair(dir.path(), "few", L, recs, {});
    TPSFImportModel model(*project, {(dir / "few.IAEAheader").string()});
    phasespace::TFormPSFImport dlg(model);
    dlg.show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return Ended(dlg, "Error! "); }));
    EXPECT_EQ(text(dlg, "StatusLbl"), "Error! Error: not enough particles were imported (< 100)");
    EXPECT_FALSE(dlg.findChild<QPushButton*>("cfgokBtn")->isEnabled());
    // Unlike a cancelled import, a failed one leaves the dialog open so that the message can be
    // read.
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(fs::exists(dir / "prj" / "Ps1.IAEAphsp"));
    QTest::mouseClick(dlg.findChild<QPushButton*>("cfgcancelBtn"), Qt::LeftButton);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

TEST_F(PsfImportDialogTest, ShotImportDialog) {
    TPSFImportModel model(*project, {source("linac_6MV_a", 1000, 1), source("linac_6MV_b", 2000, 2)});
    phasespace::TFormPSFImport dlg(model);
    dlg.show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return Ended(dlg, "Imported successfully!"); }));
    vtest::Shot(&dlg, "psf_import");
}

TEST_F(PsfImportDialogTest, PropertiesShowTheSummaryOrTheErrorLine) {
    source("Ps1", 500, 4);
    // Header and data go together into the project folder, since the dialog below is given just
    // the name.
    fs::rename(dir / "Ps1.IAEAheader", dir / "prj" / "Ps1.IAEAheader");
    fs::rename(dir / "Ps1.IAEAphsp", dir / "prj" / "Ps1.IAEAphsp");
    // With false the name is looked up in the project folder; the calls with true pass a full
    // path.
    phasespace::TPSFPropDlg dlg("Ps1", false, project->Path);
    dlg.show();
    auto* memo = dlg.findChild<QPlainTextEdit*>("Memo1");
    ASSERT_TRUE(memo);
    EXPECT_TRUE(memo->isReadOnly());
    EXPECT_TRUE(memo->toPlainText().startsWith("# Phase space filename: Ps1"));
    EXPECT_TRUE(memo->toPlainText().contains("# Total number of histories simulated : 500"));
    QTest::mouseClick(dlg.findChild<QPushButton*>("cfgokBtn"), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);

    phasespace::TPSFPropDlg missing((dir / "none").string(), true, project->Path);
    // A file that is not there still opens the dialog, with the error line in place of the
    // summary.
    missing.show();
    EXPECT_EQ(missing.findChild<QPlainTextEdit*>("Memo1")->toPlainText(),
              "Error: Unable to load the phase space file");
}

TEST_F(PsfImportDialogTest, ShotPropertiesDialog) {
    source("Ps1", 500, 4);
    phasespace::TPSFPropDlg dlg((dir / "Ps1.IAEAheader").string(), true, project->Path);
    dlg.show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return !dlg.findChild<QPlainTextEdit*>("Memo1")->toPlainText().isEmpty(); }));
    vtest::Shot(&dlg, "psf_properties");
}

} // namespace
