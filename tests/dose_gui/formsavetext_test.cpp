#include "dose/ui/FormSaveText.h"

#include "support/shots.h"
#include "support/testsupport.h"
#include "support/uitest.h"

#include <QPlainTextEdit>
#include <gtest/gtest.h>

TEST(FormSaveText, ShowsTheLinesAndSavesWhatIsShown) {
    voren::dose::TFormSaveText form;
    form.TheText = {"# Dose-Volume-Histograms", "\t1.00 \t\t0.0400 \t\t100.00 "};
    form.show();
    EXPECT_EQ(form.windowTitle(), "DVH as Text");
    EXPECT_EQ(form.memTable()->toPlainText(), "# Dose-Volume-Histograms\n\t1.00 \t\t0.0400 \t\t100.00 ");
    EXPECT_GT(form.memTable()->tabStopDistance(), 0);
    form.memTable()->appendPlainText("# edited");
    vtest::TempDir dir;
    const auto file = dir / "dvh.dat";
    ASSERT_TRUE(form.SaveDVHs(QString::fromStdString(file.string())));
    EXPECT_EQ(vtest::readFile(file),
              "# Dose-Volume-Histograms\r\n\t1.00 \t\t0.0400 \t\t100.00 \r\n# edited\r\n");
}

class FormSaveTextUi : public vtest::UiFixture {};

// The overwrite question goes through the UI services: Yes overwrites, No asks again.
TEST_F(FormSaveTextUi, AsksBeforeOverwritingAnExistingFile) {
    voren::dose::TFormSaveText form;
    vtest::TempDir dir;
    const QString fresh = QString::fromStdString((dir / "new.dat").string());
    const QString old = QString::fromStdString((dir / "old.dat").string());
    vtest::writeFile(dir / "old.dat", "keep");
    EXPECT_TRUE(form.ConfirmOverwrite(fresh));
    EXPECT_TRUE(Ui.Questions.empty());
    Ui.Answers = {voren::Answer::No, voren::Answer::Yes};
    EXPECT_FALSE(form.ConfirmOverwrite(old));
    EXPECT_TRUE(form.ConfirmOverwrite(old));
    ASSERT_EQ(Ui.Questions.size(), 2u);
    EXPECT_EQ(Ui.Questions[0].Text, "File:\n" + old.toStdString() + "\nexists\nOverwrite it?");
    EXPECT_EQ(Ui.Questions[0].Buttons, voren::QuestionButtons::YesNo);
    EXPECT_EQ(vtest::readFile(dir / "old.dat"), "keep");
}

TEST_F(FormSaveTextUi, AFileThatCannotBeWrittenIsReported) {
    voren::dose::TFormSaveText form;
    form.TheText = {"# Dose-Volume-Histograms"};
    form.show();
    vtest::TempDir dir;
    vtest::writeFile(dir / "file", "x");
    EXPECT_FALSE(form.SaveDVHs(QString::fromStdString((dir / "file" / "dvh.dat").string())));
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Kind, voren::MessageKind::Warning);
    EXPECT_EQ(Ui.Messages[0].Text.rfind("Error: ", 0), 0u);
}

TEST(FormSaveText, ShotDvhAsText) {
    voren::dose::TFormSaveText form;
    form.TheText = {"# Dose-Volume-Histograms", "# Volume: lung", "Dose [Gy]\tPTV\tLung L\tLung R\tHeart",
                    "0.00\t100.00\t100.00\t100.00\t100.00", "10.00\t100.00\t41.20\t12.70\t8.10",
                    "20.00\t100.00\t22.35\t5.10\t2.95", "40.00\t99.60\t9.80\t1.05\t0.30",
                    "60.00\t96.10\t2.15\t0.00\t0.00", "66.00\t48.75\t0.20\t0.00\t0.00"};
    form.resize(560, 300);
    form.show();
    ASSERT_TRUE(vtest::WaitUntil([&] { return form.isVisible(); }));
    vtest::Shot(&form, "dvh-as-text");
}
