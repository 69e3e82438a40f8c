/*
 * Checks the dialog that shows a text model in an editor and saves it to a file. The text travels
 * from the model to the editor when the form is shown, and from the editor to the file on saving,
 * so edits made in the window reach the file. The tests therefore fill the model before calling
 * show().
 */
#include "dose/ui/FormSaveText.h"

#include "support/shots.h"
#include "support/waituntil.h"
#include "support/testsupport.h"
#include "support/uitest.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using voren::TSaveTextModel;
using voren::dose::TFormSaveText;

class FormSaveTextTest : public vtest::UiFixture {};

TEST_F(FormSaveTextTest, ShowsTheLinesAndSavesWhatIsShown) {
    TSaveTextModel model;
    TFormSaveText form(model);
    // Set after the form was built, so the text can only appear if the form reads the model on
    // showing.
    model.TheText = {"# Dose-Volume-Histograms", "\t1.00 \t\t0.0400 \t\t100.00 "};
    form.show();
    EXPECT_EQ(form.windowTitle(), "DVH as Text");
    for (const char* name : {"memTable", "Panel4", "SaveBtn", "SaveCancelBtn"})
        EXPECT_NE(form.findChild<QWidget*>(name), nullptr) << name;
    EXPECT_EQ(form.findChild<QPushButton*>("SaveBtn")->text(), "Save");
    EXPECT_EQ(form.memTable()->toPlainText(), "# Dose-Volume-Histograms\n\t1.00 \t\t0.0400 \t\t100.00 ");
    EXPECT_GT(form.memTable()->tabStopDistance(), 0);
    form.memTable()->appendPlainText("# edited");
    vtest::TempDir dir;
    const auto file = dir / "dvh.dat";
    // The line appended above exists only in the editor, not in the model. Each of the three
    // lines, the last one too, must end in CR LF, although the editor separates them with a bare
    // LF.
    ASSERT_TRUE(form.SaveDVHs(QString::fromStdString(file.string())));
    EXPECT_EQ(vtest::readFile(file),
              "# Dose-Volume-Histograms\r\n\t1.00 \t\t0.0400 \t\t100.00 \r\n# edited\r\n");
}

TEST_F(FormSaveTextTest, CancelClosesAndEachShowingShowsTheCurrentText) {
    TSaveTextModel model;
    TFormSaveText form(model);
    model.TheText = {"first"};
    form.show();
    QTest::mouseClick(form.findChild<QPushButton*>("SaveCancelBtn"), Qt::LeftButton);
    EXPECT_TRUE(vtest::WaitUntil([&] { return !form.isVisible(); }));
    EXPECT_EQ(form.result(), QDialog::Rejected);
    // Changed while the form is hidden; the second showing must replace "first", not append to it.
    model.TheText = {"second", "third"};
    form.show();
    EXPECT_EQ(form.memTable()->toPlainText(), "second\nthird");
}

TEST_F(FormSaveTextTest, ShotDvhAsText) {
    TSaveTextModel model;
    model.TheText = {"# Dose-Volume-Histograms", "# Volume: lung", "Dose [Gy]\tPTV\tLung L\tLung R\tHeart",
                     "0.00\t100.00\t100.00\t100.00\t100.00", "10.00\t100.00\t41.20\t12.70\t8.10",
                     "20.00\t100.00\t22.35\t5.10\t2.95", "40.00\t99.60\t9.80\t1.05\t0.30",
                     "60.00\t96.10\t2.15\t0.00\t0.00", "66.00\t48.75\t0.20\t0.00\t0.00"};
    TFormSaveText form(model);
    form.resize(560, 300);
    form.show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return form.isVisible(); }));
    vtest::Shot(&form, "dvh-as-text");
}
