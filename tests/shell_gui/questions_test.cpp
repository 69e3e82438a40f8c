// The program's questions offscreen: Enter answers with the default button,
// which is No wherever Yes deletes, overwrites or stops something.
#include "model/UiServices.h"
#include "shell/shell_testing.h"
#include "shell/ui/QtUiServices.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace voren;
using namespace voren::shell;
namespace fs = std::filesystem;

namespace {

// Presses Enter at every question box that comes up and keeps its text.
class EnterPresser {
public:
    EnterPresser() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box == last_ || !box->isVisible()) return;
            last_ = box;
            Texts.push_back(box->text().toStdString());
            QTest::keyClick(box, Qt::Key_Return);
        });
        timer_.start();
    }
    std::vector<std::string> Texts;

private:
    QTimer timer_;
    QPointer<QMessageBox> last_; // null once that box has gone
};

} // namespace

TEST(QuestionsGui, EnterAnswersWithTheDefaultButton) {
    struct Case {
        QuestionButtons buttons;
        Answer defaultButton;
        Answer answer;
    };
    const Case cases[] = {
        {QuestionButtons::YesNo, Answer::No, Answer::No},
        {QuestionButtons::YesNo, Answer::Yes, Answer::Yes},
        {QuestionButtons::YesNoCancel, Answer::No, Answer::No},
        {QuestionButtons::YesNoCancel, Answer::Cancel, Answer::Cancel},
        {QuestionButtons::YesNoCancel, Answer::Yes, Answer::Yes},
    };
    TQtUiServices ui;
    ScopedUiServices scope(ui);
    for (const Case& c : cases) {
        EnterPresser enter;
        EXPECT_EQ(ui.AskQuestion("Delete the file?", c.buttons, c.defaultButton), c.answer)
            << static_cast<int>(c.defaultButton);
        EXPECT_EQ(enter.Texts, std::vector<std::string>{"Delete the file?"});
    }
}

TEST(QuestionsGui, EnterAtTheResultsDeletionQuestionKeepsTheResults) {
    vshell::UseProgramFolder();
    vshell::ShellEnv env;
    env.CreateProject("gamma");
    TProject& p = env.model.Project();
    auto& s3 = p.SimData.Setup(Segments::s3);
    s3.Active = s3.Simulated = s3.Calculated = true;
    ASSERT_TRUE(env.commands.WriteProject());
    const fs::path dose = env.dir / "gamma" / "gamma-dose.bin";
    vtest::writeFile(dose, "dose");
    p.SetChgFlg(Segments::s3, true);
    p.Changed = true;
    const std::string before = vtest::readFile(env.dir / "gamma" / "gamma.vpj");

    TQtUiServices ui;
    ScopedUiServices scope(ui);
    EnterPresser enter;
    EXPECT_FALSE(env.commands.SaveProject(p.DiscardResults(), false));
    ASSERT_EQ(enter.Texts.size(), 1u) << "Enter at the first question answers No";
    EXPECT_NE(enter.Texts[0].find("The setup of one previously calculated segment has changed!"), std::string::npos)
        << enter.Texts[0];
    EXPECT_TRUE(fs::exists(dose));
    EXPECT_EQ(vtest::readFile(env.dir / "gamma" / "gamma.vpj"), before);
}
