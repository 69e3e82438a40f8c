#include "geometry/ui/PhantomSetupDialog.h"

#include "model/Project.h"
#include "model/ui/Forms.h"
#include "model/ui/SlotGuard.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

namespace voren::geometry {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

template <class W> W* Named(W* w, const char* name) {
    w->setObjectName(name);
    return w;
}

QTableWidget* Grid(QWidget* parent, const char* name, const QStringList& columns) {
    auto* g = Named(new QTableWidget(3, int(columns.size()), parent), name);
    g->setHorizontalHeaderLabels(columns);
    g->setVerticalHeaderLabels({"    X ", "    Y ", "    Z "});
    g->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    g->setFixedHeight(g->horizontalHeader()->sizeHint().height() + 3 * g->verticalHeader()->defaultSectionSize() + 4);
    return g;
}

} // namespace

TPatientModelDlg::TPatientModelDlg(TPhantomSetup& model, TPhantom& phantom, double outputPlane, double scorePlane,
                                   QWidget* parent)
    : QDialog(parent), model_(model), phantom_(phantom), outputPlane_(outputPlane), scorePlane_(scorePlane) {
    setWindowTitle("Phantom Setup");
    auto* top = new QGridLayout;
    edSSD = model::AddLabelledEdit(top, 0, "Source-to-phantom-surface-distance (SSD)", "edSSD");
    top->addWidget(new QLabel("cm", this), 0, 2);
    leRefZ = model::AddLabelledEdit(top, 1, "Depth of measurement", "leRefZ");
    top->addWidget(new QLabel("cm", this), 1, 2);

    sgXYZ = Grid(this, "sgXYZ", {" Total Size ", "  Bin size  "});
    sgXYZ->setEditTriggers(QAbstractItemView::AllEditTriggers);
    sgCalc = Grid(this, "sgCalc", {"   Minimum  ", "   Maximum  ", "   # bins   "});
    sgCalc->setEnabled(false);
    cbshift = Named(new QCheckBox("Shift phantom half bin along Z", this), "cbshift");
    stOffsetxy = Named(new QLabel(this), "stOffsetxy");
    stOffsetZ = Named(new QLabel(this), "stOffsetZ");
    auto* offsets = new QGridLayout;
    offsets->addWidget(new QLabel("=> Distance to bin centre (X,Y):", this), 0, 0);
    offsets->addWidget(stOffsetxy, 0, 1);
    offsets->addWidget(new QLabel("=> Distance to closest bin centre:", this), 1, 0);
    offsets->addWidget(stOffsetZ, 1, 1);

    auto* grids = new QHBoxLayout;
    grids->addWidget(sgXYZ, 2);
    grids->addWidget(sgCalc, 3);
    const model::ButtonRow row = model::AddOkCancelRow(this, "pmdOkBtn", "pmdCancelBtn", false, "Ok");
    pmdOkBtn = row.Ok;
    pmdCancelBtn = row.Cancel;
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(grids);
    layout->addWidget(cbshift);
    layout->addLayout(offsets);
    layout->addStretch();
    layout->addWidget(row.Row);
    resize(696, 347);

    connect(edSSD, &QLineEdit::textEdited, this, [this](const QString& t) {
        model::SlotGuard([&] { model_.SetSSD(t.toStdString()); });
        Refresh();
    });
    connect(edSSD, &QLineEdit::editingFinished, this, [this] {
        model::SlotGuard([&] { model_.LeaveSSD(); });
        QSignalBlocker b(edSSD);
        edSSD->setText(Q(model_.GetView().SSD));
        Refresh();
    });
    connect(leRefZ, &QLineEdit::textEdited, this, [this](const QString& t) {
        model::SlotGuard([&] { model_.SetRefZ(t.toStdString()); });
        Refresh();
    });
    connect(sgXYZ, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        model::SlotGuard([&] { model_.SetCell(item->row(), item->column(), item->text().toStdString()); });
        Refresh();
    });
    connect(cbshift, &QCheckBox::toggled, this, [this](bool on) {
        model::SlotGuard([&] { model_.SetZShift(on); });
        Refresh();
    });
    connect(pmdOkBtn, &QPushButton::clicked, this, &TPatientModelDlg::OkClick);
}

void TPatientModelDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    model::SlotGuard([&] { model_.FormShow(phantom_, outputPlane_, scorePlane_); });
    const auto v = model_.GetView();
    {
        QSignalBlocker a(edSSD), b(leRefZ), c(sgXYZ), d(cbshift);
        edSSD->setText(Q(v.SSD));
        leRefZ->setText(Q(v.RefZ));
        for (int r = 0; r < 3; ++r)
            for (int c2 = 0; c2 < 2; ++c2) sgXYZ->setItem(r, c2, new QTableWidgetItem(Q(v.Cells[size_t(r)][size_t(c2)])));
        cbshift->setChecked(v.ZShift);
    }
    Refresh();
    sgCalc->clearSelection();
}

void TPatientModelDlg::Refresh() {
    const auto v = model_.GetView();
    model::MarkInvalid(edSSD, v.SSDBad, QString::fromStdString(v.SSDHint));
    model::MarkInvalid(leRefZ, v.RefZBad, QString::fromStdString(v.RefZHint));
    {
        QSignalBlocker b(sgXYZ);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 2; ++c)
                if (QTableWidgetItem* it = sgXYZ->item(r, c))
                    it->setForeground(v.CellBad[size_t(r)][size_t(c)] ? QBrush(Qt::red) : QBrush());
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            auto* it = new QTableWidgetItem(Q(v.Result[size_t(r)][size_t(c)]));
            it->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            sgCalc->setItem(r, c, it);
        }
    stOffsetxy->setText(Q(v.OffsetXY));
    stOffsetZ->setText(Q(v.OffsetZ));
    pmdOkBtn->setEnabled(v.OkEnabled);
}

void TPatientModelDlg::OkClick() {
    bool stored = false;
    model::SlotGuard([&] { stored = model_.Apply(phantom_); });
    if (stored) accept();
}

bool RunPatientModelDialog(TProject& project, QWidget* parent) {
    TPhantomSetup model;
    const TMachine& linac = project.Linac();
    TPatientModelDlg dlg(model, project.Patient.Phantom, linac.OutputPlane, linac.ScorePlane[2], parent);
    const bool ok = dlg.exec() == QDialog::Accepted;
    if (ok) project.Changed = true;
    return ok;
}

} // namespace voren::geometry
