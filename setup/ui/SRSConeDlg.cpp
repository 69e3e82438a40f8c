/*
 * Edits the cone and the points per arc of a radiosurgery plan. The constructor builds the rows,
 * has the model turn the starting values into text and fills the fields; after that each text
 * change sends all four texts to the model and recolours the fields from its answer. The dialog
 * stores no values itself, so the caller reads them from the model.
 */
#include "setup/ui/SRSConeDlg.h"

#include "model/ui/Forms.h"
#include "model/ui/SlotGuard.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace voren::setup {

namespace {

void Paint(QLineEdit* e, bool valid) {
    QPalette p = e->palette();
    // Valid colours come from the application palette, since the field's own may still hold the
    // red and white.
    const QPalette& app = QApplication::palette();
    p.setColor(QPalette::Base, valid ? app.color(QPalette::Base) : QColor(Qt::red));
    p.setColor(QPalette::Text, valid ? app.color(QPalette::Text) : QColor(Qt::white));
    e->setPalette(p);
}

} // namespace

TFormSRS::TFormSRS(SRSConeModel& model, const PlanCone& cone, int32_t acp, const QString& note, QWidget* parent)
    : QDialog(parent), m_(model) {
    setWindowTitle("SRS plan import");
    setObjectName("FormSRS");
    auto* lay = new QVBoxLayout(this);
    auto* text = new QLabel("The imported plan includes SRS cone applicators. Please define the parameters of the cone.");
    text->setWordWrap(true);
    lay->addWidget(text);
    auto* grid = new QGridLayout;
    lay->addLayout(grid);
    const struct {
        QLineEdit** edit;
        const char* label;
        const char* name;
        const char* hint;
        bool cm;
    } rows[] = {
        {&lezpos, "Source to cone distance", "lezpos", "Range: (57.0 to 79.9-Length)", true},
        {&leLen, "Length", "leLen", "Range: (0.1,22.9)", true},
        {&leAp, "Nominal aperture at isocenter", "leAp", "Range: (0.1,5.0)", true},
        {&lecp, "No. of control points per arc", "lecp", "Range: (10-100)", false},
    };
    int row = 0;
    for (const auto& r : rows) {
        // The note takes a grid row of its own: the cone fields fill rows 0 to 2, the note row 3,
        // and lecp lands in row 4.
        if (r.edit == &lecp) {
            stacp = new QLabel(note);
            stacp->setObjectName("stacp");
            grid->addWidget(stacp, row++, 0, 1, 3);
        }
        *r.edit = model::AddLabelledEdit(grid, row, r.label, r.name);
        (*r.edit)->setToolTip(r.hint);
        if (r.cm) grid->addWidget(new QLabel("cm"), row, 2);
        ++row;
    }
    btOk = new QPushButton("Ok");
    btOk->setObjectName("btOk");
    btOk->setDefault(true);
    lay->addWidget(btOk, 0, Qt::AlignRight);
    connect(btOk, &QPushButton::clicked, this, &QDialog::accept);
    const SRSConeModel::Texts t = m_.Show(cone, acp);
    m_.OnShow = true;
    lezpos->setText(QString::fromStdString(t.Top));
    leLen->setText(QString::fromStdString(t.Len));
    leAp->setText(QString::fromStdString(t.Ap));
    lecp->setText(QString::fromStdString(t.Cp));
    for (QLineEdit* e : {lezpos, leLen, leAp, lecp}) Paint(e, true);
    m_.OnShow = false;
    // Connected after the filling, so setting the first text does not validate it together with
    // fields that are still empty.
    for (QLineEdit* e : {lezpos, leLen, leAp, lecp})
        connect(e, &QLineEdit::textChanged, this, [this] { model::SlotGuard([&] { Validate(); }); });
}

void TFormSRS::Validate() {
    const SRSConeModel::Result r = m_.Validate({lezpos->text().toStdString(), leLen->text().toStdString(),
                                                leAp->text().toStdString(), lecp->text().toStdString()});
    // Without a parsed set the colours stay as they were.
    if (!r.Parsed) return;
    // Distance and length share one verdict because the limit joins them: a length of 10 lowers
    // the largest distance to 79.9 - 10 = 69.9, so both fields turn red together.
    Paint(lezpos, r.Distance);
    Paint(leLen, r.Distance);
    Paint(leAp, r.Aperture);
    Paint(lecp, r.Points);
}

} // namespace voren::setup
