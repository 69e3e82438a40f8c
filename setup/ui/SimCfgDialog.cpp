/*
 * Edits a simulation configuration held in SimCfgModel and draws the dialog from the model's view.
 * A user's edit calls one model function and then Refresh, which fetches the whole view again, so
 * one change can also enable, disable or mark other controls. Closing asks the model as well, for
 * OK and for Cancel. ConfigureEntry loads the model from the project before the dialog is built
 * and applies it to the project only after OK.
 */
#include "setup/ui/SimCfgDialog.h"

#include "model/Project.h"
#include "model/ui/Forms.h"
#include "model/ui/SlotGuard.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace voren::setup {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// A collapsible category: a header button with an arrow over its content.
struct Category {
    QToolButton* Header = nullptr;
    QWidget* Body = nullptr;
    QGridLayout* Grid = nullptr;
};

// Ties header and body together by the toggled signal, so setChecked from code opens or closes the
// body just as a click does. A locked category has a disabled header, so the user cannot fold it.
Category AddCategory(QWidget* parent, QVBoxLayout* lay, const QString& title, const QString& name, bool locked) {
    Category c;
    c.Header = new QToolButton(parent);
    // CategoryButton finds the header by this name, so the suffix must be the same in both:
    // "catProcs" gives "catProcsBtn".
    c.Header->setObjectName(name + "Btn");
    c.Header->setText(title);
    c.Header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    c.Header->setArrowType(Qt::DownArrow);
    c.Header->setCheckable(true);
    c.Header->setChecked(true);
    c.Header->setAutoRaise(true);
    c.Header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont f = c.Header->font();
    f.setBold(true);
    c.Header->setFont(f);
    c.Header->setEnabled(!locked);
    c.Body = new QWidget(parent);
    c.Body->setObjectName(name);
    c.Grid = new QGridLayout(c.Body);
    c.Grid->setContentsMargins(18, 2, 6, 6);
    QObject::connect(c.Header, &QToolButton::toggled, c.Body, [h = c.Header, b = c.Body](bool open) {
        h->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        b->setVisible(open);
    });
    lay->addWidget(c.Header);
    lay->addWidget(c.Body);
    return c;
}

QLineEdit* AddEdit(QGridLayout* g, int row, int col, const QString& name, const QString& note) {
    auto* e = new QLineEdit;
    e->setObjectName(name);
    g->addWidget(e, row, col);
    // An empty note leaves the next column free, which the edProcs row uses for stMaxCPU and the
    // seed rows for their button.
    if (!note.isEmpty()) {
        auto* l = new QLabel(note);
        l->setObjectName(name + "Note");
        g->addWidget(l, row, col + 1);
    }
    return e;
}

void Render(QLineEdit* e, const SimCfgModel::Edit& v) {
    // setText puts the cursor at the end, so equal text is left alone; otherwise typing in the
    // middle of a number would move the cursor at each key.
    if (e->text().toStdString() != v.Text) e->setText(Q(v.Text));
    e->setEnabled(v.Enabled);
    model::MarkInvalid(e, !v.Valid, Q(v.Hint));
}

} // namespace

TSimCfg::TSimCfg(SimCfgModel& model, QWidget* parent) : QDialog(parent), model_(model) {
    setObjectName("SimCfg");
    setWindowTitle("Simulation Configuration");
    setModal(true);
    auto* lay = new QVBoxLayout(this);

    lbSegs = new QLabel;
    lbSegs->setObjectName("lbSegs");
    lay->addWidget(lbSegs);

    const Category procs = AddCategory(this, lay, "Simulation processes", "catProcs", false);
    lbProcs = new QLabel("Number of parallel processes");
    lbProcs->setObjectName("lbProcs");
    procs.Grid->addWidget(lbProcs, 0, 0);
    edProcs = AddEdit(procs.Grid, 0, 1, "edProcs", "");
    edProcs->setToolTip("Maximum 240 processes");
    lbProcs->setBuddy(edProcs);
    stMaxCPU = new QLabel;
    stMaxCPU->setObjectName("stMaxCPU");
    procs.Grid->addWidget(stMaxCPU, 0, 2);
    procs.Grid->setColumnStretch(3, 1);

    const Category stop = AddCategory(this, lay, "Stop Condition and Report", "catStop", false);
    panStop = new QLabel;
    panStop->setObjectName("panStop");
    panStop->setFrameShape(QFrame::StyledPanel);
    stop.Grid->addWidget(panStop, 0, 0, 1, 3);
    cbHist = new QCheckBox("Histories");
    cbHist->setObjectName("cbHist");
    stop.Grid->addWidget(cbHist, 1, 0);
    edHist = AddEdit(stop.Grid, 1, 1, "edHist", ">1000");
    edHist->setMaxLength(15);
    cbTime = new QCheckBox("Time");
    cbTime->setObjectName("cbTime");
    stop.Grid->addWidget(cbTime, 2, 0);
    edTime = AddEdit(stop.Grid, 2, 1, "edTime", "seconds");
    cbSig = new QCheckBox("Dose uncertainty");
    cbSig->setObjectName("cbSig");
    stop.Grid->addWidget(cbSig, 3, 0);
    edSig = AddEdit(stop.Grid, 3, 1, "edSig", "% (2 sigma)");
    lbRTime = new QLabel("Refresh time:");
    lbRTime->setObjectName("lbRTime");
    stop.Grid->addWidget(lbRTime, 4, 0);
    edRTime = AddEdit(stop.Grid, 4, 1, "edRTime", "seconds");
    lbRTime->setBuddy(edRTime);
    stop.Grid->setColumnStretch(3, 1);

    const Category seeds = AddCategory(this, lay, "Simulation Seeds", "catSeeds", true);
    auto* l1 = new QLabel("Seed 1");
    seeds.Grid->addWidget(l1, 0, 0);
    eds1 = AddEdit(seeds.Grid, 0, 1, "eds1", "");
    auto* l2 = new QLabel("Seed 2");
    seeds.Grid->addWidget(l2, 1, 0);
    eds2 = AddEdit(seeds.Grid, 1, 1, "eds2", "");
    bts1 = new QPushButton("New seeds");
    bts1->setObjectName("bts1");
    bts1->setToolTip("Press to generate new random seeds");
    seeds.Grid->addWidget(bts1, 0, 2, 2, 1);
    seeds.Grid->setColumnStretch(3, 1);

    const Category engine = AddCategory(this, lay, "Simulation Engine", "catEngine", false);
    rbZel = new QRadioButton("zelEasy/ZELVORAN");
    rbZel->setObjectName("rbZel");
    rbKXR = new QRadioButton("KXR engine (KXR)");
    rbKXR->setObjectName("rbKXR");
    auto* group = new QButtonGroup(this);
    // The ids given here go unchanged to SetEngine: 0 for rbZel, 1 for rbKXR.
    group->addButton(rbZel, 0);
    group->addButton(rbKXR, 1);
    engine.Grid->addWidget(rbZel, 0, 0);
    engine.Grid->addWidget(rbKXR, 1, 0);
    cbCoarse = new QCheckBox("Coarse dose distribution (voxel side = 0.25 cm)");
    cbCoarse->setObjectName("cbCoarse");
    engine.Grid->addWidget(cbCoarse, 2, 0);
    lay->addStretch(1);

    const model::ButtonRow row = model::AddOkCancelRow(this, "btOk", "btCancel", false, "Ok");
    btOk = row.Ok;
    btCancel = row.Cancel;
    connect(btOk, &QPushButton::clicked, this, &TSimCfg::accept);
    lay->addWidget(row.Row);

    // Uses textEdited, which setText does not emit, so Refresh can write a field without calling
    // the setter again. The returned EditCheck is not used here; validity comes back through the
    // view.
    auto bind = [this](QLineEdit* e, EditCheck (SimCfgModel::*set)(std::string_view)) {
        connect(e, &QLineEdit::textEdited, this, [this, set](const QString& t) {
            model::SlotGuard([&] { (model_.*set)(t.toStdString()); });
            Refresh();
        });
    };
    bind(edProcs, &SimCfgModel::SetProcs);
    bind(edHist, &SimCfgModel::SetHist);
    bind(edTime, &SimCfgModel::SetTime);
    bind(edSig, &SimCfgModel::SetSig);
    bind(edRTime, &SimCfgModel::SetRTime);
    bind(eds1, &SimCfgModel::SetSeed1);
    bind(eds2, &SimCfgModel::SetSeed2);
    // The signal comes after the box has already changed; if the model keeps another state,
    // Refresh sets the box back to it.
    auto box = [this](QCheckBox* b, EditCheck (SimCfgModel::*click)(bool)) {
        connect(b, &QCheckBox::clicked, this, [this, click](bool on) {
            model::SlotGuard([&] { (model_.*click)(on); });
            Refresh();
        });
    };
    box(cbHist, &SimCfgModel::ClickHist);
    box(cbTime, &SimCfgModel::ClickTime);
    box(cbSig, &SimCfgModel::ClickSig);
    connect(bts1, &QPushButton::clicked, this, [this] {
        model::SlotGuard([&] { model_.GenerateSeeds(); });
        Refresh();
    });
    connect(group, &QButtonGroup::idClicked, this, [this](int id) {
        model::SlotGuard([&] { model_.SetEngine(id); });
        Refresh();
    });
    connect(cbCoarse, &QCheckBox::clicked, this, [this](bool on) {
        model::SlotGuard([&] { model_.SetCoarse(on); });
        Refresh();
    });
    // Storing the opposite makes the comparison in Refresh find a difference: a view flag of false
    // stores true, so the category is set to open.
    lastCollapsed_ = !model_.GetView().ProcsCollapsed; // the first Refresh sets the category
    Refresh();
}

QToolButton* TSimCfg::CategoryButton(const QString& name) const {
    return findChild<QToolButton*>(name + "Btn");
}

// An unknown name counts as closed.
bool TSimCfg::CategoryOpen(const QString& name) const {
    const QToolButton* b = CategoryButton(name);
    return b && b->isChecked();
}

void TSimCfg::Refresh() {
    const SimCfgModel::View v = model_.GetView();
    // The blockers last to the end of the function. The category header is not among them, because
    // its toggled signal has to fire to show or hide the body.
    const QSignalBlocker b1(cbHist), b2(cbTime), b3(cbSig), b4(rbZel), b5(rbKXR), b6(cbCoarse);
    lbSegs->setText(Q(v.lbSegs));
    stMaxCPU->setText(Q(v.stMaxCPU));
    Render(edProcs, v.edProcs);
    lbProcs->setEnabled(v.ProcsEnabled);
    Render(edHist, v.edHist);
    Render(edTime, v.edTime);
    Render(edSig, v.edSig);
    Render(edRTime, v.edRTime);
    Render(eds1, v.eds1);
    Render(eds2, v.eds2);
    cbHist->setChecked(v.cbHist);
    cbTime->setChecked(v.cbTime);
    cbTime->setEnabled(v.cbTimeEnabled);
    cbSig->setChecked(v.cbSig);
    cbSig->setEnabled(v.cbSigEnabled);
    lbRTime->setEnabled(v.RefreshEnabled);
    panStop->setText(Q(v.panStop));
    // The checked button of an exclusive group cannot be unchecked directly: when the model moves
    // from rbZel to rbKXR, setChecked(false) here does nothing and the next line switches both.
    rbZel->setChecked(v.rbZel);
    rbKXR->setChecked(v.rbKXR);
    rbKXR->setEnabled(v.rbKXREnabled);
    cbCoarse->setChecked(v.cbCoarse);
    cbCoarse->setEnabled(v.cbCoarseEnabled);
    btOk->setEnabled(v.OkEnabled);
    // Acts only when the flag changes, so a category the user has opened or closed by hand stays
    // that way through later edits.
    if (v.ProcsCollapsed != lastCollapsed_) {
        // Collapsed when the fast engine is chosen, opened again with zelEasy.
        lastCollapsed_ = v.ProcsCollapsed;
        if (QToolButton* b = CategoryButton("catProcs")) b->setChecked(!v.ProcsCollapsed);
    }
}

// MayClose is asked only once Validated has returned true. The local flag starts as false, so the
// dialog stays open unless the guarded call gets as far as setting it.
void TSimCfg::accept() {
    bool close = false;
    model::SlotGuard([&] { close = model_.Validated() && model_.MayClose(); });
    if (close) QDialog::accept();
}

// QDialog sends Esc and the window's close button here too, so MayClose is asked on these ways out
// as well. Validated is not tested, as the edits will not be applied.
void TSimCfg::reject() {
    bool close = false;
    model::SlotGuard([&] { close = model_.MayClose(); });
    if (close) QDialog::reject();
}

// Fetches the project on each call, so the entry works on the one current then. The reference is
// held across the modal run, so that project must stay alive until the dialog closes.
std::function<void()> ConfigureEntry(QWidget* owner, std::function<TProject&()> project) {
    return [owner, project = std::move(project)] {
        TProject& p = project();
        SimCfgModel m;
        // Has to come before the dialog is built, because its constructor already reads the view.
        m.Begin(p, SimCfgModel::DetectCpuCount());
        TSimCfg dlg(m, owner);
        if (dlg.exec() == QDialog::Accepted) m.Apply(p);
    };
}

} // namespace voren::setup
