/*
 * Keeps the state of the set-up pages for three segments in view_ and writes accepted edits back
 * to the project's linac. RefreshProject binds a project and fills view_ from it; later edits
 * change the TMachine and pass through Changed, which marks the project and sends message 1040,
 * while the affected part of view_ is rebuilt. FirstTime_ is true while the editors are being
 * filled, and beam texts set during that time are kept without validation. The free functions hold
 * the rules for the segment boxes and the beam ranges.
 */
#include "setup/SetupModel.h"

#include "dose/CTVolume.h"
#include "model/FileUtils.h"
#include "model/Format.h"
#include "model/Messages.h"
#include "model/Project.h"
#include "model/TextFile.h"
#include "model/UiServices.h"

#include <string>
#include <utility>

namespace voren {

namespace {

constexpr std::array<Segments, 3> kSegs{Segments::s1, Segments::s2, Segments::s3};

SegmentState StateOf(const TProject& p, Segments s) {
    return {p.QueryStatus(s, StatusActive), p.QueryStatus(s, StatusSimulated), p.QueryStatus(s, StatusCalculated)};
}

std::string F(const char* fmt, double v) {
    return Format(fmt, {v});
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

} // namespace

// The argument is the state of the preceding segment: a segment can be switched on only if the one
// before it is active as well or already calculated.
bool CanActivateSeg(const SegmentState& before) {
    return before.Active || before.Calculated;
}

// Rule for unchecking segment 2. With segment 3 active it may go only if segment 2 is already
// calculated and segment 1 is not active; an active segment 1 blocks it even when segment 2 has
// results. With segment 3 inactive nothing blocks it.
bool CanDeactivateSeg(const SegmentState& s1, const SegmentState& s2, const SegmentState& s3) {
    return !(s3.Active && (!s2.Calculated || s1.Active));
}

// Segment 3 is last in the chain, so only its own engine setting can hold it: with engine 1 it
// stays on as long as segment 2 is active.
bool CanDeactivateS3(const SegmentState& s2, int32_t s3SimEngine) {
    return !(s2.Active && s3SimEngine == 1);
}

// Energy and width are judged together because the limits apply to the energy plus and minus half
// the width, both ends exclusive. For 6.0 and 0.5 the ends are 5.75 and 6.25, which pass; 1.2 and
// 0.5 give 0.95 and fail. The radius and angle limits are inclusive. A text that does not parse
// fails its group.
S1Check ValidateS1(std::string_view E, std::string_view W, std::string_view r, std::string_view theta) {
    S1Check c;
    double e = 0, w = 0, rv = 0, t = 0;
    c.Energy = ParseDouble(E, e) && ParseDouble(W, w) && e - w / 2.0 > 1.0 && e + w / 2.0 < 30.0 && w >= 0.0;
    c.Radius = ParseDouble(r, rv) && rv >= 0.0 && rv <= 0.8;
    c.Theta = ParseDouble(theta, t) && t >= 0.0 && t <= 20.0;
    return c;
}

// IsVMAT counts only for a dynamic plan; anything else is STATIC whatever it returns.
std::string TechniqueOf(const TMachine& m) {
    if (!m.IsPlanDynamic()) return "STATIC";
    return m.IsVMAT() ? "ARC" : "IMRT";
}

const std::array<const char*, TSetupModel::FieldCols>& TSetupModel::FieldHeaders() {
    static const std::array<const char*, FieldCols> h{
        "\rField ",         "\rLinac",          "\rTechnique",      "\rWeight",          "Gantry start\r(deg)",
        "Gantry end\r(deg)", "Collimator\r(deg)", "Couch\r(deg)",    "X1\r(cm)",          "X2\r(cm)",
        "Aperture\rX\r(cm)", "Y1\r(cm)",         "Y2\r(cm)",         " Aperture\rY\r(cm)", "\rMLC",
        "\rApplicator",      " Isocenter\rX\r(cm)", " Isocenter\rY\r(cm)", " Isocenter\rZ\r(cm)"};
    return h;
}

const std::array<int32_t, TSetupModel::FieldCols>& TSetupModel::FieldWidths() {
    static const std::array<int32_t, FieldCols> w{30, 80, 60, 50, 60, 65, 60, 45, 25, 25,
                                                  55, 25, 25, 55, 55, 65, 55, 55, 55};
    return w;
}

const std::array<const char*, TSetupModel::PatientCols>& TSetupModel::PatientHeaders() {
    static const std::array<const char*, PatientCols> h{"",          "Size \r(cm)",    "Minimum\r(cm)",
                                                        "Maximum\r(cm)", "Bin size\r(cm)", "Size\r(bins)"};
    return h;
}

const char* TSetupModel::S1Hint(int32_t edit) {
    switch (edit) {
    case InEnergy:
    case EWidth:
        return "Range: 1.0 MeV < Initial energy \xC2\xB1 FWHM/2 < 30.0 MeV, FWHM \xE2\x89\xA5 0";
    case InRadius:
        return "Range: 0.0 to 0.8 cm";
    default:
        return "Range: 0.0 to 20.0 deg";
    }
}

std::string TSetupModel::AreYouSureText(std::string_view projectId) {
    return std::string("WARNING!\rProject: ") + std::string(projectId) +
           "\rThis segment has been previously simulated. If you activate it\r"
           "any tallies of this segment and subsequent segments will be \r"
           "removed next time you save the project.\rAre you sure? ";
}

// The project is held by pointer, not copied, so it must outlive this model or be exchanged
// through RefreshProject.
TSetupModel::TSetupModel(TProject& project) : project_(&project) {
    FirstTime_ = true;
    RefreshProject(project);
}

void TSetupModel::RefreshProject(TProject& project) {
    project_ = &project;
    FirstTime_ = true;
    InitInterface();
    // Unsaved changes stay unsaved: whoever replaced the project cleared the
    // marks of its own. The set-up edits here are told apart from the one the
    // results were computed for.
    project_->PlanEditing();
}

void TSetupModel::InitInterface() {
    const TProject& p = *project_;
    view_.PhotonMode = p.Linac().OpMode == 2;
    view_.ActivePage = 0;
    // The Checked flags have to be set before InitEditors, because UpdateS2 in there already calls
    // UpdateEnabled, which picks its rule by them.
    for (int i = 0; i < 3; ++i) view_.Segments[static_cast<size_t>(i)].Checked = p.QueryStatus(kSegs[static_cast<size_t>(i)], StatusActive);
    if (view_.Segments[1].Checked) view_.ActivePage = 1;
    // The later test wins: with segments 2 and 3 both active the page is 2, and with neither
    // active it stays 0.
    if (view_.Segments[2].Checked) view_.ActivePage = 2;
    InitEditors();
    UpdateLinacImage();
    UpdateEnabled();
    FirstTime_ = false;
}

void TSetupModel::InitEditors() {
    UpdateS1();
    UpdateS2();
    UpdateS3();
}

void TSetupModel::UpdateLinacImage() {
    for (int i = 0; i < 3; ++i)
        view_.Highlight[static_cast<size_t>(i)] = project_->QueryStatus(kSegs[static_cast<size_t>(i)], StatusActive);
    view_.PhotonMode = std::as_const(*project_).Linac().OpMode == 2;
}

void TSetupModel::UpdateEnabled() {
    const TProject& p = *project_;
    const SegmentState s1 = StateOf(p, Segments::s1), s2 = StateOf(p, Segments::s2), s3 = StateOf(p, Segments::s3);
    const std::array<SegmentState, 3> st{s1, s2, s3};
    view_.Segments[0].Enabled = true;
    // A checked box asks whether it may be cleared, an unchecked one whether it may be set, so the
    // same segment follows a different rule in each state.
    view_.Segments[1].Enabled = view_.Segments[1].Checked ? CanDeactivateSeg(s1, s2, s3) : CanActivateSeg(s1);
    view_.Segments[2].Enabled = view_.Segments[2].Checked
                                    ? CanDeactivateS3(s2, p.SimData.Setup(Segments::s3).SimEngine)
                                    : CanActivateSeg(s2);
    for (size_t i = 0; i < 3; ++i) {
        view_.Segments[i].SimulatedLit = st[i].Simulated;
        view_.Segments[i].CalculatedLit = st[i].Calculated;
    }
    const TMachine& m = p.Linac();
    // A dynamic plan is shown but not edited field by field: this flag also gates adding, deleting
    // and EditFieldIndex, while the control point view is enabled only in the opposite case.
    view_.FieldEditFlg = !m.IsPlanDynamic();
    view_.EditEnabled = view_.FieldEditFlg;
    view_.AddEnabled = p.Patient.Model == pmCT && view_.FieldEditFlg;
    // The last remaining field cannot be deleted, so the linac keeps at least one through this
    // path.
    view_.DelEnabled = m.nFields() > 1 && view_.FieldEditFlg;
    view_.CPEnabled = m.IsPlanDynamic();
}

void TSetupModel::SetSegmentActive(int32_t s, bool checked) {
    if (s < 0 || s > 2) return;
    TProject& p = *project_;
    const Segments seg = kSegs[static_cast<size_t>(s)];
    // Only switching on a calculated segment asks first, since its tallies and those of later
    // segments go at the next save. The default answer is No.
    if (checked && p.QueryStatus(seg, StatusCalculated)) {
        const Answer a = CurrentUi().AskQuestion(AreYouSureText(p.Id), QuestionButtons::YesNo, Answer::No);
        if (a != Answer::Yes) checked = false; // the box is unchecked again
    }
    view_.Segments[static_cast<size_t>(s)].Checked = checked;
    // After a refusal this still runs, with checked now false, so the project's status and the box
    // agree on inactive.
    p.ChangeStatus(seg, checked ? StatusActive : StatusClearActive, false);
    UpdateLinacImage();
    UpdateEnabled();
}

// ---- primary beam

void TSetupModel::UpdateS1() {
    const TMachine& m = std::as_const(*project_).Linac();
    view_.NomEItems.clear();
    for (const auto& it : m.EnergyList.Items()) view_.NomEItems.push_back(it.Name);
    view_.NomEIndex = m.EnergyList.GetSelection();
    view_.NomELabel = m.OpMode == 1 ? "Nominal Energy (MeV)" : "Nominal Energy (MV)";
    // The order energy, energy width, radial width, Radius is the one ValidateS1 and
    // RetrieveValuesS1 index by. A change here must be made in both, and in the S1Ok order of
    // SetS1Text.
    view_.S1Text = {F("%3.3f", m.Beam.Einitial), F("%3.3f", m.Beam.eFWHM), F("%3.3f", m.Beam.rFWHM),
                    F("%3.3f", m.Beam.Radius)};
    // Reloading replaces a rejected text by the stored value, so every edit counts as valid again.
    view_.S1Ok.fill(true);
}

void TSetupModel::Changed() {
    // Whether the results are outdated follows from the set-up itself: an
    // edit undone again outdates nothing.
    project_->Changed = true;
    project_->PlanEdited();
    SendVorenMessage(this, 1040);
}

void TSetupModel::NomEListChange(int32_t item) {
    TMachine& m = project_->Linac();
    if (!m.EnergyList.IsValidIndex(item)) return;
    m.ChangeENominal(item);
    ApplyDefaults();
}

// Setting FirstTime_ around the refill keeps texts that are set meanwhile from being validated and
// written back over the new defaults.
void TSetupModel::ApplyDefaults() {
    project_->Linac().Beam.SetDefaults();
    FirstTime_ = true;
    InitEditors();
    Changed();
    UpdateEnabled();
    FirstTime_ = false;
}

// The text is kept even when it is invalid, so the edit goes on showing what was typed. All four
// texts are then checked, not just the changed one, and the beam is written only if all of them
// pass.
EditCheck TSetupModel::SetS1Text(S1Edit e, std::string_view text) {
    view_.S1Text[static_cast<size_t>(e)] = std::string(text);
    if (FirstTime_) {
        view_.S1Ok[static_cast<size_t>(e)] = true;
        return EditCheck::Accept();
    }
    const S1Check c = ValidateS1(view_.S1Text[0], view_.S1Text[1], view_.S1Text[2], view_.S1Text[3]);
    // Energy and width share one verdict, so a width that is too large marks both edits.
    view_.S1Ok = {c.Energy, c.Energy, c.Radius, c.Theta};
    if (c.All()) {
        RetrieveValuesS1();
        Changed();
    } else {
        // An invalid entry is not stored; earlier unsaved changes stay marked.
        SendVorenMessage(this, 1040);
    }
    // The answer concerns the edited text alone: a good radius is accepted while the energy is
    // still invalid, though nothing is stored until both are right.
    if (view_.S1Ok[static_cast<size_t>(e)]) return EditCheck::Accept();
    return EditCheck::Reject(S1Hint(e));
}

void TSetupModel::RetrieveValuesS1() {
    TMachine& m = project_->Linac();
    // A negative index means that no nominal energy is selected, and the list is then left as it
    // is.
    if (view_.NomEIndex >= 0) m.EnergyList.Select(view_.NomEIndex);
    // The current beam with the four edited values: the source, its particle
    // and a linked phase space stay.
    TBeam b(&m);
    b.Assign(m.Beam);
    double v = 0;
    if (ParseDouble(view_.S1Text[0], v)) b.ChangeEnergy(v);
    if (ParseDouble(view_.S1Text[1], v)) b.eFWHM = v;
    if (ParseDouble(view_.S1Text[2], v)) b.rFWHM = v;
    // The fourth text, checked as an angle from 0 to 20 degrees, goes into the beam's Radius
    // field.
    if (ParseDouble(view_.S1Text[3], v)) b.Radius = v;
    m.ChangeBeam(b);
}

// ---- fields

void TSetupModel::UpdateS2() {
    const TMachine& m = std::as_const(*project_).Linac();
    view_.FieldRows.clear();
    const std::string tech = TechniqueOf(m);
    const int32_t n = m.nFields();
    // f runs over all fields, beam only over those that start a new beam. Weight and start and end
    // angles are asked for by beam, whereas collimator, couch, jaws and isocentre come from the
    // beam's first field. If fields 0 to 4 form one beam and 5 to 9 another, the second row has
    // beam 1 and f 5.
    int32_t beam = 0;
    for (int32_t f = 0; f < n; ++f) {
        if (!m.IsNewBeam(f)) continue;
        const TField& fd = m.Field(f);
        std::array<std::string, FieldCols> r;
        r[0] = Format("%d", {beam + 1});
        r[1] = m.Name;
        r[2] = tech;
        r[3] = F("%3.4f", m.GetTotalWeight(beam));
        r[4] = F("%3.1f", m.GetStartAngle(beam));
        r[5] = F("%3.1f", m.GetEndAngle(beam));
        r[6] = F("%3.1f", fd.Direction.C);
        r[7] = F("%3.1f", fd.Direction.T);
        r[8] = F("%3.1f", fd.Jaws.x1);
        r[9] = F("%3.1f", fd.Jaws.x2);
        // The opening is the sum of the two jaw values, as each is counted outward from the axis:
        // 5.0 and 5.0 give 10.0.
        r[10] = F("%3.1f", fd.Jaws.x1 + fd.Jaws.x2);
        r[11] = F("%3.1f", fd.Jaws.y1);
        r[12] = F("%3.1f", fd.Jaws.y2);
        r[13] = F("%3.1f", fd.Jaws.y1 + fd.Jaws.y2);
        r[14] = fd.MLC.Name;
        if (m.OpMode == 1)
            r[15] = fd.eAppl.Name;
        else
            r[15] = fd.RSCone.Code <= 0 ? "None" : "SRS cone";
        r[16] = F("%3.2f", fd.IsoPos.X);
        r[17] = F("%3.2f", fd.IsoPos.Y);
        r[18] = F("%3.2f", fd.IsoPos.Z);
        view_.FieldRows.push_back(std::move(r));
        ++beam;
    }
    // Rows are numbered from 1, as row 0 holds the headers. A selection that no longer exists
    // after a rebuild falls back to the first row.
    if (view_.SelectedRow < 1 || view_.SelectedRow > static_cast<int32_t>(view_.FieldRows.size()))
        view_.SelectedRow = 1;
    UpdateEnabled();
}

void TSetupModel::SelectRow(int32_t row) {
    view_.SelectedRow = row;
}

// Gives the index from 0 of the field to edit, or -1 for a dynamic plan. The row is turned
// straight into a field index, which relies on one table row per field; row 3 means field 2, and a
// row out of range means field 0.
int32_t TSetupModel::EditFieldIndex() const {
    if (!view_.FieldEditFlg) return -1;
    int32_t row = view_.SelectedRow;
    if (row < 1 || row > project_->Linac().nFields()) row = 1;
    return row - 1;
}

void TSetupModel::FieldEdited() {
    Changed();
    UpdateS2();
}

void TSetupModel::AddField() {
    if (!view_.AddEnabled) return;
    TMachine& m = project_->Linac();
    if (!m.AddField()) return;
    const int32_t last = m.nFields() - 1;
    // The new last field starts as a copy of the one before it: with three fields after adding,
    // field 1 is passed on for index 2.
    if (last > 0) m.ChangeField(m.Field(last - 1), last);
    Changed();
    UpdateS2();
    // The selection must follow UpdateS2, because the row count it uses is only known once the
    // table is rebuilt.
    view_.SelectedRow = static_cast<int32_t>(view_.FieldRows.size());
}

void TSetupModel::DeleteField() {
    if (!view_.DelEnabled) return;
    TMachine& m = project_->Linac();
    int32_t row = view_.SelectedRow;
    // Unlike EditFieldIndex, a row out of range is not replaced by the first one here, so a stale
    // selection deletes nothing.
    if (row < 1 || row > m.nFields()) return;
    if (!m.DeleteField(row - 1)) return;
    Changed();
    view_.SelectedRow = 1;
    UpdateS2();
}

// ---- patient model

void TSetupModel::UpdateS3() {
    const TProject& p = *project_;
    // Every cell is cleared first, so the numeric cells stay blank when there is neither a phantom
    // nor a readable CT header.
    for (auto& row : view_.Patient) row.fill("");
    for (int32_t c = 0; c < PatientCols; ++c) view_.Patient[0][static_cast<size_t>(c)] = PatientHeaders()[static_cast<size_t>(c)];
    view_.Patient[1][0] = "Sagittal";
    view_.Patient[2][0] = "   Axial";
    view_.Patient[3][0] = " Coronal";
    view_.CtRowHeights = false;
    auto fill = [&](size_t row, double mn, double mx, double size, double bin, int64_t bins) {
        view_.Patient[row][1] = F("%3.2f", size);
        view_.Patient[row][2] = F("%3.2f", mn);
        view_.Patient[row][3] = F("%3.2f", mx);
        view_.Patient[row][4] = F("%3.3f", bin);
        view_.Patient[row][5] = Format("%d", {bins});
    };
    if (p.Patient.Model == pmPhantom) {
        const TPhantom& ph = p.Patient.Phantom;
        // The bin size is derived from the limits: -15 to 15 cm in 60 bins gives 0.5 cm. A count
        // of zero or less divides by 1 and so shows the whole extent.
        auto bin = [](double mn, double mx, int32_t n) { return (mx - mn) / (n > 0 ? n : 1); };
        fill(1, ph.Xmin, ph.Xmax, ph.Xmax - ph.Xmin, bin(ph.Xmin, ph.Xmax, ph.Nx), ph.Nx);
        fill(2, ph.Ymin, ph.Ymax, ph.Ymax - ph.Ymin, bin(ph.Ymin, ph.Ymax, ph.Ny), ph.Ny);
        fill(3, ph.Zmin, ph.Zmax, ph.Zmax - ph.Zmin, bin(ph.Zmin, ph.Zmax, ph.Nz), ph.Nz);
    } else if (p.Patient.Model == pmCT) {
        // VolumeExists: the header of the project's CT volume.
        TCTVolume vol(p.Path, p.Id);
        std::error_code ec;
        // The error code overload reports a failed file query as false instead of throwing, and
        // the rows then stay blank.
        if (std::filesystem::is_regular_file(vol.GetFullFileName().concat(".ctvh"), ec)) {
            vol.LoadHeaderFromFile();
            if (vol.Error <= 0) {
                // Here the size comes from the bin count times the resolution, not from the
                // limits: 512 bins of 0.1 cm give 51.2 cm.
                fill(1, vol.xMin, vol.xMax, vol.SizeX * vol.resX, vol.resX, vol.SizeX);
                fill(2, vol.yMin, vol.yMax, vol.SizeY * vol.resY, vol.resY, vol.SizeY);
                fill(3, vol.zMin, vol.zMax, vol.SizeZ * vol.resZ, vol.resZ, vol.SizeZ);
                view_.CtRowHeights = true;
            }
        }
    }
}

// ---- logs

void TSetupModel::InitLogs() {
    const TProject& p = *project_;
    static const std::array<const char*, 3> suffix{"s1.log", "s2.log", "s3.log"};
    view_.LogsShown = false;
    for (size_t i = 0; i < 3; ++i) {
        Log& l = view_.Logs[i];
        l.Caption = suffix[i];
        l.Text.clear();
        l.Visible = false;
        // A project without a path has no folder to search; its three logs keep their captions but
        // stay hidden.
        if (p.Path.empty()) continue;
        // The file name is the project's Id directly followed by the suffix, so Id "abc" gives
        // "abcs1.log". LogsShown becomes true as soon as one of the three can be read.
        const auto file = FindExistingFile(p.Path, p.Id + suffix[i]);
        std::vector<std::string> lines;
        if (file && ReadTextLines(*file, lines)) {
            l.Visible = true;
            l.Text = Joined(lines);
            view_.LogsShown = true;
        }
    }
}

void TSetupModel::SetPage(int32_t page) {
    // AppClosing is an optional callback; an empty one is skipped, and when it returns true the
    // page is neither changed nor refreshed.
    if (AppClosing && AppClosing()) return;
    if (page < 0 || page > 2) return;
    view_.ActivePage = page;
    // The page is refilled from the project each time it is opened, so changes made on another
    // page show up and rejected beam texts are dropped.
    if (page == 0) UpdateS1();
    if (page == 1) UpdateS2();
    if (page == 2) UpdateS3();
}

} // namespace voren
