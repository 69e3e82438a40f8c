/*
 * Holds the state behind two dialogs that share changed_, without drawing anything. For variance
 * reduction, BeginVR copies the project's settings into members, the Click and Set methods change
 * those copies while keeping conflicting options apart, GetVrView reports what is shown and
 * enabled, and ApplyVR writes the copies back. For transport parameters, BeginTransport takes a
 * material table, SetCell changes cell texts only, and ReadTable must run to bring edited texts
 * into table_.
 */
#include "setup/VRDialogModel.h"

#include "model/Format.h"
#include "model/UiServices.h"

namespace voren {

const std::array<const char*, VRDialogModel::GridColumns> VRDialogModel::Headers{
    " Number ", "        Description", " EAbs(e-)[eV]", "EAbs(pho)[eV]", " EAbs(e+)[eV]",
    "     C1",  "     C2",             "WCC [eV]",      "WCR [eV]",      "dsMax (cm)"};
const std::array<int32_t, VRDialogModel::GridColumns> VRDialogModel::Widths{1, 180, 90, 90, 90, 50, 50, 70, 70, 70};

namespace {

constexpr int32_t OpModeElectrons = 1;

// Models 2 and 5 are the two size variants of one choice, as 4 and 6 are for roulette;
// SplittingModel maps the other way, from choice and size to model.
bool IsRotational(int32_t model) {
    return model == 2 || model == 5;
}
bool IsRoulette(int32_t model) {
    return model == 4 || model == 6;
}

bool ReadFactor(const std::string& text, int32_t& out) {
    int32_t v = 0;
    // On a bad text out keeps its value, so the Times fields hold the last valid factor while the
    // user is typing.
    if (!ParseInt(text, v) || !VRDialogModel::CheckFactor(v)) return false;
    out = v;
    return true;
}

EditCheck Disabled() {
    return EditCheck::Reject("The control is disabled");
}

} // namespace

// ---------------------------------------------------------------- variance reduction

int32_t VRDialogModel::SplittingModel(int32_t item, int32_t size) {
    // The size matters only for the rotational and roulette choices: rotational gives 5 with the
    // biggest size and 2 otherwise, roulette 6 or 4. Simple splitting is model 1 either way.
    const bool biggest = size == sizeBiggest;
    switch (item) {
    case vrSimple: return 1;
    case vrRotational: return biggest ? 5 : 2;
    case vrRoulette: return biggest ? 6 : 4;
    default: return 0;
    }
}

EditCheck VRDialogModel::CheckFactor(int64_t factor) {
    return factor >= 1 ? EditCheck::Accept() : EditCheck::Reject("A whole number of at least 1");
}

EditCheck VRDialogModel::CheckEabs(double mev) {
    // A NaN fails this comparison and is rejected too.
    return mev >= 0 ? EditCheck::Accept() : EditCheck::Reject("A number of at least 0 (0 disables it)");
}

void VRDialogModel::BeginVR(const TProject& p) {
    const TSimData& sd = p.SimData;
    as1_ = sd.Setup(Segments::s1).Active;
    as2_ = sd.Setup(Segments::s2).Active;
    as3_ = sd.Setup(Segments::s3).Active;
    splts1_ = sd.Setup(Segments::s1).Splitting;
    splts2_ = sd.Setup(Segments::s2).Splitting;
    splts3_ = sd.Setup(Segments::s3).Splitting;
    opmode_ = p.Linac().OpMode;
    changed_ = p.Changed;
    vrEnabled_ = true;
    forceEnabled_ = true;
    sizeEnabled_ = false;
    rgVR_ = vrNone;
    rgSize_ = sizeBiggest;

    // The texts and ticks are set before the model switch below, because SelectVr may clear the
    // ticks of options that the chosen splitting excludes.
    leFactor_ = {Format("%d", {splts3_.Times}), true, true};
    leForce_ = {Format("%d", {splts2_.Times}), true, true};
    cbSplit_ = splts3_.Active;
    cbForce_ = splts2_.Active;
    eabs_ = sd.Setup(Segments::s1).Eabs[0];
    leEabs_ = {Format("%3.3f", {eabs_}), true, true};

    if (splts1_.Active) {
        switch (splts1_.Model) {
        case 1:
            rgSize_ = sizeBiggest;
            SelectVr(vrSimple);
            break;
        case 2:
        case 5:
            // The size must be set before SelectVr, which derives the model from rgSize_. For a
            // stored model 2, a size still at the biggest would turn it into 5.
            rgSize_ = splts1_.Model == 5 ? sizeBiggest : sizeFitted;
            SelectVr(vrRotational);
            break;
        case 4:
        case 6:
            rgSize_ = splts1_.Model == 6 ? sizeBiggest : sizeFitted;
            SelectVr(vrRoulette);
            break;
        default:
            // A model number without a matching choice is shown as no splitting and made inactive.
            splts1_.Active = false;
            rgVR_ = vrNone;
            sizeEnabled_ = false;
        }
    }
    // The splitting and forcing controls need an active first segment and a mode other than
    // electrons. Only the enable flags change here, so ApplyVR still writes back the settings held
    // in the members.
    if (opmode_ == OpModeElectrons || !as1_) {
        vrEnabled_ = false;
        sizeEnabled_ = false;
        forceEnabled_ = false;
    }
    // Splitting in the third segment needs that segment active and is barred while the first one
    // uses simple or rotational splitting. Roulette does not bar it.
    splitEnabled_ = as3_ && !(as1_ && splts1_.Active &&
                              (splts1_.Model == 1 || IsRotational(splts1_.Model)));
    // Sets the Valid flags from the texts just written, so the first view already has a correct
    // OkEnabled.
    CheckEdits();
}

void VRDialogModel::PhantomSplittingOff() {
    // Clears only the tick and the activity; Times and the text stay, so the factor is still there
    // when splitting is allowed again.
    splitEnabled_ = false;
    splts3_.Active = false;
    cbSplit_ = false;
}

void VRDialogModel::DisableForcing() {
    splts2_.Active = false;
    cbForce_ = false;
}

void VRDialogModel::DisableSplittingRoulette() {
    rgVR_ = vrNone;
    sizeEnabled_ = false;
    splts1_.Active = false;
    // Model 0 marks that no splitting is chosen; ClickSize tests for it before it derives a new
    // model.
    splts1_.Model = 0;
}

void VRDialogModel::SelectVr(int32_t item) {
    changed_ = true;
    rgVR_ = item;
    // Releases the third segment's splitting first; the simple and rotational cases below switch
    // it off again, so moving from one of them to roulette or none makes it available.
    if (as3_) splitEnabled_ = true;
    splts1_.Active = true;
    switch (item) {
    case vrNone:
        splts1_.Active = false;
        splts1_.Model = 0;
        sizeEnabled_ = false;
        break;
    case vrSimple:
        splts1_.Model = 1;
        sizeEnabled_ = false;
        PhantomSplittingOff();
        // Simple splitting has no size choice, so the size returns to its default for a later
        // change of item.
        rgSize_ = sizeBiggest;
        break;
    case vrRotational:
        sizeEnabled_ = true;
        PhantomSplittingOff();
        splts1_.Model = SplittingModel(vrRotational, rgSize_);
        break;
    case vrRoulette:
        sizeEnabled_ = true;
        splts1_.Model = SplittingModel(vrRoulette, rgSize_);
        // Roulette and forcing exclude each other. Here the newer choice wins, and ClickForce does
        // the same in the other direction.
        DisableForcing();
        break;
    default: break;
    }
}

EditCheck VRDialogModel::ClickVr(int32_t item) {
    if (!vrEnabled_) return Disabled();
    if (item < vrNone || item > vrRoulette) return EditCheck::Reject("Unknown splitting item");
    SelectVr(item);
    return EditCheck::Accept();
}

EditCheck VRDialogModel::ClickSize(int32_t item) {
    if (!vrEnabled_ || !sizeEnabled_) return Disabled();
    if (item != sizeBiggest && item != sizeFitted) return EditCheck::Reject("Unknown size item");
    rgSize_ = item;
    // Without a size-dependent model only the choice is stored, and it takes effect when such a
    // model is selected.
    if (!splts1_.Active || splts1_.Model == 0 || splts1_.Model == 1) return EditCheck::Accept();
    changed_ = true;
    // Keeps the kind and swaps the variant: model 2 with the biggest size becomes 5, model 6 with
    // the fitted size becomes 4.
    splts1_.Model = SplittingModel(IsRotational(splts1_.Model) ? vrRotational : vrRoulette, item);
    return EditCheck::Accept();
}

EditCheck VRDialogModel::ClickForce(bool checked) {
    if (!forceEnabled_) return Disabled();
    cbForce_ = checked;
    if (checked) {
        splts2_.Model = 7;
        splts2_.Active = true;
        // Only roulette gives way to forcing; simple and rotational splitting stay as they are.
        if (IsRoulette(splts1_.Model)) DisableSplittingRoulette();
    } else {
        splts2_.Model = 0;
        splts2_.Active = false;
    }
    changed_ = true;
    return EditCheck::Accept();
}

EditCheck VRDialogModel::ClickSplit(bool checked) {
    if (!splitEnabled_) return Disabled();
    changed_ = true;
    cbSplit_ = checked;
    splts3_.Active = checked;
    splts3_.Model = 1;
    CheckEdits();
    // The tick is stored in either case; a rejection here reports the factor text, not the click.
    return leFactor_.Valid ? EditCheck::Accept() : EditCheck::Reject("A whole number of at least 1");
}

void VRDialogModel::CheckEdits() {
    // All three texts are read again after any edit. A value is replaced only by a valid text,
    // while each Valid flag follows the current one.
    leFactor_.Valid = ReadFactor(leFactor_.Text, splts3_.Times);
    leForce_.Valid = ReadFactor(leForce_.Text, splts2_.Times);
    double e = 0;
    leEabs_.Valid = ParseDouble(leEabs_.Text, e) && CheckEabs(e).Ok;
    if (leEabs_.Valid) eabs_ = e;
}

EditCheck VRDialogModel::SetForceFactor(std::string_view text) {
    if (!forceEnabled_ || !cbForce_) return Disabled();
    changed_ = true;
    leForce_.Text = std::string(text);
    CheckEdits();
    return leForce_.Valid ? EditCheck::Accept() : EditCheck::Reject("A whole number of at least 1");
}

EditCheck VRDialogModel::SetSplitFactor(std::string_view text) {
    if (!splitEnabled_) return Disabled();
    changed_ = true;
    leFactor_.Text = std::string(text);
    CheckEdits();
    return leFactor_.Valid ? EditCheck::Accept() : EditCheck::Reject("A whole number of at least 1");
}

EditCheck VRDialogModel::SetEabs(std::string_view text) {
    changed_ = true;
    leEabs_.Text = std::string(text);
    CheckEdits();
    return leEabs_.Valid ? EditCheck::Accept() : EditCheck::Reject("A number of at least 0 (0 disables it)");
}

VRDialogModel::VrView VRDialogModel::GetVrView() const {
    VrView v;
    v.rgVR = rgVR_;
    v.rgSize = rgSize_;
    v.rgVREnabled = vrEnabled_;
    v.rgSizeEnabled = vrEnabled_ && sizeEnabled_;
    v.cbForce = cbForce_;
    v.cbForceEnabled = forceEnabled_;
    v.cbSplit = cbSplit_;
    v.cbSplitEnabled = splitEnabled_;
    v.leForce = leForce_;
    // The factor can be edited only while forcing is both allowed and ticked, the same condition
    // that SetForceFactor tests.
    v.leForce.Enabled = forceEnabled_ && cbForce_;
    v.leFactor = leFactor_;
    v.leFactor.Enabled = splitEnabled_;
    v.leEABS = leEabs_;
    // One invalid text is enough to block OK, even when its control is disabled.
    v.OkEnabled = leForce_.Valid && leFactor_.Valid && leEabs_.Valid;
    return v;
}

bool VRDialogModel::ApplyVR(TProject& p) const {
    // An invalid text stops the transfer before the first write, so the project is either updated
    // as a whole or left untouched.
    if (!GetVrView().OkEnabled) return false;
    TSimData& sd = p.SimData;
    sd.Setup(Segments::s1).Splitting = splts1_;
    sd.Setup(Segments::s2).Splitting = splts2_;
    sd.Setup(Segments::s3).Splitting = splts3_;
    sd.Setup(Segments::s1).Eabs[0] = eabs_;
    p.Changed = changed_;
    return true;
}

// ---------------------------------------------------------------- transport

VRDialogModel::Row VRDialogModel::RowOf(const SimParamTable& r) {
    Row row;
    row.Number = r.Number;
    row.Name = r.matName;
    // The order matches grid columns 2 to 9 and must stay the same as the pointer list in
    // ReadTable, which stores the cells back by position.
    const std::array<double, 8> v{r.Eabs[0], r.Eabs[1], r.Eabs[2], r.c1, r.c2, r.wcc, r.wcr, r.dsmax};
    for (std::size_t k = 0; k < v.size(); ++k) row.Cells[k] = Format("%1.3g", {v[k]});
    // Shown remembers the text as displayed; ReadTable compares it with Cells to find the edited
    // ones. A value 0.123456 appears as 0.123 and would lose digits if it were parsed back without
    // an edit.
    row.Shown = row.Cells;
    return row;
}

void VRDialogModel::FillTable() {
    rows_.clear();
    for (int32_t n = 0; n < table_.nMat && n < limits::MaxMaterialLines; ++n) {
        const SimParamTable& r = table_.SPTxM[static_cast<std::size_t>(n)];
        // Materials with an asterisk in the name get no row, so a row index is not a table index;
        // ReadTable therefore finds the entry by Number.
        if (r.matName.find('*') != std::string::npos) continue;
        rows_.push_back(RowOf(r));
    }
}

void VRDialogModel::BeginTransport(const TMatTable& table, bool changed) {
    table_ = table;
    changed_ = changed;
    editMode_ = false;
    closeAtOnce_ = false;
    FillTable();
    if (table_.nMat <= 0) {
        rows_.clear();
        ReportToUser(koError, EmptyTableText);
        // Tells the view to close, since an empty table leaves nothing to show or edit.
        closeAtOnce_ = true;
    }
}

void VRDialogModel::SetEditMode(bool on) {
    editMode_ = on;
    // Switching editing on already counts as a change, and switching it off does not take that
    // back.
    if (on) changed_ = true;
}

EditCheck VRDialogModel::SetCell(int32_t row, int32_t col, std::string_view text) {
    if (!editMode_) return EditCheck::Reject("Editing is not enabled");
    // Columns 0 and 1 hold the number and the name and are read-only. Column 2 maps to cell 0 and
    // column 9 to cell 7.
    if (col < 2 || col >= GridColumns) return EditCheck::Reject("The column cannot be edited");
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return EditCheck::Reject("No such row");
    // The text is stored unchecked; ReadTable parses it later.
    rows_[static_cast<std::size_t>(row)].Cells[static_cast<std::size_t>(col - 2)] = std::string(text);
    return EditCheck::Accept();
}

EditCheck VRDialogModel::LoadDefaults(const std::filesystem::path& folder, std::string_view file) {
    if (!editMode_) return EditCheck::Reject("Editing is not enabled");
    TMatTable fresh;
    // The defaults are built in a separate table, so a file that cannot be used leaves the current
    // table and the user's edits in place.
    if (!file.empty()) fresh.BuildFromText(folder, file);
    if (file.empty() || !fresh.Usable()) {
        const std::string text = "Cannot read the default material table " + std::string(file);
        ReportToUser(koError, text);
        return EditCheck::Reject(text);
    }
    table_ = fresh;
    // Rebuilds all rows from the new table, which discards cell texts not yet read.
    FillTable();
    changed_ = true;
    return EditCheck::Accept();
}

bool VRDialogModel::ReadTable() {
    bool ok = true;
    for (Row& row : rows_) {
        SimParamTable* m = nullptr;
        for (int32_t n = 0; n < table_.nMat && n < limits::MaxMaterialLines; ++n)
            if (table_.SPTxM[static_cast<std::size_t>(n)].Number == row.Number) {
                m = &table_.SPTxM[static_cast<std::size_t>(n)];
                break;
            }
        // A row whose number is not in the table is passed over and does not make the result
        // false.
        if (!m) continue;
        std::array<double*, 8> dst{&m->Eabs[0], &m->Eabs[1], &m->Eabs[2], &m->c1,
                                   &m->c2,      &m->wcc,     &m->wcr,     &m->dsmax};
        bool rowOk = true;
        for (std::size_t k = 0; k < dst.size(); ++k) {
            if (row.Cells[k] == row.Shown[k]) continue; // untouched: the value keeps its precision
            double v = 0;
            if (!ParseDouble(row.Cells[k], v)) {
                ReportToUser(koError, OutOfRangeText);
                rowOk = false;
                // Stops at the first bad cell of this row. Edited cells before it are already
                // stored, and the remaining rows are still processed, so a false result does not
                // mean that table_ is unchanged.
                break;
            }
            *dst[k] = v;
            // Marks the cell as stored, so a second call does not parse it again.
            row.Shown[k] = row.Cells[k];
        }
        // Checked for untouched rows as well; the negated comparison also catches NaN.
        if (rowOk && !(m->dsmax > 0)) {
            ReportToUser(koError, DsMaxText);
            rowOk = false;
        }
        ok = ok && rowOk;
    }
    return ok;
}

VRDialogModel::TransportView VRDialogModel::GetTransportView() const {
    TransportView v;
    v.Rows = rows_;
    v.cbEdit = editMode_;
    v.GridEnabled = editMode_;
    v.DefaultsEnabled = editMode_;
    v.CloseAtOnce = closeAtOnce_;
    return v;
}

} // namespace voren
