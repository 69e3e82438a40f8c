#include "model/ui/Forms.h"

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QVariant>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace voren::model {

namespace {
QLabel* AddLabel(QGridLayout* grid, int row, int col, const QString& text, const QString& name, QWidget* buddy) {
    auto* label = new QLabel(text);
    label->setObjectName(name + "Label");
    label->setBuddy(buddy);
    grid->addWidget(label, row, col);
    grid->addWidget(buddy, row, col + 1);
    return label;
}
} // namespace

QLineEdit* AddLabelledEdit(QGridLayout* grid, int row, const QString& label, const QString& name, int col) {
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    AddLabel(grid, row, col, label, name, edit);
    return edit;
}

QComboBox* AddLabelledCombo(QGridLayout* grid, int row, const QString& label, const QString& name,
                            const QStringList& items, int col) {
    auto* combo = new QComboBox;
    combo->setObjectName(name);
    combo->setEditable(false);
    combo->addItems(items);
    AddLabel(grid, row, col, label, name, combo);
    return combo;
}

GroupGrid AddGroupGrid(QWidget* parent, const QString& title, const QString& name) {
    GroupGrid g;
    g.Box = new QGroupBox(title, parent);
    g.Box->setObjectName(name);
    g.Grid = new QGridLayout(g.Box);
    return g;
}

ButtonRow AddOkCancelRow(QDialog* dialog, const QString& okName, const QString& cancelName, bool connectOk,
                         const QString& okText) {
    ButtonRow r;
    r.Row = new QWidget(dialog);
    auto* lay = new QHBoxLayout(r.Row);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addStretch(1);
    r.Ok = new QPushButton(okText, r.Row);
    r.Ok->setObjectName(okName);
    r.Ok->setDefault(true);
    r.Cancel = new QPushButton(QObject::tr("Cancel"), r.Row);
    r.Cancel->setObjectName(cancelName);
    lay->addWidget(r.Ok);
    lay->addWidget(r.Cancel);
    if (connectOk) QObject::connect(r.Ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(r.Cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return r;
}

QPushButton* ActionButton(QWidget* parent, QAction* action, const QString& name) {
    auto* b = new QPushButton(action->text(), parent);
    b->setObjectName(name);
    QObject::connect(b, &QPushButton::clicked, action, &QAction::trigger);
    QObject::connect(action, &QAction::changed, b, [b, action] {
        b->setEnabled(action->isEnabled());
        b->setText(action->text());
    });
    return b;
}

QAction* NamedActions::Add(QObject* owner, const QString& name, const QString& caption,
                           std::function<void()> triggered) {
    auto* a = new QAction(caption, owner);
    a->setObjectName(name);
    QObject::connect(a, &QAction::triggered, owner, std::move(triggered));
    actions_.push_back(a);
    return a;
}

QAction* NamedActions::Find(const QString& name) const {
    for (QAction* a : actions_)
        if (a->objectName() == name) return a;
    return nullptr;
}

void MarkInvalid(QWidget* edit, bool invalid, const QString& hint) {
    if (!edit) return;
    // The edit's own tip is kept while a range hint stands in its place.
    static const char* kOwnTip = "vorenOwnToolTip";
    if (!edit->property(kOwnTip).isValid()) edit->setProperty(kOwnTip, edit->toolTip());
    QPalette p = edit->palette();
    p.setColor(QPalette::Text, invalid ? QColor(Qt::red) : QApplication::palette().color(QPalette::Text));
    edit->setPalette(p);
    edit->setToolTip(invalid ? hint : edit->property(kOwnTip).toString());
}

} // namespace voren::model
