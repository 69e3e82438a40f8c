// The "DVH as Text" model: the shown text, the overwrite question and saving.
#include "dose/SaveTextModel.h"

#include "support/testsupport.h"
#include "support/uitest.h"

#include <gtest/gtest.h>

using namespace voren;

namespace {
class SaveTextModelTest : public vtest::UiFixture {};
} // namespace

TEST_F(SaveTextModelTest, ViewJoinsTheLines) {
    TSaveTextModel m;
    EXPECT_EQ(m.GetView().Text, "");
    // Line breaks go between the entries and none follows the last, so an empty entry shows as a
    // blank line and the text does not end in \n.
    m.TheText = {"# Dose-Volume-Histograms", "", "\t1.00"};
    EXPECT_EQ(m.GetView().Text, "# Dose-Volume-Histograms\n\n\t1.00");
    EXPECT_EQ(m.GetView().TabStops, 15);
}

// Yes overwrites; No makes the window ask for another name; a new file asks nothing.
TEST_F(SaveTextModelTest, AsksBeforeOverwritingAnExistingFile) {
    vtest::TempDir dir;
    vtest::writeFile(dir / "old.dat", "keep");
    EXPECT_TRUE(TSaveTextModel::ConfirmOverwrite(dir / "new.dat"));
    EXPECT_TRUE(Ui.Questions.empty());
    // The scripted answers are used in order: No for the first question about old.dat, Yes for the
    // second. The call for new.dat above takes none, as it asks nothing.
    Ui.Answers = {Answer::No, Answer::Yes};
    EXPECT_FALSE(TSaveTextModel::ConfirmOverwrite(dir / "old.dat"));
    EXPECT_TRUE(TSaveTextModel::ConfirmOverwrite(dir / "old.dat"));
    ASSERT_EQ(Ui.Questions.size(), 2u);
    EXPECT_EQ(Ui.Questions[0].Text, "File:\n" + (dir / "old.dat").string() + "\nexists\nOverwrite it?");
    EXPECT_EQ(Ui.Questions[0].Buttons, QuestionButtons::YesNo);
    EXPECT_EQ(Ui.Questions[0].Default, Answer::No);
    // Even the answer Yes leaves the file alone; ConfirmOverwrite decides but does not write.
    EXPECT_EQ(vtest::readFile(dir / "old.dat"), "keep");
}

TEST_F(SaveTextModelTest, SavesWithCrLfAndReportsAFileThatCannotBeWritten) {
    vtest::TempDir dir;
    ASSERT_TRUE(TSaveTextModel::SaveDVHs(dir / "dvh.dat", {"a", "\tb"}));
    // Saved lines differ from the joined view: CR LF also follows the last one.
    EXPECT_EQ(vtest::readFile(dir / "dvh.dat"), "a\r\n\tb\r\n");
    // A plain file stands where the path needs a directory, so creating dvh.dat below it must
    // fail.
    vtest::writeFile(dir / "file", "x");
    EXPECT_FALSE(TSaveTextModel::SaveDVHs(dir / "file" / "dvh.dat", {"a"}));
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Kind, MessageKind::Warning);
    EXPECT_EQ(Ui.Messages[0].Text.rfind("Error: Cannot create file", 0), 0u) << Ui.Messages[0].Text;
    EXPECT_EQ(vtest::readFile(dir / "file"), "x");
}
