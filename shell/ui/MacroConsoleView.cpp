/*
 * Keeps a text widget in step with a TMacroConsole that it observes from construction to
 * destruction. Console line i is paragraph i of the document, and shown_ counts the lines already
 * there; ShowLine either rewrites a paragraph or adds the next one. While a macro runs, text still
 * goes in at once, but painting is held back and Settle catches up with it.
 */
#include "shell/ui/MacroConsoleView.h"

#include <QApplication>
#include <QFontDatabase>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace voren::shell {

namespace {

QColor ToQColor(ConsoleColor c, const QColor& window) {
    return c.window ? window : QColor(c.r, c.g, c.b);
}

} // namespace

TMacroConsoleView::TMacroConsoleView(TMacroConsole& console, QWidget* parent)
    : QPlainTextEdit(parent), console_(console) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::black);
    pal.setColor(QPalette::Text, QColor(192, 192, 192));
    setPalette(pal);
    lastRepaint_.start();
    settle_ = new QTimer(this);
    settle_->setSingleShot(true);
    settle_->setInterval(100);
    connect(settle_, &QTimer::timeout, this, [this] { Settle(); });
    // Lines written before the view existed are taken in first; from the registration on, the
    // observer calls bring the rest.
    Rebuild();
    console_.AddObserver(this);
}

TMacroConsoleView::~TMacroConsoleView() {
    console_.RemoveObserver(this);
}

ConsoleColor TMacroConsoleView::WindowColor() const {
    const QColor c = palette().color(QPalette::Base);
    return ConsoleColor::Rgb(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
                             static_cast<uint8_t>(c.blue()));
}

void TMacroConsoleView::ShowLine(std::size_t index) {
    const auto& lines = console_.Lines();
    if (index >= lines.size()) return;
    QTextCursor c(document());
    // A line already shown has its text removed but keeps its paragraph, so the numbering of the
    // lines after it holds.
    if (index < shown_) {
        const QTextBlock b = document()->findBlockByNumber(static_cast<int>(index));
        c.setPosition(b.position());
        c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        c.removeSelectedText();
    } else {
        c.movePosition(QTextCursor::End);
        if (shown_ > 0) c.insertBlock();
        ++shown_;
    }
    const QColor window = palette().color(QPalette::Base);
    for (const ConsoleRun& run : lines[index].Runs) {
        QTextCharFormat f;
        f.setForeground(ToQColor(run.Fore, window));
        f.setBackground(ToQColor(run.Back, window));
        c.insertText(QString::fromStdString(run.Text), f);
    }
}

void TMacroConsoleView::LineAppended(std::size_t index) {
    while (shown_ <= index && shown_ < console_.LineCount()) ShowLine(shown_);
    if (!MacroRunning() || !isVisible() || lastRepaint_.elapsed() >= 100) {
        Settle();
        return;
    }
    // A running macro writes faster than anyone reads: paint and scroll once
    // the burst has settled (the text itself is always up to date).
    if (updatesEnabled()) setUpdatesEnabled(false);
    // A running timer is not started again, so a steady stream of lines cannot put off the repaint
    // beyond its 100 ms.
    if (!settle_->isActive()) settle_->start();
}

void TMacroConsoleView::Settle() {
    settle_->stop();
    if (!updatesEnabled()) setUpdatesEnabled(true);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    lastRepaint_.restart();
}

void TMacroConsoleView::LineChanged(std::size_t index) {
    if (index >= shown_) {
        LineAppended(index);
        return;
    }
    ShowLine(index);
    // The GUI thread may be busy with the work that writes progress lines:
    // show the change now, a few times a second at most.
    if (lastRepaint_.elapsed() >= 50) {
        // A repaint shows nothing while updates are off, so a burst being gathered is settled
        // first.
        if (!updatesEnabled()) Settle();
        viewport()->repaint();
        lastRepaint_.restart();
    }
}

void TMacroConsoleView::Cleared() {
    Rebuild();
}

void TMacroConsoleView::Rebuild() {
    clear();
    // Must go back to 0 with the cleared text, or ShowLine would look for paragraphs that are
    // gone.
    shown_ = 0;
    for (std::size_t i = 0; i < console_.LineCount(); ++i) ShowLine(i);
}

} // namespace voren::shell
