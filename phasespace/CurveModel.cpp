/*
 * Turns the analysis distributions and a fluence image into chart series and axis settings.
 * Force2Update fixes the ring count, then RebuildSeries cuts the two image profiles, resets all
 * series and lets FillSeries load points for the current ChartMode alone. BeforeDraw sets titles
 * and the value range from the same profiles and distributions, so it relies on a rebuild having
 * taken place.
 */
#include "phasespace/CurveModel.h"

#include "model/Format.h"
#include "phasespace/AnalysisLayout.h"

#include <algorithm>
#include <cmath>

namespace voren::phasespace {

namespace {

CurvePoints toCurve(const std::vector<TChartPoint>& pts) {
    CurvePoints out;
    out.reserve(pts.size());
    for (const TChartPoint& p : pts) {
        CurvePoint c;
        c.x = p.x;
        c.y = p.y;
        c.err = p.err;
        out.push_back(c);
    }
    return out;
}

} // namespace

TCurveModel::TCurveModel() { Series.resize(kSeriesCount); }

// Prob1D holds three consecutive distributions per entry, one for each Type: entry 5 with Type 1
// is index 16. A missing engine, a bad index or an empty slot gives null, which the callers test
// for.
const TProbDistrib* TCurveModel::entry(int32_t e) const {
    if (!PSFEngine || e < 0 || Type < 0 || Type > 2) return nullptr;
    const size_t i = static_cast<size_t>(3 * e + Type);
    return i < PSFEngine->Prob1D.size() ? PSFEngine->Prob1D[i].get() : nullptr;
}

const TProbDistrib* TCurveModel::EnergyOf(int32_t ring) const { return entry(EnergyEntry(ring)); }
const TProbDistrib* TCurveModel::AngleOf(int32_t ring) const { return entry(AngleEntry(ring)); }
// Uses the full ring count, not the capped nRings, because the radial entry lies behind the
// entries of all rings. Without an engine the index does not matter, as entry returns null.
const TProbDistrib* TCurveModel::Radial() const { return entry(2 * RingCount(PSFEngine ? PSFEngine->iSetup : dSetup)); }

bool TCurveModel::Force2Update() {
    if (!PSFEngine) return false;
    // The cap bounds the per-ring series indexes, which are formed by adding the ring to a fixed
    // start.
    nRings = std::min(RingCount(PSFEngine->iSetup), kMaxGraphRings);
    Axes.Logarithmic = LogScaleFlg;
    RebuildSeries();
    return true;
}

void TCurveModel::RebuildSeries() {
    BuildProfiles();
    // Clears series of rings beyond nRings too, so a smaller set-up leaves no old curves behind.
    for (TCurveSeries& s : Series) s = TCurveSeries{};
    Series[kProfileX] = {"Profile X", kProfileXColour, false, {}};
    Series[kProfileY] = {"Profile Y", kProfileYColour, false, {}};
    Series[kProfileXSig] = {"STU", kErrorColour, true, {}};
    Series[kProfileYSig] = {"STU", kErrorColour, true, {}};
    for (int32_t i = 0; i < nRings; ++i) {
        const bool cur = i == sRing;
        Series[static_cast<size_t>(kEnergy0 + i)] = {"Energy distribution", cur ? kEnergyCurrent : kEnergyOther, false, {}};
        Series[static_cast<size_t>(kAngle0 + i)] = {"Angle distribution", cur ? kAngleCurrent : kAngleOther, false, {}};
        Series[static_cast<size_t>(kEnergySig0 + i)] = {"STU", kErrorColour, true, {}};
        Series[static_cast<size_t>(kAngleSig0 + i)] = {"STU", kErrorColour, true, {}};
    }
    Series[kRadial] = {"Radial distribution", kEnergyCurrent, false, {}};
    Series[kRadialSig] = {"STU", kErrorColour, true, {}};
    // Has to come last, since the assignments above replace each series together with its points.
    FillSeries();
}

// The X profile runs along the row at iPos.Y and the Y profile along the column at iPos.X. Old
// profiles are dropped first, so without a usable image both stay null and FillSeries skips them.
void TCurveModel::BuildProfiles() {
    Profiles[0].reset();
    Profiles[1].reset();
    if (!image || image->Wdt <= 0 || image->Hgt <= 0) return;
    World3d ws;
    ws.xbin = image->wRes;
    ws.ybin = image->hRes;
    ws.zbin = 1;
    ws.xMin = dSetup.x1;
    ws.yMin = dSetup.y1;
    // Clamping to one step outside the image keeps an outside position outside: with Hgt 101, a Y
    // of 250 becomes 101 and reads as 0 instead of repeating the edge row. It also keeps the later
    // cast to 32 bits in range.
    const int64_t row = std::clamp<int64_t>(Trunc(iPos.Y), -1, image->Hgt);
    const int64_t col = std::clamp<int64_t>(Trunc(iPos.X), -1, image->Wdt);
    // Each slice is checked against its own size, so a missing or smaller imagesig gives
    // uncertainty 0.
    const auto value = [](const TSlice* s, int64_t i, int64_t j) {
        return s && i >= 0 && j >= 0 && i < s->Wdt && j < s->Hgt ? s->GetValueAt(static_cast<int32_t>(i), static_cast<int32_t>(j))
                                                                   : 0.0;
    };
    for (int k = 0; k < 2; ++k) {
        ws.axis = k == 0 ? AxisX : AxisY;
        ws.direction = k == 0 ? vdaxisX : vdaxisY;
        const int32_t n = k == 0 ? image->Wdt : image->Hgt;
        auto c = std::make_unique<TDoseCurve>(k == 0 ? "Profile X" : "Profile Y", ws, n);
        if (c->Error != 0 || c->Count != n) continue;
        c->pdSTU.assign(static_cast<size_t>(n), 0.0);
        for (int32_t i = 0; i < n; ++i) {
            const int64_t x = k == 0 ? i : col, y = k == 0 ? row : i;
            c->pDose[static_cast<size_t>(i)] = value(image, x, y);
            c->pdSTU[static_cast<size_t>(i)] = value(imagesig, x, y);
        }
        // Must follow the filling loop; BeforeDraw takes the axis maximum from doseMax.
        c->SetMaxMin();
        Profiles[static_cast<size_t>(k)] = std::move(c);
    }
}

void TCurveModel::FillSeries() {
    const int32_t first = ShowAllFlg ? 0 : sRing, last = ShowAllFlg ? nRings - 1 : sRing;
    switch (ChartMode) {
    case cmEnergy:
    case cmAngle:
        // An sRing outside 0 to nRings - 1 leaves the loop empty.
        for (int32_t i = std::max(0, first); i <= last && i < nRings; ++i) {
            const TProbDistrib* d = ChartMode == cmEnergy ? EnergyOf(i) : AngleOf(i);
            if (!d) continue;
            const int32_t s = (ChartMode == cmEnergy ? kEnergy0 : kAngle0) + i;
            Series[static_cast<size_t>(s)].Points = toCurve(d->Graph(false));
            // Relies on each uncertainty series lying exactly kMaxGraphRings after its curve, so
            // the series order must keep that distance.
            if (ShowSigFlg) Series[static_cast<size_t>(s + kMaxGraphRings)].Points = toCurve(d->STUGraph(true));
        }
        break;
    case cmProfile:
        for (int j = 0; j < 2; ++j) {
            if (!Profiles[static_cast<size_t>(j)]) continue;
            if (auto p = GraphAsALine(*Profiles[static_cast<size_t>(j)], false))
                Series[static_cast<size_t>(kProfileX + j)].Points = *p;
            if (ShowSigFlg)
                if (auto p = STUGraph(*Profiles[static_cast<size_t>(j)], true))
                    Series[static_cast<size_t>(kProfileXSig + j)].Points = *p;
        }
        break;
    case cmRProfile:
        if (const TProbDistrib* d = Radial()) {
            Series[kRadial].Points = toCurve(d->Graph(false));
            if (ShowSigFlg) Series[kRadialSig].Points = toCurve(d->STUGraph(true));
        }
        break;
    case cmEmpty: break;
    }
}

// Titles and the logarithmic flag are set on every call, the range only when the view is not
// zoomed and both an X profile and an engine exist. Zooming releases the fixed range; the other
// early exit leaves Fixed and the limits as they were.
void TCurveModel::BeforeDraw(bool zoomed) {
    switch (ChartMode) {
    case cmEnergy:
        Axes.LeftTitle = "1/(MeV cm2) per history ";
        Axes.BottomTitle = "Energy [MeV]";
        break;
    case cmAngle: {
        // Not divided by an area: per steradian (cosine bands) or per degree.
        const TProbDistrib* d = AngleOf(sRing);
        Axes.LeftTitle = d && d->dSetup.normType != ntCosine ? "1/deg per history " : "1/sr per history ";
        Axes.BottomTitle = "Polar angle [deg]";
        break;
    }
    case cmProfile:
        Axes.LeftTitle = FType == ftEnergy ? "MeV per history/cm2 " : "particle per history/cm2 ";
        Axes.BottomTitle = "Position [cm]";
        break;
    case cmRProfile:
        Axes.LeftTitle = "MeV per history/cm2";
        Axes.BottomTitle = "Radius [cm]";
        break;
    case cmEmpty: break;
    }
    Axes.Logarithmic = LogScaleFlg;
    if (!Profiles[0] || !PSFEngine || zoomed) {
        if (zoomed) Axes.Fixed = false;
        return;
    }
    double a = 0, b = 0;
    switch (ChartMode) {
    case cmProfile:
        b = Profiles[0]->doseMax;
        if (Profiles[1]) b = std::max(b, Profiles[1]->doseMax);
        break;
    case cmRProfile:
        if (const TProbDistrib* d = Radial()) b = d->dMax;
        break;
    case cmEnergy:
    case cmAngle: {
        const auto of = [&](int32_t i) { return ChartMode == cmEnergy ? EnergyOf(i) : AngleOf(i); };
        if (ShowAllFlg) {
            // The starting values are inverted so that the first distribution replaces both. If no
            // ring has one, a stays above b and the range falls back to 0.
            a = 1e30;
            b = -1e30;
            for (int32_t i = 0; i < nRings; ++i)
                if (const TProbDistrib* d = of(i)) a = std::min(a, d->dMin), b = std::max(b, d->dMax);
            if (a > b) a = b = 0;
        } else if (const TProbDistrib* d = of(sRing)) {
            a = d->dMin;
            b = d->dMax;
        }
        break;
    }
    case cmEmpty: return;
    }
    // Leaves a tenth of headroom above the largest value: a maximum of 2 gives 2.2 with increments
    // of 0.44.
    b = b + 0.1 * b;
    double inc = b / 5;
    // A logarithmic axis cannot start at 0, so the minimum is raised to at least 1e-10; the
    // maximum is held to at most 1. The increment is then recomputed from the changed limits.
    if (LogScaleFlg) {
        b = std::min(b, 1.0);
        a = std::max(a, 1e-10);
        inc = (b - a) / 5;
    }
    Axes.Fixed = true;
    Axes.Minimum = a;
    Axes.Maximum = b;
    Axes.Increment = inc;
}

} // namespace voren::phasespace
