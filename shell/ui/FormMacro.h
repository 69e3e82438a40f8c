#pragma once
// The Macro Mode window: the tool bar, the macro editor with its comment
// colouring and context menu, and the command and interpreter output panes.
// A thin widget over TFormMacroModel (shell/MacroForm.h).
#include "shell/MacroForm.h"

#include <QPlainTextEdit>
#include <QWidget>

#include <memory>

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QSplitter;
class QTimer;
class QToolBar;
class QVBoxLayout;

namespace voren::shell {

class TFormMacro;
class TMacroConsoleView;

// The macro editor: silver on black, lines with "#" in lime.
class TMacroEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    TMacroEditor(TFormMacro& form, QWidget* parent);
    // The context menu with its entries enabled by the editor's state (not shown).
    QMenu* BuildEditMenu(QWidget* parent);

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    TFormMacro& form_;
};

class TFormMacro : public QWidget, public IMacroEditor, public IMacroFormDialogs {
    Q_OBJECT
public:
    explicit TFormMacro(TMacroRunner& runner, QWidget* parent = nullptr);
    ~TFormMacro() override;

    TFormMacroModel& Model() { return *model_; }
    // Renders the model's view.
    void Refresh();
    // Dialogs used instead of the file dialogs (tests); null restores them.
    void SetDialogs(IMacroFormDialogs* dialogs) { dialogs_ = dialogs; }

    // The editor (made when first asked for).
    TMacroEditor* Editor();
    void setVisible(bool visible) override;
    QAction* Action(const char* name) const;

    // ---- IMacroEditor
    std::vector<std::string> Lines() const override;
    void SetLines(const std::vector<std::string>& lines) override;
    void AppendLine(const std::string& line) override;
    void InsertLineBeforeCaret(const std::string& line) override;

    // ---- IMacroFormDialogs (file dialogs)
    std::string SaveFile(const MacroFileRequest& r) override;
    std::string OpenFile(const MacroFileRequest& r) override;
    std::string ChooseFolder(const MacroFileRequest& r) override;

protected:
    // The output panes are built when the window is first shown: a batch
    // nobody sees never lays out its console text.
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void BuildPanes();
    void MakeEditor();
    void SetTo(const std::vector<std::string>& lines);
    void AppendTo(const std::string& line);
    void Hold(bool append, std::vector<std::string> lines);
    template <class F>
    void Slot(F&& f);

    // A fill of the editor before it is made: a new text, or a line appended.
    struct HeldFill {
        bool Append = false;
        std::vector<std::string> Lines;
    };
    std::vector<HeldFill> held_;
    QVBoxLayout* editorHost_ = nullptr;

    TMacroRunner& runner_;
    std::unique_ptr<TFormMacroModel> model_;
    IMacroFormDialogs* dialogs_ = nullptr;
    QToolBar* bar_ = nullptr;
    QCheckBox* cbPaths_ = nullptr;
    QLabel* title_ = nullptr;
    TMacroEditor* editor_ = nullptr;
    QSplitter* split_ = nullptr;
    QSplitter* outputs_ = nullptr;
    QTimer* poll_ = nullptr;
    bool panesBuilt_ = false;
};

} // namespace voren::shell
