/*
 * Keeps three states side by side: the text of each edit as typed, the numbers last parsed from
 * the grid cells, and the working copy dPhantom. FormShow has to run first, as it fills all three
 * and the two linac planes. An edit stores its text before parsing it, so GetView can show a wrong
 * entry together with its bad mark. SSD reaches the copy only when in range, and sizes and bins
 * only when the whole grid is valid.
 */
#include "geometry/PhantomSetup.h"

#include "model/Format.h"
#include "model/UiServices.h"

namespace voren {

void TPhantomSetup::FormShow(const TPhantom& phantom, double outputPlane, double scorePlane) {
    dPhantom.Assign(phantom);
    outputPlane_ = outputPlane;
    scorePlane_ = scorePlane;
    // The floor comes before the text is formatted, so the edit shows the raised SSD.
    ApplySSDFloor();
    ssdText_ = Format("%3.2f", {dPhantom.SSD});
    const phAxes axes[] = {aX, aY, aZ};
    for (int32_t r = 0; r < 3; ++r) {
        size_[size_t(r)] = dPhantom.GetSize(axes[r]);
        bin_[size_t(r)] = dPhantom.GetBinSize(axes[r]);
        cells_[size_t(r)][0] = Format("%.2f", {size_[size_t(r)]});
        cells_[size_t(r)][1] = Format("%.2f", {bin_[size_t(r)]});
        bad_[size_t(r)] = {false, false};
    }
    refText_ = Format("%2.3f", {dPhantom.refZ});
    ssdOk_ = true;
    refOk_ = dPhantom.Zmin <= dPhantom.refZ && dPhantom.refZ <= dPhantom.Zmax;
}

void TPhantomSetup::ApplySSDFloor() {
    // With a score plane of 50, an SSD of 50.05 is raised to 50.1 and the user is told.
    if (dPhantom.SSD < scorePlane_ + 0.1) {
        ReportToUser(koText, std::string(FloorMessage1) + Format(FloorMessage2, {scorePlane_}));
        dPhantom.SSD = scorePlane_ + 0.1;
    }
}

EditCheck TPhantomSetup::SetSSD(const std::string& text) {
    ssdText_ = text;
    double v = 0;
    // Exclusive below, inclusive above: 600 passes, and outputPlane_ + 0.2 itself does not. A
    // rejected entry leaves the SSD of the copy at its last accepted value.
    ssdOk_ = ParseDouble(text, v) && outputPlane_ + 0.2 < v && v <= MaxPhantomSSD;
    if (!ssdOk_) return EditCheck::Reject("SSD out of range");
    dPhantom.SSD = v;
    return EditCheck::Accept();
}

void TPhantomSetup::LeaveSSD() {
    // A bad entry stays as typed; a good one is rewritten from the copy, after the floor.
    if (!ssdOk_) return;
    ApplySSDFloor();
    ssdText_ = Format("%3.2f", {dPhantom.SSD});
}

bool TPhantomSetup::ValidAxis(double size, double bin) {
    return size <= MaxPhantomSize && bin > 0 && size >= bin;
}

bool TPhantomSetup::ValidateBins(const std::array<double, 3>& size, const std::array<double, 3>& bin) {
    double product = 1;
    for (size_t i = 0; i < 3; ++i) {
        if (!(bin[i] > 0)) return false;
        // The product is kept in double, so large counts cannot overflow an integer. The added
        // 0.000001 offsets rounding: 0.3 / 0.1 comes out just under 3 and would be cut to 2. Three
        // axes of 400 cm with 0.1 cm bins give 4000 each, 6.4e10 together, which is refused.
        product *= static_cast<double>(Trunc((size[i] + 0.000001) / bin[i]));
    }
    return product <= MaxPhantomBins;
}

bool TPhantomSetup::GridValid() const {
    for (size_t r = 0; r < 3; ++r)
        if (bad_[r][0] || bad_[r][1] || !ValidAxis(size_[r], bin_[r])) return false;
    return ValidateBins(size_, bin_);
}

EditCheck TPhantomSetup::SetCell(int32_t row, int32_t col, const std::string& text) {
    if (row < 0 || row > 2 || col < 0 || col > 1) return EditCheck::Reject("No such cell");
    const size_t r = size_t(row), c = size_t(col);
    cells_[r][c] = text;
    double v = 0;
    if (!ParseDouble(text, v)) {
        bad_[r][c] = true;
        return EditCheck::Reject("Not a number");
    }
    // The number is kept even if the grid is then refused, so a later edit can complete it: size 1
    // with bin 2 is rejected, and changing the bin to 0.5 applies both.
    bad_[r][c] = false;
    (c == 0 ? size_[r] : bin_[r]) = v;
    if (!GridValid()) return EditCheck::Reject("Invalid grid");
    CalculateAndUpdate();
    return EditCheck::Accept();
}

EditCheck TPhantomSetup::SetZShift(bool on) {
    dPhantom.zShift = on;
    if (GridValid()) CalculateAndUpdate();
    return EditCheck::Accept();
}

EditCheck TPhantomSetup::SetRefZ(const std::string& text) {
    refText_ = text;
    double v = 0;
    if (!ParseDouble(text, v)) {
        refOk_ = false;
        return EditCheck::Reject("Not a number");
    }
    // Stored even when outside, so that CalculateAndUpdate can judge it again: a depth of 35 fails
    // while Zmax is 30 and passes once Zmax becomes 40.
    dPhantom.refZ = v;
    refOk_ = dPhantom.Zmin <= v && v <= dPhantom.Zmax;
    if (!refOk_) return EditCheck::Reject("Outside the phantom");
    return EditCheck::Accept();
}

void TPhantomSetup::CalculateAndUpdate() {
    dPhantom.Calculate(aX, size_[0], bin_[0]);
    dPhantom.Calculate(aY, size_[1], bin_[1]);
    dPhantom.Calculate(aZ, size_[2], bin_[2]);
    refOk_ = dPhantom.Zmin <= dPhantom.refZ && dPhantom.refZ <= dPhantom.Zmax;
}

bool TPhantomSetup::CanClose() const {
    return ssdOk_ && refOk_ && GridValid();
}

TPhantomSetup::View TPhantomSetup::GetView() const {
    View v;
    v.SSD = ssdText_;
    v.RefZ = refText_;
    v.Cells = cells_;
    v.ZShift = dPhantom.zShift;
    v.SSDBad = !ssdOk_;
    v.RefZBad = !refOk_;
    v.SSDHint = Format("Allowed: above %3.2f up to %3.2f cm", {outputPlane_ + 0.2, MaxPhantomSSD});
    v.RefZHint = Format("Allowed: %3.2f .. %3.2f cm", {dPhantom.Zmin, dPhantom.Zmax});
    for (size_t r = 0; r < 3; ++r) {
        // The bin total belongs to the whole grid, so exceeding it marks all six cells, while a
        // size below its bin marks only that row.
        const bool axisBad = !ValidAxis(size_[r], bin_[r]) || !ValidateBins(size_, bin_);
        v.CellBad[r] = {bad_[r][0] || axisBad, bad_[r][1] || axisBad};
    }
    const TPhantom& p = dPhantom;
    v.Result[0] = {Format("%.3f", {p.Xmin}), Format("%.3f", {p.Xmax}), Format("%d", {p.Nx})};
    v.Result[1] = {Format("%.3f", {p.Ymin}), Format("%.3f", {p.Ymax}), Format("%d", {p.Ny})};
    v.Result[2] = {Format("%.3f", {p.Zmin}), Format("%.3f", {p.Zmax}), Format("%d", {p.Nz})};
    v.OffsetXY = Format("(%1.3f, %1.3f) cm", {p.GetOffset(aX), p.GetOffset(aY)});
    v.OffsetZ = Format("%1.3f cm", {p.GetOffset(aZ)});
    v.OkEnabled = CanClose();
    return v;
}

bool TPhantomSetup::Apply(TPhantom& target) const {
    if (!CanClose()) return false;
    target.Assign(dPhantom);
    return true;
}

} // namespace voren
