/*
 * Holds the state behind a window that shows a 2D distribution as an image with a cross-hair and
 * the two profiles through it, gathered in one View for reading back. SetDistribution only stores
 * pointers, so Show has to follow: it places the image, derives the pixels per bin, centres the
 * cross-hair and samples both profiles. While a line is dragged, its index, position and label
 * follow each move, but the profile is sampled again only on release. A second class turns the two
 * profiles into text pages and saves the active one.
 */
#include "phasespace/DistProfileModel.h"

#include "model/Format.h"
#include "model/TextFile.h"

#include <algorithm>
#include <cmath>

namespace voren::phasespace {

namespace {

constexpr int32_t kImageMax = 320, kImageLeft = 70, kImageTop = 40;

CurvePoints ToCurve(const std::vector<TChartPoint>& pts) {
    CurvePoints out;
    out.reserve(pts.size());
    for (const TChartPoint& p : pts) out.push_back(CurvePoint{p.x, p.y, p.err, clSeriesColor});
    return out;
}

} // namespace

// The longer side gets 320 pixels, and the shorter is scaled and centred in the 320 square. For
// 100 by 200 bins the width is 100 * 320 / 200 + 1 = 161 and Left is (320 - 161) / 2 + 70 = 149.
// The + 1 keeps a very narrow map at least one pixel wide.
PixRect AdjustImageSize(int32_t nx, int32_t ny) {
    PixRect r;
    if (nx < 1 || ny < 1) return PixRect{kImageLeft, kImageTop, kImageMax, kImageMax};
    if (nx < ny) {
        r.Height = kImageMax;
        r.Width = static_cast<int32_t>(int64_t{nx} * kImageMax / ny + 1);
        r.Left = (kImageMax - r.Width) / 2 + kImageLeft;
        r.Top = kImageTop;
    } else {
        r.Width = kImageMax;
        r.Height = static_cast<int32_t>(int64_t{ny} * kImageMax / nx + 1);
        r.Left = kImageLeft;
        r.Top = (kImageMax - r.Height) / 2 + kImageTop;
    }
    return r;
}

int32_t DistProfileModel::BinsX() const {
    return P2D_ ? P2D_->MaxCountX : 0;
}
int32_t DistProfileModel::BinsY() const {
    return P2D_ ? P2D_->MaxCountY : 0;
}

void DistProfileModel::SetDistribution(const T2DProbDistrib* P2D, const TColorLUT* lut) {
    P2D_ = P2D;
    lut_ = lut;
}

void DistProfileModel::Show() {
    if (!P2D_) return;
    PXD_.reset();
    PYD_.reset();
    const TSetUp& s = P2D_->dSetup;
    const bool energy = s.mType == mtEnergy;
    v_.Caption = energy ? "Profile of the spatial distribution of energy" : "Profile of the spatial distribution";
    HideMark();
    v_.Image = AdjustImageSize(BinsX(), BinsY());
    v_.LeftAxisTitle = energy ? "p(E) [keV/cm2 per history]" : "p(X/Y) [1/cm2 per history]";
    // A table that is itself grey is passed as null, the same as having no table.
    v_.Picture = P2D_->Image(-1e30, 1e30, lut_ && !lut_->Gray ? lut_ : nullptr);
    v_.wBin = BinsX() > 0 ? double(v_.Image.Width) / BinsX() : 1;
    v_.hBin = BinsY() > 0 ? double(v_.Image.Height) / BinsY() : 1;
    v_.LineXWidth = v_.wBin > 1 ? static_cast<int32_t>(Trunc(v_.wBin)) : 2;
    v_.LineYHeight = v_.hBin > 1 ? static_cast<int32_t>(Trunc(v_.hBin)) : 2;
    int64_t ix = 0, iy = 0;
    // Half the extent in bins is the middle index: x1 = -10, x2 = 10 and Bin = 0.5 give 10 / 0.5 =
    // 20. Without a positive bin size the cross-hair stays at bin 0.
    if (s.Bin > 0) {
        ix = Round(std::fabs(s.x1 - (s.x1 + s.x2) / 2) / s.Bin);
        iy = Round(std::fabs(s.y1 - (s.y1 + s.y2) / 2) / s.Bin);
    }
    v_.IndX = static_cast<int32_t>(std::clamp<int64_t>(ix, 0, std::max(0, BinsX() - 1)));
    v_.IndY = static_cast<int32_t>(std::clamp<int64_t>(iy, 0, std::max(0, BinsY() - 1)));
    CalcPos();
    UpdatePos(Axes2D::aXY);
    UpdateProfile(Axes2D::aXY);
}

// Has to run after each change of an index or of the image layout, because ShowMark reads these
// positions and not the indices.
void DistProfileModel::CalcPos() {
    // The left (top) edge of the bin, also when a bin is narrower than a pixel.
    v_.CurPosX = v_.Image.Left + static_cast<int32_t>(Trunc(v_.wBin * v_.IndX));
    v_.CurPosY = v_.Image.Top + static_cast<int32_t>(Trunc(v_.hBin * v_.IndY));
}

// The labels give the bin's lower edge, while the profiles are sampled at its centre: with x1 =
// -10, Bin = 0.5 and IndX = 20 the label says 0.00 and the sample is taken at 0.25.
void DistProfileModel::UpdatePos(Axes2D Axis) {
    if (!P2D_) return;
    const TSetUp& s = P2D_->dSetup;
    if (Axis != Axes2D::aY) v_.XLabel = Format("x = %3.2f", {s.x1 + v_.IndX * s.Bin});
    if (Axis != Axes2D::aX) v_.YLabel = Format("y = %3.2f", {s.y1 + v_.IndY * s.Bin});
}

// Axis names the direction of the profile, not the line that moved: the x profile depends on IndY
// and the y profile on IndX. Replacing a profile frees the old one, so pointers got earlier from
// PXD() or PYD() must not be kept.
void DistProfileModel::UpdateProfile(Axes2D Axis) {
    if (!P2D_) return;
    const TSetUp& s = P2D_->dSetup;
    // Sampled at the bin's centre, so that rounding never picks the bin before.
    if (Axis != Axes2D::aY) {
        PXD_ = P2D_->GetProfileAlongX(s.y1 + (v_.IndY + 0.5) * s.Bin);
        v_.Points[XSeries] = ToCurve(PXD_->Graph(false));
        v_.Points[XSTUSeries] = ToCurve(PXD_->STUGraph(false));
    }
    if (Axis != Axes2D::aX) {
        PYD_ = P2D_->GetProfileAlongY(s.x1 + (v_.IndX + 0.5) * s.Bin);
        v_.Points[YSeries] = ToCurve(PYD_->Graph(false));
        v_.Points[YSTUSeries] = ToCurve(PYD_->STUGraph(false));
    }
}

void DistProfileModel::SetCross(int32_t indX, int32_t indY) {
    if (!P2D_) return;
    v_.IndX = std::clamp(indX, 0, std::max(0, BinsX() - 1));
    v_.IndY = std::clamp(indY, 0, std::max(0, BinsY() - 1));
    CalcPos();
    UpdatePos(Axes2D::aXY);
    UpdateProfile(Axes2D::aXY);
}

void DistProfileModel::LineXDown(int32_t x) {
    xDragging_ = true;
    xStart_ = x;
}

void DistProfileModel::LineXMove(int32_t x) {
    if (!xDragging_ || !P2D_ || !(v_.wBin > 0)) return;
    // x is relative to the line, which moves along with the mouse, so xStart_ stays as it was.
    // Pressed at 1 and moved to 8 with 3.2 pixels per bin, the line advances Trunc(7 / 3.2) = 2
    // bins.
    const int64_t n = Trunc((x - xStart_) / v_.wBin);
    if (n == 0) return;
    v_.IndX = static_cast<int32_t>(std::clamp<int64_t>(v_.IndX + n, 0, std::max(0, BinsX() - 1)));
    CalcPos();
    UpdatePos(Axes2D::aX);
}

// The vertical line selects the column, so its release changes only the profile along y; a release
// without a press does nothing.
void DistProfileModel::LineXUp() {
    if (!xDragging_) return;
    xDragging_ = false;
    UpdateProfile(Axes2D::aY);
}

void DistProfileModel::LineYDown(int32_t y) {
    yDragging_ = true;
    yStart_ = y;
}

void DistProfileModel::LineYMove(int32_t y) {
    if (!yDragging_ || !P2D_ || !(v_.hBin > 0)) return;
    const int64_t n = Trunc((y - yStart_) / v_.hBin);
    if (n == 0) return;
    v_.IndY = static_cast<int32_t>(std::clamp<int64_t>(v_.IndY + n, 0, std::max(0, BinsY() - 1)));
    CalcPos();
    UpdatePos(Axes2D::aY);
}

void DistProfileModel::LineYUp() {
    if (!yDragging_) return;
    yDragging_ = false;
    UpdateProfile(Axes2D::aX);
}

void DistProfileModel::cbSeriesClick(int32_t Index, bool checked) {
    if (Index < 0 || Index > 1) return;
    bool& box = Index == 0 ? v_.cbX : v_.cbY;
    box = checked;
    v_.SeriesVisible[size_t(Index)] = checked;
    // The uncertainty series sit two places after their profiles in the enum.
    v_.SeriesVisible[size_t(Index) + 2] = checked && v_.cbSTU;
    // One profile stays visible.
    if (!v_.SeriesVisible[XSeries] && !v_.SeriesVisible[YSeries]) {
        box = true;
        v_.SeriesVisible[size_t(Index)] = true;
        v_.SeriesVisible[size_t(Index) + 2] = v_.cbSTU;
    }
}

void DistProfileModel::cbSTUClick(bool checked) {
    v_.cbSTU = checked;
    v_.SeriesVisible[XSTUSeries] = checked && v_.SeriesVisible[XSeries];
    v_.SeriesVisible[YSTUSeries] = checked && v_.SeriesVisible[YSeries];
}

// An index out of range returns an empty hint and leaves the mark alone. The point's index serves
// as the bin index for the mark.
DistProfileModel::HintText DistProfileModel::SeriesClick(int32_t s, int32_t index) {
    HintText h;
    if (s < 0 || s >= SeriesCount) return h;
    const CurvePoints& pts = v_.Points[size_t(s)];
    if (index < 0 || index >= static_cast<int32_t>(pts.size())) return h;
    const CurvePoint& p = pts[size_t(index)];
    const bool err = s == XSTUSeries || s == YSTUSeries;
    h.Title = SeriesTitles[s];
    h.Text = err ? Format("%3.2f, %8.4e (2\u03c3)", {p.x, p.err}) : Format("%3.2f, %8.4e", {p.x, p.y});
    ShowMark(h.Title.find('X') != std::string::npos ? Axes2D::aX : Axes2D::aY, index);
    return h;
}

// The mark reaches 3 pixels beyond the bin on each side, hence - 3 and + 6. A point of the x
// profile is marked in the cross-hair's row, one of the y profile in its column.
void DistProfileModel::ShowMark(Axes2D Axis, int32_t PosInd) {
    const int32_t w = static_cast<int32_t>(Trunc(v_.wBin)), h = static_cast<int32_t>(Trunc(v_.hBin));
    int32_t left, top;
    if (Axis == Axes2D::aX) {
        left = v_.Image.Left + static_cast<int32_t>(Trunc(v_.wBin * PosInd));
        top = v_.CurPosY;
    } else {
        left = v_.CurPosX;
        top = v_.Image.Top + static_cast<int32_t>(Trunc(v_.hBin * PosInd));
    }
    v_.Mark = PixRect{left - 3, top - 3, w + 6, h + 6};
    v_.MarkVisible = true;
}

void DistProfileModel::HideMark() {
    v_.MarkVisible = false;
}

// The points already copied into the view remain.
void DistProfileModel::CloseQuery() {
    PXD_.reset();
    PYD_.reset();
}

// ---- the text window

void ProfTxtModel::Show(const TProbDistrib* PxD, const TProbDistrib* PyD) {
    ActivePage = XPage;
    for (auto& p : pages_) p.clear();
    // Both profiles are needed; if either is missing, both pages carry the error line, and a save
    // would write it.
    if (!PxD || !PyD) {
        for (auto& p : pages_) p.push_back("ERROR: Unable to find the profile");
        return;
    }
    pages_[XPage] = {"# V O R E N  ver 1.0.0", "# "};
    PxD->Textify(pages_[XPage]);
    PyD->Textify(pages_[YPage]);
}

bool ProfTxtModel::SaveProfiles(const std::filesystem::path& FileName, std::string* error) const {
    return SaveTextLines(FileName, pages_[ActivePage], LineEnd::LF, error);
}

} // namespace voren::phasespace
