// The Dose Evaluation workspace's plane and profile exports, the shift of
// the external dose, the denoising and the difference analysis page.
#include "evaluation/ui/FormDose3D.h"
#include "evaluation/ui/FormDose3DTools.h"

#include "evaluation/ui/CurvPanel.h"
#include "model/Format.h"
#include "model/Project.h"
#include "model/ui/FileFilters.h"
#include "model/ui/TaskControlTimer.h"
#include "run/ui/BusyWindows.h"

#include <QAction>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace voren::evaluation {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Makes a read-only field for a computed value; RefreshTools writes the text later. The parent
// widget owns the field, so the pointers kept in Tools must not be deleted.
QLineEdit* Shown(QWidget* parent, const char* name, int width = 70) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setReadOnly(true);
    e->setFixedWidth(width);
    return e;
}

} // namespace

// BuildTools must have run, because tools_ is dereferenced unchecked. The content behind the
// reference is replaced by the next finished analysis and reset by RefreshTools once the doses
// have changed, so copy it to keep it.
const SysDifResult& TFormDose3D::SysDif() const {
    return tools_->Result;
}

// Creates tools_ first, since the slots and actions below reach the controls through it, then
// stacks three group boxes into the side bar layout. The widgets belong to their Qt parents; Tools
// keeps plain pointers. UpdateToolActions finds the actions again by the names given here.
void TFormDose3D::BuildTools(QWidget* side, QVBoxLayout* v) {
    tools_ = std::make_unique<Tools>();
    Tools& t = *tools_;

    // Shift page.
    auto* ActShift = AddAction("Actshift", "Apply shifts", [this] {
        model::BusyScope busy;
        model_->ApplyShifts();
    });
    t.tsShift = new QGroupBox("Shift the external dose", side);
    t.tsShift->setObjectName("tsShift");
    auto* sg = new QGridLayout(t.tsShift);
    sg->setContentsMargins(6, 6, 6, 6);
    static const char* captions[] = {"Shift along x", "Shift along y", "Shift along z"};
    static const char* udNames[] = {"udsx", "udsy", "udsz"};
    static const char* edNames[] = {"editsx", "editsy", "editsz"};
    for (int a = 0; a < 3; ++a) {
        sg->addWidget(new QLabel(captions[a], t.tsShift), a, 0);
        auto* ud = new QSpinBox(t.tsShift);
        ud->setObjectName(udNames[a]);
        // The box counts whole steps, at most three either way, while the field beside it shows
        // the length from ShiftText. A model value outside the range would be clipped when
        // RefreshTools writes it into the box.
        ud->setRange(-3, 3);
        ud->setFixedWidth(48);
        sg->addWidget(ud, a, 1);
        t.ud[size_t(a)] = ud;
        t.edit[size_t(a)] = Shown(t.tsShift, edNames[a], 60);
        sg->addWidget(t.edit[size_t(a)], a, 2);
        sg->addWidget(new QLabel("cm", t.tsShift), a, 3);
        // The axis is captured by value, because the loop variable is gone when the slot runs.
        // RefreshTools blocks the box's signals while it writes the step back, so that write does
        // not come round to this slot again.
        connect(ud, &QSpinBox::valueChanged, this, [this, a](int n) {
            Guard([&] {
                model_->SetShift(a, n);
                Refresh();
            });
        });
    }
    sg->addWidget(model::ActionButton(t.tsShift, ActShift, "btShift"), 3, 1, 1, 3);
    v->addWidget(t.tsShift);

    // Denoising.
    auto* ActDenoise = AddAction("ActDenoise", "Denoise dose", [this] {
        // The hook decides how the work is run: RunDenoising, when set, replaces the dialog. The
        // choice is made at each run, so it may be set after BuildTools.
        IronHooks hooks;
        if (RunDenoising) {
            hooks.Run = RunDenoising;
        } else {
            hooks.Run = [this](const std::string& message, const std::function<bool()>& work) {
                run::TExecDlg dlg(this);
                dlg.MSGStr = message;
                dlg.func = work;
                dlg.exec();
                // ExecErr is read after exec() has returned and is turned round, as the hook
                // answers true for a run without error.
                return !dlg.ExecErr();
            };
        }
        model_->Denoise(hooks);
    });
    t.cpDenoise = new QGroupBox("Denoising", side);
    t.cpDenoise->setObjectName("cpDenoise");
    auto* dh = new QHBoxLayout(t.cpDenoise);
    dh->setContentsMargins(6, 6, 6, 6);
    dh->addWidget(model::ActionButton(t.cpDenoise, ActDenoise, "btDenoise"));
    t.lbnsmth = new QLabel("(0)", t.cpDenoise);
    t.lbnsmth->setObjectName("lbnsmth");
    t.DoseSmoothed.Attach(t.lbnsmth);
    dh->addWidget(t.lbnsmth);
    dh->addStretch(1);
    v->addWidget(t.cpDenoise);

    // Difference analysis.
    auto* AcSysDif = AddAction("AcSysDif", "Analyze", [this] {
        Tools& tt = *tools_;
        const DoseEvalModel& m = *model_;
        // UpdateToolActions enables this action on the external dose alone, so a missing Dose() is
        // caught here; both pointers are dereferenced below.
        if (!m.Dose() || !m.Ext()) return;
        model::BusyScope busy;
        // The region and the thresholds are read at the press of the button. Moving a threshold
        // afterwards rewrites its percent label, but the results shown stay those of the values
        // used here.
        SysDifResult r = AnalyzeSysDif(*m.Dose(), *m.Ext(), m.Unc(), m.ExtUnc(), m.Structures(), m.RegionIndex(),
                                       tt.udThr->value(), tt.udUncThr->value());
        // An analysis that did not finish leaves the former result, its flag and its dose
        // generation untouched.
        if (!r.Done) return;
        tt.Result = std::move(r);
        tt.Analyzed = true;
        tt.AnalyzedDoses = m.DoseGeneration();
    });
    t.tsSysDif = new QGroupBox("Sys. Diff.", side);
    t.tsSysDif->setObjectName("tsSysDif");
    auto* dv = new QVBoxLayout(t.tsSysDif);
    dv->setContentsMargins(6, 6, 6, 6);
    auto* thr = new QGroupBox("Threshold", t.tsSysDif);
    thr->setObjectName("cpThreshold");
    auto* tg = new QGridLayout(thr);
    tg->addWidget(new QLabel("Lower threshold", thr), 0, 0);
    tg->addWidget(new QLabel("Upper threshold", thr), 0, 2);
    t.udThr = new QSpinBox(thr);
    t.udThr->setObjectName("udThr");
    t.udThr->setRange(0, 80);
    t.udThr->setSingleStep(5);
    t.udThr->setValue(50);
    t.udUncThr = new QSpinBox(thr);
    t.udUncThr->setObjectName("udUncThr");
    t.udUncThr->setRange(1, 100);
    t.udUncThr->setValue(10);
    t.stThr = new QLabel(thr);
    t.stThr->setObjectName("stThr");
    t.stUncThr = new QLabel(thr);
    t.stUncThr->setObjectName("stUncThr");
    tg->addWidget(new QLabel("Dose", thr), 1, 0);
    tg->addWidget(t.udThr, 2, 0);
    tg->addWidget(t.stThr, 2, 1);
    tg->addWidget(new QLabel(QString::fromUtf8("Uncertainty (1\u03c3)"), thr), 1, 2);
    tg->addWidget(t.udUncThr, 2, 2);
    tg->addWidget(t.stUncThr, 2, 3);
    tg->addWidget(model::ActionButton(thr, AcSysDif, "btSysDif"), 3, 0, 1, 4);
    dv->addWidget(thr);
    // Connected after the start values are set: RefreshTools writes to the results box and its
    // grid, which are made further down, so a signal before then would meet null pointers.
    for (QSpinBox* s : {t.udThr, t.udUncThr})
        connect(s, &QSpinBox::valueChanged, this, [this] { Guard([&] { RefreshTools(); }); });

    t.cpResults = new QGroupBox("Results", t.tsSysDif);
    t.cpResults->setObjectName("cpResults");
    auto* rg = new QGridLayout(t.cpResults);
    rg->setContentsMargins(4, 4, 4, 4);
    rg->addWidget(new QLabel("Applied in region:", t.cpResults), 0, 0);
    t.stRegion = new QLabel(t.cpResults);
    t.stRegion->setObjectName("stRegion");
    rg->addWidget(t.stRegion, 0, 1, 1, 2);
    rg->addWidget(new QLabel("No. of voxels analyzed:", t.cpResults), 1, 0);
    t.edVoxels = Shown(t.cpResults, "edVoxels");
    rg->addWidget(t.edVoxels, 1, 1);
    rg->addWidget(new QLabel(QString::fromUtf8("Ave. standard unc. (1\u03c3):"), t.cpResults), 2, 0);
    t.edSigma = Shown(t.cpResults, "edSigma");
    rg->addWidget(t.edSigma, 2, 1);
    rg->addWidget(new QLabel("% of Max.", t.cpResults), 2, 2);
    t.sgSysDif = new QTableWidget(SysDifComponents, 2, t.cpResults);
    t.sgSysDif->setObjectName("sgSysDif");
    t.sgSysDif->setHorizontalHeaderLabels({"% voxels", "Deviation [% of Max.]"});
    t.sgSysDif->verticalHeader()->setDefaultSectionSize(18);
    t.sgSysDif->horizontalHeader()->setStretchLastSection(true);
    t.sgSysDif->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Rows are 18 pixels high, as set above, with 26 pixels on top of them; four rows, for
    // instance, would give 18 * 4 + 26 = 98. Change the two 18s together.
    t.sgSysDif->setFixedHeight(18 * SysDifComponents + 26);
    // Every cell gets its item now, because RefreshTools calls item()->setText without a check and
    // Qt returns null for a cell never filled.
    for (int r = 0; r < SysDifComponents; ++r)
        for (int c = 0; c < 2; ++c) t.sgSysDif->setItem(r, c, new QTableWidgetItem);
    rg->addWidget(t.sgSysDif, 3, 0, 1, 3);
    const auto pair = [&](int row, const char* label, QLineEdit*& e, const char* name) {
        rg->addWidget(new QLabel(label, t.cpResults), row, 0);
        e = Shown(t.cpResults, name, 110);
        rg->addWidget(e, row, 1, 1, 2);
    };
    pair(4, "Negative (% voxels):", t.edAlphan, "edAlphan");
    pair(5, "Negative deviation:", t.edDeltan, "edDeltan");
    pair(6, "Positive (% voxels):", t.edAlphap, "edAlphap");
    pair(7, "Positive deviation:", t.edDeltap, "edDeltap");
    dv->addWidget(t.cpResults);
    v->addWidget(t.tsSysDif);
}

// The four entries share one routine and differ in its two flags, wholeSlice and external.
// UpdateToolActions switches them by these names, so a rename has to be made there too.
void TFormDose3D::AddPlaneExports() {
    PopupMenu1->addAction(
        AddAction("ActSaveDose", "Save MC dose plane as text", [this] { SaveDosePlaneAsText(false, false); }));
    PopupMenu1->addAction(AddAction("ActSaveeDose", "Save external dose plane as text",
                                    [this] { SaveDosePlaneAsText(false, true); }));
    PopupMenu1->addAction(
        AddAction("Actsds", "Save MC dose slice as text", [this] { SaveDosePlaneAsText(true, false); }));
    PopupMenu1->addAction(
        AddAction("Actseds", "Save external dose slice as text", [this] { SaveDosePlaneAsText(true, true); }));
}

void TFormDose3D::AddProfileExports() {
    PopupMenu1->addAction(AddAction("ActSaveProf", "Save dose profiles as text", [this] { SaveProfilesAsText(false); }));
    PopupMenu1->addAction(
        AddAction("SaveHUprofileastext1", "Save HU profile as text", [this] { SaveProfilesAsText(true); }));
}

namespace {

// `file` goes both ways: it brings the proposed name, which may be empty, and takes the chosen
// path back. On cancel, file and filterIndex stay as they were.
bool DefaultSaveDialog(QWidget* parent, const std::string& title, const std::string& filter,
                       const std::string& folder, std::string& file, int& filterIndex) {
    const QStringList filters = model::QtFilters(filter);
    QString selected = filters.value(0);
    QString start = Q(folder);
    if (!file.empty()) start = Q((std::filesystem::path(folder) / file).string());
    const QString s = QFileDialog::getSaveFileName(parent, Q(title), start, filters.join(";;"), &selected);
    if (s.isEmpty()) return false;
    file = s.toStdString();
    // indexOf gives -1 when the dialog hands back a filter text that is not in the list; this then
    // counts as the first entry.
    filterIndex = std::max(0, int(filters.indexOf(selected)));
    return true;
}

} // namespace

// The plane is cut before the dialog opens, so the file holds the plane selected when the command
// began and the proposed name fits the same cut. Without the requested dose, or with an empty cut,
// it ends before asking for a file.
void TFormDose3D::SaveDosePlaneAsText(bool wholeSlice, bool external) {
    Guard([&] {
        DoseEvalModel& m = *model_;
        if (!m.IsON() || !(external ? m.Ext() : m.Dose())) return;
        DosePlaneCut cut = m.CutSelectedPlane(wholeSlice, external);
        if (!cut.Plane) return;
        const std::string word = DoseEvalModel::PlaneWord(external);
        std::string file = ProposedPlaneFileName(cut, word);
        int filter = 0;
        const std::string folder = project_().Path;
        const bool chosen = ChooseSaveFile ? ChooseSaveFile(PlaneSaveTitle(word), PlaneSaveFilter, folder, file, filter)
                                           : DefaultSaveDialog(this, PlaneSaveTitle(word), PlaneSaveFilter, folder,
                                                               file, filter);
        if (!chosen) return;
        // The busy scope starts after the choice, so it does not cover the dialog. The first
        // filter entry, index 0, passes true to SavePlane and any other passes false.
        model::BusyScope busy;
        m.SavePlane(cut, external, file, filter == 0, project_());
    });
}

void TFormDose3D::SaveProfilesAsText(bool hu) {
    Guard([&] {
        const std::string title = hu ? HUProfileSaveTitle : ProfileSaveTitle;
        std::string file;
        int filter = 0;
        const std::string folder = project_().Path;
        const bool chosen = ChooseSaveFile ? ChooseSaveFile(title, ProfileSaveFilter, folder, file, filter)
                                           : DefaultSaveDialog(this, title, ProfileSaveFilter, folder, file, filter);
        if (!chosen) return;
        model_->SaveProfiles(file, hu);
    });
}

void TFormDose3D::RefreshTools() {
    if (!tools_) return;
    Tools& t = *tools_;
    const DoseEvalModel& m = *model_;
    for (int a = 0; a < 3; ++a) {
        const QSignalBlocker b(t.ud[size_t(a)]);
        t.ud[size_t(a)]->setValue(m.Shifts[size_t(a)]);
        t.edit[size_t(a)]->setText(Q(m.ShiftText(a)));
    }
    // The label is also written when it has no text yet; comparing the values alone would leave it
    // empty when they are already equal.
    if (t.DoseSmoothed.Value != m.DoseSmoothed || t.lbnsmth->text().isEmpty()) t.DoseSmoothed.Change(m.DoseSmoothed);
    t.stThr->setText(Q(Format("%d %%", {int64_t(t.udThr->value())})));
    t.stUncThr->setText(Q(Format("%d %%", {int64_t(t.udUncThr->value())})));
    // The results belong to the doses analysed: gone with them.
    if (t.Analyzed && t.AnalyzedDoses != m.DoseGeneration()) {
        t.Result = SysDifResult{};
        t.Analyzed = false;
    }
    const SysDifResult& r = t.Result;
    t.cpResults->setEnabled(t.Analyzed);
    t.cpResults->setVisible(t.Analyzed);
    t.stRegion->setText(Q(r.stRegion));
    t.edVoxels->setText(Q(r.edVoxels));
    t.edSigma->setText(Q(r.edSigma));
    for (int row = 0; row < SysDifComponents; ++row)
        for (int c = 0; c < 2; ++c) t.sgSysDif->item(row, c)->setText(Q(r.Grid[size_t(row)][size_t(c)]));
    t.edAlphan->setText(Q(r.edAlphan));
    t.edDeltan->setText(Q(r.edDeltan));
    t.edAlphap->setText(Q(r.edAlphap));
    t.edDeltap->setText(Q(r.edDeltap));
}

// While the model is off, the shift boxes are disabled here and the actions keep the state they
// have. Otherwise the model is asked about each action, except the HU profile export, which is
// then enabled without a condition.
void TFormDose3D::UpdateToolActions() {
    if (!tools_ || !model_->IsON()) {
        if (tools_)
            for (QSpinBox* s : tools_->ud) s->setEnabled(false);
        return;
    }
    const DoseEvalModel& m = *model_;
    const auto set = [this](const char* n, bool on) {
        // A name that was never added is skipped without a message, so a misspelt one shows only
        // as an action that does not follow the model.
        if (QAction* a = Action(n)) a->setEnabled(on);
    };
    set("ActSaveDose", m.CanSavePlane(false));
    set("Actsds", m.CanSavePlane(false));
    set("ActSaveeDose", m.CanSavePlane(true));
    set("Actseds", m.CanSavePlane(true));
    set("ActSaveProf", m.CanSaveProfiles());
    set("SaveHUprofileastext1", true);
    set("Actshift", m.CanApplyShifts());
    set("ActDenoise", m.CanDenoise());
    set("AcSysDif", m.Ext() != nullptr);
    for (int a = 0; a < 3; ++a) {
        tools_->ud[size_t(a)]->setEnabled(m.CanShiftAxis(a));
        tools_->edit[size_t(a)]->setEnabled(m.CanShiftAxis(a));
    }
}

} // namespace voren::evaluation
