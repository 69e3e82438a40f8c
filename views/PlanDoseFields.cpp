// The field editor of the "Plan and Dose" window: the field grid, its commit
// rules and the field commands.
#include "views/PlanDoseModel.h"

#include "model/Format.h"
#include "model/Linacs.h"
#include "model/Project.h"
#include "model/UiServices.h"

#include <algorithm>
#include <cmath>

namespace voren::views {

// The position in this table is the column number used throughout the field editor, in the
// FieldsAttr entries, the row cells and the switch in CommitCell, so moving a column means
// changing all of them. Read-only columns carry limits of 0 that are not used.
const std::array<FieldColumnSpec, FieldGridColumns>& FieldColumns() {
    static const std::array<FieldColumnSpec, FieldGridColumns> c{{
        {"\nField ", 40, true, 0, 0},
        {"\nLinac", 130, true, 0, 0},
        {"\nTechnique", 70, true, 0, 0},
        {"\nWeight", 60, false, 0.0001, 1.000001},
        {"Gantry start\n(deg)", 60, false, 0, 360},
        {"Gantry end\n(deg)", 65, false, 0, 360},
        {"Collimator\n(deg)", 80, false, 0, 360},
        {"Couch\n(deg)", 60, false, 0, 360},
        {"X1\n(cm)", 45, false, 0, 21},
        {"X2\n(cm)", 45, false, 0, 21},
        {"Aperture\nX\n(cm)", 70, false, 0, 42},
        {"Y1\n(cm)", 45, false, 0, 21},
        {"Y2\n(cm)", 45, false, 0, 21},
        {" Aperture\nY\n(cm)", 70, false, 0, 42},
        {"\nMLC", 130, true, 0, 0},
        {"\nApplicator", 80, true, 0, 0},
        {" Isocenter\nX\n(cm)", 65, false, -50, 50},
        {" Isocenter\nY\n(cm)", 65, false, -50, 50},
        {" Isocenter\nZ\n(cm)", 65, false, -50, 50},
        {"\nGroup", 50, true, 0, 0},
    }};
    return c;
}

// Shares unused page width among the columns. Three columns of 100 on a page of 360 with a scroll
// bar of 20 leave 40, or 13 each. The field rule adds 12 to all three; otherwise columns 1 and 2
// get 13 and column 0 keeps its width.
std::vector<int32_t> SpreadSpareWidth(std::vector<int32_t> widths, int32_t pageWidth, int32_t scrollBar,
                                      bool fieldRule) {
    const auto n = static_cast<int32_t>(widths.size());
    if (n == 0) return widths;
    int64_t sum = 0;
    for (int32_t w : widths) sum += w;
    const int64_t spare = int64_t(pageWidth) - sum - scrollBar;
    // Also covers a negative spare, where the columns are already wider than the page: widths are
    // never reduced.
    if (spare <= n) return widths;
    const auto add = static_cast<int32_t>(spare / n) - (fieldRule ? 1 : 0);
    for (int32_t i = fieldRule ? 0 : 1; i < n; ++i) widths[size_t(i)] += add;
    return widths;
}

void PlanDoseModel::Send(int32_t code, int32_t p1, int32_t p2, double d1) {
    if (!host_.Send) return;
    VORENMessage m;
    m.MsgCode = code;
    m.Param1 = p1;
    m.Param2 = p2;
    m.dParam1 = d1;
    host_.Send(m);
}

// Resets the column attributes and empties the grid. The weight is locked for a dynamic plan, so
// this must run again when the plan's kind may have changed. Without fill the grid stays empty
// until PopulateFieldInfo runs.
void PlanDoseModel::SetupFieldGrid(bool fill) {
    const bool dynamic = theLinac_ && theLinac_->IsPlanDynamic();
    for (int32_t c = 0; c < FieldGridColumns; ++c) {
        const FieldColumnSpec& s = FieldColumns()[size_t(c)];
        FieldAttr& a = FieldsAttr[size_t(c)];
        a.IsReadOnly = s.ReadOnly || (c == 3 && dynamic);
        a.OutOfRange = false;
        a.HasChanged = false;
        a.LimLow = s.LimLow;
        a.LimHi = s.LimHi;
    }
    FieldRows.clear();
    ++FieldGridVersion;
    if (fill) PopulateFieldInfo();
}

// Rebuilds all rows from the window's copy of the linac, one for each beam, which also discards
// typed text that was not stored.
void PlanDoseModel::PopulateFieldInfo() {
    if (!theLinac_) return;
    const TMachine& L = *theLinac_;
    const bool dynamic = L.IsPlanDynamic();
    const std::string technique = !dynamic ? "STATIC" : L.IsVMAT() ? "ARC" : "IMRT";
    std::vector<FieldRow> rows;
    for (int32_t f = 0; f < L.nFields(); ++f) {
        // Only the field that opens a beam makes a row. UpdateFieldsFromGrid finds the row by
        // beamg, so row order has to equal beam numbering.
        if (!L.IsNewBeam(f)) continue;
        const TField& F = L.Field(f);
        const auto b = static_cast<int32_t>(rows.size());
        FieldRow r;
        r[0] = Format("%d", {int64_t(b + 1)});
        r[1] = L.Name;
        r[2] = technique;
        r[3] = Format("%3.4f", {L.GetTotalWeight(F.beamg)});
        r[4] = Format("%3.1f", {L.GetStartAngle(F.beamg)});
        r[5] = Format("%3.1f", {L.GetEndAngle(F.beamg)});
        r[6] = Format("%3.1f", {F.Direction.C});
        r[7] = Format("%3.1f", {F.Direction.T});
        r[8] = Format("%3.1f", {F.Jaws.x1});
        r[9] = Format("%3.1f", {F.Jaws.x2});
        // The aperture is the sum of the two jaws: 5 and 7.5 show 12.5. CommitCell goes the other
        // way and splits it evenly.
        r[10] = Format("%3.1f", {F.Jaws.x1 + F.Jaws.x2});
        r[11] = Format("%3.1f", {F.Jaws.y1});
        r[12] = Format("%3.1f", {F.Jaws.y2});
        r[13] = Format("%3.1f", {F.Jaws.y1 + F.Jaws.y2});
        r[14] = F.MLC.Name;
        r[15] = L.OpMode == 1 ? F.eAppl.Name : F.RSCone.Code <= 0 ? "None" : "SRS cone";
        r[16] = Format("%3.2f", {F.IsoPos.X});
        r[17] = Format("%3.2f", {F.IsoPos.Y});
        r[18] = Format("%3.2f", {F.IsoPos.Z});
        r[19] = "-";
        rows.push_back(std::move(r));
    }
    FieldRows = std::move(rows);
    ++FieldGridVersion;
}

bool PlanDoseModel::CellEditable(int32_t col) const {
    return col > 0 && col < FieldGridColumns && !FieldsAttr[size_t(col)].IsReadOnly && EnableEditFlg && IsOn_ &&
           theLinac_;
}

// Checks a typed cell, adjusts the cells that depend on it and passes the grid on to the linac and
// project. current is the beam to show afterwards; a negative one means the edited row.
bool PlanDoseModel::CommitCell(int32_t row, int32_t col, const std::string& text, int32_t current) {
    if (!CellEditable(col) || row < 0 || row >= static_cast<int32_t>(FieldRows.size())) return false;
    FieldAttr& a = FieldsAttr[size_t(col)];
    double v = 0;
    const bool number = ParseDouble(text, v);
    // Both limits are allowed values: a gantry angle of 360 passes, 360.5 does not.
    a.OutOfRange = !number || v < a.LimLow || v > a.LimHi;
    if (a.OutOfRange) {
        ShowWarningMessage(Format("Value is out of range. Valid range is: [%3.1f, %3.1f]", {a.LimLow, a.LimHi}));
        // Brings back the stored values in place of the refused text.
        PopulateFieldInfo();
        return false;
    }
    FieldRow& r = FieldRows[size_t(row)];
    r[size_t(col)] = text;
    switch (col) {
    case 3: r[3] = Format("%3.3f", {v}); break;
    // Start and end angle are kept equal here. UpdateFieldsFromGrid writes both columns to the
    // same Direction.G and the end column comes last, so a new start alone would be overwritten by
    // the old end.
    case 4: r[5] = text; break;
    case 5: r[4] = text; break;
    // A typed aperture is split evenly: 15 gives X1 and X2 of 7.5, replacing an asymmetric
    // setting.
    case 10: r[8] = r[9] = Format("%3.1f", {v / 2}); break;
    case 13: r[11] = r[12] = Format("%3.1f", {v / 2}); break;
    default: break;
    }
    a.HasChanged = true;
    ++FieldGridVersion;
    UpdateFieldsFromGrid(current >= 0 ? current : row);
    return true;
}

// Writes the grid into the window's linac, shows the beam in row, then copies that linac into the
// project.
void PlanDoseModel::UpdateFieldsFromGrid(int32_t row) {
    if (!theLinac_) return;
    TMachine& L = *theLinac_;
    for (int32_t f = 0; f < L.nFields(); ++f) {
        TField& F = L.Field(f);
        if (F.beamg < 0 || F.beamg >= static_cast<int32_t>(FieldRows.size())) continue;
        const FieldRow& r = FieldRows[size_t(F.beamg)];
        // Each column in turn; a cell that is no number ends this field.
        double* const targets[] = {&F.weight,   &F.Direction.G, &F.Direction.G, &F.Direction.C,
                                   &F.Direction.T, &F.Jaws.x1,  &F.Jaws.x2,     &F.Jaws.y1,
                                   &F.Jaws.y2, &F.IsoPos.X,     &F.IsoPos.Y,    &F.IsoPos.Z};
        // Pairs with targets by position, so both lists must change together. The apertures,
        // columns 10 and 13, are absent because their jaw columns already hold the halves.
        static constexpr int cols[] = {3, 4, 5, 6, 7, 8, 9, 11, 12, 16, 17, 18};
        for (size_t k = 0; k < std::size(cols); ++k) {
            double v = 0;
            if (!ParseDouble(r[size_t(cols[k])], v)) {
                ShowErrorMessage("Data conversion error");
                break;
            }
            *targets[k] = v;
        }
    }
    // Gantry, couch and isocenter edits ask for a new DRR; weight, collimator and jaw edits do
    // not.
    const bool newDRR = FieldsAttr[4].HasChanged || FieldsAttr[5].HasChanged || FieldsAttr[7].HasChanged ||
                        FieldsAttr[16].HasChanged || FieldsAttr[17].HasChanged || FieldsAttr[18].HasChanged;
    SelectBeam(row, true, newDRR);
    if (TProject* p = Project()) {
        p->Changed = true;
        // The dose shown is outdated as the save will find it: a value typed
        // back again leaves it valid.
        p->PlanEditing();
        // The copy into the project stands between PlanEditing and PlanEdited, so that the project
        // sees the plan both before and after the change.
        p->Linac().Assign(L);
        p->PlanEdited();
    }
    for (const PlaneView& v : ViewPlanes)
        if (v.Panel && v.Panel != panels_.bev) Repaint(v.Panel);
}

// After a field command changed the project's linac (PlanEditing before it):
// the dose's validity follows the plan, the window's copy follows, the beam is
// shown and the grid rebuilt.
void PlanDoseModel::AfterPlanChange(TProject& p, int32_t beam) {
    p.Changed = true;
    p.PlanEdited();
    // Cloned only after the project's linac is final. SetupFieldGrid below reads this copy, and an
    // older one would bring back the previous rows.
    theLinac_ = CloneLinac(p.Linac());
    // The cache is by beam number: after a deletion the numbers of the later
    // beams changed, so every DRR is made anew.
    SelectBeam(beam, true, true);
    SetupFieldGrid(true);
    RenderNextImage(true, true, true, false);
    if (panels_.p3d) {
        panels_.p3d->updatedoseflg() = flgDose;
        Repaint(panels_.p3d);
    }
    IsEditing = false;
    Send(msg::StructuresChanged, 0, 0, 0);
}

// Works on the project's linac directly, unlike a cell edit, which starts from the window's copy.
// AfterPlanChange then renews that copy.
bool PlanDoseModel::AddField() {
    TProject* p = Project();
    if (!CanAddField() || !p) return false;
    TMachine& L = p->Linac();
    const int32_t last = L.nFields() - 1;
    p->PlanEditing();
    if (!L.AddField()) return false;
    const int32_t added = L.nFields() - 1;
    // last is -1 for a plan without fields; the new field then keeps its own defaults.
    if (last >= 0) {
        // The new field takes the settings of the one before it, keeping its own beam.
        L.Field(added).Assign(L.Field(last));
        // Assign also took over the beam number, and without this line both fields would belong to
        // the same beam and share one grid row.
        L.Field(added).beamg = added;
    }
    AfterPlanChange(*p, added);
    return true;
}

bool PlanDoseModel::DeleteField() {
    TProject* p = Project();
    if (!CanDeleteField() || !p) return false;
    const int32_t beam = SelectedBeam();
    // Beams count from 0 inside and from 1 for the user: beam 2 is announced as Field 3.
    const std::string q = Format("WARNING!\nThe Field %d will be deleted permanently.     \nAre you sure?  ",
                                 {int64_t(beam + 1)});
    if (CurrentUi().AskQuestion(q, QuestionButtons::YesNo, Answer::No) != Answer::Yes) return false;
    TMachine& L = p->Linac();
    p->PlanEditing();
    // DeleteField takes a field index, so the beam number is first turned into that of its first
    // control point.
    if (!L.DeleteField(L.GetFirstCP(beam))) return false;
    AfterPlanChange(*p, L.nFields() - 1);
    return true;
}

std::string PlanDoseModel::ResetQuestion() const {
    std::string q = "WARNING:\nAll the current fields ";
    if (flgDose) q += "and the dose distribution\n";
    q += "will be deleted permanently \nAre you sure ?";
    return q;
}

// Replaces the plan by a single new field and drops the dose. The question is asked while flgDose
// still holds, since its text depends on it.
bool PlanDoseModel::ResetFields() {
    TProject* p = Project();
    if (!IsOn_ || !p) return false;
    if (CurrentUi().AskQuestion(ResetQuestion(), QuestionButtons::YesNo, Answer::No) != Answer::Yes) return false;
    TMachine& L = p->Linac();
    L.ResetFields(1);
    L.PlanUID.clear();
    L.PlanName = "Plan1";
    L.PlanFractions = 1;
    // Cloned after the plan's name, UID and fractions are set, so that the window's copy has them
    // too.
    theLinac_ = CloneLinac(L);
    // Beam 0 is a new field now: its cached DRR belongs to the old one.
    SelectBeam(0, true, true);
    p->Changed = true;
    p->SetChgFlg(Segments::s3, true);
    p->DoseOutdated();
    // Segment s2 through the main window, which then saves the project.
    Send(msg::SaveRequest, 0, 1, 1.0);
    FreeDose();
    InitControls();
    SetupFieldGrid(true);
    if (panels_.bev) Repaint(panels_.bev);
    return true;
}

// Clears the panels' borrowed pointers first and releases the volumes last; in the other order a
// panel could be left pointing to freed memory. It repaints nothing, so that is up to the caller.
void PlanDoseModel::FreeDose() {
    for (PlaneView& v : ViewPlanes) v.DoseSlice.reset();
    for (int32_t i = 0; i < 3; ++i)
        if (auto* s = SlicePanel(i)) {
            s->State().imgD.pdose.fill(nullptr);
            s->Slice().DosVol = nullptr;
            s->Slice().UncVol = nullptr;
        }
    if (panels_.p3d) {
        panels_.p3d->dVol() = nullptr;
        panels_.p3d->Planes().dose = {};
    }
    if (panels_.dvh) {
        panels_.dvh->Fields().DOSVOL = nullptr;
        panels_.dvh->Fields().STUVOL = nullptr;
    }
    DOSVOL_.reset();
    dstuVol_.reset();
    flgDose = flgSTUs = false;
}

bool PlanDoseModel::IsocenterAtPlanes() {
    TProject* p = Project();
    if (!IsOn_ || !p) return false;
    // Without a dose there is nothing to lose, so the question is skipped.
    if (flgDose &&
        CurrentUi().AskQuestion("WARNING!\nThe isocenter position will be changed. This will invalidate  \n"
                                "any previous dose calculation\nAre you sure? ",
                                QuestionButtons::YesNo, Answer::No) != Answer::Yes)
        return false;
    if (!theLinac_ || !CTVol_) return false;
    const TCTVolume& c = *CTVol_;
    // Turns slice positions into CT coordinates: xMin -25, resX 0.1 and position 250 give x = 0.
    // Unlike in DosePlaneProposal the fraction of a position counts.
    const double x = c.xMin + c.resX * ViewPlanes[pnSagittal].Pos;
    const double y = c.yMin + c.resY * ViewPlanes[pnAxial].Pos;
    const double z = c.zMin + c.resZ * ViewPlanes[pnCoronal].Pos;
    // All fields get the same isocenter. The change is made in the window's copy first and
    // assigned to the project below.
    for (int32_t f = 0; f < theLinac_->nFields(); ++f) theLinac_->Field(f).SetIsocenter(x, y, z);
    SelectBeam(SelectedBeam(), true, true);
    p->Changed = true;
    p->PlanEditing();
    p->Linac().Assign(*theLinac_);
    p->PlanEdited();
    PopulateFieldInfo();
    Send(msg::StructuresChanged, 0, 0, 0);
    return true;
}

// Moves each field's isocenter by the same offset, so differences between fields remain. It edits
// the project's linac and clones it back, asks no question and sends no message, which leaves both
// to the caller.
bool PlanDoseModel::ShiftIsocenter(double dx, double dy, double dz) {
    TProject* p = Project();
    if (!theLinac_ || !p) return false;
    TMachine& L = p->Linac();
    p->PlanEditing();
    for (int32_t f = 0; f < L.nFields(); ++f) {
        T3DFPoint& iso = L.Field(f).IsoPos;
        // dy counts against the Y axis: a shift of 1 takes Y from 5 to 4, while dx and dz are
        // added.
        L.Field(f).SetIsocenter(iso.X + dx, iso.Y - dy, iso.Z + dz);
    }
    p->PlanEdited();
    theLinac_ = CloneLinac(L);
    SelectBeam(SelectedBeam(), true, true);
    p->Changed = true;
    PopulateFieldInfo();
    return true;
}

} // namespace voren::views
