/*
 * Builds the macro window around a TFormMacroModel and renders what the model says. A click on a
 * tool bar action runs through Slot, which calls the model and then Refresh, and Refresh sets the
 * title, the enabling and the check box from the model's View. The form is also the editor and the
 * dialogs the model is given. Text set before the editor exists is held in held_ and replayed by
 * MakeEditor, while the output panes wait for the first showEvent.
 */
#include "shell/ui/FormMacro.h"

#include "model/ui/FileFilters.h"
#include "shell/MacroState.h"
#include "shell/ui/MacroConsoleView.h"
#include "shell/ui/MainIcons.h"

#include <QAction>
#include <algorithm>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStyle>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace voren::shell {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// The style hint lets Qt pick another typewriter face where Inconsolata is not installed, so
// columns still line up.
QFont ConsoleFont() {
    QFont f("Inconsolata");
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    return f;
}

// Black, fixed pitch, no wrap, both scroll bars.
void ConsoleLook(QPlainTextEdit* e, const QColor& text) {
    e->setLineWrapMode(QPlainTextEdit::NoWrap);
    e->setFont(ConsoleFont());
    e->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    e->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette pal = e->palette();
    pal.setColor(QPalette::Base, Qt::black);
    pal.setColor(QPalette::Text, text);
    e->setPalette(pal);
}

QLabel* PaneTitle(const QString& text, const QString& name, QWidget* parent) {
    auto* t = new QLabel(text, parent);
    t->setObjectName(name);
    t->setAlignment(Qt::AlignCenter);
    t->setFrameShape(QFrame::Panel);
    t->setFrameShadow(QFrame::Raised);
    t->setMargin(2);
    QFont f = t->font();
    f.setBold(true);
    t->setFont(f);
    return t;
}

// Lines holding "#" in lime; the rest keeps the editor's silver. Only changed
// lines are coloured again, so a long macro types without a pause.
class MacroHighlighter : public QSyntaxHighlighter {
public:
    explicit MacroHighlighter(QTextDocument* doc) : QSyntaxHighlighter(doc) { lime_.setForeground(QColor(0, 255, 0)); }

protected:
    void highlightBlock(const QString& text) override {
        if (text.contains(QLatin1Char('#'))) setFormat(0, static_cast<int>(text.size()), lime_);
    }

private:
    QTextCharFormat lime_;
};

} // namespace

// ---- editor

TMacroEditor::TMacroEditor(TFormMacro& form, QWidget* parent) : QPlainTextEdit(parent), form_(form) {
    ConsoleLook(this, QColor(192, 192, 192));
    // No pointer is kept: the document is the highlighter's parent and deletes it.
    new MacroHighlighter(document());
}

bool TMacroEditor::event(QEvent* e) {
    // Ctrl+S in the editor saves the macro, before any shortcut of the main
    // window (whose Ctrl+S saves the project) sees it.
    if (e->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(e)->matches(QKeySequence::Save)) {
        // Accepting a ShortcutOverride makes Qt deliver the key as an ordinary key press, which
        // keyPressEvent below turns into a save.
        e->accept();
        return true;
    }
    return QPlainTextEdit::event(e);
}

void TMacroEditor::keyPressEvent(QKeyEvent* e) {
    if (e->matches(QKeySequence::Save)) {
        e->accept();
        // Goes through the tool bar action, so the key does just what a click does. The key is
        // used up even when the action is disabled, and so it does not reach the base editor.
        if (QAction* save = form_.Action("ActSave"); save && save->isEnabled()) save->trigger();
        return;
    }
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    TFormMacroModel& m = form_.Model();
    // The base handler changes the text and emits textChanged before it returns, so for Enter the
    // model's EditorChanged runs while AnaSyntax is false. The flag is raised again after the key,
    // whichever key it was.
    if (enter) m.AnaSyntax = false;
    QPlainTextEdit::keyPressEvent(e);
    m.AnaSyntax = true;
}

// The menu is a snapshot: its entries are enabled by the selection, the text length, the clipboard
// and the model's modified flag at the time of the call. The caller shows it and, as
// contextMenuEvent does, deletes it.
QMenu* TMacroEditor::BuildEditMenu(QWidget* parent) {
    const QTextCursor c = textCursor();
    const auto sel = static_cast<std::size_t>(c.selectionEnd() - c.selectionStart());
    // Qt counts the closing paragraph separator as a character: an empty document has a count of 1
    // and gives 0 here, and "abc" has 4 and gives 3.
    const auto len = static_cast<std::size_t>(document()->characterCount() - 1);
    const QClipboard* clip = QApplication::clipboard();
    const MacroEditMenu st =
        EditMenuFor(form_.Model().MacroModified, clip && !clip->text().isEmpty(), len, sel);
    auto* menu = new QMenu(parent);
    menu->setObjectName("pmEditor");
    auto add = [&](const char* name, const QString& text, bool on, QKeySequence key, auto fn) {
        QAction* a = menu->addAction(text);
        a->setObjectName(name);
        a->setEnabled(on);
        if (!key.isEmpty()) a->setShortcut(key);
        connect(a, &QAction::triggered, this, fn);
        return a;
    };
    add("miCut", "Cut", st.Cut, QKeySequence(), [this] { cut(); });
    add("miCopy", "Copy", st.Copy, QKeySequence::Copy, [this] { copy(); });
    add("miPaste", "Paste", st.Paste, QKeySequence::Paste, [this] { paste(); });
    // textCursor() returns a copy, but the copy edits the shared document, so the selected text
    // does go from the editor.
    add("miDelete", "Delete", st.Delete, QKeySequence(), [this] { textCursor().removeSelectedText(); });
    menu->addSeparator();
    add("miSelectAll", "Select all", st.SelectAll, QKeySequence(), [this] { selectAll(); });
    return menu;
}

void TMacroEditor::contextMenuEvent(QContextMenuEvent* e) {
    QMenu* menu = BuildEditMenu(this);
    // exec returns once the menu is closed and the chosen entry has run, so the menu can be
    // deleted right after it.
    menu->exec(e->globalPos());
    delete menu;
}

// ---- form

template <class F>
void TFormMacro::Slot(F&& f) {
    // The work and the refresh are caught apart, so the tool bar is brought up to date even after
    // f has thrown, and no exception runs out through Qt's signal delivery. What f throws is
    // dropped without a message; anything the user must be told has to be shown inside f.
    try {
        f();
    } catch (...) {
    }
    try {
        Refresh();
    } catch (...) {
    }
}

TFormMacro::TFormMacro(TMacroRunner& runner, QWidget* parent) : QWidget(parent), runner_(runner) {
    setObjectName("FormMacro");
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    bar_ = new QToolBar(this);
    bar_->setObjectName("ToolBar1");
    bar_->setIconSize(QSize(20, 20));
    // The main window's pictures where it has the same command, else the style's.
    auto icon = [this](int i) -> QIcon {
        switch (i) {
        case 0: return CommandIcon(shell::Action::New, 20);
        case 1: return CommandIcon(shell::Action::Open, 20);
        case 2: return CommandIcon(shell::Action::Save, 20);
        case 3: return style()->standardIcon(QStyle::SP_DirHomeIcon);
        case 4: return style()->standardIcon(QStyle::SP_DirIcon);
        case 5: return CommandIcon(shell::Action::PSFLink, 20);
        case 6: return CommandIcon(shell::Action::Run, 20);
        case 7: return CommandIcon(shell::Action::Stop, 20);
        case 8: return style()->standardIcon(QStyle::SP_BrowserStop);
        default: return CommandIcon(shell::Action::Docu, 20);
        }
    };
    // The pictures go by position, not by name: the entry at position 6 of macroform::ToolBar gets
    // the Run picture. An entry added or moved in that table needs the same change in the switch
    // above.
    int i = 0;
    for (const macroform::MacroAction& ma : macroform::ToolBar) {
        QAction* a = bar_->addAction(icon(i++), QString::fromLatin1(ma.Name));
        a->setObjectName(QString::fromLatin1(ma.Name));
        a->setToolTip(QString::fromLatin1(ma.Hint));
        a->setStatusTip(QString::fromLatin1(ma.Hint));
        // i has already been stepped on, so 7 and 10 mean the actions with pictures 6 and 9. The
        // separators go before them and make groups of six, three and one.
        if (i == 7 || i == 10) bar_->insertSeparator(a);
    }
    cbPaths_ = new QCheckBox(QString::fromLatin1(macroform::InsertPaths), bar_);
    cbPaths_->setObjectName("cbPaths");
    bar_->addSeparator();
    bar_->addWidget(cbPaths_);
    v->addWidget(bar_);

    auto* split = split_ = new QSplitter(Qt::Horizontal, this);
    split->setObjectName("Splitter1");
    auto* left = new QWidget(split);
    auto* lv = new QVBoxLayout(left);
    lv->setContentsMargins(0, 0, 0, 0);
    lv->setSpacing(0);
    editorHost_ = lv;
    outputs_ = new QSplitter(Qt::Vertical, split);
    outputs_->setObjectName("Splitter2");
    split->addWidget(left);
    split->addWidget(outputs_);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    // The title comes after the splitter has its panes: each pane the
    // splitter takes makes it measure the others' contents.
    title_ = PaneTitle(QString(), "paEditor", left);
    lv->addWidget(title_);
    v->addWidget(split, 1);

    // The form is passed twice, once as the editor and once as the file dialogs. The model has to
    // exist before the Refresh at the end of the constructor, which reads its View.
    model_ = std::make_unique<TFormMacroModel>(runner_, *this, *this);

    // Ctrl+S is the editor's (TMacroEditor::keyPressEvent): shown in the hint only.
    Action("ActSave")->setToolTip(QString::fromLatin1(macroform::ToolBar[2].Hint) + " (Ctrl+S)");
    // Connects one tool bar action to one model call. The name must be in macroform::ToolBar,
    // because Action finds the button by its object name and Refresh uses the result without a
    // null test.
    auto on = [this](const char* name, auto fn) {
        connect(Action(name), &QAction::triggered, this, [this, fn] { Slot([&] { fn(*model_); }); });
    };
    on("ActNewMacro", [](TFormMacroModel& m) { m.ActNewMacro(); });
    on("ActOpen", [](TFormMacroModel& m) { m.ActOpen(); });
    on("ActSave", [](TFormMacroModel& m) { m.ActSave(); });
    on("BrowseForFolder2", [](TFormMacroModel& m) { m.BrowseForFolder2(); });
    on("BrowseForFolder1", [](TFormMacroModel& m) { m.BrowseForFolder1(); });
    on("ActPSF", [](TFormMacroModel& m) { m.ActPSF(); });
    on("ActExec", [](TFormMacroModel& m) { m.ActExec(); });
    on("ActStop", [](TFormMacroModel& m) { m.ActStop(); });
    on("ActAbort", [](TFormMacroModel& m) { m.ActAbort(); });
    on("ActHelp", [](TFormMacroModel& m) { m.ActHelp(); });
    connect(cbPaths_, &QCheckBox::toggled, this, [this](bool b) { Slot([&] { model_->SetInsertPaths(b); }); });
    runner_.RunStateChanged = [this](bool) { Refresh(); };

    // The Stop action follows the simulation a running macro started.
    poll_ = new QTimer(this);
    poll_->setInterval(200);
    // The empty work leaves just the guarded Refresh.
    connect(poll_, &QTimer::timeout, this, [this] { Slot([] {}); });
    Refresh();
}

TFormMacro::~TFormMacro() {
    // The runner is held by reference and can outlive the form, so its callback, which captures
    // this, is taken away first. The model goes next, while the editor and dialog interfaces it
    // was given are still there.
    runner_.RunStateChanged = nullptr;
    model_.reset();
}

QAction* TFormMacro::Action(const char* name) const {
    return bar_->findChild<QAction*>(QString::fromLatin1(name));
}

void TFormMacro::Refresh() {
    const TFormMacroView v = model_->View();
    // Without the block, a changed check mark would emit toggled, and its slot would call
    // SetInsertPaths and then Refresh again from inside this one.
    const QSignalBlocker b1(cbPaths_);
    title_->setText(Q(v.Title));
    const std::pair<const char*, bool> states[] = {
        {"ActNewMacro", v.NewEnabled},  {"ActOpen", v.OpenEnabled},     {"ActSave", v.SaveEnabled},
        {"BrowseForFolder2", v.Folder2Enabled}, {"BrowseForFolder1", v.Folder1Enabled},
        {"ActPSF", v.PsfEnabled},       {"ActExec", v.ExecEnabled},     {"ActStop", v.StopEnabled},
        {"ActAbort", v.AbortEnabled},   {"ActHelp", v.HelpEnabled}};
    for (const auto& [name, on] : states) Action(name)->setEnabled(on);
    cbPaths_->setChecked(v.InsertPaths);
}

void TFormMacro::BuildPanes() {
    panesBuilt_ = true;
    auto pane = [this](const char* title, const char* name, TMacroConsole& console) {
        auto* w = new QWidget(outputs_);
        auto* l = new QVBoxLayout(w);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        l->addWidget(PaneTitle(QString::fromLatin1(title), QString::fromLatin1(name) + "Title", w));
        auto* view = new TMacroConsoleView(console, w);
        view->setObjectName(QString::fromLatin1(name));
        ConsoleLook(view, QColor(192, 192, 192));
        l->addWidget(view, 1);
        outputs_->addWidget(w);
        return view;
    };
    TMacroConsoleView* out = pane("COMMAND OUTPUT", "meOutput", runner_.CommandConsole());
    pane("INTERPRETER OUTPUT", "reScript", runner_.Interpreter().Doc());
    // Read after ConsoleLook has set the palette, so the runner gets the black the pane really
    // uses as its window colour.
    runner_.WindowColor = out->WindowColor();
    // The editor side gets 9/20 of the width and the outputs the rest; taking the rest by
    // subtraction loses no pixel to rounding. A width of 1001 gives 450 and 551. The lower bound
    // of 600, which gives 270 and 330, keeps the proportion sensible when the form has no real
    // width yet.
    const int w = std::max(width(), 600);
    split_->setSizes({w * 9 / 20, w - w * 9 / 20});
    const int h = std::max(outputs_->height(), 300);
    outputs_->setSizes({h * 3 / 5, h - h * 3 / 5});
}

void TFormMacro::setVisible(bool visible) {
    if (visible) MakeEditor(); // before the first layout
    QWidget::setVisible(visible);
}

void TFormMacro::showEvent(QShowEvent* e) {
    MakeEditor(); // shown with a parent that was shown
    if (!panesBuilt_) BuildPanes();
    // The timer runs only between showEvent and hideEvent, so a hidden window does no polling.
    poll_->start();
    Refresh();
    QWidget::showEvent(e);
}

void TFormMacro::hideEvent(QHideEvent* e) {
    poll_->stop();
    QWidget::hideEvent(e);
}

// ---- editor text
//
// The editor is made when the window is first shown or its text is first
// asked for: laying out its text loads the system's fonts, which a batch
// nobody sees has no use for. Until then its fills are kept, and replayed on
// it when it is made; each one is a change of the text, as the editor's own
// signal would say.

TMacroEditor* TFormMacro::Editor() {
    MakeEditor();
    return editor_;
}

void TFormMacro::MakeEditor() {
    if (editor_) return;
    // editor_ is set before the replay below, because AppendTo and SetTo write straight to it.
    editor_ = new TMacroEditor(*this, editorHost_->parentWidget());
    editor_->setObjectName("reMacro");
    editorHost_->addWidget(editor_, 1);
    QWidget::setTabOrder(cbPaths_, editor_);
    // Replayed in the order of arrival. An appended fill holds exactly one line, as AppendLine
    // stores it, so front() is the whole of it.
    for (const HeldFill& f : held_) {
        if (f.Append)
            AppendTo(f.Lines.front());
        else
            SetTo(f.Lines);
    }
    held_.clear();
    // Connected after the replay: Hold has already told the model of each held fill, and an
    // earlier connection would report them a second time.
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] { Slot([&] { model_->EditorChanged(); }); });
}

void TFormMacro::Hold(bool append, std::vector<std::string> lines) {
    // A new text replaces whatever was held before it.
    if (!append) held_.clear();
    // One SetLines and two AppendLine calls leave three entries here; another SetLines cuts them
    // back to one. The entry is stored before the model is told, since a call to Lines() from
    // there would make the editor and replay held_ at once.
    held_.push_back({append, std::move(lines)});
    Slot([&] { model_->EditorChanged(); });
}

std::vector<std::string> TFormMacro::Lines() const {
    // The text as the editor holds it (its blocks), so it is made first.
    const_cast<TFormMacro*>(this)->MakeEditor();
    std::vector<std::string> out;
    // A document has at least one block, so an empty editor gives one empty string and not an
    // empty list.
    for (QTextBlock b = editor_->document()->begin(); b.isValid(); b = b.next()) out.push_back(b.text().toStdString());
    return out;
}

void TFormMacro::SetLines(const std::vector<std::string>& lines) {
    if (!editor_) return Hold(false, lines);
    SetTo(lines);
}

void TFormMacro::AppendLine(const std::string& line) {
    if (!editor_) return Hold(true, {line});
    AppendTo(line);
}

// Joins the lines with breaks between them and none at the end, so three lines make three blocks
// and Lines() gives the same three back. setPlainText replaces the whole document and clears its
// undo history.
void TFormMacro::SetTo(const std::vector<std::string>& lines) {
    QString text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += QLatin1Char('\n');
        text += Q(lines[i]);
    }
    editor_->setPlainText(text);
}

void TFormMacro::AppendTo(const std::string& line) {
    // Works on a cursor of its own, so text the user has selected is not replaced by the new line.
    QTextCursor c(editor_->document());
    c.movePosition(QTextCursor::End);
    c.insertBlock();
    c.insertText(Q(line));
}

void TFormMacro::InsertLineBeforeCaret(const std::string& line) {
    MakeEditor();
    QTextCursor c = editor_->textCursor();
    // The selection is dropped first, so the line is added and no selected text is overwritten.
    c.clearSelection();
    // The text goes in at the start of the caret's line and the new block pushes that line down.
    // With the caret in "b" of the lines a, b, inserting x gives a, x, b with the caret before b,
    // so a second call with y gives a, x, y, b.
    c.movePosition(QTextCursor::StartOfBlock);
    c.insertText(Q(line));
    c.insertBlock();
    editor_->setTextCursor(c);
}

// ---- dialogs

std::string TFormMacro::SaveFile(const MacroFileRequest& r) {
    if (dialogs_) return dialogs_->SaveFile(r);
    // A known file is the starting point before the folder, so the dialog opens with its name
    // filled in.
    QString start = Q(r.File.empty() ? r.Folder : r.File);
    // The dialog does not ask before an existing file is chosen, so that question is left to the
    // caller. A cancelled dialog gives an empty string, as do the two below.
    return QFileDialog::getSaveFileName(this, Q(r.Title), start, model::QtFilter(r.Filter), nullptr,
                                        QFileDialog::DontConfirmOverwrite)
        .toStdString();
}

std::string TFormMacro::OpenFile(const MacroFileRequest& r) {
    if (dialogs_) return dialogs_->OpenFile(r);
    return QFileDialog::getOpenFileName(this, Q(r.Title), Q(r.Folder), model::QtFilter(r.Filter)).toStdString();
}

std::string TFormMacro::ChooseFolder(const MacroFileRequest& r) {
    if (dialogs_) return dialogs_->ChooseFolder(r);
    return QFileDialog::getExistingDirectory(this, Q(r.Title), Q(r.Folder)).toStdString();
}

} // namespace voren::shell
