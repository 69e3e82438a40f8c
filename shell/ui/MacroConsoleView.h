#pragma once
// The macro console pane: a read-only QPlainTextEdit that shows a TMacroConsole
// line by line in its colours, following every change of the console.
#include "shell/MacroConsole.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QPlainTextEdit>

namespace voren::shell {

class TMacroConsoleView : public QPlainTextEdit, public IConsoleObserver {
    Q_OBJECT
public:
    explicit TMacroConsoleView(TMacroConsole& console, QWidget* parent = nullptr);
    ~TMacroConsoleView() override;

    // The window colour: the console's own black background, so that text
    // "on the window colour" (the "Ok" of OutputOk) sits on the console and
    // not on the application's base colour.
    ConsoleColor WindowColor() const;

    void LineAppended(std::size_t index) override;
    void LineChanged(std::size_t index) override;
    void Cleared() override;

private:
    void ShowLine(std::size_t index);
    void Rebuild();

    TMacroConsole& console_;
    // Fast runs: painting and scrolling are gathered, at most ten times a second.
    void Settle();
    std::size_t shown_ = 0; // console lines shown, one paragraph each
    QElapsedTimer lastRepaint_;
    QTimer* settle_ = nullptr;
};

} // namespace voren::shell
