/*
 * Keeps a modal form in step with a SimCmdModel in a one-way loop: a user edit goes to the model's
 * setter, then Refresh redraws the controls from the model's view. The widgets hold no state of
 * their own, so what is shown, enabled or marked red follows the model. Closing also goes through
 * the model, which can refuse OK and is told of a cancel.
 */
#include "setup/ui/SimCmdDlg.h"

#include "model/ui/Forms.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace voren::setup {

namespace {

QLineEdit* AddEdit(QGridLayout* g, int row, const QString& name, const QString& unit) {
    auto* e = new QLineEdit;
    e->setObjectName(name);
    g->addWidget(e, row, 1);
    if (!unit.isEmpty()) g->addWidget(new QLabel(unit), row, 2);
    return e;
}

QCheckBox* AddBox(QGridLayout* g, int row, const QString& name, const QString& text) {
    auto* b = new QCheckBox(text);
    b->setObjectName(name);
    b->setEnabled(false); // shows the stop mode only
    g->addWidget(b, row, 0);
    return b;
}

// Writes the text only when it differs, because setText moves the cursor to the end and would
// disturb typing in the middle of a number. The valid colour comes from the application palette,
// since the edit's own may still be red from an earlier bad value.
void Render(QLineEdit* e, const SimCmdModel::Edit& v) {
    if (e->text().toStdString() != v.Text) e->setText(QString::fromStdString(v.Text));
    e->setEnabled(v.Enabled);
    e->setToolTip(QString::fromStdString(v.Hint));
    e->setPlaceholderText(QString::fromStdString(v.Hint));
    QPalette p = e->palette();
    p.setColor(QPalette::Text, v.Valid ? QApplication::palette().color(QPalette::Text) : QColor(Qt::red));
    e->setPalette(p);
}

} // namespace

TSimCmdDlg::TSimCmdDlg(SimCmdModel& model, QWidget* parent) : QDialog(parent), model_(model) {
    setObjectName("SimCmdDlg");
    setWindowTitle("In flight simulation control");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
    auto* lay = new QVBoxLayout(this);

    const model::GroupGrid stop = model::AddGroupGrid(this, "Stop condition", "panStop");
    cbHist = AddBox(stop.Grid, 0, "cbHist", "Histories");
    edHist = AddEdit(stop.Grid, 0, "edHist", "");
    edHist->setMaxLength(15);
    cbTime = AddBox(stop.Grid, 1, "cbTime", "Time");
    edTime = AddEdit(stop.Grid, 1, "edTime", "sec");
    cbSig = AddBox(stop.Grid, 2, "cbSig", "Dose uncertainty");
    edSig = AddEdit(stop.Grid, 2, "edSig", "% (2 sigma)");
    cbStop = new QCheckBox("Stop simulation at next update");
    cbStop->setObjectName("cbStop");
    stop.Grid->addWidget(cbStop, 3, 0, 1, 3);
    lay->addWidget(stop.Box);

    const model::GroupGrid report = model::AddGroupGrid(this, "Partial report", "panReport");
    auto* l = new QLabel("Refresh time");
    l->setObjectName("lbRTime");
    report.Grid->addWidget(l, 0, 0);
    edRTime = AddEdit(report.Grid, 0, "edRTime", "sec");
    lay->addWidget(report.Box);

    const model::ButtonRow row = model::AddOkCancelRow(this, "btOk", "btCancel");
    btOk = row.Ok;
    btCancel = row.Cancel;
    btOk->setText("Ok");
    lay->addWidget(row.Row);

    // The setter's EditCheck result is dropped here, as Refresh picks up validity from the view.
    // The signal is textEdited, which setText does not emit, so rendering cannot call back into
    // the setters.
    auto bind = [this](QLineEdit* e, EditCheck (SimCmdModel::*set)(std::string_view)) {
        connect(e, &QLineEdit::textEdited, this, [this, set](const QString& t) {
            (model_.*set)(t.toStdString());
            Refresh();
        });
    };
    bind(edHist, &SimCmdModel::SetHist);
    bind(edTime, &SimCmdModel::SetTime);
    bind(edRTime, &SimCmdModel::SetRTime);
    bind(edSig, &SimCmdModel::SetSig);
    connect(cbStop, &QCheckBox::toggled, this, [this](bool on) {
        model_.SetStop(on);
        Refresh();
    });
    Refresh();
}

void TSimCmdDlg::Refresh() {
    const SimCmdModel::View v = model_.GetView();
    // The blocker on cbStop matters most: toggled also fires on setChecked, so without it a
    // refresh that changes the box would call SetStop and re-enter Refresh.
    const QSignalBlocker b1(cbStop), b2(edHist), b3(edTime), b4(edSig), b5(edRTime);
    cbHist->setChecked(v.cbHist);
    cbTime->setChecked(v.cbTime);
    cbSig->setChecked(v.cbSig);
    cbStop->setChecked(v.cbStop);
    Render(edHist, v.edHist);
    Render(edTime, v.edTime);
    Render(edSig, v.edSig);
    Render(edRTime, v.edRTime);
    btOk->setEnabled(v.OkEnabled);
}

void TSimCmdDlg::accept() {
    if (!model_.CanClose()) return;
    QDialog::accept();
}

// Escape arrives here too. The model is cancelled before the base call ends the modal loop, so
// code after exec already sees the cancelled state.
void TSimCmdDlg::reject() {
    model_.Cancel();
    QDialog::reject();
}

} // namespace voren::setup
