/*
 * Builds the gamma page of the side bar: criteria and pass rates on top, gamma at a list of points
 * below. GammaPageModel holds the state and the widgets mirror it. An edit or a triggered action
 * changes the model and then runs AfterAction, which calls FormRefresh when it is set and Refresh
 * otherwise. Refresh syncs the model and writes it back into the inputs with their signals
 * blocked, so the round ends there. The tables are filled from the model too, while their
 * delegates read model data directly when painting. The DoseEvalModel passed in must outlive the
 * page.
 */
#include "evaluation/ui/GammaPage.h"

#include "model/ui/FileFilters.h"
#include "model/ui/Forms.h"

#include "evaluation/ui/VorenReport.h"
#include "model/Project.h"
#include "model/ui/SlotGuard.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include <random>

namespace voren::evaluation {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// A new spin box stands at 0, so a minimum of 1 moves its value to 1 here. This happens before any
// slot is connected and therefore does not count as an edit.
QSpinBox* Spin(QWidget* parent, const char* name, int lo, int hi) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(name);
    s->setRange(lo, hi);
    s->setFixedWidth(56);
    return s;
}

// Structure cells with a colour swatch of the first structure whose ID the text holds.
class SwatchDelegate : public QStyledItemDelegate {
public:
    SwatchDelegate(const DoseEvalModel& m, QObject* parent) : QStyledItemDelegate(parent), m_(m) {}
    // Draws the whole cell without the base class, so a selection or focus would not be visible.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QString text = index.data().toString();
        p->save();
        p->fillRect(option.rect, option.palette.color(QPalette::Base));
        QRect tr = option.rect.adjusted(3, 0, -3, 0);
        if (index.column() == 0 && !text.isEmpty())
            if (const TStrucVolume* s = m_.Structures())
                for (int32_t i = 0; i < s->StrCount && i < limits::MaxStructures; ++i) {
                    const StructureItem& it = s->StrList[size_t(i)];
                    // Every string contains the empty string, so a structure without an ID would
                    // match each row and give it its colour.
                    if (it.ID.empty() || !text.contains(Q(it.ID))) continue;
                    // The swatch covers pixels 4 to 16 from the cell's left edge. The text then
                    // starts at 20 instead of 3, which leaves a gap of 4.
                    const QRect sw(option.rect.left() + 4, option.rect.top() + 3, 12, option.rect.height() - 6);
                    p->fillRect(sw, QColor(it.ColorR, it.ColorG, it.ColorB));
                    tr.setLeft(option.rect.left() + 20);
                    break;
                }
        p->setPen(option.palette.color(QPalette::Text));
        p->drawText(tr, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, text);
        p->restore();
    }

private:
    const DoseEvalModel& m_;
};

// Point rows: red when failed, green when passed; text centred with a leading blank.
class PassFailDelegate : public QStyledItemDelegate {
public:
    PassFailDelegate(const GammaPageModel& g, QObject* parent) : QStyledItemDelegate(parent), g_(g) {}
    // The colour comes from the model's list and the text from the table. They agree because
    // FillGrid puts list row r into table row r; sorting the table would part them.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QColor fill = option.palette.color(QPalette::Base);
        const size_t r = size_t(index.row());
        // Red needs the exact word "Failed" in the third column, so a change of that word in the
        // model has to be made here too. A table row beyond the end of the list keeps the base
        // colour, and the check keeps the access in range.
        if (r < g_.sgg1.size()) fill = g_.sgg1[r][2] == "Failed" ? QColor(Qt::red) : QColor(Qt::green);
        p->save();
        p->fillRect(option.rect, fill);
        p->setPen(option.palette.color(QPalette::Text));
        p->drawText(option.rect, Qt::AlignCenter, " " + index.data().toString());
        p->restore();
    }

private:
    const GammaPageModel& g_;
};

// Expects one width for each header, in the same order. The table starts without rows; FillGrid
// adds them and their items.
QTableWidget* Grid(QWidget* parent, const char* name, const QStringList& headers, std::initializer_list<int> widths) {
    auto* t = new QTableWidget(0, int(headers.size()), parent);
    t->setObjectName(name);
    t->setHorizontalHeaderLabels(headers);
    t->verticalHeader()->setVisible(false);
    t->verticalHeader()->setDefaultSectionSize(18);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionMode(QAbstractItemView::NoSelection);
    // At least as wide as the header's caption.
    int c = 0;
    for (int w : widths) {
        // With no rows yet, this measures the caption alone. A wished width of 60 with a caption
        // that needs 72 gives a column of 72.
        t->resizeColumnToContents(c);
        t->setColumnWidth(c, std::max(w, t->columnWidth(c)));
        ++c;
    }
    t->setMinimumHeight(120);
    return t;
}

// Each row brings three texts, so the table must have three columns. Shrinking the row count
// deletes the surplus items, and the remaining ones are reused.
void FillGrid(QTableWidget* t, const std::vector<std::array<std::string, 3>>& rows) {
    t->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r)
        for (int c = 0; c < 3; ++c) {
            auto* it = t->item(r, c);
            // Qt returns null for a cell that never had an item, which is the case for every newly
            // added row. The table owns the item once it is set.
            if (!it) {
                it = new QTableWidgetItem;
                t->setItem(r, c, it);
            }
            it->setText(Q(rows[size_t(r)][size_t(c)]));
        }
}

} // namespace

// Registers the actions first, because the buttons are made from them, then builds the widgets and
// connects the edits last. The inputs show the model's values only after the first Refresh. The
// project is kept as a callback and asked for when an action needs it, so a replaced project is
// picked up.
TGammaPage::TGammaPage(DoseEvalModel& m, std::function<const TProject&()> project, QWidget* parent)
    : QWidget(parent), model_(m), m_(m), project_(std::move(project)) {
    setObjectName("GammaPage");
    // A default that can be replaced afterwards, since ActReport reads the member when it runs.
    ReportWriter = VorenReportWriter();
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);

    auto* ActRestr = AddAction("ActRestr", "Apply", [this] { model_.ActRestrExecute(); });
    AddAction("ActGamma", "Gamma index", [this] { model_.ActGammaExecute(); });
    auto* ActReport = AddAction("ActReport", "Generate PDF Report", [this] {
        const TProject& p = project_();
        model_.ActReportExecute(p.Path, p.Id, ReportWriter);
    });
    auto* test = AddAction("ActTestGamma", "test", [this] { model_.TestGamma(std::random_device{}()); });
    // The action has no button here, so it is added to the page itself: a Qt shortcut works only
    // when its action belongs to a widget. F3 then acts while the focus is on the page or one of
    // its children.
    test->setShortcut(Qt::Key_F3);
    test->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(test);
    auto* ActG1Apply = AddAction("ActG1Apply", "Apply", [this] {
        std::string file;
        bool chosen = false;
        // A ChoosePointFile that has been set replaces the dialog. If nothing is chosen, the model
        // is not called.
        if (ChoosePointFile) {
            chosen = ChoosePointFile(file);
        } else {
            const QString f = QFileDialog::getOpenFileName(
                this, "Open", model::StartFolder(),
                "Text file (*.txt);; VOREN text data file (*.dat);;Any file (*.*)");
            chosen = !f.isEmpty();
            file = f.toStdString();
        }
        if (chosen) model_.ActG1Apply(file);
    });
    auto* Actgsave = AddAction("Actgsave", "Save results", [this] { model_.Actgsave(project_().Id); });

    // "Gamma": configuration.
    TabSheet2 = new QGroupBox("Gamma", this);
    TabSheet2->setObjectName("TabSheet2");
    auto* tv = new QVBoxLayout(TabSheet2);
    auto* conf = new QGroupBox("Gamma configuration", TabSheet2);
    conf->setObjectName("cpGammaConf");
    auto* g = new QGridLayout(conf);
    g->setHorizontalSpacing(4);
    g->addWidget(new QLabel(" Criteria:"), 0, 0, 1, 4);
    g->addWidget(new QLabel("Dose"), 1, 0);
    edGDose = new QLineEdit(conf);
    edGDose->setObjectName("edGDose");
    edGDose->setFixedWidth(56);
    g->addWidget(edGDose, 1, 1);
    g->addWidget(new QLabel("%"), 1, 2);
    cbgLocal = new QCheckBox("Local", conf);
    cbgLocal->setObjectName("cbgLocal");
    g->addWidget(cbgLocal, 1, 3);
    g->addWidget(new QLabel("DTA"), 2, 0);
    edDTA = new QLineEdit(conf);
    edDTA->setObjectName("edDTA");
    edDTA->setFixedWidth(56);
    g->addWidget(edDTA, 2, 1);
    g->addWidget(new QLabel("cm"), 2, 2);
    g->addWidget(new QLabel(" Restrict the analysis to:"), 3, 0, 1, 4);
    g->addWidget(new QLabel(QString::fromUtf8("Monte Carlo dose \nwith uncertainty\n(2\u03c3) below")), 4, 0);
    seGUnc = Spin(conf, "seGUnc", 1, 100);
    g->addWidget(seGUnc, 4, 1);
    g->addWidget(new QLabel("%"), 4, 2);
    g->addWidget(new QLabel("Reference dose \nlarger than"), 5, 0);
    seDosTh = Spin(conf, "seDosTh", 0, 100);
    g->addWidget(seDosTh, 5, 1);
    g->addWidget(new QLabel("%"), 5, 2);
    g->addWidget(new QLabel("Evaluated dose\nlarger than"), 6, 0);
    seEDosTh = Spin(conf, "seEDosTh", 0, 100);
    g->addWidget(seEDosTh, 6, 1);
    g->addWidget(new QLabel("%"), 6, 2);
    rgref = new QGroupBox(" Reference dose for Gamma analysis", conf);
    rgref->setObjectName("rgref");
    auto* rl = new QHBoxLayout(rgref);
    rgrefMC = new QRadioButton("Monte Carlo", rgref);
    rgrefMC->setObjectName("rgrefMC");
    rgrefExt = new QRadioButton("External", rgref);
    rgrefExt->setObjectName("rgrefExt");
    // The ids 0 and 1 are what SetReference receives and what Refresh compares with rgref, so both
    // places must keep the same numbering.
    auto* refGroup = new QButtonGroup(rgref);
    refGroup->addButton(rgrefMC, 0);
    refGroup->addButton(rgrefExt, 1);
    rl->addWidget(rgrefMC);
    rl->addWidget(rgrefExt);
    g->addWidget(rgref, 7, 0, 1, 4);
    g->addWidget(model::ActionButton(conf, ActRestr, "btRestr"), 8, 0, 1, 4);
    g->addWidget(model::ActionButton(conf, ActReport, "btReport"), 9, 0, 1, 4);
    tv->addWidget(conf);

    // "Gamma & DVH analysis": results.
    cpExtended = new QGroupBox("Gamma && DVH analysis", TabSheet2);
    cpExtended->setObjectName("cpExtended");
    auto* eg = new QGridLayout(cpExtended);
    eg->addWidget(new QLabel("Gamma Pass Rate:"), 0, 0);
    edPPassed = new QLineEdit(cpExtended);
    edPPassed->setObjectName("edPPassed");
    edPPassed->setReadOnly(true);
    edPPassed->setFixedWidth(64);
    eg->addWidget(edPPassed, 0, 1);
    eg->addWidget(new QLabel("%"), 0, 2);
    eg->addWidget(new QLabel("For structure:"), 1, 0);
    stGammaStr = new QLabel(cpExtended);
    stGammaStr->setObjectName("stGammaStr");
    eg->addWidget(stGammaStr, 1, 1, 1, 2);
    stgLocal = new QLabel(cpExtended);
    stgLocal->setObjectName("stgLocal");
    eg->addWidget(stgLocal, 2, 1, 1, 2);
    // A DICOM dose: the pass rate where its file puts it, and the shift that moved it.
    stFilePass = new QLabel(cpExtended);
    stFilePass->setObjectName("stFilePass");
    stFilePass->setWordWrap(true);
    eg->addWidget(stFilePass, 3, 0, 1, 3);
    sgResults = Grid(cpExtended, "sgResults", {"Structure", "PA [%]", "GPR [%]"}, {120, 60, 60});
    sgResults->setItemDelegate(new SwatchDelegate(m_, sgResults));
    eg->addWidget(sgResults, 4, 0, 1, 3);
    stResultsNote = new QLabel(cpExtended);
    stResultsNote->setObjectName("stResultsNote");
    stResultsNote->setWordWrap(true);
    stResultsNote->hide();
    eg->addWidget(stResultsNote, 5, 0, 1, 3);
    tv->addWidget(cpExtended);
    v->addWidget(TabSheet2);

    // "Gamma Exp.": gamma at a list of points.
    Gamma1 = new QGroupBox("Gamma Exp.", this);
    Gamma1->setObjectName("Gamma1");
    auto* pg = new QGridLayout(Gamma1);
    pg->addWidget(new QLabel("Dose"), 0, 0);
    edg1dose = new QLineEdit(Gamma1);
    edg1dose->setObjectName("edg1dose");
    edg1dose->setFixedWidth(56);
    pg->addWidget(edg1dose, 0, 1);
    pg->addWidget(new QLabel("%"), 0, 2);
    pg->addWidget(new QLabel("DTA"), 1, 0);
    edg1dta = new QLineEdit(Gamma1);
    edg1dta->setObjectName("edg1dta");
    edg1dta->setFixedWidth(56);
    pg->addWidget(edg1dta, 1, 1);
    pg->addWidget(new QLabel("cm"), 1, 2);
    auto* rgg1 = new QGroupBox("Evaluated dose", Gamma1);
    rgg1->setObjectName("rgg1");
    auto* gl = new QHBoxLayout(rgg1);
    rgg1MC = new QRadioButton("Monte Carlo", rgg1);
    rgg1MC->setObjectName("rgg1MC");
    rgg1Ext = new QRadioButton("External", rgg1);
    rgg1Ext->setObjectName("rgg1Ext");
    // These ids are stored in the model's rgg1 as they are; Refresh checks Monte Carlo for 0 and
    // External for 1.
    auto* g1Group = new QButtonGroup(rgg1);
    g1Group->addButton(rgg1MC, 0);
    g1Group->addButton(rgg1Ext, 1);
    gl->addWidget(rgg1MC);
    gl->addWidget(rgg1Ext);
    pg->addWidget(rgg1, 2, 0, 1, 3);
    pg->addWidget(model::ActionButton(Gamma1, ActG1Apply, "btG1Apply"), 3, 0);
    pg->addWidget(model::ActionButton(Gamma1, Actgsave, "btgsave"), 3, 1, 1, 2);
    sgg1 = Grid(Gamma1, "sgg1", {"Label", "Gamma index", "Result"}, {80, 80, 80});
    sgg1->setItemDelegate(new PassFailDelegate(model_, sgg1));
    pg->addWidget(sgg1, 4, 0, 1, 3);
    pg->addWidget(new QLabel("Pass rate:"), 5, 0);
    edg1 = new QLineEdit(Gamma1);
    edg1->setObjectName("edg1");
    edg1->setReadOnly(true);
    edg1->setFixedWidth(64);
    pg->addWidget(edg1, 5, 1);
    pg->addWidget(new QLabel("%"), 5, 2);
    v->addWidget(Gamma1);

    // Common path of the edits: change the model, then refresh. Both steps share one guard, so an
    // exception in the change skips the refresh. The slots capture this helper by value, because
    // it is a local that ends with the constructor.
    const auto changed = [this](const std::function<void()>& f) {
        model::SlotGuard([&] {
            f();
            AfterAction();
        });
    };
    // textEdited reports the user's typing but not setText, so texts written by Refresh do not
    // come back as edits. Each keystroke goes to the model unchecked, even a half-typed number;
    // Refresh then marks the field if the model finds it invalid.
    connect(edGDose, &QLineEdit::textEdited, this,
            [this, changed](const QString& t) { changed([&] { model_.SetDoseText(t.toStdString()); }); });
    connect(edDTA, &QLineEdit::textEdited, this,
            [this, changed](const QString& t) { changed([&] { model_.SetDTAText(t.toStdString()); }); });
    connect(edg1dose, &QLineEdit::textEdited, this, [this, changed](const QString& t) {
        changed([&] {
            // The point criteria are written straight into the model's fields instead of through a
            // setter, so the settings flag has to be raised here as well.
            model_.edg1dose = t.toStdString();
            m_.GSettingFlg = true;
        });
    });
    connect(edg1dta, &QLineEdit::textEdited, this, [this, changed](const QString& t) {
        changed([&] {
            model_.edg1dta = t.toStdString();
            m_.GSettingFlg = true;
        });
    });
    connect(cbgLocal, &QCheckBox::toggled, this, [this, changed](bool on) { changed([&] { model_.SetLocal(on); }); });
    connect(seGUnc, &QSpinBox::valueChanged, this, [this, changed](int x) { changed([&] { model_.SetGUnc(x); }); });
    connect(seDosTh, &QSpinBox::valueChanged, this, [this, changed](int x) { changed([&] { model_.SetDosTh(x); }); });
    connect(seEDosTh, &QSpinBox::valueChanged, this,
            [this, changed](int x) { changed([&] { model_.SetEDosTh(x); }); });
    connect(refGroup, &QButtonGroup::idClicked, this,
            [this, changed](int id) { changed([&] { model_.SetReference(id); }); });
    connect(g1Group, &QButtonGroup::idClicked, this, [this, changed](int id) { changed([&] { model_.rgg1 = id; }); });
}

// AfterAction stands outside the guard, so it runs whenever the guard returns, whatever became of
// the action itself. The name is the key for Action() and for the enabling in Refresh.
QAction* TGammaPage::AddAction(const QString& name, const QString& caption, std::function<void()> run) {
    return actions_.Add(this, name, caption, [this, run = std::move(run)] {
        model::SlotGuard([&] { run(); });
        AfterAction();
    });
}

QAction* TGammaPage::Action(const QString& name) const {
    return actions_.Find(name);
}

// With FormRefresh set, the page does not refresh itself here; the callback has to see to that as
// part of refreshing the whole form.
void TGammaPage::AfterAction() {
    if (FormRefresh) FormRefresh();
    else Refresh();
}

void TGammaPage::Refresh() {
    // Must come first, since everything below copies the model's fields as they stand after the
    // sync.
    model_.Sync();
    const GammaPageModel& g = model_;
    {
        // Without the blockers, setValue and setChecked would fire the slots for a changed value,
        // and each slot would end in another refresh. The braces end the blocking as soon as the
        // inputs are written.
        const QSignalBlocker b1(edGDose), b2(edDTA), b3(cbgLocal), b4(seGUnc), b5(seDosTh), b6(seEDosTh),
            b7(rgrefMC), b8(rgrefExt), b9(edg1dose), b10(edg1dta), b11(rgg1MC), b12(rgg1Ext);
        // setText moves the cursor to the end. While the user types, the model already holds the
        // same text, so the comparison leaves the field alone and a digit inserted in the middle
        // of "2.0" does not throw the cursor.
        if (edGDose->text().toStdString() != g.edGDose) edGDose->setText(Q(g.edGDose));
        if (edDTA->text().toStdString() != g.edDTA) edDTA->setText(Q(g.edDTA));
        model::MarkInvalid(edGDose, !g.DoseTextValid(), "Allowed: a number (%)");
        model::MarkInvalid(edDTA, !g.DTATextValid(), "Allowed: a number (cm)");
        cbgLocal->setChecked(g.cbgLocal);
        seGUnc->setValue(g.seGUnc);
        seDosTh->setValue(g.seDosTh);
        seEDosTh->setValue(g.seEDosTh);
        rgrefMC->setChecked(g.rgref == 0);
        rgrefExt->setChecked(g.rgref == 1);
        if (edg1dose->text().toStdString() != g.edg1dose) edg1dose->setText(Q(g.edg1dose));
        if (edg1dta->text().toStdString() != g.edg1dta) edg1dta->setText(Q(g.edg1dta));
        rgg1MC->setChecked(g.rgg1 == 0);
        rgg1Ext->setChecked(g.rgg1 == 1);
    }
    edPPassed->setText(Q(m_.edPPassed));
    stGammaStr->setText(Q(g.stGammaStr));
    stgLocal->setText(Q(g.stgLocal));
    stFilePass->setText(Q(g.stFilePass));
    stFilePass->setVisible(!g.stFilePass.empty());
    // Without structure results the rows are removed, so that those of an earlier analysis do not
    // stay in the table.
    if (m_.flgStr) FillGrid(sgResults, g.sgResults);
    else sgResults->setRowCount(0);
    cpExtended->setEnabled(g.ExtendedEnabled);
    sgResults->setVisible(m_.flgStr && g.ExtendedExpanded);
    stResultsNote->setText(Q(g.stResultsNote));
    // The note needs the same two conditions as the table above it, and a text of its own.
    stResultsNote->setVisible(m_.flgStr && g.ExtendedExpanded && !g.stResultsNote.empty());
    FillGrid(sgg1, g.sgg1);
    edg1->setText(Q(g.edg1));

    const bool on = m_.IsON();
    const auto set = [this, on](const char* n, bool x) {
        // While the model is off, each action named below is disabled whatever its own condition
        // says. A name that was never added is skipped silently, so the names must match those in
        // the constructor.
        if (QAction* a = Action(n)) a->setEnabled(on && x);
    };
    set("ActRestr", g.CanApply());
    set("ActGamma", m_.Ext() != nullptr);
    set("ActReport", g.CanReport());
    set("ActTestGamma", m_.Dose() && m_.Ext());
    set("ActG1Apply", g.CanG1Apply());
    set("Actgsave", g.CanGSave());
    // These three criteria are locked together by EditsEnabled, on top of the model being on.
    seGUnc->setEnabled(on && g.EditsEnabled());
    edDTA->setEnabled(on && g.EditsEnabled());
    edGDose->setEnabled(on && g.EditsEnabled());
}

} // namespace voren::evaluation
