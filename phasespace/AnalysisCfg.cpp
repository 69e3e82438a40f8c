/*
 * Validates the set-up behind the analysis dialog and keeps its texts, flags and material mask in
 * step. Show takes a copy of the set-up and writes its values out as text; each text then goes
 * through ValidateEdit, which parses it back into Setup and judges the whole set-up again. Ok
 * derives the plane and stores the angle filter, so Setup is complete only after it returns true.
 */
#include "phasespace/AnalysisCfg.h"

#include "model/FileUtils.h"
#include "model/Format.h"
#include "phasespace/AnalysisLayout.h"

namespace voren::phasespace {

// Truncates 2 * R2 / Bin over whole rings and makes an even count odd, so that a cell is centred
// on the axis: five rings of 1 with Bin 0.5 give 20, then 21. An undefined or failed quotient
// gives 0.
int64_t DerivedSpatialBins(const TSetUp& s) {
    if (!(s.Bin > 0)) return 0;
    const double r2 = RingCount(s) * s.RBin;
    int64_t n = 0;
    if (!TruncToInt64(2 * r2 / s.Bin, n) || n < 0) return 0;
    return n % 2 == 0 ? n + 1 : n;
}

// The plane is symmetric about 0; 21 cells of 0.5 run from -5.25 to 5.25.
void DerivePlane(TSetUp& s) {
    s.R1 = 0;
    s.R2 = RingCount(s) * s.RBin;
    const int64_t n = DerivedSpatialBins(s);
    s.x1 = s.y1 = -static_cast<double>(n) * s.Bin / 2;
    s.x2 = s.y2 = static_cast<double>(n) * s.Bin / 2;
}

// A later failing test replaces Message, so the last one is shown. Valid is worked out separately,
// with comparisons that a NaN fails; it also asks for Phi1 < Phi2 and drops the energy limits when
// AutoEnergy is set.
TSetupCheck ValidateSetup(const TSetUp& s) {
    TSetupCheck c;
    const double eBins = (s.E2 - s.E1) / s.EBin, aBins = (s.Theta2 - s.Theta1) / s.ABin;
    const double rings = s.R2 / s.RBin;
    if (eBins > kMaxEnergyBins)
        c.Message = Format("  Error: The number of energy bins is larger than %d", {int64_t{kMaxEnergyBins}});
    if (aBins > kMaxAngleBins)
        c.Message = Format("  Error: The number of angle bins is larger than %d", {int64_t{kMaxAngleBins}});
    if (s.Theta1 < 0 || s.Theta1 > 180 || s.Theta2 < 0 || s.Theta2 > 180 || s.Theta2 < s.Theta1 + 10 * s.ABin)
        c.Message = "  Error: The polar angle interval is out of range";
    if (s.Phi1 < 0 || s.Phi1 > 360 || s.Phi2 < 0 || s.Phi2 > 360)
        c.Message = "  Error: The azimuthal interval is out of range";
    if (s.E1 < 0 || s.E2 > 30 || s.E1 > 25 || s.E2 < s.E1 + 10 * s.EBin)
        c.Message = "  Error: The energy interval is out of range";
    if (rings > kMaxRings) c.Message = "  Error: Too many rings. Maximum is 15";
    const bool ringOk = RingCount(s) >= 1;
    if (!ringOk) c.Message = "  Error: At least one ring is needed";
    // Six maps of n x n cells, eight doubles a cell during a run.
    const int64_t n = DerivedSpatialBins(s);
    // The limit on n is tested first, so n * n cannot overflow. With 48 doubles a cell takes 384
    // bytes: 101 x 101 cells need 3917184 bytes.
    const bool mapOk = n >= 1 && n <= kMaxSpatialBins &&
                       static_cast<uint64_t>(n * n) <= MemoryBudgetBytes() / (48 * sizeof(double));
    if (ringOk && !mapOk)
        c.Message = Format("  Error: The number of spatial bins is larger than %d", {int64_t{kMaxSpatialBins}});
    c.Valid = eBins <= kMaxEnergyBins && aBins <= kMaxAngleBins && 0 <= s.Theta1 && s.Theta1 <= 180 &&
              0 <= s.Theta2 && s.Theta2 <= 180 && 0 <= s.Phi1 && s.Phi1 <= 360 && 0 <= s.Phi2 && s.Phi2 <= 360 &&
              s.Phi1 < s.Phi2 && s.Theta2 > s.Theta1 + 10 * s.ABin &&
              (s.AutoEnergy || (0 <= s.E1 && s.E1 <= 25 && s.E2 < 30 && s.E2 > s.E1 + 10 * s.EBin)) &&
              s.RBin > 0 && rings <= kMaxRings && ringOk && mapOk;
    return c;
}

namespace {

double* fieldOf(TSetUp& s, TAnalysisCfgModel::Field f) {
    using M = TAnalysisCfgModel;
    switch (f) {
    case M::fX1: return &s.x1;
    case M::fX2: return &s.x2;
    case M::fY1: return &s.y1;
    case M::fY2: return &s.y2;
    case M::fBin: return &s.Bin;
    case M::fEBin: return &s.EBin;
    case M::fABin: return &s.ABin;
    case M::fPhi1: return &s.Phi1;
    case M::fPhi2: return &s.Phi2;
    case M::fTh1: return &s.Theta1;
    case M::fTh2: return &s.Theta2;
    case M::fE1: return &s.E1;
    case M::fE2: return &s.E2;
    case M::fR2: return &s.R2;
    case M::fRBin: return &s.RBin;
    case M::fFast: return &s.MaxPart;
    case M::FieldCount: break;
    }
    return nullptr;
}

// Indexed by Field, so the order must follow the enum.
const char* const kFormats[TAnalysisCfgModel::FieldCount] = {
    "%3.2f", "%3.2f", "%3.2f", "%3.2f", "%3.3f", "%3.3f", "%3.3f", "%3.2f",
    "%3.2f", "%3.2f", "%3.2f", "%3.2f", "%3.2f", "%2.2f", "%2.3f", "%f"};

} // namespace

void TAnalysisCfgModel::Show(const TSetUp& s, double fileParticles, const std::vector<TMaterialItem>& materials) {
    Setup = s;
    fileParticles_ = fileParticles;
    MatList = materials;
    IsValid = true;
    okEnabled_ = true;
    // Saved before FillControls, which may expand the all-ones mask; Cancel puts this value back.
    MatMask = Setup.MatCode;
    FillControls();
}

void TAnalysisCfgModel::FillControls() {
    for (int32_t f = 0; f < FieldCount; ++f) {
        const Field fd = static_cast<Field>(f);
        double v = *fieldOf(Setup, fd);
        if (fd == fFast) v /= 1000000;
        ValidateEdit(fd, Format(kFormats[f], {v}));
    }
    PartText = fileParticles_ >= 0
                   ? Format("%f x10\xE2\x81\xB6 particles in the phase space", {fileParticles_ / 1000000})
                   : std::string();
    Filter = Setup.FiltAngle;
    ExpandAllMask();
}

// Text that does not parse leaves the old value in Setup but makes the set-up invalid. The edited
// field is marked red whichever value failed. fFast is typed in millions: 2.5 stores 2500000.
void TAnalysisCfgModel::ValidateEdit(Field f, const std::string& text) {
    if (f < 0 || f >= FieldCount) return;
    Text[static_cast<size_t>(f)] = text;
    double v = 0;
    const bool read = ParseDouble(text, v);
    if (read) *fieldOf(Setup, f) = f == fFast ? v * 1000000 : v;
    const TSetupCheck c = ValidateSetup(Setup);
    Error = c.Message;
    IsValid = read && c.Valid;
    Red.fill(false);
    if (!IsValid) Red[static_cast<size_t>(f)] = true;
    okEnabled_ = IsValid;
    if (f == fR2 || f == fRBin) UpdateRings();
}

void TAnalysisCfgModel::UpdateRings() {
    const int32_t n = RingCount(Setup);
    RingsText = n > 0 ? Format("No. of rings: %d", {int64_t{n}}) : std::string();
}

void TAnalysisCfgModel::SetAuto(bool on) { Setup.AutoEnergy = on; }

void TAnalysisCfgModel::SetFast(bool on) {
    Setup.Partial = on;
    double v = 0;
    if (ParseDouble(Text[fFast], v)) {
        Setup.MaxPart = v * 1000000;
    } else {
        // An unreadable count falls back to ten million, and the edits are written again to show
        // it.
        Setup.MaxPart = 10000000;
        FillControls();
    }
}

void TAnalysisCfgModel::SetSource(bool on) {
    Setup.MatCode = on ? Setup.MatCode | 1u : Setup.MatCode & ~1u;
    MaskChanged();
}

void TAnalysisCfgModel::SetMaterial(size_t i, bool on) {
    // Enabled limits the number to 1 to 31, which keeps the shift defined and leaves bit 0 to the
    // source.
    if (i >= MatList.size() || !MatList[i].Enabled()) return;
    const uint32_t bit = 1u << MatList[i].Number;
    Setup.MatCode = on ? Setup.MatCode | bit : Setup.MatCode & ~bit;
    MaskChanged();
}

bool TAnalysisCfgModel::MaterialChecked(size_t i) const {
    return i < MatList.size() && MatList[i].Enabled() && ((Setup.MatCode >> MatList[i].Number) & 1u);
}

// All ones stands for every material. It is replaced by bit 0 and the bits of the listed
// materials, so that clearing them one by one can reach an empty mask: materials 1 and 3 give 1 +
// 2 + 8 = 11.
void TAnalysisCfgModel::ExpandAllMask() {
    if (Setup.MatCode != 0xFFFFFFFFu) return;
    uint32_t m = 1u;
    for (const TMaterialItem& it : MatList)
        if (it.Enabled()) m |= 1u << it.Number;
    Setup.MatCode = m;
}

void TAnalysisCfgModel::SelectAll() {
    Setup.MatCode = 0xFFFFFFFFu;
    ExpandAllMask();
    MaskChanged();
}

void TAnalysisCfgModel::DeselectAll() {
    Setup.MatCode = 1u;
    MaskChanged();
}

bool TAnalysisCfgModel::Ok() {
    DerivePlane(Setup);
    Setup.FiltAngle = Filter;
    // An empty mask refuses the OK even when the edits are valid.
    const bool can = IsValid && Setup.MatCode != 0;
    IsValid = can;
    return can;
}

void TAnalysisCfgModel::Cancel() {
    Setup.MatCode = MatMask;
    IsValid = true;
}

} // namespace voren::phasespace
