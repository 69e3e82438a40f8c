#include "dose/ui/FormSaveText.h"

#include "support/testsupport.h"

#include <QPlainTextEdit>
#include <gtest/gtest.h>

TEST(FormSaveText, ShowsTheLinesAndSavesWhatIsShown) {
    voren::dose::ui::TFormSaveText form;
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
