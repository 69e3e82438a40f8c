#pragma once
// Shared form builders (the look itself: model/ui/Look.h).
//
// How to add a window (dialog, form or panel) — copy the trio of an existing one:
//  1. Model, Qt-free, in the subsystem's core (e.g. `setup/FooDialog.h`): a
//     working copy of what the window edits; one setter per control returning
//     `EditCheck` (model/EditCheck.h); one `View` struct with everything the
//     form shows; one `Apply(project)`, the only change to the project. The
//     macro command calls the same setters and `Apply`. Errors and questions go
//     through `UiServices` (`ReportToUser`, `CurrentUi().AskQuestion`), never a
//     QMessageBox.
//  2. Widget, thin, in `<subsystem>/ui/`, namespace `voren::<subsystem>`: takes
//     the model by reference, builds its form in code with the builders below;
//     every control's object name is the control name of the design; slots write
//     into the model and call one `Refresh()` that renders `View` under
//     QSignalBlocker; no exception leaves a slot.
//  3. Tests: a table test of the model in `tests/<subsystem>/`; an offscreen
//     widget test in `tests/<subsystem>_gui/` deriving from `vtest::UiFixture`
//     (tests/support/uitest.h: fails on an error message it did not expect),
//     finding controls by object name, clicking with QTest and waiting with
//     `vtest::WaitUntil` (tests/support/shots.h), never a fixed number of event
//     pumps; and one screenshot test named `Shot...` that puts the window in a
//     realistic state and calls `vtest::Shot(widget, "<window name>")`.
//     `bash tools/screenshots.sh` runs every `Shot...` test and collects the
//     PNGs in build/shots/. Only windows that define the look keep a golden
//     picture (`vtest::ExpectMatchesGolden`, tests/fixtures/shots/, rewritten
//     with VOREN_UPDATE_SHOTS=1).
// Layers: a `<x>_ui` library links its own core, lower cores and lower `_ui`
// libraries only (model → dose → views → phasespace → geometry → setup → run →
// evaluation → shell).
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QAction;
class QObject;
class QComboBox;
class QDialog;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace voren::model {

// A label in column `col` and a line edit in column `col + 1` of `grid`'s row
// `row`. The edit's object name is `name`; the label's is `name` + "Label" and
// it is the edit's buddy.
QLineEdit* AddLabelledEdit(QGridLayout* grid, int row, const QString& label, const QString& name,
                           int col = 0);

// A label and a read-only drop-down list holding `items`, as AddLabelledEdit.
QComboBox* AddLabelledCombo(QGridLayout* grid, int row, const QString& label, const QString& name,
                            const QStringList& items = {}, int col = 0);

// A titled group box whose layout is a grid; `name` is its object name.
struct GroupGrid {
    QGroupBox* Box = nullptr;
    QGridLayout* Grid = nullptr;
};
GroupGrid AddGroupGrid(QWidget* parent, const QString& title, const QString& name);

// The button row at the foot of a dialog: stretch, then OK (the default
// button) and Cancel, named `okName` and `cancelName`. OK calls the dialog's
// accept(), Cancel its reject(); connect to `Ok->clicked` instead and pass
// `connectOk = false` when OK must first check the form. `okText` is the OK
// button's caption ("Save", "Import", ...).
struct ButtonRow {
    QWidget* Row = nullptr;
    QPushButton* Ok = nullptr;
    QPushButton* Cancel = nullptr;
};
ButtonRow AddOkCancelRow(QDialog* dialog, const QString& okName = "OkBtn",
                         const QString& cancelName = "CancelBtn", bool connectOk = true,
                         const QString& okText = "OK");

// A push button that mirrors `action`: its caption and enabled state follow the
// action's, a click triggers it. `name` is the button's object name.
QPushButton* ActionButton(QWidget* parent, QAction* action, const QString& name);

// An edit painted red while its text is invalid, with the valid range (`hint`)
// as its tool tip then; a valid edit gets its own tool tip back.
void MarkInvalid(QWidget* edit, bool invalid, const QString& hint);

// A window's named actions (object name = control name), found again by name.
class NamedActions {
public:
    // A new action owned by `owner` that calls `triggered`.
    QAction* Add(QObject* owner, const QString& name, const QString& caption, std::function<void()> triggered);
    // The action named `name`, or null.
    QAction* Find(const QString& name) const;
    const std::vector<QAction*>& All() const { return actions_; }

private:
    std::vector<QAction*> actions_;
};

} // namespace voren::model
