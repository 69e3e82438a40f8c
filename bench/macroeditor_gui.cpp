// The Macro Mode window with a 10,000-line macro in its editor, offscreen:
// filling the editor, one keystroke (typing, a "#" that recolours its line,
// Enter) including the repaint, and scrolling a page; mean and worst ms.
#include "model/Project.h"
#include "model/UiServices.h"
#include "model/ui/Look.h"
#include "shell/MacroState.h"
#include "shell/MacroWorkspace.h"
#include "shell/ui/FormMacro.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>

using namespace voren;
using namespace voren::shell;

namespace {

struct Stat {
    double mean = 0, worst = 0;
};

Stat Measure(int n, const std::function<void(int)>& step) {
    Stat s;
    for (int i = 0; i < n; ++i) {
        QElapsedTimer t;
        t.start();
        step(i);
        QApplication::processEvents();
        const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
        s.mean += ms;
        s.worst = std::max(s.worst, ms);
    }
    s.mean /= n;
    return s;
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    model::ApplyVorenLook(app);
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    InitMacroEngine();
    const auto folder = std::filesystem::temp_directory_path() / "voren-macroeditor-bench";
    std::filesystem::create_directories(folder);
    TProject project{"B", "B", "B.vpj", 6, 2};
    project.Path = folder.string();
    ScopedCurrentProject current(project);
    TMacroRunner runner;
    TMacroWorkspace ws(runner, [&] { return project.Path; });
    TFormMacro form(runner);
    ws.Show();
    form.resize(1180, 640);
    form.show();
    QApplication::processEvents();

    std::vector<std::string> lines;
    for (int i = 0; i < 10000; ++i) {
        if (i % 3 == 0) lines.push_back("# step " + std::to_string(i) + ": configure the segment");
        else lines.push_back("config.simu \\seg=s1 \\histories=1e8 \\cpus=8 \\time=" + std::to_string(i));
    }
    QElapsedTimer t;
    t.start();
    form.SetLines(lines);
    form.AppendLine("");
    QApplication::processEvents();
    std::printf("fill 10000 lines: %.1f ms\n", static_cast<double>(t.nsecsElapsed()) / 1e6);

    TMacroEditor* ed = form.Editor();
    ed->setFocus();
    QTextCursor c = ed->textCursor();
    c.setPosition(ed->document()->findBlockByNumber(5000).position());
    c.movePosition(QTextCursor::EndOfBlock);
    ed->setTextCursor(c);
    ed->centerCursor();
    QApplication::processEvents();

    const Stat typing = Measure(200, [&](int) { QTest::keyClick(ed, Qt::Key_A); });
    const Stat hash = Measure(100, [&](int i) {
        QTest::keyClick(ed, i % 2 ? Qt::Key_Backspace : Qt::Key_NumberSign, i % 2 ? Qt::NoModifier : Qt::ShiftModifier);
    });
    const Stat enter = Measure(100, [&](int) { QTest::keyClick(ed, Qt::Key_Return); });
    QScrollBar* bar = ed->verticalScrollBar();
    const Stat scroll = Measure(100, [&](int i) { bar->setValue((i * 97) % std::max(1, bar->maximum())); });
    std::printf("keystroke: mean %.2f ms, worst %.2f ms\n", typing.mean, typing.worst);
    std::printf("\"#\" typed and removed: mean %.2f ms, worst %.2f ms\n", hash.mean, hash.worst);
    std::printf("Enter: mean %.2f ms, worst %.2f ms\n", enter.mean, enter.worst);
    std::printf("scroll: mean %.2f ms, worst %.2f ms\n", scroll.mean, scroll.worst);
    ws.Close();
    DoneMacroEngine();
    std::filesystem::remove_all(folder);
    return 0;
}
